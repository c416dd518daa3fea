// SPDX-License-Identifier: MIT
// routes.cpp -- the API, the records page, the game's page and the limits on
// what one address or player may ask, on requests as plain data.
#include "records_server/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "records/records_file.h"
#include "records/replay_file.h"
#include "records_server/names.h"
#include "records_server/secrets.h"
#include "records_server/session_fit.h"
#include "session/session.h"

namespace rserver {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// For text inside HTML elements and attributes.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Token buckets kept in memory only: addresses are never written anywhere.
class RateLimit {
   public:
    explicit RateLimit(double perMinute) : perSecond_(perMinute / 60), burst_(std::max(1.0, perMinute)) {}
    // 0 when allowed, else the whole seconds to wait.
    int Take(const std::string& key) { return Use(key, true); }
    // The same, without taking anything.
    int Peek(const std::string& key) { return Use(key, false); }

   private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    int Use(const std::string& key, bool take) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = Clock::now();
        if (buckets_.size() > 100000) Prune(now);
        auto it = buckets_.find(key);
        if (it == buckets_.end()) {
            if (!take) return 0;
            it = buckets_.emplace(key, Bucket{burst_, now}).first;
        }
        Bucket& b = it->second;
        b.tokens = std::min(burst_, b.tokens + std::chrono::duration<double>(now - b.at).count() * perSecond_);
        b.at = now;
        if (b.tokens >= 1) {
            if (take) b.tokens -= 1;
            return 0;
        }
        return std::max(1, static_cast<int>(std::ceil((1 - b.tokens) / perSecond_)));
    }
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

// What one address posted over the last day, in memory only: a count and
// its bytes for each hour, so that the day slides an hour at a time.
class DailyBound {
   public:
    DailyBound(int uploads, double bytes) : uploads_(uploads), bytes_(bytes) {}
    // Empty when allowed (and counted), else why not.
    std::string Take(const std::string& key, size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t hour = std::chrono::duration_cast<std::chrono::hours>(Clock::now().time_since_epoch()).count();
        if (days_.size() > 100000) Prune(hour);
        Day& d = days_[key];
        Forget(&d, hour);
        int count = 0;
        double sum = 0;
        for (const auto& h : d.hours) {
            count += h.second.first;
            sum += h.second.second;
        }
        if (count + 1 > uploads_)
            return "this address posted " + std::to_string(count) + " rounds in the last day, the most it may: " +
                   "try again tomorrow";
        if (sum + static_cast<double>(bytes) > bytes_)
            return "this address posted " + std::to_string(static_cast<int64_t>(sum)) +
                   " bytes of rounds in the last day, and may post " + std::to_string(static_cast<int64_t>(bytes_)) +
                   ": try again tomorrow";
        auto& h = d.hours[hour];
        h.first += 1;
        h.second += static_cast<double>(bytes);
        return "";
    }

   private:
    struct Day {
        std::map<int64_t, std::pair<int, double>> hours;
    };
    static void Forget(Day* d, int64_t hour) {
        while (!d->hours.empty() && d->hours.begin()->first <= hour - 24) d->hours.erase(d->hours.begin());
    }
    void Prune(int64_t hour) {
        for (auto it = days_.begin(); it != days_.end();) {
            Forget(&it->second, hour);
            it = it->second.hours.empty() ? days_.erase(it) : std::next(it);
        }
    }
    int uploads_;
    double bytes_;
    std::mutex mutex_;
    std::map<std::string, Day> days_;
};

// A round's time as the game shows it: seconds to the hundredth.
double SecondsOf(uint32_t frames) { return std::round(frames / 60.0 * 100) / 100; }

void Json(Response* res, int status, const json& body) {
    res->status = status;
    res->body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    res->Set("Content-Type", "application/json");
}

void Error(Response* res, int status, const std::string& why) { Json(res, status, {{"error", why}}); }

void TooMany(Response* res, int wait, const std::string& what) {
    res->Set("Retry-After", std::to_string(wait));
    Error(res, 429, what + ": try again in " + std::to_string(wait) + " s");
}

int LevelFromName(const std::string& name) {
    for (int level = 0; level < 3; ++level)
        if (name == records::LevelName(level)) return level;
    return -1;
}

std::string Date(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

std::string Seconds(uint32_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", frames / 60.0);
    return text;
}

json RecordsJson(Database* db, int level) {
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
    for (auto it = std::filesystem::recursive_directory_iterator(page, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto ext = it->path().extension().string();
        if (ext == ".ttf" || ext == ".woff2" || ext == ".woff" || ext == ".otf")
            return "/play/" + std::filesystem::relative(it->path(), page, ec).generic_string();
    }
    return "";
}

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
                    (e.live ? "<span class=\"live\" title=\"its session ran in real time on this server's clock\">live</span>" : "") + "</td>"
                    "<td><a href=\"/api/v1/rounds/" + id + "/replay\" download=\"pluviota-round-" + id +
                    ".pluvrep\">replay</a></td></tr>\n";
        }
        html += "</table>\n";
    }
    html += "<p>Every time here was played again by the server from its replay. A live round's session ran "
            "at the speed of real time by this server's clock, and the round was posted as it ended; no clock "
            "can tell whether it was played there or made slowly elsewhere and played back. Watch one with "
            "<code>pluviota --watch FILE</code>.</p></main></body></html>\n";
    return html;
}

const char kSendSecret[] = "send your secret as Authorization: Bearer SECRET (16 to 128 characters)";

// The hash of the request's secret; false when there is none or it is malformed.
bool SecretOf(const Request& req, std::string* hash) {
    const std::string* auth = req.Header("Authorization");
    const std::string bearer = "Bearer ";
    if (!auth || auth->compare(0, bearer.size(), bearer) != 0 || !ValidSecret(auth->substr(bearer.size())))
        return false;
    *hash = Sha256Hex(auth->data() + bearer.size(), auth->size() - bearer.size());
    return true;
}

// The address a request counts against: a trusted proxy's forwarded
// client, else the connection's own; an IPv6 one by its /64.
std::string RateKey(const Request& req, const std::vector<AddressRange>& trusted) {
    std::string forwarded;
    if (!trusted.empty()) {
        bool first = true;
        for (const auto& h : req.headers)
            if (SameText(h.first, "X-Forwarded-For")) {
                forwarded += (first ? "" : ",") + h.second;
                first = false;
            }
    }
    return CountedAddress(ClientAddress(req.peer, forwarded, trusted));
}

// False when there is none; SIZE_MAX when it is not a number.
bool ContentLengthOf(const Request& req, size_t* out) {
    const std::string* v = req.Header("Content-Length");
    if (!v) return false;
    if (v->empty() || v->size() > 19 || v->find_first_not_of("0123456789") != std::string::npos) {
        *out = SIZE_MAX;
        return true;
    }
    *out = std::stoull(*v);
    return true;
}

bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (to <= from || to - from > 18) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

const char* ContentType(const std::string& name) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
    };
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = name.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& t : kTypes)
            if (ext == t.first) return t.second;
    }
    return "application/octet-stream";
}

}  // namespace

OpenFile::~OpenFile() {
    if (fd_ >= 0) close(fd_);
}

const std::string* Request::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (SameText(h.first, name)) return &h.second;
    return nullptr;
}

const std::string* Request::Param(const std::string& name) const {
    for (const auto& p : query)
        if (p.first == name) return &p.second;
    return nullptr;
}

std::string PercentDecode(const std::string& text, bool plusIsSpace) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (plusIsSpace && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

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
        : db(d),
          pool(p),
          o(o),
          byAddress(o.addressPerMinute),
          byPlayer(o.playerPerMinute),
          failures(o.failuresPerMinute),
          daily(o.addressUploadsPerDay, o.addressBytesPerDay),
          font(PageFont(o.page)) {}
    Database* db;
    WorkerPool* pool;
    FrontOptions o;
    RateLimit byAddress;
    RateLimit byPlayer;
    RateLimit failures;  // posts refused for their secret or their name's owner
    DailyBound daily;
    std::string font;
    std::mutex mutex;
    size_t receiving = 0;  // bytes of uploads let through to be read

    void Post(const Request& req, Response* res);
    void Session(const Request& req, Response* res);
    void Page(const std::string& rest, const std::string& path, Response* res);
    bool BeginPost(const Request& req, Response* res);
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
    if (int wait = s.byAddress.Take(RateKey(req, s.o.trustedProxies))) {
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
        if (req.method == "POST" && path == "/api/v1/rounds") return s.BeginPost(req, res);
    }
    // Nothing else takes a body: it is answered on its headers.
    Handle(req, res);
    return true;
}

// A round's post on its headers: everything that needs no body is checked
// before a byte of it is read or kept.
bool Routes::State::BeginPost(const Request& req, Response* res) {
    const std::string address = RateKey(req, o.trustedProxies);
    if (int wait = failures.Peek(address)) {
        TooMany(res, wait, "too many refused posts from this address");
        return true;
    }
    std::string secretHash;
    if (!SecretOf(req, &secretHash)) {
        failures.Take(address);
        Error(res, 401, kSendSecret);
        return true;
    }
    const std::string* name = req.Param("name");
    if (!name) {
        Error(res, 400, "name the player: ?name=NAME");
        return true;
    }
    std::string why;
    if (!ValidName(*name, &why)) {
        Error(res, 400, why);
        return true;
    }
    // Only the name's owner spends its allowance (a player is a secret: a
    // name not yet bound is its poster's); anyone else's try counts against
    // the address it came from.
    std::string owner;
    const bool bound = db->NameOwner(*name, &owner);
    if (bound && owner != secretHash) {
        failures.Take(address);
        Error(res, 403, "this name belongs to another player");
        return true;
    }
    if (int wait = byPlayer.Take(secretHash)) {
        TooMany(res, wait, "too many rounds from this player");
        return true;
    }
    size_t length = 0;
    ContentLengthOf(req, &length);
    why = daily.Take(address, length);
    if (!why.empty()) {
        res->Set("Retry-After", "3600");
        Error(res, 429, why);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (receiving + length > o.uploadMemory) {
        res->Set("Retry-After", "5");
        Error(res, 503, "too many rounds are being received: try again in a few seconds");
        return true;
    }
    receiving += length;
    return false;
}

void Routes::End(const Request& req) {
    size_t length = 0;
    if (!ContentLengthOf(req, &length) || length == SIZE_MAX) return;
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->receiving -= std::min(s_->receiving, length);
}

void Routes::State::Session(const Request& req, Response* res) {
    std::string secretHash;
    if (!SecretOf(req, &secretHash)) return Error(res, 401, kSendSecret);
    const std::string token = NewSessionToken();
    db->CreateSession(Sha256Hex(token.data(), token.size()), secretHash);
    Json(res, 201, {{"token", token}, {"days", kSessionDays}});
}

void Routes::State::Post(const Request& req, Response* res) {
    std::string secretHash, why;
    if (!SecretOf(req, &secretHash)) return Error(res, 401, kSendSecret);
    const std::string* name = req.Param("name");
    if (!name) return Error(res, 400, "name the player: ?name=NAME");
    if (!ValidName(*name, &why)) return Error(res, 400, why);
    if (req.body.size() > o.maxUpload)
        return Error(res, 413, "a replay file has at most " + std::to_string(o.maxUpload) + " bytes");
    records::Replay replay;
    const auto* bytes = reinterpret_cast<const unsigned char*>(req.body.data());
    if (!records::DecodeReplay(bytes, req.body.size(), &replay, &why)) return Error(res, 400, why);
    const records::ReplayHeader& h = replay.header;
    if (h.simulationVersion != kSimulationVersion)
        return Error(res, 400, "made by another version of the game's simulation (" +
                                   std::to_string(h.simulationVersion) + "; this server plays " +
                                   std::to_string(kSimulationVersion) + ")");
    if (h.ending != records::kRoundEnded)
        return Error(res, 400, "the round was left through the pause menu: only rounds played to their "
                               "50th miss are records");
    if (h.level > 2) return Error(res, 400, "no such rain level");
    NewRound round;
    if (const std::string* token = req.Param("session")) {
        if (!ValidSessionToken(*token)) return Error(res, 400, "a session token is 32 hex digits");
        std::string owner;
        double age = 0;
        if (!db->SessionAge(Sha256Hex(token->data(), token->size()), &owner, &age))
            return Error(res, 400, "no such session (sessions last " + std::to_string(kSessionDays) + " days)");
        if (owner != secretHash) return Error(res, 403, "this session belongs to another player");
        SessionFit fit = FitSession(age, h.claimedFrames, h.sessionPasses);
        if (fit == SessionFit::Refused)
            return Error(res, 400, "this session began " + Seconds(static_cast<uint32_t>(age * 60)) +
                                       " s ago, less than the round's own " + Seconds(h.claimedFrames) + " s");
        round.live = fit == SessionFit::Live;
    }
    round.player = *name;
    round.secretHash = secretHash;
    round.fileHash = Sha256Hex(req.body.data(), req.body.size());
    round.level = h.level;
    round.claimedFrames = h.claimedFrames;
    round.passes = h.sessionPasses;
    round.replay.assign(bytes, bytes + req.body.size());
    SubmitResult r = db->Submit(round, o.maxQueued);
    switch (r.outcome) {
        case SubmitOutcome::Queued:
            if (pool) pool->Wake();
            return Json(res, 202, {{"id", r.id}, {"state", "queued"}});
        case SubmitOutcome::AlreadyQueued: {
            RoundInfo info;
            db->Round(r.id, &info);
            return Json(res, 202, {{"id", r.id}, {"state", info.state}});
        }
        case SubmitOutcome::NameTaken:
            failures.Take(RateKey(req, o.trustedProxies));
            return Error(res, 403, "this name belongs to another player");
        case SubmitOutcome::FileTaken:
            return Error(res, 409, "this round was posted first by another player");
        case SubmitOutcome::QueueFull:
            res->Set("Retry-After", "30");
            return Error(res, 503, "too many rounds wait for their check: try again later");
        case SubmitOutcome::PlayerQueueFull:
            res->Set("Retry-After", std::to_string(r.retryAfter));
            return Error(res, 429, "this player has as many rounds waiting for their check as one may: "
                                   "post again once one is checked");
        case SubmitOutcome::PlayerDayFull:
            res->Set("Retry-After", std::to_string(r.retryAfter));
            return Error(res, 429, "this player posted as many rounds (or bytes) in 24 hours as one may: "
                                   "try again in " + std::to_string(r.retryAfter) + " s");
    }
}

// A file of the game's page. The path is refused when any spelling of it
// could leave the folder: a NUL, a backslash, a "." or ".." segment, however
// encoded. Hidden files (a segment that starts with a dot) are never served.
void Routes::State::Page(const std::string& rest, const std::string& path, Response* res) {
    if (rest.find('\0') != std::string::npos || rest.find('\\') != std::string::npos)
        return Error(res, 400, "bad request");
    std::string relative;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos) slash = rest.size();
        const std::string segment = rest.substr(at, slash - at);
        at = slash + 1;
        if (segment == "." || segment == "..") return Error(res, 400, "bad request");
        if (segment.empty()) continue;
        if (segment[0] == '.') return Error(res, 404, "not found");
        relative += "/" + segment;
    }
    if (rest.empty() || rest.back() == '/') relative += "/index.html";
    const std::string file = o.page + relative;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Error(res, 404, "not found");
    auto opened = std::make_unique<OpenFile>(fd, 0);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Error(res, 404, "not found");
    if (S_ISDIR(st.st_mode)) {
        res->status = 301;
        res->Set("Location", path + "/");
        return;
    }
    if (!S_ISREG(st.st_mode)) return Error(res, 404, "not found");
    res->status = 200;
    res->Set("Content-Type", ContentType(relative));
    res->file = std::make_unique<OpenFile>(opened->Take(), static_cast<uint64_t>(st.st_size));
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
            if (only(post, "POST")) s.Session(req, res);
        } else if (path == "/api/v1/rounds") {
            if (only(post, "POST")) s.Post(req, res);
        } else if (path.compare(0, rounds.size(), rounds) == 0 &&
                   (AllDigits(path, rounds.size(), path.size()) ||
                    (path.size() > 7 && path.compare(path.size() - 7, 7, "/replay") == 0 &&
                     AllDigits(path, rounds.size(), path.size() - 7)))) {
            if (!only(get, "GET, HEAD")) return;
            const bool replayFile = path.back() == 'y';
            const std::string id =
                path.substr(rounds.size(), path.size() - rounds.size() - (replayFile ? 7 : 0));
            if (replayFile) {
                std::vector<uint8_t> bytes;
                if (!s.db->VerifiedReplay(std::stoll(id), &bytes))
                    return Error(res, 404, "no verified round with this id");
                res->Set("Content-Disposition", "attachment; filename=\"pluviota-round-" + id + ".pluvrep\"");
                res->Set("Content-Type", "application/octet-stream");
                res->body.assign(bytes.begin(), bytes.end());
                return;
            }
            RoundInfo info;
            if (!s.db->Round(std::stoll(id), &info)) return Error(res, 404, "no such round");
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
        } else if (path == "/api/v1/records") {
            if (!only(get, "GET, HEAD")) return;
            const std::string* name = req.Param("level");
            int level = LevelFromName(name ? *name : "");
            if (level < 0) return Error(res, 400, "level is light, heavy or torrential");
            Json(res, 200, {{"level", records::LevelName(level)}, {"records", RecordsJson(s.db, level)}});
        } else if (path == "/") {
            if (!only(get, "GET, HEAD")) return;
            res->Set("Content-Security-Policy",
                     "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; img-src 'self'");
            res->Set("Content-Type", "text/html; charset=utf-8");
            res->body = RecordsPage(s.db, s.font, !s.o.page.empty());
        } else if (path == "/favicon.ico") {
            // Browsers ask for an icon whether or not a page names one: having
            // none is an answer, not an error in the player's console.
            if (only(get, "GET, HEAD")) res->status = 204;
        } else if (!s.o.page.empty() && path == "/play") {
            if (!only(get, "GET, HEAD")) return;
            res->status = 302;
            res->Set("Location", "/play/");
        } else if (!s.o.page.empty() && path.compare(0, 6, "/play/") == 0) {
            if (only(get, "GET, HEAD")) s.Page(path.substr(6), req.path, res);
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
