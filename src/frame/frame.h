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
    // Sharing settings to keep with the records before the game starts:
    // a records server ("" forgets it), the player's name, whether new
    // bests are shared by themselves (-1: as kept). nullptr leaves each.
    const char* recordsServer = nullptr;
    const char* playerName = nullptr;
    int autoShare = -1;
    // Every new best is shared in this run, and at the end the game waits
    // this long for the server to answer what it sent (the replay driver).
    bool shareEveryBest = false;
    double shareWaitSeconds = 0;
};

// Starts the platform layer (whose backend the caller may have chosen),
// builds the menus, runs the frame loop and shuts down. Returns the exit
// code: 0 after a normal end, -1 when start-up fails, 1 when a replay to
// watch is refused, 2 when a sharing setting is refused.
int GameMain(const GameOptions& options);
// The classic game.
int GameMain();

// Puts every global of the game back to its value at program start (the
// menus empty, no handles, the generator at its first number, nothing
// recorded). GameMain starts with it; the tests call it between cases.
void InitGame();
