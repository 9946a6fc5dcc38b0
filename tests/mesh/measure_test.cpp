#include <gtest/gtest.h>

#include <cmath>

#include "mesh/measure.h"

namespace {

using vh::Vec3;
using vh::mesh::Box;
using vh::mesh::Group;

TEST(FitPlane, RecoversATiltedPlaneAndHowFarPointsStrayFromIt) {
    // A 4x4 grid on z = 0.2 x - 0.1 y + 3, each point pushed 0.01 m off the plane along its normal in a
    // checkerboard pattern; the pattern is balanced in x and y, so the best fit is the plane itself.
    const Vec3 normal = vh::normalized({-0.2, 0.1, 1.0});
    std::vector<Vec3> points;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double x = i - 1.5, y = j - 1.5;
            const double side = (i + j) % 2 == 0 ? 1.0 : -1.0;
            points.push_back(Vec3{x, y, 0.2 * x - 0.1 * y + 3.0} + normal * (0.01 * side));
        }
    const auto fit = vh::mesh::fitPlane(points);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(std::abs(dot(fit->normal, normal)), 1.0, 1e-12);
    EXPECT_NEAR(fit->maxDistance, 0.01, 1e-12);
    EXPECT_NEAR(fit->rmsDistance, 0.01, 1e-12);
    EXPECT_NEAR(fit->point.z, 3.0, 1e-12);
}

TEST(FitPlane, GivesNothingForTooFewOrCollinearPoints) {
    const std::vector<Vec3> two{{0, 0, 0}, {1, 1, 1}};
    const std::vector<Vec3> line{{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {-1, -2, -3}};
    EXPECT_FALSE(vh::mesh::fitPlane(two).has_value());
    EXPECT_FALSE(vh::mesh::fitPlane(line).has_value());
}

/// A triangle, and whether it shares a point with the unit box [0, 1]^3.
struct BoxCase {
    const char* name;             //!< what the case shows
    std::array<Vec3, 3> corners;  //!< the triangle
    bool intersects;              //!< expected answer
};

TEST(TriangleIntersectsBox, FindsEverySeparatingAxis) {
    const Box unit{{0, 0, 0}, {1, 1, 1}};
    const std::vector<BoxCase> cases{
        {"inside", {Vec3{0.2, 0.2, 0.2}, {0.8, 0.2, 0.2}, {0.2, 0.8, 0.5}}, true},
        {"cuts through with every corner outside", {Vec3{-5, -5, 0.5}, {5, -5, 0.5}, {0, 10, 0.5}}, true},
        {"touches a face with one corner", {Vec3{1, 0.5, 0.5}, {2, 0.5, 0.5}, {2, 0.7, 0.5}}, true},
        {"beside the box along x", {Vec3{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}, false},
        {"beyond the corner, split off by its own plane", {Vec3{3.5, 0, 0}, {0, 3.5, 0}, {0, 0, 3.5}}, false},
        // 0.11 m from the box; only the cross product of an edge with a box axis separates them.
        {"split off only by an edge axis", {Vec3{-0.3, 0.6, 0.1}, {0.8, 0.9, -0.8}, {-1.0, 1.5, -0.2}}, false},
    };
    for (const BoxCase& c : cases)
        EXPECT_EQ(vh::mesh::triangleIntersectsBox(c.corners[0], c.corners[1], c.corners[2], unit), c.intersects)
            << c.name;
}

TEST(GroupMeasures, WeighTrianglesByAreaAndSpanAllVertices) {
    // Triangle one has area 2 and centre (2/3, 2/3, 0); triangle two has area 0.5 and centre (31/3, 1/3, 0).
    // Weighted: x = (2 * 2/3 + 0.5 * 31/3) / 2.5 = 2.6, y = (2 * 2/3 + 0.5 * 1/3) / 2.5 = 0.6.
    Group g;
    g.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}};
    g.normals.assign(6, {0, 0, 1});
    g.triangles = {{{0, 1, 2}}, {{3, 4, 5}}};
    EXPECT_NEAR(vh::mesh::area(g), 2.5, 1e-12);
    const Vec3 c = vh::mesh::centroid(g);
    EXPECT_NEAR(c.x, 2.6, 1e-12);
    EXPECT_NEAR(c.y, 0.6, 1e-12);
    EXPECT_EQ(c.z, 0.0);
    const Box box = vh::mesh::boundingBox(g);
    EXPECT_EQ(box.min, (Vec3{0, 0, 0}));
    EXPECT_EQ(box.max, (Vec3{11, 2, 0}));
    EXPECT_EQ(vh::mesh::trianglesInBox(g, Box{{9, -1, -1}, {12, 2, 1}}), 1U);
}

TEST(DistanceToLine, MeasuresPerpendicularToTheLine) {
    EXPECT_NEAR(vh::mesh::distanceToLine({3, 4, 5}, {0, 0, 1}, {0, 0, 2}), 5.0, 1e-12);
    EXPECT_NEAR(vh::mesh::distanceToLine({1, 1, 0}, {0, 0, 0}, {1, 1, 0}), 0.0, 1e-12);
}

}  // namespace
