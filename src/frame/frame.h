// SPDX-License-Identifier: MIT
// frame.h -- the game's entry point and frame loop, shared by the game
// program and the replay driver.
#pragma once

#include "scene/scene_mode.h"
#include "session/session.h"

struct GameOptions {
    // The original game exactly: no records, no recording, no records screen.
    bool classic = true;
    // Where records and replays are kept; nullptr for the usual place.
    const char* recordsFolder = nullptr;
    // A replay file to watch; the game ends when the watching does.
    const char* watchFile = nullptr;
};

// Starts the platform layer (whose backend the caller may have chosen),
// builds the menus, runs the frame loop and shuts down. Returns the exit
// code: 0 after a normal end, -1 when start-up fails, 1 when a replay to
// watch is refused.
int GameMain(const GameOptions& options);
// The classic game.
int GameMain();

// Puts every global of the game back to its value at program start (the
// menus empty, no handles, the generator at its first number, nothing
// recorded). GameMain starts with it; the tests call it between cases.
void InitGame();
