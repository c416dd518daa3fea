// SPDX-License-Identifier: MIT
// round_times.cpp -- frames as seconds, and a time as its day.
#include "records_server/round_times.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace rserver {

double SecondsRounded(uint32_t frames) { return std::round(frames / 60.0 * 100) / 100; }

std::string SecondsText(uint32_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", frames / 60.0);
    return text;
}

std::string DateText(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

}  // namespace rserver
