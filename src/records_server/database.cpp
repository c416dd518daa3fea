// SPDX-License-Identifier: MIT
// database.cpp -- what every database of the records server shares: the
// choice between them, the wait for jobs of one that cannot be told, and
// the reason a job given up on is rejected with.
#include <unistd.h>

#include <algorithm>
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

std::string LeaseReason(int expiries) {
    return "held for the operator: its worker stopped answering " + std::to_string(expiries) + " times";
}

const char kNameTakenReason[] = "this name belongs to another player";

StopDecision DecideStop(const JobStop& stop, const Retries& retries, int outsideBefore,
                        const std::string& failureBefore) {
    StopDecision d;
    d.outside = outsideBefore;
    d.failure = failureBefore;
    switch (stop.kind) {
        case JobStop::Silent:
            // The supervisor killed it for its silence: nothing about the round.
            d.counted = false;
            return d;
        case JobStop::Outside:
            // A kill or the system out of memory says nothing about the
            // replay: tried again later, and after the last try shown to a
            // person rather than rejected.
            d.outside = outsideBefore + 1;
            if (d.outside >= retries.maxOutside) {
                d.kind = StopDecision::Hold;
                d.reason = "held for the operator: its check was stopped " + std::to_string(d.outside) +
                           " times from outside (" + stop.what + ")";
                return d;
            }
            d.waitSeconds = retries.BackoffSeconds(d.outside);
            return d;
        case JobStop::Failed:
            // The replay itself is to blame only when a second worker
            // fails on it in the same way.
            if (failureBefore == stop.what) {
                d.kind = StopDecision::Reject;
                d.reason = "the check " + stop.what + " twice";
                return d;
            }
            d.failure = stop.what;
            d.waitSeconds = retries.BackoffSeconds(1);
            return d;
    }
    return d;
}

}  // namespace rserver
