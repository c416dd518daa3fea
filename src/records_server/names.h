// SPDX-License-Identifier: MIT
// names.h -- which player names the server takes, and which of them are one
// name because they look alike (Unicode's own tables).
#pragma once

#include <string>

namespace rserver {

// A name the tables may show, so that no one can pass for another: the
// shape every build checks (sharing/name_shape.h), then only letters of
// Latin, Greek, Cyrillic and Japanese (the scripts names were always
// taken in) that Unicode recommends for identifiers, digits, space and -_.;
// at least one letter or digit; one script, or Japanese's own mix of kanji
// and kana with Latin; already in NFKC (no full-width or other
// compatibility form, accents composed), so that a name is stored and
// shown as typed. No invisible, private-use or unassigned character, no
// space but U+0020. False with *why, one line.
bool ValidName(const std::string& name, std::string* why);
// What a name looks like: two names are the same player's name when their
// skeletons are equal ("paypal" and "pаypal" with a Cyrillic а, "l" and
// "ǀ", "rn" and "m"). NFKC, then Unicode's confusable skeleton (UTS #39).
// Case counts: "Yuki" and "yuki" are two names, since folding case would
// part "I" from its look-alike "l". Meant for names ValidName accepts;
// any other string gets a skeleton all the same (malformed UTF-8 as
// U+FFFD).
std::string NameSkeleton(const std::string& name);

}  // namespace rserver
