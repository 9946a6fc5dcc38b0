#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "physics/rigid_body.h"

namespace vh::physics {
namespace {

constexpr double kDt = 1.0 / 60.0;      //!< [s] one frame of the host
constexpr double kIsp = 2900.0;         //!< [m/s] typical of a storable bipropellant
constexpr double kFullTank = 1000.0;    //!< [kg] far more than one frame draws
constexpr double kTol = 1e-12;          //!< [N] or [N m]: rounding of sums of unit-sized terms
constexpr double kCoupleThrust = 20.0;  //!< [N] per attitude thruster
constexpr double kCoupleArm = 1.0;      //!< [m] offset of each attitude thruster from the origin
constexpr double kGroupThrust = 10.0;   //!< [N] per forward thruster
constexpr double kGroupZ = -1.02;       //!< [m] station of the forward ring on the body z axis
constexpr double kGroupRadius = 0.8;    //!< [m] radius of the forward ring
constexpr std::size_t kGroupSize = 8;   //!< thrusters in the forward ring

/// Expects two vectors equal component-wise within `tol`.
void expectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

/// A fully open thruster on tank 0.
Thruster open(const Vec3& pos, const Vec3& dir, double thrust) {
    return {.pos = pos, .dir = dir, .maxThrust = thrust, .level = 1.0, .isp = kIsp, .tank = 0};
}

/// Two thrusters at +-arm along `armAxis`, pushing along +-`push`: a pure couple.
std::vector<Thruster> couple(const Vec3& armAxis, const Vec3& push) {
    return {open(armAxis * kCoupleArm, push, kCoupleThrust), open(armAxis * -kCoupleArm, -push, kCoupleThrust)};
}

/// The forward ring: evenly spaced about the z axis, all pushing +z.
std::vector<Thruster> forwardGroup(double level) {
    std::vector<Thruster> ring;
    for (std::size_t n = 0; n < kGroupSize; ++n) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kGroupSize);
        Thruster th = open({kGroupRadius * std::cos(a), kGroupRadius * std::sin(a), kGroupZ}, {0, 0, 1}, kGroupThrust);
        th.level = level;
        ring.push_back(th);
    }
    return ring;
}

/// Thrusters and the loads they must give.
struct LoadCase {
    std::string name;                 //!< what the case shows
    std::vector<Thruster> thrusters;  //!< all fed from one full tank
    Vec3 force;                       //!< [N] expected body-frame force
    Vec3 torque;                      //!< [N m] expected body-frame torque
};

TEST(ThrusterLoadsTest, CouplesGiveTorqueOnlyAndGroupsForceOnly) {
    const double coupleTorque = 2.0 * kCoupleArm * kCoupleThrust;
    const double groupForce = static_cast<double>(kGroupSize) * kGroupThrust;
    const Vec3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
    const std::vector<LoadCase> cases = {
        {"roll couple: arms on x, pushing +-y", couple(ex, ey), {}, cross(ex, ey) * coupleTorque},
        {"pitch couple: arms on z, pushing +-y", couple(ez, ey), {}, cross(ez, ey) * coupleTorque},
        {"yaw couple: arms on z, pushing +-x", couple(ez, ex), {}, cross(ez, ex) * coupleTorque},
        {"forward group, full", forwardGroup(1.0), ez * groupForce, {}},
        {"forward group, level clamped from above", forwardGroup(2.0), ez * groupForce, {}},
        {"forward group, half", forwardGroup(0.5), ez * (0.5 * groupForce), {}},
    };
    const std::array tanks{Tank{kFullTank, kFullTank}};
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loads loads = thrusterLoads(c.thrusters, tanks, kDt);
        expectNear(loads.force, c.force, kTol);
        expectNear(loads.torque, c.torque, kTol);
    }
}

/// A thruster set-up that must give nothing.
struct DeadCase {
    std::string name;   //!< why there is no thrust
    Thruster thruster;  //!< the thruster, fully open unless the case says otherwise
    Tank tank;          //!< the only tank, index 0
};

TEST(ThrusterLoadsTest, NoThrustWithoutFeedIspOrLevel) {
    const Thruster base = open({0, 1, -2}, {0, 0, 1}, kGroupThrust);
    const Tank full{kFullTank, kFullTank};
    // A plain function pointer, not a generic lambda: g++ 12 fails on the latter when optimising.
    auto with = [&](void (*change)(Thruster&)) {
        Thruster th = base;
        change(th);
        return th;
    };
    const std::vector<DeadCase> cases = {
        {"no tank", with([](Thruster& t) { t.tank.reset(); }), full},
        {"tank index out of range", with([](Thruster& t) { t.tank = 1; }), full},
        {"empty tank", base, {kFullTank, 0.0}},
        {"zero Isp", with([](Thruster& t) { t.isp = 0.0; }), full},
        {"negative Isp", with([](Thruster& t) { t.isp = -kIsp; }), full},
        {"level zero", with([](Thruster& t) { t.level = 0.0; }), full},
        {"negative level", with([](Thruster& t) { t.level = -1.0; }), full},
    };
    for (const DeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array tanks{c.tank};
        const std::array thrusters{c.thruster};
        const Loads loads = thrusterLoads(thrusters, tanks, kDt);
        EXPECT_EQ(loads.force, Vec3{});
        EXPECT_EQ(loads.torque, Vec3{});

        BodyState state;
        const StepResult r = step(state, {.emptyMass = kFullTank, .pmi = {1, 1, 1}}, tanks, thrusters, kDt);
        EXPECT_EQ(r.propellantUsed, 0.0);
        EXPECT_EQ(tanks[0].mass, c.tank.mass);
        EXPECT_EQ(state.vel, Vec3{});
        EXPECT_EQ(state.omega, Vec3{});
    }
}

}  // namespace
}  // namespace vh::physics
