// A module reads items of its own class config by key.
#include <vesselhost/testing.h>

#include <string>

#include "sdk/tests/pilot_module.h"

namespace {

using vesselhost::testing::CallsInOrder;

class ClassConfigTest : public vesselhost::testing::ModuleTest {};

TEST_F(ClassConfigTest, TheModuleReadsItemsOfItsOwnClassConfigByKey) {
    const auto v = spawn("P");
    // This assertion is fatal on a mismatch, so the index below never reads an empty vector.
    ASSERT_EQ(v.thrusters().size(), 1u);
    EXPECT_EQ(v.thrusters()[0].maxThrust, pilot::kConfigThrust);
    EXPECT_EQ(press(v, "C"), 1);
    // Values are logged as text, so MaxThrust shows as "30000" here while the thruster above holds
    // it as a number.
    EXPECT_TRUE(CallsInOrder(host.calls(), {"GetClassConfigItem(key=\"MaxThrust\", result=true, value=\"30000\")",
                                            "GetClassConfigItem(key=\"Callsign\", result=true, value=\"PILOT-ONE\")",
                                            // given, but no number: not read as one
                                            "GetClassConfigItem(key=\"Trim\", result=true, value=\"level\")"}));
}

TEST_F(ClassConfigTest, ABufferTooSmallForTheItemIsMisuseAndGetsNothing) {
    // The misuse here is deliberate, so the fixture's expectation of none is turned off first.
    expectNoMisuse = false;
    const auto v = spawn("P");
    EXPECT_EQ(press(v, "V"), 0);
    ASSERT_EQ(host.misuse().size(), 1u);
    // The callsign PILOT-ONE has 9 characters, so room for 3 cannot hold it, and the message names
    // both counts.
    EXPECT_EQ(host.misuse()[0], "GetClassConfigItem with room for 3 characters of 'Callsign', which has 9");
}

}  // namespace
