// SPDX-License-Identifier: MIT
// sha256.cpp -- SHA-256 as FIPS 180-4 gives it, and HMAC over it (RFC 2104).
#include "sharing/sha256.h"

#include <cstring>

namespace sharing {

namespace {

// Bytes gather in a 64-byte block, and each full block is folded into the eight-word state. Finish
// pads through the same Add path, then writes the state out big-endian. It does not reset that
// state, so a stream serves one message only. HMAC runs two such streams, the outer one over the
// inner one's digest.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31: at 0 the left shift would be by 32, which is undefined.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256Stream::Compress() {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block_[4 * i]) << 24 | uint32_t(block_[4 * i + 1]) << 16 | uint32_t(block_[4 * i + 2]) << 8 |
               block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Unsigned addition wraps modulo 2^32, as the algorithm requires here and in the rounds.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], k = h_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The words shift from last to first so that each old value is read before it is
        // overwritten; e takes the old d.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += k;
}

void Sha256Stream::Add(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total_ += size;
    while (size > 0) {
        // Takes what the block still has room for, or less: with used_ at 60 and 10 bytes given, 4
        // complete the block and 6 start the next.
        size_t n = 64 - used_ < size ? 64 - used_ : size;
        std::memcpy(block_ + used_, p, n);
        used_ += n, p += n, size -= n;
        if (used_ == 64) {
            Compress();
            used_ = 0;
        }
    }
}

Sha256Digest Sha256Stream::Finish() {
    // Taken before any padding, because Add counts the padding bytes in total_ too.
    uint64_t bits = total_ * 8;
    uint8_t pad = 0x80;
    Add(&pad, 1);
    // Zeros run up to byte 56, leaving 8 for the length. A 3-byte message takes 52 of them; a
    // 60-byte one fills its block with 3, then needs 56 more in a second block.
    pad = 0;
    while (used_ != 56) Add(&pad, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
    Add(length, 8);
    Sha256Digest d;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) d.bytes[4 * i + j] = uint8_t(h_[i] >> (24 - 8 * j));
    return d;
}

Sha256Digest Sha256(const void* data, size_t size) {
    Sha256Stream s;
    s.Add(data, size);
    return s.Finish();
}

Sha256Digest HmacSha256(const void* key, size_t keySize, const void* data, size_t size) {
    uint8_t k[64] = {};
    // A key of exactly 64 bytes is used as it is; a longer one becomes its 32-byte digest, and the
    // rest of k stays zero.
    if (keySize > 64) {
        Sha256Digest hashed = Sha256(key, keySize);
        std::memcpy(k, hashed.bytes, 32);
    } else if (keySize > 0) {
        std::memcpy(k, key, keySize);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
    Sha256Stream inner;
    inner.Add(pad, 64);
    inner.Add(data, size);
    Sha256Digest innerDigest = inner.Finish();
    // Built from k again, as pad now holds the inner mask.
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
    Sha256Stream outer;
    outer.Add(pad, 64);
    outer.Add(innerDigest.bytes, 32);
    return outer.Finish();
}

}  // namespace sharing
