// A whole flight through the host library, as the real host would run it: a scenario file
// in, keys and steps, a saved file out, and that file read back into a fresh host.
#include <fstream>
#include <map>
#include <sstream>

#include "scenario.h"
#include "test_support.h"

namespace vh::test {
namespace {

constexpr double kDt = 0.1;

// Rounds to the nearest whole number of steps: 21 / 0.1 may come out just below 210, and plain
// truncation would then drop a step.
void stepFor(Host& host, double seconds) {
    const auto steps = static_cast<int>(std::lround(seconds / kDt));
    for (int i = 0; i < steps; ++i) host.step(kDt);
}

TEST(EndToEnd, DeployRotateSaveAndReloadGivesTheSameFile) {
    Sandbox sandbox;
    const auto input = sourceDir() / "tests/fixtures/probe_stowed.scn";
    {
        // The block destroys this host before its file is read back, so nothing but the file
        // carries state over to the second one.
        Host host;
        host.load(readScenario(input), probeModule(), input.string());
        Vessel& probe = *host.findVessel("Tessaron-1");
        EXPECT_EQ(host.key(probe, kKeyK, true), 1);
        // The wait must outlast the motion that the key starts, because the saved lines are
        // expected at 1.0000.
        stepFor(host, 21);
        EXPECT_EQ(host.key(probe, kKeyG, true), 1);
        stepFor(host, 6);
        host.saveFile("first.scn");
        EXPECT_EQ(host.calls().count<call::Misuse>(), 0u);
    }
    const Scenario first = readScenario("first.scn");
    ASSERT_EQ(first.vessels.size(), 1u);
    const auto& lines = first.vessels[0].lines;
    EXPECT_EQ(lines[lines.size() - 2], "ARRAYS 1 1.0000") << "deployed and at rest";
    EXPECT_EQ(lines[lines.size() - 1], "ARRAYSROT 1 1.0000") << "rotated and at rest";
    // 210 steps and then 60 steps of 0.1 s; the tolerance is there because 0.1 has no exact binary
    // form.
    EXPECT_NEAR(first.time, 27.0, 1e-9);
    {
        Host fresh;
        fresh.load(first, probeModule(), "first.scn");
        fresh.saveFile("second.scn");
    }
    // The fresh host saved without taking a step, so a differing byte points to state lost or
    // altered in loading or saving.
    EXPECT_EQ(fileBytes("second.scn"), fileBytes("first.scn"));
}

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
    // Three vessels share class A, and B stands between the first two, so remembering just the
    // latest class would ask for A twice.
    EXPECT_EQ(asked, (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
    ASSERT_EQ(host.vessels().size(), 4u);
    EXPECT_EQ(host.vessels()[1]->className(), "B");
    EXPECT_EQ(host.vessels()[3]->className(), "A");
}

}  // namespace
}  // namespace vh::test
