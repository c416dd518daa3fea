// SPDX-License-Identifier: MIT
// timed_main.cpp -- pluviota-timed: the whole game (in its window, or
// headless with --headless) stopped after a number of passes, telling how
// long they took and how much processor time they used. The benchmarks
// time pacing and start-up with it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "platform/platform_control.h"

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

}  // namespace

int main(int argc, char** argv) {
    bool headless = argc == 3 && std::strcmp(argv[1], "--headless") == 0;
    if (argc != 2 + headless || (gPasses = std::atoi(argv[argc - 1])) <= 0) {
        std::fprintf(stderr, "usage: pluviota-timed [--headless] PASSES\n");
        return 2;
    }
    if (headless) PlatformUseHeadless(HeadlessConfig{});
    else PlatformUseWindow();
    PlatformSetPassHook(TimePass, nullptr);
    return GameMain();
}
