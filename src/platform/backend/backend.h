// SPDX-License-Identifier: MIT
// backend.h -- what a backend gives the platform layer: a place to show the
// frames (or none), events, pacing, keys and sound output. The window
// backend (window.cpp, page.cpp in a browser) and the headless one
// (headless.cpp) each fill one table; the shared code calls through it and
// never asks which one runs.
#pragma once

#include "platform/platform_control.h"

namespace plat {

struct Backend {
    // Opens what the backend shows the game in. False after one line on
    // stderr saying why; close is called then as well.
    bool (*open)(const char* caption, int iconId);
    void (*close)();
    void (*setCaption)(const char* caption);
    void (*centre)();
    // Handles pending events. Returns once the game may run its next pass:
    // while the window is inactive it holds, with the sounds paused.
    void (*pumpEvents)();
    // The pass that just drew is complete: the headless backend lets its
    // background loads finish here, so the next pass sees them done.
    void (*completePass)();
    // Shows the back buffer and waits for the next frame's time.
    void (*present)();
    // Fills keys[256] (already zeroed) with the keys held now.
    void (*readKeys)(int pass, unsigned char keys[256]);
    // Opens sound output; false when there is none at all.
    bool (*openAudio)();
    // Whether SDL should catch SIGINT and SIGTERM as a close of the window.
    bool catchSignals;
    // Whether present runs the loads itself, in the frame's spare time,
    // where there is no loading thread; else they run between passes.
    bool loadsInSpareTime;
};

extern const Backend kWindowBackend;
extern const Backend kHeadlessBackend;

// Settings of the headless backend, from PlatformUseHeadless.
extern HeadlessConfig gHeadlessConfig;

// State the backends report to the shared code.
struct FrameState {
    bool running = false;
    bool closed = false;  // the window was closed, or a close was requested
    int passNumber = 0;   // ScreenFlip calls since DxLib_Init
    // For the benchmarks: when the last present returned (sys::NowNanos),
    // and how long it took to put its picture on the display, without any
    // wait for the frame's time (set by the backend's present).
    long long presentEndNs = 0;
    long long showNs = 0;
};
extern FrameState gFrame;

// PlatformSetLoadsFinishEachPass.
bool LoadsFinishEachPass();

}  // namespace plat
