// Scenario files move between platforms: every build writes the same file for the same flight,
// byte for byte, and reads that file back to the state that wrote it. The file checked in here
// is what each build must write, so a file saved by the Windows host under wine is the one the
// Linux host reads back, and the other way round.
#include "probe_test.h"

namespace tessaron::test {
namespace {

const std::filesystem::path kFlown = "tests/fixtures/probe_flown.scn";

TEST(PortableScenario, EveryBuildWritesTheSameFileAndReadsItBackToTheSameState) {
    Sandbox sandbox;
    const auto input = sourceDir() / "tests/fixtures/probe_stowed.scn";
    Host flown;
    flown.loadModule(modulePath());
    flown.loadScenarioFile(input);
    const Vessel probe = flown.vessel("Tessaron-1");
    for (const DWORD key : {kKeyB, kKeyM, kKeyK}) ASSERT_EQ(probe.key(key, true), 1);
    // Stopped with the arrays and the spin ramp under way, at a time that is no round number.
    for (int i = 0; i < 57; ++i) flown.step(0.1);
    flown.step(1.0 / 3.0);
    flown.saveScenarioFile("flown.scn");
    ASSERT_TRUE(matchesGolden(readLines("flown.scn"), kFlown));
    ASSERT_EQ(fileBytes("flown.scn"), fileBytes(sourceDir() / kFlown)) << "line ends too";

    Host reread;
    reread.loadModule(modulePath());
    reread.loadScenarioFile(sourceDir() / kFlown);
    const Vessel back = reread.vessel("Tessaron-1");
    EXPECT_EQ(reread.simTime(), flown.simTime());
    EXPECT_EQ(reread.mjd(), flown.mjd());
    EXPECT_EQ(back.angularVelocity().x, probe.angularVelocity().x);
    EXPECT_EQ(back.angularVelocity().y, probe.angularVelocity().y);
    EXPECT_EQ(back.angularVelocity().z, probe.angularVelocity().z);
    const std::vector<double> masses = back.propellantMasses(), before = probe.propellantMasses();
    ASSERT_EQ(masses.size(), before.size());
    for (std::size_t i = 0; i < masses.size(); ++i) EXPECT_EQ(masses[i], before[i]) << "resource " << i + 1;
    const auto mechanismsBefore = mechanisms(probe);
    for (const auto& [name, m] : mechanisms(back)) {
        EXPECT_EQ(m.status, mechanismsBefore.at(name).status) << name;
        EXPECT_EQ(m.saved, mechanismsBefore.at(name).saved) << name;
        EXPECT_EQ(m.posed, m.saved) << name << ": posed at the state read";
    }
    reread.saveScenarioFile("again.scn");
    EXPECT_EQ(fileBytes("again.scn"), fileBytes(sourceDir() / kFlown));
}

}  // namespace
}  // namespace tessaron::test
