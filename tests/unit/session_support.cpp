// session_support.cpp -- see session_support.h.
#include "session_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "test_support.h"

namespace test {
namespace {

void RunKeys(int pass, unsigned char keys[256], void* user) {
    auto* run = static_cast<GameRun*>(user);
    int bits = run->keys ? run->keys(pass) : 0;
    keys[KEY_INPUT_UP] = (bits & 1) != 0;
    keys[KEY_INPUT_DOWN] = (bits & 2) != 0;
    keys[KEY_INPUT_RIGHT] = (bits & 4) != 0;
    keys[KEY_INPUT_LEFT] = (bits & 8) != 0;
    keys[KEY_INPUT_RETURN] = (bits & 16) != 0;
    keys[KEY_INPUT_NUMPADENTER] = (bits & 16) != 0;
}

void RunHook(int pass, void* user) {
    auto* run = static_cast<GameRun*>(user);
    const char* sounds[64];
    PlatformTakeSoundStarts(sounds, 64);
    if (run->afterPass) run->afterPass(pass);
    if (run->lastPass && pass >= run->lastPass) PlatformRequestClose();
}

}  // namespace

int RunGame(GameRun& run) {
    ResetGame(false);
    HeadlessConfig config;
    config.keySource = RunKeys;
    config.keyUser = &run;
    config.passHook = RunHook;
    config.passUser = &run;
    PlatformUseHeadless(config);
    return GameMain();
}

long ResidentBytes() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace test
