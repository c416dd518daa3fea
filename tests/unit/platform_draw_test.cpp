// SPDX-License-Identifier: MIT
// platform_draw_test.cpp -- blend arithmetic, clipping and boxes of the back buffer, pixel for pixel.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/video/video.h"
#include "test_support.h"

namespace {

using test::PixelAt;

// Fills the whole screen with one opaque colour.
void Fill(uint32_t rgb) {
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    DrawBox(0, 0, kScreenWidth, kScreenHeight, rgb, TRUE);
}

std::vector<uint32_t> Snapshot() {
    const uint32_t* p = PlatformBackBuffer();
    return std::vector<uint32_t>(p, p + kScreenWidth * kScreenHeight);
}

// Index of the first pixel where the screen differs from expected(x, y), or -1.
template <typename Expected>
int FirstMismatch(Expected expected) {
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            if (PixelAt(x, y) != expected(x, y)) return y * kScreenWidth + x;
    return -1;
}

std::string Where(int index) {
    if (index < 0) return "none";
    return "(" + std::to_string(index % kScreenWidth) + ", " + std::to_string(index / kScreenWidth) + ")";
}

// A picture of the screen, decoded, as ARGB pixels row after row (the
// surface freed); empty when it did not decode or is not the screen's size.
std::vector<uint32_t> ScreenPngPixels(SDL_Surface* loaded) {
    std::vector<uint32_t> pixels;
    if (!loaded) return pixels;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) return pixels;
    if (argb->w == kScreenWidth && argb->h == kScreenHeight) {
        for (int y = 0; y < argb->h; ++y) {
            const auto* row =
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
            pixels.insert(pixels.end(), row, row + argb->w);
        }
    }
    SDL_FreeSurface(argb);
    return pixels;
}

// Every vector level of the blend loops that this machine has, best first.
std::vector<PlatformSimd> Levels() {
    std::vector<PlatformSimd> levels;
    for (PlatformSimd level : {PlatformSimd::kAvx2, PlatformSimd::kSse2, PlatformSimd::kScalar})
        if (level <= PlatformBestSimd()) levels.push_back(level);
    return levels;
}

std::string LevelName(PlatformSimd level) {
    switch (level) {
    case PlatformSimd::kAvx2: return "AVX2";
    case PlatformSimd::kSse2: return "SSE2";
    case PlatformSimd::kScalar: return "scalar";
    }
    return "?";
}

class PlatformDraw : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(session_.ok());
        SetUseASyncLoadFlag(0);
        dir_ = test::MakeTempDir();
    }
    void TearDown() override {
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        PlatformLimitSimd(PlatformBestSimd());
    }

    // A w x h picture of one colour, loaded at once by its absolute path.
    int SolidPicture(const std::string& name, int w, int h, uint32_t argb) {
        std::string path = dir_ + "/" + name;
        test::WriteSolidPng(path, w, h, argb);
        int handle = LoadGraph(path.c_str());
        EXPECT_GT(handle, 0) << path;
        return handle;
    }

    void CheckEveryAlphaAndColour();

    test::HeadlessSession session_;
    std::string dir_;
};

// ---------------------------------------------------------------------------
// Blend arithmetic. Every expected pixel below was worked out by hand from
//   ALPHA: a = round(src.a * param / 255), out = round(src * a / 255) + round(dst * (255 - a) / 255)
//   PMA:   out = min(255, round(src * param / 255) + round(dst * (255 - a) / 255))
// (boxes and transFlag FALSE count as src.a = 255; NOBLEND with transFlag
// TRUE is ALPHA at 255; each product rounded on its own, halves up).
// ---------------------------------------------------------------------------

struct BlendCase {
    const char* name;
    uint32_t background;  // 0x00RRGGBB under the drawing
    int mode;
    int param;            // as passed to SetDrawBlendMode, before clamping
    bool picture;         // a 4 x 4 picture of `source`; else a box of `source`
    uint32_t source;      // 0xAARRGGBB for a picture, 0x00RRGGBB for a box
    int transFlag;
    uint32_t expected;
};

const BlendCase kBlendCases[] = {
    // Boxes: opaque sources of their colour.
    {"box noblend copies", 0x808080, DX_BLENDMODE_NOBLEND, 0, false, 0x123456, 0, 0xFF123456},
    {"box noblend ignores param", 0x808080, DX_BLENDMODE_NOBLEND, 77, false, 0x123456, 0, 0xFF123456},
    // blue at 150 over grey 128: 0 + round(128*105/255)=53; 150 + 53 = 203.
    {"box alpha 150", 0x808080, DX_BLENDMODE_ALPHA, 150, false, 0x0000FF, 0, 0xFF3535CB},
    {"box pma 150 equals alpha for opaque", 0x808080, DX_BLENDMODE_PMA_ALPHA, 150, false, 0x0000FF, 0, 0xFF3535CB},
    // Each product rounded on its own: round(17*100/255)=7, round(65*155/255)=40 -> 47
    // (rounding the sum would give 46).
    {"box alpha rounds each term", 0x414141, DX_BLENDMODE_ALPHA, 100, false, 0x111111, 0, 0xFF2F2F2F},
    {"box alpha 255 is the colour", 0x808080, DX_BLENDMODE_ALPHA, 255, false, 0x0000FF, 0, 0xFF0000FF},
    {"box alpha 0 leaves screen", 0x808080, DX_BLENDMODE_ALPHA, 0, false, 0x0000FF, 0, 0xFF808080},
    {"box pma 0 leaves screen", 0x808080, DX_BLENDMODE_PMA_ALPHA, 0, false, 0x0000FF, 0, 0xFF808080},
    {"box param -5 clamps to 0", 0x808080, DX_BLENDMODE_ALPHA, -5, false, 0x0000FF, 0, 0xFF808080},
    {"box param 300 clamps to 255", 0x808080, DX_BLENDMODE_ALPHA, 300, false, 0x0000FF, 0, 0xFF0000FF},
    {"box pma param 300 clamps to 255", 0xFFFFFF, DX_BLENDMODE_PMA_ALPHA, 300, false, 0x0000FF, 0, 0xFF0000FF},
    // round(255*1/255)=1 of black, round(255*254/255)=254 of white.
    {"box alpha 1 over white", 0xFFFFFF, DX_BLENDMODE_ALPHA, 1, false, 0x000000, 0, 0xFFFEFEFE},

    // Pictures in the no-blend mode.
    {"noblend transFlag FALSE copies opaque", 0x0000FF, DX_BLENDMODE_NOBLEND, 0, true, 0x80FF0000, FALSE, 0xFFFF0000},
    // Red at alpha 128 over blue: 128 red, round(255*127/255)=127 blue.
    {"noblend transFlag TRUE blends by alpha", 0x0000FF, DX_BLENDMODE_NOBLEND, 0, true, 0x80FF0000, TRUE, 0xFF80007F},
    {"noblend transFlag TRUE alpha 0 draws nothing", 0x345678, DX_BLENDMODE_NOBLEND, 0, true, 0x00FFFFFF, TRUE, 0xFF345678},
    {"noblend transFlag TRUE opaque copies", 0x345678, DX_BLENDMODE_NOBLEND, 0, true, 0xFF102030, TRUE, 0xFF102030},

    // Pictures in the alpha mode: a = round(128*200/255) = 100.
    {"alpha 200 transFlag TRUE", 0x0000FF, DX_BLENDMODE_ALPHA, 200, true, 0x80FF0000, TRUE, 0xFF64009B},
    {"alpha 200 transFlag FALSE ignores alpha", 0x0000FF, DX_BLENDMODE_ALPHA, 200, true, 0x80FF0000, FALSE, 0xFFC80037},
    {"alpha over grey", 0x808080, DX_BLENDMODE_ALPHA, 200, true, 0x80FF0000, TRUE, 0xFFB24E4E},
    {"alpha 0 picture leaves screen", 0x808080, DX_BLENDMODE_ALPHA, 0, true, 0xFFFF0000, TRUE, 0xFF808080},
    {"alpha param 300 clamps picture", 0x808080, DX_BLENDMODE_ALPHA, 300, true, 0xFFFF0000, FALSE, 0xFFFF0000},

    // Premultiplied alpha: colour added at the full weight k whatever src.a.
    // Red (255 > alpha 128) over grey at 200: a = 100, dst term round(128*155/255)=78,
    // red 200 + 78 saturates at 255.
    {"pma saturates unpremultiplied colour", 0x808080, DX_BLENDMODE_PMA_ALPHA, 200, true, 0x80FF0000, TRUE, 0xFFFF4E4E},
    // Alpha 0 at param 255: nothing of the screen is taken away, all of the colour is added.
    {"pma alpha 0 still adds colour", 0x202020, DX_BLENDMODE_PMA_ALPHA, 255, true, 0x00FF8000, TRUE, 0xFFFFA020},
    // A premultiplied pixel (red 128 at alpha 128, stored as 64) at 100:
    // a = round(128*100/255) = 50, red round(64*100/255)=25 + round(128*205/255)=103.
    {"pma premultiplied pixel", 0x808080, DX_BLENDMODE_PMA_ALPHA, 100, true, 0x80400000, TRUE, 0xFF806767},
    {"pma 0 picture leaves screen", 0x808080, DX_BLENDMODE_PMA_ALPHA, 0, true, 0x80FF0000, TRUE, 0xFF808080},
    {"pma -5 clamps to 0 for a picture", 0x808080, DX_BLENDMODE_PMA_ALPHA, -5, true, 0x80FF0000, TRUE, 0xFF808080},
    // transFlag FALSE: alpha taken as 255, so red 200 + round(128*55/255)=28.
    {"pma transFlag FALSE ignores alpha", 0x808080, DX_BLENDMODE_PMA_ALPHA, 200, true, 0x80FF0000, FALSE, 0xFFE41C1C},
    {"pma opaque equals alpha", 0x808080, DX_BLENDMODE_PMA_ALPHA, 150, true, 0xFF0000FF, TRUE, 0xFF3535CB},
};

TEST_F(PlatformDraw, BlendModesMatchHandComputedPixels) {
    for (const BlendCase& c : kBlendCases) {
        SCOPED_TRACE(c.name);
        Fill(c.background);
        int handle = 0;
        if (c.picture) handle = SolidPicture(std::string(c.name) + ".png", 4, 4, c.source);
        SetDrawBlendMode(c.mode, c.param);
        if (c.picture) DrawGraph(10, 10, handle, c.transFlag);
        else DrawBox(10, 10, 14, 14, c.source, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        // All 16 pixels take the value, the ring around them keeps the background.
        const uint32_t bg = 0xFF000000u | c.background;
        int bad = FirstMismatch([&](int x, int y) {
            if (x < 8 || x > 15 || y < 8 || y > 15) return PixelAt(x, y);  // far away: not looked at here
            return (x >= 10 && x < 14 && y >= 10 && y < 14) ? c.expected : bg;
        });
        EXPECT_EQ(bad, -1) << "at " << Where(bad) << std::hex << " got 0x"
                           << (bad < 0 ? 0 : PlatformBackBuffer()[bad]) << " want 0x" << c.expected;
        if (c.picture) DeleteGraph(handle);
    }
}

// The rule itself, worked in plain integers: x / 255 rounded to the nearest
// (x / 255 is never exactly halfway).
uint32_t Round255(uint32_t x) { return (2 * x + 255) / 510; }

// Expected pixel for a source of colour `src` (alpha used only if `useAlpha`)
// over `dst` in a mode and parameter, channel by channel.
uint32_t RuleBlend(uint32_t src, uint32_t dst, int mode, uint32_t param, bool useAlpha) {
    uint32_t srcAlpha = useAlpha ? src >> 24 : 255;
    if (mode == DX_BLENDMODE_NOBLEND) {
        if (!useAlpha) return src | 0xFF000000u;
        mode = DX_BLENDMODE_ALPHA;
        param = 255;
    }
    uint32_t a = Round255(srcAlpha * param);
    uint32_t ws = mode == DX_BLENDMODE_PMA_ALPHA ? param : a;
    uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= std::min<uint32_t>(255, Round255(s * ws) + Round255(d * (255 - a))) << shift;
    }
    return out;
}

uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

// Every alpha with many colours, over a screen of noise, in each mode at
// several parameters, checked pixel by pixel against the rule, once with
// each vector level the machine has. The odd width and position leave rows
// that do not start or end on any even boundary.
TEST_F(PlatformDraw, EveryAlphaAndColourFollowsTheRule) {
    for (PlatformSimd level : Levels()) {
        SCOPED_TRACE(LevelName(level));
        ASSERT_EQ(PlatformLimitSimd(level), level);
        CheckEveryAlphaAndColour();
    }
    if (PlatformBestSimd() != PlatformSimd::kAvx2)
        std::printf("note: this processor has no AVX2; that level was not run\n");
}

void PlatformDraw::CheckEveryAlphaAndColour() {
    constexpr int kW = 259, kH = 40, kX = 3, kY = 5;
    std::string path = dir_ + "/all.png";
    test::WritePng(path, kW, kH, [](int x, int y) -> uint32_t {
        return (uint32_t((x + y * 7) & 0xFF) << 24) | (Mix(uint32_t(x * 977 + y)) & 0x00FFFFFFu);
    });
    int picture = LoadGraph(path.c_str());
    ASSERT_GT(picture, 0);
    std::vector<uint32_t> background(kScreenWidth * kScreenHeight);
    for (size_t i = 0; i < background.size(); ++i) background[i] = 0xFF000000u | Mix(uint32_t(i) + 12345u);
    const int modes[] = {DX_BLENDMODE_NOBLEND, DX_BLENDMODE_ALPHA, DX_BLENDMODE_PMA_ALPHA};
    for (int mode : modes) {
        for (int param : {1, 77, 128, 200, 254, 255}) {
            if (mode == DX_BLENDMODE_NOBLEND && param != 255) continue;  // the parameter plays no part
            for (int trans : {FALSE, TRUE}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " param " + std::to_string(param) + " trans " +
                             std::to_string(trans));
                std::copy(background.begin(), background.end(), PlatformBackBufferMutable());
                SetDrawBlendMode(mode, param);
                DrawGraph(kX, kY, picture, trans);
                SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
                int bad = FirstMismatch([&](int x, int y) -> uint32_t {
                    uint32_t d = background[y * kScreenWidth + x];
                    int px = x - kX, py = y - kY;
                    if (px < 0 || py < 0 || px >= kW || py >= kH) return d;
                    uint32_t s = (uint32_t((px + py * 7) & 0xFF) << 24) | (Mix(uint32_t(px * 977 + py)) & 0x00FFFFFFu);
                    return RuleBlend(s, d, mode, uint32_t(param), trans != FALSE);
                });
                EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad);
            }
        }
    }
    // Boxes of several colours, in both blending modes, over the same noise.
    for (int mode : {DX_BLENDMODE_ALPHA, DX_BLENDMODE_PMA_ALPHA}) {
        for (int param : {1, 99, 150, 254}) {
            for (uint32_t color : {0x0000FFu, 0x7F8081u, 0xFFFFFFu, 0x123456u}) {
                SCOPED_TRACE("box mode " + std::to_string(mode) + " param " + std::to_string(param));
                std::copy(background.begin(), background.end(), PlatformBackBufferMutable());
                SetDrawBlendMode(mode, param);
                DrawBox(1, 2, 302, 9, color, TRUE);
                SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
                int bad = FirstMismatch([&](int x, int y) -> uint32_t {
                    uint32_t d = background[y * kScreenWidth + x];
                    if (x < 1 || x >= 302 || y < 2 || y >= 9) return d;
                    return RuleBlend(color, d, mode, uint32_t(param), false);
                });
                EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad);
            }
        }
    }
    DeleteGraph(picture);
}

// A short picture whose alphas and colours differ from pixel to pixel.
uint32_t RowPixel(int x, int y) {
    return (uint32_t((x * 53 + y * 97 + 11) & 0xFF) << 24) | (Mix(uint32_t(x * 31 + y * 7 + 5)) & 0x00FFFFFFu);
}

// A sprite's row: runs of eight clear, eight solid and eight partly clear
// pixels, which the vector loops take apart where a group is all clear or
// all solid.
uint32_t RunPixel(int x, int y) {
    const uint32_t alpha[] = {0u, 255u, RowPixel(x, y) >> 24};
    return (alpha[(x / 8 + y) % 3] << 24) | (RowPixel(x, y) & 0x00FFFFFFu);
}

// Rows of 1 to 19 pixels and of 33 (every remainder after groups of eight
// and of four, and rows shorter than one group), wholly inside and cut by
// the left and the right edge, in each kind of blend and at each vector
// level: the pixels just past either end of a row keep the screen beneath,
// the others follow the rule.
TEST_F(PlatformDraw, RowsOfEveryLengthFollowTheRuleAtEveryLevel) {
    constexpr int kH = 2, kY = 50;
    std::vector<int> widths;
    for (int w = 1; w <= 19; ++w) widths.push_back(w);
    widths.push_back(33);
    std::vector<int> pictures, runs;
    for (int w : widths) {
        std::string path = dir_ + "/row" + std::to_string(w) + ".png";
        test::WritePng(path, w, kH, RowPixel);
        pictures.push_back(LoadGraph(path.c_str()));
        ASSERT_GT(pictures.back(), 0) << path;
        path = dir_ + "/runs" + std::to_string(w) + ".png";
        test::WritePng(path, w, kH, RunPixel);
        runs.push_back(LoadGraph(path.c_str()));
        ASSERT_GT(runs.back(), 0) << path;
    }
    std::vector<uint32_t> background(kScreenWidth * kScreenHeight);
    for (size_t i = 0; i < background.size(); ++i) background[i] = 0xFF000000u | Mix(uint32_t(i) * 3u + 7u);
    const struct {
        const char* name;
        int mode, param;
        bool box;  // a box of kBoxColour, else the picture
        int transFlag;
        bool runs = false;  // the picture of clear and solid runs
    } kinds[] = {
        {"no blend, own alpha", DX_BLENDMODE_NOBLEND, 0, false, TRUE},
        {"no blend, clear and solid runs", DX_BLENDMODE_NOBLEND, 0, false, TRUE, true},
        {"alpha 255, clear and solid runs", DX_BLENDMODE_ALPHA, 255, false, TRUE, true},
        {"alpha 200, own alpha", DX_BLENDMODE_ALPHA, 200, false, TRUE},
        {"pma 200, own alpha", DX_BLENDMODE_PMA_ALPHA, 200, false, TRUE},
        {"alpha 99, alpha ignored", DX_BLENDMODE_ALPHA, 99, false, FALSE},
        {"pma 254, alpha ignored", DX_BLENDMODE_PMA_ALPHA, 254, false, FALSE},
        {"box alpha 150", DX_BLENDMODE_ALPHA, 150, true, TRUE},
        {"box pma 77", DX_BLENDMODE_PMA_ALPHA, 77, true, TRUE},
    };
    constexpr uint32_t kBoxColour = 0x3C80F1u;
    for (PlatformSimd level : Levels()) {
        ASSERT_EQ(PlatformLimitSimd(level), level);
        for (size_t p = 0; p < widths.size(); ++p) {
            const int w = widths[p];
            for (int x0 : {101, -3, kScreenWidth - w + 3}) {
                for (const auto& kind : kinds) {
                    SCOPED_TRACE(LevelName(level) + ", width " + std::to_string(w) + " at x " + std::to_string(x0) +
                                 ", " + kind.name);
                    uint32_t* screen = PlatformBackBufferMutable();
                    std::copy(background.begin() + (kY - 1) * kScreenWidth,
                              background.begin() + (kY + kH + 1) * kScreenWidth, screen + (kY - 1) * kScreenWidth);
                    SetDrawBlendMode(kind.mode, kind.param);
                    if (kind.box) DrawBox(x0, kY, x0 + w, kY + kH, kBoxColour, TRUE);
                    else DrawGraph(x0, kY, kind.runs ? runs[p] : pictures[p], kind.transFlag);
                    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
                    int bad = -1;
                    for (int y = kY - 1; y < kY + kH + 1 && bad < 0; ++y) {
                        for (int x = 0; x < kScreenWidth && bad < 0; ++x) {
                            uint32_t d = background[y * kScreenWidth + x];
                            uint32_t want = d;
                            if (x >= x0 && x < x0 + w && y >= kY && y < kY + kH) {
                                uint32_t s = kind.box    ? kBoxColour
                                             : kind.runs ? RunPixel(x - x0, y - kY)
                                                         : RowPixel(x - x0, y - kY);
                                want = RuleBlend(s, d, kind.mode, uint32_t(kind.param), !kind.box && kind.transFlag);
                            }
                            if (PixelAt(x, y) != want) bad = y * kScreenWidth + x;
                        }
                    }
                    EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad);
                }
            }
        }
    }
    for (int picture : pictures) DeleteGraph(picture);
    for (int picture : runs) DeleteGraph(picture);
}

TEST_F(PlatformDraw, ParameterIsClampedWhenStored) {
    const struct {
        int in, stored;
    } cases[] = {{-5, 0}, {0, 0}, {150, 150}, {255, 255}, {300, 255}, {-100000, 0}, {100000, 255}};
    for (auto c : cases) {
        SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, c.in);
        int mode = -1, param = -1;
        PlatformBlendState(&mode, &param);
        EXPECT_EQ(mode, DX_BLENDMODE_PMA_ALPHA) << c.in;
        EXPECT_EQ(param, c.stored) << c.in;
    }
}

// The water at parameter 0 over a busy screen: every pixel exactly as it was.
TEST_F(PlatformDraw, ParameterZeroLeavesEveryPixelUnchanged) {
    for (int i = 0; i < 40; ++i) DrawBox(i * 20, i * 15, i * 20 + 20, i * 15 + 15, GetColor(i * 6, 255 - i * 6, i), TRUE);
    std::string path = dir_ + "/water.png";
    test::WritePng(path, 800, 200, [](int x, int y) -> uint32_t {
        return (uint32_t((x + y) & 0xFF) << 24) | 0x00FFFFFFu;
    });
    int water = LoadGraph(path.c_str());
    ASSERT_GT(water, 0);
    std::vector<uint32_t> before = Snapshot();
    for (int mode : {DX_BLENDMODE_PMA_ALPHA, DX_BLENDMODE_ALPHA}) {
        SetDrawBlendMode(mode, 0);
        DrawGraph(0, 400, water, TRUE);
        DrawGraph(0, 400, water, FALSE);
        DrawBox(0, 0, 800, 600, GetColor(255, 255, 255), TRUE);
        EXPECT_TRUE(Snapshot() == before) << "mode " << mode;
    }
}

// A picture whose pixels differ: rows and columns of a wrongly offset or
// clipped copy show up at once.
uint32_t Patterned(int x, int y) { return 0xFF000000u | uint32_t((x + 1) * 16) << 16 | uint32_t((y + 1) * 16) << 8 | 0x40u; }
// The same with one fully transparent pixel, so it takes the blending path.
uint32_t PatternedWithHole(int x, int y) { return (x == 1 && y == 1) ? 0x00FFFFFFu : Patterned(x, y); }

TEST_F(PlatformDraw, PicturesClipAtEveryEdgeAndCorner) {
    constexpr int kW = 5, kH = 4;
    std::string opaquePath = dir_ + "/pattern.png", holePath = dir_ + "/hole.png";
    test::WritePng(opaquePath, kW, kH, Patterned);
    test::WritePng(holePath, kW, kH, PatternedWithHole);
    int opaque = LoadGraph(opaquePath.c_str());
    int hole = LoadGraph(holePath.c_str());
    ASSERT_GT(opaque, 0);
    ASSERT_GT(hole, 0);
    const struct {
        int x, y;
    } places[] = {
        {100, 100},                            // wholly inside
        {-2, 100}, {797, 100}, {100, -3}, {100, 598},  // partly off each edge
        {-2, -3}, {797, -3}, {-2, 598}, {797, 598},    // each corner
        {0, 0}, {795, 596},                    // exactly touching the edges from inside
        {-5, 100}, {800, 100}, {100, -4}, {100, 600},  // just off each edge
        {-1000, -1000}, {5000, 5000}, {-5, -4}, {800, 600},
    };
    for (auto p : places) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE("at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")" +
                         (which ? " with alpha" : " opaque"));
            ClearDrawScreen();
            DrawGraph(p.x, p.y, which ? hole : opaque, TRUE);
            int bad = FirstMismatch([&](int x, int y) -> uint32_t {
                int px = x - p.x, py = y - p.y;
                if (px < 0 || py < 0 || px >= kW || py >= kH) return 0xFF000000u;
                uint32_t s = which ? PatternedWithHole(px, py) : Patterned(px, py);
                return (s >> 24) == 0 ? 0xFF000000u : s;
            });
            EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad);
        }
    }
}

TEST_F(PlatformDraw, BoxesFillRightAndBottomExclusiveAndClip) {
    const struct {
        int left, top, right, bottom, fill;
        int fx0, fy0, fx1, fy1;  // pixels expected filled: fx0 <= x < fx1, fy0 <= y < fy1
    } cases[] = {
        {10, 20, 13, 22, TRUE, 10, 20, 13, 22},      // exactly 3 x 2 pixels
        {10, 20, 11, 21, TRUE, 10, 20, 11, 21},      // one pixel
        {10, 20, 10, 22, TRUE, 0, 0, 0, 0},          // empty width
        {10, 20, 13, 20, TRUE, 0, 0, 0, 0},          // empty height
        {13, 22, 10, 20, TRUE, 0, 0, 0, 0},          // inverted
        {13, 20, 10, 22, TRUE, 0, 0, 0, 0},          // inverted horizontally only
        {-5, -7, 2, 3, TRUE, 0, 0, 2, 3},            // off the top-left corner
        {795, 595, 900, 900, TRUE, 795, 595, 800, 600},  // off the bottom-right corner
        {-50, 300, 5000, 302, TRUE, 0, 300, 800, 302},   // wider than the screen
        {-10, -10, 0, 0, TRUE, 0, 0, 0, 0},          // wholly off, touching the corner
        {800, 0, 810, 10, TRUE, 0, 0, 0, 0},         // wholly off the right edge
        {0, 600, 10, 610, TRUE, 0, 0, 0, 0},         // wholly off the bottom edge
        {0, 0, 800, 600, TRUE, 0, 0, 800, 600},      // the whole screen
    };
    const uint32_t color = GetColor(200, 100, 50);
    for (auto c : cases) {
        SCOPED_TRACE("box " + std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.right) +
                     "," + std::to_string(c.bottom));
        ClearDrawScreen();
        DrawBox(c.left, c.top, c.right, c.bottom, color, c.fill);
        int bad = FirstMismatch([&](int x, int y) -> uint32_t {
            bool in = x >= c.fx0 && x < c.fx1 && y >= c.fy0 && y < c.fy1;
            return in ? 0xFFC86432u : 0xFF000000u;
        });
        EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad);
    }
}

// An unfilled box is its one-pixel border, right and bottom edges excluded too.
TEST_F(PlatformDraw, UnfilledBoxIsItsBorder) {
    ClearDrawScreen();
    DrawBox(10, 20, 15, 24, GetColor(255, 255, 255), FALSE);
    int bad = FirstMismatch([](int x, int y) -> uint32_t {
        bool inside = x >= 10 && x < 15 && y >= 20 && y < 24;
        bool border = inside && (x == 10 || x == 14 || y == 20 || y == 23);
        return border ? 0xFFFFFFFFu : 0xFF000000u;
    });
    EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad);
    // Drawn under ALPHA, a corner pixel is blended once, not twice.
    ClearDrawScreen();
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 128);
    DrawBox(10, 20, 15, 24, GetColor(255, 255, 255), FALSE);
    EXPECT_EQ(PixelAt(10, 20), 0xFF808080u);  // round(255*128/255) = 128
    EXPECT_EQ(PixelAt(14, 23), 0xFF808080u);
}

TEST_F(PlatformDraw, GetColorPacksRedGreenBlue) {
    const struct {
        int r, g, b;
        unsigned int expected;
    } cases[] = {
        {0, 0, 0, 0x000000u},     {255, 255, 255, 0xFFFFFFu}, {255, 0, 0, 0xFF0000u},
        {0, 255, 0, 0x00FF00u},   {0, 0, 255, 0x0000FFu},     {1, 2, 3, 0x010203u},
        {0x12, 0x34, 0x56, 0x123456u},
        // Out of range values stay in their own channel.
        {256, 0, 0, 0xFF0000u},   {0, -1, 0, 0x000000u},      {0, 0, 1000, 0x0000FFu},
    };
    for (auto c : cases) EXPECT_EQ(GetColor(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
}

TEST_F(PlatformDraw, ClearDrawScreenIsOpaqueBlackEverywhere) {
    DrawBox(0, 0, 800, 600, GetColor(9, 8, 7), TRUE);
    ClearDrawScreen();
    EXPECT_EQ(FirstMismatch([](int, int) { return 0xFF000000u; }), -1);
}

// Failed, released and never issued handles draw nothing.
TEST_F(PlatformDraw, InvalidHandlesDrawNothing) {
    int h = SolidPicture("red.png", 8, 8, 0xFFFF0000u);
    ASSERT_EQ(DeleteGraph(h), 0);
    Fill(0x102030);
    std::vector<uint32_t> before = Snapshot();
    for (int handle : {h, -1, 0, 1, 4095, 0x7FFFFFFF}) {
        for (int trans : {FALSE, TRUE}) DrawGraph(0, 0, handle, trans);
    }
    EXPECT_TRUE(Snapshot() == before);
}

// ---------------------------------------------------------------------------
// ClearDrawScreen fills the black in only when something needs it. Before
// each case the screen holds a colour other than black: a fill that was
// skipped or made in the wrong place shows as that colour.
// ---------------------------------------------------------------------------

constexpr uint32_t kStale = 0x123456u;
constexpr uint32_t kBlackPixel = 0xFF000000u;

// An opaque picture a little larger than the screen.
constexpr int kBigW = kScreenWidth + 10, kBigH = kScreenHeight + 10;
uint32_t BigPixel(int x, int y) { return 0xFF000000u | (Mix(uint32_t(x * 1013 + y * 7)) & 0x00FFFFFFu); }
// A full-screen picture with every alpha, and a water-like band.
uint32_t VeilPixel(int x, int y) {
    return (uint32_t((x + 3 * y) & 0xFF) << 24) | (Mix(uint32_t(x + y * 800)) & 0x00FFFFFFu);
}

void FillStale() {
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    DrawBox(0, 0, kScreenWidth, kScreenHeight, kStale, TRUE);
}

TEST_F(PlatformDraw, DrawingAfterAClearLandsOnBlack) {
    std::string bigPath = dir_ + "/big.png", veilPath = dir_ + "/veil.png", waterPath = dir_ + "/water.png";
    test::WritePng(bigPath, kBigW, kBigH, BigPixel);
    test::WritePng(veilPath, kScreenWidth, kScreenHeight, VeilPixel);
    test::WritePng(waterPath, kScreenWidth, 200, VeilPixel);
    const int big = LoadGraph(bigPath.c_str()), veil = LoadGraph(veilPath.c_str());
    const int water = LoadGraph(waterPath.c_str());
    ASSERT_GT(big, 0);
    ASSERT_GT(veil, 0);
    ASSERT_GT(water, 0);
    auto graph = [](int mode, int param, int x, int y, int handle, int trans) {
        return [=] {
            SetDrawBlendMode(mode, param);
            DrawGraph(x, y, handle, trans);
        };
    };
    auto box = [](int mode, int param, int l, int t, int r, int b, uint32_t colour, int fill) {
        return [=] {
            SetDrawBlendMode(mode, param);
            DrawBox(l, t, r, b, colour, fill);
        };
    };
    // The opaque picture drawn at (ox, oy) over black.
    auto bigAt = [](int ox, int oy) {
        return [=](int x, int y) -> uint32_t {
            int px = x - ox, py = y - oy;
            return (px < 0 || py < 0 || px >= kBigW || py >= kBigH) ? kBlackPixel : BigPixel(px, py);
        };
    };
    auto blendOnBlack = [](uint32_t (*pixel)(int, int), int top, int mode, int param, bool useAlpha) {
        return [=](int x, int y) -> uint32_t {
            return y < top ? kBlackPixel : RuleBlend(pixel(x, y - top), kBlackPixel, mode, uint32_t(param), useAlpha);
        };
    };
    auto allBlack = [](int, int) { return kBlackPixel; };
    const int N = DX_BLENDMODE_NOBLEND, A = DX_BLENDMODE_ALPHA, P = DX_BLENDMODE_PMA_ALPHA;
    const struct {
        const char* name;
        std::function<void()> draw;
        std::function<uint32_t(int, int)> expected;
    } cases[] = {
        {"nothing drawn", [] {}, allBlack},
        // Copies that hide the whole screen: no black left anywhere.
        {"opaque copy of the whole screen", graph(N, 0, 0, 0, big, FALSE), bigAt(0, 0)},
        {"opaque copy over every edge", graph(N, 0, -10, -10, big, FALSE), bigAt(-10, -10)},
        {"opaque picture with transFlag TRUE", graph(N, 0, -4, -7, big, TRUE), bigAt(-4, -7)},
        {"alpha 255 without the picture's alpha", graph(A, 255, 0, 0, big, FALSE), bigAt(0, 0)},
        {"pma 255 without the picture's alpha", graph(P, 255, -1, -2, big, FALSE), bigAt(-1, -2)},
        // Copies that leave part of the screen: black there.
        {"opaque copy short of the top left", graph(N, 0, 5, 3, big, FALSE), bigAt(5, 3)},
        {"opaque copy short of the bottom right", graph(N, 0, -20, -15, big, TRUE), bigAt(-20, -15)},
        {"opaque copy of a band", graph(N, 0, -5, 200, big, FALSE), bigAt(-5, 200)},
        {"opaque copy of one corner", graph(N, 0, 790, 590, big, FALSE), bigAt(790, 590)},
        {"opaque copy inside", graph(N, 0, 300, 250, big, FALSE), bigAt(300, 250)},
        // transFlag FALSE with no blending sets every alpha to 255: a copy.
        {"picture with alpha copied", graph(N, 0, 0, 0, veil, FALSE),
         [](int x, int y) { return VeilPixel(x, y) | 0xFF000000u; }},
        // Blends over the whole screen: every pixel mixed with black.
        {"alpha 254 without the picture's alpha", graph(A, 254, 0, 0, big, FALSE),
         blendOnBlack(BigPixel, 0, A, 254, false)},
        {"picture's own alpha, no blend mode", graph(N, 0, 0, 0, veil, TRUE), blendOnBlack(VeilPixel, 0, N, 255, true)},
        {"water at pma 200", graph(P, 200, 0, 400, water, TRUE), blendOnBlack(VeilPixel, 400, P, 200, true)},
        {"alpha 0 draws nothing", graph(A, 0, 0, 0, big, FALSE), allBlack},
        {"an invalid handle draws nothing", graph(N, 0, 0, 0, -1, FALSE), allBlack},
        // Boxes. Blue at 150 over black: round(255 * 150 / 255) = 150.
        {"box over the whole screen", box(N, 0, -5, -5, 900, 700, 0xC86432u, TRUE),
         [](int, int) { return 0xFFC86432u; }},
        {"box at alpha 255 over the whole screen", box(A, 255, 0, 0, 800, 600, 0x0000FFu, TRUE),
         [](int, int) { return 0xFF0000FFu; }},
        {"box at alpha 150 over the whole screen", box(A, 150, 0, 0, 800, 600, 0x0000FFu, TRUE),
         [](int, int) { return 0xFF000096u; }},
        {"box inside", box(N, 0, 10, 20, 300, 40, 0xC86432u, TRUE),
         [](int x, int y) { return (x >= 10 && x < 300 && y >= 20 && y < 40) ? 0xFFC86432u : kBlackPixel; }},
        {"unfilled box", box(N, 0, 10, 20, 15, 24, 0xFFFFFFu, FALSE),
         [](int x, int y) {
             bool inside = x >= 10 && x < 15 && y >= 20 && y < 24;
             return inside && (x == 10 || x == 14 || y == 20 || y == 23) ? 0xFFFFFFFFu : kBlackPixel;
         }},
        // A second clear after a drawing that skipped the first one's fill.
        {"clear after a full-screen copy",
         [&] {
             SetDrawBlendMode(N, 0);
             DrawGraph(0, 0, big, FALSE);
             ClearDrawScreen();
             DrawBox(10, 20, 300, 40, 0xC86432u, TRUE);
         },
         [](int x, int y) { return (x >= 10 && x < 300 && y >= 20 && y < 40) ? 0xFFC86432u : kBlackPixel; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillStale();
        ClearDrawScreen();
        c.draw();
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        int bad = FirstMismatch(c.expected);
        EXPECT_EQ(bad, -1) << "first wrong pixel " << Where(bad) << std::hex << " got 0x"
                           << (bad < 0 ? 0 : PlatformBackBuffer()[bad]) << " want 0x"
                           << (bad < 0 ? 0 : c.expected(bad % kScreenWidth, bad / kScreenWidth));
    }
    for (int handle : {big, veil, water}) DeleteGraph(handle);
}

// What a test writes through the buffer after a clear stays through the
// drawing that follows.
TEST_F(PlatformDraw, WritesThroughTheBufferAfterAClearAreKept) {
    FillStale();
    ClearDrawScreen();
    uint32_t* screen = PlatformBackBufferMutable();
    screen[0] = 0xFFABCDEFu;
    screen[kScreenWidth * kScreenHeight - 1] = 0xFF010203u;
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(100, 100, 110, 110, GetColor(0, 0, 255), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    EXPECT_EQ(PixelAt(0, 0), 0xFFABCDEFu);
    EXPECT_EQ(PixelAt(799, 599), 0xFF010203u);
    EXPECT_EQ(PixelAt(100, 100), 0xFF000096u);
    EXPECT_EQ(PixelAt(50, 50), kBlackPixel);
    EXPECT_EQ(PixelAt(1, 0), kBlackPixel);
}

// Text, the debug text drawn by ScreenFlip, and a saved picture of the
// screen all see the black of a clear that no drawing has filled in yet.
TEST_F(PlatformDraw, TextOverlayAndSavedPictureSeeAPendingClear) {
    // Only black or white anywhere, and some white: text over black.
    auto onlyBlackAndWhite = [] {
        const uint32_t* p = PlatformBackBuffer();
        int white = 0;
        for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) {
            if (p[i] == 0xFFFFFFFFu) ++white;
            else if (p[i] != kBlackPixel) return -1 - i;
        }
        return white;
    };
    if (PlatformHasFont()) {
        FillStale();
        ClearDrawScreen();
        DrawString(100, 100, "Ab", GetColor(255, 255, 255));
        int white = onlyBlackAndWhite();
        EXPECT_GT(white, 0) << "DrawString: wrong pixel " << Where(-1 - white);

        FillStale();
        ClearDrawScreen();
        printfDx("Ab");
        ASSERT_EQ(ScreenFlip(), 0);
        clsDx();
        white = onlyBlackAndWhite();
        EXPECT_GT(white, 0) << "debug text: wrong pixel " << Where(-1 - white);
    } else {
        std::printf("note: no default font; the text part was not run\n");
    }

    FillStale();
    ClearDrawScreen();
    std::string path = dir_ + "/screen.png";
    ASSERT_TRUE(PlatformSaveBackBufferPng(path.c_str()));
    const std::vector<uint32_t> pixels = ScreenPngPixels(IMG_Load(path.c_str()));
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kScreenWidth * kScreenHeight)) << IMG_GetError();
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kBlackPixel), static_cast<long>(pixels.size()));
}

// The picture made in memory is the saved file to the byte, and decodes to
// the screen: a noisy screen, so that its PNG runs to many writes.
TEST_F(PlatformDraw, PictureInMemoryIsTheSavedFile) {
    uint32_t* screen = PlatformBackBufferMutable();
    uint32_t seed = 7;
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i)
        screen[i] = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
    const std::vector<uint32_t> expected = Snapshot();

    std::vector<unsigned char> png{1, 2, 3};  // replaced, not added to
    ASSERT_TRUE(PlatformEncodeBackBufferPng(&png));
    std::string path = dir_ + "/noise.png";
    ASSERT_TRUE(PlatformSaveBackBufferPng(path.c_str()));
    const std::string file = test::ReadFile(path);
    const std::vector<unsigned char> saved(file.begin(), file.end());
    ASSERT_EQ(png.size(), saved.size());
    EXPECT_TRUE(png == saved) << "the bytes differ from the saved file's";

    const std::vector<uint32_t> pixels =
        ScreenPngPixels(IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1));
    ASSERT_EQ(pixels.size(), expected.size()) << IMG_GetError();
    const auto wrong = std::mismatch(pixels.begin(), pixels.end(), expected.begin()).first - pixels.begin();
    EXPECT_EQ(wrong, static_cast<long>(pixels.size())) << "first wrong pixel " << Where(static_cast<int>(wrong));
}

// ---------------------------------------------------------------------------
// Lazy drawing against painter's order. Random sequences of the drawings a
// pass makes -- clears, backgrounds, a water layer at many blends, sprites,
// boxes, text, writes and reads through the buffer -- run once with every drawing carried out at once and twice
// lazily (the second time with the layer already composed from the first);
// every read, and the screen at the end, must be the same to the bit.
// ---------------------------------------------------------------------------

uint32_t OtherBackground(int x, int y) { return 0xFF000000u | (Mix(uint32_t(y * 977 + x * 3 + 5)) & 0x00FFFFFFu); }
uint32_t SpritePixel(int x, int y) {
    int dx = x - 25, dy = y - 37;
    uint32_t a = dx * dx + dy * dy < 400 ? 255u : (x * 7 + y) & 0xFF;
    return (a << 24) | (Mix(uint32_t(x * 31 + y)) & 0x00FFFFFFu);
}

struct LazyOp {
    int kind;
    int mode, param, x, y, w, h, trans;
    uint32_t colour;
};

// Passes as the game draws them, with their variations: most start with a
// clear and a background, then sprites, boxes, text and the water (mostly
// as it was drawn the pass before, so that its composed layer is reused),
// and end with the screen read; now and then any drawing at all.
std::vector<LazyOp> RandomOps(uint32_t seed, int passes) {
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&](int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    };
    const int modes[] = {DX_BLENDMODE_NOBLEND, DX_BLENDMODE_ALPHA, DX_BLENDMODE_PMA_ALPHA};
    const int params[] = {0, 1, 77, 128, 200, 254, 255};
    const int xs[] = {0, 0, -30, 40, 300, 760};
    const int ys[] = {400, 400, 350, -50, 550, 0, 599};
    auto random = [&](int kind) {
        LazyOp op{};
        op.kind = kind;
        op.mode = modes[next(3)];
        op.param = params[next(7)];
        op.x = kind == 3 ? xs[next(6)] : next(900) - 50;
        op.y = kind == 3 ? ys[next(7)] : next(700) - 50;
        op.w = next(300);
        op.h = next(120);
        op.trans = next(2);
        op.colour = Mix(uint32_t(next(1 << 24))) & 0x00FFFFFFu;
        if (kind == 5 && next(4)) op.mode = DX_BLENDMODE_NOBLEND;  // as the game draws its sprites
        return op;
    };
    static const int kInPass[] = {3, 4, 4, 4, 5, 5, 5, 6, 7, 10};
    std::vector<LazyOp> ops;
    for (int pass = 0; pass < passes; ++pass) {
        if (next(8)) ops.push_back(random(0));
        if (next(8)) ops.push_back(random(next(4) ? 1 : 2));
        for (int n = next(7); n > 0; --n) ops.push_back(random(next(10) ? kInPass[next(10)] : next(11)));
        ops.push_back(random(8));
    }
    return ops;
}

// The pictures the random passes draw, loaded from PNG files in dir.
struct LazyPictures {
    explicit LazyPictures(const std::string& dir) {
        const std::string basePath = dir + "/base.png", otherPath = dir + "/other.png",
                          waterPath = dir + "/water.png", spritePath = dir + "/sprite.png";
        test::WritePng(basePath, kScreenWidth, kScreenHeight, BigPixel);
        test::WritePng(otherPath, kScreenWidth, kScreenHeight, OtherBackground);
        test::WritePng(waterPath, kScreenWidth, 200, VeilPixel);
        test::WritePng(spritePath, 50, 75, SpritePixel);
        base = LoadGraph(basePath.c_str());
        other = LoadGraph(otherPath.c_str());
        water = LoadGraph(waterPath.c_str());
        sprite = LoadGraph(spritePath.c_str());
    }
    ~LazyPictures() {
        for (int handle : {base, other, water, sprite}) DeleteGraph(handle);
    }
    bool ok() const { return base > 0 && other > 0 && water > 0 && sprite > 0; }
    int base, other, water, sprite;
};

// Runs the sequence; read() is called at each of its reads and at the end.
void RunLazyOps(const LazyPictures& pics, const std::vector<LazyOp>& ops, const std::function<void()>& read) {
    LazyOp lastWater{3, DX_BLENDMODE_PMA_ALPHA, 200, 0, 400, 0, 0, TRUE, 0};
    FillStale();
    for (const LazyOp& op : ops) {
        SetDrawBlendMode(op.mode, op.param);
        switch (op.kind) {
        case 0: ClearDrawScreen(); break;
        case 1: SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0); DrawGraph(0, 0, pics.base, op.trans); break;
        case 2: SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0); DrawGraph(0, 0, pics.other, op.trans); break;
        case 3:  // the water somewhere
        case 4:  // the same water again: its layer is kept composed
            if (op.kind == 3) lastWater = op;
            SetDrawBlendMode(lastWater.mode == DX_BLENDMODE_NOBLEND ? DX_BLENDMODE_PMA_ALPHA : lastWater.mode,
                             lastWater.param);
            DrawGraph(lastWater.x, lastWater.y, pics.water, lastWater.trans);
            break;
        case 5: DrawGraph(op.x, op.y, pics.sprite, op.trans); break;
        case 6: DrawBox(op.x, op.y, op.x + op.w, op.y + op.h, op.colour, op.trans); break;
        case 7: DrawString(op.x, op.y, "Rain 42", op.colour); break;
        case 8:
        case 9: read(); break;
        case 10: PlatformBackBufferMutable()[((op.y + 50) % kScreenHeight) * kScreenWidth + op.x + 50] = 0xFF00FF00u;
            break;
        }
    }
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    read();
}

TEST_F(PlatformDraw, LazyDrawingGivesThePixelsOfPaintersOrder) {
    LazyPictures pics(dir_);
    ASSERT_TRUE(pics.ok());
    // The digest of the screen as each read sees it (FNV-1a over its pixels).
    auto reader = [](std::vector<uint64_t>* reads) {
        return [reads] {
            const uint32_t* p = PlatformBackBuffer();
            uint64_t h = 1469598103934665603ull;
            for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) h = (h ^ p[i]) * 1099511628211ull;
            reads->push_back(h);
        };
    };
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<LazyOp> ops = RandomOps(seed, 12);
        std::vector<uint64_t> eager, lazy, again;
        PlatformSetLazyDrawing(false);
        RunLazyOps(pics, ops, reader(&eager));
        PlatformSetLazyDrawing(true, /*poison=*/true);
        RunLazyOps(pics, ops, reader(&lazy));
        RunLazyOps(pics, ops, reader(&again));
        PlatformSetLazyDrawing(true);
        ASSERT_EQ(lazy, eager) << "the reads, lazily";
        ASSERT_EQ(again, eager) << "the reads, lazily with the layer composed before";
    }
}

// A display that keeps its picture and takes only what changed, as the
// page's canvas does (PlatformScreenChanges).
struct KeptPicture {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kScreenWidth * kScreenHeight);
    long long taken = 0;  // pixels taken at the last Take
    // Takes the changes as the page does, from the buffer where it is real
    // and from the base elsewhere.
    void Take() {
        PlatformScreenRow rows[kScreenHeight];
        const uint32_t* p = PlatformScreenChanges(rows);
        taken = 0;
        for (int y = 0; y < kScreenHeight; ++y) {
            const PlatformScreenRow& row = rows[y];
            ASSERT_TRUE(row.realLeft <= row.realRight && row.realLeft >= 0 && row.realRight <= kScreenWidth)
                << "row " << y;
            for (int x = 0; x < kScreenWidth; ++x) {
                if (!(row.changed >> (x / kScreenChangeColumns) & 1)) continue;
                const bool real = x >= row.realLeft && x < row.realRight;
                pixels[y * kScreenWidth + x] = real ? p[y * kScreenWidth + x] : row.base ? row.base[x] : kBlackPixel;
                ++taken;
            }
        }
    }
    // Where the kept picture differs from the screen, or -1.
    int FirstDifference() const {
        const std::vector<uint32_t> truth = Snapshot();
        for (int i = 0; i < kScreenWidth * kScreenHeight; ++i)
            if (pixels[i] != truth[i]) return i;
        return -1;
    }
};

// At every read of the random passes, the kept picture, after taking the
// changes, is the whole screen to the bit. With poison on, a change taken
// from a part of the buffer not yet real shows as noise; in the second run
// of each sequence the reads in between only take the changes (a whole read
// makes the buffer real), so that the changes alone carry every pass.
TEST_F(PlatformDraw, ScreenChangesKeepAShownPictureWhole) {
    LazyPictures pics(dir_);
    ASSERT_TRUE(pics.ok());
    KeptPicture kept;
    int checked = 0;
    auto check = [&] {
        kept.Take();
        int first = kept.FirstDifference();
        ASSERT_EQ(first, -1) << "the kept picture differs at " << Where(first) << " after " << checked << " checks";
        ++checked;
    };
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<LazyOp> ops = RandomOps(seed, 12);
        const int reads = static_cast<int>(
            std::count_if(ops.begin(), ops.end(), [](const LazyOp& op) { return op.kind == 8 || op.kind == 9; }));
        for (bool lazy : {false, true}) {
            PlatformSetLazyDrawing(lazy, /*poison=*/true);
            RunLazyOps(pics, ops, check);
            int read = 0;
            RunLazyOps(pics, ops, [&] {
                if (read++ < reads) kept.Take();
                else check();
            });
            if (HasFatalFailure()) return;
        }
    }
    PlatformSetLazyDrawing(true);
    EXPECT_GT(checked, 500);
}

// Passes as a round draws them: the background, eight drops falling, the
// water and a line of text. The changes are where the drops and the text
// were and are, not the whole screen; and all of the water when its blend
// changes (a miss).
TEST_F(PlatformDraw, ScreenChangesOfARoundAreWhereTheDropsWere) {
    LazyPictures pics(dir_);
    ASSERT_TRUE(pics.ok());
    KeptPicture kept;
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "at once");
        PlatformSetLazyDrawing(lazy, /*poison=*/true);
        for (int pass = 0; pass < 40; ++pass) {
            ClearDrawScreen();
            DrawGraph(0, 0, pics.base, FALSE);
            for (int i = 0; i < 8; ++i) DrawGraph(i * 97 + 13, (i * 71 + pass * 9) % 620 - 40, pics.sprite, TRUE);
            const int water = pass < 30 ? 120 : 180;
            SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, water);
            DrawGraph(0, 400, pics.water, TRUE);
            SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
            DrawString(20, 20, ("Rain " + std::to_string(pass)).c_str(), GetColor(255, 255, 255));
            kept.Take();
            const int first = kept.FirstDifference();
            ASSERT_EQ(first, -1) << "pass " << pass << ": the kept picture differs at " << Where(first);
            // A drop's 50 x 75 where it was and where it is, in groups of
            // columns; the text's line. The water in the lazy build only:
            // drawn at once it is a drawing like any other.
            const long long drops = 8 * 2 * (50 + 2 * kScreenChangeColumns) * 75 + 16 * 200;
            if (pass == 0 || pass == 30) {
                EXPECT_GE(kept.taken, kScreenWidth * 200) << "pass " << pass;
            } else if (lazy) {
                EXPECT_LE(kept.taken, drops) << "pass " << pass;
            }
        }
    }
    PlatformSetLazyDrawing(true);
}

// Where the lazy drawing's reads first differ from the at-once drawing's
// ("read 3: differs at (12, 40)"), or "" where every read is the same.
std::string FirstDifferentRead(const std::vector<std::vector<uint32_t>>& eager,
                               const std::vector<std::vector<uint32_t>>& lazy) {
    for (size_t i = 0; i < eager.size() && i < lazy.size(); ++i)
        for (int p = 0; p < kScreenWidth * kScreenHeight; ++p)
            if (lazy[i][p] != eager[i][p]) return "read " + std::to_string(i) + ": differs at " + Where(p);
    return "";
}

// Passes of a round, each shown in one of three ways -- the whole picture
// read (the window), only its changes taken (the page), or not at all --
// with drops at columns that cut groups, the water's blend changing now and
// then, a translucent box and text. What the buffer keeps from one pass to
// the next must give, at every read, the pixels of painter's order.
TEST_F(PlatformDraw, WhatTheBufferKeepsGivesThePixelsOfPaintersOrder) {
    LazyPictures pics(dir_);
    ASSERT_TRUE(pics.ok());
    auto passes = [&](bool lazy) {
        PlatformSetLazyDrawing(lazy, /*poison=*/true);
        FillStale();
        std::vector<std::vector<uint32_t>> reads;
        PlatformScreenRow rows[kScreenHeight];
        for (int pass = 0; pass < 60; ++pass) {
            ClearDrawScreen();
            SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
            DrawGraph(0, 0, pass % 23 == 22 ? pics.other : pics.base, FALSE);
            for (int i = 0; i < 8; ++i)
                DrawGraph((i * 97 + pass * 37) % 790 - 20, (i * 71 + pass * 9) % 620 - 40, pics.sprite, TRUE);
            if (pass % 5 != 4) {
                SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, 100 + pass / 7 * 10);
                DrawGraph(pass % 13 == 12 ? 37 : 0, 400, pics.water, TRUE);
            }
            if (pass % 3 == 0) {
                SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
                DrawBox(250 + pass % 9, 380, 550, 440, GetColor(0, 0, 255), TRUE);
            }
            SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
            DrawString(20 + pass % 7, 300, ("Rain " + std::to_string(pass)).c_str(), GetColor(255, 255, 255));
            switch (pass * 7 % 3) {
            case 0: reads.push_back(Snapshot()); break;
            case 1: PlatformScreenChanges(rows); break;
            default: break;
            }
        }
        reads.push_back(Snapshot());
        PlatformSetLazyDrawing(true);
        return reads;
    };
    const auto eager = passes(false), lazy = passes(true);
    ASSERT_EQ(lazy.size(), eager.size());
    EXPECT_EQ(FirstDifferentRead(eager, lazy), "");
}

// A pass as the game draws one: a background, drops, the water, a box,
// texts and the debug text, each part open to a change of its own.
struct RepeatPass {
    int background = 0;
    int sprite = 0;
    int spriteShift = 0;       // the third drop's column
    int waterParam = 150;
    uint32_t boxColour = 0x0000FF;
    int boxFill = TRUE;
    std::string text = "RETURN TO TITLE";
    std::string overlay;       // the debug text, "" for none
    bool extraCall = false;    // one more drop at the end
    bool lastDropLeftOut = false;
    enum Read { kNone, kWhole, kTaken, kMidway, kQuiet, kWrittenThrough } read = kWhole;
};

void DrawRepeatPass(const LazyPictures& pics, const RepeatPass& p, const std::function<void()>& midway) {
    if (p.read == RepeatPass::kQuiet) PlatformSetQuiet(true);
    ClearDrawScreen();
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    DrawGraph(0, 0, p.background, FALSE);
    const int drops = p.lastDropLeftOut ? 5 : 6;
    for (int i = 0; i < drops; ++i)
        DrawGraph(30 + i * 123 + (i == 2 ? p.spriteShift : 0), 40 + i * 90, p.sprite, TRUE);
    if (p.read == RepeatPass::kMidway) midway();
    SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, p.waterParam);
    DrawGraph(0, 400, pics.water, TRUE);
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(250, 300, 550, 360, p.boxColour, p.boxFill);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    DrawString(283, 310, p.text.c_str(), GetColor(255, 255, 255));
    DrawFormatString(250, 335, GetColor(255, 230, 80), "%.2f s", 32.58);
    clsDx();
    if (!p.overlay.empty()) printfDx("%s", p.overlay.c_str());
    if (p.extraCall) DrawGraph(707, 3, p.sprite, TRUE);
    PlatformSetQuiet(false);
}

// Passes that repeat the one before, and passes that differ from it in one
// call -- the first, one in the middle, the last, one more, one fewer -- by a
// picture, a place, the blend, a colour, a box's outline or a text; read
// whole, taken as the page takes its changes, read part-way through, not
// read, drawn quietly, or written through the buffer after; and a drop's
// picture freed and another loaded, most likely into its memory, between two
// passes alike in everything else; and a pass that draws only the first
// calls of the one before and is never read. Every read must give painter's
// order's pixels; and a pass that repeats the one the page last took gives
// it nothing to take.
TEST_F(PlatformDraw, PassesThatRepeatTheOneBeforeGiveThePixelsOfPaintersOrder) {
    LazyPictures pics(dir_);
    ASSERT_TRUE(pics.ok());
    const std::string otherSpritePath = dir_ + "/other-sprite.png";
    test::WritePng(otherSpritePath, 50, 75, VeilPixel);
    std::vector<RepeatPass> script;
    RepeatPass usual;
    usual.background = pics.base;
    usual.sprite = pics.sprite;
    auto add = [&](RepeatPass p, RepeatPass::Read read, int times = 1) {
        p.read = read;
        for (int i = 0; i < times; ++i) script.push_back(p);
    };
    add(usual, RepeatPass::kWhole, 3);
    add(usual, RepeatPass::kTaken, 3);
    add(usual, RepeatPass::kNone, 2);
    add(usual, RepeatPass::kTaken);
    // One change at a time, each pass shown twice, then the usual again.
    std::vector<RepeatPass> changes;
    RepeatPass c = usual;
    c.background = pics.other;  // the first call after the clear
    changes.push_back(c);
    c = usual;
    c.spriteShift = 1;  // a call in the middle, by a column
    changes.push_back(c);
    c = usual;
    c.waterParam = 151;  // the blend
    changes.push_back(c);
    c = usual;
    c.boxColour = 0x0000FE;
    changes.push_back(c);
    c = usual;
    c.boxFill = FALSE;
    changes.push_back(c);
    c = usual;
    c.text = "RETURN TO TITLF";
    changes.push_back(c);
    c = usual;
    c.overlay = "NOW LOADING";  // the last call
    changes.push_back(c);
    c = usual;
    c.extraCall = true;
    changes.push_back(c);
    c = usual;
    c.lastDropLeftOut = true;
    changes.push_back(c);
    for (const RepeatPass& change : changes) {
        add(change, RepeatPass::kTaken, 2);
        add(change, RepeatPass::kWhole);
        add(usual, RepeatPass::kTaken);
        add(change, RepeatPass::kNone);
        add(usual, RepeatPass::kWhole);
    }
    // A pass of the first calls of the one before, never read; then the same
    // again, read.
    RepeatPass longer = usual;
    longer.extraCall = true;
    for (RepeatPass::Read read : {RepeatPass::kWhole, RepeatPass::kTaken}) {
        add(longer, read);
        add(usual, RepeatPass::kNone);
        add(usual, read);
    }
    add(usual, RepeatPass::kMidway);
    add(usual, RepeatPass::kTaken);
    add(usual, RepeatPass::kQuiet);
    add(usual, RepeatPass::kWhole);
    add(usual, RepeatPass::kQuiet);
    add(usual, RepeatPass::kTaken);
    add(usual, RepeatPass::kWrittenThrough);
    add(usual, RepeatPass::kWhole);
    add(usual, RepeatPass::kWrittenThrough);
    add(usual, RepeatPass::kTaken);
    const size_t swapAt = script.size();
    add(usual, RepeatPass::kTaken, 2);

    auto passes = [&](bool lazy) {
        PlatformSetLazyDrawing(lazy, /*poison=*/true);
        FillStale();
        std::vector<std::vector<uint32_t>> reads;
        // The display starts with the screen as it is now.
        KeptPicture kept;
        kept.pixels = Snapshot();
        kept.Take();
        int sprite = pics.sprite, otherSprite = 0;
        bool lastTaken = false;
        for (size_t i = 0; i < script.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(i));
            RepeatPass p = script[i];
            if (i == swapAt) {
                // The drop's picture freed and another loaded, most likely
                // at the same address; the passes stay alike otherwise.
                DeleteGraph(sprite);
                pics.sprite = 0;
                otherSprite = sprite = LoadGraph(otherSpritePath.c_str());
                EXPECT_GT(sprite, 0);
            }
            p.sprite = sprite;
            DrawRepeatPass(pics, p, [&] { reads.push_back(Snapshot()); });
            // The debug text is drawn as the pass is shown.
            plat::DrawOverlay();
            switch (p.read) {
            case RepeatPass::kWhole:
            case RepeatPass::kMidway: reads.push_back(Snapshot()); break;
            case RepeatPass::kTaken:
                kept.Take();
                if (lazy) {
                    const int first = kept.FirstDifference();
                    EXPECT_EQ(first, -1) << "the kept picture differs at " << Where(first);
                    const RepeatPass& before = script[i - 1];
                    const bool same = lastTaken && i != swapAt && before.background == p.background &&
                                      before.spriteShift == p.spriteShift && before.waterParam == p.waterParam &&
                                      before.boxColour == p.boxColour && before.boxFill == p.boxFill &&
                                      before.text == p.text && before.overlay == p.overlay &&
                                      before.extraCall == p.extraCall && before.lastDropLeftOut == p.lastDropLeftOut;
                    if (same) {
                        EXPECT_EQ(kept.taken, 0) << "a pass that repeats the one taken last";
                    }
                }
                break;
            case RepeatPass::kWrittenThrough: {
                uint32_t* buffer = PlatformBackBufferMutable();
                for (int x = 0; x < kScreenWidth; ++x) buffer[320 * kScreenWidth + x] = 0xFF123456u;
                reads.push_back(Snapshot());
                break;
            }
            case RepeatPass::kNone:
            case RepeatPass::kQuiet: break;
            }
            lastTaken = p.read == RepeatPass::kTaken;
        }
        reads.push_back(Snapshot());
        clsDx();
        if (otherSprite > 0) {
            DeleteGraph(otherSprite);
            // The first picture again, for the next run and the destructor.
            pics.sprite = LoadGraph((dir_ + "/sprite.png").c_str());
        }
        PlatformSetLazyDrawing(true);
        return reads;
    };
    const auto eager = passes(false), lazy = passes(true);
    ASSERT_EQ(lazy.size(), eager.size());
    EXPECT_EQ(FirstDifferentRead(eager, lazy), "");
}

// A background deleted while the screen still relies on it, and pictures
// loaded again the other way round, so that the memory of one may come back
// as the other: the screen and the composed layer follow the pictures, not
// their addresses.
TEST_F(PlatformDraw, LazyDrawingFollowsPicturesDeletedAndLoadedAgain) {
    const std::string basePath = dir_ + "/base.png", otherPath = dir_ + "/other.png",
                      waterPath = dir_ + "/water.png";
    test::WritePng(basePath, kScreenWidth, kScreenHeight, BigPixel);
    test::WritePng(otherPath, kScreenWidth, kScreenHeight, OtherBackground);
    test::WritePng(waterPath, kScreenWidth, 200, VeilPixel);
    const int water = LoadGraph(waterPath.c_str());
    ASSERT_GT(water, 0);
    // A display that keeps its picture takes each pass's changes too.
    KeptPicture kept;
    auto pass = [&](int background) {
        ClearDrawScreen();
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        DrawGraph(0, 0, background, FALSE);
        SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, 180);
        DrawGraph(0, 400, water, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        kept.Take();
    };
    auto keptWhole = [&] {
        const int first = kept.FirstDifference();
        EXPECT_EQ(first, -1) << "the kept picture differs at " << Where(first);
    };
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "at once");
        PlatformSetLazyDrawing(lazy, /*poison=*/true);
        int base = LoadGraph(basePath.c_str()), other = LoadGraph(otherPath.c_str());
        pass(base);
        std::vector<uint32_t> first = Snapshot();
        pass(other);
        std::vector<uint32_t> second = Snapshot();
        pass(base);
        // Deleted while the screen is the background and the water, unread.
        DeleteGraph(base);
        DeleteGraph(other);
        EXPECT_TRUE(Snapshot() == first);
        other = LoadGraph(otherPath.c_str());
        base = LoadGraph(basePath.c_str());
        pass(other);
        EXPECT_TRUE(Snapshot() == second);
        keptWhole();
        pass(base);
        EXPECT_TRUE(Snapshot() == first);
        keptWhole();
        // The background shown freed, and another picture loaded in its
        // place (most likely at its address).
        DeleteGraph(base);
        base = LoadGraph(otherPath.c_str());
        pass(base);
        EXPECT_TRUE(Snapshot() == second);
        keptWhole();
        DeleteGraph(base);
        DeleteGraph(other);
    }
    PlatformSetLazyDrawing(true);
    DeleteGraph(water);
}

}  // namespace
