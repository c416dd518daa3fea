// SPDX-License-Identifier: MIT
// rules.h -- what the server accepts from outside: player names, secrets,
// and the hashes it keeps in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rserver {

// 1 to 16 characters of valid UTF-8: letters (Latin, Greek, Cyrillic,
// Japanese kana and kanji, full-width Latin), digits, space and -_. ;
// no space at either end. False with *why.
bool ValidName(const std::string& name, std::string* why);
// What a client makes once: 16 to 128 characters of [A-Za-z0-9-._~+/=].
bool ValidSecret(const std::string& secret);
// Lower-case hex SHA-256.
std::string Sha256Hex(const void* data, size_t size);
// For text inside HTML elements and attributes.
std::string EscapeHtml(const std::string& text);

}  // namespace rserver
