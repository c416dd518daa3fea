// SPDX-License-Identifier: MIT
// json.h -- a small strict JSON reader for the records server's answers.
// An answer comes from the network, so it is read as hostile: anything that
// is not JSON, nests deeper than a few levels or holds a number out of range
// is refused as a whole.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sharing {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;                             // an array's
    std::vector<std::pair<std::string, JsonValue>> members;  // an object's, in order

    // The member of an object with this name; nullptr when there is none or
    // this is no object.
    const JsonValue* Get(const char* name) const;
    // A member's value when it has that kind; the fallback otherwise.
    std::string String(const char* name, const std::string& fallback = "") const;
    long long Integer(const char* name, long long fallback = -1) const;
    bool Bool(const char* name, bool fallback = false) const;
};

// False with *why when text is not one JSON value (whitespace around it
// allowed).
bool ParseJson(const std::string& text, JsonValue* out, std::string* why);

}  // namespace sharing
