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

void BuildTitleMenu();
int RunTitleScene();
