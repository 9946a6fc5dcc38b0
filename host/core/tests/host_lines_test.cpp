// The host's own lines in a vessel's block: what a vessel saves, a reload reads back bit for bit.
#include <cmath>
#include <functional>
#include <tuple>

#include "core/internal.h"
#include "test_support.h"

namespace vh::test {
namespace {

/// The ATTITUDE line of a saved block, or nothing.
std::string attitudeLine(const std::vector<std::string>& block) {
    for (const auto& line : block)
        if (line.rfind("ATTITUDE ", 0) == 0) return line;
    return {};
}

TEST(HostLineFault, NamesTheFormOfAMalformedHostLineAndPassesEveryOtherLine) {
    const std::pair<const char*, const char*> rows[] = {
        {"ANGVEL 0 0 0.2", ""},
        {"ANGVEL 0 0 0.2x", "expected 'ANGVEL WX WY WZ'"},
        {"VEL 1O 0 0", "expected 'VEL VX VY VZ'"},
        {"POS 1 2", "expected 'POS X Y Z'"},
        {"ATTITUDE 1 0 0 0 0", "expected 'ATTITUDE W X Y Z'"},
        {"PROPELLANT 1:570 2:0.001", ""},
        {"PROPELLANT 1:570 2", "expected 'PROPELLANT N:MASS ...', not '2'"},
        {"PROPELLANT x:1", "expected 'PROPELLANT N:MASS ...', not 'x:1'"},
        {"MAG 0 0.0000", ""},  // the vessel's own
        {"FOO 1 2", ""},       // no one's, kept
        {"ANGVELS 1", ""},     // not a host key
    };
    for (const auto& [line, fault] : rows) EXPECT_EQ(hostLineFault(line), fault) << line;
}

struct AttitudeRow {
    const char* why;   //!< row
    const char* line;  //!< as read
};

void PrintTo(const AttitudeRow& r, std::ostream* os) { *os << r.why; }

class AttitudeReload : public ProbeTest, public ::testing::WithParamInterface<AttitudeRow> {};

// Found by fuzzing: a quaternion brought to unit length is seldom of length exactly 1 in
// doubles, and reading it back normalised it again, a bit away from what was saved.
TEST_P(AttitudeReload, SavesWhatItReadAfterOneNormalisation) {
    const std::vector<std::string> block = {GetParam().line};
    const auto first = host.saveState(spawn("First", &block));
    const auto second = host.saveState(spawn("Second", &first));
    EXPECT_EQ(attitudeLine(second), attitudeLine(first));
    EXPECT_NEAR(physics::norm2(host.vessels().back()->attitude()), 1.0, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(HandEdited, AttitudeReload,
                         ::testing::Values(AttitudeRow{"unit", "ATTITUDE 0.5 0.5 0.5 0.5"},
                                           AttitudeRow{"found by fuzzing", "ATTITUDE 0.5 0.4 0.5 0.5"},
                                           AttitudeRow{"far from unit", "ATTITUDE 1 2 3 4"},
                                           AttitudeRow{"zero", "ATTITUDE 0 0 0 0"},
                                           // Found by fuzzing: squared, so short a quaternion fell below the doubles'
                                           // full precision and came out of normalising a little off unit length.
                                           AttitudeRow{"far too short", "ATTITUDE 0 0 1e-160 0"},
                                           AttitudeRow{"far too long", "ATTITUDE 0 3e200 0 4e200"},
                                           AttitudeRow{"not a number", "ATTITUDE nan 0 0 1"},
                                           // Found by a CI fuzz run: a NaN after the first component was passed
                                           // over when looking for the largest one, and the attitude stayed NaN.
                                           AttitudeRow{"not a number later", "ATTITUDE 0.5 nan 0.5 0.5"},
                                           AttitudeRow{"infinite later", "ATTITUDE 0.5 0.5 -inf 0.5"}),
                         [](const auto& row) { return "Row" + std::to_string(row.index); });

// Found by a CI fuzz run: a blank line handed over in process was kept as an unknown line, and
// the next save refused the whole scenario for it.
TEST(UnknownLines, AreKeptOnlyWhereTheSaveWritesThemBackAsTheyAre) {
    Sandbox sandbox;
    Host host;
    Module& module = host.loadModule(modulePath());
    const std::vector<std::string> lines{"",         "   ",       "# a note",
                                         "FOO 1 2",  "\tMAGIC 1", "END_VESSEL",
                                         "BAR\nBAZ", "VEL 1 2 x", "PROPELLANT 1:99 999-inf"};
    Vessel& probe = host.createVessel(module, "Probe", &lines);
    EXPECT_EQ(probe.unknownLines, std::vector<std::string>{"FOO 1 2"});
    // A PROPELLANT line that fails halfway sets no mass (found by fuzzing, as the rows above).
    EXPECT_EQ(probe.tank(0).mass, probe.tank(0).maxMass);
    EXPECT_EQ(parseScenario(host.saveText(), "saved.scn").vessels.front().lines.strings(), host.saveState(probe));
}

// A line of more items than a vessel mostly has tanks reads the same way: all or nothing.
TEST(PropellantLine, OfManyItemsSetsEveryTankTheVesselHasOrNone) {
    Sandbox sandbox;
    Host host;
    Module& module = host.loadModule(modulePath());
    std::string items;
    for (int serial = 3; serial <= 12; ++serial) items.append(" ").append(std::to_string(serial)).append(":1");
    const std::string read = "PROPELLANT 1:100 2:0.0005" + items, refused = read + " 13:x";
    const std::vector<std::string> readBlock{read}, refusedBlock{refused};
    const Vessel& a = host.createVessel(module, "Read", &readBlock);
    EXPECT_EQ(a.tank(0).mass, 100.0);
    EXPECT_EQ(a.tank(1).mass, 0.0005);
    const Vessel& b = host.createVessel(module, "Refused", &refusedBlock);
    EXPECT_EQ(b.tank(0).mass, b.tank(0).maxMass);
    EXPECT_EQ(b.tank(1).mass, b.tank(1).maxMass);
}

// Every save is one pass through one writer: the file's text, the blocks a run's report reads
// and one vessel's saved state are the same bytes, and formatScenario writes them too.
TEST(OneSave, IsTheTextTheBlocksAndEachVesselsStateAndRefusesWhatItRefuses) {
    Sandbox sandbox;
    Host host;
    Module& module = host.loadModule(modulePath());
    Vessel& flown = host.createVessel(module, "Flown");
    const std::vector<std::string> noted{"FOO 1 2"};
    Vessel& noting = host.createVessel(module, "Noting", &noted);
    host.key(flown, kKeyB, true);
    for (int i = 0; i < 30; ++i) host.step(0.1);
    SavedScenario saved = host.save();
    Scenario apart{host.simTime(), host.mjd(), {}};
    ASSERT_EQ(saved.vessels(), 2u);
    for (std::size_t i = 0; i < saved.vessels(); ++i) {
        Vessel& v = *host.vessels()[i];
        EXPECT_EQ(saved.lines(i), host.saveState(v)) << v.name();
        apart.vessels.push_back({v.name(), v.className(), host.saveState(v), 0});
    }
    EXPECT_THAT(saved.lines(1), ::testing::Contains("FOO 1 2"));
    EXPECT_EQ(saved.fault(), "");
    const std::string text = saved.take();
    EXPECT_EQ(formatScenario(apart), text);
    EXPECT_EQ(host.saveText(), text);
    host.saveFile("saved.scn");
    EXPECT_EQ(fileBytes("saved.scn"), text);

    // In turn, each before the vessels of the one above it.
    const std::tuple<const char*, std::function<void()>, const char*> faults[] = {
        {"a name of two words", [&] { host.createVessel(module, "Two words"); },
         "vessel 'Two words' of class 'QELT_Tessaron': a name and a class are single words"},
        {"a line no file holds", [&] { noting.unknownLines.push_back("FOO\nEND_VESSEL"); },
         "vessel 'Noting': its line 7 cannot be saved to read back the same: it holds a line break or a NUL byte"},
    };
    for (const auto& [why, fault, refusal] : faults) {
        fault();
        SavedScenario refused = host.save();
        EXPECT_EQ(refused.fault(), refusal) << why;
        // The blocks are there all the same, for a report of a run that writes no file.
        EXPECT_EQ(refused.lines(1), host.saveState(noting)) << why;
        EXPECT_THAT([&] { (void)refused.take(); }, ::testing::ThrowsMessage<std::runtime_error>(refusal)) << why;
        EXPECT_THAT([&] { (void)host.saveText(); }, ::testing::ThrowsMessage<std::runtime_error>(refusal)) << why;
        EXPECT_THAT([&] { host.saveFile("saved.scn"); }, ::testing::ThrowsMessage<std::runtime_error>(refusal)) << why;
        EXPECT_EQ(fileBytes("saved.scn"), text) << why;
    }
    EXPECT_THAT(host.saveState(noting), ::testing::Contains("FOO\nEND_VESSEL")) << "a vessel's state is what it wrote";
}

TEST(AttitudeAfterFlight, ASpinningProbeReloadsToTheSameBlock) {
    Sandbox sandbox;
    Host host;
    Module& module = host.loadModule(modulePath());
    Vessel& probe = host.createVessel(module, "Probe");
    host.key(probe, kKeyB, true);
    constexpr int kSteps = 600;
    for (int i = 0; i < kSteps; ++i) host.step(1.0 / 60);
    const auto saved = host.saveState(probe);
    EXPECT_EQ(host.saveState(host.createVessel(module, "Again", &saved)), saved);
}

}  // namespace
}  // namespace vh::test
