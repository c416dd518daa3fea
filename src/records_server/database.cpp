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

std::string LeaseReason(int expiries) {
    return "the check was given up: its worker stopped answering " + std::to_string(expiries) + " times";
}

}  // namespace rserver
