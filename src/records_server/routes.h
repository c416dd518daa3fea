// SPDX-License-Identifier: MIT
// routes.h -- what the records server answers, from a request as plain data
// to an answer as plain data: the API, the records page, the game's page and
// the limits on what one client may ask. No socket here (http_server.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

struct Request {
    std::string method;
    std::string path;  // as received, still percent-encoded, without the query
    std::vector<std::pair<std::string, std::string>> query;    // decoded
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    std::string peer;  // the connection's address

    // The first header of that name (any case), or nullptr.
    const std::string* Header(const std::string& name) const;
    const std::string* Param(const std::string& name) const;
};

// A file the answer sends: its descriptor is the answer's until taken.
class OpenFile {
   public:
    OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Take() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

   private:
    int fd_;
    uint64_t size_;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::unique_ptr<OpenFile> file;  // sent in place of the body when set
    void Set(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

// %XX decoded; '+' as a space too when plusIsSpace (a query's form).
std::string PercentDecode(const std::string& text, bool plusIsSpace);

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
