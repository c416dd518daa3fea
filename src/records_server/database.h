// SPDX-License-Identifier: MIT
// database.h -- what the records server keeps (players, rounds, jobs), behind
// an interface small enough for a second database to implement.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/course.h"

namespace rserver {

struct NewRound {
    std::string player;       // checked against the name rules
    std::string secretHash;   // hex SHA-256 of the player's secret
    std::string fileHash;     // hex SHA-256 of the replay file
    int level = 0;
    uint32_t claimedFrames = 0;
    uint32_t passes = 0;
    bool live = false;  // posted with a session token whose age fits the session
    std::vector<uint8_t> replay;
};

// What one player (one secret) may have waiting and may post in a day: a
// forger with one secret fills neither the queue nor the disk. Rejected
// rounds count here too: their replay is dropped, their post was made.
struct PlayerLimits {
    int queued = 5;                   // rounds waiting for their check
    int roundsPerDay = 200;           // rounds posted in the last 24 hours
    int64_t bytesPerDay = 64 << 20;   // replay bytes posted in the last 24 hours
};

enum class SubmitOutcome {
    Queued,          // a new round, committed with its job
    AlreadyQueued,   // the same file from the same player: the round it already is
    NameTaken,       // the name is tied to another secret
    FileTaken,       // the same file was posted first by another player
    QueueFull,
    PlayerQueueFull,  // this player has PlayerLimits::queued rounds waiting already
    PlayerDayFull,    // this player posted a day's rounds or bytes already
};

struct SubmitResult {
    SubmitOutcome outcome = SubmitOutcome::Queued;
    int64_t id = 0;
    int retryAfter = 0;  // seconds, for the Player... refusals
};

struct RoundInfo {
    int64_t id = 0;
    std::string player;
    std::string state;  // queued, verified, rejected, held (for the operator; never listed)
    int level = 0;
    uint32_t claimedFrames = 0;
    uint32_t frames = 0;  // verified frames; the claimed ones until then
    std::string reason;
    int64_t posted = 0;   // seconds since 1970
    bool live = false;
};

struct RecordEntry {
    int64_t id = 0;
    std::string player;
    uint32_t frames = 0;
    int64_t posted = 0;
    bool live = false;
};

// A try at a job that ended without a verdict. Outside: the worker was
// stopped by something else than its replay (a kill, the system out of
// memory); Failed: the check itself failed (a crashing signal, its time
// limit), which only rejects the round when it happens the same way twice;
// Silent: the worker stopped answering its supervisor, that try not counted.
struct JobStop {
    enum Kind { Outside, Failed, Silent } kind = Outside;
    std::string what;  // "signal 9", "stopped (signal 11)", "ran past its time limit of 5.0 s"
};

// How often a job is tried again after stops from outside, and how long it
// waits before each try (doubled for each further stop).
struct Retries {
    int maxOutside = 5;          // then the round is held for the operator
    double backoffSeconds = 1;
    double BackoffSeconds(int stops) const {
        return std::min(60.0, backoffSeconds * static_cast<double>(1 << std::min(std::max(stops - 1, 0), 16)));
    }
};

// How long a worker holds a job it takes: the job's time limit (a floor,
// plus a second for each so many passes) and a margin. A worker that
// vanishes (its machine gone, killed) gives its job back when its lease runs
// out; a job whose lease ran out more than maxExpiries times is held for
// the operator.
struct Lease {
    double minSeconds = 5;
    double passesPerSecond = 20000;
    double marginSeconds = 10;
    int maxExpiries = 2;
    double LimitSeconds(uint32_t passes) const { return minSeconds + passes / passesPerSecond; }
};

// A job a worker has taken: only the holder of claim can give its verdict.
struct ClaimedJob {
    int64_t id = 0;
    std::string claim;
    uint32_t passes = 0;
    int attempts = 0;
    std::vector<uint8_t> replay;
};

constexpr int kSessionDays = 2;

class Database {
   public:
    virtual ~Database() = default;
    // The round and its job in one committed transaction, or nothing. A
    // name is refused (NameTaken) when a name with the same skeleton is
    // bound to another secret; it is bound only when a round under it is
    // verified (FinishJob), never by a post.
    virtual SubmitResult Submit(const NewRound& round, int maxQueued) = 0;
    void SetPlayerLimits(const PlayerLimits& limits) { limits_ = limits; }
    virtual bool Round(int64_t id, RoundInfo* out) = 0;
    virtual bool VerifiedReplay(int64_t id, std::vector<uint8_t>* out) = 0;
    // The secret hash a name is bound to; false when no round bound it yet.
    virtual bool NameOwner(const std::string& name, std::string* secretHash) = 0;
    // Each player's best verified round of a level, best first.
    virtual std::vector<RecordEntry> Records(int level) = 0;
    virtual int QueuedJobs() = 0;
    // Takes the oldest job that is queued or whose lease ran out, and holds
    // it for its lease; false when there is none.
    virtual bool ClaimJob(const std::string& claim, const Lease& lease, ClaimedJob* out) = 0;
    // The verdict, committed with the job's end; false (and nothing written)
    // when the job is no longer this claim's. A verified round binds its
    // name to its poster's secret when the name (its skeleton) is free; when
    // another secret bound it meanwhile, the round is rejected instead. Its
    // course is judged beside those of the rounds before it (JudgeCourse)
    // and kept. A rejected round keeps its verdict, reason and file hash,
    // not its replay.
    virtual bool FinishJob(int64_t id, const std::string& claim, bool verified, uint32_t frames,
                           const std::string& reason, const RoundCourse& course = RoundCourse{}) = 0;
    // A worker stopped during a job without a verdict (see JobStop): the job
    // goes back to the queue, after a back-off, or its round is rejected
    // (the same failure twice) or held (retries.maxOutside stops from outside).
    // An id of 0: whichever job the claim holds, if any.
    virtual void FailJob(int64_t id, const std::string& claim, const JobStop& stop, const Retries& retries) = 0;
    // A session a client started: kept by its token's hash, with the
    // player's secret hash and the database's own clock. Sessions older than
    // kSessionDays are forgotten.
    virtual void CreateSession(const std::string& tokenHash, const std::string& secretHash) = 0;
    // The session's age in seconds by the database's clock, and whose it is;
    // false when there is no such session.
    virtual bool SessionAge(const std::string& tokenHash, std::string* secretHash, double* ageSeconds) = 0;
    // At start: jobs left running by a front end that stopped go back to the
    // queue, that try not counted against them. A database shared by many
    // front ends leaves them to their leases instead.
    virtual int RequeueRunning() = 0;
    // Waits up to `seconds` for a new job from any front end; true when one
    // came. Without a way to be told, it waits and says no.
    virtual bool WaitForJobs(double seconds);

   protected:
    PlayerLimits limits_;
};

// The embedded database: DIR/records.sqlite, in write-ahead-log mode with
// every commit synced. Throws std::runtime_error when it cannot be opened.
std::unique_ptr<Database> OpenSqlite(const std::string& folder);

// A PostgreSQL database shared by any number of front ends and workers,
// from a connection URI (postgresql://USER@HOST/DB, or
// postgresql:///DB?host=/socket/folder). Creates its tables on first use.
// Throws std::runtime_error when this build has no PostgreSQL support.
std::unique_ptr<Database> OpenPostgres(const std::string& url);
extern const bool kPostgresBuilt;

// A round whose course is another's, or near it: found by the course's
// hash, or by its rain and a length near its own and then its path.
struct CourseMatch {
    int64_t id = 0;
    bool sameOwner = false;  // posted with the same secret
    bool exact = false;      // the same course; else a near one
};

// What a verified round becomes beside its matches: the first poster of a
// course keeps it. A round after another player's same course is rejected
// as a copy, after the same player's as posted already; one after another
// player's near course is held for the operator. Matches posted after this
// round, once it stands, are changed so (later: id, state, reason).
struct CourseJudgement {
    std::string state = "verified";
    std::string reason;
    struct Later {
        int64_t id;
        std::string state;
        std::string reason;
    };
    std::vector<Later> later;
};
CourseJudgement JudgeCourse(int64_t id, const std::vector<CourseMatch>& matches);
// At most this many rounds of the same rain and a near length are compared.
constexpr int kNearCandidates = 64;
// The steps a near course may have: [*least, *most].
void NearSteps(uint32_t steps, uint32_t* least, uint32_t* most);

// The reason a round is held with when its job's lease ran out too often.
std::string LeaseReason(int expiries);

// What FailJob does with a job, from what the job has met so far: shared by
// both databases.
struct StopDecision {
    enum Kind { Retry, Reject, Hold } kind = Retry;
    int outside = 0;            // stops from outside, this one included
    std::string failure;        // the failure to remember for the next try
    bool counted = true;        // false: the try is given back
    double waitSeconds = 0;     // before the job may be taken again
    std::string reason;         // for Reject and Hold
};
StopDecision DecideStop(const JobStop& stop, const Retries& retries, int outsideBefore,
                        const std::string& failureBefore);

// The reason a verified round is rejected with when another player bound
// its name first.
extern const char kNameTakenReason[];

// --data DIR or --database URL, whichever is given.
std::unique_ptr<Database> OpenDatabase(const std::string& folder, const std::string& url);

}  // namespace rserver
