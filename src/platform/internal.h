// internal.h -- state shared by the files of the platform layer.
#pragma once

#include <atomic>
#include <cstdint>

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

// Composites a solid colour through an 8-bit coverage mask (255 = covered)
// in the current blend mode; used by boxes and text.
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

// Picks the folder the game's relative paths are found in (see paths.cpp).
void ChooseAssetBase();
// Maps a game path ("a\\b.png", UTF-8) to a host path.
void HostPath(const char* gamePath, char* out, int outSize);
// Writes one line to stderr, at most once per distinct key text.
void ReportOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace plat
