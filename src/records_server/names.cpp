// SPDX-License-Identifier: MIT
// names.cpp -- a name's characters, scripts and form judged by Unicode's
// tables, and its look-alike skeleton.
#include "records_server/names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "sharing/name_shape.h"

namespace rserver {
namespace {

// Unicode's tables for names, made once; ICU's normalisers and a spoof
// checker that is no longer changed may be used from any thread.
struct NameTables {
    // ICU owns the two normalisers and the recommended set, so they are never deleted here. The
    // checker is opened by Tables() and kept for the life of the process.
    const icu::Normalizer2* nfc = nullptr;
    const icu::Normalizer2* nfkc = nullptr;
    const icu::UnicodeSet* recommended = nullptr;  // UTS #39's identifier characters
    USpoofChecker* checker = nullptr;
};

// The tables are made on the first call, and C++ lets only one thread make them while others wait.
// If making them throws, the next call tries again.
const NameTables& Tables() {
    static const NameTables tables = [] {
        NameTables t;
        // ICU functions given a status that already failed do nothing, so one test after the last
        // call covers all of them.
        UErrorCode status = U_ZERO_ERROR;
        t.nfc = icu::Normalizer2::getNFCInstance(status);
        t.nfkc = icu::Normalizer2::getNFKCInstance(status);
        t.recommended = uspoof_getRecommendedUnicodeSet(&status);
        t.checker = uspoof_open(&status);
        // Only these two checks run in ValidName. Look-alikes are not among them: they are found
        // by comparing NameSkeleton's results.
        uspoof_setChecks(t.checker, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE, &status);
        uspoof_setRestrictionLevel(t.checker, USPOOF_HIGHLY_RESTRICTIVE);
        if (U_FAILURE(status)) throw std::runtime_error(std::string("Unicode's tables: ") + u_errorName(status));
        return t;
    }();
    return tables;
}

// At least four hexadecimal digits, as Unicode writes them: U+0041, but U+1F600 in full.
std::string CodePoint(UChar32 c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

bool OwnScript(UScriptCode script) {
    switch (script) {
        case USCRIPT_LATIN: case USCRIPT_GREEK: case USCRIPT_CYRILLIC: case USCRIPT_HAN:
        // Common and Inherited belong to no single script: they hold the digits, Japanese's long
        // vowel mark and most combining accents, which would otherwise be refused.
        case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA: case USCRIPT_COMMON: case USCRIPT_INHERITED:
            return true;
        default:
            return false;
    }
}

// "Latin and Cyrillic": the scripts of a name's letters, in order.
std::string ScriptsOf(const icu::UnicodeString& name) {
    std::vector<UScriptCode> seen;
    // Steps by whole code points, so a character stored as a surrogate pair is read once and not
    // as two halves.
    for (int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
        UErrorCode status = U_ZERO_ERROR;
        UScriptCode script = uscript_getScript(name.char32At(i), &status);
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || U_FAILURE(status)) continue;
        if (std::find(seen.begin(), seen.end(), script) == seen.end()) seen.push_back(script);
    }
    std::string words;
    for (size_t k = 0; k < seen.size(); ++k) {
        // With three scripts the separators are ", " and then " and ": "Latin, Greek and
        // Cyrillic".
        if (k > 0) words += k + 1 == seen.size() ? " and " : ", ";
        words += uscript_getName(seen[k]);
    }
    return words;
}

// Why one character has no place in a name; "" when it has.
std::string CharacterTrouble(UChar32 c) {
    // The tests go from the particular to the general, so that an invisible or unassigned
    // character is named as such and not merely as something other than a letter.
    const int8_t type = u_charType(c);
    if (type == U_UNASSIGNED) return "a name holds an unassigned character (" + CodePoint(c) + ")";
    if (type == U_PRIVATE_USE_CHAR) return "a name holds a private-use character (" + CodePoint(c) + ")";
    // The property catches what the types miss: the Hangul filler U+3164 counts as a letter but
    // shows as nothing.
    if (type == U_FORMAT_CHAR || type == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return "a name holds an invisible character (" + CodePoint(c) + ")";
    if (c != ' ' && (u_isUWhiteSpace(c) || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
                     type == U_PARAGRAPH_SEPARATOR))
        return "a name's spaces are plain spaces (U+0020), not " + CodePoint(c);
    if (c == ' ' || c == '-' || c == '_' || c == '.') return "";
    // Of the numbers only decimal digits pass: a superscript two or a Roman numeral sign has
    // another type and is refused here.
    const uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK;
    if (!(U_MASK(type) & mask)) return "a name holds only letters, digits, space and -_.";
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status) || !OwnScript(script))
        return std::string("a name is written in Latin, Greek, Cyrillic or Japanese, not ") +
               (U_FAILURE(status) ? "this script" : uscript_getName(script)) + " (" + CodePoint(c) + ")";
    return "";
}

}  // namespace

// Checks the shape first, then each character alone, then the normal forms of the whole text, and
// last the mix of scripts. Each refusal returns at once, so *why tells of the first trouble found.
bool ValidName(const std::string& name, std::string* why) {
    if (!sharing::NameShapeFits(name, why)) return false;
    const NameTables& t = Tables();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    bool letterOrDigit = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        *why = CharacterTrouble(c);
        if (!why->empty()) return false;
        // Marks and punctuation do not count, so "-_-" passes the character test but is refused
        // below.
        letterOrDigit = letterOrDigit || u_isalpha(c) || u_isdigit(c);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Must come before NFKC: an "e" followed by U+0301 fails both forms, and only this message
    // tells the player what to mend.
    if (!t.nfc->isNormalized(text, status))
        return *why = "a name's accents are written with their letters, as one character each (NFC)", false;
    if (!t.nfkc->isNormalized(text, status)) {
        // Normalises each character alone to find the one to name: full-width U+FF21 becomes "A",
        // so the message can show what to type. If none changes by itself, the general message
        // after the loop is given.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            const icu::UnicodeString one(text.char32At(i));
            icu::UnicodeString plain;
            t.nfkc->normalize(one, plain, status);
            if (plain == one) continue;
            std::string plainText;
            plain.toUTF8String(plainText);
            const bool ascii =
                std::all_of(plainText.begin(), plainText.end(), [](char c) { return c > ' ' && c < 127; });
            return *why = "a name holds " + CodePoint(text.char32At(i)) + ", a variant form of " +
                          (ascii ? "\"" + plainText + "\"" : std::string("another character")) +
                          " (full-width, ligature...): write it plain", false;
        }
        return *why = "a name is written in plain characters (NFKC)", false;
    }
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        // Space and the three signs are let through by name, since a name may hold them whatever
        // the identifier set says.
        if (c != ' ' && c != '-' && c != '_' && c != '.' && !t.recommended->contains(c))
            return *why = "a name holds " + CodePoint(c) + ", a character not in common use", false;
    }
    if (!letterOrDigit) return *why = "a name has a letter or a digit", false;
    // The result is a set of bits, one for each check that failed; 0 means that the name passed.
    const int32_t checks = uspoof_checkUnicodeString(t.checker, text, nullptr, &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("checking a name: ") + u_errorName(status));
    if (checks & USPOOF_RESTRICTION_LEVEL) return *why = "a name mixes scripts: " + ScriptsOf(text), false;
    if (checks & USPOOF_INVISIBLE) return *why = "a name holds the same mark twice over one letter", false;
    return true;
}

// The result is a key to compare, not a name to show: "m" becomes "rn" in it. Any change to these
// steps changes the keys, so skeletons made before and after it must not be compared.
std::string NameSkeleton(const std::string& name) {
    const NameTables& t = Tables();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString plain, skeleton;
    // NFKC comes first, so that full-width and plain spellings of a name end in the same skeleton.
    t.nfkc->normalize(icu::UnicodeString::fromUTF8(name), plain, status);
    uspoof_getSkeletonUnicodeString(t.checker, 0, plain, skeleton, &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("a name's skeleton: ") + u_errorName(status));
    std::string out;
    skeleton.toUTF8String(out);
    return out;
}

}  // namespace rserver
