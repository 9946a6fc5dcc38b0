// Scenario files of a 1,000-vessel fleet: saving and loading against writing (durably: write,
// fsync, rename) and reading the very same bytes raw, to and from the same kind of file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "formats/scenario.h"
#include "repetitions.h"

namespace vh::bench {
namespace {

constexpr std::size_t kVessels = 1000;

/// Steps flown before saving, so that the fleet's numbers are the long ones of a real flight.
constexpr int kFlightSteps = 120;

const std::filesystem::path kSaved = "fleet.scn";
const std::filesystem::path kRaw = "raw.scn";

/// A busy fleet after a short flight, and the text of its scenario.
struct SavedFleet {
    Fleet fleet;
    std::string text;
};

SavedFleet& savedFleet() {
    static SavedFleet s = [] {
        SavedFleet f{makeFleet(probeModule(), kVessels, /*dynamics=*/true), {}};
        setBusy(*f.fleet.host);
        for (int i = 0; i < kFlightSteps; ++i) f.fleet.host->step(kStepDt);
        f.text = f.fleet.host->saveText();
        f.fleet.host->saveFile(kSaved);
        return f;
    }();
    return s;
}

void repeatedInMilliseconds(benchmark::internal::Benchmark* b) {
    repeated(b);
    b->Unit(benchmark::kMillisecond);
}

Host::ModuleResolver probeResolver() {
    return [](const std::string&) { return probeModule(); };
}

void BM_ScenarioSave(benchmark::State& state) {
    Host& host = *savedFleet().fleet.host;
    for (auto _ : state) host.saveFile(kSaved);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(savedFleet().text.size()));
}
BENCHMARK(BM_ScenarioSave)->Apply(repeatedInMilliseconds);

// The parts of a save and a load, to tell where the time goes.

void BM_HostSaveText(benchmark::State& state) {
    Host& host = *savedFleet().fleet.host;
    for (auto _ : state) benchmark::DoNotOptimize(host.saveText());
}
BENCHMARK(BM_HostSaveText)->Apply(repeatedInMilliseconds);

void BM_AtomicWrite(benchmark::State& state) {
    const std::string& text = savedFleet().text;
    for (auto _ : state) writeFileAtomically(kRaw, text);
}
BENCHMARK(BM_AtomicWrite)->Apply(repeatedInMilliseconds);

void BM_ParseScenario(benchmark::State& state) {
    const std::string& text = savedFleet().text;
    for (auto _ : state) benchmark::DoNotOptimize(parseScenario(text, kSaved.string()));
}
BENCHMARK(BM_ParseScenario)->Apply(repeatedInMilliseconds);

/// The durable baseline of a save: the same bytes written to a file beside, handed to the
/// storage device, and renamed over the target, as an atomic save must.
void BM_RawWrite(benchmark::State& state) {
    const std::string& text = savedFleet().text;
    const std::string temporary = kRaw.string() + ".tmp";
    for (auto _ : state) {
        std::FILE* f = std::fopen(temporary.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || fflush(f) != 0 ||
            fsync(fileno(f)) != 0 || std::fclose(f) != 0 || std::rename(temporary.c_str(), kRaw.c_str()) != 0) {
            state.SkipWithError("the raw durable write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RawWrite)->Apply(repeatedInMilliseconds);

void BM_ScenarioRead(benchmark::State& state) {
    savedFleet();
    for (auto _ : state) benchmark::DoNotOptimize(readScenario(kSaved));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(savedFleet().text.size()));
}
BENCHMARK(BM_ScenarioRead)->Apply(repeatedInMilliseconds);

void BM_ScenarioLoadState(benchmark::State& state) {
    Host& host = *savedFleet().fleet.host;
    for (auto _ : state) {
        const Scenario s = readScenario(kSaved);
        for (std::size_t i = 0; i < s.vessels.size(); ++i) host.loadState(*host.vessels()[i], s.vessels[i].lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(savedFleet().text.size()));
}
BENCHMARK(BM_ScenarioLoadState)->Apply(repeatedInMilliseconds);

void BM_ScenarioLoad(benchmark::State& state) {
    savedFleet();
    for (auto _ : state) {
        Host host(quietHost(/*dynamics=*/true));
        host.load(readScenario(kSaved), probeResolver(), kSaved.string());
        state.PauseTiming();
        while (!host.vessels().empty()) host.destroyVessel(*host.vessels().back());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(savedFleet().text.size()));
}
BENCHMARK(BM_ScenarioLoad)->Apply(repeatedInMilliseconds);

void BM_RawRead(benchmark::State& state) {
    const std::string& text = savedFleet().text;
    {
        std::ofstream out(kRaw, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    for (auto _ : state) {
        std::ifstream in(kRaw, std::ios::binary);
        std::string back(text.size(), '\0');
        in.read(back.data(), static_cast<std::streamsize>(back.size()));
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RawRead)->Apply(repeatedInMilliseconds);

}  // namespace
}  // namespace vh::bench
