// SPDX-License-Identifier: MIT
// session_fit.cpp -- a round's length and its session's passes against the
// session's age on the server's clock.
#include "records_server/session_fit.h"

#include <algorithm>

namespace rserver {

SessionFit FitSession(double ageSeconds, uint32_t roundFrames, uint32_t sessionPasses) {
    if (ageSeconds < roundFrames / 60.0 * (1 - kPaceTolerance)) return SessionFit::Refused;
    const double session = sessionPasses / 60.0;
    const double pace = std::min(session * kPaceTolerance, kPaceSlackSeconds);
    if (ageSeconds >= session - pace && ageSeconds <= session + pace + kUploadGraceSeconds) return SessionFit::Live;
    return SessionFit::NotLive;
}

}  // namespace rserver
