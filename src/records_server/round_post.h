// SPDX-License-Identifier: MIT
// round_post.h -- POST /api/v1/rounds?name=NAME[&session=TOKEN]: a round's
// replay posted for its check, judged first on its headers alone.
#pragma once

#include "records_server/front_end.h"
#include "records_server/limits.h"
#include "records_server/request.h"

namespace rserver {

class Database;
class WorkerPool;

// On the post's headers: true when it is refused (answered), before a
// byte of its body is read or kept. Else its bytes are counted among the
// uploads under way, until the request ends.
bool RefusePostEarly(Database* db, const FrontOptions& o, Limits* limits, const Request& req, Response* res);
// The whole post: the replay read, the round queued for its check (the
// pool woken), or refused with why.
void PostRound(Database* db, WorkerPool* pool, const FrontOptions& o, Limits* limits, const Request& req,
               Response* res);

}  // namespace rserver
