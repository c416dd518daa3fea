// SPDX-License-Identifier: MIT
// support_test.cpp -- the headless session itself: start, keys, shutdown.
#include <gtest/gtest.h>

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
