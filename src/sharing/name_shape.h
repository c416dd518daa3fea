// SPDX-License-Identifier: MIT
// name_shape.h -- what every build can check of a name to share under,
// with no table of Unicode: the game checks it before it shares, and the
// records server checks it first of all, with the same words.
#pragma once

#include <string>

namespace sharing {

constexpr int kMaxNameCharacters = 16;

// Valid UTF-8 (no overlong form, no surrogate), 1 to 16 characters, no
// control character (C0, DEL, C1), no space at either end and no two in a
// row. The records server's rules go further (names.h there): a name that
// fits here may still be refused there, never the other way round.
bool NameShapeFits(const std::string& name, std::string* why);

// Decodes one UTF-8 character at s[*i] and steps past it; false on
// anything malformed, overlong, cut short or a surrogate.
bool NextCodePoint(const std::string& s, size_t* i, char32_t* cp);

}  // namespace sharing
