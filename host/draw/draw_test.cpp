// The drawing kit's steps of ticks and scale bars.
#include <gtest/gtest.h>

#include <limits>

#include "draw/draw.h"

namespace vh::draw {
namespace {

struct StepRow {
    double raw;         //!< the step asked for
    Rounding rounding;  //!< how to round it
    double nice;        //!< the step given
};

class NiceStep : public ::testing::TestWithParam<StepRow> {};

TEST_P(NiceStep, RoundsOntoOneTwoFive) {
    const StepRow& row = GetParam();
    EXPECT_DOUBLE_EQ(niceStep(row.raw, row.rounding), row.nice) << row.raw;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const StepRow kSteps[] = {
    {1.4, Rounding::Nearest, 1.0},    // below sqrt(2): down to 1
    {1.5, Rounding::Nearest, 2.0},    // above sqrt(2): up to 2
    {3.1, Rounding::Nearest, 2.0},    // below sqrt(10)
    {3.2, Rounding::Nearest, 5.0},    // above it
    {7.2, Rounding::Nearest, 10.0},   // above sqrt(50)
    {0.03, Rounding::Nearest, 0.02},  // the same below 1
    {1.0, Rounding::Up, 1.0},         // a nice step stays
    {1.01, Rounding::Up, 2.0},        // anything more is the next one up
    {2.01, Rounding::Up, 5.0},        // likewise
    {5.01, Rounding::Up, 10.0},       // and into the next power of ten
    {0.3, Rounding::Up, 0.5},         // the same below 1
    {0.0, Rounding::Up, 1.0},         // no range: a step that still ends a loop
    {-2.0, Rounding::Nearest, 1.0},   // nor a negative one
    {kNaN, Rounding::Up, 1.0},        // nor no number
    {kInf, Rounding::Nearest, 1.0},   // nor no end
};

INSTANTIATE_TEST_SUITE_P(Steps, NiceStep, ::testing::ValuesIn(kSteps));

}  // namespace
}  // namespace vh::draw
