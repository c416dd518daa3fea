// SPDX-License-Identifier: MIT
// game_scene.h -- the game scene's states, its assets, its three menus and
// the loading step that the title scene starts early.
#pragma once

#include "menu/menu.h"

enum GameState : int {
    Loading = 0,
    Ready = 1,
    Paused = 2,
    Playing = 3,
    Result = 4,
    DifficultySelect = 5,
    Leaving = 6,
};

extern int gameState;
extern int gameLoadStep;
extern int difficulty;

extern int backgroundImage;
extern int bucketImage;
extern int raindropImage;
extern int waterImage;
extern int gameMusic;

// The level's best round in frames before this round began, for the result
// panel to show under the round's own time (a round that beats it is a new
// best); -1 shows nothing, as in the classic game.
extern int resultBestFrames;

extern Menu pauseMenu;
extern Menu difficultyMenu;
extern Menu resultMenu;

extern int continueItem, pauseReturnItem;
extern int lightRainItem, heavyRainItem, torrentialRainItem;
extern int resultReturnItem;

// Back to the start: state Loading at step 0, light rain, no handles, the
// three menus empty at their places.
void InitGameScene();
void BuildPauseMenu();
void BuildDifficultyAndResultMenus();

int RunGameScene();
int StepGameLoading();
void RequestGameAssets();
void AttachGameAssets();
int UpdateDifficultySelect();
int UpdatePlay();
int UpdatePause();
int UpdateResult();
void SetDifficulty(int level);
void LeaveGameScene();
void ResetRain();

// Drawing of the playfield and the result panel.
void DrawPlayfield();
void DrawRaindrops();
void DrawResultPanel();
