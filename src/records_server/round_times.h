// SPDX-License-Identifier: MIT
// round_times.h -- a round's length and date as the records show them.
#pragma once

#include <cstdint>
#include <string>

namespace rserver {

// Seconds to the hundredth, as the game shows a round's time: for JSON.
double SecondsRounded(uint32_t frames);
// The same as text, "12.34", for the page and for messages.
std::string SecondsText(uint32_t frames);
// The day of a time in seconds since 1970, "2026-12-15", in UTC.
std::string DateText(int64_t seconds);

}  // namespace rserver
