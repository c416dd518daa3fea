// SPDX-License-Identifier: MIT
// sharing.cpp -- each level's best round on its way to the records server:
// queued, sent (the server answered that it queued the round), then
// verified with its place or rejected with the server's reason. A round
// that could not be sent (no network, a server down or answering nonsense)
// stays queued and is tried again later, in this run or the next.
#include "sharing/sharing.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/net.h"
#include "platform/platform.h"
#include "platform/storage.h"
#include "records/records_file.h"
#include "records/replay_file.h"
#include "records/store.h"
#include "sharing/byte_text.h"
#include "sharing/json.h"
#include "sharing/name_shape.h"
#include "sharing/sha256.h"

sharing::SharingFile sharingFile;

namespace {

using sharing::JsonValue;
using sharing::LevelShare;
using Clock = std::chrono::steady_clock;

constexpr char kSharingName[] = "sharing.txt";
// A round's state is asked for this often while its check is under way;
// more often while a program waits for it before it ends.
constexpr std::chrono::milliseconds kPollEvery(2000), kPollEveryAtTheEnd(200);
// After a failure the next try waits this long, doubled each time up to the
// longest, or as long as the server's Retry-After asks.
constexpr std::chrono::seconds kFirstBackoff(15), kLongestBackoff(600);
// Shorter than the replay driver's wait at its end, so that a server that
// never answers is told as such.
constexpr int kPostSeconds = 20, kAskSeconds = 15;

enum class Asking { kNothing, kPost, kState, kPlace };

struct LevelWork {
    Asking asking = Asking::kNothing;
    int ticket = -1;
    Clock::time_point due{};  // when the next request may go
    std::chrono::seconds backoff = kFirstBackoff;
    std::vector<unsigned char> replay;  // the best round's file, when this run made it
    Clock::time_point madeAt{};         // when that round ended, in this run
    std::string failure;                // the last failure, for the screen
    // The round sent is held for the server's operator: failure says why,
    // and it is asked after only now and then.
    bool held = false;
    char label[24] = "";
};

bool gOpen = false;
bool gShareEveryBest = false;
std::chrono::milliseconds gPollEvery = kPollEvery;
LevelWork gWork[records::kLevels];
int gSessionTicket = -1;
std::string gSessionToken;
Clock::time_point gSessionSince{};
std::string gServerSecret;  // what this server is shown, made from the key

std::string LevelTitle(int level) { return std::string(records::LevelName(level)); }

bool Loopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.compare(0, 4, "127.") == 0;
}

// The scheme and authority of an address, lower case; false with *why for
// an address the game will not send a secret to.
bool ServerOrigin(const std::string& url, std::string* origin, std::string* why) {
    std::string lower;
    for (char c : url) lower += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    size_t schemeEnd = lower.find("://");
    std::string scheme = schemeEnd == std::string::npos ? "" : lower.substr(0, schemeEnd);
    if (scheme != "https" && scheme != "http") return *why = "a records server's address begins with https://", false;
    if (url.size() > 200) return *why = "the address is longer than 200 characters", false;
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>')
            return *why = "the address holds a space or a character that has no place in it", false;
    size_t hostStart = schemeEnd + 3;
    size_t hostEnd = lower.find_first_of("/?#", hostStart);
    std::string authority = lower.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    if (authority.empty()) return *why = "the address names no host", false;
    if (authority.find('@') != std::string::npos) return *why = "the address holds a user name or password", false;
    if (hostEnd != std::string::npos && lower[hostEnd] != '/') return *why = "the address has a query or a fragment", false;
    std::string host = authority[0] == '[' ? authority.substr(0, authority.find(']') + 1)
                                           : authority.substr(0, authority.find(':'));
    // The secret and the replays would cross the network in the clear.
    if (scheme == "http" && !Loopback(host))
        return *why = "only https:// reaches a server on another machine (http:// is for this machine's own)", false;
    *origin = scheme + "://" + authority;
    return true;
}

std::string BaseUrl() {
    std::string base = sharingFile.server;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string PercentEncode(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

void MakeServerSecret() {
    gServerSecret.clear();
    std::string origin, why;
    if (sharingFile.key.empty() || !ServerOrigin(sharingFile.server, &origin, &why)) return;
    sharing::Sha256Digest d =
        sharing::HmacSha256(sharingFile.key.data(), sharingFile.key.size(), origin.data(), origin.size());
    gServerSecret = sharing::Base64Url(d.bytes, sizeof d.bytes);
}

bool MakeKey(std::string* why) {
    uint8_t bytes[32];
    if (!StorageRandomBytes(bytes, sizeof bytes)) return *why = "the system gives no randomness for a secret", false;
    sharingFile.key = sharing::Base64Url(bytes, sizeof bytes);
    return true;
}

void SaveLater() {
    if (!recordsKept) return;
    std::string text = sharing::EncodeSharing(sharingFile);
    std::vector<StorageFile> files;
    files.push_back({kSharingName, std::vector<uint8_t>(text.begin(), text.end()), "the rounds to share"});
    StorageSaveLater(std::move(files), "", "pluviota: cannot save what is to be shared", "");
}

bool SaveNow(std::string* why) {
    std::string text = sharing::EncodeSharing(sharingFile);
    return StorageWrite(kSharingName, text.data(), text.size(), why);
}

// Reads the file, else its backup; a file that cannot be used is set aside
// with one line, as the records are.
void ReadSharingFile() {
    sharingFile = sharing::SharingFile{};
    const std::string backup = StorageBackupName(kSharingName);
    const char* names[2] = {kSharingName, backup.c_str()};
    std::string line;
    for (const char* name : names) {
        std::vector<uint8_t> bytes;
        std::string why;
        StorageReadResult read = StorageRead(name, sharing::kMaxSharingBytes, &bytes, &why);
        if (read == kStorageMissing) continue;
        if (read == kStorageRead &&
            sharing::DecodeSharing(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &sharingFile, &why)) {
            if (!line.empty())
                PlatformSay("pluviota: sharing in %s: %s; read from its backup\n", StorageFolder().c_str(),
                             line.c_str());
            return;
        }
        std::string aside, asideWhy;
        line += (line.empty() ? "" : "; ") + std::string(name) + ": " + why +
                (StorageSetAside(name, &aside, &asideWhy) ? "; kept aside as " + aside : "");
    }
    sharingFile = sharing::SharingFile{};
    if (!line.empty())
        PlatformSay("pluviota: sharing in %s: %s; nothing is shared until a server is named again\n",
                     StorageFolder().c_str(), line.c_str());
}

void Fail(int level, const std::string& why, int retryAfter) {
    LevelWork& w = gWork[level];
    w.failure = sharing::OneLine(why);
    std::chrono::seconds wait = std::chrono::seconds(retryAfter) > w.backoff ? std::chrono::seconds(retryAfter) : w.backoff;
    w.due = Clock::now() + wait;
    w.backoff = w.backoff * 2 > kLongestBackoff ? kLongestBackoff : w.backoff * 2;
    if (sharingFile.level[level].state == sharing::kShareSent)
        PlatformSay("pluviota: asking %s after the best %s round it was sent: %s; asked again in %lld s\n",
                     sharingFile.server.c_str(), records::LevelName(level), w.failure.c_str(),
                     static_cast<long long>(wait.count()));
    else
        PlatformSay("pluviota: sharing the best %s round with %s: %s; it stays queued, next try in %lld s\n",
                     records::LevelName(level), sharingFile.server.c_str(), w.failure.c_str(),
                     static_cast<long long>(wait.count()));
}

// What an answer says went wrong: the server's own error when it gave one.
std::string AnswerTrouble(const NetAnswer& a, const JsonValue* json) {
    if (a.status == 0) return a.error;
    std::string said = json ? json->String("error") : "";
    if (a.status >= 300 && a.status < 400)
        return "the server sent the request elsewhere (" + std::to_string(a.status) +
               (a.location.empty() ? "" : " to " + sharing::OneLine(a.location, 100)) + ")";
    return "the server answered " + std::to_string(a.status) + (said.empty() ? "" : ": " + said);
}

bool Send(NetRequest request, int* ticket, int level) {
    std::string why;
    *ticket = NetSend(std::move(request), &why);
    if (*ticket >= 0) return true;
    if (level >= 0) Fail(level, why, 0);
    return false;
}

bool SessionFits(int level) {
    // A round longer than the token's age would be refused outright: the
    // token goes only with rounds played in full, in real time, since it came.
    const LevelWork& w = gWork[level];
    if (gSessionToken.empty() || w.madeAt == Clock::time_point{}) return false;
    double age = std::chrono::duration<double>(w.madeAt - gSessionSince).count();
    return age >= sharingFile.level[level].frames / 60.0;
}

void Post(int level) {
    LevelWork& w = gWork[level];
    if (w.replay.empty()) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!LoadKeptReplay(level, &bytes, &why)) {
            sharingFile.level[level].state = sharing::kShareRejected;
            sharingFile.level[level].reason = "its replay cannot be read: " + why;
            SaveLater();
            return;
        }
        records::Replay replay;
        if (!records::DecodeReplay(bytes.data(), bytes.size(), &replay, &why)) {
            sharingFile.level[level].state = sharing::kShareRejected;
            sharingFile.level[level].reason = "its replay is damaged: " + why;
            SaveLater();
            return;
        }
        // The kept best is the one sent, should it be newer than the queue.
        sharingFile.level[level].frames = replay.header.claimedFrames;
        w.replay.assign(bytes.begin(), bytes.end());
    }
    NetRequest r;
    r.method = "POST";
    r.url = BaseUrl() + "/api/v1/rounds?name=" + PercentEncode(sharingFile.name);
    if (SessionFits(level)) r.url += "&session=" + gSessionToken;
    r.authorization = "Bearer " + gServerSecret;
    r.contentType = "application/octet-stream";
    r.body.assign(w.replay.begin(), w.replay.end());
    r.timeoutSeconds = kPostSeconds;
    if (Send(std::move(r), &w.ticket, level)) w.asking = Asking::kPost;
}

void Ask(int level, Asking what) {
    LevelWork& w = gWork[level];
    NetRequest r;
    r.url = BaseUrl() + (what == Asking::kState ? "/api/v1/rounds/" + std::to_string(sharingFile.level[level].round)
                                                : "/api/v1/records?level=" + LevelTitle(level));
    r.timeoutSeconds = kAskSeconds;
    if (Send(std::move(r), &w.ticket, level)) w.asking = what;
}

void Settle(int level, sharing::ShareState state, const std::string& reason) {
    LevelShare& s = sharingFile.level[level];
    s.state = state;
    s.reason = sharing::OneLine(reason);
    gWork[level].failure.clear();
    gWork[level].backoff = kFirstBackoff;
    gWork[level].held = false;
    SaveLater();
    if (state == sharing::kShareRejected)
        PlatformSay("pluviota: the best %s round shared with %s was rejected: %s\n", records::LevelName(level),
                     sharingFile.server.c_str(), s.reason.c_str());
}

void TookPost(int level, const NetAnswer& a) {
    JsonValue json;
    std::string why;
    bool isJson = a.status != 0 && sharing::ParseJson(a.body, &json, &why) && json.kind == JsonValue::kObject;
    LevelShare& s = sharingFile.level[level];
    if (a.status == 202 || a.status == 200) {
        long long id = isJson ? json.Integer("id") : -1;
        if (id <= 0) return Fail(level, "the server's answer is not a round's id" + (isJson ? "" : ": " + why), 0);
        s.round = id;
        s.place = 0;
        std::string state = json.String("state");
        gWork[level].replay.clear();
        gWork[level].replay.shrink_to_fit();
        Settle(level, sharing::kShareSent, "");
        gWork[level].due = Clock::now();
        if (state == "rejected") Settle(level, sharing::kShareRejected, json.String("reason"));
        return;
    }
    // Refusals of the round itself: sending it again would be refused again.
    if (a.status == 400 || a.status == 403 || a.status == 409 || a.status == 413 || a.status == 401) {
        gWork[level].replay.clear();
        return Settle(level, sharing::kShareRejected, AnswerTrouble(a, isJson ? &json : nullptr));
    }
    Fail(level, AnswerTrouble(a, isJson ? &json : nullptr), a.retryAfter);
}

void TookState(int level, const NetAnswer& a) {
    JsonValue json;
    std::string why;
    bool isJson = a.status != 0 && sharing::ParseJson(a.body, &json, &why) && json.kind == JsonValue::kObject;
    LevelShare& s = sharingFile.level[level];
    if (a.status == 404) {
        // The server forgot the round (its records were reset): sent again.
        s.state = sharing::kShareQueued;
        s.round = 0;
        SaveLater();
        return;
    }
    if (a.status != 200 || !isJson)
        return Fail(level, a.status == 200 ? "the server's answer is not JSON (" + why + ")" : AnswerTrouble(a, nullptr), a.retryAfter);
    std::string state = json.String("state");
    if (state == "verified") {
        long long frames = json.Integer("frames", s.frames);
        if (frames > 0) s.frames = static_cast<uint32_t>(frames);
        Settle(level, sharing::kShareVerified, "");
        Ask(level, Asking::kPlace);
    } else if (state == "rejected") {
        Settle(level, sharing::kShareRejected, json.String("reason", "no reason given"));
    } else if (state == "queued") {
        gWork[level].held = false;
        gWork[level].due = Clock::now() + gPollEvery;
    } else if (state == "held") {
        // The operator may let it through, or not: asked again now and
        // then, its reason on the screen and said once.
        LevelWork& w = gWork[level];
        std::string reason = sharing::OneLine(json.String("reason", "held for the operator"));
        if (!w.held || w.failure != reason)
            PlatformSay("pluviota: the best %s round shared with %s is held: %s\n", records::LevelName(level),
                         sharingFile.server.c_str(), reason.c_str());
        w.held = true;
        w.failure = reason;
        w.due = Clock::now() + kLongestBackoff;
    } else {
        Fail(level, "the server's answer names no state", 0);
    }
}

void TookPlace(int level, const NetAnswer& a) {
    JsonValue json;
    std::string why;
    if (a.status != 200 || !sharing::ParseJson(a.body, &json, &why)) return;  // the place is only shown
    const JsonValue* list = json.Get("records");
    if (!list || list->kind != JsonValue::kArray) return;
    for (const JsonValue& entry : list->items)
        if (entry.Integer("round") == sharingFile.level[level].round) {
            long long place = entry.Integer("place", 0);
            sharingFile.level[level].place = place > 0 && place < 1000000000 ? static_cast<int>(place) : 0;
            SaveLater();
        }
}

void TakeSession() {
    NetAnswer a;
    if (gSessionTicket < 0 || !NetTake(gSessionTicket, &a)) return;
    gSessionTicket = -1;
    JsonValue json;
    std::string why, token;
    if (a.status == 201 && sharing::ParseJson(a.body, &json, &why)) token = json.String("token");
    bool hex = token.size() == 32;
    for (char c : token) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    // Without a token the rounds are shared all the same, unmarked.
    if (hex) gSessionToken = token;
}

}  // namespace

bool SharingOn() { return gOpen && recordsKept && !sharingFile.server.empty() && !sharingFile.name.empty(); }

bool ConfigureSharing(const char* server, const char* name, int autoShare, std::string* why) {
    if (!recordsKept) return *why = "records are not kept, so nothing can be shared", false;
    ReadSharingFile();
    sharing::SharingFile before = sharingFile;
    if (server && *server) {
        std::string origin;
        if (!ServerOrigin(server, &origin, why)) return false;
        if (BaseUrl() != std::string(server)) {
            // Another server knows nothing of what this one was sent; what
            // waited to be shared goes to the new one.
            for (LevelShare& s : sharingFile.level)
                if (s.state != sharing::kShareQueued) s = LevelShare{};
        }
        sharingFile.server = server;
    } else if (server) {
        sharingFile.server.clear();
        sharingFile.name.clear();
        for (LevelShare& s : sharingFile.level) s = LevelShare{};
    }
    if (name) {
        // The server is the authority on names; what every build can check is
        // checked here, in the server's words.
        if (!sharing::NameShapeFits(name, why)) {
            sharingFile = before;
            return false;
        }
        sharingFile.name = name;
    }
    if (autoShare >= 0) sharingFile.autoShare = autoShare != 0;
    if (sharingFile.key.empty() && !MakeKey(why)) {
        sharingFile = before;
        return false;
    }
    if (!SaveNow(why)) {
        sharingFile = before;
        return false;
    }
    return true;
}

void OpenSharing() {
    CloseSharing();
    if (!recordsKept) return;
    ReadSharingFile();
    gOpen = true;
    if (!SharingOn()) return;
    if (sharingFile.key.empty()) {
        std::string why;
        if (!MakeKey(&why) || !SaveNow(&why)) {
            PlatformSay("pluviota: nothing is shared: %s\n", why.c_str());
            gOpen = false;
            return;
        }
    }
    MakeServerSecret();
    if (gServerSecret.empty()) {
        std::string origin, why;
        ServerOrigin(sharingFile.server, &origin, &why);
        PlatformSay("pluviota: nothing is shared with %s: %s\n", sharingFile.server.c_str(), why.c_str());
        gOpen = false;
        return;
    }
    NetRequest r;
    r.method = "POST";
    r.url = BaseUrl() + "/api/v1/sessions";
    r.authorization = "Bearer " + gServerSecret;
    r.contentType = "application/octet-stream";
    r.timeoutSeconds = kAskSeconds;
    gSessionSince = Clock::now();
    Send(std::move(r), &gSessionTicket, -1);
    // A round sent but not yet answered by the last run goes again: the
    // server answers the same file with the same round.
    for (LevelShare& s : sharingFile.level)
        if (s.state == sharing::kShareSent && s.round == 0) s.state = sharing::kShareQueued;
}

void CloseSharing() {
    if (gOpen) NetShutdown(0);
    gOpen = false;
    gShareEveryBest = false;
    gPollEvery = kPollEvery;
    for (LevelWork& w : gWork) w = LevelWork{};
    gSessionTicket = -1;
    gSessionToken.clear();
    gServerSecret.clear();
    sharingFile = sharing::SharingFile{};
}

void StepSharing() {
    if (!SharingOn()) return;
    TakeSession();
    const Clock::time_point now = Clock::now();
    for (int level = 0; level < records::kLevels; ++level) {
        LevelWork& w = gWork[level];
        if (w.asking != Asking::kNothing) {
            NetAnswer a;
            if (!NetTake(w.ticket, &a)) continue;
            Asking was = w.asking;
            w.asking = Asking::kNothing;
            w.ticket = -1;
            if (was == Asking::kPost) TookPost(level, a);
            else if (was == Asking::kState) TookState(level, a);
            else TookPlace(level, a);
            continue;
        }
        if (now < w.due) continue;
        const LevelShare& s = sharingFile.level[level];
        if (s.state == sharing::kShareQueued) Post(level);
        else if (s.state == sharing::kShareSent) Ask(level, Asking::kState);
    }
}

bool ShareBest(int level, std::string* why) {
    if (level < 0 || level >= records::kLevels) return false;
    if (!SharingOn()) return *why = "SHARING IS OFF", false;
    uint32_t best = playerRecords.level[level].bestFrames;
    if (best == 0) return *why = "NO ROUND TO SHARE YET", false;
    LevelShare& s = sharingFile.level[level];
    if (s.frames == best && (s.state == sharing::kShareSent || s.state == sharing::kShareVerified))
        return *why = "SHARED ALREADY", false;
    if (s.frames == best && s.state == sharing::kShareQueued) {
        gWork[level].due = Clock::now();  // try again now
        return true;
    }
    if (s.frames != best) gWork[level].replay.clear();
    s = LevelShare{};
    s.frames = best;
    s.state = sharing::kShareQueued;
    gWork[level].due = Clock::now();
    gWork[level].backoff = kFirstBackoff;
    SaveLater();
    return true;
}

void SharingNewBest(int level, uint32_t frames, const std::vector<unsigned char>& replay) {
    if (level < 0 || level >= records::kLevels || !SharingOn()) return;
    if (!sharingFile.autoShare && !gShareEveryBest) return;
    LevelWork& w = gWork[level];
    // The new best replaces a worse one still waiting; one already sent is
    // left to its check.
    if (w.asking == Asking::kPost) return;
    LevelShare& s = sharingFile.level[level];
    s = LevelShare{};
    s.frames = frames;
    s.state = sharing::kShareQueued;
    w.replay.assign(replay.begin(), replay.end());
    w.madeAt = Clock::now();
    w.due = Clock::now();
    w.backoff = kFirstBackoff;
    SaveLater();
}

void ShareEveryNewBest() { gShareEveryBest = true; }

void RetrySharingNow() {
    for (LevelWork& w : gWork) {
        w.due = Clock::now();
        w.backoff = kFirstBackoff;
    }
}

int WaitForSharing(double seconds) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Rounds sent whose answer has not come, or due to go now; a round whose
    // next try lies later stays queued for the next run.
    auto unsent = [] {
        int n = 0;
        for (int level = 0; level < records::kLevels; ++level) {
            const LevelWork& w = gWork[level];
            bool due = sharingFile.level[level].state == sharing::kShareQueued && Clock::now() >= w.due;
            n += w.asking == Asking::kPost || due;
        }
        return n;
    };
    // While there is time, the check of a round sent is waited for too.
    auto checking = [] {
        for (int level = 0; level < records::kLevels; ++level)
            if (gWork[level].asking != Asking::kNothing ||
                (sharingFile.level[level].state == sharing::kShareSent && !gWork[level].held))
                return true;
        return false;
    };
    gPollEvery = kPollEveryAtTheEnd;
    for (int level = 0; level < records::kLevels; ++level)
        if (sharingFile.level[level].state == sharing::kShareSent && gWork[level].asking == Asking::kNothing &&
            gWork[level].failure.empty())
            gWork[level].due = Clock::now();
    while (SharingOn() && (unsent() > 0 || checking()) && Clock::now() < until) {
        StepSharing();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gPollEvery = kPollEvery;
    int left = SharingOn() ? unsent() : 0;
    StorageFlush();
    return left;
}

const char* ShareLabel(int level) {
    if (level < 0 || level >= records::kLevels || !SharingOn()) return "";
    LevelWork& w = gWork[level];
    const LevelShare& s = sharingFile.level[level];
    switch (s.state) {
    case sharing::kShareNone: return "-";
    case sharing::kShareQueued: return w.failure.empty() ? "QUEUED" : "NOT SENT";
    case sharing::kShareSent: return w.held ? "HELD" : "CHECKING";
    case sharing::kShareVerified:
        if (s.place <= 0) return "VERIFIED";
        std::snprintf(w.label, sizeof w.label, "#%d", s.place);
        return w.label;
    case sharing::kShareRejected: return "REJECTED";
    }
    return "";
}

const char* ShareDetail(int level) {
    if (level < 0 || level >= records::kLevels || !SharingOn()) return "";
    const LevelShare& s = sharingFile.level[level];
    if (s.state == sharing::kShareRejected) return s.reason.c_str();
    if (s.state == sharing::kShareQueued || s.state == sharing::kShareSent) return gWork[level].failure.c_str();
    return "";
}
