// SPDX-License-Identifier: MIT
// records_file_test.cpp -- the records file: what is written reads back the
// same, every damaged, foreign or newer file is refused with its reason, two
// copies merge to the best of both, and a file damaged while the game runs
// is set aside rather than written over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "records/records_file.h"
#include "records/replay_file.h"
#include "platform/storage.h"
#include "records/store.h"
#include "test_support.h"

namespace {

using records::DecodeRecords;
using records::EncodeRecords;
using records::MergeRecords;
using records::Records;

// One record for each rain level, picked to cover the range of valid values: an ordinary best, a
// level played three times without a best (0 frames must go with the date "-"), and 2000000000 in
// both numbers. One more than that is refused as a count further down.
Records Sample() {
    Records r;
    r.level[0] = {2531, "2026-12-15", 12};
    r.level[1] = {0, "-", 3};
    r.level[2] = {2000000000u, "1999-01-31", 2000000000u};
    return r;
}

// The dates are compared as C strings, so bytes after the terminating zero don't matter. EXPECT
// rather than ASSERT lets one run report every field that differs, with the level named by the
// trace.
void ExpectSame(const Records& a, const Records& b) {
    for (int i = 0; i < records::kLevels; ++i) {
        SCOPED_TRACE(records::LevelName(i));
        EXPECT_EQ(a.level[i].bestFrames, b.level[i].bestFrames);
        EXPECT_STREQ(a.level[i].date, b.level[i].date);
        EXPECT_EQ(a.level[i].played, b.level[i].played);
    }
}

// The text with a check line made for it, as the game would write it.
std::string WithCheck(const std::string& body) {
    // "check ", eight hexadecimal digits, the newline and the terminating zero come to 16 bytes,
    // so 32 hold the line with room to spare. The sum covers the body alone, never the check line
    // itself.
    char check[32];
    std::snprintf(check, sizeof check, "check %08x\n",
                  records::Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    return body + check;
}

TEST(RecordsFile, WhatIsWrittenReadsBackTheSame) {
    std::string text = EncodeRecords(Sample());
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // these lines. It pins the exact layout of the first two levels and leaves the third to the
    // round trip below.
    EXPECT_EQ(text.rfind("PLUVIOTA RECORDS 1\nlight 2531 2026-12-15 12\nheavy 0 - 3\n", 0), 0u) << text;
    Records back;
    std::string why;
    ASSERT_TRUE(DecodeRecords(text.data(), text.size(), &back, &why)) << why;
    ExpectSame(back, Sample());
    // Nothing played at all, and a date without a best written as "-".
    Records none;
    // Level 1 now has a date but 0 best frames. Written out as it stands, the line would be
    // refused on reading, as the case "a date without a best" shows, so the round trip succeeds
    // only if the encoder puts "-" in its place.
    std::snprintf(none.level[1].date, sizeof none.level[1].date, "2026-01-01");
    text = EncodeRecords(none);
    ASSERT_TRUE(DecodeRecords(text.data(), text.size(), &back, &why)) << why;
    ExpectSame(back, Records{});
}

TEST(RecordsFile, LinesEndedInCrLfReadTheSame) {
    std::string text = EncodeRecords(Sample()), crlf;
    // The check line was computed over the text with bare newlines. Decoding this copy therefore
    // succeeds only if the added CRs are left out of the sum as well as out of the fields.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Records back;
    std::string why;
    ASSERT_TRUE(DecodeRecords(crlf.data(), crlf.size(), &back, &why)) << why;
    ExpectSame(back, Sample());
}

TEST(RecordsFile, DamagedForeignAndNewerFilesAreRefusedWithTheirReason) {
    const std::string good = EncodeRecords(Sample());
    // Everything before the last "check ", ending in the newline of the last level's line. Cases
    // below add their own ending to it, or none.
    const std::string body = good.substr(0, good.rfind("check "));
    std::string flipped = good;
    // 2531 becomes 3531, still a valid count on a well-formed line, so nothing but the check can
    // give the change away.
    flipped[good.find("2531")] = '3';
    // Cases built by WithCheck carry a correct check, so their refusal must come from the content.
    // The cuts fall at chosen places: the first line with its newline is 19 bytes, so 9 stops
    // inside it and 19 just after it, while dropping 3 bytes from the end takes the newline and
    // two digits of the check.
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"foreign", "<html>\n", "not a records file"},
        {"cut in its first line", good.substr(0, 9), "cut short"},
        {"cut after its first line", good.substr(0, 19), "cut short"},
        {"cut before its check", body, "cut short"},
        {"cut inside its check", good.substr(0, good.size() - 3), "cut short"},
        {"a byte changed", flipped, "damaged: its check does not match"},
        {"check not a number", body + "check zzzzzzzz\n", "damaged: its check is not a number"},
        {"a newer format", WithCheck("PLUVIOTA RECORDS 2\nlight 1 2030-01-01 1 more\n"),
         "made by a newer version of the game (records format 2)"},
        {"format 0", WithCheck("PLUVIOTA RECORDS 0\n"), "damaged: line 1 names no format"},
        {"format not a number", WithCheck("PLUVIOTA RECORDS one\n"), "damaged: line 1 names no format"},
        {"an unknown level", WithCheck("PLUVIOTA RECORDS 1\ndrizzle 1 2026-01-01 1\n"),
         "damaged: line 2 names no rain level"},
        {"a level twice", WithCheck("PLUVIOTA RECORDS 1\nlight 0 - 0\nlight 0 - 1\n"),
         "damaged: line 3 repeats the level light"},
        {"a field missing", WithCheck("PLUVIOTA RECORDS 1\nheavy 0 -\n"), "damaged: line 2 is not a level's record"},
        {"a field too many", WithCheck("PLUVIOTA RECORDS 1\nheavy 0 - 0 0\n"),
         "damaged: line 2 is not a level's record"},
        {"a negative count", WithCheck("PLUVIOTA RECORDS 1\nheavy 0 - -1\n"),
         "damaged: line 2 is not a level's record"},
        {"a count too large", WithCheck("PLUVIOTA RECORDS 1\nheavy 0 - 2000000001\n"),
         "damaged: line 2 is not a level's record"},
        {"a best without its date", WithCheck("PLUVIOTA RECORDS 1\nheavy 60 - 1\n"),
         "damaged: line 2 has no valid date"},
        {"a date without a best", WithCheck("PLUVIOTA RECORDS 1\nheavy 0 2026-01-01 1\n"),
         "damaged: line 2 has no valid date"},
        {"month 13", WithCheck("PLUVIOTA RECORDS 1\nheavy 60 2026-13-01 1\n"), "damaged: line 2 has no valid date"},
        {"larger than any records file", body + std::string(5000, '#') + "\n", "larger than any records file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Records out = Sample();
        std::string why;
        EXPECT_FALSE(DecodeRecords(c.text.data(), c.text.size(), &out, &why));
        EXPECT_EQ(why, c.reason);
        // Only a newer version's file is one to leave as it is.
        EXPECT_EQ(records::MadeByNewerGame(why), std::strcmp(c.what, "a newer format") == 0);
        ExpectSame(out, Sample());  // untouched
    }
}

TEST(RecordsFile, MergeKeepsEachLevelsBestAndTheLargerCount) {
    // Level 0 has the better best on one side and the larger count on the other, level 1 has a
    // best on one side only, and level 2 has equal bests.
    Records a, b;
    a.level[0] = {500, "2026-01-01", 4};
    b.level[0] = {400, "2026-02-02", 9};
    a.level[1] = {0, "-", 0};
    b.level[1] = {70, "2026-03-03", 1};
    a.level[2] = {300, "2026-04-04", 2};
    b.level[2] = {300, "2026-05-05", 2};
    // Both orders are tried because neither copy has precedence. For level 0 the count must be 9,
    // the larger of 4 and 9, and not their sum 13. The dates of level 2 differ under equal bests,
    // and which one wins is left open here.
    for (const Records& m : {MergeRecords(a, b), MergeRecords(b, a)}) {
        EXPECT_EQ(m.level[0].bestFrames, 500u);
        EXPECT_STREQ(m.level[0].date, "2026-01-01");  // the best's own date
        EXPECT_EQ(m.level[0].played, 9u);
        EXPECT_EQ(m.level[1].bestFrames, 70u);
        EXPECT_STREQ(m.level[1].date, "2026-03-03");
        EXPECT_EQ(m.level[1].played, 1u);
        EXPECT_EQ(m.level[2].bestFrames, 300u);
        EXPECT_EQ(m.level[2].played, 2u);
    }
    // Merging a copy with itself must change nothing; adding the counts would turn 4 into 8.
    ExpectSame(MergeRecords(a, a), a);
}

// The records file damaged by something else while the game runs: the save
// at the round's end sets it aside, says so, and writes the records; the
// backup stays as it was.
TEST(RecordsStore, FileDamagedDuringPlayIsSetAsideNotWrittenOver) {
    std::string folder = test::MakeTempDir();
    // Capturing starts before OpenRecords so that the count of lines at the end covers opening and
    // the ordinary saves too, which must print nothing.
    testing::internal::CaptureStderr();
    OpenRecords(folder.c_str());
    records::ReplayHeader h;
    h.level = 1;
    h.ending = records::kRoundEnded;
    h.claimedFrames = 600;
    // Forty equal bytes, not a real replay: the assertions here look only at the records, their
    // backup and the message.
    std::vector<unsigned char> replay(40, 7);
    EXPECT_TRUE(StoreRound(h, replay));
    StoreRound(h, replay);
    // Without this wait the backup might not be there yet to read, and a late save could replace
    // the damaged text that is about to be put in place.
    StorageFlush();  // saves are written behind the game's back
    const std::string backup = test::ReadFile(folder + "/records.txt.bak");
    ASSERT_NE(backup.find("heavy 600 "), std::string::npos) << backup;
    // This text has no check line either, yet the message expected below speaks of format 9, so
    // the format must be judged before the missing check is.
    const std::string damaged = "PLUVIOTA RECORDS 9\nfrom a newer game\n";
    test::WriteFile(folder + "/records.txt", damaged);
    h.claimedFrames = 700;
    EXPECT_TRUE(StoreRound(h, replay));
    std::string err = testing::internal::GetCapturedStderr();
    // The files are looked at only after closing, since the last save may still be on its way when
    // StoreRound returns.
    CloseRecords();

    EXPECT_EQ(test::ReadFile(folder + "/records.txt.damaged"), damaged);
    EXPECT_EQ(test::ReadFile(folder + "/records.txt.bak"), backup) << "the backup kept, not the damage in its place";
    std::string text = test::ReadFile(folder + "/records.txt");
    Records now;
    std::string why;
    ASSERT_TRUE(DecodeRecords(text.data(), text.size(), &now, &why)) << why;
    EXPECT_EQ(now.level[1].bestFrames, 700u);
    // Three calls of StoreRound make three plays. The count and the best come from what the
    // running game knows, as the damaged file on disk could supply neither.
    EXPECT_EQ(now.level[1].played, 3u);
    // One newline means one line of message in the whole run.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("records.txt: made by a newer version of the game (records format 9); kept aside as "
                       "records.txt.damaged"),
              std::string::npos)
        << err;
}

}  // namespace
