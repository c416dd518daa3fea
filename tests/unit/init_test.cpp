// SPDX-License-Identifier: MIT
// init_test.cpp -- every module's start values come back with InitGame: a
// second game in the same process plays exactly like the first.
#include <string>
#include <vector>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "menu/menu.h"
#include "session_support.h"
#include "test_support.h"
#include "title/title.h"

namespace {

std::string MenuState(const Menu& m) {
    std::string s = std::to_string(m.itemCount) + "/" + std::to_string(m.cursor) + "/" +
                    std::to_string(m.decideTimer) + "/" + std::to_string(m.y) + "/" + std::to_string(m.height);
    for (int i = 0; i < m.itemCount; ++i) s += std::string("|") + m.items[i];
    return s;
}

// The game's state after a pass, as far as the modules keep it.
std::string Snapshot(int pass) {
    std::string s = std::to_string(pass) + " scene " + std::to_string(sceneMode) + " state " +
                    std::to_string(gameState) + " step " + std::to_string(gameLoadStep) + "/" +
                    std::to_string(titleLoadStep) + (titleLoading ? "L" : "-") + " keys " + std::to_string(KeyBits) +
                    "/" + std::to_string(pressTrigger) + "/" + std::to_string(repeatCount) + " level " +
                    std::to_string(difficulty) + "/" + std::to_string(spawnDivisor) + " round " +
                    std::to_string(frameCount) + "/" + std::to_string(missCount) + "/" + std::to_string(elapsedFrames) +
                    " bucket " + std::to_string(bucket.x) + "," + std::to_string(bucket.imageCount);
    for (int i = 0; i < kRaindropCount; ++i)
        if (raindrops[i].active)
            s += " drop" + std::to_string(i) + "@" + std::to_string(raindrops[i].x) + "," +
                 std::to_string(raindrops[i].y) + "," + std::to_string(raindrops[i].imageCount);
    s += " menus " + MenuState(titleMenu) + " " + MenuState(difficultyMenu) + " " + MenuState(pauseMenu) + " " +
         MenuState(resultMenu);
    return s;
}

}  // namespace

TEST(InitGame, ASecondGameInOneProcessPlaysLikeTheFirst) {
    // Torrential rain, the bucket swaying: by pass 600 drops fall, some are
    // missed, the generator has moved on and the menus have been used.
    auto keys = test::ThroughDifficulty(2, [](int pass) { return pass % 90 < 45 ? kKeyRight : kKeyLeft; });
    std::vector<std::string> first, second;
    test::GameRun a;
    a.keys = keys;
    a.afterPass = [&first](int pass) { first.push_back(Snapshot(pass)); };
    a.lastPass = 600;
    ASSERT_EQ(test::RunGame(a), 0);
    ASSERT_GT(missCount, 0) << "the first game should be cut off mid-round";
    ASSERT_EQ(gameState, Playing);

    test::GameRun b = a;
    b.afterPass = [&second](int pass) { second.push_back(Snapshot(pass)); };
    b.resetFirst = false;  // GameMain alone puts everything back
    ASSERT_EQ(test::RunGame(b), 0);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(second[i], first[i]) << "pass " << i + 1;
}
