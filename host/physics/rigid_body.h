// Free-space rigid-body dynamics of one vessel: thrust from propellant-fed thrusters, Euler's
// rotational equations and a fixed-step RK4 integrator. No gravity, no drag.
//
// Frames: positions and velocities are inertial; forces, torques, thruster geometry and the
// angular velocity are in the body frame, whose origin is the centre of mass. The attitude
// quaternion maps body vectors to inertial ones. The body axes are the principal axes, and
// the inertia tensor is diag(pmi) * mass, so pmi is per unit mass [m^2].
//
// Room: physics. Uses: base.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/geometry.h"
#include "physics/quat.h"

namespace vh::physics {

/// A propellant tank.
struct Tank {
    double maxMass = 0.0;  //!< [kg] capacity
    double mass = 0.0;     //!< [kg] propellant held now; never driven below zero by step()
};

/// A thruster fixed to the body.
struct Thruster {
    Vec3 pos{};                       //!< [m] point of action, body frame, relative to the centre of mass
    Vec3 dir{0.0, 0.0, 1.0};          //!< direction of the force on the body, body frame; scaled to unit length
    double maxThrust = 0.0;           //!< [N] thrust at full level
    double level = 0.0;               //!< commanded level, clamped to 0..1
    double isp = 0.0;                 //!< [m/s] specific impulse (effective exhaust speed); <= 0 gives no thrust
    std::optional<std::size_t> tank;  //!< index of the feeding tank; none, or out of range, gives no thrust
};

/// The mass make-up apart from the propellant.
struct MassProperties {
    double emptyMass = 0.0;  //!< [kg] dry mass
    Vec3 pmi{};              //!< [m^2] principal moments of inertia per unit mass about body x, y, z
};

/// Position, velocity, attitude and spin of the body.
struct BodyState {
    Vec3 pos{};    //!< [m] centre of mass, inertial frame
    Vec3 vel{};    //!< [m/s] velocity of the centre of mass, inertial frame
    Quat att{};    //!< unit quaternion rotating body-frame vectors into the inertial frame
    Vec3 omega{};  //!< [rad/s] body-frame angular velocity
};

/// Force and torque acting on the body.
struct Loads {
    Vec3 force{};   //!< [N] body-frame force
    Vec3 torque{};  //!< [N m] body-frame torque about the centre of mass
};

/// What one step applied.
struct StepResult {
    Loads loads;                  //!< thrust loads held constant over the step, after feed limiting
    double propellantUsed = 0.0;  //!< [kg] drawn from all tanks together
    double meanMass = 0.0;        //!< [kg] mass the loads acted on: the mean of the step's start and end
};

/// [kg] Total mass: dry mass plus the propellant in all tanks.
double totalMass(const MassProperties& props, std::span<const Tank> tanks);

/// [kg m^2] Principal moments of inertia about body x, y, z for the given total mass [kg].
Vec3 principalInertia(const MassProperties& props, double mass);

/// [N] Thrust the thruster is commanded to give, before any limit of its tank.
double commandedThrust(const Thruster& th);

/// [kg] Propellant the thrusters fed by tank `tankIndex` ask for over `dt` [s] at their commanded levels.
double propellantDemand(std::span<const Thruster> thrusters, std::size_t tankIndex, double dt);

/// Share, 0..1, of its thrusters' demand over `dt` [s] that tank `tankIndex` can meet: 1 when it holds
/// enough, the held fraction when it would run dry within the step, 0 when empty.
double feedFraction(std::span<const Thruster> thrusters, std::span<const Tank> tanks, std::size_t tankIndex, double dt);

/// Body-frame force and torque of all thrusters over a step of `dt` [s], each scaled by its tank's feed
/// fraction so that no tank is asked for more than it holds.
Loads thrusterLoads(std::span<const Thruster> thrusters, std::span<const Tank> tanks, double dt);

/// Advances `state` by `dt` [s] with one classical RK4 step and draws the propellant from `tanks`.
/// Thrust, and the body-frame `applied` loads when given, are constant over the step; mass and
/// inertia are taken at the step's mean mass. A dt that is not positive (or NaN) changes nothing.
/// Allocates nothing; same inputs give the same bits.
StepResult step(BodyState& state, const MassProperties& props, std::span<Tank> tanks,
                std::span<const Thruster> thrusters, double dt, const Loads* applied = nullptr);

/// Advances `state` by `dt` [s] with the classical RK4 step of translation and rotation together,
/// under body-frame `loads` held constant, at `mass` [kg] and principal inertia `inertia`
/// [kg m^2]; the attitude is brought back to unit length afterwards. This is what step() does
/// for a body that turns or feels a torque; its shorter ways for the others give these bits.
void rk4(BodyState& state, const Loads& loads, double mass, const Vec3& inertia, double dt);

/// [kg m^2/s] Angular momentum in the inertial frame, for principal inertia `inertia` [kg m^2].
Vec3 angularMomentum(const BodyState& state, const Vec3& inertia);

/// [J] Rotational kinetic energy, for principal inertia `inertia` [kg m^2].
double rotationalEnergy(const BodyState& state, const Vec3& inertia);

}  // namespace vh::physics
