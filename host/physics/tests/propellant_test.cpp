#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "physics/rigid_body.h"

namespace vh::physics {
namespace {

constexpr double kDt = 1.0 / 60.0;  //!< [s] one frame of the host

TEST(PropellantTest, FullBurnMatchesRocketEquationAndEmptiesTankExactly) {
    constexpr double kEmptyMass = 1000.0;   //!< [kg]
    constexpr double kPropellant = 5010.0;  //!< [kg] not a whole number of steps' worth
    constexpr double kThrust = 2.0e5;       //!< [N]
    constexpr double kIsp = 3000.0;         //!< [m/s]
    constexpr int kMaxSteps = 1000000;      //!< guard against a tank that never empties

    const MassProperties props{.emptyMass = kEmptyMass, .pmi = {2.0, 2.0, 1.0}};
    std::array tanks{Tank{kPropellant, kPropellant}};
    // Off the axis but pushing along it, so there is no torque and the attitude stays put.
    const std::array thrusters{
        Thruster{.pos = {0, 0, -2}, .dir = {0, 0, 1}, .maxThrust = kThrust, .level = 1.0, .isp = kIsp, .tank = 0}};
    BodyState state;

    const double flowPerStep = kThrust / kIsp * kDt;
    int steps = 0;
    int dryingSteps = 0;
    while (tanks[0].mass > 0.0 && steps < kMaxSteps) {
        const double before = tanks[0].mass;
        const StepResult r = step(state, props, tanks, thrusters, kDt);
        ++steps;
        ASSERT_GE(tanks[0].mass, 0.0);
        if (tanks[0].mass > 0.0) {
            EXPECT_DOUBLE_EQ(r.propellantUsed, flowPerStep);
        } else {
            ++dryingSteps;
            EXPECT_EQ(r.propellantUsed, before);  // only the remnant, not a full step's worth
            EXPECT_LT(r.propellantUsed, flowPerStep);
        }
    }
    EXPECT_EQ(tanks[0].mass, 0.0);
    EXPECT_EQ(dryingSteps, 1);

    // Mean-mass steps underrate each step's velocity gain by the relative amount x^2/3 + O(x^4),
    // with x = flow dt / (m_start + m_end). x is largest in the lightest step, so that bounds the
    // whole burn; x^2/2 leaves room for the higher terms.
    const double xMax = flowPerStep / (2.0 * kEmptyMass + flowPerStep);
    const double tolerance = xMax * xMax / 2.0;
    const double expectedDv = kIsp * std::log((kEmptyMass + kPropellant) / kEmptyMass);
    const double relError = std::abs(state.vel.z - expectedDv) / expectedDv;
    EXPECT_LT(relError, tolerance) << "error " << relError << " tolerance " << tolerance;
    EXPECT_NEAR(state.vel.x, 0.0, expectedDv * tolerance);
    EXPECT_NEAR(state.vel.y, 0.0, expectedDv * tolerance);

    // Dry: later steps coast.
    const Vec3 coasting = state.vel;
    const StepResult after = step(state, props, tanks, thrusters, kDt);
    EXPECT_EQ(after.propellantUsed, 0.0);
    EXPECT_EQ(state.vel, coasting);
}

TEST(PropellantTest, DryingStepTakesWhatIsLeftAndScalesAllThrustersOnThatTank) {
    constexpr double kDrawStep = 1.0;   //!< [s] long enough for tank 0 to run dry within it
    constexpr double kRemnant = 0.5;    //!< [kg] left in tank 0
    constexpr double kReserve = 100.0;  //!< [kg] in tank 1, plenty for the step
    std::array tanks{Tank{kReserve, kRemnant}, Tank{kReserve, kReserve}};
    const std::array thrusters{
        Thruster{.pos = {0, 1, 0}, .dir = {0, 0, 1}, .maxThrust = 1000.0, .level = 1.0, .isp = 2000.0, .tank = 0},
        Thruster{.pos = {0, -1, 0}, .dir = {0, 0, 1}, .maxThrust = 3000.0, .level = 1.0, .isp = 1000.0, .tank = 0},
        Thruster{.pos = {}, .dir = {1, 0, 0}, .maxThrust = 500.0, .level = 1.0, .isp = 3000.0, .tank = 1},
    };

    const double demand0 =
        (thrusters[0].maxThrust / thrusters[0].isp + thrusters[1].maxThrust / thrusters[1].isp) * kDrawStep;
    const double demand1 = thrusters[2].maxThrust / thrusters[2].isp * kDrawStep;
    ASSERT_GT(demand0, kRemnant);
    const double fraction = kRemnant / demand0;
    Vec3 force = thrusters[2].dir * thrusters[2].maxThrust;
    Vec3 torque{};
    for (std::size_t n = 0; n < 2; ++n) {
        const Vec3 f = thrusters[n].dir * (fraction * thrusters[n].maxThrust);
        force += f;
        torque += cross(thrusters[n].pos, f);
    }

    BodyState state;
    const StepResult r = step(state, {.emptyMass = 500.0, .pmi = {1, 1, 1}}, tanks, thrusters, kDrawStep);
    EXPECT_EQ(tanks[0].mass, 0.0);
    EXPECT_DOUBLE_EQ(tanks[1].mass, kReserve - demand1);
    EXPECT_DOUBLE_EQ(r.propellantUsed, kRemnant + demand1);
    constexpr double kTol = 1e-9;  //!< [N], [N m]: rounding on loads of some thousand newtons
    EXPECT_NEAR(r.loads.force.x, force.x, kTol);
    EXPECT_NEAR(r.loads.force.y, force.y, kTol);
    EXPECT_NEAR(r.loads.force.z, force.z, kTol);
    EXPECT_NEAR(r.loads.torque.x, torque.x, kTol);
    EXPECT_NEAR(r.loads.torque.y, torque.y, kTol);
    EXPECT_NEAR(r.loads.torque.z, torque.z, kTol);
}

}  // namespace
}  // namespace vh::physics
