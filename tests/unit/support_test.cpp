// SPDX-License-Identifier: MIT
// support_test.cpp -- the headless session itself: start, keys, shutdown.
#include <gtest/gtest.h>

#include "platform/platform_control.h"
#include "replay/key_script.h"
#include "test_support.h"

TEST(HeadlessSession, StartsDrawsAndReadsScriptedKeys) {
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    test::HoldKeys(4 | 16);
    char keys[256];
    GetHitKeyStateAll(keys);
    EXPECT_EQ(keys[KEY_INPUT_RIGHT], 1);
    EXPECT_EQ(keys[KEY_INPUT_NUMPADENTER], 1);
    EXPECT_EQ(keys[KEY_INPUT_RETURN], 1);
    EXPECT_EQ(keys[KEY_INPUT_LEFT], 0);
    EXPECT_EQ(test::PixelAt(0, 0), 0xFF000000u);
}

// The browser page plays a key script through PlatformSetKeySource: its keys
// replace the backend's own until it is cleared, and a new session starts
// without it.
TEST(HeadlessSession, AKeySourceReplacesTheBackendsKeysUntilCleared) {
    auto script = [](int pass, unsigned char keys[256], void*) {
        ScriptKeysToKeyState(pass % 2 ? kScriptLeft : kScriptEnter, keys);
    };
    char keys[256];
    {
        test::HeadlessSession session;
        ASSERT_TRUE(session.ok());
        test::HoldKeys(4);  // the backend's own: right
        PlatformSetKeySource(script, nullptr);
        GetHitKeyStateAll(keys);
        const int pass = PlatformPassNumber();
        EXPECT_EQ(keys[KEY_INPUT_RIGHT], 0);
        EXPECT_EQ(keys[KEY_INPUT_LEFT], pass % 2 ? 1 : 0);
        EXPECT_EQ(keys[KEY_INPUT_RETURN], pass % 2 ? 0 : 1);
        EXPECT_EQ(keys[KEY_INPUT_NUMPADENTER], pass % 2 ? 0 : 1);
        ASSERT_EQ(ScreenFlip(), 0);
        GetHitKeyStateAll(keys);
        EXPECT_EQ(keys[KEY_INPUT_LEFT], pass % 2 ? 0 : 1);
        PlatformSetKeySource(nullptr, nullptr);
        GetHitKeyStateAll(keys);
        EXPECT_EQ(keys[KEY_INPUT_RIGHT], 1);
        EXPECT_EQ(keys[KEY_INPUT_LEFT], 0);
        PlatformSetKeySource(script, nullptr);
    }
    test::HeadlessSession next;
    ASSERT_TRUE(next.ok());
    test::HoldKeys(8);
    GetHitKeyStateAll(keys);
    EXPECT_EQ(keys[KEY_INPUT_LEFT], 1);
    EXPECT_EQ(keys[KEY_INPUT_RETURN], 0);
}
