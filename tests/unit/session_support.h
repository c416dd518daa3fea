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
};

// Runs GameMain with fresh globals; returns its exit code.
int RunGame(GameRun& run);

// Resident memory of this process in bytes.
long ResidentBytes();

}  // namespace test
