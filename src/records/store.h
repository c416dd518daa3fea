// SPDX-License-Identifier: MIT
// store.h -- the player's records and kept replays in the data folder: read
// at start, written when a round ends. A file that cannot be used is set
// aside with one line and the game plays on; nothing saved is ever lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/records_file.h"
#include "records/replay_file.h"

// The records as this run knows them (all zero when none are kept).
extern records::Records playerRecords;
// Whether records are kept on disk at all (a data folder could be opened).
extern bool recordsKept;

// The kept replays: each level's best round and the last round played.
constexpr int kReplayLast = records::kLevels;
constexpr int kKeptReplays = records::kLevels + 1;
const char* KeptReplayName(int slot);

// Opens the data folder (folder, else the default place) and reads the
// records: the file, else its backup, else none.
void OpenRecords(const char* folder);
// Back to no records and no folder (the tests start each case so).
void CloseRecords();

// A round is over: counts it as played, keeps a new best of its level with
// its replay and the replay as the last round, and writes what changed.
// Returns true when the round is its level's new best.
bool StoreRound(const records::ReplayHeader& header, const std::vector<unsigned char>& replay);

// Reads a kept replay's file. False with *why ("none yet" when missing).
bool LoadKeptReplay(int slot, std::vector<uint8_t>* bytes, std::string* why);
