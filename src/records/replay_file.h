// SPDX-License-Identifier: MIT
// replay_file.h -- the replay file: the keys of every pass of a session from
// the program's start to the end of one round, with checks of the game's
// state along the way, so that playing the keys again proves the round.
//
// The rain comes from one generator that is never reseeded, so a round's
// rain depends on every pass before it: a replay holds the whole session up
// to the round's end, never a generator state. All numbers little-endian.
//
//   offset size
//     0     8  magic "PLUVREPL"
//     8     2  format version (kReplayFormatVersion)
//    10     2  simulation version: raised whenever anything that changes a
//              trace of the game changes; another version is not played
//    12     1  rain level: 0 light, 1 heavy, 2 torrential
//    13     1  how the round ended: 0 at its 50th miss, 1 left through the
//              pause menu
//    14     2  zero
//    16     4  the round's index in its session, from 1
//    20     4  the pass at which the round's play began
//    24     4  claimed frames: how long the round lasted, in passes
//    28     4  session passes: keys follow for passes 1 to this one
//    32     4  length of the key runs in bytes
//    36     -  key runs, each one LEB128 number in its shortest form:
//              (passes - 1) << 6 | keys, a new run only where the keys change;
//              keys as the game's KeyBits (up 1, down 2, right 4, left 8,
//              decide 16) and kLoadsPendingBit (32): the game's pictures
//              and sounds were still loading when it asked in that pass.
//              Loading takes its own time on each machine; the game waits
//              on it, so a replay keeps what it saw.
//     -     -  state checks: a 32-bit digest of the game's state after each
//              600th pass (floor(session passes / 600) of them)
//     -     4  CRC-32 (as zlib computes it) of every byte before it
//
// A file over 4 MB, or one that claims more than 24 hours of passes, is
// refused before anything is read past its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace records {

constexpr uint16_t kReplayFormatVersion = 1;
// Raised whenever anything that changes a trace of the game changes: a
// replay of another version is not played.
constexpr uint16_t kSimulationVersion = 1;
constexpr size_t kMaxReplayBytes = 4u << 20;
constexpr uint32_t kMaxReplayPasses = 24u * 60 * 60 * 60;
constexpr uint32_t kReplayCheckEvery = 600;
constexpr size_t kReplayHeaderBytes = 36;
// Beside the five keys of a pass: background loads were still under way.
constexpr uint8_t kLoadsPendingBit = 32;
// How a round ended.
constexpr uint8_t kRoundEnded = 0;  // at its 50th miss
constexpr uint8_t kRoundLeft = 1;   // through the pause menu

struct ReplayHeader {
    uint16_t formatVersion = kReplayFormatVersion;
    uint16_t simulationVersion = 0;
    uint8_t level = 0;
    uint8_t ending = kRoundEnded;
    uint32_t roundIndex = 0;
    uint32_t roundStartPass = 0;
    uint32_t claimedFrames = 0;
    uint32_t sessionPasses = 0;
};

struct ReplayKeyRun {
    uint32_t passes;
    uint8_t keys;
};

struct Replay {
    ReplayHeader header;
    std::vector<ReplayKeyRun> runs;   // cover passes 1 to header.sessionPasses
    std::vector<uint32_t> checks;     // after passes 600, 1200, ...
};

// Reads a replay file's bytes. False with one line in *why that says what is
// wrong ("not a replay file", "made by a newer version of the game (format
// 2)", "damaged: its checksum does not match", "cut short", ...). Only the
// one writing the recorder gives is taken: every number in its shortest
// LEB128, a new run only where the keys change, nothing after the
// checksum. So a file it takes is EncodeReplay of what it read, byte for
// byte, and no two files hold the same session.
bool DecodeReplay(const unsigned char* bytes, size_t size, Replay* out, std::string* why);

// The file of a replay, as the recorder writes it: header.sessionPasses is
// taken from the runs, the checks are written as they are.
std::vector<unsigned char> EncodeReplay(const Replay& replay);

// Records a session as it plays, into a buffer the caller owns (so the frame
// loop allocates nothing): one call a pass, one a check.
class ReplayRecorder {
   public:
    // buffer must hold at least kReplayHeaderBytes plus the key runs; a
    // recorder that runs out of room says so in Full() and keeps nothing more.
    ReplayRecorder(unsigned char* runBuffer, size_t runCapacity, uint32_t* checkBuffer, size_t checkCapacity);
    void Reset();
    void AddPass(uint8_t keys);
    void AddCheck(uint32_t digest);
    uint32_t Passes() const { return passes_; }
    bool Full() const { return full_; }
    // The whole file, for a round that ended at the session's last pass so far.
    // Outside the frame loop: it allocates the file's bytes.
    std::vector<unsigned char> Encode(const ReplayHeader& header) const;

   private:
    bool Put(uint32_t value);
    unsigned char* runs_;
    size_t runCapacity_;
    size_t runBytes_ = 0;
    uint32_t* checks_;
    size_t checkCapacity_;
    size_t checkCount_ = 0;
    uint32_t passes_ = 0;
    uint32_t open_ = 0;  // passes of the run still open
    uint8_t openKeys_ = 0;
    bool full_ = false;
};

// Keys of each pass of a decoded replay, asked for in rising order.
class ReplayCursor {
   public:
    explicit ReplayCursor(const Replay& replay) : replay_(replay) {}
    uint8_t KeysAt(uint32_t pass);  // from 1; 0 past the end

   private:
    const Replay& replay_;
    size_t run_ = 0;
    uint32_t runEnd_ = 0;  // last pass of runs before run_
};

// The header of what begins as a replay file, read without the rest and
// without checking any of it: enough to tell how long a kept round claims
// to be (the page's records panel, and which best replay two copies of the
// records keep). False when the bytes are too few for a header or do not
// begin with the replay file's magic.
bool PeekReplayHeader(const unsigned char* bytes, size_t size, ReplayHeader* out);

// The CRC-32 of every file the game keeps, as zlib computes it.
uint32_t Crc32(const unsigned char* bytes, size_t size);

}  // namespace records
