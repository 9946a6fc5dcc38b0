#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "physics/rigid_body.h"

namespace vh::physics {
namespace {

constexpr double kDt = 1.0 / 60.0;  //!< [s] one frame of the host
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// A small vessel: one tank feeding a main engine and a roll couple, spinning slowly.
struct Rig {
    MassProperties props{.emptyMass = 800.0, .pmi = {2.75, 3.16, 1.24}};  //!< dry make-up
    std::array<Tank, 1> tanks{Tank{200.0, 150.0}};                        //!< propellant
    std::array<Thruster, 3> thrusters{
        Thruster{.pos = {0, 0, -2}, .dir = {0, 0, 1}, .maxThrust = 4000.0, .level = 1.0, .isp = 3000.0, .tank = 0},
        Thruster{.pos = {1, 0, 0}, .dir = {0, 1, 0}, .maxThrust = 20.0, .level = 1.0, .isp = 1000.0, .tank = 0},
        Thruster{.pos = {-1, 0, 0}, .dir = {0, -1, 0}, .maxThrust = 20.0, .level = 1.0, .isp = 1000.0, .tank = 0},
    };  //!< main engine and roll couple
    BodyState state{.pos = {1, 2, 3},
                    .vel = {4, 5, 6},
                    .att = fromAxisAngle({1, -2, 0.5}, 0.7),
                    .omega = {0.1, -0.2, 0.3}};  //!< somewhere, moving and spinning

    /// One step of `dt` [s].
    StepResult advance(double dt) { return step(state, props, tanks, thrusters, dt); }
};

/// The bits of every double of the state and tanks, to compare runs exactly.
std::vector<std::uint64_t> bits(const Rig& rig) {
    const BodyState& s = rig.state;
    std::vector<std::uint64_t> out;
    for (double d : {s.pos.x, s.pos.y, s.pos.z, s.vel.x, s.vel.y, s.vel.z, s.att.w, s.att.x, s.att.y, s.att.z,
                     s.omega.x, s.omega.y, s.omega.z, rig.tanks[0].mass}) {
        out.push_back(std::bit_cast<std::uint64_t>(d));
    }
    return out;
}

TEST(StepTest, NonPositiveOrNaNDtChangesNothing) {
    for (double dt : {0.0, -kDt, -kInf, kNaN}) {
        SCOPED_TRACE(dt);
        Rig rig;
        const auto before = bits(rig);
        const StepResult r = rig.advance(dt);
        EXPECT_EQ(bits(rig), before);
        EXPECT_EQ(r.propellantUsed, 0.0);
        EXPECT_EQ(r.loads.force, Vec3{});
    }
}

TEST(StepTest, SameInputsGiveSameBits) {
    constexpr int kSteps = 600;
    Rig a, b;
    for (int n = 0; n < kSteps; ++n) {
        a.advance(kDt);
        b.advance(kDt);
    }
    EXPECT_EQ(bits(a), bits(b));
    EXPECT_NE(bits(a), bits(Rig{}));
}

TEST(StepTest, NoLoadAtAllGivesTheBitsOfTheFullStep) {
    // A vessel with no thruster takes the short way; the same vessel with its thrusters closed
    // goes through the whole RK4 with zero loads. Both must end on the same bits, at rest, at
    // negative zero, moving, spinning, and at an attitude left off unit length by a load.
    constexpr int kSteps = 300;
    struct Case {
        const char* name;
        BodyState state;
    };
    const Rig rig;
    const Quat unnormalised{0.6, 0.3, -0.2, 0.7};
    const std::array<Case, 5> cases{{
        {"at rest", {}},
        {"negative zeros", {.vel = {-0.0, 1.0, -0.0}, .att = {1.0, -0.0, 0.0, -0.0}, .omega = {-0.0, 0.0, -0.0}}},
        {"moving, not turning", {.pos = {1, 2, 3}, .vel = {4, -5, 6}, .att = unnormalised}},
        {"spinning", rig.state},
        {"tumbling about the middle axis", {.vel = {1e3, 0, 0}, .omega = {0.5, 0.05, 0.2}}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig shortWay, fullWay;
        shortWay.state = fullWay.state = c.state;
        for (Thruster& th : fullWay.thrusters) th.level = 0.0;
        for (int n = 0; n < kSteps; ++n) {
            const StepResult a = step(shortWay.state, shortWay.props, shortWay.tanks, {}, kDt);
            const StepResult b = fullWay.advance(kDt);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.meanMass), std::bit_cast<std::uint64_t>(b.meanMass));
        }
        EXPECT_EQ(bits(shortWay), bits(fullWay));
    }
}

TEST(StepTest, ThrustWithoutTurningGivesTheBitsOfTheFullStep) {
    // A burn of the main engine alone, whose force passes through the centre of mass, on a body
    // that does not turn: the step rotates the force once instead of at every stage. It must end
    // on the bits of the whole RK4 at the same loads and mass, step after step, also at negative
    // zeros and from an attitude off unit length.
    constexpr int kSteps = 300;
    struct Case {
        const char* name;
        BodyState state;
    };
    const std::array<Case, 4> cases{{
        {"at rest", {}},
        {"negative zeros", {.vel = {-0.0, 1.0, -0.0}, .att = {1.0, -0.0, 0.0, -0.0}, .omega = {0.0, 0.0, 0.0}}},
        {"moving, turned", {.pos = {1, 2, 3}, .vel = {4, -5, 6}, .att = fromAxisAngle({1, -2, 0.5}, 0.7)}},
        {"off unit length", {.vel = {-3, 0, 1e3}, .att = {0.6, 0.3, -0.2, 0.7}}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig burning, whole;
        burning.state = whole.state = c.state;
        const std::span<const Thruster> mainEngine(burning.thrusters.data(), 1);
        for (int n = 0; n < kSteps; ++n) {
            const StepResult r = step(burning.state, burning.props, burning.tanks, mainEngine, kDt);
            ASSERT_EQ(r.loads.torque, Vec3{});
            ASSERT_GT(r.propellantUsed, 0.0);
            whole.tanks = burning.tanks;
            rk4(whole.state, r.loads, r.meanMass, principalInertia(whole.props, r.meanMass), kDt);
            ASSERT_EQ(bits(burning), bits(whole)) << "step " << n;
        }
        EXPECT_NE(burning.state.vel, c.state.vel);
    }
}

TEST(StepTest, ThrustIsAppliedAlongTheAttitudeRotatedDirection) {
    Rig rig;
    rig.state.omega = {};
    rig.state.vel = {};
    rig.thrusters[1].level = 0.0;
    rig.thrusters[2].level = 0.0;
    const Vec3 expectedDir = rotate(rig.state.att, rig.thrusters[0].dir);
    const Vec3 startPos = rig.state.pos;
    const StepResult r = rig.advance(kDt);

    // Constant force from rest: v = a dt and x = a dt^2 / 2, both exact for RK4.
    const Vec3 accel = expectedDir * (rig.thrusters[0].maxThrust / r.meanMass);
    constexpr double kTol = 1e-14;  //!< [m/s], [m]: rounding on centimetre-per-second values
    const Vec3 dv = rig.state.vel - accel * kDt;
    const Vec3 dx = rig.state.pos - startPos - accel * (kDt * kDt / 2.0);
    EXPECT_LT(norm(dv), kTol);
    EXPECT_LT(norm(dx), kTol);
    EXPECT_EQ(rig.state.omega, Vec3{});
}

TEST(StepTest, NonFiniteInputsDoNotCrashOrDrainTanksBelowZero) {
    struct Case {
        std::string name;          //!< which input is broken
        void (*spoil)(Rig&);       //!< breaks it
        bool tankReadable = true;  //!< false when the spoilt input is the tank's own mass
    };
    const std::vector<Case> cases = {
        {"NaN angular velocity", [](Rig& r) { r.state.omega.x = kNaN; }},
        {"infinite position", [](Rig& r) { r.state.pos.y = kInf; }},
        {"NaN attitude", [](Rig& r) { r.state.att.w = kNaN; }},
        {"NaN level", [](Rig& r) { r.thrusters[0].level = kNaN; }},
        {"infinite thrust", [](Rig& r) { r.thrusters[0].maxThrust = kInf; }},
        {"NaN Isp", [](Rig& r) { r.thrusters[0].isp = kNaN; }},
        {"NaN tank mass", [](Rig& r) { r.tanks[0].mass = kNaN; }, false},
        {"NaN moment of inertia", [](Rig& r) { r.props.pmi.z = kNaN; }},
        {"zero mass",
         [](Rig& r) {
             r.props.emptyMass = 0.0;
             r.tanks[0].mass = 0.0;
         }},
        {"infinite dt", [](Rig& r) { r.advance(kInf); }},
    };
    constexpr int kSteps = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.spoil(rig);
        double used = 0.0;  //!< [kg] drawn over all steps
        for (int n = 0; n < kSteps; ++n) {
            used += rig.advance(kDt).propellantUsed;
        }
        if (c.tankReadable) {
            // Both: a NaN mass compares false with everything, so "not below zero" alone holds for it.
            EXPECT_TRUE(std::isfinite(rig.tanks[0].mass)) << rig.tanks[0].mass;
            EXPECT_GE(rig.tanks[0].mass, 0.0);
        } else {
            // An unreadable tank feeds nothing, and is not given a mass that would look real.
            EXPECT_EQ(used, 0.0);
            EXPECT_TRUE(std::isnan(rig.tanks[0].mass)) << rig.tanks[0].mass;
        }
    }
}

}  // namespace
}  // namespace vh::physics
