// SPDX-License-Identifier: MIT
// menu_test.cpp -- the Menu: items, cursor moves and their sounds, the decide countdown, and its drawing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/game_scene.h"
#include "input/input.h"
#include "menu/menu.h"
#include "test_support.h"
#include "title/title.h"

namespace {

// Tests a menu through its public state: each test sets the key globals, calls Update or Draw
// itself, and checks the cursor, the timer, the recorded sound starts or the pixels. One Update
// stands for one frame. The expected results fit an Update that first lowers decideTimer by one
// and then reads keys only when the timer is below zero; a decision starts it at 30, and 0 marks
// the frame that carries the decision. The menus in the table are globals shared between tests, so
// tests that rely on their starting state call ResetGame or set the fields first.
const char kDecidePath[] = "素材/ボタン/決定、ボタン押下4.mp3";
const char kCursorPath[] = "素材/ボタン/カーソル移動1.mp3";

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// The box's blue at 150/255 over black: round(255 * 150 / 255) = 150.
constexpr uint32_t kBoxOverBlack = 0xFF000096u;

// The keys of one frame as the menus read them.
void Keys(int bits, int trigger) {
    // Both globals keep their values until the next call, so a test that runs several updates
    // repeats the same input on each of them unless it calls Keys again.
    KeyBits = bits;
    pressTrigger = trigger;
}

// Whether any pixel of the rectangle [x0, x1) x [y0, y1) is white.
bool AnyWhite(int x0, int y0, int x1, int y1) { return test::AnyPixel(x0, y0, x1, y1, kWhite); }

// A headless session in a folder holding only the two menu sounds, with
// the sounds loaded as at start-up.
class MenuSounds : public test::SessionInFolder {
   protected:
    void WriteAssets(const std::string& dir) override {
        test::WriteFile(dir + "/" + kDecidePath, test::SilentMp3());
        test::WriteFile(dir + "/" + kCursorPath, test::SilentMp3());
    }
    void SetUp() override {
        test::SessionInFolder::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the sounds are loaded.
        if (HasFatalFailure()) return;
        LoadMenuSounds();
        ASSERT_GT(decideSound, 0);
        ASSERT_GT(cursorSound, 0);
        // Drops whatever was recorded so far, so that a test sees only the starts it causes.
        test::TakeSounds();
    }
};

// Expected layout of one menu. The first four numbers are the Menu's own fields; the box numbers
// are pixels, with right and bottom exclusive. The box begins 10 pixels above y and ends at y +
// height: for the title menu 510 - 10 = 500 and 510 + 60 = 570.
struct MenuGeometry {
    const char* name;
    Menu* menu;
    double x, y, width, height;
    std::vector<std::string> items;
    int boxLeft, boxTop, boxRight, boxBottom;
    // Texts start 30 pixels right of the box's left edge, which leaves that column to the arrow.
    int textX;
    // One entry per item, 30 pixels apart, starting at the menu's y.
    std::vector<int> rowTops;
};

// The entries point at the global menus, so a change made through them outlasts the table.
std::vector<MenuGeometry> BuiltMenus() {
    return {
        {"title", &titleMenu, 30, 510, 300, 60, {"GAME START", "EXIT GAME"}, 30, 500, 330, 570, 60, {510, 540}},
        {"difficulty",
         &difficultyMenu,
         250,
         210,
         300,
         90,
         {"LIGHT RAIN", "HEAVY RAIN", "TORRENTIAL RAIN"},
         250,
         200,
         550,
         300,
         280,
         {210, 240, 270}},
        {"pause", &pauseMenu, 30, 510, 300, 60, {"CONTINUE", "RETURN TO TITLE"}, 30, 500, 330, 570, 60, {510, 540}},
        {"result", &resultMenu, 250, 270, 300, 30, {"RETURN TO TITLE"}, 250, 260, 550, 300, 280, {270}},
    };
}

}  // namespace

TEST(Menu, BuiltMenusHaveTheirItemsAndGeometry) {
    test::ResetGame();
    for (const MenuGeometry& g : BuiltMenus()) {
        SCOPED_TRACE(g.name);
        const Menu& m = *g.menu;
        EXPECT_EQ(m.x, g.x);
        EXPECT_EQ(m.y, g.y);
        EXPECT_EQ(m.width, g.width);
        EXPECT_EQ(m.height, g.height);
        // Fatal on a mismatch, because the loop below uses itemCount to index the expected items.
        ASSERT_EQ(m.itemCount, static_cast<int>(g.items.size()));
        for (int i = 0; i < m.itemCount; ++i) EXPECT_EQ(std::string(m.items[i]), g.items[i]);
        // Unused slots must hold empty strings.
        for (int i = m.itemCount; i < Menu::kMaxItems; ++i) EXPECT_EQ(m.items[i][0], 0);
        EXPECT_EQ(m.cursor, 0);
        EXPECT_EQ(m.decideTimer, -1);
    }
    // These constants are compared with the cursor, so each must equal the row of its text in the
    // table above.
    EXPECT_EQ(continueItem, 0);
    EXPECT_EQ(pauseReturnItem, 1);
    EXPECT_EQ(lightRainItem, 0);
    EXPECT_EQ(heavyRainItem, 1);
    EXPECT_EQ(torrentialRainItem, 2);
    EXPECT_EQ(resultReturnItem, 0);
}

TEST(MenuDraw, BuiltMenusDrawBoxTextsAndArrowWhereTheirGeometrySays) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    // Without a font the text checks would have nothing to look at.
    ASSERT_TRUE(PlatformHasFont());
    for (const MenuGeometry& g : BuiltMenus()) {
        SCOPED_TRACE(g.name);
        g.menu->cursor = g.menu->itemCount - 1;  // the arrow on the last row
        ClearDrawScreen();
        g.menu->Draw();
        // Keeps a copy, since the reference picture below is drawn on the same screen.
        std::vector<uint32_t> drawn = test::Screen();

        ClearDrawScreen();
        // Builds the reference with the platform's own calls: the box first at 150, then blending
        // off so that the texts and the arrow are opaque white on top of it.
        SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
        DrawBox(g.boxLeft, g.boxTop, g.boxRight, g.boxBottom, GetColor(0, 0, 255), TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        for (size_t i = 0; i < g.items.size(); ++i)
            DrawString(g.textX, g.rowTops[i], g.items[i].c_str(), GetColor(255, 255, 255), 0);
        DrawString(g.boxLeft, g.rowTops.back(), "⇒", GetColor(255, 255, 255), 0);
        EXPECT_TRUE(drawn == test::Screen());

        // The box's corners, and the pixels just outside them.
        EXPECT_EQ(drawn[g.boxTop * kScreenWidth + g.boxLeft], kBoxOverBlack);
        // Right and bottom are exclusive, so the title menu's last box pixel is (329, 569).
        EXPECT_EQ(drawn[(g.boxBottom - 1) * kScreenWidth + g.boxRight - 1], kBoxOverBlack);
        EXPECT_EQ(drawn[(g.boxTop - 1) * kScreenWidth + g.boxLeft], kBlack);
        EXPECT_EQ(drawn[g.boxTop * kScreenWidth + g.boxLeft - 1], kBlack);
        EXPECT_EQ(drawn[(g.boxBottom - 1) * kScreenWidth + g.boxRight], kBlack);
        // A box that ended at the screen's bottom edge would have no row below it, and the index
        // would run past the pixels.
        if (g.boxBottom < kScreenHeight) { EXPECT_EQ(drawn[g.boxBottom * kScreenWidth + g.boxRight - 1], kBlack); }
        int mode = -1, param = -1;
        PlatformBlendState(&mode, &param);
        EXPECT_EQ(mode, DX_BLENDMODE_NOBLEND);
        EXPECT_EQ(param, 0);
    }
}

TEST(MenuDraw, BoxBlendsItsBlueAt150OverWhatIsBelow) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    uint32_t* buffer = PlatformBackBufferMutable();
    // A background with three different channel values shows a mixed-up channel or a box that
    // overwrites instead of blending. Its 32, 64 and 96 become 13, 26 and 40 at 105/255.
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) buffer[i] = 0xFF204060u;
    titleMenu.Draw();
    // Per channel round(src * 150 / 255) + round(dst * 105 / 255):
    // red 0 + 13, green 0 + 26, blue 150 + 40.
    const uint32_t blended = 0xFF0D1ABEu;
    // The first two points are the box's right-hand corners, the third lies inside where no text
    // falls; the last three are just outside the box.
    EXPECT_EQ(test::PixelAt(329, 500), blended);
    EXPECT_EQ(test::PixelAt(329, 569), blended);
    EXPECT_EQ(test::PixelAt(200, 530), blended);
    EXPECT_EQ(test::PixelAt(330, 500), 0xFF204060u);
    EXPECT_EQ(test::PixelAt(329, 499), 0xFF204060u);
    EXPECT_EQ(test::PixelAt(329, 570), 0xFF204060u);
}

TEST(MenuDraw, TextsStayInTheirRowsAndTheArrowOnlyOnTheCursorsRow) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(PlatformHasFont());
    difficultyMenu.cursor = 1;
    ClearDrawScreen();
    difficultyMenu.Draw();
    // Rows start at 210, 240 and 270; texts from x 280, the arrow at 250.
    const int rowTops[] = {210, 240, 270};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(AnyWhite(280, rowTops[row], 550, rowTops[row] + 20)) << "item text";
        // The column from 250 to 279 must hold white in row 1 and stay free of it in rows 0 and 2.
        EXPECT_EQ(AnyWhite(250, rowTops[row], 280, rowTops[row] + 30), row == 1) << "arrow";
    }
    // No text left of the arrow, above the first row or in the 10-pixel
    // margin at the top of the box.
    EXPECT_FALSE(AnyWhite(0, 0, 250, kScreenHeight));
    EXPECT_FALSE(AnyWhite(0, 0, kScreenWidth, 210));
}

TEST_F(MenuSounds, DownAndUpWrapAndPlayTheCursorSound) {
    struct Step {
        int key;
        int cursorAfter;
    };
    // Three rows: down from the last goes to the first, up from the first
    // to the last.
    const Step steps[] = {{kKeyDown, 1}, {kKeyDown, 2}, {kKeyDown, 0}, {kKeyUp, 2}, {kKeyUp, 1}, {kKeyUp, 0}};
    for (const Step& s : steps) {
        Keys(s.key, 1);
        difficultyMenu.Update();
        EXPECT_EQ(difficultyMenu.cursor, s.cursorAfter);
        // Comparing with a one-element list also catches a sound played twice, and taking the list
        // empties it for the next step.
        EXPECT_EQ(test::TakeSounds(), std::vector<std::string>{kCursorPath});
    }
    // A one-item menu still sounds and stays on its row.
    for (int key : {kKeyDown, kKeyUp}) {
        Keys(key, 1);
        resultMenu.Update();
        EXPECT_EQ(resultMenu.cursor, 0);
        EXPECT_EQ(test::TakeSounds(), std::vector<std::string>{kCursorPath});
    }
    // Left and right do nothing in a menu.
    Keys(kKeyLeft | kKeyRight, 1);
    difficultyMenu.Update();
    // Still 0, where the last step left it.
    EXPECT_EQ(difficultyMenu.cursor, 0);
    EXPECT_TRUE(test::TakeSounds().empty());
}

// Starting from the middle of three rows makes each outcome distinct: 2 means down acted, 0 means
// up acted, 1 means neither did. If down and up both acted, the cursor would be back on 1.
TEST_F(MenuSounds, OnATriggerFrameOnlyOneKeyActsDownUpThenDecide) {
    struct Case {
        const char* name;
        int keys;
        int trigger;
        int cursorAfter;  // from row 1 of three
        // Update lowers the idle timer too, so -1 becomes -2 when no decision is made. A decision
        // gives exactly 30, not 29.
        int timerAfter;
        const char* sound;
    };
    const Case cases[] = {
        {"down and up", kKeyDown | kKeyUp, 1, 2, -2, kCursorPath},
        {"down and decide", kKeyDown | kKeyDecide, 1, 2, -2, kCursorPath},
        {"up and decide", kKeyUp | kKeyDecide, 1, 0, -2, kCursorPath},
        {"all three", kKeyDown | kKeyUp | kKeyDecide, 1, 2, -2, kCursorPath},
        {"decide alone", kKeyDecide, 1, 1, 30, kDecidePath},
        {"all three without the trigger", kKeyDown | kKeyUp | kKeyDecide, 0, 1, -2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        difficultyMenu.cursor = 1;
        // Back to idle, as the 30 left by a decision would make the next case's keys be ignored.
        difficultyMenu.decideTimer = -1;
        Keys(c.keys, c.trigger);
        difficultyMenu.Update();
        EXPECT_EQ(difficultyMenu.cursor, c.cursorAfter);
        EXPECT_EQ(difficultyMenu.decideTimer, c.timerAfter);
        std::vector<std::string> expected;
        if (c.sound) expected.push_back(c.sound);
        EXPECT_EQ(test::TakeSounds(), expected);
    }
}

TEST_F(MenuSounds, CountdownIgnoresKeysAndReachesZeroOnExactlyOneFrame) {
    Keys(kKeyDown, 1);
    pauseMenu.Update();
    Keys(kKeyDecide, 1);
    pauseMenu.Update();
    // The update that takes the press does not count down itself.
    ASSERT_EQ(pauseMenu.decideTimer, 30);
    ASSERT_EQ(pauseMenu.cursor, 1);
    EXPECT_EQ(test::TakeSounds(), (std::vector<std::string>{kCursorPath, kDecidePath}));
    int zeroFrames = 0;
    for (int update = 1; update <= 30; ++update) {
        // Every key with the trigger, on every frame: all must be ignored.
        Keys(kKeyDown | kKeyUp | kKeyDecide, 1);
        pauseMenu.Update();
        EXPECT_EQ(pauseMenu.decideTimer, 30 - update);
        EXPECT_EQ(pauseMenu.cursor, 1);
        // Code that acts on timer == 0 would act twice if the zero lasted for two frames.
        zeroFrames += pauseMenu.decideTimer == 0;
    }
    EXPECT_EQ(zeroFrames, 1);
    EXPECT_EQ(pauseMenu.decideTimer, 0) << "the 30th update after the press is the decision";
    EXPECT_TRUE(test::TakeSounds().empty());
    // The next update ends the countdown and takes keys again.
    Keys(kKeyDown, 1);
    pauseMenu.Update();
    EXPECT_EQ(pauseMenu.decideTimer, -1);
    EXPECT_EQ(pauseMenu.cursor, 0);
    EXPECT_EQ(test::TakeSounds(), std::vector<std::string>{kCursorPath});
}

// With no rows there is nothing to wrap to or decide on. Three updates take the timer from -1 to
// -4; an accepted decide key would have set it to 30.
TEST_F(MenuSounds, MenuWithoutItemsOnlyCountsDown) {
    Menu empty(100, 200, 300);
    for (int keys : {kKeyDown, kKeyUp, kKeyDecide}) {
        Keys(keys, 1);
        empty.Update();
    }
    EXPECT_EQ(empty.decideTimer, -4);
    EXPECT_EQ(empty.cursor, 0);
    EXPECT_TRUE(test::TakeSounds().empty());
}

TEST_F(MenuSounds, MenuShownAgainAfterADecisionDoesNotSignalItTwice) {
    struct Case {
        const char* name;
        int keysOnReturn;
        int cursorAfter;
    };
    const Case cases[] = {{"no key", 0, 2}, {"down on the first frame back", kKeyDown, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        difficultyMenu.cursor = 2;
        difficultyMenu.decideTimer = -1;
        Keys(kKeyDecide, 1);
        difficultyMenu.Update();
        Keys(0, 0);
        // Thirty updates bring the timer from 30 to exactly 0, the state in which a menu is left
        // after its decision.
        for (int i = 0; i < 30; ++i) difficultyMenu.Update();
        ASSERT_EQ(difficultyMenu.decideTimer, 0);
        // The menu is hidden for a while: no updates, the timer rests at 0.
        Keys(c.keysOnReturn, 1);
        difficultyMenu.Update();
        EXPECT_EQ(difficultyMenu.decideTimer, -1);
        // This is the pair of conditions that signals the choice; it must not hold again on the
        // first frame back. In the second case the cursor also wraps from 2 to 0.
        EXPECT_FALSE(difficultyMenu.cursor == torrentialRainItem && difficultyMenu.decideTimer == 0);
        EXPECT_EQ(difficultyMenu.cursor, c.cursorAfter);
    }
}

TEST(MenuDraw, ArrowBlinksDuringTheCountdown) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(PlatformHasFont());
    // Title menu, cursor on row 0: the arrow's place is x 30..59, y 510..539.
    auto arrowShown = [] {
        ClearDrawScreen();
        titleMenu.Draw();
        return AnyWhite(30, 510, 60, 540);
    };
    EXPECT_TRUE(arrowShown()) << "idle";
    Keys(kKeyDecide, 1);
    titleMenu.Update();
    ASSERT_EQ(titleMenu.decideTimer, 30);
    // During the countdown the arrow shows on multiples of five only; when idle, with a negative
    // timer, it shows regardless.
    const std::vector<int> shownAt = {30, 25, 20, 15, 10, 5, 0};
    Keys(0, 0);
    for (;;) {
        // Drawing is checked before each update, so both ends of the countdown, 30 and 0, are
        // covered.
        int timer = titleMenu.decideTimer;
        bool expected = false;
        for (int v : shownAt) expected |= v == timer;
        EXPECT_EQ(arrowShown(), expected) << "timer " << timer;
        EXPECT_TRUE(AnyWhite(60, 510, 330, 530)) << "the item text stays, timer " << timer;
        if (timer == 0) break;
        titleMenu.Update();
    }
    titleMenu.Update();
    EXPECT_EQ(titleMenu.decideTimer, -1);
    EXPECT_TRUE(arrowShown()) << "idle again";
}

TEST(MenuDraw, MenuWithoutItemsDrawsOnlyItsTenPixelBox) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    Menu empty(100, 200, 300);
    ClearDrawScreen();
    empty.Draw();
    int covered = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // With no items the height is 0 and y stays at 200, so only the 10-pixel margin above
            // it remains, 300 pixels wide.
            bool inBox = x >= 100 && x < 400 && y >= 190 && y < 200;
            EXPECT_EQ(test::PixelAt(x, y), inBox ? kBoxOverBlack : kBlack) << x << "," << y;
            covered += inBox;
            // Stops at the first wrong pixel instead of reporting every one.
            if (::testing::Test::HasFailure()) return;
        }
    }
    // 300 * 10 pixels, which also proves that the whole box lies on the screen.
    EXPECT_EQ(covered, 3000);
}

TEST(Menu, EleventhItemIsRefused) {
    Menu m(10, 400, 200);
    char text[24];
    for (int i = 0; i < Menu::kMaxItems; ++i) {
        std::snprintf(text, sizeof text, "item %d", i);
        // AddItem returns the new item's row, counted from 0.
        EXPECT_EQ(m.AddItem(text), i);
    }
    EXPECT_EQ(m.AddItem("one too many"), -1);
    EXPECT_EQ(m.itemCount, 10);
    // Each accepted item moves y up by 30 and adds 30 to the height, so the bottom edge stays at
    // 400: 400 - 10 * 30 = 100. A refused item that still moved the menu would give 70.
    EXPECT_EQ(m.y, 100);
    EXPECT_EQ(m.height, 300);
    EXPECT_EQ(std::string(m.items[9]), "item 9");
    // Nothing was written past the ten slots.
    EXPECT_EQ(m.decideTimer, -1);
    EXPECT_EQ(m.cursor, 0);
    // The menu still works with its ten items.
    Keys(kKeyUp, 1);
    m.Update();
    // Up from row 0 wraps to the last of the ten rows.
    EXPECT_EQ(m.cursor, 9);
}

TEST(Menu, LongTextIsCutWithoutSplittingACharacter) {
    const std::string arrow = "⇒";  // three bytes in UTF-8
    ASSERT_EQ(arrow.size(), 3u);
    struct Case {
        const char* name;
        std::string text;
        std::string kept;
    };
    // An item keeps at most 49 bytes. With 47 + 3 = 50, a plain cut at 49 would leave two bytes of
    // the arrow, so the whole character goes and 47 remain. In the last case 17 arrows make 51
    // bytes, and 16 of them, 48 bytes, are kept.
    const Case cases[] = {
        {"49 bytes fit", std::string(49, 'a'), std::string(49, 'a')},
        {"50 bytes lose one", std::string(50, 'b'), std::string(49, 'b')},
        {"46 + 3 bytes fit", std::string(46, 'c') + arrow, std::string(46, 'c') + arrow},
        {"47 + 3 bytes drop the character", std::string(47, 'd') + arrow, std::string(47, 'd')},
        {"48 + 3 bytes drop the character", std::string(48, 'e') + arrow, std::string(48, 'e')},
        {"a long run of characters", arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow +
                                         arrow + arrow + arrow + arrow + arrow + arrow + arrow,
         arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow + arrow +
             arrow + arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new menu for each case, so the text lands in row 0.
        Menu m(0, 100, 100);
        EXPECT_EQ(m.AddItem(c.text.c_str()), 0);
        EXPECT_EQ(std::string(m.items[0]), c.kept);
        EXPECT_EQ(m.itemCount, 1);
    }
}
