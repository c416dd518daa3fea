// SPDX-License-Identifier: MIT
// composite.h -- a blended picture drawn over the screen's base, kept
// composed from one pass to the next (composite.cpp).
#pragma once

#include <cstdint>

#include "platform/video/pictures.h"
#include "platform/video/screen.h"

namespace plat {

// Draws a blended picture, as the key says, over rows that are the base but
// for their spans (OverBase): from the composition where the key holds.
void DrawComposed(const CompositeKey& key, const Picture& pic);
// A picture's pixels are about to be freed: a composition made of them is
// made again when next needed.
void ForgetComposition(const uint32_t* pixels);

}  // namespace plat
