// SPDX-License-Identifier: MIT
// http_routes_fuzz.cpp -- libFuzzer target for the records server's routes:
// requests built from the input (method, path with any escapes, query,
// headers, body) go through the real routes on a real SQLite database in a
// temporary folder, as the HTTP layer hands them over. Whatever comes in,
// nothing crashes, every status is one the routes mean to give, every JSON
// answer is JSON, and no file outside the page folder is ever served.
//
// Input: the method, a line; the target (path?query), a line; header lines
// "Name: value" up to an empty line; the rest is the body. An input of odd
// length comes from an IPv6 address.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "records_server/database.h"
#include "records_server/routes.h"
#include "records_server/workers.h"

// The fuzzer runs no workers: the routes are given none, and only the
// linker sees this.
void rserver::WorkerPool::Wake() {}

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "http_routes_fuzz: %s\n", what);
        std::abort();
    }
}

std::string gPage;  // the page folder, as the system names it
std::unique_ptr<rserver::Database> gDb;
std::unique_ptr<rserver::Routes> gRoutes;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Line(const std::string& in, size_t* at) {
    size_t end = in.find('\n', *at);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(*at, end - *at);
    *at = end < in.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/pluviota-routes-fuzz-XXXXXX";
    Check(mkdtemp(folder) != nullptr, "no temporary folder");
    const std::string root = folder;
    mkdir((root + "/page").c_str(), 0700);
    mkdir((root + "/page/sub").c_str(), 0700);
    Write(root + "/page/index.html", "<!DOCTYPE html><title>game</title>");
    Write(root + "/page/sub/index.html", "sub");
    Write(root + "/page/pluviota.wasm", "wasm");
    Write(root + "/page/.hidden", "hidden");
    Write(root + "/secret.txt", "outside");
    symlink("/etc", (root + "/page-etc").c_str());
    char real[PATH_MAX];
    Check(realpath((root + "/page").c_str(), real) != nullptr, "no page folder");
    gPage = real;
    mkdir((root + "/data").c_str(), 0700);
    gDb = rserver::OpenSqlite(root + "/data");
    rserver::FrontOptions o;
    o.page = root + "/page";
    // Allowances wide enough that the routes behind them are reached; the
    // limits themselves are still taken on every request.
    o.addressPerMinute = o.playerPerMinute = o.failuresPerMinute = 1e9;
    o.addressUploadsPerDay = 1 << 30;
    o.addressBytesPerDay = 1e15;
    o.maxQueued = 1 << 30;
    o.maxUpload = 1 << 16;
    gRoutes = std::make_unique<rserver::Routes>(gDb.get(), nullptr, o);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    rserver::Request req;
    req.method = Line(in, &at);
    const std::string target = Line(in, &at);
    const size_t mark = target.find('?');
    req.path = target.substr(0, mark);
    if (mark != std::string::npos) {
        // Split as the HTTP layer splits a query: on '&', then the first '='.
        const std::string query = target.substr(mark + 1);
        size_t from = 0;
        while (from <= query.size()) {
            size_t amp = query.find('&', from);
            if (amp == std::string::npos) amp = query.size();
            const std::string item = query.substr(from, amp - from);
            const size_t eq = item.find('=');
            req.query.emplace_back(rserver::PercentDecode(item.substr(0, eq), true),
                                   eq == std::string::npos ? "" : rserver::PercentDecode(item.substr(eq + 1), true));
            from = amp + 1;
        }
    }
    for (;;) {
        const std::string line = Line(in, &at);
        if (line.empty()) break;
        const size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        req.headers.emplace_back(line.substr(0, colon), value);
    }
    req.body = in.substr(at);
    req.peer = size % 2 ? "2001:db8::1" : "127.0.0.1";

    rserver::Response res;
    if (!gRoutes->Begin(req, &res)) {
        gRoutes->Handle(req, &res);
        gRoutes->End(req);
    }
    Check(rserver::KnownStatus(res.status), "a status the routes never mean to give");
    std::string type;
    for (const auto& h : res.headers) {
        Check(h.first.find_first_of("\r\n") == std::string::npos && h.second.find_first_of("\r\n") == std::string::npos,
              "a line break in a header");
        if (h.first == "Content-Type") type = h.second;
    }
    if (type == "application/json") Check(nlohmann::json::accept(res.body), "an answer that is not JSON");
    if (res.file) {
        Check(res.status == 200, "a file with another status");
        char link[64], real[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", res.file->fd());
        const ssize_t n = readlink(link, real, sizeof real - 1);
        Check(n > 0, "a file without a name");
        real[n] = 0;
        const std::string served = real;
        Check(served.compare(0, gPage.size() + 1, gPage + "/") == 0, "a file outside the page folder");
        Check(served.find("/.") == std::string::npos, "a hidden file");
        struct stat st {};
        Check(fstat(res.file->fd(), &st) == 0 && S_ISREG(st.st_mode), "not a plain file");
    }
    return 0;
}
