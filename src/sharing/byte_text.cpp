// SPDX-License-Identifier: MIT
// byte_text.cpp -- hex and base64url (RFC 4648, without padding).
#include "sharing/byte_text.h"

namespace sharing {

// Both functions walk the input once as unsigned bytes and append to a new string, so empty input
// gives empty text and a zero byte is encoded like any other.
std::string Hex(const void* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

std::string Base64Url(const void* bytes, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        // Bytes missing from a short last group count as zero: the single byte 0xff makes v
        // 0xff0000 and the text "_w".
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < size ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < size ? p[i + 2] : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        if (i + 1 < size) out += kAlphabet[v >> 6 & 63];
        if (i + 2 < size) out += kAlphabet[v & 63];
    }
    return out;
}

}  // namespace sharing
