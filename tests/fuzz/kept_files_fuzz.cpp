// SPDX-License-Identifier: MIT
// kept_files_fuzz.cpp -- libFuzzer target for the merge of two copies of
// the records folder (two tabs of the page), which takes whatever the
// browser's storage holds: the input is the page's three packed sets of
// files (this copy's, the stored ones, the ones last seen stored). No crash
// on any input; every file kept is a kept name, and either one of the
// copies' own bytes or what the game's writer makes, which its reader
// takes; a best replay kept beside merged records claims its level's best;
// and merging the result with itself changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/records_file.h"
#include "records/replay_file.h"
#include "sealed_text.h"
#include "sharing/kept_files.h"
#include "sharing/sharing_file.h"

namespace {

using sharing::KeptFiles;
using Bytes = std::vector<unsigned char>;

void Check(bool ok) {
    if (!ok) std::abort();
}

const Bytes* Find(const KeptFiles& files, const std::string& name) {
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

bool IsKeptName(const std::string& name) {
    for (const char* kept : sharing::kKeptFileNames)
        if (name == kept) return true;
    return false;
}

bool ReadsRecords(const Bytes* bytes, records::Records* out, bool* newer) {
    std::string why;
    if (!bytes) return false;
    bool ok = records::DecodeRecords(reinterpret_cast<const char*>(bytes->data()), bytes->size(), out, &why);
    if (!ok && records::MadeByNewerGame(why)) *newer = true;
    return ok;
}

// A text file as the game's writer writes it.
bool Written(const std::string& name, const Bytes& bytes) {
    const char* text = reinterpret_cast<const char*>(bytes.data());
    std::string why;
    if (name == "records.txt") {
        records::Records r;
        return records::DecodeRecords(text, bytes.size(), &r, &why) &&
               records::EncodeRecords(r) == std::string(bytes.begin(), bytes.end());
    }
    if (name == "sharing.txt") {
        sharing::SharingFile f;
        return sharing::DecodeSharing(text, bytes.size(), &f, &why) &&
               sharing::EncodeSharing(f) == std::string(bytes.begin(), bytes.end());
    }
    return false;
}

void One(const KeptFiles& local, const KeptFiles& stored, const KeptFiles& synced) {
    KeptFiles out = sharing::MergeKeptFiles(local, stored, synced);
    for (const auto& file : out) {
        Check(IsKeptName(file.first));
        const Bytes* a = Find(local, file.first);
        const Bytes* b = Find(stored, file.first);
        Check((a && *a == file.second) || (b && *b == file.second) || Written(file.first, file.second));
    }
    records::Records here, there, merged;
    bool newer = false;
    bool hereOk = ReadsRecords(Find(local, "records.txt"), &here, &newer);
    bool thereOk = ReadsRecords(Find(stored, "records.txt"), &there, &newer);
    if ((hereOk || thereOk) && !newer) {
        bool newerOut = false;
        Check(ReadsRecords(Find(out, "records.txt"), &merged, &newerOut));
        const char* const best[records::kLevels] = {"best-light.pluvrep", "best-heavy.pluvrep",
                                                    "best-torrential.pluvrep"};
        for (int level = 0; level < records::kLevels; ++level) {
            const Bytes* replay = Find(out, best[level]);
            records::ReplayHeader h;
            if (replay)
                Check(records::PeekReplayHeader(replay->data(), replay->size(), &h) &&
                      h.claimedFrames == merged.level[level].bestFrames);
        }
    }
    Check(sharing::MergeKeptFiles(out, out, out) == out);
}

// The same set with its text files' check lines made right.
KeptFiles SealedSet(KeptFiles files) {
    for (const char* name : {"records.txt", "sharing.txt"}) {
        auto it = files.find(name);
        if (it == files.end()) continue;
        std::string sealed = Sealed(std::string(it->second.begin(), it->second.end()));
        it->second.assign(sealed.begin(), sealed.end());
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeptFiles sets[3];
    size_t at = 0;
    for (KeptFiles& set : sets)
        if (!sharing::UnpackKeptFiles(data, size, &at, &set)) return 0;
    One(sets[0], sets[1], sets[2]);
    One(SealedSet(sets[0]), SealedSet(sets[1]), sets[2]);
    return 0;
}
