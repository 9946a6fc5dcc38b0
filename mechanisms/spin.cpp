// Spin about the z axis by writing the angular velocity directly, one fixed increment per
// step (not per second), and the refill of the auxiliary tank.
#include "QELT_Tessaron.h"

namespace {

constexpr double kTargetRate = 0.2;        //!< [rad/s] z rate at or above which a spin-up ends
constexpr double kRestRate = 0.0;          //!< [rad/s] z rate at or below which a spin-down ends
constexpr double kRampIncrement = 0.0001;  //!< [rad/s] change of the z rate per step
constexpr double kAuxRefill = 0.001;       //!< [kg] the auxiliary tank's capacity

}  // namespace

void QELT_Tessaron::ToggleSpin() { spinStatus = spinStatus == SPIN_DOWN_DONE ? SPINNING_UP : SPINNING_DOWN; }

void QELT_Tessaron::UpdateSpin() {
    // As with the mechanisms, the test comes before the change: the rate is never clamped.
    if (spinStatus == SPINNING_UP) {
        if (angVel.z < kTargetRate)
            angVel.z += kRampIncrement;
        else
            spinStatus = SPIN_UP_DONE;
    } else if (spinStatus == SPINNING_DOWN) {
        if (angVel.z > kRestRate)
            angVel.z -= kRampIncrement;
        else
            spinStatus = SPIN_DOWN_DONE;
    }
    SetAngularVel(angVel);
}

void QELT_Tessaron::RefillAuxTank() {
    // The attitude thrusters start every step with a full tank.
    SetPropellantMass(auxTank, kAuxRefill);
}
