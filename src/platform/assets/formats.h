// SPDX-License-Identifier: MIT
// formats.h -- checks of picture and sound files before they reach a
// decoder: the format matches the name, the file is whole, the size is one
// the game can hold. A file that fails is reported as damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Larger pictures are refused: the game's own are at most 800 x 600.
constexpr int kMaxPictureSide = 4096;
// Larger files are refused before they are read.
constexpr size_t kMaxPictureFileBytes = size_t(64) << 20;
constexpr size_t kMaxSoundFileBytes = size_t(64) << 20;

// A PNG or JPEG under a name that says so, whole, at most kMaxPictureSide
// on a side. False with *reason otherwise; its size in *width and *height
// when asked for.
bool CheckPicture(const char* path, const uint8_t* data, size_t size, std::string* reason, int* width = nullptr,
                  int* height = nullptr);

// Longer sounds are refused: decoded, ten minutes of 44.1 kHz stereo
// already take 106 MB.
constexpr double kMaxSoundSeconds = 600;

// An MP3 (an ID3 tag or an MPEG audio frame first), not shorter than its
// own Xing/Info header says, and not longer than maxSeconds as far as its
// header tells (*seconds, or -1 when it cannot tell). False with *reason
// otherwise.
bool CheckMp3(const uint8_t* data, size_t size, std::string* reason, double maxSeconds, double* seconds);

}  // namespace plat
