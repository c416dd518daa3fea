// SPDX-License-Identifier: MIT
// key_script.h -- the replay driver's key scripts: "COUNT KEYS" a line, keys
// from UDRLE or "-", "#" comments. Scripts are read as a stream, a line at a
// time, so a script of any length (or an endless one) takes the same memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Bits of a pass's keys, as the game's KeyBits has them.
constexpr uint8_t kScriptUp = 1, kScriptDown = 2, kScriptRight = 4, kScriptLeft = 8, kScriptEnter = 16;

struct KeyRun {
    int64_t firstPass;  // counting from 1
    int64_t count;
    uint8_t keys;
};

// The longest script a run can take; passes are counted in an int.
constexpr int64_t kMaxScriptPasses = 2147483647;
// A longer line is malformed. No script needs one, and it bounds what one
// line can cost (a stream of bytes without a line feed is refused here).
constexpr size_t kMaxScriptLineBytes = 4096;

// The error of a script that failed where memory ran out.
constexpr char kNoMemoryError[] = "out of memory";

// Runs of passes from a script, read as they are asked for.
class KeyScriptReader {
   public:
    // From memory, handed to the parser chunkBytes at a time (the tests vary
    // it to cut lines anywhere). The text must outlive the reader.
    KeyScriptReader(const char* text, size_t length, size_t chunkBytes = SIZE_MAX);
    // From a stream: first the bytes of `prefix` (already read from it), then
    // the stream, chunkBytes at a time. The stream is not closed here.
    KeyScriptReader(std::FILE* file, std::string prefix, size_t chunkBytes = 65536);
    KeyScriptReader(const KeyScriptReader&) = delete;
    KeyScriptReader& operator=(const KeyScriptReader&) = delete;

    // The next run of passes. False at the end of the script, and from a
    // malformed line or a read error on (Failed() tells them apart).
    bool NextRun(KeyRun* run);
    bool Failed() const { return !error_.empty(); }
    // Names the line: "line 3: count must be at least 1",
    // "cannot read line 1: Is a directory"; kNoMemoryError when there was
    // no room to say more.
    const std::string& Error() const { return error_; }
    // Passes covered by the runs returned so far.
    int64_t Passes() const { return passes_; }

   private:
    bool NextLine();
    bool Refill();
    bool Fail(const char* what);
    // error_ = what, the line's number, ": ", detail.
    void SetError(const char* what, const char* detail);

    const char* memory_;  // bytes not yet handed to the parser: the text or the prefix
    size_t memoryLeft_;
    std::FILE* file_ = nullptr;
    std::string prefix_;
    std::vector<char> buffer_;  // the stream's chunk
    size_t chunkBytes_;
    const char* chunk_ = nullptr;  // the part of the current chunk not yet parsed
    const char* chunkEnd_ = nullptr;
    bool ended_ = false;
    char line_[kMaxScriptLineBytes];
    size_t lineLength_ = 0;
    long lineNumber_ = 0;
    int64_t passes_ = 0;
    std::string error_;
};

// Fills keys[256] as GetHitKeyStateAll reports the script's key bits; the
// main Enter key reports both Enter codes, as in the window.
void ScriptKeysToKeyState(uint8_t bits, unsigned char keys[256]);

// Keys of each pass, the script read only as far as the passes asked for.
// Passes are asked in rising order (the same pass again is fine).
class KeyScriptCursor {
   public:
    explicit KeyScriptCursor(KeyScriptReader* reader) : reader_(reader) {}
    // Whether the script reaches pass `pass` (from 1); reads on to it.
    bool Covers(int64_t pass);
    // Keys of pass `pass`; passes beyond the script hold none.
    uint8_t KeysAt(int64_t pass) { return Covers(pass) ? run_.keys : 0; }

   private:
    KeyScriptReader* reader_;
    KeyRun run_{1, 0, 0};
    bool ended_ = false;
};
