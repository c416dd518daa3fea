// SPDX-License-Identifier: MIT
// answers.cpp -- the routes' JSON answers and refusals.
#include "records_server/answers.h"

namespace rserver {

void Json(Response* res, int status, const nlohmann::json& body) {
    res->status = status;
    // The dump is compact, on one line, and leaves valid non-ASCII text unescaped, so a name goes
    // out as its own UTF-8 bytes.
    res->body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    res->Set("Content-Type", "application/json");
}

void Error(Response* res, int status, const std::string& why) { Json(res, status, {{"error", why}}); }

void TooMany(Response* res, int wait, const std::string& what) {
    res->Set("Retry-After", std::to_string(wait));
    // Error fills in the status, body and content type through Json.
    Error(res, 429, what + ": try again in " + std::to_string(wait) + " s");
}

}  // namespace rserver
