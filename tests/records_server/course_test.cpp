// SPDX-License-Identifier: MIT
// course_test.cpp -- a round's course: what its digest and path keep, what counts as near, and who keeps a course.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/rain.h"
#include "records_server/database.h"
#include "session/course.h"

namespace {

using rserver::CourseMatch;
using rserver::JudgeCourse;

// A round at rest to its step `steps`, the bucket moved as move(step) says
// (in pixels) and one drop falling; edit(step) may change the state after
// a step before it is taken in.
template <class Move, class Edit>
RoundCourse Play(uint32_t steps, Move move, Edit edit) {
    InitRain();
    CourseRecorder c;
    c.Begin(2);
    for (uint32_t step = 1; step <= steps; ++step) {
        c.Pass();  // a pass that does not step: the wait, a pause
        elapsedFrames += 1;
        frameCount += 1;
        bucket.x += move(step);
        raindrops[0].active = true;
        raindrops[0].y = 8.0 * step;
        edit(step);
        c.Pass();
    }
    return c.Finish();
}

RoundCourse AtRest(uint32_t steps) {
    return Play(steps, [](uint32_t) { return 0.0; }, [](uint32_t) {});
}

TEST(Course, TheDigestFollowsTheStateAndNothingElse) {
    const RoundCourse rest = AtRest(300);
    EXPECT_EQ(rest.steps, 300u) << "passes that do not step are not steps";
    EXPECT_EQ(rest.hash, AtRest(300).hash);
    EXPECT_EQ(rest.rain, AtRest(300).rain);
    EXPECT_NE(rest.hash, AtRest(299).hash);
    // One drop a tenth of a pixel off from step 150 on: another course, the same rain.
    RoundCourse drop = Play(300, [](uint32_t) { return 0.0; }, [](uint32_t s) {
        if (s >= 150) raindrops[0].y += 0.1;
    });
    EXPECT_NE(drop.hash, rest.hash);
    EXPECT_EQ(drop.rain, rest.rain);
    RoundCourse moved = Play(300, [](uint32_t s) { return s == 10 ? 10.0 : 0.0; }, [](uint32_t) {});
    EXPECT_NE(moved.hash, rest.hash);
    // Another state of the generator at the start is another rain.
    InitRain();
    GameRand();
    CourseRecorder other;
    other.Begin(2);
    EXPECT_NE(other.Finish().rain, rest.rain);
}

TEST(Course, ThePathGivesTheBucketAtEveryStep) {
    auto move = [](uint32_t s) { return s % 7 < 3 ? 10.0 : s % 11 == 0 ? -10.0 : 0.0; };
    RoundCourse c = Play(1000, move, [](uint32_t) {});
    std::vector<int> xs;
    ASSERT_TRUE(ReadBucketPath(c.path, c.steps, &xs));
    ASSERT_EQ(xs.size(), 1000u);
    double x = kBucketStartX;
    for (uint32_t s = 1; s <= 1000; ++s) {
        x += move(s);
        ASSERT_EQ(xs[s - 1], static_cast<int>(x)) << "step " << s;
    }
    // A bucket at rest through a long round is a few bytes.
    EXPECT_LE(AtRest(100000).path.size(), 8u);
    // Paths that do not hold the steps they are said to hold.
    EXPECT_FALSE(ReadBucketPath(c.path, 999, &xs));
    EXPECT_FALSE(ReadBucketPath(c.path, 1001, &xs));
    std::vector<uint8_t> cut(c.path.begin(), c.path.end() - 1);
    EXPECT_FALSE(ReadBucketPath(cut, 1000, &xs));
    EXPECT_FALSE(ReadBucketPath({}, 0, &xs));
    EXPECT_FALSE(ReadBucketPath({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, &xs));
}

TEST(Course, NearPaths) {
    const std::vector<int> base(1000, 400);
    auto with = [&](size_t count, int off, size_t length = 1000) {
        std::vector<int> p(base.begin(), base.begin() + std::min(length, base.size()));
        p.resize(length, 400);
        for (size_t i = 0; i < count && i < p.size(); ++i) p[i] += off;
        return p;
    };
    struct Case {
        const char* what;
        std::vector<int> other;
        bool near;
    };
    const Case cases[] = {
        {"the same path", base, true},
        {"one step of the bucket off everywhere", with(1000, 10), true},
        {"two steps off everywhere", with(1000, 20), false},
        {"far off on 5 % of the steps", with(50, 300), true},
        {"far off on 5.1 %", with(51, 300), false},
        {"95 % of the length, the same places", with(0, 0, 950), true},
        {"94.9 %", with(0, 0, 949), false},
        {"longer by a twentieth", with(0, 0, 1052), true},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathsNear(base, c.other), c.near) << c.what;
        EXPECT_EQ(PathsNear(c.other, base), c.near) << c.what << ", the other way";
    }
    uint32_t least, most;
    rserver::NearSteps(1000, &least, &most);
    EXPECT_EQ(least, 950u);
    EXPECT_EQ(most, 1052u);
    EXPECT_TRUE(LengthsNear(least, 1000) && LengthsNear(most, 1000));
    EXPECT_FALSE(LengthsNear(least - 1, 1000) || LengthsNear(most + 1, 1000));
}

TEST(Course, TheFirstPosterKeepsACourse) {
    struct Case {
        const char* what;
        int64_t id;
        std::vector<CourseMatch> matches;
        const char* state;
        const char* reason;
        size_t later;  // rounds after it that give way
    };
    const Case cases[] = {
        {"no match", 5, {}, "verified", "", 0},
        {"another player's before it", 5, {{3, false, true}, {2, false, true}}, "rejected",
         "the same round as round 2, posted first by another player", 0},
        {"its own player's before it", 5, {{4, true, true}}, "rejected",
         "the same round as round 4, which this player posted already", 0},
        {"another's copy wins over its own", 5, {{2, true, true}, {4, false, true}}, "rejected",
         "the same round as round 4, posted first by another player", 0},
        {"near another's", 5, {{3, false, false}}, "held",
         "held for the operator: its course is near that of round 3, posted first by another player", 0},
        {"a copy wins over a near one", 5, {{1, false, false}, {3, false, true}}, "rejected",
         "the same round as round 3, posted first by another player", 0},
        {"near its own: no theft", 5, {{3, true, false}}, "verified", "", 0},
        {"judged before it, posted after", 5, {{7, false, true}, {8, false, false}, {9, true, false}}, "verified",
         "", 2},
    };
    for (const Case& c : cases) {
        rserver::CourseJudgement j = JudgeCourse(c.id, c.matches);
        EXPECT_EQ(j.state, c.state) << c.what;
        EXPECT_EQ(j.reason, c.reason) << c.what;
        EXPECT_EQ(j.later.size(), c.later) << c.what;
    }
    rserver::CourseJudgement j = JudgeCourse(5, {{7, false, true}, {8, false, false}});
    ASSERT_EQ(j.later.size(), 2u);
    EXPECT_EQ(j.later[0].state, "rejected");
    EXPECT_EQ(j.later[0].reason, "the same round as round 5, posted first by another player");
    EXPECT_EQ(j.later[1].state, "held");
}

}  // namespace
