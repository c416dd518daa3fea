// SPDX-License-Identifier: MIT
// session_fit_test.cpp -- which rounds a session token refuses, and which it marks live.
#include <gtest/gtest.h>

#include <set>

#include "records_server/secrets.h"
#include "records_server/session_fit.h"

namespace {

using rserver::FitSession;
using rserver::SessionFit;

struct Case {
    const char* what;
    double age;  // seconds since the session began, by the server's clock
    uint32_t roundFrames;
    uint32_t sessionPasses;
    SessionFit fit;
};

// A 60-second round at the end of a 100-second session, unless said.
const Case kCases[] = {
    {"posted as soon as it ended", 100.5, 3600, 6000, SessionFit::Live},
    {"2 % fast clocks still live", 98.01, 3600, 6000, SessionFit::Live},
    {"more than 2 % fast: not live", 97.99, 3600, 6000, SessionFit::NotLive},
    {"2 % slow and posted within the upload's seconds", 104.99, 3600, 6000, SessionFit::Live},
    {"posted after the upload's seconds", 105.01, 3600, 6000, SessionFit::NotLive},
    {"posted a minute later", 161.99, 3600, 6000, SessionFit::NotLive},
    {"played at half speed", 200, 3600, 6000, SessionFit::NotLive},
    {"shared the next day", 86400, 3600, 6000, SessionFit::NotLive},
    {"token asked for mid-session", 70, 3600, 6000, SessionFit::NotLive},
    {"token younger than the round, by 2 %", 58.81, 3600, 6000, SessionFit::NotLive},
    {"token younger than the round, beyond 2 %", 58.79, 3600, 6000, SessionFit::Refused},
    {"token made after the round", 0.5, 3600, 6000, SessionFit::Refused},
    {"the round is the whole session", 60.2, 3600, 3600, SessionFit::Live},

    // An 11-second round in a 12.65-second session, as the replay driver
    // makes one in half a second.
    {"posted as its session would have ended", 12.9, 685, 759, SessionFit::Live},
    {"posted 3 s after", 15.65 + 0.2, 685, 759, SessionFit::Live},
    {"posted 5 s after", 17.65, 685, 759, SessionFit::NotLive},
    {"its round played at a sixth of real speed", (759 - 685) / 60.0 + 685 / 60.0 * 6, 685, 759,
     SessionFit::NotLive},

    // An hour's session: 2 % of it would be 72 s to play slowly in.
    {"an hour, posted at once", 3600.5, 3600, 216000, SessionFit::Live},
    {"an hour on a 59.94 Hz display, 0.1 % slow", 3603.6 + 0.5, 3600, 216000, SessionFit::Live},
    {"an hour, 5 s slow and posted within the upload's seconds", 3607.99, 3600, 216000, SessionFit::Live},
    {"an hour, 9 s slow", 3609, 3600, 216000, SessionFit::NotLive},
    {"an hour, 2 % slow", 3672, 3600, 216000, SessionFit::NotLive},
    {"an hour, 5 s fast", 3595.01, 3600, 216000, SessionFit::Live},
    {"an hour, its token a minute late", 3540, 3600, 216000, SessionFit::NotLive},
};

TEST(SessionFit, RefusesYoungTokensAndMarksOnlyRealTimeSessions) {
    for (const Case& c : kCases)
        EXPECT_EQ(FitSession(c.age, c.roundFrames, c.sessionPasses), c.fit) << c.what;
}

TEST(SessionToken, IsFreshRandomHexEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string token = rserver::NewSessionToken();
        EXPECT_TRUE(rserver::ValidSessionToken(token)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 64u);
    for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                            "0123456789abcdef0123456789abcdef0", "../../../../etc/passwd/0123456789"})
        EXPECT_FALSE(rserver::ValidSessionToken(bad)) << bad;
}

}  // namespace
