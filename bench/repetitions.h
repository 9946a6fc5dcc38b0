// How the timed benchmarks repeat: several short repetitions, interleaved with the others' at
// random by ./dev.sh bench, each figure taken from the quickest. Other work on the machine only
// ever adds time, so the minimum is the steadiest estimate of what a step itself costs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace vh::bench {

/// Repetitions of each timed benchmark.
inline constexpr int kRepetitions = 9;
/// [s] Least time of one repetition.
inline constexpr double kRepetitionSeconds = 0.2;

/// The least of the repetitions' values.
inline double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

/// The greatest of the repetitions' values.
inline double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

/// Repeats `b`, shows the aggregates only (the JSON keeps every repetition, for the spread of
/// the ratios), and adds the minimum and maximum to them.
inline void repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)
        ->MinTime(kRepetitionSeconds)
        ->DisplayAggregatesOnly(true)
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum);
}

/// For benchmarks that time whole runs themselves (processes): `runs` repetitions of one run
/// each, their minimum added. A work counter set per run then divides by that least time.
inline void wholeRuns(benchmark::internal::Benchmark* b, int runs) {
    b->UseManualTime()
        ->Iterations(1)
        ->Repetitions(runs)
        ->DisplayAggregatesOnly(true)
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace vh::bench
