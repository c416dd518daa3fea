// SPDX-License-Identifier: MIT
// curl.cpp -- HTTP requests on a thread of their own, through libcurl
// (Linux and Windows). A few threads, each with a handle that keeps its
// connection for the next request, so that one server that never answers
// holds up only the request it was asked.
#include "platform/net.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#ifndef PLUVIOTA_VERSION
#define PLUVIOTA_VERSION "unknown"
#endif

namespace {

struct Job {
    int ticket;
    NetRequest request;
};

// Guards the queue, the answers, the counters and gQuit. gCutOff is atomic instead, because
// OnProgress reads it in the middle of a transfer, when no lock is held.
std::mutex gLock;
std::condition_variable gWake;  // a job came, or the thread should end
std::condition_variable gIdle;  // a job was answered
std::deque<Job> gJobs;
std::map<int, NetAnswer> gAnswers;
int gNextTicket = 1;
// Counts each ticket from NetSend to NetTake, whether it is queued, in transfer or answered. With
// the queue empty, gUnanswered minus the size of gAnswers is therefore the number of transfers
// still running.
int gUnanswered = 0;
bool gQuit = false;
std::atomic<bool> gCutOff{false};
constexpr int kThreads = 3;
std::thread gThreads[kThreads];
bool gGlobalInit = false;

struct Transfer {
    std::string body;
    bool tooLong = false;
    int retryAfter = 0;
    std::string location;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Exactly 65536 bytes still pass; one more sets tooLong. Returning 0 for a non-empty piece
    // makes libcurl fail with a write error, so Perform looks at tooLong before the result code to
    // give the real reason.
    if (t->body.size() + n > kNetMaxAnswerBytes) {
        t->tooLong = true;
        return 0;  // ends the transfer
    }
    t->body.append(data, n);
    return n;
}

// A header line: only Retry-After and Location are wanted.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto starts = [&](const char* name) {
        size_t k = std::strlen(name);
        if (line.size() < k) return false;
        // The names passed in must be lower case, since only the received line is lowered. Header
        // names may arrive in any case.
        for (size_t i = 0; i < k; ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
        return true;
    };
    if (starts("retry-after:")) {
        // The number starts after the 12 characters of "retry-after:", and strtol skips the
        // blanks. "Retry-After: 120" gives 120; a date in words gives 0, as do negative values and
        // those of 86400 or more.
        long v = std::strtol(line.c_str() + 12, nullptr, 10);
        t->retryAfter = v > 0 && v < 86400 ? static_cast<int>(v) : 0;
    } else if (starts("location:")) {
        size_t at = line.find_first_not_of(' ', 9);
        // At most 200 characters are kept, which is enough for a message but may not be the whole
        // address.
        t->location = at == std::string::npos ? "" : line.substr(at, 200);
    }
    return n;
}

// A result other than 0 makes libcurl abort the transfer. This is how NetShutdown ends a request
// that a server is holding open.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return gCutOff.load() ? 1 : 0; }

NetAnswer Perform(CURL* curl, const NetRequest& r) {
    NetAnswer answer;
    Transfer t;
    char error[CURL_ERROR_SIZE] = "";
    // Clears the options of the last request, including its pointers to that call's locals, but
    // keeps the open connections for reuse. Every option must therefore be set again below.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Timeouts must not use signals, because several transfers run on different threads at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(r.timeoutSeconds));
    // Connecting gets at most 10 seconds of the whole: a timeout of 20 gives 10, a timeout of 5
    // gives 5.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(r.timeoutSeconds < 10 ? r.timeoutSeconds : 10));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "pluviota/" PLUVIOTA_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // libcurl calls the progress function only when NOPROGRESS is 0; without this line a cut-off
    // would have to wait for the timeout.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    // Certificates of a private authority, as for any program on OpenSSL.
    if (const char* authorities = std::getenv("SSL_CERT_FILE"))
        if (*authorities) curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);
    struct curl_slist* headers = nullptr;
    if (!r.authorization.empty()) headers = curl_slist_append(headers, ("Authorization: " + r.authorization).c_str());
    if (r.method == "POST") {
        headers = curl_slist_append(headers, ("Content-Type: " + r.contentType).c_str());
        // The body is small: no round trip for permission to send it.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the body: r must stay unchanged until the transfer ends. The job
        // held in ThreadMain sees to that.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode code = curl_easy_perform(curl);
    // Only now may the list go, since the handle uses it throughout the transfer. The next reset
    // drops the stale pointer.
    curl_slist_free_all(headers);
    if (t.tooLong) {
        answer.error = "its answer is longer than " + std::to_string(kNetMaxAnswerBytes / 1024) + " KB";
    } else if (code != CURLE_OK) {
        answer.error = error[0] ? error : curl_easy_strerror(code);
        while (!answer.error.empty() && answer.error.back() == '\n') answer.error.pop_back();
    } else {
        // An HTTP error such as 404 or 500 also arrives here, with its status and body, because
        // libcurl counts any complete exchange as a success.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        answer.status = static_cast<int>(status);
        answer.body = std::move(t.body);
        answer.retryAfter = t.retryAfter;
        answer.location = std::move(t.location);
    }
    return answer;
}

void ThreadMain() {
    CURL* curl = curl_easy_init();
    std::unique_lock<std::mutex> lock(gLock);
    for (;;) {
        // With gQuit set, a thread still drains the queue and leaves only once it is empty. During
        // a cut-off each remaining job gets an error at once, so this takes no network time.
        gWake.wait(lock, [] { return gQuit || !gJobs.empty(); });
        if (gJobs.empty()) break;
        Job job = std::move(gJobs.front());
        gJobs.pop_front();
        // The lock is released for the whole exchange, so NetSend and NetTake never wait for a
        // server.
        lock.unlock();
        NetAnswer answer;
        // Every job taken gets an answer, even when no handle could be made; otherwise its ticket
        // would stay unanswered for good.
        if (gCutOff.load()) answer.error = "the game ended first";
        else if (!curl) answer.error = "the network library could not start";
        else {
            try {
                answer = Perform(curl, job.request);
            } catch (const std::bad_alloc&) {
                answer = NetAnswer{};
                answer.error = "out of memory";
            }
        }
        lock.lock();
        gAnswers[job.ticket] = std::move(answer);
        gIdle.notify_all();
    }
    if (curl) curl_easy_cleanup(curl);
}

}  // namespace

int NetSend(NetRequest request, std::string* why) {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gGlobalInit) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            *why = "the network library could not start";
            return -1;
        }
        gGlobalInit = true;
    }
    // Threads start in order and the loop stops at the first failure, so the first one is joinable
    // whenever any is. That one test tells whether the workers run, both here and in NetShutdown,
    // and after a shutdown it makes the next request start them again.
    if (!gThreads[0].joinable()) {
        gQuit = false;
        gCutOff = false;
        // One thread is enough to go on with; more only share the load.
        for (std::thread& t : gThreads) {
            try {
                t = std::thread(ThreadMain);
            } catch (const std::exception&) {
                break;
            }
        }
        if (!gThreads[0].joinable()) {
            *why = "no thread can be started for the network";
            return -1;
        }
    }
    // Numbers go on across a shutdown, so an old ticket cannot pick up a newer request's answer.
    int ticket = gNextTicket++;
    gJobs.push_back(Job{ticket, std::move(request)});
    ++gUnanswered;
    gWake.notify_all();
    return ticket;
}

// False also for a ticket that is unknown or already taken, so the caller cannot tell these from
// one still under way.
bool NetTake(int ticket, NetAnswer* answer) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gAnswers.find(ticket);
    if (it == gAnswers.end()) return false;
    *answer = std::move(it->second);
    gAnswers.erase(it);
    --gUnanswered;
    return true;
}

int NetUnanswered() {
    std::lock_guard<std::mutex> lock(gLock);
    return gUnanswered;
}

void NetShutdown(int waitMs) {
    std::unique_lock<std::mutex> lock(gLock);
    if (!gThreads[0].joinable()) return;
    // Done when nothing is queued and every unanswered ticket has its answer. With 3 unanswered
    // and 2 answers, one transfer is still running and the wait goes on.
    gIdle.wait_for(lock, std::chrono::milliseconds(waitMs),
                   [] { return gJobs.empty() && static_cast<int>(gAnswers.size()) == gUnanswered; });
    gCutOff = true;
    gQuit = true;
    gWake.notify_all();
    // The workers need the lock to store their last answers and to see gQuit; joining while
    // holding it would deadlock.
    lock.unlock();
    for (std::thread& t : gThreads)
        if (t.joinable()) t.join();
    lock.lock();
    gJobs.clear();
    gAnswers.clear();
    gUnanswered = 0;
    gCutOff = false;
}
