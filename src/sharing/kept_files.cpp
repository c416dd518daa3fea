// SPDX-License-Identifier: MIT
// kept_files.cpp -- merging two copies of the records folder, and the
// packed sets of files the page hands over.
#include "sharing/kept_files.h"

#include <cstdint>

#include "records/records_file.h"
#include "records/replay_file.h"
#include "sharing/sharing_file.h"

namespace sharing {

// Merges two copies of a set of files by comparing both with the copy last seen in common, and
// turns such sets into a flat buffer and back. The merge reads the records first, because they
// decide the rest: records from a newer game end it early, and otherwise the merged best times
// choose which replays stay. Files are passed around as pointers into the input maps, null meaning
// absent, and copied only when put into the result.
const char* const kKeptFileNames[kKeptFileCount] = {
    "records.txt", "records.txt.bak", "best-light.pluvrep", "best-heavy.pluvrep", "best-torrential.pluvrep",
    "last.pluvrep", "sharing.txt", "sharing.txt.bak"};

namespace {

const char kRecords[] = "records.txt";
const char kSharing[] = "sharing.txt";
// The kept names of each level's best replay, in the order of the levels.
const char* const kBest[records::kLevels] = {"best-light.pluvrep", "best-heavy.pluvrep", "best-torrential.pluvrep"};
constexpr size_t kMaxNameBytes = 255;

using Bytes = std::vector<unsigned char>;

const Bytes* Find(const KeptFiles& files, const std::string& name) {
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

// Two absent files are the same, but an absent file and an empty one are not.
bool Same(const Bytes* a, const Bytes* b) { return a && b ? *a == *b : a == b; }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Both flags stay false for a file that is absent or damaged; newer is set only when decoding
// failed because of the version.
struct RecordsRead {
    bool ok = false;
    bool newer = false;
    records::Records records;
};

RecordsRead ReadRecords(const Bytes* bytes) {
    RecordsRead r;
    std::string why;
    if (!bytes) return r;
    r.ok = records::DecodeRecords(reinterpret_cast<const char*>(bytes->data()), bytes->size(), &r.records, &why);
    r.newer = !r.ok && records::MadeByNewerGame(why);
    return r;
}

// Whether bytes are a replay whose header claims this many frames.
bool Claims(const Bytes* bytes, uint32_t frames) {
    records::ReplayHeader h;
    return bytes && records::PeekReplayHeader(bytes->data(), bytes->size(), &h) && h.claimedFrames == frames;
}

uint32_t Read32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(Bytes* out, size_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

KeptFiles MergeKeptFiles(const KeptFiles& local, const KeptFiles& stored, const KeptFiles& synced) {
    KeptFiles out;
    // Null adds no entry, which is how a file comes to be deleted from the stored copy.
    auto keep = [&out](const std::string& name, const Bytes* bytes) {
        if (bytes) out[name] = *bytes;
    };
    auto changedHere = [&](const std::string& name) { return !Same(Find(local, name), Find(synced, name)); };
    // The copy that changed a file last has it right.
    auto pick = [&](const std::string& name) {
        // A file deleted here differs from synced too, so Find gives null and the deletion carries
        // over.
        return changedHere(name) ? Find(local, name) : Find(stored, name);
    };

    const RecordsRead here = ReadRecords(Find(local, kRecords));
    const RecordsRead there = ReadRecords(Find(stored, kRecords));
    if (here.newer || there.newer) {
        // When both copies are newer, the local one is taken whole.
        const KeptFiles& newer = here.newer ? local : stored;
        for (const char* name : kKeptFileNames) keep(name, Find(newer, name));
        return out;
    }

    const bool merged = here.ok || there.ok;
    records::Records best;
    if (merged) {
        // A copy that could not be read joins the merge as blank records, so the other's bests
        // come through.
        best = records::MergeRecords(here.ok ? here.records : records::Records{},
                                     there.ok ? there.records : records::Records{});
        const std::string text = records::EncodeRecords(best);
        // The stored records are encoded afresh for this test, so a file that is laid out
        // differently but says the same keeps its bytes.
        if (there.ok && records::EncodeRecords(there.records) == text) keep(kRecords, Find(stored, kRecords));
        else out[kRecords] = AsBytes(text);
    } else {
        keep(kRecords, pick(kRecords));
    }
    for (int level = 0; level < records::kLevels; ++level) {
        const std::string name = kBest[level];
        // Without readable records there is no best to hold a replay against, so it is treated
        // like the plain files.
        if (!merged) {
            keep(name, pick(name));
            continue;
        }
        const uint32_t frames = best.level[level].bestFrames;
        // With a merged best of 5400 frames, a local replay claiming 5000 is passed over for a
        // stored one claiming 5400; if neither claims it, the level has no replay.
        if (Claims(Find(local, name), frames)) keep(name, Find(local, name));
        else if (Claims(Find(stored, name), frames)) keep(name, Find(stored, name));
    }
    for (const char* name : {"records.txt.bak", "last.pluvrep", "sharing.txt.bak"}) keep(name, pick(name));

    keep(kSharing, pick(kSharing));
    const Bytes* localSharing = Find(local, kSharing);
    const Bytes* storedSharing = Find(stored, kSharing);
    // The pick above stands unless both copies changed the file and this one still has it; a file
    // deleted here stays deleted.
    if (changedHere(kSharing) && !Same(storedSharing, Find(synced, kSharing)) && localSharing) {
        SharingFile a, b;
        std::string whyA, whyB;
        bool aOk = DecodeSharing(reinterpret_cast<const char*>(localSharing->data()), localSharing->size(), &a, &whyA);
        bool bOk = storedSharing && DecodeSharing(reinterpret_cast<const char*>(storedSharing->data()),
                                                  storedSharing->size(), &b, &whyB);
        // A newer version's file is left as it is; a damaged one gives way.
        if (storedSharing && !bOk && records::MadeByNewerGame(whyB)) keep(kSharing, storedSharing);
        else if (aOk && bOk) out[kSharing] = AsBytes(EncodeSharing(MergeSharing(a, b)));
    }
    return out;
}

// The map is ordered by name, so equal sets pack to equal bytes. One file "a" of two bytes takes 4
// + 4 + 1 + 4 + 2 = 15.
std::vector<unsigned char> PackKeptFiles(const KeptFiles& files) {
    Bytes out;
    Put32(&out, files.size());
    for (const auto& file : files) {
        Put32(&out, file.first.size());
        out.insert(out.end(), file.first.begin(), file.first.end());
        Put32(&out, file.second.size());
        out.insert(out.end(), file.second.begin(), file.second.end());
    }
    return out;
}

// *out and *at are written only at the end, so a failure leaves both as they were. Sets packed one
// after another can be read by calling again with the same at.
bool UnpackKeptFiles(const unsigned char* bytes, size_t size, size_t* at, KeptFiles* out) {
    size_t p = *at;
    // Each step asks for no more than what is left, so nothing runs past.
    auto take32 = [&](uint32_t* v) {
        if (p > size || size - p < 4) return false;
        *v = Read32(bytes + p);
        p += 4;
        return true;
    };
    uint32_t count = 0;
    if (!take32(&count)) return false;
    KeptFiles files;
    // count is not used to reserve room: one larger than the data simply fails at the first length
    // that is missing.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameBytes = 0, fileBytes = 0;
        // take32 leaves p at or below size, so the subtraction cannot wrap, whereas p + nameBytes
        // might where size_t has 32 bits.
        if (!take32(&nameBytes) || nameBytes == 0 || nameBytes > kMaxNameBytes || size - p < nameBytes) return false;
        std::string name(reinterpret_cast<const char*>(bytes + p), nameBytes);
        p += nameBytes;
        if (!take32(&fileBytes) || size - p < fileBytes) return false;
        if (!files.emplace(std::move(name), Bytes(bytes + p, bytes + p + fileBytes)).second) return false;
        p += fileBytes;
    }
    *out = std::move(files);
    *at = p;
    return true;
}

}  // namespace sharing
