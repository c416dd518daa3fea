// internal.h -- state shared by the files of the platform layer.
#pragma once

#include <atomic>
#include <cstdint>

#include <SDL.h>

#include "platform.h"
#include "platform_control.h"

namespace plat {

constexpr int kPixels = kScreenWidth * kScreenHeight;

// Drawing state, owned by draw.cpp.
struct DrawState {
    alignas(64) uint32_t backBuffer[kPixels];
    int blendMode = DX_BLENDMODE_NOBLEND;
    int blendParam = 0;
};
extern DrawState gDraw;

// ClearDrawScreen only notes that the screen is black. Code that reads or
// writes gDraw.backBuffer itself, rather than through the drawing
// operations, calls this first to have the black filled in.
void MaterialiseClear();

// Composites a solid colour through an 8-bit coverage mask (255 = covered)
// in the current blend mode; used by boxes and text. A pending clear must
// have been made real first.
void FillSpan(uint32_t* dst, int count, uint32_t color);
void FillMaskedSpan(uint32_t* dst, const uint8_t* mask, int count, uint32_t color);

// Text, owned by text.cpp.
bool TextInit();
void TextShutdown();
void DrawOverlay();
void ResetOverlay();

// Pictures and sounds, owned by assets.cpp.
bool AssetsInit(bool headless);
void AssetsShutdown();
void WaitForLoads();
void PauseAllSounds(bool paused);

// Picture data for the drawing code. Returns null for an invalid handle.
struct Picture {
    const uint32_t* pixels;
    int width;
    int height;
    bool opaque;  // every alpha is 255
};
bool LookupPicture(int handle, Picture* out);

// Keys, owned by core.cpp.
void ReadKeys(unsigned char keys[256]);

// The window's keyboard and controllers, owned by window_input.cpp.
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

// Picks the folder the game's relative paths are found in (see paths.cpp).
void ChooseAssetBase();
// Maps a game path ("a\\b.png", UTF-8) to a host path.
void HostPath(const char* gamePath, char* out, int outSize);
// Writes one line to stderr, at most once per distinct key text.
void ReportOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace plat
