// SPDX-License-Identifier: MIT
// request.cpp -- reading a request's headers, query and escapes.
#include "records_server/request.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>

namespace rserver {

OpenFile::~OpenFile() {
    // Take leaves -1 behind, so a descriptor that was handed on is not closed here a second time.
    if (fd_ >= 0) close(fd_);
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts keep bytes above 127 from reaching tolower as negative numbers, which it does not
    // accept.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const std::string* Request::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (SameText(h.first, name)) return &h.second;
    return nullptr;
}

const std::string* Request::Param(const std::string& name) const {
    // Unlike header names, parameter names must match in case. The pointer is into the request
    // itself; a parameter given without a value is an empty string, not nullptr.
    for (const auto& p : query)
        if (p.first == name) return &p.second;
    return nullptr;
}

std::string PercentDecode(const std::string& text, bool plusIsSpace) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, so "100%" is unchanged. Decoding
        // happens once: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (plusIsSpace && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ContentLengthOf(const Request& req, size_t* out) {
    const std::string* v = req.Header("Content-Length");
    if (!v) return false;
    // Nineteen digits always fit in 64 bits, so stoull below cannot throw; signs and spaces are
    // refused too.
    if (v->empty() || v->size() > 19 || v->find_first_not_of("0123456789") != std::string::npos) {
        *out = SIZE_MAX;
        return true;
    }
    *out = std::stoull(*v);
    return true;
}

}  // namespace rserver
