// The module's entry points and the life of a vessel object.
#include "QELT_Tessaron.h"
#include "sound_kit.h"

namespace {
constexpr int kSoundOptionNumber = 7;  //!< the library option the probe switches off
constexpr int kSoundOptionOff = 0;
}  // namespace

QELT_Tessaron::QELT_Tessaron(OBJHANDLE hVessel, int flightmodel)
    : VESSEL2(hVessel, flightmodel),
      magStatus(MECH_CLOSED),
      arraysStatus(MECH_CLOSED),
      arraysRotStatus(MECH_CLOSED),
      spinStatus(SPIN_DOWN_DONE),
      // Neutral values for the fields that the callbacks set before anyone reads them.
      auxTank(nullptr),
      soundId(-1),
      angVel{0.0, 0.0, 0.0},
      animMag(0),
      animArrays(0),
      animArraysRot(0),
      magProc(0.0),
      arraysProc(0.0),
      arraysRotProc(0.0),
      panelRot{} {
    DefineAnimations();
}

QELT_Tessaron::~QELT_Tessaron() {
    for (auto*& panel : panelRot) {
        if (panel) {
            delete panel;
            panel = nullptr;
        }
    }
}

void QELT_Tessaron::clbkPostCreation() {
    soundId = ConnectToVesselSoundDLL3(GetHandle());
    // Without the library the call does nothing; the vessel works the same either way.
    (void)RequestSoundOption3(soundId, kSoundOptionNumber, kSoundOptionOff);
}

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) {
    // The ordinary derived-to-base conversion: the VESSEL part does not begin at the object's
    // own address, since the object starts with the callback table of VESSEL2.
    return new QELT_Tessaron(hvessel, flightmodel);
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    // Destroyed as a QELT_Tessaron: the host classes have no virtual destructor.
    delete static_cast<QELT_Tessaron*>(vessel);
}
