// SPDX-License-Identifier: MIT
// sharing_file.h -- the sharing file, kept with the records: the records
// server the player chose, the name they share under, whether new bests
// are shared by themselves, the player's own key (the secret every server's
// secret is made from), and for each rain level the round to share and
// what became of it. Text with a check, as the records file is:
//
//   PLUVIOTA SHARING 1
//   key 3q2-7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
//   server https://records.example.org
//   name Yuki
//   auto on
//   level light 685 verified 7 3 -
//   level heavy 0 none 0 0 -
//   level torrential 3913 rejected 9 0 goes astray at pass 600
//   check 1a2b3c4d
//
// A level's line: its name, the frames of the best round to share (0: none
// yet), its state (none, queued, sent, verified, rejected), the server's
// round id (0 before it gave one), its place among the server's records
// (0 unknown), and the server's reason for a rejection ("-" for none).
// "-" stands for no server and no name. Lines end in a line feed; CR LF
// reads the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/records_file.h"

namespace sharing {

enum ShareState : uint8_t { kShareNone, kShareQueued, kShareSent, kShareVerified, kShareRejected };

struct LevelShare {
    uint32_t frames = 0;
    ShareState state = kShareNone;
    long long round = 0;
    int place = 0;
    std::string reason;
};

struct SharingFile {
    std::string key;     // 43 characters of base64url, "" before one is made
    std::string server;  // "" when none
    std::string name;    // "" when none
    bool autoShare = false;
    LevelShare level[records::kLevels];
};

constexpr size_t kMaxSharingBytes = 4096;
// A reason is kept to one line of this many bytes.
constexpr size_t kMaxReasonBytes = 160;

std::string EncodeSharing(const SharingFile& file);
// False with *why ("not a sharing file", "damaged: its check does not
// match", "cut short", ...).
bool DecodeSharing(const char* text, size_t size, SharingFile* out, std::string* why);
const char* ShareStateName(ShareState state);

// Two copies of the file both changed since they last agreed (two tabs of
// the page): this copy's settings (server, name, auto), the player's key
// first made (the stored copy's, when it has one), and for each level the
// better round of the two (the longer; for the same round, the one
// further on its way: queued, sent, then answered), so that no queued
// round and no answer is lost. Only while both name the same server: the
// other server's rounds and answers mean nothing to this one.
SharingFile MergeSharing(const SharingFile& local, const SharingFile& stored);
// Text from the network made fit for one line of the file and the screen:
// control characters become spaces, at most kMaxReasonBytes bytes, never
// cut inside a character.
std::string OneLine(const std::string& text, size_t maxBytes = kMaxReasonBytes);

}  // namespace sharing
