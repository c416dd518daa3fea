// SPDX-License-Identifier: MIT
// screen.h -- the back buffer for code that reads or writes its pixels
// itself (draw.cpp).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace plat {

constexpr int kPixels = kScreenWidth * kScreenHeight;

// The buffer is written lazily: these make it real first, all of it or the
// rectangle given, so every caller sees the screen as the drawing
// operations left it. Take the pointer again after any other drawing.
uint32_t* BackBufferForWriting();
uint32_t* BackBufferRect(int left, int top, int right, int bottom);
// A picture's pixels are about to be freed: the screen stops relying on them.
void ForgetPicturePixels(const uint32_t* pixels);
// For a display that keeps the picture it showed: what may have changed
// since the last call (PlatformScreenChanges).
const uint32_t* ScreenChanges(PlatformScreenRow rows[kScreenHeight]);
// Whether the lazy drawing is on (PlatformSetLazyDrawing).
bool LazyDrawingOn();

}  // namespace plat
