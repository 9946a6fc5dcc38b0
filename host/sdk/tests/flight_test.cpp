// A module's own thruster levels, readings and forces, flown by the host's physics.
#include <vesselhost/testing.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/tests/pilot_module.h"

namespace {

using vesselhost::testing::CallsInOrder;
using vesselhost::testing::HasEmptyMass;

constexpr double kDt = 0.125;                                           // [s] a step that adds up without rounding
constexpr double kBurn = 10.0;                                          // [s]
constexpr double kFullMass = pilot::kEmptyMass + pilot::kTankCapacity;  // [kg]

class FlightTest : public vesselhost::testing::ModuleTest {};

/// Whether two doubles have the very same bits: equal values may differ in the sign of a zero.
bool sameBits(double a, double b) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}
bool sameBits(const VECTOR3& a, const VECTOR3& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

TEST_F(FlightTest, AModuleSetLevelFliesTheSameBytesAsAScriptsThrust) {
    const auto byModule = spawn("P");
    EXPECT_EQ(press(byModule, "T"), 1);
    stepFor(kBurn, kDt);

    vesselhost::Host scripted;
    const auto byScript = scripted.createVessel(scripted.loadModule(modulePath()), "P");
    vesselhost::RunOptions run;
    run.dt = kDt;
    run.until = kBurn;
    scripted.run("0 thrust main " + std::to_string(pilot::kLevel), run);

    ASSERT_EQ(scripted.stepCount(), host.stepCount());
    EXPECT_EQ(byModule.thrusterLevels(), byScript.thrusterLevels());
    EXPECT_TRUE(sameBits(byModule.position(), byScript.position()));
    EXPECT_TRUE(sameBits(byModule.velocity(), byScript.velocity()));
    EXPECT_TRUE(sameBits(byModule.propellantMasses().at(0), byScript.propellantMasses().at(0)));
    EXPECT_EQ(host.saveScenario(), scripted.saveScenario());
    EXPECT_TRUE(vesselhost::testing::NoMisuse(scripted));
}

TEST_F(FlightTest, AFullBurnUsesPropellantAndGainsSpeedAsTheRocketEquationSays) {
    const auto v = spawn("P");
    EXPECT_EQ(press(v, "G"), 1);
    stepFor(kBurn, kDt);
    const double used = pilot::kMaxThrust / pilot::kIsp * kBurn;
    const double dv = pilot::kIsp * std::log(kFullMass / (kFullMass - used));
    ASSERT_EQ(v.propellantMasses().size(), 1u);
    EXPECT_NEAR(v.propellantMasses()[0], pilot::kTankCapacity - used, 1e-9);
    // Each step flies at its mean mass, which the physics keeps within (q / 2m)^2 / 3 of the
    // exact law, q the propellant of one step: bounded here at the end mass, without the third.
    const double perStep = pilot::kMaxThrust / pilot::kIsp * kDt / (2.0 * (kFullMass - used));
    EXPECT_NEAR(v.velocity().z, dv, dv * perStep * perStep);
    EXPECT_TRUE(CallsInOrder(host.calls(), {"SetThrusterGroupLevel(thg=G1, type=-1, level=1)",
                                            "GetThrusterGroupLevel(thg=G1, type=-1, result=1)",
                                            "GetThrusterGroupLevel(thg=G1, type=0, result=1)"}));
    // G again closes it: the level it read back was the level it set.
    EXPECT_EQ(press(v, "G"), 1);
    EXPECT_EQ(v.thrusterLevels(), std::vector<double>{0.0});
}

TEST_F(FlightTest, AnAddedForceActsOnTheStepsItIsAddedFor) {
    const auto v = spawn("P");
    press(v, "F");
    stepFor(2.0, kDt);
    press(v, "F");
    const double vy = pilot::kPush.y / kFullMass * 2.0;
    EXPECT_NEAR(v.velocity().y, vy, 1e-12);
    stepFor(2.0, kDt);
    EXPECT_NEAR(v.velocity().y, vy, 1e-12) << "the force was dropped when the module stopped adding it";
    EXPECT_EQ(v.angularVelocity().x, 0.0) << "a force at the centre of mass turns nothing";
    EXPECT_TRUE(CallsInOrder(host.calls(), {"AddForce(F=(0,100,0), r=(0,0,0))"}));
}

TEST_F(FlightTest, AForceOffTheCentreTurnsTheVesselByItsTorque) {
    const auto v = spawn("P");
    press(v, "R");
    const double seconds = 1.0;
    stepFor(seconds, kDt);
    // r x F = (1,0,0) x (0,100,0) = (0,0,100) N m, on a spin about z alone, which no gyroscopic
    // term changes; the inertia is pmi times the mass.
    const double torque = pilot::kTurnAt.x * pilot::kPush.y;
    EXPECT_NEAR(v.angularVelocity().z, torque / (pilot::kPmi * kFullMass) * seconds, 1e-12);
    EXPECT_EQ(v.angularVelocity().x, 0.0);
    EXPECT_EQ(v.angularVelocity().y, 0.0);
}

TEST_F(FlightTest, TheModuleReadsItsOwnStateAsTheHostHoldsIt) {
    const auto v = spawn("P");
    press(v, "G");
    host.clearCalls();
    host.step(kDt);
    const auto calls = host.calls();
    EXPECT_TRUE(CallsInOrder(
        calls, {"GetGlobalPos", "GetGlobalVel", "GetRotationMatrix(row1=(1,0,0), row3=(0,0,1))", "GetMass",
                "GetEmptyMass(result=1000)", "GetPropellantMass", "GetPropellantMaxMass(ph=P1, result=500)"}));
    for (const auto& c : calls) {
        if (c.name == "GetMass") {
            EXPECT_EQ(c.number("result"), v.mass());
        }
        if (c.name == "GetPropellantMass") {
            EXPECT_EQ(c.number("result"), v.propellantMasses()[0]);
        }
    }
}

TEST_F(FlightTest, ThePublicApiShowsTheSetUpRecords) {
    const auto v = spawn("P");
    EXPECT_TRUE(HasEmptyMass(v, pilot::kEmptyMass));
    EXPECT_FALSE(HasEmptyMass(v, pilot::kEmptyMass + 1));
    EXPECT_EQ(v.propellantCapacities(), std::vector<double>{pilot::kTankCapacity});
    const auto thrusters = v.thrusters();
    ASSERT_EQ(thrusters.size(), 1u);
    EXPECT_EQ(thrusters[0].maxThrust, pilot::kMaxThrust);
    EXPECT_EQ(thrusters[0].isp, pilot::kIsp);
    EXPECT_EQ(thrusters[0].propellant, 1);
    EXPECT_EQ(thrusters[0].dir.z, 1.0);
    const auto groups = v.thrusterGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].type, THGROUP_MAIN);
    EXPECT_EQ(groups[0].thrusters, std::vector<int>{1});
}

}  // namespace
