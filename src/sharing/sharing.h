// SPDX-License-Identifier: MIT
// sharing.h -- a player's best rounds sent to a records server, only once
// the player chose a server and a name. Everything happens behind the
// game's back: a request is handed to the platform layer's network service
// and its answer taken on a later pass, so that no pass ever waits on the
// network. What is to be shared is kept with the records (sharing.txt) and
// sent when the server can be reached, at this start or a later one.
//
// Sharing never changes the game's course: it reads the records and the
// kept replays, and what the records screen shows of it is drawn, never
// played, so that a replay of a session plays the same anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sharing/sharing_file.h"

// The settings and each level's sharing, as this run knows them.
extern sharing::SharingFile sharingFile;
// Whether a server and a name are set (and records are kept).
bool SharingOn();

// The player's choice from the command line, checked and kept: a server
// ("" forgets it, nullptr leaves it), a name (nullptr leaves it) and
// whether new bests are shared by themselves (-1 leaves it). False with *why
// when a value is refused; nothing is changed then. Needs the records open.
bool ConfigureSharing(const char* server, const char* name, int autoShare, std::string* why);

// Reads the sharing file (after the records are open), asks the server for
// a session token and sends what waits to be shared.
void OpenSharing();
// Back to nothing read and nothing under way (the tests start each case so).
void CloseSharing();
// Once a pass, on every pass: takes the answers that came and sends what
// is due. Allocates nothing while nothing came.
void StepSharing();

// The records screen's SHARE: the level's best round goes to the server.
// False with *why when there is nothing to share.
bool ShareBest(int level, std::string* why);
// A round that is its level's new best has ended (its replay as kept);
// shared at once when the player asked for that.
void SharingNewBest(int level, uint32_t frames, const std::vector<unsigned char>& replay);
// Shares every new best from now on, whatever the setting says (the replay
// driver's --share).
void ShareEveryNewBest();

// What waits for a later try goes now (the network came back).
void RetrySharingNow();

// Waits, at most `seconds`, until every round sent has had its answer;
// what has none stays queued. For programs that end right after (the
// replay driver). Returns the rounds still without an answer.
int WaitForSharing(double seconds);

// What the records screen shows of a level's sharing, in a few capitals
// ("QUEUED", "#3"), and one line of why (a rejection's reason, the last
// failure), "" when there is nothing to say.
const char* ShareLabel(int level);
const char* ShareDetail(int level);
