// SPDX-License-Identifier: MIT
// database_sqlite.cpp -- the embedded database: SQLite in write-ahead-log
// mode, every commit synced before the server answers. Writes go through
// one connection and hold the write lock only for their own statements;
// reads go through another and never wait for a writer.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "records_server/database.h"
#include "records_server/names.h"

namespace rserver {
namespace {

// Keeps players, rounds, jobs, courses and sessions in one SQLite file and moves a posted round
// from upload to verdict. Submit stores the round and its job together, ClaimJob leases the job to
// a worker, and FinishJob or FailJob settles it, provided the worker still presents the claim it
// was leased under. On a verified result BindName and Judge may still turn the verdict, against
// the owner of the name and the courses already kept. A round's row stays 'queued' while its job
// runs, so the updates that settle a waiting round test for that state. The constructor brings
// older tables up to date before any of this runs.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Session starts and retry waits are kept in milliseconds; posted, checked and lease times are in
// whole seconds from Now(). The two must not be mixed in one comparison.
int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Owns one prepared statement for the length of a scope. Methods declare it after their
// Transaction, so it is finalized before an early return rolls the transaction back. Bound
// parameters count from 1, result columns from 0.
class Statement {
   public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement& Bind(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); return *this; }
    Statement& Bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as LeaseReason(...)
        // may be bound and be gone before Step runs.
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Blob(int i, const std::vector<uint8_t>& v) {
        sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool Step() {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // A busy database, a broken constraint and a full disk all end up here as exceptions;
        // inside a Transaction the unwinding then rolls back whatever the method had already
        // written.
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_));
    }
    int64_t Int(int c) { return sqlite3_column_int64(st_, c); }
    std::string Text(int c) {
        const unsigned char* t = sqlite3_column_text(st_, c);
        // A NULL column reads as an empty string, so a caller that must tell the two apart has to
        // do it in the SQL. The length comes from SQLite, so text holding a zero byte is not cut
        // short.
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st_, c)) : std::string();
    }
    std::vector<uint8_t> Bytes(int c) {
        const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, c));
        return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(st_, c)) : std::vector<uint8_t>();
    }

   private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

sqlite3* Open(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close, which is needed to free it.
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path + ": " + why);
    }
    // Waits up to 10 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 10000);
    return db;
}

// Two connections, each with its own mutex: mutex_ goes with db_, readMutex_ with reader_.
// ClaimJob is the one method that takes both, mutex_ first; code that took them the other way
// round could deadlock with it.
class Sqlite final : public Database {
   public:
    explicit Sqlite(const std::string& folder) {
        std::string path = folder + "/records.sqlite";
        db_ = Open(path);
        // The journal mode is stored in the file, so reader_ finds it already set. The synchronous
        // and foreign_keys settings belong to a connection and are made on db_, the one that
        // writes.
        Exec("PRAGMA journal_mode=WAL");
        // A 4 MB upload grows the log by as much; it is cut back after each
        // checkpoint rather than kept at its largest.
        Exec("PRAGMA journal_size_limit=16777216");
        // An answered "queued" must survive a power cut, not only a crash.
        Exec("PRAGMA synchronous=FULL");
        Exec("PRAGMA foreign_keys=ON");
        Exec("CREATE TABLE IF NOT EXISTS players("
             " name TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, created INTEGER NOT NULL)");
        Exec("CREATE TABLE IF NOT EXISTS rounds("
             " id INTEGER PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,"
             " player TEXT NOT NULL REFERENCES players(name), level INTEGER NOT NULL,"
             " claimed INTEGER NOT NULL, passes INTEGER NOT NULL,"
             " state TEXT NOT NULL CHECK(state IN ('queued','verified','rejected','held')),"
             " frames INTEGER, reason TEXT NOT NULL DEFAULT '', posted INTEGER NOT NULL,"
             " checked INTEGER, replay BLOB NOT NULL)");
        // Folders made before rounds could be played live gain the mark.
        if (!HasColumn("rounds", "live")) Exec("ALTER TABLE rounds ADD COLUMN live INTEGER NOT NULL DEFAULT 0");
        Exec("CREATE INDEX IF NOT EXISTS rounds_best ON rounds(level, state, player, frames)");
        Exec("CREATE TABLE IF NOT EXISTS jobs("
             " round_id INTEGER PRIMARY KEY REFERENCES rounds(id),"
             " state TEXT NOT NULL CHECK(state IN ('queued','running')),"
             " claim TEXT, attempts INTEGER NOT NULL DEFAULT 0, started INTEGER,"
             " expiries INTEGER NOT NULL DEFAULT 0, lease_until INTEGER)");
        // Folders made before leases and the verdict's worker were kept.
        if (!HasColumn("jobs", "expiries")) Exec("ALTER TABLE jobs ADD COLUMN expiries INTEGER NOT NULL DEFAULT 0");
        if (!HasColumn("jobs", "lease_until")) Exec("ALTER TABLE jobs ADD COLUMN lease_until INTEGER");
        if (!HasColumn("rounds", "checked_by")) Exec("ALTER TABLE rounds ADD COLUMN checked_by TEXT");
        Exec("CREATE TABLE IF NOT EXISTS sessions("
             " token_hash TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, started_ms INTEGER NOT NULL)");
        // Must run after the columns above are added and before AddPlayerBounds: it drops and
        // remakes the rounds table, which takes the table's indexes with it, and it puts back
        // rounds_best alone.
        AllowHeld();
        // Each verified or held round's course, found by its hash or by its
        // rain and length; owner is the secret hash it was posted with.
        Exec("CREATE TABLE IF NOT EXISTS courses("
             " round_id INTEGER PRIMARY KEY REFERENCES rounds(id), course_hash TEXT NOT NULL,"
             " rain_key TEXT NOT NULL, steps INTEGER NOT NULL, owner TEXT NOT NULL, path BLOB NOT NULL)");
        Exec("CREATE INDEX IF NOT EXISTS courses_hash ON courses(course_hash)");
        Exec("CREATE INDEX IF NOT EXISTS courses_rain ON courses(rain_key, steps)");
        AddPlayerBounds();
        AddRetries();
        // Opened last, so the reader first sees the file with its tables complete.
        reader_ = Open(path);
    }
    ~Sqlite() override {
        sqlite3_close(reader_);
        sqlite3_close(db_);
    }

    // The checks run in a fixed order: name, same file, whole queue, then the poster's own limits.
    // The file check comes before the limits so that a client sending the same upload again gets
    // its round's id even when the queue is full. They share one write transaction with the
    // inserts, so two uploads cannot both take the last place. Each early return rolls back a
    // transaction that has written nothing.
    SubmitResult Submit(const NewRound& r, int maxQueued) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction tx(this);
        const std::string key = NameSkeleton(r.player);
        // The tables show a name as its owner spelt it.
        std::string player = r.player;
        std::string owner;
        // When the name is bound, BoundName also replaces player with the owner's spelling, and
        // the rows below are stored under that. When it is free, player stays as posted.
        if (BoundName(key, &player, &owner) && owner != r.secretHash) return {SubmitOutcome::NameTaken, 0};
        {
            // Rounds from older folders have no secret_hash of their own; for them the secret kept
            // with the player's name stands in.
            Statement s(db_, "SELECT r.id, coalesce(r.secret_hash, p.secret_hash), r.player"
                             " FROM rounds r JOIN players p ON p.name=r.player WHERE r.file_hash=?");
            s.Bind(1, r.fileHash);
            if (s.Step()) {
                // AlreadyQueued is the answer whatever state the earlier round has reached, as the
                // lookup goes by file hash alone. The name is compared by skeleton, so another
                // spelling of it still counts as the same post.
                const bool same = s.Text(1) == r.secretHash && NameSkeleton(s.Text(2)) == key;
                return {same ? SubmitOutcome::AlreadyQueued : SubmitOutcome::FileTaken, s.Int(0)};
            }
        }
        {
            // Running jobs count towards maxQueued as well, since a job's row stays until its
            // round is settled.
            Statement s(db_, "SELECT count(*) FROM jobs");
            s.Step();
            if (s.Int(0) >= maxQueued) return {SubmitOutcome::QueueFull, 0};
        }
        const int64_t now = Now();
        {
            Statement s(db_, "SELECT count(*) FROM rounds WHERE secret_hash=? AND state='queued'");
            s.Bind(1, r.secretHash).Step();
            if (s.Int(0) >= limits_.queued) return {SubmitOutcome::PlayerQueueFull, 0, 5};
        }
        {
            // The last 86400 seconds of this secret's rounds, under whatever name and with
            // whatever verdict. It sums the bytes column rather than the replays because a
            // rejected round's replay is emptied, while its upload still counts.
            Statement s(db_, "SELECT count(*), coalesce(sum(bytes), 0), coalesce(min(posted), 0) FROM rounds"
                             " WHERE secret_hash=? AND posted>?");
            s.Bind(1, r.secretHash).Bind(2, now - 86400).Step();
            if (s.Int(0) + 1 > limits_.roundsPerDay ||
                s.Int(1) + static_cast<int64_t>(r.replay.size()) > limits_.bytesPerDay)
                return {SubmitOutcome::PlayerDayFull, 0,
                        static_cast<int>(std::max<int64_t>(1, s.Int(2) + 86400 - now))};
        }
        // Not bound yet: the name goes to the first of its posters whose
        // round is verified.
        Statement p(db_, "INSERT OR IGNORE INTO players(name, secret_hash, created, skeleton, bound)"
                         " VALUES(?,?,?,?,0)");
        p.Bind(1, player).Bind(2, r.secretHash).Bind(3, now).Bind(4, key).Step();
        Statement ins(db_, "INSERT INTO rounds(file_hash, player, level, claimed, passes, state, frames, posted, replay,"
                           " live, secret_hash, bytes) VALUES(?,?,?,?,?,'queued',NULL,?,?,?,?,?)");
        ins.Bind(1, r.fileHash).Bind(2, player).Bind(3, r.level).Bind(4, r.claimedFrames).Bind(5, r.passes);
        ins.Bind(6, now).Blob(7, r.replay).Bind(8, r.live ? 1 : 0).Bind(9, r.secretHash);
        ins.Bind(10, static_cast<int64_t>(r.replay.size())).Step();
        SubmitResult result;
        // The id column is the table's rowid, so this is the new round's id. It holds because
        // mutex_ keeps other inserts off this connection.
        result.id = sqlite3_last_insert_rowid(db_);
        Statement job(db_, "INSERT INTO jobs(round_id, state) VALUES(?, 'queued')");
        job.Bind(1, result.id).Step();
        tx.Commit();
        result.outcome = SubmitOutcome::Queued;
        return result;
    }

    // Takes mutex_ and not the reader's, because BoundName looks on db_. False means that no one
    // has bound the name yet, even if rounds under it are waiting.
    bool NameOwner(const std::string& name, std::string* secretHash) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string spelling;
        return BoundName(NameSkeleton(name), &spelling, secretHash);
    }
    bool Round(int64_t id, RoundInfo* out) override {
        std::lock_guard<std::mutex> lock(readMutex_);
        // Until a verdict has written frames, the claimed number is shown in its place.
        Statement s(reader_, "SELECT id, player, state, level, claimed, coalesce(frames, claimed), reason, posted,"
                         " live FROM rounds WHERE id=?");
        s.Bind(1, id);
        if (!s.Step()) return false;
        out->id = s.Int(0);
        out->player = s.Text(1);
        out->state = s.Text(2);
        out->level = static_cast<int>(s.Int(3));
        out->claimedFrames = static_cast<uint32_t>(s.Int(4));
        out->frames = static_cast<uint32_t>(s.Int(5));
        out->reason = s.Text(6);
        out->posted = s.Int(7);
        out->live = s.Int(8) != 0;
        return true;
    }

    // A held, rejected or waiting round gives false, just like an id that does not exist, and out
    // is left untouched.
    bool VerifiedReplay(int64_t id, std::vector<uint8_t>* out) override {
        std::lock_guard<std::mutex> lock(readMutex_);
        Statement s(reader_, "SELECT replay FROM rounds WHERE id=? AND state='verified'");
        s.Bind(1, id);
        if (!s.Step()) return false;
        *out = s.Bytes(0);
        return true;
    }

    std::vector<RecordEntry> Records(int level) override {
        std::lock_guard<std::mutex> lock(readMutex_);
        // Each player's longest round; of two as long, the earlier.
        Statement s(reader_,
                    "SELECT id, player, frames, posted, live FROM ("
                    " SELECT id, player, frames, posted, live, row_number() OVER"
                    "  (PARTITION BY player ORDER BY frames DESC, id ASC) AS n"
                    " FROM rounds WHERE level=? AND state='verified')"
                    " WHERE n=1 ORDER BY frames DESC, id ASC");
        s.Bind(1, level);
        std::vector<RecordEntry> list;
        while (s.Step())
            list.push_back({s.Int(0), s.Text(1), static_cast<uint32_t>(s.Int(2)), s.Int(3), s.Int(4) != 0});
        return list;
    }

    // Counts running jobs along with waiting ones, the same number Submit holds against maxQueued.
    int QueuedJobs() override {
        std::lock_guard<std::mutex> lock(readMutex_);
        Statement s(reader_, "SELECT count(*) FROM jobs");
        s.Step();
        return static_cast<int>(s.Int(0));
    }

    // Takes the lowest round id that is either waiting and past its retry time, or running with
    // its lease run out. Writing the new claim over the old one shuts out the earlier worker,
    // whose claim then fails in Holds. The loop goes round again only after a job has been given
    // up as held, so false means nothing can be claimed now.
    bool ClaimJob(const std::string& claim, const Lease& lease, ClaimedJob* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (;;) {
            Transaction tx(this);
            const int64_t now = Now();
            Statement s(db_, "SELECT j.round_id, j.attempts, j.expiries, j.state, r.passes"
                             " FROM jobs j JOIN rounds r ON r.id=j.round_id"
                             " WHERE (j.state='queued' AND (j.not_before_ms IS NULL OR j.not_before_ms<=?))"
                             " OR (j.state='running' AND j.lease_until<?)"
                             " ORDER BY j.round_id LIMIT 1");
            // The retry time is compared in milliseconds, the lease in seconds.
            s.Bind(1, NowMilliseconds()).Bind(2, now);
            if (!s.Step()) return false;
            const int64_t id = s.Int(0);
            int attempts = static_cast<int>(s.Int(1));
            int expiries = static_cast<int>(s.Int(2));
            const uint32_t passes = static_cast<uint32_t>(s.Int(4));
            if (s.Text(3) == "running") {
                // Its worker vanished: the job comes back, that try not
                // counted as one, unless workers keep vanishing on it.
                if (++expiries > lease.maxExpiries) {
                    Statement u(db_, "UPDATE rounds SET state='held', reason=?, checked=?"
                                     " WHERE id=? AND state='queued'");
                    u.Bind(1, LeaseReason(expiries)).Bind(2, now).Bind(3, id).Step();
                    Statement d(db_, "DELETE FROM jobs WHERE round_id=?");
                    d.Bind(1, id).Step();
                    tx.Commit();
                    continue;
                }
            } else {
                // Counted when the try begins. FailJob and RequeueRunning take it back for a try
                // that should not count.
                ++attempts;
            }
            // Rounded up, so the lease is not shorter than the limit and margin together: 12.2 +
            // 30 gives 43 seconds, not 42.
            const int64_t until =
                now + static_cast<int64_t>(std::ceil(lease.LimitSeconds(passes) + lease.marginSeconds));
            Statement u(db_, "UPDATE jobs SET state='running', claim=?, attempts=?, expiries=?, started=?,"
                             " lease_until=? WHERE round_id=?");
            u.Bind(1, claim).Bind(2, attempts).Bind(3, expiries).Bind(4, now).Bind(5, until).Bind(6, id).Step();
            tx.Commit();
            // The replay is read after the claim is committed: a 4 MB read
            // holds no write lock.
            {
                std::lock_guard<std::mutex> read(readMutex_);
                Statement r(reader_, "SELECT replay FROM rounds WHERE id=?");
                r.Bind(1, id).Step();
                out->replay = r.Bytes(0);
            }
            out->id = id;
            out->attempts = attempts;
            out->passes = passes;
            out->claim = claim;
            return true;
        }
    }

    // False means the job is no longer held under this claim, and the verdict is dropped without a
    // trace. Otherwise the verdict, its effects on other rounds and the removal of the job are
    // committed together.
    bool FinishJob(int64_t id, const std::string& claim, bool verified, uint32_t frames,
                   const std::string& reason, const RoundCourse& course) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction tx(this);
        if (!Holds(id, claim)) return false;
        std::string state = verified ? "verified" : "rejected", why = reason;
        // A round under a name another secret bound meanwhile is rejected
        // before its course counts for anything; a name is bound only by a
        // round that stands.
        if (verified && !BindName(id, &why, false)) state = "rejected";
        if (state == "verified" && !course.hash.empty()) Judge(id, course, &state, &why);
        if (state == "verified") BindName(id, &why, true);
        // A rejected round keeps its verdict and its file's hash, not its
        // replay: its pages are free for the next upload.
        Statement u(db_, "UPDATE rounds SET state=?, frames=?, reason=?, checked=?, checked_by=?,"
                         " replay=CASE WHEN ? THEN replay ELSE X'' END WHERE id=? AND state='queued'");
        u.Bind(1, state).Bind(2, frames).Bind(3, why);
        u.Bind(4, Now()).Bind(5, claim).Bind(6, state != "rejected" ? 1 : 0).Bind(7, id).Step();
        Statement d(db_, "DELETE FROM jobs WHERE round_id=?");
        d.Bind(1, id).Step();
        tx.Commit();
        return true;
    }

    // Settles a try that ended without a verdict: DecideStop chooses between another try,
    // rejection and holding, from this stop and what the job remembers of earlier ones. It returns
    // quietly when the claim no longer holds the job, as another worker may have it by then.
    void FailJob(int64_t id, const std::string& claim, const JobStop& stop, const Retries& retries) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction tx(this);
        // Id 0 stands for a caller that knows its claim but not its round; the running job under
        // that claim is looked up instead.
        if (id == 0) {
            Statement s(db_, "SELECT round_id FROM jobs WHERE state='running' AND claim=?");
            s.Bind(1, claim);
            if (!s.Step()) return;
            id = s.Int(0);
        }
        if (!Holds(id, claim)) return;
        Statement a(db_, "SELECT outside, failure FROM jobs WHERE round_id=?");
        a.Bind(1, id).Step();
        const StopDecision d = DecideStop(stop, retries, static_cast<int>(a.Int(0)), a.Text(1));
        if (d.kind == StopDecision::Retry) {
            // An uncounted stop gives back the try ClaimJob added: attempts 3 goes to 2, and the
            // next claim makes it 3 again. The wait becomes a point in time, 2.5 seconds being
            // 2500 milliseconds from now, before which ClaimJob passes the job over.
            Statement u(db_, "UPDATE jobs SET state='queued', claim=NULL, started=NULL, lease_until=NULL,"
                             " attempts=attempts-?, outside=?, failure=?, not_before_ms=? WHERE round_id=?");
            u.Bind(1, d.counted ? 0 : 1).Bind(2, d.outside).Bind(3, d.failure);
            u.Bind(4, NowMilliseconds() + static_cast<int64_t>(d.waitSeconds * 1000)).Bind(5, id).Step();
        } else {
            // A held round keeps its replay, for the operator to try again.
            const bool reject = d.kind == StopDecision::Reject;
            Statement u(db_, "UPDATE rounds SET state=?, reason=?, checked=?,"
                             " replay=CASE WHEN ? THEN X'' ELSE replay END WHERE id=? AND state='queued'");
            u.Bind(1, std::string(reject ? "rejected" : "held")).Bind(2, d.reason).Bind(3, Now());
            u.Bind(4, reject ? 1 : 0).Bind(5, id).Step();
            Statement del(db_, "DELETE FROM jobs WHERE round_id=?");
            del.Bind(1, id).Step();
        }
        tx.Commit();
    }

    // Sessions past their age are cleared out here, at each new one, so no separate clean-up is
    // needed to keep the table small.
    void CreateSession(const std::string& tokenHash, const std::string& secretHash) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction tx(this);
        const int64_t now = NowMilliseconds();
        Statement d(db_, "DELETE FROM sessions WHERE started_ms < ?");
        // The days are widened to 64 bits before multiplying: in 32 bits, 25 days of milliseconds,
        // 2160000000, would already overflow.
        d.Bind(1, now - int64_t{kSessionDays} * 86400 * 1000).Step();
        Statement ins(db_, "INSERT INTO sessions(token_hash, secret_hash, started_ms) VALUES(?,?,?)");
        ins.Bind(1, tokenHash).Bind(2, secretHash).Bind(3, now).Step();
        tx.Commit();
    }

    // Expired rows stay in the table until the next CreateSession, so the query itself has to
    // leave them out. Both outputs are set only when true is returned.
    bool SessionAge(const std::string& tokenHash, std::string* secretHash, double* ageSeconds) override {
        std::lock_guard<std::mutex> lock(readMutex_);
        Statement s(reader_, "SELECT secret_hash, started_ms FROM sessions WHERE token_hash=? AND started_ms >= ?");
        const int64_t now = NowMilliseconds();
        s.Bind(1, tokenHash).Bind(2, now - int64_t{kSessionDays} * 86400 * 1000);
        if (!s.Step()) return false;
        *secretHash = s.Text(0);
        *ageSeconds = static_cast<double>(now - s.Int(1)) / 1000;
        return true;
    }

    // Puts back every running job, whether or not its lease has run out, and returns how many. A
    // worker still busy with one loses it: its claim is cleared, and FinishJob will answer false.
    int RequeueRunning() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction tx(this);
        Statement u(db_, "UPDATE jobs SET state='queued', claim=NULL, started=NULL, lease_until=NULL,"
                         " attempts=max(attempts-1, 0)"
                         " WHERE state='running'");
        u.Step();
        int n = sqlite3_changes(db_);
        tx.Commit();
        return n;
    }

   private:
    // BEGIN IMMEDIATE takes the write lock at once, so two workers never
    // take the same job; rolled back unless committed.
    class Transaction {
       public:
        explicit Transaction(Sqlite* db) : db_(db) { db_->Exec("BEGIN IMMEDIATE"); }
        ~Transaction() {
            // Calls SQLite directly and ignores the result: Exec could throw, and an exception
            // leaving a destructor ends the program.
            if (!done_) sqlite3_exec(db_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        void Commit() {
            db_->Exec("COMMIT");
            // Set only after COMMIT has succeeded, so a failed commit is still rolled back.
            done_ = true;
        }

       private:
        Sqlite* db_;
        bool done_ = false;
    };

    // The round's course beside those kept: its state and reason, later
    // rounds that give way to it changed, and its course kept unless it is
    // a copy. Inside FinishJob's transaction.
    void Judge(int64_t id, const RoundCourse& course, std::string* state, std::string* why) {
        std::string owner;
        {
            Statement s(db_, "SELECT coalesce(r.secret_hash, p.secret_hash) FROM rounds r"
                             " JOIN players p ON p.name=r.player WHERE r.id=?");
            s.Bind(1, id);
            if (s.Step()) owner = s.Text(0);
        }
        std::vector<CourseMatch> matches;
        {
            // The state test matters because a round rejected later keeps its row in courses;
            // without the test it would still count as a match.
            Statement s(db_, "SELECT c.round_id, c.owner FROM courses c JOIN rounds r ON r.id=c.round_id"
                             " WHERE c.course_hash=? AND r.state IN ('verified','held') AND c.round_id<>?");
            s.Bind(1, course.hash).Bind(2, id);
            while (s.Step()) matches.push_back({s.Int(0), s.Text(1) == owner, true});
        }
        uint32_t least, most;
        NearSteps(course.steps, &least, &most);
        std::vector<int> mine, theirs;
        // A path that cannot be read skips the near search, leaving the exact matches to decide.
        // The query narrows by rain and by the step range from NearSteps first, as comparing paths
        // is the costly part.
        if (ReadBucketPath(course.path, course.steps, &mine)) {
            Statement s(db_, "SELECT c.round_id, c.steps, c.path FROM courses c JOIN rounds r ON r.id=c.round_id"
                             " WHERE c.rain_key=? AND c.steps BETWEEN ? AND ? AND c.course_hash<>? AND c.owner<>?"
                             " AND r.state IN ('verified','held') ORDER BY c.round_id LIMIT ?");
            s.Bind(1, course.rain).Bind(2, least).Bind(3, most).Bind(4, course.hash).Bind(5, owner);
            // The limit applies before paths are compared: the candidates with the lowest ids are
            // looked at, and any beyond kNearCandidates are not.
            s.Bind(6, kNearCandidates);
            while (s.Step())
                if (ReadBucketPath(s.Bytes(2), static_cast<uint32_t>(s.Int(1)), &theirs) && PathsNear(mine, theirs))
                    matches.push_back({s.Int(0), false, false});
        }
        CourseJudgement j = JudgeCourse(id, matches);
        *state = j.state;
        *why = j.reason;
        for (const CourseJudgement::Later& later : j.later) {
            // A later copy keeps no replay, as every rejected round.
            Statement u(db_, later.state == "held"
                                 ? "UPDATE rounds SET state=?, reason=? WHERE id=? AND state='verified'"
                                 : "UPDATE rounds SET state=?, reason=?, replay=X'' WHERE id=?"
                                   " AND state IN ('verified','held')");
            u.Bind(1, later.state).Bind(2, later.reason).Bind(3, later.id).Step();
        }
        if (j.state == "rejected") return;
        // REPLACE, because a round that is judged a second time may already have its course here.
        Statement ins(db_, "INSERT OR REPLACE INTO courses(round_id, course_hash, rain_key, steps, owner, path)"
                           " VALUES(?,?,?,?,?,?)");
        ins.Bind(1, id).Bind(2, course.hash).Bind(3, course.rain).Bind(4, course.steps).Bind(5, owner);
        ins.Blob(6, course.path).Step();
    }

    // Folders made before rounds could be held: the table is made again
    // with the wider check (SQLite cannot change one in place), from its
    // own definition, every column it has kept as it was.
    void AllowHeld() {
        const std::string narrow = "CHECK(state IN ('queued','verified','rejected'))";
        std::string sql;
        {
            Statement s(db_, "SELECT sql FROM sqlite_master WHERE type='table' AND name='rounds'");
            if (!s.Step()) return;
            sql = s.Text(0);
        }
        size_t at = sql.find(narrow);
        if (at == std::string::npos) return;
        sql.replace(at, narrow.size(), "CHECK(state IN ('queued','verified','rejected','held'))");
        // The first "rounds" in the stored definition is the table's own name. The new table is
        // built beside the old one under another name and renamed last; renaming the old one first
        // could take the references in jobs and courses along with it.
        at = sql.find("rounds");
        sql.replace(at, 6, "rounds_held");
        std::string columns;
        {
            Statement s(db_, "SELECT name FROM pragma_table_info('rounds') ORDER BY cid");
            while (s.Step()) columns += (columns.empty() ? "" : ", ") + s.Text(0);
        }
        Exec("PRAGMA foreign_keys=OFF");
        try {
            Transaction tx(this);
            Exec(sql.c_str());
            Exec(("INSERT INTO rounds_held(" + columns + ") SELECT " + columns + " FROM rounds").c_str());
            Exec("DROP TABLE rounds");
            Exec("ALTER TABLE rounds_held RENAME TO rounds");
            Exec("CREATE INDEX IF NOT EXISTS rounds_best ON rounds(level, state, player, frames)");
            tx.Commit();
        } catch (...) {
            Exec("PRAGMA foreign_keys=ON");
            throw;
        }
        Exec("PRAGMA foreign_keys=ON");
    }

    // The name bound to `key` (a skeleton): its spelling and its owner's
    // secret hash; false when it is free.
    bool BoundName(const std::string& key, std::string* name, std::string* secretHash) {
        // Older folders can hold several bound spellings with one skeleton, as each name there
        // counted as bound. The earliest created is the owner, with rowid settling names created
        // in the same second.
        Statement s(db_, "SELECT name, secret_hash FROM players WHERE skeleton=? AND bound=1"
                         " ORDER BY created, rowid LIMIT 1");
        s.Bind(1, key);
        if (!s.Step()) return false;
        *name = s.Text(0);
        *secretHash = s.Text(1);
        return true;
    }

    // For a verified round: true when its name is free or its poster's,
    // false (with *why) when another secret bound it since the round was
    // posted. With bind, a free name is bound to the poster, and the round
    // spelt as the name's owner spells it.
    bool BindName(int64_t id, std::string* why, bool bind) {
        Statement s(db_, "SELECT r.player, coalesce(r.secret_hash, p.secret_hash)"
                         " FROM rounds r JOIN players p ON p.name=r.player WHERE r.id=?");
        s.Bind(1, id);
        if (!s.Step()) return false;
        const std::string player = s.Text(0), poster = s.Text(1);
        std::string name, owner;
        if (!BoundName(NameSkeleton(player), &name, &owner)) {
            if (bind) {
                // The secret is written along with the mark, since the row may still carry that of
                // whoever first posted the name, not of the poster whose round was verified.
                Statement b(db_, "UPDATE players SET bound=1, secret_hash=? WHERE name=?");
                b.Bind(1, poster).Bind(2, player).Step();
            }
            return true;
        }
        if (owner != poster) {
            *why = kNameTakenReason;
            return false;
        }
        if (bind && name != player) {
            // The round then refers to the owner's row, so Records counts it with the owner's
            // other rounds.
            Statement u(db_, "UPDATE rounds SET player=? WHERE id=?");
            u.Bind(1, name).Bind(2, id).Step();
        }
        return true;
    }

    // Folders made before names were bound by their skeleton and rounds
    // counted per poster: every name there was bound when first posted.
    void AddPlayerBounds() {
        if (!HasColumn("players", "skeleton")) Exec("ALTER TABLE players ADD COLUMN skeleton TEXT");
        if (!HasColumn("players", "bound")) Exec("ALTER TABLE players ADD COLUMN bound INTEGER NOT NULL DEFAULT 1");
        if (!HasColumn("rounds", "secret_hash")) Exec("ALTER TABLE rounds ADD COLUMN secret_hash TEXT");
        if (!HasColumn("rounds", "bytes")) Exec("ALTER TABLE rounds ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0");
        Exec("CREATE INDEX IF NOT EXISTS players_skeleton ON players(skeleton)");
        Exec("CREATE INDEX IF NOT EXISTS rounds_poster ON rounds(secret_hash, posted, bytes)");
        // A partial index of waiting rounds only, small enough to keep Submit's count of a
        // poster's queue quick.
        Exec("CREATE INDEX IF NOT EXISTS rounds_waiting ON rounds(secret_hash) WHERE state='queued'");
        // Skeletons are worked out in C++, not SQL, so the names are gathered first and updated
        // after the reading statement is closed. If the start is cut short, the rows still NULL
        // are found again at the next one.
        std::vector<std::string> names;
        {
            Statement s(db_, "SELECT name FROM players WHERE skeleton IS NULL");
            while (s.Step()) names.push_back(s.Text(0));
        }
        if (names.empty()) return;
        Transaction tx(this);
        for (const std::string& name : names) {
            Statement u(db_, "UPDATE players SET skeleton=? WHERE name=?");
            u.Bind(1, NameSkeleton(name)).Bind(2, name).Step();
        }
        tx.Commit();
    }

    // Folders made before a job remembered how its tries ended.
    void AddRetries() {
        if (!HasColumn("jobs", "outside")) Exec("ALTER TABLE jobs ADD COLUMN outside INTEGER NOT NULL DEFAULT 0");
        if (!HasColumn("jobs", "failure")) Exec("ALTER TABLE jobs ADD COLUMN failure TEXT NOT NULL DEFAULT ''");
        if (!HasColumn("jobs", "not_before_ms")) Exec("ALTER TABLE jobs ADD COLUMN not_before_ms INTEGER");
    }

    // The lease time is not looked at: a slow worker may still finish after its lease has run out,
    // as long as no one else has claimed the job. A cleared claim is NULL, which equals nothing in
    // SQL.
    bool Holds(int64_t id, const std::string& claim) {
        Statement s(db_, "SELECT 1 FROM jobs WHERE round_id=? AND state='running' AND claim=?");
        s.Bind(1, id).Bind(2, claim);
        return s.Step();
    }

    bool HasColumn(const char* table, const char* column) {
        // The table name is pasted into the SQL, so it must be a fixed name from this code; the
        // column is bound as a value.
        Statement s(db_, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name=?").c_str());
        s.Bind(1, std::string(column));
        return s.Step();
    }

    // For statements without parameters or rows, on the writing connection. SQLite allocates the
    // error text, so it is copied and freed before the throw.
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string why = err ? err : "unknown error";
            sqlite3_free(err);
            throw std::runtime_error(std::string("database: ") + sql + ": " + why);
        }
    }

    sqlite3* db_ = nullptr;  // every write
    std::mutex mutex_;
    sqlite3* reader_ = nullptr;  // reads: a snapshot of the last commit, never waiting for a writer
    std::mutex readMutex_;
};

}  // namespace

// Throws when the database cannot be opened or its tables brought up to date. The folder must
// exist already: SQLite creates the file, not the directory.
std::unique_ptr<Database> OpenSqlite(const std::string& folder) { return std::make_unique<Sqlite>(folder); }

}  // namespace rserver
