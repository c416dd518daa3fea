// SPDX-License-Identifier: MIT
// names_fuzz.cpp -- libFuzzer target for the records server's name rules:
// no crash on any bytes; a refusal is one printable line; the game refuses
// no name the server takes, and says what the server says of those it
// refuses; a taken name is UTF-8 of 1 to 16 characters with no space at
// either end or twice in a row; its skeleton is UTF-8, the same every
// time and for every canonically equivalent spelling. Two names taken
// (the input cut at a 0xFF byte, which UTF-8 never holds) have equal
// skeletons exactly when Unicode's own confusable test says they are
// confusable. A skeleton is not always its own skeleton (U+048B's is not),
// so nothing may rely on that.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "records_server/names.h"
#include "sharing/name_shape.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The characters of valid UTF-8, or -1.
int Characters(const std::string& s) {
    int count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        char32_t c;
        if (!sharing::NextCodePoint(s, &i, &c)) return -1;
    }
    return count;
}

std::string Decomposed(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    icu::Normalizer2::getNFDInstance(status)->normalize(icu::UnicodeString::fromUTF8(s), out, status);
    Check(U_SUCCESS(status));
    std::string text;
    out.toUTF8String(text);
    return text;
}

bool Confusable(const std::string& a, const std::string& b) {
    static USpoofChecker* checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* c = uspoof_open(&status);
        uspoof_setChecks(c, USPOOF_CONFUSABLE, &status);
        Check(U_SUCCESS(status));
        return c;
    }();
    UErrorCode status = U_ZERO_ERROR;
    int32_t result = uspoof_areConfusableUTF8(checker, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                              static_cast<int32_t>(b.size()), &status);
    Check(U_SUCCESS(status));
    return result != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\xff');
    if (cut != std::string::npos) {
        const std::string a = input.substr(0, cut), b = input.substr(cut + 1);
        std::string why;
        if (rserver::ValidName(a, &why) && rserver::ValidName(b, &why))
            Check((rserver::NameSkeleton(a) == rserver::NameSkeleton(b)) == Confusable(a, b));
        return 0;
    }
    const std::string& name = input;
    std::string why, gameWhy;
    const bool taken = rserver::ValidName(name, &why);
    const bool shaped = sharing::NameShapeFits(name, &gameWhy);
    // Whatever the server is sent, its skeleton is made without harm: the
    // players' table may be asked about any name.
    if (size <= 256) Check(Characters(rserver::NameSkeleton(name)) >= 0);
    if (!shaped) Check(!taken && why == gameWhy);
    if (!taken) {
        Check(!why.empty());
        for (char c : why) Check(c >= ' ' && c < 127);
        return 0;
    }
    Check(shaped);
    const int characters = Characters(name);
    Check(characters >= 1 && characters <= sharing::kMaxNameCharacters);
    Check(name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos);
    const std::string skeleton = rserver::NameSkeleton(name);
    Check(!skeleton.empty() && Characters(skeleton) > 0);
    Check(rserver::NameSkeleton(name) == skeleton);
    Check(rserver::NameSkeleton(Decomposed(name)) == skeleton);
    return 0;
}
