// SPDX-License-Identifier: MIT
// platform.h -- the operations the game calls for its window, drawing, text,
// pictures, sounds, background loading and keys. The game includes this
// header and nothing from SDL; three backends (a window, a browser page's
// canvas and a headless one) stand behind it and the game cannot tell them
// apart.
#pragma once

#include <cstdint>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---------------------------------------------------------------------------
// Window and frame
// ---------------------------------------------------------------------------

constexpr int DX_SCREEN_BACK = -2;

// The one graphics mode: 800 x 600 at 32 bits.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// Caption of the window, applied when DxLib_Init creates it.
int SetMainWindowText(const char* text);
// Icon of the window; 101 is the game's own bucket icon.
int SetWindowIconID(int id);
// TRUE: run in a window. Returns 0 when accepted.
int ChangeWindowMode(int windowed);
// Opens the window (or the headless surface), sound and keyboard.
// Returns -1 when no display can be opened or another copy already runs.
int DxLib_Init();
// Only DX_SCREEN_BACK is a valid target. Returns -1 for anything else.
int SetDrawScreen(int screen);
// 800 x 600 x 32 is the only mode; anything else is refused with -1.
int SetGraphMode(int width, int height, int bitDepth, int refreshRate);
// Draws the debug text overlay, presents the back buffer and waits for the
// next 60 Hz frame. Returns -1 once the window has been closed.
int ScreenFlip();
// Handles pending window events. Returns -1 once the window has been closed.
// While the window is inactive or minimised it does not return, and every
// playing sound is paused, until the window is active again or closed.
int ProcessMessage();
// Fills the back buffer with black.
int ClearDrawScreen();
// Stops all sounds, releases every handle, waits for loads under way and
// closes the window.
int DxLib_End();

// ---------------------------------------------------------------------------
// Debug text overlay: drawn by ScreenFlip over everything, white with a
// black edge, line i at y 16 * i.
// ---------------------------------------------------------------------------

int printfDx(const char* format, ...) __attribute__((format(printf, 1, 2)));
int clsDx();

// ---------------------------------------------------------------------------
// Drawing into the 800 x 600 back buffer
// ---------------------------------------------------------------------------

constexpr int DX_BLENDMODE_NOBLEND = 0;
constexpr int DX_BLENDMODE_ALPHA = 1;
constexpr int DX_BLENDMODE_PMA_ALPHA = 17;

// 0x00RRGGBB.
unsigned int GetColor(int red, int green, int blue);
// Mode stays until changed; param is clamped to 0-255.
int SetDrawBlendMode(int blendMode, int param);
// Fills left <= x < right, top <= y < bottom, clipped, in the blend mode.
int DrawBox(int left, int top, int right, int bottom, unsigned int color, int fillFlag);

// ---------------------------------------------------------------------------
// Text in the default font (16 px, no anti-aliasing). UTF-8.
// ---------------------------------------------------------------------------

int DrawString(int x, int y, const char* text, unsigned int color, unsigned int edgeColor = 0);
int DrawFormatString(int x, int y, unsigned int color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Pictures (PNG, JPEG). A failed or released handle draws nothing.
// ---------------------------------------------------------------------------

int LoadGraph(const char* path, int notUse3DFlag = 0);
int DeleteGraph(int graphHandle, int logOutFlag = 0);
// Top-left at (x, y), own size, clipped. transFlag TRUE blends by the
// picture's alpha even in DX_BLENDMODE_NOBLEND.
int DrawGraph(int x, int y, int graphHandle, int transFlag);

// ---------------------------------------------------------------------------
// Sounds (MP3). A failed or released handle plays nothing.
// ---------------------------------------------------------------------------

constexpr int DX_PLAYTYPE_BACK = 1;
constexpr int DX_PLAYTYPE_LOOP = 3;

// bufferNum playback buffers (at most 3 are used), taken in turn per play.
int LoadSoundMem(const char* path, int bufferNum = 3, int unionHandle = -1);
int PlaySoundMem(int soundHandle, int playType, int topPositionFlag = TRUE);
// 0-255; 255 plays at the recorded level.
int ChangeVolumeSoundMem(int volume, int soundHandle);
// Stops every buffer of the sound and releases it.
int DeleteSoundMem(int soundHandle, int logOutFlag = 0);

// ---------------------------------------------------------------------------
// Background loading
// ---------------------------------------------------------------------------

// While on, LoadGraph and LoadSoundMem return at once and decode on a worker.
int SetUseASyncLoadFlag(int flag);
// Loads requested in the background and not yet finished (failed ones stop
// counting too).
int GetASyncLoadNum();

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

constexpr int KEY_INPUT_RETURN = 28;
constexpr int KEY_INPUT_NUMPADENTER = 156;
constexpr int KEY_INPUT_UP = 200;
constexpr int KEY_INPUT_LEFT = 203;
constexpr int KEY_INPUT_RIGHT = 205;
constexpr int KEY_INPUT_DOWN = 208;

// Entry c is 1 while the key with keyboard code c is held, else 0.
int GetHitKeyStateAll(char keyStateBuf[256]);

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

// Before the program answers its command line (--version, --help, a wrong
// argument): where a window program starts without standard streams
// (Windows) and was started from a console, its answers go to that console.
// Streams redirected to a file or a pipe stay as they are; elsewhere every
// program has its streams already and nothing changes.
void PlatformUseParentConsole();

// One line of the game's own on stderr (the format gives its end). While a
// picture or a sound is decoded, what the decoding libraries print is taken
// from stderr as their complaint about the file; this waits until they are
// done, so that the line is neither lost nor taken for theirs.
void PlatformSay(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Replays: running passes unseen, loading as a recording saw it
// ---------------------------------------------------------------------------

// While quiet, drawing does nothing and sounds that play once stay silent;
// a looping sound still starts, so that the music plays where a run of
// unseen passes comes out. A replay's passes before the part shown, and a
// replay being checked, run quiet.
void PlatformSetQuiet(bool quiet);
bool PlatformQuiet();

// Whether GetASyncLoadNum has answered more than 0 since the last call
// (which clears it): what a recording keeps of loading, which takes its own
// time on each machine.
bool PlatformTakeLoadsSeenPending();
// How GetASyncLoadNum answers from now on: as things are (live), as a
// recording says they were (pending: at least 1; done: once every load
// under way has finished, 0).
enum PlatformLoadAnswer { kLoadAnswerLive = 0, kLoadAnswerPending = 1, kLoadAnswerDone = 2 };
void PlatformSetLoadAnswer(PlatformLoadAnswer answer);

// While set, LoadGraph and LoadSoundMem read nothing: each gives at once a
// handle to an empty picture or a silent sound. A replay being checked runs
// the game's course, which never depends on a pixel or a sample, and
// decoding the files would cost it more than all its passes.
void PlatformSetSkipDecoding(bool skip);

// Deletes every picture and sound, loaded or loading, as at start.
void PlatformReleaseAllAssets();
