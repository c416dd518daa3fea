// SPDX-License-Identifier: MIT
// draw.cpp -- the drawing operations (ClearDrawScreen, DrawBox, DrawGraph)
// and the blend mode they draw in.
//
// A pass whose drawing calls are all the last pass's carries none of them
// out: the buffer holds its frame already (repeat_log.cpp). Otherwise each
// call is carried out here on the back buffer (screen.h), through the blend
// kernels (blend.cpp); a blended picture over the screen's base is kept
// composed (composite.cpp).
#include <cstdint>

#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/video/blend.h"
#include "platform/video/composite.h"
#include "platform/video/draw.h"
#include "platform/video/pictures.h"
#include "platform/video/repeat_log.h"
#include "platform/video/screen.h"

namespace plat {

DrawState gDraw;
bool gQuiet = false;

namespace {

// Clips a rectangle to the screen; false when nothing is left.
bool Clip(int* left, int* top, int* right, int* bottom) {
    if (*left < 0) *left = 0;
    if (*top < 0) *top = 0;
    if (*right > kScreenWidth) *right = kScreenWidth;
    if (*bottom > kScreenHeight) *bottom = kScreenHeight;
    return *left < *right && *top < *bottom;
}

}  // namespace

template <bool Copy>
void BlendPictureRow(const CompositeKey& k, const Picture& pic, int row, int from, int to, uint32_t* dst,
                     uint32_t* copy, const uint32_t* under) {
    const int count = to - from;
    if (count <= 0) return;
    const uint32_t* src = pic.pixels + (row - k.y) * pic.width + (from - k.x);
    if (!k.useAlpha) BlendRowConst<Copy>(dst, copy, under, src, count, k.param, 255u - k.param);
    else if (k.mode == DX_BLENDMODE_ALPHA) BlendRowAlpha<Copy>(dst, copy, under, src, count, k.param);
    else BlendRowPma<Copy>(dst, copy, under, src, count, k.param);
}

void DrawPictureRow(const CompositeKey& k, const Picture& pic, int row, int from, int to, uint32_t* dst,
                    const uint32_t* under) {
    const int count = to - from;
    if (count <= 0) return;
    if (!under) under = dst;
    const bool blending = k.mode == DX_BLENDMODE_ALPHA || k.mode == DX_BLENDMODE_PMA_ALPHA;
    if (blending) return BlendPictureRow<false>(k, pic, row, from, to, dst, nullptr, under);
    const uint32_t* src = pic.pixels + (row - k.y) * pic.width + (from - k.x);
    if (k.useAlpha) BlendRowAlpha<false>(dst, nullptr, under, src, count, 255);
    else if (pic.opaque) CopyPixels(dst, src, count);
    else for (int i = 0; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}

template void BlendPictureRow<false>(const CompositeKey&, const Picture&, int, int, int, uint32_t*, uint32_t*,
                                     const uint32_t*);
template void BlendPictureRow<true>(const CompositeKey&, const Picture&, int, int, int, uint32_t*, uint32_t*,
                                    const uint32_t*);

}  // namespace plat

using namespace plat;

unsigned int GetColor(int red, int green, int blue) {
    auto c = [](int v) { return static_cast<unsigned int>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return (c(red) << 16) | (c(green) << 8) | c(blue);
}

int SetDrawBlendMode(int blendMode, int param) {
    gDraw.blendMode = blendMode;
    gDraw.blendParam = param < 0 ? 0 : param > 255 ? 255 : param;
    return 0;
}

int ClearDrawScreen() { return RepeatLogDefer(DrawCall(DrawCall::kClear)) ? 0 : ClearDrawScreenNow(); }

int DrawBox(int left, int top, int right, int bottom, unsigned int color, int fillFlag) {
    if (gQuiet) return 0;
    const DrawCall call(DrawCall::kBox, left, top, right, bottom, color, fillFlag);
    return RepeatLogDefer(call) ? 0 : DrawBoxNow(left, top, right, bottom, color, fillFlag);
}

int DrawGraph(int x, int y, int graphHandle, int transFlag) {
    Picture pic;
    if (!LookupPicture(graphHandle, &pic)) return -1;
    if (gQuiet) return 0;
    DrawCall call(DrawCall::kGraph, x, y, 0, 0, 0, transFlag);
    call.picture = pic;
    return RepeatLogDefer(call) ? 0 : DrawGraphNow(x, y, pic, transFlag);
}

namespace plat {

int ClearDrawScreenNow() {
    // Black with alpha 0xFF, 0xFF000000 in every pixel, once something needs it.
    SetBase(nullptr);
    return 0;
}

int DrawBoxNow(int left, int top, int right, int bottom, unsigned int color, int fillFlag) {
    if (!fillFlag) {
        // Outline: four one-pixel filled boxes, the corners drawn once.
        if (right - left <= 0 || bottom - top <= 0) return 0;
        DrawBoxNow(left, top, right, top + 1, color, TRUE);
        if (bottom - top > 1) DrawBoxNow(left, bottom - 1, right, bottom, color, TRUE);
        if (bottom - top > 2) {
            DrawBoxNow(left, top + 1, left + 1, bottom - 1, color, TRUE);
            if (right - left > 1) DrawBoxNow(right - 1, top + 1, right, bottom - 1, color, TRUE);
        }
        return 0;
    }
    if (!Clip(&left, &top, &right, &bottom)) return 0;
    // A box at full weight hides what was under it.
    uint32_t ws, wd;
    SolidWeights(&ws, &wd);
    if (wd == 0) {
        PrepareOverwrite(left, top, right, bottom);
        for (int y = top; y < bottom; ++y) FillSpan(gBackBuffer + y * kScreenWidth + left, right - left, color);
        return 0;
    }
    // A translucent box over rows still the base's reads the base itself.
    NoteOverlay(left, top, right, bottom);
    for (int y = top; y < bottom; ++y) {
        DrawRowOver(y, left, right, [&](uint32_t* dst, const uint32_t* under, int from, int to) {
            FillSpanOver(dst, under, to - from, color);
        });
    }
    return 0;
}

int DrawGraphNow(int x, int y, const Picture& pic, int transFlag) {
    int left = x, top = y, right = x + pic.width, bottom = y + pic.height;
    if (!Clip(&left, &top, &right, &bottom)) return 0;
    const int mode = gDraw.blendMode;
    const uint32_t param = static_cast<uint32_t>(gDraw.blendParam);
    const bool blending = mode == DX_BLENDMODE_ALPHA || mode == DX_BLENDMODE_PMA_ALPHA;
    // At parameter 0 both blends leave the screen exactly as it was.
    if (blending && param == 0) return 0;
    const bool useAlpha = transFlag && !pic.opaque;
    // An opaque picture over the whole screen is the screen's new base.
    if (!blending && pic.opaque && x == 0 && y == 0 && pic.width == kScreenWidth && pic.height == kScreenHeight) {
        SetBase(pic.pixels);
        return 0;
    }
    const CompositeKey key{gScreen.base, pic.pixels, x, y, left, top, right, bottom, mode, param, useAlpha};
    if (gScreen.lazy && blending && gScreen.base && OverBase(top, bottom)) {
        DrawComposed(key, pic);
        return 0;
    }
    // Without the picture's alpha a copy, or a blend at parameter 255,
    // leaves nothing of the screen beneath.
    if (!useAlpha && (!blending || param == 255)) {
        PrepareOverwrite(left, top, right, bottom);
        for (int row = top; row < bottom; ++row)
            DrawPictureRow(key, pic, row, left, right, gBackBuffer + row * kScreenWidth + left);
        return 0;
    }
    NoteOverlay(left, top, right, bottom);
    for (int row = top; row < bottom; ++row) {
        DrawRowOver(row, left, right, [&](uint32_t* dst, const uint32_t* under, int from, int to) {
            DrawPictureRow(key, pic, row, from, to, dst, under);
        });
    }
    return 0;
}

}  // namespace plat

void PlatformSetQuiet(bool quiet) { gQuiet = quiet; }
bool PlatformQuiet() { return gQuiet; }

void PlatformBlendState(int* mode, int* param) {
    *mode = gDraw.blendMode;
    *param = gDraw.blendParam;
}
