// key_script_fuzz.cpp -- libFuzzer target for the replay driver's key-script
// parser: no crash or hang on any input, and every accepted script is
// self-consistent and survives being written out and read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "replay/key_script.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::string Write(const KeyScript& script) {
    std::string text;
    for (const KeyRun& run : script.runs) {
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
    KeyScript script;
    std::string error;
    bool ok = ParseKeyScript(reinterpret_cast<const char*>(data), size, &script, &error);
    if (!ok) {
        Check(error.compare(0, 5, "line ") == 0);
        Check(script.runs.empty() && script.passes == 0);
        return 0;
    }
    int64_t total = 0;
    for (const KeyRun& run : script.runs) {
        Check(run.count >= 1 && run.keys <= 31 && run.firstPass == total + 1);
        total += run.count;
    }
    Check(total == script.passes && total <= kMaxScriptPasses);
    for (const KeyRun& run : script.runs) {
        Check(script.KeysAt(run.firstPass) == run.keys);
        Check(script.KeysAt(run.firstPass + run.count - 1) == run.keys);
    }
    Check(script.KeysAt(script.passes + 1) == 0 && script.KeysAt(0) == 0);
    KeyScript again;
    std::string text = Write(script);
    Check(ParseKeyScript(text.data(), text.size(), &again, &error));
    Check(again.passes == script.passes && again.runs.size() == script.runs.size());
    return 0;
}
