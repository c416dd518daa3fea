// core.cpp -- start-up and shutdown, the two backends (an SDL window and a
// headless surface), presentation, frame pacing, window events and keys.
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace plat {
namespace {

#if __has_include("window_icon.inc")
#include "window_icon.inc"
#define PLUVIOTA_HAVE_ICON 1
#endif

constexpr long long kFrameNanos = 1000000000LL / 60;

struct Backend {
    bool headless = false;
    HeadlessConfig config;
    bool running = false;
    bool closed = false;
    bool active = true;
    bool minimised = false;
    int passNumber = 0;
    char caption[256] = "";
    int iconId = 0;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool vsync = false;
    SDL_ScaleMode scaleMode = SDL_ScaleModeLinear;  // the texture's, as last set
    long long deadline = 0;      // next present, CLOCK_MONOTONIC nanoseconds
    long long vsyncStart = 0;    // when the vsync check began
    int vsyncFrames = 0;
    int lockFd = -1;
    // PLUVIOTA_BENCH_PASSES=N: close after N passes and tell how long they
    // took and how much processor time they used (for the benchmarks).
    int benchPasses = 0;
    long long benchStart = 0;
};

Backend gBackend;

long long NowNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SleepUntil(long long when) {
    timespec ts;
    ts.tv_sec = when / 1000000000LL;
    ts.tv_nsec = when % 1000000000LL;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// One copy of the game at a time per user. The kernel drops an flock when
// its process dies, so a crash leaves no stale lock behind.
bool TakeInstanceLock() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    char path[1024];
    if (dir && *dir) std::snprintf(path, sizeof path, "%s/pluviota.lock", dir);
    else std::snprintf(path, sizeof path, "/tmp/pluviota-%u.lock", static_cast<unsigned>(getuid()));
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no place for a lock: do not keep the player out
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    gBackend.lockFd = fd;
    return true;
}

void ReleaseInstanceLock() {
    if (gBackend.lockFd >= 0) close(gBackend.lockFd);
    gBackend.lockFd = -1;
}

void SetWindowIcon() {
#ifdef PLUVIOTA_HAVE_ICON
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(kWindowIconRGBA), 48, 48, 32,
                                                           48 * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(gBackend.window, icon);
        SDL_FreeSurface(icon);
    }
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

// A DRM render node or a proprietary driver's device: hardware OpenGL may
// be there. Without either, OpenGL can only be emulated on the processor.
bool MayHaveGraphicsHardware() {
    glob_t found;
    bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any || access("/dev/nvidia0", F_OK) == 0 || access("/dev/dri/card0", F_OK) == 0;
}

bool OpenWindow() {
    if (!TakeInstanceLock()) {
        std::fprintf(stderr, "pluviota: another copy of the game is already running\n");
        return false;
    }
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
    gBackend.window = SDL_CreateWindow(gBackend.caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth,
                                       kScreenHeight, SDL_WINDOW_SHOWN);
    if (!gBackend.window) {
        std::fprintf(stderr, "pluviota: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    if (gBackend.iconId == 101) SetWindowIcon();
    // Follow the display's retrace only where it runs at 60 Hz; elsewhere a
    // 60 Hz deadline paces the game.
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(gBackend.window);
    bool sixty = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 59 &&
                 mode.refresh_rate <= 61;
    // Without a graphics device node there is no hardware OpenGL to gain,
    // and loading the emulated one alone costs a good part of start-up.
    if (!MayHaveGraphicsHardware()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    else gBackend.renderer = SDL_CreateRenderer(gBackend.window, -1, sixty ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (gBackend.renderer && RendersOnProcessor(gBackend.renderer)) {
        // OpenGL emulated on the processor costs far more than SDL's own
        // software path for one full-screen copy a frame.
        SDL_DestroyRenderer(gBackend.renderer);
        gBackend.renderer = nullptr;
        // The software renderer would otherwise put the window's own pixels
        // through the same emulated OpenGL.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (!gBackend.renderer) gBackend.renderer = SDL_CreateRenderer(gBackend.window, -1, SDL_RENDERER_SOFTWARE);
    if (!gBackend.renderer) {
        std::fprintf(stderr, "pluviota: cannot draw in the window: %s\n", SDL_GetError());
        return false;
    }
    SDL_RendererInfo info;
    gBackend.vsync = sixty && SDL_GetRendererInfo(gBackend.renderer, &info) == 0 &&
                     (info.flags & SDL_RENDERER_PRESENTVSYNC) && !(info.flags & SDL_RENDERER_SOFTWARE);
    gBackend.texture = SDL_CreateTexture(gBackend.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         kScreenWidth, kScreenHeight);
    gBackend.scaleMode = SDL_ScaleModeLinear;
    if (gBackend.texture) SDL_SetTextureScaleMode(gBackend.texture, gBackend.scaleMode);
    if (!gBackend.texture) {
        std::fprintf(stderr, "pluviota: cannot draw in the window: %s\n", SDL_GetError());
        return false;
    }
    SDL_ShowCursor(SDL_ENABLE);
    WindowInputInit();
    gBackend.deadline = NowNanos();
    return true;
}

void CloseWindow() {
    WindowInputShutdown();
    if (gBackend.texture) SDL_DestroyTexture(gBackend.texture);
    if (gBackend.renderer) SDL_DestroyRenderer(gBackend.renderer);
    if (gBackend.window) SDL_DestroyWindow(gBackend.window);
    gBackend.texture = nullptr;
    gBackend.renderer = nullptr;
    gBackend.window = nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    ReleaseInstanceLock();
}

void HandleEvent(const SDL_Event& e) {
    WindowInputEvent(e, gBackend.window);
    if (e.type == SDL_QUIT) gBackend.closed = true;
    if (e.type != SDL_WINDOWEVENT) return;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE: gBackend.closed = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: gBackend.active = false; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: gBackend.active = true; break;
    case SDL_WINDOWEVENT_MINIMIZED: gBackend.minimised = true; break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN: gBackend.minimised = false; break;
    default: break;
    }
}

// Handles pending events; while the window is inactive, holds the game
// (sounds paused) until it is active again or closed.
void PumpEvents() {
    if (gBackend.headless) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleEvent(e);
    if (gBackend.closed || (gBackend.active && !gBackend.minimised)) return;
    PauseAllSounds(true);
    while (!gBackend.closed && (!gBackend.active || gBackend.minimised)) {
        if (SDL_WaitEvent(&e)) HandleEvent(e);
    }
    PauseAllSounds(false);
    gBackend.deadline = NowNanos();
}

void Present() {
    MaterialiseClear();
    SDL_UpdateTexture(gBackend.texture, nullptr, gDraw.backBuffer, kScreenWidth * sizeof(uint32_t));
    // Letterboxed in full screen: black bars around the largest 4:3 area,
    // sharp pixels where the scale is a whole number.
    int outW = kScreenWidth, outH = kScreenHeight;
    SDL_GetRendererOutputSize(gBackend.renderer, &outW, &outH);
    PresentArea area = FitPicture(outW, outH);
    SDL_ScaleMode scale = area.whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    if (scale != gBackend.scaleMode) {
        SDL_SetTextureScaleMode(gBackend.texture, scale);
        gBackend.scaleMode = scale;
    }
    SDL_Rect dst = {area.x, area.y, area.width, area.height};
    SDL_SetRenderDrawColor(gBackend.renderer, 0, 0, 0, 255);
    SDL_RenderClear(gBackend.renderer);
    SDL_RenderCopy(gBackend.renderer, gBackend.texture, nullptr, &dst);
    if (!gBackend.vsync) {
        long long now = NowNanos();
        gBackend.deadline += kFrameNanos;
        // Far behind (a stall, a debugger): start counting again from now
        // rather than racing to catch up.
        if (gBackend.deadline < now - 2 * kFrameNanos) gBackend.deadline = now;
        else if (gBackend.deadline > now) SleepUntil(gBackend.deadline);
    }
    SDL_RenderPresent(gBackend.renderer);
    if (gBackend.vsync) {
        // A driver may accept vsync and not wait: after a second of frames
        // that came much too fast, pace by the clock instead.
        long long now = NowNanos();
        if (gBackend.vsyncFrames == 0) gBackend.vsyncStart = now;
        if (++gBackend.vsyncFrames == 61) {
            if (now - gBackend.vsyncStart < 60 * kFrameNanos * 3 / 4) {
                SDL_RenderSetVSync(gBackend.renderer, 0);
                gBackend.vsync = false;
                gBackend.deadline = now;
            }
        }
    }
}

}  // namespace

void ReadKeys(unsigned char keys[256]) {
    std::memset(keys, 0, 256);
    if (gBackend.headless) {
        if (gBackend.config.keySource) gBackend.config.keySource(gBackend.passNumber, keys, gBackend.config.keyUser);
        return;
    }
    ReadWindowKeys(keys);
}

}  // namespace plat

using namespace plat;

void PlatformUseHeadless(const HeadlessConfig& config) {
    gBackend.headless = true;
    gBackend.config = config;
}

void PlatformUseWindow() {
    gBackend.headless = false;
    gBackend.config = HeadlessConfig{};
}

bool PlatformIsHeadless() { return gBackend.headless; }
void PlatformRequestClose() { gBackend.closed = true; }
int PlatformPassNumber() { return gBackend.passNumber; }

int SetMainWindowText(const char* text) {
    std::snprintf(gBackend.caption, sizeof gBackend.caption, "%s", text ? text : "");
    if (gBackend.window) SDL_SetWindowTitle(gBackend.window, gBackend.caption);
    return 0;
}

int SetWindowIconID(int id) {
    gBackend.iconId = id;
    return 0;
}

int ChangeWindowMode(int windowed) { return windowed ? 0 : -1; }

int DxLib_Init() {
    if (gBackend.running) return -1;
    gBackend.closed = false;
    gBackend.active = true;
    gBackend.minimised = false;
    gBackend.passNumber = 0;
    gBackend.vsyncFrames = 0;
    const char* bench = std::getenv("PLUVIOTA_BENCH_PASSES");
    gBackend.benchPasses = bench ? std::atoi(bench) : 0;
    if (SDL_Init(0) != 0) {
        std::fprintf(stderr, "pluviota: cannot start SDL: %s\n", SDL_GetError());
        return -1;
    }
    if (!gBackend.headless && !OpenWindow()) {
        CloseWindow();
        SDL_Quit();
        return -1;
    }
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    ChooseAssetBase();
    TextInit();
    AssetsInit(gBackend.headless);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    ClearDrawScreen();
    gBackend.running = true;
    return 0;
}

int SetDrawScreen(int screen) { return screen == DX_SCREEN_BACK ? 0 : -1; }

int SetGraphMode(int width, int height, int bitDepth, int /*refreshRate*/) {
    if (width != kScreenWidth || height != kScreenHeight || bitDepth != 32) return -1;
    if (gBackend.window) SDL_SetWindowPosition(gBackend.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return 0;
}

static double ProcessSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static double gBenchCpuStart = 0;

int ScreenFlip() {
    if (!gBackend.running || gBackend.closed) return -1;
    if (gBackend.benchPasses > 0 && gBackend.passNumber == 1) {
        gBackend.benchStart = NowNanos();
        gBenchCpuStart = ProcessSeconds();
    }
    if (gBackend.benchPasses > 0 && gBackend.passNumber == gBackend.benchPasses + 1) {
        double wall = (NowNanos() - gBackend.benchStart) / 1e9;
        double cpu = ProcessSeconds() - gBenchCpuStart;
        std::fprintf(stderr, "pluviota: %d passes in %.4f s, %.2f%% of one core\n", gBackend.benchPasses, wall,
                     100.0 * cpu / wall);
        gBackend.closed = true;
        return -1;
    }
    DrawOverlay();
    if (gBackend.headless) {
        // The pass that just drew is complete once its loads have finished.
        WaitForLoads();
        if (gBackend.passNumber > 0 && gBackend.config.passHook)
            gBackend.config.passHook(gBackend.passNumber, gBackend.config.passUser);
    } else {
        Present();
    }
    ++gBackend.passNumber;
    return 0;
}

int ProcessMessage() {
    if (!gBackend.running) return -1;
    PumpEvents();
    return gBackend.closed ? -1 : 0;
}

int GetHitKeyStateAll(char keyStateBuf[256]) {
    if (gBackend.running) PumpEvents();
    unsigned char keys[256];
    ReadKeys(keys);
    std::memcpy(keyStateBuf, keys, 256);
    return 0;
}

int DxLib_End() {
    if (!gBackend.running) return -1;
    AssetsShutdown();
    TextShutdown();
    IMG_Quit();
    CloseWindow();
    SDL_Quit();
    gBackend.running = false;
    return 0;
}

bool PlatformSaveBackBufferPng(const char* path) {
    MaterialiseClear();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(gDraw.backBuffer, kScreenWidth, kScreenHeight, 32,
                                                              kScreenWidth * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    bool ok = IMG_SavePNG(surface, path) == 0;
    SDL_FreeSurface(surface);
    return ok;
}
