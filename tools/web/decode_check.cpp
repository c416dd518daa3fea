// SPDX-License-Identifier: MIT
// decode_check.cpp -- prints a digest of everything the game decodes through
// its libraries: every picture under 素材/ as ARGB8888 (as the game loads
// it), that picture written back as a PNG (as a --shot picture is written),
// every MP3 as 44100 Hz 16-bit stereo samples (as the mixer holds them), and
// every glyph the game draws from its font (a 16-pixel mono-hinted bitmap
// with its metrics).
//
// Built natively and for WebAssembly, its two outputs must be the same line
// for line: the browser then shows and plays exactly what the Linux build
// does. tools/web/decode-check.sh builds both and compares them.
//
//   decode_check [--font FILE] [--pcm DIR] [ASSET_ROOT]
//
// --pcm DIR also writes each sound's samples to DIR/N.s16 (N counting the
// sounds in the order printed), for a comparison sample by sample.
//
// Exit code 0 when every file decoded, 1 when one did not (its line says
// why), 2 when the libraries themselves could not start.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// FNV-1a, 64 bits: stable across systems and byte orders of the same data.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    void AddInt(int64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(uint64_t(v) >> (8 * i));
        Add(b, 8);
    }
};

void Walk(const std::string& dir, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(path, out);
        else out->push_back(path);
    }
    closedir(d);
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// Writes a surface as a PNG into memory and digests the file's bytes.
bool DigestPng(SDL_Surface* surface, uint64_t* digest, long* size) {
    std::vector<unsigned char> buffer(64u << 20);
    SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    if (!rw) return false;
    bool ok = IMG_SavePNG_RW(surface, rw, 0) == 0;
    Sint64 n = SDL_RWtell(rw);
    SDL_RWclose(rw);
    if (!ok || n <= 0) return false;
    Digest d;
    d.Add(buffer.data(), size_t(n));
    *digest = d.h;
    *size = long(n);
    return true;
}

bool CheckPicture(const std::string& path) {
    SDL_Surface* loaded = IMG_Load_RW(SDL_RWFromFile(path.c_str(), "rb"), 1);
    if (!loaded) {
        std::printf("picture %s FAILED: %s\n", path.c_str(), IMG_GetError());
        return false;
    }
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) {
        std::printf("picture %s FAILED: %s\n", path.c_str(), SDL_GetError());
        return false;
    }
    Digest d;
    SDL_LockSurface(argb);
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) d.AddInt(row[x]);
    }
    SDL_UnlockSurface(argb);
    uint64_t png = 0;
    long pngSize = 0;
    bool saved = DigestPng(argb, &png, &pngSize);
    std::printf("picture %s %dx%d argb8888 %016llx\n", path.c_str(), argb->w, argb->h,
                static_cast<unsigned long long>(d.h));
    if (saved)
        std::printf("png-out %s %ld bytes %016llx\n", path.c_str(), pngSize, static_cast<unsigned long long>(png));
    else
        std::printf("png-out %s FAILED: %s\n", path.c_str(), IMG_GetError());
    SDL_FreeSurface(argb);
    return saved;
}

const char* gPcmDir = nullptr;
int gSoundIndex = 0;

bool CheckSound(const std::string& path) {
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromFile(path.c_str(), "rb"), 1);
    if (!chunk) {
        std::printf("sound %s FAILED: %s\n", path.c_str(), Mix_GetError());
        return false;
    }
    Digest d;
    d.Add(chunk->abuf, chunk->alen);
    std::printf("sound %s %u bytes s16 stereo 44100 %016llx\n", path.c_str(), chunk->alen,
                static_cast<unsigned long long>(d.h));
    if (gPcmDir) {
        std::string out = std::string(gPcmDir) + "/" + std::to_string(gSoundIndex) + ".s16";
        FILE* f = std::fopen(out.c_str(), "wb");
        if (!f || std::fwrite(chunk->abuf, 1, chunk->alen, f) != chunk->alen) {
            std::printf("sound %s FAILED: cannot write %s\n", path.c_str(), out.c_str());
            if (f) std::fclose(f);
            Mix_FreeChunk(chunk);
            return false;
        }
        std::fclose(f);
    }
    ++gSoundIndex;
    Mix_FreeChunk(chunk);
    return true;
}

// Every glyph the game writes, rendered as the game renders it.
bool CheckGlyphs(const char* fontPath) {
    TTF_Font* font = TTF_OpenFont(fontPath, 16);
    if (!font) {
        std::printf("font FAILED: %s\n", TTF_GetError());
        return false;
    }
    TTF_SetFontHinting(font, TTF_HINTING_MONO);
    std::vector<uint32_t> codepoints;
    for (uint32_t cp = 0x20; cp < 0x7F; ++cp) codepoints.push_back(cp);
    for (uint32_t cp : {0x21D2u, 0x8A18u, 0x9332u, 0x79D2u, 0x3000u}) codepoints.push_back(cp);  // ⇒記録秒　
    Digest all;
    bool ok = true;
    for (uint32_t cp : codepoints) {
        int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
        if (TTF_GlyphMetrics32(font, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) ok = false;
        Digest d;
        for (int v : {minx, maxx, miny, maxy, advance}) d.AddInt(v);
        SDL_Color white = {255, 255, 255, 255};
        SDL_Surface* s = TTF_RenderGlyph32_Solid(font, cp, white);
        int w = 0, h = 0;
        if (s) {
            w = s->w;
            h = s->h;
            SDL_LockSurface(s);
            // Palettised: index 0 is the background, anything else ink.
            for (int y = 0; y < s->h; ++y)
                for (int x = 0; x < s->w; ++x) d.AddInt(static_cast<const uint8_t*>(s->pixels)[y * s->pitch + x] != 0);
            SDL_UnlockSurface(s);
            SDL_FreeSurface(s);
        } else if (cp != 0x20 && cp != 0x3000) {
            ok = false;
        }
        std::printf("glyph U+%04X %dx%d advance %d %016llx\n", cp, w, h, advance, static_cast<unsigned long long>(d.h));
        all.AddInt(static_cast<int64_t>(d.h));
    }
    std::printf("glyphs %zu %016llx\n", codepoints.size(), static_cast<unsigned long long>(all.h));
    TTF_CloseFont(font);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* font = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
    std::string root = ".";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--font") == 0 && i + 1 < argc) font = argv[++i];
        else if (std::strcmp(argv[i], "--pcm") == 0 && i + 1 < argc) gPcmDir = argv[++i];
        else root = argv[i];
    }
    // No sound is played: the device only sets the format the mixer decodes
    // to. Natively the silent driver does; in Node.js the page's own driver
    // runs against a stand-in audio context (tools/web/node-audio.js).
#ifndef __EMSCRIPTEN__
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
#endif
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "decode_check: SDL_Init: %s\n", SDL_GetError());
        return 2;
    }
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
        std::fprintf(stderr, "decode_check: Mix_OpenAudio: %s\n", Mix_GetError());
        return 2;
    }
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&frequency, &format, &channels);
    if (frequency != 44100 || format != AUDIO_S16SYS || channels != 2) {
        std::fprintf(stderr, "decode_check: the mixer opened %d Hz, format %#x, %d channels\n", frequency, format,
                     channels);
        return 2;
    }
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "decode_check: TTF_Init: %s\n", TTF_GetError());
        return 2;
    }
    if (chdir(root.c_str()) != 0) {
        std::fprintf(stderr, "decode_check: cannot enter %s\n", root.c_str());
        return 2;
    }
    std::vector<std::string> files;
    Walk("素材", &files);
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "decode_check: no files under %s/素材\n", root.c_str());
        return 2;
    }
    bool ok = true;
    int pictures = 0, sounds = 0;
    for (const std::string& path : files) {
        if (EndsWith(path, ".png") || EndsWith(path, ".jpg")) {
            ok &= CheckPicture(path);
            ++pictures;
        } else if (EndsWith(path, ".mp3")) {
            ok &= CheckSound(path);
            ++sounds;
        }
    }
    ok &= CheckGlyphs(font);
    std::printf("checked %d pictures, %d sounds\n", pictures, sounds);
    Mix_CloseAudio();
    TTF_Quit();
    Mix_Quit();
    IMG_Quit();
    SDL_Quit();
    return ok ? 0 : 1;
}
