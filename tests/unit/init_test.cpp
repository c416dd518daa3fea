// SPDX-License-Identifier: MIT
// init_test.cpp -- every module's start values come back with InitGame: a
// second game in the same process plays exactly like the first; and every
// way out of GameMain closes what it opened.
#include <filesystem>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "menu/menu.h"
#include "platform/platform_control.h"
#include "records/replay_file.h"
#include "records/store.h"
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

// A replay file the game takes (whole, of this simulation) whose round never
// happens: ten passes without a key.
std::string IdleReplayClaimingARound() {
    unsigned char runs[64];
    uint32_t checks[1];
    records::ReplayRecorder recorder(runs, sizeof runs, checks, 1);
    for (int i = 0; i < 10; ++i) recorder.AddPass(0);
    records::ReplayHeader h;
    h.simulationVersion = records::kSimulationVersion;
    h.roundIndex = 1;
    h.roundStartPass = 5;
    h.claimedFrames = 5;
    std::vector<unsigned char> bytes = recorder.Encode(h);
    return std::string(bytes.begin(), bytes.end());
}

TEST(GameMainEnds, EveryWayOutClosesTheRecordsItOpened) {
    const std::string dir = test::MakeTempDir();
    const std::string replay = dir + "/idle.pluvrep";
    test::WriteFile(replay, IdleReplayClaimingARound());
    struct Case {
        const char* what;
        const char* watchFile;
        const char* recordsServer;
        int lastPass;
        int code;
    } cases[] = {
        {"a replay refused when checked", replay.c_str(), nullptr, 0, 1},
        {"a sharing setting refused", nullptr, "ftp://example.invalid/", 0, 2},
        {"the window closed", nullptr, nullptr, 30, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir + "/records-" + std::to_string(n++);
        test::GameRun run;
        run.recordsFolder = folder.c_str();
        run.lastPass = c.lastPass;
        int code;
        if (c.lastPass) {
            code = test::RunGame(run);
        } else {
            PlatformUseHeadless(HeadlessConfig{});
            GameOptions options;
            options.classic = false;
            options.recordsFolder = folder.c_str();
            options.watchFile = c.watchFile;
            options.recordsServer = c.recordsServer;
            code = GameMain(options);
        }
        EXPECT_EQ(code, c.code);
        // The records were opened: their folder was made.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_FALSE(recordsKept) << "the records are still open after GameMain returned";
    }
}
