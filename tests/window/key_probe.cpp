// SPDX-License-Identifier: MIT
// key_probe.cpp -- a bare window on the platform layer that prints the held
// key codes each time they change, so a test can press real X keys at it.
// With --passes it also prints "pass N" after each pass of its loop, which
// shows whether the loop runs or is held.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

void PrintHeld(const char keys[256]) {
    char line[1024];
    int length = std::snprintf(line, sizeof line, "held");
    bool any = false;
    for (int code = 0; code < 256; ++code) {
        if (!keys[code]) continue;
        length += std::snprintf(line + length, sizeof line - length, " %d", code);
        any = true;
    }
    if (!any) std::snprintf(line + length, sizeof line - length, " none");
    std::printf("%s\n", line);
}

}  // namespace

int main(int argc, char** argv) {
    bool passes = argc > 1 && std::strcmp(argv[1], "--passes") == 0;
    SetMainWindowText("PLUVIOTA probe");
    if (ChangeWindowMode(TRUE) != 0) return -1;
    if (DxLib_Init() == -1) return -1;
    SetDrawScreen(DX_SCREEN_BACK);

    char previous[256] = {};
    char keys[256];
    bool first = true;
    long pass = 0;
    while (ScreenFlip() == 0 && ProcessMessage() == 0) {
        GetHitKeyStateAll(keys);
        bool changed = first;
        for (int code = 0; code < 256 && !changed; ++code) changed = (keys[code] != 0) != (previous[code] != 0);
        if (changed) PrintHeld(keys);
        std::memcpy(previous, keys, sizeof previous);
        first = false;
        if (passes) std::printf("pass %ld\n", ++pass);
        std::fflush(stdout);
    }
    DxLib_End();
    return 0;
}
