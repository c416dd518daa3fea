// SPDX-License-Identifier: MIT
// replay_file_test.cpp -- replay files: what is recorded plays back pass for
// pass, an hour of busy play stays small, and every kind of damaged or
// foreign file is refused with its own reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/replay_file.h"

namespace {

using records::DecodeReplay;
using records::Replay;
using records::ReplayHeader;
using records::ReplayRecorder;

// Room for any replay, as the game keeps it: static, so recording allocates
// nothing.
unsigned char gRuns[records::kMaxReplayBytes];
// Integer division is enough because a check is added only when a full stretch of
// kReplayCheckEvery passes is complete. Both buffers are shared by the calls of Record, so what a
// recorder holds there lasts until the next one starts; the encoded vector is what a test keeps.
uint32_t gChecks[records::kMaxReplayPasses / records::kReplayCheckEvery];

// Passes count from 1 and the vector from 0, so the keys of pass p are keys[p - 1]. There is one
// check for each full kReplayCheckEvery passes, and none for a remainder.
struct Session {
    std::vector<uint8_t> keys;  // of passes 1..n
    std::vector<uint32_t> checks;
};

// Keys that change every few passes, as a player's do; deterministic.
Session BusySession(uint32_t passes, uint32_t longestHold) {
    Session s;
    // A xorshift generator: three shifts and xors per step. Its state must not start at 0, because
    // 0 would stay 0 and the keys would never change.
    uint32_t state = 2463534242u;
    while (s.keys.size() < passes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // A hold lasts 1 to longestHold passes. Two holds in a row can draw the same keys, in
        // which case they form one longer run in the file.
        uint32_t hold = 1 + state % longestHold;
        // The five keys and the loads-pending bit.
        uint8_t keys = static_cast<uint8_t>((state >> 8) % 64);
        for (uint32_t i = 0; i < hold && s.keys.size() < passes; ++i) s.keys.push_back(keys);
    }
    // The values are arbitrary, as no game runs here; the unsigned product simply wraps at 32
    // bits. As the multiplier is odd, different passes give different values, so checks stored in
    // the wrong order are noticed.
    for (uint32_t p = records::kReplayCheckEvery; p <= passes; p += records::kReplayCheckEvery)
        s.checks.push_back(p * 2654435761u);
    return s;
}

// The fields have different values, so two that change places on the way through a file show up.
// The round must lie inside the session: tests with very short sessions replace roundStartPass and
// claimedFrames, and the number of passes is filled in by the encoder.
ReplayHeader Header() {
    ReplayHeader h;
    h.simulationVersion = 7;
    h.level = 2;
    h.ending = records::kRoundLeft;
    h.roundIndex = 3;
    h.roundStartPass = 100;
    h.claimedFrames = 50;
    return h;
}

// Feeds the recorder as a game would, pass by pass, with each check straight after the pass that
// completes its stretch. Running out of room fails the test, since what comes back would then not
// be the whole session.
std::vector<unsigned char> Record(const Session& s, const ReplayHeader& h) {
    ReplayRecorder recorder(gRuns, sizeof gRuns, gChecks, sizeof gChecks / sizeof gChecks[0]);
    size_t check = 0;
    for (size_t i = 0; i < s.keys.size(); ++i) {
        recorder.AddPass(s.keys[i]);
        if ((i + 1) % records::kReplayCheckEvery == 0) recorder.AddCheck(s.checks[check++]);
    }
    EXPECT_FALSE(recorder.Full());
    return recorder.Encode(h);
}

// Success is turned into the text "accepted", so a table can hold good and bad files in one column
// and a failing test prints the actual reason.
std::string Refusal(const std::vector<unsigned char>& bytes) {
    Replay r;
    std::string why;
    if (DecodeReplay(bytes.data(), bytes.size(), &r, &why)) return "accepted";
    return why;
}

// Lowest byte first, whatever the machine's own order: 1501 is 0x5DD and becomes DD 05 00 00. The
// vector must already hold all four bytes.
void Write32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// After an edit, the checksum made right again: the edit itself must be caught.
void Reseal(std::vector<unsigned char>* b) { Write32(b, b->size() - 4, records::Crc32(b->data(), b->size() - 4)); }

TEST(ReplayFile, PlaysBackEveryPassAndCheckAsRecorded) {
    // The lengths run from a single pass through both neighbours of 600 to a long session that
    // ends in an incomplete stretch.
    for (uint32_t passes : {1u, 599u, 600u, 601u, 12345u}) {
        Session s = BusySession(passes, 20);
        ReplayHeader h = Header();
        // Halves and thirds keep the round inside the session at each length: with 12345 passes it
        // starts at 4115 and 6172 frames later is at 10287. With one pass both are 0.
        h.claimedFrames = passes / 2;
        h.roundStartPass = passes / 3;
        std::vector<unsigned char> bytes = Record(s, h);
        Replay r;
        std::string why;
        ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), &r, &why)) << why;
        // Nobody set this field in h; it comes from the number of AddPass calls.
        EXPECT_EQ(r.header.sessionPasses, passes);
        EXPECT_EQ(r.header.simulationVersion, 7);
        EXPECT_EQ(r.header.level, 2);
        EXPECT_EQ(r.header.ending, records::kRoundLeft);
        EXPECT_EQ(r.header.roundIndex, 3u);
        EXPECT_EQ(r.header.roundStartPass, passes / 3);
        EXPECT_EQ(r.header.claimedFrames, passes / 2);
        EXPECT_EQ(r.checks, s.checks);
        records::ReplayCursor cursor(r);
        // ASSERT stops at the first wrong pass, as one slipped run would otherwise fail thousands
        // of times.
        for (uint32_t p = 1; p <= passes; ++p) ASSERT_EQ(cursor.KeysAt(p), s.keys[p - 1]) << "pass " << p;
        EXPECT_EQ(cursor.KeysAt(passes + 1), 0) << "past the end, no keys";
    }
}

TEST(ReplayFile, AnHourOfBusyPlayFitsIn64KiB) {
    // Keys changing about five times a second for an hour.
    Session s = BusySession(60 * 60 * 60, 24);
    std::vector<unsigned char> bytes = Record(s, Header());
    EXPECT_LE(bytes.size(), 64u * 1024) << bytes.size() << " bytes";
    EXPECT_EQ(Refusal(bytes), "accepted");
}

TEST(ReplayFile, DamagedAndForeignFilesAreRefusedWithTheirReason) {
    const std::vector<unsigned char> good = Record(BusySession(1500, 20), Header());
    ASSERT_EQ(Refusal(good), "accepted");
    // The length of the key runs sits in bytes 32 to 35, lowest first, and the runs themselves
    // start at byte 36. The edits below use it to find the last run and what follows the runs.
    const size_t runBytes = good[32] | good[33] << 8 | good[34] << 16 | good[35] << 24;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    // Each case edits its own copy of the good file. Without resealing, the checksum is what
    // should catch the edit; with it, the checksum is right again and the field's own test has to.
    auto edited = [&](auto edit, bool reseal) {
        std::vector<unsigned char> b = good;
        edit(&b);
        if (reseal) Reseal(&b);
        return b;
    };
    cases.push_back({"empty", {}, "not a replay file"});
    cases.push_back({"a picture under its name", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13},
                     "not a replay file"});
    cases.push_back({"only its magic", {good.begin(), good.begin() + 8}, "cut short"});
    cases.push_back({"cut inside the header", {good.begin(), good.begin() + 30}, "cut short"});
    cases.push_back({"cut inside the keys", {good.begin(), good.begin() + 60}, "cut short"});
    cases.push_back({"last byte missing", {good.begin(), good.end() - 1}, "cut short"});
    // The reason is the surplus and not the checksum, so the length the header implies must be
    // compared with the file's before the sum is.
    cases.push_back({"a byte added", edited([](auto* b) { b->push_back(0); }, false),
                     "damaged: bytes after its end"});
    cases.push_back({"a key flipped", edited([](auto* b) { (*b)[40] ^= 1; }, false),
                     "damaged: its checksum does not match"});
    cases.push_back({"a check flipped", edited([&](auto* b) { (*b)[36 + runBytes] ^= 0x80; }, false),
                     "damaged: its checksum does not match"});
    cases.push_back({"a newer format", edited([](auto* b) { (*b)[8] = 2; }, true),
                     "made by a newer version of the game (replay format 2)"});
    cases.push_back({"more than 24 hours", edited([](auto* b) { Write32(b, 28, records::kMaxReplayPasses + 1); }, true),
                     "claims more than 24 hours of play"});
    // Levels are 0 to 2, which makes 3 the first value out of range.
    cases.push_back({"a rain level that does not exist", edited([](auto* b) { (*b)[12] = 3; }, true),
                     "damaged: no such rain level"});
    cases.push_back({"an end of a round that does not exist", edited([](auto* b) { (*b)[13] = 2; }, true),
                     "damaged: no such end of a round"});
    cases.push_back({"a reserved byte set", edited([](auto* b) { (*b)[15] = 1; }, true),
                     "damaged: a reserved field is set"});
    // 1501 is one more than the session's 1500 passes, the smallest excess there is.
    cases.push_back({"a round longer than its session",
                     edited([](auto* b) { Write32(b, 24, 1501); }, true), "damaged: the round lies outside the session"});
    // The runs still cover 1500 passes while the header now says 1499. The round from Header()
    // fits either way, so only the comparison of keys with passes can refuse the file.
    cases.push_back({"fewer passes than its keys", edited([](auto* b) { Write32(b, 28, 1499); }, true),
                     "damaged: more keys than passes"});
    cases.push_back({"a key run cut in its middle", edited([&](auto* b) {
                         // The last run's number ends in a byte that says more follows.
                         (*b)[36 + runBytes - 1] |= 0x80;
                     }, true),
                     "damaged: a key run is cut"});
    // It begins with a complete good file, so by content it would have bytes after its end. The
    // size must be looked at first for the expected reason to come out.
    std::vector<unsigned char> huge(records::kMaxReplayBytes + 1, 0);
    std::memcpy(huge.data(), good.data(), good.size());
    cases.push_back({"over 4 MB", huge, "over 4 MB, larger than any replay"});
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.bytes), c.reason) << c.name;
}

// A file of the given key-run bytes, covering `passes`, its checks zero and
// its checksum right: what a re-encoder would write.
std::vector<unsigned char> WithRuns(const std::vector<unsigned char>& runs, uint32_t passes) {
    // An ordinary replay is encoded first, so header, checks and layout come from the real
    // encoder; then its key runs are swapped for the given bytes. Those may be malformed, which
    // EncodeReplay could not be asked to write.
    Replay r;
    r.header = Header();
    r.header.claimedFrames = 1;
    r.header.roundStartPass = 1;
    r.runs.push_back({passes, 0});
    r.checks.assign(passes / records::kReplayCheckEvery, 0);
    std::vector<unsigned char> b = records::EncodeReplay(r);
    const size_t before = b.size() - 4 - 4 * r.checks.size();
    // The low byte of the length is enough: a 32-bit number split into groups of 7 bits needs no
    // more than 5 bytes.
    const size_t runBytes = b[32];  // the one run above, at most 5 bytes
    b.erase(b.begin() + 36, b.begin() + 36 + runBytes);
    b.insert(b.begin() + 36, runs.begin(), runs.end());
    // The stored length has to follow the swap, or the decoder would look for the checks in the
    // wrong place.
    Write32(&b, 32, static_cast<uint32_t>(runs.size()));
    EXPECT_EQ(b.size(), before - runBytes + runs.size() + 4 * r.checks.size() + 4);
    Reseal(&b);
    return b;
}

TEST(ReplayFile, OnlyTheRecordersOwnWritingIsTaken) {
    // Each session has one file: a number in a longer form than it needs,
    // bits that fall off a 32-bit number, or a run split in two would give
    // the same keys under other bytes.
    struct Case {
        const char* name;
        std::vector<unsigned char> runs;
        uint32_t passes;
        const char* reason;
    };
    // A run is one number in groups of 7 bits, lowest first, with the top bit of a byte set when
    // more follow. Its low 6 bits are the keys and the rest is the passes less one. C0 01 gives 64
    // + 128 = 192, which is 3 * 64 + 0: 4 passes, no keys. C0 80 01 gives 64 + 16384 = 16448 = 257
    // * 64: 258 passes. A fifth byte of 0x10 would set bit 32, one too high.
    const Case cases[] = {
        {"one pass, no keys", {0x00}, 1, "accepted"},
        {"4 passes of no keys in two bytes", {0xC0, 0x01}, 4, "accepted"},
        {"the same in three", {0xC0, 0x81, 0x00}, 4, "damaged: a key run is not written in its shortest form"},
        {"zero written in two bytes", {0x80, 0x00}, 1, "damaged: a key run is not written in its shortest form"},
        {"a zero inside a number is no padding", {0xC0, 0x80, 0x01}, 258, "accepted"},
        {"the longest number in five bytes", {0x80, 0x80, 0x80, 0x80, 0x01}, (1u << 22) + 1, "accepted"},
        {"a fifth byte's bits past 32", {0x80, 0x80, 0x80, 0x80, 0x10}, 1,
         "damaged: a key run's number is too large"},
        {"a fifth byte with a key beyond 32 bits", {0x81, 0x80, 0x80, 0x80, 0x11}, 1,
         "damaged: a key run's number is too large"},
        {"two runs of Right in a row", {0x04, 0x04}, 2, "damaged: two key runs in a row hold the same keys"},
        {"684 + 1 passes at rest", {0xC0, 0xD5, 0x02, 0x00}, 685, "damaged: two key runs in a row hold the same keys"},
        {"685 passes at rest", {0x80, 0xD6, 0x02}, 685, "accepted"},
        {"the same keys with others between", {0x04, 0x08, 0x04}, 3, "accepted"},
        {"the loads-pending bit alone changes", {0x04, 0x24}, 2, "accepted"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = WithRuns(c.runs, c.passes);
        EXPECT_EQ(Refusal(bytes), c.reason) << c.name;
        Replay r;
        std::string why;
        if (DecodeReplay(bytes.data(), bytes.size(), &r, &why)) {
            // The other half of the rule: for each accepted file, encoding what was read must give
            // back exactly the bytes it came from.
            EXPECT_EQ(records::EncodeReplay(r), bytes) << c.name << ": written again, the same bytes";
        }
    }
}

TEST(ReplayFile, WhatIsReadIsWrittenAgainByteForByte) {
    for (uint32_t passes : {1u, 600u, 12345u}) {
        ReplayHeader h = Header();
        h.claimedFrames = passes / 2;
        h.roundStartPass = passes / 3;
        const std::vector<unsigned char> bytes = Record(BusySession(passes, 20), h);
        Replay r;
        std::string why;
        ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), &r, &why)) << why;
        // The recorder wrote these bytes from its live buffers and EncodeReplay writes them from a
        // decoded Replay, so the two writers must agree on every byte.
        EXPECT_EQ(records::EncodeReplay(r), bytes) << passes << " passes";
    }
}

TEST(ReplayFile, ItsCheckIsTheCrc32ZlibComputes) {
    const unsigned char digits[] = "123456789";
    // The length 9 leaves out the literal's terminating zero, which would change the sum.
    EXPECT_EQ(records::Crc32(digits, 9), 0xCBF43926u);  // the check value every CRC-32 names
    EXPECT_EQ(records::Crc32(digits, 0), 0u);
}

TEST(ReplayFile, ItsHeaderIsReadAloneWithoutTheRest) {
    ReplayHeader h = Header();
    // 685 does not fit in one byte, so a reader that took only the lowest would be caught. From
    // pass 100 it still ends within the 1500 passes.
    h.claimedFrames = 685;
    std::vector<unsigned char> bytes = Record(BusySession(1500, 20), h);
    ReplayHeader peeked;
    ASSERT_TRUE(records::PeekReplayHeader(bytes.data(), bytes.size(), &peeked));
    EXPECT_EQ(peeked.claimedFrames, 685u);
    EXPECT_EQ(peeked.level, 2);
    EXPECT_EQ(peeked.ending, records::kRoundLeft);
    EXPECT_EQ(peeked.roundIndex, 3u);
    EXPECT_EQ(peeked.roundStartPass, 100u);
    EXPECT_EQ(peeked.sessionPasses, 1500u);
    // Nothing past the header is looked at: a damaged body, or none.
    bytes[bytes.size() / 2] ^= 0x55;
    // Shows that the edit really spoils the file for the full decoder, which gives the successful
    // peek after it its meaning.
    EXPECT_NE(Refusal(bytes), "accepted");
    ASSERT_TRUE(records::PeekReplayHeader(bytes.data(), records::kReplayHeaderBytes, &peeked));
    EXPECT_EQ(peeked.claimedFrames, 685u);
    // Too short for a header, or another kind of file: nothing.
    peeked = ReplayHeader{};
    EXPECT_FALSE(records::PeekReplayHeader(bytes.data(), records::kReplayHeaderBytes - 1, &peeked));
    bytes[0] = 'Q';
    EXPECT_FALSE(records::PeekReplayHeader(bytes.data(), bytes.size(), &peeked));
    EXPECT_EQ(peeked.claimedFrames, 0u) << "untouched";
}

TEST(ReplayFile, ARecorderOutOfRoomSaysSoAndKeepsWhatItHad) {
    // Keys that alternate between 0 and 1 start a new run with every pass, and each such run takes
    // a byte of its own, so 8 bytes are used up long before 100 passes.
    unsigned char runs[8];
    uint32_t checks[1];
    ReplayRecorder recorder(runs, sizeof runs, checks, 1);
    for (int i = 0; i < 100; ++i) recorder.AddPass(static_cast<uint8_t>(i % 2));
    EXPECT_TRUE(recorder.Full());
    EXPECT_LT(recorder.Passes(), 100u);
    // The same recorder and buffers go on after Reset. The decoded session has one pass, so
    // nothing of the earlier recording is left in it.
    recorder.Reset();
    EXPECT_FALSE(recorder.Full());
    recorder.AddPass(4);
    ReplayHeader h = Header();
    h.claimedFrames = 1;
    h.roundStartPass = 1;
    std::vector<unsigned char> bytes = recorder.Encode(h);
    Replay r;
    std::string why;
    ASSERT_TRUE(DecodeReplay(bytes.data(), bytes.size(), &r, &why)) << why;
    EXPECT_EQ(r.header.sessionPasses, 1u);
}

}  // namespace
