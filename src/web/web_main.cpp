// SPDX-License-Identifier: MIT
// web_main.cpp -- the game in a browser page (web/page.js loads it). It plays
// from the keyboard, controllers and touches; the page tells its touch keys
// whether the game shows a menu or play, and offers to play again when the
// game ends. (The platform layer tells it of every pass shown.) Records and
// replays are kept in /pluviota, which the page fills from the browser's
// storage before the game starts and keeps there after each change.
//
// The page passes:
//   --classic     the classic game: no records, no replays
// and for tests:
//   --keys FILE   the passes' keys from a key script (the replay driver's
//                 format) instead of the player's
//   --trace       one JSON line of the game's state a pass on standard
//                 output, the same lines as the replay driver's
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/storage.h"
#include "records/replay_file.h"
#include "replay/key_script.h"
#include "replay/trace.h"
#include "scene/scene_mode.h"
#include "session/session.h"

namespace {

struct Run {
    std::FILE* keysFile = nullptr;
    std::unique_ptr<KeyScriptReader> reader;
    std::unique_ptr<KeyScriptCursor> cursor;
    bool scriptFailed = false;
    bool trace = false;
    bool inPlay = false;
    std::string line;
};

Run gRun;

EM_JS(void, TellPage, (const char* what, int value), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (!page) return;
    var name = UTF8ToString(what);
    if (name === 'touch' && page.setTouchMode) page.setTouchMode(value ? 'play' : 'menu');
    else if (name === 'ended' && page.gameEnded) page.gameEnded(value);
});

// A replay the player opened in the page: its path in the emulated file
// system, taken between passes (the page never calls into the game while it
// waits for a frame). Null when none is waiting.
EM_JS(char*, TakeReplayToWatch, (), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (!page || !page.replayToWatch) return 0;
    var path = page.replayToWatch;
    page.replayToWatch = null;
    return allocateUTF8(path);
});

// What became of it: "" when it plays, else why not.
EM_JS(void, TellPageWatched, (const char* why), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (page && page.replayAnswer) page.replayAnswer(UTF8ToString(why));
});

// Watching starts from the title or the records screen, as the records
// screen's own replays do; the session goes on there afterwards.
void WatchOpenedReplay() {
    char* path = TakeReplayToWatch();
    if (!path) return;
    std::string why;
    std::vector<uint8_t> bytes;
    if (classicGame) {
        why = "the classic game plays no replays";
    } else if (Watching() || (sceneMode != kSceneTitle && sceneMode != kSceneRecords)) {
        why = "a replay opens from the title screen or the records screen";
    } else if (ReadPlayerFile(path, records::kMaxReplayBytes, &bytes, &why)) {
        WatchReplayFile(bytes, path, false, &why);
    }
    std::free(path);
    TellPageWatched(why.c_str());
}

void ScriptKeys(int pass, unsigned char keys[256], void*) {
    uint8_t bits = 0;
    if (!gRun.scriptFailed) {
        bits = gRun.cursor->KeysAt(pass);
        if (gRun.reader->Failed()) {
            std::fprintf(stderr, "pluviota: key script: %s; no more keys from it\n", gRun.reader->Error().c_str());
            gRun.scriptFailed = true;
            bits = 0;
        }
    }
    ScriptKeysToKeyState(bits, keys);
}

void PassDone(int pass, void*) {
    const char* sounds[64];
    int soundCount = PlatformTakeSoundStarts(sounds, 64);
    if (gRun.trace) {
        gRun.line.clear();
        AppendTraceLine(&gRun.line, pass, sounds, soundCount);
        std::fputs(gRun.line.c_str(), stdout);
        std::fflush(stdout);
    }
    // Touches steer only in play; in a menu they move and choose.
    bool inPlay = sceneMode == kSceneGame && gameState == Playing;
    if (inPlay != gRun.inPlay || pass == 1) TellPage("touch", inPlay);
    gRun.inPlay = inPlay;
    // After the pass's trace: a replay started here shows from the next pass.
    WatchOpenedReplay();
}

int Usage(const char* problem) {
    std::fprintf(stderr, "pluviota: %s\nusage: pluviota [--classic] [--keys FILE] [--trace]\n", problem);
    return 2;
}

int Run(int argc, char** argv) {
    const char* keysPath = nullptr;
    GameOptions options;
    options.classic = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) gRun.trace = true;
        else if (std::strcmp(argv[i], "--classic") == 0) options.classic = true;
        else if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) keysPath = argv[++i];
        else return Usage((std::string("unknown argument: ") + argv[i]).c_str());
    }
    if (keysPath) {
        gRun.keysFile = std::fopen(keysPath, "rb");
        if (!gRun.keysFile) return Usage((std::string("cannot open the key script ") + keysPath).c_str());
        gRun.reader = std::make_unique<KeyScriptReader>(gRun.keysFile, std::string());
        gRun.cursor = std::make_unique<KeyScriptCursor>(gRun.reader.get());
        PlatformSetKeySource(ScriptKeys, nullptr);
    }
    PlatformSetPassHook(PassDone, nullptr);
    int code = GameMain(options);
    if (gRun.keysFile) std::fclose(gRun.keysFile);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    int code = Run(argc, argv);
    TellPage("ended", code);
    return code;
}
