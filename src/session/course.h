// SPDX-License-Identifier: MIT
// course.h -- a round's course as its check plays it again: the state after
// every step of play chained in one digest, the state it began from, and
// the bucket's path, so that a round is told from another by what happened
// in it and never by the bytes of its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sharing/sha256.h"

// Within a round the bucket is the only thing a player moves: from the
// state a round began from, the bucket's x at every step decides every
// state after it (the drops fall at their own speeds, spawn, miss and are
// caught by the state and the bucket alone). So the course is kept as that
// start and that path, with the whole state after every 600th step and
// after the last one as well; walking the whole pool at every step would
// cost more than the round's own simulation.
struct RoundCourse {
    // Hex SHA-256 over the level and the state the round began from, the
    // state (the bucket, every drop of the pool, the counters and the
    // rain's generator) after every 600th step and after the last, and the
    // path. Keys are not in it: a key that moved nothing changes nothing.
    std::string hash;
    // Hex SHA-256 of the level and the state the round began from: the same
    // for two rounds that met the same rain.
    std::string rain;
    uint32_t steps = 0;         // steps of play: the round's frames
    std::vector<uint8_t> path;  // where the bucket began and its x after each step (ReadBucketPath)
};

// Follows one round, step by step, while a replay is played again.
class CourseRecorder {
   public:
    // On the pass a round begins, after it ran.
    void Begin(int level);
    // After each pass of the round: adds the state when play stepped.
    void Pass();
    bool Begun() const { return begun_; }
    RoundCourse Finish();

   private:
    void Snapshot();
    void PutPathRun();
    sharing::Sha256Stream chain_;
    std::string rain_;
    bool begun_ = false;
    double lastElapsed_ = 0;
    uint32_t steps_ = 0;
    std::vector<uint8_t> path_;
    int lastX_ = 0;
    int runDelta_ = 0;
    uint32_t runLength_ = 0;
};

// The bucket's x after each of `steps` steps, from a path as Finish gives
// it; false when the bytes do not hold exactly that many.
bool ReadBucketPath(const std::vector<uint8_t>& path, uint32_t steps, std::vector<int>* xs);

// How near two courses of the same rain must be to be held for the
// operator: the shorter at least kNearLength of the longer's steps, and
// the bucket within kNearPixels of the other's on at least kNearShare of
// the shorter's steps.
constexpr int kNearPixels = 10;
constexpr double kNearShare = 0.95;
constexpr double kNearLength = 0.95;
bool LengthsNear(uint32_t a, uint32_t b);
bool PathsNear(const std::vector<int>& a, const std::vector<int>& b);
