// SPDX-License-Identifier: MIT
// platform_control.h -- what the programs around the game (the replay driver,
// the tests, the benchmarks) use to choose a backend and look inside the
// platform layer. The game itself never includes this header.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <vector>

// Keys of one pass: fill keys[256] as GetHitKeyStateAll reports them.
// pass counts from 1 (the pass whose ScreenFlip came last).
using PlatformKeySource = void (*)(int pass, unsigned char keys[256], void* user);
// Called by ScreenFlip of pass + 1 once pass `pass` has drawn everything,
// the debug text included, and every background load has finished.
using PlatformPassHook = void (*)(int pass, void* user);

struct HeadlessConfig {
    PlatformKeySource keySource = nullptr;
    void* keyUser = nullptr;
    PlatformPassHook passHook = nullptr;
    void* passUser = nullptr;
};

// Chooses the headless backend for the next DxLib_Init: no window, no audio
// output, keys from keySource, no pacing, and each pass's background loads
// finished before the next pass starts.
void PlatformUseHeadless(const HeadlessConfig& config);
// Back to the window backend (the default) for the next DxLib_Init.
void PlatformUseWindow();
bool PlatformIsHeadless();
// Called by ScreenFlip of pass + 1 once pass `pass` is complete, with either
// backend (PlatformUseHeadless sets it from its config, PlatformUseWindow
// clears it). The benchmarks time the window with it.
void PlatformSetPassHook(PlatformPassHook hook, void* user);
// Keys from `source` in place of the window's own (keyboard, controllers,
// touches) from the next pass on; nullptr gives the window its keys back.
// The browser page plays a key script through it. PlatformUseHeadless and
// PlatformUseWindow clear it (the headless backend takes its config's).
void PlatformSetKeySource(PlatformKeySource source, void* user);
// While set, the loads a pass starts are finished before the next pass
// begins, as the headless backend's always are: for keys that come by pass
// number (a key script), which must meet the game where a replay meets it.
// A window waits for them; the page keeps showing its frames, loading in
// their spare time, and holds the next pass until they are done.
// PlatformUseHeadless and PlatformUseWindow clear it.
void PlatformSetLoadsFinishEachPass(bool finish);
// Whether this build can run a second thread (a watchdog, the loader).
bool PlatformThreadsAvailable();

// Where the game's asset paths are looked for. The game reads its own
// installed assets (or its source tree's) first and the working folder only
// when they have none; the replay driver and the tests keep their fixtures
// in the working folder and look there first. PlatformUseHeadless chooses
// kWorkingFolderFirst, PlatformUseWindow kInstalledFirst; a folder named by
// the environment variable PLUVIOTA_ASSETS comes before either.
enum class PlatformAssetSearch { kInstalledFirst, kWorkingFolderFirst };
void PlatformSetAssetSearch(PlatformAssetSearch search);

// Makes ProcessMessage and ScreenFlip report a closed window from now on.
void PlatformRequestClose();
// Number of ScreenFlip calls since DxLib_Init.
int PlatformPassNumber();
// For the benchmarks, called from the pass hook: in workMs, how long the
// pass just drawn took since the last present returned (its scene, its
// drawing, its wait for loads); in showMs, how long that present took to
// put its picture on the display, the wait for the frame's time not
// counted (0 where nothing is shown).
void PlatformPassTimes(double* workMs, double* showMs);

// The back buffer: kScreenWidth * kScreenHeight pixels 0xAARRGGBB, rows top
// to bottom. Alpha is always 0xFF. The buffer is written lazily: a pointer
// sees the screen as it was when it was taken; take it again after drawing.
const uint32_t* PlatformBackBuffer();
uint32_t* PlatformBackBufferMutable();
// For a display that keeps the picture it showed last: what may have
// changed since the last call (everything, at the first), without making
// the buffer real. Row y's pixel x, where changed, is the returned buffer's
// inside [realLeft, realRight) and base[x] outside it (black where base is
// null); elsewhere the buffer is not to be read.
constexpr int kScreenChangeColumns = 16;
struct PlatformScreenRow {
    uint64_t changed;      // bit g: columns [16 g, 16 g + 16) may have changed
    const uint32_t* base;  // the row of the screen's base, or null for black
    int16_t realLeft, realRight;
};
const uint32_t* PlatformScreenChanges(PlatformScreenRow* rows);

// The vector instructions the blend loops use. Every level gives the same
// pixels; the tests run each level the machine has, the benchmarks compare them.
enum class PlatformSimd { kScalar = 0, kSse2 = 1, kAvx2 = 2 };
// Uses at most `level` from now on (less when the processor or the build has
// less); returns the level now in use.
PlatformSimd PlatformLimitSimd(PlatformSimd level);
// The best level this processor and build can use, the one used at start.
PlatformSimd PlatformBestSimd();
// Lazy drawing (the default) writes the back buffer only as far as it is
// needed and keeps a blended layer composed over the background; off, every
// drawing is carried out at once in painter's order. Both give the same
// pixels; tests compare them, with poison on: whatever the buffer holds
// that is not yet the truth is overwritten with noise. Returns the previous
// setting.
bool PlatformSetLazyDrawing(bool lazy, bool poison = false);

// Standard input and output carry bytes unchanged from now on (no line-end
// translation where the system would make one): for programs whose output
// is data, such as the replay driver's traces.
void PlatformBinaryStandardStreams();
// std::fopen with the path in UTF-8 on every system (where the system's own
// narrow calls would take another code page).
std::FILE* PlatformOpenFile(const char* utf8Path, const char* mode);
// Processor time this process has used so far, in seconds.
double PlatformProcessCpuSeconds();

// Saves the back buffer as PNG. Returns false on failure.
bool PlatformSaveBackBufferPng(const char* path);
// The back buffer as the bytes of the PNG that PlatformSaveBackBufferPng
// writes, made in memory. False, with *png empty, when it could not be
// made whole (no memory).
bool PlatformEncodeBackBufferPng(std::vector<unsigned char>* png);

// Current blend mode and parameter as the drawing operations see them.
void PlatformBlendState(int* mode, int* param);
// The debug text that ScreenFlip will draw ("" when it is off).
const char* PlatformOverlayText();

// Handles that are valid now: pictures or sounds loaded or still loading.
int PlatformLiveGraphCount();
int PlatformLiveSoundCount();
// Size of a loaded picture; false for an invalid handle.
bool PlatformGraphSize(int graphHandle, int* width, int* height);
// Decoded length of a loaded sound in sample frames and its rate; false for
// an invalid handle.
bool PlatformSoundLength(int soundHandle, long* frames, int* rate);
// The decoded 16-bit interleaved samples of a loaded sound.
bool PlatformSoundSamples(int soundHandle, const int16_t** samples, long* count, int* channels);
// Whether buffer `buffer` (0-2) of a sound is sounding now.
bool PlatformSoundBufferPlaying(int soundHandle, int buffer);

// Sound starts recorded since the last call, in order, each as the asset
// path with '/' between folders. Returns how many were copied (at most max);
// the record is emptied.
int PlatformTakeSoundStarts(const char* out[], int max);

// Whether the default font could be opened.
bool PlatformHasFont();
// Width in pixels of a text in the default font.
int PlatformTextWidth(const char* text);
