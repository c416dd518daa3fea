// key_script.h -- the replay driver's key scripts: "COUNT KEYS" a line, keys
// from UDRLE or "-", "#" comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bits of a pass's keys, as the game's KeyBits has them.
constexpr uint8_t kScriptUp = 1, kScriptDown = 2, kScriptRight = 4, kScriptLeft = 8, kScriptEnter = 16;

struct KeyRun {
    int64_t firstPass;  // counting from 1
    int64_t count;
    uint8_t keys;
};

struct KeyScript {
    std::vector<KeyRun> runs;
    int64_t passes = 0;  // passes the script covers

    // Keys of pass k (from 1); passes beyond the script hold none. Fastest
    // when asked for passes in rising order.
    uint8_t KeysAt(int64_t pass) const;

   private:
    mutable size_t cursor_ = 0;
};

// The longest script a run can take; passes are counted in an int.
constexpr int64_t kMaxScriptPasses = 2147483647;

// Parses a whole script. On a malformed line returns false with a message
// that names the line ("line 3: ...").
bool ParseKeyScript(const char* text, size_t length, KeyScript* script, std::string* error);
