// A module that flies through the host interface alone: it throttles its main engine, reads
// back its own state and pushes itself with a force of its own, each on a key.
#include <vesselhost/host_interface.h>

#include "pilot_module.h"

namespace {

class Pilot : public VESSEL2 {
public:
    using VESSEL2::VESSEL2;

    void clbkSetClassCaps(FILEHANDLE) override {
        SetEmptyMass(pilot::kEmptyMass);
        SetPMI({pilot::kPmi, pilot::kPmi, pilot::kPmi});
        tank_ = CreatePropellantResource(pilot::kTankCapacity);
        double thrust = pilot::kMaxThrust;
        (void)GetClassConfigItem("MaxThrust", thrust);  // the class config's, when there is one
        engine_ = CreateThruster({0, 0, 0}, {0, 0, 1}, thrust, tank_, pilot::kIsp);
        main_ = CreateThrusterGroup(&engine_, 1, THGROUP_MAIN);
    }

    int clbkConsumeBufferedKey(DWORD key, bool down, char*) override {
        if (!down) return 0;
        switch (key) {
            case OAPI_KEY_T: SetThrusterGroupLevel(THGROUP_MAIN, pilot::kLevel); return 1;
            case OAPI_KEY_G: SetThrusterGroupLevel(main_, GetThrusterLevel(engine_) > 0 ? 0.0 : 1.0); return 1;
            case OAPI_KEY_F: pushing_ = !pushing_; return 1;
            case OAPI_KEY_R: turning_ = !turning_; return 1;
            case OAPI_KEY_C: {
                char callsign[16];
                double trim = 0.0;
                return GetClassConfigItem("Callsign", callsign, sizeof callsign) && !GetClassConfigItem("Trim", trim);
            }
            case OAPI_KEY_V: {
                char tooShort[4];
                return GetClassConfigItem("Callsign", tooShort, sizeof tooShort);
            }
            default: return 0;
        }
    }

    void clbkPreStep(double, double, double) override {
        if (pushing_) AddForce(pilot::kPush, pilot::kPushAt);
        if (turning_) AddForce(pilot::kPush, pilot::kTurnAt);
    }

    void clbkPostStep(double, double, double) override {
        // Read every step, so that a test sees the readings in the history.
        VECTOR3 p, v;
        MATRIX3 R;
        GetGlobalPos(p);
        GetGlobalVel(v);
        GetRotationMatrix(R);
        (void)GetMass();
        (void)GetEmptyMass();
        (void)GetPropellantMass(tank_);
        (void)GetPropellantMaxMass(tank_);
        (void)GetThrusterGroupLevel(main_);
        (void)GetThrusterGroupLevel(THGROUP_MAIN);
    }

private:
    PROPELLANT_HANDLE tank_ = nullptr;
    THRUSTER_HANDLE engine_ = nullptr;
    THGROUP_HANDLE main_ = nullptr;
    bool pushing_ = false;  //!< F toggles the push
    bool turning_ = false;  //!< R toggles the same push off the centre
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) { return new Pilot(hVessel, flightmodel); }
MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<Pilot*>(vessel); }
MODULE_EXPORT int GetModuleVersion() { return 1; }
