// SPDX-License-Identifier: MIT
// frame.cpp -- start-up, the frame loop and shutdown. The loop alone switches
// scenes: a scene returns the SceneMode of the next pass.
#include "frame/frame.h"

#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "menu/menu.h"
#include "platform/platform.h"
#include "title/title.h"

int sceneMode = kSceneTitle;

void InitGame() {
    ResetKeys();
    InitMenuSounds();
    InitRain();
    InitTitleScene();
    InitGameScene();
    sceneMode = kSceneTitle;
}

int GameMain() {
    InitGame();
    SetMainWindowText("PLUVIOTA");
    SetWindowIconID(101);
    if (ChangeWindowMode(TRUE) != 0) return -1;
    if (DxLib_Init() == -1) return -1;
    if (SetDrawScreen(DX_SCREEN_BACK) == -1) return -1;
    SetGraphMode(kScreenWidth, kScreenHeight, 32, 60);

    // The first frame of each scene relies on all of this being ready.
    BuildPauseMenu();
    BuildDifficultyAndResultMenus();
    gameState = Loading;
    gameLoadStep = 0;
    BuildTitleMenu();
    LoadMenuSounds();

    for (;;) {
        if (ScreenFlip() != 0) break;
        if (ProcessMessage() != 0) break;
        if (ClearDrawScreen() != 0) break;
        if (sceneMode == kSceneExit) break;
        clsDx();
        SampleKeys();
        if (sceneMode == kSceneTitle) sceneMode = RunTitleScene();
        else if (sceneMode == kSceneGame) sceneMode = RunGameScene();
    }
    DxLib_End();
    return 0;
}
