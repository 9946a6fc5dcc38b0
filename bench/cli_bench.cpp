// The command-line tool's steps per second, trace off and on, timed as whole runs of a
// subprocess against the in-process stepping of the same scenario, and its vessel-steps per
// second over whole runs of 10 and of 10,000 probes, dynamics on and off. Registered only in
// builds that have the tool.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <chrono>
#include <map>
#include <sstream>

#include "bench_support.h"
#include "file_bytes.h"
#include "formats/scenario.h"
#include "repetitions.h"

extern char** environ;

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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto output = std::filesystem::current_path() / "cli-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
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
    return true;
}();

}  // namespace
}  // namespace vh::bench
