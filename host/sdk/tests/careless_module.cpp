// A module that misuses the host interface once per vessel: it sets the mass of a
// propellant resource that it never created.
#include <vesselhost/host_interface.h>

namespace {

class Careless : public VESSEL2 {
public:
    using VESSEL2::VESSEL2;
    void clbkSetClassCaps(FILEHANDLE) override { SetPropellantMass(nullptr, 1.0); }
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) { return new Careless(hVessel, flightmodel); }
MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<Careless*>(vessel); }
MODULE_EXPORT int GetModuleVersion() { return 1; }
