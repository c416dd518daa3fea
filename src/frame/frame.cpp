// SPDX-License-Identifier: MIT
// frame.cpp -- start-up, the frame loop and shutdown. Each pass the loop
// presents, handles the window's messages, clears, and runs the session's
// pass (RunFrame), whose scene switch runs the scene of sceneMode; a scene
// returns the SceneMode of the next pass, and the loop ends at kSceneExit.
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

namespace {

// What GameMain has started, so that every way out of it closes the same
// things in the same order: what is left to share is kept with the
// records, and what a round's end saved is on disk, before the platform
// layer ends.
struct Started {
    bool platform = false;
    bool records = false;
};

int EndGame(const Started& started, int code) {
    if (started.records) {
        CloseSharing();
        CloseRecords();
    }
    if (started.platform) DxLib_End();
    return code;
}

// A replay to watch that is damaged or of another version is refused
// before any window opens.
bool ReadReplayToWatch(const char* file, std::vector<uint8_t>* bytes) {
    std::string why;
    if (!ReadPlayerFile(file, records::kMaxReplayBytes, bytes, &why)) {
        PlatformSay("pluviota: cannot read replay %s: %s\n", file, why.c_str());
        return false;
    }
    if (!ReplayPlayable(*bytes, &why)) {
        PlatformSay("pluviota: replay %s refused: %s\n", file, why.c_str());
        return false;
    }
    return true;
}

}  // namespace

int GameMain(const GameOptions& options) {
    InitGame();
    classicGame = options.classic && !options.watchFile;
    Started started;
    std::vector<uint8_t> watchBytes;
    if (options.watchFile && !ReadReplayToWatch(options.watchFile, &watchBytes)) return EndGame(started, 1);
    SetMainWindowText("PLUVIOTA");
    SetWindowIconID(101);
    if (ChangeWindowMode(TRUE) != 0) return EndGame(started, -1);
    if (DxLib_Init() == -1) return EndGame(started, -1);
    started.platform = true;
    if (SetDrawScreen(DX_SCREEN_BACK) == -1) return EndGame(started, -1);
    SetGraphMode(kScreenWidth, kScreenHeight, 32, 60);

    if (!classicGame) {
        OpenRecords(options.recordsFolder);
        started.records = true;
        PrepareRecording();
        if (options.recordsServer || options.playerName || options.autoShare >= 0) {
            std::string why;
            if (!ConfigureSharing(options.recordsServer, options.playerName, options.autoShare, &why)) {
                PlatformSay("pluviota: sharing: %s\n", why.c_str());
                return EndGame(started, 2);
            }
        }
        OpenSharing();
        if (options.shareEveryBest) ShareEveryNewBest();
    }
    // The first frame of each scene relies on all of this being ready.
    SetUpGame();
    // Running it again, unseen, proves the round before it is shown.
    if (options.watchFile && !WatchReplayFile(watchBytes, options.watchFile, true)) return EndGame(started, 1);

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
    return EndGame(started, 0);
}
