// The baseline vessel of the benchmarks: the least set-up that gives it a propellant resource,
// and per step only the host calls that the probe cannot do without while it rests.
#include <vesselhost/host_interface.h>

namespace {

constexpr double kTankCapacity = 0.001;  //!< [kg] the same capacity as the probe's auxiliary tank
constexpr int kModuleVersion = 1;        //!< what GetModuleVersion reports

/// A vessel that reads its rate, writes it back and refills its tank on every step.
class ReferenceVessel final : public VESSEL2 {
public:
    ReferenceVessel(OBJHANDLE hVessel, int flightmodel) : VESSEL2(hVessel, flightmodel) {}

    void clbkSetClassCaps(FILEHANDLE) override { tank_ = CreatePropellantResource(kTankCapacity); }

    void clbkPostStep(double, double, double) override {
        GetAngularVel(angVel_);
        SetAngularVel(angVel_);
        SetPropellantMass(tank_, kTankCapacity);
    }

private:
    PROPELLANT_HANDLE tank_ = nullptr;  //!< the one resource; set by clbkSetClassCaps
    VECTOR3 angVel_{0.0, 0.0, 0.0};     //!< [rad/s] work copy, re-read every step
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) { return new ReferenceVessel(hvessel, flightmodel); }

MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<ReferenceVessel*>(vessel); }

MODULE_EXPORT int GetModuleVersion() { return kModuleVersion; }
