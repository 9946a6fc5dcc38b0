/*
 * Measures triangle meshes: bounding boxes, area, centroid, best-fitting plane, overlap with a box
 * and distance to a line. Boxes grow point by point through Box::include. A plane fit sums the
 * spread of the points into a 3x3 matrix and takes its normal from symmetricEigen, while the
 * overlap test looks for an axis on which triangle and box lie apart. The functions share no
 * state, and those taking group indices skip any index out of range.
 */
#include "mesh/measure.h"

#include <algorithm>
#include <cmath>

namespace vh::mesh {
namespace {

/// Jacobi sweeps after which a 3x3 symmetric matrix has long converged in double precision.
constexpr int kJacobiSweeps = 50;
/// Off-diagonal size below which the Jacobi iteration stops.
constexpr double kJacobiTolerance = 1e-30;
/// Ratio of the two smallest spreads below which points count as lying on one line.
constexpr double kCollinearRatio = 1e-12;

/// Eigenvalues (ascending) and unit eigenvectors of a symmetric matrix, by cyclic Jacobi rotations.
void symmetricEigen(Mat3 a, std::array<double, 3>& values, std::array<Vec3, 3>& vectors) {
    // Gathers the rotations, so that its columns turn into the eigenvectors as `a` turns diagonal.
    Mat3 v = Mat3::identity();
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
        // A sum of squares: stopping below 1e-30 means that no off-diagonal entry reaches 1e-15.
        const double off = a(0, 1) * a(0, 1) + a(0, 2) * a(0, 2) + a(1, 2) * a(1, 2);
        if (off < kJacobiTolerance) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a(p, q) == 0.0) continue;
                const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
                // The smaller root of t*t + 2*theta*t - 1 = 0, which keeps the turn within 45
                // degrees. Theta 0 must give t = 1, hence `>=`: diagonal entries 2 and 2 with 1
                // beside them then become 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                Mat3 j = Mat3::identity();
                j(p, p) = c;
                j(q, q) = c;
                j(p, q) = s;
                j(q, p) = -s;
                // Zeroes a(p, q) but may refill an entry zeroed before, which is why whole sweeps
                // repeat.
                a = j.transposed() * a * j;
                v = v * j;
            }
    }
    // Sorts indices, not values, so that each value keeps its own column of `v`.
    std::array<int, 3> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&a](int l, int r) { return a(l, l) < a(r, r); });
    for (std::size_t k = 0; k < 3; ++k) {
        const int i = order[k];
        values[k] = a(i, i);
        vectors[k] = normalized(Vec3{v(0, i), v(1, i), v(2, i)});
    }
}

/// Whether the projections of the triangle and the box onto `axis` are apart.
bool separatedOn(const Vec3& axis, const std::array<Vec3, 3>& tri, const Vec3& half) {
    const double p0 = dot(axis, tri[0]), p1 = dot(axis, tri[1]), p2 = dot(axis, tri[2]);
    // The box must be centred on the origin, so that it covers -r to r. The axis need not be a
    // unit vector, as both sides scale with it; a zero axis gives 0 > 0 and separates nothing.
    const double r = half.x * std::abs(axis.x) + half.y * std::abs(axis.y) + half.z * std::abs(axis.z);
    return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
}

}  // namespace

void Box::include(const Vec3& p) {
    if (empty()) {
        min = max = p;
        return;
    }
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Box::include(const Box& other) {
    // The corners of an empty box are no points and must not stretch this one.
    if (other.empty()) return;
    include(other.min);
    include(other.max);
}

Box Box::shrunk(double margin) const {
    if (empty()) return *this;
    const Vec3 m{margin, margin, margin};
    // A margin above half an extent crosses the corners: 0 to 4 shrunk by 3 becomes 3 to 1, and
    // contains() then holds for no point.
    return Box{min + m, max - m};
}

bool Box::contains(const Vec3& p) const {
    return !empty() && p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

Box boundingBox(const Group& group) {
    Box box;
    for (const Vec3& p : group.positions) box.include(p);
    return box;
}

Box boundingBox(const Mesh& mesh, std::span<const std::size_t> groups) {
    Box box;
    for (const std::size_t g : groups)
        if (g < mesh.groups.size()) box.include(boundingBox(mesh.groups[g]));
    return box;
}

Box boundingBox(const Mesh& mesh) {
    Box box;
    for (const Group& group : mesh.groups) box.include(boundingBox(group));
    return box;
}

std::array<Vec3, 3> corners(const Group& group, const Triangle& t) {
    // The indices are not checked: each must be below positions.size().
    return {group.positions[t.v[0]], group.positions[t.v[1]], group.positions[t.v[2]]};
}

double area(const Group& group) {
    double total = 0.0;
    for (const Triangle& t : group.triangles) {
        const auto c = corners(group, t);
        total += 0.5 * norm(cross(c[1] - c[0], c[2] - c[0]));
    }
    return total;
}

Vec3 centroid(const Group& group) {
    Vec3 weighted{};
    double total = 0.0;
    for (const Triangle& t : group.triangles) {
        const auto c = corners(group, t);
        const double a = 0.5 * norm(cross(c[1] - c[0], c[2] - c[0]));
        // The triangle's own centroid times its area, so finely divided regions pull no harder:
        // areas 3 and 1 centred at x = 0 and x = 4 give x = 1.
        weighted += (c[0] + c[1] + c[2]) * (a / 3.0);
        total += a;
    }
    // Without any area the plain mean of the positions stands in, or the zero vector when there
    // are none.
    if (total > 0.0) return weighted / total;
    Vec3 sum{};
    for (const Vec3& p : group.positions) sum += p;
    return group.positions.empty() ? sum : sum / static_cast<double>(group.positions.size());
}

std::optional<PlaneFit> fitPlane(std::span<const Vec3> points) {
    if (points.size() < 3) return std::nullopt;
    Vec3 mean{};
    for (const Vec3& p : points) mean += p;
    mean = mean / static_cast<double>(points.size());
    Mat3 cov;
    cov.m.fill(0.0);
    for (const Vec3& p : points) {
        const Vec3 d = p - mean;
        const std::array<double, 3> c{d.x, d.y, d.z};
        // Left undivided by the point count, which changes neither the eigenvectors nor the ratio
        // tested below.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) cov(i, j) += c[static_cast<std::size_t>(i)] * c[static_cast<std::size_t>(j)];
    }
    std::array<double, 3> values{};
    std::array<Vec3, 3> vectors{};
    symmetricEigen(cov, values, vectors);
    // Points at x = 0, 1 and 2 on one line give spreads 0, 0 and 2, and are refused; `<=` also
    // catches points that all coincide, where both sides are 0.
    if (values[1] <= kCollinearRatio * values[2]) return std::nullopt;
    // The direction of least spread is the normal; its sign is arbitrary.
    PlaneFit fit{mean, vectors[0], 0.0, 0.0};
    double sumSquares = 0.0;
    for (const Vec3& p : points) {
        const double d = std::abs(dot(p - mean, fit.normal));
        fit.maxDistance = std::max(fit.maxDistance, d);
        sumSquares += d * d;
    }
    fit.rmsDistance = std::sqrt(sumSquares / static_cast<double>(points.size()));
    return fit;
}

std::optional<PlaneFit> fitPlane(const Mesh& mesh, std::span<const std::size_t> groups) {
    std::vector<Vec3> points;
    for (const std::size_t g : groups)
        if (g < mesh.groups.size())
            points.insert(points.end(), mesh.groups[g].positions.begin(), mesh.groups[g].positions.end());
    return fitPlane(points);
}

bool triangleIntersectsBox(const Vec3& a, const Vec3& b, const Vec3& c, const Box& box) {
    if (box.empty()) return false;
    const Vec3 centre = box.centre();
    const Vec3 half = box.size() * 0.5;
    const std::array<Vec3, 3> tri{a - centre, b - centre, c - centre};
    const std::array<Vec3, 3> edges{tri[1] - tri[0], tri[2] - tri[1], tri[0] - tri[2]};
    const std::array<Vec3, 3> boxAxes{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    for (const Vec3& axis : boxAxes)
        if (separatedOn(axis, tri, half)) return false;
    // The triangle's normal: apart on it means that the box lies wholly on one side of the
    // triangle's plane.
    if (separatedOn(cross(edges[0], edges[1]), tri, half)) return false;
    // The nine edge pairs catch what the face axes miss. An edge parallel to a box axis gives a
    // zero axis, which needs no special case.
    for (const Vec3& e : edges)
        for (const Vec3& axis : boxAxes)
            if (separatedOn(cross(e, axis), tri, half)) return false;
    return true;
}

std::size_t trianglesInBox(const Group& group, const Box& box) {
    std::size_t count = 0;
    for (const Triangle& t : group.triangles) {
        const auto c = corners(group, t);
        // Touching the box counts as being in it, since separatedOn compares strictly.
        if (triangleIntersectsBox(c[0], c[1], c[2], box)) ++count;
    }
    return count;
}

double distanceToLine(const Vec3& p, const Vec3& linePoint, const Vec3& lineDirection) {
    const Vec3 u = normalized(lineDirection);
    const Vec3 d = p - linePoint;
    // Takes away the part of `d` along the line, which needs `u` of unit length: for (3, 4, 0) and
    // the x axis, (0, 4, 0) is left and the distance is 4.
    return norm(d - u * dot(d, u));
}

}  // namespace vh::mesh
