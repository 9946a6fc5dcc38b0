// A vessel module that misbehaves on purpose, for the tests of how the host and vesselhost
// report a module's faults. Its scenario lines say what it does wrong:
//
//   FAULT CALLBACK KIND [TIME]   throw from CALLBACK (clbkPreStep, clbkPostStep, clbkSaveState,
//                                clbkConsumeBufferedKey, clbkPostCreation, clbkLoadStateEx, the
//                                last after reading every line) once the simulation
//                                time reaches TIME [s] (default 0): KIND "runtime" throws a
//                                std::runtime_error, "int" throws 42
//   MISUSE CALLBACK              in CALLBACK, set the mass of a propellant it does not have
//
//   SAVES N                      the count of saves so far, which each save writes one higher:
//                                a block that never reads back as it was saved
//
// Every other line goes to the host. Without these lines it is a plain vessel, until the key C
// is pressed, which starts the count of saves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <vesselhost/host_interface.h>

namespace {

class Faulty final : public VESSEL2 {
public:
    using VESSEL2::VESSEL2;

    void clbkSetClassCaps(FILEHANDLE) override {
        SetEmptyMass(kEmptyMass);
        SetSize(kSize);
    }
    void clbkLoadStateEx(FILEHANDLE scn, void* status) override {
        char* line = nullptr;
        while (oapiReadScenario_nextline(scn, line)) {
            char callback[64] = {}, kind[16] = {};
            double time = 0;
            if (std::sscanf(line, "FAULT %63s %15s %lf", callback, kind, &time) >= 2) {
                throwIn_ = callback;
                kind_ = kind;
                throwAt_ = time;
                faultLine_ = line;
            } else if (std::sscanf(line, "SAVES %d", &saves_) == 1) {
                counting_ = true;
            } else if (std::sscanf(line, "MISUSE %63s", callback) == 1) {
                misuseIn_ = callback;
                misuseLine_ = line;
            } else {
                ParseScenarioLineEx(line, status);
            }
        }
        at("clbkLoadStateEx", lastTime_);
    }
    void clbkSaveState(FILEHANDLE scn) override {
        at("clbkSaveState", lastTime_);
        VESSEL2::clbkSaveState(scn);
        if (!faultLine_.empty()) oapiWriteScenario_string(scn, "FAULT", faultLine_.c_str() + std::strlen("FAULT "));
        if (!misuseLine_.empty()) oapiWriteScenario_string(scn, "MISUSE", misuseLine_.c_str() + std::strlen("MISUSE "));
        if (counting_) oapiWriteScenario_string(scn, "SAVES", std::to_string(++saves_).c_str());
    }
    void clbkPostCreation() override { at("clbkPostCreation", lastTime_); }
    void clbkPreStep(double simt, double, double) override { at("clbkPreStep", simt); }
    void clbkPostStep(double simt, double, double) override { at("clbkPostStep", lastTime_ = simt); }
    int clbkConsumeBufferedKey(DWORD key, bool down, char*) override {
        at("clbkConsumeBufferedKey", lastTime_);
        if (key != kCountKey || !down) return 0;
        counting_ = true;
        return 1;
    }

private:
    static constexpr double kEmptyMass = 100.0;  //!< [kg]
    static constexpr double kSize = 1.0;         //!< [m]
    static constexpr DWORD kCountKey = 0x2E;     //!< scan code of C

    /// Does what the scenario asked of `callback`, at simulation time `simt` [s].
    void at(const char* callback, double simt) {
        if (misuseIn_ == callback) {
            misuseIn_.clear();  // once is enough to be counted
            SetPropellantMass(nullptr, 1.0);
        }
        if (throwIn_ != callback || simt < throwAt_) return;
        if (kind_ == "int") throw 42;
        throw std::runtime_error("beacon broke");
    }

    std::string throwIn_, kind_, misuseIn_;  //!< what to do wrong, and where
    std::string faultLine_, misuseLine_;     //!< the lines that said so, saved again
    double throwAt_ = 0.0;                   //!< [s] from when to throw
    double lastTime_ = 0.0;                  //!< [s] time of the last step seen
    bool counting_ = false;                  //!< whether saves are counted
    int saves_ = 0;                          //!< saves so far
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) { return new Faulty(hvessel, flightmodel); }
MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<Faulty*>(vessel); }
/// An export beyond the three entry points, which `check --strict` fails on.
MODULE_EXPORT int FaultyExtra() { return 0; }

/// Throws when FAULTY_VERSION_THROWS is set in the environment: an entry point outside any
/// vessel has no scenario lines to ask it.
MODULE_EXPORT int GetModuleVersion() {
    if (std::getenv("FAULTY_VERSION_THROWS")) throw 42;
    return 1;
}
