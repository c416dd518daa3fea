// SPDX-License-Identifier: MIT
// mix.cpp -- the final mix's headroom: one constant gain on every channel, so
// that the music and the effects over it never add up past 16 bits.
#include <SDL_mixer.h>

#include "platform/audio/audio.h"

namespace plat {
namespace {

// The mixer adds its channels into 16-bit samples and clips every sum, so
// the gain has to come before the sum: the master volume scales each
// channel by kMixVolume / MIX_MAX_VOLUME as it is added. Music and effects
// keep their loudness relative to each other; only the whole is quieter.
//
// Half scale, 6 dB, covers the loudest overlap the game can reach. At most
// one music sounds at a time (a scene releases its music before the next
// one starts). Beside it sounds either the decide sound (the menu ignores
// keys for 30 frames, longer than that sound lasts, so no other effect
// joins it) or cursor sounds: plays come two frames apart at the least, a
// mixer buffer of 2048 samples holds under three frames, so at most two
// start on the same sample and the third has faded by the time it starts.
// With the shipped assets that sum stays under full scale at this gain;
// tests/unit/assets_test.cpp holds them to it.
constexpr int kMixVolume = MIX_MAX_VOLUME / 2;

}  // namespace

void ApplyMixHeadroom() { Mix_MasterVolume(kMixVolume); }

}  // namespace plat
