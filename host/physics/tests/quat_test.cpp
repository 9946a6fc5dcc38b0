#include "physics/quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vh::physics {
namespace {

constexpr double kTol = 1e-12;  //!< a few ulps of unit-sized results
constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Expects two vectors equal component-wise within `tol`.
void expectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

/// A rotation given by axis and angle.
struct RotationCase {
    Vec3 axis;     //!< rotation axis, any length
    double angle;  //!< [rad] rotation angle
};

/// Rotations that cover the principal axes, an oblique axis, small and near-half-turn angles.
const std::vector<RotationCase> kRotations = {
    {{1, 0, 0}, kPi / 2}, {{0, 1, 0}, kPi / 3}, {{0, 0, 1}, -kPi / 4},
    {{1, 2, 3}, 1.234},   {{-2, 0.5, 1}, 1e-7}, {{0.3, -0.4, 0.5}, kPi - 1e-6},
};

TEST(QuatTest, BasisUnitsMultiplyByHamiltonRule) {
    const Quat i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1}, minusOne{-1, 0, 0, 0};
    EXPECT_EQ(i * j, k);
    EXPECT_EQ(j * k, i);
    EXPECT_EQ(k * i, j);
    EXPECT_EQ(j * i, k * -1.0);
    EXPECT_EQ(i * i, minusOne);
    EXPECT_EQ(i * j * k, minusOne);
}

TEST(QuatTest, RotationAgreesWithRodriguesMatrix) {
    const Vec3 v{0.7, -1.1, 2.3};
    for (const RotationCase& c : kRotations) {
        SCOPED_TRACE(c.angle);
        const Quat q = fromAxisAngle(c.axis, c.angle);
        const Mat3 r = rotation(c.axis, c.angle);
        expectNear(rotate(q, v), r * v, kTol);
        expectNear(toMatrix(q) * v, r * v, kTol);
        expectNear(rotate(conjugate(q), rotate(q, v)), v, kTol);
    }
}

TEST(QuatTest, ProductComposesRightFactorFirst) {
    const Vec3 v{1.5, 0.2, -0.9};
    for (std::size_t n = 0; n + 1 < kRotations.size(); ++n) {
        const Quat a = fromAxisAngle(kRotations[n].axis, kRotations[n].angle);
        const Quat b = fromAxisAngle(kRotations[n + 1].axis, kRotations[n + 1].angle);
        expectNear(rotate(a * b, v), rotate(a, rotate(b, v)), kTol);
    }
}

TEST(QuatTest, AxisAngleRoundTrips) {
    for (const RotationCase& c : kRotations) {
        SCOPED_TRACE(c.angle);
        const AxisAngle back = toAxisAngle(fromAxisAngle(c.axis, c.angle));
        // The angle comes back in [0, pi]; a negative one returns as the opposite axis.
        const double sign = c.angle < 0.0 ? -1.0 : 1.0;
        EXPECT_NEAR(back.angle, std::abs(c.angle), kTol);
        expectNear(back.axis, normalized(c.axis) * sign, kTol);
    }
}

TEST(QuatTest, NormalisedHasUnitLengthAndDegenerateInputGivesIdentity) {
    EXPECT_NEAR(norm(normalised(Quat{3, -4, 12, 0.5})), 1.0, kTol);
    EXPECT_EQ(normalised(Quat{0, 0, 0, 0}), Quat::identity());
    EXPECT_EQ(normalised(Quat{kNaN, 0, 0, 1}), Quat::identity());
    EXPECT_EQ(normalised(Quat{0.5, kNaN, 0.5, 0.5}), Quat::identity());
    EXPECT_EQ(normalised(Quat{0.5, 0.5, 0.5, kNaN}), Quat::identity());
    EXPECT_EQ(fromAxisAngle(Vec3{}, 1.0), Quat::identity());
}

}  // namespace
}  // namespace vh::physics
