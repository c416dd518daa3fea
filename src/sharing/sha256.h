// SPDX-License-Identifier: MIT
// sha256.h -- SHA-256 and HMAC-SHA-256, for the secret the game shows each
// records server: one made from the player's own secret and the server's
// address, so that no server learns what another server is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sharing {

struct Sha256Digest {
    uint8_t bytes[32];
};

Sha256Digest Sha256(const void* data, size_t size);
Sha256Digest HmacSha256(const void* key, size_t keySize, const void* data, size_t size);
// Lower-case hexadecimal of a digest.
std::string Hex(const Sha256Digest& digest);
// The unpadded base64url text of bytes (A-Z a-z 0-9 - _).
std::string Base64Url(const void* bytes, size_t size);

}  // namespace sharing
