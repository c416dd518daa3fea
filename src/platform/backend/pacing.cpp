// SPDX-License-Identifier: MIT
// pacing.cpp -- the window's schedule of 60 presents a second, on the
// display's retrace while it keeps to it, on the clock otherwise.
#include "platform/backend/pacing.h"

namespace plat {
namespace {

constexpr long long kFrame = kPaceFrameNanos;
// On the clock, the retrace is tried again after 2 s, then after twice as
// long each time it fails (a display that only claims 60 Hz), up to a minute.
constexpr int kFirstProbeGap = 120;
constexpr int kLongestProbeGap = 3600;
// A run on the retrace this long that ends by falling behind was a good one:
// the next try comes soon again.
constexpr long long kGoodRun = 600;
// A display a hair slower than 60 Hz (59.94) falls a frame behind only after
// many seconds. Over at least this many frames, a rate within 0.5 % of 60
// keeps the retrace, and its smooth picture, at the cost of a frame now and
// then: the game's pace stays well within 1 %.
constexpr long long kForgiveAfter = 120;

bool RetraceMayGiveSixty(int displayHz) { return displayHz == 0 || displayHz >= 59; }

long long Abs(long long v) { return v < 0 ? -v : v; }

}  // namespace

void PacerStart(Pacer& p, long long now, bool canVsync, int displayHz) {
    p = Pacer{};
    p.canVsync = canVsync;
    p.vsync = canVsync && RetraceMayGiveSixty(displayHz);
    p.due = now;
    p.probeGap = kFirstProbeGap;
    p.probeIn = kFirstProbeGap;
}

long long PacerBeforePresent(Pacer& p, long long now) {
    p.due += kFrame;
    // Far behind (a stall, a debugger): start counting again from now
    // rather than racing to catch up.
    if (p.due < now - 2 * kFrame) p.due = now;
    // On the retrace the present itself waits; holding back to half a frame
    // before the due time only matters on a display faster than 60 Hz,
    // which would otherwise show the game too fast.
    return p.vsync ? p.due - kFrame / 2 : p.due;
}

PaceChange PacerAfterPresent(Pacer& p, long long now, int displayHz) {
    if (p.vsync) {
        if (p.runFrames++ == 0) p.runStart = now;
        if (now - p.due <= kFrame) return PaceChange::kNone;
        // A whole frame behind the schedule: the retrace is slower than 60.
        long long frames = p.runFrames - 1;
        long long elapsed = now - p.runStart;
        if (frames >= kForgiveAfter && Abs(elapsed - frames * kFrame) * 200 <= frames * kFrame) {
            p.due = now;
            p.runStart = now;
            p.runFrames = 1;
            return PaceChange::kNone;
        }
        p.vsync = false;
        p.probeGap = frames >= kGoodRun ? kFirstProbeGap
                     : p.probeGap * 2 > kLongestProbeGap ? kLongestProbeGap
                                                         : p.probeGap * 2;
        p.probeIn = p.probeGap;
        // The schedule stands: the clock makes up the frame or so the
        // retrace fell behind by, so the game loses no time.
        return PaceChange::kVsyncOff;
    }
    if (!p.canVsync || --p.probeIn > 0) return PaceChange::kNone;
    p.probeIn = p.probeGap;
    if (!RetraceMayGiveSixty(displayHz)) return PaceChange::kNone;
    p.vsync = true;
    p.runFrames = 0;
    return PaceChange::kVsyncOn;
}

void PacerDisplayChanged(Pacer& p) {
    p.probeGap = kFirstProbeGap;
    if (!p.vsync) p.probeIn = 1;
}

void PacerRestart(Pacer& p, long long now) {
    p.due = now;
    p.runFrames = 0;
}

}  // namespace plat
