// SPDX-License-Identifier: MIT
// database.cpp -- what every database of the records server shares: the
// choice between them, the wait for jobs of one that cannot be told, and
// the reason a job given up on is rejected with.
#include <unistd.h>

#include <cmath>

#include "records_server/database.h"

namespace rserver {

bool Database::WaitForJobs(double seconds) {
    usleep(static_cast<useconds_t>(std::fmax(0, seconds) * 1e6));
    return false;
}

std::unique_ptr<Database> OpenDatabase(const std::string& folder, const std::string& url) {
    return url.empty() ? OpenSqlite(folder) : OpenPostgres(url);
}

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
        if (m.exact)
            j.later.push_back({m.id, "rejected",
                               "the same round as " + round(id) +
                                   (m.sameOwner ? ", which this player posted already" : ", posted first by another player")});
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

std::string LeaseReason(int expiries) {
    return "the check was given up: its worker stopped answering " + std::to_string(expiries) + " times";
}

}  // namespace rserver
