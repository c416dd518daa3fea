// SPDX-License-Identifier: MIT
// sound_steps_whole.cpp -- no stepwise decoder: the builds that load on a
// thread of their own decode every sound whole (sound_steps.h).
#include "platform/audio/sound_steps.h"

namespace plat {

SoundSteps* BeginSoundSteps(const uint8_t*, size_t) { return nullptr; }
bool StepSound(SoundSteps*) { return true; }
Mix_Chunk* FinishSoundSteps(SoundSteps*) { return nullptr; }
void AbandonSoundSteps(SoundSteps*) {}

}  // namespace plat
