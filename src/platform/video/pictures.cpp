// SPDX-License-Identifier: MIT
// pictures.cpp -- pictures as a kind of asset: decoding a file into 32-bit
// pixels, the slots that hold them, their release, and what the drawing
// code and the tests read of them. Loading itself, at once or in the
// background, is the asset side's (loads.cpp).
#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/formats.h"
#include "platform/assets/kinds.h"
#include "platform/report.h"
#include "platform/sys/sys.h"
#include "platform/video/pictures.h"
#include "platform/video/screen.h"

namespace plat {
namespace {

constexpr int kMaxGraphs = 512;

struct GraphSlot : AssetSlot {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    bool opaque = false;
};

GraphSlot gGraphs[kMaxGraphs];

using SurfaceHolder = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

// Reads, checks and decodes a picture into a pixel array of its own. Runs on
// either thread. Throws std::bad_alloc.
bool DecodePictureFile(const char* gamePath, Decoded* out, std::string* reason) {
    std::vector<uint8_t> bytes;
    if (!sys::ReadWholeFile(HostPath(gamePath).c_str(), kMaxPictureFileBytes, &bytes, reason)) return false;
    int width = 0, height = 0;
    if (!CheckPicture(gamePath, bytes.data(), bytes.size(), reason, &width, &height)) return false;
    BeginLibraryCapture();
    SurfaceHolder loaded(IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1),
                         SDL_FreeSurface);
    SurfaceHolder argb(loaded ? SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0) : nullptr,
                       SDL_FreeSurface);
    std::string complaint = EndLibraryCapture();
    // A decoder that had to complain was given a damaged file, even where it
    // made a picture of what it could read. Decoding holds the picture twice.
    if (!argb || !complaint.empty()) {
        *reason = DecoderFailure(complaint, loaded ? SDL_GetError() : IMG_GetError(), "damaged picture: ",
                                 size_t(width) * height * sizeof(uint32_t) * 2);
        return false;
    }
    loaded.reset();
    auto* pixels = static_cast<uint32_t*>(std::malloc(size_t(argb->w) * argb->h * sizeof(uint32_t)));
    if (!pixels) {
        *reason = sys::kOutOfMemory;
        return false;
    }
    bool allOpaque = true;
    SDL_LockSurface(argb.get());
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            pixels[y * argb->w + x] = row[x];
            allOpaque &= (row[x] >> 24) == 0xFF;
        }
    }
    SDL_UnlockSurface(argb.get());
    out->data = pixels;
    out->width = argb->w;
    out->height = argb->h;
    out->opaque = allOpaque;
    return true;
}

// A picture that cannot be had for want of memory is a failed load like any
// other, not the end of the game.
bool DecodePicture(const char* gamePath, Decoded* out, std::string* reason) {
    try {
        return DecodePictureFile(gamePath, out, reason);
    } catch (const std::bad_alloc&) {
        *reason = sys::kOutOfMemory;
        return false;
    }
}

void ReleaseGraph(GraphSlot& g) {
    ForgetPicturePixels(g.pixels);
    std::free(g.pixels);
    g.pixels = nullptr;
    g.state.store(kFree, std::memory_order_release);
}

// The picture kind's table (kinds.h).
AssetSlot& GraphAt(int index) { return gGraphs[index]; }

void FillGraph(int index, const Decoded& d) {
    GraphSlot& g = gGraphs[index];
    g.pixels = static_cast<uint32_t*>(d.data);
    g.width = d.width;
    g.height = d.height;
    g.opaque = d.opaque;
}

void FreePixels(const Decoded& d) { std::free(d.data); }

void ReleaseGraphSlot(int index, int /*handle*/) { ReleaseGraph(gGraphs[index]); }

void PicturesShutdown() {
    for (auto& g : gGraphs)
        if (g.state.load() != kFree) ReleaseGraph(g);
}

void ClearGraph(int index, int /*unused*/) { gGraphs[index].pixels = nullptr; }

}  // namespace

const AssetKind kPictureKind = {
    GraphAt,
    kMaxGraphs,
    0,
    "graph slots",
    "pluviota: too many pictures loaded at once\n",
    DecodePicture,
    FillGraph,
    FreePixels,
    FreePixels,
    ReleaseGraphSlot,
    nullptr,  // a picture is decoded in one step
    nullptr,
    PicturesShutdown,
};

bool LookupPicture(int handle, Picture* out) {
    int index = SlotOf(kPictureKind, handle);
    if (index < 0) return false;
    const GraphSlot& g = gGraphs[index];
    if (g.state.load(std::memory_order_acquire) != kReady) return false;
    *out = Picture{g.pixels, g.width, g.height, g.opaque};
    return true;
}

}  // namespace plat

using namespace plat;

int LoadGraph(const char* path, int /*notUse3DFlag*/) {
    if (!AssetsRunning() || !path) return -1;
    return RequestLoad(kPictureKind, path, ClearGraph, 0);
}

int DeleteGraph(int graphHandle, int /*logOutFlag*/) { return DeleteAsset(kPictureKind, graphHandle); }

int PlatformLiveGraphCount() { return LiveCount(kPictureKind); }

bool PlatformGraphSize(int graphHandle, int* width, int* height) {
    Picture pic;
    if (!LookupPicture(graphHandle, &pic)) return false;
    *width = pic.width;
    *height = pic.height;
    return true;
}
