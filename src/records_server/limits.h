// SPDX-License-Identifier: MIT
// limits.h -- what one address or one player may ask of the front end: token
// buckets a minute, an address's rounds and bytes in a day, the uploads
// being received from everyone, and the address a request counts against.
// All of it in memory only: addresses are never written anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "records_server/front_end.h"
#include "records_server/proxy.h"
#include "records_server/request.h"

namespace rserver {

// So many a minute for each key, with a minute's worth at once.
class RateLimit {
   public:
    explicit RateLimit(double perMinute);
    // 0 when allowed, else the whole seconds to wait.
    int Take(const std::string& key) { return Use(key, true); }
    // The same, without taking anything.
    int Peek(const std::string& key) { return Use(key, false); }

   private:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    int Use(const std::string& key, bool take);
    void Prune(Clock::time_point now);
    double perSecond_;
    double burst_;
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
};

// What one address posted over the last day: a count and its bytes for
// each hour, so that the day slides an hour at a time.
class DailyBound {
   public:
    DailyBound(int uploads, double bytes) : uploads_(uploads), bytes_(bytes) {}
    // Empty when allowed (and counted), else why not.
    std::string Take(const std::string& key, size_t bytes);

   private:
    struct Day {
        std::map<int64_t, std::pair<int, double>> hours;
    };
    static void Forget(Day* d, int64_t hour);
    void Prune(int64_t hour);
    int uploads_;
    double bytes_;
    std::mutex mutex_;
    std::map<std::string, Day> days_;
};

// Bytes of uploads let through to be read, from everyone at once.
class UploadMemory {
   public:
    explicit UploadMemory(size_t most) : most_(most) {}
    // False when these bytes would pass the most; else they are counted.
    bool Reserve(size_t bytes);
    // An upload let through is done.
    void Release(size_t bytes);

   private:
    size_t most_;
    std::mutex mutex_;
    size_t receiving_ = 0;
};

// Every bound of the front end, as its options set them.
struct Limits {
    explicit Limits(const FrontOptions& o)
        : byAddress(o.addressPerMinute),
          byPlayer(o.playerPerMinute),
          failures(o.failuresPerMinute),
          daily(o.addressUploadsPerDay, o.addressBytesPerDay),
          uploads(o.uploadMemory) {}
    RateLimit byAddress;  // every request
    RateLimit byPlayer;   // rounds under one secret
    RateLimit failures;   // posts refused for their secret or their name's owner
    DailyBound daily;     // an address's rounds and their bytes
    UploadMemory uploads;
};

// The address a request counts against: a trusted proxy's forwarded
// client, else the connection's own; an IPv6 one by its /64.
std::string RateKey(const Request& req, const std::vector<AddressRange>& trusted);

}  // namespace rserver
