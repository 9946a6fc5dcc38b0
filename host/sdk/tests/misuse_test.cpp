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

}  // namespace
