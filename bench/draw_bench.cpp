// SPDX-License-Identifier: MIT
// draw_bench.cpp -- cost of the frame's drawing operations, each against a plain copy of one screen.
//
// Runs headless. The pictures are made in code into a temporary folder at
// start, so the figures do not depend on the game's own art. After the run a
// table gives every benchmark's time per operation and its ratio to the
// 800 x 600 x 4-byte memcpy measured in the same run: the ratio is what
// carries over between machines. The blend benchmarks run once for each
// vector level the processor has (avx2, sse2, scalar); BM_DrawHeaviestPass
// is the drawing of the costliest pass of play.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace {

constexpr size_t kScreenBytes = size_t(kScreenWidth) * kScreenHeight * sizeof(uint32_t);

int gBackground = -1, gWater = -1, gRaindrop = -1, gBucket = -1;

// Writes a w x h PNG whose pixels come from pixel(x, y) as 0xAARRGGBB.
template <typename Pixel>
bool WritePng(const std::string& path, int w, int h, Pixel pixel) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

uint32_t Hash(int x, int y) {
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    v ^= v >> 15;
    return v * 2246822519u;
}

// The kinds of picture the playfield draws: an opaque background, a partly
// transparent water surface, a small sprite with a soft edge and the bucket.
bool MakePictures() {
    char dirTemplate[] = "/tmp/pluviota-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return false;
    const std::string base = dir;
    bool ok = WritePng(base + "/background.png", kScreenWidth, kScreenHeight, [](int x, int y) {
        return 0xFF000000u | (uint32_t(x * 255 / 799) << 16) | (uint32_t(y * 255 / 599) << 8) | (Hash(x, y) & 0x3F);
    });
    ok = ok && WritePng(base + "/water.png", 800, 200, [](int x, int y) {
        uint32_t a = 90 + (y * 165 / 199) - (Hash(x, y) & 0x1F);  // never 0 or 255 throughout
        return (a << 24) | (0x20u << 16) | (uint32_t(0x60 + (x & 0x3F)) << 8) | 0xE0u;
    });
    ok = ok && WritePng(base + "/raindrop.png", 50, 75, [](int x, int y) {
        double dx = (x - 24.5) / 25.0, dy = (y - 42.0) / 33.0;
        double d = std::sqrt(dx * dx + dy * dy);
        uint32_t a = d >= 1.0 ? 0 : d <= 0.8 ? 255 : uint32_t((1.0 - d) / 0.2 * 255.0);
        return (a << 24) | 0x0040C0FFu;
    });
    ok = ok && WritePng(base + "/bucket.png", 100, 88, [](int x, int y) {
        uint32_t a = (y < 10 || x < 6 || x > 93) ? 0 : (y < 14 ? 128 : 255);
        return (a << 24) | 0x00806040u | uint32_t(x & 0x0F);
    });
    if (!ok) return false;
    SetUseASyncLoadFlag(0);
    gBackground = LoadGraph((base + "/background.png").c_str());
    gWater = LoadGraph((base + "/water.png").c_str());
    gRaindrop = LoadGraph((base + "/raindrop.png").c_str());
    gBucket = LoadGraph((base + "/bucket.png").c_str());
    std::remove((base + "/background.png").c_str());
    std::remove((base + "/water.png").c_str());
    std::remove((base + "/raindrop.png").c_str());
    std::remove((base + "/bucket.png").c_str());
    rmdir(dir);
    return gBackground > 0 && gWater > 0 && gRaindrop > 0 && gBucket > 0;
}

void BM_Memcpy800x600(benchmark::State& state) {
    std::vector<uint32_t> from(kScreenBytes / 4, 0xFF102030u), to(kScreenBytes / 4);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kScreenBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}

// The clear's black actually written, as when nothing covers the screen
// before it is read.
void BM_Clear(benchmark::State& state) {
    for (auto _ : state) {
        ClearDrawScreen();
        benchmark::DoNotOptimize(PlatformBackBuffer());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}

// A clear followed by the full-screen background, as each pass starts.
void BM_ClearAndBackground(benchmark::State& state) {
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    for (auto _ : state) {
        ClearDrawScreen();
        DrawGraph(0, 0, gBackground, FALSE);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}

void BM_OpaqueBackground(benchmark::State& state) {
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    for (auto _ : state) {
        DrawGraph(0, 0, gBackground, FALSE);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}

// The benchmarks below run the blend loops at a given vector level.
void BM_WaterPma(benchmark::State& state, PlatformSimd level) {
    PlatformLimitSimd(level);
    DrawGraph(0, 0, gBackground, FALSE);
    for (auto _ : state) {
        SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, 200);
        DrawGraph(0, 400, gWater, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        benchmark::ClobberMemory();
    }
}

void BM_OpaquePlusWater(benchmark::State& state, PlatformSimd level) {
    PlatformLimitSimd(level);
    for (auto _ : state) {
        DrawGraph(0, 0, gBackground, FALSE);
        SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, 200);
        DrawGraph(0, 400, gWater, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        benchmark::ClobberMemory();
    }
}

void BM_AlphaSprite(benchmark::State& state, PlatformSimd level) {
    PlatformLimitSimd(level);
    DrawGraph(0, 0, gBackground, FALSE);
    int i = 0;
    for (auto _ : state) {
        DrawGraph(100 + (i & 255), 100 + (i & 127), gRaindrop, TRUE);
        ++i;
        benchmark::ClobberMemory();
    }
}

void BM_MenuBox(benchmark::State& state, PlatformSimd level) {
    PlatformLimitSimd(level);
    DrawGraph(0, 0, gBackground, FALSE);
    for (auto _ : state) {
        SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
        DrawBox(30, 500, 330, 570, GetColor(0, 0, 255), TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        benchmark::ClobberMemory();
    }
}

void BM_Text(benchmark::State& state) {
    if (!PlatformHasFont()) {
        state.SkipWithError("the default font is not installed");
        return;
    }
    DrawGraph(0, 0, gBackground, FALSE);
    for (auto _ : state) {
        DrawString(280, 300, "TORRENTIAL RAIN", GetColor(255, 255, 255));
        benchmark::ClobberMemory();
    }
}

// The headline figure: one whole pass of the costliest state, the result
// panel after the 50th miss -- clear, background, drops, bucket, water at
// its thickest, the panel's boxes and texts -- and the finished screen read
// once, as presenting it would.
void BM_DrawHeaviestPass(benchmark::State& state, PlatformSimd level) {
    PlatformLimitSimd(level);
    const uint32_t white = GetColor(255, 255, 255), blue = GetColor(0, 0, 255);
    int i = 0;
    for (auto _ : state) {
        ClearDrawScreen();
        DrawGraph(0, 0, gBackground, FALSE);
        for (int d = 0; d < 4; ++d) DrawGraph(60 + d * 170 + (i & 7), 40 + d * 110, gRaindrop, TRUE);
        DrawGraph(350 + (i & 15), 500, gBucket, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, 200);
        DrawGraph(0, 400, gWater, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
        DrawBox(250, 300, 550, 330, blue, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        DrawString(250, 300, "TIME 32.58 s", white);
        SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
        DrawBox(250, 290, 550, 360, blue, TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        DrawString(280, 300, "RETRY", white);
        DrawString(280, 330, "TITLE", white);
        DrawString(250, 300, ">", white);
        benchmark::DoNotOptimize(PlatformBackBuffer());
        benchmark::ClobberMemory();
        ++i;
    }
}

// Registers the benchmarks, those with a level once for each level this
// processor has.
void RegisterAll() {
    benchmark::RegisterBenchmark("BM_Memcpy800x600", BM_Memcpy800x600);
    benchmark::RegisterBenchmark("BM_Clear", BM_Clear);
    benchmark::RegisterBenchmark("BM_ClearAndBackground", BM_ClearAndBackground);
    benchmark::RegisterBenchmark("BM_OpaqueBackground", BM_OpaqueBackground);
    const struct {
        const char* name;
        void (*run)(benchmark::State&, PlatformSimd);
    } levelled[] = {{"BM_WaterPma", BM_WaterPma},       {"BM_OpaquePlusWater", BM_OpaquePlusWater},
                    {"BM_AlphaSprite", BM_AlphaSprite}, {"BM_MenuBox", BM_MenuBox},
                    {"BM_DrawHeaviestPass", BM_DrawHeaviestPass}};
    const struct {
        PlatformSimd level;
        const char* name;
    } levels[] = {{PlatformSimd::kAvx2, "avx2"}, {PlatformSimd::kSse2, "sse2"}, {PlatformSimd::kScalar, "scalar"}};
    for (const auto& b : levelled) {
        for (const auto& l : levels) {
            if (l.level > PlatformBestSimd()) continue;
            auto run = b.run;
            PlatformSimd level = l.level;
            std::string name = std::string(b.name) + "/" + l.name;
            benchmark::RegisterBenchmark(name.c_str(), [run, level](benchmark::State& state) {
                run(state, level);
                PlatformLimitSimd(PlatformBestSimd());  // the next benchmark at the usual level
            });
        }
    }
    benchmark::RegisterBenchmark("BM_Text", BM_Text);
}

// Shows the usual console output and keeps each benchmark's time per
// operation for the table at the end.
class CollectingReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            Times t{run.real_accumulated_time * 1e9 / double(run.iterations),
                    run.cpu_accumulated_time * 1e9 / double(run.iterations)};
            std::string name = run.run_name.function_name;
            // With repetitions, the fastest run is the one least disturbed.
            auto found = times_.find(name);
            if (found == times_.end()) {
                order_.push_back(name);
                times_[name] = t;
            } else {
                found->second.real = std::min(found->second.real, t.real);
                found->second.cpu = std::min(found->second.cpu, t.cpu);
            }
        }
    }

    // Wall-clock time decides the first ratio; on a busy machine the one
    // from processor time is the steadier of the two.
    void PrintRatios() const {
        auto floor = times_.find("BM_Memcpy800x600");
        bool haveFloor = floor != times_.end() && floor->second.real > 0 && floor->second.cpu > 0;
        std::printf("\n%-28s | %10s | %15s | %10s | %s\n", "name", "ns per op", "ratio to memcpy", "cpu ns",
                    "cpu ratio");
        std::printf("%s\n", std::string(28 + 3 + 10 + 3 + 15 + 3 + 10 + 3 + 9, '-').c_str());
        for (const std::string& name : order_) {
            const Times& t = times_.at(name);
            if (haveFloor)
                std::printf("%-28s | %10.0f | %15.2f | %10.0f | %9.2f\n", name.c_str(), t.real,
                            t.real / floor->second.real, t.cpu, t.cpu / floor->second.cpu);
            else
                std::printf("%-28s | %10.0f | %15s | %10.0f | %9s\n", name.c_str(), t.real, "-", t.cpu, "-");
        }
        if (!haveFloor) std::printf("(no ratios: BM_Memcpy800x600 did not run)\n");
    }

   private:
    struct Times {
        double real, cpu;
    };
    std::vector<std::string> order_;
    std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PlatformUseHeadless(HeadlessConfig{});
    if (DxLib_Init() != 0) {
        std::fprintf(stderr, "pluviota-bench: the headless platform layer did not start\n");
        return 1;
    }
    if (!MakePictures()) {
        std::fprintf(stderr, "pluviota-bench: cannot make the benchmark's pictures\n");
        DxLib_End();
        return 1;
    }
    RegisterAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    DxLib_End();
    return 0;
}
