// SPDX-License-Identifier: MIT
// copies.cpp -- who keeps a course: the first to post it, and what a round
// after it that has the same course, or a near one, becomes.
#include <cmath>

#include "records_server/database.h"

namespace rserver {

CourseJudgement JudgeCourse(int64_t id, const std::vector<CourseMatch>& matches) {
    const CourseMatch* before[3] = {nullptr, nullptr, nullptr};  // another's, the same player's, a near one
    for (const CourseMatch& m : matches) {
        if (m.id >= id) continue;
        int kind = !m.exact ? 2 : m.sameOwner ? 1 : 0;
        if (!m.exact && m.sameOwner) continue;  // near one's own round: no theft
        if (!before[kind] || m.id < before[kind]->id) before[kind] = &m;
    }
    CourseJudgement j;
    auto round = [](int64_t n) { return "round " + std::to_string(n); };
    if (before[0]) {
        j.state = "rejected";
        j.reason = "the same round as " + round(before[0]->id) + ", posted first by another player";
        return j;
    }
    if (before[1]) {
        j.state = "rejected";
        j.reason = "the same round as " + round(before[1]->id) + ", which this player posted already";
        return j;
    }
    if (before[2]) {
        j.state = "held";
        j.reason = "held for the operator: its course is near that of " + round(before[2]->id) +
                   ", posted first by another player";
    }
    // Rounds posted after this one but judged before it (another worker
    // was faster) give way to it.
    for (const CourseMatch& m : matches) {
        if (m.id <= id || (!m.exact && m.sameOwner)) continue;
        const char* whose = m.sameOwner ? ", which this player posted already" : ", posted first by another player";
        if (m.exact)
            j.later.push_back({m.id, "rejected", "the same round as " + round(id) + whose});
        else
            j.later.push_back({m.id, "held",
                               "held for the operator: its course is near that of " + round(id) +
                                   ", posted first by another player"});
    }
    return j;
}

void NearSteps(uint32_t steps, uint32_t* least, uint32_t* most) {
    *least = static_cast<uint32_t>(std::ceil(steps * kNearLength));
    *most = static_cast<uint32_t>(std::floor(steps / kNearLength));
}

}  // namespace rserver
