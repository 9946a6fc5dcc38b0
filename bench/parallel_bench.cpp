// Independent hosts in parallel processes: the aggregate vessel-steps per second of one
// process per core against that of a single process doing the same work alone. The same
// measurement of plain arithmetic tells what the machine itself allows: one chain of dependent
// multiply-adds leaves most of a core idle, eight independent chains keep it busy as stepping
// does, so cores that share their execution units (virtual cores of one physical core) or
// other work on the machine show in the second.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "repetitions.h"

namespace vh::bench {
namespace {

constexpr std::size_t kVesselsPerProcess = 100;
/// Steps of each process: a second or more alone, so that a straggler's start does not rule
/// the wall time.
constexpr int kStepsPerProcess = 70000;
/// Rounds of the whole fork-and-step cycle; each is one repetition.
constexpr int kRounds = 3;
/// Multiply-adds of the arithmetic loops, per chain count, each about as long as a host's steps.
constexpr long kDependentOps = 100'000'000;
constexpr long kIndependentOps = 4'000'000'000;
constexpr int kIndependentChains = 8;
constexpr double kGrowth = 1.0000001, kDrift = 1e-9;

/// What each child does once started.
enum class Work { Host, DependentArithmetic, IndependentArithmetic };

long arithmeticOps(Work work) { return work == Work::DependentArithmetic ? kDependentOps : kIndependentOps; }

/// A pipe whose ends are closed when it goes.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe(fd) != 0) std::abort();
    }
    ~Pipe() { closeBoth(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }
    void closeBoth() {
        closeEnd(0);
        closeEnd(1);
    }

private:
    void closeEnd(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

/// The child's whole life: build its own host, report ready, wait for the start, work, exit.
[[noreturn]] void child(Work work, Pipe& ready, Pipe& go) {
    ready.closeRead();
    go.closeWrite();
    int status = 0;
    {
        Fleet f;
        if (work == Work::Host) f = makeFleet(probeModule(), kVesselsPerProcess, /*dynamics=*/true);
        const char byte = 1;
        char start = 0;
        if (write(ready.fd[1], &byte, 1) != 1) status = 1;
        // The parent closes its end to start every child at once: the read ends with nothing read.
        if (read(go.fd[0], &start, 1) != 0) status = 1;
        if (work == Work::Host) {
            for (int i = 0; i < kStepsPerProcess; ++i) f.host->step(kStepDt);
        } else if (work == Work::DependentArithmetic) {
            double x = 1.0;
            for (long i = 0; i < kDependentOps; ++i) x = x * kGrowth + kDrift;
            benchmark::DoNotOptimize(x);
        } else {
            double x[kIndependentChains] = {1, 2, 3, 4, 5, 6, 7, 8};
            for (long i = 0; i < kIndependentOps / kIndependentChains; ++i)
                for (double& v : x) v = v * kGrowth + kDrift;
            benchmark::DoNotOptimize(x);
        }
    }
    // _exit: the benchmark library's and the parent's clean-up are not the child's to run.
    _exit(status);
}

/// [s] Wall time from the common start until the last of `processes` children has stepped.
double parallelRound(Work work, int processes, bool& failed) {
    Pipe ready, go;
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid < 0) std::abort();
        if (pid == 0) child(work, ready, go);
        pids.push_back(pid);
    }
    ready.closeWrite();
    go.closeRead();
    char byte = 0;
    for (int i = 0; i < processes; ++i)
        if (read(ready.fd[0], &byte, 1) != 1) failed = true;
    const auto start = std::chrono::steady_clock::now();
    go.closeWrite();
    for (pid_t pid : pids) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int processesOf(const benchmark::State& state) {
    return state.range(0) == 0 ? static_cast<int>(coreCount()) : static_cast<int>(state.range(0));
}

void BM_ParallelHosts(benchmark::State& state) {
    const int processes = processesOf(state);
    bool failed = false;
    for (auto _ : state) state.SetIterationTime(parallelRound(Work::Host, processes, failed));
    if (failed) state.SkipWithError("a child process failed");
    state.counters["work"] =
        static_cast<double>(processes) * static_cast<double>(kVesselsPerProcess) * kStepsPerProcess;
    state.counters["processes"] = processes;
}
// Arg 0 stands for one process per core, counted when the benchmark runs.
BENCHMARK(BM_ParallelHosts)->Arg(1)->Arg(0)->ArgName("processes")->Apply([](benchmark::internal::Benchmark* b) {
    wholeRuns(b, kRounds);
});

/// Arg 1: one chain of dependent multiply-adds (1) or eight independent ones (8).
void BM_ParallelArithmetic(benchmark::State& state) {
    const int processes = processesOf(state);
    const Work work = state.range(1) == 1 ? Work::DependentArithmetic : Work::IndependentArithmetic;
    bool failed = false;
    for (auto _ : state) state.SetIterationTime(parallelRound(work, processes, failed));
    if (failed) state.SkipWithError("a child process failed");
    state.counters["work"] = static_cast<double>(processes) * static_cast<double>(arithmeticOps(work));
    state.counters["processes"] = processes;
}
BENCHMARK(BM_ParallelArithmetic)
    ->ArgsProduct({{1, 0}, {1, kIndependentChains}})
    ->ArgNames({"processes", "chains"})
    ->Apply([](benchmark::internal::Benchmark* b) { wholeRuns(b, kRounds); });

}  // namespace
}  // namespace vh::bench
