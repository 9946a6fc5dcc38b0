// Repeats one case for callgrind to count: `callgrind_steps CASE COUNT`, where CASE is
// reference, empty, empty-fleet (100 empty vessels), probe-rest, probe-moving, set-animation
// (COUNT steps or calls), coast, spin or thrust with dynamics on and the same with -off (COUNT
// steps of one probe at rest, spinning torque-free, or with its main engine on), save or load (COUNT times a fleet of
// 1,000 probes), or create or destroy (COUNT probes created, or ended newest first). Only measuredSteps is counted
// (callgrind's --toggle-collect), after warm-up steps outside it that bind every lazily
// resolved symbol. `callgrind_steps tree COUNT` writes the add-on tree of a fleet of COUNT
// probes under ./cli-tree and prints its scenario's path.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "formats/scenario.h"

namespace {

constexpr int kWarmUpSteps = 16;
/// Vessels of the empty fleet: enough that the step's own fixed part is shared out.
constexpr std::size_t kEmptyFleet = 100;
/// Vessels of the saved and loaded fleet.
constexpr std::size_t kScenarioFleet = 1000;
/// [s] The MAG part opens at 0.5 per second: with steps this short it never reaches its end.
constexpr double kMovingDt = 1e-9;
/// [s] Steps of the thrusting probe: short enough that its tank never runs dry while counted.
constexpr double kThrustDt = 1e-6;
/// [rad/s] The spinning probe's body rates, about all three axes so that the tumble is general.
constexpr double kSpin[3] = {0.05, -0.02, 0.03};

/// What to repeat.
enum class Work { Step, SetAnimation, Create, Destroy, Save, Load };

struct Case {
    Work work = Work::Step;
    vh::Host* host = nullptr;           //!< host to step, or to create in or end the vessels of
    vh::Module* module = nullptr;       //!< module of the vessels to create
    const VESSEL* part = nullptr;       //!< vessel whose animation to set
    double dt = vh::bench::kStepDt;     //!< [s] step length
    const std::string* text = nullptr;  //!< scenario text to load
};

}  // namespace

static void repeat(const Case& c, int count) {
    switch (c.work) {
        case Work::Step:
            for (int i = 0; i < count; ++i) c.host->step(c.dt);
            break;
        case Work::SetAnimation: {
            double s = 0.0;
            for (int i = 0; i < count; ++i) {
                s += kMovingDt;
                c.part->SetAnimation(vh::bench::kAnimMag, s);
            }
            break;
        }
        case Work::Create:
            for (int i = 1; i <= count; ++i) c.host->createVessel(*c.module, "V-" + std::to_string(i));
            break;
        case Work::Destroy:
            while (!c.host->vessels().empty()) c.host->destroyVessel(*c.host->vessels().back());
            break;
        case Work::Save:
            for (int i = 0; i < count; ++i) {
                const std::string text = c.host->saveText();
                if (text.empty()) std::abort();
            }
            break;
        case Work::Load:
            for (int i = 0; i < count; ++i) {
                const vh::Scenario s = vh::parseScenario(*c.text, "fleet.scn");
                for (std::size_t k = 0; k < s.vessels.size(); ++k)
                    c.host->loadState(*c.host->vessels()[k], s.vessels[k].lines);
            }
            break;
    }
}

extern "C" __attribute__((noinline)) void measuredSteps(const Case& c, int count) { repeat(c, count); }

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: callgrind_steps "
            "reference|empty|empty-fleet|probe-rest|probe-moving|set-animation|coast[-off]|spin[-off]|thrust[-off]|"
            "save|load|create|destroy|tree "
            "COUNT\n");
        return 2;
    }
    const std::string which = argv[1];
    const int count = std::atoi(argv[2]);
    if (count <= 0) return 2;
    if (which == "tree") {
        // Not a case: the add-on tree of COUNT probes that callgrind.sh has the tool run.
        std::printf("%s\n", vh::bench::writeFleetTree("cli-tree", static_cast<std::size_t>(count)).c_str());
        return 0;
    }
    vh::test::Sandbox scratch;
    if (which == "create" || which == "destroy") {
        vh::Host host(vh::bench::quietHost(/*dynamics=*/true));
        Case c{which == "create" ? Work::Create : Work::Destroy, &host, &host.loadModule(vh::bench::probeModule())};
        // A first fleet of the same size made and ended, as the timed benchmark's first
        // iteration does: the counted part binds no symbol, and the probe has written what it
        // logs of its first vessels without a sound library.
        const Case first{Work::Create, &host, c.module};
        repeat(first, count);
        repeat(Case{Work::Destroy, &host, c.module}, 1);
        if (c.work == Work::Destroy)
            for (int i = 1; i <= count; ++i) host.createVessel(*c.module, "V-" + std::to_string(i));
        measuredSteps(c, count);
        return 0;
    }
    if (which == "save" || which == "load") {
        // A fleet of 1,000 busy probes after a short flight, as the scenario benchmarks save.
        vh::bench::Fleet f = vh::bench::makeFleet(vh::bench::probeModule(), kScenarioFleet, /*dynamics=*/true);
        vh::bench::setBusy(*f.host);
        for (int i = 0; i < kWarmUpSteps; ++i) f.host->step(vh::bench::kStepDt);
        const std::string text = f.host->saveText();
        Case c{which == "save" ? Work::Save : Work::Load, f.host.get()};
        c.text = &text;
        repeat(c, 1);  // once outside the count, for the symbols and the buffers
        measuredSteps(c, count);
        return 0;
    }
    // Dynamics cases: the same probe stepped with dynamics on and off, so that their
    // difference is what the dynamics cost per vessel-step.
    for (const char* d : {"coast", "spin", "thrust"}) {
        const std::string kind = d;
        if (which != kind && which != kind + "-off") continue;
        vh::bench::Fleet f = vh::bench::makeFleet(vh::bench::probeModule(), 1, /*dynamics=*/which == kind);
        vh::Vessel& v = *f.host->vessels().front();
        Case c{Work::Step, f.host.get(), f.module, v.vesselPart(), vh::bench::kStepDt};
        if (kind == "spin") v.vesselPart()->SetAngularVel(VECTOR3{kSpin[0], kSpin[1], kSpin[2]});
        if (kind == "thrust") {
            v.setGroupLevel(THGROUP_MAIN, 1.0);
            c.dt = kThrustDt;
        }
        for (int i = 0; i < kWarmUpSteps; ++i) f.host->step(c.dt);
        measuredSteps(c, count);
        return 0;
    }
    const bool empty = which == "empty" || which == "empty-fleet";
    const std::filesystem::path module = which == "reference" ? vh::bench::referenceModule()
                                         : empty              ? vh::bench::emptyModule()
                                                              : vh::bench::probeModule();
    vh::bench::Fleet f = vh::bench::makeFleet(module, which == "empty-fleet" ? kEmptyFleet : 1, /*dynamics=*/false);
    vh::Vessel& v = *f.host->vessels().front();
    Case c{Work::Step, f.host.get(), f.module, v.vesselPart(), vh::bench::kStepDt};
    if (which == "probe-moving") {
        f.host->key(v, vh::bench::kKeyM, true);
        c.dt = kMovingDt;
    } else if (which == "set-animation") {
        c.work = Work::SetAnimation;
    } else if (which != "reference" && !empty && which != "probe-rest") {
        std::fprintf(stderr, "callgrind_steps: unknown case '%s'\n", which.c_str());
        return 2;
    }
    for (int i = 0; i < kWarmUpSteps; ++i) {
        f.host->step(c.dt);
        if (!empty && which != "reference") c.part->SetAnimation(vh::bench::kAnimMag, 0.0);
    }
    measuredSteps(c, count);
    return 0;
}
