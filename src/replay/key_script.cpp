// key_script.cpp -- parsing and lookup of the replay driver's key scripts.
#include "replay/key_script.h"

#include <cstdio>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

uint8_t KeyBit(char c) {
    switch (c) {
    case 'U': return kScriptUp;
    case 'D': return kScriptDown;
    case 'R': return kScriptRight;
    case 'L': return kScriptLeft;
    case 'E': return kScriptEnter;
    default: return 0;
    }
}

bool Fail(std::string* error, long line, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "line %ld: %s", line, what);
    *error = text;
    return false;
}

// Parses one line without its line feed; blank and comment lines add nothing.
bool ParseLine(const char* p, const char* end, long line, KeyScript* script, std::string* error) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end || *p == '#') return true;
    if (*p < '0' || *p > '9') return Fail(error, line, "expected a count of passes, then keys (e.g. \"30 R\")");
    int64_t count = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        count = count * 10 + (*p - '0');
        if (count > kMaxScriptPasses) return Fail(error, line, "count too large");
        ++p;
    }
    if (count < 1) return Fail(error, line, "count must be at least 1");
    if (p == end || !IsBlank(*p)) return Fail(error, line, "expected blanks between the count and the keys");
    while (p < end && IsBlank(*p)) ++p;
    if (p == end || *p == '#') return Fail(error, line, "missing keys (\"-\" for none, or letters from UDRLE)");
    uint8_t keys = 0;
    if (*p == '-') {
        ++p;
    } else {
        while (p < end && !IsBlank(*p) && *p != '#') {
            uint8_t bit = KeyBit(*p);
            if (!bit) return Fail(error, line, "keys must be \"-\" or letters from UDRLE");
            keys |= bit;
            ++p;
        }
    }
    while (p < end && IsBlank(*p)) ++p;
    if (p != end && *p != '#') return Fail(error, line, "unexpected text after the keys");
    if (script->passes + count > kMaxScriptPasses) return Fail(error, line, "script too long");
    script->runs.push_back(KeyRun{script->passes + 1, count, keys});
    script->passes += count;
    return true;
}

}  // namespace

bool ParseKeyScript(const char* text, size_t length, KeyScript* script, std::string* error) {
    *script = KeyScript{};
    const char* p = text;
    const char* end = text + length;
    long line = 1;
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\n') ++eol;
        if (!ParseLine(p, eol, line, script, error)) {
            *script = KeyScript{};
            return false;
        }
        p = eol < end ? eol + 1 : eol;
        ++line;
    }
    return true;
}

uint8_t KeyScript::KeysAt(int64_t pass) const {
    if (runs.empty() || pass < 1 || pass > passes) return 0;
    if (cursor_ >= runs.size() || runs[cursor_].firstPass > pass) cursor_ = 0;
    while (cursor_ < runs.size() && runs[cursor_].firstPass + runs[cursor_].count <= pass) ++cursor_;
    return cursor_ < runs.size() ? runs[cursor_].keys : 0;
}
