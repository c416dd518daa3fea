// SPDX-License-Identifier: MIT
// session_support.h -- runs the whole game in-process on the headless
// backend, with the keys and the per-pass checks given by the test.
#pragma once

#include <functional>

namespace test {

struct GameRun {
    // Keys of pass `pass` as a KeyBits value (up 1, down 2, right 4, left 8,
    // decide 16).
    std::function<int(int pass)> keys;
    // Called after every pass that ran a scene, the picture complete.
    std::function<void(int pass)> afterPass;
    // Stop after this pass, as if the window were closed (0: run until the
    // game ends by itself).
    int lastPass = 0;
    // Put the globals back before GameMain (which does so itself too).
    bool resetFirst = true;
    // The game with records kept in this folder; nullptr: the classic game.
    const char* recordsFolder = nullptr;
};

// Runs GameMain; returns its exit code.
int RunGame(GameRun& run);

// Keys for GameRun::keys of a player who presses on even passes only, so
// that every press is a fresh one: GAME START once the title has loaded, then
// down the difficulty menu to `item` and decide it, no key during a
// countdown. Past the difficulty menu `then` chooses the keys of each even
// pass.
std::function<int(int pass)> ThroughDifficulty(int item, std::function<int(int pass)> then);

// Resident memory of this process in bytes.
long ResidentBytes();

}  // namespace test
