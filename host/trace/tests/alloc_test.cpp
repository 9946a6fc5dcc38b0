// Appending to a trace within its reserved capacity must not touch the heap, so that a run's
// step loop stays free of allocation. Counting every allocation of this test program shows it.
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "trace/trace.h"

namespace vh::plot {
namespace {

constexpr std::size_t kRows = 10000;  //!< a few minutes of steps

/// Whether the counting operator new is the one called: under valgrind it is not, and a count
/// that stays at zero would pass the first test for nothing.
bool countsAllocations() {
    const auto before = vh::test::heapTally().allocations;
    delete new volatile int(0);
    return vh::test::heapTally().allocations > before;
}

class TraceAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!countsAllocations()) GTEST_SKIP() << "allocations are not counted here (valgrind replaces operator new)";
    }
};

TEST_F(TraceAllocationTest, AppendingWithinTheReservedRowsDoesNotAllocate) {
    Trace trace({"t[s]", "wz[rad/s]", "main_tank[kg]"});
    trace.reserve(kRows);
    const auto before = vh::test::heapTally().allocations;
    for (std::size_t n = 0; n < kRows; ++n) {
        const double t = static_cast<double>(n);
        trace.append({t, 0.001 * t, 570.0 - t});
    }
    EXPECT_EQ(vh::test::heapTally().allocations, before);
    EXPECT_EQ(trace.rows(), kRows);
}

TEST_F(TraceAllocationTest, AppendingPastTheReservedRowsGrows) {
    Trace trace({"t[s]"});
    trace.reserve(1);
    trace.append({0.0});
    const auto before = vh::test::heapTally().allocations;
    trace.append({1.0});
    EXPECT_GT(vh::test::heapTally().allocations, before);
    EXPECT_EQ(trace.rows(), 2u);
}

}  // namespace
}  // namespace vh::plot
