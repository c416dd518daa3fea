// SPDX-License-Identifier: MIT
// decode_digest.cpp -- decodes pictures and sounds the way the game does and
// prints a digest of each decoded buffer, so that the Linux build and the
// Windows build (under Wine) can be shown to decode the game's assets to the
// same bytes before the game itself is compared.
//
//   decode_digest LIST OUT [DUMPDIR]
//
// LIST holds one UTF-8 path a line (pictures: .png, .jpg; sounds: .mp3),
// relative to the working folder; OUT receives one line per file:
//   picture <path> <width>x<height> <bytes> <sha256>
//   sound <path> <frames> <bytes> <sha256>
// and a first line with the audio format the mixer opened. With DUMPDIR,
// each decoded buffer is also written there as N.raw (N: its line in LIST,
// from 1), for finding where two builds differ.
//
// Paths come through a file, not the command line: on Windows the narrow
// command line is in the ANSI code page, which cannot hold every name.
// The output file is binary so that both systems write the same bytes.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// SHA-256 (FIPS 180-4), small and portable: the digest must not depend on
// which system library is at hand.
class Sha256 {
public:
    void Add(const uint8_t* data, size_t size) {
        total_ += size;
        while (size > 0) {
            size_t take = std::min(size, sizeof block_ - used_);
            std::memcpy(block_ + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == sizeof block_) {
                Compress(block_);
                used_ = 0;
            }
        }
    }

    std::string Hex() {
        uint64_t bits = total_ * 8;
        uint8_t pad = 0x80;
        Add(&pad, 1);
        uint8_t zero = 0;
        while (used_ != 56) Add(&zero, 1);
        uint8_t length[8];
        for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
        Add(length, 8);
        char out[65];
        for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", unsigned(h_[i]));
        return out;
    }

private:
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void Compress(const uint8_t* p) {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

void Dump(const char* dumpDir, int index, const uint8_t* data, size_t size) {
    if (!dumpDir) return;
    std::string name = std::string(dumpDir) + "/" + std::to_string(index) + ".raw";
    SDL_RWops* out = SDL_RWFromFile(name.c_str(), "wb");
    if (!out) return;
    SDL_RWwrite(out, data, 1, size);
    SDL_RWclose(out);
}

// As the game does: the file through SDL's file reader, decoded by
// SDL2_image, converted to ARGB8888; the digest covers the rows without
// their padding.
bool DigestPicture(const std::string& path, int index, const char* dumpDir, FILE* out) {
    SDL_Surface* loaded = IMG_Load_RW(SDL_RWFromFile(path.c_str(), "rb"), 1);
    if (!loaded) {
        std::fprintf(out, "picture %s FAILED %s\n", path.c_str(), IMG_GetError());
        return false;
    }
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) {
        std::fprintf(out, "picture %s FAILED %s\n", path.c_str(), SDL_GetError());
        return false;
    }
    std::vector<uint8_t> pixels(size_t(argb->w) * argb->h * 4);
    SDL_LockSurface(argb);
    for (int y = 0; y < argb->h; ++y)
        std::memcpy(&pixels[size_t(y) * argb->w * 4], static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch,
                    size_t(argb->w) * 4);
    SDL_UnlockSurface(argb);
    Sha256 sha;
    sha.Add(pixels.data(), pixels.size());
    std::fprintf(out, "picture %s %dx%d %zu %s\n", path.c_str(), argb->w, argb->h, pixels.size(), sha.Hex().c_str());
    Dump(dumpDir, index, pixels.data(), pixels.size());
    SDL_FreeSurface(argb);
    return true;
}

// As the game does: the whole sound decoded by SDL2_mixer into the format of
// the opened device.
bool DigestSound(const std::string& path, int index, const char* dumpDir, int frameBytes, FILE* out) {
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromFile(path.c_str(), "rb"), 1);
    if (!chunk) {
        std::fprintf(out, "sound %s FAILED %s\n", path.c_str(), Mix_GetError());
        return false;
    }
    Sha256 sha;
    sha.Add(chunk->abuf, chunk->alen);
    std::fprintf(out, "sound %s %u %u %s\n", path.c_str(), unsigned(chunk->alen / frameBytes), unsigned(chunk->alen),
                 sha.Hex().c_str());
    Dump(dumpDir, index, chunk->abuf, chunk->alen);
    Mix_FreeChunk(chunk);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: decode_digest LIST OUT [DUMPDIR]\n");
        return 2;
    }
    const char* dumpDir = argc == 4 ? argv[3] : nullptr;
    SDL_SetMainReady();
    // The game's headless audio: no sound card is needed, the format is the same.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
        std::fprintf(stderr, "decode_digest: no audio: %s\n", SDL_GetError());
        return 1;
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    int frameBytes = channels * (SDL_AUDIO_BITSIZE(format) / 8);

    FILE* list = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    if (!list || !out) {
        std::fprintf(stderr, "decode_digest: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    std::fprintf(out, "audio %d Hz, %d channels, format 0x%04x\n", rate, channels, unsigned(format));
    bool ok = true;
    char line[4096];
    int index = 0;
    while (std::fgets(line, sizeof line, list)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (path.empty()) continue;
        ++index;
        if (EndsWith(path, ".mp3")) ok &= DigestSound(path, index, dumpDir, frameBytes, out);
        else ok &= DigestPicture(path, index, dumpDir, out);
    }
    std::fclose(list);
    std::fclose(out);
    Mix_CloseAudio();
    SDL_Quit();
    return ok ? 0 : 1;
}
