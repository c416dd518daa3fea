// SPDX-License-Identifier: MIT
// database.h -- what the records server keeps (players, rounds, jobs), behind
// an interface small enough for a second database to implement.
#pragma once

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

enum class SubmitOutcome {
    Queued,          // a new round, committed with its job
    AlreadyQueued,   // the same file from the same player: the round it already is
    NameTaken,       // the name is tied to another secret
    FileTaken,       // the same file was posted first by another player
    QueueFull,
};

struct SubmitResult {
    SubmitOutcome outcome = SubmitOutcome::Queued;
    int64_t id = 0;
};

struct RoundInfo {
    int64_t id = 0;
    std::string player;
    std::string state;  // queued, verified, rejected, held (for the operator)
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

// How long a worker holds a job it takes: the job's time limit (a floor,
// plus a second for each so many passes) and a margin. A worker that
// vanishes (its machine gone, killed) gives its job back when its lease runs
// out; a job whose lease ran out more than maxExpiries times is rejected.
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
    // The round and its job in one committed transaction, or nothing.
    virtual SubmitResult Submit(const NewRound& round, int maxQueued) = 0;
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
    // when the job is no longer this claim's. A verified round's course is
    // judged beside those of the rounds before it (JudgeCourse) and kept.
    virtual bool FinishJob(int64_t id, const std::string& claim, bool verified, uint32_t frames,
                           const std::string& reason, const RoundCourse& course = RoundCourse{}) = 0;
    // A worker stopped during a job: the job goes back to the queue when it
    // has had fewer than maxAttempts tries, else the round is rejected.
    virtual void FailJob(int64_t id, const std::string& claim, bool mayRetry, int maxAttempts,
                         const std::string& reason) = 0;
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

// The reason a round is rejected with when its job's lease ran out too often.
std::string LeaseReason(int expiries);

// --data DIR or --database URL, whichever is given.
std::unique_ptr<Database> OpenDatabase(const std::string& folder, const std::string& url);

}  // namespace rserver
