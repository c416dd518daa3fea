// SPDX-License-Identifier: MIT
// rules.h -- what the server accepts from outside: player names, secrets,
// and the hashes it keeps in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rserver {

// 1 to 16 characters of valid UTF-8: letters (Latin, Greek, Cyrillic,
// Japanese kana and kanji, full-width Latin), digits, space and -_. ;
// no space at either end. False with *why.
bool ValidName(const std::string& name, std::string* why);
// What a name looks like, for a name ValidName accepts: two names are the
// same player's name when their skeletons are equal.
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
// session's own passes (2 % either way, plus a minute for the upload): a
// session played slower than real time, or a round sent long after it was
// played, is verified all the same but not marked.
enum class SessionFit { Refused, NotLive, Live };
constexpr double kUploadGraceSeconds = 60;
SessionFit FitSession(double ageSeconds, uint32_t roundFrames, uint32_t sessionPasses);

// For text inside HTML elements and attributes.
std::string EscapeHtml(const std::string& text);

}  // namespace rserver
