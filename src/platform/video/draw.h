// SPDX-License-Identifier: MIT
// draw.h -- the drawing state the drawing operations and the text share
// (draw.cpp): the blend mode, the passes run unseen, and solid colour spans.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace plat {

// Blend state as the drawing operations see it.
struct DrawState {
    int blendMode = DX_BLENDMODE_NOBLEND;
    int blendParam = 0;
};
extern DrawState gDraw;
// Passes run unseen: no drawing, no sound that plays once (PlatformSetQuiet).
extern bool gQuiet;

// Composites a solid colour, plain or through an 8-bit coverage mask
// (255 = covered), in the current blend mode; used by boxes and text.
// dst must come from BackBufferForWriting or BackBufferRect.
void FillSpan(uint32_t* dst, int count, uint32_t color);
void FillMaskedSpan(uint32_t* dst, const uint8_t* mask, int count, uint32_t color);

}  // namespace plat
