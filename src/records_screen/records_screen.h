// SPDX-License-Identifier: MIT
// records_screen.h -- the records screen: each rain level's best round, its
// date and the rounds played, over the title picture; its menu watches a
// kept replay or returns to the title.
#pragma once

#include "menu/menu.h"

extern Menu recordsMenu;
// Menu ids: the watch items in the order of the kept replays (each level's
// best, then the last round), then the return.
extern int recordsWatchItems[4];
extern int recordsReturnItem;
// The kept replay chosen on this pass (its slot), or -1. Whoever runs the
// session takes it and sets it back to -1; the scene itself goes on.
extern int recordsWatchRequest;
// The level whose best round the player asked to share on this pass (the
// right arrow on its row), or -1; taken as recordsWatchRequest is.
extern int recordsShareRequest;
// A line the screen shows for a while (a replay that cannot be watched),
// and the frames it has left. Only seen, never part of the game's state.
extern char recordsNote[96];
extern int recordsNoteFrames;

// Back to the start: the menu empty, no request, no note.
void InitRecordsScene();
void BuildRecordsMenu();
int RunRecordsScene();
void DrawRecordsTable();
