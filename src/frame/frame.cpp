// SPDX-License-Identifier: MIT
// frame.cpp -- start-up, the frame loop and shutdown. The loop alone switches
// scenes: a scene returns the SceneMode of the next pass.
#include "frame/frame.h"

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/storage.h"
#include "records/store.h"

void InitGame() {
    ResetGameGlobals();
    ResetSession();
    CloseRecords();
}

int GameMain() { return GameMain(GameOptions{}); }

int GameMain(const GameOptions& options) {
    InitGame();
    classicGame = options.classic && !options.watchFile;
    SetMainWindowText("PLUVIOTA");
    SetWindowIconID(101);
    if (ChangeWindowMode(TRUE) != 0) return -1;
    if (DxLib_Init() == -1) return -1;
    if (SetDrawScreen(DX_SCREEN_BACK) == -1) return -1;
    SetGraphMode(kScreenWidth, kScreenHeight, 32, 60);

    if (!classicGame) {
        OpenRecords(options.recordsFolder);
        PrepareRecording();
    }
    // The first frame of each scene relies on all of this being ready.
    SetUpGame();
    if (options.watchFile) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!ReadPlayerFile(options.watchFile, records::kMaxReplayBytes, &bytes, &why) ||
            !WatchReplayFile(bytes, options.watchFile, true)) {
            if (!why.empty()) std::fprintf(stderr, "pluviota: cannot read %s: %s\n", options.watchFile, why.c_str());
            DxLib_End();
            return 1;
        }
    }

    for (;;) {
        if (ScreenFlip() != 0) break;
        if (ProcessMessage() != 0) break;
        if (ClearDrawScreen() != 0) break;
        if (sceneMode == kSceneExit) break;
        RunFrame();
    }
    DxLib_End();
    return 0;
}
