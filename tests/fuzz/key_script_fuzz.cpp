// SPDX-License-Identifier: MIT
// key_script_fuzz.cpp -- libFuzzer target for the replay driver's key-script
// reader: no crash or hang on any input; the same runs and the same error
// whether the text comes whole or cut into small chunks; every accepted
// script is self-consistent and survives being written out and read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "replay/key_script.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Reading {
    std::vector<KeyRun> runs;
    bool failed;
    std::string error;
    int64_t passes;
};

Reading Read(const char* text, size_t size, size_t chunk) {
    KeyScriptReader reader(text, size, chunk);
    Reading r;
    KeyRun run;
    while (reader.NextRun(&run)) r.runs.push_back(run);
    r.failed = reader.Failed();
    r.error = reader.Error();
    r.passes = reader.Passes();
    // Once ended, the reader stays ended.
    Check(!reader.NextRun(&run));
    return r;
}

bool SameRuns(const std::vector<KeyRun>& a, const std::vector<KeyRun>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].firstPass != b[i].firstPass || a[i].count != b[i].count || a[i].keys != b[i].keys) return false;
    return true;
}

std::string Write(const std::vector<KeyRun>& runs) {
    std::string text;
    for (const KeyRun& run : runs) {
        text += std::to_string(run.count) + " ";
        if (!run.keys) text += "-";
        if (run.keys & kScriptUp) text += "U";
        if (run.keys & kScriptDown) text += "D";
        if (run.keys & kScriptRight) text += "R";
        if (run.keys & kScriptLeft) text += "L";
        if (run.keys & kScriptEnter) text += "E";
        text += "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Reading whole = Read(text, size, SIZE_MAX);
    // Chunks of 1 to 8 bytes cut lines, comments and counts at every place.
    size_t chunk = size ? 1 + data[0] % 8 : 1;
    Reading cut = Read(text, size, chunk);
    Check(SameRuns(whole.runs, cut.runs) && whole.failed == cut.failed && whole.error == cut.error);
    if (whole.failed) Check(whole.error.compare(0, 5, "line ") == 0);
    int64_t total = 0;
    for (const KeyRun& run : whole.runs) {
        Check(run.count >= 1 && run.keys <= 31 && run.firstPass == total + 1);
        total += run.count;
    }
    Check(total == whole.passes && total <= kMaxScriptPasses);
    if (whole.failed) return 0;

    KeyScriptReader reader(text, size);
    KeyScriptCursor cursor(&reader);
    for (const KeyRun& run : whole.runs) {
        Check(cursor.KeysAt(run.firstPass) == run.keys);
        Check(cursor.KeysAt(run.firstPass + run.count - 1) == run.keys);
    }
    Check(!cursor.Covers(total + 1) && cursor.KeysAt(total + 1) == 0);
    std::string again = Write(whole.runs);
    Reading back = Read(again.data(), again.size(), SIZE_MAX);
    Check(!back.failed && SameRuns(back.runs, whole.runs));
    return 0;
}
