// SPDX-License-Identifier: MIT
// rain_test.cpp -- the rain: generator, spawning, falling, catching, misses and the bucket's moves.
#include <gtest/gtest.h>

#include <vector>

#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "test_support.h"

namespace {

// Keys as the rain reads them: KeyBits alone, never the trigger.
void Keys(int bits) {
    KeyBits = bits;
    pressTrigger = 0;
}

// A new round on the given level with no key held; its first step is no
// spawn chance (frameCount 0 becomes 1, not a multiple of 10).
void NewRound(int level) {
    test::ResetGame();
    SetDifficulty(level);
    Keys(0);
}

}  // namespace

TEST(GameRand, StartsWithTheSequenceOfTheUnseededGenerator) {
    test::ResetGame();
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int e : expected) EXPECT_EQ(GameRand(), e);
}

TEST(StepRain, FirstTorrentialRoundStartsDropsAtStepTenAndTwenty) {
    NewRound(2);
    for (int step = 1; step <= 9; ++step) {
        StepRain();
        ASSERT_EQ(test::ActiveDrops(), 0) << "step " << step;
    }
    StepRain();  // step 10: 41 % 1 passes, x 18467 % 800, 6334 % 5 != 0
    ASSERT_EQ(test::ActiveDrops(), 1);
    EXPECT_TRUE(raindrops[0].active);
    EXPECT_EQ(raindrops[0].x, 67);
    EXPECT_EQ(raindrops[0].vy, 8);
    EXPECT_EQ(raindrops[0].y, 8) << "a new drop already falls in the step that starts it";
    EXPECT_EQ(raindrops[0].width, 50);
    EXPECT_EQ(raindrops[0].height, 75);
    for (int step = 11; step <= 19; ++step) StepRain();
    EXPECT_EQ(test::ActiveDrops(), 1);
    StepRain();  // step 20: 26500, x 19169 % 800, 15724 % 5 != 0
    ASSERT_TRUE(raindrops[1].active);
    EXPECT_EQ(raindrops[1].x, 769);
    EXPECT_EQ(raindrops[1].vy, 8);
    EXPECT_EQ(raindrops[1].y, 8);
    EXPECT_EQ(raindrops[0].y, 88);
}

TEST(StepRain, FirstTorrentialRoundMissesFollowTheGeneratorsDrops) {
    // Drops from the sequence: step 10 x 67 slow, 20 x 769 slow, 30 x 558
    // slow (29358 % 800, 26962 % 5 = 2), 40 x 105 fast (5705 % 800,
    // 28145 % 5 = 0). Slow drops are missed 75 steps after their start,
    // fast ones 60 steps after; none of them is over the resting bucket.
    NewRound(2);
    struct Expect {
        int step;
        int misses;
    };
    const Expect table[] = {{84, 0}, {85, 1}, {94, 1}, {95, 2}, {99, 2}, {100, 3}, {104, 3}, {105, 4}};
    int step = 0;
    for (const Expect& e : table) {
        while (step < e.step) {
            StepRain();
            ++step;
        }
        EXPECT_EQ(missCount, e.misses) << "after step " << e.step;
    }
    EXPECT_EQ(elapsedFrames, 105.0);
}

TEST(StepRain, FirstSixSpawnChancesOfLightRainFail) {
    // 41, 18467, 6334, 26500, 19169 and 15724 all leave a remainder by 3, so
    // each chance draws one number and starts nothing; 11478 then passes.
    NewRound(0);
    for (int step = 1; step <= 60; ++step) StepRain();
    EXPECT_EQ(test::ActiveDrops(), 0);
    StepRain();  // step 61 is no spawn chance: draws nothing
    for (int step = 62; step <= 70; ++step) StepRain();
    ASSERT_EQ(test::ActiveDrops(), 1);
    EXPECT_EQ(raindrops[0].x, 558);  // 29358 % 800
    EXPECT_EQ(raindrops[0].vy, 8);   // 26962 % 5 = 2
    EXPECT_EQ(GameRand(), 24464) << "the seventh chance drew exactly three numbers after six single ones";
}

TEST(StepRain, SpawnChanceWithAFullPoolDrawsNoNumber) {
    NewRound(2);
    for (int i = 0; i < kRaindropCount; ++i) test::PlaceDrop(i, 0, 0, 0);
    frameCount = 9;  // this step is a spawn chance
    StepRain();
    EXPECT_EQ(test::ActiveDrops(), kRaindropCount);
    EXPECT_EQ(GameRand(), 41) << "no random number may be drawn";
}

TEST(StepRain, SpawnTakesTheFirstFreeSlot) {
    NewRound(2);
    for (int i = 0; i < kRaindropCount; ++i) test::PlaceDrop(i, 0, 0, 0);
    raindrops[57].active = false;
    raindrops[80].active = false;
    frameCount = 9;
    StepRain();
    EXPECT_TRUE(raindrops[57].active);
    EXPECT_EQ(raindrops[57].x, 67);
    EXPECT_EQ(raindrops[57].y, 8);
    EXPECT_FALSE(raindrops[80].active);
}

TEST(StepRain, NoSpawnBeforeAnyDifficultyWasChosen) {
    // spawnDivisor is 0 until the first choice; a stray step must not
    // divide by it.
    test::ResetGame();
    Keys(0);
    frameCount = 9;
    StepRain();
    EXPECT_EQ(test::ActiveDrops(), 0);
}

TEST(CatchRaindrops, EdgesThatOnlyTouchOverlap) {
    // The bucket rests at x 400, y 500: hit rectangle 400..500 x 500..588.
    // Each drop falls 8 in the step; its position after the move decides.
    struct Case {
        const char* name;
        double x, yAfterMove;
        bool caught;
    };
    const Case cases[] = {
        {"left edge on the bucket's right edge", 500, 450, true},
        {"one past the bucket's right edge", 501, 450, false},
        {"right edge on the bucket's left edge", 350, 450, true},
        {"one short of the bucket's left edge", 349, 450, false},
        {"bottom edge on the bucket's top edge", 420, 425, true},
        {"bottom edge one above the bucket", 420, 424, false},
        {"top edge on the bucket's bottom edge", 420, 588, true},
        {"top edge one below the bucket", 420, 589, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRound(1);
        test::PlaceDrop(0, c.x, c.yAfterMove - 8, 8);
        StepRain();
        EXPECT_EQ(raindrops[0].active, !c.caught);
        EXPECT_EQ(missCount, 0);
    }
}

TEST(CatchRaindrops, DropAtTheFarRightIsCaughtByTheBucketAtItsStop) {
    NewRound(1);
    bucket.x = 700;
    test::PlaceDrop(0, 799, 442, 8);
    StepRain();
    EXPECT_FALSE(raindrops[0].active);
}

TEST(CatchRaindrops, DropReachedOnlyByThisStepsMoveIsCaughtOneStepLater) {
    NewRound(1);
    Keys(kKeyRight);
    test::PlaceDrop(0, 510, 442, 8);  // beyond 500, within reach of the bucket at 410
    StepRain();
    EXPECT_EQ(bucket.x, 410);
    EXPECT_TRUE(raindrops[0].active) << "compared with the bucket before its move";
    StepRain();
    EXPECT_FALSE(raindrops[0].active);
}

TEST(CatchRaindrops, FastDropAt580ReachedByTheMoveEscapes) {
    NewRound(1);
    Keys(kKeyRight);
    test::PlaceDrop(0, 510, 570, 10);
    StepRain();  // y 580, bucket moves to 410 only after its hit rectangle was taken
    ASSERT_EQ(raindrops[0].y, 580);
    EXPECT_TRUE(raindrops[0].active);
    StepRain();  // y 590, below the bucket's 588
    EXPECT_TRUE(raindrops[0].active);
    StepRain();  // y 600: not yet past the screen
    EXPECT_TRUE(raindrops[0].active);
    EXPECT_EQ(missCount, 0);
    StepRain();  // y 610
    EXPECT_FALSE(raindrops[0].active);
    EXPECT_EQ(missCount, 1);
}

TEST(StepRain, MissIsCountedOnceTheTopEdgePasses600) {
    struct Case {
        const char* name;
        double speed;
        double missedAt;
    };
    const Case cases[] = {{"slow", 8, 608}, {"fast", 10, 610}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRound(1);
        test::PlaceDrop(0, 0, 600 - c.speed, c.speed);
        StepRain();
        EXPECT_EQ(raindrops[0].y, 600);
        EXPECT_TRUE(raindrops[0].active);
        EXPECT_EQ(missCount, 0);
        StepRain();
        EXPECT_EQ(raindrops[0].y, c.missedAt);
        EXPECT_FALSE(raindrops[0].active);
        EXPECT_EQ(missCount, 1);
    }
}

TEST(StepRain, WholeTorrentialRoundEndsAtExactlyFiftyMisses) {
    NewRound(2);
    int maxActive = 0;
    int steps = 0;
    bool over = false;
    while (!over && steps < 100000) {
        int before = missCount;
        over = StepRain();
        ++steps;
        ASSERT_LE(missCount - before, 1) << "two misses in step " << steps;
        if (test::ActiveDrops() > maxActive) maxActive = test::ActiveDrops();
        if (!over) { ASSERT_LT(missCount, 50) << "step " << steps << " did not report the end"; }
    }
    ASSERT_TRUE(over);
    EXPECT_EQ(missCount, 50);
    EXPECT_LE(maxActive, 8);
    EXPECT_EQ(elapsedFrames, steps);
    EXPECT_GT(steps, 500);  // at most one miss per 10 steps after the first at step 85
}

TEST(StepRain, BucketStopsExactlyAtBothEdges) {
    struct Case {
        const char* name;
        int key;
        int stepsToEdge;  // 10 pixels a step from x 400
        double edge;
    };
    const Case cases[] = {{"right", kKeyRight, 30, 700}, {"left", kKeyLeft, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRound(1);
        Keys(c.key);
        for (int step = 1; step <= c.stepsToEdge; ++step) StepRain();
        EXPECT_EQ(bucket.x, c.edge);
        for (int step = 0; step < 5; ++step) StepRain();
        EXPECT_EQ(bucket.x, c.edge);
        EXPECT_EQ(bucket.vx, 0);
        EXPECT_EQ(bucket.y, 500);
    }
}

TEST(StepRain, RightWinsOverLeftAndHoldsStillAtTheRightStop) {
    NewRound(1);
    Keys(kKeyRight | kKeyLeft);
    StepRain();
    EXPECT_EQ(bucket.x, 410);
    EXPECT_EQ(bucket.vx, 10);
    bucket.x = 700;
    StepRain();
    EXPECT_EQ(bucket.x, 700) << "at the stop, both keys keep the bucket still";
    EXPECT_EQ(bucket.vx, 0);
}

TEST(StepRain, BucketStandsStillWithoutKeysAndIgnoresOtherBits) {
    NewRound(1);
    Keys(kKeyUp | kKeyDown | kKeyDecide);
    bucket.vx = 10;
    StepRain();
    EXPECT_EQ(bucket.x, 400);
    EXPECT_EQ(bucket.vx, 0);
}
