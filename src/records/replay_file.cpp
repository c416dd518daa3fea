// SPDX-License-Identifier: MIT
// replay_file.cpp -- reading, writing and recording replay files.
#include "records/replay_file.h"

#include <zlib.h>

#include <cstring>

namespace records {
namespace {

// Turns replay bytes into a Replay and back, and builds the same bytes from a live session.
// PutNumber and PutHeader serve both writers, ReplayRecorder::Encode and EncodeReplay, so their
// layouts agree; DecodeReplay takes that layout apart and refuses what departs from it. In all of
// them a run travels as one number, its pass count less one above six bits of keys. The recorder
// holds the newest run open in its fields and writes it to the caller's buffer only when the keys
// change. ReplayCursor then walks decoded runs forward to give back the keys of a pass.
const unsigned char kMagic[8] = {'P', 'L', 'U', 'V', 'R', 'E', 'P', 'L'};
constexpr uint8_t kKeyMask = 63;
constexpr int kKeyBits = 6;
// A run's passes go in one number with the keys beside them: 24 hours of
// passes shifted by 6 bits still fit 32 bits.
static_assert(uint64_t(kMaxReplayPasses) << kKeyBits < (uint64_t(1) << 32), "a run's number fits 32 bits");

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters. Each
// byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not fit after
// the shift by 24.
uint32_t Read32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Read16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void Put32(std::vector<unsigned char>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void Put16(std::vector<unsigned char>* out, uint16_t v) {
    out->push_back(static_cast<unsigned char>(v));
    out->push_back(static_cast<unsigned char>(v >> 8));
}

// Seven bits go out at a time, lowest first, with the top bit set on all but the last byte: 300
// becomes AC 02. A 32-bit value takes at most five bytes, which is the room callers must give.
size_t PutNumber(unsigned char* out, uint32_t v) {
    size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<unsigned char>(v);
    return n;
}

// The order of these calls is the layout and must add up to kReplayHeaderBytes. The format version
// and session passes in header are not used: the constant and the argument are written instead.
void PutHeader(std::vector<unsigned char>* out, const ReplayHeader& header, uint32_t sessionPasses,
               uint32_t runBytes) {
    out->insert(out->end(), kMagic, kMagic + 8);
    Put16(out, kReplayFormatVersion);
    Put16(out, header.simulationVersion);
    out->push_back(header.level);
    out->push_back(header.ending);
    out->insert(out->end(), 2, 0);
    Put32(out, header.roundIndex);
    Put32(out, header.roundStartPass);
    Put32(out, header.claimedFrames);
    Put32(out, sessionPasses);
    Put32(out, runBytes);
}

bool Fail(std::string* why, const char* text) {
    *why = text;
    return false;
}

}  // namespace

uint32_t Crc32(const unsigned char* bytes, size_t size) {
    // zlib takes at most a uInt's worth of bytes a call; no file the game
    // keeps comes near, but the function takes any size.
    constexpr size_t kMostAtOnce = size_t(1) << 30;
    // The first call only fetches the starting value. Each later call carries on from the last, so
    // pieces give the same result as one pass over the whole.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt n = static_cast<uInt>(size < kMostAtOnce ? size : kMostAtOnce);
        crc = crc32(crc, bytes, n);
        bytes += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

bool PeekReplayHeader(const unsigned char* bytes, size_t size, ReplayHeader* out) {
    if (size < kReplayHeaderBytes || std::memcmp(bytes, kMagic, 8) != 0) return false;
    ReplayHeader h;
    h.formatVersion = Read16(bytes + 8);
    h.simulationVersion = Read16(bytes + 10);
    h.level = bytes[12];
    h.ending = bytes[13];
    h.roundIndex = Read32(bytes + 16);
    h.roundStartPass = Read32(bytes + 20);
    h.claimedFrames = Read32(bytes + 24);
    h.sessionPasses = Read32(bytes + 28);
    *out = h;
    return true;
}

// *out is assigned only at the very end, so a refused file leaves it untouched. The version is
// judged before any later field, since another format may lay those out differently.
bool DecodeReplay(const unsigned char* bytes, size_t size, Replay* out, std::string* why) {
    if (size > kMaxReplayBytes) return Fail(why, "over 4 MB, larger than any replay");
    if (size < 8 || std::memcmp(bytes, kMagic, 8) != 0) return Fail(why, "not a replay file");
    if (size < kReplayHeaderBytes + 4) return Fail(why, "cut short");
    Replay r;
    ReplayHeader& h = r.header;
    h.formatVersion = Read16(bytes + 8);
    if (h.formatVersion > kReplayFormatVersion) {
        *why = "made by a newer version of the game (replay format " + std::to_string(h.formatVersion) + ")";
        return false;
    }
    if (h.formatVersion == 0) return Fail(why, "not a replay file (format 0)");
    h.simulationVersion = Read16(bytes + 10);
    h.level = bytes[12];
    h.roundIndex = Read32(bytes + 16);
    h.roundStartPass = Read32(bytes + 20);
    h.claimedFrames = Read32(bytes + 24);
    h.sessionPasses = Read32(bytes + 28);
    uint32_t runBytes = Read32(bytes + 32);
    if (h.sessionPasses > kMaxReplayPasses) return Fail(why, "claims more than 24 hours of play");
    uint32_t checkCount = h.sessionPasses / kReplayCheckEvery;
    // For 1300 passes and 10 bytes of runs: 36 + 10 + 2 * 4 + 4 = 58. The sum is 64 bits wide so
    // that a huge runBytes cannot wrap; once size equals it, the runs and checks below are known
    // to lie inside the buffer.
    uint64_t expected = uint64_t(kReplayHeaderBytes) + runBytes + uint64_t(checkCount) * 4 + 4;
    if (size < expected) return Fail(why, "cut short");
    if (size > expected) return Fail(why, "damaged: bytes after its end");
    if (Crc32(bytes, size - 4) != Read32(bytes + size - 4)) return Fail(why, "damaged: its checksum does not match");
    h.ending = bytes[13];
    if (bytes[14] || bytes[15]) return Fail(why, "damaged: a reserved field is set");
    if (h.level > 2) return Fail(why, "damaged: no such rain level");
    if (h.ending > kRoundLeft) return Fail(why, "damaged: no such end of a round");
    if (h.claimedFrames > h.sessionPasses || h.roundStartPass > h.sessionPasses)
        return Fail(why, "damaged: the round lies outside the session");

    const unsigned char* p = bytes + kReplayHeaderBytes;
    const unsigned char* end = p + runBytes;
    uint64_t covered = 0;
    while (p < end) {
        // One writing only for each number: its shortest, so that a file
        // cannot be made anew with other bytes and the same keys.
        uint32_t v = 0;
        int shift = 0;
        for (;;) {
            if (p == end || shift > 28) return Fail(why, "damaged: a key run is cut");
            unsigned char b = *p++;
            // The fifth byte starts at bit 28, so only its low four bits fit in 32; the others
            // would be lost silently. If it asks for a sixth byte, the shift test above refuses it
            // on the next turn.
            if (shift == 28 && (b & 0x70)) return Fail(why, "damaged: a key run's number is too large");
            // A last byte of zero adds nothing: 85 00 would read as 5, just as 05 does. A first
            // byte of zero is valid, being one pass with no keys.
            if (shift > 0 && b == 0) return Fail(why, "damaged: a key run is not written in its shortest form");
            v |= uint32_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        // The bytes 81 05 give 641: 641 >> 6 is 10, so 11 passes, and the low six bits are 1, the
        // up key.
        uint32_t passes = (v >> kKeyBits) + 1;
        uint8_t keys = static_cast<uint8_t>(v & kKeyMask);
        // The recorder closes a run only when the keys change.
        if (!r.runs.empty() && r.runs.back().keys == keys)
            return Fail(why, "damaged: two key runs in a row hold the same keys");
        covered += passes;
        if (covered > h.sessionPasses) return Fail(why, "damaged: more keys than passes");
        r.runs.push_back({passes, keys});
    }
    if (covered != h.sessionPasses) return Fail(why, "damaged: fewer keys than passes");
    r.checks.reserve(checkCount);
    for (uint32_t i = 0; i < checkCount; ++i) r.checks.push_back(Read32(end + 4 * i));
    *out = std::move(r);
    return true;
}

ReplayRecorder::ReplayRecorder(unsigned char* runBuffer, size_t runCapacity, uint32_t* checkBuffer,
                               size_t checkCapacity)
    : runs_(runBuffer), runCapacity_(runCapacity), checks_(checkBuffer), checkCapacity_(checkCapacity) {}

void ReplayRecorder::Reset() {
    runBytes_ = 0;
    checkCount_ = 0;
    passes_ = 0;
    open_ = 0;
    openKeys_ = 0;
    full_ = false;
}

// Encoded into a local first, so a number that does not fit leaves no partial bytes in the buffer.
bool ReplayRecorder::Put(uint32_t value) {
    unsigned char bytes[5];
    size_t n = PutNumber(bytes, value);
    if (runBytes_ + n > runCapacity_) return false;
    std::memcpy(runs_ + runBytes_, bytes, n);
    runBytes_ += n;
    return true;
}

// Passes with keys 1, 1, 4 write nothing until the third, which stores (2 - 1) << 6 | 1 = 65 and
// opens a new run.
void ReplayRecorder::AddPass(uint8_t keys) {
    if (full_) return;
    keys &= kKeyMask;
    if (passes_ >= kMaxReplayPasses) {
        full_ = true;
        return;
    }
    if (open_ && keys != openKeys_) {
        if (!Put((open_ - 1) << kKeyBits | openKeys_)) {
            // Returning before the open run changes keeps it and the stored runs adding up to
            // passes_, so Encode can still write the session so far.
            full_ = true;
            return;
        }
        open_ = 0;
    }
    openKeys_ = keys;
    ++open_;
    ++passes_;
}

void ReplayRecorder::AddCheck(uint32_t digest) {
    if (full_) return;
    if (checkCount_ == checkCapacity_) {
        full_ = true;
        return;
    }
    checks_[checkCount_++] = digest;
}

std::vector<unsigned char> ReplayRecorder::Encode(const ReplayHeader& header) const {
    unsigned char last[5];
    // The open run is closed into a local, not into the recorder, so recording can go on
    // afterwards and extend that same run.
    size_t lastBytes = open_ ? PutNumber(last, (open_ - 1) << kKeyBits | openKeys_) : 0;
    uint32_t runBytes = static_cast<uint32_t>(runBytes_ + lastBytes);
    size_t checks = passes_ / kReplayCheckEvery;
    if (checks > checkCount_) checks = checkCount_;
    std::vector<unsigned char> out;
    out.reserve(kReplayHeaderBytes + runBytes + checks * 4 + 4);
    PutHeader(&out, header, passes_, runBytes);
    out.insert(out.end(), runs_, runs_ + runBytes_);
    out.insert(out.end(), last, last + lastBytes);
    for (size_t i = 0; i < checks; ++i) Put32(&out, checks_[i]);
    Put32(&out, Crc32(out.data(), out.size()));
    return out;
}

// Each run must hold at least one pass, as decoded ones do, because passes - 1 would wrap at zero.
std::vector<unsigned char> EncodeReplay(const Replay& replay) {
    std::vector<unsigned char> runs;
    uint32_t passes = 0;
    for (const ReplayKeyRun& run : replay.runs) {
        unsigned char bytes[5];
        size_t n = PutNumber(bytes, (run.passes - 1) << kKeyBits | (run.keys & kKeyMask));
        runs.insert(runs.end(), bytes, bytes + n);
        passes += run.passes;
    }
    std::vector<unsigned char> out;
    out.reserve(kReplayHeaderBytes + runs.size() + replay.checks.size() * 4 + 4);
    PutHeader(&out, replay.header, passes, static_cast<uint32_t>(runs.size()));
    out.insert(out.end(), runs.begin(), runs.end());
    for (uint32_t check : replay.checks) Put32(&out, check);
    Put32(&out, Crc32(out.data(), out.size()));
    return out;
}

// With runs of 3 and 2 passes, pass 3 stays in the first run, pass 4 moves to the second, and pass
// 6 runs off the end and gives 0. The cursor never steps back, so starting over takes a new one.
uint8_t ReplayCursor::KeysAt(uint32_t pass) {
    while (run_ < replay_.runs.size() && pass > runEnd_ + replay_.runs[run_].passes) {
        runEnd_ += replay_.runs[run_].passes;
        ++run_;
    }
    return run_ < replay_.runs.size() ? replay_.runs[run_].keys : 0;
}

}  // namespace records
