// The QELT_Tessaron vessel class: a small robotic probe with a swing-out MAG part, two
// four-panel arrays that unfold and swing into place, a rotation of the deployed arrays, and
// a spin-up/spin-down about its z axis.
#pragma once

#include <cstdint>

#include <vesselhost/host_interface.h>

/// Status of one mechanism. Values outside 0..3 can come from scenario files and are kept:
/// below 2 rests, 2 closes, above 2 opens.
enum MechStatus : std::int32_t {
    MECH_CLOSED = 0,   //!< at rest at state 0
    MECH_OPEN = 1,     //!< at rest at state 1
    MECH_CLOSING = 2,  //!< moving towards state 0
    MECH_OPENING = 3,  //!< moving towards state 1
};

/// Status of the spin control.
enum SpinStatus : std::int32_t {
    SPIN_UP_DONE = 0,    //!< resting after a spin-up; holds no rate
    SPIN_DOWN_DONE = 1,  //!< resting after a spin-down, and on every new vessel
    SPINNING_UP = 2,     //!< each step raises the z rate towards the target
    SPINNING_DOWN = 3,   //!< each step lowers the z rate towards 0
};

/// Number of array panels, four per wing; slots 0..3 the minus-x wing, 4..7 the plus-x wing.
inline constexpr int kPanelCount = 8;

/// The probe. Destroyed only as itself (the host classes have no virtual destructor).
class QELT_Tessaron final : public VESSEL2 {
public:
    QELT_Tessaron(OBJHANDLE hVessel, int flightmodel);
    ~QELT_Tessaron();
    QELT_Tessaron(const QELT_Tessaron&) = delete;
    QELT_Tessaron& operator=(const QELT_Tessaron&) = delete;

    /// @name Host callbacks
    ///@{
    void clbkSetClassCaps(FILEHANDLE cfg) override;                           //!< physical and propulsion set-up
    void clbkSaveState(FILEHANDLE scn) override;                              //!< host lines, then the mechanism lines
    void clbkLoadStateEx(FILEHANDLE scn, void* status) override;              //!< mechanism lines; the rest to the host
    void clbkPostCreation() override;                                         //!< sound hookup
    void clbkPostStep(double simt, double simdt, double mjd) override;        //!< spin, refill, mechanisms
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override;  //!< the four keys
    ///@}

    /// @name Commands; each only changes a status, the next step acts on it
    ///@{
    void ToggleMag();        //!< start or reverse the MAG part
    void ToggleArrays();     //!< start or reverse the arrays, while their rotation rests closed
    void ToggleArraysRot();  //!< start or reverse the arrays rotation, while the arrays rest open
    void ToggleSpin();       //!< start a spin-up from rest, else a spin-down
    ///@}

private:
    void DefineAnimations();
    void UpdateSpin();
    void RefillAuxTank();
    /// Moves one mechanism by one step of `dt` seconds at `rate` [state/s] and poses it.
    void AdvanceMechanism(MechStatus& status, double& state, UINT anim, double rate, double dt) const;

    MechStatus magStatus;                  //!< MAG mechanism
    MechStatus arraysStatus;               //!< arrays deployment
    MechStatus arraysRotStatus;            //!< arrays rotation
    SpinStatus spinStatus;                 //!< spin control
    PROPELLANT_HANDLE auxTank;             //!< auxiliary tank feeding the attitude thrusters; set by clbkSetClassCaps
    int soundId;                           //!< identifier with the sound library, -1 when none; set by clbkPostCreation
    VECTOR3 angVel;                        //!< [rad/s] work copy of the angular velocity, re-read every step
    UINT animMag;                          //!< MAG animation
    UINT animArrays;                       //!< arrays deployment animation
    UINT animArraysRot;                    //!< arrays rotation animation
    double magProc;                        //!< MAG state, 0 closed .. 1 open
    double arraysProc;                     //!< arrays deployment state, 0 .. 1
    double arraysRotProc;                  //!< arrays rotation state, 0 .. 1
    MGROUP_ROTATE* panelRot[kPanelCount];  //!< hinge transforms of the panels, owned here
};
