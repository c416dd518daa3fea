// SPDX-License-Identifier: MIT
// records_file.h -- the records file: for each rain level the best round,
// its date and how many rounds were played. A few lines of text, so that a
// player can read it; a check over the text catches any damage:
//
//   PLUVIOTA RECORDS 1
//   light 2531 2026-12-15 12
//   heavy 0 - 0
//   torrential 0 - 0
//   check 1a2b3c4d
//
// A level's line: its name, the best round in frames (0: none yet), the
// date of that round in UTC ("-" when none), the rounds played. The check
// is the CRC-32 (as zlib computes it) of every byte before its line, in
// hexadecimal; lines end in a line feed, and a file whose lines an editor
// turned into CR LF reads the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace records {

constexpr int kRecordsFormatVersion = 1;
constexpr int kLevels = 3;
// Larger than any records file; a larger one is not read at all.
constexpr size_t kMaxRecordsBytes = 4096;

struct LevelRecord {
    uint32_t bestFrames = 0;
    char date[11] = "-";
    uint32_t played = 0;
};

struct Records {
    LevelRecord level[kLevels];
};

// The names the file gives the levels: light, heavy, torrential.
const char* LevelName(int level);

std::string EncodeRecords(const Records& records);
// False with *why ("not a records file", "made by a newer version of the
// game (records format 2)", "damaged: its check does not match", "cut
// short", "damaged: line 3 ...").
bool DecodeRecords(const char* text, size_t size, Records* out, std::string* why);
// What two copies hold together: each level's best of the two, and the
// larger count of rounds.
Records MergeRecords(const Records& a, const Records& b);

}  // namespace records
