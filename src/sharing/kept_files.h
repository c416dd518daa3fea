// SPDX-License-Identifier: MIT
// kept_files.h -- the files a copy of the records folder keeps across
// visits, and how two copies of it merge. Each tab of the page plays on a
// copy of its own, kept in the browser's storage; a tab's save merges what
// it has with what the other tabs saved meanwhile, so that no tab's save
// wipes another's newer record:
//   records.txt         each level's best of the two (its date with it) and
//                       the larger count of rounds played, as the game
//                       writes them (the stored bytes stay when they say
//                       just that)
//   best-LEVEL.pluvrep  kept only when it is the round of the merged best
//                       (the frames its header claims equal the best's):
//                       this copy's, else the stored one, else none
//   sharing.txt         as the copy that last changed it has it; when both
//                       changed it, MergeSharing of the two
//   last.pluvrep, records.txt.bak, sharing.txt.bak
//                       as the copy that last changed it has it
// Records that a newer version of the game wrote, in either copy, are left
// as they are, and every other file of that copy with them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace sharing {

// A copy's files by name; a file the copy does not have has no entry.
using KeptFiles = std::map<std::string, std::vector<unsigned char>>;

constexpr int kKeptFileCount = 8;
// The kept files' names, as the game names them in its folder.
extern const char* const kKeptFileNames[kKeptFileCount];

// local: this copy's files now; stored: the stored copy's files now;
// synced: the stored copy as this copy last saw it (what this copy was
// filled from, or stored last). A file changed here is one that differs
// from synced. Returns the files to store: every kept file there is, none
// for one to delete. Names beyond the kept ones are passed over.
KeptFiles MergeKeptFiles(const KeptFiles& local, const KeptFiles& stored, const KeptFiles& synced);

// A set of files in one buffer, as the page hands them to the game's module
// and takes them back: the count of files, then for each the length of its
// name, its name, its size and its bytes (count, lengths and sizes in four
// bytes, little-endian).
std::vector<unsigned char> PackKeptFiles(const KeptFiles& files);
// Reads one packed set from bytes at *at and moves *at past it. False when
// the set runs past the end, names a file twice, or a name is empty or
// longer than 255 bytes.
bool UnpackKeptFiles(const unsigned char* bytes, size_t size, size_t* at, KeptFiles* out);

}  // namespace sharing
