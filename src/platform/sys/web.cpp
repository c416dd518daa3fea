// SPDX-License-Identifier: MIT
// web.cpp -- the operating-system services in WebAssembly: in a browser
// page (the game, its files packed at the root of the emulated file system)
// and under Node.js (the replay driver, on the real file system). The
// POSIX parts are in posix.cpp.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/sys/sys.h"

namespace sys {
namespace {

// The folder of the running program: under Node.js the folder of its
// JavaScript file, in a page the root of the packed files.
EM_JS(char*, ProgramFolderFromHost, (), {
    var folder = '/';
    if (typeof process === 'object' && process.versions && process.versions.node && typeof __dirname === 'string')
        folder = (__dirname + "/").replace(/[/]+$/, "/");
    return allocateUTF8(folder);
});

// The font that ships with the browser build, beside the program.
constexpr char kFontFile[] = "pluviota-gothic.ttf";

}  // namespace

void SleepUntil(long long when) {
    // A page cannot sleep; the browser backend waits for the page's frames
    // instead and never calls this. Under Node.js a wait is a busy one.
    while (NowNanos() < when) {
    }
}

// Each browser tab is a game of its own: there is no second copy to keep out.
LockResult TakeInstanceLock(std::string*) { return LockResult::kTaken; }
void ReleaseInstanceLock() {}

std::string ProgramFolder() {
    char* folder = ProgramFolderFromHost();
    std::string out = folder ? folder : "";
    std::free(folder);
    return out;
}

double ProcessCpuSeconds() {
    // The browser tells no processor time; the time since start stands in.
    static const double start = emscripten_get_now();
    return (emscripten_get_now() - start) / 1000.0;
}

bool DefaultFontPath(std::string* path, std::string* reason) {
    std::string font = ProgramFolder() + kFontFile;
    struct stat st;
    if (stat(font.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        *path = font;
        return true;
    }
    *reason = "no font: " + font + " is missing (make web puts it beside the program)";
    return false;
}

// In a page, the player's data lives in a folder the page keeps in the
// browser's own storage (IndexedDB): web/page.js mounts it before the game
// starts and copies it back after each change. Under Node.js there is no
// such folder; the replay driver is given one.
EM_JS(int, PageKeepsData, (), { return typeof Module === 'object' && Module.pluviotaDataFolder ? 1 : 0; });
EM_JS(void, TellPageDataChanged, (), {
    if (typeof Module === 'object' && typeof Module.pluviotaDataChanged === 'function') Module.pluviotaDataChanged();
});

bool DataFolder(std::string* path, std::string* why) {
    if (!PageKeepsData()) {
        *why = "this page keeps no data";
        return false;
    }
    *path = "/pluviota";
    return true;
}

void DataChanged() { TellPageDataChanged(); }

bool MayHaveGraphicsHardware() { return false; }

// The decoders' complaints go to the page's console as they are.
bool BeginStderrCapture() { return false; }
std::string EndStderrCapture() { return ""; }

void EndWhenDisplayIsLost() {}

// Without cross-origin isolation, which many hosts cannot give, a page has
// no threads: the loads run between passes instead.
bool ThreadsAvailable() { return false; }

// SDL's silent driver needs a thread, which is not there; the browser's own
// driver is silent under Node.js, where the replay driver runs (its audio
// context is the stand-in of tools/web/node-audio.js).
const char* SilentAudioDriver() { return "emscripten"; }

}  // namespace sys
