// The probe's physical and propulsion make-up, handed to the host once per vessel.
// Positions and directions are in the vessel frame [m]; the main engine sits on the z axis
// and pushes along +z.
#include "QELT_Tessaron.h"

namespace {

constexpr double kSize = 0.5;                                           //!< [m] mean radius
constexpr double kEmptyMass = 700.0;                                    //!< [kg]
constexpr double kCwZPos = 0.3, kCwZNeg = 0.3, kCwX = 0.6, kCwY = 0.9;  //!< drag coefficients
constexpr VECTOR3 kCrossSections{2.71, 2.87, 3.39};                     //!< [m^2] along x, y, z
constexpr VECTOR3 kPmi{2.75, 3.16, 1.24};                               //!< principal moments of inertia
constexpr const char* kMeshName = "QELT_Tessaron";

constexpr double kMainTankMax = 570.0;     //!< [kg]
constexpr double kMainTankInitial = -1.0;  //!< the host's "full"
constexpr double kAuxTankMax = 0.001;      //!< [kg]
// A thousand times the capacity, passed on as given; the spin control refills the tank to
// its capacity on every step anyway.
constexpr double kAuxTankInitial = 1.0;  //!< [kg]
constexpr double kEfficiency = 1.0;

constexpr double kIsp = 3237.3;            //!< [m/s] every thruster
constexpr double kIspRef = 0.0;            //!< [m/s] at the reference pressure
constexpr double kPressureRef = 101400.0;  //!< [Pa]

constexpr double kMainThrust = 415.0;     //!< [N]
constexpr double kAttitudeThrust = 20.0;  //!< [N]
constexpr double kForwardThrust = 10.0;   //!< [N]

constexpr VECTOR3 kMainPos{0, 0, -1.18};
constexpr VECTOR3 kPlusZ{0, 0, 1}, kMinusZ{0, 0, -1}, kPlusY{0, 1, 0}, kMinusY{0, -1, 0};

struct ThrusterSite {
    VECTOR3 pos;  //!< [m]
    VECTOR3 dir;  //!< unit vector
};

/// Attitude thrusters 2..13: six couples, each pair 1 m either side of the origin.
constexpr ThrusterSite kAttitude[12] = {
    {{0, 1, 0}, kMinusZ}, {{0, -1, 0}, kPlusZ},   // pitch up
    {{0, 1, 0}, kPlusZ},  {{0, -1, 0}, kMinusZ},  // pitch down
    {{1, 0, 0}, kPlusZ},  {{-1, 0, 0}, kMinusZ},  // yaw left
    {{1, 0, 0}, kMinusZ}, {{-1, 0, 0}, kPlusZ},   // yaw right
    {{1, 0, 0}, kPlusY},  {{-1, 0, 0}, kMinusY},  // bank left
    {{1, 0, 0}, kMinusY}, {{-1, 0, 0}, kPlusY},   // bank right
};

/// Group types of the six attitude couples, in the order of kAttitude's pairs.
constexpr THGROUP_TYPE kAttitudeGroups[6] = {THGROUP_ATT_PITCHUP,  THGROUP_ATT_PITCHDOWN, THGROUP_ATT_YAWLEFT,
                                             THGROUP_ATT_YAWRIGHT, THGROUP_ATT_BANKLEFT,  THGROUP_ATT_BANKRIGHT};

/// Forward thrusters 14..21: two squares of four about the z axis in the plane z = -1.02.
constexpr VECTOR3 kForward[8] = {
    {-0.76, 0.76, -1.02}, {0.76, 0.76, -1.02}, {-0.76, -0.76, -1.02}, {0.76, -0.76, -1.02},
    {-0.68, 0.68, -1.02}, {0.68, 0.68, -1.02}, {-0.68, -0.68, -1.02}, {0.68, -0.68, -1.02},
};

constexpr double kMainExhaustLength = 2.0, kMainExhaustWidth = 0.1;
constexpr double kForwardExhaustLength = 1.0, kForwardExhaustWidth = 0.02;

}  // namespace

void QELT_Tessaron::clbkSetClassCaps(FILEHANDLE) {
    angVel = VECTOR3{0.0, 0.0, 0.0};

    SetSize(kSize);
    SetEmptyMass(kEmptyMass);
    SetCW(kCwZPos, kCwZNeg, kCwX, kCwY);
    SetCrossSections(kCrossSections);
    SetPMI(kPmi);
    AddMesh(kMeshName, nullptr);

    PROPELLANT_HANDLE mainTank = CreatePropellantResource(kMainTankMax, kMainTankInitial, kEfficiency);
    auxTank = CreatePropellantResource(kAuxTankMax, kAuxTankInitial, kEfficiency);

    THRUSTER_HANDLE main = CreateThruster(kMainPos, kPlusZ, kMainThrust, mainTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&main, 1, THGROUP_MAIN);
    AddExhaust(main, kMainExhaustLength, kMainExhaustWidth, nullptr);

    THRUSTER_HANDLE attitude[12];
    for (int i = 0; i < 12; ++i)
        attitude[i] =
            CreateThruster(kAttitude[i].pos, kAttitude[i].dir, kAttitudeThrust, auxTank, kIsp, kIspRef, kPressureRef);
    // One two-slot list, refilled for each couple: the host copies it during the call.
    THRUSTER_HANDLE pair[2];
    for (int g = 0; g < 6; ++g) {
        pair[0] = attitude[2 * g];
        pair[1] = attitude[2 * g + 1];
        CreateThrusterGroup(pair, 2, kAttitudeGroups[g]);
    }

    THRUSTER_HANDLE forward[8];
    for (int i = 0; i < 8; ++i)
        forward[i] = CreateThruster(kForward[i], kPlusZ, kForwardThrust, mainTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(forward, 8, THGROUP_ATT_FORWARD);
    for (THRUSTER_HANDLE th : forward) AddExhaust(th, kForwardExhaustLength, kForwardExhaustWidth, nullptr);
}
