// The spin control: a ramp of one fixed increment per step, tested before it changes, written
// back through the host, with the auxiliary tank refilled every step.
#include <charconv>
#include <cmath>

#include "probe_test.h"

namespace tessaron::test {
namespace {

constexpr double kIncrement = 0.0001;
constexpr double kTarget = 0.2;

/// The shortest text that reads back to `v`, as scenario lines hold numbers.
std::string number(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

class Spin : public ProbeTest {
protected:
    /// A probe spinning at `z` about its own z axis (and x, y as given), read from a scenario.
    Vessel probeAt(double x, double y, double z) {
        const std::vector<std::string> lines{"ANGVEL " + number(x) + " " + number(y) + " " + number(z)};
        return spawn("Probe", &lines);
    }
    /// Steps until the last step left the z rate unchanged; returns the number of steps that changed it.
    int rampUntilDone(const Vessel& v, int limit = 10000) {
        int changed = 0;
        for (int i = 0; i < limit; ++i) {
            const double before = v.angularVelocity().z;
            host.step(0.1);
            if (v.angularVelocity().z == before) return changed;
            ++changed;
        }
        return -1;
    }
};

TEST_F(Spin, RampUpFromRestTakes2001StepsAndEndsJustAboveTheTarget) {
    const Vessel v = spawn();
    // Worked out in the same arithmetic: add while below the target, then stop.
    double z = 0.0;
    int expectedSteps = 0;
    while (z < kTarget) {
        z += kIncrement;
        ++expectedSteps;
    }
    ASSERT_EQ(expectedSteps, 2001) << "2000 increments sum to just under 0.2 in doubles";

    v.key(kKeyB, true);
    EXPECT_EQ(rampUntilDone(v), expectedSteps);
    EXPECT_EQ(v.angularVelocity().z, z);
    EXPECT_LT(v.angularVelocity().z, kTarget + kIncrement);

    // Spin-down from there, again by the same rule.
    int downSteps = 0;
    while (z > 0.0) {
        z -= kIncrement;
        ++downSteps;
    }
    v.key(kKeyB, true);
    EXPECT_EQ(rampUntilDone(v), downSteps);
    EXPECT_EQ(v.angularVelocity().z, z);
    EXPECT_LE(v.angularVelocity().z, 0.0);
    EXPECT_GT(v.angularVelocity().z, -kIncrement);
}

TEST_F(Spin, EveryStepReadsWritesBackAndRefills) {
    const Vessel v = probeAt(0.01, -0.02, 0.03);
    host.clearCalls();
    host.step(0.1);
    const auto h = host.calls();
    // At rest: the rate read is written back unchanged, then the auxiliary tank is refilled.
    ASSERT_EQ(h.size(), 3u);
    ASSERT_EQ(h[0].name, "GetAngularVel");
    ASSERT_EQ(h[1].name, "SetAngularVel");
    ASSERT_EQ(h[2].name, "SetPropellantMass");
    const VECTOR3 read = h[0].vector("result"), written = h[1].vector("avel");
    EXPECT_EQ(read.x, 0.01);
    EXPECT_EQ(read.y, -0.02);
    EXPECT_EQ(read.z, 0.03);
    EXPECT_EQ(written.x, 0.01);
    EXPECT_EQ(written.y, -0.02);
    EXPECT_EQ(written.z, 0.03);
    EXPECT_EQ(h[2].number("mass"), 0.001);
    EXPECT_EQ(h[2].argument("ph"), "P2");
    (void)v;
}

struct Start {
    const char* why;  //!< row
    double z;         //!< [rad/s] z rate at the start
    int presses;      //!< B presses before stepping
    int rampSteps;    //!< steps that change the rate
    double endZ;      //!< [rad/s] z rate at the end
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.why; }

class SpinStart : public Spin, public ::testing::WithParamInterface<Start> {};

TEST_P(SpinStart, RampsByTheRule) {
    const Start& row = GetParam();
    const Vessel v = probeAt(0.5, -0.25, row.z);
    for (int i = 0; i < row.presses; ++i) v.key(kKeyB, true);
    EXPECT_EQ(rampUntilDone(v), row.rampSteps);
    EXPECT_NEAR(v.angularVelocity().z, row.endZ, 1e-12);
    EXPECT_EQ(v.angularVelocity().x, 0.5) << "x and y pass through";
    EXPECT_EQ(v.angularVelocity().y, -0.25);
}

INSTANTIATE_TEST_SUITE_P(Ramps, SpinStart,
                         ::testing::Values(
                             // A loaded vessel starts at rest after a spin-down, whatever it spins at: B spins up.
                             Start{"spin-up at or above the target ends at once", 0.25, 1, 0, 0.25},
                             Start{"spin-up exactly at the target ends at once", kTarget, 1, 0, kTarget},
                             Start{"spin-down at or below 0 ends at once and keeps the spin", -0.05, 2, 0, -0.05},
                             Start{"spin-down from below one increment goes just under 0", 0.00004, 2, 1,
                                   0.00004 - kIncrement},
                             Start{"two presses from rest: the next step finds 0 and rests", 0.0, 2, 0, 0.0}));

TEST_F(Spin, SpinUpFromTheOtherWayRisesThrough0) {
    const Vessel v = probeAt(0, 0, -0.01);
    double z = -0.01;
    int steps = 0;
    for (; z < kTarget; ++steps) z += kIncrement;
    v.key(kKeyB, true);
    EXPECT_EQ(rampUntilDone(v), steps);
    EXPECT_EQ(v.angularVelocity().z, z);
}

TEST_F(Spin, TheRampCountsStepsNotSeconds) {
    for (const double dt : {0.0, 1e-3, 100.0}) {
        const Vessel v = spawn("Probe" + std::to_string(dt));
        v.key(kKeyB, true);
        host.step(dt);
        EXPECT_EQ(v.angularVelocity().z, kIncrement) << "dt " << dt;
        host.destroyVessel(v);
    }
}

TEST_F(Spin, AScenarioNeverRestoresTheSpinStatus) {
    const Vessel spinning = spawn();
    spinning.key(kKeyB, true);
    for (int i = 0; i < 50; ++i) host.step(0.1);
    const auto saved = spinning.saveState();
    // Reloaded mid-spin-up, the probe rests: its first B starts a spin-up from 0.005.
    const Vessel reloaded = spawn("Reloaded", &saved);
    host.destroyVessel(spinning);
    const double z = reloaded.angularVelocity().z;
    EXPECT_NEAR(z, 50 * kIncrement, 1e-12);
    host.step(0.1);
    EXPECT_EQ(reloaded.angularVelocity().z, z) << "not ramping after the load";
    reloaded.key(kKeyB, true);
    host.step(0.1);
    EXPECT_EQ(reloaded.angularVelocity().z, z + kIncrement) << "the first B spins up";
}

TEST_F(Spin, TheAuxiliaryTankIsFullAfterEveryStep) {
    const Vessel v = spawn();
    for (int i = 0; i < 5; ++i) {
        v.setPropellantMass(1, 0.0001 * i);  // whatever the attitude thrusters left
        host.step(0.1);
        EXPECT_EQ(v.propellantMasses().at(1), 0.001);
    }
}

}  // namespace
}  // namespace tessaron::test
