// SPDX-License-Identifier: MIT
// fetch.cpp -- HTTP requests in WebAssembly through the host's fetch (a
// page's, or Node.js's): started at once, answered when its promise
// settles, picked up by a later pass. The page's own rules apply on top:
// another origin answers only if it allows this page.
#include <emscripten.h>

#include <cstdlib>
#include <map>

#include "platform/net.h"

namespace {

// Starts a fetch and keeps its outcome under the ticket until it is taken.
// A redirect is never followed; an answer longer than maxBytes is cut off
// and refused.
EM_JS(void, FetchStart, (int ticket, const char* method, const char* url, const char* authorization,
                         const char* contentType, const uint8_t* body, int bodySize, int timeoutMs, int maxBytes), {
    var done = Module.pluviotaNet || (Module.pluviotaNet = {});
    var outcome = {status : 0, body : new Uint8Array(0), error : "", retryAfter : 0, location : ""};
    var settle = function() { done[ticket] = outcome; };
    if (typeof fetch !== 'function') {
        // Reported like any failed request: the outcome is stored at once with status 0, and the
        // next NetTake on this ticket returns the message.
        outcome.error = "this browser cannot make requests";
        settle();
        return;
    }
    var headers = {};
    var auth = UTF8ToString(authorization);
    if (auth) headers["Authorization"] = auth;
    var options = {method : UTF8ToString(method), headers : headers, redirect : "manual", cache : "no-store",
                   credentials : "omit"};
    if (options.method === "POST") {
        headers["Content-Type"] = UTF8ToString(contentType);
        // slice copies the bytes out of the program's memory. A view would not do, because the
        // request's buffer is freed when NetSend returns, while the fetch may still be sending.
        options.body = HEAPU8.slice(body, body + bodySize);
    }
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    if (controller) options.signal = controller.signal;
    var timer = setTimeout(function() {
        // Set before the abort, so that the catch below finds a message already there and keeps it
        // instead of the browser's own text about an aborted request. A timeoutMs of 20000 reads
        // as "20 s".
        outcome.error = "no answer within " + (timeoutMs / 1000) + " s";
        if (controller) controller.abort();
    }, timeoutMs);
    fetch(UTF8ToString(url), options)
        .then(function(response) {
            if (response.type === "opaqueredirect" || (response.status >= 300 && response.status < 400)) {
                // A browser hides a redirect it does not follow: the response has status 0 and no
                // readable headers, so 302 stands in and the location is empty. A host that shows
                // the redirect passes on its real status and Location.
                outcome.status = response.status || 302;
                outcome.location = response.headers.get("Location") || "";
                return null;
            }
            // A missing header counts as 0. A date in words parses to NaN, which fails both
            // comparisons and gives 0 too.
            var retry = parseInt(response.headers.get("Retry-After") || "0", 10);
            outcome.retryAfter = retry > 0 && retry < 86400 ? retry : 0;
            var reader = response.body && response.body.getReader ? response.body.getReader() : null;
            if (!reader) {
                return response.arrayBuffer().then(function(b) {
                    // Without a stream reader the size is known only after the whole body has
                    // arrived, so the limit is checked late here. The message gives 65536 >> 10,
                    // that is 64 KB.
                    if (b.byteLength > maxBytes) throw new Error("its answer is longer than " + (maxBytes >> 10) + " KB");
                    outcome.body = new Uint8Array(b);
                    outcome.status = response.status;
                });
            }
            var parts = [], size = 0;
            var pump = function() {
                return reader.read().then(function(r) {
                    if (r.done) {
                        // The pieces are joined only at the end, when the total is known. With
                        // pieces of 1000 and 500 bytes, the second is copied in at offset 1000.
                        var all = new Uint8Array(size), at = 0;
                        parts.forEach(function(p) { all.set(p, at); at += p.length; });
                        outcome.body = all;
                        // The status is set only after the last piece, so a body that breaks off
                        // midway leaves it at 0.
                        outcome.status = response.status;
                        return;
                    }
                    size += r.value.length;
                    // Checked before the piece is kept, so no more than maxBytes are ever stored.
                    // The throw goes to the catch below, which turns it into the outcome's error.
                    if (size > maxBytes) {
                        reader.cancel();
                        throw new Error("its answer is longer than " + (maxBytes >> 10) + " KB");
                    }
                    parts.push(r.value);
                    // Returning the promise chains the reads, so the outer chain settles only
                    // after the last one and a failure in any of them reaches the catch.
                    return pump();
                });
            };
            return pump();
        })
        .catch(function(e) {
            outcome.status = 0;
            if (!outcome.error) outcome.error = (e && e.message) ? String(e.message) : "the request failed";
        })
        .then(function() {
            // Runs after success and failure alike, since the catch has already handled any error.
            // The timer must stop before the outcome is published, or it could later write a
            // timeout into a finished answer.
            clearTimeout(timer);
            settle();
        });
});

// -1 while the ticket is under way, else the answer's status (0: none came).
EM_JS(int, FetchStatus, (int ticket), {
    var done = Module.pluviotaNet;
    return done && done[ticket] ? done[ticket].status : -1;
});
// Call it only after FetchStatus has returned 0 or more: it reads the stored outcome without
// checking that there is one.
EM_JS(int, FetchBodySize, (int ticket), { return Module.pluviotaNet[ticket].body.length; });
// Copies the outcome out and forgets it, so a ticket can be taken once. The body buffer must hold
// FetchBodySize bytes; the two texts are cut to fit their buffers, terminator included.
EM_JS(void, FetchTake, (int ticket, uint8_t* body, char* error, int errorSize, char* location, int locationSize,
                        int* retryAfter), {
    var o = Module.pluviotaNet[ticket];
    delete Module.pluviotaNet[ticket];
    HEAPU8.set(o.body, body);
    stringToUTF8(o.error, error, errorSize);
    stringToUTF8(o.location, location, locationSize);
    HEAP32[retryAfter >> 2] = o.retryAfter;
});

int gNextTicket = 1;
int gUnanswered = 0;

}  // namespace

// Never returns -1 here: whatever goes wrong, even a host without fetch, comes back later as the
// ticket's answer with status 0.
int NetSend(NetRequest request, std::string*) {
    int ticket = gNextTicket++;
    // The pointers need to live only for this call, because FetchStart turns the texts into its
    // own strings and copies the body before it returns.
    FetchStart(ticket, request.method.c_str(), request.url.c_str(), request.authorization.c_str(),
               request.contentType.c_str(), request.body.data(), static_cast<int>(request.body.size()),
               request.timeoutSeconds * 1000, static_cast<int>(kNetMaxAnswerBytes));
    ++gUnanswered;
    return ticket;
}

bool NetTake(int ticket, NetAnswer* answer) {
    int status = FetchStatus(ticket);
    // A failed request has status 0 and goes on to be taken; only -1 means there is nothing to
    // take, either because it is under way or because the ticket is unknown.
    if (status < 0) return false;
    int size = FetchBodySize(ticket);
    *answer = NetAnswer{};
    answer->status = status;
    // Makes room first, because the script writes straight into the string's memory. For an empty
    // body nothing is written.
    answer->body.assign(static_cast<size_t>(size), '\0');
    char error[256] = "", location[256] = "";
    int retryAfter = 0;
    FetchTake(ticket, reinterpret_cast<uint8_t*>(&answer->body[0]), error, sizeof error, location, sizeof location,
              &retryAfter);
    answer->error = error;
    answer->location = location;
    answer->retryAfter = retryAfter;
    --gUnanswered;
    return true;
}

int NetUnanswered() { return gUnanswered; }

// A page cannot wait: whatever is under way settles by itself, its answer
// then unread.
void NetShutdown(int) {}
