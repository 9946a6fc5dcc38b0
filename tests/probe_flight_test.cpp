// A whole flight through the public API, as the real host would run it: a scenario file in,
// keys and steps, a saved file out, and that file read back into a fresh host.
#include <cmath>
#include <string>
#include <vector>

#include "probe_test.h"

namespace tessaron::test {
namespace {

constexpr double kDt = 0.1;

void stepFor(Host& host, double seconds) {
    const auto steps = static_cast<int>(std::lround(seconds / kDt));
    for (int i = 0; i < steps; ++i) host.step(kDt);
}

/// The lines of the only vessel block of a scenario file, without their indent.
std::vector<std::string> onlyVesselLines(const std::filesystem::path& file) {
    std::vector<std::string> block;
    int blocks = 0;
    bool inside = false;
    for (const std::string& line : readLines(file)) {
        if (line.rfind("BEGIN_VESSEL ", 0) == 0) {
            ++blocks;
            inside = true;
        } else if (line == "END_VESSEL") {
            inside = false;
        } else if (inside) {
            block.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    EXPECT_EQ(blocks, 1) << file;
    return block;
}

TEST(EndToEnd, DeployRotateSaveAndReloadGivesTheSameFile) {
    Sandbox sandbox;
    const auto input = sourceDir() / "tests/fixtures/probe_stowed.scn";
    {
        Host host;
        host.loadModule(modulePath());
        host.loadScenarioFile(input);
        const Vessel probe = host.vessel("Tessaron-1");
        EXPECT_EQ(probe.key(kKeyK, true), 1);
        stepFor(host, 21);
        EXPECT_EQ(probe.key(kKeyG, true), 1);
        stepFor(host, 6);
        host.saveScenarioFile("first.scn");
        EXPECT_EQ(CountCalls(host.calls(), "MISUSE"), 0u);
    }
    const auto lines = onlyVesselLines("first.scn");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "ARRAYS 1 1.0000") << "deployed and at rest";
    EXPECT_EQ(lines[lines.size() - 1], "ARRAYSROT 1 1.0000") << "rotated and at rest";
    {
        Host fresh;
        fresh.loadModule(modulePath());
        fresh.loadScenarioFile("first.scn");
        EXPECT_NEAR(fresh.simTime(), 27.0, 1e-9);
        fresh.saveScenarioFile("second.scn");
    }
    EXPECT_EQ(fileBytes("second.scn"), fileBytes("first.scn"));
}

}  // namespace
}  // namespace tessaron::test
