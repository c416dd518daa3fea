// SPDX-License-Identifier: MIT
// page.cpp -- the window backend in a browser page: the back buffer
// put on the page's canvas pixel for pixel, one pass per 60th of a second on
// the browser's animation frames, the keyboard, controllers and touches
// (through SDL), and the page's sound.
//
// The game's frame loop runs as it does everywhere else: where it waits for
// the next frame, the program's stack is set aside (Asyncify) and the
// browser runs until its next animation frame. There is no loading thread:
// the loads run in the time left before that frame. A hidden page gets no
// animation frames, and a page without focus is held here, so either holds
// the game with its sounds paused, as an inactive window does.
#include <SDL.h>
#include <emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/assets/assets.h"
#include "platform/audio/audio.h"
#include "platform/backend/backend.h"
#include "platform/backend/window_input.h"
#include "platform/platform.h"
#include "platform/platform_control.h"

namespace plat {
namespace {

constexpr double kFrameMs = 1000.0 / 60;
// The animation frames of a 60 Hz display come a little early or late; one
// this much before its pass's time still runs it, so that no display frame
// is skipped for jitter. Faster displays skip frames to keep 60 a second.
constexpr double kEarlyMs = 5.0;

// Loads run in the frame's spare time, as a loading thread would on another
// core: a step at a time while the next frame is at least this far off.
constexpr double kLoadMarginMs = 4.0;
// However long a step took before, one is started on any frame with this
// much time to spare, so that loading always gets on.
constexpr double kLongestStepForecastMs = kFrameMs / 2;

// Bits of the page's touch keys (web/touch.js).
constexpr int kTouchUp = 1, kTouchDown = 2, kTouchRight = 4, kTouchLeft = 8, kTouchDecide = 16;

struct Page {
    bool focused = true;
    bool hidden = false;
    SDL_Window* window = nullptr;
    double deadline = 0;   // when the next pass is due, in the page's milliseconds
    double passStart = 0;  // when the running pass began
    double lastFrame = 0;   // the time of the last animation frame
    double lastStepMs = 0;  // how long the last load step took
};

Page gPage;
// The canvas's pixels as it holds them: bytes red, green, blue, alpha. Only
// what changed since the last pass is written here and put on the canvas.
uint32_t gCanvasPixels[kScreenWidth * kScreenHeight];
PlatformScreenRow gChanged[kScreenHeight];
// The rectangles put on the canvas in a pass: x, y, width, height each.
constexpr int kMaxRects = 96;
int gRects[4 * kMaxRects];

// Puts rectangles of the RGBA pixels on the page's canvas. A 2D context's
// putImageData takes them exactly as they are (no colour management, no
// smoothing at 1:1), and with a dirty rectangle only that part. The context
// is opaque, as every pixel of the game is: the browser then skips the
// premultiplying and blending an image with alpha would need. The ImageData
// over the pixels is made once, and again only when the memory has grown
// (its old buffer is then gone).
EM_JS(void, PutOnCanvas, (const uint32_t* pixels, int width, int height, const int* rects, int count), {
    var canvas = Module['canvas'];
    if (!canvas) return;
    if (!Module.pluviotaContext) Module.pluviotaContext = canvas.getContext('2d', {alpha: false});
    var image = Module.pluviotaImage;
    if (!image || image.data.buffer !== HEAPU8.buffer || image.data.byteOffset !== pixels) {
        image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
        Module.pluviotaImage = image;
    }
    var context = Module.pluviotaContext;
    var r = rects >> 2;
    for (var i = 0; i < count; ++i, r += 4)
        context.putImageData(image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
});

// Resolves at the page's next animation frame with its time (ms).
EM_ASYNC_JS(double, NextAnimationFrame, (), {
    return await new Promise(function(resolve) { requestAnimationFrame(resolve); });
});

// Tells the page that a pass's picture is on the canvas, how long the pass
// took in all (ms) and how much of that putting it on the canvas took, for
// its tests and measurements.
EM_JS(void, PagePassShown, (int pass, double busyMs, double showMs), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (page && page.passDone) page.passDone(pass, busyMs, showMs);
});

// The touch keys since the last call, as bits (0 without the page's script).
EM_JS(int, PageTouchKeys, (), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    return page && page.touchKeys ? page.touchKeys() | 0 : 0;
});

// The rectangles to put on the canvas: a run of changed groups of columns
// goes on as long as the rows below change in the same groups. Too many, and
// the whole canvas goes at once.
int ChangedRects() {
    constexpr int kGroups = kScreenWidth / kScreenChangeColumns;
    // The rectangles still growing, by their first group: bit g of growing
    // set, rect[g] their index.
    uint64_t growing = 0;
    int rect[kGroups];
    int count = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        uint64_t changed = gChanged[y].changed, grown = 0;
        while (changed) {
            const int from = __builtin_ctzll(changed);
            const int width = __builtin_ctzll(~(changed >> from));
            changed &= ~uint64_t{0} << (from + width);
            if (growing >> from & 1) {
                int* r = gRects + 4 * rect[from];
                if (r[2] == width * kScreenChangeColumns) {
                    ++r[3];
                    grown |= uint64_t{1} << from;
                    continue;
                }
            }
            if (count == kMaxRects) {
                gRects[0] = gRects[1] = 0;
                gRects[2] = kScreenWidth;
                gRects[3] = kScreenHeight;
                return 1;
            }
            rect[from] = count;
            grown |= uint64_t{1} << from;
            int* r = gRects + 4 * count++;
            r[0] = from * kScreenChangeColumns;
            r[1] = y;
            r[2] = width * kScreenChangeColumns;
            r[3] = 1;
        }
        growing = grown;
    }
    return count;
}

// count pixels 0xAARRGGBB as the canvas takes them, R, G, B, A in memory:
// one byte shuffle for four pixels.
void ToCanvas(uint32_t* to, const uint32_t* from, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        v128_t p = wasm_v128_load(from + i);
        wasm_v128_store(to + i, wasm_i8x16_shuffle(p, p, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
    }
    for (; i < count; ++i) {
        const uint32_t p = from[i];
        to[i] = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
    }
}

// Columns [from, to) of row y from where the screen holds them: the buffer
// where it is real, the base around that, or black (the same bytes either
// way round).
void RowToCanvas(const uint32_t* buffer, int y, int from, int to) {
    const PlatformScreenRow& row = gChanged[y];
    uint32_t* line = gCanvasPixels + y * kScreenWidth;
    const int realFrom = std::min(std::max<int>(row.realLeft, from), to);
    const int realTo = std::max(std::min<int>(row.realRight, to), realFrom);
    auto fromBase = [&](int a, int b) {
        if (a >= b) return;
        if (row.base) ToCanvas(line + a, row.base + a, b - a);
        else std::fill(line + a, line + b, 0xFF000000u);
    };
    fromBase(from, realFrom);
    ToCanvas(line + realFrom, buffer + y * kScreenWidth + realFrom, realTo - realFrom);
    fromBase(realTo, to);
}

// What changed of the screen, on the canvas. Kept out of Present, whose
// code Asyncify rewrites to wait for the frame: this part never waits and
// must stay plain (rewritten, its loops take several times as long). The
// optimiser would inline a function called once, so Present calls it
// through a pointer it cannot see through.
void ShowOnCanvas() {
    const uint32_t* buffer = PlatformScreenChanges(gChanged);
    for (int y = 0; y < kScreenHeight; ++y) {
        uint64_t changed = gChanged[y].changed;
        while (changed) {
            const int from = __builtin_ctzll(changed);
            const int to = from + __builtin_ctzll(~(changed >> from));
            RowToCanvas(buffer, y, from * kScreenChangeColumns, to * kScreenChangeColumns);
            changed &= ~uint64_t{0} << to;
        }
    }
    const int count = ChangedRects();
    if (count > 0) PutOnCanvas(gCanvasPixels, kScreenWidth, kScreenHeight, gRects, count);
}

void (*volatile gShowOnCanvas)() = ShowOnCanvas;

// Steps of the loads under way until the next frame draws near: the pass's
// deadline, or while a pass is held for its loads, a frame after the last;
// the next step is expected to take as long as the last one did.
void LoadInSpareTime() {
    if (gPage.deadline == 0 || !LoadStepsQueued()) return;
    const double until = std::max(gPage.deadline, gPage.lastFrame + kFrameMs) - kLoadMarginMs;
    for (;;) {
        const double start = emscripten_get_now();
        if (start + std::min(gPage.lastStepMs, kLongestStepForecastMs) > until) return;
        const bool more = RunLoadStep();
        gPage.lastStepMs = emscripten_get_now() - start;
        if (!more) return;
    }
}

void (*volatile gLoadInSpareTime)() = LoadInSpareTime;

bool Open(const char* caption, int /*iconId*/) {
    gPage = Page{};
    // SDL would otherwise yield to the browser inside every present as well;
    // the game yields once a pass, in Present below.
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_ASYNCIFY, "0");
    // The page owns full screen, scaling and its icon; the canvas keeps the
    // game's own 800 x 600 pixels.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "pluviota: cannot use the page's canvas: %s\n", SDL_GetError());
        return false;
    }
    // SDL's window is the canvas: it sizes it and takes its keys. The
    // pixels go on it directly (PutOnCanvas), one copy fewer than through
    // an SDL renderer.
    gPage.window = SDL_CreateWindow(caption, 0, 0, kScreenWidth, kScreenHeight, SDL_WINDOW_SHOWN);
    if (!gPage.window) {
        std::fprintf(stderr, "pluviota: cannot use the page's canvas: %s\n", SDL_GetError());
        return false;
    }
    WindowInputInit();
    return true;
}

void Close() {
    WindowInputShutdown();
    if (gPage.window) SDL_DestroyWindow(gPage.window);
    gPage = Page{};
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void SetCaption(const char* caption) {
    if (gPage.window) SDL_SetWindowTitle(gPage.window, caption);
}

void Centre() {}

void HandleEvent(const SDL_Event& e) {
    // No window given: full screen is the page's (F11, its button).
    WindowInputEvent(e, nullptr);
    if (e.type == SDL_QUIT) gFrame.closed = true;
    if (e.type != SDL_WINDOWEVENT) return;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_FOCUS_LOST: gPage.focused = false; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: gPage.focused = true; break;
    case SDL_WINDOWEVENT_HIDDEN: gPage.hidden = true; break;
    case SDL_WINDOWEVENT_SHOWN: gPage.hidden = false; break;
    default: break;
    }
}

bool Held() { return !gPage.focused || gPage.hidden; }

void PumpEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleEvent(e);
    if (gFrame.closed || !Held()) return;
    PauseAllSounds(true);
    while (!gFrame.closed && Held()) {
        NextAnimationFrame();  // none come while the page is hidden
        while (SDL_PollEvent(&e)) HandleEvent(e);
    }
    PauseAllSounds(false);
    gPage.deadline = 0;
}

void CompletePass() {}

void Present() {
    double busy = emscripten_get_now() - gPage.passStart;  // the pass's own work
    // Wait for the frame this pass is due in, loading meanwhile, then show
    // it there.
    for (;;) {
        gLoadInSpareTime();
        double now = NextAnimationFrame();
        gPage.lastFrame = now;
        // The first pass, or far behind (a busy machine, a debugger): count
        // again from now rather than race to catch up.
        if (gPage.deadline == 0 || now > gPage.deadline + 2 * kFrameMs) gPage.deadline = now;
        // Keys by pass number: the loads this pass started end before the next.
        if (now >= gPage.deadline - kEarlyMs && !(LoadsFinishEachPass() && LoadStepsQueued())) break;
    }
    gPage.deadline += kFrameMs;
    double shown = emscripten_get_now();
    gShowOnCanvas();
    double show = emscripten_get_now() - shown;
    gFrame.showNs = static_cast<long long>(show * 1e6);
    // gFrame.passNumber is the pass just drawn (the pass hook's number).
    if (gFrame.passNumber > 0) PagePassShown(gFrame.passNumber, busy + show, show);
    gPage.passStart = emscripten_get_now();
}

void ReadKeys(int /*pass*/, unsigned char keys[256]) {
    ReadWindowKeys(keys);
    int touch = PageTouchKeys();
    keys[KEY_INPUT_UP] |= (touch & kTouchUp) != 0;
    keys[KEY_INPUT_DOWN] |= (touch & kTouchDown) != 0;
    keys[KEY_INPUT_RIGHT] |= (touch & kTouchRight) != 0;
    keys[KEY_INPUT_LEFT] |= (touch & kTouchLeft) != 0;
    keys[KEY_INPUT_NUMPADENTER] |= (touch & kTouchDecide) != 0;
}

bool OpenAudio() {
    // The page's audio context (Module.SDL2.audioContext), at 44100 Hz.
    if (OpenMixer(nullptr)) return true;
    std::fprintf(stderr, "pluviota: no sound: %s\n", SDL_GetError());
    return false;
}

}  // namespace

const Backend kWindowBackend = {Open,         Close,   SetCaption, Centre,    PumpEvents,
                                CompletePass, Present, ReadKeys,   OpenAudio, /*catchSignals=*/false,
                                /*loadsInSpareTime=*/true};

}  // namespace plat
