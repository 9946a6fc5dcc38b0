// The three mechanisms: their toggles, interlocks and per-step advance.
#include "QELT_Tessaron.h"

namespace {

constexpr double kMagRate = 0.5;        //!< [state/s] full travel in 2 s
constexpr double kArraysRate = 0.05;    //!< [state/s] full travel in 20 s
constexpr double kArraysRotRate = 0.2;  //!< [state/s] full travel in 5 s

/// A resting mechanism starts towards its other end; a moving one reverses.
MechStatus toggled(MechStatus s) { return s == MECH_CLOSED || s == MECH_CLOSING ? MECH_OPENING : MECH_CLOSING; }

}  // namespace

void QELT_Tessaron::ToggleMag() { magStatus = toggled(magStatus); }

void QELT_Tessaron::ToggleArrays() {
    // The arrays may not fold or unfold while their rotation is moving or out.
    if (arraysRotStatus == MECH_CLOSED) arraysStatus = toggled(arraysStatus);
}

void QELT_Tessaron::ToggleArraysRot() {
    if (arraysStatus == MECH_OPEN) arraysRotStatus = toggled(arraysRotStatus);
}

void QELT_Tessaron::AdvanceMechanism(MechStatus& status, double& state, UINT anim, double rate, double dt) const {
    if (status < MECH_CLOSING) return;
    const double d = dt * rate;
    // The end test comes before the move: the step that reaches an end leaves the status
    // moving, and the next step finds the end and brings the mechanism to rest.
    if (status == MECH_CLOSING) {
        if (state > 0.0)
            state = state - d < 0.0 ? 0.0 : state - d;
        else
            status = MECH_CLOSED;
    } else {
        if (state < 1.0)
            state = state + d > 1.0 ? 1.0 : state + d;
        else
            status = MECH_OPEN;
    }
    SetAnimation(anim, state);
}

void QELT_Tessaron::clbkPostStep(double, double simdt, double) {
    GetAngularVel(angVel);
    UpdateSpin();
    RefillAuxTank();
    AdvanceMechanism(magStatus, magProc, animMag, kMagRate, simdt);
    AdvanceMechanism(arraysStatus, arraysProc, animArrays, kArraysRate, simdt);
    AdvanceMechanism(arraysRotStatus, arraysRotProc, animArraysRot, kArraysRotRate, simdt);
}
