// Independent hosts in parallel processes: the aggregate vessel-steps per second of one
// process per core against that of a single process doing the same work alone.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench_support.h"

namespace vh::bench {
namespace {

constexpr std::size_t kVesselsPerProcess = 100;
constexpr int kStepsPerProcess = 4000;
/// Rounds of the whole fork-and-step cycle; each is one iteration.
constexpr int kRounds = 3;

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
    void closeBoth() { closeEnd(0); closeEnd(1); }

private:
    void closeEnd(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

/// The child's whole life: build its own host, report ready, wait for the start, step, exit.
[[noreturn]] void child(Pipe& ready, Pipe& go) {
    ready.closeRead();
    go.closeWrite();
    int status = 0;
    {
        Fleet f = makeFleet(probeModule(), kVesselsPerProcess, /*dynamics=*/true);
        const char byte = 1;
        char start = 0;
        if (write(ready.fd[1], &byte, 1) != 1) status = 1;
        // The parent closes its end to start every child at once: the read ends with nothing read.
        if (read(go.fd[0], &start, 1) != 0) status = 1;
        for (int i = 0; i < kStepsPerProcess; ++i) f.host->step(kStepDt);
    }
    // _exit: the benchmark library's and the parent's clean-up are not the child's to run.
    _exit(status);
}

/// [s] Wall time from the common start until the last of `processes` children has stepped.
double parallelRound(int processes, bool& failed) {
    Pipe ready, go;
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid < 0) std::abort();
        if (pid == 0) child(ready, go);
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

void BM_ParallelHosts(benchmark::State& state) {
    const int processes = state.range(0) == 0 ? static_cast<int>(coreCount()) : static_cast<int>(state.range(0));
    bool failed = false;
    for (auto _ : state) state.SetIterationTime(parallelRound(processes, failed));
    if (failed) state.SkipWithError("a child process failed");
    state.SetItemsProcessed(state.iterations() * processes * static_cast<std::int64_t>(kVesselsPerProcess) *
                            kStepsPerProcess);
    state.counters["processes"] = processes;
}
// Arg 0 stands for one process per core, counted when the benchmark runs.
BENCHMARK(BM_ParallelHosts)->Arg(1)->Arg(0)->ArgName("processes")->UseManualTime()->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vh::bench
