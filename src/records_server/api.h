// SPDX-License-Identifier: MIT
// api.h -- the JSON API's routes but the round's post (round_post.h): a
// session's token, a round's state and replay, a level's table.
#pragma once

#include <cstdint>
#include <string>

#include "records_server/request.h"

namespace rserver {

class Database;

// POST /api/v1/sessions: a token for the session about to be played.
void StartSession(Database* db, const Request& req, Response* res);
// GET /api/v1/rounds/ID: where a round stands.
void ShowRound(Database* db, int64_t id, Response* res);
// GET /api/v1/rounds/ID/replay: a verified round's file, `id` as in the path.
void SendReplay(Database* db, const std::string& id, Response* res);
// GET /api/v1/records?level=light|heavy|torrential: a level's table.
void ListRecords(Database* db, const Request& req, Response* res);

// The refusal of a request without a well-formed secret.
extern const char kSendSecret[];
// The hash of the request's secret (Authorization: Bearer SECRET); false
// when there is none or it is malformed.
bool SecretOf(const Request& req, std::string* hash);

}  // namespace rserver
