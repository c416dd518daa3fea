// SPDX-License-Identifier: MIT
// repeat_log.h -- the log of a pass's drawing calls, through which a pass
// that repeats the last one's calls draws nothing (repeat_log.cpp), and the
// calls as the log carries them out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video/pictures.h"

namespace plat {

// One drawing call as the game made it, with what it depends on.
struct DrawCall {
    enum Kind : uint8_t { kClear, kGraph, kBox, kText, kOverlay };
    DrawCall() = default;
    explicit DrawCall(Kind k, int x0 = 0, int y0 = 0, int r = 0, int b = 0, uint32_t c = 0, int f = 0)
        : kind(k), x(x0), y(y0), right(r), bottom(b), color(c), flag(f) {}
    Kind kind = kClear;
    int blendMode = 0, blendParam = 0;  // the blend state, filled in by RepeatLogDefer
    int x = 0, y = 0, right = 0, bottom = 0;  // a box's four edges; else x and y
    uint32_t color = 0;                       // a box's or a text's
    int flag = 0;                             // transFlag; a box's fillFlag
    Picture picture{};                        // a picture's
    uint32_t textOffset = 0, textLength = 0;  // a text's, in the log (RepeatLogDefer)
};
// Logs a drawing call (text: its text, copied) and says whether it is put
// off; if not, the caller carries it out now, through its ...Now function.
// A ClearDrawScreen starts a new pass.
bool RepeatLogDefer(DrawCall call, const char* text = nullptr, size_t length = 0);
// Before the buffer is read: the calls put off are carried out, unless they
// repeat the last pass's frame, which the buffer holds.
void RepeatLogSettle();
// Before anything changes the buffer or what a logged call refers to (a
// picture freed, the font, a write through the buffer, the drawing mode):
// what is put off is carried out, and nothing before is repeated.
void RepeatLogForget();

// The drawing calls, carried out now (draw.cpp, text.cpp).
int ClearDrawScreenNow();
int DrawGraphNow(int x, int y, const Picture& pic, int transFlag);
int DrawBoxNow(int left, int top, int right, int bottom, unsigned int color, int fillFlag);
void DrawTextNow(int x, int y, const char* text, uint32_t color);
void DrawOverlayNow(const char* text);

}  // namespace plat
