// SPDX-License-Identifier: MIT
// save_timed.cpp -- pluviota-save-timed: the whole game, headless, with its
// records kept in a folder on disk, playing the same torrential round again
// and again; each pass timed. It tells how long the passes that saved a
// round took beside the ordinary ones: the save is written (and flushed to
// disk) inside the pass in which the round ends.
//
// With a records server, every new best is shared too, and the passes
// during which a request was under way are told apart: a slow or dead
// server must not lengthen them.
//
// usage: pluviota-save-timed FOLDER ROUNDS [SERVER NAME]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/net.h"
#include "platform/platform_control.h"
#include "replay/key_script.h"

namespace {

std::vector<uint8_t> gKeys;  // of passes 1..n
constexpr int kRoundPasses = 1608;      // of the script's part for one round
constexpr int kRoundStartsAfter = 72;  // the pass of its first step, less one
std::vector<int> gPass;        // each pass timed
std::vector<double> gPassMs;   // how long it took
std::vector<bool> gSaved;      // whether it wrote the records
std::vector<bool> gAsking;     // whether a request to the server was under way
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
        gPass.push_back(pass);
        gPassMs.push_back(std::chrono::duration<double, std::milli>(now - gLast).count());
        long long stamp = Stamp(gRecordsPath);
        gSaved.push_back(stamp != gRecordsStamp);
        gAsking.push_back(NetUnanswered() > 0);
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
    int rounds = argc == 3 || argc == 5 ? std::atoi(argv[2]) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: pluviota-save-timed FOLDER ROUNDS [SERVER NAME]\n");
        return 2;
    }
    // Each round: GAME START, TORRENTIAL RAIN, the bucket at rest until
    // well after the 50th miss, RETURN TO TITLE on the result panel.
    std::string script;
    for (int i = 0; i < rounds; ++i) script += "4 -\n1 E\n32 -\n1 U\n1 -\n1 E\n31 -\n1 L\n1500 -\n1 E\n35 -\n";
    static_assert(4 + 1 + 32 + 1 + 1 + 1 + 31 + 1 == kRoundStartsAfter, "the round's first step");
    static_assert(kRoundStartsAfter + 1500 + 1 + 35 == kRoundPasses, "one round's part of the script");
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
    gAsking.reserve(gKeys.size() + 8);
    gRecordsPath = std::string(argv[1]) + "/records.txt";
    gRecordsStamp = Stamp(gRecordsPath);

    HeadlessConfig config;
    config.keySource = Keys;
    config.passHook = Hook;
    PlatformUseHeadless(config);
    GameOptions options;
    options.classic = false;
    options.recordsFolder = argv[1];
    if (argc == 5) {
        options.recordsServer = argv[3];
        options.playerName = argv[4];
        options.shareEveryBest = true;
    }
    int code = GameMain(options);

    // Ordinary: the passes of a round being played, up to its end. Around
    // a save: the pass before it, the one that saved, and the two after.
    std::vector<double> playing, saving, around, playingAsking;
    for (size_t i = 0; i < gPassMs.size(); ++i) {
        if (gSaved[i]) {
            saving.push_back(gPassMs[i]);
            for (size_t j = i > 0 ? i - 1 : 0; j <= i + 2 && j < gPassMs.size(); ++j) around.push_back(gPassMs[j]);
        }
    }
    size_t i = 0;
    for (int r = 0; r < rounds; ++r) {
        int start = r * kRoundPasses + kRoundStartsAfter + 1;
        while (i < gPass.size() && gPass[i] < start) ++i;
        for (; i < gPass.size() && !gSaved[i] && gPass[i] < (r + 1) * kRoundPasses; ++i) {
            playing.push_back(gPassMs[i]);
            if (gAsking[i]) playingAsking.push_back(gPassMs[i]);
        }
    }
    std::printf("%d rounds, %zu passes, %zu of them saved a round\n", rounds, gPassMs.size(), saving.size());
    std::printf("ordinary pass (a round being played, %zu passes): median %.3f ms, 99th percentile %.3f ms, "
                "longest %.3f ms\n",
                playing.size(), Percentile(playing, 0.5), Percentile(playing, 0.99), Percentile(playing, 1.0));
    std::printf("pass that saved a round: median %.3f ms, longest %.3f ms (each:", Percentile(saving, 0.5),
                Percentile(saving, 1.0));
    for (double ms : saving) std::printf(" %.3f", ms);
    std::printf(")\nlongest pass around a save (the one before to two after): %.3f ms\n", Percentile(around, 1.0));
    if (argc == 5) {
        // The same passes, those during which a request to the server was
        // under way, and the saves' passes among them.
        std::vector<double> savingAsking;
        for (size_t k = 0; k < gPassMs.size(); ++k)
            if (gSaved[k] && gAsking[k]) savingAsking.push_back(gPassMs[k]);
        std::printf("of those, while a request to %s was under way (%zu passes): median %.3f ms, 99th percentile "
                    "%.3f ms, longest %.3f ms\n",
                    argv[3], playingAsking.size(), Percentile(playingAsking, 0.5), Percentile(playingAsking, 0.99),
                    Percentile(playingAsking, 1.0));
        std::printf("pass that saved a round while a request was under way (%zu): longest %.3f ms\n",
                    savingAsking.size(), Percentile(savingAsking, 1.0));
    }
    return code == 0 && static_cast<int>(saving.size()) == rounds ? 0 : 1;
}
