// SPDX-License-Identifier: MIT
// verify_bench.cpp -- pluviota-verify-bench: how fast replays are verified,
// in one process on one core: CheckReplay again and again after a single
// DxLib_Init on the headless backend, as a program that checks many shared
// replays would.
//
// It first plays a key script (tests/replay/records/records_every_level.keys
// unless PLUVIOTA_BENCH_KEYS names another) with records into a fresh folder
// under $TMPDIR, then verifies the replays that session kept: a torrential
// round of 757 passes, a heavy one of 2115 and a light one of 3913. Each
// verification starts the game over and so loads its pictures and sounds
// again (on the loading thread) whenever a scene asks for them. Figures:
//   replays/core-s   replays verified per second of processor time, every
//                    thread counted: the rate of one core kept busy
//   passes/core-s    the same in passes
//   logic passes/s   passes per second of the game's own thread alone: the
//                    game's logic without drawing, loading left out
// The Time column is wall-clock time. Run from the repository root, where
// 素材/ is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "records/replay_file.h"
#include "replay/key_script.h"
#include "verify/verify.h"

namespace {

namespace fs = std::filesystem;

KeyScriptCursor* gCursor = nullptr;

void ScriptKeys(int pass, unsigned char keys[256], void*) { ScriptKeysToKeyState(gCursor->KeysAt(pass), keys); }

// Plays the script with records into `folder`; false when it cannot.
bool PlaySession(const char* script, const fs::path& folder) {
    std::FILE* f = std::fopen(script, "rb");
    if (!f) return false;
    KeyScriptReader reader(f, "");
    KeyScriptCursor cursor(&reader);
    gCursor = &cursor;
    HeadlessConfig config;
    config.keySource = ScriptKeys;
    PlatformUseHeadless(config);
    GameOptions options;
    options.classic = false;
    std::string where = folder.string();
    options.recordsFolder = where.c_str();
    int code = GameMain(options);
    gCursor = nullptr;
    std::fclose(f);
    return code == 0 && !reader.Failed();
}

struct Kept {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t passes = 0;
};
std::vector<Kept> gKept;

bool ReadKept(const fs::path& folder, const char* name) {
    std::FILE* f = std::fopen((folder / name).string().c_str(), "rb");
    if (!f) return false;
    Kept k;
    k.name = name;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) k.bytes.insert(k.bytes.end(), buffer, buffer + n);
    std::fclose(f);
    records::Replay replay;
    std::string why;
    if (!records::DecodeReplay(k.bytes.data(), k.bytes.size(), &replay, &why)) return false;
    k.passes = replay.header.sessionPasses;
    gKept.push_back(std::move(k));
    return true;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void BM_VerifyReplay(benchmark::State& state) {
    const Kept& kept = gKept[static_cast<size_t>(state.range(0))];
    state.SetLabel(kept.name + ", " + std::to_string(kept.passes) + " passes");
    bool ok = true;
    double thread = 0;
    double process = PlatformProcessCpuSeconds();
    for (auto _ : state) {
        double start = ThreadCpuSeconds();
        ReplayCheck check = VerifyReplay(kept.bytes);
        thread += ThreadCpuSeconds() - start;
        ok = ok && check.ok;
        benchmark::DoNotOptimize(check.verifiedFrames);
    }
    process = PlatformProcessCpuSeconds() - process;
    if (!ok) {
        state.SkipWithError("the replay did not verify");
        return;
    }
    const double replays = static_cast<double>(state.iterations());
    state.counters["replays/core-s"] = replays / process;
    state.counters["passes/core-s"] = replays * kept.passes / process;
    state.counters["logic passes/s"] = replays * kept.passes / thread;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* script = std::getenv("PLUVIOTA_BENCH_KEYS");
    if (!script) script = "tests/replay/records/records_every_level.keys";
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / ("pluviota-verify-bench-" + std::to_string(
                                                                   std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    bool played = !ec && PlaySession(script, folder);
    for (const char* name : {"best-torrential.pluvrep", "best-heavy.pluvrep", "best-light.pluvrep"})
        if (played) ReadKept(folder, name);
    fs::remove_all(folder, ec);
    if (gKept.size() < 2) {
        std::fprintf(stderr, "pluviota-verify-bench: %s kept too few replays to verify (run from the repository root)\n",
                     script);
        return 1;
    }
    if (!StartVerifier()) {
        std::fprintf(stderr, "pluviota-verify-bench: the headless platform layer did not start\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_VerifyReplay", BM_VerifyReplay)
        ->DenseRange(0, static_cast<int>(gKept.size()) - 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopVerifier();
    return 0;
}
