// SPDX-License-Identifier: MIT
// core.cpp -- start-up and shutdown of the platform layer, and the frame's
// rhythm (ScreenFlip, ProcessMessage, the keys), the same for every backend:
// what differs is behind the backend's table (backend.h).
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>

#include "platform/assets/assets.h"
#include "platform/audio/audio.h"
#include "platform/backend/backend.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/sys/sys.h"
#include "platform/video/pictures.h"
#include "platform/video/video.h"

namespace plat {

// Shared by these calls and the backends. The running flag gates nearly every entry point here;
// closed makes ScreenFlip and ProcessMessage return -1, which is how the game learns that it
// should end.
FrameState gFrame;
HeadlessConfig gHeadlessConfig;

namespace {

const Backend* gBackend = &kWindowBackend;
char gCaption[256] = "";
int gIconId = 0;
PlatformPassHook gPassHook = nullptr;
void* gPassUser = nullptr;
PlatformKeySource gKeySource = nullptr;
void* gKeyUser = nullptr;
bool gLoadsFinishEachPass = false;
// The kinds of asset, released in this order at the end.
const AssetKind* const kAssetKinds[] = {&kPictureKind, &kSoundKind};

}  // namespace

bool LoadsFinishEachPass() { return gLoadsFinishEachPass; }
}  // namespace plat

using namespace plat;

// Call it before DxLib_Init, which opens whichever backend is selected then. The key source and
// the finish-each-pass setting are cleared here, so set them after this call, not before.
void PlatformUseHeadless(const HeadlessConfig& config) {
    gBackend = &kHeadlessBackend;
    gHeadlessConfig = config;
    gPassHook = config.passHook;
    gPassUser = config.passUser;
    gKeySource = nullptr;
    gLoadsFinishEachPass = false;
    PlatformSetAssetSearch(PlatformAssetSearch::kWorkingFolderFirst);
}

void PlatformUseWindow() {
    gBackend = &kWindowBackend;
    gHeadlessConfig = HeadlessConfig{};
    gPassHook = nullptr;
    gPassUser = nullptr;
    gKeySource = nullptr;
    gLoadsFinishEachPass = false;
    PlatformSetAssetSearch(PlatformAssetSearch::kInstalledFirst);
}

void PlatformSetPassHook(PlatformPassHook hook, void* user) {
    gPassHook = hook;
    gPassUser = user;
}

void PlatformSetKeySource(PlatformKeySource source, void* user) {
    gKeySource = source;
    gKeyUser = user;
}

void PlatformSetLoadsFinishEachPass(bool finish) { gLoadsFinishEachPass = finish; }

bool PlatformThreadsAvailable() { return sys::ThreadsAvailable(); }

void PlatformBinaryStandardStreams() { sys::UseBinaryStandardStreams(); }
void PlatformUseParentConsole() { sys::UseParentConsole(); }
std::FILE* PlatformOpenFile(const char* utf8Path, const char* mode) { return sys::OpenFile(utf8Path, mode); }
double PlatformProcessCpuSeconds() { return sys::ProcessCpuSeconds(); }

bool PlatformIsHeadless() { return gBackend == &kHeadlessBackend; }
void PlatformRequestClose() { gFrame.closed = true; }
int PlatformPassNumber() { return gFrame.passNumber; }

// The work time runs from the end of the last present up to this call, so it grows the later in a
// pass it is asked for. Before the first present there is no starting point and it is 0.
void PlatformPassTimes(double* workMs, double* showMs) {
    *workMs = gFrame.presentEndNs == 0 ? 0 : static_cast<double>(sys::NowNanos() - gFrame.presentEndNs) / 1e6;
    *showMs = static_cast<double>(gFrame.showNs) / 1e6;
}

int SetMainWindowText(const char* text) {
    // A longer caption is cut to 255 bytes. Before start-up the text is only kept, and DxLib_Init
    // hands it to the backend as it opens.
    std::snprintf(gCaption, sizeof gCaption, "%s", text ? text : "");
    if (gFrame.running) gBackend->setCaption(gCaption);
    return 0;
}

int SetWindowIconID(int id) {
    gIconId = id;
    return 0;
}

int ChangeWindowMode(int windowed) { return windowed ? 0 : -1; }

int DxLib_Init() {
    if (gFrame.running) return -1;
    // A second start after DxLib_End begins again at pass 0 with the close request cleared;
    // otherwise the first ScreenFlip would return -1 at once.
    gFrame = FrameState{};
    // The replay driver and the tests handle their own signals; only a
    // window turns them into a close, as the window's close button does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, gBackend->catchSignals ? "0" : "1");
    if (SDL_Init(0) != 0) {
        std::fprintf(stderr, "pluviota: cannot start SDL: %s\n", SDL_GetError());
        return -1;
    }
    if (!gBackend->open(gCaption, gIconId)) {
        gBackend->close();
        SDL_Quit();
        return -1;
    }
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    ResetReports();
    ChooseAssetBase();
    TextInit();
    StartSounds(gBackend->openAudio);
    // The last step that can fail. The failure path undoes the earlier ones in reverse, with
    // SDL_Quit last because the backend closes while SDL is still up.
    if (!AssetsInit(kAssetKinds, sizeof kAssetKinds / sizeof kAssetKinds[0])) {
        TextShutdown();
        IMG_Quit();
        gBackend->close();
        SDL_Quit();
        return -1;
    }
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    ClearDrawScreen();
    gFrame.running = true;
    return 0;
}

int SetDrawScreen(int screen) { return screen == DX_SCREEN_BACK ? 0 : -1; }

// Changes nothing: it accepts only the one fixed screen size at 32 bits and refuses the rest with
// -1. Before start-up an accepted call has no further effect.
int SetGraphMode(int width, int height, int bitDepth, int /*refreshRate*/) {
    if (width != kScreenWidth || height != kScreenHeight || bitDepth != 32) return -1;
    if (gFrame.running) gBackend->centre();
    return 0;
}

int ScreenFlip() {
    if (!gFrame.running || gFrame.closed) return -1;
    DrawOverlay();
    if (!gBackend->loadsInSpareTime) {
        RunLoadsBetweenPasses();
        if (gLoadsFinishEachPass) WaitForLoads();
    }
    gBackend->completePass();
    // Runs once the pass is complete but before it is shown. The first flip is pass 0 and skips
    // the hook; the second calls it with 1. A close requested in the hook still lets this flip
    // finish and return 0, and the next one returns -1.
    if (gFrame.passNumber > 0 && gPassHook) gPassHook(gFrame.passNumber, gPassUser);
    gBackend->present();
    gFrame.presentEndNs = sys::NowNanos();
    ++gFrame.passNumber;
    return 0;
}

int ProcessMessage() {
    if (!gFrame.running) return -1;
    gBackend->pumpEvents();
    return gFrame.closed ? -1 : 0;
}

int GetHitKeyStateAll(char keyStateBuf[256]) {
    if (gFrame.running) gBackend->pumpEvents();
    unsigned char keys[256];
    // Cleared first, so a source need only mark the keys that are held. A key source replaces the
    // backend's keys entirely; the two are never merged.
    std::memset(keys, 0, sizeof keys);
    if (gKeySource) gKeySource(gFrame.passNumber, keys, gKeyUser);
    else gBackend->readKeys(gFrame.passNumber, keys);
    std::memcpy(keyStateBuf, keys, 256);
    return 0;
}

int DxLib_End() {
    if (!gFrame.running) return -1;
    AssetsShutdown();
    TextShutdown();
    IMG_Quit();
    gBackend->close();
    SDL_Quit();
    gFrame.running = false;
    return 0;
}
