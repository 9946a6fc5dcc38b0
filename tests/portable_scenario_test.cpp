// Scenario files move between platforms: every build writes the same file for the same flight,
// byte for byte, and reads that file back to the state that wrote it. The file checked in here
// is what each build must write, so a file saved by the Windows host under wine is the one the
// Linux host reads back, and the other way round.
#include <fstream>
#include <sstream>

#include "scenario.h"
#include "test_support.h"

namespace vh::test {
namespace {

const std::filesystem::path kFlown = "tests/fixtures/probe_flown.scn";

TEST(PortableScenario, EveryBuildWritesTheSameFileAndReadsItBackToTheSameState) {
    Sandbox sandbox;
    const auto input = sourceDir() / "tests/fixtures/probe_stowed.scn";
    Host flown;
    flown.load(readScenario(input), probeModule(), input.string());
    Vessel& probe = *flown.findVessel("Tessaron-1");
    for (const DWORD key : {kKeyB, kKeyM, kKeyK}) ASSERT_EQ(flown.key(probe, key, true), 1);
    // Stopped with the arrays and the spin ramp under way, at a time that is no round number.
    for (int i = 0; i < 57; ++i) flown.step(0.1);
    flown.step(1.0 / 3.0);
    flown.saveFile("flown.scn");
    ASSERT_TRUE(matchesGolden(readLines("flown.scn"), kFlown));
    ASSERT_EQ(fileBytes("flown.scn"), fileBytes(sourceDir() / kFlown)) << "line ends too";

    Host reread;
    reread.load(readScenario(sourceDir() / kFlown), probeModule(), kFlown.string());
    Vessel& back = *reread.findVessel("Tessaron-1");
    EXPECT_EQ(reread.simTime(), flown.simTime());
    EXPECT_EQ(reread.mjd(), flown.mjd());
    EXPECT_EQ(back.angularVelocity().x, probe.angularVelocity().x);
    EXPECT_EQ(back.angularVelocity().y, probe.angularVelocity().y);
    EXPECT_EQ(back.angularVelocity().z, probe.angularVelocity().z);
    ASSERT_EQ(back.propellants.size(), probe.propellants.size());
    for (std::size_t i = 0; i < back.propellants.size(); ++i)
        EXPECT_EQ(back.tank(i).mass, probe.tank(i).mass) << "resource " << i + 1;
    const auto before = mechanisms(flown, probe);
    for (const auto& [name, m] : mechanisms(reread, back)) {
        EXPECT_EQ(m.status, before.at(name).status) << name;
        EXPECT_EQ(m.saved, before.at(name).saved) << name;
        EXPECT_EQ(m.posed, m.saved) << name << ": posed at the state read";
    }
    reread.saveFile("again.scn");
    EXPECT_EQ(fileBytes("again.scn"), fileBytes(sourceDir() / kFlown));
}

}  // namespace
}  // namespace vh::test
