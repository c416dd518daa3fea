// SPDX-License-Identifier: MIT
// timed_main.cpp -- pluviota-timed: the whole game (in its window, or
// headless with --headless) stopped after a number of passes, telling how
// long they took and how much processor time they used. The benchmarks
// time pacing and start-up with it.
//
// With --keys, the game plays a key script as the replay driver does (the
// loads of a pass finished before the next, so the passes meet the game
// where a replay meets it), and the passes FROM to TO are timed as the
// page times its own: each pass's work, and putting its picture on the
// display, without the waits for the frame's time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame.h"
#include "platform/platform_control.h"
#include "replay/key_script.h"

namespace {

int gPasses = 0;
std::chrono::steady_clock::time_point gStart;
double gCpuStart = 0;

void TimePass(int pass, void*) {
    if (pass == 1) {
        gStart = std::chrono::steady_clock::now();
        gCpuStart = PlatformProcessCpuSeconds();
    }
    if (pass == gPasses + 1) {
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
        double cpu = PlatformProcessCpuSeconds() - gCpuStart;
        std::fprintf(stderr, "pluviota: %d passes in %.4f s, %.2f%% of one core\n", gPasses, wall,
                     100.0 * cpu / wall);
        PlatformRequestClose();
    }
}

std::vector<uint8_t> gKeys;  // each pass's keys, from pass 1
int gFrom = 0, gTo = 0;
double gWorkMs = 0, gShowMs = 0;

void ScriptKeys(int pass, unsigned char keys[256], void*) {
    const size_t i = static_cast<size_t>(pass) - 1;
    ScriptKeysToKeyState(pass >= 1 && i < gKeys.size() ? gKeys[i] : 0, keys);
}

// Called before each pass is shown: its work is known, and the last
// present's showing, which was the pass before's.
void TimeScriptPass(int pass, void*) {
    double work, show;
    PlatformPassTimes(&work, &show);
    if (pass >= gFrom && pass <= gTo) gWorkMs += work;
    if (pass > gFrom && pass <= gTo + 1) gShowMs += show;
    if (pass == gTo + 1) {
        const double n = gTo - gFrom + 1;
        std::fprintf(stderr, "pluviota: passes %d to %d: %.4f ms of work and %.4f ms showing a pass, %.4f ms in all\n",
                     gFrom, gTo, gWorkMs / n, gShowMs / n, (gWorkMs + gShowMs) / n);
        PlatformRequestClose();
    }
}

bool ReadScript(const char* path) {
    std::FILE* file = PlatformOpenFile(path, "rb");
    if (!file) {
        std::fprintf(stderr, "pluviota-timed: cannot open %s\n", path);
        return false;
    }
    KeyScriptReader reader(file, "");
    KeyRun run;
    while (reader.NextRun(&run)) gKeys.insert(gKeys.end(), static_cast<size_t>(run.count), run.keys);
    std::fclose(file);
    if (reader.Failed()) {
        std::fprintf(stderr, "pluviota-timed: %s: %s\n", path, reader.Error().c_str());
        return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: pluviota-timed [--headless] PASSES\n"
                         "       pluviota-timed [--headless] --keys FILE FROM TO\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool headless = argc >= 2 && std::strcmp(argv[1], "--headless") == 0;
    const int first = 1 + headless;
    const bool script = argc == first + 4 && std::strcmp(argv[first], "--keys") == 0;
    if (script) {
        gFrom = std::atoi(argv[first + 2]);
        gTo = std::atoi(argv[first + 3]);
        if (gFrom < 2 || gTo < gFrom) return Usage();
        if (!ReadScript(argv[first + 1])) return 2;
        if (static_cast<size_t>(gTo) + 1 > gKeys.size()) {
            std::fprintf(stderr, "pluviota-timed: the script covers %zu passes, fewer than %d\n", gKeys.size(), gTo + 1);
            return 2;
        }
    } else if (argc != first + 1 || (gPasses = std::atoi(argv[first])) <= 0) {
        return Usage();
    }
    const PlatformPassHook hook = script ? TimeScriptPass : TimePass;
    if (headless) {
        HeadlessConfig config;
        if (script) config.keySource = ScriptKeys;
        config.passHook = hook;
        PlatformUseHeadless(config);
    } else {
        PlatformUseWindow();
        PlatformSetPassHook(hook, nullptr);
        if (script) {
            PlatformSetKeySource(ScriptKeys, nullptr);
            PlatformSetLoadsFinishEachPass(true);
        }
    }
    return GameMain();
}
