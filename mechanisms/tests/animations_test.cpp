// The probe's animations as the host receives them, and the poses the host computes from them.
#include <cmath>

#include "test_support.h"

namespace vh::test {
namespace {

namespace c = vh::call;

constexpr double kPi = 3.14159265358979;

/// Calls that vessel `serial` made while it was constructed.
std::vector<std::string> constructionCalls(const CallHistory& h, int serial) {
    std::vector<std::string> out;
    for (const auto& e : h.entries())
        if (e.vessel == serial) out.push_back(describe(e.call));
    return out;
}

using Animations = ProbeTest;

TEST_F(Animations, DefinitionsReachTheHostInTheirFixedOrder) {
    const Vessel& v = host.constructVessel(module, "Probe");
    EXPECT_TRUE(matchesGolden(constructionCalls(host.calls(), v.serial()),
                              "mechanisms/tests/fixtures/define_animations.calls"));
}

TEST_F(Animations, AnglesAreTheFloatRoundingOfTheDoubleConversion) {
    host.constructVessel(module, "Probe");
    // Construction order: MAG, eight panels, swing, rotation.
    const double degrees[] = {90, 90, 180, 180, 180, 90, 180, 180, 180, 90, 45};
    const auto rotations = host.calls().all<c::RotateConstructed>();
    ASSERT_EQ(rotations.size(), std::size(degrees));
    for (std::size_t i = 0; i < rotations.size(); ++i)
        EXPECT_EQ(rotations[i].angle, static_cast<float>(degrees[i] * (kPi / 180.0))) << "transform " << i;
}

/// Addresses of the transforms bound by each component of a vessel, in component order.
std::vector<const void*> boundTransforms(const CallHistory& h, int serial) {
    std::vector<const void*> out;
    for (const auto& a : h.all<c::AddAnimationComponent>(serial)) out.push_back(a.transformAddress);
    return out;
}

constexpr std::size_t kMagComponent = 0, kSwingComponent = 9, kRotComponent = 10;

TEST_F(Animations, SharedTransformsAreBuiltOnceAndOutliveEveryVessel) {
    Vessel& first = host.constructVessel(module, "First");
    const auto firstBound = boundTransforms(host.calls(), first.serial());
    EXPECT_EQ(host.calls().count<c::TransformConstructed>(first.serial()), 11u);

    Vessel& second = host.constructVessel(module, "Second");
    const auto secondBound = boundTransforms(host.calls(), second.serial());
    EXPECT_EQ(host.calls().count<c::TransformConstructed>(second.serial()), 8u) << "only its own panels";
    ASSERT_EQ(secondBound.size(), 11u);
    for (std::size_t i : {kMagComponent, kSwingComponent, kRotComponent})
        EXPECT_EQ(secondBound[i], firstBound[i]) << "component " << i;
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_NE(secondBound[i], firstBound[i]) << "panel " << i;

    host.destroyVessel(first);
    host.destroyVessel(second);
    Vessel& third = host.constructVessel(module, "Third");
    const auto thirdBound = boundTransforms(host.calls(), third.serial());
    EXPECT_EQ(host.calls().count<c::TransformConstructed>(third.serial()), 8u) << "no rebuild";
    for (std::size_t i : {kMagComponent, kSwingComponent, kRotComponent})
        EXPECT_EQ(thirdBound[i], firstBound[i]) << "component " << i;
}

/// The pose a component shows at `state`, built from what the module handed over rather
/// than from the host's own records: its rotation, then that of each parent.
struct RecordedRig {
    std::vector<c::AddAnimationComponent> components;
    std::vector<c::RotateConstructed> rotations;  //!< in construction order, same order as components

    Affine pose(std::size_t i, double state) const {
        const auto& comp = components[i];
        const auto& rot = rotations[i];
        const double frac = std::clamp((state - comp.state0) / (comp.state1 - comp.state0), 0.0, 1.0);
        Affine own = Affine::rotationAbout(rot.ref, rot.axis, frac * static_cast<double>(rot.angle));
        if (comp.parent.null()) return own;
        return pose(static_cast<std::size_t>(comp.parent.serial - 1), state) * own;
    }
};

void expectNear(const Affine& a, const Affine& b, const std::string& what) {
    constexpr double kTolerance = 1e-12;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.r.m[static_cast<std::size_t>(i)], b.r.m[static_cast<std::size_t>(i)], kTolerance) << what;
    EXPECT_NEAR(norm(a.t - b.t), 0.0, kTolerance) << what;
}

TEST_F(Animations, PanelPosesFollowTheHingeChainAndThenTheSwing) {
    Vessel& v = host.constructVessel(module, "Probe");
    RecordedRig rig{host.calls().all<c::AddAnimationComponent>(), host.calls().all<c::RotateConstructed>()};
    ASSERT_EQ(rig.components.size(), 11u);
    const unsigned panelGroups[8] = {11, 12, 5, 4, 13, 14, 6, 7};
    const unsigned arrays = rig.components[1].anim;

    for (double state : {0.0, 0.5, 0.55, 1.0}) {
        v.animations[arrays].state = state;
        for (std::size_t slot = 0; slot < 8; ++slot) {
            const Affine expected = rig.pose(kSwingComponent, state) * rig.pose(1 + slot, state);
            expectNear(v.groupPose(0, panelGroups[slot]), expected,
                       "panel " + std::to_string(slot) + " at " + std::to_string(state));
        }
    }
    // Nothing acts between 0.5 and 0.55: the two poses are the same.
    v.animations[arrays].state = 0.5;
    const Affine atHalf = v.groupPose(0, 4);
    v.animations[arrays].state = 0.55;
    expectNear(v.groupPose(0, 4), atHalf, "between 0.5 and 0.55");
}

TEST_F(Animations, UnfoldedWingsReachOutwardOnTheirOwnSide) {
    Vessel& v = host.constructVessel(module, "Probe");
    v.animations[1].state = 0.5;
    // A point of panel 1 a hand's width below its hinge (towards -z) swings out to ±x.
    const Vec3 minusHinge{-0.8376536, 0, 0.3754845}, plusHinge{0.8376536, 0, 0.3754845};
    const Vec3 below{0, 0, -0.2};
    const Vec3 minusOut = v.groupPose(0, 11).apply(minusHinge + below);
    const Vec3 plusOut = v.groupPose(0, 13).apply(plusHinge + below);
    EXPECT_NEAR(minusOut.x, minusHinge.x - 0.2, 1e-6);
    EXPECT_NEAR(plusOut.x, plusHinge.x + 0.2, 1e-6);
    EXPECT_NEAR(minusOut.z, minusHinge.z, 1e-6);
}

TEST_F(Animations, UnreadableStatesPoseWithoutFault) {
    Vessel& v = host.constructVessel(module, "Probe");
    // state, and the fraction of the MAG swing it must show
    const std::pair<double, double> rows[] = {
        {std::nan(""), 0.0},                              // NaN poses like closed
        {std::numeric_limits<double>::infinity(), 1.0},   // far past the end acts fully
        {-std::numeric_limits<double>::infinity(), 0.0},  // far before the start not at all
        {7.0, 1.0},
    };
    for (const auto& [state, frac] : rows) {
        v.animations[0].state = state;
        const Affine pose = v.groupPose(0, 1);
        const Affine expected = Affine::rotationAbout({0, -0.3196391, 0.6193459}, {1, 0, 0},
                                                      frac * static_cast<double>(static_cast<float>(kPi / 2)));
        expectNear(pose, expected, "state " + std::to_string(state));
    }
}

}  // namespace
}  // namespace vh::test
