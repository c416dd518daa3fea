// SPDX-License-Identifier: MIT
// workers.cpp -- the worker loop and the front end's pool of worker processes.
#include "records_server/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "verify/verify.h"

namespace rserver {
namespace {

using Clock = std::chrono::steady_clock;

// Told to the front end on descriptor 3, one line at a time, from the
// worker's loop and from its heartbeat.
std::mutex gReportMutex;

// The lock is held until the whole line is out, so a beat cannot land in the middle of a job line.
// A short write goes on from where it stopped; an error other than EINTR drops the rest of the
// line.
void Report(const std::string& line) {
    std::lock_guard<std::mutex> lock(gReportMutex);
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(3, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// "beat" on descriptor 3 every half second while the worker lives, in a
// job or not: a worker its supervisor stops hearing is stopped or hung, and
// may hold the database's write lock.
class Heartbeat {
   public:
    Heartbeat() : thread_([this] { Beat(); }) {}
    ~Heartbeat() {
        {
            // Set under the lock, so the change cannot fall between Beat's test of stop_ and its
            // wait, where the notification would be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

   private:
    void Beat() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            Report("beat");
            // The wait gives up the lock, which lets the destructor set stop_ and end the wait at
            // once. A spurious wake-up costs only an extra beat.
            wake_.wait_for(lock, std::chrono::milliseconds(500));
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Declared last, so that the mutex, the condition and stop_ exist before the thread that uses
    // them starts.
    std::thread thread_;
};

// How a worker's end, while it held a job, is judged: a crashing signal may
// be the replay's doing, any other signal came from outside.
JobStop StopOf(int status) {
    // Sees only workers that ended by themselves or by another's signal: when Supervise kills one,
    // it passes its own reason to Ended. A SIGKILL found here is therefore Outside, while any
    // plain exit, even with status 0, is Failed.
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const std::string what = "signal " + std::to_string(sig);
        switch (sig) {
            case SIGSEGV: case SIGABRT: case SIGFPE: case SIGBUS: case SIGILL: case SIGSYS: case SIGTRAP:
                return {JobStop::Failed, "stopped (" + what + ")"};
            default:
                return {JobStop::Outside, what};
        }
    }
    return {JobStop::Failed, "stopped (exit status " + std::to_string(WEXITSTATUS(status)) + ")"};
}

// An empty text stands for a round that passed, so a rejection without a reason is given one.
std::string Verdict(const ReplayCheck& check) {
    if (check.ok) return "";
    return check.why.empty() ? "the replay does not prove its round" : check.why;
}

}  // namespace

// Claims a job, verifies it, records the verdict and looks again, sleeping only when there is
// nothing to claim. Returns 1 when the database or the verifier does not start, and 0 once its
// standard input is closed.
int RunWorker(const std::string& folder, const std::string& url, const Lease& lease) {
    // A worker never outlives its supervisor: the job comes back to the queue.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come; a parent of 1 shows that
    // it is already gone.
    if (getppid() == 1) return 0;
    // Started before the database is opened, so that a slow start is not taken for silence.
    Heartbeat heartbeat;
    std::unique_ptr<Database> db;
    try {
        db = OpenDatabase(folder, url);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pluviota-records: worker: %s\n", e.what());
        return 1;
    }
    if (!StartVerifier()) {
        std::fprintf(stderr, "pluviota-records: worker: the platform layer did not start\n");
        return 1;
    }
    // Claims name the machine and the process, for the operator who reads
    // which worker gave a verdict.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    // The random part keeps claims apart when a process id is used again, and the counter keeps
    // apart those of one worker: "host-4242-11259375-1", then the same ending in -2.
    std::random_device random;
    const std::string self =
        std::string(host) + "-" + std::to_string(getpid()) + "-" + std::to_string(random() & 0xFFFFFF) + "-";
    uint64_t count = 0;
    for (;;) {
        ClaimedJob job;
        bool got = false;
        // Said first: a worker killed after its claim is committed and
        // before it says which job it took still has its job given back.
        const std::string claim = self + std::to_string(++count);
        Report("claim " + claim);
        // An error leaves got false, so the loop goes on to the poll below and does not retry at
        // once.
        try {
            got = db->ClaimJob(claim, lease, &job);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pluviota-records: worker: %s\n", e.what());
        }
        if (got) {
            // From this line on the supervisor holds the worker busy, and it works out the time
            // limit from the passes, so it must be sent before the verification starts.
            Report("job " + std::to_string(job.id) + " " + job.claim + " " + std::to_string(job.passes));
            ReplayCheck check = VerifyReplay(job.replay);
            // A database error is only logged, and "done" is sent all the same: the supervisor
            // must stop timing a job that is no longer running.
            try {
                bool ours =
                    db->FinishJob(job.id, job.claim, check.ok, check.verifiedFrames, Verdict(check), check.course);
                std::fprintf(stderr, "pluviota-records: round %" PRId64 " %s by %s\n", job.id,
                             !ours ? "checked too late: its lease had run out, the verdict is dropped"
                             : check.ok ? "verified"
                                        : "rejected",
                             job.claim.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "pluviota-records: worker: %s\n", e.what());
            }
            Report("done");
            continue;
        }
        // Nothing queued: wait for a wake-up, and look again now and then
        // in case one was missed or a lease ran out.
        pollfd p{0, POLLIN, 0};
        int r = poll(&p, 1, 1000);
        if (r > 0) {
            // Takes up to 64 wake-ups at once, since a single look at the queue answers them all.
            // Reading nothing means that the other end of the pipe is closed.
            char buf[64];
            ssize_t n = read(0, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the supervisor is gone
        }
    }
    StopVerifier();
    return 0;
}

// Returns 0 for a verified replay, 1 for a rejected one, and 2 when the file cannot be read or the
// verifier does not start. The verdict printed is that of the last repeat.
int RunCheck(const std::string& file, int repeat) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "pluviota-records: --check %s: cannot read it\n", file.c_str());
        return 2;
    }
    if (!StartVerifier()) return 2;
    ReplayCheck check;
    auto start = Clock::now();
    uint64_t passes = 0;
    // Each repeat also decodes the replay to count its passes, so the rates printed include that
    // second decoding.
    for (int i = 0; i < repeat; ++i) {
        check = VerifyReplay(bytes);
        records::Replay replay;
        std::string why;
        if (records::DecodeReplay(bytes.data(), bytes.size(), &replay, &why)) passes += replay.header.sessionPasses;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    StopVerifier();
    std::printf("%s: %s, %u frames verified, %u claimed\n", file.c_str(), check.ok ? "verified" : "rejected",
                check.verifiedFrames, check.claimedFrames);
    if (!check.ok) std::printf("reason: %s\n", check.why.c_str());
    else std::printf("course %s of rain %s, %u steps\n", check.course.hash.c_str(), check.course.rain.c_str(),
                     check.course.steps);
    std::printf("%d checks in %.3f s: %.1f replays/s, %.0f passes/s\n", repeat, seconds, repeat / seconds,
                passes / seconds);
    return check.ok ? 0 : 1;
}

// A pid of -1 means no process, and restartAt is then the earliest time for a new one. The buffer
// keeps an unfinished line between reads. job, limitSeconds and deadline count only while busy is
// set; claim is known earlier, from the "claim" line.
struct WorkerPool::Worker {
    pid_t pid = -1;
    int wake = -1;    // its standard input
    int report = -1;  // its descriptor 3
    std::string buffer;
    bool busy = false;
    int64_t job = 0;
    std::string claim;
    double limitSeconds = 0;
    Clock::time_point deadline;
    Clock::time_point started;
    Clock::time_point restartAt;
    Clock::time_point heard;  // its last line
};

// The arguments must be complete before the first Spawn, which passes them on, and the thread
// starts last, so the first workers are spawned without the lock. readlink ends its text with no
// zero, hence the explicit length.
WorkerPool::WorkerPool(Database* db, const std::vector<std::string>& database, const PoolOptions& options)
    : db_(db), options_(options) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    program_ = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("pluviota-records");
    // 17 significant digits bring a double back exactly, so a worker computes with the same lease
    // as its supervisor.
    auto number = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    args_ = {program_, "--worker-child"};
    args_.insert(args_.end(), database.begin(), database.end());
    const Lease& l = options_.lease;
    for (const auto& [option, value] : {std::pair{"--job-min-seconds", number(l.minSeconds)},
                                        std::pair{"--job-passes-per-second", number(l.passesPerSecond)},
                                        std::pair{"--lease-margin", number(l.marginSeconds)},
                                        std::pair{"--lease-expiries", std::to_string(l.maxExpiries)}}) {
        args_.push_back(option);
        args_.push_back(value);
    }
    for (int i = 0; i < options_.workers; ++i) {
        workers_.push_back(std::make_unique<Worker>());
        Spawn(*workers_.back());
    }
    thread_ = std::thread([this] { Supervise(); });
}

// The supervising thread is joined first; otherwise it could replace or reap the workers being
// ended here. Each process is then waited for, so none stays a zombie.
WorkerPool::~WorkerPool() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& w : workers_) {
        if (w->wake >= 0) close(w->wake);  // the worker ends after its job
        if (w->report >= 0) close(w->report);
        if (w->pid > 0) {
            kill(w->pid, SIGTERM);
            waitpid(w->pid, nullptr, 0);
        }
    }
}

// Runs with mutex_ held, or before the supervising thread exists. Close-on-exec keeps these pipe
// ends out of workers started later: a sibling holding the write end of wake would hide the end of
// file that tells a worker its supervisor is gone.
void WorkerPool::Spawn(Worker& w) {
    int wake[2], report[2];
    if (pipe2(wake, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(wake[0]);
        close(wake[1]);
        return;
    }
    // Built before the fork, because the child may not allocate memory. The pointers lead into
    // args_, so the strings must stay as they are until then.
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(wake[0], 0);
        dup2(report[1], 3);
        // dup2 clears close-on-exec on its copy, but does nothing when both descriptors are the
        // same number. Clearing it here covers that case too, where the pipe would otherwise close
        // at exec.
        fcntl(0, F_SETFD, 0);
        fcntl(3, F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent gives up the child's ends. With its own copy of report[1] open, it would get no
    // end of file when the worker dies.
    close(wake[0]);
    close(report[1]);
    if (pid < 0) {
        close(wake[1]);
        close(report[0]);
        w.pid = -1;
        w.restartAt = Clock::now() + std::chrono::seconds(1);
        return;
    }
    // Wake writes with mutex_ held and must not block on a full pipe. A byte lost that way does no
    // harm, as the worker has others waiting.
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
    w.pid = pid;
    w.wake = wake[1];
    w.report = report[0];
    w.buffer.clear();
    w.busy = false;
    w.claim.clear();
    w.started = w.heard = Clock::now();
}

// A busy worker is passed over, since it looks at the queue again by itself after its job. Several
// idle ones may wake for one job; those that get nothing go back to waiting.
void WorkerPool::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : workers_)
        if (w->wake >= 0 && !w->busy) (void)!write(w->wake, "j", 1);
}

// Call it with mutex_ held and the process already reaped, since pid is forgotten here. A worker
// that ended between its "claim" and "job" lines is not busy, so its job goes by the claim alone,
// with 0 as its id.
void WorkerPool::Ended(Worker& w, const JobStop& stop) {
    if (w.busy || !w.claim.empty()) {
        try {
            db_->FailJob(w.busy ? w.job : 0, w.claim, stop, options_.retries);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pluviota-records: %s\n", e.what());
        }
    }
    close(w.wake);
    close(w.report);
    w.wake = w.report = -1;
    w.pid = -1;
    w.busy = false;
    // One that dies as it starts is not restarted in a tight loop.
    bool early = Clock::now() - w.started < std::chrono::seconds(1);
    w.restartAt = Clock::now() + (early ? std::chrono::seconds(1) : std::chrono::seconds(0));
}

// Each turn starts the workers that are due, waits for reports, replaces the silent, then reads
// lines and checks deadlines. owners[i] belongs to fds[i], and its pointers stay good without the
// lock because workers_ is filled only in the constructor.
void WorkerPool::Supervise() {
    while (!stop_) {
        std::vector<pollfd> fds;
        std::vector<Worker*> owners;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& w : workers_) {
                if (w->pid < 0 && Clock::now() >= w->restartAt) Spawn(*w);
                if (w->report >= 0) {
                    fds.push_back({w->report, POLLIN, 0});
                    owners.push_back(w.get());
                }
            }
        }
        // Waits without the lock, so that Wake is not held up. The 50 ms bound lets deadlines,
        // silence, restarts and stop_ be noticed when no worker reports.
        poll(fds.data(), fds.size(), 50);
        std::lock_guard<std::mutex> lock(mutex_);
        // Silent workers first: one stopped may hold the database's write
        // lock, which every verdict below would wait for.
        for (size_t i = 0; i < fds.size(); ++i) {
            Worker& w = *owners[i];
            const auto silent = std::chrono::duration<double>(Clock::now() - w.heard).count();
            // Something waiting in the pipe counts as a sign of life even if heard is old: the
            // supervisor itself may have been late to read it.
            if (fds[i].revents || silent <= options_.silenceSeconds) continue;
            kill(w.pid, SIGKILL);
            waitpid(w.pid, nullptr, 0);
            std::fprintf(stderr, "pluviota-records: worker %d silent for %.1f s: replaced\n", static_cast<int>(w.pid),
                         silent);
            Ended(w, {JobStop::Silent, "silent"});
            // Its descriptor is closed by now, so the loop below must skip this entry.
            fds[i].fd = -1;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0) continue;
            Worker& w = *owners[i];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[512];
                ssize_t n = read(w.report, buf, sizeof buf);
                if (n > 0) {
                    w.heard = Clock::now();
                    // A read may end inside a line: "job 12 a" waits here until the rest and its
                    // newline arrive. What a worker wrote before it died is read before the end of
                    // file, so its last claim is known when Ended runs.
                    w.buffer.append(buf, static_cast<size_t>(n));
                    size_t eol;
                    while ((eol = w.buffer.find('\n')) != std::string::npos) {
                        std::istringstream line(w.buffer.substr(0, eol));
                        w.buffer.erase(0, eol + 1);
                        std::string word;
                        line >> word;
                        if (word == "claim") {
                            line >> w.claim;
                        } else if (word == "job") {
                            uint32_t passes = 0;
                            line >> w.job >> w.claim >> passes;
                            w.busy = true;
                            // The clock starts when the line is read, not when the job was
                            // claimed.
                            w.limitSeconds = options_.lease.LimitSeconds(passes);
                            w.deadline = Clock::now() + std::chrono::microseconds(
                                                            static_cast<int64_t>(w.limitSeconds * 1e6));
                        } else if (word == "done") {
                            w.busy = false;
                        }
                    }
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    // The end of file comes once the worker's descriptor 3 is closed; waitpid then
                    // collects the status that StopOf judges.
                    int status = 0;
                    waitpid(w.pid, &status, 0);
                    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                          : "exit status " + std::to_string(WEXITSTATUS(status));
                    std::fprintf(stderr, "pluviota-records: worker %d stopped (%s)\n", static_cast<int>(w.pid),
                                 how.c_str());
                    Ended(w, StopOf(status));
                    continue;
                }
            }
            // Checked after the read, so a "done" received in this turn still counts. The
            // heartbeat has its own thread and goes on while a verification hangs, so only this
            // deadline ends such a job.
            if (w.busy && Clock::now() > w.deadline) {
                kill(w.pid, SIGKILL);
                waitpid(w.pid, nullptr, 0);
                char limit[64];
                std::snprintf(limit, sizeof limit, "%.1f", w.limitSeconds);
                std::fprintf(stderr, "pluviota-records: round %" PRId64 " ran past its time limit\n", w.job);
                Ended(w, {JobStop::Failed, std::string("ran past its time limit of ") + limit + " s"});
            }
        }
    }
}

}  // namespace rserver
