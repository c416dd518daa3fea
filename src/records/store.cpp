// SPDX-License-Identifier: MIT
// store.cpp -- reading and writing the records and the kept replays.
#include "records/store.h"

#include <cstdio>

#include "platform/storage.h"

records::Records playerRecords;
bool recordsKept = false;

namespace {

constexpr char kRecordsName[] = "records.txt";
const char* const kReplayNames[kKeptReplays] = {"best-light.pluvrep", "best-heavy.pluvrep",
                                                "best-torrential.pluvrep", "last.pluvrep"};

// Reads and decodes one records file. A file that is there but cannot be
// used is set aside, with one line that says why.
enum class Outcome { kRead, kMissing, kUnusable };
Outcome ReadRecordsFile(const char* name, records::Records* out) {
    std::vector<uint8_t> bytes;
    std::string why;
    StorageReadResult read = StorageRead(name, records::kMaxRecordsBytes, &bytes, &why);
    if (read == kStorageMissing) return Outcome::kMissing;
    if (read == kStorageRead &&
        records::DecodeRecords(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out, &why))
        return Outcome::kRead;
    std::string aside, asideWhy;
    if (StorageSetAside(name, &aside, &asideWhy))
        std::fprintf(stderr, "pluviota: records file %s/%s: %s; kept aside as %s\n", StorageFolder().c_str(), name,
                     why.c_str(), aside.c_str());
    else
        std::fprintf(stderr, "pluviota: records file %s/%s: %s; it cannot be set aside either (%s)\n",
                     StorageFolder().c_str(), name, why.c_str(), asideWhy.c_str());
    return Outcome::kUnusable;
}

void SaveRecords() {
    std::string text = records::EncodeRecords(playerRecords);
    StorageSave(kRecordsName, std::vector<uint8_t>(text.begin(), text.end()), "the records");
}

}  // namespace

const char* KeptReplayName(int slot) { return slot >= 0 && slot < kKeptReplays ? kReplayNames[slot] : ""; }

void OpenRecords(const char* folder) {
    playerRecords = records::Records{};
    std::string why;
    recordsKept = StorageOpen(folder, &why);
    if (!recordsKept) {
        std::fprintf(stderr, "pluviota: records are not kept: %s\n", why.c_str());
        return;
    }
    Outcome main = ReadRecordsFile(kRecordsName, &playerRecords);
    if (main == Outcome::kRead) return;
    std::string backup = StorageBackupName(kRecordsName);
    Outcome fallback = ReadRecordsFile(backup.c_str(), &playerRecords);
    if (fallback == Outcome::kRead && main == Outcome::kUnusable)
        std::fprintf(stderr, "pluviota: records read from their backup, %s\n", backup.c_str());
    if (fallback == Outcome::kRead) SaveRecords();
    else playerRecords = records::Records{};
}

void CloseRecords() {
    playerRecords = records::Records{};
    recordsKept = false;
    StorageClose();
}

bool StoreRound(const records::ReplayHeader& header, const std::vector<unsigned char>& replay) {
    if (header.level >= records::kLevels) return false;
    // Another copy of the records (a second page of the game) may have
    // saved since: the best of both is kept.
    if (recordsKept) {
        records::Records onDisk;
        std::vector<uint8_t> bytes;
        std::string why;
        if (StorageRead(kRecordsName, records::kMaxRecordsBytes, &bytes, &why) == kStorageRead &&
            records::DecodeRecords(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &onDisk, &why))
            playerRecords = records::MergeRecords(playerRecords, onDisk);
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
    // that the records never name a best whose replay was not written.
    if (!replay.empty()) {
        if (best) StorageSave(kReplayNames[header.level], replay, "the replay of the best round");
        StorageSave(kReplayNames[kReplayLast], replay, "the replay of the last round");
    }
    SaveRecords();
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
