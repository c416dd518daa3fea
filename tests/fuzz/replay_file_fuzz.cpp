// SPDX-License-Identifier: MIT
// replay_file_fuzz.cpp -- libFuzzer target for replay files, the bytes a
// player uploads: no crash or hang on any input; a file the reader accepts
// is the one encoding of its replay (recorded again, pass by pass, or
// written back whole, it gives the same bytes), so that a copy cannot pass for another file; and a
// short one is checked by running the whole game headless, as the records
// server's workers check it, with the same verdict twice in a row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "records/replay_file.h"
#include "session/session.h"

namespace {

// Longer sessions are read and written but not played: each input stays
// well under a second.
constexpr uint32_t kMaxCheckedPasses = 20000;

void Check(bool ok) {
    if (!ok) std::abort();
}

// The replay as the game records it: every pass's keys, a state check
// after every 600th.
std::vector<unsigned char> Record(const records::Replay& replay) {
    std::vector<unsigned char> runs(replay.runs.size() * 5 + 5);
    std::vector<uint32_t> checks(replay.checks.size() + 1);
    records::ReplayRecorder recorder(runs.data(), runs.size(), checks.data(), checks.size());
    uint32_t pass = 0;
    size_t check = 0;
    for (const records::ReplayKeyRun& run : replay.runs)
        for (uint32_t i = 0; i < run.passes; ++i) {
            recorder.AddPass(run.keys);
            if (++pass % records::kReplayCheckEvery == 0 && check < replay.checks.size())
                recorder.AddCheck(replay.checks[check++]);
        }
    Check(!recorder.Full() && recorder.Passes() == replay.header.sessionPasses);
    return recorder.Encode(replay.header);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PlatformUseHeadless(HeadlessConfig{});
    InitGame();
    if (DxLib_Init() == -1) std::abort();
    return 0;
}

namespace {

void One(const uint8_t* data, size_t size) {
    records::Replay replay;
    std::string why;
    if (!records::DecodeReplay(data, size, &replay, &why)) {
        Check(!why.empty());
        return;
    }
    const records::ReplayHeader& h = replay.header;
    Check(h.sessionPasses <= records::kMaxReplayPasses && h.claimedFrames <= h.sessionPasses);
    Check(replay.checks.size() == h.sessionPasses / records::kReplayCheckEvery);
    uint64_t covered = 0;
    for (const records::ReplayKeyRun& run : replay.runs) {
        Check(run.passes >= 1 && run.keys < 64);
        covered += run.passes;
    }
    Check(covered == h.sessionPasses);

    std::vector<unsigned char> again = Record(replay);
    Check(again.size() == size && std::equal(again.begin(), again.end(), data));
    Check(records::EncodeReplay(replay) == again);

    if (h.sessionPasses > kMaxCheckedPasses) return;
    std::vector<uint8_t> bytes(data, data + size);
    ReplayCheck first = CheckReplay(bytes);
    Check(first.ok == first.why.empty());
    if (first.ok) Check(first.verifiedFrames == h.claimedFrames && first.level == h.level);
    // A worker checks one round after another in one process: nothing of
    // one check may reach the next.
    ReplayCheck second = CheckReplay(bytes);
    Check(second.ok == first.ok && second.why == first.why && second.verifiedFrames == first.verifiedFrames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    One(data, size);
    // The checksum stops almost every change the fuzzer makes; a forger
    // seals what he sends. So every input is tried sealed as well.
    if (size < 4) return 0;
    std::vector<uint8_t> sealed(data, data + size);
    uint32_t crc = records::Crc32(sealed.data(), size - 4);
    for (int i = 0; i < 4; ++i) sealed[size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    if (!std::equal(sealed.begin(), sealed.end(), data)) One(sealed.data(), size);
    return 0;
}
