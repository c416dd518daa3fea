// SPDX-License-Identifier: MIT
// session.h -- a run of the game from its start: the scenes pass by pass,
// and beyond the classic game, every pass recorded so that each round can
// be kept as a replay, rounds kept as records, and replays watched.
//
// The rain comes from one generator that is never reseeded, so a round's
// rain depends on every pass since the program started: a replay is the
// keys of the whole session up to the round's end, and watching one runs
// the session again without showing it until the round begins. Watching
// inside a session puts the game's state aside the same way: afterwards the
// session's own recording is run again, unseen, up to where it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/replay_file.h"
#include "session/course.h"

// The SceneMode of the next pass, as the last scene returned it.
extern int sceneMode;
// The original game exactly: no records, no recording, its own title menu.
extern bool classicGame;

// Every global of the game back to its value at program start (the classic
// game chosen). The session's recording is left alone.
void ResetGameGlobals();
// No pass recorded yet, nothing watched.
void ResetSession();
// Takes the room the recording of a session needs (the classic game
// records nothing and never calls it).
void PrepareRecording();
// What the first pass relies on, once the platform layer runs: the menus,
// the title's loading, the menu sounds.
void SetUpGame();

// One pass of the game from the keyboard: the keys sampled, the scene run;
// beyond the classic game the pass is recorded and a round that ends is
// kept. While a replay is watched, a frame of it instead.
void RunFrame();

// Watches a replay file's round (--watch, a file the page opened). Checked
// first, whole and unseen: a replay that goes astray or comes from another
// version is refused with one line on stderr, and false (*why, when given,
// says why). exitAfter ends the game when the watching ends; without it the
// session goes on afterwards where it was, refused or not.
bool WatchReplayFile(const std::vector<uint8_t>& bytes, const char* name, bool exitAfter,
                     std::string* why = nullptr);
// What can be told of a replay file without running it: that it is whole
// and of this game's simulation. False with *why.
bool ReplayPlayable(const std::vector<uint8_t>& bytes, std::string* why);
bool Watching();

// What a replay proves when its session is run again unseen.
struct ReplayCheck {
    bool ok = false;            // it plays to its end and its round is as it claims
    std::string why;            // when not ok: what went wrong, and at which pass
    uint8_t level = 0;
    uint8_t ending = 0;
    uint32_t verifiedFrames = 0;  // how long the round lasted when run again
    uint32_t claimedFrames = 0;
    RoundCourse course;  // when ok: what happened in the round, step by step
};
// Needs the platform layer running (the game loads its pictures and sounds
// as it goes); draws nothing and plays nothing while it runs, and leaves
// the game at the replay's last pass.
ReplayCheck CheckReplay(const std::vector<uint8_t>& bytes);

// A digest of the game's state: what replays check every 600 passes.
uint32_t StateDigest();
