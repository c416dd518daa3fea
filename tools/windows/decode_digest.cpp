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

// SHA-256 of the game's own, small and portable: the digest must not depend
// on which system library is at hand.
#include "sharing/byte_text.h"
#include "sharing/sha256.h"

namespace {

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
    std::fprintf(out, "picture %s %dx%d %zu %s\n", path.c_str(), argb->w, argb->h, pixels.size(),
                 sharing::Hex(sharing::Sha256(pixels.data(), pixels.size()).bytes).c_str());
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
    std::fprintf(out, "sound %s %u %u %s\n", path.c_str(), unsigned(chunk->alen / frameBytes), unsigned(chunk->alen),
                 sharing::Hex(sharing::Sha256(chunk->abuf, chunk->alen).bytes).c_str());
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
