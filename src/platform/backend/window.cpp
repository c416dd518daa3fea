// SPDX-License-Identifier: MIT
// window.cpp -- the window backend: an SDL window showing the back
// buffer through one streaming texture, paced to 60 frames a second, with
// the keyboard, controllers and a real sound device.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio/audio.h"
#include "platform/backend/backend.h"
#include "platform/backend/pacing.h"
#include "platform/backend/window_input.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/sys/sys.h"
#include "platform/video/video.h"

namespace plat {
namespace {

#if __has_include("platform/backend/window_icon.inc")
#include "platform/backend/window_icon.inc"
#define PLUVIOTA_HAVE_ICON 1
#endif

struct Window {
    bool active = true;
    bool minimised = false;
    bool locked = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_ScaleMode scaleMode = SDL_ScaleModeLinear;  // the texture's, as last set
    Pacer pacer;
    int displayHz = 0;  // what the window's display reports, 0 when unknown
    // The ScreenGeneration the texture holds, 0 when it holds nothing known.
    uint64_t textureGeneration = 0;
};

Window gWin;

void SetWindowIcon(int iconId) {
#ifdef PLUVIOTA_HAVE_ICON
    if (iconId != 101) return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(kWindowIconRGBA), 48, 48, 32,
                                                           48 * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(gWin.window, icon);
        SDL_FreeSurface(icon);
    }
#else
    (void)iconId;
#endif
}

// True for an OpenGL renderer whose driver runs on the processor (Mesa's
// llvmpipe, softpipe or swrast, as under Xvfb or in a virtual machine).
bool RendersOnProcessor(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
    if (!name) return false;
    const char* text = reinterpret_cast<const char*>(name);
    return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") || std::strstr(text, "swrast");
}

// What the window's display says its refresh rate is; 0 when it does not say.
int DisplayHz() {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(gWin.window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate;
}

void SetVsync(bool on) {
    // A renderer that cannot change it is paced by the clock from now on.
    if (SDL_RenderSetVSync(gWin.renderer, on ? 1 : 0) != 0) {
        gWin.pacer.canVsync = false;
        gWin.pacer.vsync = false;
    }
}

bool TakeLock() {
    std::string note;
    switch (sys::TakeInstanceLock(&note)) {
    case sys::LockResult::kTaken: gWin.locked = true; return true;
    case sys::LockResult::kHeldByAnother:
        std::fprintf(stderr, "pluviota: another copy of the game is already running\n");
        return false;
    case sys::LockResult::kNoSafePlace:
        // Better a second copy than no game at all.
        std::fprintf(stderr, "pluviota: %s; starting anyway\n", note.c_str());
        return true;
    }
    return true;
}

bool Open(const char* caption, int iconId) {
    gWin = Window{};
    if (!TakeLock()) return false;
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "pluviota: cannot open a window (no display?): %s\n", SDL_GetError());
        return false;
    }
    // With no display SDL falls back to drivers that draw nowhere: the game
    // would run unseen with no window to close. Only take them on request.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                                std::strcmp(driver, "evdev") == 0);
    if (invisible && !(requested && std::strstr(requested, driver))) {
        std::fprintf(stderr, "pluviota: cannot open a window: no display found (is DISPLAY set?)\n");
        return false;
    }
    gWin.window = SDL_CreateWindow(caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth,
                                   kScreenHeight, SDL_WINDOW_SHOWN);
    if (!gWin.window) {
        std::fprintf(stderr, "pluviota: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    sys::EndWhenDisplayIsLost();
    SetWindowIcon(iconId);
    gWin.displayHz = DisplayHz();
    // Without a graphics device there is no hardware OpenGL to gain, and
    // loading the emulated one alone costs a good part of start-up.
    if (!sys::MayHaveGraphicsHardware()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    else gWin.renderer = SDL_CreateRenderer(gWin.window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (gWin.renderer && RendersOnProcessor(gWin.renderer)) {
        // OpenGL emulated on the processor costs far more than SDL's own
        // software path for one full-screen copy a frame.
        SDL_DestroyRenderer(gWin.renderer);
        gWin.renderer = nullptr;
        // The software renderer would otherwise put the window's own pixels
        // through the same emulated OpenGL.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (!gWin.renderer) gWin.renderer = SDL_CreateRenderer(gWin.window, -1, SDL_RENDERER_SOFTWARE);
    if (!gWin.renderer) {
        // Some video drivers give a window no framebuffer of its own for the
        // software renderer (Wayland, in this SDL): take whatever renderer
        // the driver offers, OpenGL ES or OpenGL, emulated or not.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
        gWin.renderer = SDL_CreateRenderer(gWin.window, -1, SDL_RENDERER_PRESENTVSYNC);
    }
    if (!gWin.renderer) {
        std::fprintf(stderr, "pluviota: cannot draw in the window: %s\n", SDL_GetError());
        return false;
    }
    // The pacer decides, present by present, whether the retrace keeps time.
    SDL_RendererInfo info;
    bool canVsync = SDL_GetRendererInfo(gWin.renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) &&
                    !(info.flags & SDL_RENDERER_SOFTWARE);
    PacerStart(gWin.pacer, sys::NowNanos(), canVsync, gWin.displayHz);
    if (canVsync && !gWin.pacer.vsync) SetVsync(false);
    // The back buffer's bytes as they are, with the fourth byte unused: a
    // texture with alpha would be blended over the window pixel by pixel,
    // which costs the processor-drawn window far more than a copy.
    gWin.texture = SDL_CreateTexture(gWin.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                     kScreenHeight);
    if (!gWin.texture) {
        std::fprintf(stderr, "pluviota: cannot draw in the window: %s\n", SDL_GetError());
        return false;
    }
    gWin.scaleMode = SDL_ScaleModeLinear;
    SDL_SetTextureScaleMode(gWin.texture, gWin.scaleMode);
    SDL_ShowCursor(SDL_ENABLE);
    WindowInputInit();
    PacerRestart(gWin.pacer, sys::NowNanos());
    return true;
}

void Close() {
    WindowInputShutdown();
    if (gWin.texture) SDL_DestroyTexture(gWin.texture);
    if (gWin.renderer) SDL_DestroyRenderer(gWin.renderer);
    if (gWin.window) SDL_DestroyWindow(gWin.window);
    gWin.texture = nullptr;
    gWin.renderer = nullptr;
    gWin.window = nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (gWin.locked) sys::ReleaseInstanceLock();
    gWin.locked = false;
}

void SetCaption(const char* caption) {
    if (gWin.window) SDL_SetWindowTitle(gWin.window, caption);
}

void Centre() {
    if (gWin.window) SDL_SetWindowPosition(gWin.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void HandleEvent(const SDL_Event& e) {
    WindowInputEvent(e, gWin.window);
    if (e.type == SDL_QUIT) gFrame.closed = true;
    // A renderer that lost its device may have lost the texture's pixels.
    if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) gWin.textureGeneration = 0;
    if (e.type != SDL_WINDOWEVENT) return;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE: gFrame.closed = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: gWin.active = false; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: gWin.active = true; break;
    case SDL_WINDOWEVENT_MINIMIZED: gWin.minimised = true; break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN: gWin.minimised = false; break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        // Another monitor may retrace at another rate.
        gWin.displayHz = DisplayHz();
        PacerDisplayChanged(gWin.pacer);
        break;
    default: break;
    }
}

void PumpEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleEvent(e);
    if (gFrame.closed || (gWin.active && !gWin.minimised)) return;
    PauseAllSounds(true);
    while (!gFrame.closed && (!gWin.active || gWin.minimised)) {
        if (SDL_WaitEvent(&e)) HandleEvent(e);
    }
    PauseAllSounds(false);
    PacerRestart(gWin.pacer, sys::NowNanos());
}

void CompletePass() {}

void Present() {
    const long long shown = sys::NowNanos();
    // A frame that repeats the last (a menu, the title, the result panel
    // standing still) is in the texture already.
    const uint32_t* pixels = BackBufferForReading();
    if (ScreenGeneration() != gWin.textureGeneration) {
        SDL_UpdateTexture(gWin.texture, nullptr, pixels, kScreenWidth * sizeof(uint32_t));
        gWin.textureGeneration = ScreenGeneration();
    }
    // Letterboxed in full screen: black bars around the largest 4:3 area,
    // sharp pixels where the scale is a whole number.
    int outW = kScreenWidth, outH = kScreenHeight;
    SDL_GetRendererOutputSize(gWin.renderer, &outW, &outH);
    PresentArea area = FitPicture(outW, outH);
    SDL_ScaleMode scale = area.whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    if (scale != gWin.scaleMode) {
        SDL_SetTextureScaleMode(gWin.texture, scale);
        gWin.scaleMode = scale;
    }
    SDL_Rect dst = {area.x, area.y, area.width, area.height};
    // Only bars around the picture need black; a window the picture fills
    // is spared a clear of every pixel.
    if (area.x != 0 || area.y != 0 || area.width != outW || area.height != outH) {
        SDL_SetRenderDrawColor(gWin.renderer, 0, 0, 0, 255);
        SDL_RenderClear(gWin.renderer);
    }
    SDL_RenderCopy(gWin.renderer, gWin.texture, nullptr, &dst);
    long long now = sys::NowNanos();
    gFrame.showNs = now - shown;
    long long wake = PacerBeforePresent(gWin.pacer, now);
    if (wake > now) sys::SleepUntil(wake);
    SDL_RenderPresent(gWin.renderer);
    switch (PacerAfterPresent(gWin.pacer, sys::NowNanos(), gWin.displayHz)) {
    case PaceChange::kVsyncOn: SetVsync(true); break;
    case PaceChange::kVsyncOff: SetVsync(false); break;
    case PaceChange::kNone: break;
    }
}

void ReadKeys(int /*pass*/, unsigned char keys[256]) { ReadWindowKeys(keys); }

bool OpenAudio() {
    if (OpenMixer(nullptr)) return true;
    // Silence stands in for a missing sound card: the sounds still load and
    // "play", so the game behaves the same with or without one.
    std::fprintf(stderr, "pluviota: no sound: %s\n", SDL_GetError());
    return OpenMixer("dummy");
}

}  // namespace

const Backend kWindowBackend = {Open,         Close,   SetCaption, Centre,    PumpEvents,
                                CompletePass, Present, ReadKeys,   OpenAudio, /*catchSignals=*/true,
                                /*loadsInSpareTime=*/false};

}  // namespace plat
