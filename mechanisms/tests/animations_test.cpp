// The probe's animations as the host receives them, and the poses the host computes from them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "probe_test.h"

namespace tessaron::test {
namespace {

constexpr double kPi = 3.14159265358979;

/// Calls that vessel `serial` made while it was constructed.
std::vector<std::string> constructionCalls(const std::vector<Call>& h, int serial) {
    std::vector<std::string> out;
    for (const auto& c : h)
        if (c.vessel == serial) out.push_back(c.text);
    return out;
}

using Animations = ProbeTest;

TEST_F(Animations, DefinitionsReachTheHostInTheirFixedOrder) {
    const Vessel v = host.constructVessel(module, "Probe");
    EXPECT_TRUE(matchesGolden(constructionCalls(host.calls(), v.serial()),
                              "mechanisms/tests/fixtures/define_animations.calls"));
}

TEST_F(Animations, AnglesAreTheFloatRoundingOfTheDoubleConversion) {
    host.constructVessel(module, "Probe");
    // Construction order: MAG, eight panels, swing, rotation.
    const double degrees[] = {90, 90, 180, 180, 180, 90, 180, 180, 180, 90, 45};
    const auto rotations = CallsNamed(host.calls(), "MGROUP_ROTATE");
    ASSERT_EQ(rotations.size(), std::size(degrees));
    // The angle is a float, printed as the shortest text that reads back to it.
    for (std::size_t i = 0; i < rotations.size(); ++i)
        EXPECT_EQ(static_cast<float>(rotations[i].number("angle")), static_cast<float>(degrees[i] * (kPi / 180.0)))
            << "transform " << i;
}

/// The transforms bound by each component of a vessel, in component order, as the host names them.
std::vector<std::string> boundTransforms(const std::vector<Call>& h, int serial) {
    std::vector<std::string> out;
    for (const auto& a : CallsNamed(h, "AddAnimationComponent", serial)) out.push_back(a.argument("trans"));
    return out;
}

constexpr std::size_t kMagComponent = 0, kSwingComponent = 9, kRotComponent = 10;

TEST_F(Animations, SharedTransformsAreBuiltOnceAndOutliveEveryVessel) {
    const Vessel first = host.constructVessel(module, "First");
    const auto firstBound = boundTransforms(host.calls(), first.serial());
    EXPECT_EQ(CountCalls(host.calls(), "MGROUP_TRANSFORM", first.serial()), 11u);
    ASSERT_EQ(firstBound.size(), 11u);

    const Vessel second = host.constructVessel(module, "Second");
    const auto secondBound = boundTransforms(host.calls(), second.serial());
    EXPECT_EQ(CountCalls(host.calls(), "MGROUP_TRANSFORM", second.serial()), 8u) << "only its own panels";
    ASSERT_EQ(secondBound.size(), 11u);
    for (std::size_t i : {kMagComponent, kSwingComponent, kRotComponent})
        EXPECT_EQ(secondBound[i], firstBound[i]) << "component " << i;
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_NE(secondBound[i], firstBound[i]) << "panel " << i;

    host.destroyVessel(first);
    host.destroyVessel(second);
    const Vessel third = host.constructVessel(module, "Third");
    const auto thirdBound = boundTransforms(host.calls(), third.serial());
    EXPECT_EQ(CountCalls(host.calls(), "MGROUP_TRANSFORM", third.serial()), 8u) << "no rebuild";
    ASSERT_EQ(thirdBound.size(), 11u);
    for (std::size_t i : {kMagComponent, kSwingComponent, kRotComponent})
        EXPECT_EQ(thirdBound[i], firstBound[i]) << "component " << i;
}

/// A rigid transform p -> r p + t, worked out here rather than taken from the host.
struct Rigid {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    VECTOR3 t{};

    /// Rotation by `angle` about the line through `ref` along the unit `axis` (Rodrigues).
    static Rigid about(const VECTOR3& ref, const VECTOR3& axis, double angle) {
        const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        const double x = axis.x / n, y = axis.y / n, z = axis.z / n;
        const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
        Rigid a;
        const double m[9] = {k * x * x + c,     k * x * y - s * z, k * x * z + s * y, k * x * y + s * z, k * y * y + c,
                             k * y * z - s * x, k * x * z - s * y, k * y * z + s * x, k * z * z + c};
        std::copy(std::begin(m), std::end(m), std::begin(a.r));
        const VECTOR3 turned = a.turn(ref);
        a.t = VECTOR3{ref.x - turned.x, ref.y - turned.y, ref.z - turned.z};
        return a;
    }
    VECTOR3 turn(const VECTOR3& p) const {
        return {r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
                r[6] * p.x + r[7] * p.y + r[8] * p.z};
    }
    VECTOR3 apply(const VECTOR3& p) const {
        const VECTOR3 q = turn(p);
        return {q.x + t.x, q.y + t.y, q.z + t.z};
    }
    /// This transform applied after `inner`.
    Rigid operator*(const Rigid& inner) const {
        Rigid out;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += r[3 * i + k] * inner.r[3 * k + j];
                out.r[3 * i + j] = sum;
            }
        out.t = apply(inner.t);
        return out;
    }
};

Rigid rigid(const vesselhost::Pose& p) {
    const MATRIX3& m = p.rotation;
    Rigid out;
    const double r[9] = {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
    std::copy(std::begin(r), std::end(r), std::begin(out.r));
    out.t = p.offset;
    return out;
}

/// The pose a component shows at `state`, built from what the module handed over rather
/// than from the host's own records: its rotation, then that of each parent.
struct RecordedRig {
    std::vector<Call> components;
    std::vector<Call> rotations;  //!< in construction order, same order as components

    Rigid pose(std::size_t i, double state) const {
        const auto& comp = components[i];
        const auto& rot = rotations[i];
        const double state0 = comp.number("state0"), state1 = comp.number("state1");
        const double frac = std::clamp((state - state0) / (state1 - state0), 0.0, 1.0);
        const auto angle = static_cast<float>(rot.number("angle"));
        Rigid own = Rigid::about(rot.vector("ref"), rot.vector("axis"), frac * static_cast<double>(angle));
        const std::string& parent = comp.argument("parent");
        if (parent == "null") return own;
        for (std::size_t p = 0; p < components.size(); ++p)
            if (components[p].argument("result") == parent) return pose(p, state) * own;
        ADD_FAILURE() << "component " << i << " has a parent " << parent << " that was never made";
        return own;
    }
};

void expectNear(const Rigid& a, const Rigid& b, const std::string& what) {
    constexpr double kTolerance = 1e-12;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.r[i], b.r[i], kTolerance) << what;
    const double d = std::hypot(a.t.x - b.t.x, a.t.y - b.t.y, a.t.z - b.t.z);
    EXPECT_NEAR(d, 0.0, kTolerance) << what;
}

TEST_F(Animations, PanelPosesFollowTheHingeChainAndThenTheSwing) {
    const Vessel v = host.constructVessel(module, "Probe");
    const auto calls = host.calls();
    RecordedRig rig{CallsNamed(calls, "AddAnimationComponent"), CallsNamed(calls, "MGROUP_ROTATE")};
    ASSERT_EQ(rig.components.size(), 11u);
    ASSERT_EQ(rig.rotations.size(), 11u);
    const unsigned panelGroups[8] = {11, 12, 5, 4, 13, 14, 6, 7};
    const auto arrays = static_cast<UINT>(rig.components[1].number("anim"));

    for (double state : {0.0, 0.5, 0.55, 1.0}) {
        v.setAnimationState(arrays, state);
        for (std::size_t slot = 0; slot < 8; ++slot) {
            const Rigid expected = rig.pose(kSwingComponent, state) * rig.pose(1 + slot, state);
            expectNear(rigid(v.groupPose(0, panelGroups[slot])), expected,
                       "panel " + std::to_string(slot) + " at " + std::to_string(state));
        }
    }
    // Nothing acts between 0.5 and 0.55: the two poses are the same.
    v.setAnimationState(arrays, 0.5);
    const Rigid atHalf = rigid(v.groupPose(0, 4));
    v.setAnimationState(arrays, 0.55);
    expectNear(rigid(v.groupPose(0, 4)), atHalf, "between 0.5 and 0.55");
}

TEST_F(Animations, UnfoldedWingsReachOutwardOnTheirOwnSide) {
    const Vessel v = host.constructVessel(module, "Probe");
    v.setAnimationState(1, 0.5);
    // A point of panel 1 a hand's width below its hinge (towards -z) swings out to ±x.
    const VECTOR3 minusHinge{-0.8376536, 0, 0.3754845}, plusHinge{0.8376536, 0, 0.3754845};
    const VECTOR3 minusOut = rigid(v.groupPose(0, 11)).apply({minusHinge.x, minusHinge.y, minusHinge.z - 0.2});
    const VECTOR3 plusOut = rigid(v.groupPose(0, 13)).apply({plusHinge.x, plusHinge.y, plusHinge.z - 0.2});
    EXPECT_NEAR(minusOut.x, minusHinge.x - 0.2, 1e-6);
    EXPECT_NEAR(plusOut.x, plusHinge.x + 0.2, 1e-6);
    EXPECT_NEAR(minusOut.z, minusHinge.z, 1e-6);
}

TEST_F(Animations, UnreadableStatesPoseWithoutFault) {
    const Vessel v = host.constructVessel(module, "Probe");
    // state, and the fraction of the MAG swing it must show
    const std::pair<double, double> rows[] = {
        {std::nan(""), 0.0},                              // NaN poses like closed
        {std::numeric_limits<double>::infinity(), 1.0},   // far past the end acts fully
        {-std::numeric_limits<double>::infinity(), 0.0},  // far before the start not at all
        {7.0, 1.0},
    };
    for (const auto& [state, frac] : rows) {
        v.setAnimationState(0, state);
        const Rigid pose = rigid(v.groupPose(0, 1));
        const Rigid expected = Rigid::about({0, -0.3196391, 0.6193459}, {1, 0, 0},
                                            frac * static_cast<double>(static_cast<float>(kPi / 2)));
        expectNear(pose, expected, "state " + std::to_string(state));
    }
}

}  // namespace
}  // namespace tessaron::test
