// SPDX-License-Identifier: MIT
// internal.h -- what the files of the platform layer share with each other.
// Nothing outside src/platform includes it but the platform's own tests.
#pragma once

#include <cstdint>
#include <string>

#include <SDL.h>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace plat {

constexpr int kPixels = kScreenWidth * kScreenHeight;

// ---------------------------------------------------------------------------
// Drawing (draw.cpp)
// ---------------------------------------------------------------------------

// Blend state as the drawing operations see it.
struct DrawState {
    int blendMode = DX_BLENDMODE_NOBLEND;
    int blendParam = 0;
};
extern DrawState gDraw;
// Passes run unseen: no drawing, no sound that plays once (PlatformSetQuiet).
extern bool gQuiet;

// The back buffer for code that reads or writes its pixels itself. The
// buffer is written lazily (draw.cpp): these make it real first, all of it
// or the rectangle given, so every caller sees the screen as the drawing
// operations left it. Take the pointer again after any other drawing.
uint32_t* BackBufferForWriting();
uint32_t* BackBufferRect(int left, int top, int right, int bottom);
const uint32_t* BackBufferForReading();
// A picture's pixels are about to be freed: the screen stops relying on them.
void ForgetPicturePixels(const uint32_t* pixels);
// For a display that keeps the picture it showed: what may have changed
// since the last call (PlatformScreenChanges).
const uint32_t* ScreenChanges(PlatformScreenRow rows[kScreenHeight]);

// Composites a solid colour, plain or through an 8-bit coverage mask
// (255 = covered), in the current blend mode; used by boxes and text.
// dst must come from BackBufferForWriting or BackBufferRect.
void FillSpan(uint32_t* dst, int count, uint32_t color);
void FillMaskedSpan(uint32_t* dst, const uint8_t* mask, int count, uint32_t color);

// ---------------------------------------------------------------------------
// Text (text.cpp)
// ---------------------------------------------------------------------------

bool TextInit();
void TextShutdown();
void DrawOverlay();
void ResetOverlay();

// ---------------------------------------------------------------------------
// Pictures and sounds (asset_queue.cpp, pictures.cpp, sounds.cpp)
// ---------------------------------------------------------------------------

// Starts the loading worker and, through openAudio, the sound output.
bool AssetsInit(bool (*openAudio)());
// Waits for a load under way for a moment at most, then releases
// everything; a load that takes longer is left to end on its own.
void AssetsShutdown();
// Waits until every background load has finished.
void WaitForLoads();
// Where there is no loading thread, runs the loads requested so far.
void RunLoadsBetweenPasses();
// Where there is no loading thread, runs one step of the loads requested (a
// picture, or a part of a sound's decoding); whether any remain.
bool RunLoadStep();
// Whether RunLoadStep has work.
bool LoadStepsQueued();
// PlatformSetLoadsFinishEachPass.
bool LoadsFinishEachPass();
// PlatformSetSkipDecoding: loads give empty pictures and silent sounds.
bool SkipDecoding();
// Delete every picture / every sound, as DeleteGraph / DeleteSoundMem would.
void ReleaseAllPictures();
void ReleaseAllSounds();
void PauseAllSounds(bool paused);

// Picture data for the drawing code.
struct Picture {
    const uint32_t* pixels;
    int width;
    int height;
    bool opaque;  // every alpha is 255
};
// False for an invalid, failed or unfinished handle.
bool LookupPicture(int handle, Picture* out);

// ---------------------------------------------------------------------------
// Frames repeated (echo.cpp)
// ---------------------------------------------------------------------------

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
// The drawing calls, carried out now.
int ClearDrawScreenNow();
int DrawGraphNow(int x, int y, const Picture& pic, int transFlag);
int DrawBoxNow(int left, int top, int right, int bottom, unsigned int color, int fillFlag);
void DrawTextNow(int x, int y, const char* text, uint32_t color);
void DrawOverlayNow(const char* text);
// Whether the lazy drawing is on (PlatformSetLazyDrawing).
bool LazyDrawingOn();
// Changes whenever what the screen shows may change: a display that keeps
// its last picture need not take an unchanged one again.
uint64_t ScreenGeneration();

// Opens SDL_mixer on an audio driver (nullptr: the system's choice) with the
// game's output format. False when it cannot.
bool OpenMixer(const char* driver);

// Sets the constant gain of the final mix (mix.cpp); called once the mixer
// is open, on every backend alike.
void ApplyMixHeadroom();

// ---------------------------------------------------------------------------
// The window's keyboard and controllers (window_input.cpp)
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// Paths and messages (paths.cpp, report.cpp)
// ---------------------------------------------------------------------------

// Picks the folder the game's relative paths are found in.
void ChooseAssetBase();
// A game path ("a\\b.png", UTF-8) as a path on this machine.
std::string HostPath(const char* gamePath);
// Writes one line to stderr, at most once per distinct key text.
void ReportOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ResetReports();
// Around a decoder call: what the libraries print meanwhile is kept from
// stderr (no other report is written in between) and returned by
// EndLibraryCapture as its first line, "" when they said nothing
// (sys::kOutOfMemory when there was no room to keep it).
void BeginLibraryCapture();
std::string EndLibraryCapture();
// Why a decoder failed, as the load's report gives it: sys::kOutOfMemory
// when the library says so or `need` bytes cannot be had now; else
// `damaged` and the library's complaint, or its error when it printed
// nothing. May throw std::bad_alloc while it builds the text.
std::string DecoderFailure(const std::string& complaint, const char* error, const char* damaged, size_t need);
// Whether a library's message says it ran out of memory, in any case.
bool SaysOutOfMemory(const char* text);

}  // namespace plat
