// SPDX-License-Identifier: MIT
// window_input.h -- what the window backends (the window's and the page's)
// share of input and placement: the keyboard, the controllers and where the
// picture goes in an output of any size (window_input.cpp).
#pragma once

#include <SDL.h>

namespace plat {

struct PadState {
    bool up = false, down = false, left = false, right = false, a = false, start = false;
    int stickX = 0, stickY = 0;  // -32768..32767, y down
};
constexpr int kStickDeadZone = 16000;
// Adds what a controller holds to a key buffer: the D-pad and the left stick
// as the arrows, A and Start as the decide key.
void MapPadToKeys(const PadState& pad, unsigned char keys[256]);
void WindowInputInit();
void WindowInputShutdown();
// Full-screen keys and controllers plugged in or out.
void WindowInputEvent(const SDL_Event& e, SDL_Window* window);
void ReadWindowKeys(unsigned char keys[256]);
int OpenPadCount();

// Where the picture goes in an output of the given size.
struct PresentArea {
    int x, y, width, height;
    bool whole;  // scaled by a whole factor: sharp pixels
};
PresentArea FitPicture(int outputWidth, int outputHeight);

}  // namespace plat
