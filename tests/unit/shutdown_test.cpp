// SPDX-License-Identifier: MIT
// shutdown_test.cpp -- closing the game in every state ends it at once with
// exit code 0, and shutting down copes with loads still under way.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "session_support.h"
#include "test_support.h"
#include "title/title.h"

namespace {

// Where a session is when the window closes: a predicate on the game's state
// after a pass.
struct CloseCase {
    const char* name;
    bool (*reached)();
};

const CloseCase kCloseCases[] = {
    {"title loading", [] { return sceneMode == kSceneTitle && titleLoading && titleLoadStep == 1; }},
    {"title countdown with the game's loads requested",
     [] { return sceneMode == kSceneTitle && titleMenu.decideTimer > 0 && gameLoadStep == 1; }},
    {"game loading", [] { return sceneMode == kSceneGame && gameState == Loading; }},
    {"difficulty", [] { return sceneMode == kSceneGame && gameState == DifficultySelect; }},
    {"ready", [] { return sceneMode == kSceneGame && gameState == Ready; }},
    {"play", [] { return sceneMode == kSceneGame && gameState == Playing; }},
    {"pause", [] { return sceneMode == kSceneGame && gameState == Paused; }},
    {"result", [] { return sceneMode == kSceneGame && gameState == Result; }},
};

TEST(Shutdown, ClosingInEveryStateEndsAfterThatPassWithCodeZero) {
    for (const CloseCase& c : kCloseCases) {
        SCOPED_TRACE(c.name);
        int closedAt = 0, lastPass = 0;
        bool paused = false;
        test::GameRun run;
        // A session that passes through every state: start, torrential rain,
        // a pause and back, then the round to its end.
        run.keys = test::ThroughDifficulty(torrentialRainItem, [&](int) {
            switch (gameState) {
            case Ready: return 1;
            case Playing:
                if (paused) return 0;
                paused = true;
                return 16;
            case Paused: return pauseMenu.decideTimer < 0 ? 16 : 0;
            default: return 0;
            }
        });
        run.afterPass = [&](int pass) {
            lastPass = pass;
            if (!closedAt && c.reached()) {
                closedAt = pass;
                PlatformRequestClose();
            }
        };
        run.lastPass = 5000;
        EXPECT_EQ(test::RunGame(run), 0);
        ASSERT_NE(closedAt, 0) << "the session never reached the state";
        EXPECT_EQ(lastPass, closedAt) << "a scene ran after the window was closed";
    }
}

TEST(Shutdown, CopesWithLoadsStillUnderWay) {
    std::string dir = test::MakeTempDir();
    test::WriteSolidPng(dir + "/big.png", 1024, 1024, 0xFF336699);
    for (int round = 0; round < 5; ++round) {
        test::HeadlessSession session;
        ASSERT_TRUE(session.ok());
        SetUseASyncLoadFlag(1);
        for (int i = 0; i < 40; ++i) EXPECT_GT(LoadGraph((dir + "/big.png").c_str(), 0), 0);
        EXPECT_GT(GetASyncLoadNum(), 0);
        // The session ends here, with most of the forty still queued.
    }
    test::HeadlessSession after;
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(GetASyncLoadNum(), 0);
    EXPECT_EQ(PlatformLiveGraphCount(), 0);
}

}  // namespace
