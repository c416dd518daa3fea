// SPDX-License-Identifier: MIT
// main.cpp -- the game program: the frame loop in a window. --version and
// --help answer and exit; without arguments the game starts. Anything else
// is refused by name, so that a mistyped option never starts a game.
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
    "usage: pluviota [--version | --help]\n"
    "Catch the falling rain in your bucket. Arrow keys move, Enter decides and pauses.\n"
    "F11 or Alt+Enter toggles full screen.\n";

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return GameMain();
    // Only to answer: a game attached to the console it was started from
    // would end with it (Ctrl+C, closing the console).
    PlatformUseParentConsole();
    const char* arg = argv[1];
    bool version = std::strcmp(arg, "--version") == 0;
    bool help = std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
    const char* unknown = version || help ? (argc > 2 ? argv[2] : nullptr) : arg;
    if (unknown) {
        std::fprintf(stderr, "pluviota: unknown argument: %s\n%s", unknown, kUsage);
        return 2;
    }
    return Answer(version ? "pluviota " PLUVIOTA_VERSION "\n" : kUsage);
}
