// The beacon's tests, through vesselhost as the simulator would drive it.
#include <vesselhost/testing.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The first four constants repeat values that beacon.cpp keeps in its own unnamed namespace, so a
// change there has to be made here as well.
constexpr double kLampTurnsPerSecond = 0.5;  // the module's rate
constexpr double kTankMass = 50.0;           // [kg]
constexpr double kThrust = 200.0;            // [N]
constexpr double kIsp = 2500.0;              // [m/s]

class BeaconTest : public vesselhost::testing::ModuleTest {};

// The module also calls SetSize, SetEmptyMass and SetPMI, which this list leaves out. Tanks and
// thrusters are numbered from 1 (P1, T1), animations from 0.
TEST_F(BeaconTest, SetsUpOneTankOneEngineAndTheLamp) {
    const auto v = spawn("Beacon-1");
    vesselhost::testing::ExpectCalls(host.calls(), {
        "AddMesh(name=\"Beacon\")",
        "CreatePropellantResource(maxmass=50, result=P1)",
        "CreateThruster(maxth0=200, ph=P1, isp0=2500, result=T1)",
        "CreateThrusterGroup(th=[T1], type=0)",
        "CreateAnimation(initial_state=0, result=0)",
        "AddAnimationComponent(anim=0, state0=0, state1=1)",
    });
    EXPECT_EQ(v.propellantMasses(), std::vector<double>{kTankMass});
    EXPECT_EQ(v.meshes(), std::vector<std::string>{"Beacon"});
}

TEST_F(BeaconTest, KeyLTurnsTheLampAndCtrlLIsLeftToTheHost) {
    const auto v = spawn("Beacon-1");
    EXPECT_EQ(v.key("Ctrl+L"), 0);
    EXPECT_EQ(press(v, "L"), 1);
    // Ctrl+L left the lamp off, so the press of L switched it on. Ten steps of 0.1 s at 0.5 turns
    // per second bring it to 0.5, short of the wrap at a full turn.
    stepFor(1.0, 0.1);
    EXPECT_NEAR(v.animationState(0), kLampTurnsPerSecond * 1.0, 1e-12);
    EXPECT_EQ(press(v, "L"), 1);
    stepFor(1.0, 0.1);
    EXPECT_NEAR(v.animationState(0), kLampTurnsPerSecond * 1.0, 1e-12);  // off: it stays
}

TEST_F(BeaconTest, TheEngineBurnsItsTank) {
    const auto v = spawn("Beacon-1");
    ASSERT_TRUE(v.setThrusterGroupLevel(THGROUP_MAIN, 1.0));
    stepFor(2.0, 0.1);
    // The flow is thrust over Isp: 200 / 2500 = 0.08 kg/s, so 2 s take 0.16 kg and leave 49.84 kg.
    EXPECT_NEAR(v.propellantMasses().at(0), kTankMass - kThrust / kIsp * 2.0, 1e-9);
}

TEST_F(BeaconTest, TheLampComesBackFromAScenario) {
    auto vessels = loadScenario(
        "VESSELHOST-SCENARIO 1\n"
        "BEGIN_VESSEL B-7 Beacon\n"
        "  LAMP 1\n"
        "  LAMPANGLE 0.2500\n"
        "END_VESSEL\n");
    ASSERT_EQ(vessels.size(), 1u);
    EXPECT_DOUBLE_EQ(vessels[0].animationState(0), 0.25);
    // LAMP 1 was loaded, so the lamp turns on from 0.25 without a key press.
    stepFor(0.5, 0.1);
    EXPECT_NEAR(vessels[0].animationState(0), 0.25 + kLampTurnsPerSecond * 0.5, 1e-12);
    EXPECT_TRUE(RoundTrips(vessels[0]));
}

TEST_F(BeaconTest, TheClassConfigNamesTheModule) {
    const auto v = spawnClass("Beacon", "Beacon-2");
    press(v, "L");
    stepFor(0.3, 0.1);
    EXPECT_TRUE(RoundTrips(v));
}

}  // namespace
