// SPDX-License-Identifier: MIT
// name_shape.cpp -- a name's shape: UTF-8, length, controls and spaces.
#include "sharing/name_shape.h"

#include <cstdint>

namespace sharing {

// Walks a name one code point at a time and stops at the first rule it breaks, so *why gets a
// single reason. The decoder needs *i below the string's size and writes *i and *cp only on
// success. The checker counts code points, not bytes, so sixteen three-byte characters still fit.
bool NextCodePoint(const std::string& s, size_t* i, char32_t* cp) {
    const unsigned char c = static_cast<unsigned char>(s[*i]);
    int extra;
    uint32_t v;
    if (c < 0x80) {
        *cp = c;
        ++*i;
        return true;
    }
    if ((c & 0xE0) == 0xC0) { extra = 1; v = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; v = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; v = c & 0x07; }
    else return false;
    if (*i + extra >= s.size()) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[*i + k]);
        if ((d & 0xC0) != 0x80) return false;
        v = v << 6 | (d & 0x3F);
    }
    // Indexed by extra, the least value each length may carry: C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *cp = v;
    *i += extra + 1;
    return true;
}

bool NameShapeFits(const std::string& name, std::string* why) {
    int count = 0;
    char32_t last = 0;
    for (size_t i = 0; i < name.size();) {
        char32_t c;
        if (!NextCodePoint(name, &i, &c)) return *why = "the name is not valid UTF-8", false;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return *why = "a name holds no control character", false;
        if (c == ' ' && last == ' ') return *why = "a name has no two spaces in a row", false;
        if (++count > kMaxNameCharacters) break;
        last = c;
    }
    // An empty name must leave here, since front() and back() below need at least one byte.
    if (count < 1 || count > kMaxNameCharacters) return *why = "a name has 1 to 16 characters", false;
    if (name.front() == ' ' || name.back() == ' ') return *why = "a name has no space at either end", false;
    return true;
}

}  // namespace sharing
