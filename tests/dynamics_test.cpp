// The probe under the host's free-space dynamics: its thruster groups turn and push it as
// their geometry says, and its spin control and tank refill act through the same state.
#include <cmath>

#include "test_support.h"

namespace vh::test {
namespace {

constexpr double kDt = 1.0 / 60;
constexpr double kIsp = 3237.3;
constexpr int kSteps = 60;

class Dynamics : public ::testing::Test {
protected:
    Sandbox sandbox;
    Host host;  // dynamics on, as a flying host runs
    Module& module = host.loadModule(modulePath());
    Vessel& probe = host.createVessel(module, "Probe");
};

TEST_F(Dynamics, PitchUpCoupleSpinsAboutMinusXAtTorqueOverInertia) {
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_PITCHUP, 1.0));
    for (int i = 0; i < kSteps; ++i) host.step(kDt);
    // 40 N m about -x; the auxiliary tank is refilled every step, so the mass stays put.
    const double mass = 700.0 + 570.0 + 0.001;
    const double expected = -40.0 / (2.75 * mass) * (kSteps * kDt);
    EXPECT_NEAR(probe.angularVelocity().x, expected, 1e-6 * std::abs(expected));
    EXPECT_EQ(probe.angularVelocity().y, 0.0);
    EXPECT_EQ(probe.angularVelocity().z, 0.0);
    EXPECT_EQ(probe.velocity(), (Vec3{0, 0, 0})) << "a couple gives no net force";
    EXPECT_EQ(probe.tank(1).mass, 0.001) << "refilled after every step";
}

TEST_F(Dynamics, ForwardGroupPushesAlongZWithoutTurning) {
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_FORWARD, 1.0));
    const double m0 = probe.mass();
    for (int i = 0; i < kSteps; ++i) host.step(kDt);
    const double m1 = probe.mass();
    EXPECT_NEAR(m0 - m1, 80.0 / kIsp * (kSteps * kDt), 1e-9) << "drawn at thrust over Isp";
    EXPECT_NEAR(probe.velocity().z, kIsp * std::log(m0 / m1), 1e-9) << "the rocket equation";
    EXPECT_NEAR(norm(probe.angularVelocity()), 0.0, 1e-15);
}

// The host leaves closed thrusters out of a step; which ones are open must follow every
// change of level, including closing one group while another stays open.
TEST_F(Dynamics, ThrustFollowsEveryChangeOfGroupLevels) {
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_FORWARD, 1.0));
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_PITCHUP, 0.0));
    host.step(kDt);
    const double pushed = probe.velocity().z;
    EXPECT_GT(pushed, 0.0) << "forward stays open when another group closes";
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_FORWARD, 0.0));
    host.step(kDt);
    EXPECT_EQ(probe.velocity().z, pushed) << "closed, the group pushes no more";
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_PITCHUP, 1.0));
    probe.cutThrusters();
    host.step(kDt);
    EXPECT_EQ(probe.angularVelocity(), (Vec3{0, 0, 0})) << "cut, nothing turns it";
}

// The step reads the thrusters from the first open one to the last: the pitch-up couple, made
// early, and the forward group, made last, act together across the closed ones between, and the
// later goes on alone when the earlier closes.
TEST_F(Dynamics, GroupsFarApartInCreationOrderActTogetherAndApart) {
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_PITCHUP, 1.0));
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_FORWARD, 1.0));
    host.step(kDt);
    EXPECT_LT(probe.angularVelocity().x, 0.0) << "the couple turns it";
    const double pushed = probe.velocity().z;
    EXPECT_GT(pushed, 0.0) << "the forward group pushes it";
    ASSERT_TRUE(probe.setGroupLevel(THGROUP_ATT_PITCHUP, 0.0));
    const Vec3 spin = probe.angularVelocity();
    host.step(kDt);
    EXPECT_NEAR(norm(probe.angularVelocity() - spin), 0.0, 1e-15) << "closed, the couple turns it no more";
    EXPECT_GT(probe.velocity().z, pushed) << "the forward group goes on alone";
}

TEST_F(Dynamics, SpinUpAndDownWorkUnderTheDynamicsToo) {
    host.key(probe, kKeyB, true);
    for (int i = 0; i < 2100; ++i) host.step(kDt);
    EXPECT_NEAR(probe.angularVelocity().z, 0.2, 1.5e-4);
    host.key(probe, kKeyB, true);
    for (int i = 0; i < 2100; ++i) host.step(kDt);
    EXPECT_NEAR(probe.angularVelocity().z, 0.0, 1e-4);
    // About a principal axis the spin is steady, so the probe turned but did not wobble.
    EXPECT_EQ(probe.angularVelocity().x, 0.0);
}

}  // namespace
}  // namespace vh::test
