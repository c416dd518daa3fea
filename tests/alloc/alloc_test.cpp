// SPDX-License-Identifier: MIT
// alloc_test.cpp -- no heap allocation inside a pass once the game is in a
// steady state (play, pause, result). The C allocation functions are
// replaced for this program, and every allocation made on the frame loop's
// thread between two passes' ends is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "platform/platform_control.h"
#include "session_support.h"
#include "test_support.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};
inline void Count() {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    Count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    Count();
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : 12;
}
}

namespace {

bool Steady(int state) { return state == Playing || state == Paused || state == Result; }

// The classic game, and the game with records (whose passes are recorded
// too). The one pass at which a round ends allocates there: the round's
// replay is encoded and handed to the thread that saves it.
class Allocation : public ::testing::TestWithParam<bool> {};

TEST_P(Allocation, NoneInsideAPassInPlayPauseAndResult) {
    const bool withRecords = GetParam();
    std::string folder = withRecords ? test::MakeTempDir() : "";
    int stateAtStart = Loading;
    int countedPasses = 0;
    long countedAllocations = 0;
    int playedFor = 0, pausedFor = 0, resultFor = 0;
    bool paused = false;
    int roundEnds = 0;
    test::GameRun run;
    if (withRecords) run.recordsFolder = folder.c_str();
    // Start, torrential rain, play while moving, pause for a while, go on,
    // play to the end of the round, then stay on the result.
    run.keys = test::ThroughDifficulty(torrentialRainItem, [&](int pass) {
        switch (gameState) {
        case Ready: return 4;
        case Playing:
            ++playedFor;
            if (!paused && playedFor > 200) {
                paused = true;
                return 16;
            }
            return (pass / 50) % 2 ? 4 : 8;
        case Paused: return ++pausedFor > 100 && pauseMenu.decideTimer < 0 ? 16 : 0;
        default: return 0;
        }
    });
    run.afterPass = [&](int) {
        tCounting = false;
        bool roundEnd = stateAtStart == Playing && gameState == Result;
        roundEnds += roundEnd;
        if (withRecords && roundEnd) {
            gAllocations = 0;
        } else if (sceneMode == kSceneGame && Steady(stateAtStart) && Steady(gameState)) {
            ++countedPasses;
            countedAllocations += gAllocations.exchange(0);
        }
        gAllocations = 0;
        if (gameState == Result && ++resultFor > 100) PlatformRequestClose();
        stateAtStart = gameState;
        tCounting = sceneMode == kSceneGame && Steady(gameState);
    };
    run.lastPass = 20000;
    EXPECT_EQ(test::RunGame(run), 0);
    tCounting = false;
    EXPECT_GT(countedPasses, 500);
    EXPECT_GT(resultFor, 100);
    EXPECT_EQ(countedAllocations, 0) << "over " << countedPasses << " passes";
    EXPECT_EQ(roundEnds, 1);
}

INSTANTIATE_TEST_SUITE_P(ClassicAndWithRecords, Allocation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithRecords" : "Classic";
                         });

}  // namespace
