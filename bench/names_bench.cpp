// SPDX-License-Identifier: MIT
// names_bench.cpp -- pluviota-names-bench: what judging a posted round's
// name costs the records server, on one core: ValidName over names taken
// and refused, NameSkeleton over names taken, and both together as a post
// meets them. The figure beside them is the SHA-256 of a 4 KiB replay,
// which every post pays too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records_server/names.h"
#include "records_server/secrets.h"

namespace {

const std::vector<std::string>& Taken() {
    static const std::vector<std::string> names = {
        "Yuki", "Zo\u00eb", "\u03a3\u03bf\u03c6\u03af\u03b1", "\u042e\u043b\u044f", "\u96ea\u306e\u30e6\u30ad",
        "Yuki 2", "a.b-c_d", "Alice_01", "\u5c71\u7530 \u592a\u90ce", "xxxxxxxxxxxxxxxx",
    };
    return names;
}

const std::vector<std::string>& Refused() {
    static const std::vector<std::string> names = {
        "P\u0430ypal", "\uff39\uff55\uff4b\uff49", "\u017fam", "\u01c0uke", "a  b", "\u2014", "a\u0378",
        "\u200b", "-_-", "\xc0\xaf",
    };
    return names;
}

void BM_ValidNameTaken(benchmark::State& state) {
    std::string why;
    for (auto _ : state)
        for (const std::string& name : Taken()) benchmark::DoNotOptimize(rserver::ValidName(name, &why));
    state.SetItemsProcessed(state.iterations() * Taken().size());
}
BENCHMARK(BM_ValidNameTaken);

void BM_ValidNameRefused(benchmark::State& state) {
    std::string why;
    for (auto _ : state)
        for (const std::string& name : Refused()) benchmark::DoNotOptimize(rserver::ValidName(name, &why));
    state.SetItemsProcessed(state.iterations() * Refused().size());
}
BENCHMARK(BM_ValidNameRefused);

void BM_NameSkeleton(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& name : Taken()) benchmark::DoNotOptimize(rserver::NameSkeleton(name));
    state.SetItemsProcessed(state.iterations() * Taken().size());
}
BENCHMARK(BM_NameSkeleton);

void BM_NameOfAPost(benchmark::State& state) {
    std::string why;
    for (auto _ : state)
        for (const std::string& name : Taken())
            if (rserver::ValidName(name, &why)) benchmark::DoNotOptimize(rserver::NameSkeleton(name));
    state.SetItemsProcessed(state.iterations() * Taken().size());
}
BENCHMARK(BM_NameOfAPost);

void BM_ReplayHash4KiB(benchmark::State& state) {
    const std::string replay(4096, 'r');
    for (auto _ : state) benchmark::DoNotOptimize(rserver::Sha256Hex(replay.data(), replay.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplayHash4KiB);

}  // namespace

BENCHMARK_MAIN();
