// SPDX-License-Identifier: MIT
// video.h -- what the drawing side shows the rest of the platform layer:
// the back buffer to show, whether it changed, and the font's start, end
// and debug overlay.
#pragma once

#include <cstdint>

namespace plat {

// The back buffer as the drawing operations left it, to show or to save.
// The buffer is written lazily: this makes it real first. Take the pointer
// again after any other drawing.
const uint32_t* BackBufferForReading();
// Changes whenever what the screen shows may change: a display that keeps
// its last picture need not take an unchanged one again.
uint64_t ScreenGeneration();

bool TextInit();
void TextShutdown();
// Draws the debug text overlay (printfDx) over the finished pass.
void DrawOverlay();

}  // namespace plat
