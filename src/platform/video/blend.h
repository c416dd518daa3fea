// SPDX-License-Identifier: MIT
// blend.h -- the blend kernels (blend.cpp): a row of a picture or of a
// solid colour blended into the screen with the exact arithmetic, and
// plain copies of pixels. Each row function takes what lies under the row
// apart from where it writes, so that a row still the base's can be blended
// from the base itself.
#pragma once

#include <cstdint>

namespace plat {

// One row of a picture src blended over the row under into dst (under itself
// when drawing in place) and, with Copy, into copy as well. By its own
// alpha: ws from the alpha unless premultiplied, where ws is the parameter.
template <bool Copy>
void BlendRowAlpha(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int count,
                   uint32_t param);
template <bool Copy>
void BlendRowPma(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int count,
                 uint32_t param);
// An opaque row (or transFlag FALSE) under a blend parameter.
template <bool Copy>
void BlendRowConst(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int count,
                   uint32_t ws, uint32_t wd);

// Copies pixels: the rows of the base, of the composition and of opaque
// pictures.
void CopyPixels(uint32_t* __restrict dst, const uint32_t* __restrict src, int count);

// Composites a solid colour, plain or through an 8-bit coverage mask
// (255 = covered), in the current blend mode; used by boxes and text.
// dst must come from BackBufferForWriting or BackBufferRect.
void FillSpan(uint32_t* dst, int count, uint32_t color);
void FillMaskedSpan(uint32_t* dst, const uint8_t* mask, int count, uint32_t color);
// FillSpan over the pixels at under: dst itself, or a row of the base.
void FillSpanOver(uint32_t* dst, const uint32_t* under, int count, uint32_t color);

}  // namespace plat
