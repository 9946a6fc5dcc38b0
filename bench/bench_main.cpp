// The benchmark binary's entry: runs every benchmark inside a scratch folder and notes the
// machine's core count, after checking that the heap counters see the modules' allocations.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "QELT_Tessaron.h"
#include "alloc_counter.h"
#include "bench_support.h"

namespace {

/// Whether the replaced operator new counts what a module allocates: ovcInit's `new` of the
/// probe object, made inside the module, must be seen.
bool countsModuleAllocations() {
    vh::Host host(vh::bench::quietHost(false));
    vh::Module& m = host.loadModule(vh::bench::probeModule());
    vh::test::watchAllocationSize(sizeof(QELT_Tessaron));
    host.createVessel(m, "Check");
    const bool seen = vh::test::watchedAllocations() > 0;
    vh::test::watchAllocationSize(0);
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vh::test::Sandbox scratch;
    if (!vh::test::heapCounting()) {
        std::fprintf(stderr, "tessaron_bench: a sanitizer build has no heap counters; use the release preset\n");
        return 1;
    }
    if (!countsModuleAllocations()) {
        std::fprintf(stderr, "tessaron_bench: the heap counters do not see the module's allocations\n");
        return 1;
    }
    benchmark::AddCustomContext("cores", std::to_string(vh::bench::coreCount()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
