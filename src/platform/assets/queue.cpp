// SPDX-License-Identifier: MIT
// queue.cpp -- background loading: the queue of requested loads, the
// worker thread that decodes them, the count the game waits on, and the
// start and end of the whole asset side. The queue knows the kinds of asset
// only through their tables (kinds.h).
//
// Where no thread can be started, the loads run on the frame loop's own
// thread instead, a step at a time (a picture, or a part of a sound): all
// of them between two passes, or as many steps as the frame has time for
// where the backend runs them in its spare time. The game sees the same
// count going down, only later.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/assets/assets.h"
#include "platform/assets/kinds.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/report.h"
#include "platform/sys/sys.h"

namespace plat {

std::mutex gAssetLock;

namespace {

constexpr int kMaxJobs = 1024;
// How long shutdown waits for a decode under way before leaving it behind.
constexpr auto kShutdownWait = std::chrono::milliseconds(800);

struct Job {
    const AssetKind* kind;
    int slot;
};

// One worker's life. A worker left behind at shutdown keeps its own quit
// flag, so it can never publish into the slots of a later start.
struct Worker {
    bool quit = false;
    bool finished = false;
    std::thread thread;
};

// Never destroyed: a library that ends the program with exit() from the
// frame loop (Xlib does when the display goes away) would otherwise wait
// forever in their destructors for the worker still waiting on them.
std::condition_variable& gWork = *new std::condition_variable;
std::condition_variable& gDone = *new std::condition_variable;
Job gJobs[kMaxJobs];
int gJobHead = 0, gJobCount = 0;
std::atomic<int> gPending{0};
bool gAsync = false;
bool gInitialised = false;
// The kinds of asset, in the order they are released at the end.
constexpr int kMaxKinds = 4;
const AssetKind* gKinds[kMaxKinds];
int gKindCount = 0;
// Never destroyed at exit: a thread object still joinable when static
// destructors run would end the program with an abort.
Worker* gWorker = nullptr;

bool TakeJob(Job* job) {
    if (gJobCount == 0) return false;
    *job = gJobs[gJobHead];
    gJobHead = (gJobHead + 1) % kMaxJobs;
    --gJobCount;
    return true;
}

// A job never started, or stepped part of the way, dropped with its slot.
// Called with gAssetLock held.
void DropJob(const Job& job) {
    if (job.kind->forget) job.kind->forget(job.slot);
    job.kind->slot(job.slot).state.store(kFree);
}

void WorkerMain(Worker* self) {
    std::unique_lock<std::mutex> lock(gAssetLock);
    for (;;) {
        gWork.wait(lock, [self] { return self->quit || gJobCount > 0; });
        if (self->quit) break;
        Job job;
        TakeJob(&job);
        lock.unlock();
        RunLoad(*job.kind, job.slot, &self->quit);
        lock.lock();
        if (self->quit) break;
        gPending.fetch_sub(1);
        gDone.notify_all();
    }
    self->finished = true;
    gDone.notify_all();
}

// The load being run a step at a time (only where there is no worker).
Job gSteppingJob;
bool gHaveStepping = false;

// The loads queued so far, run here (only where there is no worker).
void RunQueuedLoads() {
    while (RunLoadStep()) {
    }
}

}  // namespace

void Enqueue(const AssetKind& kind, int slot) {
    gJobs[(gJobHead + gJobCount) % kMaxJobs] = Job{&kind, slot};
    ++gJobCount;
    gPending.fetch_add(1);
    gWork.notify_one();
}

bool AsyncLoading() { return gAsync; }

namespace {
bool gSkipDecoding = false;
}  // namespace

bool SkipDecoding() { return gSkipDecoding; }
bool AssetsRunning() { return gInitialised; }

bool AssetsInit(const AssetKind* const* kinds, int count) {
    gKindCount = 0;
    for (int i = 0; i < count && i < kMaxKinds; ++i) gKinds[gKindCount++] = kinds[i];
    gJobHead = gJobCount = 0;
    gHaveStepping = false;
    gPending = 0;
    gAsync = false;
    gWorker = nullptr;
    if (sys::ThreadsAvailable()) {
        auto* worker = new Worker;
        try {
            worker->thread = std::thread(WorkerMain, worker);
            gWorker = worker;
        } catch (const std::system_error& e) {
            delete worker;
            std::fprintf(stderr, "pluviota: no loading thread (%s); loading between frames\n", e.what());
        }
    }
    gInitialised = true;
    return true;
}

void AssetsShutdown() {
    if (!gInitialised) return;
    {
        std::unique_lock<std::mutex> lock(gAssetLock);
        // Loads not yet started are dropped; one under way may finish.
        Job job;
        if (gHaveStepping) {
            // A sound decoded part of the way is dropped with its decoding.
            DropJob(gSteppingJob);
            gHaveStepping = false;
        }
        while (TakeJob(&job)) DropJob(job);
        if (gWorker) {
            gWorker->quit = true;
            gWork.notify_all();
            Worker* worker = gWorker;
            bool done = gDone.wait_for(lock, kShutdownWait, [worker] { return worker->finished; });
            lock.unlock();
            if (done) {
                worker->thread.join();
                delete worker;
            } else {
                // A decode that takes longer is left to finish on its own;
                // it only touches its own data once it sees quit.
                worker->thread.detach();
            }
            gWorker = nullptr;
        }
    }
    for (int i = 0; i < gKindCount; ++i) gKinds[i]->shutdown();
    gPending = 0;
    gInitialised = false;
}

bool RunLoadStep() {
    if (!gInitialised || gWorker) return false;
    std::unique_lock<std::mutex> lock(gAssetLock);
    if (!gHaveStepping && !TakeJob(&gSteppingJob)) return false;
    gHaveStepping = true;
    const Job job = gSteppingJob;
    lock.unlock();
    static const bool kNeverQuit = false;
    bool over = true;
    if (job.kind->step) over = job.kind->step(job.slot);
    else RunLoad(*job.kind, job.slot, &kNeverQuit);
    lock.lock();
    if (over) {
        gHaveStepping = false;
        gPending.fetch_sub(1);
    }
    return gHaveStepping || gJobCount > 0;
}

bool LoadStepsQueued() {
    std::lock_guard<std::mutex> lock(gAssetLock);
    return gInitialised && !gWorker && (gHaveStepping || gJobCount > 0);
}

void RunLoadsBetweenPasses() {
    if (gInitialised && !gWorker) RunQueuedLoads();
}

void WaitForLoads() {
    if (!gWorker) {
        RunLoadsBetweenPasses();
        return;
    }
    std::unique_lock<std::mutex> lock(gAssetLock);
    gDone.wait(lock, [] { return gPending.load() == 0; });
}

}  // namespace plat

using namespace plat;

int SetUseASyncLoadFlag(int flag) {
    gAsync = flag != 0;
    return 0;
}

namespace {
PlatformLoadAnswer gLoadAnswer = kLoadAnswerLive;
bool gLoadsSeenPending = false;
}  // namespace

int GetASyncLoadNum() {
    if (gLoadAnswer == kLoadAnswerDone) {
        WaitForLoads();
        return 0;
    }
    int pending = gPending.load();
    if (gLoadAnswer == kLoadAnswerPending && pending < 1) pending = 1;
    if (pending > 0) gLoadsSeenPending = true;
    return pending;
}

bool PlatformTakeLoadsSeenPending() {
    bool seen = gLoadsSeenPending;
    gLoadsSeenPending = false;
    return seen;
}

void PlatformSetLoadAnswer(PlatformLoadAnswer answer) { gLoadAnswer = answer; }

void PlatformSetSkipDecoding(bool skip) { gSkipDecoding = skip; }

void PlatformReleaseAllAssets() {
    for (int i = 0; i < gKindCount; ++i) ReleaseAll(*gKinds[i]);
}
