// A long flight of many probes under the flying host: keys and step lengths drawn from a
// seeded generator, every invariant checked after every step, and at every reload of the
// whole scenario, saved to a file and read back from it, an exact round trip with every
// mechanism line in place, and the same live allocations, in blocks and in bytes, as at the first.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "alloc_counter.h"
#include "test_support.h"

namespace vh::test {
namespace {

constexpr int kVessels = 50;
constexpr long long kStepsBetweenReloads = 100;
constexpr std::uint64_t kSeed = 20060425;
constexpr double kDt = 1.0 / 60;
constexpr double kAuxCapacity = 0.001;   //!< [kg]
constexpr unsigned kKeyChance = 40;      //!< one vessel in this many gets a key each step
constexpr unsigned kOddStepChance = 50;  //!< one step in this many is of zero or of a whole second
/// The probe's four keys and two that it does not take.
constexpr DWORD kKeys[] = {kKeyG, kKeyK, kKeyB, kKeyM, 0x1E, 0x39};
constexpr std::size_t kProbeKeys = 4;
constexpr int kLowestStatus = 0, kHighestStatus = 3;  //!< closed, open, closing, opening
constexpr long long kByteSlack = 32LL * kVessels;     //!< [bytes] live bytes may differ by between reloads

/// Host steps of the soak: TESSARON_SOAK_STEPS from the environment, else the build's default.
long long soakSteps() {
    if (const char* env = std::getenv("TESSARON_SOAK_STEPS")) return std::atoll(env);
    return TESSARON_SOAK_DEFAULT_STEPS;
}

/// Whether all three components are finite.
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// Whether every invariant of a flown probe holds after a step.
::testing::AssertionResult holds(Host& host, Vessel& v) {
    auto fail = [&]() { return ::testing::AssertionFailure() << v.name() << " at step " << host.stepCount() << ": "; };
    const auto saved = mechanisms(host, v);
    if (saved.size() != 3) return fail() << "saved " << saved.size() << " of its three mechanism lines";
    for (const auto& [key, m] : saved) {
        if (m.status < kLowestStatus || m.status > kHighestStatus) return fail() << key << " status " << m.status;
        if (!(m.saved >= 0 && m.saved <= 1 && m.posed >= 0 && m.posed <= 1))
            return fail() << key << " at " << m.saved << " saved, " << m.posed << " posed";
    }
    if (v.propellants.size() != 2 || v.tank(1).mass != kAuxCapacity) return fail() << "auxiliary tank not full";
    const auto& q = v.attitude();
    if (!finite(v.position()) || !finite(v.velocity()) || !finite(v.angularVelocity()) ||
        !std::isfinite(q.w + q.x + q.y + q.z) || !std::isfinite(v.tank(0).mass))
        return fail() << "a state that is not finite";
    return ::testing::AssertionSuccess();
}

/// A probe's block with mechanisms at rest or moving, anywhere in 0..1.
std::vector<std::string> startingBlock(std::mt19937_64& rng) {
    constexpr unsigned kSteps = 10000;  //!< of a state from 0 to 1, as four decimals write it
    auto mechanism = [&](const char* key) {
        const auto status = static_cast<unsigned>(rng() % 4);
        const auto state = static_cast<unsigned>(rng() % (kSteps + 1));
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %u.%04u", key, status, state / kSteps, state % kSteps);
        return std::string(text);
    };
    return {"PROPELLANT 1:570 2:0.001", mechanism("MAG"), mechanism("ARRAYS"), mechanism("ARRAYSROT")};
}

/// A flying host that records no calls.
HostOptions soakHost() {
    HostOptions o;
    o.recordCalls = false;
    return o;
}

TEST(Soak, ManyProbesKeepTheirInvariantsRoundTripsAndMemory) {
    Sandbox sandbox;
    const long long steps = soakSteps();
    std::mt19937_64 rng(kSeed);
    auto host = std::make_unique<Host>(soakHost());
    Module* module = &host->loadModule(modulePath());
    for (int i = 0; i < kVessels; ++i) {
        const auto block = startingBlock(rng);
        host->createVessel(*module, "Probe-" + std::to_string(i), &block);
    }

    long long baseline = -1, baselineBytes = -1, maxByteDrift = 0;
    long long reloads = 0;
    // Under valgrind the counts stay at zero, flat for nothing; say so rather than pass quietly.
    const std::uint64_t before = heapTally().allocations;
    auto* probe = new volatile int(0);
    const bool counting = heapTally().allocations != before;
    delete probe;
    for (long long step = 1; step <= steps; ++step) {
        for (const auto& v : host->vessels()) {
            if (rng() % kKeyChance != 0) continue;
            const auto k = static_cast<std::size_t>(rng() % std::size(kKeys));
            const bool pressed = rng() % 4 != 0;
            ASSERT_EQ(host->key(*v, kKeys[k], pressed), pressed && k < kProbeKeys ? 1 : 0);
        }
        const unsigned odd = static_cast<unsigned>(rng() % kOddStepChance);
        host->step(odd == 0 ? 0.0 : odd == 1 ? 1.0 : kDt);
        for (const auto& v : host->vessels()) ASSERT_TRUE(holds(*host, *v));

        if (step % kStepsBetweenReloads != 0) continue;
        {
            // Through real files, as a user's save and reload go.
            host->saveFile("soak.scn");
            auto fresh = std::make_unique<Host>(soakHost());
            fresh->load(readScenario("soak.scn"), [&](const std::string&) { return modulePath(); });
            fresh->saveFile("reloaded.scn");
            ASSERT_EQ(fileBytes("reloaded.scn"), fileBytes("soak.scn")) << "reload " << reloads + 1;
            for (std::size_t i = 0; i < host->vessels().size(); ++i)
                ASSERT_EQ(fresh->saveState(*fresh->vessels()[i]), host->saveState(*host->vessels()[i]))
                    << "the lines of " << host->vessels()[i]->name() << " after reload " << reloads + 1;
            host = std::move(fresh);
            module = &host->loadModule(modulePath());
        }
        ++reloads;
        ASSERT_EQ(host->vessels().size(), static_cast<std::size_t>(kVessels));
        for (const auto& v : host->vessels()) ASSERT_TRUE(holds(*host, *v)) << "after reload " << reloads;
        const test::HeapTally heap = heapTally();
        const auto live = static_cast<long long>(heap.allocations - heap.releases);
        const long long bytes = heap.liveBytes;
        if (baseline < 0) baseline = live, baselineBytes = bytes;
        ASSERT_EQ(live, baseline) << "live allocations after reload " << reloads;
        // The text the vessels hold changes length with their numbers ("0.5" or "0.123456789"), so
        // the bytes may move a little where the blocks may not; a buffer that grows does not stay within.
        maxByteDrift = std::max(maxByteDrift, std::llabs(bytes - baselineBytes));
        ASSERT_LE(std::llabs(bytes - baselineBytes), kByteSlack) << "live bytes after reload " << reloads;
    }
    EXPECT_GT(reloads, 0) << "too few steps for a reload";
    std::printf(
        "soaked %d probes for %lld steps (%lld vessel-steps) with %lld reloads through files; %lld live "
        "allocations at each, %lld live bytes at the first and within %lld of that at the others%s\n",
        kVessels, steps, steps * kVessels, reloads, baseline, baselineBytes, maxByteDrift,
        counting ? "" : " (not counted: valgrind replaces operator new; memcheck checks the leaks instead)");
}

}  // namespace
}  // namespace vh::test
