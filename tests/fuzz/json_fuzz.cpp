// SPDX-License-Identifier: MIT
// json_fuzz.cpp -- libFuzzer target for the sharing client's JSON reader,
// which reads what a records server answers: held to the server's own JSON
// library, whatever one accepts the other accepts, with the same values.
// The reader alone refuses what nests deeper than its bound, and any NUL
// byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "sharing/json.h"

namespace {

using nlohmann::json;
using sharing::JsonValue;

void Check(bool ok) {
    if (!ok) std::abort();
}

// The deepest value's depth, the outermost at 0.
int Depth(const json& j, int depth) {
    int deepest = depth;
    if (j.is_structured())
        for (const json& item : j) {
            int d = Depth(item, depth + 1);
            if (d > deepest) deepest = d;
        }
    return deepest;
}

bool Same(const JsonValue& ours, const json& theirs) {
    switch (ours.kind) {
    case JsonValue::kNull: return theirs.is_null();
    case JsonValue::kBool: return theirs.is_boolean() && theirs.get<bool>() == ours.boolean;
    case JsonValue::kNumber: return theirs.is_number() && theirs.get<double>() == ours.number;
    case JsonValue::kString: return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.text;
    case JsonValue::kArray:
        if (!theirs.is_array() || theirs.size() != ours.items.size()) return false;
        for (size_t i = 0; i < ours.items.size(); ++i)
            if (!Same(ours.items[i], theirs[i])) return false;
        return true;
    case JsonValue::kObject: {
        if (!theirs.is_object()) return false;
        // A name given twice: the last one stands in both.
        size_t names = 0;
        for (size_t i = 0; i < ours.members.size(); ++i) {
            const std::string& name = ours.members[i].first;
            bool later = false;
            for (size_t k = i + 1; k < ours.members.size() && !later; ++k) later = ours.members[k].first == name;
            if (later) continue;
            ++names;
            auto found = theirs.find(name);
            if (found == theirs.end() || !Same(ours.members[i].second, *found)) return false;
            // Get takes a C string: a name holding a NUL is out of its reach.
            if (name.find('\0') == std::string::npos && ours.Get(name.c_str()) != &ours.members[i].second)
                return false;
        }
        return names == theirs.size();
    }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue ours;
    std::string why;
    bool accepted = sharing::ParseJson(text, &ours, &why);
    if (!accepted) Check(!why.empty());
    // A NUL byte is never JSON, raw in a string or outside one; the
    // server's library (3.11) takes one as the end of its input.
    if (text.find('\0') != std::string::npos) {
        Check(!accepted);
        return 0;
    }
    json theirs = json::parse(text, nullptr, false);
    if (theirs.is_discarded()) {
        Check(!accepted);
        return 0;
    }
    if (!accepted) {
        Check(why.compare(0, 15, "nested too deep") == 0 && Depth(theirs, 0) > 16);
        return 0;
    }
    Check(Depth(theirs, 0) <= 16 && Same(ours, theirs));
    return 0;
}
