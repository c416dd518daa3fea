// SPDX-License-Identifier: MIT
// request.h -- a request and its answer as plain data, as the HTTP layer
// hands them to the routes and takes them back: no socket here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rserver {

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

// Header names are the same in any case.
bool SameText(const std::string& a, const std::string& b);

// %XX decoded; '+' as a space too when plusIsSpace (a query's form).
std::string PercentDecode(const std::string& text, bool plusIsSpace);

// The request's Content-Length: false when there is none; SIZE_MAX when it
// is not a number.
bool ContentLengthOf(const Request& req, size_t* out);

}  // namespace rserver
