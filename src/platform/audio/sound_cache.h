// SPDX-License-Identifier: MIT
// sound_cache.h -- decoded sounds kept after their handles are released,
// shared by the handles of the same file (sound_cache.cpp). Every call is
// made with gAssetLock held.
#pragma once

#include <SDL_mixer.h>

#include "platform/sys/sys.h"

namespace plat {

// Takes a cached decoding of the file if it is still the same file: its
// entry, or -1.
int TakeCached(const char* gamePath, const sys::FileIdentity& id);
// Keeps a new decoding in the cache if there is room once unused entries,
// oldest first, have gone; returns its entry or -1.
int CacheDecoded(const char* gamePath, const sys::FileIdentity& id, Mix_Chunk* chunk);
// An entry's decoding.
Mix_Chunk* CachedChunk(int entry);
// A handle lets go of its decoding: of the entry it took, or of its own
// chunk (cacheEntry -1).
void ReleaseChunk(Mix_Chunk* chunk, int cacheEntry);
// Frees every decoding kept, at the end.
void EvictAllCached();

}  // namespace plat
