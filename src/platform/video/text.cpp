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

#include "platform/sys/sys.h"
#include "platform/video/blend.h"
#include "platform/video/draw.h"
#include "platform/video/repeat_log.h"
#include "platform/video/screen.h"
#include "platform/video/video.h"

namespace plat {

void ResetOverlay();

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
// The overlay text's pixels while it is drawn, a bit each, one beyond each
// edge of the screen (see DrawOverlay): bit x + 1 of row y + 1 for the
// pixel at (x, y). Bits, so that the game's memory grows by a few pages
// only.
constexpr int kMaskWords = (kScreenWidth + 2 + 63) / 64 + 1;  // a clear word after the last
uint64_t gOverlayMask[kScreenHeight + 2][kMaskWords];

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

// The glyphs a text put off needs, found (and rendered, the first time) now,
// in the order drawing it now would find them: it finds them ready later.
void FindGlyphsOf(const char* text) {
    while (*text) {
        uint32_t cp = NextCodepoint(&text);
        if (cp != '\n') FindGlyph(cp);
    }
}

// A text drawn through the log of repeated frames.
void DrawTextLogged(int x, int y, const char* text, uint32_t color) {
    if (!gFont || !text) return;
    if (RepeatLogDefer(DrawCall(DrawCall::kText, x, y, 0, 0, color), text, std::strlen(text))) FindGlyphsOf(text);
    else DrawText(x, y, text, color);
}

}  // namespace

void DrawTextNow(int x, int y, const char* text, uint32_t color) { DrawText(x, y, text, color); }

bool TextInit() {
    RepeatLogForget();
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
    RepeatLogForget();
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

// The overlay is the text drawn black at the eight places around its own and
// then white at its own, each a plain copy of the colour. The text's pixels
// are marked once in a mask first, and the screen is written once from it:
// white where the text is, black where it is beside the text, not nine
// drawings over the same pixels.
void DrawOverlay() {
    if (!gOverlayOn || !gFont) return;
    if (RepeatLogDefer(DrawCall(DrawCall::kOverlay), gOverlay, static_cast<size_t>(gOverlayLength))) FindGlyphsOf(gOverlay);
    else DrawOverlayNow(gOverlay);
}

void DrawOverlayNow(const char* overlay) {
    if (!gFont) return;
    // The mask's box: the text's pixels, kept one beyond each edge of the
    // screen, whose edge can still reach it.
    int left = kScreenWidth + 1, top = kScreenHeight + 1, right = -1, bottom = -1;
    auto forEachGlyph = [overlay](auto&& use) {
        int penX = 0, penY = 0;
        for (const char* text = overlay; *text;) {
            uint32_t cp = NextCodepoint(&text);
            if (cp == '\n') {
                penX = 0;
                penY += kLineStep;
                continue;
            }
            const Glyph* g = FindGlyph(cp);
            if (!g) continue;
            const int x0 = std::max(penX, -1), x1 = std::min(penX + g->width, kScreenWidth + 1);
            const int y0 = std::max(penY, -1), y1 = std::min(penY + g->height, kScreenHeight + 1);
            if (g->cached && x0 < x1 && y0 < y1) use(*g, penX, penY, x0, y0, x1, y1);
            penX += g->advance;
        }
    };
    forEachGlyph([&](const Glyph&, int, int, int x0, int y0, int x1, int y1) {
        left = std::min(left, x0);
        top = std::min(top, y0);
        right = std::max(right, x1);
        bottom = std::max(bottom, y1);
    });
    // The screen's box: the mask's, one wider for the edge.
    const int sl = std::max(left - 1, 0), sr = std::min(right + 1, kScreenWidth);
    const int st = std::max(top - 1, 0), sb = std::min(bottom + 1, kScreenHeight);
    if (sl >= sr || st >= sb) return;
    // Every mask row read below starts clear.
    for (int y = st - 1; y <= sb; ++y) std::memset(gOverlayMask[y + 1], 0, sizeof gOverlayMask[0]);
    forEachGlyph([&](const Glyph& g, int x, int y, int x0, int y0, int x1, int y1) {
        for (int row = y0; row < y1; ++row) {
            const uint8_t* coverage = gAtlas + g.offset + (row - y) * g.width - x;
            uint64_t* m = gOverlayMask[row + 1];
            for (int col = x0; col < x1; ++col)
                if (coverage[col]) m[(col + 1) >> 6] |= uint64_t(1) << ((col + 1) & 63);
        }
    });
    uint32_t* screen = BackBufferRect(sl, st, sr, sb);
    for (int y = st; y < sb; ++y) {
        // The text in this row or either next to it, then beside that.
        const uint64_t *above = gOverlayMask[y], *at = gOverlayMask[y + 1], *below = gOverlayMask[y + 2];
        uint64_t near[kMaskWords], edge[kMaskWords];
        for (int w = 0; w < kMaskWords; ++w) near[w] = above[w] | at[w] | below[w];
        for (int w = 0; w < kMaskWords; ++w)
            edge[w] = near[w] | (near[w] << 1) | (near[w] >> 1) | (w > 0 ? near[w - 1] >> 63 : 0) |
                      (w + 1 < kMaskWords ? near[w + 1] << 63 : 0);
        uint32_t* row = screen + y * kScreenWidth;
        for (int x = sl; x < sr; ++x) {
            const int b = x + 1;
            const bool text = (at[b >> 6] >> (b & 63)) & 1, beside = (edge[b >> 6] >> (b & 63)) & 1;
            row[x] = text ? 0xFFFFFFFFu : beside ? 0xFF000000u : row[x];
        }
    }
}

}  // namespace plat

using namespace plat;

int DrawString(int x, int y, const char* text, unsigned int color, unsigned int /*edgeColor*/) {
    if (gQuiet) return 0;
    DrawTextLogged(x, y, text, color);
    return 0;
}

int DrawFormatString(int x, int y, unsigned int color, const char* format, ...) {
    if (gQuiet) return 0;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DrawTextLogged(x, y, text, color);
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
