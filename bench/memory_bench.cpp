// Bytes per vessel, host and module together: the heap a fleet holds once it is created.
#include <benchmark/benchmark.h>

#include "QELT_Tessaron.h"
#include "alloc_counter.h"
#include "bench_support.h"

namespace vh::bench {
namespace {

constexpr std::size_t kVessels = 1000;

void BM_BytesPerVessel(benchmark::State& state) {
    std::int64_t bytes = 0;
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        Host host(quietHost(/*dynamics=*/true));
        Module& m = host.loadModule(probeModule());
        // Taken once the host exists and the module is loaded, so their fixed cost stays out of
        // the difference and only what creating the vessels adds is counted.
        const test::HeapTally before = test::heapTally();
        for (std::size_t i = 1; i <= kVessels; ++i) host.createVessel(m, "V-" + std::to_string(i));
        const test::HeapTally after = test::heapTally();
        bytes += after.liveBytes - before.liveBytes;
        // Blocks still held: those taken less those given back, so temporaries such as the name
        // strings cancel out. 5,000 taken and 2,000 released add 3,000, or 3 per vessel.
        blocks += (after.allocations - before.allocations) - (after.releases - before.releases);
        // Ending the fleet comes after the second tally and outside the timing, so it affects
        // neither figure.
        state.PauseTiming();
        while (!host.vessels().empty()) host.destroyVessel(*host.vessels().back());
        state.ResumeTiming();
    }
    const auto created = static_cast<double>(state.iterations()) * static_cast<double>(kVessels);
    state.counters["bytes_per_vessel"] = static_cast<double>(bytes) / created;
    state.counters["blocks_per_vessel"] = static_cast<double>(blocks) / created;
    // Sizes of the bare objects, without heap blocks they own.
    state.counters["sizeof_host_record"] = static_cast<double>(sizeof(Vessel));
    state.counters["sizeof_probe_object"] = static_cast<double>(sizeof(QELT_Tessaron));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVessels));
}
BENCHMARK(BM_BytesPerVessel)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vh::bench
