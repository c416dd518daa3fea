// SPDX-License-Identifier: MIT
// front_end.h -- the HTTP side of the records server: the API, the records
// page, the game's page, and the limits that keep one client from taking
// the server.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records_server/database.h"
#include "records_server/proxy.h"
#include "records_server/workers.h"

namespace rserver {

struct FrontOptions {
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string page;                 // the game's page folder, served under /play/
    size_t maxUpload = 4u << 20;      // bytes of a replay upload
    double addressPerMinute = 120;    // requests from one address
    double playerPerMinute = 10;      // rounds posted under one name
    int maxQueued = 1000;             // rounds waiting for their check
    double headerSeconds = 10;        // to send a request's headers
    double requestSeconds = 60;       // to send a whole request
    int keepAliveSeconds = 5;
    int threads = 16;
    std::vector<AddressRange> trustedProxies;  // may say whose request they pass on
};

// Serves until the process is stopped; false when it cannot listen.
bool RunFrontEnd(Database* db, WorkerPool* pool, const FrontOptions& options);

}  // namespace rserver
