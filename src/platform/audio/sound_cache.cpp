// SPDX-License-Identifier: MIT
// sound_cache.cpp -- decoded sounds kept after their handles are released,
// so that a scene shown again (the title after every round) starts without
// decoding its music anew. A changed file (size or time) is decoded again.
#include <SDL_mixer.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/assets/kinds.h"
#include "platform/audio/sound_cache.h"
#include "platform/sys/sys.h"

namespace plat {
namespace {

struct CachedSound {
    bool used = false;
    char path[kPathBytes];
    sys::FileIdentity identity;
    Mix_Chunk* chunk = nullptr;
    int refs = 0;
    unsigned long lastUse = 0;
};
constexpr int kCacheEntries = 16;
constexpr size_t kCacheBytes = size_t(48) << 20;
CachedSound gCache[kCacheEntries];
unsigned long gCacheClock = 0;

size_t CachedBytes() {
    size_t total = 0;
    for (const CachedSound& c : gCache)
        if (c.used) total += c.chunk->alen;
    return total;
}

void EvictCached(int i) {
    Mix_FreeChunk(gCache[i].chunk);
    gCache[i].used = false;
    gCache[i].chunk = nullptr;
}

}  // namespace

// Takes a cached decoding of the file if it is still the same file; called
// with gAssetLock held.
int TakeCached(const char* gamePath, const sys::FileIdentity& id) {
    for (int i = 0; i < kCacheEntries; ++i) {
        CachedSound& c = gCache[i];
        if (c.used && c.identity.size == id.size && c.identity.modified == id.modified &&
            std::strcmp(c.path, gamePath) == 0) {
            ++c.refs;
            c.lastUse = ++gCacheClock;
            return i;
        }
    }
    return -1;
}

// Keeps a new decoding in the cache if there is room once unused entries,
// oldest first, have gone; returns its entry or -1. Called with gAssetLock
// held.
int CacheDecoded(const char* gamePath, const sys::FileIdentity& id, Mix_Chunk* chunk) {
    for (;;) {
        int freeEntry = -1, oldest = -1;
        for (int i = 0; i < kCacheEntries; ++i) {
            if (!gCache[i].used) {
                if (freeEntry < 0) freeEntry = i;
            } else if (gCache[i].refs == 0 && (oldest < 0 || gCache[i].lastUse < gCache[oldest].lastUse)) {
                oldest = i;
            }
        }
        if (freeEntry >= 0 && CachedBytes() + chunk->alen <= kCacheBytes) {
            CachedSound& c = gCache[freeEntry];
            c.used = true;
            std::snprintf(c.path, kPathBytes, "%s", gamePath);
            c.identity = id;
            c.chunk = chunk;
            c.refs = 1;
            c.lastUse = ++gCacheClock;
            return freeEntry;
        }
        if (oldest < 0) return -1;
        EvictCached(oldest);
    }
}

Mix_Chunk* CachedChunk(int entry) { return gCache[entry].chunk; }

void ReleaseChunk(Mix_Chunk* chunk, int cacheEntry) {
    if (cacheEntry >= 0) --gCache[cacheEntry].refs;
    else if (chunk) Mix_FreeChunk(chunk);
}

void EvictAllCached() {
    for (int i = 0; i < kCacheEntries; ++i)
        if (gCache[i].used) EvictCached(i);
}

}  // namespace plat
