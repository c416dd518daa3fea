// SPDX-License-Identifier: MIT
// audio.h -- what the sound side shows the rest of the platform layer: the
// sound output a backend opens, the pause of every sound while the game is
// held, and sounds as a kind of asset.
#pragma once

namespace plat {

// Opens SDL_mixer on an audio driver (nullptr: the system's choice) with the
// game's output format. False when it cannot.
bool OpenMixer(const char* driver);

// Sets the constant gain of the final mix (mix.cpp); called once the mixer
// is open, on every backend alike.
void ApplyMixHeadroom();

void PauseAllSounds(bool paused);

// Opens the sound output through the backend's function, saying once when
// there is none at all, and readies the channels. The sound kind's end (at
// AssetsShutdown) closes it.
void StartSounds(bool (*openAudio)());

// Sounds as a kind of asset (kinds.h).
struct AssetKind;
extern const AssetKind kSoundKind;

}  // namespace plat
