// SPDX-License-Identifier: MIT
// front_end.h -- the records server's HTTP side as the program starts it:
// its options (where it listens, the game's page, the bounds on what one
// client may ask) and the loop that serves until the process is stopped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records_server/proxy.h"

namespace rserver {

class Database;
class WorkerPool;

struct FrontOptions {
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string page;                 // the game's page folder, served under /play/
    size_t maxUpload = 4u << 20;      // bytes of a replay upload
    double addressPerMinute = 120;    // requests from one address
    double playerPerMinute = 10;      // rounds posted under one name
    double failuresPerMinute = 10;    // posts refused for their secret, from one address
    int addressUploadsPerDay = 1000;  // rounds posted from one address in a day
    double addressBytesPerDay = 64u << 20;  // bytes of them
    size_t uploadMemory = 256u << 20; // bytes of uploads being received at once
    int maxQueued = 1000;             // rounds waiting for their check
    double headerSeconds = 10;        // to send a request's headers
    double requestSeconds = 60;       // to send a whole request
    int idleSeconds = 10;             // a connection with nothing sent either way
    int threads = 16;                 // threads serving requests
    int maxConnections = 1000;        // open at once
    int connectionsPerAddress = 32;   // open at once from one address
    size_t connectionMemory = 32768;  // a connection's buffer: its request line and headers fit in it
    std::vector<AddressRange> trustedProxies;  // may say whose request they pass on
};

// Serves until the process is stopped; false when it cannot listen.
bool RunFrontEnd(Database* db, WorkerPool* pool, const FrontOptions& options);

}  // namespace rserver
