// Stepping: the probe's step against the reference vessel's, the cost of one SetAnimation
// call, heap blocks taken by steady steps, and the cost per vessel-step as the fleet grows.
// The single-vessel cases are timed in turns within one benchmark: on a machine shared with
// other work, cases timed one after the other seconds apart differ by more than the figures do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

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
/// [s] Least time of the step figures' turns: thousands of rounds.
constexpr double kStepCasesSeconds = 2.0;

void warmUp(Host& host, double dt) {
    for (int i = 0; i < kWarmUpSteps; ++i) host.step(dt);
}

/// Several cases timed in turns, a block of each per round, starting each round one case
/// further on, so that whatever else the machine does at a moment weighs on all of them alike.
class Turns {
public:
    /// Adds a case: one block of work, timed as a whole.
    void add(std::function<void()> block) {
        blocks_.push_back(std::move(block));
        ns_.emplace_back();
    }
    /// Times one block of every case.
    void round() {
        for (std::size_t k = 0; k < blocks_.size(); ++k) {
            const std::size_t c = (rounds_ + k) % blocks_.size();
            const auto start = std::chrono::steady_clock::now();
            blocks_[c]();
            const auto end = std::chrono::steady_clock::now();
            ns_[c].push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
        ++rounds_;
    }
    std::size_t rounds() const { return rounds_; }                               //!< rounds timed
    double ns(std::size_t c, std::size_t round) const { return ns_[c][round]; }  //!< [ns] of one block

private:
    std::vector<std::function<void()>> blocks_;
    std::vector<std::vector<double>> ns_;
    std::size_t rounds_ = 0;
};

/// Slices of the rounds whose medians give a figure's spread, as repetitions would.
constexpr std::size_t kSlices = 9;

/// The median over rounds of a figure computed from each round's blocks; `range` gets the least
/// and the greatest of the medians of kSlices consecutive slices of the rounds, when asked for.
template <class F>
double medianOverRounds(const Turns& t, F&& figure, std::pair<double, double>* range = nullptr) {
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> v;
    for (std::size_t r = 0; r < t.rounds(); ++r) v.push_back(figure(r));
    if (range && v.size() >= kSlices) {
        std::vector<double> medians;
        for (std::size_t k = 0; k < kSlices; ++k)
            medians.push_back(
                median(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(k * v.size() / kSlices),
                                           v.begin() + static_cast<std::ptrdiff_t>((k + 1) * v.size() / kSlices))));
        *range = {*std::min_element(medians.begin(), medians.end()), *std::max_element(medians.begin(), medians.end())};
    }
    return median(std::move(v));
}

/// Host steps (or SetAnimation calls) per timed block of the step figures.
constexpr int kStepsPerBlock = 2000;

/// The step figures, in turns: the reference vessel, the probe at rest, the probe with its MAG
/// part moving, and one SetAnimation call; one vessel per host, recording and dynamics off.
void BM_StepCases(benchmark::State& state) {
    Fleet reference = makeFleet(referenceModule(), 1, /*dynamics=*/false);
    Fleet rest = makeFleet(probeModule(), 1, /*dynamics=*/false);
    Fleet moving = makeFleet(probeModule(), 1, /*dynamics=*/false);
    Fleet animated = makeFleet(probeModule(), 1, /*dynamics=*/false);
    Vessel& mover = *moving.host->vessels().front();
    moving.host->key(mover, kKeyM, true);
    warmUp(*reference.host, kStepDt);
    warmUp(*rest.host, kStepDt);
    warmUp(*moving.host, kMovingDt);
    const VESSEL* part = animated.host->vessels().front()->vesselPart();
    double animState = 0.0;

    constexpr std::size_t kReference = 0, kRest = 1, kMoving = 2, kAnimation = 3;  // in the order added
    Turns turns;
    turns.add([&] {
        for (int i = 0; i < kStepsPerBlock; ++i) reference.host->step(kStepDt);
    });
    turns.add([&] {
        for (int i = 0; i < kStepsPerBlock; ++i) rest.host->step(kStepDt);
    });
    turns.add([&] {
        for (int i = 0; i < kStepsPerBlock; ++i) moving.host->step(kMovingDt);
    });
    turns.add([&] {
        for (int i = 0; i < kStepsPerBlock; ++i) {
            // A new state every call, as a moving mechanism sets, and a result the loop keeps.
            animState += kMovingDt;
            benchmark::DoNotOptimize(part->SetAnimation(kAnimMag, animState));
        }
    });
    for (auto _ : state) turns.round();
    if (mover.animationState(kAnimMag) >= 1.0)
        state.SkipWithError("the MAG part reached its end: not every step moved it");

    auto each = [&](std::size_t c) {
        return medianOverRounds(turns, [&](std::size_t r) { return turns.ns(c, r) / kStepsPerBlock; });
    };
    state.counters["reference_ns"] = each(kReference);
    state.counters["rest_ns"] = each(kRest);
    state.counters["moving_ns"] = each(kMoving);
    state.counters["set_animation_ns"] = each(kAnimation);
    std::pair<double, double> range;
    state.counters["rest_ratio"] = medianOverRounds(
        turns, [&](std::size_t r) { return turns.ns(kRest, r) / turns.ns(kReference, r); }, &range);
    state.counters["rest_ratio_min"] = range.first;
    state.counters["rest_ratio_max"] = range.second;
    state.counters["moving_ratio"] = medianOverRounds(
        turns, [&](std::size_t r) { return turns.ns(kMoving, r) / (turns.ns(kRest, r) + turns.ns(kAnimation, r)); },
        &range);
    state.counters["moving_ratio_min"] = range.first;
    state.counters["moving_ratio_max"] = range.second;
    state.counters["moving_extra_calls"] = medianOverRounds(
        turns, [&](std::size_t r) { return (turns.ns(kMoving, r) - turns.ns(kRest, r)) / turns.ns(kAnimation, r); });
    state.counters["rounds"] = static_cast<double>(turns.rounds());
}
BENCHMARK(BM_StepCases)->MinTime(kStepCasesSeconds)->Unit(benchmark::kMillisecond);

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
        const test::HeapTally before = test::heapTally();
        for (int i = 0; i < kStepsPerReading; ++i) f.host->step(kStepDt);
        const test::HeapTally after = test::heapTally();
        blocks += after.allocations - before.allocations;
        bytes += after.liveBytes - before.liveBytes;
        steps += kStepsPerReading;
    }
    state.counters["vessels"] = static_cast<double>(kVessels);
    state.counters["allocs_per_step"] = static_cast<double>(blocks) / static_cast<double>(steps);
    state.counters["bytes_kept_per_step"] = static_cast<double>(bytes) / static_cast<double>(steps);
}
BENCHMARK(BM_SteadyStepAllocations)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"dynamics", "busy"});

/// A fleet of probes at rest, kept for every call of the fleet benchmark with the same arguments:
/// building 10,000 vessels takes longer than timing their steps. The two of 100,000 hold some
/// 600 MB each for the rest of the run.
Host& restingFleet(std::size_t vessels, bool dynamics) {
    static std::map<std::pair<std::size_t, bool>, Fleet> fleets;
    Fleet& f = fleets[{vessels, dynamics}];
    if (!f.host) {
        f = makeFleet(probeModule(), vessels, dynamics);
        warmUp(*f.host, kStepDt);
    }
    return *f.host;
}

/// Cost per vessel-step of a fleet of probes at rest stepped without a pause, as a host runs,
/// no call history; arg 1: dynamics off/on. Not timed in turns: a large fleet left idle while
/// a single vessel steps would lose its data from the cache and show what a pause costs.
void BM_FleetStep(benchmark::State& state) {
    const auto vessels = static_cast<std::size_t>(state.range(0));
    Host& host = restingFleet(vessels, state.range(1) != 0);
    for (auto _ : state) host.step(kStepDt);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["vessels"] = static_cast<double>(vessels);
}
BENCHMARK(BM_FleetStep)
    ->ArgsProduct({{1, 100, 1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"vessels", "dynamics"})
    ->Apply(repeated);

}  // namespace
}  // namespace vh::bench
