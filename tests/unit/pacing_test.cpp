// SPDX-License-Identifier: MIT
// pacing_test.cpp -- the window's pacer against simulated displays: 60
// passes a second within 1 % whatever the retrace delivers, on the retrace
// where it gives 60.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend/pacing.h"

namespace {

using plat::PaceChange;
using plat::Pacer;

constexpr long long kSecond = 1000000000LL;
constexpr long long kFrame = plat::kPaceFrameNanos;

// A display as the presents see it: a retrace at hz (which may change
// over time), a rate it reports, and a driver that may accept vsync and
// not wait for it.
struct Display {
    double hz = 60;
    int reportedHz = 60;
    bool waits = true;
    long long origin = 3456789;  // the retrace's phase
    long long lastShown = 0;

    long long Period() const { return static_cast<long long>(kSecond / hz); }

    // When a present made at now returns: on the retrace, at the first one
    // at or after now that has not shown a frame yet; else at once.
    long long Present(long long now, bool vsync) {
        if (!vsync || !waits) return now + 200000;
        long long period = Period();
        long long k = (now - origin + period - 1) / period;
        long long at = origin + k * period;
        while (at <= lastShown) at += period;
        lastShown = at;
        return at;
    }
};

// A small deterministic jitter, so that no case passes by lucky alignment.
struct Jitter {
    uint32_t state = 12345;
    long long Next(long long most) {
        state = state * 1103515245u + 12345u;
        return static_cast<long long>((state >> 8) % static_cast<uint32_t>(most));
    }
};

struct PaceLog {
    std::vector<long long> presentedAt;  // when each pass's present returned
    std::vector<bool> onRetrace;         // whether it waited for the retrace
};

// Runs passes frame loop passes against the display; change(pass, display)
// may alter the display as the run goes.
template <typename Change>
PaceLog Simulate(Display display, int passes, bool canVsync, Change change) {
    Pacer pacer;
    Jitter jitter;
    long long now = kSecond;
    plat::PacerStart(pacer, now, canVsync, display.reportedHz);
    PaceLog run;
    for (int pass = 0; pass < passes; ++pass) {
        if (change(pass, display)) plat::PacerDisplayChanged(pacer);
        now += 800000 + jitter.Next(1500000);  // the pass's own work
        long long wake = plat::PacerBeforePresent(pacer, now);
        if (wake > now) now = wake + jitter.Next(300000);  // a sleep wakes a little late
        bool vsync = pacer.vsync;
        now = display.Present(now, vsync);
        run.presentedAt.push_back(now);
        run.onRetrace.push_back(vsync);
        switch (plat::PacerAfterPresent(pacer, now, display.reportedHz)) {
        case PaceChange::kVsyncOn: EXPECT_TRUE(pacer.vsync); break;
        case PaceChange::kVsyncOff: EXPECT_FALSE(pacer.vsync); break;
        case PaceChange::kNone: break;
        }
    }
    return run;
}

PaceLog Simulate(Display display, int passes, bool canVsync = true) {
    return Simulate(display, passes, canVsync, [](int, Display&) { return false; });
}

// Every stretch of 600 passes from the first to the last takes 10 s within 1 %.
void ExpectSixtyEverywhere(const PaceLog& run, int from, const std::string& what) {
    for (size_t i = from; i + 600 < run.presentedAt.size(); i += 60) {
        double seconds = (run.presentedAt[i + 600] - run.presentedAt[i]) / double(kSecond);
        ASSERT_NEAR(seconds, 10.0, 0.1) << what << ": passes " << i << " to " << i + 600;
    }
}

double RetraceShare(const PaceLog& run, int from) {
    int on = 0;
    for (size_t i = from; i < run.onRetrace.size(); ++i) on += run.onRetrace[i];
    return on / double(run.onRetrace.size() - from);
}

struct DisplayCase {
    const char* name;
    double hz;
    int reportedHz;
    bool waits;
    bool canVsync;
    double leastRetraceShare;  // after the first 10 s
    double mostRetraceShare;
};

TEST(Pacer, SixtyPassesASecondOnEveryDisplay) {
    const DisplayCase cases[] = {
        {"60 Hz", 60, 60, true, true, 1.0, 1.0},
        {"59.94 Hz", 59.94, 60, true, true, 1.0, 1.0},
        {"50 Hz, says so", 50, 50, true, true, 0.0, 0.0},
        {"49 Hz, says 60 (a nested compositor)", 49, 60, true, true, 0.0, 0.02},
        {"75 Hz", 75, 75, true, true, 1.0, 1.0},
        {"144 Hz", 144, 144, true, true, 1.0, 1.0},
        {"30 Hz, says 60", 30, 60, true, true, 0.0, 0.02},
        {"vsync accepted but never waits", 60, 60, false, true, 1.0, 1.0},
        {"no vsync at all (software renderer)", 60, 60, true, false, 0.0, 0.0},
        {"unknown rate, really 50 Hz", 50, 0, true, true, 0.0, 0.02},
    };
    for (const DisplayCase& c : cases) {
        Display display;
        display.hz = c.hz;
        display.reportedHz = c.reportedHz;
        display.waits = c.waits;
        PaceLog run = Simulate(display, 60 * 120, c.canVsync);
        ExpectSixtyEverywhere(run, 0, c.name);
        double share = RetraceShare(run, 600);
        EXPECT_GE(share, c.leastRetraceShare) << c.name;
        EXPECT_LE(share, c.mostRetraceShare) << c.name;
    }
}

TEST(Pacer, OnASixtyHertzRetraceEveryFrameShowsForExactlyOneRetrace) {
    Display display;
    PaceLog run = Simulate(display, 3600);
    for (size_t i = 1; i < run.presentedAt.size(); ++i)
        ASSERT_EQ(run.presentedAt[i] - run.presentedAt[i - 1], display.Period()) << "pass " << i;
}

TEST(Pacer, FollowsADisplayThatChangesItsRateOrIsLeftForAnother) {
    // 60 Hz, then the window goes to a 49 Hz monitor that still says 60,
    // then to one at 144 Hz, then back to 60.
    auto change = [](int pass, Display& d) {
        struct Step {
            int pass;
            double hz;
            int reported;
        };
        const Step steps[] = {{1800, 49, 60}, {5300, 144, 144}, {9000, 60, 60}};
        for (const Step& s : steps)
            if (pass == s.pass) {
                d.hz = s.hz;
                d.reportedHz = s.reported;
                return true;
            }
        return false;
    };
    Display display;
    PaceLog run = Simulate(display, 12600, true, change);
    ExpectSixtyEverywhere(run, 0, "changing display");
    // Back on the retrace soon after each move to a display that gives 60.
    EXPECT_GT(RetraceShare(PaceLog{{run.presentedAt.begin() + 5310, run.presentedAt.begin() + 9000},
                               {run.onRetrace.begin() + 5310, run.onRetrace.begin() + 9000}},
                           0),
              0.99);
    EXPECT_TRUE(run.onRetrace.back());
}

TEST(Pacer, AStallRestartsTheCountInsteadOfRacing) {
    Pacer pacer;
    plat::PacerStart(pacer, 0, false, 60);
    long long now = 0;
    for (int i = 0; i < 10; ++i) now = plat::PacerBeforePresent(pacer, now);
    now += 2 * kSecond;  // a debugger, a dragged window
    long long wake = plat::PacerBeforePresent(pacer, now);
    EXPECT_LE(wake, now);
    EXPECT_GT(plat::PacerBeforePresent(pacer, now), now) << "the next pass waits its frame again";
}

}  // namespace
