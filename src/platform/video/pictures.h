// SPDX-License-Identifier: MIT
// pictures.h -- a loaded picture as the drawing code reads it, and pictures
// as a kind of asset (pictures.cpp).
#pragma once

#include <cstdint>

namespace plat {

struct Picture {
    const uint32_t* pixels;
    int width;
    int height;
    bool opaque;  // every alpha is 255
};
// False for an invalid, failed or unfinished handle.
bool LookupPicture(int handle, Picture* out);

// Pictures as a kind of asset (kinds.h).
struct AssetKind;
extern const AssetKind kPictureKind;

}  // namespace plat
