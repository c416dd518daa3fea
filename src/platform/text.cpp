// SPDX-License-Identifier: MIT
// text.cpp -- the default font, its glyph cache, text drawing and the debug
// text overlay.
//
// Glyphs are rendered once, without anti-aliasing, into a fixed atlas of
// coverage masks; drawing a text afterwards is a walk over cached masks and
// allocates nothing.
#include <algorithm>
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "sys.h"

namespace plat {
namespace {

constexpr int kFontPixels = 16;
constexpr int kLineStep = 16;
constexpr int kGlyphSlots = 1024;  // power of two, open addressing
constexpr int kAtlasBytes = 1 << 20;

struct Glyph {
    uint32_t codepoint;
    bool used;
    bool cached;  // false: the atlas was full, draw nothing
    int16_t width, height, advance;
    int32_t offset;  // into gAtlas
};

TTF_Font* gFont = nullptr;
// A small font (the page's own) is read once and its glyphs rendered from
// memory: through the file, each of the font library's many small reads and
// seeks is a call out of the program (in the page, into its script). A large
// one (a system's) is left in its file.
constexpr size_t kFontInMemoryBytes = 1 << 20;
std::vector<uint8_t> gFontBytes;
Glyph gGlyphs[kGlyphSlots];
uint8_t* gAtlas = nullptr;
int gAtlasUsed = 0;

char gOverlay[4096];
int gOverlayLength = 0;
bool gOverlayOn = false;

// Next code point of a UTF-8 text; malformed bytes come out as U+FFFD.
uint32_t NextCodepoint(const char** text) {
    const auto* s = reinterpret_cast<const unsigned char*>(*text);
    uint32_t c = s[0];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
        *text += 1;
        return 0xFFFD;
    }
    if (extra > 0) c &= 0x3F >> extra;
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *text += i;
            return 0xFFFD;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    *text += extra + 1;
    return c;
}

const Glyph* FindGlyph(uint32_t cp) {
    uint32_t slot = (cp * 2654435761u) & (kGlyphSlots - 1);
    for (int probe = 0; probe < kGlyphSlots; ++probe) {
        Glyph& g = gGlyphs[slot];
        if (g.used && g.codepoint == cp) return &g;
        if (!g.used) {
            g.used = true;
            g.codepoint = cp;
            g.cached = false;
            g.width = g.height = 0;
            int minx, maxx, miny, maxy, advance;
            if (TTF_GlyphMetrics32(gFont, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) advance = 0;
            g.advance = static_cast<int16_t>(advance);
            SDL_Color white = {255, 255, 255, 255};
            SDL_Surface* surface = TTF_RenderGlyph32_Solid(gFont, cp, white);
            if (!surface) return &g;
            int bytes = surface->w * surface->h;
            if (gAtlasUsed + bytes <= kAtlasBytes) {
                g.width = static_cast<int16_t>(surface->w);
                g.height = static_cast<int16_t>(surface->h);
                g.offset = gAtlasUsed;
                SDL_LockSurface(surface);
                for (int y = 0; y < surface->h; ++y) {
                    const auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
                    for (int x = 0; x < surface->w; ++x) gAtlas[gAtlasUsed + y * surface->w + x] = row[x] ? 255 : 0;
                }
                SDL_UnlockSurface(surface);
                gAtlasUsed += bytes;
                g.cached = true;
            }
            SDL_FreeSurface(surface);
            return &g;
        }
        slot = (slot + 1) & (kGlyphSlots - 1);
    }
    return nullptr;
}

void BlitGlyph(const Glyph& g, int x, int y, uint32_t color) {
    if (!g.cached) return;
    int x0 = x < 0 ? -x : 0;
    int x1 = x + g.width > kScreenWidth ? kScreenWidth - x : g.width;
    if (x0 >= x1) return;
    uint32_t* screen = BackBufferRect(x + x0, std::max(y, 0), x + x1, std::min(y + g.height, kScreenHeight));
    for (int row = 0; row < g.height; ++row) {
        int py = y + row;
        if (py < 0 || py >= kScreenHeight) continue;
        FillMaskedSpan(screen + py * kScreenWidth + x + x0, gAtlas + g.offset + row * g.width + x0, x1 - x0,
                       color);
    }
}

// Draws a text; a line feed starts a new line 16 pixels lower.
void DrawText(int x, int y, const char* text, uint32_t color) {
    if (!gFont || !text) return;
    int penX = x, penY = y;
    while (*text) {
        uint32_t cp = NextCodepoint(&text);
        if (cp == '\n') {
            penX = x;
            penY += kLineStep;
            continue;
        }
        const Glyph* g = FindGlyph(cp);
        if (!g) continue;
        BlitGlyph(*g, penX, penY, color);
        penX += g->advance;
    }
}

}  // namespace

bool TextInit() {
    std::memset(gGlyphs, 0, sizeof gGlyphs);
    gAtlasUsed = 0;
    ResetOverlay();
    if (!TTF_WasInit() && TTF_Init() != 0) {
        std::fprintf(stderr, "pluviota: text disabled: %s\n", TTF_GetError());
        return false;
    }
    std::string path, reason;
    if (!sys::DefaultFontPath(&path, &reason)) {
        std::fprintf(stderr, "pluviota: text disabled: %s\n", reason.c_str());
        return false;
    }
    std::string tooLarge;
    if (sys::ReadWholeFile(path.c_str(), kFontInMemoryBytes, &gFontBytes, &tooLarge) && !gFontBytes.empty())
        gFont = TTF_OpenFontRW(SDL_RWFromConstMem(gFontBytes.data(), static_cast<int>(gFontBytes.size())), 1,
                               kFontPixels);
    else
        gFont = TTF_OpenFont(path.c_str(), kFontPixels);
    if (!gFont) {
        std::fprintf(stderr, "pluviota: text disabled: cannot open font %s: %s\n", path.c_str(), TTF_GetError());
        std::vector<uint8_t>().swap(gFontBytes);
        return false;
    }
    TTF_SetFontHinting(gFont, TTF_HINTING_MONO);
    gAtlas = static_cast<uint8_t*>(std::malloc(kAtlasBytes));
    if (!gAtlas) {
        TTF_CloseFont(gFont);
        gFont = nullptr;
        std::vector<uint8_t>().swap(gFontBytes);
        return false;
    }
    // Every glyph the game writes is rendered now, so that no frame has to
    // render (and allocate for) a glyph it sees for the first time.
    for (uint32_t cp = 0x20; cp < 0x7F; ++cp) FindGlyph(cp);
    for (const char* extra = "⇒記録秒　"; *extra;) FindGlyph(NextCodepoint(&extra));
    return true;
}

void TextShutdown() {
    if (gFont) TTF_CloseFont(gFont);
    gFont = nullptr;
    std::vector<uint8_t>().swap(gFontBytes);
    std::free(gAtlas);
    gAtlas = nullptr;
    if (TTF_WasInit()) TTF_Quit();
    ResetOverlay();
}

void ResetOverlay() {
    gOverlay[0] = 0;
    gOverlayLength = 0;
    gOverlayOn = false;
}

void DrawOverlay() {
    if (!gOverlayOn || !gFont) return;
    int mode = gDraw.blendMode, param = gDraw.blendParam;
    gDraw.blendMode = DX_BLENDMODE_NOBLEND;
    gDraw.blendParam = 0;
    // A one-pixel black edge: the text drawn dark around its place first.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) DrawText(dx, dy, gOverlay, 0x000000);
    DrawText(0, 0, gOverlay, 0xFFFFFF);
    gDraw.blendMode = mode;
    gDraw.blendParam = param;
}

}  // namespace plat

using namespace plat;

int DrawString(int x, int y, const char* text, unsigned int color, unsigned int /*edgeColor*/) {
    if (gQuiet) return 0;
    DrawText(x, y, text, color);
    return 0;
}

int DrawFormatString(int x, int y, unsigned int color, const char* format, ...) {
    if (gQuiet) return 0;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DrawText(x, y, text, color);
    return 0;
}

int printfDx(const char* format, ...) {
    int room = static_cast<int>(sizeof gOverlay) - gOverlayLength;
    if (room > 1) {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(gOverlay + gOverlayLength, room, format, args);
        va_end(args);
        if (n > 0) gOverlayLength += n < room ? n : room - 1;
    }
    gOverlayOn = true;
    return 0;
}

int clsDx() {
    ResetOverlay();
    return 0;
}

const char* PlatformOverlayText() { return gOverlayOn ? gOverlay : ""; }

bool PlatformHasFont() { return gFont != nullptr; }

int PlatformTextWidth(const char* text) {
    if (!gFont) return 0;
    int width = 0;
    while (*text) {
        const Glyph* g = FindGlyph(NextCodepoint(&text));
        if (g) width += g->advance;
    }
    return width;
}
