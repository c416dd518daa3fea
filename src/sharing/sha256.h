// SPDX-License-Identifier: MIT
// sha256.h -- SHA-256 and HMAC-SHA-256, for the secret the game shows each
// records server: one made from the player's own secret and the server's
// address, so that no server learns what another server is shown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sharing {

struct Sha256Digest {
    uint8_t bytes[32];
};

// SHA-256 of bytes given a piece at a time: the same digest as of them all at once.
class Sha256Stream {
   public:
    void Add(const void* data, size_t size);
    Sha256Digest Finish();

   private:
    void Compress();
    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

Sha256Digest Sha256(const void* data, size_t size);
Sha256Digest HmacSha256(const void* key, size_t keySize, const void* data, size_t size);

}  // namespace sharing
