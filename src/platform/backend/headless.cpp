// SPDX-License-Identifier: MIT
// headless.cpp -- the headless backend: no window and no pacing,
// keys from a key source, silent sound output that still "plays" (and is
// recorded), and each pass's background loads finished before the next.
#include "platform/assets/assets.h"
#include "platform/audio/audio.h"
#include "platform/backend/backend.h"
#include "platform/sys/sys.h"

namespace plat {
namespace {

bool Open(const char*, int) { return true; }
void Close() {}
void SetCaption(const char*) {}
void Centre() {}
void PumpEvents() {}

// A replayed game must not depend on how fast the worker is: every pass
// sees the loads it started earlier as finished.
void CompletePass() { WaitForLoads(); }

void Present() {}

void ReadKeys(int pass, unsigned char keys[256]) {
    if (gHeadlessConfig.keySource) gHeadlessConfig.keySource(pass, keys, gHeadlessConfig.keyUser);
}

bool OpenAudio() { return OpenMixer(sys::SilentAudioDriver()); }

}  // namespace

const Backend kHeadlessBackend = {Open,         Close,   SetCaption, Centre,    PumpEvents,
                                  CompletePass, Present, ReadKeys,   OpenAudio, /*catchSignals=*/false,
                                  /*loadsInSpareTime=*/false};

}  // namespace plat
