// The sanitizers the asan preset runs every test under are really on: a leak is reported when
// the process ends, and undefined behaviour stops it rather than being logged and passed over.
#include <cstdlib>
#include <limits>

#include "test_support.h"

namespace vh::test {
namespace {

int* volatile gSink = nullptr;

/// Allocates and drops the only pointer, out of line so that no register keeps it.
[[gnu::noinline]] void leakOnce() {
    gSink = new int[64];
    gSink = nullptr;
}

int overflow(int a) { return a + 1; }

TEST(SanitizerDeathTest, LeaksAreReportedAtExit) {
    EXPECT_EXIT(
        {
            for (int i = 0; i < 8; ++i) leakOnce();
            std::exit(0);
        },
        [](int status) { return !::testing::ExitedWithCode(0)(status); }, "LeakSanitizer: detected memory leaks");
}

TEST(SanitizerDeathTest, UndefinedBehaviourStopsTheProcess) {
    volatile int big = std::numeric_limits<int>::max();
    EXPECT_DEATH(gSink = new int[overflow(big)], "signed integer overflow");
}

}  // namespace
}  // namespace vh::test
