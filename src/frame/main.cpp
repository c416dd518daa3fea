// SPDX-License-Identifier: MIT
// main.cpp -- the game program: the frame loop in a window. --version and
// --help answer and exit; --classic plays the original game, which keeps no
// records; --watch FILE plays a replay; --records-server, --name and
// --auto-share set up sharing before the game starts. Anything else is
// refused by name, so that a mistyped option never starts a game.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "platform/platform.h"

#ifndef PLUVIOTA_VERSION
#define PLUVIOTA_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: pluviota [--classic | --watch FILE | --version | --help]\n"
    "       pluviota [--records-server URL|off] [--name NAME] [--auto-share on|off]\n"
    "Catch the falling rain in your bucket. Arrow keys move, Enter decides and pauses.\n"
    "F11 or Alt+Enter toggles full screen.\n"
    "\n"
    "Each rain level's best round and the last round played are kept, with a\n"
    "replay of each, in the folder named by PLUVIOTA_DATA, else in\n"
    "$XDG_DATA_HOME/pluviota (~/.local/share/pluviota) on Linux and in\n"
    "%APPDATA%\\pluviota on Windows. RECORDS on the title menu shows them.\n"
    "A replay file (*.pluvrep) can be sent as it is: --watch plays it on any\n"
    "system, after checking that it plays the round it claims.\n"
    "\n"
    "  --classic     the original game: its own menus, nothing kept\n"
    "  --watch FILE  play a replay file (*.pluvrep) and end; Enter stops,\n"
    "                the right and left arrows speed it up and slow it down\n"
    "                (a lone FILE ending in .pluvrep is watched too)\n"
    "\n"
    "Sharing (off until asked): the RIGHT arrow on a level's row of the records\n"
    "screen sends its best round to a records server, which plays it again.\n"
    "  --records-server URL  the server to share with (https://...), kept with\n"
    "                        the records; off forgets it and the name\n"
    "  --name NAME           the name to share under (1 to 16 characters)\n"
    "  --auto-share on|off   share each new best as it is made\n";

// An answer that cannot be written (a full disk, a closed pipe) is a failure.
int Answer(const char* text) {
    std::fputs(text, stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "pluviota: cannot write standard output: %s\n",
                     errno ? std::strerror(errno) : "write error");
        return 1;
    }
    return 0;
}

bool EndsWithReplay(const char* path, size_t length) {
    const char* suffix = ".pluvrep";
    for (size_t i = 0; i < 8; ++i) {
        char c = path[length - 8 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

int Refuse(const char* what, const char* arg) {
    std::fprintf(stderr, "pluviota: %s: %s\n%s", what, arg, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    GameOptions options;
    options.classic = false;
    if (argc == 1) return GameMain(options);
    const char* arg = argv[1];
    bool classic = std::strcmp(arg, "--classic") == 0;
    bool watch = std::strcmp(arg, "--watch") == 0;
    if (classic && argc == 2) {
        options.classic = true;
        return GameMain(options);
    }
    // Sharing settings, in any order, each once; the game then starts.
    bool sharingArgs = std::strcmp(arg, "--records-server") == 0 || std::strcmp(arg, "--name") == 0 ||
                       std::strcmp(arg, "--auto-share") == 0;
    if (sharingArgs) {
        for (int i = 1; i < argc; i += 2) {
            const char* option = argv[i];
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            const char** slot = std::strcmp(option, "--records-server") == 0 ? &options.recordsServer
                                : std::strcmp(option, "--name") == 0         ? &options.playerName
                                                                             : nullptr;
            bool autoShare = std::strcmp(option, "--auto-share") == 0;
            if (!slot && !autoShare) return PlatformUseParentConsole(), Refuse("unknown argument", option);
            if (!value) return PlatformUseParentConsole(), Refuse("a value is missing after", option);
            if ((slot && *slot) || (autoShare && options.autoShare >= 0))
                return PlatformUseParentConsole(), Refuse("given twice", option);
            if (autoShare) {
                if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0)
                    return PlatformUseParentConsole(), Refuse("--auto-share takes on or off, not", value);
                options.autoShare = std::strcmp(value, "on") == 0;
            } else if (slot == &options.recordsServer && std::strcmp(value, "off") == 0) {
                *slot = "";
            } else {
                *slot = value;
            }
        }
        return GameMain(options);
    }
    if (watch && argc == 3 && argv[2][0]) {
        options.watchFile = argv[2];
        return GameMain(options);
    }
    // A replay file dropped on the program, or opened with it, is watched.
    size_t length = std::strlen(arg);
    if (argc == 2 && arg[0] != '-' && length > 8 && EndsWithReplay(arg, length)) {
        options.watchFile = arg;
        return GameMain(options);
    }
    // Only to answer: a game attached to the console it was started from
    // would end with it (Ctrl+C, closing the console).
    PlatformUseParentConsole();
    if (watch && (argc < 3 || !argv[2][0])) return Refuse("--watch needs a value", "a replay FILE");
    bool version = std::strcmp(arg, "--version") == 0;
    bool help = std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
    int known = version || help || classic ? 2 : watch ? 3 : 1;
    const char* unknown = argc > known ? argv[known] : known == 1 ? arg : nullptr;
    if (unknown) return Refuse("unknown argument", unknown);
    return Answer(version ? "pluviota " PLUVIOTA_VERSION "\n" : kUsage);
}
