// SPDX-License-Identifier: MIT
// title.cpp -- the title scene: loads its picture and music in the
// background, runs the title menu, and starts the game scene's loading at the
// decide press so that the game's assets load during the countdown.
#include "title/title.h"

#include "scene/scene_mode.h"
#include "game/game_scene.h"
#include "platform/platform.h"

bool titleLoading = false;
int titleLoadStep = 0;
int titleImage = 0;
int titleMusic = 0;
constexpr Menu kTitleMenuAtStart(30, 570, 300);
Menu titleMenu = kTitleMenuAtStart;
int gameStartItem = 0;
int exitGameItem = 0;
bool titleOffersRecords = false;
int recordsItem = -1;

void InitTitleScene() {
    titleLoading = false;
    titleLoadStep = 0;
    titleImage = titleMusic = 0;
    titleMenu = kTitleMenuAtStart;
    gameStartItem = exitGameItem = 0;
    titleOffersRecords = false;
    recordsItem = -1;
}

void BuildTitleMenu() {
    titleLoading = true;
    gameStartItem = titleMenu.AddItem("GAME START");
    if (titleOffersRecords) recordsItem = titleMenu.AddItem("RECORDS");
    exitGameItem = titleMenu.AddItem("EXIT GAME");
    titleLoadStep = 0;
}

namespace {

void StepTitleLoading() {
    SetUseASyncLoadFlag(1);
    switch (titleLoadStep) {
    case 0:
        titleImage = LoadGraph("素材\\タイトル\\タイトルイラスト.jpg", 0);
        titleMusic = LoadSoundMem("素材\\タイトル\\Rainbow_Friends.mp3", 3, -1);
        titleLoadStep = 1;
        break;
    case 1:
        printfDx("NOW　LOADING");
        if (GetASyncLoadNum() == 0) titleLoadStep = 2;
        break;
    case 2:
        PlaySoundMem(titleMusic, DX_PLAYTYPE_LOOP, 1);
        titleLoading = false;
        SetUseASyncLoadFlag(0);
        break;
    default: break;
    }
}

}  // namespace

int RunTitleScene() {
    if (titleLoading) {
        StepTitleLoading();
        return kSceneTitle;
    }
    int result = kSceneTitle;
    titleMenu.Update();
    if (titleMenu.Chosen(exitGameItem)) {
        titleMenu.cursor = 0;
        result = kSceneExit;
    } else if (titleOffersRecords && titleMenu.Chosen(recordsItem)) {
        // The picture and the music stay for the records screen.
        result = kSceneRecords;
    } else {
        // The game's assets load during the countdown.
        if (titleMenu.decideTimer == Menu::kDecideFrames) StepGameLoading();
        if (titleMenu.Chosen(gameStartItem)) {
            DeleteGraph(titleImage, 0);
            titleMenu.cursor = 0;
            result = kSceneGame;
            titleLoading = true;
            DeleteSoundMem(titleMusic, 0);
            titleLoadStep = 0;
        }
    }
    DrawGraph(0, 0, titleImage, 0);
    titleMenu.Draw();
    return result;
}
