// SPDX-License-Identifier: MIT
// database_pg.cpp -- the shared database: PostgreSQL, for any number of
// front ends and workers on any machines. The queue is a table that workers
// claim row by row (FOR UPDATE SKIP LOCKED) under a lease timed by the
// database's own clock; new jobs are announced with NOTIFY.
#include <unistd.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "records_server/database.h"
#include "records_server/names.h"

namespace rserver {

const bool kPostgresBuilt = true;

namespace {

using Clock = std::chrono::steady_clock;

const char kChannel[] = "pluviota_jobs";
// Taken while the tables are created, so that two front ends starting at
// once do not race on the catalogue.
const long long kSchemaLock = 0x706c7576696f7461LL;
// How long an operation waits for the database to come back (a restart, a
// fail-over) before it gives up and the request fails.
const double kRetrySeconds = 15;

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS players("
    " name TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, created BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS rounds("
    " id BIGSERIAL PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,"
    " player TEXT NOT NULL REFERENCES players(name), level INTEGER NOT NULL,"
    " claimed BIGINT NOT NULL, passes BIGINT NOT NULL,"
    " state TEXT NOT NULL CHECK(state IN ('queued','verified','rejected','held')),"
    " frames BIGINT, reason TEXT NOT NULL DEFAULT '', posted BIGINT NOT NULL,"
    " checked BIGINT, checked_by TEXT, replay BYTEA NOT NULL, live BOOLEAN NOT NULL DEFAULT false)",
    "CREATE INDEX IF NOT EXISTS rounds_best ON rounds(level, state, player, frames)",
    "CREATE TABLE IF NOT EXISTS jobs("
    " round_id BIGINT PRIMARY KEY REFERENCES rounds(id),"
    " state TEXT NOT NULL CHECK(state IN ('queued','running')),"
    " claim TEXT, attempts INTEGER NOT NULL DEFAULT 0, expiries INTEGER NOT NULL DEFAULT 0,"
    " started BIGINT, lease_until TIMESTAMPTZ)",
    "CREATE TABLE IF NOT EXISTS sessions("
    " token_hash TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, started TIMESTAMPTZ NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sessions_started ON sessions(started)",
    // Each verified or held round's course, found by its hash or by its rain
    // and length; owner is the secret hash it was posted with.
    "CREATE TABLE IF NOT EXISTS courses("
    " round_id BIGINT PRIMARY KEY REFERENCES rounds(id), course_hash TEXT NOT NULL,"
    " rain_key TEXT NOT NULL, steps BIGINT NOT NULL, owner TEXT NOT NULL, path BYTEA NOT NULL)",
    "CREATE INDEX IF NOT EXISTS courses_hash ON courses(course_hash)",
    "CREATE INDEX IF NOT EXISTS courses_rain ON courses(rain_key, steps)",
};

// Made on databases of before, once: ALTER TABLE locks its table whole even
// when the column is there, which every worker's start would wait for (and
// make every request wait for).
const char kUpgraded[] =
    "SELECT count(*) = 7 FROM information_schema.columns WHERE table_schema = current_schema() AND ("
    " (table_name = 'players' AND column_name IN ('skeleton', 'bound')) OR"
    " (table_name = 'rounds' AND column_name IN ('secret_hash', 'bytes')) OR"
    " (table_name = 'jobs' AND column_name IN ('outside', 'failure', 'not_before')))"
    " AND EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'rounds_state_check'"
    "  AND pg_get_constraintdef(oid) LIKE '%held%')";
const char* const kUpgrade[] = {
    // Rounds held for the operator.
    "DO $$ BEGIN"
    " IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname='rounds_state_check'"
    "  AND pg_get_constraintdef(oid) LIKE '%held%') THEN"
    "  ALTER TABLE rounds DROP CONSTRAINT IF EXISTS rounds_state_check;"
    "  ALTER TABLE rounds ADD CONSTRAINT rounds_state_check"
    "   CHECK(state IN ('queued','verified','rejected','held'));"
    " END IF; END $$",
    // Names bound by their skeleton when a round is verified; what each
    // poster has waiting and posted in a day. Every name of a database made
    // before was bound when first posted.
    "ALTER TABLE players ADD COLUMN IF NOT EXISTS skeleton TEXT",
    "ALTER TABLE players ADD COLUMN IF NOT EXISTS bound BOOLEAN NOT NULL DEFAULT true",
    "CREATE INDEX IF NOT EXISTS players_skeleton ON players(skeleton)",
    "ALTER TABLE rounds ADD COLUMN IF NOT EXISTS secret_hash TEXT",
    "ALTER TABLE rounds ADD COLUMN IF NOT EXISTS bytes BIGINT NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS rounds_poster ON rounds(secret_hash, posted, bytes)",
    "CREATE INDEX IF NOT EXISTS rounds_waiting ON rounds(secret_hash) WHERE state='queued'",
    // How a job's tries ended, and when it may be tried again.
    "ALTER TABLE jobs ADD COLUMN IF NOT EXISTS outside INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE jobs ADD COLUMN IF NOT EXISTS failure TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE jobs ADD COLUMN IF NOT EXISTS not_before TIMESTAMPTZ",
};

// Advisory locks of two 32-bit keys (apart from the schema's 64-bit one):
// a name's binding, a poster's bounds.
const int kNameLock = 1;
const int kPosterLock = 2;

const char kEpoch[] = "extract(epoch from now())::bigint";

// Worth trying again on a new connection: the connection broke, the
// server is shutting down or starting, or the transaction lost a race.
bool Transient(const pqxx::failure& e) {
    if (dynamic_cast<const pqxx::broken_connection*>(&e)) return true;
    if (dynamic_cast<const pqxx::in_doubt_error*>(&e)) return true;
    if (dynamic_cast<const pqxx::transaction_rollback*>(&e)) return true;
    if (auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) {
        const std::string& state = sql->sqlstate();
        // 08: connection exception; 57: operator intervention (shutdown);
        // 53: insufficient resources (too many connections); no state:
        // the client library lost the server.
        return state.empty() || state.compare(0, 2, "08") == 0 || state.compare(0, 2, "57") == 0 ||
               state.compare(0, 2, "53") == 0;
    }
    return false;
}

class Postgres final : public Database {
   public:
    explicit Postgres(const std::string& url) : url_(url) {
        Run([](pqxx::connection& c) {
            pqxx::work w(c);
            w.exec("SET LOCAL client_min_messages=warning");
            w.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
            for (const char* sql : kSchema) w.exec(sql);
            if (!w.exec(kUpgraded)[0][0].as<bool>())
                for (const char* sql : kUpgrade) w.exec(sql);
            for (const auto& row : w.exec("SELECT name FROM players WHERE skeleton IS NULL")) {
                const std::string name = row[0].as<std::string>();
                w.exec_params("UPDATE players SET skeleton=$1 WHERE name=$2", NameSkeleton(name), name);
            }
            w.commit();
            return 0;
        });
    }

    SubmitResult Submit(const NewRound& r, int maxQueued) override {
        const pqxx::binarystring replay(r.replay.data(), r.replay.size());
        const std::string key = NameSkeleton(r.player);
        return Run([&](pqxx::connection& c) -> SubmitResult {
            pqxx::work w(c);
            // One poster's rounds are counted one post at a time, whichever
            // front end they come through.
            w.exec_params("SELECT pg_advisory_xact_lock($1, hashtext($2))", kPosterLock, r.secretHash);
            // The tables show a name as its owner spelt it.
            std::string player = r.player, owner;
            if (BoundName(w, key, &player, &owner) && owner != r.secretHash) return {SubmitOutcome::NameTaken, 0};
            for (;;) {
                pqxx::result same = w.exec_params(
                    "SELECT r.id, coalesce(r.secret_hash, p.secret_hash), r.player"
                    " FROM rounds r JOIN players p ON p.name=r.player WHERE r.file_hash=$1",
                    r.fileHash);
                if (!same.empty()) {
                    const bool ours = same[0][1].as<std::string>() == r.secretHash &&
                                      NameSkeleton(same[0][2].as<std::string>()) == key;
                    return {ours ? SubmitOutcome::AlreadyQueued : SubmitOutcome::FileTaken, same[0][0].as<int64_t>()};
                }
                if (w.exec("SELECT count(*) FROM jobs")[0][0].as<int64_t>() >= maxQueued)
                    return {SubmitOutcome::QueueFull, 0};
                if (w.exec_params("SELECT count(*) FROM rounds WHERE secret_hash=$1 AND state='queued'",
                                  r.secretHash)[0][0]
                        .as<int64_t>() >= limits_.queued)
                    return {SubmitOutcome::PlayerQueueFull, 0, 5};
                pqxx::result day = w.exec_params(
                    std::string("SELECT count(*), coalesce(sum(bytes), 0), coalesce(min(posted), 0), ") + kEpoch +
                        " FROM rounds WHERE secret_hash=$1 AND posted > " + kEpoch + " - 86400",
                    r.secretHash);
                const int64_t now = day[0][3].as<int64_t>();
                if (day[0][0].as<int64_t>() + 1 > limits_.roundsPerDay ||
                    day[0][1].as<int64_t>() + static_cast<int64_t>(r.replay.size()) > limits_.bytesPerDay)
                    return {SubmitOutcome::PlayerDayFull, 0,
                            static_cast<int>(std::max<int64_t>(1, day[0][2].as<int64_t>() + 86400 - now))};
                // Not bound yet: the name goes to the first of its posters
                // whose round is verified.
                w.exec_params(std::string("INSERT INTO players(name, secret_hash, created, skeleton, bound)"
                                          " VALUES($1,$2,") +
                                  kEpoch + ",$3,false) ON CONFLICT (name) DO NOTHING",
                              player, r.secretHash, key);
                // The same file posted through another front end at this very
                // moment: that one wins, and this one finds it above.
                pqxx::result id = w.exec_params(
                    std::string("INSERT INTO rounds(file_hash, player, level, claimed, passes, state, posted, replay,"
                                " live, secret_hash, bytes) VALUES($1,$2,$3,$4,$5,'queued',") +
                        kEpoch + ",$6,$7,$8,$9) ON CONFLICT (file_hash) DO NOTHING RETURNING id",
                    r.fileHash, player, r.level, static_cast<int64_t>(r.claimedFrames),
                    static_cast<int64_t>(r.passes), replay, r.live, r.secretHash,
                    static_cast<int64_t>(r.replay.size()));
                if (id.empty()) continue;
                SubmitResult result{SubmitOutcome::Queued, id[0][0].as<int64_t>()};
                w.exec_params("INSERT INTO jobs(round_id, state) VALUES($1, 'queued')", result.id);
                w.exec(std::string("NOTIFY ") + kChannel);  // sent when committed
                w.commit();
                return result;
            }
        });
    }

    bool NameOwner(const std::string& name, std::string* secretHash) override {
        return Run([&](pqxx::connection& c) {
            pqxx::read_transaction w(c);
            std::string spelling;
            return BoundName(w, NameSkeleton(name), &spelling, secretHash);
        });
    }
    bool Round(int64_t id, RoundInfo* out) override {
        return Run([&](pqxx::connection& c) {
            pqxx::read_transaction w(c);
            pqxx::result s = w.exec_params(
                "SELECT id, player, state, level, claimed, coalesce(frames, claimed), reason, posted, live"
                " FROM rounds WHERE id=$1",
                id);
            if (s.empty()) return false;
            out->id = s[0][0].as<int64_t>();
            out->player = s[0][1].as<std::string>();
            out->state = s[0][2].as<std::string>();
            out->level = s[0][3].as<int>();
            out->claimedFrames = s[0][4].as<uint32_t>();
            out->frames = s[0][5].as<uint32_t>();
            out->reason = s[0][6].as<std::string>();
            out->posted = s[0][7].as<int64_t>();
            out->live = s[0][8].as<bool>();
            return true;
        });
    }

    bool VerifiedReplay(int64_t id, std::vector<uint8_t>* out) override {
        return Run([&](pqxx::connection& c) {
            pqxx::read_transaction w(c);
            pqxx::result s = w.exec_params("SELECT replay FROM rounds WHERE id=$1 AND state='verified'", id);
            if (s.empty()) return false;
            pqxx::binarystring bytes(s[0][0]);
            out->assign(bytes.data(), bytes.data() + bytes.size());
            return true;
        });
    }

    std::vector<RecordEntry> Records(int level) override {
        return Run([&](pqxx::connection& c) {
            pqxx::read_transaction w(c);
            // Each player's longest round; of two as long, the earlier.
            pqxx::result s = w.exec_params(
                "SELECT id, player, frames, posted, live FROM ("
                " SELECT id, player, frames, posted, live, row_number() OVER"
                "  (PARTITION BY player ORDER BY frames DESC, id ASC) AS n"
                " FROM rounds WHERE level=$1 AND state='verified') best"
                " WHERE n=1 ORDER BY frames DESC, id ASC",
                level);
            std::vector<RecordEntry> list;
            for (const auto& row : s)
                list.push_back({row[0].as<int64_t>(), row[1].as<std::string>(), row[2].as<uint32_t>(),
                                row[3].as<int64_t>(), row[4].as<bool>()});
            return list;
        });
    }

    int QueuedJobs() override {
        return Run([](pqxx::connection& c) {
            pqxx::read_transaction w(c);
            return w.exec("SELECT count(*) FROM jobs")[0][0].as<int>();
        });
    }

    bool ClaimJob(const std::string& claim, const Lease& lease, ClaimedJob* out) override {
        return Run([&](pqxx::connection& c) {
            for (;;) {
                pqxx::work w(c);
                // Rows other workers are taking are skipped, not waited for:
                // each job goes to exactly one of them. A job this claim
                // holds already was taken by a commit whose answer was lost.
                pqxx::result s = w.exec_params(
                    "SELECT j.round_id, j.attempts, j.expiries, j.state, r.passes, j.claim IS NOT DISTINCT FROM $1"
                    " FROM jobs j JOIN rounds r ON r.id=j.round_id"
                    " WHERE (j.state='queued' AND (j.not_before IS NULL OR j.not_before <= now()))"
                    " OR (j.state='running' AND (j.lease_until < now() OR j.claim=$1))"
                    " ORDER BY j.claim IS NOT DISTINCT FROM $1 DESC, j.round_id LIMIT 1 FOR UPDATE OF j SKIP LOCKED",
                    claim);
                if (s.empty()) return false;
                const int64_t id = s[0][0].as<int64_t>();
                int attempts = s[0][1].as<int>();
                int expiries = s[0][2].as<int>();
                const uint32_t passes = s[0][4].as<uint32_t>();
                const bool ours = s[0][5].as<bool>();
                if (s[0][3].as<std::string>() == "running" && !ours) {
                    // Its worker vanished: the job comes back, that try not
                    // counted as one, unless workers keep vanishing on it.
                    if (++expiries > lease.maxExpiries) {
                        w.exec_params(std::string("UPDATE rounds SET state='held', reason=$1, checked=") + kEpoch +
                                          " WHERE id=$2 AND state='queued'",
                                      LeaseReason(expiries), id);
                        w.exec_params("DELETE FROM jobs WHERE round_id=$1", id);
                        w.commit();
                        continue;
                    }
                } else if (!ours) {
                    ++attempts;
                }
                const double seconds = lease.LimitSeconds(passes) + lease.marginSeconds;
                pqxx::result r = w.exec_params(
                    std::string("UPDATE jobs SET state='running', claim=$1, attempts=$2, expiries=$3, started=") +
                        kEpoch +
                        ", lease_until=now() + make_interval(secs => $4)"
                        " FROM rounds WHERE jobs.round_id=$5 AND rounds.id=jobs.round_id RETURNING rounds.replay",
                    claim, attempts, expiries, seconds, id);
                pqxx::binarystring bytes(r[0][0]);
                out->id = id;
                out->attempts = attempts;
                out->passes = passes;
                out->replay.assign(bytes.data(), bytes.data() + bytes.size());
                out->claim = claim;
                w.commit();
                return true;
            }
        });
    }

    bool FinishJob(int64_t id, const std::string& claim, bool verified, uint32_t frames,
                   const std::string& reason, const RoundCourse& course) override {
        return Run([&](pqxx::connection& c) {
            pqxx::work w(c);
            if (!Holds(w, id, claim)) {
                // Run again after a commit whose answer was lost: it is done.
                return !w.exec_params("SELECT 1 FROM rounds WHERE id=$1 AND checked_by=$2", id, claim).empty();
            }
            std::string state = verified ? "verified" : "rejected", why = reason;
            // A round under a name another secret bound meanwhile is rejected
            // before its course counts; a name is bound only by a round that
            // stands.
            if (verified && !BindName(w, id, &why, false)) state = "rejected";
            if (state == "verified" && !course.hash.empty()) Judge(w, id, course, &state, &why);
            if (state == "verified") BindName(w, id, &why, true);
            // A rejected round keeps its verdict and its file's hash, not
            // its replay.
            w.exec_params(std::string("UPDATE rounds SET state=$1, frames=$2, reason=$3, checked=") + kEpoch +
                              ", checked_by=$4, replay=CASE WHEN $6 THEN replay ELSE ''::bytea END"
                              " WHERE id=$5 AND state='queued'",
                          state, static_cast<int64_t>(frames), why, claim, id, state != "rejected");
            w.exec_params("DELETE FROM jobs WHERE round_id=$1", id);
            w.commit();
            return true;
        });
    }

    void FailJob(int64_t id, const std::string& claim, const JobStop& stop, const Retries& retries) override {
        Run([&](pqxx::connection& c) {
            pqxx::work w(c);
            if (id == 0) {
                pqxx::result held =
                    w.exec_params("SELECT round_id FROM jobs WHERE state='running' AND claim=$1", claim);
                if (held.empty()) return 0;
                id = held[0][0].as<int64_t>();
            }
            if (!Holds(w, id, claim)) return 0;
            pqxx::result a = w.exec_params("SELECT outside, failure FROM jobs WHERE round_id=$1", id);
            const StopDecision d = DecideStop(stop, retries, a[0][0].as<int>(), a[0][1].as<std::string>());
            if (d.kind == StopDecision::Retry) {
                w.exec_params("UPDATE jobs SET state='queued', claim=NULL, started=NULL, lease_until=NULL,"
                              " attempts=attempts-$2, outside=$3, failure=$4,"
                              " not_before=now() + make_interval(secs => $5) WHERE round_id=$1",
                              id, d.counted ? 0 : 1, d.outside, d.failure, d.waitSeconds);
                w.exec(std::string("NOTIFY ") + kChannel);
            } else {
                // A held round keeps its replay, for the operator to try again.
                const bool reject = d.kind == StopDecision::Reject;
                w.exec_params(std::string("UPDATE rounds SET state=$1, reason=$2, checked=") + kEpoch +
                                  ", replay=CASE WHEN $4 THEN ''::bytea ELSE replay END"
                                  " WHERE id=$3 AND state='queued'",
                              reject ? "rejected" : "held", d.reason, id, reject);
                w.exec_params("DELETE FROM jobs WHERE round_id=$1", id);
            }
            w.commit();
            return 0;
        });
    }

    // Sessions are timed by the database's clock: every front end sees the
    // same age.
    void CreateSession(const std::string& tokenHash, const std::string& secretHash) override {
        Run([&](pqxx::connection& c) {
            pqxx::work w(c);
            w.exec_params("DELETE FROM sessions WHERE started < now() - make_interval(days => $1)", kSessionDays);
            w.exec_params("INSERT INTO sessions(token_hash, secret_hash, started) VALUES($1,$2,now())", tokenHash,
                          secretHash);
            w.commit();
            return 0;
        });
    }

    bool SessionAge(const std::string& tokenHash, std::string* secretHash, double* ageSeconds) override {
        return Run([&](pqxx::connection& c) {
            pqxx::read_transaction w(c);
            pqxx::result s = w.exec_params(
                "SELECT secret_hash, extract(epoch from clock_timestamp() - started)::float8 FROM sessions"
                " WHERE token_hash=$1 AND started >= now() - make_interval(days => $2)",
                tokenHash, kSessionDays);
            if (s.empty()) return false;
            *secretHash = s[0][0].as<std::string>();
            *ageSeconds = s[0][1].as<double>();
            return true;
        });
    }

    // Other front ends' workers may hold running jobs: leases bring back
    // those whose workers are gone.
    int RequeueRunning() override { return 0; }

    bool WaitForJobs(double seconds) override {
        try {
            if (!listen_) {
                listen_ = std::make_unique<pqxx::connection>(url_);
                receiver_ = std::make_unique<Receiver>(*listen_);
                // Jobs may have come while nobody listened.
                return true;
            }
            const long whole = static_cast<long>(seconds);
            return listen_->await_notification(whole, static_cast<long>((seconds - whole) * 1e6)) > 0;
        } catch (const std::exception& e) {
            if (listen_) std::fprintf(stderr, "pluviota-records: waiting for jobs: %s\n", e.what());
            receiver_.reset();
            listen_.reset();
            Database::WaitForJobs(seconds);
            return true;
        }
    }

   private:
    struct Receiver final : pqxx::notification_receiver {
        explicit Receiver(pqxx::connection& c) : pqxx::notification_receiver(c, kChannel) {}
        void operator()(const std::string&, int) override {}
    };

    // The round's course beside those kept: its state and reason, later
    // rounds that give way to it changed, and its course kept unless it is
    // a copy. Two rounds of one rain judged at once by two workers: the
    // lock on the rain makes the second wait for the first's commit.
    static void Judge(pqxx::work& w, int64_t id, const RoundCourse& course, std::string* state, std::string* why) {
        w.exec_params("SELECT pg_advisory_xact_lock(hashtext($1))", course.rain);
        pqxx::result o = w.exec_params(
            "SELECT coalesce(r.secret_hash, p.secret_hash) FROM rounds r JOIN players p ON p.name=r.player"
            " WHERE r.id=$1",
            id);
        const std::string owner = o.empty() ? std::string() : o[0][0].as<std::string>();
        std::vector<CourseMatch> matches;
        pqxx::result same = w.exec_params(
            "SELECT c.round_id, c.owner FROM courses c JOIN rounds r ON r.id=c.round_id"
            " WHERE c.course_hash=$1 AND r.state IN ('verified','held') AND c.round_id<>$2",
            course.hash, id);
        for (const auto& row : same) matches.push_back({row[0].as<int64_t>(), row[1].as<std::string>() == owner, true});
        uint32_t least, most;
        NearSteps(course.steps, &least, &most);
        std::vector<int> mine, theirs;
        if (ReadBucketPath(course.path, course.steps, &mine)) {
            pqxx::result near = w.exec_params(
                "SELECT c.round_id, c.steps, c.path FROM courses c JOIN rounds r ON r.id=c.round_id"
                " WHERE c.rain_key=$1 AND c.steps BETWEEN $2 AND $3 AND c.course_hash<>$4 AND c.owner<>$5"
                " AND r.state IN ('verified','held') ORDER BY c.round_id LIMIT $6",
                course.rain, static_cast<int64_t>(least), static_cast<int64_t>(most), course.hash, owner,
                kNearCandidates);
            for (const auto& row : near) {
                pqxx::binarystring bytes(row[2]);
                std::vector<uint8_t> path(bytes.data(), bytes.data() + bytes.size());
                if (ReadBucketPath(path, row[1].as<uint32_t>(), &theirs) && PathsNear(mine, theirs))
                    matches.push_back({row[0].as<int64_t>(), false, false});
            }
        }
        CourseJudgement j = JudgeCourse(id, matches);
        *state = j.state;
        *why = j.reason;
        for (const CourseJudgement::Later& later : j.later)
            w.exec_params(later.state == "held"
                              ? "UPDATE rounds SET state=$1, reason=$2 WHERE id=$3 AND state='verified'"
                              : "UPDATE rounds SET state=$1, reason=$2, replay=''::bytea WHERE id=$3"
                                " AND state IN ('verified','held')",
                          later.state, later.reason, later.id);
        if (j.state == "rejected") return;
        const pqxx::binarystring path(course.path.data(), course.path.size());
        w.exec_params("INSERT INTO courses(round_id, course_hash, rain_key, steps, owner, path)"
                      " VALUES($1,$2,$3,$4,$5,$6) ON CONFLICT (round_id) DO UPDATE SET"
                      " course_hash=EXCLUDED.course_hash, rain_key=EXCLUDED.rain_key, steps=EXCLUDED.steps,"
                      " owner=EXCLUDED.owner, path=EXCLUDED.path",
                      id, course.hash, course.rain, static_cast<int64_t>(course.steps), owner, path);
    }

    // The name bound to `key` (a skeleton): its spelling and its owner's
    // secret hash; false when it is free.
    static bool BoundName(pqxx::transaction_base& w, const std::string& key, std::string* name, std::string* secretHash) {
        pqxx::result s = w.exec_params(
            "SELECT name, secret_hash FROM players WHERE skeleton=$1 AND bound ORDER BY created, name LIMIT 1", key);
        if (s.empty()) return false;
        *name = s[0][0].as<std::string>();
        *secretHash = s[0][1].as<std::string>();
        return true;
    }

    // For a verified round: true when its name is free or its poster's,
    // false (with *why) when another secret bound it first. With bind, a
    // free name is bound to the poster and the round spelt as the name's
    // owner spells it. Two verdicts on one name at once are taken one after
    // the other.
    static bool BindName(pqxx::work& w, int64_t id, std::string* why, bool bind) {
        pqxx::result s = w.exec_params("SELECT r.player, coalesce(r.secret_hash, p.secret_hash)"
                                       " FROM rounds r JOIN players p ON p.name=r.player WHERE r.id=$1",
                                       id);
        if (s.empty()) return false;
        const std::string player = s[0][0].as<std::string>(), poster = s[0][1].as<std::string>();
        const std::string key = NameSkeleton(player);
        w.exec_params("SELECT pg_advisory_xact_lock($1, hashtext($2))", kNameLock, key);
        std::string name, owner;
        if (!BoundName(w, key, &name, &owner)) {
            if (bind) w.exec_params("UPDATE players SET bound=true, secret_hash=$1 WHERE name=$2", poster, player);
            return true;
        }
        if (owner != poster) {
            *why = kNameTakenReason;
            return false;
        }
        if (bind && name != player) w.exec_params("UPDATE rounds SET player=$1 WHERE id=$2", name, id);
        return true;
    }

    static bool Holds(pqxx::work& w, int64_t id, const std::string& claim) {
        // Locks the row: a worker taking it over for an expired lease waits
        // for this verdict, or has taken it already and this claim fails.
        return !w.exec_params("SELECT 1 FROM jobs WHERE round_id=$1 AND state='running' AND claim=$2 FOR UPDATE", id,
                              claim)
                    .empty();
    }

    // Runs one transaction on a connection of the pool, and again on a new
    // connection while the database is away. Every operation is safe to run
    // twice: a round is found again by its file's hash, a verdict by its
    // claim.
    template <class F>
    auto Run(F f) -> decltype(f(std::declval<pqxx::connection&>())) {
        const auto giveUp = Clock::now() + std::chrono::duration<double>(kRetrySeconds);
        int wait = 50;
        for (;;) {
            std::unique_ptr<pqxx::connection> c;
            try {
                c = Take();
                auto result = f(*c);
                Give(std::move(c));
                return result;
            } catch (const pqxx::failure& e) {
                if (!Transient(e) || Clock::now() >= giveUp)
                    throw std::runtime_error(std::string("database: ") + e.what());
                // The server went away: the idle connections went with it.
                std::lock_guard<std::mutex> lock(mutex_);
                idle_.clear();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            wait = std::min(wait * 2, 1000);
        }
    }

    std::unique_ptr<pqxx::connection> Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        return std::make_unique<pqxx::connection>(url_);
    }

    void Give(std::unique_ptr<pqxx::connection> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (c->is_open() && idle_.size() < 64) idle_.push_back(std::move(c));
    }

    std::string url_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
    std::unique_ptr<pqxx::connection> listen_;  // only the waiting thread's
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& url) { return std::make_unique<Postgres>(url); }

}  // namespace rserver
