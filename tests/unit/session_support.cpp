// SPDX-License-Identifier: MIT
// session_support.cpp -- see session_support.h.
#include "session_support.h"


#include <cstdio>
#include <cstring>
#include <utility>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "input/input.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "test_support.h"
#include "title/title.h"

namespace test {
namespace {

// The user pointer is the GameRun handed over in RunGame. A test that sets no key function plays
// with no key pressed.
void RunKeys(int pass, unsigned char keys[256], void* user) {
    auto* run = static_cast<GameRun*>(user);
    KeyBitsToBuffer(run->keys ? run->keys(pass) : 0, keys);
}

// Sound starts are taken and dropped on each pass. The close request comes after afterPass, so the
// last pass is still checked.
void RunHook(int pass, void* user) {
    auto* run = static_cast<GameRun*>(user);
    const char* sounds[64];
    PlatformTakeSoundStarts(sounds, 64);
    if (run->afterPass) run->afterPass(pass);
    if (run->lastPass && pass >= run->lastPass) PlatformRequestClose();
}

}  // namespace

int RunGame(GameRun& run) {
    if (run.resetFirst) ResetGame(false);
    HeadlessConfig config;
    config.keySource = RunKeys;
    // The backend keeps the address of run, not a copy; run must live until GameMain returns,
    // which it does as the call blocks.
    config.keyUser = &run;
    config.passHook = RunHook;
    config.passUser = &run;
    PlatformUseHeadless(config);
    GameOptions options;
    options.classic = run.recordsFolder == nullptr;
    options.recordsFolder = run.recordsFolder;
    return GameMain(options);
}

std::function<int(int pass)> ThroughDifficulty(int item, std::function<int(int pass)> then) {
    return [item, then = std::move(then)](int pass) {
        if (pass % 2) return 0;
        if (sceneMode == kSceneTitle) return titleLoading || titleMenu.decideTimer >= 0 ? 0 : kKeyDecide;
        // With the cursor at 0 and item 2 the presses are down, down, decide. An item the menu
        // lacks would keep it pressing down.
        if (gameState != DifficultySelect) return then(pass);
        if (difficultyMenu.decideTimer >= 0) return 0;
        return difficultyMenu.cursor == item ? kKeyDecide : kKeyDown;
    };
}

}  // namespace test
