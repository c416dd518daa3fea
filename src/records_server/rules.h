// SPDX-License-Identifier: MIT
// rules.h -- what the server accepts from outside: player names, secrets,
// and the hashes it keeps in their place.
#pragma once

#include <cstddef>
#include <cstdint>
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
// What a client makes once: 16 to 128 characters of [A-Za-z0-9-._~+/=].
bool ValidSecret(const std::string& secret);
// Lower-case hex SHA-256.
std::string Sha256Hex(const void* data, size_t size);
// A new session token: 32 hex digits from the system's random source.
std::string NewSessionToken();
bool ValidSessionToken(const std::string& token);

// A round posted with a session token, judged by the session's age on the
// server's clock. The game asks for the token when its session starts, so
// a round cannot be older than its session: a token younger than the round
// itself (less 2 % for clocks and latency) was not that session's, and the
// round is refused. A round is live when the session's age also fits the
// session's own passes at 60 a second: within 2 % either way but never more
// than kPaceSlackSeconds, however long the session, and kUploadGraceSeconds
// more for the post that the game sends as the round ends (a connection
// and a small body on a poor network, and the game's start before its
// first pass, which the token's age counts too). A session played slower
// than real time, or a round sent later, is verified all the same but not
// marked. No clock can tell a round played in the session from one made
// slowly elsewhere and played back in a live session.
enum class SessionFit { Refused, NotLive, Live };
constexpr double kPaceTolerance = 0.02;
constexpr double kPaceSlackSeconds = 5;
constexpr double kUploadGraceSeconds = 3;
SessionFit FitSession(double ageSeconds, uint32_t roundFrames, uint32_t sessionPasses);

// For text inside HTML elements and attributes.
std::string EscapeHtml(const std::string& text);

}  // namespace rserver
