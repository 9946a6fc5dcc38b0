#include "physics/rigid_body.h"

#include <algorithm>
#include <cmath>

namespace vh::physics {
namespace {

constexpr double kHalf = 0.5;                   //!< midpoint weight of RK4 stages and of the mean mass
constexpr double kRk4EdgeWeight = 1.0 / 6.0;    //!< RK4 weight of the first and last stage
constexpr double kRk4MiddleWeight = 1.0 / 3.0;  //!< RK4 weight of the two midpoint stages
constexpr double kMinLevel = 0.0;               //!< throttle fully closed
constexpr double kMaxLevel = 1.0;               //!< throttle fully open

/// 1/x for a positive x, else 0: a massless or inertia-free axis gets no acceleration instead of
/// an infinity that would poison the whole state.
double inverseOrZero(double x) { return x > 0.0 ? 1.0 / x : 0.0; }

/// Component-wise product, as a diagonal tensor acts on a vector.
constexpr Vec3 diagTimes(const Vec3& d, const Vec3& v) { return {d.x * v.x, d.y * v.y, d.z * v.z}; }

/// Rate of change of the integrated state.
struct Derivative {
    Vec3 dpos;    //!< [m/s] velocity
    Vec3 dvel;    //!< [m/s^2] inertial acceleration
    Quat datt;    //!< [1/s] attitude quaternion rate
    Vec3 domega;  //!< [rad/s^2] body-frame angular acceleration
};

/// What stays fixed while one step is integrated.
struct StepInputs {
    Vec3 force;           //!< [N] body-frame thrust
    Vec3 torque;          //!< [N m] body-frame torque
    double inverseMass;   //!< [1/kg] at the step's mean mass
    Vec3 inertia;         //!< [kg m^2] principal moments at the step's mean mass
    Vec3 inverseInertia;  //!< [1/(kg m^2)] their inverses, zero where a moment is not positive
};

/// Rate of change of the attitude and the spin alone.
struct RotationRate {
    Quat datt;    //!< [1/s] attitude quaternion rate
    Vec3 domega;  //!< [rad/s^2] body-frame angular acceleration
};

/// Euler's equations and the quaternion rate at attitude `att` and spin `omega`: the rotation's
/// part of the equations of motion, which the translation does not feed back into.
inline RotationRate rotationRate(const Quat& att, const Vec3& omega, const StepInputs& in) {
    const Vec3 gyro = cross(omega, diagTimes(in.inertia, omega));
    return {kHalf * (att * Quat::pure(omega)), diagTimes(in.inverseInertia, in.torque - gyro)};
}

/// Right-hand side of the equations of motion at state `s`.
inline Derivative derivative(const BodyState& s, const StepInputs& in) {
    // Intermediate RK4 attitudes drift off unit length by O(dt^2); rotating the force with the
    // unnormalised quaternion would scale it by that and cost the translation its fourth order.
    const Vec3 inertialForce = rotate(normalised(s.att), in.force);
    const RotationRate r = rotationRate(s.att, s.omega, in);
    return {s.vel, inertialForce * in.inverseMass, r.datt, r.domega};
}

/// The state `s` moved along the rate `d` for `h` [s], as an RK4 stage needs it.
inline BodyState advanced(const BodyState& s, const Derivative& d, double h) {
    return {s.pos + d.dpos * h, s.vel + d.dvel * h, s.att + d.datt * h, s.omega + d.domega * h};
}

/// One classical RK4 step of `dt` [s] for translation and rotation together; the attitude is
/// brought back to unit length afterwards.
__attribute__((noinline)) void integrateRk4(BodyState& s, const StepInputs& in, double dt) {
    const double halfDt = kHalf * dt;
    const Derivative k1 = derivative(s, in);
    const Derivative k2 = derivative(advanced(s, k1, halfDt), in);
    const Derivative k3 = derivative(advanced(s, k2, halfDt), in);
    const Derivative k4 = derivative(advanced(s, k3, dt), in);
    const double edge = kRk4EdgeWeight * dt;
    const double middle = kRk4MiddleWeight * dt;
    s.pos += (k1.dpos + k4.dpos) * edge + (k2.dpos + k3.dpos) * middle;
    s.vel += (k1.dvel + k4.dvel) * edge + (k2.dvel + k3.dvel) * middle;
    s.att = normalised(s.att + (k1.datt + k4.datt) * edge + (k2.datt + k3.datt) * middle);
    s.omega += (k1.domega + k4.domega) * edge + (k2.domega + k3.domega) * middle;
}

/// The translation of integrateRk4 for a body under no force, in fewer operations and to the
/// same bits: a zero force rotated into the inertial frame is a positive zero at every stage, so
/// the velocity only gains positive zeros and the stages' positions follow from it directly.
void coastRk4(BodyState& s, double dt) {
    const double edge = kRk4EdgeWeight * dt;
    const double middle = kRk4MiddleWeight * dt;
    // The zero is added, not left out: it is NaN for an infinite dt, as in the full step, and
    // adding a positive zero turns a negative zero velocity positive, as there. Every stage's
    // velocity after the first is this one.
    const double z = 0.0 * dt;
    const Vec3 moved{s.vel.x + z, s.vel.y + z, s.vel.z + z};
    s.pos += (s.vel + moved) * edge + (moved + moved) * middle;
    s.vel = moved;
}

/// The rotation of integrateRk4 alone, to the same bits: the translation does not feed back
/// into the attitude and the spin.
__attribute__((noinline)) void rotationRk4(BodyState& s, const StepInputs& in, double dt) {
    const double halfDt = kHalf * dt;
    const double edge = kRk4EdgeWeight * dt;
    const double middle = kRk4MiddleWeight * dt;
    const RotationRate k1 = rotationRate(s.att, s.omega, in);
    const RotationRate k2 = rotationRate(s.att + k1.datt * halfDt, s.omega + k1.domega * halfDt, in);
    const RotationRate k3 = rotationRate(s.att + k2.datt * halfDt, s.omega + k2.domega * halfDt, in);
    const RotationRate k4 = rotationRate(s.att + k3.datt * dt, s.omega + k3.domega * dt, in);
    s.att = normalised(s.att + (k1.datt + k4.datt) * edge + (k2.datt + k3.datt) * middle);
    s.omega += (k1.domega + k4.domega) * edge + (k2.domega + k3.domega) * middle;
}

/// The rotation of integrateRk4 for a body that neither turns nor feels a torque: every rate is
/// a positive zero, so the attitude is only normalised, as the full step leaves it.
void restRk4(BodyState& s, double dt) {
    const double z = 0.0 * dt;
    s.att = normalised(s.att + Quat{z, z, z, z});
    s.omega += Vec3{z, z, z};
}

/// The translation of integrateRk4 for a body whose attitude holds still over the step, to the
/// same bits: every stage rotates the force by the same attitude, so each stage's acceleration
/// is the first one's, the second and third stages move at one velocity, and one rotation of
/// the force serves all four.
void steadyThrustRk4(BodyState& s, const StepInputs& in, double dt) {
    const double halfDt = kHalf * dt;
    const double edge = kRk4EdgeWeight * dt;
    const double middle = kRk4MiddleWeight * dt;
    const Vec3 a = rotate(normalised(s.att), in.force) * in.inverseMass;
    const Vec3 mid = s.vel + a * halfDt;
    const Vec3 end = s.vel + a * dt;
    s.pos += (s.vel + end) * edge + (mid + mid) * middle;
    s.vel += (a + a) * edge + (a + a) * middle;
}

/// True when the rotation of integrateRk4 leaves the attitude still: no spin, no torque, and an
/// inertia and a step that keep the rates at zero (an infinite moment or step makes them NaN).
bool attitudeHolds(const BodyState& s, const StepInputs& in, double dt) {
    return s.omega == Vec3{} && in.torque == Vec3{} && std::isfinite(dt) && std::isfinite(in.inertia.x) &&
           std::isfinite(in.inertia.y) && std::isfinite(in.inertia.z);
}

/// True when thruster `th` draws from tank `tankIndex`.
bool fedBy(const Thruster& th, std::size_t tankIndex) { return th.tank && *th.tank == tankIndex; }

// The thrust bookkeeping as the step uses it: the public functions below forward to these, which
// the step's own calls can have inlined, where a call to an exported function would go through
// the library's symbol table.

double thrustOf(const Thruster& th) {
    if (!(th.isp > 0.0) || !(th.maxThrust > 0.0)) {
        return 0.0;
    }
    return std::clamp(th.level, kMinLevel, kMaxLevel) * th.maxThrust;
}

double demandOn(std::span<const Thruster> thrusters, std::size_t tankIndex, double dt) {
    double demand = 0.0;
    for (const Thruster& th : thrusters) {
        if (fedBy(th, tankIndex)) {
            demand += thrustOf(th) / th.isp * dt;
        }
    }
    return demand;
}

double fractionFed(std::span<const Thruster> thrusters, std::span<const Tank> tanks, std::size_t tankIndex, double dt) {
    if (tankIndex >= tanks.size()) {
        return 0.0;
    }
    const double held = tanks[tankIndex].mass;
    if (!(held > 0.0)) {
        return 0.0;
    }
    const double demand = demandOn(thrusters, tankIndex, dt);
    return demand > held ? held / demand : 1.0;
}

/// Adds to `loads` the force and torque of the thrusters fed by tank `tankIndex`, each scaled by
/// the tank's feed `fraction`.
void addLoadsOf(std::span<const Thruster> thrusters, std::size_t tankIndex, double fraction, Loads& loads) {
    for (const Thruster& th : thrusters) {
        if (!fedBy(th, tankIndex)) {
            continue;
        }
        const Vec3 f = normalized(th.dir) * (fraction * thrustOf(th));
        loads.force += f;
        loads.torque += cross(th.pos, f);
    }
}

Loads loadsOf(std::span<const Thruster> thrusters, std::span<const Tank> tanks, double dt) {
    Loads loads;
    for (std::size_t i = 0; i < tanks.size(); ++i) {
        const double fraction = fractionFed(thrusters, tanks, i, dt);
        if (fraction == 0.0) {
            continue;
        }
        addLoadsOf(thrusters, i, fraction, loads);
    }
    return loads;
}

}  // namespace

double totalMass(const MassProperties& props, std::span<const Tank> tanks) {
    double m = props.emptyMass;
    for (const Tank& t : tanks) {
        m += t.mass;
    }
    return m;
}

Vec3 principalInertia(const MassProperties& props, double mass) { return props.pmi * mass; }

double commandedThrust(const Thruster& th) { return thrustOf(th); }

double propellantDemand(std::span<const Thruster> thrusters, std::size_t tankIndex, double dt) {
    return demandOn(thrusters, tankIndex, dt);
}

double feedFraction(std::span<const Thruster> thrusters, std::span<const Tank> tanks, std::size_t tankIndex,
                    double dt) {
    return fractionFed(thrusters, tanks, tankIndex, dt);
}

Loads thrusterLoads(std::span<const Thruster> thrusters, std::span<const Tank> tanks, double dt) {
    return loadsOf(thrusters, tanks, dt);
}

void rk4(BodyState& state, const Loads& loads, double mass, const Vec3& inertia, double dt) {
    const StepInputs in{loads.force,
                        loads.torque,
                        inverseOrZero(mass),
                        inertia,
                        {inverseOrZero(inertia.x), inverseOrZero(inertia.y), inverseOrZero(inertia.z)}};
    integrateRk4(state, in, dt);
}

StepResult step(BodyState& state, const MassProperties& props, std::span<Tank> tanks,
                std::span<const Thruster> thrusters, double dt, const Loads* applied) {
    StepResult result;
    if (!(dt > 0.0)) {
        return result;
    }

    const double startMass = totalMass(props, tanks);
    // No load at all: nothing to draw, no thrust to sum, and the translation and a body at rest
    // need neither the mass nor the inertia.
    if (thrusters.empty() && !applied) {
        result.meanMass = startMass - kHalf * result.propellantUsed;
        coastRk4(state, dt);
        if (state.omega == Vec3{}) {
            restRk4(state, dt);
            return result;
        }
        const Vec3 inertia = principalInertia(props, result.meanMass);
        const StepInputs in{
            {}, {}, 0.0, inertia, {inverseOrZero(inertia.x), inverseOrZero(inertia.y), inverseOrZero(inertia.z)}};
        rotationRk4(state, in, dt);
        return result;
    }
    // Each tank's demand once, for its thrusters' loads and its draw together: a tank's feed
    // fraction reads its own mass alone, so drawing it before the next tank's changes nothing.
    for (std::size_t i = 0; i < tanks.size(); ++i) {
        Tank& tank = tanks[i];
        if (!(tank.mass > 0.0)) {
            continue;
        }
        const double demand = demandOn(thrusters, i, dt);
        const double fraction = demand > tank.mass ? tank.mass / demand : 1.0;
        if (fraction != 0.0) {
            addLoadsOf(thrusters, i, fraction, result.loads);
        }
        if (demand > tank.mass) {
            // Set rather than subtract: the tank must end at exactly zero, not at a rounding residue.
            result.propellantUsed += tank.mass;
            tank.mass = 0.0;
        } else if (demand > 0.0) {
            result.propellantUsed += demand;
            tank.mass -= demand;
        }
    }
    if (applied) {
        result.loads.force += applied->force;
        result.loads.torque += applied->torque;
    }

    // Thrust and propellant flow are constant over the step, so the mass falls linearly and its
    // mean is the midpoint; the velocity change then differs from the exact log law only by a
    // relative (flow * dt / (2 * mean mass))^2 / 3.
    result.meanMass = startMass - kHalf * result.propellantUsed;
    const Vec3 inertia = principalInertia(props, result.meanMass);
    const StepInputs in{result.loads.force,
                        result.loads.torque,
                        inverseOrZero(result.meanMass),
                        inertia,
                        {inverseOrZero(inertia.x), inverseOrZero(inertia.y), inverseOrZero(inertia.z)}};
    // A main-engine burn turns nothing: the rotation is the one of a body at rest, and the
    // translation needs the force rotated once instead of at every stage.
    if (attitudeHolds(state, in, dt)) {
        steadyThrustRk4(state, in, dt);
        restRk4(state, dt);
        return result;
    }
    integrateRk4(state, in, dt);
    return result;
}

Vec3 angularMomentum(const BodyState& state, const Vec3& inertia) {
    return rotate(state.att, diagTimes(inertia, state.omega));
}

double rotationalEnergy(const BodyState& state, const Vec3& inertia) {
    return kHalf * dot(state.omega, diagTimes(inertia, state.omega));
}

}  // namespace vh::physics
