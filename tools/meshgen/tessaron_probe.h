// The QELT_Tessaron probe's mesh: its group layout, the hinge data that the
// vessel module's animations use, the generator of the mesh itself, and a
// reference pose that follows the module's chaining of the array transforms.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "mesh/mesh.h"

namespace tessaron {

/// Mesh group indices; the animations name the mechanism groups by these numbers.
enum GroupIndex : std::size_t {
    kBus = 0,               //!< the box-shaped body
    kMag = 1,               //!< magnetometer boom with its sensor
    kMainEngine = 2,        //!< main engine nozzle on the z axis
    kHighGainAntenna = 3,   //!< dish on the -y face
    kMinusPanel4 = 4,       //!< outermost panel of the minus-x wing
    kMinusPanel3 = 5,       //!< third panel of the minus-x wing
    kPlusPanel3 = 6,        //!< third panel of the plus-x wing
    kPlusPanel4 = 7,        //!< outermost panel of the plus-x wing
    kForwardThrusters = 8,  //!< the eight small nozzles under the bus
    kMagBracket = 9,        //!< the MAG hinge bracket on the top deck
    kLowGainAntenna = 10,   //!< mast with a patch on the top deck
    kMinusPanel1 = 11,      //!< innermost panel of the minus-x wing
    kMinusPanel2 = 12,      //!< second panel of the minus-x wing
    kPlusPanel1 = 13,       //!< innermost panel of the plus-x wing
    kPlusPanel2 = 14,       //!< second panel of the plus-x wing
    kGroupCount = 15,       //!< number of groups in the mesh
};

/// A rotation of mesh groups about an axis line, as one animation component applies it at full state.
struct Rotation {
    vh::Vec3 point;  //!< [m] a point of the axis line, in the mesh frame
    vh::Vec3 axis;   //!< unit direction of the axis; right-handed rotation
    double degrees;  //!< [deg] angle at the end of the component's state range
};

/// One array panel and its hinge.
struct Panel {
    std::size_t group;  //!< mesh group of the panel
    Rotation hinge;     //!< rotation about the hinge line that joins it to the bus or the previous panel
};

/// Panels of one wing, in chain order (each one's motion carries the next ones along).
using Wing = std::array<Panel, 4>;

/// The minus-x wing, panel 1 next to the bus.
inline constexpr Wing kMinusWing{{
    {kMinusPanel1, {{-0.8376536, 0.0, 0.3754845}, {0.0, 1.0, 0.0}, 90.0}},
    {kMinusPanel2, {{-0.8532039, 0.0, -0.2018223}, {0.0, -1.0, 0.0}, 180.0}},
    {kMinusPanel3, {{-0.881386, 0.0, 0.5572292}, {0.0, 1.0, 0.0}, 180.0}},
    {kMinusPanel4, {{-0.9124867, 0.0, -0.2027942}, {0.0, -1.0, 0.0}, 180.0}},
}};

/// The plus-x wing, the mirror image of the minus-x wing in x.
inline constexpr Wing kPlusWing{{
    {kPlusPanel1, {{0.8376536, 0.0, 0.3754845}, {0.0, -1.0, 0.0}, 90.0}},
    {kPlusPanel2, {{0.8532039, 0.0, -0.2018223}, {0.0, 1.0, 0.0}, 180.0}},
    {kPlusPanel3, {{0.881386, 0.0, 0.5572292}, {0.0, -1.0, 0.0}, 180.0}},
    {kPlusPanel4, {{0.9124867, 0.0, -0.2027942}, {0.0, 1.0, 0.0}, 180.0}},
}};

/// Swing-out of the MAG boom over the MAG animation.
inline constexpr Rotation kMagSwing{{0.0, -0.3196391, 0.6193459}, {1.0, 0.0, 0.0}, 90.0};
/// Swing of all eight unfolded panels over the second part of the arrays animation.
inline constexpr Rotation kArraysSwing{{0.0, 0.0, 0.3784179}, {-1.0, 0.0, 0.0}, 90.0};
/// Further turn of the deployed panels over the arrays rotation animation.
inline constexpr Rotation kArraysTurn{{0.0, 0.0, 0.3784179}, {-1.0, 0.0, 0.0}, 45.0};

/// Arrays animation state at which the panels are fully unfolded.
inline constexpr double kUnfoldEnd = 0.5;
/// Arrays animation state at which the swing starts.
inline constexpr double kSwingStart = 0.55;

/// The eight panel groups in the order the arrays swing lists them.
inline constexpr std::array<std::size_t, 8> kArrayGroups{kMinusPanel4, kMinusPanel3, kPlusPanel3, kPlusPanel4,
                                                         kMinusPanel1, kMinusPanel2, kPlusPanel1, kPlusPanel2};

/// Groups of the bus and its fixed equipment, which no animation moves.
inline constexpr std::array<std::size_t, 6> kBodyGroups{
    kBus, kMainEngine, kHighGainAntenna, kForwardThrusters, kMagBracket, kLowGainAntenna};

/// [m] half-width of the bus in x and y: its side faces lie at ±this value.
inline constexpr double kBusHalfWidth = 0.8;
/// [m] z of the bus's top deck.
inline constexpr double kBusTop = 0.6;
/// [m] z of the bus's bottom face.
inline constexpr double kBusBottom = -1.0;
/// [m] z of the main engine's nozzle exit, where its thrust acts.
inline constexpr double kEngineExitZ = -1.18;
/// [m] half-width of each panel along the hinge lines (y).
inline constexpr double kPanelHalfWidth = 0.35;
/// [m] thickness of each panel.
inline constexpr double kPanelThickness = 0.008;
/// [m] end of the outermost panel away from its hinge, stowed, minus-x wing (y = 0).
inline constexpr vh::Vec3 kMinusPanel4End{-0.9435, 0.0, 0.55};

/// Builds the probe's mesh in its stowed pose (every animation at state 0).
[[nodiscard]] vh::mesh::Mesh buildMesh();

/// States of the three animations, each from 0 (stowed) to 1 (deployed).
struct AnimationStates {
    double mag{0.0};        //!< MAG boom swing-out
    double arrays{0.0};     //!< arrays unfolding (to 0.5) and swing (from 0.55)
    double arraysRot{0.0};  //!< further turn of the deployed arrays
};

/// [rad] a component's full angle as the module hands it over: degrees times pi/180, rounded to float.
[[nodiscard]] double moduleAngle(double degrees);

/// Per-group transforms at `states`: a panel's own hinge turn first, then those of the panels before it
/// (innermost last), then the arrays swing, then the arrays turn.
[[nodiscard]] std::vector<vh::Affine> referencePose(const AnimationStates& states);

}  // namespace tessaron
