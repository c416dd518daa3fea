// SPDX-License-Identifier: MIT
// long_play_test.cpp -- long sessions: many visits to the game scene and a
// long run of random keys, with the game's invariants checked after every
// pass and handles and memory checked after every visit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "game/rain.h"
#include "platform/platform_control.h"
#include "session_support.h"
#include "title/title.h"

namespace {

// The first broken invariant, with its pass; later ones are not collected.
struct Invariants {
    std::string failure;

    void Check(bool ok, int pass, const char* what) {
        if (!ok && failure.empty()) failure = "pass " + std::to_string(pass) + ": " + what;
    }

    static bool CursorInside(const Menu& m) { return m.cursor >= 0 && m.cursor < m.itemCount; }

    void CheckPass(int pass) {
        Check(bucket.x >= 0 && bucket.x <= 700, pass, "bucket within 0-700");
        int active = 0;
        for (const GameObject& d : raindrops) {
            active += d.active;
            Check(d.imageCount <= 1, pass, "a raindrop holds at most one picture");
        }
        Check(active <= 8, pass, "at most 8 drops active");
        Check(bucket.imageCount <= 1, pass, "the bucket holds at most one picture");
        Check(missCount >= 0 && missCount <= 50, pass, "missCount within 0-50");
        Check(CursorInside(titleMenu) && CursorInside(difficultyMenu) && CursorInside(pauseMenu) &&
                  CursorInside(resultMenu),
              pass, "every cursor within its items");
    }
};

// Watches the returns to the title: once the title has loaded again, the
// live handles must be back to what they were on the first title.
struct VisitWatch {
    int previousScene = kSceneTitle;
    bool waitingForTitle = true;
    int titleGraphs = -1, titleSounds = -1;
    int visits = 0;
    long firstVisitRss = 0, lastVisitRss = 0;

    void AfterPass(int pass, Invariants& inv) {
        if (previousScene == kSceneGame && sceneMode == kSceneTitle) waitingForTitle = true;
        previousScene = sceneMode;
        if (!waitingForTitle || sceneMode != kSceneTitle || titleLoading) return;
        waitingForTitle = false;
        if (titleGraphs < 0) {
            titleGraphs = PlatformLiveGraphCount();
            titleSounds = PlatformLiveSoundCount();
            return;
        }
        ++visits;
        inv.Check(PlatformLiveGraphCount() == titleGraphs && PlatformLiveSoundCount() == titleSounds, pass,
                  "live handles back to their count at the title after a visit");
        lastVisitRss = test::ResidentBytes();
        if (visits == 1) firstVisitRss = lastVisitRss;
    }
};

constexpr int kVisits = 50;

TEST(LongPlay, FiftyVisitsLeaveNoHandleOrMemoryBehind) {
    Invariants inv;
    VisitWatch watch;
    int playedFor = 0;
    test::GameRun run;
    // A player who goes in, picks light rain, plays a little, pauses and
    // leaves, pressing on even passes only.
    run.keys = test::ThroughDifficulty(lightRainItem, [&](int pass) {
        switch (gameState) {
        case Ready: playedFor = 0; return 4;
        case Playing: return ++playedFor > 60 ? 16 : (pass / 40) % 2 ? 4 : 8;
        case Paused:
            if (pauseMenu.decideTimer >= 0) return 0;
            return pauseMenu.cursor == pauseReturnItem ? 16 : 2;
        default: return 0;
        }
    });
    run.afterPass = [&](int pass) {
        inv.CheckPass(pass);
        watch.AfterPass(pass, inv);
        if (watch.visits >= kVisits) PlatformRequestClose();
    };
    run.lastPass = kVisits * 400;
    EXPECT_EQ(test::RunGame(run), 0);
    EXPECT_EQ(inv.failure, "");
    EXPECT_EQ(watch.visits, kVisits);
    // Pictures and music are decoded anew on every visit; none of it may pile
    // up. (Under AddressSanitizer freed memory is held back on purpose, and
    // its own leak check stands in for this one.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(std::labs(watch.lastVisitRss - watch.firstVisitRss), 1L << 20)
        << "resident memory after visit 1: " << watch.firstVisitRss << ", after visit " << kVisits << ": "
        << watch.lastVisitRss;
#endif
}

// Random keys in runs of random length: the invariants hold after every
// pass. PLUVIOTA_SOAK_PASSES raises the count for a soak run.
TEST(LongPlay, RandomKeysKeepEveryInvariant) {
    int passes = 100000;
    if (const char* soak = std::getenv("PLUVIOTA_SOAK_PASSES")) passes = std::atoi(soak);
    std::mt19937 rng(20261215);
    int runKeys = 0, runLeft = 0;
    Invariants inv;
    VisitWatch watch;
    int rounds = 0;
    bool inResult = false;
    test::GameRun run;
    run.keys = [&](int) {
        if (runLeft-- <= 0) {
            static const int kChoices[] = {0, 0, 0, 1, 2, 4, 8, 16, 16, 4 | 8, 2 | 16, 1 | 2, 4 | 16};
            runKeys = kChoices[rng() % (sizeof kChoices / sizeof kChoices[0])];
            runLeft = static_cast<int>(rng() % 90);
        }
        int keys = runKeys;
        // Never choose "EXIT GAME": the run would end there.
        if (sceneMode == kSceneTitle && titleMenu.cursor == exitGameItem) keys &= ~16;
        return keys;
    };
    run.afterPass = [&](int pass) {
        inv.CheckPass(pass);
        watch.AfterPass(pass, inv);
        if (gameState == Result && !inResult) ++rounds;
        inResult = gameState == Result;
    };
    run.lastPass = passes;
    EXPECT_EQ(test::RunGame(run), 0);
    EXPECT_EQ(inv.failure, "");
    // The keys must really have taken the game around, not idled on a menu.
    EXPECT_GE(watch.visits, 3);
    EXPECT_GE(rounds, 1);
    RecordProperty("visits", watch.visits);
    RecordProperty("rounds", rounds);
}

}  // namespace
