// Unit quaternions for rigid-body attitude. Hamilton convention (i j = k), scalar first.
// An attitude quaternion q maps body-frame vectors to the inertial frame:
// v_inertial = q (0, v_body) q*.
#pragma once

#include <algorithm>
#include <cmath>

#include "base/geometry.h"

namespace vh::physics {

/// A quaternion w + x i + y j + z k; attitudes use unit ones.
struct Quat {
    double w = 1.0;  //!< scalar part
    double x = 0.0;  //!< i component
    double y = 0.0;  //!< j component
    double z = 0.0;  //!< k component

    /// The rotation of nothing: body and inertial axes coincide.
    static constexpr Quat identity() { return {}; }
    /// The pure quaternion (0, v), as a rate or a vector is carried in products.
    static constexpr Quat pure(const Vec3& v) { return {0.0, v.x, v.y, v.z}; }

    /// Vector (imaginary) part.
    constexpr Vec3 vec() const { return {x, y, z}; }

    /// Component-wise sum, for blending integrator stages.
    constexpr Quat operator+(const Quat& o) const { return {w + o.w, x + o.x, y + o.y, z + o.z}; }
    /// Component-wise scaling, for blending integrator stages.
    constexpr Quat operator*(double s) const { return {w * s, x * s, y * s, z * s}; }
    /// Hamilton product: the rotation `o` followed by this one.
    constexpr Quat operator*(const Quat& o) const {
        return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
    }
    /// Exact equality of all four components.
    constexpr bool operator==(const Quat&) const = default;
};

/// Scaling with the factor in front.
constexpr Quat operator*(double s, const Quat& q) { return q * s; }

/// Conjugate; for a unit quaternion also the inverse rotation.
constexpr Quat conjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

/// Squared length.
constexpr double norm2(const Quat& q) { return q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z; }

/// Length.
inline double norm(const Quat& q) { return std::sqrt(norm2(q)); }

/// The quaternion scaled to unit length. A zero or non-finite length has no direction to keep,
/// so it gives the identity rather than spreading NaN into every later rotation.
inline Quat normalised(const Quat& q) {
    // Within these lengths the squares of the components stay far from underflow and overflow.
    constexpr double kShortest = 1e-100, kLongest = 1e100;
    const double n = norm(q);
    if (n > kShortest && n < kLongest) return q * (1.0 / n);
    // Outside them the squares would lose precision or overflow: divide by the largest
    // component first, which is exact enough, then normalise what is left near unit length.
    // A NaN anywhere has no direction to keep (std::max would pass over one that is not first).
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
        return Quat::identity();
    const double m = std::max({std::abs(q.w), std::abs(q.x), std::abs(q.y), std::abs(q.z)});
    if (!(m > 0.0)) return Quat::identity();
    const Quat s{q.w / m, q.x / m, q.y / m, q.z / m};
    return s * (1.0 / norm(s));
}

/// `v` rotated by the unit quaternion `q`: q (0, v) q*, in the cheaper two-cross-product form.
constexpr Vec3 rotate(const Quat& q, const Vec3& v) {
    const Vec3 u = q.vec();
    const Vec3 t = 2.0 * cross(u, v);
    return v + q.w * t + cross(u, t);
}

/// Rotation by `angle` [rad] about `axis` (right-handed). A zero axis gives the identity.
inline Quat fromAxisAngle(const Vec3& axis, double angle) {
    const Vec3 a = normalized(axis);
    if (a == Vec3{}) {
        return Quat::identity();
    }
    const double half = 0.5 * angle;
    const double s = std::sin(half);
    return {std::cos(half), a.x * s, a.y * s, a.z * s};
}

/// A unit axis and angle [rad] of a rotation.
struct AxisAngle {
    Vec3 axis{1.0, 0.0, 0.0};  //!< unit rotation axis; +x when the angle is zero
    double angle = 0.0;        //!< [rad] rotation angle in [0, pi]
};

/// Axis and angle of the unit quaternion `q`. The angle is taken in [0, pi] (q and -q are the
/// same rotation); atan2 keeps it accurate near zero and near pi, where acos would not.
inline AxisAngle toAxisAngle(const Quat& q) {
    const Quat p = q.w < 0.0 ? q * -1.0 : q;
    const double s = norm(p.vec());
    if (!(s > 0.0)) {
        return {};
    }
    return {p.vec() / s, 2.0 * std::atan2(s, p.w)};
}

/// The rotation matrix of the unit quaternion `q` (body to inertial when q is an attitude).
constexpr Mat3 toMatrix(const Quat& q) {
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Mat3 r;
    r.m = {1.0 - 2.0 * (yy + zz), 2.0 * (xy - wz), 2.0 * (xz + wy), 2.0 * (xy + wz),      1.0 - 2.0 * (xx + zz),
           2.0 * (yz - wx),       2.0 * (xz - wy), 2.0 * (yz + wx), 1.0 - 2.0 * (xx + yy)};
    return r;
}

}  // namespace vh::physics
