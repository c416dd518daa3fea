// SPDX-License-Identifier: MIT
// round_post.cpp -- a round's post: who may post under a name and how
// often, checked on its headers; then its replay read and queued.
#include "records_server/round_post.h"

#include <string>

#include "records/replay_file.h"
#include "records_server/answers.h"
#include "records_server/api.h"
#include "records_server/database.h"
#include "records_server/names.h"
#include "records_server/round_times.h"
#include "records_server/secrets.h"
#include "records_server/session_fit.h"
#include "records_server/workers.h"

namespace rserver {

// Judges a post by its headers and query alone and leaves the body unread. True means refused,
// with the answer already in *res; false lets the post go on to PostRound.
bool RefusePostEarly(Database* db, const FrontOptions& o, Limits* limits, const Request& req, Response* res) {
    const std::string address = RateKey(req, o.trustedProxies);
    // A wait other than zero refuses at once, before the secret is hashed or the database asked.
    // The count it looks at grows where the secret is missing or the name is another player's, not
    // for a badly formed name.
    if (int wait = limits->failures.Peek(address)) {
        TooMany(res, wait, "too many refused posts from this address");
        return true;
    }
    std::string secretHash;
    if (!SecretOf(req, &secretHash)) {
        limits->failures.Take(address);
        Error(res, 401, kSendSecret);
        return true;
    }
    const std::string* name = req.Param("name");
    if (!name) {
        Error(res, 400, "name the player: ?name=NAME");
        return true;
    }
    std::string why;
    if (!ValidName(*name, &why)) {
        Error(res, 400, why);
        return true;
    }
    // Only the name's owner spends its allowance (a player is a secret: a
    // name not yet bound is its poster's); anyone else's try counts against
    // the address it came from.
    std::string owner;
    // The owner counts only when the name is bound. A free name passes here, and Submit judges the
    // name again later.
    const bool bound = db->NameOwner(*name, &owner);
    if (bound && owner != secretHash) {
        limits->failures.Take(address);
        Error(res, 403, "this name belongs to another player");
        return true;
    }
    if (int wait = limits->byPlayer.Take(secretHash)) {
        TooMany(res, wait, "too many rounds from this player");
        return true;
    }
    size_t length = 0;
    ContentLengthOf(req, &length);
    // An empty string means the allowance was granted; otherwise the string is the reason, sent as
    // the answer's text.
    why = limits->daily.Take(address, length);
    if (!why.empty()) {
        res->Set("Retry-After", "3600");
        Error(res, 429, why);
        return true;
    }
    // Kept last, so that no refusal above leaves with upload space reserved. When this function
    // returns false the reservation still stands.
    if (!limits->uploads.Reserve(length)) {
        res->Set("Retry-After", "5");
        Error(res, 503, "too many rounds are being received: try again in a few seconds");
        return true;
    }
    return false;
}

void PostRound(Database* db, WorkerPool* pool, const FrontOptions& o, Limits* limits, const Request& req,
               Response* res) {
    std::string secretHash, why;
    // The secret and name are checked again here, so this function does not depend on
    // RefusePostEarly having run. The size check below is on the bytes that arrived, not on the
    // declared length.
    if (!SecretOf(req, &secretHash)) return Error(res, 401, kSendSecret);
    const std::string* name = req.Param("name");
    if (!name) return Error(res, 400, "name the player: ?name=NAME");
    if (!ValidName(*name, &why)) return Error(res, 400, why);
    if (req.body.size() > o.maxUpload)
        return Error(res, 413, "a replay file has at most " + std::to_string(o.maxUpload) + " bytes");
    records::Replay replay;
    const auto* bytes = reinterpret_cast<const unsigned char*>(req.body.data());
    if (!records::DecodeReplay(bytes, req.body.size(), &replay, &why)) return Error(res, 400, why);
    const records::ReplayHeader& h = replay.header;
    // A replay is checked by playing it again, which gives the same round only under the same
    // simulation, so another version is refused before it takes a place in the queue.
    if (h.simulationVersion != records::kSimulationVersion)
        return Error(res, 400, "made by another version of the game's simulation (" +
                                   std::to_string(h.simulationVersion) + "; this server plays " +
                                   std::to_string(records::kSimulationVersion) + ")");
    if (h.ending != records::kRoundEnded)
        return Error(res, 400, "the round was left through the pause menu: only rounds played to their "
                               "50th miss are records");
    if (h.level > 2) return Error(res, 400, "no such rain level");
    NewRound round;
    // The session is optional: without one this block is skipped and round.live keeps its default.
    if (const std::string* token = req.Param("session")) {
        if (!ValidSessionToken(*token)) return Error(res, 400, "a session token is 32 hex digits");
        std::string owner;
        double age = 0;
        // The database is asked by the token's SHA-256 hash, not by the token itself.
        if (!db->SessionAge(Sha256Hex(token->data(), token->size()), &owner, &age))
            return Error(res, 400, "no such session (sessions last " + std::to_string(kSessionDays) + " days)");
        if (owner != secretHash) return Error(res, 403, "this session belongs to another player");
        // Three results are possible for the poster: refused, accepted as live, or accepted
        // without the live mark.
        SessionFit fit = FitSession(age, h.claimedFrames, h.sessionPasses);
        // The age is in seconds and SecondsText takes frames, 60 to the second: an age of 30 s is
        // passed as 1800 frames, to stand beside a claimed 3000 frames, or 50 s.
        if (fit == SessionFit::Refused)
            return Error(res, 400, "this session began " + SecondsText(static_cast<uint32_t>(age * 60)) +
                                       " s ago, less than the round's own " + SecondsText(h.claimedFrames) + " s");
        round.live = fit == SessionFit::Live;
    }
    round.player = *name;
    round.secretHash = secretHash;
    // The hash covers the file exactly as received, header included, so a single changed byte
    // makes it another file.
    round.fileHash = Sha256Hex(req.body.data(), req.body.size());
    round.level = h.level;
    // Frames and passes are still the replay header's own claims at this point; the check comes
    // after queueing.
    round.claimedFrames = h.claimedFrames;
    round.passes = h.sessionPasses;
    round.replay.assign(bytes, bytes + req.body.size());
    SubmitResult r = db->Submit(round, o.maxQueued);
    switch (r.outcome) {
        case SubmitOutcome::Queued:
            // Woken only after Submit has stored the round, so that there is something to find.
            // The pool may be null; the round is then queued all the same.
            if (pool) pool->Wake();
            return Json(res, 202, {{"id", r.id}, {"state", "queued"}});
        // The poster gets the id of the round already held, with its present state, which may be
        // past "queued". Repeating a post after a lost answer is so harmless.
        case SubmitOutcome::AlreadyQueued: {
            RoundInfo info;
            db->Round(r.id, &info);
            return Json(res, 202, {{"id", r.id}, {"state", info.state}});
        }
        // The name can be bound by someone else between the early check and this point. It counts
        // against the address just as it does there.
        case SubmitOutcome::NameTaken:
            limits->failures.Take(RateKey(req, o.trustedProxies));
            return Error(res, 403, "this name belongs to another player");
        case SubmitOutcome::FileTaken:
            return Error(res, 409, "this round was posted first by another player");
        case SubmitOutcome::QueueFull:
            res->Set("Retry-After", "30");
            return Error(res, 503, "too many rounds wait for their check: try again later");
        case SubmitOutcome::PlayerQueueFull:
            // Here the wait comes from Submit's result, while a full common queue gets a fixed 30
            // seconds.
            res->Set("Retry-After", std::to_string(r.retryAfter));
            return Error(res, 429, "this player has as many rounds waiting for their check as one may: "
                                   "post again once one is checked");
        case SubmitOutcome::PlayerDayFull:
            res->Set("Retry-After", std::to_string(r.retryAfter));
            return Error(res, 429, "this player posted as many rounds (or bytes) in 24 hours as one may: "
                                   "try again in " + std::to_string(r.retryAfter) + " s");
    }
}

}  // namespace rserver
