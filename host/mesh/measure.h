// Measurements on posed meshes that tests and pictures rely on: extents,
// centroids, how flat a set of groups is, and whether faces enter a box.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/geometry.h"
#include "mesh/mesh.h"

namespace vh::mesh {

/// An axis-aligned box; empty until a point is added.
struct Box {
    Vec3 min{1.0, 1.0, 1.0};     //!< [m] lowest corner; above `max` while empty
    Vec3 max{-1.0, -1.0, -1.0};  //!< [m] highest corner

    /// True when no point has been added.
    [[nodiscard]] bool empty() const { return min.x > max.x; }
    /// Grows the box to hold `p`.
    void include(const Vec3& p);
    /// Grows the box to hold `other`.
    void include(const Box& other);
    /// [m] middle of the box.
    [[nodiscard]] Vec3 centre() const { return (min + max) * 0.5; }
    /// [m] edge lengths along x, y and z.
    [[nodiscard]] Vec3 size() const { return max - min; }
    /// The box moved inwards by `margin` [m] on every side (outwards when negative).
    [[nodiscard]] Box shrunk(double margin) const;
    /// True when `p` lies inside or on the box.
    [[nodiscard]] bool contains(const Vec3& p) const;
};

/// The smallest box around all vertices of `group`.
[[nodiscard]] Box boundingBox(const Group& group);

/// The smallest box around all vertices of the listed groups of `mesh`.
[[nodiscard]] Box boundingBox(const Mesh& mesh, std::span<const std::size_t> groups);

/// The smallest box around every vertex of `mesh`.
[[nodiscard]] Box boundingBox(const Mesh& mesh);

/// [m] area-weighted centre of the group's surface; the mean vertex when it has no area.
[[nodiscard]] Vec3 centroid(const Group& group);

/// [m²] total area of the group's triangles.
[[nodiscard]] double area(const Group& group);

/// The three corners of triangle `t` of `group`.
[[nodiscard]] std::array<Vec3, 3> corners(const Group& group, const Triangle& t);

/// A least-squares plane through a point set and how far the points stray from it.
struct PlaneFit {
    Vec3 point;               //!< [m] centroid of the points, which lies on the plane
    Vec3 normal;              //!< unit normal of the plane (its sign is arbitrary)
    double maxDistance{0.0};  //!< [m] largest distance of a point from the plane
    double rmsDistance{0.0};  //!< [m] root-mean-square distance of the points from the plane
};

/// Best-fit plane of `points`; nothing when there are fewer than three or they lie on one line.
[[nodiscard]] std::optional<PlaneFit> fitPlane(std::span<const Vec3> points);

/// Best-fit plane of all vertices of the listed groups.
[[nodiscard]] std::optional<PlaneFit> fitPlane(const Mesh& mesh, std::span<const std::size_t> groups);

/// True when triangle (a, b, c) and `box` share a point (touching counts); exact separating-axis test.
[[nodiscard]] bool triangleIntersectsBox(const Vec3& a, const Vec3& b, const Vec3& c, const Box& box);

/// Number of triangles of `group` that share a point with `box`. Used against a body's bounding box
/// it tells whether a part enters the body: exactly for a box-shaped body, and for any other shape
/// conservatively (a part may be reported inside the box while it only passes the body's corners).
[[nodiscard]] std::size_t trianglesInBox(const Group& group, const Box& box);

/// [m] shortest distance from `p` to the straight line through `linePoint` along `lineDirection`.
[[nodiscard]] double distanceToLine(const Vec3& p, const Vec3& linePoint, const Vec3& lineDirection);

}  // namespace vh::mesh
