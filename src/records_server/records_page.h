// SPDX-License-Identifier: MIT
// records_page.h -- the records page at "/": every level's table as HTML.
#pragma once

#include <string>

#include "records_server/request.h"

namespace rserver {

class Database;

// The page, with the game's font when its page ships one (`font`, a URL
// under /play/) and a link to the game when it is served (`hasPage`).
void RecordsPage(Database* db, const std::string& font, bool hasPage, Response* res);

}  // namespace rserver
