// SPDX-License-Identifier: MIT
// sound_steps.h -- a sound decoded a step at a time, for a build that loads
// on the frame loop's own thread: each step decodes a few hundred
// milliseconds of audio, so that loading fits in the frames' spare time.
// The samples are the ones Mix_LoadWAV_RW gives for the same file, in the
// mixer's format. A build without a stepwise decoder, or a file it would
// not decode exactly so, is decoded whole in one step instead.
#pragma once

#include <SDL_mixer.h>

#include <cstddef>
#include <cstdint>

namespace plat {

struct SoundSteps;

// Starts decoding an MP3 held in memory (the bytes outlive the decoding).
// Null when this file is to be decoded whole with Mix_LoadWAV_RW: no
// stepwise decoder here, a file whose form it leaves to the mixer (tags at
// its end, a rate the mixer would resample), or one it could not start on.
// Throws std::bad_alloc.
SoundSteps* BeginSoundSteps(const uint8_t* bytes, size_t size);

// Decodes the next part. True once the whole sound is decoded (or the
// decoder stopped on an error, where the mixer keeps what came before it
// too). Throws std::bad_alloc.
bool StepSound(SoundSteps* steps);

// The decoded sound, as Mix_LoadWAV_RW would have made it (never null; with
// the mixer's error set as it would have been where the decoder stopped on
// one). Frees steps. Throws std::bad_alloc, having freed them.
Mix_Chunk* FinishSoundSteps(SoundSteps* steps);

// Frees a decoding not finished (or null).
void AbandonSoundSteps(SoundSteps* steps);

}  // namespace plat
