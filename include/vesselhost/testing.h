// GoogleTest support for a vessel module's tests (target vesselhost::gtest): a fixture that
// holds a Host with the module under test loaded, and assertions on the calls it made.
//
//   class BeaconTest : public vesselhost::testing::ModuleTest {};
//   TEST_F(BeaconTest, KeyLStartsTheLamp) {
//       auto v = spawn("Beacon-1");
//       host.clearCalls();
//       EXPECT_EQ(v.key("L"), 1);
//       stepFor(1.0);
//       EXPECT_TRUE(CallsInOrder(host.calls(), {"SetAnimation(anim=0)"}));
//   }
//
// vesselhost_add_module_test() defines where the module (VESSELHOST_TEST_MODULE) and its add-on
// tree (VESSELHOST_TEST_ADDON) are; without it, pass the paths yourself.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <vesselhost/host.h>

namespace vesselhost::testing {

/// Whether `history` holds calls matching `expected` in that order, others allowed between
/// (the patterns of vesselhost::unmatchedCalls); the failure shows the calls left unmatched.
inline ::testing::AssertionResult CallsInOrder(const std::vector<Call>& history,
                                               std::initializer_list<std::string> expected) {
    const std::string why = unmatchedCalls(history, std::vector<std::string>(expected));
    if (why.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

/// CallsInOrder as a non-fatal expectation: ExpectCalls(host.calls(), {"CreateAnimation", ...}).
/// Returns whether it held.
inline bool ExpectCalls(const std::vector<Call>& history, std::initializer_list<std::string> expected) {
    const ::testing::AssertionResult r = CallsInOrder(history, expected);
    if (!r) ADD_FAILURE() << r.message();
    return static_cast<bool>(r);
}

/// The calls of `history` named `name` ("SetAnimation"), in order; of vessel `vessel` alone
/// when it is not 0.
inline std::vector<Call> CallsNamed(const std::vector<Call>& history, const std::string& name, int vessel = 0) {
    std::vector<Call> out;
    for (const Call& c : history)
        if (c.name == name && (vessel == 0 || c.vessel == vessel)) out.push_back(c);
    return out;
}

/// How many calls of `history` are named `name`; of vessel `vessel` alone when it is not 0.
inline std::size_t CountCalls(const std::vector<Call>& history, const std::string& name, int vessel = 0) {
    std::size_t n = 0;
    for (const Call& c : history)
        if (c.name == name && (vessel == 0 || c.vessel == vessel)) ++n;
    return n;
}

/// The place in `history` of the first call named `name` at or after place `from`, or
/// history.size() when there is none.
inline std::size_t FindCall(const std::vector<Call>& history, const std::string& name, std::size_t from = 0) {
    for (std::size_t i = from; i < history.size(); ++i)
        if (history[i].name == name) return i;
    return history.size();
}

/// Whether the module used the host interface without misuse: the host refused none of its calls.
inline ::testing::AssertionResult NoMisuse(const Host& host) {
    const std::vector<std::string> refused = host.misuse();
    if (refused.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    r << refused.size() << " call(s) refused by the host:";
    for (const auto& what : refused) r << "\n  " << what;
    return r;
}

/// Whether the vessel's empty mass is `kg`, exactly: a module sets it from its own constants.
inline ::testing::AssertionResult HasEmptyMass(const Vessel& vessel, double kg) {
    const double have = vessel.emptyMass();
    if (have == kg) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the empty mass of '" << vessel.name() << "' is " << have << " kg, not "
                                         << kg << " kg";
}

/// Whether the vessel kept exactly `lines`, in that order, of the scenario lines no one took.
inline ::testing::AssertionResult KeepsUnknownLines(const Vessel& vessel, const std::vector<std::string>& lines) {
    const std::vector<std::string> kept = vessel.unknownLines();
    if (kept == lines) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    r << "'" << vessel.name() << "' kept " << kept.size() << " unknown line(s), not " << lines.size() << ":";
    for (const auto& line : kept) r << "\n  kept '" << line << "'";
    return r;
}

/// Whether the transforms of the vessel's animation components are of `kinds`
/// (MGROUP_TRANSFORM::NULLTRANSFORM, ROTATE), one per component in creation order.
inline ::testing::AssertionResult TransformKindsAre(const Vessel& vessel, const std::vector<int>& kinds) {
    const std::vector<AnimationComponent> components = vessel.animationComponents();
    std::vector<int> have;
    for (const auto& c : components) have.push_back(c.transform.kind);
    if (have == kinds) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    r << "the transforms of '" << vessel.name() << "' are of kinds";
    for (const int k : have) r << " " << k;
    r << " (" << have.size() << " component(s)), not";
    for (const int k : kinds) r << " " << k;
    return r;
}

/// Whether group `group` of mesh `mesh` now stands elsewhere than at `before` (an earlier
/// Vessel::groupPose of it): some entry of its pose changed by more than `tolerance`.
inline ::testing::AssertionResult GroupMoved(const Vessel& vessel, UINT mesh, UINT group, const Pose& before,
                                             double tolerance = 1e-9) {
    const Pose now = vessel.groupPose(mesh, group);
    const double a[12] = {before.rotation.m11, before.rotation.m12, before.rotation.m13, before.rotation.m21,
                          before.rotation.m22, before.rotation.m23, before.rotation.m31, before.rotation.m32,
                          before.rotation.m33, before.offset.x,     before.offset.y,     before.offset.z};
    const double b[12] = {now.rotation.m11, now.rotation.m12, now.rotation.m13, now.rotation.m21,
                          now.rotation.m22, now.rotation.m23, now.rotation.m31, now.rotation.m32,
                          now.rotation.m33, now.offset.x,     now.offset.y,     now.offset.z};
    for (int i = 0; i < 12; ++i)
        if (a[i] - b[i] > tolerance || b[i] - a[i] > tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "group " << group << " of mesh " << mesh << " of '" << vessel.name()
                                         << "' has not moved";
}

/// A host with the module under test loaded. Every test ends by checking that the host
/// refused none of the module's calls; a test of misuse itself sets expectNoMisuse to false.
class ModuleTest : public ::testing::Test {
protected:
    /// The module built for these tests, as vesselhost_add_module_test names it.
    static std::filesystem::path modulePath() {
#if defined(VESSELHOST_TEST_MODULE)
        return VESSELHOST_TEST_MODULE;
#else
        return {};
#endif
    }
    /// The module's add-on tree (Config/, Meshes/, Scenarios/), or empty when none was given.
    static std::filesystem::path addonPath() {
#if defined(VESSELHOST_TEST_ADDON)
        return VESSELHOST_TEST_ADDON;
#else
        return {};
#endif
    }

    explicit ModuleTest(Options options = {}) : host(options), options_(options) {
        if (!addonPath().empty()) host.setAddon(addonPath(), {modulePath().parent_path()});
        if (!modulePath().empty()) module = host.loadModule(modulePath());
    }

    void TearDown() override {
        if (expectNoMisuse) {
            EXPECT_TRUE(NoMisuse(host));
        }
    }

    /// A vessel of the module: ovcInit, clbkSetClassCaps, clbkPostCreation.
    Vessel spawn(const std::string& name) { return host.createVessel(module, name); }
    /// A vessel of the module read from a scenario block (its lines, as a scenario holds them).
    Vessel spawn(const std::string& name, const std::vector<std::string>& block) {
        return host.createVessel(module, name, block);
    }
    /// A vessel of a class whose config (Config/Vessels/CLASS.cfg) names the module.
    Vessel spawnClass(const std::string& className, const std::string& name) {
        return host.createVessel(className, name);
    }
    /// The vessels of a scenario text, created in file order.
    std::vector<Vessel> loadScenario(const std::string& text) {
        host.loadScenario(text, "scenario");
        return host.vessels();
    }
    /// Steps of `dt` seconds until `seconds` more have passed.
    void stepFor(double seconds, double dt = 1.0 / 60) { host.stepFor(seconds, dt); }
    /// Presses (and releases) a key by name, "Ctrl+K" say; returns what the press returned.
    int press(const Vessel& vessel, const std::string& key) {
        const int taken = vessel.key(key, true);
        vessel.key(key, false);
        return taken;
    }

    /// Whether `vessel` comes back the same through a scenario: the whole scenario saved, read
    /// into a fresh host and saved again gives the vessel the very same block.
    ::testing::AssertionResult RoundTrips(const Vessel& vessel) {
        const std::vector<std::string> before = vessel.saveState();
        Host fresh(options_);
        if (!addonPath().empty()) fresh.setAddon(addonPath(), {modulePath().parent_path()});
        if (!modulePath().empty()) fresh.loadModule(modulePath());
        fresh.loadScenario(host.saveScenario(), "saved scenario");
        const std::vector<std::string> after = fresh.vessel(vessel.name()).saveState();
        if (before == after) return ::testing::AssertionSuccess();
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << "the block of '" << vessel.name() << "' changed through a scenario:";
        const std::size_t n = before.size() > after.size() ? before.size() : after.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string b = i < before.size() ? before[i] : "(none)";
            const std::string a = i < after.size() ? after[i] : "(none)";
            if (a != b) r << "\n  line " << i + 1 << ": saved '" << b << "', reloaded '" << a << "'";
        }
        return r;
    }

    Host host;                   //!< records every call of the module
    Module module;               //!< the module under test, loaded
    bool expectNoMisuse = true;  //!< checked when each test ends

private:
    Options options_;  //!< given again to the fresh host of RoundTrips
};

}  // namespace vesselhost::testing
