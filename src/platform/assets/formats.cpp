// SPDX-License-Identifier: MIT
// formats.cpp -- picture and sound files checked before decoding
// (see formats.h). The decoders would take a file cut short or of
// another format, fill in grey or silence, and call it a success.
#include "platform/assets/formats.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace plat {
namespace {

// True when the name ends in the extension, whatever its case.
bool HasExtension(const char* path, const char* ext) {
    size_t n = std::strlen(path), e = std::strlen(ext);
    return n >= e && strcasecmp(path + n - e, ext) == 0;
}

// Unsigned and wide on every system: where long has 32 bits, a length with
// the top bit set would turn negative and walk backwards.
long long Big32(const uint8_t* p) {
    return static_cast<long long>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

std::string Format(const char* format, long long a, long long b, long long c = 0, long long d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Walks the chunks to the end marker: false for a PNG cut short.
bool PngIsWhole(const uint8_t* data, size_t size) {
    long long pos = 8;
    while (pos + 12 <= static_cast<long long>(size)) {
        long long length = Big32(data + pos);
        bool end = std::memcmp(data + pos + 4, "IEND", 4) == 0;
        pos += 12 + length;
        if (end) return pos <= static_cast<long long>(size);
    }
    return false;
}

// Walks the JPEG segments to the frame header; false when there is none.
bool JpegSize(const uint8_t* data, size_t size, long long* width, long long* height) {
    size_t pos = 2;
    for (int guard = 0; guard < 4096; ++guard) {
        if (pos + 4 > size || data[pos] != 0xFF) return false;
        int marker = data[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        int length = (data[pos + 2] << 8) | data[pos + 3];
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (pos + 9 > size) return false;
            *height = (data[pos + 5] << 8) | data[pos + 6];
            *width = (data[pos + 7] << 8) | data[pos + 8];
            return true;
        }
        if (length < 2 || marker == 0xD9 || marker == 0xDA) return false;
        pos += 2 + length;
    }
    return false;
}

// Seconds an MPEG audio stream lasts, from its Xing/Info frame count or,
// for a constant bit rate, from its size; -1 when the header cannot tell.
double Mp3Seconds(const uint8_t* frame, const uint8_t* tag, bool tagged, size_t streamBytes) {
    static const int kRates[4] = {44100, 48000, 32000, 0};
    static const int kKbpsV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kKbpsV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int layer = (frame[1] >> 1) & 3;    // 1: layer III
    int rate = kRates[(frame[2] >> 2) & 3];
    if (version == 1 || layer != 1 || rate == 0) return -1;
    rate >>= version == 3 ? 0 : version == 2 ? 1 : 2;
    int samplesPerFrame = version == 3 ? 1152 : 576;
    if (tagged && (tag[7] & 0x01)) return double(Big32(tag + 8)) * samplesPerFrame / rate;
    int kbps = (version == 3 ? kKbpsV1 : kKbpsV2)[frame[2] >> 4];
    return kbps ? double(streamBytes) * 8 / (kbps * 1000.0) : -1;
}

}  // namespace

bool CheckPicture(const char* path, const uint8_t* data, size_t size, std::string* reason, int* widthOut,
                  int* heightOut) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool isPng = size >= 24 && std::memcmp(data, kPng, 8) == 0;
    bool isJpeg = size >= 4 && data[0] == 0xFF && data[1] == 0xD8;
    // A picture must be what its name says: another format under the name
    // is a file put in the wrong place, not a picture to show.
    if ((HasExtension(path, ".png") && !isPng) ||
        ((HasExtension(path, ".jpg") || HasExtension(path, ".jpeg")) && !isJpeg)) {
        *reason = isPng    ? "a PNG picture under a name that says otherwise"
                  : isJpeg ? "a JPEG picture under a name that says otherwise"
                           : "not a PNG or JPEG picture";
        return false;
    }
    long long width = -1, height = -1;
    if (isPng) {
        width = Big32(data + 16);
        height = Big32(data + 20);
        if (!PngIsWhole(data, size)) {
            *reason = "damaged PNG: cut short";
            return false;
        }
    } else if (isJpeg) {
        if (!JpegSize(data, size, &width, &height)) {
            *reason = "damaged JPEG: no frame header";
            return false;
        }
        // A JPEG cut short lacks its end marker.
        if (size < 4 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
            *reason = "damaged JPEG: cut short";
            return false;
        }
    } else {
        *reason = "not a PNG or JPEG picture";
        return false;
    }
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        *reason = Format("picture size %lld x %lld refused (at most %lld x %lld)", width, height, kMaxPictureSide,
                         kMaxPictureSide);
        return false;
    }
    if (widthOut) *widthOut = static_cast<int>(width);
    if (heightOut) *heightOut = static_cast<int>(height);
    return true;
}

bool CheckMp3(const uint8_t* data, size_t size, std::string* reason, double maxSeconds, double* seconds) {
    *seconds = -1;
    size_t start = 0;
    bool ok = size >= 10;
    if (ok && data[0] == 'I' && data[1] == 'D' && data[2] == '3') {
        start = 10 + ((size_t(data[6] & 0x7F) << 21) | ((data[7] & 0x7F) << 14) | ((data[8] & 0x7F) << 7) |
                      (data[9] & 0x7F));
        ok = start + 4 <= size;
    }
    const uint8_t* head = data + start;
    if (!ok || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) {
        *reason = "not an MP3 sound";
        return false;
    }
    bool mpeg1 = (head[1] & 0x18) == 0x18;
    bool mono = (head[3] & 0xC0) == 0xC0;
    size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const uint8_t* tag = head + 4 + side;
    bool tagged = start + 4 + side + 16 <= size &&
                  (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0);
    if (tagged && (tag[7] & 0x03) == 0x03) {
        long long streamBytes = Big32(tag + 12);
        if (static_cast<long long>(size - start) < streamBytes) {
            *reason = Format("damaged MP3: cut short (%lld of %lld bytes)", static_cast<long long>(size - start),
                             streamBytes);
            return false;
        }
    }
    *seconds = Mp3Seconds(head, tag, tagged, size - start);
    if (*seconds > maxSeconds) {
        *reason = Format("sound of %lld s refused (at most %lld s)", static_cast<long long>(*seconds),
                         static_cast<long long>(maxSeconds));
        return false;
    }
    return true;
}

}  // namespace plat
