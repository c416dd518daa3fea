// SPDX-License-Identifier: MIT
// platform_text_test.cpp -- text in the default font and the debug text overlay that ScreenFlip draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::PixelAt;

std::vector<uint32_t> Snapshot() {
    const uint32_t* p = PlatformBackBuffer();
    return std::vector<uint32_t>(p, p + kScreenWidth * kScreenHeight);
}

struct Box {
    int left = kScreenWidth, top = kScreenHeight, right = 0, bottom = 0;  // right, bottom excluded
    int count = 0;
    bool empty() const { return count == 0; }
};

// Where pixels differ from `background`.
Box InkBox(uint32_t background) {
    Box b;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            if (PixelAt(x, y) == background) continue;
            ++b.count;
            b.left = std::min(b.left, x);
            b.top = std::min(b.top, y);
            b.right = std::max(b.right, x + 1);
            b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
}

class PlatformText : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(session_.ok());
        if (!PlatformHasFont()) GTEST_SKIP() << "the default font (IPAGothic) is not installed";
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        ClearDrawScreen();
        clsDx();
    }
    void TearDown() override {
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        clsDx();
    }
    test::HeadlessSession session_;
};

// The face is fixed pitch at 16 pixels: a half-width character is 8 pixels
// wide, a full-width one 16.
TEST_F(PlatformText, WidthsAreFixedPitch) {
    const struct {
        const char* text;
        int width;
    } cases[] = {
        {"", 0},
        {"A", 8},
        {"TORRENTIAL RAIN", 15 * 8},
        {"RETURN TO TITLE", 15 * 8},
        {"記録", 2 * 16},
        {"⇒", 16},
        {"NOW　LOADING", 10 * 8 + 16},  // ideographic space between the words
        {"記録20.57 秒", 16 * 3 + 8 * 6},
    };
    for (auto c : cases) EXPECT_EQ(PlatformTextWidth(c.text), c.width) << c.text;
}

// Every pixel of a text is its exact colour (no anti-aliasing) and lies in
// the text's box: from (x, y), as wide as the text, 16 pixels high. The
// face's deepest descenders (j, y, |, _) reach 2 pixels under its baseline
// at row 15, one row further than its 1-pixel descent.
TEST_F(PlatformText, DrawStringInksOnlyItsOwnBoxInItsColour) {
    const struct {
        int x, y;
        const char* text;
        unsigned int color;
        int width;  // 8 per half-width character, 16 per full-width one
        int height;
    } cases[] = {
        {100, 200, "TORRENTIAL RAIN", 0xFFFFFF, 120, 16},
        {30, 570, "⇒", 0xFFFFFF, 16, 16},
        {250, 300, "記録", 0xFFFFFF, 32, 16},
        {250, 300, "記録20.57 秒", 0xFFFFFF, 96, 16},
        {300, 350, "PRESS ANY BUTTON", 0xFF0000, 128, 16},
        {0, 0, "gjpqy|[]_", 0x00FF00, 72, 17},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        ClearDrawScreen();
        DrawString(c.x, c.y, c.text, c.color);
        Box b = InkBox(0xFF000000u);
        ASSERT_FALSE(b.empty()) << "nothing drawn";
        EXPECT_GE(b.left, c.x);
        EXPECT_LE(b.right, c.x + c.width);
        EXPECT_GE(b.top, c.y);
        EXPECT_LE(b.bottom, c.y + c.height);
        // Starts near its corner rather than somewhere else inside the box.
        EXPECT_LT(b.left, c.x + 8);
        EXPECT_LT(b.top, c.y + 8);
        int other = 0;
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x) {
                uint32_t p = PixelAt(x, y);
                other += p != 0xFF000000u && p != (0xFF000000u | c.color);
            }
        EXPECT_EQ(other, 0) << "pixels neither background nor the text's colour";
    }
}

TEST_F(PlatformText, EmptyTextDrawsNothing) {
    DrawBox(0, 0, 800, 600, GetColor(40, 50, 60), TRUE);
    std::vector<uint32_t> before = Snapshot();
    DrawString(10, 10, "", GetColor(255, 255, 255));
    DrawString(10, 10, nullptr, GetColor(255, 255, 255));
    DrawFormatString(10, 10, GetColor(255, 255, 255), "%s", "");
    EXPECT_TRUE(Snapshot() == before);
}

// A text drawn across an edge is the same text, cut: each visible pixel is
// the pixel of a copy drawn well inside the screen, moved.
TEST_F(PlatformText, TextIsClippedAtTheEdges) {
    const char* text = "記録 TORRENTIAL ⇒";
    DrawString(200, 200, text, GetColor(255, 255, 255));
    const std::vector<uint32_t> reference = Snapshot();
    const struct {
        int x, y;
    } places[] = {{-5, -6}, {-100, 300}, {700, 592}, {760, -3}, {795, 595}, {-400, -8}, {800, 0}, {0, 600}, {-2000, -2000}};
    for (auto p : places) {
        SCOPED_TRACE("at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        ClearDrawScreen();
        DrawString(p.x, p.y, text, GetColor(255, 255, 255));
        int bad = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                int rx = x - p.x + 200, ry = y - p.y + 200;
                bool inside = rx >= 0 && ry >= 0 && rx < kScreenWidth && ry < kScreenHeight;
                uint32_t want = inside ? reference[ry * kScreenWidth + rx] : 0xFF000000u;
                bad += PixelAt(x, y) != want;
            }
        EXPECT_EQ(bad, 0);
    }
}

// A line feed starts the next line 16 pixels lower, back at x.
TEST_F(PlatformText, LineFeedStartsANewLineSixteenPixelsLower) {
    DrawString(50, 60, "AB\nCD", GetColor(255, 255, 255));
    const std::vector<uint32_t> both = Snapshot();
    ClearDrawScreen();
    DrawString(50, 60, "AB", GetColor(255, 255, 255));
    DrawString(50, 76, "CD", GetColor(255, 255, 255));
    EXPECT_TRUE(Snapshot() == both);
}

TEST_F(PlatformText, DrawFormatStringDrawsWhatPrintfMakes) {
    const struct {
        int frames;
        const char* shown;
    } cases[] = {{1234, "記録20.57 秒"}, {60, "記録1.00 秒"}, {3001, "記録50.02 秒"}, {0, "記録0.00 秒"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.shown);
        ClearDrawScreen();
        DrawString(250, 300, c.shown, GetColor(255, 255, 255));
        const std::vector<uint32_t> expected = Snapshot();
        ASSERT_FALSE(InkBox(0xFF000000u).empty());
        ClearDrawScreen();
        DrawFormatString(250, 300, GetColor(255, 255, 255), "記録%.2lf 秒", c.frames / 60.0);
        EXPECT_TRUE(Snapshot() == expected);
    }
}

TEST_F(PlatformText, OverlayTextAppendsAndClears) {
    EXPECT_STREQ(PlatformOverlayText(), "");
    printfDx("NOW LOADING");
    EXPECT_STREQ(PlatformOverlayText(), "NOW LOADING");
    printfDx(" %d%%", 50);
    EXPECT_STREQ(PlatformOverlayText(), "NOW LOADING 50%");
    clsDx();
    EXPECT_STREQ(PlatformOverlayText(), "");
    printfDx("NOW　LOADING");
    EXPECT_STREQ(PlatformOverlayText(), "NOW　LOADING");
    clsDx();
    // Far more than fits: kept up to the end of its store, never past it.
    std::string line(100, 'x');
    for (int i = 0; i < 100; ++i) printfDx("%s", line.c_str());
    std::string kept = PlatformOverlayText();
    EXPECT_GE(kept.size(), 1000u);
    EXPECT_LT(kept.size(), 100u * 100u);
    EXPECT_EQ(kept, std::string(kept.size(), 'x'));
    printfDx("more");
    EXPECT_EQ(std::string(PlatformOverlayText()), kept);
}

// The overlay is, pixel for pixel, its text drawn black at the eight places
// around its own and then white at its own, also where lines run off the
// right and the bottom of the screen and the edge would reach back onto it.
TEST_F(PlatformText, OverlayIsItsTextDrawnAtNinePlaces) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "NOW LOADING 記録 " + std::string(i * 37 % 120, 'W') + "\n";
    ASSERT_LT(text.size(), 4000u);
    auto grey = [] {
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        DrawBox(0, 0, kScreenWidth, kScreenHeight, GetColor(128, 128, 128), TRUE);
    };
    grey();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) DrawString(dx, dy, text.c_str(), GetColor(0, 0, 0));
    DrawString(0, 0, text.c_str(), GetColor(255, 255, 255));
    const std::vector<uint32_t> expected = Snapshot();
    grey();
    clsDx();
    printfDx("%s", text.c_str());
    ASSERT_EQ(ScreenFlip(), 0);
    EXPECT_TRUE(Snapshot() == expected);
}

// Fills the screen grey, leaves the scene's ALPHA 150 set, and flips with
// `text` in the overlay.
void FlipOverGrey(const char* text) {
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    DrawBox(0, 0, 800, 600, GetColor(128, 128, 128), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    clsDx();
    if (text) printfDx("%s", text);
    ASSERT_EQ(ScreenFlip(), 0);
}

// The overlay is drawn opaque, white with a black edge, in the top-left
// corner, whatever blend mode the scene left set, and that mode is kept.
TEST_F(PlatformText, ScreenFlipDrawsOverlayOpaqueWithBlackEdge) {
    const uint32_t grey = 0xFF808080u, white = 0xFFFFFFFFu, black = 0xFF000000u;
    const char* text = "NOW　LOADING";
    const int width = 10 * 8 + 16;
    FlipOverGrey(text);
    int mode = -1, param = -1;
    PlatformBlendState(&mode, &param);
    EXPECT_EQ(mode, DX_BLENDMODE_ALPHA);
    EXPECT_EQ(param, 150);

    int whites = 0, blacks = 0, others = 0, unedged = 0, outside = 0;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            uint32_t p = PixelAt(x, y);
            if (p == grey) continue;
            bool nearText = x < width + 1 && y < 16 + 1;
            outside += !nearText;
            if (p == white) {
                ++whites;
                // Every neighbour on the screen is text or edge, never the grey.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= kScreenWidth || ny >= kScreenHeight) continue;
                        unedged += PixelAt(nx, ny) == grey;
                    }
            } else if (p == black) {
                ++blacks;
            } else {
                ++others;  // a blended pixel: the overlay was not opaque
            }
        }
    EXPECT_GT(whites, 20);
    EXPECT_GT(blacks, whites / 2);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(unedged, 0);
    EXPECT_EQ(outside, 0);
}

TEST_F(PlatformText, OverlayLinesAreSixteenPixelsApart) {
    FlipOverGrey("NOW");
    const std::vector<uint32_t> one = Snapshot();
    FlipOverGrey("NOW\nNOW");
    int bad = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x) bad += PixelAt(x, y + 16) != one[y * kScreenWidth + x];
    EXPECT_EQ(bad, 0);
}

TEST_F(PlatformText, NoOverlayAfterClsDx) {
    FlipOverGrey(nullptr);
    EXPECT_EQ(InkBox(0xFF808080u).count, 0);
    // Switched on with an empty text: still nothing to draw.
    FlipOverGrey("");
    EXPECT_EQ(InkBox(0xFF808080u).count, 0);
}

}  // namespace
