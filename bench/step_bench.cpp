// Stepping: the probe's step against the reference vessel's, the cost of one SetAnimation
// call, heap blocks taken by steady steps, and the cost per vessel-step as the fleet grows.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "bench_support.h"
#include "repetitions.h"

namespace vh::bench {
namespace {

/// [s] A step so short that the MAG part, opening at 0.5 per second, never reaches its end
/// within a run, so that every step of the run moves it.
constexpr double kMovingDt = 1e-9;
/// Steps before any measurement: the first steps size the host's scratch space.
constexpr int kWarmUpSteps = 8;
/// Steps between two readings of the heap counters.
constexpr int kStepsPerReading = 64;

void warmUp(Host& host, double dt) {
    for (int i = 0; i < kWarmUpSteps; ++i) host.step(dt);
}

void stepOne(benchmark::State& state, const std::filesystem::path& module) {
    Fleet f = makeFleet(module, 1, /*dynamics=*/false);
    warmUp(*f.host, kStepDt);
    for (auto _ : state) f.host->step(kStepDt);
}

void BM_ReferenceStep(benchmark::State& state) { stepOne(state, referenceModule()); }
BENCHMARK(BM_ReferenceStep)->Apply(repeated);

void BM_ProbeStepAtRest(benchmark::State& state) { stepOne(state, probeModule()); }
BENCHMARK(BM_ProbeStepAtRest)->Apply(repeated);

void BM_ProbeStepMoving(benchmark::State& state) {
    Fleet f = makeFleet(probeModule(), 1, /*dynamics=*/false);
    Vessel& v = *f.host->vessels().front();
    f.host->key(v, kKeyM, true);
    warmUp(*f.host, kMovingDt);
    for (auto _ : state) f.host->step(kMovingDt);
    if (v.animationState(kAnimMag) >= 1.0) state.SkipWithError("the MAG part reached its end: not every step moved it");
}
BENCHMARK(BM_ProbeStepMoving)->Apply(repeated);

void BM_SetAnimationCall(benchmark::State& state) {
    Fleet f = makeFleet(probeModule(), 1, /*dynamics=*/false);
    const VESSEL* part = f.host->vessels().front()->vesselPart();
    double s = 0.0;
    for (auto _ : state) {
        // A new state every call, as a moving mechanism sets, and a result the loop keeps.
        s += kMovingDt;
        benchmark::DoNotOptimize(part->SetAnimation(kAnimMag, s));
    }
}
BENCHMARK(BM_SetAnimationCall)->Apply(repeated);

/// Heap blocks taken per steady step by a fleet; arg 0: dynamics off/on, arg 1: at rest/busy.
void BM_SteadyStepAllocations(benchmark::State& state) {
    constexpr std::size_t kVessels = 10;
    const bool dynamics = state.range(0) != 0;
    Fleet f = makeFleet(probeModule(), kVessels, dynamics);
    if (state.range(1) != 0) setBusy(*f.host);
    warmUp(*f.host, kStepDt);
    std::uint64_t blocks = 0, steps = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const HeapTally before = heapTally();
        for (int i = 0; i < kStepsPerReading; ++i) f.host->step(kStepDt);
        const HeapTally after = heapTally();
        blocks += after.allocations - before.allocations;
        bytes += after.liveBytes - before.liveBytes;
        steps += kStepsPerReading;
    }
    state.counters["vessels"] = static_cast<double>(kVessels);
    state.counters["allocs_per_step"] = static_cast<double>(blocks) / static_cast<double>(steps);
    state.counters["bytes_kept_per_step"] = static_cast<double>(bytes) / static_cast<double>(steps);
}
BENCHMARK(BM_SteadyStepAllocations)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"dynamics", "busy"});

/// Cost per vessel-step of a fleet of probes at rest, no call history; arg 1: dynamics off/on.
void BM_FleetStep(benchmark::State& state) {
    const auto vessels = static_cast<std::size_t>(state.range(0));
    Fleet f = makeFleet(probeModule(), vessels, state.range(1) != 0);
    warmUp(*f.host, kStepDt);
    for (auto _ : state) f.host->step(kStepDt);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["vessels"] = static_cast<double>(vessels);
}
BENCHMARK(BM_FleetStep)->ArgsProduct({{1, 100, 1000, 10000}, {0, 1}})->ArgNames({"vessels", "dynamics"})
    ->Apply(repeated);

}  // namespace
}  // namespace vh::bench
