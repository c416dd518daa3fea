// SPDX-License-Identifier: MIT
// answers.h -- how the routes answer: JSON, a refusal with its reason, and
// a refusal that says how long to wait.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "records_server/request.h"

namespace rserver {

// Text that is not UTF-8 (a name as posted) is written with U+FFFD in its
// place, never refused by the writer half way through an answer.
void Json(Response* res, int status, const nlohmann::json& body);
// {"error": why}
void Error(Response* res, int status, const std::string& why);
// 429 with Retry-After: the whole seconds to wait.
void TooMany(Response* res, int wait, const std::string& what);

}  // namespace rserver
