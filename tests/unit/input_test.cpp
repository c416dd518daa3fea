// SPDX-License-Identifier: MIT
// input_test.cpp -- SampleKeys: the five key bits, the press trigger and its 60-frame repeat.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "input/input.h"
#include "test_support.h"

namespace {

// Samples `frames` frames with exactly keyBits held and returns the frames,
// counted from 1, on which pressTrigger was set.
std::vector<int> HoldAndCollectTriggers(int keyBits, int frames) {
    // The keys are set once, before the loop, and the sampling inside it never changes them, so
    // the frames form one unbroken hold.
    test::HoldKeys(keyBits);
    std::vector<int> triggers;
    for (int f = 1; f <= frames; ++f) {
        SampleKeys();
        // Compares the whole of KeyBits, so a stray extra bit fails as surely as a missing one.
        EXPECT_EQ(KeyBits, keyBits) << "frame " << f;
        if (pressTrigger) triggers.push_back(f);
    }
    return triggers;
}

// One sampling with no key held, leaving the keys free as after any
// ordinary frame of the run.
void SampleFree() {
    test::HoldKeys(0);
    SampleKeys();
}

}  // namespace

// The free sampling leaves the count at -1, the first held frame makes it 1, and each further
// frame adds one. Triggers fall on 1 and on the multiples of 60, the next of which, 240, lies past
// the 200 frames.
TEST(SampleKeys, HoldOf200FramesTriggersOnFrames1_60_120_180Only) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SampleFree();
    EXPECT_EQ(repeatCount, -1);
    EXPECT_EQ(HoldAndCollectTriggers(kKeyRight, 200), (std::vector<int>{1, 60, 120, 180}));
    EXPECT_EQ(repeatCount, 200);
    // One free frame drops the count from 200 straight to -1, so the next press starts a new hold
    // rather than continuing this one.
    SampleFree();
    EXPECT_EQ(pressTrigger, 0);
    EXPECT_EQ(repeatCount, -1);
}

// Down frames alternate with free ones, so the count swings between 1 and -1 and never nears 60:
// each trigger here comes from a fresh press, not from the repeat.
TEST(SampleKeys, TappingEveryOtherFrameTriggersOnEveryDownFrame) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SampleFree();
    for (int tap = 0; tap < 10; ++tap) {
        test::HoldKeys(kKeyDown);
        SampleKeys();
        EXPECT_EQ(KeyBits, kKeyDown);
        EXPECT_EQ(pressTrigger, 1) << "tap " << tap;
        EXPECT_EQ(repeatCount, 1);
        SampleFree();
        EXPECT_EQ(KeyBits, 0);
        EXPECT_EQ(pressTrigger, 0);
        EXPECT_EQ(repeatCount, -1);
    }
}

TEST(SampleKeys, KeyHeldAtTheVeryFirstSamplingFirstTriggersOnItsSixtiethFrame) {
    test::ResetGame();  // repeatCount 0: nothing sampled yet
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_EQ(repeatCount, 0);
    // With no free sampling before it, the hold starts from 0 instead of from a negative count, so
    // its first frame is not taken as a new press and only multiples of 60 trigger.
    EXPECT_EQ(HoldAndCollectTriggers(kKeyDecide, 130), (std::vector<int>{60, 120}));
}

TEST(SampleKeys, SecondKeyDuringAHoldWaitsForTheNextMultipleOfSixty) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SampleFree();
    std::vector<int> triggers;
    for (int f = 1; f <= 61; ++f) {
        // Down joins Up on frame 10. The count belongs to the hold as a whole, not to each key, so
        // it runs on and the next trigger comes on frame 60.
        test::HoldKeys(f < 10 ? kKeyUp : kKeyUp | kKeyDown);
        SampleKeys();
        if (pressTrigger) triggers.push_back(f);
        if (f == 10) {
            EXPECT_EQ(KeyBits, kKeyUp | kKeyDown);
            EXPECT_EQ(pressTrigger, 0) << "the second key must not trigger at once";
        }
        if (f == 60) { EXPECT_EQ(KeyBits, kKeyUp | kKeyDown); }
    }
    EXPECT_EQ(triggers, (std::vector<int>{1, 60}));
}

TEST(SampleKeys, ReleasingOneOfTwoHeldKeysKeepsTheCount) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SampleFree();
    std::vector<int> triggers;
    for (int f = 1; f <= 120; ++f) {
        // Down is let go on frame 30 while Up stays held, so at no frame are all keys free and
        // repeatCount goes on matching f.
        test::HoldKeys(f < 30 ? kKeyUp | kKeyDown : kKeyUp);
        SampleKeys();
        if (pressTrigger) triggers.push_back(f);
        EXPECT_EQ(repeatCount, f);
    }
    EXPECT_EQ(triggers, (std::vector<int>{1, 60, 120}));
    EXPECT_EQ(KeyBits, kKeyUp);
}

TEST(SampleKeys, EitherEnterKeySetsTheDecideBit) {
    struct Case {
        const char* name;
        bool mainCode;    // 28, reported for the main Enter key
        bool keypadCode;  // 156, reported for both Enter keys
    };
    const Case cases[] = {
        {"main Enter (28 and 156)", true, true},
        {"keypad Enter (156 only)", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGame();
        test::HeadlessSession session;
        ASSERT_TRUE(session.ok());
        SampleFree();
        // Clears the whole table so that the two codes set below are the only ones held.
        std::memset(test::gHeldKeys, 0, sizeof test::gHeldKeys);
        test::gHeldKeys[KEY_INPUT_RETURN] = c.mainCode;
        test::gHeldKeys[KEY_INPUT_NUMPADENTER] = c.keypadCode;
        SampleKeys();
        EXPECT_EQ(KeyBits, kKeyDecide);
        EXPECT_EQ(pressTrigger, 1);
    }
}

TEST(SampleKeys, EachArrowSetsItsOwnBit) {
    struct Case {
        int code;
        int bit;
    };
    // Literal codes and bits: tests that press and compare the same kKey constant would not notice
    // if its value changed.
    const Case cases[] = {{200, 1}, {208, 2}, {205, 4}, {203, 8}, {156, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        test::ResetGame();
        test::HeadlessSession session;
        ASSERT_TRUE(session.ok());
        std::memset(test::gHeldKeys, 0, sizeof test::gHeldKeys);
        test::gHeldKeys[c.code] = 1;
        SampleKeys();
        // Only KeyBits is checked, because without a free sampling first this press would not
        // trigger.
        EXPECT_EQ(KeyBits, c.bit);
    }
}

TEST(SampleKeys, OtherKeysSetNothingAndLeaveTheKeysFree) {
    // Escape, code 28 alone, A, Space, keypad 8 as a raw code, F1.
    const int codes[] = {1, 28, 30, 57, 72, 59};
    for (int code : codes) {
        SCOPED_TRACE(code);
        test::ResetGame();
        test::HeadlessSession session;
        ASSERT_TRUE(session.ok());
        SampleFree();
        std::memset(test::gHeldKeys, 0, sizeof test::gHeldKeys);
        test::gHeldKeys[code] = 1;
        for (int f = 1; f <= 3; ++f) {
            SampleKeys();
            EXPECT_EQ(KeyBits, 0);
            EXPECT_EQ(pressTrigger, 0);
            // SampleFree leaves -1, and each frame with an unmapped key counts as free: -2, -3,
            // -4.
            EXPECT_EQ(repeatCount, -1 - f);
        }
    }
}

TEST(SampleKeys, RepeatKeepsItsRhythmThroughAVeryLongHold) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    // A hold some 414 days old: a plain count would pass INT_MAX within
    // the next 200 frames.
    repeatCount = INT_MAX - 200;
    test::HoldKeys(kKeyLeft);
    std::vector<int> triggers;
    for (int f = 1; f <= 500; ++f) {
        SampleKeys();
        ASSERT_GT(repeatCount, 0) << "frame " << f;
        EXPECT_EQ(KeyBits, kKeyLeft);
        if (pressTrigger) triggers.push_back(f);
    }
    // Even if the first trigger comes as late as frame 60, eight fit into 500 frames: 60, 120, up
    // to 480.
    ASSERT_GE(triggers.size(), 8u);
    EXPECT_LE(triggers.front(), 60);
    for (size_t i = 1; i < triggers.size(); ++i) EXPECT_EQ(triggers[i] - triggers[i - 1], 60) << "trigger " << i;
}

TEST(SampleKeys, VeryLongFreeStretchStaysFreeAndTheNextPressTriggersAtOnce) {
    test::ResetGame();
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    // Counting down plainly would reach INT_MIN after three free frames, so the ten below go past
    // the point where it would overflow.
    repeatCount = INT_MIN + 3;
    for (int f = 1; f <= 10; ++f) {
        SampleFree();
        // The sign is what marks the keys as free; a count that wrapped to positive would swallow
        // the next press.
        ASSERT_LT(repeatCount, 0) << "frame " << f;
        EXPECT_EQ(pressTrigger, 0);
    }
    test::HoldKeys(kKeyUp);
    SampleKeys();
    EXPECT_EQ(pressTrigger, 1);
    EXPECT_EQ(repeatCount, 1);
}
