// SPDX-License-Identifier: MIT
// save_timed.cpp -- pluviota-save-timed: the whole game, headless, with its
// records kept in a folder on disk, playing the same torrential round again
// and again; each pass timed. It tells how long the passes that saved a
// round took beside the ordinary ones: the save is written (and flushed to
// disk) inside the pass in which the round ends.
//
// usage: pluviota-save-timed FOLDER ROUNDS   (run from the repository root)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/platform_control.h"
#include "replay/key_script.h"

namespace {

std::vector<uint8_t> gKeys;  // of passes 1..n
std::vector<double> gPassMs;  // of passes 1..n
std::vector<bool> gSaved;     // whether that pass wrote the records
std::chrono::steady_clock::time_point gLast;
std::string gRecordsPath;
long long gRecordsStamp = -1;

long long Stamp(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // Each save puts a new file in place: a new inode, a new time.
    return (st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) ^ (static_cast<long long>(st.st_ino) << 20);
}

void Keys(int pass, unsigned char keys[256], void*) {
    size_t i = static_cast<size_t>(pass) - 1;
    ScriptKeysToKeyState(pass >= 1 && i < gKeys.size() ? gKeys[i] : 0, keys);
}

void Hook(int pass, void*) {
    auto now = std::chrono::steady_clock::now();
    if (pass >= 2) {
        gPassMs.push_back(std::chrono::duration<double, std::milli>(now - gLast).count());
        long long stamp = Stamp(gRecordsPath);
        gSaved.push_back(stamp != gRecordsStamp);
        gRecordsStamp = stamp;
    }
    if (static_cast<size_t>(pass) > gKeys.size()) PlatformRequestClose();
    gLast = std::chrono::steady_clock::now();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc == 3 ? std::atoi(argv[2]) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: pluviota-save-timed FOLDER ROUNDS\n");
        return 2;
    }
    std::ifstream file("tests/replay/torrential_round.keys");
    std::stringstream text;
    text << file.rdbuf();
    std::string one = text.str(), script;
    if (one.empty()) {
        std::fprintf(stderr, "pluviota-save-timed: run from the repository root\n");
        return 2;
    }
    for (int i = 0; i < rounds; ++i) script += one;
    KeyScriptReader reader(script.data(), script.size());
    KeyRun run;
    while (reader.NextRun(&run))
        gKeys.insert(gKeys.end(), static_cast<size_t>(run.count), run.keys);
    if (reader.Failed()) {
        std::fprintf(stderr, "pluviota-save-timed: %s\n", reader.Error().c_str());
        return 2;
    }
    gPassMs.reserve(gKeys.size() + 8);
    gSaved.reserve(gKeys.size() + 8);
    gRecordsPath = std::string(argv[1]) + "/records.txt";
    gRecordsStamp = Stamp(gRecordsPath);

    HeadlessConfig config;
    config.keySource = Keys;
    config.passHook = Hook;
    PlatformUseHeadless(config);
    GameOptions options;
    options.classic = false;
    options.recordsFolder = argv[1];
    int code = GameMain(options);

    std::vector<double> ordinary, saving;
    for (size_t i = 0; i < gPassMs.size(); ++i) (gSaved[i] ? saving : ordinary).push_back(gPassMs[i]);
    std::printf("passes %zu, of which saved a round: %zu\n", gPassMs.size(), saving.size());
    std::printf("ordinary pass: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms\n",
                Percentile(ordinary, 0.5), Percentile(ordinary, 0.99), Percentile(ordinary, 1.0));
    std::printf("pass that saved: median %.3f ms, longest %.3f ms (each:", Percentile(saving, 0.5),
                Percentile(saving, 1.0));
    for (double ms : saving) std::printf(" %.3f", ms);
    std::printf(")\n");
    return code == 0 && static_cast<int>(saving.size()) == rounds ? 0 : 1;
}
