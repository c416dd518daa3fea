// SPDX-License-Identifier: MIT
// pacing.h -- when the window shows its next frame: 60 a second on any
// display. Every time in the game is counted in passes, so a display that
// retraces at 49 or 144 Hz must not change how fast the rain falls.
//
// The pacer keeps a schedule of 60 presents a second and rides the
// display's retrace only while the retrace keeps to it. It never trusts
// what a display reports: it watches what the presents deliver, falls back
// to the clock as soon as they fall a frame behind, and tries the retrace
// again from time to time and whenever the window changes display, since a
// window dragged to another monitor may find 60 Hz there. Plain arithmetic
// on nanoseconds, so a test can drive it with a simulated display.
#pragma once

namespace plat {

constexpr long long kPaceFrameNanos = 1000000000LL / 60;

struct Pacer {
    bool canVsync = false;  // the renderer can wait for the retrace at all
    bool vsync = false;     // presents wait for the retrace now
    long long due = 0;      // when the present under way is due
    long long runStart = 0; // first present of this run on the retrace
    long long runFrames = 0;
    int probeIn = 0;        // presents on the clock before the retrace is tried again
    int probeGap = 0;       // the wait after the last failed try; it doubles
};

// What the caller does to its renderer after a present.
enum class PaceChange { kNone, kVsyncOn, kVsyncOff };

// displayHz: what the display reports (0 when unknown). The retrace is
// tried first unless the display says it is slower than 60 Hz.
void PacerStart(Pacer& p, long long now, bool canVsync, int displayHz);

// Before a present: the time to sleep until (no sleep when it is not after
// now). On the retrace this only holds back a display faster than 60 Hz.
long long PacerBeforePresent(Pacer& p, long long now);

// After a present returned at now.
PaceChange PacerAfterPresent(Pacer& p, long long now, int displayHz);

// The window moved to another display, or the display changed its mode:
// try the retrace again at the next present.
void PacerDisplayChanged(Pacer& p);

// The game was held (an inactive window): start counting again from now.
void PacerRestart(Pacer& p, long long now);

}  // namespace plat
