#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>

#include "physics/rigid_body.h"

namespace vh::physics {
namespace {

constexpr double kDt = 1.0 / 60.0;  //!< [s] one frame of the host
constexpr double kUnitTol = 1e-15;  //!< a few ulps of 1

/// Relative difference of `a` from the non-zero reference `ref`.
double relativeError(double a, double ref) { return std::abs(a - ref) / std::abs(ref); }

TEST(TorqueFreeTest, AsymmetricTumbleConservesInertialMomentumAndEnergy) {
    constexpr int kSteps = 100000;
    constexpr double kMass = 700.0;  //!< [kg] all dry: no tanks, so mass and inertia stay fixed
    const MassProperties props{.emptyMass = kMass, .pmi = {2.75, 3.16, 1.24}};
    const Vec3 inertia = principalInertia(props, kMass);
    // Spin mostly about the intermediate axis (x here), where the tumble is most violent.
    BodyState state{.att = fromAxisAngle({1, 1, 0}, 0.4), .omega = {0.5, 0.05, 0.2}};

    const Vec3 l0 = angularMomentum(state, inertia);
    const double e0 = rotationalEnergy(state, inertia);
    double worstL = 0.0;
    double worstE = 0.0;
    for (int n = 0; n < kSteps; ++n) {
        step(state, props, std::span<Tank>{}, std::span<const Thruster>{}, kDt);
        worstL = std::max(worstL, norm(angularMomentum(state, inertia) - l0) / norm(l0));
        worstE = std::max(worstE, relativeError(rotationalEnergy(state, inertia), e0));
    }

    // RK4's local error here is of order (|omega| dt)^5, about 6e-11. The free rigid body is
    // integrable, so the error stays near that instead of adding up step on step; 1e-9 allows for
    // that while a scheme of only second order, erring by (|omega| dt)^3 ~ 1e-6, would fail.
    constexpr double kTolerance = 1e-9;
    EXPECT_LT(worstL, kTolerance);
    EXPECT_LT(worstE, kTolerance);
    EXPECT_NEAR(norm(state.att), 1.0, kUnitTol);
}

TEST(TorqueFreeTest, AxisymmetricBodyPrecessesAtAnalyticRate) {
    constexpr double kMass = 400.0;      //!< [kg]
    constexpr double kTransverse = 2.0;  //!< [m^2] I1 = I2 per unit mass
    constexpr double kAxial = 3.0;       //!< [m^2] I3 per unit mass: an oblate body
    constexpr double kSpin = 1.0;        //!< [rad/s] omega3 about the symmetry axis
    constexpr double kWobble = 0.3;      //!< [rad/s] initial transverse rate
    constexpr int kTurns = 10;           //!< precession periods simulated
    const MassProperties props{.emptyMass = kMass, .pmi = {kTransverse, kTransverse, kAxial}};
    BodyState state{.omega = {kWobble, 0.0, kSpin}};

    const double rate = (kAxial - kTransverse) / kTransverse * kSpin;
    const int steps = static_cast<int>(std::round(kTurns * 2.0 * std::numbers::pi / (std::abs(rate) * kDt)));
    double angle = 0.0;
    for (int n = 0; n < steps; ++n) {
        const Vec3 before{state.omega.x, state.omega.y, 0.0};
        step(state, props, std::span<Tank>{}, std::span<const Thruster>{}, kDt);
        const Vec3 after{state.omega.x, state.omega.y, 0.0};
        angle += std::atan2(cross(before, after).z, dot(before, after));
    }
    const double measured = angle / (steps * kDt);

    // RK4 turns a rotation by theta per step into one by theta - theta^5/120 and shrinks it by
    // theta^6/144, so the rate is off by a relative theta^4/120 and the amplitude decays by
    // steps * theta^6/144. The tolerances are twice these leading terms.
    const double theta = std::abs(rate) * kDt;
    EXPECT_LT(relativeError(measured, rate), std::pow(theta, 4) / 60.0) << measured << " vs " << rate;
    EXPECT_EQ(state.omega.z, kSpin);
    EXPECT_NEAR(std::hypot(state.omega.x, state.omega.y), kWobble, kWobble * steps * std::pow(theta, 6) / 72.0);
}

}  // namespace
}  // namespace vh::physics
