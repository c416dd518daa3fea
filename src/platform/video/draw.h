// SPDX-License-Identifier: MIT
// draw.h -- the drawing state the drawing files and the text share
// (draw.cpp): the blend mode, the passes run unseen, and a picture's rows.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/video/pictures.h"
#include "platform/video/screen.h"

namespace plat {

// Blend state as the drawing operations see it.
struct DrawState {
    int blendMode = DX_BLENDMODE_NOBLEND;
    int blendParam = 0;
};
extern DrawState gDraw;
// Passes run unseen: no drawing, no sound that plays once (PlatformSetQuiet).
extern bool gQuiet;

// Source weight and destination weight of a solid colour in the current mode.
inline bool SolidWeights(uint32_t* ws, uint32_t* wd) {
    switch (gDraw.blendMode) {
    case DX_BLENDMODE_ALPHA:
    case DX_BLENDMODE_PMA_ALPHA:
        *ws = static_cast<uint32_t>(gDraw.blendParam);
        *wd = 255u - *ws;
        return true;
    default:
        *ws = 255;
        *wd = 0;
        return false;
    }
}

// Columns [from, to) of one row of a picture drawn in a blending mode as the
// key says, over the row `under` into dst and, with Copy, into copy.
template <bool Copy>
void BlendPictureRow(const CompositeKey& k, const Picture& pic, int row, int from, int to, uint32_t* dst,
                     uint32_t* copy, const uint32_t* under);
// Columns [from, to) of one row of a picture drawn as the key says over the
// row `under` (dst itself unless given) into dst.
void DrawPictureRow(const CompositeKey& k, const Picture& pic, int row, int from, int to, uint32_t* dst,
                    const uint32_t* under = nullptr);

}  // namespace plat
