// The probe's committed mesh, posed by the host from the module's own animations. The vessel is
// seen through the public API alone; the mesh, its measures and its pictures are the mesh
// library's, which the generator of the mesh is built on too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <set>

#include "file_bytes.h"
#include "mesh/measure.h"
#include "mesh/mesh.h"
#include "probe_test.h"
#include "sandbox.h"
#include "tessaron_probe.h"

#if defined(TESSARON_HAVE_RENDER)
#include "png_summary.h"
#include "render/render.h"
#endif

namespace {

using tessaron::AnimationStates;
using vh::Vec3;
using vh::mesh::Box;
using vh::mesh::Mesh;

/// The committed mesh file.
const std::filesystem::path kMeshFile = TESSARON_MESH_FILE;

/// `p` mirrored in the plane x = 0.
Vec3 mirrorX(const Vec3& p) { return {-p.x, p.y, p.z}; }

/// Largest distance from a point of either set to the nearest point of the other.
double setDistance(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    auto oneWay = [](const std::vector<Vec3>& from, const std::vector<Vec3>& to) {
        double worst = 0.0;
        for (const Vec3& p : from) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const Vec3& q : to) nearest = std::min(nearest, norm(p - q));
            worst = std::max(worst, nearest);
        }
        return worst;
    };
    return std::max(oneWay(a, b), oneWay(b, a));
}

/// Largest distance between two points of the same index.
double maxDistance(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    double worst = a.size() == b.size() ? 0.0 : std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, norm(a[i] - b[i]));
    return worst;
}

/// Both wings, each with the side of x it belongs to.
const std::array<std::pair<const tessaron::Wing*, double>, 2> kWings{
    {{&tessaron::kMinusWing, -1.0}, {&tessaron::kPlusWing, 1.0}}};

/// Group indices of a wing's panels in chain order.
std::vector<std::size_t> groupsOf(const tessaron::Wing& wing) {
    std::vector<std::size_t> groups;
    for (const tessaron::Panel& p : wing) groups.push_back(p.group);
    return groups;
}

TEST(TessaronMeshFile, IsWhatTheGeneratorWritesNow) {
    vh::test::Sandbox dir;
    const auto fresh = dir.path() / "fresh.msh";
    std::string command = std::string("\"") + TESSARON_MESHGEN + "\" --output \"" + fresh.string() + "\"";
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of its command line when there are more.
    command = "\"" + command + "\"";
#endif
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string committed = vh::test::fileBytes(kMeshFile);
    ASSERT_FALSE(committed.empty()) << kMeshFile;
    EXPECT_TRUE(vh::test::fileBytes(fresh) == committed)
        << kMeshFile << " is stale: regenerate it with the target regenerate_tessaron_mesh";
}

/// A probe vessel in the host, and the committed mesh posed by that vessel's animations.
class TessaronPosed : public tessaron::test::ProbeTest {
protected:
    void SetUp() override {
        auto read = vh::mesh::readMesh(kMeshFile);
        ASSERT_TRUE(std::holds_alternative<Mesh>(read)) << std::get<vh::mesh::MeshError>(read).describe();
        mesh = std::get<Mesh>(std::move(read));
    }

    /// The host's transforms of every mesh group with the three animations at `states`.
    std::vector<vh::Affine> hostPose(const AnimationStates& states) {
        probe.setAnimationState(tessaron::test::kAnimMag, states.mag);
        probe.setAnimationState(tessaron::test::kAnimArrays, states.arrays);
        probe.setAnimationState(tessaron::test::kAnimArraysRot, states.arraysRot);
        std::vector<vh::Affine> pose;
        for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
            const vesselhost::Pose p = probe.groupPose(0, static_cast<unsigned>(g));
            const MATRIX3& m = p.rotation;
            vh::Affine a;
            a.r.m = {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
            a.t = {p.offset.x, p.offset.y, p.offset.z};
            pose.push_back(a);
        }
        return pose;
    }

    /// The mesh as the host poses it at `states`.
    Mesh posedAt(const AnimationStates& states) { return vh::mesh::posed(mesh, hostPose(states)); }

    /// The bus's box, which is the bus exactly since the bus is a box.
    [[nodiscard]] Box body() const { return vh::mesh::boundingBox(mesh.groups[tessaron::kBus]); }

    Mesh mesh;                           //!< the committed mesh, stowed
    vesselhost::Vessel probe = spawn();  //!< a probe made by the module through the host
};

TEST_F(TessaronPosed, TheVesselsOnlyMeshIsTheCommittedFile) {
    ASSERT_EQ(probe.meshes().size(), 1U);
    EXPECT_EQ(kMeshFile.stem().string(), probe.meshes()[0]);
    EXPECT_FALSE(probe.meshOffset(0).has_value());
}

TEST_F(TessaronPosed, EveryGroupTheAnimationsMoveExistsWithFaces) {
    std::set<std::size_t> moved;
    for (const auto& component : probe.animationComponents()) {
        const vesselhost::Transform& t = component.transform;
        ASSERT_NE(t.kind, -1) << "a live transform";
        EXPECT_EQ(t.mesh, 0U);
        for (const UINT g : t.groups) moved.insert(g);
    }
    EXPECT_EQ(moved, (std::set<std::size_t>{1, 4, 5, 6, 7, 11, 12, 13, 14}));
    ASSERT_EQ(mesh.groups.size(), std::size_t{tessaron::kGroupCount});
    std::set<std::string> labels;
    for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
        EXPECT_GE(mesh.groups[g].triangles.size(), 12U) << "group " << g;
        labels.insert(mesh.groups[g].label);
    }
    EXPECT_EQ(labels.size(), mesh.groups.size()) << "labels must tell the groups apart";
}

TEST_F(TessaronPosed, HostPosesEqualTheReferencePoseThePicturesUse) {
    const std::vector<AnimationStates> table{{0, 0, 0},   {0.3, 0.2, 0}, {1, 0.5, 0}, {0.7, 0.52, 0},
                                             {0, 0.8, 0}, {1, 1, 0.4},   {1, 1, 1}};
    for (const AnimationStates& s : table) {
        SCOPED_TRACE(testing::Message() << "mag " << s.mag << " arrays " << s.arrays << " rot " << s.arraysRot);
        const auto byHost = hostPose(s);
        const auto reference = tessaron::referencePose(s);
        for (std::size_t g = 0; g < byHost.size(); ++g) {
            for (std::size_t k = 0; k < 9; ++k)
                EXPECT_NEAR(byHost[g].r.m[k], reference[g].r.m[k], 1e-12) << "group " << g;
            EXPECT_NEAR(norm(byHost[g].t - reference[g].t), 0.0, 1e-12) << "group " << g;
        }
    }
}

TEST_F(TessaronPosed, EveryFaceIsWoundTowardsItsNormals) {
    for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
        const auto& group = mesh.groups[g];
        for (const auto& t : group.triangles) {
            const auto c = vh::mesh::corners(group, t);
            const Vec3 face = cross(c[1] - c[0], c[2] - c[0]);
            for (const auto v : t.v) EXPECT_GT(dot(face, group.normals[v]), 0.0) << "group " << g;
        }
    }
}

TEST_F(TessaronPosed, MainEngineEndsOnTheZAxisAtItsThrustPoint) {
    const Box engine = vh::mesh::boundingBox(mesh.groups[tessaron::kMainEngine]);
    EXPECT_NEAR(engine.min.z, -1.18, 1e-9);
    EXPECT_NEAR(engine.centre().x, 0.0, 1e-9);
    EXPECT_NEAR(engine.centre().y, 0.0, 1e-9);
    EXPECT_NEAR(engine.max.z, body().min.z, 1e-9) << "the nozzle hangs from the bus's bottom";
}

TEST_F(TessaronPosed, StowedPanelsFoldBesideTheBodyWithinItsOutlineStackedOutwards) {
    const Mesh stowed = posedAt({0, 0, 0});
    const Box bus = body();
    // Beside the body: the whole stack of four 8 mm plates with their hinge offsets fits in 15 cm.
    const double beside = 0.15;
    for (const auto& [wing, side] : kWings) {
        double lastDistance = 0.0;
        for (const tessaron::Panel& p : *wing) {
            SCOPED_TRACE(stowed.groups[p.group].label);
            const Box b = vh::mesh::boundingBox(stowed.groups[p.group]);
            const double inner = side < 0 ? bus.min.x - b.max.x : b.min.x - bus.max.x;
            const double outer = side < 0 ? bus.min.x - b.min.x : b.max.x - bus.max.x;
            EXPECT_GT(inner, 0.0) << "outside the body on its own side";
            EXPECT_LT(outer, beside) << "right beside the body";
            EXPECT_GE(b.min.y, bus.min.y);
            EXPECT_LE(b.max.y, bus.max.y);
            EXPECT_GE(b.min.z, bus.min.z);
            EXPECT_LE(b.max.z, bus.max.z);
            const auto plane = vh::mesh::fitPlane(stowed, std::vector<std::size_t>{p.group});
            ASSERT_TRUE(plane.has_value());
            EXPECT_GT(std::abs(plane->normal.x), 0.999) << "a plate of nearly constant x";
            EXPECT_LE(plane->maxDistance, tessaron::kPanelThickness / 2 + 1e-6) << "thin and flat";
            const double distance = std::abs(vh::mesh::centroid(stowed.groups[p.group]).x) - bus.max.x;
            EXPECT_GT(distance, lastDistance) << "stacked outwards in hinge order";
            lastDistance = distance;
        }
    }
}

TEST_F(TessaronPosed, EachHingeLineRunsAlongItsPanelsEdgeAndThePreviousPanelsOtherEdge) {
    // On an edge: the corners of the plate's end face lie half a thickness from the hinge line, and
    // they span the panel's whole width along the line.
    const double onEdge = tessaron::kPanelThickness / 2 + 1e-6;
    for (const auto& [wing, side] : kWings) {
        for (std::size_t k = 0; k < wing->size(); ++k) {
            const tessaron::Panel& p = (*wing)[k];
            std::vector<std::size_t> owners{p.group};
            if (k > 0) owners.push_back((*wing)[k - 1].group);
            for (const std::size_t g : owners) {
                SCOPED_TRACE(mesh.groups[p.group].label + " hinge on " + mesh.groups[g].label);
                Box along;
                for (const Vec3& v : mesh.groups[g].positions)
                    if (vh::mesh::distanceToLine(v, p.hinge.point, p.hinge.axis) <= onEdge) along.include(v);
                ASSERT_FALSE(along.empty()) << "the hinge line misses the panel";
                const Box whole = vh::mesh::boundingBox(mesh.groups[g]);
                EXPECT_NEAR(along.min.y, whole.min.y, 1e-9);
                EXPECT_NEAR(along.max.y, whole.max.y, 1e-9);
                const bool atAnEnd = std::abs(p.hinge.point.z - whole.min.z) < tessaron::kPanelThickness ||
                                     std::abs(p.hinge.point.z - whole.max.z) < tessaron::kPanelThickness;
                EXPECT_TRUE(atAnEnd) << "the hinge must lie on an end of the plate, not across it";
            }
        }
    }
}

TEST_F(TessaronPosed, PanelsStayJoinedAtTheirHingesThroughoutTheMotion) {
    for (const double arrays : {0.1, 0.25, 0.5, 0.7, 1.0}) {
        for (const double rot : {0.0, 1.0}) {
            const auto pose = hostPose({0, arrays, arrays == 1.0 ? rot : 0.0});
            for (const auto& [wing, side] : kWings)
                for (std::size_t k = 1; k < wing->size(); ++k) {
                    const tessaron::Panel& p = (*wing)[k];
                    const std::size_t previous = (*wing)[k - 1].group;
                    for (const double along : {-1.0, 1.0}) {
                        const Vec3 h = p.hinge.point + p.hinge.axis * (along * tessaron::kPanelHalfWidth);
                        EXPECT_NEAR(norm(pose[p.group].apply(h) - pose[previous].apply(h)), 0.0, 1e-9)
                            << "arrays " << arrays << ", panel group " << p.group;
                    }
                }
        }
    }
}

/// An arrays state and the direction the unfolded wings then face.
struct FlatCase {
    double arrays;  //!< arrays animation state
    Vec3 facing;    //!< expected wing plane normal (either sign)
};

TEST_F(TessaronPosed, UnfoldedWingsLieNearlyFlatAndReachAwayFromTheBody) {
    // Unfolded (0.5) the wings lie in the plane z ~ 0.378 of the swing axis and face z; the swing
    // turns them a quarter turn about the x-parallel axis, so that at 1 they face y.
    const std::vector<FlatCase> table{{0.5, {0, 0, 1}}, {1.0, {0, 1, 0}}};
    // The zigzag of hinge offsets leaves the panels within 2 cm of one plane over a 2.9 m wing.
    const double flat = 0.025;
    const Box bus = body();
    for (const FlatCase& c : table) {
        const Mesh deployed = posedAt({0, c.arrays, 0});
        for (const auto& [wing, side] : kWings) {
            SCOPED_TRACE(testing::Message() << "arrays " << c.arrays << ", wing on side " << side);
            const auto plane = vh::mesh::fitPlane(deployed, groupsOf(*wing));
            ASSERT_TRUE(plane.has_value());
            EXPECT_LT(plane->maxDistance, flat);
            EXPECT_NEAR(std::abs(dot(plane->normal, c.facing)), 1.0, 1e-3);
            double lastReach = bus.max.x;
            for (const tessaron::Panel& p : *wing) {
                const Box b = vh::mesh::boundingBox(deployed.groups[p.group]);
                const double reach = side * vh::mesh::centroid(deployed.groups[p.group]).x;
                EXPECT_GT(reach, lastReach + 0.25) << "each panel reaches further out than the one before";
                EXPECT_GT(side < 0 ? bus.min.x - b.max.x : b.min.x - bus.max.x, 0.0) << "outside the body";
                lastReach = reach;
            }
            EXPECT_GT(lastReach, 3.0) << "four panels of some 0.75 m reach over 3 m from the axis";
        }
    }
}

TEST_F(TessaronPosed, TheWingsMirrorEachOtherInX) {
    for (const AnimationStates& s :
         std::vector<AnimationStates>{{0, 0, 0}, {0, 0.3, 0}, {0, 0.5, 0}, {0, 0.8, 0}, {0, 1, 0}, {0, 1, 0.6}}) {
        const Mesh m = posedAt(s);
        for (std::size_t k = 0; k < tessaron::kMinusWing.size(); ++k) {
            const auto& minus = m.groups[tessaron::kMinusWing[k].group];
            const auto& plus = m.groups[tessaron::kPlusWing[k].group];
            std::vector<Vec3> mirrored;
            for (const Vec3& v : minus.positions) mirrored.push_back(mirrorX(v));
            EXPECT_LT(setDistance(mirrored, plus.positions), 1e-9)
                << "panel " << k + 1 << " at arrays " << s.arrays << ", rotation " << s.arraysRot;
        }
    }
}

TEST_F(TessaronPosed, NoMovingPartPassesThroughTheBody) {
    // The bus is a box, so its bounding box is its outline and the triangle-box test is exact here.
    const Box bus = body();
    std::vector<AnimationStates> table;
    for (int i = 0; i <= 40; ++i) table.push_back({i / 40.0, i / 40.0, 0});
    for (int i = 1; i <= 10; ++i) table.push_back({1, 1, i / 10.0});
    std::vector<std::size_t> moving{tessaron::kMag};
    moving.insert(moving.end(), tessaron::kArrayGroups.begin(), tessaron::kArrayGroups.end());
    for (const AnimationStates& s : table) {
        const Mesh m = posedAt(s);
        for (const std::size_t g : moving)
            EXPECT_EQ(vh::mesh::trianglesInBox(m.groups[g], bus), 0U)
                << m.groups[g].label << " at mag " << s.mag << ", arrays " << s.arrays << ", rotation " << s.arraysRot;
    }
}

TEST_F(TessaronPosed, ArraysRotationTurnsTheDeployedWingsAFurther45DegreesAboutTheSwingAxis) {
    const Mesh before = posedAt({0, 1, 0});
    const Mesh after = posedAt({0, 1, 1});
    // Worked out here rather than taken from the pose: a right-handed eighth turn about -x through
    // (0, 0, 0.3784179) takes (y, z - 0.3784179) to (c y + s (z - 0.3784179), -s y + c (z - 0.3784179)).
    const double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4), axisZ = 0.3784179;
    for (const std::size_t g : tessaron::kArrayGroups) {
        std::vector<Vec3> expected;
        for (const Vec3& v : before.groups[g].positions)
            expected.push_back({v.x, c * v.y + s * (v.z - axisZ), -s * v.y + c * (v.z - axisZ) + axisZ});
        EXPECT_LT(maxDistance(expected, after.groups[g].positions), 1e-6) << before.groups[g].label;
    }
    for (const auto& [wing, side] : kWings) {
        const auto p0 = vh::mesh::fitPlane(before, groupsOf(*wing));
        const auto p1 = vh::mesh::fitPlane(after, groupsOf(*wing));
        ASSERT_TRUE(p0 && p1);
        EXPECT_NEAR(std::acos(std::abs(dot(p0->normal, p1->normal))), std::numbers::pi / 4, 1e-3);
    }
}

TEST_F(TessaronPosed, MagBoomSwingsUpFromTheTopDeck) {
    const Box bus = body();
    const auto& hinge = tessaron::kMagSwing.point;
    const Box stowed = vh::mesh::boundingBox(posedAt({0, 0, 0}).groups[tessaron::kMag]);
    const Box deployed = vh::mesh::boundingBox(posedAt({1, 0, 0}).groups[tessaron::kMag]);
    EXPECT_GT(stowed.min.z, bus.max.z) << "lies on the top deck";
    EXPECT_LT(stowed.max.z, bus.max.z + 0.05);
    EXPECT_NEAR(stowed.min.y, hinge.y, 1e-9) << "starts at its hinge";
    EXPECT_LE(stowed.max.y, bus.max.y) << "and stays within the deck";
    // A quarter turn about +x takes the boom's far end, (stowed.max.y - hinge.y) along +y, straight up.
    const double length = stowed.max.y - hinge.y;
    EXPECT_NEAR(deployed.max.z, hinge.z + length, 0.02);
    EXPECT_NEAR(deployed.centre().y, hinge.y, 0.05) << "standing upright over its hinge";
}

#if defined(TESSARON_HAVE_RENDER)
TEST_F(TessaronPosed, APictureOfTheDeployedProbeHasItsSizeAndIsNotBlank) {
    vh::test::Sandbox dir;
    vh::render::PictureOptions options;
    options.width = 640;
    options.height = 400;
    options.title = "deployed";
    options.legend = {{"arrays", {0.2, 0.3, 0.8}, {tessaron::kArrayGroups.begin(), tessaron::kArrayGroups.end()}}};
    const auto file = dir.path() / "probe.png";
    ASSERT_EQ(vh::render::renderPng(posedAt({1, 1, 0}), options, file), std::nullopt);
    const meshtest::PngSummary s = meshtest::summarise(file);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 400);
    // Shaded faces, text and axes give many colours; the probe and its wings cover a good part.
    EXPECT_GT(s.colours, 50U);
    EXPECT_GT(s.inkedFraction, 0.08);
}
#endif

}  // namespace
