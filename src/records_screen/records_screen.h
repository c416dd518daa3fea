// SPDX-License-Identifier: MIT
// records_screen.h -- the records screen: each rain level's best round, its
// date and the rounds played, over the title picture; its menu watches a
// kept replay or returns to the title. While a replay is watched, its mark.
#pragma once

#include <string>

#include "menu/menu.h"

extern Menu recordsMenu;
// Menu ids: the watch items in the order of the kept replays (each level's
// best, then the last round), then the return.
extern int recordsWatchItems[4];
extern int recordsReturnItem;
// What the player asked of the screen on a pass, beyond moving in its menu:
// the screen cannot do either itself (watching runs the session again,
// sharing goes to the network), so it asks whoever runs the session, which
// takes the request at the end of the pass and answers with a note. The
// scene itself goes on either way.
struct RecordsRequest {
    int watchSlot = -1;   // the kept replay chosen (its slot), or -1
    int shareLevel = -1;  // the level whose best is to be shared (the right arrow on its row), or -1
};
// This pass's request, and none left for the next.
RecordsRequest TakeRecordsRequest();
// A line the screen shows for a while (a replay that cannot be watched, a
// round that cannot be shared). Only seen, never part of the game's state.
void ShowRecordsNote(const std::string& text);

// Back to the start: the menu empty, no request, no note.
void InitRecordsScene();
void BuildRecordsMenu();
// The screen over the backdrop its caller gives it (the title's picture).
int RunRecordsScene(int backdropImage);
void DrawRecordsTable();
// The mark over a replay being watched: its speed, and how to leave it.
void DrawReplayMark(int speed, bool atEnd);
