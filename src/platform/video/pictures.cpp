// SPDX-License-Identifier: MIT
// pictures.cpp -- picture handles: loading (at once or in the background),
// decoding into 32-bit pixels, release, and what the drawing code and the
// tests read of them.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/formats.h"
#include "platform/assets/slots.h"
#include "platform/report.h"
#include "platform/sys/sys.h"
#include "platform/video/pictures.h"
#include "platform/video/screen.h"

namespace plat {
namespace {

constexpr int kMaxGraphs = 512;

struct GraphSlot {
    std::atomic<int> state{kFree};
    int generation = 0;
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    bool opaque = false;
    char path[kPathBytes];
};

GraphSlot gGraphs[kMaxGraphs];

struct Decoded {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    bool opaque = false;
};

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
    *out = Decoded{pixels, argb->w, argb->h, allOpaque};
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

// Called with gAssetLock held.
void Publish(int index, bool ok, const Decoded& d) {
    GraphSlot& g = gGraphs[index];
    if (g.state.load() == kCancelled) {
        std::free(d.pixels);
        g.state.store(kFree, std::memory_order_release);
        return;
    }
    g.pixels = d.pixels;
    g.width = d.width;
    g.height = d.height;
    g.opaque = d.opaque;
    g.state.store(ok ? kReady : kFailed, std::memory_order_release);
}

}  // namespace

void LoadPictureSlot(int slot, const bool* quit) {
    char path[kPathBytes];
    {
        std::lock_guard<std::mutex> lock(gAssetLock);
        std::memcpy(path, gGraphs[slot].path, kPathBytes);
    }
    Decoded d;
    std::string reason;
    bool ok = DecodePicture(path, &d, &reason);
    std::lock_guard<std::mutex> lock(gAssetLock);
    if (*quit) {
        std::free(d.pixels);
        return;
    }
    Publish(slot, ok, d);
    if (!ok) ReportLoadFailure(path, reason.c_str());
}

void DropPictureSlot(int slot) { gGraphs[slot].state.store(kFree); }

void PicturesShutdown() {
    for (auto& g : gGraphs)
        if (g.state.load() != kFree) ReleaseGraph(g);
}

bool LookupPicture(int handle, Picture* out) {
    GraphSlot* g = DecodeHandle<false>(gGraphs, handle);
    if (!g || g->state.load(std::memory_order_acquire) != kReady) return false;
    *out = Picture{g->pixels, g->width, g->height, g->opaque};
    return true;
}

}  // namespace plat

using namespace plat;

int LoadGraph(const char* path, int /*notUse3DFlag*/) {
    if (!AssetsRunning() || !path) return -1;
    std::unique_lock<std::mutex> lock(gAssetLock);
    int index = TakeSlot(gGraphs);
    if (index < 0) {
        ReportOnce("graph slots", "pluviota: too many pictures loaded at once\n");
        return -1;
    }
    GraphSlot& g = gGraphs[index];
    GamePath(path, g.path);
    g.pixels = nullptr;
    g.state.store(kPending);
    int handle = EncodeHandle<false>(index, g.generation);
    if (SkipDecoding()) {
        Publish(index, true, Decoded{});
        return handle;
    }
    if (AsyncLoading()) {
        Enqueue(JobKind::kPicture, index);
        return handle;
    }
    lock.unlock();
    Decoded d;
    std::string reason;
    bool ok = DecodePicture(g.path, &d, &reason);
    lock.lock();
    if (!ok) {
        ReportLoadFailure(g.path, reason.c_str());
        g.state.store(kFree);
        return -1;
    }
    Publish(index, true, d);
    return handle;
}

int DeleteGraph(int graphHandle, int /*logOutFlag*/) {
    std::lock_guard<std::mutex> lock(gAssetLock);
    GraphSlot* g = DecodeHandle<false>(gGraphs, graphHandle);
    if (!g || g->state.load() == kCancelled) return -1;
    if (g->state.load() == kPending) g->state.store(kCancelled);
    else ReleaseGraph(*g);
    return 0;
}

namespace plat {
void ReleaseAllPictures() {
    for (int i = 0; i < static_cast<int>(sizeof gGraphs / sizeof gGraphs[0]); ++i) {
        if (gGraphs[i].state.load() == kFree) continue;
        DeleteGraph(EncodeHandle<false>(i, gGraphs[i].generation), 0);
    }
}
}  // namespace plat

int PlatformLiveGraphCount() {
    int n = 0;
    for (auto& g : gGraphs) {
        int st = g.state.load();
        n += st == kReady || st == kPending;
    }
    return n;
}

bool PlatformGraphSize(int graphHandle, int* width, int* height) {
    Picture pic;
    if (!LookupPicture(graphHandle, &pic)) return false;
    *width = pic.width;
    *height = pic.height;
    return true;
}
