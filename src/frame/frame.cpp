// SPDX-License-Identifier: MIT
// frame.cpp -- start-up, the frame loop and shutdown. The loop alone switches
// scenes: a scene returns the SceneMode of the next pass.
#include "frame/frame.h"

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/storage.h"
#include "records/store.h"
#include "sharing/sharing.h"

void InitGame() {
    ResetGameGlobals();
    ResetSession();
    CloseSharing();
    CloseRecords();
}

int GameMain() { return GameMain(GameOptions{}); }

int GameMain(const GameOptions& options) {
    InitGame();
    classicGame = options.classic && !options.watchFile;
    // A replay to watch that is damaged or of another version is refused
    // before any window opens.
    std::vector<uint8_t> watchBytes;
    if (options.watchFile) {
        std::string why;
        if (!ReadPlayerFile(options.watchFile, records::kMaxReplayBytes, &watchBytes, &why)) {
            PlatformSay("pluviota: cannot read replay %s: %s\n", options.watchFile, why.c_str());
            return 1;
        }
        if (!ReplayPlayable(watchBytes, &why)) {
            PlatformSay("pluviota: replay %s refused: %s\n", options.watchFile, why.c_str());
            return 1;
        }
    }
    SetMainWindowText("PLUVIOTA");
    SetWindowIconID(101);
    if (ChangeWindowMode(TRUE) != 0) return -1;
    if (DxLib_Init() == -1) return -1;
    if (SetDrawScreen(DX_SCREEN_BACK) == -1) return -1;
    SetGraphMode(kScreenWidth, kScreenHeight, 32, 60);

    if (!classicGame) {
        OpenRecords(options.recordsFolder);
        PrepareRecording();
        if (options.recordsServer || options.playerName || options.autoShare >= 0) {
            std::string why;
            if (!ConfigureSharing(options.recordsServer, options.playerName, options.autoShare, &why)) {
                PlatformSay("pluviota: sharing: %s\n", why.c_str());
                CloseRecords();
                DxLib_End();
                return 2;
            }
        }
        OpenSharing();
        if (options.shareEveryBest) ShareEveryNewBest();
    }
    // The first frame of each scene relies on all of this being ready.
    SetUpGame();
    // Running it again, unseen, proves the round before it is shown.
    if (options.watchFile && !WatchReplayFile(watchBytes, options.watchFile, true)) {
        DxLib_End();
        return 1;
    }

    for (;;) {
        if (ScreenFlip() != 0) break;
        if (ProcessMessage() != 0) break;
        if (ClearDrawScreen() != 0) break;
        if (sceneMode == kSceneExit) break;
        RunFrame();
        StepSharing();
    }
    if (options.shareWaitSeconds > 0) {
        int left = WaitForSharing(options.shareWaitSeconds);
        if (left > 0)
            PlatformSay("pluviota: %d round%s sent to %s had no answer; kept to be shared later\n", left,
                         left == 1 ? "" : "s", sharingFile.server.c_str());
    }
    // What is left to share is kept: saved with the records below.
    CloseSharing();
    // What a round's end saved is on disk before the program ends.
    CloseRecords();
    DxLib_End();
    return 0;
}
