// SPDX-License-Identifier: MIT
// rain.cpp -- the rain simulation: spawning, falling, the bucket's move,
// misses and catches, in a fixed order that the round's replays depend on.
#include "game/rain.h"

#include <cstdint>

#include "input/input.h"
#include "platform/platform.h"

// Filled in during static initialisation, so the bucket has its place and size even before
// InitRain runs.
GameObject bucket = [] {
    GameObject b;
    b.x = kBucketStartX;
    b.y = kBucketStartY;
    b.width = kBucketWidth;
    b.height = kBucketHeight;
    return b;
}();
GameObject raindrops[kRaindropCount];
int missCount = 0;
int frameCount = 0;
double elapsedFrames = 0;
int spawnDivisor = 0;
HitRect bucketHit = {0, 0, 0, 0};

namespace {
uint32_t randState = 1;
}

int GameRand() {
    // Unsigned arithmetic wraps modulo 2^32, and the result is bits 16 to 30, so 0 to 32767. From
    // state 1 the state becomes 2745024 and the first number is 41.
    randState = randState * 214013u + 2531011u;
    return static_cast<int>((randState >> 16) & 0x7FFF);
}

void ResetGameRand() { randState = 1; }

unsigned GameRandState() { return randState; }

void PlaceBucketAtStart() {
    bucket.x = kBucketStartX;
    bucket.y = kBucketStartY;
    bucket.width = kBucketWidth;
    bucket.height = kBucketHeight;
    bucket.imageCount = 0;
    bucket.vx = 0;
    bucket.vy = 0;
}

void InitRain() {
    // The full reset comes first because PlaceBucketAtStart leaves the picture handles, image
    // index and hit offsets alone.
    bucket = GameObject{};
    PlaceBucketAtStart();
    for (GameObject& drop : raindrops) drop = GameObject{};
    missCount = 0;
    frameCount = 0;
    elapsedFrames = 0;
    spawnDivisor = 0;
    bucketHit = HitRect{0, 0, 0, 0};
    ResetGameRand();
}

bool StepRain() {
    frameCount += 1;
    // The catch test uses where the bucket was before this step's move.
    bucketHit = HitRect{bucket.x + bucket.hitOffsetX, bucket.y + bucket.hitOffsetY, bucket.width, bucket.height};
    elapsedFrames += 1.0;
    // Spawning before the fall loop means a new drop already moves in this step, so it is first
    // drawn at y 8 or 10.
    SpawnRaindrop();
    // Right wins when both keys are held. The edge is tested before the move, in steps of 10.
    if (KeyBits & kKeyRight) bucket.vx = bucket.x < kScreenWidth - bucket.width ? 10 : 0;
    else if (KeyBits & kKeyLeft) bucket.vx = bucket.x > 0 ? -10 : 0;
    else bucket.vx = 0;
    for (GameObject& drop : raindrops) {
        if (!drop.active) continue;
        drop.x += drop.vx;
        drop.y += drop.vy;
    }
    bucket.x += bucket.vx;
    bucket.y += bucket.vy;
    for (GameObject& drop : raindrops) {
        // Missed drops go inactive before CatchRaindrops, so none counts as both missed and
        // caught.
        if (drop.active && drop.y > kScreenHeight) {
            drop.active = false;
            missCount += 1;
        }
    }
    CatchRaindrops();
    // Several drops can be missed in one step, so the count may pass 50 without equalling it.
    return missCount >= kMissesPerRound;
}

void SpawnRaindrop() {
    GameObject* free = nullptr;
    for (GameObject& drop : raindrops) {
        if (!drop.active) {
            free = &drop;
            break;
        }
    }
    // These early returns draw no random number; moving a draw above them would shift the sequence
    // that replays rely on.
    if (!free) return;
    if (frameCount % 10 != 0) return;
    // Before any difficulty has been chosen the divisor is 0; no spawn then.
    if (spawnDivisor <= 0) return;
    if (GameRand() % spawnDivisor != 0) return;
    free->x = GameRand() % kScreenWidth;
    free->y = 0;
    free->vx = 0;
    free->hitOffsetX = 0;
    free->hitOffsetY = 0;
    free->width = 50;
    free->height = 75;
    free->vy = GameRand() % 5 == 0 ? 10 : 8;
    free->active = true;
}

void CatchRaindrops() {
    for (GameObject& drop : raindrops) {
        if (!drop.active) continue;
        double left = drop.x + drop.hitOffsetX;
        double right = left + drop.width;
        double top = drop.y + drop.hitOffsetY;
        double bottom = top + drop.height;
        // Strict comparisons make touching edges a catch: with the bucket at x 400, a 50-wide drop
        // at x 350 still overlaps horizontally.
        if (bucketHit.x > right) continue;
        if (left > bucketHit.x + bucketHit.width) continue;
        if (bucketHit.y > bottom) continue;
        if (top > bucketHit.y + bucketHit.height) continue;
        drop.active = false;
    }
}
