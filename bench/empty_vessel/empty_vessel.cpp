// The truly empty vessel of the benchmarks: no set-up and an empty clbkPostStep, so that its
// step is what the host itself costs per vessel.
#include <vesselhost/host_interface.h>

namespace {

constexpr int kModuleVersion = 1;  //!< what GetModuleVersion reports

class EmptyVessel final : public VESSEL2 {
public:
    EmptyVessel(OBJHANDLE hVessel, int flightmodel) : VESSEL2(hVessel, flightmodel) {}

    void clbkPostStep(double, double, double) override {}
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) { return new EmptyVessel(hvessel, flightmodel); }

MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<EmptyVessel*>(vessel); }

MODULE_EXPORT int GetModuleVersion() { return kModuleVersion; }
