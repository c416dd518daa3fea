// SPDX-License-Identifier: MIT
// api.cpp -- the JSON API's reading routes, and a session's token.
#include "records_server/api.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "records/records_file.h"
#include "records_server/answers.h"
#include "records_server/database.h"
#include "records_server/round_times.h"
#include "records_server/secrets.h"

namespace rserver {
namespace {

using nlohmann::json;

// The index returned is the level number the database calls take. The match is exact, and -1 means
// no level has this name.
int LevelFromName(const std::string& name) {
    for (int level = 0; level < 3; ++level)
        if (name == records::LevelName(level)) return level;
    return -1;
}

json RecordsJson(Database* db, int level) {
    json list = json::array();
    int place = 0;
    // The rows come best first, so the place is just the position in the list. Rounds of equal
    // length still get different places: two at 3600 frames are 1 and 2, not both 1.
    for (const RecordEntry& e : db->Records(level)) {
        list.push_back({{"place", ++place},
                        {"name", e.player},
                        {"frames", e.frames},
                        {"seconds", SecondsRounded(e.frames)},
                        {"date", DateText(e.posted)},
                        {"round", e.id},
                        {"verified", true},
                        {"live", e.live}});
    }
    return list;
}

}  // namespace

const char kSendSecret[] = "send your secret as Authorization: Bearer SECRET (16 to 128 characters)";

bool SecretOf(const Request& req, std::string* hash) {
    const std::string* auth = req.Header("Authorization");
    const std::string bearer = "Bearer ";
    // The order of the tests matters. The prefix match proves the header is at least 7 characters
    // long, without which substr(7) could throw. The prefix is matched with its capital B and
    // single space, and *hash is left untouched on failure.
    if (!auth || auth->compare(0, bearer.size(), bearer) != 0 || !ValidSecret(auth->substr(bearer.size())))
        return false;
    *hash = Sha256Hex(auth->data() + bearer.size(), auth->size() - bearer.size());
    return true;
}

void StartSession(Database* db, const Request& req, Response* res) {
    std::string secretHash;
    if (!SecretOf(req, &secretHash)) return Error(res, 401, kSendSecret);
    const std::string token = NewSessionToken();
    // Only the token's hash is stored, tied to the hash of the secret, so this answer is the one
    // time the token itself is given out.
    db->CreateSession(Sha256Hex(token.data(), token.size()), secretHash);
    Json(res, 201, {{"token", token}, {"days", kSessionDays}});
}

void ShowRound(Database* db, int64_t id, Response* res) {
    RoundInfo info;
    // A round in any state is shown, rejected and held ones included, so a client can ask again
    // until "queued" changes and then read the reason.
    if (!db->Round(id, &info)) return Error(res, 404, "no such round");
    Json(res, 200,
         {{"id", info.id},
          {"state", info.state},
          {"name", info.player},
          {"level", records::LevelName(info.level)},
          {"frames", info.frames},
          {"claimed", info.claimedFrames},
          {"seconds", SecondsRounded(info.frames)},
          {"date", DateText(info.posted)},
          {"live", info.live},
          {"reason", info.reason}});
}

void SendReplay(Database* db, const std::string& id, Response* res) {
    std::vector<uint8_t> bytes;
    // The id must be decimal digits that fit 64 bits: stoll throws on other text or on overflow,
    // and the same text goes into the file name below. A queued, held or rejected round gets the
    // same 404 as an unknown one.
    if (!db->VerifiedReplay(std::stoll(id), &bytes)) return Error(res, 404, "no verified round with this id");
    res->Set("Content-Disposition", "attachment; filename=\"pluviota-round-" + id + ".pluvrep\"");
    res->Set("Content-Type", "application/octet-stream");
    res->body.assign(bytes.begin(), bytes.end());
}

void ListRecords(Database* db, const Request& req, Response* res) {
    const std::string* name = req.Param("level");
    // A missing parameter is looked up as an empty name, so it takes the same path to the 400 as a
    // misspelt one, before the database is asked.
    int level = LevelFromName(name ? *name : "");
    if (level < 0) return Error(res, 400, "level is light, heavy or torrential");
    Json(res, 200, {{"level", records::LevelName(level)}, {"records", RecordsJson(db, level)}});
}

}  // namespace rserver
