// SPDX-License-Identifier: MIT
// session_fit_test.cpp -- which rounds a session token refuses, and which it marks live.
#include <gtest/gtest.h>

#include <set>

#include "records_server/rules.h"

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
    {"posted within the upload minute", 161.99, 3600, 6000, SessionFit::Live},
    {"posted after the upload minute", 162.01, 3600, 6000, SessionFit::NotLive},
    {"played at half speed", 200, 3600, 6000, SessionFit::NotLive},
    {"shared the next day", 86400, 3600, 6000, SessionFit::NotLive},
    {"token asked for mid-session", 70, 3600, 6000, SessionFit::NotLive},
    {"token younger than the round, by 2 %", 58.81, 3600, 6000, SessionFit::NotLive},
    {"token younger than the round, beyond 2 %", 58.79, 3600, 6000, SessionFit::Refused},
    {"token made after the round", 0.5, 3600, 6000, SessionFit::Refused},
    {"the round is the whole session", 60.2, 3600, 3600, SessionFit::Live},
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
