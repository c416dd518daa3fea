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
// The levels as the screens and pages title them: LIGHT RAIN, HEAVY RAIN,
// TORRENTIAL RAIN.
const char* LevelTitle(int level);

std::string EncodeRecords(const Records& records);
// False with *why ("not a records file", "made by a newer version of the
// game (records format 2)", "damaged: its check does not match", "cut
// short", "damaged: line 3 ...").
bool DecodeRecords(const char* text, size_t size, Records* out, std::string* why);
// The frame both text files of the game share: a first line naming the
// kind of file and its format, lines ending in a line feed (CR LF read the
// same), and a last line "check XXXXXXXX", the CRC-32 of everything before
// it. Fills *text with the file, its lines' CR LF made LF, and *bodyStart,
// *checkAt with where its lines begin and its check line starts. False with
// *why ("empty", "cut short", "not a KIND file", "made by a newer version
// of the game (KIND format N)", "damaged: its check does not match", ...).
struct CheckedTextKind {
    const char* firstLine;   // "PLUVIOTA RECORDS ", with its space
    const char* kind;        // "records", for the reasons
    uint32_t formatVersion;  // the newest this game reads
    size_t maxBytes;
};
bool ReadCheckedText(const char* data, size_t size, const CheckedTextKind& kind, std::string* text,
                     size_t* bodyStart, size_t* checkAt, std::string* why);
// The check line for text, as ReadCheckedText expects it after the text.
std::string CheckLine(const std::string& text);
// Whether a reader's refusal (the *why of DecodeRecords, ReadCheckedText
// and the readers built on it) is of a file a newer version of the game
// wrote: such a file is left as it is, never merged nor written over.
bool MadeByNewerGame(const std::string& why);

// What two copies hold together: each level's best of the two, and the
// larger count of rounds.
Records MergeRecords(const Records& a, const Records& b);

}  // namespace records
