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
// backend, then job after job taken from the database. A child of the front
// end (supervised) tells it on descriptor 3 which job it holds, wakes on a
// byte on its standard input and ends when that closes; a worker alone
// polls the database.
int RunWorker(const std::string& folder, bool supervised);

// Checks one replay file as a worker does, `repeat` times, and prints the
// verdict and the time taken (for operators and the benchmark).
int RunCheck(const std::string& file, int repeat);

struct PoolOptions {
    int workers = 2;
    double jobMinSeconds = 5;           // every job's time limit has this much at least
    double jobPassesPerSecond = 20000;  // and one second more for each this many passes
};

// The front end's workers, each a fork and exec of this program. A worker
// that runs past its job's time limit is killed and the round rejected; one
// that stops for another reason is restarted and its job tried once more,
// then rejected.
class WorkerPool {
   public:
    WorkerPool(Database* db, const std::string& folder, const PoolOptions& options);
    ~WorkerPool();
    // A new job was committed: idle workers look at once.
    void Wake();

   private:
    struct Worker;
    void Spawn(Worker& w);
    void Supervise();
    void Ended(Worker& w, const std::string& reason, bool timedOut);

    Database* db_;
    std::string folder_;
    std::string program_;
    PoolOptions options_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rserver
