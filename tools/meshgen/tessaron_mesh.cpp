#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "tessaron_probe.h"

namespace tessaron {
namespace {

using vh::Vec3;
using vh::mesh::Group;
using vh::mesh::Mesh;

/// Value of pi that the module uses for its angle conversion.
constexpr double kPi = 3.14159265358979;
/// Steps per metre of the grid that every written value is rounded to, so the file holds
/// short numbers; dividing the rounded step count by it gives the double nearest a short decimal.
constexpr double kGridStepsPerMetre = 1e7;

/// [m] half-width of the MAG boom's square section.
constexpr double kBoomHalf = 0.015;
/// [m] y of the stowed boom's far end, where the sensor starts.
constexpr double kBoomEndY = 0.70;
/// [m] half-extents of the magnetometer sensor box at the boom's tip.
constexpr Vec3 kSensorHalf{0.04, 0.04, 0.0175};

/// Segments around round parts.
constexpr int kRoundSegments = 24;
/// Rings of the antenna dish from its centre to its rim.
constexpr int kDishRings = 5;
/// [m] rim radius of the high-gain antenna dish.
constexpr double kDishRadius = 0.45;
/// [m] depth of the dish from centre to rim plane.
constexpr double kDishDepth = 0.07;
/// [m] shell thickness of the dish.
constexpr double kDishThickness = 0.015;
/// [m] z of the dish axis, on the -y face.
constexpr double kDishCentreZ = -0.35;
/// [m] how far the dish's mount stands off the -y face.
constexpr double kDishStandoff = 0.06;

/// [m] gap between the boom and each cheek of its hinge bracket.
constexpr double kCheekGap = 0.003;
/// [m] thickness of each bracket cheek along x.
constexpr double kCheekThickness = 0.012;
/// [m] half-length of each cheek along y, centred on the hinge.
constexpr double kCheekHalfLength = 0.025;
/// [m] how far the cheeks reach above the hinge line.
constexpr double kCheekAboveHinge = 0.012;

/// One station of a round profile along the z axis.
struct ProfileStation {
    double z;       //!< [m] height of the station
    double radius;  //!< [m] radius there
};
/// Main engine nozzle from its throat under the bus to its exit, a bell in three cones.
constexpr std::array<ProfileStation, 4> kNozzleProfile{
    {{kBusBottom, 0.07}, {-1.05, 0.09}, {-1.12, 0.13}, {kEngineExitZ, 0.16}}};
/// [m] x and y offsets of the two squares of forward thrusters, the same as their thrust points.
constexpr std::array<double, 2> kForwardThrusterOffsets{0.76, 0.68};
/// [m] throat radius of each forward thruster nozzle at the bus bottom.
constexpr double kForwardThroatRadius = 0.012;
/// [m] exit radius of each forward thruster nozzle.
constexpr double kForwardExitRadius = 0.025;
/// [m] z of the forward thrusters' nozzle exits; their thrust points lie halfway, at -1.02.
constexpr double kForwardExitZ = -1.04;

/// [m] half-size of the dish mount block in x and z.
constexpr double kDishMountHalf = 0.08;
/// [m] radius of the feed rod on the dish axis.
constexpr double kFeedRadius = 0.02;
/// [m] length of the feed rod from the dish's centre.
constexpr double kFeedLength = 0.285;

/// [m] x and y of the low-gain antenna's mast on the top deck, clear of the MAG boom.
constexpr Vec3 kLgaPosition{0.5, 0.5, 0.0};
/// [m] mast height above the deck.
constexpr double kLgaMastHeight = 0.3;
/// [m] mast radius.
constexpr double kLgaMastRadius = 0.015;
/// [m] radius of the patch at the mast top, at its base.
constexpr double kLgaPatchRadius = 0.07;
/// [m] radius of the patch's top face.
constexpr double kLgaPatchTopRadius = 0.05;
/// [m] height of the patch.
constexpr double kLgaPatchHeight = 0.03;

/// Collects the faces of one group, each with its own vertices so that it shades flat.
class GroupBuilder {
public:
    /// Starts an empty group named `label`.
    explicit GroupBuilder(std::string label) { group_.label = std::move(label); }

    /// Adds a planar convex polygon whose outer side faces roughly along `outward`.
    void face(std::vector<Vec3> points, const Vec3& outward) {
        Vec3 n{};
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Vec3& a = points[i];
            const Vec3& b = points[(i + 1) % points.size()];
            n += Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
        }
        if (dot(n, outward) < 0.0) {
            std::reverse(points.begin(), points.end());
            n = -n;
        }
        n = vh::normalized(n);
        const auto base = static_cast<std::uint32_t>(group_.positions.size());
        for (const Vec3& p : points) {
            group_.positions.push_back(p);
            group_.normals.push_back(n);
        }
        for (std::uint32_t i = 1; i + 1 < points.size(); ++i)
            group_.triangles.push_back({{base, base + i, base + i + 1}});
    }

    /// Adds a box with centre `c`, unit edge directions `u`, `v`, `w` (right-handed) and half-extents.
    void box(const Vec3& c, const Vec3& u, const Vec3& v, const Vec3& w, const Vec3& half) {
        auto corner = [&](double su, double sv, double sw) {
            return c + u * (su * half.x) + v * (sv * half.y) + w * (sw * half.z);
        };
        for (const double s : {-1.0, 1.0}) {
            face({corner(s, -1, -1), corner(s, 1, -1), corner(s, 1, 1), corner(s, -1, 1)}, u * s);
            face({corner(-1, s, -1), corner(1, s, -1), corner(1, s, 1), corner(-1, s, 1)}, v * s);
            face({corner(-1, -1, s), corner(1, -1, s), corner(1, 1, s), corner(-1, 1, s)}, w * s);
        }
    }

    /// Adds an axis-aligned box between corners `lo` and `hi`.
    void alignedBox(const Vec3& lo, const Vec3& hi) {
        box((lo + hi) * 0.5, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, (hi - lo) * 0.5);
    }

    /// Adds a closed truncated cone from the circle (c0, r0) to the circle (c1, r1).
    void frustum(const Vec3& c0, double r0, const Vec3& c1, double r1) {
        const Vec3 axis = vh::normalized(c1 - c0);
        // Plain names, not a structured binding: clang before 16, which the lint runs, cannot capture one.
        const auto basis = basisAround(axis);
        const Vec3 e1 = basis.first, e2 = basis.second;
        auto ring = [&](const Vec3& c, double r, int i) {
            const double a = 2.0 * kPi * i / kRoundSegments;
            return c + e1 * (r * std::cos(a)) + e2 * (r * std::sin(a));
        };
        std::vector<Vec3> cap0, cap1;
        for (int i = 0; i < kRoundSegments; ++i) {
            const double mid = 2.0 * kPi * (i + 0.5) / kRoundSegments;
            const Vec3 radial = e1 * std::cos(mid) + e2 * std::sin(mid);
            face({ring(c0, r0, i), ring(c0, r0, i + 1), ring(c1, r1, i + 1), ring(c1, r1, i)}, radial);
            cap0.push_back(ring(c0, r0, i));
            cap1.push_back(ring(c1, r1, i));
        }
        face(cap0, -axis);
        face(cap1, axis);
    }

    /// Adds a parabolic dish shell opening along `axis` from its centre `apex`.
    void dish(const Vec3& apex, const Vec3& axis, double radius, double depth, double thickness) {
        const auto basis = basisAround(axis);
        const Vec3 e1 = basis.first, e2 = basis.second;
        auto point = [&](int ring, int i, double offset) {
            const double r = radius * ring / kDishRings;
            const double a = 2.0 * kPi * i / kRoundSegments;
            const double lift = depth * (r / radius) * (r / radius) + offset;
            return apex + axis * lift + e1 * (r * std::cos(a)) + e2 * (r * std::sin(a));
        };
        for (int k = 0; k < kDishRings; ++k)
            for (int i = 0; i < kRoundSegments; ++i) {
                for (const double side : {1.0, -1.0}) {
                    const double offset = side > 0 ? 0.0 : -thickness;
                    std::vector<Vec3> quad{point(k, i, offset), point(k + 1, i, offset), point(k + 1, i + 1, offset)};
                    if (k > 0) quad.push_back(point(k, i + 1, offset));
                    face(quad, axis * side);
                }
            }
        for (int i = 0; i < kRoundSegments; ++i) {
            const double mid = 2.0 * kPi * (i + 0.5) / kRoundSegments;
            const Vec3 radial = e1 * std::cos(mid) + e2 * std::sin(mid);
            face({point(kDishRings, i, 0.0), point(kDishRings, i + 1, 0.0), point(kDishRings, i + 1, -thickness),
                  point(kDishRings, i, -thickness)},
                 radial);
        }
    }

    /// The finished group.
    Group take() { return std::move(group_); }

private:
    /// Two unit vectors perpendicular to `axis` and to each other.
    static std::pair<Vec3, Vec3> basisAround(const Vec3& axis) {
        const Vec3 helper = std::abs(axis.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
        const Vec3 e1 = vh::normalized(cross(helper, axis));
        return {e1, cross(axis, e1)};
    }

    Group group_;  //!< the group being built
};

/// A stowed panel: a thin plate whose mid-plane runs from hinge line `a` to the edge line `b` (both along y).
Group panel(const std::string& label, const Vec3& a, const Vec3& b) {
    GroupBuilder g(label);
    const Vec3 along = vh::normalized(b - a);
    const Vec3 width{0, 1, 0};
    const Vec3 thickness = cross(along, width);
    g.box((a + b) * 0.5, along, width, thickness, {norm(b - a) * 0.5, kPanelHalfWidth, kPanelThickness * 0.5});
    return g.take();
}

/// `p` mirrored in the plane x = 0.
Vec3 mirrorX(const Vec3& p) { return {-p.x, p.y, p.z}; }

/// `v` on the written grid.
double roundToGrid(double v) { return std::round(v * kGridStepsPerMetre) / kGridStepsPerMetre; }

}  // namespace

double moduleAngle(double degrees) { return static_cast<double>(static_cast<float>(degrees * (kPi / 180.0))); }

Mesh buildMesh() {
    Mesh mesh;
    mesh.groups.resize(kGroupCount);

    GroupBuilder bus("bus");
    bus.alignedBox({-kBusHalfWidth, -kBusHalfWidth, kBusBottom}, {kBusHalfWidth, kBusHalfWidth, kBusTop});
    mesh.groups[kBus] = bus.take();

    const Vec3 hinge = kMagSwing.point;
    GroupBuilder mag("mag boom");
    mag.alignedBox({-kBoomHalf, hinge.y, hinge.z - kBoomHalf}, {kBoomHalf, kBoomEndY, hinge.z + kBoomHalf});
    const Vec3 sensor{0, kBoomEndY + kSensorHalf.y, hinge.z};
    mag.alignedBox(sensor - kSensorHalf, sensor + kSensorHalf);
    mesh.groups[kMag] = mag.take();

    GroupBuilder bracket("mag hinge bracket");
    for (const double side : {-1.0, 1.0}) {
        const double inner = side * (kBoomHalf + kCheekGap), outer = side * (kBoomHalf + kCheekGap + kCheekThickness);
        bracket.alignedBox({std::min(inner, outer), hinge.y - kCheekHalfLength, kBusTop},
                           {std::max(inner, outer), hinge.y + kCheekHalfLength, hinge.z + kCheekAboveHinge});
    }
    mesh.groups[kMagBracket] = bracket.take();

    GroupBuilder engine("main engine");
    for (std::size_t i = 0; i + 1 < kNozzleProfile.size(); ++i)
        engine.frustum({0, 0, kNozzleProfile[i].z}, kNozzleProfile[i].radius, {0, 0, kNozzleProfile[i + 1].z},
                       kNozzleProfile[i + 1].radius);
    mesh.groups[kMainEngine] = engine.take();

    GroupBuilder forward("forward thrusters");
    for (const double r : kForwardThrusterOffsets)
        for (const double sx : {-1.0, 1.0})
            for (const double sy : {-1.0, 1.0})
                forward.frustum({sx * r, sy * r, kBusBottom}, kForwardThroatRadius, {sx * r, sy * r, kForwardExitZ},
                                kForwardExitRadius);
    mesh.groups[kForwardThrusters] = forward.take();

    GroupBuilder hga("high-gain antenna");
    const double mountFace = -kBusHalfWidth - kDishStandoff;
    hga.alignedBox({-kDishMountHalf, mountFace, kDishCentreZ - kDishMountHalf},
                   {kDishMountHalf, -kBusHalfWidth, kDishCentreZ + kDishMountHalf});
    const Vec3 apex{0, mountFace - kDishThickness, kDishCentreZ};
    hga.dish(apex, {0, -1, 0}, kDishRadius, kDishDepth, kDishThickness);
    hga.frustum(apex, kFeedRadius, apex + Vec3{0, -kFeedLength, 0}, kFeedRadius);
    mesh.groups[kHighGainAntenna] = hga.take();

    GroupBuilder lga("low-gain antenna");
    const Vec3 foot{kLgaPosition.x, kLgaPosition.y, kBusTop};
    const Vec3 top = foot + Vec3{0, 0, kLgaMastHeight};
    lga.frustum(foot, kLgaMastRadius, top, kLgaMastRadius);
    lga.frustum(top, kLgaPatchRadius, top + Vec3{0, 0, kLgaPatchHeight}, kLgaPatchTopRadius);
    mesh.groups[kLowGainAntenna] = lga.take();

    for (std::size_t k = 0; k < kMinusWing.size(); ++k) {
        const Vec3 a = kMinusWing[k].hinge.point;
        const Vec3 b = k + 1 < kMinusWing.size() ? kMinusWing[k + 1].hinge.point : kMinusPanel4End;
        const std::string number = std::to_string(k + 1);
        mesh.groups[kMinusWing[k].group] = panel("array minus-x panel " + number, a, b);
        mesh.groups[kPlusWing[k].group] = panel("array plus-x panel " + number, mirrorX(a), mirrorX(b));
    }

    for (Group& group : mesh.groups) {
        for (Vec3& p : group.positions) p = {roundToGrid(p.x), roundToGrid(p.y), roundToGrid(p.z)};
        for (Vec3& n : group.normals) n = {roundToGrid(n.x), roundToGrid(n.y), roundToGrid(n.z)};
    }
    return mesh;
}

std::vector<vh::Affine> referencePose(const AnimationStates& states) {
    auto fraction = [](double state, double start, double end) {
        return std::clamp((state - start) / (end - start), 0.0, 1.0);
    };
    auto turn = [](const Rotation& r, double part) {
        return vh::Affine::rotationAbout(r.point, r.axis, moduleAngle(r.degrees) * part);
    };
    std::vector<vh::Affine> pose(kGroupCount, vh::Affine::identity());
    pose[kMag] = turn(kMagSwing, fraction(states.mag, 0.0, 1.0));

    const double unfold = fraction(states.arrays, 0.0, kUnfoldEnd);
    const vh::Affine outer = turn(kArraysTurn, fraction(states.arraysRot, 0.0, 1.0)) *
                             turn(kArraysSwing, fraction(states.arrays, kSwingStart, 1.0));
    for (const Wing* wing : {&kMinusWing, &kPlusWing}) {
        vh::Affine chain = vh::Affine::identity();
        for (const Panel& p : *wing) {
            chain = chain * turn(p.hinge, unfold);
            pose[p.group] = outer * chain;
        }
    }
    return pose;
}

}  // namespace tessaron
