// SPDX-License-Identifier: MIT
// secrets.h -- what a client proves itself with (the player's secret, a
// session's token), and the hashes the server keeps in their place.
#pragma once

#include <cstddef>
#include <string>

namespace rserver {

// What a client makes once: 16 to 128 characters of [A-Za-z0-9-._~+/=].
bool ValidSecret(const std::string& secret);
// Lower-case hex SHA-256.
std::string Sha256Hex(const void* data, size_t size);
// A new session token: 32 hex digits from the system's random source.
std::string NewSessionToken();
bool ValidSessionToken(const std::string& token);

}  // namespace rserver
