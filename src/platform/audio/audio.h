// SPDX-License-Identifier: MIT
// audio.h -- what the sound side shows the rest of the platform layer: the
// sound output a backend opens, and the pause of every sound while the game
// is held.
#pragma once

namespace plat {

// Opens SDL_mixer on an audio driver (nullptr: the system's choice) with the
// game's output format. False when it cannot.
bool OpenMixer(const char* driver);

// Sets the constant gain of the final mix (mix.cpp); called once the mixer
// is open, on every backend alike.
void ApplyMixHeadroom();

void PauseAllSounds(bool paused);

}  // namespace plat
