// SPDX-License-Identifier: MIT
// front_end.cpp -- routes, rate limits, connection deadlines and the records page.
#include "records_server/front_end.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "records/records_file.h"
#include "records/replay_file.h"
#include "records_server/rules.h"
#include "session/session.h"

namespace rserver {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Every connection has a deadline: for its headers, then for the whole
// request. A client that trickles a byte a second never meets the socket's
// per-read timeout, so a thread shuts such connections down.
class Deadlines {
   public:
    // The thread starts reading the other members at once, so thread_ must stay the last member
    // declared: the mutex, the map and stop_ are then built before Reap runs.
    Deadlines() : thread_([this] { Reap(); }) {}
    ~Deadlines() {
        {
            // Reap checks stop_ and starts waiting under this same mutex, so the notification
            // cannot fall between the two and get lost. The join then waits for at most the pass
            // in hand.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // A descriptor of our own for the socket, so that it is never another
    // connection's by the time the deadline passes.
    int Add(int socket, double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids start at 1, so the 0 that tConnection holds between connections matches no entry.
        int id = ++next_;
        // A failed dup leaves -1 here. Reap and AnswerAndClose skip a negative descriptor and
        // Remove does not close it.
        entries_[id] = {dup(socket), Clock::now() + Span(seconds)};
        return id;
    }
    // Sets a new deadline counted from now instead of adding to the old one: 60 s given 3 s after
    // the start ends 63 s after it. An id without an entry is ignored.
    void Extend(int id, double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it != entries_.end()) it->second.deadline = Clock::now() + Span(seconds);
    }
    // Answers a request whose body will not be read and ends the connection:
    // the library would otherwise read the whole body, or take it for the
    // next request. The answer is followed by an end of sending, then a
    // short linger that reads and drops at most 256 kB, so that the client
    // reads the answer before the connection is reset. The library's own
    // answer then finds the socket closed and is dropped.
    void AnswerAndClose(int id, int status, const char* reason, const httplib::Response& res) {
        // The lock is held only to look up the descriptor. The sending and lingering below can
        // take a while, and holding the mutex through them would stall Add, Extend and Remove for
        // the other connections, and Reap too.
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(id);
            if (it == entries_.end() || it->second.fd < 0) return;
            fd = it->second.fd;  // stays open until this thread removes it
        }
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        // Copies the headers set so far, such as Content-Type and Retry-After, since this answer
        // is written by hand and not by the library.
        for (const auto& h : res.headers) text += h.first + ": " + h.second + "\r\n";
        text += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
        size_t sent = 0;
        // send may take only part of the text, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a connection closed by the client into an error return, where a
        // SIGPIPE would end the process by default.
        while (sent < text.size()) {
            ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        auto until = Clock::now() + std::chrono::milliseconds(500);
        size_t dropped = 0;
        char buf[16384];
        while (dropped < (256u << 10) && Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // The short poll makes the loop look at the clock at least about every 50 ms, even
            // when the client sends nothing, so the 500 ms limit holds.
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            dropped += static_cast<size_t>(n);
        }
        // shutdown acts on the connection itself, which this descriptor shares with the library's
        // own. Closing only the duplicate would leave the library's side open.
        shutdown(fd, SHUT_RDWR);
    }
    // Closes the duplicate under the mutex. Otherwise Reap could call shutdown on a number that
    // the system has already given to a new connection.
    void Remove(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        if (it->second.fd >= 0) close(it->second.fd);
        entries_.erase(it);
    }

   private:
    struct Entry {
        int fd;
        Clock::time_point deadline;
    };
    static Clock::duration Span(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }
    // Holds the mutex except while waiting, and looks at every entry about five times a second, so
    // a connection may outlive its deadline by some 200 ms. It only shuts the socket down: the
    // serving thread's blocked read then returns, and that thread closes the descriptor through
    // Remove.
    void Reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            auto now = Clock::now();
            for (auto& e : entries_)
                if (e.second.fd >= 0 && now > e.second.deadline) shutdown(e.second.fd, SHUT_RDWR);
        }
    }
    // Guards entries_, next_ and stop_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int, Entry> entries_;
    int next_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// Carries the id of the current connection from process_and_close_socket to the pre-routing
// handler, which is given the request but not its socket. This works because one thread serves a
// connection from beginning to end.
thread_local int tConnection = 0;

// The library's entry point for one connection is private; this file is
// built with access checks off (CMakeLists.txt) to wrap it, since the
// library has no other place where a connection's socket is seen before its
// first byte is read.
class Server : public httplib::Server {
   public:
    // The pointer is not owned: the Deadlines object must outlive the server.
    Server(Deadlines* deadlines, double headerSeconds) : deadlines_(deadlines), headerSeconds_(headerSeconds) {}

   protected:
    // The library's call returns only when the connection is over, after all the requests sent on
    // it. One entry therefore covers them all: the header deadline applies to the first request,
    // and each request that reaches the pre-routing handler sets a new one, which keeps running
    // until the next replaces it.
    bool process_and_close_socket(socket_t sock) override {
        tConnection = deadlines_->Add(sock, headerSeconds_);
        bool ok = httplib::Server::process_and_close_socket(sock);
        deadlines_->Remove(tConnection);
        tConnection = 0;
        return ok;
    }

   private:
    Deadlines* deadlines_;
    double headerSeconds_;
};

// Token buckets kept in memory only: addresses are never written anywhere.
class RateLimit {
   public:
    // The bucket holds a minute's worth of requests: 30 per minute gives 30 tokens, refilled at
    // 0.5 per second. The floor of 1 matters for rates below one per minute, since a bucket that
    // cannot hold a whole token would refuse everything.
    explicit RateLimit(double perMinute) : perSecond_(perMinute / 60), burst_(std::max(1.0, perMinute)) {}
    // 0 when allowed, else the whole seconds to wait.
    int Take(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = Clock::now();
        // Pruning walks the whole map, so it is put off until the map is large.
        if (buckets_.size() > 100000) Prune(now);
        auto it = buckets_.find(key);
        // A key not seen before starts with a full bucket, so its first request is allowed.
        if (it == buckets_.end()) it = buckets_.emplace(key, Bucket{burst_, now}).first;
        Bucket& b = it->second;
        // No timer refills the buckets: each call adds what the time since the last one has
        // earned, up to the burst.
        b.tokens = std::min(burst_, b.tokens + std::chrono::duration<double>(now - b.at).count() * perSecond_);
        b.at = now;
        if (b.tokens >= 1) {
            b.tokens -= 1;
            return 0;
        }
        // A refusal costs no token. At 30 per minute with 0.2 tokens left, (1 - 0.2) / 0.5 = 1.6,
        // so the caller is told 2 s. The result is at least 1 because 0 means allowed.
        return std::max(1, static_cast<int>(std::ceil((1 - b.tokens) / perSecond_)));
    }

   private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    // Drops the buckets that would be full by now. Take makes a missing bucket full, so forgetting
    // these changes no answer, while a bucket still short of tokens has to stay.
    void Prune(Clock::time_point now) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            double full = it->second.tokens + std::chrono::duration<double>(now - it->second.at).count() * perSecond_;
            it = full >= burst_ ? buckets_.erase(it) : std::next(it);
        }
    }
    double perSecond_;
    double burst_;
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
};

// A round's time as the game shows it: seconds to the hundredth.
double SecondsOf(uint32_t frames) { return std::round(frames / 60.0 * 100) / 100; }

void Json(httplib::Response& res, int status, const json& body) {
    // The replace handler puts U+FFFD in place of invalid UTF-8. By default dump would throw on
    // such text.
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The body set here is also what keeps the server's error handler from putting its general text
// over this reason.
void Error(httplib::Response& res, int status, const std::string& why) { Json(res, status, {{"error", why}}); }

// Compares exactly, case included, and returns -1 when no level matches.
int LevelFromName(const std::string& name) {
    for (int level = 0; level < 3; ++level)
        if (name == records::LevelName(level)) return level;
    return -1;
}

// Dates are in UTC: 86400 gives 1970-01-02. gmtime_r fills a local struct, where gmtime would
// share one between the threads that serve requests.
std::string Date(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// Rounds to two digits at 60 frames a second: 1000 frames give 16.67.
std::string Seconds(uint32_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", frames / 60.0);
    return text;
}

json RecordsJson(Database* db, int level) {
    // The place is simply the position in the list, so the ranking is the order in which the
    // database returns the rounds. The "round" field is the id that the /api/v1/rounds routes
    // take.
    json list = json::array();
    int place = 0;
    for (const RecordEntry& e : db->Records(level)) {
        list.push_back({{"place", ++place},
                        {"name", e.player},
                        {"frames", e.frames},
                        {"seconds", SecondsOf(e.frames)},
                        {"date", Date(e.posted)},
                        {"round", e.id},
                        {"verified", true},
                        {"live", e.live}});
    }
    return list;
}

// The first font file of the game's page, if it ships one.
std::string PageFont(const std::string& page) {
    if (page.empty()) return "";
    std::error_code ec;
    // The error_code forms stop the walk on a failure instead of throwing, and the page then does
    // without the font. Directory order is unspecified, so with several fonts any of them may come
    // first.
    for (auto it = std::filesystem::recursive_directory_iterator(page, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto ext = it->path().extension().string();
        // The comparison is case-sensitive, so .TTF is passed over. A file fonts/a.ttf under the
        // page's folder becomes /play/fonts/a.ttf, the address at which the mount in RunFrontEnd
        // serves it.
        if (ext == ".ttf" || ext == ".woff2" || ext == ".woff" || ext == ".otf")
            return "/play/" + std::filesystem::relative(it->path(), page, ec).generic_string();
    }
    return "";
}

// Builds the whole page anew for each request. Player names and the font's path go through
// EscapeHtml; the other values put in are numbers, dates and fixed text.
std::string RecordsPage(Database* db, const std::string& font, bool hasPage) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>PLUVIOTA records</title><style>\n";
    if (!font.empty())
        html += "@font-face { font-family: pluviota; src: url(\"" + EscapeHtml(font) + "\"); }\n";
    html +=
        "body { margin: 0; background: #0a1633; color: #dde6ff; font: 16px/1.5 pluviota, sans-serif; }\n"
        "main { max-width: 760px; margin: 0 auto; padding: 24px; }\n"
        "h1 { color: #fff; letter-spacing: 0.2em; } h2 { color: #9cc4ff; margin-top: 32px; }\n"
        "table { width: 100%; border-collapse: collapse; background: #13244d; }\n"
        "th, td { padding: 6px 10px; text-align: left; border-bottom: 1px solid #23386b; }\n"
        "td.n { text-align: right; } a { color: #ffd86b; } .ok { color: #7be38b; }\n"
        ".live { color: #0a1633; background: #9cc4ff; padding: 0 6px; border-radius: 3px; }\n"
        "</style></head><body><main><h1>RECORDS</h1>\n";
    if (hasPage) html += "<p><a href=\"/play/\">Play PLUVIOTA</a></p>\n";
    // Indexed by level, so the order must follow the level numbers 0 to 2.
    static const char* kTitles[] = {"LIGHT RAIN", "HEAVY RAIN", "TORRENTIAL RAIN"};
    for (int level = 0; level < 3; ++level) {
        html += std::string("<h2>") + kTitles[level] + "</h2>\n";
        auto list = db->Records(level);
        if (list.empty()) {
            html += "<p>No verified round yet.</p>\n";
            continue;
        }
        html += "<table><tr><th>#</th><th>Name</th><th>Time</th><th>Date</th><th></th><th></th><th>Replay</th></tr>\n";
        int place = 0;
        for (const RecordEntry& e : list) {
            std::string id = std::to_string(e.id);
            html += "<tr><td class=\"n\">" + std::to_string(++place) + "</td><td>" + EscapeHtml(e.player) +
                    "</td><td class=\"n\">" + Seconds(e.frames) + " s</td><td>" + Date(e.posted) +
                    "</td><td class=\"ok\" title=\"verified by replay\">&#10003; verified</td><td>" +
                    (e.live ? "<span class=\"live\" title=\"played in real time\">live</span>" : "") + "</td>"
                    "<td><a href=\"/api/v1/rounds/" + id + "/replay\" download=\"pluviota-round-" + id +
                    ".pluvrep\">replay</a></td></tr>\n";
        }
        html += "</table>\n";
    }
    html += "<p>Every time here was played again by the server from its replay. A live round was played "
            "in real time, in a session that began with the game. Watch one with "
            "<code>pluviota --watch FILE</code>.</p></main></body></html>\n";
    return html;
}

// Words for answers that have no body yet. Codes not listed fall into two groups: 500 and up read
// "internal error", the others, such as 401, read "refused".
const char* StatusText(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 413: return "too large";
        case 414: return "address too long";
        case 416: return "range not satisfiable";
        default: return status >= 500 ? "internal error" : "refused";
    }
}

// The lengths named here are only told to the client; ValidSecret is what decides, so the two must
// agree.
const char kSendSecret[] = "send your secret as Authorization: Bearer SECRET (16 to 128 characters)";

// The hash of the request's secret; false when there is none or it is malformed.
bool SecretOf(const httplib::Request& req, std::string* hash) {
    const std::string auth = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    // The prefix is compared first, so substr is reached only when the header is at least that
    // long and cannot throw. On failure *hash is left as it was.
    if (auth.compare(0, bearer.size(), bearer) != 0 || !ValidSecret(auth.substr(bearer.size()))) return false;
    *hash = Sha256Hex(auth.data() + bearer.size(), auth.size() - bearer.size());
    return true;
}

// The address a request counts against: a trusted proxy's forwarded
// client, else the connection's own. Kept in memory by the rate limit only.
std::string RateKey(const httplib::Request& req, const std::vector<AddressRange>& trusted) {
    // Without trusted proxies the X-Forwarded-For header is ignored, since a client can write
    // anything into it and so choose its own bucket.
    if (trusted.empty()) return req.remote_addr;
    std::string forwarded;
    // The header may be repeated. Its lines are joined in order into one list: "a" and "b, c"
    // become "a,b, c".
    const size_t count = req.get_header_value_count("X-Forwarded-For");
    for (size_t i = 0; i < count; ++i) forwarded += (i ? "," : "") + req.get_header_value("X-Forwarded-For", i);
    return ClientAddress(req.remote_addr, forwarded, trusted);
}

bool ContentLengthOf(const httplib::Request& req, size_t* out) {
    // False means only that there is no header, and *out is then untouched, so callers set it to 0
    // first.
    if (!req.has_header("Content-Length")) return false;
    const std::string v = req.get_header_value("Content-Length");
    // A malformed length counts as the largest possible, so "12x" is refused as too large.
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so stoull cannot
    // overflow.
    if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) {
        *out = SIZE_MAX;
        return true;
    }
    *out = std::stoull(v);
    return true;
}

}  // namespace

// Sets up the server, then blocks while it runs; false also means that the folder or the port
// could not be used. The handlers capture these locals by reference and run on several threads at
// once, which holds because the function does not return while the server is serving.
bool RunFrontEnd(Database* db, WorkerPool* pool, const FrontOptions& o) {
    // Declared before the server so that it is destroyed after it.
    Deadlines deadlines;
    Server server(&deadlines, o.headerSeconds);
    RateLimit byAddress(o.addressPerMinute);
    RateLimit byPlayer(o.playerPerMinute);
    // Looked up once at the start: a font added later is seen only after a restart.
    const std::string font = PageFont(o.page);

    // The library owns and deletes the pool made here. A connection keeps its thread until it
    // closes, so this number also bounds how many are served at the same time.
    const int threads = o.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // The timeout takes whole seconds. Rounding up keeps 0.5 from becoming 0.
    server.set_read_timeout(static_cast<time_t>(std::ceil(o.headerSeconds)));
    server.set_write_timeout(10);
    server.set_keep_alive_timeout(o.keepAliveSeconds);
    server.set_keep_alive_max_count(100);
    // An answer's head and body are two writes: on a kept-alive connection
    // the body would wait for the client's delayed acknowledgement (40 ms).
    server.set_tcp_nodelay(true);
    // A backstop: uploads over the limit are refused on their headers below.
    server.set_payload_max_length(o.maxUpload);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
    // Browsers compile WebAssembly while it downloads only when it comes with this type.
    server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
    server.set_file_extension_and_mimetype_mapping("webmanifest", "application/manifest+json");
    server.set_file_extension_and_mimetype_mapping("ttf", "font/ttf");

    // Whatever the client asks for with a body too large is answered before
    // the body is read (curl waits for this answer on its "Expect").
    server.set_expect_100_continue_handler([&](const httplib::Request& req, httplib::Response& res) {
        size_t length = 0;
        // A request without a length passes here and gets its 411 from the pre-routing handler.
        // Returning 100 tells the client to go on and send the body.
        if (ContentLengthOf(req, &length) && length > o.maxUpload) {
            Error(res, 413, "a replay file has at most " + std::to_string(o.maxUpload) + " bytes");
            return 413;
        }
        return 100;
    });

    // Runs for each request once its headers are read, ahead of the routes, the mounted files and
    // the reading of a body. Handled ends the request with the answer in res, while Unhandled
    // passes it on.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        deadlines.Extend(tConnection, o.requestSeconds);
        if (int wait = byAddress.Take(RateKey(req, o.trustedProxies))) {
            res.set_header("Retry-After", std::to_string(wait));
            Error(res, 429, "too many requests: try again in " + std::to_string(wait) + " s");
            // A POST may have a body still on its way, which has to be dealt with before the
            // connection can end cleanly for the client.
            if (req.method == "POST") deadlines.AnswerAndClose(tConnection, 429, "Too Many Requests", res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
            size_t length = 0;
            // Starting a session sends nothing, so it needs no length.
            const bool bodiless = req.path == "/api/v1/sessions" && !req.has_header("Content-Length");
            // A chunked body does not tell its size in advance, so it could not be held against
            // the limit before reading. A POST to /api/v1/sessions without a length goes on with
            // length 0.
            if (req.has_header("Transfer-Encoding") || (!bodiless && !ContentLengthOf(req, &length))) {
                Error(res, 411, "send the replay with a Content-Length");
                deadlines.AnswerAndClose(tConnection, 411, "Length Required", res);
                return httplib::Server::HandlerResponse::Handled;
            }
            // A body of exactly maxUpload bytes is accepted. Malformed lengths end up here too, as
            // SIZE_MAX.
            if (length > o.maxUpload) {
                Error(res, 413, "a replay file has at most " + std::to_string(o.maxUpload) + " bytes");
                deadlines.AnswerAndClose(tConnection, 413, "Payload Too Large", res);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Answers without a body of their own say what went wrong in JSON too.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) Error(res, res.status, StatusText(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        // An exception_ptr can be looked into only by throwing it again. The text goes to the
        // server's own log, and the client gets a fixed message.
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pluviota-records: %s\n", e.what());
        } catch (...) {
        }
        Error(res, 500, "internal error");
    });

    server.Post("/api/v1/sessions", [&](const httplib::Request& req, httplib::Response& res) {
        std::string secretHash;
        if (!SecretOf(req, &secretHash)) return Error(res, 401, kSendSecret);
        // The client gets the token itself, the database only its hash, so a lost token cannot be
        // read back. Posting a round with it hashes it again to find the session.
        const std::string token = NewSessionToken();
        db->CreateSession(Sha256Hex(token.data(), token.size()), secretHash);
        Json(res, 201, {{"token", token}, {"days", kSessionDays}});
    });

    // Checks run from cheap to costly: the secret, the name and its rate, the size, the file, then
    // the session, and the database takes the round last. Each failure answers at once, so nothing
    // is queued unless all of them pass.
    server.Post("/api/v1/rounds", [&](const httplib::Request& req, httplib::Response& res) {
        std::string secretHash;
        if (!SecretOf(req, &secretHash)) return Error(res, 401, kSendSecret);
        if (!req.has_param("name")) return Error(res, 400, "name the player: ?name=NAME");
        const std::string name = req.get_param_value("name");
        std::string why;
        if (!ValidName(name, &why)) return Error(res, 400, why);
        // Counted before the file is decoded, so a file that turns out to be bad uses up a token
        // as well.
        if (int wait = byPlayer.Take(name)) {
            res.set_header("Retry-After", std::to_string(wait));
            return Error(res, 429, "too many rounds from this player: try again in " + std::to_string(wait) + " s");
        }
        if (req.body.size() > o.maxUpload)
            return Error(res, 413, "a replay file has at most " + std::to_string(o.maxUpload) + " bytes");
        records::Replay replay;
        const auto* bytes = reinterpret_cast<const unsigned char*>(req.body.data());
        if (!records::DecodeReplay(bytes, req.body.size(), &replay, &why)) return Error(res, 400, why);
        const records::ReplayHeader& h = replay.header;
        // A replay is checked by playing it again, which gives the same round only under the same
        // simulation.
        if (h.simulationVersion != kSimulationVersion)
            return Error(res, 400, "made by another version of the game's simulation (" +
                                       std::to_string(h.simulationVersion) + "; this server plays " +
                                       std::to_string(kSimulationVersion) + ")");
        if (h.ending != records::kRoundEnded)
            return Error(res, 400, "the round was left through the pause menu: only rounds played to their "
                                   "50th miss are records");
        // Levels run from 0 to 2, as the loops in LevelFromName and RecordsPage assume.
        if (h.level > 2) return Error(res, 400, "no such rain level");
        NewRound round;
        // The session is optional, and this branch is the only place here that sets round.live.
        if (req.has_param("session")) {
            const std::string token = req.get_param_value("session");
            if (!ValidSessionToken(token)) return Error(res, 400, "a session token is 32 hex digits");
            std::string owner;
            double age = 0;
            if (!db->SessionAge(Sha256Hex(token.data(), token.size()), &owner, &age))
                return Error(res, 400, "no such session (sessions last " + std::to_string(kSessionDays) + " days)");
            // The session must have been opened with the same secret, so one player's token does
            // not serve another.
            if (owner != secretHash) return Error(res, 403, "this session belongs to another player");
            SessionFit fit = FitSession(age, h.claimedFrames, h.sessionPasses);
            // The age is in seconds and Seconds wants frames, hence the factor 60: 100.5 s become
            // 6030 frames and print as 100.50.
            if (fit == SessionFit::Refused)
                return Error(res, 400, "this session began " + Seconds(static_cast<uint32_t>(age * 60)) +
                                           " s ago, less than the round's own " + Seconds(h.claimedFrames) + " s");
            // A fit that is neither Refused nor Live still lets the round in, just without the
            // live mark.
            round.live = fit == SessionFit::Live;
        }
        round.player = name;
        round.secretHash = secretHash;
        round.fileHash = Sha256Hex(req.body.data(), req.body.size());
        round.level = h.level;
        // This is what the file says of itself. The round's JSON shows it as "claimed", apart from
        // "frames".
        round.claimedFrames = h.claimedFrames;
        round.passes = h.sessionPasses;
        round.replay.assign(bytes, bytes + req.body.size());
        SubmitResult r = db->Submit(round, o.maxQueued);
        switch (r.outcome) {
            case SubmitOutcome::Queued:
                // Only a newly queued round needs a worker woken.
                pool->Wake();
                return Json(res, 202, {{"id", r.id}, {"state", "queued"}});
            case SubmitOutcome::AlreadyQueued: {
                // The round may have moved on since it was first posted, so its present state is
                // read instead of answering "queued".
                RoundInfo info;
                db->Round(r.id, &info);
                return Json(res, 202, {{"id", r.id}, {"state", info.state}});
            }
            case SubmitOutcome::NameTaken:
                return Error(res, 403, "this name belongs to another player");
            case SubmitOutcome::FileTaken:
                return Error(res, 409, "this round was posted first by another player");
            case SubmitOutcome::QueueFull:
                // Here the wait is a fixed 30 s, while the limits per player below take theirs
                // from the result of Submit.
                res.set_header("Retry-After", "30");
                return Error(res, 503, "too many rounds wait for their check: try again later");
            case SubmitOutcome::PlayerQueueFull:
                res.set_header("Retry-After", std::to_string(r.retryAfter));
                return Error(res, 429, "this player has as many rounds waiting for their check as one may: "
                                       "post again once one is checked");
            case SubmitOutcome::PlayerDayFull:
                res.set_header("Retry-After", std::to_string(r.retryAfter));
                return Error(res, 429, "this player posted as many rounds (or bytes) in 24 hours as one may: "
                                       "try again in " + std::to_string(r.retryAfter) + " s");
        }
    });

    // At most 18 digits fit in a signed 64-bit number, so stoll cannot overflow. A longer id
    // matches no route and ends as a 404.
    server.Get(R"(/api/v1/rounds/(\d{1,18}))", [&](const httplib::Request& req, httplib::Response& res) {
        RoundInfo info;
        if (!db->Round(std::stoll(req.matches[1]), &info)) return Error(res, 404, "no such round");
        Json(res, 200,
             {{"id", info.id},
              {"state", info.state},
              {"name", info.player},
              {"level", records::LevelName(info.level)},
              {"frames", info.frames},
              {"claimed", info.claimedFrames},
              {"seconds", SecondsOf(info.frames)},
              {"date", Date(info.posted)},
              {"live", info.live},
              {"reason", info.reason}});
    });

    server.Get(R"(/api/v1/rounds/(\d{1,18})/replay)", [&](const httplib::Request& req, httplib::Response& res) {
        std::vector<uint8_t> bytes;
        if (!db->VerifiedReplay(std::stoll(req.matches[1]), &bytes))
            return Error(res, 404, "no verified round with this id");
        // The id matched only digits, so it can stand inside the quotes without escaping.
        res.set_header("Content-Disposition",
                       "attachment; filename=\"pluviota-round-" + std::string(req.matches[1]) + ".pluvrep\"");
        res.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    });

    server.Get("/api/v1/records", [&](const httplib::Request& req, httplib::Response& res) {
        // A missing parameter reads as an empty string and takes the same path as an unknown name.
        int level = LevelFromName(req.get_param_value("level"));
        if (level < 0) return Error(res, 400, "level is light, heavy or torrential");
        Json(res, 200, {{"level", records::LevelName(level)}, {"records", RecordsJson(db, level)}});
    });

    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        // Everything is forbidden except what the page uses: its inline style block and the font,
        // which comes from this same server under /play. A script or outside resource added to the
        // page would need a change here.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; img-src 'self'");
        res.set_content(RecordsPage(db, font, !o.page.empty()), "text/html; charset=utf-8");
    });

    // Browsers ask for an icon whether or not a page names one: having none
    // is an answer, not an error in the player's console.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

    if (!o.page.empty()) {
        if (!server.set_mount_point("/play", o.page)) {
            std::fprintf(stderr, "pluviota-records: --page %s: not a folder\n", o.page.c_str());
            return false;
        }
        // With the slash at the end, the page's relative links resolve under /play/ and not under
        // the root.
        server.Get("/play", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/play/"); });
    }

    // Binding is a step of its own so that a port in use is reported before the server claims to
    // be listening.
    if (!server.bind_to_port(o.host, o.port)) {
        std::fprintf(stderr, "pluviota-records: cannot listen on %s:%d\n", o.host.c_str(), o.port);
        return false;
    }
    // The library listens with a queue of 5 connections: in a burst of new
    // connections the rest are dropped, and their clients try again a second
    // later. Listening again on the socket sets the system's longest queue.
    ::listen(server.svr_sock_, SOMAXCONN);
    std::fprintf(stderr, "pluviota-records: listening on http://%s:%d/\n", o.host.c_str(), o.port);
    // Blocks here, serving connections, until the server stops.
    return server.listen_after_bind();
}

}  // namespace rserver
