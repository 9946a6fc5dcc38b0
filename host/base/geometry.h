// Small fixed-size vector and rigid-transform types for the host's animation poses,
// physics and mesh work. Value types only; no allocation.
//
// Room: base. Uses: nothing.
#pragma once

#include <array>
#include <cmath>

namespace vh {

/// A 3-vector of doubles (positions [m], directions, rates [rad/s]).
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(double s) const { return {x / s, y / s, z / s}; }
    constexpr Vec3& operator+=(const Vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr Vec3& operator-=(const Vec3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr bool operator==(const Vec3&) const = default;
};

constexpr Vec3 operator*(double s, const Vec3& v) { return v * s; }
constexpr double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vec3& v) { return std::sqrt(dot(v, v)); }
inline Vec3 normalized(const Vec3& v) {
    const double n = norm(v);
    return n > 0.0 ? v / n : Vec3{};
}

/// A 3x3 matrix, row-major.
struct Mat3 {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    static constexpr Mat3 identity() { return {}; }
    constexpr double operator()(int r, int c) const { return m[static_cast<std::size_t>(r * 3 + c)]; }
    constexpr double& operator()(int r, int c) { return m[static_cast<std::size_t>(r * 3 + c)]; }

    constexpr Vec3 operator*(const Vec3& v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    constexpr Mat3 operator*(const Mat3& o) const {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += (*this)(i, k) * o(k, j);
                r(i, j) = s;
            }
        return r;
    }
    constexpr Mat3 transposed() const {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r(i, j) = (*this)(j, i);
        return r;
    }
};

/// Rotation by `angle` [rad] about the unit vector `axis` (right-handed, Rodrigues). A zero
/// axis names no direction and gives the identity, as in physics/quat.h.
inline Mat3 rotation(const Vec3& axis, double angle) {
    const Vec3 a = normalized(axis);
    // Rodrigues' formula with a zero axis would scale by cos(angle) instead of turning.
    if (a == Vec3{}) return Mat3::identity();
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    Mat3 r;
    r.m = {t * a.x * a.x + c,       t * a.x * a.y - s * a.z, t * a.x * a.z + s * a.y,
           t * a.x * a.y + s * a.z, t * a.y * a.y + c,       t * a.y * a.z - s * a.x,
           t * a.x * a.z - s * a.y, t * a.y * a.z + s * a.x, t * a.z * a.z + c};
    return r;
}

/// A rigid transform p -> R p + t.
struct Affine {
    Mat3 r;    //!< rotation part
    Vec3 t{};  //!< [m] translation part

    static Affine identity() { return {}; }
    /// Rotation by `angle` about the axis line through `ref` along `axis`.
    static Affine rotationAbout(const Vec3& ref, const Vec3& axis, double angle) {
        Affine a;
        a.r = rotation(axis, angle);
        a.t = ref - a.r * ref;
        return a;
    }
    Vec3 apply(const Vec3& p) const { return r * p + t; }
    Vec3 applyDirection(const Vec3& d) const { return r * d; }
    /// This transform applied after `inner`.
    Affine operator*(const Affine& inner) const { return {r * inner.r, r * inner.t + t}; }
};

}  // namespace vh
