// Appending to a trace within its reserved capacity must not touch the heap, so that a run's
// step loop stays free of allocation. Counting every operator new of this test program shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "plot/trace.h"

namespace {
std::atomic<long> allocations{0};  //!< operator new calls so far, by any thread
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vh::plot {
namespace {

constexpr std::size_t kRows = 10000;  //!< a few minutes of steps

/// Whether the operator new above is the one called: under valgrind it is not, and a count that
/// stays at zero would pass the first test for nothing.
bool countsAllocations() {
    const long before = allocations.load();
    delete new volatile int(0);
    return allocations.load() > before;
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
    const long before = allocations.load();
    for (std::size_t n = 0; n < kRows; ++n) {
        const double t = static_cast<double>(n);
        trace.append({t, 0.001 * t, 570.0 - t});
    }
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(trace.rows(), kRows);
}

TEST_F(TraceAllocationTest, AppendingPastTheReservedRowsGrows) {
    Trace trace({"t[s]"});
    trace.reserve(1);
    trace.append({0.0});
    const long before = allocations.load();
    trace.append({1.0});
    EXPECT_GT(allocations.load(), before);
    EXPECT_EQ(trace.rows(), 2u);
}

}  // namespace
}  // namespace vh::plot
