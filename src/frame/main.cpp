// main.cpp -- the game program: the frame loop in a window. --version and
// --help answer and exit; without arguments the game starts.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"

#ifndef PLUVIOTA_VERSION
#define PLUVIOTA_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("pluviota %s\n", PLUVIOTA_VERSION);
            return 0;
        }
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: pluviota [--version | --help]\n"
                     "Catch the falling rain in your bucket. Arrow keys move, Enter decides and pauses.\n"
                     "F11 or Alt+Enter toggles full screen.\n");
        return help ? 0 : 2;
    }
    return GameMain();
}
