// The fixture's check for misuse, on a module that misuses the interface.
#include <vesselhost/testing.h>

#include <string>

namespace {

class MisuseTest : public vesselhost::testing::ModuleTest {};

TEST_F(MisuseTest, NoMisuseNamesWhatTheHostRefused) {
    expectNoMisuse = false;
    const auto before = vesselhost::testing::NoMisuse(host);
    EXPECT_TRUE(before) << "no vessel, no call";
    spawn("C-1");
    const auto after = vesselhost::testing::NoMisuse(host);
    ASSERT_FALSE(after);
    EXPECT_NE(std::string(after.message()).find("1 call(s) refused by the host:\n  SetPropellantMass with a handle"),
              std::string::npos)
        << after.message();
    EXPECT_EQ(host.misuse().size(), 1u);
}

/// The same module with the call history off, as a long run has it.
class UnrecordedMisuseTest : public vesselhost::testing::ModuleTest {
protected:
    UnrecordedMisuseTest() : ModuleTest(unrecorded()) {}
    static vesselhost::Options unrecorded() {
        vesselhost::Options o;
        o.recordCalls = false;
        return o;
    }
};

TEST_F(UnrecordedMisuseTest, IsToldWithTheCallHistoryOff) {
    expectNoMisuse = false;
    spawn("C-1");
    EXPECT_EQ(host.callCount(), 0u);
    ASSERT_EQ(host.misuse().size(), 1u);
    EXPECT_EQ(host.misuse()[0].rfind("SetPropellantMass with a handle", 0), 0u) << host.misuse()[0];
    EXPECT_FALSE(vesselhost::testing::NoMisuse(host));
}

}  // namespace
