// SPDX-License-Identifier: MIT
// store.cpp -- reading and writing the records and the kept replays.
#include "records/store.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/storage.h"

records::Records playerRecords;
bool recordsKept = false;

namespace {

constexpr char kRecordsName[] = "records.txt";
const char* const kReplayNames[kKeptReplays] = {"best-light.pluvrep", "best-heavy.pluvrep",
                                                "best-torrential.pluvrep", "last.pluvrep"};

// Reads and decodes one records file. A file that is there but cannot be
// used is set aside; *note then says what it was and where it went, for the
// one line the caller writes. One that cannot be set aside either is stuck:
// it is left as it is, and no records are written over it.
enum class Outcome { kRead, kMissing, kUnusable, kStuck };
Outcome ReadRecordsFile(const char* name, records::Records* out, std::string* note) {
    std::vector<uint8_t> bytes;
    std::string why;
    StorageReadResult read = StorageRead(name, records::kMaxRecordsBytes, &bytes, &why);
    if (read == kStorageMissing) return Outcome::kMissing;
    if (read == kStorageRead &&
        records::DecodeRecords(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out, &why))
        return Outcome::kRead;
    std::string aside, asideWhy;
    if (StorageSetAside(name, &aside, &asideWhy)) {
        *note = std::string(name) + ": " + why + "; kept aside as " + aside;
        return Outcome::kUnusable;
    }
    *note = std::string(name) + ": " + why + "; it cannot be set aside either (" + asideWhy + ")";
    return Outcome::kStuck;
}

bool WriteRecords() {
    std::string text = records::EncodeRecords(playerRecords), why;
    if (StorageWrite(kRecordsName, text.data(), text.size(), &why)) return true;
    PlatformSay("pluviota: cannot save the records: %s; they are kept until the game ends\n", why.c_str());
    return false;
}

}  // namespace

const char* KeptReplayName(int slot) { return slot >= 0 && slot < kKeptReplays ? kReplayNames[slot] : ""; }

void OpenRecords(const char* folder) {
    playerRecords = records::Records{};
    std::string why;
    recordsKept = StorageOpen(folder, &why);
    if (!recordsKept) {
        PlatformSay("pluviota: records are not kept: %s\n", why.c_str());
        return;
    }
    // Whatever happens to the file and its backup is said in one line.
    std::string mainNote, backupNote;
    Outcome main = ReadRecordsFile(kRecordsName, &playerRecords, &mainNote);
    if (main == Outcome::kRead) return;
    std::string backup = StorageBackupName(kRecordsName);
    Outcome fallback = ReadRecordsFile(backup.c_str(), &playerRecords, &backupNote);
    if (fallback != Outcome::kRead) playerRecords = records::Records{};
    std::string line = main == Outcome::kMissing ? std::string(kRecordsName) + " is missing" : mainNote;
    if (fallback == Outcome::kRead) line += "; read from its backup " + backup;
    else if (fallback != Outcome::kMissing) line += "; its backup " + backupNote;
    if (fallback != Outcome::kRead) line += "; the records start empty";
    // A first start has neither file: nothing to say.
    if (main != Outcome::kMissing || fallback != Outcome::kMissing)
        PlatformSay("pluviota: records in %s: %s\n", StorageFolder().c_str(), line.c_str());
    if (fallback == Outcome::kRead && main != Outcome::kStuck) WriteRecords();
}

void CloseRecords() {
    playerRecords = records::Records{};
    recordsKept = false;
    StorageClose();
}

bool StoreRound(const records::ReplayHeader& header, const std::vector<unsigned char>& replay) {
    if (header.level >= records::kLevels) return false;
    // Another copy of the records (a second page of the game) may have
    // saved since: the best of both is kept. A file damaged since the start
    // is set aside as it would have been then, never written over.
    bool stuck = false;
    if (recordsKept) {
        records::Records onDisk;
        std::string note;
        Outcome outcome = ReadRecordsFile(kRecordsName, &onDisk, &note);
        switch (outcome) {
        case Outcome::kRead: playerRecords = records::MergeRecords(playerRecords, onDisk); break;
        case Outcome::kUnusable:
        case Outcome::kStuck:
            PlatformSay("pluviota: records in %s: %s\n", StorageFolder().c_str(), note.c_str());
            stuck = outcome == Outcome::kStuck;
            break;
        case Outcome::kMissing: break;
        }
    }
    records::LevelRecord& level = playerRecords.level[header.level];
    level.played += 1;
    bool best = header.ending == records::kRoundEnded && header.claimedFrames > level.bestFrames;
    if (best) {
        level.bestFrames = header.claimedFrames;
        StorageToday(level.date);
    }
    if (!recordsKept) return best;
    // Written behind the game's back, in this order: the replays first, so
    // that records naming a new best come after its replay. Should that
    // replay fail to be written, the record is kept all the same (the round
    // was played) and the line says so; the older replay stays.
    std::vector<StorageFile> files;
    if (!replay.empty()) {
        if (best) files.push_back({kReplayNames[header.level], replay, "the replay of the best round"});
        files.push_back({kReplayNames[kReplayLast], replay, "the replay of the last round"});
    }
    std::string failed;
    if (stuck) {
        failed = "; the records: " + std::string(kRecordsName) + " is in the way";
    } else {
        std::string text = records::EncodeRecords(playerRecords);
        files.push_back({kRecordsName, std::vector<uint8_t>(text.begin(), text.end()), "the records"});
    }
    StorageSaveLater(std::move(files), failed, "pluviota: cannot save the round",
                     "; the records are kept until the game ends");
    return best;
}

bool LoadKeptReplay(int slot, std::vector<uint8_t>* bytes, std::string* why) {
    if (slot < 0 || slot >= kKeptReplays) return false;
    if (!recordsKept) {
        *why = "records are not kept";
        return false;
    }
    switch (StorageRead(kReplayNames[slot], records::kMaxReplayBytes, bytes, why)) {
    case kStorageRead: return true;
    case kStorageMissing: *why = "none yet"; return false;
    default: return false;
    }
}
