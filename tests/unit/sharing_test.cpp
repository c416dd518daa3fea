// SPDX-License-Identifier: MIT
// sharing_test.cpp -- the sharing client's own parts: SHA-256 and HMAC
// against published vectors, the JSON reader against what a hostile server
// may send, and the sharing file written, read back and refused when
// damaged.
#include <gtest/gtest.h>

#include <string>

#include "sharing/byte_text.h"
#include "sharing/json.h"
#include "sharing/sha256.h"
#include "sharing/sharing_file.h"

namespace {

using sharing::JsonValue;

// The messages cover the empty input, a single block, 56 bytes whose padding spills into a second
// block, and a million bytes, exactly 15625 blocks of 64.
TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        sharing::Sha256Digest d = sharing::Sha256(c.message.data(), c.message.size());
        EXPECT_EQ(sharing::Hex(d.bytes), c.digest) << c.message.size() << " bytes";
    }
}

TEST(Sha256, LengthsAroundABlockEnd) {
    // Where the padding and the length fall on either side of a block's end.
    struct Case {
        // SHA-256 appends at least 9 bytes, a marker and an 8-byte length, and fills up to a
        // multiple of 64. So 55 bytes still fit one block while 56 need a second, and likewise 119
        // fit two while 120 need a third. 63, 64 and 65 lie around the end of the data's own first
        // block.
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
        {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
        {119, "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
        {120, "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
        {128, "24da1b81d0b16df6428eee73c69fcb2a93c76bc6df706f0c6670fe6bfe800464"},
    };
    for (const Case& c : cases) {
        std::string message(c.length, 'x');
        EXPECT_EQ(sharing::Hex(sharing::Sha256(message.data(), message.size()).bytes), c.digest) << c.length;
    }
}

TEST(Sha256, HmacOfAKeyLongerThanABlockIsHmacOfItsDigest) {
    // HMAC with a key longer than a block hashes the key first: the same
    // bytes through two paths must agree at every length near a block end.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        // The added 70 makes keys of 125 to 198 bytes, all longer than the 64-byte block, so each
        // is hashed before use. The 32-byte digest given directly as a key is short enough to be
        // used as it is.
        std::string key(n + 70, 'k');
        sharing::Sha256Digest hashedKey = sharing::Sha256(key.data(), key.size());
        sharing::Sha256Digest viaLong = sharing::HmacSha256(key.data(), key.size(), "m", 1);
        sharing::Sha256Digest viaHashed = sharing::HmacSha256(hashedKey.bytes, 32, "m", 1);
        EXPECT_EQ(sharing::Hex(viaLong.bytes), sharing::Hex(viaHashed.bytes)) << n;
    }
}

TEST(HmacSha256, Rfc4231Vectors) {
    // The three keys take different ways in: 20 and 4 bytes are shorter than a block and filled up
    // with zeros, while the 131 bytes further down are hashed first.
    std::string key1(20, '\x0b');
    EXPECT_EQ(sharing::Hex(sharing::HmacSha256(key1.data(), key1.size(), "Hi There", 8).bytes),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(sharing::Hex(sharing::HmacSha256("Jefe", 4, "what do ya want for nothing?", 28).bytes),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    std::string key6(131, '\xaa');
    std::string data6 = "Test Using Larger Than Block-Size Key - Hash Key First";
    EXPECT_EQ(sharing::Hex(sharing::HmacSha256(key6.data(), key6.size(), data6.data(), data6.size()).bytes),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Base64Url, PaddingFreeAndUrlSafe) {
    EXPECT_EQ(sharing::Base64Url("", 0), "");
    EXPECT_EQ(sharing::Base64Url("f", 1), "Zg");
    EXPECT_EQ(sharing::Base64Url("fo", 2), "Zm8");
    EXPECT_EQ(sharing::Base64Url("foo", 3), "Zm9v");
    // The bytes FB FF split into the 6-bit groups 62, 63 and 60. The first two are written "+" and
    // "/" in ordinary Base64, so this is the case that tells the URL alphabet apart.
    EXPECT_EQ(sharing::Base64Url("\xfb\xff", 2), "-_8");
}

TEST(Json, ReadsWhatTheServerAnswers) {
    JsonValue v;
    std::string why;
    ASSERT_TRUE(sharing::ParseJson(
        R"({"level": "torrential", "records": [{"place": 1, "name": "\u7531\u7d00 \ud83c\udf27", "frames": 685,)"
        R"( "seconds": 11.42, "verified": true, "live": false, "x": null}]} )",
        &v, &why))
        << why;
    ASSERT_EQ(v.Get("records")->items.size(), 1u);
    // A reference into v, so v has to stay unchanged while r is in use.
    const JsonValue& r = v.Get("records")->items[0];
    EXPECT_EQ(r.Integer("place"), 1);
    EXPECT_EQ(r.Integer("frames"), 685);
    // A getter falls back to a default instead of failing when the member is missing or of another
    // kind. Here that is -1, which a caller cannot tell from a real -1 unless it passes a fallback
    // of its own, as the last check does with 7.
    EXPECT_EQ(r.Integer("seconds"), -1) << "not a whole number";
    EXPECT_EQ(r.String("name"), "由紀 \xf0\x9f\x8c\xa7");
    EXPECT_TRUE(r.Bool("verified"));
    EXPECT_EQ(r.String("frames", "none"), "none") << "a number is no string";
    EXPECT_EQ(v.Integer("missing", 7), 7);
}

TEST(Json, RefusesWhatIsNotJson) {
    // Several of these are things a lenient reader would let through: text after the closing
    // brace, a number with a leading zero, a number too large for a double, an unquoted name, a
    // raw control character, half a surrogate pair and a trailing comma.
    const char* cases[] = {
        "",
        "<html>502 Bad Gateway</html>",
        "{\"id\": 7",
        "{\"id\": 7}}",
        "{\"id\": 07}",
        "{\"id\": 1e999}",
        "{id: 7}",
        "{\"a\": \"\x01\"}",
        "{\"a\": \"\\ud800\"}",
        "{\"a\": \"\\x41\"}",
        "[1, 2,]",
        "tru",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    };
    for (const char* text : cases) {
        JsonValue v;
        std::string why;
        EXPECT_FALSE(sharing::ParseJson(text, &v, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

// A \u escape is exactly four hexadecimal digits: strtoul's leading space,
// sign and 0x are no part of it. Strings hold UTF-8 alone, and an object
// that names a member twice reads as the server's JSON library reads it,
// the last one standing.
TEST(Json, EscapesAndUtf8) {
    // Marks a case that must be refused. None of the accepted cases decodes to this text, so it
    // can't be mistaken for a result.
    const std::string kRefused = "(refused)";
    // The expected text is a std::string because a decoded string may contain a zero byte: "a\0b"
    // is given with its length 3, where a plain literal would end after the a. The pair D83C DF27
    // combines to 0x10000 + 0x3C * 0x400 + 0x327 = 0x1F327, which is four bytes in UTF-8.
    struct Case {
        const char* json;
        std::string text;
    } cases[] = {
        {R"("\u0041\u00e9\u7531")", "A\xc3\xa9\xe7\x94\xb1"},
        {R"("\uD83C\uDF27")", "\xf0\x9f\x8c\xa7"},
        {R"("\uffff")", "\xef\xbf\xbf"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"\xe7\x94\xb1\xf0\x9f\x8c\xa7\"", "\xe7\x94\xb1\xf0\x9f\x8c\xa7"},
        {R"("\u 041")", kRefused},
        {R"("\u+041")", kRefused},
        {R"("\u-001")", kRefused},
        {R"("\u0x41")", kRefused},
        {R"("\u004")", kRefused},
        {R"("\u004G")", kRefused},
        {R"("\ud83c")", kRefused},
        {R"("\ud83cx")", kRefused},
        {R"("\ud83c\u0041")", kRefused},
        {R"("\udf27\ud83c")", kRefused},
        {R"("\ud83c\u+f27")", kRefused},
        {"\"\xff\"", kRefused},
        {"\"\xc3\"", kRefused},
        {"\"\xc0\x80\"", kRefused},          // overlong
        {"\"\xed\xa0\x80\"", kRefused},      // a surrogate in UTF-8
        {"\"\xf4\x90\x80\x80\"", kRefused},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        JsonValue v;
        std::string why;
        bool ok = sharing::ParseJson(c.json, &v, &why);
        if (c.text != kRefused) {
            // ASSERT, since v.text means nothing to compare if the parse failed.
            ASSERT_TRUE(ok) << c.json << ": " << why;
            EXPECT_EQ(v.text, c.text) << c.json;
        } else {
            EXPECT_FALSE(ok) << c.json << " read as " << v.text;
            EXPECT_FALSE(why.empty()) << c.json;
        }
    }
    JsonValue v;
    std::string why;
    ASSERT_TRUE(sharing::ParseJson(R"({"id": 1, "id": 2})", &v, &why)) << why;
    EXPECT_EQ(v.Integer("id"), 2);
}

// Level 0 has been verified, level 1 keeps its defaults and level 2 was rejected with a reason.
// That reason contains a newline on purpose: the file has one line per level, so the encoder must
// not write it through.
sharing::SharingFile Sample() {
    sharing::SharingFile f;
    f.key = std::string(43, 'A');
    f.server = "https://records.example.org/pluviota";
    f.name = "Yuki Ono";
    f.autoShare = true;
    f.level[0] = {685, sharing::kShareVerified, 7, 3, ""};
    f.level[2] = {3913, sharing::kShareRejected, 9, 0, "goes astray at pass 600\n(its check)"};
    return f;
}

TEST(SharingFile, ReadsBackWhatWasWritten) {
    std::string text = sharing::EncodeSharing(Sample());
    sharing::SharingFile back;
    std::string why;
    // The expected values are mostly those put in, with the exception of the reason: its newline
    // comes back as a space.
    ASSERT_TRUE(sharing::DecodeSharing(text.data(), text.size(), &back, &why)) << why;
    EXPECT_EQ(back.key, Sample().key);
    EXPECT_EQ(back.server, Sample().server);
    EXPECT_EQ(back.name, "Yuki Ono");
    EXPECT_TRUE(back.autoShare);
    EXPECT_EQ(back.level[0].frames, 685u);
    EXPECT_EQ(back.level[0].state, sharing::kShareVerified);
    EXPECT_EQ(back.level[0].round, 7);
    EXPECT_EQ(back.level[0].place, 3);
    EXPECT_EQ(back.level[1].state, sharing::kShareNone);
    EXPECT_EQ(back.level[2].reason, "goes astray at pass 600 (its check)") << "a reason is one line";
    // An editor's CR LF reads the same.
    std::string crlf;
    // As in the records file, the check belongs to the text with bare newlines, so it matches only
    // if the CRs are not counted.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(sharing::DecodeSharing(crlf.data(), crlf.size(), &back, &why)) << why;
    EXPECT_EQ(back.name, "Yuki Ono");
}

// What an editor can put in the file and the writer cannot write (a lone
// CR, another control character, spaces around a value, a name past its
// 64 bytes) reads as the writer would write it: read, written and read
// again, the file says the same.
TEST(SharingFile, ReadsAsItWouldBeWritten) {
    // Each case is one line of a file and the three texts it should leave behind; fields the line
    // does not set stay empty. Control characters count as spaces, runs of spaces shrink to one,
    // the ends are trimmed, and a lone "-" stands for nothing. The tab between the two words of
    // the name therefore becomes a single space, and a reason of 200 bytes is cut to 160.
    struct Case {
        std::string line;
        std::string server, name, reason;
    } cases[] = {
        {"level light 0 none 0 0 a\rb", "", "", "a b"},
        {"level light 0 none 0 0  - ", "", "", ""},
        {"level light 0 none 0 0 \x7f", "", "", ""},
        {"level light 0 none 0 0 " + std::string(200, 'r'), "", "", std::string(160, 'r')},
        {"name  Yuki\tOno ", "", "Yuki Ono", ""},
        {"name " + std::string(70, 'n'), "", std::string(64, 'n'), ""},
        {"name  - ", "", "", ""},
        {"server https://a.example\x01/ ", "https://a.example /", "", ""},
    };
    for (const Case& c : cases) {
        std::string body = "PLUVIOTA SHARING 1\n" + c.line + "\n";
        // The check is made for the edited body, so the odd characters reach the parser instead of
        // being refused as damage.
        std::string text = body + records::CheckLine(body);
        sharing::SharingFile read, back;
        std::string why;
        ASSERT_TRUE(sharing::DecodeSharing(text.data(), text.size(), &read, &why)) << c.line << ": " << why;
        EXPECT_EQ(read.server, c.server) << c.line;
        EXPECT_EQ(read.name, c.name) << c.line;
        EXPECT_EQ(read.level[0].reason, c.reason) << c.line;
        // Writing what was read and reading it again must change nothing. If trimming or cutting
        // happened only while writing, the first reading would differ from the second.
        std::string again = sharing::EncodeSharing(read);
        ASSERT_TRUE(sharing::DecodeSharing(again.data(), again.size(), &back, &why)) << why;
        EXPECT_EQ(back.server, read.server) << c.line;
        EXPECT_EQ(back.name, read.name) << c.line;
        EXPECT_EQ(back.level[0].reason, read.level[0].reason) << c.line;
    }
}

TEST(SharingFile, RefusesDamagedFilesWithTheirReason) {
    const std::string good = sharing::EncodeSharing(Sample());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        // The text searched for must occur in the good file: otherwise find returns npos and
        // replace throws std::out_of_range.
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // The changed name has the same length and is valid in itself, so only the check betrays it.
    // Changing the format to 2 spoils the check as well, yet the newer format is the reason
    // expected, so the format is judged first.
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {good.substr(0, 10), "cut short"},
        {good.substr(0, good.size() - 5), "cut short"},
        {"PLUVIOTA RECORDS 1\n", "not a sharing file"},
        {replaced("Yuki Ono", "Yuki Oni"), "its check does not match"},
        {replaced("SHARING 1", "SHARING 2"), "made by a newer version of the game (sharing format 2)"},
        {std::string(5000, 'x'), "larger than any sharing file"},
    };
    for (const Case& c : cases) {
        sharing::SharingFile out;
        std::string why;
        EXPECT_FALSE(sharing::DecodeSharing(c.text.data(), c.text.size(), &out, &why)) << c.reason;
        // A search and not a comparison, because the message may say more than the part given in
        // the table.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(SharingFile, OneLineNeverCutsACharacter) {
    std::string name = "由紀由紀由紀";  // three bytes each
    // Limits 1 and 2 are too small for a single character and give an empty string; limit 5 gives
    // one character of 3 bytes. A size that is no multiple of 3 would mean a character was split.
    for (size_t limit = 1; limit <= name.size(); ++limit) {
        std::string cut = sharing::OneLine(name, limit);
        EXPECT_EQ(cut.size() % 3, 0u) << limit;
        EXPECT_LE(cut.size(), limit);
    }
    // The literal is split before the c because a hexadecimal escape takes in all the hex digits
    // that follow, and c is one of them.
    EXPECT_EQ(sharing::OneLine("  a\tb\x7f" "c\r\n "), "a b c");
    // A cut that falls among spaces leaves none at the end: the line is
    // what it would be if made one line again.
    EXPECT_EQ(sharing::OneLine("abc" + std::string(70, '\0') + "d", 64), "abc");
    EXPECT_EQ(sharing::OneLine("ab  cd", 3), "ab");
}

}  // namespace
