// SPDX-License-Identifier: MIT
// kept_files_test.cpp -- two copies of the records folder merged (two tabs
// of the page): each level's best of both with its own replay, the larger
// count of rounds, the sharing file's settings, key and rounds, newer
// versions' files left alone; the sets of files as the page hands them
// over; and the names merged are the ones the game writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage.h"
#include "records/records_file.h"
#include "records/store.h"
#include "sharing/kept_files.h"
#include "sharing/sharing.h"
#include "sharing/sharing_file.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using sharing::KeptFiles;

const char kRecords[] = "records.txt";
const char kBest[] = "best-torrential.pluvrep";
const char kLast[] = "last.pluvrep";
const char kSharing[] = "sharing.txt";

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A records file with only the torrential level played.
Bytes Rec(uint32_t best, uint32_t played, const char* date = "2026-03-04") {
    // The other levels keep their default values, so a merge can only draw differences from level
    // 2.
    records::Records r;
    r.level[2].bestFrames = best;
    // A best of 0 means that no round has set one, and its date is then written as "-", whatever
    // date was passed.
    std::snprintf(r.level[2].date, sizeof r.level[2].date, "%s", best ? date : "-");
    r.level[2].played = played;
    return AsBytes(records::EncodeRecords(r));
}

// What a best replay shows of itself to the merge: its header's claimed
// frames; tag tells two replays of the same length apart.
Bytes Rep(uint32_t frames, unsigned char tag = 0) {
    // The bytes not overwritten below all hold the tag, so replays with equal frames but different
    // tags differ as byte strings while claiming the same length.
    Bytes b(40, tag);
    std::memcpy(b.data(), "PLUVREPL", 8);
    // The frames go in at offset 24, lowest byte first: 685 is 0x2AD, stored as AD 02 00 00.
    for (int i = 0; i < 4; ++i) b[24 + i] = static_cast<unsigned char>(frames >> (8 * i));
    return b;
}

// The returned reference points into *r, so the caller's Records must outlive it. The checks are
// EXPECTs because ASSERT cannot be used in a function that returns a value; if the file is
// missing, r is returned as it came in.
const records::LevelRecord& Torrential(const KeptFiles& files, records::Records* r) {
    std::string why;
    auto it = files.find(kRecords);
    EXPECT_TRUE(it != files.end());
    if (it != files.end()) {
        EXPECT_TRUE(records::DecodeRecords(reinterpret_cast<const char*>(it->second.data()), it->second.size(), r, &why))
            << why;
    }
    return r->level[2];
}

// One expected file of the merged set. With present false the file must be absent and bytes is not
// looked at.
struct Want {
    const char* name;
    bool present;
    Bytes bytes;  // when present
};

TEST(KeptFiles, RecordsAndReplaysMergeToTheBestOfBoth) {
    // The first line alone separates these two. Garbage claims version 1 but has no readable
    // records, so it counts as damaged and may be replaced; newer claims version 2, so it must
    // survive byte for byte.
    const Bytes garbage = AsBytes("PLUVIOTA RECORDS 1\ngarbage\n");
    const Bytes newer = AsBytes("PLUVIOTA RECORDS 2\nwhatever\n");
    struct Case {
        const char* what;
        // local is this tab's set, stored is what storage holds now, and synced is what the two
        // last had in common. A file equal in local and synced was not changed by this tab, so the
        // stored copy of it wins.
        KeptFiles local, stored, synced;
        // The merged torrential record (best, date, played); best -1: no
        // records file is kept.
        long long best;
        const char* date;
        uint32_t played;
        // Only the files a case turns on are listed; others in the merged set are checked by name
        // alone, at the end of the loop.
        std::vector<Want> files;
    } cases[] = {
        {"the stored best is better: its record, date and replay stay; the larger count of rounds",
         {{kRecords, Rec(685, 3, "2026-05-05")}, {kBest, Rep(685)}, {kLast, Rep(685)}},
         {{kRecords, Rec(995, 1)}, {kBest, Rep(995)}, {kLast, Rep(995)}},
         {},
         995, "2026-03-04", 3,
         {{kBest, true, Rep(995)}, {kLast, true, Rep(685)}}},
        {"this tab's best is better: its record and replay",
         {{kRecords, Rec(995, 2)}, {kBest, Rep(995)}},
         {{kRecords, Rec(685, 5)}, {kBest, Rep(685)}},
         {},
         995, "2026-03-04", 5,
         {{kBest, true, Rep(995)}, {kLast, false, {}}}},
        {"a best replay that is not the best round's is kept by no one",
         {{kRecords, Rec(995, 2)}, {kBest, Rep(700)}},
         {{kRecords, Rec(685, 1)}, {kBest, Rep(685)}},
         {},
         995, "2026-03-04", 2,
         {{kBest, false, {}}}},
        {"the same best on both sides: this tab's replay of it",
         {{kRecords, Rec(685, 1)}, {kBest, Rep(685, 1)}},
         {{kRecords, Rec(685, 1)}, {kBest, Rep(685, 2)}},
         {},
         685, "2026-03-04", 1,
         {{kBest, true, Rep(685, 1)}}},
        {"the last round this tab has not changed since it loaded: another tab's newer one stays, and so do the "
         "stored records' bytes",
         {{kRecords, Rec(685, 1)}, {kLast, Rep(685, 1)}},
         {{kRecords, Rec(685, 2)}, {kLast, Rep(685, 2)}},
         {{kRecords, Rec(685, 1)}, {kLast, Rep(685, 1)}},
         685, "2026-03-04", 2,
         {{kRecords, true, Rec(685, 2)}, {kLast, true, Rep(685, 2)}}},
        {"a first save: this tab's files as they are",
         {{kRecords, Rec(685, 1)}, {kBest, Rep(685)}, {kLast, Rep(685)}, {"records.txt.bak", Rec(0, 0)}},
         {},
         {},
         685, "2026-03-04", 1,
         {{kRecords, true, Rec(685, 1)}, {kBest, true, Rep(685)}, {"records.txt.bak", true, Rec(0, 0)}}},
        {"records set aside here as damaged, damaged in storage: none left",
         {}, {{kRecords, garbage}}, {{kRecords, garbage}},
         -1, "", 0,
         {{kRecords, false, {}}}},
        {"damaged records and no records on either side: each file as the copy that changed it last has it",
         {{kRecords, garbage}, {kBest, Rep(5, 1)}},
         {{kBest, Rep(5, 2)}, {kLast, Rep(5, 2)}},
         {{kBest, Rep(5, 2)}},
         -1, "", 0,
         {{kRecords, true, garbage}, {kBest, true, Rep(5, 1)}, {kLast, true, Rep(5, 2)}}},
        {"records of a newer version in storage are left as they are, with their replays",
         {{kRecords, Rec(995, 1)}, {kBest, Rep(995)}, {kLast, Rep(995)}},
         {{kRecords, newer}, {kBest, Rep(5)}},
         {},
         -1, "", 0,
         {{kRecords, true, newer}, {kBest, true, Rep(5)}, {kLast, false, {}}}},
        {"records of a newer version here are kept as they are, with this tab's replays",
         {{kRecords, newer}, {kBest, Rep(5)}},
         {{kRecords, Rec(995, 1)}, {kBest, Rep(995)}, {kLast, Rep(995)}},
         {},
         -1, "", 0,
         {{kRecords, true, newer}, {kBest, true, Rep(5)}, {kLast, false, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFiles out = sharing::MergeKeptFiles(c.local, c.stored, c.synced);
        // With best at -1 there is no record to decode, because the records file is either absent
        // or unreadable to this version; the file list covers it instead.
        if (c.best >= 0) {
            // Declared here because level refers into it.
            records::Records r;
            const records::LevelRecord& level = Torrential(out, &r);
            EXPECT_EQ(level.bestFrames, uint32_t(c.best));
            EXPECT_STREQ(level.date, c.date);
            EXPECT_EQ(level.played, c.played);
        }
        for (const Want& w : c.files) {
            SCOPED_TRACE(w.name);
            auto it = out.find(w.name);
            // Must stop the test on a mismatch, since the iterator is dereferenced just below.
            ASSERT_EQ(it != out.end(), w.present);
            if (w.present) {
                EXPECT_EQ(it->second, w.bytes);
            }
        }
        // Whatever the inputs, the merge may put out only names from kKeptFileNames.
        for (const auto& file : out)
            EXPECT_NE(std::find_if(std::begin(sharing::kKeptFileNames), std::end(sharing::kKeptFileNames),
                                   [&](const char* n) { return file.first == n; }),
                      std::end(sharing::kKeptFileNames))
                << file.first;
    }
}

// The stored file has 685 frames and 2 rounds, this tab 685 and 1, so the merge equals what is
// stored and its bytes stay, line ends included. Comparing bytes instead of decoded records would
// rewrite the file for nothing.
TEST(KeptFiles, StoredRecordsInCrLfStayWhenTheyHoldTheMergedRecords) {
    const Bytes lf = Rec(685, 2);
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    KeptFiles out = sharing::MergeKeptFiles({{kRecords, Rec(685, 1)}}, {{kRecords, AsBytes(crlf)}}, {});
    // If the file were missing, operator[] would add an empty one, which fails the comparison
    // instead of crashing.
    EXPECT_EQ(out[kRecords], AsBytes(crlf));
    // A better count here: written anew, as the game writes it.
    out = sharing::MergeKeptFiles({{kRecords, Rec(685, 3)}}, {{kRecords, AsBytes(crlf)}}, {});
    // Three rounds beat the stored two, so the merged records no longer match the stored file and
    // are encoded afresh, with plain line feeds.
    EXPECT_EQ(out[kRecords], Rec(685, 3));
}

sharing::LevelShare Level(uint32_t frames, sharing::ShareState state, long long round = 0, int place = 0,
                          const char* reason = "") {
    sharing::LevelShare s;
    s.frames = frames;
    s.state = state;
    s.round = round;
    s.place = place;
    s.reason = reason;
    return s;
}

// The common ancestor of the cases below: autoShare and the levels stay at their defaults, so
// whatever a case sets on a copy is a change made on that side.
sharing::SharingFile Sharing() {
    sharing::SharingFile f;
    f.key = std::string(43, 'A');
    f.server = "https://rain.example";
    f.name = "Yuki";
    return f;
}

Bytes Encoded(const sharing::SharingFile& f) { return AsBytes(sharing::EncodeSharing(f)); }

// The merge is three-way. If only one side differs from the synced file, that side goes in whole;
// if both do, settings come from this tab, the key from storage, and each level is settled on its
// own unless the servers differ.
TEST(KeptFiles, SharingFilesChangedOnBothSidesKeepEveryRoundAndAnswer) {
    using sharing::kShareNone;
    using sharing::kShareQueued;
    using sharing::kShareRejected;
    using sharing::kShareSent;
    using sharing::kShareVerified;
    const sharing::SharingFile base = Sharing();
    sharing::SharingFile storedAnswers = base;
    storedAnswers.autoShare = true;
    storedAnswers.level[0] = Level(9, kShareVerified, 4, 2);
    sharing::SharingFile queuedHere = base;
    // A key unlike the stored one, so that the merged result shows which side's key was taken.
    queuedHere.key = std::string(43, 'B');
    queuedHere.autoShare = true;
    queuedHere.level[0] = Level(685, kShareQueued);
    queuedHere.level[1] = Level(900, kShareQueued);
    // Each level meets queuedHere differently: level 0 has the same 685 frames but is already
    // answered, level 1 is shorter than the 900 queued here, and level 2 has no counterpart in
    // this tab.
    sharing::SharingFile answeredThere = base;
    answeredThere.level[0] = Level(685, kShareVerified, 7, 3);
    answeredThere.level[1] = Level(700, kShareRejected, 8, 0, "goes astray");
    answeredThere.level[2] = Level(40, kShareSent, 9);
    sharing::SharingFile otherServer = queuedHere;
    // Answers belong to the server that gave them, so once this tab names another one, the stored
    // levels must not be mixed in.
    otherServer.server = "https://other.example";
    sharing::SharingFile autoHere = base;
    autoHere.autoShare = true;
    std::string damaged = sharing::EncodeSharing(base);
    // One letter changed and the length kept: the name still looks plausible, yet the file has to
    // be recognised as damaged.
    damaged.replace(damaged.find("Yuki"), 4, "Yuka");

    // Level 0 takes the verified answer, level 1 keeps the longer 900 queued here, and level 2
    // comes from storage. Name, server and autoShare remain this tab's.
    sharing::SharingFile merged = queuedHere;
    merged.key = base.key;
    merged.level[0] = answeredThere.level[0];
    merged.level[2] = answeredThere.level[2];
    sharing::SharingFile mergedOther = otherServer;
    // The stored key is kept even when the server is this tab's new one; only the levels are held
    // apart.
    mergedOther.key = base.key;
    struct Case {
        const char* what;
        Bytes local, stored, synced;
        Bytes want;
    } cases[] = {
        {"only the stored one changed: it stays whole", Encoded(base), Encoded(storedAnswers), Encoded(base),
         Encoded(storedAnswers)},
        {"only this tab's changed: it goes in whole", Encoded(autoHere), Encoded(base), Encoded(base),
         Encoded(autoHere)},
        {"both changed, one server: this tab's settings, the stored key, each level's round further on its way",
         Encoded(queuedHere), Encoded(answeredThere), Encoded(base), Encoded(merged)},
        {"both changed, this tab named another server: its levels, none of the other server's answers",
         Encoded(otherServer), Encoded(answeredThere), Encoded(base), Encoded(mergedOther)},
        {"a newer version's file in storage is left as it is", Encoded(autoHere),
         AsBytes("PLUVIOTA SHARING 2\nwhatever\n"), Encoded(base), AsBytes("PLUVIOTA SHARING 2\nwhatever\n")},
        {"a damaged file in storage gives way to this tab's", Encoded(autoHere), AsBytes(damaged), Encoded(base),
         Encoded(autoHere)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFiles out = sharing::MergeKeptFiles({{kSharing, c.local}}, {{kSharing, c.stored}}, {{kSharing, c.synced}});
        // Compared as strings so that a failure prints readable text; the match is still byte for
        // byte.
        EXPECT_EQ(std::string(out[kSharing].begin(), out[kSharing].end()), std::string(c.want.begin(), c.want.end()));
    }
    // Nothing is kept about sharing before the player asks for it.
    EXPECT_EQ(sharing::MergeKeptFiles({{kRecords, Rec(1, 1)}}, {}, {}).count(kSharing), 0u);
    // The better round of a level: the longer, then the one further on.
    sharing::SharingFile a = base, b = base;
    // Length comes before progress: 101 frames never shared beat 100 verified.
    a.level[0] = Level(100, kShareVerified, 1, 1);
    b.level[0] = Level(101, kShareNone);
    // With equal frames the state decides, and a rejection is an answer, so it is further on than
    // a round merely sent.
    a.level[1] = Level(50, kShareSent, 2);
    b.level[1] = Level(50, kShareRejected, 2, 0, "no");
    // Verified and rejected are both final answers and neither outranks the other, so the first
    // argument wins.
    a.level[2] = Level(50, kShareVerified, 3, 1);
    b.level[2] = Level(50, kShareRejected, 3, 0, "no");
    sharing::SharingFile m = sharing::MergeSharing(a, b);
    EXPECT_EQ(m.level[0].frames, 101u);
    EXPECT_EQ(m.level[1].state, kShareRejected);
    EXPECT_EQ(m.level[2].state, kShareVerified) << "two answers: this copy's stays";
}

TEST(KeptFiles, PackedSetsReadBackAndCutOrForgedOnesAreRefused) {
    // The empty backup checks that a file of size zero comes back as present and empty rather than
    // being dropped.
    KeptFiles files = {{kRecords, Rec(685, 1)}, {kLast, Rep(685)}, {"sharing.txt.bak", {}}};
    Bytes packed = sharing::PackKeptFiles(files);
    // Two sets back to back, as a caller may receive them: each call must stop at the end of its
    // own set and leave at where the next begins.
    Bytes twice = packed;
    twice.insert(twice.end(), packed.begin(), packed.end());
    size_t at = 0;
    KeptFiles back, again;
    ASSERT_TRUE(sharing::UnpackKeptFiles(twice.data(), twice.size(), &at, &back));
    EXPECT_EQ(at, packed.size());
    ASSERT_TRUE(sharing::UnpackKeptFiles(twice.data(), twice.size(), &at, &again));
    EXPECT_EQ(at, twice.size());
    EXPECT_EQ(back, files);
    EXPECT_EQ(again, files);
    // An empty set is only its 32-bit count, four zero bytes.
    EXPECT_EQ(sharing::PackKeptFiles({}), Bytes(4, 0));

    // Takes the bytes by value, so each forged copy starts from the intact set and has just one
    // field replaced, lowest byte first.
    auto with32 = [](Bytes b, size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    Bytes one = sharing::PackKeptFiles({{kLast, Rep(5)}});
    // The layout is count, then for each file name length, name, size and bytes. The 12-letter
    // name starts at 8, so the size sits at 20 and the 40 bytes of contents at 24.
    const size_t nameAt = 4, sizeAt = 8 + std::strlen(kLast);
    // Names are packed in order: the second one's bytes made the first's.
    Bytes doubled = sharing::PackKeptFiles({{kLast, Rep(5)}, {"mast.pluvrep", Rep(5)}});
    // Steps over the first file's size field and 40 bytes and the second's name length, 20 + 4 +
    // 40 + 4 = 68, to the second name. Both names are 12 letters long, so no length needs
    // changing.
    std::memcpy(doubled.data() + sizeAt + 4 + 40 + 4, kLast, std::strlen(kLast));
    // Each entry breaks one rule of the layout. The size near 4 GiB matters because adding it to
    // an offset in 32 bits would wrap round and seem to fit.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"no count", Bytes(3, 0)},
        {"cut in a file's bytes", Bytes(one.begin(), one.end() - 1)},
        {"a count beyond its files", with32(one, 0, 2)},
        {"a size beyond the end", with32(one, sizeAt, 41)},
        {"a size near 4 GiB", with32(one, sizeAt, 0xFFFFFFFFu)},
        {"a name beyond the end", with32(one, nameAt, 1000)},
        {"a name longer than any", with32(one, nameAt, 256)},
        {"an empty name", with32(one, nameAt, 0)},
        {"a name twice", doubled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t start = 0;
        // Filled beforehand, so that a refused set which had cleared or partly filled the output
        // would show.
        KeptFiles out = files;
        EXPECT_FALSE(sharing::UnpackKeptFiles(c.bytes.data(), c.bytes.size(), &start, &out));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(out, files) << "untouched";
    }
}

// The merge knows the kept files by name: the names the game writes, and
// every file of its folder that it reads again.
TEST(KeptFiles, TheNamesMergedAreTheOnesTheGameWrites) {
    std::string folder = test::MakeTempDir();
    // Collects what the calls below print to stderr; the matching GetCapturedStderr further down
    // ends the capture and discards the text.
    testing::internal::CaptureStderr();
    OpenRecords(folder.c_str());
    std::string why;
    ASSERT_TRUE(ConfigureSharing("https://records.example.org", "Yuki", 0, &why)) << why;
    ASSERT_TRUE(ConfigureSharing(nullptr, "Yuka", -1, &why)) << why;
    // The second pass claims 601 frames against 600, so every level gets a new best and its files
    // are written over existing ones, which is when backups can arise.
    for (int round = 0; round < 2; ++round) {
        // Every level is played because each has a best replay file of its own.
        for (uint8_t level = 0; level < records::kLevels; ++level) {
            records::ReplayHeader h;
            h.level = level;
            h.claimedFrames = 600 + round;
            StoreRound(h, Rep(h.claimedFrames));
        }
        StorageFlush();
    }
    // Both are closed before the folder is listed, so the listing shows what a finished session
    // leaves.
    CloseSharing();
    CloseRecords();
    testing::internal::GetCapturedStderr();
    std::vector<std::string> written, kept(std::begin(sharing::kKeptFileNames), std::end(sharing::kKeptFileNames));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        written.push_back(entry.path().filename().string());
    for (const std::string& name : kept)
        EXPECT_NE(std::find(written.begin(), written.end(), name), written.end()) << name << " is never written";
    // Beside them only the replays' backups, which the game never reads.
    for (const std::string& name : written) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        // The suffix is 12 characters long; testing the size first keeps name.size() - 12 from
        // wrapping below zero on a short name.
        EXPECT_TRUE(name.size() > 12 && name.compare(name.size() - 12, 12, ".pluvrep.bak") == 0) << name;
    }
}

}  // namespace
