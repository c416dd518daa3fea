// SPDX-License-Identifier: MIT
// rain.h -- the bucket, the pool of raindrops, the round's counters and one
// step of the rain.
#pragma once

struct GameObject {
    double x = 0;
    double y = 0;
    double vx = 0;
    double vy = 0;
    double hitOffsetX = 0;
    double hitOffsetY = 0;
    double width = 0;
    double height = 0;
    int images[3] = {0, 0, 0};
    int imageCount = 0;
    int imageIndex = 0;
    bool active = false;
};

struct HitRect {
    double x, y, width, height;
};

constexpr int kRaindropCount = 100;
constexpr int kMissesPerRound = 50;

// Where the bucket starts a round, and its size.
constexpr double kBucketStartX = 400;
constexpr double kBucketStartY = 500;
constexpr double kBucketWidth = 100;
constexpr double kBucketHeight = 88;

extern GameObject bucket;
extern GameObject raindrops[kRaindropCount];
extern int missCount;
extern int frameCount;
extern double elapsedFrames;
extern int spawnDivisor;
extern HitRect bucketHit;

// The game's own random numbers: the same sequence on every platform and in
// every run, never reseeded.
int GameRand();
// Puts the generator back to its start-up state.
void ResetGameRand();
// The generator's state, for the digest replays check.
unsigned GameRandState();

// Back to the start: the bucket in its place with no pictures, no drop
// falling, the counters zero, the generator at its first number.
void InitRain();
// Puts the bucket's place, size, speed and picture count back, as leaving
// the game scene does; its pictures' handles are left to be overwritten.
void PlaceBucketAtStart();

// One step of play; true once the round has reached its 50th miss.
bool StepRain();
void SpawnRaindrop();
void CatchRaindrops();
