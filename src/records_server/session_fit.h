// SPDX-License-Identifier: MIT
// session_fit.h -- how a round posted with a session token fits that
// session's age: refused, verified, or marked live.
#pragma once

#include <cstdint>

namespace rserver {

// A round posted with a session token, judged by the session's age on the
// server's clock. The game asks for the token when its session starts, so
// a round cannot be older than its session: a token younger than the round
// itself (less 2 % for clocks and latency) was not that session's, and the
// round is refused. A round is live when the session's age also fits the
// session's own passes at 60 a second: within 2 % either way but never more
// than kPaceSlackSeconds, however long the session, and kUploadGraceSeconds
// more for the post that the game sends as the round ends (a connection
// and a small body on a poor network, and the game's start before its
// first pass, which the token's age counts too). A session played slower
// than real time, or a round sent later, is verified all the same but not
// marked. No clock can tell a round played in the session from one made
// slowly elsewhere and played back in a live session.
enum class SessionFit { Refused, NotLive, Live };
constexpr double kPaceTolerance = 0.02;
constexpr double kPaceSlackSeconds = 5;
constexpr double kUploadGraceSeconds = 3;
SessionFit FitSession(double ageSeconds, uint32_t roundFrames, uint32_t sessionPasses);

}  // namespace rserver
