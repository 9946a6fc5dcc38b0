// How the host library reads a scenario's classes: each resolved once, and one without a
// module refused with its line. The probe's own flight through a scenario is in
// probe_flight_test.cpp, on the public API.
#include <fstream>
#include <map>
#include <sstream>

#include "formats/scenario.h"
#include "test_support.h"

namespace vh::test {
namespace {

TEST(EndToEnd, AScenarioNamingAnUnknownClassIsRefusedWithItsLine) {
    Sandbox sandbox;
    const Scenario s = parseScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL X Unknown\nEND_VESSEL\n", "x.scn");
    Host host;
    EXPECT_THAT(
        [&] { host.load(s, probeModule(), "x.scn"); },
        ::testing::ThrowsMessage<ScenarioError>(::testing::StartsWith("x.scn:2: vessel 'X' of class 'Unknown'")));
}

TEST(EndToEnd, EachClassOfAScenarioIsResolvedOnce) {
    Sandbox sandbox;
    const Scenario s = parseScenario(
        "VESSELHOST-SCENARIO 1\nBEGIN_VESSEL A-1 A\nEND_VESSEL\nBEGIN_VESSEL B-1 B\nEND_VESSEL\n"
        "BEGIN_VESSEL A-2 A\nEND_VESSEL\nBEGIN_VESSEL A-3 A\nEND_VESSEL\n",
        "x.scn");
    std::map<std::string, int> asked;
    Host host;
    host.load(
        s,
        [&](const std::string& cls) {
            ++asked[cls];
            return modulePath();
        },
        "x.scn");
    EXPECT_EQ(asked, (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
    ASSERT_EQ(host.vessels().size(), 4u);
    EXPECT_EQ(host.vessels()[1]->className(), "B");
    EXPECT_EQ(host.vessels()[3]->className(), "A");
}

}  // namespace
}  // namespace vh::test
