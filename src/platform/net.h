// SPDX-License-Identifier: MIT
// net.h -- HTTP requests for the game, answered behind its back: a request
// is handed over and its answer picked up on a later pass, so that a slow
// or dead server never holds up a pass. Game code reaches the network only
// through here. Answers are bounded: a longer one is refused, a redirect is
// given back as it is (never followed), and an https address is checked
// against its certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An answer longer than this is refused: no answer the game asks for is
// longer than a few kilobytes.
constexpr size_t kNetMaxAnswerBytes = 64 * 1024;

struct NetRequest {
    std::string method = "GET";  // GET or POST
    std::string url;             // http:// or https:// only
    std::string authorization;   // the Authorization header's value; "" for none
    std::string contentType;     // of the body, for a POST
    std::vector<uint8_t> body;
    int timeoutSeconds = 20;  // for the whole exchange, connecting included
};

struct NetAnswer {
    int status = 0;      // the HTTP status; 0 when no whole answer came
    std::string body;    // at most kNetMaxAnswerBytes
    std::string error;   // when status is 0: why, in a few words
    int retryAfter = 0;  // seconds a Retry-After header asked for (0: none)
    std::string location;  // a redirect's Location, for the message
};

// Starts a request. Returns its ticket, or -1 with *why when none can be
// made here (no network library, no thread for it).
int NetSend(NetRequest request, std::string* why);
// True once the request's answer has come or it failed: *answer holds it
// and the ticket is used up. Allocates nothing while it waits.
bool NetTake(int ticket, NetAnswer* answer);
// Requests handed over whose answer was not taken yet.
int NetUnanswered();
// Waits at most waitMs for every request under way, then cuts off what is
// left (its answer is lost: the caller keeps whatever it was sending).
// Called as the program ends; requests may be made again afterwards.
void NetShutdown(int waitMs);
