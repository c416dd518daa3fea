// SPDX-License-Identifier: MIT
// game_scene_test.cpp -- the game scene: loading, its states and their overlays, leaving, the water and the result panel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "test_support.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
// Red 64, green 96, blue 128; the water (test::WriteGameAssets) is red 0,
// green 160, blue 255, opaque on its left half and at alpha 128 on its right.
constexpr uint32_t kBackground = test::kFixtureBackground;
// A menu box or the result band (blue at 150/255) over the background:
// red round(64 * 105 / 255) = 26, green round(96 * 105 / 255) = 40,
// blue 150 + round(128 * 105 / 255) = 203.
constexpr uint32_t kBoxOverBackground = 0xFF1A28CBu;

// One pass of the frame loop in the game scene with exactly `keys` held.
int Frame(int keys = 0) {
    test::BeginPass(keys);
    return RunGameScene();
}

// Runs `count` key-free frames, each of which must stay in the scene.
void FreeFrames(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(Frame(), 1);
}

// A headless session in a folder holding fixture versions of the game
// scene's five assets.
class GameScene : public test::SessionInFolder {
   protected:
    void WriteAssets(const std::string& dir) override { test::WriteGameAssets(dir); }
    void SetUp() override {
        test::SessionInFolder::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PlatformHasFont());
    }

    // From gameLoadStep 0 to DifficultySelect: three frames.
    void Load() {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(), 1);
        ASSERT_EQ(gameState, DifficultySelect);
    }

    // Decides the item under the cursor of the menu that the scene shows:
    // a free frame, the decide press, then 30 frames of countdown, the last
    // of which is the decision.
    void Decide() {
        ASSERT_EQ(Frame(), 1);
        ASSERT_EQ(Frame(kKeyDecide), 1);
        FreeFrames(30);
    }

    // Moves the cursor of the shown menu down by one row.
    void Down() {
        ASSERT_EQ(Frame(), 1);
        ASSERT_EQ(Frame(kKeyDown), 1);
    }
};

}  // namespace

TEST_F(GameScene, LoadingFromStepZeroTakesThreeFramesAndDrawsNothing) {
    ASSERT_EQ(gameLoadStep, 0);
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(gameState, Loading);
    EXPECT_EQ(gameLoadStep, 1);
    EXPECT_TRUE(test::AllBlack());
    EXPECT_STREQ(PlatformOverlayText(), "") << "the request frame prints nothing";

    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(gameState, Loading);
    EXPECT_EQ(gameLoadStep, 2);
    EXPECT_TRUE(test::AllBlack());
    EXPECT_STREQ(PlatformOverlayText(), "NOW LOADING");
    EXPECT_TRUE(test::TakeSounds().empty()) << "no music before the hand-over";

    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(gameState, DifficultySelect);
    EXPECT_EQ(gameLoadStep, 0);
    EXPECT_STREQ(PlatformOverlayText(), "");
    EXPECT_EQ(test::TakeSounds(), std::vector<std::string>{test::kGameMusicPath});
    // The new state's picture in the same frame: playfield and difficulty box.
    EXPECT_EQ(test::PixelAt(10, 10), kBackground);
    EXPECT_EQ(test::PixelAt(549, 200), kBoxOverBackground);
    EXPECT_EQ(test::PixelAt(450, 550), test::kFixtureBucket) << "the bucket";
    EXPECT_EQ(bucket.imageCount, 1);
    EXPECT_EQ(bucket.images[0], bucketImage);
    for (const GameObject& d : raindrops) {
        ASSERT_EQ(d.imageCount, 1);
        ASSERT_EQ(d.images[0], raindropImage);
    }
}

TEST_F(GameScene, LoadingAlreadyRequestedTakesTwoFrames) {
    // As the title scene does at its decide press.
    EXPECT_EQ(StepGameLoading(), Loading);
    ASSERT_EQ(gameLoadStep, 1);
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(gameState, Loading);
    EXPECT_STREQ(PlatformOverlayText(), "NOW LOADING");
    EXPECT_TRUE(test::AllBlack());
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(gameState, DifficultySelect);
    EXPECT_EQ(test::PixelAt(549, 200), kBoxOverBackground);
}

TEST_F(GameScene, EachStateEnteredDrawsItsOverlayInTheSameFrame) {
    Load();
    Decide();  // LIGHT RAIN
    ASSERT_EQ(gameState, Ready);
    EXPECT_EQ(difficulty, 0);
    EXPECT_EQ(spawnDivisor, 3);
    EXPECT_EQ(difficultyMenu.cursor, 0);
    EXPECT_TRUE(test::AnyPixel(300, 350, 560, 370, kBlack)) << "PRESS ANY BUTTON";
    EXPECT_EQ(test::PixelAt(549, 200), kBackground) << "the difficulty menu is gone";

    EXPECT_EQ(Frame(kKeyRight), 1);
    ASSERT_EQ(gameState, Playing);
    EXPECT_FALSE(test::AnyPixel(300, 350, 560, 370, kBlack));
    EXPECT_EQ(elapsedFrames, 0) << "the first step comes on the next frame";
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(elapsedFrames, 1);

    EXPECT_EQ(Frame(kKeyDecide), 1);
    ASSERT_EQ(gameState, Paused);
    EXPECT_EQ(elapsedFrames, 2) << "the step runs before the pause";
    EXPECT_EQ(test::PixelAt(329, 500), kBoxOverBackground);
    Decide();  // CONTINUE
    ASSERT_EQ(gameState, Playing);
    EXPECT_EQ(elapsedFrames, 2) << "nothing moves while paused";
    EXPECT_EQ(test::PixelAt(329, 500), kBackground);

    // The 50th miss in the next step.
    missCount = 49;
    test::PlaceDrop(0, 0, 600, 8);
    EXPECT_EQ(Frame(), 1);
    ASSERT_EQ(gameState, Result);
    EXPECT_EQ(missCount, 50);
    EXPECT_EQ(test::PixelAt(549, 329), kBoxOverBackground) << "the record band";
    EXPECT_EQ(test::PixelAt(549, 260), kBoxOverBackground) << "the result menu";
    EXPECT_TRUE(test::AnyPixel(250, 300, 550, 330, 0xFFFFFFFFu)) << "the record text";

    Decide();  // RETURN TO TITLE
    ASSERT_EQ(gameState, Leaving);
    EXPECT_EQ(test::PixelAt(549, 329), kBackground) << "leaving shows the playfield alone";
    EXPECT_EQ(test::PixelAt(549, 260), kBackground);
    EXPECT_EQ(test::PixelAt(10, 10), kBackground);

    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(gameState, Loading);
    EXPECT_TRUE(test::AllBlack());
    EXPECT_EQ(Frame(), 1) << "a later game frame stays in the scene";
}

TEST_F(GameScene, ReadyStartsOnAnyOfTheFiveKeysWithoutTheTrigger) {
    for (int bit : {kKeyUp, kKeyDown, kKeyRight, kKeyLeft, kKeyDecide}) {
        SCOPED_TRACE(bit);
        gameState = Ready;
        KeyBits = bit;
        pressTrigger = 0;
        EXPECT_EQ(RunGameScene(), 1);
        EXPECT_EQ(gameState, Playing);
    }
    gameState = Ready;
    KeyBits = 0;
    RunGameScene();
    EXPECT_EQ(gameState, Ready);
    // Space is not one of the five keys.
    std::memset(test::gHeldKeys, 0, sizeof test::gHeldKeys);
    test::gHeldKeys[57] = 1;
    SampleKeys();
    RunGameScene();
    EXPECT_EQ(gameState, Ready);
}

TEST_F(GameScene, EndOfTheRoundWinsOverAPauseInTheSameFrame) {
    struct Case {
        const char* name;
        bool lastMissThisStep;
        int stateAfter;
    };
    const Case cases[] = {{"round ends", true, Result}, {"round goes on", false, Paused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGame();
        SetDifficulty(2);
        gameState = Playing;
        missCount = 49;
        test::PlaceDrop(0, 0, c.lastMissThisStep ? 600 : 500, 8);
        KeyBits = kKeyDecide;
        pressTrigger = 1;
        EXPECT_EQ(RunGameScene(), 1);
        EXPECT_EQ(gameState, c.stateAfter);
    }
}

TEST_F(GameScene, SecondVisitHoldsExactlyOnePicturePerObject) {
    Load();
    const int firstBucket = bucketImage;
    gameState = Leaving;
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(bucket.imageCount, 0);
    for (const GameObject& d : raindrops) ASSERT_EQ(d.imageCount, 0);
    EXPECT_EQ(gameLoadStep, 0);
    EXPECT_EQ(PlatformLiveGraphCount(), 0) << "all four pictures released";
    EXPECT_EQ(PlatformLiveSoundCount(), 0) << "the music released";

    Load();
    EXPECT_EQ(bucket.imageCount, 1);
    for (const GameObject& d : raindrops) {
        ASSERT_EQ(d.imageCount, 1);
        ASSERT_EQ(d.images[0], raindropImage);
    }
    EXPECT_EQ(bucket.images[0], bucketImage);
    EXPECT_NE(bucketImage, firstBucket);
    int w = 0, h = 0;
    EXPECT_FALSE(PlatformGraphSize(firstBucket, &w, &h));
    ASSERT_TRUE(PlatformGraphSize(bucket.images[0], &w, &h));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 88);
    EXPECT_EQ(PlatformLiveGraphCount(), 4);
    EXPECT_EQ(PlatformLiveSoundCount(), 1);
}

TEST_F(GameScene, LeavingFromThePauseMenuResetsTheRoundAndTheBucket) {
    Load();
    Down();
    Down();
    Decide();  // TORRENTIAL RAIN
    ASSERT_EQ(gameState, Ready);
    ASSERT_EQ(spawnDivisor, 1);
    EXPECT_EQ(Frame(kKeyRight), 1);
    ASSERT_EQ(gameState, Playing);
    for (int step = 1; step <= 25; ++step) ASSERT_EQ(Frame(kKeyRight), 1);
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(Frame(kKeyDecide | kKeyRight), 1);
    ASSERT_EQ(gameState, Paused);
    // Mid-round: drops started on steps 10 (x 67) and 20 (x 769), the
    // bucket 26 steps to the right and still moving when paused.
    EXPECT_EQ(elapsedFrames, 27);
    EXPECT_EQ(frameCount, 27);
    EXPECT_EQ(test::ActiveDrops(), 2);
    EXPECT_EQ(bucket.x, 660);
    EXPECT_EQ(bucket.vx, 10);

    Down();
    Decide();  // RETURN TO TITLE
    ASSERT_EQ(gameState, Leaving);
    EXPECT_EQ(pauseMenu.cursor, 0);
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(gameState, Loading);
    EXPECT_EQ(test::ActiveDrops(), 0);
    EXPECT_EQ(missCount, 0);
    EXPECT_EQ(elapsedFrames, 0);
    EXPECT_EQ(frameCount, 0);
    EXPECT_EQ(spawnDivisor, 1) << "from the torrential difficulty";
    EXPECT_EQ(bucket.x, 400);
    EXPECT_EQ(bucket.y, 500);
    EXPECT_EQ(bucket.vx, 0);
    EXPECT_EQ(bucket.vy, 0);
    EXPECT_EQ(bucket.width, 100);
    EXPECT_EQ(bucket.height, 88);
    EXPECT_EQ(bucket.imageCount, 0);
    EXPECT_EQ(gameLoadStep, 0);

    // The next visit opens the difficulty menu on its first item.
    Load();
    EXPECT_EQ(difficultyMenu.cursor, 0);
    EXPECT_EQ(test::ActiveDrops(), 0);
}

TEST_F(GameScene, SetDifficultyOutsideTheThreeLevelsLeavesTheDivisor) {
    struct Case {
        int level;
        int divisor;
    };
    const Case cases[] = {{0, 3}, {1, 2}, {2, 1}, {3, 1}, {-1, 1}, {1, 2}, {7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        frameCount = 13;
        SetDifficulty(c.level);
        EXPECT_EQ(difficulty, c.level);
        EXPECT_EQ(spawnDivisor, c.divisor);
        EXPECT_EQ(frameCount, 0);
    }
}

TEST_F(GameScene, WaterSurfaceGrowsFourPerMissOnThePixels) {
    Load();
    struct Case {
        int misses;
        uint32_t opaque;  // over the background, from the opaque half
        uint32_t half;    // from the half with alpha 128
    };
    // PMA with param p = misses * 200 / 50 and a = round(alpha * p / 255):
    // out = round(src * p / 255) + round(dst * (255 - a) / 255), at most 255.
    const Case cases[] = {
        {0, kBackground, kBackground},
        {25, 0xFF2779B2u, 0xFF338CCBu},  // p 100: (39,121,178); a 50: (51,140,203)
        {50, 0xFF0E92E4u, 0xFF27B7FFu},  // p 200: (14,146,228); a 100: (39,183,255)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misses);
        missCount = c.misses;
        ClearDrawScreen();
        DrawPlayfield();
        EXPECT_EQ(test::PixelAt(10, 450), c.opaque);
        EXPECT_EQ(test::PixelAt(10, 599), c.opaque);
        EXPECT_EQ(test::PixelAt(700, 450), c.half);
        EXPECT_EQ(test::PixelAt(10, 399), kBackground) << "the water starts at y 400";
        int mode = -1, param = -1;
        PlatformBlendState(&mode, &param);
        EXPECT_EQ(mode, DX_BLENDMODE_NOBLEND);
        EXPECT_EQ(param, 0);
    }
}

TEST_F(GameScene, ResultPanelShowsTheRecordInSecondsWithTwoDecimals) {
    struct Case {
        double frames;
        const char* shown;
        const char* notShown;
    };
    const Case cases[] = {
        {1234, "記録20.57 秒", "記録20.56 秒"},
        {3001, "記録50.02 秒", "記録50.01 秒"},
        {60, "記録1.00 秒", "記録1.0 秒"},
    };
    auto reference = [](const char* text) {
        ClearDrawScreen();
        SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
        DrawBox(250, 300, 550, 330, GetColor(0, 0, 255), TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        DrawString(250, 300, text, GetColor(255, 255, 255), 0);
        resultMenu.Draw();
        return test::Screen();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        elapsedFrames = c.frames;
        ClearDrawScreen();
        DrawResultPanel();
        std::vector<uint32_t> panel = test::Screen();
        EXPECT_TRUE(panel == reference(c.shown));
        EXPECT_FALSE(panel == reference(c.notShown)) << "the comparison must see the digits";
        int mode = -1, param = -1;
        PlatformBlendState(&mode, &param);
        EXPECT_EQ(mode, DX_BLENDMODE_NOBLEND);
    }
}
