// SPDX-License-Identifier: MIT
// save_png.cpp -- the back buffer as a PNG, written to a file or kept in
// memory, by the same encoder either way, so the bytes are the same.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/video/video.h"

namespace plat {
namespace {

// The back buffer as a surface over its own pixels, made real first.
SDL_Surface* BackBufferSurface() {
    return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(BackBufferForReading()), kScreenWidth,
                                              kScreenHeight, 32, kScreenWidth * 4, SDL_PIXELFORMAT_ARGB8888);
}

// A stream that writes into a growing byte vector. The encoder does not
// check what its writes return, so a write that could not be kept (no
// memory) is noted here, and the picture counts as not made.
struct Growing {
    std::vector<unsigned char>* bytes;
    size_t at = 0;
    bool failed = false;
};

Growing& StreamOf(SDL_RWops* rw) { return *static_cast<Growing*>(rw->hidden.unknown.data1); }

Sint64 SDLCALL GrowingSize(SDL_RWops* rw) { return static_cast<Sint64>(StreamOf(rw).bytes->size()); }

Sint64 SDLCALL GrowingSeek(SDL_RWops* rw, Sint64 offset, int whence) {
    Growing& g = StreamOf(rw);
    Sint64 from = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? static_cast<Sint64>(g.at)
                                                                     : static_cast<Sint64>(g.bytes->size());
    if (offset < -from || offset > static_cast<Sint64>(g.bytes->size()) - from)
        return SDL_SetError("seek outside the picture");
    g.at = static_cast<size_t>(from + offset);
    return static_cast<Sint64>(g.at);
}

size_t SDLCALL GrowingRead(SDL_RWops* /*rw*/, void* /*ptr*/, size_t /*size*/, size_t /*count*/) {
    SDL_SetError("the picture is only written");
    return 0;
}

size_t SDLCALL GrowingWrite(SDL_RWops* rw, const void* ptr, size_t size, size_t count) {
    Growing& g = StreamOf(rw);
    if (size == 0 || count == 0) return count;
    if (count > SIZE_MAX / size) {
        g.failed = true;
        return 0;
    }
    const size_t n = size * count;
    try {
        if (g.bytes->size() - g.at < n) g.bytes->resize(g.at + n);
    } catch (const std::bad_alloc&) {
        g.failed = true;
        SDL_OutOfMemory();
        return 0;
    }
    std::memcpy(g.bytes->data() + g.at, ptr, n);
    g.at += n;
    return count;
}

int SDLCALL GrowingClose(SDL_RWops* rw) {
    SDL_FreeRW(rw);
    return 0;
}

}  // namespace
}  // namespace plat

using namespace plat;

bool PlatformSaveBackBufferPng(const char* path) {
    SDL_Surface* surface = BackBufferSurface();
    if (!surface) return false;
    bool ok = IMG_SavePNG(surface, path) == 0;
    SDL_FreeSurface(surface);
    return ok;
}

bool PlatformEncodeBackBufferPng(std::vector<unsigned char>* png) {
    png->clear();
    Growing stream{png};
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) return false;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = GrowingSize;
    rw->seek = GrowingSeek;
    rw->read = GrowingRead;
    rw->write = GrowingWrite;
    rw->close = GrowingClose;
    rw->hidden.unknown.data1 = &stream;
    SDL_Surface* surface = BackBufferSurface();
    if (!surface) {
        SDL_RWclose(rw);
        return false;
    }
    // Closes rw, whatever comes of it.
    bool ok = IMG_SavePNG_RW(surface, rw, 1) == 0;
    SDL_FreeSurface(surface);
    ok = ok && !stream.failed;
    if (!ok) png->clear();
    return ok;
}
