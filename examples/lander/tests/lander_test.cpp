// The lander's tests, through vesselhost as the simulator would drive it.
#include <vesselhost/testing.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vesselhost::testing::GroupMoved;

constexpr double kEmptyMass = 2000.0;     // [kg]
constexpr double kTankMass = 800.0;       // [kg]
// This is not the module's built-in 4000 N, which holds only when the class config gives no
// EngineThrust.
constexpr double kEngineThrust = 4500.0;  // [N] each of four, as the class config says
constexpr double kIsp = 3000.0;           // [m/s]
constexpr double kLegRate = 0.25;         // leg states per second
constexpr UINT kMesh = 0;
constexpr UINT kLegGroups[] = {1, 2, 3, 4};

class LanderTest : public vesselhost::testing::ModuleTest {};

TEST_F(LanderTest, SetsUpFourEnginesOnOneTankAndFourSwingingLegs) {
    const auto v = spawn("Lander-1");
    EXPECT_TRUE(vesselhost::testing::HasEmptyMass(v, kEmptyMass));
    EXPECT_EQ(v.propellantCapacities(), std::vector<double>{kTankMass});
    const auto engines = v.thrusters();
    ASSERT_EQ(engines.size(), 4u);
    for (const auto& e : engines) {
        EXPECT_EQ(e.maxThrust, kEngineThrust);
        EXPECT_EQ(e.isp, kIsp);
        // Resource numbers start at 1, so this is the one tank the module creates.
        EXPECT_EQ(e.propellant, 1);
    }
    const auto groups = v.thrusterGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].type, THGROUP_HOVER);
    EXPECT_EQ(groups[0].thrusters, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(vesselhost::testing::TransformKindsAre(v, std::vector<int>(4, MGROUP_TRANSFORM::ROTATE)));
}

TEST_F(LanderTest, KeyGSwingsEveryLegOutAndBackIn) {
    const auto v = spawn("Lander-1");
    std::vector<vesselhost::Pose> folded;
    for (const UINT g : kLegGroups) folded.push_back(v.groupPose(kMesh, g));
    const vesselhost::Pose body = v.groupPose(kMesh, 0);
    EXPECT_EQ(press(v, "G"), 1);
    // Four seconds make 16 steps of 0.25 s, each moving the legs by 0.0625. These values are exact
    // in binary, and the module stops at the target, so the end state can be compared without a
    // tolerance.
    stepFor(1.0 / kLegRate, 0.25);
    EXPECT_DOUBLE_EQ(v.animationState(0), 1.0);
    for (std::size_t i = 0; i < folded.size(); ++i) EXPECT_TRUE(GroupMoved(v, kMesh, kLegGroups[i], folded[i]));
    // Group 0 belongs to no leg: the module gives its rotations groups 1 to 4.
    EXPECT_FALSE(GroupMoved(v, kMesh, 0, body)) << "the body moves with no leg";
    EXPECT_EQ(press(v, "G"), 1);
    stepFor(1.0 / kLegRate, 0.25);
    EXPECT_DOUBLE_EQ(v.animationState(0), 0.0);
    for (std::size_t i = 0; i < folded.size(); ++i) EXPECT_FALSE(GroupMoved(v, kMesh, kLegGroups[i], folded[i]));
}

TEST_F(LanderTest, EqualsAndMinusThrottleInTenthsAndXCuts) {
    const auto v = spawn("Lander-1");
    // Each row: the key pressed and the level of every engine after it.
    const struct {
        const char* key;
        double level;
    } rows[] = {
        {"EQUALS", 0.1}, {"EQUALS", 0.2}, {"MINUS", 0.1}, {"MINUS", 0.0}, {"MINUS", 0.0},  // no level below closed
        {"X", 0.0},
    };
    // The rows build on each other, starting from closed engines. A press of MINUS at level 0
    // still returns 1, because the key is taken even when the level cannot change.
    for (const auto& row : rows) {
        EXPECT_EQ(press(v, row.key), 1) << row.key;
        for (const double l : v.thrusterLevels()) EXPECT_NEAR(l, row.level, 1e-12) << row.key;
    }
    // Ten presses reach full level and the other two must be held there. Rounding to whole tenths
    // gives 10 * 0.1, which is exactly 1.0, so no tolerance is needed.
    for (int i = 0; i < 12; ++i) press(v, "EQUALS");
    for (const double l : v.thrusterLevels()) EXPECT_EQ(l, 1.0) << "no level above full";
}

TEST_F(LanderTest, AFullBurnTakesTheRocketEquationsSpeed) {
    const auto v = spawn("Lander-1");
    for (int i = 0; i < 10; ++i) press(v, "EQUALS");
    const double seconds = 10.0;
    stepFor(seconds, 0.125);
    // Four engines use 4 * 4500 / 3000 = 6 kg/s, so 60 kg in 10 s. The mass falls from 2800 to
    // 2740 kg, which gives 3000 * ln(2800 / 2740), about 65 m/s. The engines push along z from
    // symmetric corners, so their torques cancel and the speed builds up on that axis.
    const double used = 4 * kEngineThrust / kIsp * seconds;
    const double full = kEmptyMass + kTankMass;
    EXPECT_NEAR(v.propellantMasses().at(0), kTankMass - used, 1e-9);
    const double dv = kIsp * std::log(full / (full - used));
    EXPECT_NEAR(v.velocity().z, dv, dv * 1e-6);
}

TEST_F(LanderTest, LegsAndThrottleComeBackFromAScenario) {
    auto vessels = loadScenario(
        "VESSELHOST-SCENARIO 1\n"
        "BEGIN_VESSEL L-7 Lander\n"
        "  GEAR 1\n"
        "  GEARSTATE 0.5000\n"
        "  THROTTLE 0.30\n"
        "  OTHER_ADDON kept\n"
        "END_VESSEL\n");
    ASSERT_EQ(vessels.size(), 1u);
    const auto& v = vessels[0];
    EXPECT_DOUBLE_EQ(v.animationState(0), 0.5);
    for (const double l : v.thrusterLevels()) EXPECT_DOUBLE_EQ(l, 0.3);
    EXPECT_TRUE(vesselhost::testing::KeepsUnknownLines(v, {"OTHER_ADDON kept"}));
    // GEAR 1 with GEARSTATE 0.5 is a swing caught halfway, so the legs carry on outward by 0.25 in
    // this second, to 0.75.
    stepFor(1.0, 0.25);
    EXPECT_DOUBLE_EQ(v.animationState(0), 0.5 + kLegRate * 1.0);
    EXPECT_TRUE(RoundTrips(v));
}

}  // namespace
