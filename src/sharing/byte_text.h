// SPDX-License-Identifier: MIT
// byte_text.h -- bytes written as text: lower-case hex, and unpadded
// base64url for what goes into a URL or a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sharing {

// Lower-case hexadecimal, two digits a byte.
std::string Hex(const void* bytes, size_t size);
template <size_t N>
std::string Hex(const uint8_t (&bytes)[N]) {
    return Hex(bytes, N);
}
// The unpadded base64url text of bytes (A-Z a-z 0-9 - _).
std::string Base64Url(const void* bytes, size_t size);

}  // namespace sharing
