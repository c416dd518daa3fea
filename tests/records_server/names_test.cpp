// SPDX-License-Identifier: MIT
// names_test.cpp -- which names the server takes, why it refuses the others,
// and which names it counts as one because they look alike.
#include <gtest/gtest.h>

#include <string>

#include "records_server/names.h"
#include "sharing/name_shape.h"

namespace {

using rserver::NameSkeleton;
using rserver::ValidName;

// One row drives two tests: ValidName is run on it alone, then beside the game's NameShapeFits, so
// a new row is checked both ways. `what` serves only to name the row in a failure message.
struct NameCase {
    const char* what;
    // A std::string rather than a char pointer, because a name may hold a NUL: the last row gives
    // its length, 5, where a C string would end after "Yu".
    std::string name;
    // Looked for as a part of the refusal, so a row may give just the telling words, such as
    // "(NFC)". An empty string here would match any refusal and prove nothing.
    const char* why;  // nullptr: taken; else words of the refusal
};

const NameCase kNames[] = {
    // What players honestly type.
    {"Latin", "Yuki", nullptr},
    {"Latin with an accent", "Zo\u00eb", nullptr},
    {"Turkish dotless i, a letter of its own", "\u0131dle", nullptr},
    {"German sharp s", "Stra\u00dfe", nullptr},
    {"Greek alone", "\u03a3\u03bf\u03c6\u03af\u03b1", nullptr},
    {"Cyrillic alone", "\u042e\u043b\u044f", nullptr},
    {"hiragana", "\u3086\u304d", nullptr},
    {"katakana", "\u30e6\u30ad", nullptr},
    {"kanji", "\u96ea\u4e43", nullptr},
    {"kanji and kana", "\u96ea\u306e\u30e6\u30ad", nullptr},
    {"katakana with its long mark", "\u30e6\u30fc\u30ad", nullptr},
    {"kanji with its repeat mark", "\u4f50\u3005\u6728", nullptr},
    {"Japanese with Latin", "Yuki\u96ea", nullptr},
    {"a single space inside", "Yuki 2", nullptr},
    {"kanji with a space", "\u5c71\u7530 \u592a\u90ce", nullptr},
    {"the punctuation taken", "a.b-c_d", nullptr},
    {"digits alone", "2026", nullptr},
    {"16 characters", std::string(16, 'x'), nullptr},
    {"16 kanji", [] { std::string s; for (int i = 0; i < 16; ++i) s += "\u5c71"; return s; }(), nullptr},

    // Look-alikes.
    {"a Cyrillic \u0430 in a Latin name", "P\u0430ypal", "a name mixes scripts: Latin and Cyrillic"},
    {"a Greek \u03bf in a Latin name", "Y\u03bfki", "a name mixes scripts: Latin and Greek"},
    {"Latin, Greek and Cyrillic", "a\u03b1\u0430", "a name mixes scripts: Latin, Greek and Cyrillic"},
    {"Japanese with Cyrillic", "\u30e6\u30ad\u0430", "a name mixes scripts: Katakana and Cyrillic"},
    {"full-width Latin", "\uff39\uff55\uff4b\uff49", "a name holds U+FF39, a variant form of \"Y\""},
    {"full-width digits", "\uff11\uff12", "a name holds U+FF11, a variant form of \"1\""},
    {"half-width katakana", "\uff95\uff77", "a name holds U+FF95, a variant form of another character"},
    {"long s", "\u017fam", "a name holds U+017F, a variant form of \"s\""},
    {"a ligature", "\ufb01sh", "a name holds U+FB01, a variant form of \"fi\""},
    {"U+01C0 for l", "\u01c0uke", "a name holds U+01C0, a character not in common use"},
    {"an accent apart from its letter", "Zoe\u0308", "(NFC)"},
    {"a mark twice over one letter", "q\u0308\u0308", "the same mark twice"},

    // Space and invisible characters.
    {"two spaces, one on the page", "a  b", "a name has no two spaces in a row"},
    {"a leading space", " Yuki", "no space at either end"},
    {"a trailing space", "Yuki ", "no space at either end"},
    {"a no-break space", "a\u00a0b", "plain spaces (U+0020), not U+00A0"},
    {"an ideographic space", "\u96ea\u3000\u4e43", "plain spaces (U+0020), not U+3000"},
    {"a zero-width space alone", "\u200b", "an invisible character (U+200B)"},
    {"a zero-width joiner inside", "Yu\u200dki", "an invisible character (U+200D)"},
    {"a soft hyphen", "Yu\u00adki", "an invisible character (U+00AD)"},
    {"a right-to-left mark", "Yuki\u200f", "an invisible character (U+200F)"},
    {"Hangul filler, a letter that shows nothing", "\u3164", "an invisible character (U+3164)"},
    {"a variation selector", "Yuki\ufe0f", "an invisible character (U+FE0F)"},
    {"a tab", "tab\tname", "no control character"},
    {"a line feed", "new\nline", "no control character"},
    {"a C1 control", "Yuki\u0085", "no control character"},
    {"a private-use character", "Yuki\ue000", "a private-use character (U+E000)"},

    // Not a name.
    {"empty", "", "a name has 1 to 16 characters"},
    {"17 characters", std::string(17, 'x'), "a name has 1 to 16 characters"},
    {"an em dash alone", "\u2014", "only letters, digits, space and -_."},
    {"punctuation alone", "-_.", "a name has a letter or a digit"},
    {"a dot alone", ".", "a name has a letter or a digit"},
    {"unassigned U+0378", "a\u0378", "an unassigned character (U+0378)"},
    {"unassigned U+03A2 among Greek letters", "\u03a3\u03a2", "an unassigned character (U+03A2)"},
    {"unassigned beyond the planes in use", "a\U000E0FFF", "unassigned character (U+E0FFF)"},
    {"markup", "<script>", "only letters, digits, space and -_."},
    {"an emoji", "emoji\U0001F600", "only letters, digits, space and -_."},
    {"a superscript digit", "x\u00b2", "only letters, digits, space and -_."},
    {"another script", "\uc720\ud0a4", "not Hangul (U+C720)"},
    {"Arabic", "\u064a\u0648\u0643\u064a", "not Arabic (U+064A)"},
    {"a slash", "a/b", "only letters, digits, space and -_."},

    // Bytes that are not UTF-8.
    {"a stray continuation byte", "\x80", "not valid UTF-8"},
    {"cut short", "Yuki\xe3\x81", "not valid UTF-8"},
    {"overlong /", "\xc0\xaf", "not valid UTF-8"},
    {"a surrogate", "\xed\xa0\x80", "not valid UTF-8"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "not valid UTF-8"},
    {"a NUL inside", std::string("Yu\0ki", 5), "no control character"},
};

// Uses EXPECT throughout, so one wrong row doesn't hide those after it.
TEST(Names, TakesHonestNamesAndRefusesLookAlikesWithOneLineWhy) {
    for (const NameCase& c : kNames) {
        std::string why;
        const bool taken = ValidName(c.name, &why);
        // Rows without a reason must leave here: the search below would otherwise be handed a null
        // pointer.
        if (!c.why) {
            EXPECT_TRUE(taken) << c.what << ": refused, " << why;
            continue;
        }
        EXPECT_FALSE(taken) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        // The reason must stay one line even for the name "new\nline", so a refusal can't repeat a
        // raw line feed from the name.
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.what;
    }
}

// The game checks what it can without Unicode's tables; it must never refuse
// a name the server would take, and where it refuses, it says what the
// server would have said.
TEST(Names, TheGameRefusesNothingTheServerTakes) {
    // Runs over the same table, the malformed and the empty names included, so the game's check
    // meets the same hard input as the server's.
    for (const NameCase& c : kNames) {
        std::string serverWhy, gameWhy;
        const bool server = ValidName(c.name, &serverWhy);
        const bool game = sharing::NameShapeFits(c.name, &gameWhy);
        // The rule runs one way. A name the server refuses may still pass the game's check, and
        // such a row is let through without a word.
        if (server) {
            EXPECT_TRUE(game) << c.what << ": the game says " << gameWhy;
        }
        if (!game) {
            // Compared whole, not in part as with the table's words: both sides must give the
            // identical sentence. If the two checks find different faults first in a name that has
            // several, this fails, so the order of their checks matters too.
            EXPECT_EQ(gameWhy, serverWhy) << c.what;
        }
    }
}

// Both texts go to NameSkeleton without passing ValidName, so a row may hold text that is no valid
// name, such as U+01C0 alone or full-width letters.
struct Pair {
    const char* what;
    const char* a;
    const char* b;
    bool same;
};

// Equal skeletons chain: capital I, digit 1 and U+01C0 are each matched with l, so all of them
// fall together. The rows marked false guard the other side, where folding too much would make
// "Yuki" and "yuki", or "Zoe" and its accented form, one name.
const Pair kPairs[] = {
    {"a Cyrillic \u0430", "paypal", "p\u0430ypal", true},
    {"U+01C0 and l", "l", "\u01c0", true},
    {"rn and m", "rn", "m", true},
    {"capital I and l", "Iris", "lris", true},
    {"digit 1 and l", "1ee7", "lee7", true},
    {"O and 0", "B0B", "BOB", true},
    {"dotless i", "idle", "\u0131dle", true},
    {"Greek capitals and Latin", "ABE", "\u0391\u0392\u0395", true},
    {"Cyrillic alone that reads as Latin", "pop", "\u0440\u043e\u0440", true},
    {"full-width, by NFKC", "Yuki", "\uff39\uff55\uff4b\uff49", true},
    {"long s, by NFKC", "sam", "\u017fam", true},
    {"an accent apart or joined", "Zo\u00eb", "Zoe\u0308", true},
    {"another name", "Yuki", "Yuko", false},
    {"case is not a look-alike", "Yuki", "yuki", false},
    {"an accent is not nothing", "Zoe", "Zo\u00eb", false},
    {"hiragana and katakana", "\u3086\u304d", "\u30e6\u30ad", false},
    {"space and no space", "Yuki 2", "Yuki2", false},
};

TEST(Names, LookAlikesShareASkeletonAndOtherNamesDoNot) {
    for (const Pair& p : kPairs) {
        // Only the skeletons are compared, never the names, because a look-alike is defined here
        // as an equal skeleton.
        const std::string a = NameSkeleton(p.a), b = NameSkeleton(p.b);
        if (p.same) {
            EXPECT_EQ(a, b) << p.what;
        } else {
            EXPECT_NE(a, b) << p.what;
        }
        // Without this, a NameSkeleton that returned nothing for both texts would satisfy the rows
        // marked same. Checking one side is enough there, since the other has just been found
        // equal.
        EXPECT_FALSE(a.empty()) << p.what;
    }
}

// The players' table keys names by skeleton: a key must be the same for
// another spelling of the same text (an accent
// apart from its letter, full-width for plain). A skeleton is not always
// its own skeleton (U+048B's is not), so a key is always made from a name.
TEST(Names, ASkeletonIsTheSameForEverySpellingOfAName) {
    // Each pair is one text written two ways: U+30AB followed by the voiced mark U+3099 composes
    // to U+30AC, and the ligature U+FB01 stands for the two letters "fi".
    const struct {
        const char* name;
        const char* spelling;
    } kSpellings[] = {
        {"Zo\u00eb", "Zoe\u0308"},
        {"\u30ac\u30e9", "\u30ab\u3099\u30e9"},
        {"Yuki", "\uff39\uff55\uff4b\uff49"},
        {"\u30ab\u30ad", "\uff76\uff77"},
        {"fish", "\ufb01sh"},
    };
    for (const auto& s : kSpellings) {
        std::string why;
        EXPECT_TRUE(ValidName(s.name, &why)) << s.name << ": " << why;
        // The spelling is refused as a name, yet must give the same key. So the equality below has
        // to come from NameSkeleton itself and can't lean on ValidName having turned such text
        // away.
        EXPECT_FALSE(ValidName(s.spelling, &why)) << s.spelling;
        EXPECT_EQ(NameSkeleton(s.spelling), NameSkeleton(s.name)) << s.name;
    }
}

}  // namespace
