// SPDX-License-Identifier: MIT
// key_script_test.cpp -- the key-script reader: the same runs and the same
// error wherever the input is cut into chunks or split between the checked
// head and the stream; the line-length limit; read errors; and the cursor
// reading only as far as the passes asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "replay/key_script.h"

namespace {

// The result of one whole reading in a form that compares and prints easily; error stays empty
// when the script ended normally.
struct Reading {
    std::vector<std::string> runs;  // "first+count:keys"
    std::string error;
};

// NextRun returns false both at the end and on an error, so Error() is asked afterwards to tell
// them apart. Runs read before a bad line are kept.
Reading ReadAll(KeyScriptReader* reader) {
    Reading r;
    KeyRun run;
    while (reader->NextRun(&run))
        r.runs.push_back(std::to_string(run.firstPass) + "+" + std::to_string(run.count) + ":" +
                         std::to_string(run.keys));
    r.error = reader->Error();
    return r;
}

Reading ReadText(const std::string& text, size_t chunk) {
    KeyScriptReader reader(text.data(), text.size(), chunk);
    return ReadAll(&reader);
}

// A stream holding `text` from byte `split` on; the bytes before are the prefix.
Reading ReadStream(const std::string& text, size_t split, size_t chunk) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    std::fwrite(text.data() + split, 1, text.size() - split, f);
    // Goes back to the start for reading; C also requires a repositioning between writing to a
    // stream and reading from it.
    std::rewind(f);
    KeyScriptReader reader(f, text.substr(0, split), chunk);
    Reading r = ReadAll(&reader);
    // The stream is closed here by its opener, and only after the reader has finished with it.
    std::fclose(f);
    return r;
}

struct ScriptCase {
    const char* name;
    std::string text;
    std::vector<std::string> runs;
    std::string error;
};

// Runs follow on from pass 1, and each key letter adds a bit. In the first case 2 passes without
// keys cover 1-2, the next run covers 3-5, and RL starts at 6 with 4 + 8 = 12.
std::vector<ScriptCase> Cases() {
    // With the "# " this is exactly kMaxScriptLineBytes long, line feed not counted; one more x
    // goes over the limit.
    std::string longComment = "# " + std::string(kMaxScriptLineBytes - 2, 'x');
    return {
        {"runs and comments", "# c\n\n  2 -   # two\n3\tEUD\r\n1 RL", {"1+2:0", "3+3:19", "6+1:12"}, ""},
        {"no final line feed", "5 R", {"1+5:4"}, ""},
        {"only comments", "# a\n#b\n\n", {}, ""},
        {"empty", "", {}, ""},
        {"bad key on line 2", "4 -\n3 X\n1 R\n", {"1+4:0"}, "line 2: keys must be \"-\" or letters from UDRLE"},
        {"zero count", "4 -\n0 R\n", {"1+4:0"}, "line 2: count must be at least 1"},
        {"missing keys", "4 -\n# fine\n3  # none\n", {"1+4:0"}, "line 3: missing keys (\"-\" for none, or letters from UDRLE)"},
        {"count alone", "3\n", {}, "line 1: expected blanks between the count and the keys"},
        {"text after keys", "1 -\n\n\n2 DU extra\n", {"1+1:0"}, "line 4: unexpected text after the keys"},
        {"count too large", "99999999999 R\n", {}, "line 1: count too large"},
        {"script too long", "2147483647 -\n1 R\n", {"1+2147483647:0"}, "line 2: script too long"},
        {"NUL byte", std::string("1 -\n\0\n", 6), {"1+1:0"},
         "line 2: expected a count of passes, then keys (e.g. \"30 R\")"},
        {"line at the limit", longComment + "\n2 U\n", {"1+2:1"}, ""},
        {"line past the limit", "1 -\n" + longComment + "x\n2 U\n", {"1+1:0"}, "line 2: longer than 4096 bytes"},
        {"endless line, no line feed", std::string(3 * kMaxScriptLineBytes, '7'), {}, "line 1: longer than 4096 bytes"},
    };
}

TEST(KeyScriptReader, SameRunsAndErrorWhereverTheInputIsCut) {
    for (const ScriptCase& c : Cases()) {
        // Chunks of one byte cut every number, key group and CR LF pair, while SIZE_MAX allows the
        // whole text at once.
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            Reading r = ReadText(c.text, chunk);
            EXPECT_EQ(r.runs, c.runs);
            EXPECT_EQ(r.error, c.error);
        }
        // The head checked in memory, the rest from the stream.
        for (size_t split : {size_t{0}, c.text.size() / 3, c.text.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", stream after byte " + std::to_string(split));
            Reading r = ReadStream(c.text, split, 5);
            EXPECT_EQ(r.runs, c.runs);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

TEST(KeyScriptReader, ReadErrorNamesTheLineAndTheReason) {
    // Opening a folder for reading succeeds on Linux; reading it fails.
    std::FILE* f = std::fopen(PLUVIOTA_SOURCE_DIR, "rb");
    if (!f) GTEST_SKIP() << "this system refuses to open a folder";
    KeyScriptReader reader(f, "3 R\n# then the folder\n");
    Reading r = ReadAll(&reader);
    std::fclose(f);
    EXPECT_EQ(r.runs, std::vector<std::string>{"1+3:4"});
    EXPECT_EQ(r.error, "cannot read line 3: Is a directory");
}

TEST(KeyScriptCursor, KeysOfEachPassAndNoneBeyond) {
    std::string text = "2 -\n3 UE\n1 L\n";
    KeyScriptReader reader(text.data(), text.size());
    KeyScriptCursor cursor(&reader);
    // Indexed by pass: 0 lies before the script, 1-2 have no keys, 3-5 hold U and E, 6 holds L,
    // and 7-8 lie past the end.
    const uint8_t expected[] = {0, 0, 0, kScriptUp | kScriptEnter, kScriptUp | kScriptEnter,
                                kScriptUp | kScriptEnter, kScriptLeft, 0, 0};
    for (int pass = 0; pass <= 8; ++pass) {
        EXPECT_EQ(cursor.KeysAt(pass), expected[pass]) << "pass " << pass;
        // Asking for the same pass again must not move the cursor on.
        EXPECT_EQ(cursor.KeysAt(pass), expected[pass]) << "pass " << pass << " asked again";
    }
    // The script ends at pass 6, and running out of it is not an error.
    EXPECT_FALSE(cursor.Covers(7 + 1));
    EXPECT_FALSE(reader.Failed());
}

TEST(KeyScriptCursor, ReadsOnlyAsFarAsThePassesAsked) {
    // A malformed line is found only when the run reaches it.
    std::string text = "2 R\n1 -\nbroken\n5 L\n";
    KeyScriptReader reader(text.data(), text.size());
    KeyScriptCursor cursor(&reader);
    EXPECT_EQ(cursor.KeysAt(1), kScriptRight);
    // Pass 3 is the last of the second run, so the answer needs nothing from the broken line.
    EXPECT_TRUE(cursor.Covers(3));
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Passes(), 3);
    // Pass 4 needs a third run, which makes the reader meet the broken line.
    EXPECT_FALSE(cursor.Covers(4));
    EXPECT_EQ(reader.Error(), "line 3: expected a count of passes, then keys (e.g. \"30 R\")");
    // Had the broken line been skipped, "5 L" would cover passes 4-8; after an error no later line
    // supplies keys.
    EXPECT_EQ(cursor.KeysAt(5), 0);
}

}  // namespace
