// Beacon: a small buoy with one tank, one engine and a lamp that turns while it is switched on
// (key L). It saves the lamp's switch and angle in two scenario lines, LAMP and LAMPANGLE.
#include <vesselhost/host_interface.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kSize = 1.0;          //!< [m] mean radius
constexpr double kEmptyMass = 100.0;   //!< [kg]
constexpr double kTankMass = 50.0;     //!< [kg] propellant, full
constexpr double kThrust = 200.0;      //!< [N] main engine, vacuum
constexpr double kIsp = 2500.0;        //!< [m/s] main engine, vacuum
constexpr double kLampTurnsPerSecond = 0.5;  //!< lamp animation states per second: one turn in 2 s
constexpr UINT kBodyMesh = 0;          //!< the one mesh, "Beacon"
constexpr UINT kLampGroup = 1;         //!< the lamp's group in that mesh

class Beacon : public VESSEL2 {
public:
    Beacon(OBJHANDLE hVessel, int flightmodel)
        : VESSEL2(hVessel, flightmodel),
          lampRotation(kBodyMesh, lampGroups, 1, VECTOR3{0, 0, 0}, VECTOR3{0, 0, 1}, static_cast<float>(2 * kPi)) {}

    void clbkSetClassCaps(FILEHANDLE) override {
        SetSize(kSize);
        SetEmptyMass(kEmptyMass);
        SetPMI(VECTOR3{0.4, 0.4, 0.4});
        AddMesh("Beacon");
        PROPELLANT_HANDLE tank = CreatePropellantResource(kTankMass);
        THRUSTER_HANDLE engine = CreateThruster(VECTOR3{0, 0, -0.5}, VECTOR3{0, 0, 1}, kThrust, tank, kIsp);
        CreateThrusterGroup(&engine, 1, THGROUP_MAIN);
        lamp = CreateAnimation(0.0);
        AddAnimationComponent(lamp, 0.0, 1.0, &lampRotation);
    }

    void clbkLoadStateEx(FILEHANDLE scn, void* status) override {
        char* line = nullptr;
        while (oapiReadScenario_nextline(scn, line)) {
            // LAMPANGLE first: "LAMP" is a prefix of it.
            if (!std::strncmp(line, "LAMPANGLE", 9)) std::sscanf(line + 9, "%lf", &lampState);
            else if (!std::strncmp(line, "LAMP", 4)) std::sscanf(line + 4, "%d", &lampOn);
            else ParseScenarioLineEx(line, status);
        }
        // A turn further is the same pose (1, a save of 0.99996, stays 1); a line's "nan" or
        // "inf" is no pose at all.
        if (!std::isfinite(lampState)) lampState = 0.0;
        if (lampState < 0.0 || lampState > 1.0) lampState -= std::floor(lampState);
    }

    void clbkPostCreation() override { SetAnimation(lamp, lampState); }

    void clbkSaveState(FILEHANDLE scn) override {
        VESSEL2::clbkSaveState(scn);
        char text[32];
        std::snprintf(text, sizeof text, "%d", lampOn);
        oapiWriteScenario_string(scn, "LAMP", text);
        std::snprintf(text, sizeof text, "%0.4f", lampState);
        oapiWriteScenario_string(scn, "LAMPANGLE", text);
    }

    void clbkPostStep(double, double simdt, double) override {
        if (!lampOn) return;
        lampState += kLampTurnsPerSecond * simdt;
        lampState -= std::floor(lampState);  // a turn further is the same pose
        SetAnimation(lamp, lampState);
    }

    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override {
        // Ctrl+L is left to the host, as every key the beacon does not know.
        if (!down || key != OAPI_KEY_L || KEYMOD_CONTROL(kstate)) return 0;
        lampOn = !lampOn;
        return 1;
    }

private:
    UINT lampGroups[1] = {kLampGroup};  //!< before lampRotation, which keeps a pointer to it
    MGROUP_ROTATE lampRotation;         //!< the lamp's turn about the z axis
    UINT lamp = 0;                      //!< the lamp's animation
    double lampState = 0.0;             //!< 0..1: the lamp's angle as a fraction of a turn
    int lampOn = 0;                     //!< 1 while the lamp turns
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) { return new Beacon(hVessel, flightmodel); }

MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<Beacon*>(vessel); }

MODULE_EXPORT int GetModuleVersion() { return 1; }
