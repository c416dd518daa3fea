// SPDX-License-Identifier: MIT
// main.cpp -- pluviota-records: the shared records server, its workers, and
// a replay checked from the command line.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records_server/database.h"
#include "records_server/front_end.h"
#include "records_server/options.h"
#include "records_server/workers.h"

namespace {

int Usage(const std::string& why) {
    std::fprintf(stderr, "pluviota-records: %s\n%s", why.c_str(), rserver::UsageText().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    rserver::ServerOptions options;
    options.pool.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string why;
    if (!rserver::ParseOptions(argc, argv, &options, &why)) return Usage(why);
    if (options.help) {
        std::fputs(rserver::UsageText().c_str(), stdout);
        return 0;
    }
    const rserver::FrontOptions& front = options.front;
    const rserver::PoolOptions& pool = options.pool;
    const std::string& data = options.data;
    const std::string& database = options.database;
    const bool worker = options.worker;
    if (!options.check.empty()) return rserver::RunCheck(options.check, static_cast<int>(options.repeat));
    if (!database.empty() && !data.empty()) return Usage("--data and --database: give one of them");
    if (database.empty() && data.empty()) return Usage("--data DIR or --database URL is needed");
    if (!database.empty() && !rserver::kPostgresBuilt)
        return Usage("this pluviota-records was built without PostgreSQL (libpqxx-dev was not found): "
                     "use --data DIR, or install libpqxx-dev (make records) and build again");
    if (worker && pool.workers == 0) return Usage("--worker runs 1 to 256 workers");
    if (options.workerChild) return rserver::RunWorker(data, database, pool.lease);

    // A client that goes away while it is answered must not stop the server.
    signal(SIGPIPE, SIG_IGN);
    // The folder holds every player's secret hash: for the server's user only.
    if (!data.empty() && mkdir(data.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "pluviota-records: --data %s: %s\n", data.c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<std::string> childDatabase =
        data.empty() ? std::vector<std::string>{"--database", database} : std::vector<std::string>{"--data", data};
    try {
        auto db = rserver::OpenDatabase(data, database);
        db->SetPlayerLimits(options.players);
        if (worker) {
            // Workers alone: supervised as a front end's are, woken by new
            // jobs from any front end.
            rserver::WorkerPool workers(db.get(), childDatabase, pool);
            for (;;)
                if (db->WaitForJobs(1.0)) workers.Wake();
        }
        int requeued = db->RequeueRunning();
        if (requeued) std::fprintf(stderr, "pluviota-records: %d unfinished checks queued again\n", requeued);
        rserver::WorkerPool workers(db.get(), childDatabase, pool);
        // Rounds posted to other front ends of a shared database wake this
        // one's workers too.
        std::atomic<bool> stop{false};
        std::thread waiter;
        if (!database.empty() && pool.workers > 0)
            waiter = std::thread([&] {
                while (!stop)
                    if (db->WaitForJobs(0.5)) workers.Wake();
            });
        bool served = rserver::RunFrontEnd(db.get(), &workers, front);
        stop = true;
        if (waiter.joinable()) waiter.join();
        return served ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pluviota-records: %s\n", e.what());
        return 1;
    }
}
