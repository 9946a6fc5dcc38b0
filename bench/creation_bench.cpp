// Creating and ending fleets: the cost per vessel of the whole creation sequence, and of
// ovcExit and the host forgetting the vessel, at 100, 10,000 and 100,000 vessels. A cost per vessel
// that grows with the fleet is a search over every vessel or transform somewhere.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "repetitions.h"

namespace vh::bench {
namespace {

using Clock = std::chrono::steady_clock;

double nsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

/// One fleet created and ended per iteration, in the same host; arg 0: vessels. Counters: [ns]
/// per vessel of creating and of ending, each timed on its own.
void BM_CreateDestroy(benchmark::State& state) {
    const auto vessels = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= vessels; ++i) names.push_back("V-" + std::to_string(i));
    double createNs = 0.0, destroyNs = 0.0;
    // One host, and one load of the module, for every fleet: what is measured is the cost of
    // each further vessel. With no sound library loaded, the probe appends a line to its sound
    // log for each of its first 101 vessels per load of the module; a fresh host per fleet
    // would time that file append (9 against 2 us a vessel here) in every fleet of 100 and
    // hide the fleet's own cost behind it.
    Host host(quietHost(/*dynamics=*/true));
    Module& m = host.loadModule(probeModule());
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& name : names) host.createVessel(m, name);
        const auto created = Clock::now();
        // Newest first, as the host itself ends its vessels.
        while (!host.vessels().empty()) host.destroyVessel(*host.vessels().back());
        const auto ended = Clock::now();
        createNs += nsBetween(start, created);
        destroyNs += nsBetween(created, ended);
        state.SetIterationTime(nsBetween(start, ended) * 1e-9);
    }
    const double made = static_cast<double>(state.iterations()) * static_cast<double>(vessels);
    state.counters["create_ns_per_vessel"] = createNs / made;
    state.counters["destroy_ns_per_vessel"] = destroyNs / made;
    state.counters["vessels"] = static_cast<double>(vessels);
}
BENCHMARK(BM_CreateDestroy)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("vessels")
    ->UseManualTime()
    ->Apply(repeated)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vh::bench
