// SPDX-License-Identifier: MIT
// verify.h -- the game run headless to check replays: one start and one stop
// for every program that proves rounds (the replay driver's --verify, the
// records server's workers, the verification benchmark), so that each
// checks a replay on exactly the game a player runs.
#pragma once

#include <cstdint>
#include <vector>

#include "session/session.h"

// Starts the platform layer on the headless backend with the game at its
// start values. False when the platform layer does not start.
bool StartVerifier();
// Runs a replay's session again, unseen (CheckReplay); any number of times
// between StartVerifier and StopVerifier.
ReplayCheck VerifyReplay(const std::vector<uint8_t>& bytes);
// Ends the platform layer.
void StopVerifier();
