// Lander: four descent engines on one tank, throttled in tenths by the keys = and - (X cuts
// them), and four legs that swing out or fold in on key G. It saves the legs' switch and
// angle, and the throttle, in scenario lines GEAR, GEARSTATE and THROTTLE.
#include <vesselhost/host_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kSize = 2.0;                     //!< [m] mean radius
constexpr double kEmptyMass = 2000.0;             //!< [kg]
constexpr double kTankMass = 800.0;               //!< [kg] propellant, full
constexpr double kEngineThrust = 4000.0;          //!< [N] each of the four, vacuum, unless the class config says
constexpr double kIsp = 3000.0;                   //!< [m/s] vacuum
constexpr double kThrottleStep = 0.1;             //!< level change per key press
constexpr double kLegRate = 0.25;                 //!< leg animation states per second: out in 4 s
constexpr double kLegSwing = 60.0 * kPi / 180.0;  //!< [rad] from folded to out
constexpr UINT kMesh = 0;                         //!< the one mesh, "Lander"
constexpr int kLegs = 4;

/// Where each engine and leg sits: one at each corner of the body, x and y at +-1 m.
constexpr double kCornerX[kLegs] = {1, -1, -1, 1};
constexpr double kCornerY[kLegs] = {1, 1, -1, -1};

/// `x` bounded to 0..1, and a value that is not a number (a line's "nan") as 0: NaN passes
/// std::clamp unchanged.
double unit(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }

class Lander final : public VESSEL2 {
public:
    Lander(OBJHANDLE hVessel, int flightmodel) : VESSEL2(hVessel, flightmodel) {
        for (int i = 0; i < kLegs; ++i) {
            legGroups[i] = static_cast<UINT>(i + 1);
            // Each leg swings outward about a horizontal axis through its hip at the corner.
            legSwing[i] = new MGROUP_ROTATE(kMesh, &legGroups[i], 1, VECTOR3{kCornerX[i], kCornerY[i], 0},
                                            VECTOR3{kCornerY[i], -kCornerX[i], 0}, static_cast<float>(kLegSwing));
        }
    }
    ~Lander() {
        for (MGROUP_ROTATE* t : legSwing) delete t;
    }
    Lander(const Lander&) = delete;
    Lander& operator=(const Lander&) = delete;

    void clbkSetClassCaps(FILEHANDLE) override {
        SetSize(kSize);
        SetEmptyMass(kEmptyMass);
        SetPMI(VECTOR3{1.5, 1.5, 1.0});
        AddMesh("Lander");
        PROPELLANT_HANDLE tank = CreatePropellantResource(kTankMass);
        double thrust = kEngineThrust;
        (void)GetClassConfigItem("EngineThrust", thrust);  // the class config's, when it says
        THRUSTER_HANDLE engines[kLegs];
        for (int i = 0; i < kLegs; ++i)
            engines[i] = CreateThruster(VECTOR3{kCornerX[i], kCornerY[i], -1}, VECTOR3{0, 0, 1}, thrust, tank, kIsp);
        descent = CreateThrusterGroup(engines, kLegs, THGROUP_HOVER);
        legs = CreateAnimation(0.0);
        for (MGROUP_ROTATE* t : legSwing) AddAnimationComponent(legs, 0.0, 1.0, t);
    }

    void clbkLoadStateEx(FILEHANDLE scn, void* status) override {
        char* line = nullptr;
        while (oapiReadScenario_nextline(scn, line)) {
            // GEARSTATE first: "GEAR" is a prefix of it.
            if (!std::strncmp(line, "GEARSTATE", 9))
                std::sscanf(line + 9, "%lf", &legState);
            else if (!std::strncmp(line, "GEAR", 4))
                std::sscanf(line + 4, "%d", &legsOut);
            else if (!std::strncmp(line, "THROTTLE", 8))
                std::sscanf(line + 8, "%lf", &throttle);
            else
                ParseScenarioLineEx(line, status);
        }
        legState = unit(legState);
        throttle = unit(throttle);
    }

    void clbkPostCreation() override {
        SetAnimation(legs, legState);
        SetThrusterGroupLevel(descent, throttle);
    }

    void clbkSaveState(FILEHANDLE scn) override {
        VESSEL2::clbkSaveState(scn);
        char text[32];
        std::snprintf(text, sizeof text, "%d", legsOut);
        oapiWriteScenario_string(scn, "GEAR", text);
        std::snprintf(text, sizeof text, "%0.4f", legState);
        oapiWriteScenario_string(scn, "GEARSTATE", text);
        std::snprintf(text, sizeof text, "%0.2f", GetThrusterGroupLevel(descent));
        oapiWriteScenario_string(scn, "THROTTLE", text);
    }

    void clbkPostStep(double, double simdt, double) override {
        const double target = legsOut ? 1.0 : 0.0;
        if (legState == target) return;
        const double move = kLegRate * simdt;
        legState = legsOut ? std::min(legState + move, target) : std::max(legState - move, target);
        SetAnimation(legs, legState);
    }

    int clbkConsumeBufferedKey(DWORD key, bool down, char*) override {
        if (!down) return 0;
        switch (key) {
            case OAPI_KEY_G: legsOut = !legsOut; return 1;
            case OAPI_KEY_EQUALS: return throttleTo(GetThrusterGroupLevel(descent) + kThrottleStep);
            case OAPI_KEY_MINUS: return throttleTo(GetThrusterGroupLevel(descent) - kThrottleStep);
            case OAPI_KEY_X: return throttleTo(0.0);
            default: return 0;
        }
    }

private:
    /// Sets the descent engines to `level`, kept within 0..1 and to whole tenths.
    int throttleTo(double level) {
        throttle = std::round(std::clamp(level, 0.0, 1.0) / kThrottleStep) * kThrottleStep;
        SetThrusterGroupLevel(descent, throttle);
        return 1;
    }

    UINT legGroups[kLegs] = {};           //!< the legs' groups in the mesh, 1..4
    MGROUP_ROTATE* legSwing[kLegs] = {};  //!< each leg's swing, kept for as long as the vessel
    THGROUP_HANDLE descent = nullptr;     //!< the four engines
    UINT legs = 0;                        //!< the legs' animation
    double legState = 0.0;                //!< 0 folded .. 1 out
    int legsOut = 0;                      //!< 1 while the legs are out or swinging out
    double throttle = 0.0;                //!< 0..1, the level of the descent engines
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) { return new Lander(hVessel, flightmodel); }

MODULE_EXPORT void ovcExit(VESSEL* vessel) { delete static_cast<Lander*>(vessel); }

MODULE_EXPORT int GetModuleVersion() { return 1; }
