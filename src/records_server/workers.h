// SPDX-License-Identifier: MIT
// workers.h -- the processes that run replays again: the worker's own loop,
// and the pool of them the front end starts, times and restarts.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records_server/database.h"

namespace rserver {

// A worker's whole life: the platform layer started once on the headless
// backend, then job after job taken from the database (--data DIR, or
// --database URL when url is not empty), each held under `lease`. It is
// always a pool's child: it tells its supervisor on descriptor 3 which job
// it holds, and that it is alive (a line every half second, whatever it is
// doing), wakes on a byte on its standard input and ends when that closes.
int RunWorker(const std::string& folder, const std::string& url, const Lease& lease);

// Checks one replay file as a worker does, `repeat` times, and prints the
// verdict and the time taken (for operators and the benchmark).
int RunCheck(const std::string& file, int repeat);

struct PoolOptions {
    int workers = 2;
    Lease lease;       // each job's time limit, and how long past it a claim holds
    Retries retries;   // how a job whose worker was stopped from outside is tried again
    double silenceSeconds = 3;  // a worker silent this long (stopped, hung) is killed and replaced
};

// The workers of a front end or of `--worker`, each a fork and exec of this
// program on the same database (its options, e.g. {"--data", DIR}). A worker
// that runs past its job's time limit is killed, one that stops answering is
// killed, and one that stops for any other reason is restarted; its job is
// tried again, and judged as Database::FailJob says.
class WorkerPool {
   public:
    WorkerPool(Database* db, const std::vector<std::string>& database, const PoolOptions& options);
    ~WorkerPool();
    // A new job was committed: idle workers look at once.
    void Wake();

   private:
    struct Worker;
    void Spawn(Worker& w);
    void Supervise();
    void Ended(Worker& w, const JobStop& stop);

    Database* db_;
    std::string program_;
    std::vector<std::string> args_;  // a child's command line
    PoolOptions options_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rserver
