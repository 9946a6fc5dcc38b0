// The command-line tool's steps per second, trace off and on, timed as whole runs of a
// subprocess against the in-process stepping of the same scenario, and its vessel-steps per
// second over whole runs of 10 and of 10,000 probes, dynamics on and off; the peak memory of a
// run of 100,000 probes against the heap its vessels need; and k whole runs at once against k
// plain loop processes. Registered only in builds that have the tool.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <malloc.h>

#include <chrono>
#include <map>
#include <sstream>

#include "bench_support.h"
#include "file_bytes.h"
#include "formats/scenario.h"
#include "repetitions.h"
#include "spawn_program.h"

namespace vh::bench {
namespace {

constexpr std::size_t kVessels = 10;
constexpr int kSteps = 20000;
/// The large fleet, and its steps: enough that stepping, not creating, is most of a run.
constexpr std::size_t kLargeFleet = 10000;
constexpr int kLargeFleetSteps = 300;
/// Whole runs of the tool per figure; each is one repetition.
constexpr int kRuns = 5;
constexpr int kLargeFleetRuns = 3;

const std::filesystem::path kTree = "cli-tree";

/// The generated add-on tree: the probe's class config and a scenario of a fleet of
/// `vessels` probes at rest.
std::filesystem::path fleetScenario(std::size_t vessels = kVessels) {
    static std::map<std::size_t, std::filesystem::path> files;
    auto& file = files[vessels];
    if (file.empty()) file = writeFleetTree(kTree, vessels);
    return file;
}

/// [s] Simulation time at which a run from time 0 has taken kSteps steps.
double untilTime() { return kSteps * kStepDt; }

/// Steps the tool reports in its JSON summary ("steps": N), or -1.
long stepsReported(const std::filesystem::path& summary) {
    const std::string text = test::fileBytes(summary);
    const auto at = text.find("\"steps\":");
    if (at == std::string::npos) return -1;
    std::istringstream rest(text.substr(at + 8));
    long n = -1;
    rest >> n;
    return n;
}

/// Starts `args` (the program's path first) with its standard output in `output`; returns its
/// process id, or -1 when it could not be started.
pid_t spawn(std::vector<std::string> args, const std::filesystem::path& output) {
    return test::spawnWritingTo(std::move(args), 1, output);
}

/// The arguments of a quiet `vesselhost run` of the generated fleet of `vessels` probes for
/// `steps` steps, dynamics on, with no output asked for.
std::vector<std::string> quietRun(std::size_t vessels, int steps) {
    return {vesselhostTool()->string(),
            "run",
            fleetScenario(vessels).string(),
            "--addon",
            std::filesystem::absolute(kTree).string(),
            "--until",
            std::to_string(steps * kStepDt),
            "--quiet"};
}

/// [s] Wall time of one whole run of the tool until `until` [s]; `steps` gets the steps it reports.
double runTool(double untilSeconds, bool trace, long& steps, std::size_t vessels = kVessels, bool dynamics = true) {
    const std::string tool = vesselhostTool()->string();
    const std::string scn = fleetScenario(vessels).string();
    const std::string until = std::to_string(untilSeconds);
    const std::string traceFile = (std::filesystem::current_path() / "trace.csv").string();
    // The fleet's own tree, named: a scenario's folder is never an add-on tree by itself.
    // Quiet, the tool prints no summary; the steps come from its JSON summary.
    const std::string summary = (std::filesystem::current_path() / "cli-run.json").string();
    std::vector<std::string> args = {tool,      "run", scn,       "--addon", std::filesystem::absolute(kTree).string(),
                                     "--until", until, "--quiet", "--json",  summary};
    if (trace) args.insert(args.end(), {"--trace", traceFile});
    if (!dynamics) args.emplace_back("--no-dynamics");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args, std::filesystem::current_path() / "cli-output.txt");
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    steps = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? stepsReported(summary) : -1;
    return std::chrono::duration<double>(end - start).count();
}

void toolRuns(benchmark::State& state, bool trace) {
    long steps = 0;
    for (auto _ : state) {
        state.SetIterationTime(runTool(untilTime(), trace, steps));
        if (steps <= 0) {
            state.SkipWithError("vesselhost run failed or reported no steps");
            break;
        }
    }
    state.counters["work"] = static_cast<double>(steps);
    state.counters["vessels"] = static_cast<double>(kVessels);
}

void BM_CliRun(benchmark::State& state) { toolRuns(state, false); }
void BM_CliRunTraced(benchmark::State& state) { toolRuns(state, true); }

/// Vessel-steps per second of whole runs (start, load, steps, exit); arg 0: vessels, arg 1:
/// dynamics off/on. The counter "work" is the run's vessel-steps.
void BM_CliFleet(benchmark::State& state) {
    const auto vessels = static_cast<std::size_t>(state.range(0));
    const int stepsWanted = vessels == kLargeFleet ? kLargeFleetSteps : kSteps;
    long steps = 0;
    for (auto _ : state) {
        state.SetIterationTime(runTool(stepsWanted * kStepDt, false, steps, vessels, state.range(1) != 0));
        if (steps <= 0) {
            state.SkipWithError("vesselhost run failed or reported no steps");
            break;
        }
    }
    state.counters["work"] = static_cast<double>(steps) * static_cast<double>(vessels);
    state.counters["vessels"] = static_cast<double>(vessels);
}

/// A run of no steps: what the tool's start, scenario load, summary and exit cost on their own.
void BM_CliStartup(benchmark::State& state) {
    long steps = -1;
    for (auto _ : state) {
        state.SetIterationTime(runTool(0.0, false, steps));
        if (steps != 0) {
            state.SkipWithError("vesselhost run of no steps failed");
            break;
        }
    }
}

/// The same scenario loaded and stepped in this process, as the tool does it.
void BM_CliInProcess(benchmark::State& state) {
    Host host(quietHost(/*dynamics=*/true));
    host.load(readScenario(fleetScenario()), [](const std::string&) { return probeModule(); });
    for (auto _ : state) host.step(kStepDt);
    state.counters["vessels"] = static_cast<double>(kVessels);
}

/// The fleet of the peak-memory figure, and the steps of its run.
constexpr std::size_t kHugeFleet = 100000;
constexpr int kHugeFleetSteps = 10;

/// [bytes] Heap the process holds in blocks now, as glibc counts them (headers included), in its
/// arenas and in blocks of their own mapping.
double heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

/// Peak resident set of a whole quiet run of 100,000 probes with no output asked for (the
/// kernel's account of the child, from wait4 in peak_rss) against the heap the same scenario holds once
/// loaded into a host of this process, as the tool loads it, at its first step. Whatever the run
/// holds besides its vessels, at any moment, shows as the figure's excess over 1; the program's
/// code and stack are a few megabytes of the some 600.
void BM_CliPeakMemory(benchmark::State& state) {
    const auto scn = fleetScenario(kHugeFleet);
    double heap = 0.0;
    {
        const double before = heapInUse();
        Host host(quietHost(/*dynamics=*/true));
        host.load(readScenario(scn), [](const std::string&) { return probeModule(); });
        host.step(kStepDt);
        heap = heapInUse() - before;
    }
    double peak = 0.0;
    const std::filesystem::path output = "cli-peak-output.txt";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Through peak_rss: a child of this process, which holds fleets of its own, would be
        // given this process's peak as its own.
        std::vector<std::string> args{TESSARON_PEAK_RSS};
        for (std::string& a : quietRun(kHugeFleet, kHugeFleetSteps)) args.push_back(std::move(a));
        const pid_t pid = spawn(args, output);
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        const std::string text = test::fileBytes(output);
        const auto at = text.rfind("peak_rss_kb ");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
            state.SkipWithError("vesselhost run of the 100,000 probes failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peak = std::stod(text.substr(at + 12)) * 1024.0;  // Linux gives kilobytes
    }
    state.counters["peak_rss_bytes"] = peak;
    state.counters["heap_bytes"] = heap;
    state.counters["ratio"] = heap > 0.0 ? peak / heap : 0.0;
    state.counters["vessels"] = static_cast<double>(kHugeFleet);
}

/// Whole-run parallel figure: probes and steps of each `vesselhost run` (a second or so alone),
/// and the multiply-adds of each plain loop process (about as long).
constexpr std::size_t kParallelVessels = 100;
constexpr int kParallelSteps = 120000;
constexpr long kLoopOps = 2'000'000'000;
constexpr int kParallelRounds = 3;

/// [s] Wall time from starting `k` processes of `args` at once until the last has exited;
/// `failed` is set when one did not exit with 0.
double processesTogether(const std::vector<std::string>& args, int k, bool& failed) {
    std::vector<pid_t> pids;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < k; ++i) pids.push_back(spawn(args, "parallel-output-" + std::to_string(i) + ".txt"));
    for (pid_t pid : pids) {
        int status = -1;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = true;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// k whole `vesselhost run`s of 100 probes (arg 1: 0), or k plain loop processes (arg 1: 1),
/// started at once; arg 0: k, 0 standing for one per core. Each process does the same work
/// whatever k is, so k processes' throughput over k times one's is one's time over k's.
void BM_ParallelRuns(benchmark::State& state) {
    const int k = state.range(0) == 0 ? static_cast<int>(coreCount()) : static_cast<int>(state.range(0));
    const std::vector<std::string> args = state.range(1) == 0
                                              ? quietRun(kParallelVessels, kParallelSteps)
                                              : std::vector<std::string>{TESSARON_CPU_LOOP, std::to_string(kLoopOps)};
    bool failed = false;
    for (auto _ : state) state.SetIterationTime(processesTogether(args, k, failed));
    if (failed) state.SkipWithError("a process failed");
    state.counters["processes"] = k;
}

[[maybe_unused]] const bool kRegistered = [] {
    if (!vesselhostTool()) return false;
    benchmark::RegisterBenchmark("BM_CliInProcess", BM_CliInProcess)->Apply(repeated);
    for (auto* b : {benchmark::RegisterBenchmark("BM_CliRun", BM_CliRun),
                    benchmark::RegisterBenchmark("BM_CliRunTraced", BM_CliRunTraced),
                    benchmark::RegisterBenchmark("BM_CliStartup", BM_CliStartup)})
        wholeRuns(b, kRuns);
    for (auto vessels : {kVessels, kLargeFleet}) {
        auto* b = benchmark::RegisterBenchmark("BM_CliFleet", BM_CliFleet)
                      ->Args({static_cast<std::int64_t>(vessels), 0})
                      ->Args({static_cast<std::int64_t>(vessels), 1})
                      ->ArgNames({"vessels", "dynamics"});
        wholeRuns(b, vessels == kLargeFleet ? kLargeFleetRuns : kRuns);
    }
    wholeRuns(benchmark::RegisterBenchmark("BM_CliPeakMemory", BM_CliPeakMemory), kLargeFleetRuns);
    // k of 1, 2, 4, 8 and one per core, each no more than the cores.
    auto* parallel = benchmark::RegisterBenchmark("BM_ParallelRuns", BM_ParallelRuns);
    for (int k : {1, 2, 4, 8})
        if (static_cast<unsigned>(k) < coreCount())
            for (int loop : {0, 1}) parallel->Args({k, loop});
    for (int loop : {0, 1}) parallel->Args({0, loop});
    parallel->ArgNames({"processes", "loop"});
    wholeRuns(parallel, kParallelRounds);
    return true;
}();

}  // namespace
}  // namespace vh::bench
