// Steps a single vessel for callgrind to count: `callgrind_steps CASE STEPS`, where CASE is
// reference, probe-rest, probe-moving or set-animation. Only measuredSteps is counted
// (callgrind's --toggle-collect), after warm-up steps outside it that bind every lazily
// resolved symbol.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace {

constexpr int kWarmUpSteps = 16;
/// [s] The MAG part opens at 0.5 per second: with steps this short it never reaches its end.
constexpr double kMovingDt = 1e-9;

/// What to repeat: one host step, or one SetAnimation call.
struct Case {
    vh::Host* host = nullptr;       //!< host to step, or null to call SetAnimation
    const VESSEL* part = nullptr;   //!< vessel whose animation to set
    double dt = vh::bench::kStepDt; //!< [s] step length
};

}  // namespace

extern "C" __attribute__((noinline)) void measuredSteps(const Case& c, int steps) {
    if (c.host) {
        for (int i = 0; i < steps; ++i) c.host->step(c.dt);
    } else {
        double s = 0.0;
        for (int i = 0; i < steps; ++i) {
            s += kMovingDt;
            c.part->SetAnimation(vh::bench::kAnimMag, s);
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: callgrind_steps reference|probe-rest|probe-moving|set-animation STEPS\n");
        return 2;
    }
    const std::string which = argv[1];
    const int steps = std::atoi(argv[2]);
    if (steps <= 0) return 2;
    vh::test::Sandbox scratch;
    const bool reference = which == "reference";
    vh::bench::Fleet f = vh::bench::makeFleet(reference ? vh::bench::referenceModule() : vh::bench::probeModule(), 1,
                                              /*dynamics=*/false);
    vh::Vessel& v = *f.host->vessels().front();
    Case c{f.host.get(), v.vesselPart(), vh::bench::kStepDt};
    if (which == "probe-moving") {
        f.host->key(v, vh::bench::kKeyM, true);
        c.dt = kMovingDt;
    } else if (which == "set-animation") {
        c.host = nullptr;
    } else if (!reference && which != "probe-rest") {
        std::fprintf(stderr, "callgrind_steps: unknown case '%s'\n", which.c_str());
        return 2;
    }
    for (int i = 0; i < kWarmUpSteps; ++i) {
        f.host->step(c.dt);
        c.part->SetAnimation(vh::bench::kAnimMag, 0.0);
    }
    measuredSteps(c, steps);
    return 0;
}
