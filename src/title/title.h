// SPDX-License-Identifier: MIT
// title.h -- the title scene: its picture, music and menu.
#pragma once

#include "menu/menu.h"

extern bool titleLoading;
extern int titleLoadStep;
extern int titleImage;
extern int titleMusic;
extern Menu titleMenu;
extern int gameStartItem;
extern int exitGameItem;
// Whether the menu offers "RECORDS" (not in the classic game), and its id.
extern bool titleOffersRecords;
extern int recordsItem;

// Back to the start: not loading, step 0, no handles, the menu empty.
void InitTitleScene();
void BuildTitleMenu();
int RunTitleScene();
