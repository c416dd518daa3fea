// SPDX-License-Identifier: MIT
// rules.cpp -- names, secrets and hashes.
#include "records_server/rules.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace rserver {
namespace {

// Decodes one UTF-8 character at s[*i]; false on anything malformed,
// overlong or a surrogate.
bool NextCodePoint(const std::string& s, size_t* i, uint32_t* cp) {
    // Taken as unsigned, because a plain char of 0x80 or more may be negative and would then pass
    // the one-byte test below.
    const unsigned char c = static_cast<unsigned char>(s[*i]);
    int extra;
    uint32_t v;
    if (c < 0x80) { *cp = c; ++*i; return true; }
    // The lead byte's high bits say how many continuation bytes follow, and its low bits begin the
    // value; each continuation byte then adds six bits. For E3 81 82, v starts at 3, becomes 0xC1,
    // then 0x3042.
    if ((c & 0xE0) == 0xC0) { extra = 1; v = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; v = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; v = c & 0x07; }
    else return false;
    // The last continuation byte sits at *i + extra, so this test keeps the loop below inside the
    // string.
    if (*i + extra >= s.size()) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[*i + k]);
        if ((d & 0xC0) != 0x80) return false;
        v = v << 6 | (d & 0x3F);
    }
    // The smallest value that needs each length, indexed by extra. C0 AF decodes to 0x2F, below
    // the 0x80 a two-byte form must reach, so it is refused as overlong.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *cp = v;
    *i += extra + 1;
    return true;
}

// An allow list: whatever falls in no range is refused, control characters and combining marks
// included. The gaps matter too: 0x00D7 and 0x00F7, the multiplication and division signs, lie
// between the Latin ranges.
bool NameCharacter(uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == ' ' || c == '-' || c == '_' || c == '.') return true;
    struct Range { uint32_t lo, hi; };
    static const Range kLetters[] = {
        {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x024F},  // Latin letters with marks
        {0x0386, 0x0386}, {0x0388, 0x03CE},                    // Greek
        {0x0400, 0x045F},                                      // Cyrillic
        {0x3005, 0x3005},                                      // 々
        {0x3041, 0x3096}, {0x309D, 0x309E},                    // hiragana
        {0x30A1, 0x30FA}, {0x30FC, 0x30FE},                    // katakana, ー
        {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},                    // kanji
        {0xFF10, 0xFF19}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},  // full-width digits and Latin
        {0xFF66, 0xFF9F},                                      // half-width katakana
    };
    for (const Range& r : kLetters)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

}  // namespace

// Walks the name by code point, so the limit counts characters and not bytes: 16 kanji pass
// although they take 48 bytes. *why is written only on a refusal.
bool ValidName(const std::string& name, std::string* why) {
    size_t count = 0;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp;
        if (!NextCodePoint(name, &i, &cp)) {
            *why = "the name is not valid UTF-8";
            return false;
        }
        if (!NameCharacter(cp)) {
            *why = "a name holds only letters, digits, space and -_.";
            return false;
        }
        if (++count > 16) {
            *why = "a name has at most 16 characters";
            return false;
        }
    }
    if (count == 0) {
        *why = "a name has at least one character";
        return false;
    }
    // front() and back() need the empty name to be refused first, as it is above. Comparing bytes
    // is enough, since no byte of a multi-byte character equals a space.
    if (name.front() == ' ' || name.back() == ' ') {
        *why = "a name neither begins nor ends with a space";
        return false;
    }
    return true;
}

// The size in bytes is also the number of characters here, since each accepted character is one
// ASCII byte.
bool ValidSecret(const std::string& secret) {
    if (secret.size() < 16 || secret.size() > 128) return false;
    for (char c : secret) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

namespace {

// Two digits a byte, high half first, leading zeros kept: 0x0A gives "0a".
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 15];
    }
    return hex;
}

}  // namespace

// The digest is 32 bytes, so the text has 64 digits. A failure in OpenSSL throws, so no caller
// takes an empty or partial hash for a real one.
std::string Sha256Hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr)) throw std::runtime_error("SHA-256 failed");
    return Hex(digest, length);
}

// One pass over the input, so the & of a replacement is not escaped again. Both kinds of quote are
// replaced, for attributes quoted either way.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}


// 16 bytes make the 32 digits that ValidSessionToken asks for; the two must change together.
std::string NewSessionToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a session token");
    return Hex(bytes, sizeof bytes);
}

// Checks the form alone, not whether such a session exists. Upper-case digits are refused, as Hex
// writes none.
bool ValidSessionToken(const std::string& token) {
    return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// For a round of 3600 frames, 60 s, an age under 58.8 s is refused. If its session has 36000
// passes, 600 s, the round is live at an age from 588 s to 672 s: 612 s and the 60 s of grace. Any
// other age from 58.8 s up is NotLive.
SessionFit FitSession(double ageSeconds, uint32_t roundFrames, uint32_t sessionPasses) {
    if (ageSeconds < roundFrames / 60.0 * 0.98) return SessionFit::Refused;
    const double session = sessionPasses / 60.0;
    if (ageSeconds >= session * 0.98 && ageSeconds <= session * 1.02 + kUploadGraceSeconds) return SessionFit::Live;
    return SessionFit::NotLive;
}

// provisional: replaced at merge
std::string NameSkeleton(const std::string& name) {
    // A few of the look-alikes the full skeleton merges: 1 and I as l, m as rn.
    std::string key;
    // Goes byte by byte, which leaves multi-byte characters whole, as their bytes are all 0x80 or
    // more. "Tom" and "Torn" both become "Torn"; case is otherwise kept.
    for (char c : name) {
        if (c == '1' || c == 'I') key += 'l';
        else if (c == 'm') key += "rn";
        else key += c;
    }
    return key;
}
// end provisional

}  // namespace rserver
