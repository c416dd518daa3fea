// SPDX-License-Identifier: MIT
// course.cpp -- a round's course, taken while its check plays it again.
#include "session/course.h"

#include <cmath>
#include <cstring>

#include "game/rain.h"
#include "sharing/byte_text.h"

namespace {

// Room for one step's state: the counters and every drop of the pool.
constexpr size_t kStepBytes = 9 * 8 + kRaindropCount * (1 + 4 * 8);
// Steps between two states taken whole into the digest.
constexpr uint32_t kSnapshotEvery = 600;

// Low byte first on any machine, so the digests do not depend on its byte order: 0x0102 is stored
// as 02 01 and six zeros.
size_t PutInt(unsigned char* out, int64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
    return 8;
}

size_t PutReal(unsigned char* out, double v) {
    // The exact bits are taken, so a difference in the last place, or between 0.0 and -0.0,
    // changes the digest.
    int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return PutInt(out, bits);
}

// What decides the rest of a round: where everything is and how it moves.
size_t PutState(unsigned char* out) {
    // Eight values of 8 bytes come before the drops; the ninth that kStepBytes allows for is the
    // number callers put in front.
    size_t n = 0;
    n += PutReal(out + n, bucket.x);
    n += PutReal(out + n, bucket.y);
    n += PutReal(out + n, bucket.vx);
    n += PutReal(out + n, bucket.vy);
    n += PutInt(out + n, missCount);
    n += PutInt(out + n, frameCount);
    n += PutReal(out + n, elapsedFrames);
    // Two values share one number: the generator in the high half, the divisor in the low. The
    // unsigned cast stops a negative divisor from spreading its sign over the high half.
    n += PutInt(out + n, static_cast<int64_t>(GameRandState()) << 32 | static_cast<uint32_t>(spawnDivisor));
    for (const GameObject& drop : raindrops) {
        // The flag is written for inactive drops too, so the bytes show which slots are in use.
        out[n++] = drop.active ? 1 : 0;
        if (!drop.active) continue;
        n += PutReal(out + n, drop.x);
        n += PutReal(out + n, drop.y);
        n += PutReal(out + n, drop.vx);
        n += PutReal(out + n, drop.vy);
    }
    return n;
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void PutNumber(std::vector<uint8_t>* out, uint32_t v) {
    while (v >= 0x80) {
        out->push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out->push_back(static_cast<uint8_t>(v));
}

bool ReadNumber(const std::vector<uint8_t>& in, size_t* at, uint32_t* v) {
    *v = 0;
    // At most five bytes, enough for 32 bits. Input that ends early, or a fifth byte that still
    // asks for more, fails.
    for (int shift = 0; shift < 35; shift += 7) {
        if (*at == in.size()) return false;
        uint8_t b = in[(*at)++];
        *v |= uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Keeps small moves of either sign to one byte: 0, -1, 1, -2 become 0, 1, 2, 3. Adding 1 before
// negating keeps the lowest int from overflowing.
uint32_t Zigzag(int v) { return v < 0 ? (uint32_t(-(v + 1)) << 1) | 1 : uint32_t(v) << 1; }
int Unzigzag(uint32_t v) { return v & 1 ? -static_cast<int>(v >> 1) - 1 : static_cast<int>(v >> 1); }

int PixelOf(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace

void CourseRecorder::Begin(int level) {
    *this = CourseRecorder{};
    begun_ = true;
    unsigned char state[kStepBytes + 8];
    size_t n = PutInt(state, level);
    n += PutState(state + n);
    rain_ = sharing::Hex(sharing::Sha256(state, n).bytes);
    chain_.Add(state, n);
    lastElapsed_ = elapsedFrames;
    lastX_ = PixelOf(bucket.x);
    // The start stands alone; after it come pairs of move and run length.
    PutNumber(&path_, Zigzag(lastX_));
}

void CourseRecorder::Snapshot() {
    unsigned char state[kStepBytes];
    // The step count goes in first, so the same state reached at another step hashes differently.
    size_t n = PutInt(state, steps_);
    n += PutState(state + n);
    chain_.Add(state, n);
}

void CourseRecorder::PutPathRun() {
    if (!runLength_) return;
    PutNumber(&path_, Zigzag(runDelta_));
    PutNumber(&path_, runLength_);
}

void CourseRecorder::Pass() {
    // A pass that did not step (the wait before play, a pause, the end)
    // changes nothing that is followed.
    if (!begun_ || elapsedFrames == lastElapsed_) return;
    lastElapsed_ = elapsedFrames;
    ++steps_;
    if (steps_ % kSnapshotEvery == 0) Snapshot();
    // The path as runs of one move: a bucket at rest or sliding is one run.
    int x = PixelOf(bucket.x);
    // Moves are taken between rounded positions, so adding them up gives each rounded x again
    // without drift. From 100, the positions 105, 110, 110 give the runs (5, 2) and (0, 1).
    int delta = x - lastX_;
    lastX_ = x;
    if (runLength_ && delta == runDelta_) {
        ++runLength_;
        return;
    }
    PutPathRun();
    runDelta_ = delta;
    runLength_ = 1;
}

// Moves the path out, so Begin must come before the recorder is used again. Without a Begin the
// course comes back empty.
RoundCourse CourseRecorder::Finish() {
    RoundCourse c;
    if (!begun_) return c;
    Snapshot();
    // The last run is still open here and has to be written before the path is hashed.
    PutPathRun();
    runLength_ = 0;
    chain_.Add(path_.data(), path_.size());
    c.hash = sharing::Hex(chain_.Finish().bytes);
    c.rain = rain_;
    c.steps = steps_;
    c.path = std::move(path_);
    return c;
}

// The start itself is not put in xs. On false, xs may hold part of the path.
bool ReadBucketPath(const std::vector<uint8_t>& path, uint32_t steps, std::vector<int>* xs) {
    xs->clear();
    xs->reserve(steps);
    size_t at = 0;
    uint32_t start;
    if (!ReadNumber(path, &at, &start)) return false;
    int x = Unzigzag(start);
    while (at < path.size()) {
        uint32_t delta, length;
        if (!ReadNumber(path, &at, &delta) || !ReadNumber(path, &at, &length)) return false;
        // The size of xs never passes steps, so the subtraction cannot wrap, and a huge length is
        // refused before its loop runs.
        if (length == 0 || length > steps - xs->size()) return false;
        for (uint32_t i = 0; i < length; ++i) {
            x += Unzigzag(delta);
            xs->push_back(x);
        }
    }
    return xs->size() == steps;
}

// 960 steps against 1000 pass, 940 do not.
bool LengthsNear(uint32_t a, uint32_t b) {
    uint32_t shorter = a < b ? a : b, longer = a < b ? b : a;
    return shorter >= kNearLength * longer;
}

// Compares the same step in both, with no shift in time; an empty path is near nothing. With 1000
// and 960 steps, 912 of the first 960 must be close.
bool PathsNear(const std::vector<int>& a, const std::vector<int>& b) {
    size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common == 0 || !LengthsNear(static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size()))) return false;
    size_t close = 0;
    for (size_t i = 0; i < common; ++i)
        if (std::abs(a[i] - b[i]) <= kNearPixels) ++close;
    return close >= kNearShare * common;
}
