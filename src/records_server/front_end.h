// SPDX-License-Identifier: MIT
// front_end.h -- the HTTP side of the records server: the API, the records
// page, the game's page, and the limits that keep one client from taking
// the server.
#pragma once

#include "records_server/database.h"
#include "records_server/routes.h"
#include "records_server/workers.h"

namespace rserver {

// Serves until the process is stopped; false when it cannot listen.
bool RunFrontEnd(Database* db, WorkerPool* pool, const FrontOptions& options);

}  // namespace rserver
