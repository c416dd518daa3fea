// SPDX-License-Identifier: MIT
// trace.h -- one JSON line of the game's state after a pass.
#pragma once

#include <string>

// Appends the state of the game after pass `pass` to *out as one JSON object
// and a line feed. sounds are the sound starts of the pass, in order.
void AppendTraceLine(std::string* out, int pass, const char* const* sounds, int soundCount);
