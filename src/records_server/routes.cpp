// SPDX-License-Identifier: MIT
// routes.cpp -- each request to its route by method and decoded path, once
// the limits on its address and its body let it through.
#include "records_server/routes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "records_server/answers.h"
#include "records_server/api.h"
#include "records_server/limits.h"
#include "records_server/page_files.h"
#include "records_server/records_page.h"
#include "records_server/round_post.h"

namespace rserver {
namespace {

// A round's id in its path: digits only, and few enough that the number
// always fits in 64 bits.
bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (to <= from || to - from > 18) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool KnownStatus(int status) {
    switch (status) {
        case 200: case 201: case 202: case 204: case 301: case 302: case 400: case 401: case 403: case 404:
        case 405: case 409: case 411: case 413: case 429: case 500: case 503:
            return true;
        default:
            return false;
    }
}

struct Routes::State {
    State(Database* d, WorkerPool* p, const FrontOptions& o)
        : db(d), pool(p), o(o), limits(o), font(PageFont(o.page)) {}
    Database* db;
    WorkerPool* pool;
    FrontOptions o;
    Limits limits;
    std::string font;  // the records page's, from the game's page
};

Routes::Routes(Database* db, WorkerPool* pool, const FrontOptions& options)
    : s_(std::make_unique<State>(db, pool, options)) {
    std::error_code ec;
    if (!options.page.empty() && !std::filesystem::is_directory(options.page, ec))
        throw std::runtime_error("--page " + options.page + ": not a folder");
}

Routes::~Routes() = default;

bool Routes::Begin(const Request& req, Response* res) {
    State& s = *s_;
    if (int wait = s.limits.byAddress.Take(RateKey(req, s.o.trustedProxies))) {
        TooMany(res, wait, "too many requests");
        return true;
    }
    if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        // Routed by the decoded path, as Handle routes it: no spelling of it
        // gets past the checks made here.
        const std::string path = PercentDecode(req.path, false);
        size_t length = 0;
        // Starting a session sends nothing, so it needs no length.
        const bool bodiless = path == "/api/v1/sessions" && !req.Header("Content-Length");
        if (req.Header("Transfer-Encoding") || (!bodiless && !ContentLengthOf(req, &length))) {
            Error(res, 411, "send the replay with a Content-Length");
            return true;
        }
        if (length > s.o.maxUpload) {
            Error(res, 413, "a replay file has at most " + std::to_string(s.o.maxUpload) + " bytes");
            return true;
        }
        if (req.method == "POST" && path == "/api/v1/rounds") return RefusePostEarly(s.db, s.o, &s.limits, req, res);
    }
    // Nothing else takes a body: it is answered on its headers.
    Handle(req, res);
    return true;
}

void Routes::End(const Request& req) {
    size_t length = 0;
    if (!ContentLengthOf(req, &length) || length == SIZE_MAX) return;
    s_->limits.uploads.Release(length);
}

void Routes::Handle(const Request& req, Response* res) {
    State& s = *s_;
    try {
        const std::string path = PercentDecode(req.path, false);
        if (path.find('\0') != std::string::npos) return Error(res, 400, "bad request");
        const bool get = req.method == "GET" || req.method == "HEAD";
        const bool post = req.method == "POST";
        auto only = [&](bool allowed, const char* allow) {
            if (allowed) return true;
            res->Set("Allow", allow);
            Error(res, 405, "method not allowed");
            return false;
        };
        const std::string rounds = "/api/v1/rounds/";
        if (path == "/api/v1/sessions") {
            if (only(post, "POST")) StartSession(s.db, req, res);
        } else if (path == "/api/v1/rounds") {
            if (only(post, "POST")) PostRound(s.db, s.pool, s.o, &s.limits, req, res);
        } else if (path.compare(0, rounds.size(), rounds) == 0 &&
                   (AllDigits(path, rounds.size(), path.size()) ||
                    (path.size() > 7 && path.compare(path.size() - 7, 7, "/replay") == 0 &&
                     AllDigits(path, rounds.size(), path.size() - 7)))) {
            if (!only(get, "GET, HEAD")) return;
            const bool replayFile = path.back() == 'y';
            const std::string id =
                path.substr(rounds.size(), path.size() - rounds.size() - (replayFile ? 7 : 0));
            if (replayFile) return SendReplay(s.db, id, res);
            ShowRound(s.db, std::stoll(id), res);
        } else if (path == "/api/v1/records") {
            if (only(get, "GET, HEAD")) ListRecords(s.db, req, res);
        } else if (path == "/") {
            if (only(get, "GET, HEAD")) RecordsPage(s.db, s.font, !s.o.page.empty(), res);
        } else if (path == "/favicon.ico") {
            // Browsers ask for an icon whether or not a page names one: having
            // none is an answer, not an error in the player's console.
            if (only(get, "GET, HEAD")) res->status = 204;
        } else if (!s.o.page.empty() && path == "/play") {
            if (!only(get, "GET, HEAD")) return;
            res->status = 302;
            res->Set("Location", "/play/");
        } else if (!s.o.page.empty() && path.compare(0, 6, "/play/") == 0) {
            if (only(get, "GET, HEAD")) PageFile(s.o.page, path.substr(6), req.path, res);
        } else {
            Error(res, 404, "not found");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pluviota-records: %s\n", e.what());
        *res = Response();
        Error(res, 500, "internal error");
    }
}

}  // namespace rserver
