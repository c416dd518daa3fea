// SPDX-License-Identifier: MIT
// routes.h -- what the records server answers, from a request as plain data
// to an answer as plain data: each path to its route, behind the limits on
// what one client may ask. No socket here (http_server.cpp).
#pragma once

#include <memory>

#include "records_server/front_end.h"
#include "records_server/request.h"

namespace rserver {

// The statuses the routes answer with, for the tests and the fuzzer.
bool KnownStatus(int status);

class Routes {
   public:
    // Throws std::runtime_error when --page is not a folder.
    Routes(Database* db, WorkerPool* pool, const FrontOptions& options);
    ~Routes();
    // On a request's headers, before its body is read: true when it is
    // answered already (refused), and its body is not to be read.
    bool Begin(const Request& request, Response* out);
    // The whole request, once Begin let it through.
    void Handle(const Request& request, Response* out);
    // A request Begin let through is done: what it kept aside is given back.
    void End(const Request& request);

   private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace rserver
