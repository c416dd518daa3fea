// SPDX-License-Identifier: MIT
// pass_bench.cpp -- one whole pass of the frame loop in the heaviest state,
// and the decoding that start-up waits for, with the game's own assets.
//
// Run from the repository root, where 素材/ is. The heaviest pass is the
// result panel (the round's time and the best one before it) over a
// playfield with eight drops, the bucket and the water at 200/255, with a
// line of debug text on top.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "platform/platform.h"
#include "platform/platform_control.h"

namespace {

bool gGameReady = false;

// The game scene as it stands on the result panel of a lost torrential round.
bool SetUpHeaviestState() {
    if (gGameReady) return true;
    SetUseASyncLoadFlag(0);
    RequestGameAssets();
    AttachGameAssets();
    int w, h;
    if (!PlatformGraphSize(backgroundImage, &w, &h) || !PlatformGraphSize(waterImage, &w, &h)) return false;
    BuildPauseMenu();
    BuildDifficultyAndResultMenus();
    for (int i = 0; i < 8; ++i) {
        GameObject& d = raindrops[i];
        d.active = true;
        d.x = 40 + i * 95;
        d.y = 60 + i * 65;
        d.width = 50;
        d.height = 75;
        d.vy = 8;
    }
    bucket.x = 350;
    missCount = 50;
    elapsedFrames = 1955;
    // A better round before this one: the panel's second line, the longer
    // of the two it can show, as a returning player sees it.
    resultBestFrames = 2400;
    difficulty = 2;
    spawnDivisor = 1;
    gameState = Result;
    gGameReady = true;
    return true;
}

// The frame loop's body: present, events, clear, keys, one scene, and the
// debug text that the next presentation draws.
// As it stands, each pass repeats the last one's frame, as the result panel
// does in the game, and the buffer holds it already. With fall, the drops
// fall, as they do in play, so that where they were and where they are both
// need drawing. With newMiss as well, the miss count changes every pass, as
// in a pass where a drop is missed: the water's blend changes with it and
// nothing composed before can be reused.
void HeaviestPasses(benchmark::State& state, bool fall, bool newMiss) {
    if (!SetUpHeaviestState()) {
        state.SkipWithError("run from the repository root, with the game's assets");
        return;
    }
    for (auto _ : state) {
        ScreenFlip();
        // The window and the page read the whole picture to show it; the
        // headless backend does not, so the pass reads it here.
        benchmark::DoNotOptimize(PlatformBackBuffer()[kScreenWidth * kScreenHeight - 1]);
        if (newMiss) missCount = missCount == 50 ? 49 : 50;
        if (fall)
            for (int i = 0; i < 8; ++i) raindrops[i].y = raindrops[i].y >= 600 ? -75 : raindrops[i].y + raindrops[i].vy;
        ProcessMessage();
        ClearDrawScreen();
        clsDx();
        SampleKeys();
        RunGameScene();
        printfDx("NOW LOADING");
    }
    missCount = 50;
    for (int i = 0; i < 8; ++i) raindrops[i].y = 60 + i * 65;
}
void BM_HeaviestPass(benchmark::State& state) { HeaviestPasses(state, false, false); }
BENCHMARK(BM_HeaviestPass);
void BM_HeaviestPassDropsFall(benchmark::State& state) { HeaviestPasses(state, true, false); }
BENCHMARK(BM_HeaviestPassDropsFall);
void BM_HeaviestPassNewMiss(benchmark::State& state) { HeaviestPasses(state, true, true); }
BENCHMARK(BM_HeaviestPassNewMiss);

// A copy of an asset under a new name each time, so that no cache helps.
std::string FreshCopy(const char* asset, int n) {
    char path[256];
    std::snprintf(path, sizeof path, "/tmp/pluviota-bench-%d-%d-%s", static_cast<int>(getpid()), n,
                  std::string(asset).substr(std::string(asset).rfind('/') + 1).c_str());
    std::string cmd = std::string("cp '") + asset + "' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return "";
    return path;
}

void BM_DecodeTitlePicture(benchmark::State& state) {
    SetUseASyncLoadFlag(0);
    for (auto _ : state) {
        int handle = LoadGraph("素材/タイトル/タイトルイラスト.jpg", 0);
        if (handle < 0) state.SkipWithError("no title picture");
        DeleteGraph(handle, 0);
    }
}
BENCHMARK(BM_DecodeTitlePicture)->Unit(benchmark::kMillisecond);

void BM_DecodeTitleMusic(benchmark::State& state) {
    SetUseASyncLoadFlag(0);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = FreshCopy("素材/タイトル/Rainbow_Friends.mp3", n++);
        state.ResumeTiming();
        int handle = LoadSoundMem(copy.c_str(), 3, -1);
        if (handle < 0) state.SkipWithError("no title music");
        DeleteSoundMem(handle, 0);
        state.PauseTiming();
        unlink(copy.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DecodeTitleMusic)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
