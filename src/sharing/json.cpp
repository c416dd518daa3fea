// SPDX-License-Identifier: MIT
// json.cpp -- a recursive-descent reader of RFC 8259 JSON.
#include "sharing/json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sharing {

namespace {

// Parses a text in one forward pass: a cursor moves over it, the first character of each value
// decides its kind, and objects and arrays recurse one level deeper for what they hold. Each step
// returns true once it has moved past what it read, or false after noting a reason, and that false
// goes straight up to ParseJson, which also refuses leftover text. The getters then look members
// up in the finished tree and give the fallback for a missing member or a wrong kind.
constexpr int kMaxDepth = 16;

// Holds the text by reference, so the text must outlive the reader. at is the next unread byte and
// never passes s.size(), which the compare calls below rely on.
struct Reader {
    const std::string& s;
    size_t at = 0;
    std::string why;

    bool Fail(const char* what) {
        // The first reason stands, so a caller that fails again on the way up does not hide the
        // place where it went wrong.
        if (why.empty()) why = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }
    void Space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    bool Literal(const char* word) {
        size_t n = std::strlen(word);
        // compare takes no more than what is left, so "tru" at the end of the text is a mismatch,
        // not a read past it.
        if (s.compare(at, n, word) != 0) return Fail("not JSON");
        at += n;
        return true;
    }
    // c must be no surrogate and at most 0x10FFFF, which the caller sees to. 0xe9 becomes the two
    // bytes 0xc3 0xa9.
    static void PutUtf8(std::string* out, unsigned long c) {
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xc0 | c >> 6);
            *out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            *out += char(0xe0 | c >> 12);
            *out += char(0x80 | (c >> 6 & 0x3f));
            *out += char(0x80 | (c & 0x3f));
        } else {
            *out += char(0xf0 | c >> 18);
            *out += char(0x80 | (c >> 12 & 0x3f));
            *out += char(0x80 | (c >> 6 & 0x3f));
            *out += char(0x80 | (c & 0x3f));
        }
    }
    // Exactly four hexadecimal digits: no sign, space or 0x, which a
    // number reader would take.
    bool Hex4(unsigned long* out) {
        if (at + 4 > s.size()) return Fail("a \\u escape cut short");
        unsigned long v = 0;
        for (int i = 0; i < 4; ++i) {
            char d = s[at + i];
            int digit = d >= '0' && d <= '9' ? d - '0'
                        : d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                               : -1;
            if (digit < 0) return Fail("a bad \\u escape");
            v = v << 4 | unsigned(digit);
        }
        *out = v;
        // Moved only once all four digits hold, so a failure names the byte where the digits
        // start.
        at += 4;
        return true;
    }
    // One character of well-formed UTF-8 starting with lead (already read):
    // the shortest form, no surrogate, nothing past U+10FFFF.
    bool Utf8(unsigned char lead, std::string* out) {
        // 0x80 to 0xbf only continue a character, 0xc0 and 0xc1 could only start an overlong form,
        // and 0xf5 and up would pass U+10FFFF.
        int more = lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2 : lead >= 0xf0 && lead <= 0xf4 ? 3 : -1;
        if (more < 0 || at + more > s.size()) return Fail("a string not in UTF-8");
        unsigned char second = static_cast<unsigned char>(s[at]);
        // Only the second byte needs tighter limits: after 0xe0 or 0xf0 a lower one is an overlong
        // form, after 0xed a higher one is a surrogate, and after 0xf4 a higher one is past
        // U+10FFFF.
        unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
        if (second < low || second > high) return Fail("a string not in UTF-8");
        for (int i = 1; i < more; ++i)
            if ((static_cast<unsigned char>(s[at + i]) & 0xc0) != 0x80) return Fail("a string not in UTF-8");
        *out += char(lead);
        out->append(s, at, more);
        at += more;
        return true;
    }
    // The caller has seen the quote at the cursor. Text is appended as it is read, so after a
    // failure out may hold the first part of the string.
    bool String(std::string* out) {
        ++at;  // the opening quote
        while (at < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[at++]);
            if (c == '"') return true;
            if (c < 0x20) return Fail("a control character in a string");
            if (c >= 0x80) {
                if (!Utf8(c, out)) return false;
                continue;
            }
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            // A backslash as the very last byte leaves the loop and is reported as a string cut
            // short.
            if (at >= s.size()) break;
            char e = s[at++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned long c1 = 0;
                if (!Hex4(&c1)) return false;
                if (c1 >= 0xd800 && c1 < 0xdc00) {
                    unsigned long c2 = 0;
                    if (s.compare(at, 2, "\\u") != 0) return Fail("a lone surrogate");
                    at += 2;
                    // When Hex4 has failed, its own reason is already noted and stays.
                    if (!Hex4(&c2) || c2 < 0xdc00 || c2 >= 0xe000) return Fail("a lone surrogate");
                    c1 = 0x10000 + ((c1 - 0xd800) << 10) + (c2 - 0xdc00);
                } else if (c1 >= 0xdc00 && c1 < 0xe000) {
                    return Fail("a lone surrogate");
                }
                PutUtf8(out, c1);
                break;
            }
            default: return Fail("a bad escape");
            }
        }
        return Fail("a string cut short");
    }
    // The grammar is checked by hand first because strtod alone would also take "inf", hex, a plus
    // sign or leading spaces.
    bool Number(double* out) {
        size_t start = at;
        if (at < s.size() && s[at] == '-') ++at;
        if (at >= s.size() || !(s[at] >= '0' && s[at] <= '9')) return Fail("not JSON");
        // Nothing but a fraction or exponent may follow a leading zero: "01" stops after the 0,
        // and the leftover 1 is refused by whoever reads on.
        if (s[at] == '0') ++at;
        else while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (at >= s.size() || !(s[at] >= '0' && s[at] <= '9')) return Fail("a bad number");
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (at >= s.size() || !(s[at] >= '0' && s[at] <= '9')) return Fail("a bad number");
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        }
        *out = std::strtod(s.substr(start, at - start).c_str(), nullptr);
        // 1e999 reads as infinity and is refused here; a number too small for a double is not.
        if (!std::isfinite(*out)) return Fail("a number out of range");
        return true;
    }
    bool Value(JsonValue* v, int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 17
        // arrays inside one another still pass and an 18th is refused.
        if (depth > kMaxDepth) return Fail("nested too deep");
        Space();
        if (at >= s.size()) return Fail("cut short");
        char c = s[at];
        if (c == '{') {
            v->kind = JsonValue::kObject;
            ++at;
            Space();
            // The empty object is dealt with before the loop, so that inside it a name must follow
            // every comma and {"a":1,} is refused.
            if (at < s.size() && s[at] == '}') return ++at, true;
            for (;;) {
                Space();
                if (at >= s.size() || s[at] != '"') return Fail("an object's member without a name");
                std::string name;
                if (!String(&name)) return false;
                Space();
                if (at >= s.size() || s[at] != ':') return Fail("a member without a value");
                ++at;
                JsonValue member;
                if (!Value(&member, depth + 1)) return false;
                // A repeated name is stored again, not replaced; Get settles which one counts.
                v->members.emplace_back(std::move(name), std::move(member));
                Space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == '}') return ++at, true;
                return Fail("an object not closed");
            }
        }
        if (c == '[') {
            v->kind = JsonValue::kArray;
            ++at;
            Space();
            // As with objects, only an empty array may close here: in [1,] the bracket after the
            // comma is read as a value and fails.
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                JsonValue item;
                if (!Value(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                Space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') return ++at, true;
                return Fail("an array not closed");
            }
        }
        if (c == '"') {
            v->kind = JsonValue::kString;
            return String(&v->text);
        }
        if (c == 't') return v->kind = JsonValue::kBool, v->boolean = true, Literal("true");
        if (c == 'f') return v->kind = JsonValue::kBool, v->boolean = false, Literal("false");
        if (c == 'n') return v->kind = JsonValue::kNull, Literal("null");
        // Whatever is left must be a number; any other character is refused by Number as not JSON.
        v->kind = JsonValue::kNumber;
        return Number(&v->number);
    }
};

}  // namespace

// The pointer leads into this value's own members, so it holds only as long as they are not
// changed or destroyed.
const JsonValue* JsonValue::Get(const char* name) const {
    if (kind != kObject) return nullptr;
    // A name given twice reads as the server's own JSON library reads it:
    // the last one stands.
    for (auto m = members.rbegin(); m != members.rend(); ++m)
        if (m->first == name) return &m->second;
    return nullptr;
}

std::string JsonValue::String(const char* name, const std::string& fallback) const {
    const JsonValue* v = Get(name);
    return v && v->kind == kString ? v->text : fallback;
}

long long JsonValue::Integer(const char* name, long long fallback) const {
    const JsonValue* v = Get(name);
    // Up to 9e15 a double still holds every whole number exactly and the cast cannot overflow. 3e2
    // gives 300, while 2.5 gives the fallback.
    if (!v || v->kind != kNumber || v->number != std::floor(v->number) || std::fabs(v->number) > 9e15) return fallback;
    return static_cast<long long>(v->number);
}

bool JsonValue::Bool(const char* name, bool fallback) const {
    const JsonValue* v = Get(name);
    return v && v->kind == kBool ? v->boolean : fallback;
}

// After a failure out may hold a partly built tree, so use it only when this returns true. *why is
// written only on failure.
bool ParseJson(const std::string& text, JsonValue* out, std::string* why) {
    Reader r{text, 0, {}};
    *out = JsonValue{};
    if (!r.Value(out, 0)) {
        *why = r.why;
        return false;
    }
    r.Space();
    if (r.at != text.size()) {
        *why = "more after the JSON value";
        return false;
    }
    return true;
}

}  // namespace sharing
