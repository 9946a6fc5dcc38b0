/*
 * Builds what the benchmarks step: module paths fixed at compile time by macros, hosts with call
 * recording off, and fleets of one module. writeFleetTree copies the class files out of the source
 * tree, then fills a live host through makeFleet and saves it as the scenario. setBusy works on a
 * host already filled.
 */
#include "bench_support.h"

#include <sched.h>

#include <thread>

namespace vh::bench {

namespace {
constexpr int kMainGroup = 0;  //!< THGROUP_MAIN
constexpr double kFullThrottle = 1.0;
}  // namespace

std::filesystem::path probeModule() { return TESSARON_PROBE_MODULE; }
std::filesystem::path referenceModule() { return TESSARON_REFERENCE_MODULE; }
std::filesystem::path emptyModule() { return TESSARON_EMPTY_MODULE; }
std::filesystem::path sourceDir() { return TESSARON_SOURCE_DIR; }

std::optional<std::filesystem::path> vesselhostTool() {
#if defined(TESSARON_VESSELHOST)
    return std::filesystem::path(TESSARON_VESSELHOST);
#else
    return std::nullopt;
#endif
}

unsigned coreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the affinity mask, not the machine: a process pinned to 2 of 8 processors gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown.
    return n ? n : 1;
}

HostOptions quietHost(bool dynamics) {
    HostOptions o;
    o.recordCalls = false;
    o.dynamics = dynamics;
    return o;
}

Fleet makeFleet(const std::filesystem::path& module, std::size_t count, bool dynamics) {
    Fleet f;
    f.host = std::make_unique<Host>(quietHost(dynamics));
    // The host is on the heap, so this pointer outlives a move of the Fleet, but not the host.
    f.module = &f.host->loadModule(module);
    for (std::size_t i = 1; i <= count; ++i) f.host->createVessel(*f.module, "V-" + std::to_string(i));
    return f;
}

std::filesystem::path writeFleetTree(const std::filesystem::path& dir, std::size_t vessels) {
    const std::filesystem::path config = "Config/Vessels/QELT_Tessaron.cfg", mesh = "Meshes/QELT_Tessaron.msh";
    // The count in the name lets fleets of 10 and 10000 share one tree.
    const auto scn = std::filesystem::absolute(dir / "Scenarios" / ("fleet-" + std::to_string(vessels) + ".scn"));
    std::filesystem::create_directories(scn.parent_path());
    for (const auto& file : {config, mesh}) {
        std::filesystem::create_directories((dir / file).parent_path());
        // Without overwrite_existing, writing a second fleet size into the same tree would throw
        // here.
        std::filesystem::copy_file(sourceDir() / "addon" / file, dir / file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    Fleet f = makeFleet(probeModule(), vessels, /*dynamics=*/true);
    f.host->saveFile(scn);
    return scn;
}

void setBusy(Host& host) {
    for (const auto& v : host.vessels()) {
        for (DWORD k : {kKeyM, kKeyK, kKeyB}) host.key(*v, k, true);
        v->setGroupLevel(kMainGroup, kFullThrottle);
    }
}

}  // namespace vh::bench
