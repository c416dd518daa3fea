// SPDX-License-Identifier: MIT
// window_input.cpp -- the window's own keys and controllers: the keyboard
// and any game controller reported as the game's five keys, the full-screen
// keys (F11, Alt+Enter) kept away from the game, and where the 800 x 600
// picture goes in a window or a full screen of any size.
#include <SDL.h>

#include <cstring>

#include "platform/backend/window_input.h"
#include "platform/platform.h"

namespace plat {
namespace {

constexpr int kMaxPads = 8;

SDL_GameController* gPads[kMaxPads];
// An Enter key that toggled full screen stays away from the game until it is
// released, or the game would take the same press as a decision.
bool gSwallowed[SDL_NUM_SCANCODES];
bool gControllersReady = false;

void OpenPad(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    for (SDL_GameController* pad : gPads)
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) return;
    for (SDL_GameController*& slot : gPads) {
        if (!slot) {
            slot = SDL_GameControllerOpen(deviceIndex);
            return;
        }
    }
}

void ClosePad(SDL_JoystickID id) {
    for (SDL_GameController*& pad : gPads) {
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) {
            SDL_GameControllerClose(pad);
            pad = nullptr;
        }
    }
}

void ToggleFullScreen(SDL_Window* window) {
    if (!window) return;
    bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace

void MapPadToKeys(const PadState& pad, unsigned char keys[256]) {
    keys[KEY_INPUT_UP] |= pad.up || pad.stickY < -kStickDeadZone;
    keys[KEY_INPUT_DOWN] |= pad.down || pad.stickY > kStickDeadZone;
    keys[KEY_INPUT_LEFT] |= pad.left || pad.stickX < -kStickDeadZone;
    keys[KEY_INPUT_RIGHT] |= pad.right || pad.stickX > kStickDeadZone;
    keys[KEY_INPUT_NUMPADENTER] |= pad.a || pad.start;
}

void WindowInputInit() {
    std::memset(gPads, 0, sizeof gPads);
    std::memset(gSwallowed, 0, sizeof gSwallowed);
    gControllersReady = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!gControllersReady) return;
    // Controllers already plugged in also arrive as "added" events.
    SDL_GameControllerEventState(SDL_ENABLE);
}

void WindowInputShutdown() {
    for (SDL_GameController*& pad : gPads) {
        if (pad) SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    if (gControllersReady) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    gControllersReady = false;
}

void WindowInputEvent(const SDL_Event& e, SDL_Window* window) {
    switch (e.type) {
    case SDL_KEYDOWN: {
        const SDL_Keysym& k = e.key.keysym;
        bool enter = k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER;
        if (k.scancode == SDL_SCANCODE_F11 && !e.key.repeat) ToggleFullScreen(window);
        if (enter && (k.mod & KMOD_ALT)) {
            gSwallowed[k.scancode] = true;
            if (!e.key.repeat) ToggleFullScreen(window);
        }
        break;
    }
    case SDL_KEYUP:
        if (e.key.keysym.scancode < SDL_NUM_SCANCODES) gSwallowed[e.key.keysym.scancode] = false;
        break;
    case SDL_CONTROLLERDEVICEADDED: OpenPad(e.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: ClosePad(e.cdevice.which); break;
    default: break;
    }
}

void ReadWindowKeys(unsigned char keys[256]) {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    auto held = [&](SDL_Scancode s) { return s < count && state[s] && !gSwallowed[s]; };
    bool numLock = (SDL_GetModState() & KMOD_NUM) != 0;
    // With Num Lock off the keypad's 8, 2, 6 and 4 are arrows.
    keys[KEY_INPUT_UP] = held(SDL_SCANCODE_UP) || (!numLock && held(SDL_SCANCODE_KP_8));
    keys[KEY_INPUT_DOWN] = held(SDL_SCANCODE_DOWN) || (!numLock && held(SDL_SCANCODE_KP_2));
    keys[KEY_INPUT_RIGHT] = held(SDL_SCANCODE_RIGHT) || (!numLock && held(SDL_SCANCODE_KP_6));
    keys[KEY_INPUT_LEFT] = held(SDL_SCANCODE_LEFT) || (!numLock && held(SDL_SCANCODE_KP_4));
    keys[KEY_INPUT_RETURN] = held(SDL_SCANCODE_RETURN);
    // Both Enter keys are one decide key.
    keys[KEY_INPUT_NUMPADENTER] = held(SDL_SCANCODE_KP_ENTER) || held(SDL_SCANCODE_RETURN);
    for (SDL_GameController* pad : gPads) {
        if (!pad) continue;
        PadState p;
        p.up = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP);
        p.down = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        p.left = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        p.right = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        p.a = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A);
        p.start = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_START);
        p.stickX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        p.stickY = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
        MapPadToKeys(p, keys);
    }
}

int OpenPadCount() {
    int n = 0;
    for (SDL_GameController* pad : gPads) n += pad != nullptr;
    return n;
}

PresentArea FitPicture(int outputWidth, int outputHeight) {
    PresentArea area;
    // The largest 4:3 area that fits, centred; black bars fill the rest.
    long long w = outputWidth, h = outputHeight;
    if (w * kScreenHeight > h * kScreenWidth) w = h * kScreenWidth / kScreenHeight;
    else h = w * kScreenHeight / kScreenWidth;
    if (w < 1 || h < 1) {
        w = kScreenWidth;
        h = kScreenHeight;
    }
    area.x = static_cast<int>((outputWidth - w) / 2);
    area.y = static_cast<int>((outputHeight - h) / 2);
    area.width = static_cast<int>(w);
    area.height = static_cast<int>(h);
    area.whole = area.width % kScreenWidth == 0 && area.height % kScreenHeight == 0 &&
                 area.width / kScreenWidth == area.height / kScreenHeight;
    return area;
}

}  // namespace plat
