// How the probe's mesh shows its three mechanisms: the MAG part swinging out, the arrays
// unfolding and swinging into place, and the rotation of the deployed arrays.
#include "QELT_Tessaron.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr UINT kMesh = 0;  //!< the vessel's one mesh

/// Degrees to radians in double precision, rounded to float only as the transform takes it.
float toAngle(double degrees) { return static_cast<float>(degrees * (kPi / 180.0)); }

// Transforms keep a pointer to their group list, not a copy, so the lists live in static storage.
UINT gMagGroups[] = {1};
UINT gArraysGroups[] = {4, 5, 6, 7, 11, 12, 13, 14};

/// One array panel's hinge: its group, a point on the hinge line [m], the axis and angle [deg].
struct PanelHinge {
    UINT group[1];   //!< the panel's mesh group, as a one-element list
    VECTOR3 ref;     //!< [m] point on the hinge line
    VECTOR3 axis;    //!< unit vector of the hinge line
    double degrees;  //!< [deg] unfolding angle
};

/// Slots 0..3: panels 1..4 of the minus-x wing; 4..7: the plus-x wing, mirrored in x.
PanelHinge gPanels[kPanelCount] = {
    {{11}, {-0.8376536, 0, 0.3754845}, {0, 1, 0}, 90}, {{12}, {-0.8532039, 0, -0.2018223}, {0, -1, 0}, 180},
    {{5}, {-0.881386, 0, 0.5572292}, {0, 1, 0}, 180},  {{4}, {-0.9124867, 0, -0.2027942}, {0, -1, 0}, 180},
    {{13}, {0.8376536, 0, 0.3754845}, {0, -1, 0}, 90}, {{14}, {0.8532039, 0, -0.2018223}, {0, 1, 0}, 180},
    {{6}, {0.881386, 0, 0.5572292}, {0, -1, 0}, 180},  {{7}, {0.9124867, 0, -0.2027942}, {0, 1, 0}, 180},
};

constexpr int kPanelsPerWing = 4;
constexpr VECTOR3 kSwingRef{0, 0, 0.3784179};
constexpr VECTOR3 kSwingAxis{-1, 0, 0};

// The three transforms that are no component's child are shared by every vessel and built
// once per load of the module, the first time a vessel needs them.
MGROUP_ROTATE* magTransform() {
    static MGROUP_ROTATE t(kMesh, gMagGroups, 1, VECTOR3{0, -0.3196391, 0.6193459}, VECTOR3{1, 0, 0}, toAngle(90));
    return &t;
}

MGROUP_ROTATE* arraysSwingTransform() {
    static MGROUP_ROTATE t(kMesh, gArraysGroups, 8, kSwingRef, kSwingAxis, toAngle(90));
    return &t;
}

MGROUP_ROTATE* arraysRotTransform() {
    static MGROUP_ROTATE t(kMesh, gArraysGroups, 8, kSwingRef, kSwingAxis, toAngle(45));
    return &t;
}

constexpr double kPanelsStart = 0.0, kPanelsEnd = 0.5;  //!< arrays state range of the unfolding
constexpr double kSwingStart = 0.55, kSwingEnd = 1.0;   //!< arrays state range of the swing

}  // namespace

void QELT_Tessaron::DefineAnimations() {
    MGROUP_ROTATE* mag = magTransform();
    animMag = CreateAnimation(0.0);
    AddAnimationComponent(animMag, 0, 1, mag, nullptr);

    animArrays = CreateAnimation(0.0);
    ANIMATIONCOMPONENT_HANDLE parent = nullptr;
    for (int i = 0; i < kPanelCount; ++i) {
        PanelHinge& p = gPanels[i];
        panelRot[i] = new MGROUP_ROTATE(kMesh, p.group, 1, p.ref, p.axis, toAngle(p.degrees));
        // Panel 1 of each wing hangs on the body; each further panel rides on the one before.
        if (i % kPanelsPerWing == 0) parent = nullptr;
        parent = AddAnimationComponent(animArrays, kPanelsStart, kPanelsEnd, panelRot[i], parent);
    }
    MGROUP_ROTATE* swing = arraysSwingTransform();
    AddAnimationComponent(animArrays, kSwingStart, kSwingEnd, swing, nullptr);

    animArraysRot = CreateAnimation(0.0);
    MGROUP_ROTATE* rot = arraysRotTransform();
    AddAnimationComponent(animArraysRot, 0, 1, rot, nullptr);
}
