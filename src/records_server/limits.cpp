// SPDX-License-Identifier: MIT
// limits.cpp -- token buckets, an address's day, the uploads under way, and
// the key of a request's address.
#include "records_server/limits.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace rserver {

// Tokens come back at perMinute / 60 a second. The burst is at least 1, because a request costs a
// whole token and a smaller bucket could never hold one.
RateLimit::RateLimit(double perMinute) : perSecond_(perMinute / 60), burst_(std::max(1.0, perMinute)) {}

int RateLimit::Use(const std::string& key, bool take) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = Clock::now();
    if (buckets_.size() > 100000) Prune(now);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        // A key without a bucket would get a full one, so a peek can answer 0 without storing
        // anything.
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
    // Seconds until one token is there, rounded up: at 30 a minute, 0.2 tokens left need 0.8 / 0.5
    // = 1.6, so 2. At least 1, since 0 means allowed.
    return std::max(1, static_cast<int>(std::ceil((1 - b.tokens) / perSecond_)));
}

// A full bucket is the same as none: forgetting it frees its memory.
void RateLimit::Prune(Clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        double full = it->second.tokens + std::chrono::duration<double>(now - it->second.at).count() * perSecond_;
        it = full >= burst_ ? buckets_.erase(it) : std::next(it);
    }
}

std::string DailyBound::Take(const std::string& key, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hours of the steady clock, not of the calendar: setting the system's time moves no bound.
    const int64_t hour =
        std::chrono::duration_cast<std::chrono::hours>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    // Reached only when both bounds hold, so a refused post is not counted.
    auto& h = d.hours[hour];
    h.first += 1;
    h.second += static_cast<double>(bytes);
    return "";
}

// The map is ordered by hour, so the oldest is first: at hour 100, hours up to 76 go and 77 to 100
// stay, 24 in all.
void DailyBound::Forget(Day* d, int64_t hour) {
    while (!d->hours.empty() && d->hours.begin()->first <= hour - 24) d->hours.erase(d->hours.begin());
}

void DailyBound::Prune(int64_t hour) {
    for (auto it = days_.begin(); it != days_.end();) {
        Forget(&it->second, hour);
        it = it->second.hours.empty() ? days_.erase(it) : std::next(it);
    }
}

bool UploadMemory::Reserve(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiving_ + bytes > most_) return false;
    receiving_ += bytes;
    return true;
}

void UploadMemory::Release(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is unsigned: taking off more than it holds would wrap to a huge number and refuse
    // every later upload.
    receiving_ -= std::min(receiving_, bytes);
}

std::string RateKey(const Request& req, const std::vector<AddressRange>& trusted) {
    std::string forwarded;
    // Without trusted proxies the header is not even read, as any client can write it.
    if (!trusted.empty()) {
        bool first = true;
        for (const auto& h : req.headers)
            if (SameText(h.first, "X-Forwarded-For")) {
                // Repeated headers are joined by commas in their order, which HTTP treats as one
                // list.
                forwarded += (first ? "" : ",") + h.second;
                first = false;
            }
    }
    return CountedAddress(ClientAddress(req.peer, forwarded, trusted));
}

}  // namespace rserver
