// SPDX-License-Identifier: MIT
// web_main.cpp -- the game in a browser page (web/page.js loads it). It plays
// from the keyboard, controllers and touches; the page tells its touch keys
// whether the game shows a menu or play, and offers to play again when the
// game ends. (The platform layer tells it of every pass shown.) Records and
// replays are kept in /pluviota, which the page fills from the browser's
// storage before the game starts and keeps there after each change.
// Sharing is set and asked for from the page's records panel: the page
// leaves its wishes on window.pluviota and the game takes them between
// passes, then tells the panel what became of each level's round.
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
#include "sharing/sharing.h"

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

// --- Sharing from the page's records panel ----------------------------------

// The page's next wish for sharing, one line of tab-separated fields, or
// null when none waits:
//   configure <tab> SERVER <tab> NAME <tab> AUTO   a field "=" then its value
//                  sets it, empty leaves it; AUTO is 1, 0 or -1 (leave it)
//   share <tab> LEVEL                             that level's best goes
//   retry                                         the network came back
EM_JS(char*, TakeSharingWish, (), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (!page || !page.sharingWishes || !page.sharingWishes.length) return 0;
    return allocateUTF8(page.sharingWishes.shift());
});

EM_JS(void, TellPageSharingAnswer, (const char* wish, const char* why), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (page && page.sharingAnswer) page.sharingAnswer(UTF8ToString(wish), UTF8ToString(why));
});

EM_JS(void, TellPageSharingSettings, (int on, const char* server, const char* name, int autoShare), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (page && page.sharingSettings)
        page.sharingSettings({on : !!on, server : UTF8ToString(server), name : UTF8ToString(name), auto : !!autoShare});
});

EM_JS(void, TellPageSharingLevel, (int level, int frames, const char* state, const char* label, const char* detail,
                                   int place), {
    var page = typeof window === 'object' ? window.pluviota : undefined;
    if (page && page.sharingLevel)
        page.sharingLevel(level, {frames : frames >>> 0, state : UTF8ToString(state), label : UTF8ToString(label),
                                  detail : UTF8ToString(detail), place : place});
});

// What the panel was last told, to tell it again only what changed: no
// allocation on a pass where nothing did.
struct Shown {
    bool told = false;
    bool on = false;
    bool autoShare = false;
    std::string server, name;
    struct Level {
        uint32_t frames = 0;
        int state = -1;
        int place = 0;
        std::string label, detail;
    } level[records::kLevels];
};
Shown gShown;

// The fields of a wish, split at tabs.
std::vector<std::string> WishFields(const char* wish) {
    std::vector<std::string> fields(1);
    for (const char* c = wish; *c; ++c) {
        if (*c == '\t') fields.emplace_back();
        else fields.back() += *c;
    }
    return fields;
}

// The panel's settings: checked and kept with the records, then sharing
// starts anew from the file (a session asked for, what waits sent).
bool ConfigureFromPage(const std::vector<std::string>& f, std::string* why) {
    if (f.size() != 4) return *why = "not a sharing setting", false;
    auto value = [](const std::string& field) -> const char* {
        return !field.empty() && field[0] == '=' ? field.c_str() + 1 : nullptr;
    };
    int autoShare = f[3] == "1" ? 1 : f[3] == "0" ? 0 : -1;
    if (!ConfigureSharing(value(f[1]), value(f[2]), autoShare, why)) return false;
    OpenSharing();
    return true;
}

void TakeSharingWishes() {
    while (char* wish = TakeSharingWish()) {
        std::vector<std::string> f = WishFields(wish);
        std::free(wish);
        std::string why;
        if (classicGame) {
            why = "the classic game shares nothing";
        } else if (f[0] == "configure") {
            ConfigureFromPage(f, &why);
        } else if (f[0] == "share" && f.size() == 2 && f[1].size() == 1 && f[1][0] >= '0' &&
                   f[1][0] < '0' + records::kLevels) {
            ShareBest(f[1][0] - '0', &why);
        } else if (f[0] == "retry") {
            RetrySharingNow();
        } else {
            why = "not a sharing wish";
        }
        TellPageSharingAnswer(f[0].c_str(), why.c_str());
    }
}

void TellPageSharing() {
    const bool on = SharingOn();
    const sharing::SharingFile& file = sharingFile;
    if (!gShown.told || on != gShown.on || file.autoShare != gShown.autoShare || file.server != gShown.server ||
        file.name != gShown.name) {
        gShown.on = on;
        gShown.autoShare = file.autoShare;
        gShown.server = file.server;
        gShown.name = file.name;
        TellPageSharingSettings(on, file.server.c_str(), file.name.c_str(), file.autoShare);
    }
    for (int i = 0; i < records::kLevels; ++i) {
        const sharing::LevelShare& s = file.level[i];
        Shown::Level& shown = gShown.level[i];
        const char* label = ShareLabel(i);
        const char* detail = ShareDetail(i);
        if (gShown.told && shown.frames == s.frames && shown.state == s.state && shown.place == s.place &&
            shown.label == label && shown.detail == detail)
            continue;
        shown.frames = s.frames;
        shown.state = s.state;
        shown.place = s.place;
        shown.label = label;
        shown.detail = detail;
        TellPageSharingLevel(i, static_cast<int>(s.frames), sharing::ShareStateName(s.state), label, detail, s.place);
    }
    gShown.told = true;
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
    if (!classicGame) {
        TakeSharingWishes();
        TellPageSharing();
    }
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
        // Its keys meet the game where a replay of it would.
        PlatformSetLoadsFinishEachPass(true);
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
