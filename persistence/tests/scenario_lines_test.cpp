// The probe's lines in scenario files, saved and read through the host.

#include "probe_test.h"

namespace tessaron::test {
namespace {

using ::testing::ElementsAre;

using ScenarioLines = ProbeTest;

/// The vessel's own three lines of a saved block, which follow the host's lines.
std::vector<std::string> vesselLines(const std::vector<std::string>& block) { return {block.end() - 3, block.end()}; }

// The start block puts the arrays in motion at 0.45, yet the saved value is still 0.45: no step
// runs between loading and saving, and only a step moves a mechanism.
TEST_F(ScenarioLines, HostLinesComeFirstThenTheThreeMechanismsInOrder) {
    const std::vector<std::string> start{"MAG 1 1", "ARRAYS 3 0.45", "ARRAYSROT 0 0"};
    const Vessel v = spawn("Probe", &start);
    // Drops the calls recorded during creation, so that the first recorded call below is the first
    // one of the save.
    host.clearCalls();
    const auto block = v.saveState();
    EXPECT_THAT(vesselLines(block), ElementsAre("MAG 1 1.0000", "ARRAYS 3 0.4500", "ARRAYSROT 0 0.0000"));
    ASSERT_EQ(block.size(), 4u + 1u + 3u) << "POS, VEL, ATTITUDE, ANGVEL, PROPELLANT, then the vessel's";
    EXPECT_EQ(block.front().rfind("POS ", 0), 0u) << "the host's lines lead";
    // The host default was asked first, before any line of the vessel's own.
    const auto calls = host.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "VESSEL2::clbkSaveState");
    EXPECT_EQ(CountCalls(calls, "oapiWriteScenario_string"), 3u);
}

// The round trip is exact because 0.45 fits in the four decimals that a save writes. Whole blocks
// are compared, so the host's own lines must survive as well as the three mechanism lines.
TEST_F(ScenarioLines, ASavedBlockReadsBackToTheSameMechanisms) {
    const std::vector<std::string> start{"MAG 1 1", "ARRAYS 3 0.45", "ARRAYSROT 0 0"};
    const Vessel a = spawn("A", &start);
    const auto saved = a.saveState();
    const Vessel b = spawn("B", &saved);
    EXPECT_EQ(b.saveState(), saved);
    const auto m = mechanisms(b);
    EXPECT_EQ(m.at("MAG").status, 1);
    EXPECT_EQ(m.at("ARRAYS").status, 3);
    EXPECT_EQ(m.at("ARRAYS").posed, 0.45);
    EXPECT_EQ(m.at("ARRAYSROT").posed, 0.0);
}

// Saving is where precision is lost: 0.123456789 becomes 0.1235 in the text, and the second vessel
// is posed from that text, so it differs slightly from the first.
TEST_F(ScenarioLines, StatesAreSavedToTheNearestTenThousandth) {
    const std::vector<std::string> start{"MAG 2 0.123456789"};
    const Vessel a = spawn("A", &start);
    const auto saved = a.saveState();
    EXPECT_EQ(vesselLines(saved)[0], "MAG 2 0.1235");
    const Vessel b = spawn("B", &saved);
    EXPECT_EQ(b.animationState(kAnimMag), 0.1235);
}

struct Load {
    const char* why;                                    //!< row
    std::vector<std::string> block;                     //!< lines read
    // Mechanisms left out of the map are not checked. The states are compared exactly, which works
    // here because 0.25, 0.5 and 1.5 have exact binary forms.
    std::map<std::string, std::pair<int, double>> end;  //!< mechanism -> (status, posed state)
};

// GoogleTest finds this by argument-dependent lookup and shows the row's description instead of
// the raw bytes of the struct.
void PrintTo(const Load& l, std::ostream* os) { *os << l.why; }

class LoadCase : public ProbeTest, public ::testing::WithParamInterface<Load> {};

// Checks straight after loading, before any step could move a mechanism or change an odd status
// such as 7.
TEST_P(LoadCase, StoresWhatItReads) {
    const Vessel v = spawn("Probe", &GetParam().block);
    const auto m = mechanisms(v);
    for (const auto& [name, want] : GetParam().end) {
        EXPECT_EQ(m.at(name).status, want.first) << name;
        EXPECT_EQ(m.at(name).posed, want.second) << name;
    }
}

// The rows follow from storing only what the scan could read. "MAG" alone yields no item, so both
// fields keep their constructor values; "MAG 1" after "MAG 3 0.5" yields one item, so the status
// becomes 1 while the state stays 0.5. Nothing is clamped to 0..1 on loading, hence the pose at
// 1.5.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LoadCase,
    ::testing::Values(Load{"keys in any case",
                           {"mag 1 1", "Arrays 3 0.25", "arraysRot 2 0.5"},
                           {{"MAG", {1, 1.0}}, {"ARRAYS", {3, 0.25}}, {"ARRAYSROT", {2, 0.5}}}},
                      Load{"a key alone changes nothing", {"MAG"}, {{"MAG", {0, 0.0}}}},
                      Load{"a key and an integer set the status only", {"ARRAYS 3"}, {{"ARRAYS", {3, 0.0}}}},
                      Load{"out of range values are kept and posed", {"MAG 7 1.5"}, {{"MAG", {7, 1.5}}}},
                      Load{"the rotation's line before the arrays' line",
                           {"ARRAYSROT 1 1", "ARRAYS 1 1"},
                           {{"ARRAYS", {1, 1.0}}, {"ARRAYSROT", {1, 1.0}}}},
                      Load{"no lines of the vessel: all closed at 0",
                           {"ANGVEL 0 0 0"},
                           {{"MAG", {0, 0.0}}, {"ARRAYS", {0, 0.0}}, {"ARRAYSROT", {0, 0.0}}}},
                      Load{"a key followed by letters sets nothing", {"MAGNETIC 3 0.5"}, {{"MAG", {0, 0.0}}}},
                      Load{"a later line overwrites what it reads", {"MAG 3 0.5", "MAG 1"}, {{"MAG", {1, 0.5}}}},
                      Load{
                          "a status beyond 32 bits saturates", {"MAG 99999999999 0.5"}, {{"MAG", {2147483647, 0.5}}}}));

// Of the five lines, two begin with MAG and stay with the vessel, which leaves three for the host.
// "MAGNETIC x" is one of the two: the key test accepts it, although no value can be read from what
// follows.
TEST_F(ScenarioLines, EveryOtherLineReachesTheHostOnceInOrderWithItsPointer) {
    const std::vector<std::string> block{"ANGVEL 0 0 0.1", "MAG 1 1", "FOO bar", "MAGNETIC x", "PROPELLANT 1:5"};
    const Vessel v = spawn("Probe", &block);
    const auto parsed = CallsNamed(host.calls(), "ParseScenarioLineEx", v.serial());
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].argument("line"), "\"ANGVEL 0 0 0.1\"");
    EXPECT_EQ(parsed[1].argument("line"), "\"FOO bar\"");
    EXPECT_EQ(parsed[2].argument("line"), "\"PROPELLANT 1:5\"");
    // The host refuses, as misuse, a status pointer other than the one it gave for the block,
    // so the three pointers were that one.
    EXPECT_EQ(CountCalls(host.calls(), "MISUSE"), 0u) << "the pointer was the one the host gave";
    EXPECT_TRUE(host.misuse().empty());
    EXPECT_EQ(v.angularVelocity().z, 0.1);
    // Tank 1 in the line is the entry at index 0 here.
    EXPECT_EQ(v.propellantMasses().at(0), 5.0);
    EXPECT_THAT(v.unknownLines(), ElementsAre("FOO bar"));
}

// The rotation's line comes first in the block, but the poses are set after the last line has been
// read, in a fixed order. The arrays have no line and are still posed, at their initial 0.
TEST_F(ScenarioLines, ReadingPosesTheThreeAnimationsAtOnceInOrder) {
    const std::vector<std::string> block{"ARRAYSROT 0 0.25", "MAG 1 1"};
    const Vessel v = spawn("Probe", &block);
    const auto poses = CallsNamed(host.calls(), "SetAnimation", v.serial());
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses[0].number("anim"), kAnimMag);
    EXPECT_EQ(poses[0].number("state"), 1.0);
    EXPECT_EQ(poses[1].number("anim"), kAnimArrays);
    EXPECT_EQ(poses[1].number("state"), 0.0);
    EXPECT_EQ(poses[2].number("anim"), kAnimArraysRot);
    EXPECT_EQ(poses[2].number("state"), 0.25);
}

// Written with four plain decimals, 1e300 would take 306 characters. The bound allows 4 for "MAG "
// and 255 for the text after it, and the value must still read back exactly.
TEST_F(ScenarioLines, AHugeStateIsSavedWithinBoundsAndReadsBack) {
    const std::vector<std::string> start{"MAG 3 1e300"};
    const Vessel a = spawn("A", &start);
    const auto saved = a.saveState();
    EXPECT_LE(vesselLines(saved)[0].size(), 4u + 255u);
    const Vessel b = spawn("B", &saved);
    EXPECT_EQ(b.animationState(kAnimMag), 1e300);
}

// In such a locale the C library's number functions would write 0,5000 and would stop reading
// "0.5" at the point, giving 0. Without the locale the test could not show a difference, so it is
// skipped.
TEST_F(ScenarioLines, SavingIgnoresADecimalCommaLocale) {
    const auto german = decimalCommaLocale();
    if (!german.installed()) GTEST_SKIP() << "no German locale is installed";
    const std::vector<std::string> start{"MAG 3 0.5"};
    const Vessel v = spawn("Probe", &start);
    EXPECT_EQ(vesselLines(v.saveState())[0], "MAG 3 0.5000");
    EXPECT_EQ(v.animationState(kAnimMag), 0.5) << "and reading too";
}

}  // namespace
}  // namespace tessaron::test
