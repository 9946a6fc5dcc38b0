// The probe's lines in scenario files, saved and read through the host.

#include "test_support.h"

namespace vh::test {
namespace {

namespace c = vh::call;
using ::testing::ElementsAre;

using ScenarioLines = ProbeTest;

/// The vessel's own three lines of a saved block, which follow the host's lines.
std::vector<std::string> vesselLines(const std::vector<std::string>& block) { return {block.end() - 3, block.end()}; }

TEST_F(ScenarioLines, HostLinesComeFirstThenTheThreeMechanismsInOrder) {
    const std::vector<std::string> start{"MAG 1 1", "ARRAYS 3 0.45", "ARRAYSROT 0 0"};
    Vessel& v = spawn("Probe", &start);
    host.calls().clear();
    const auto block = host.saveState(v);
    EXPECT_THAT(vesselLines(block), ElementsAre("MAG 1 1.0000", "ARRAYS 3 0.4500", "ARRAYSROT 0 0.0000"));
    ASSERT_EQ(block.size(), 4u + 1u + 3u) << "POS, VEL, ATTITUDE, ANGVEL, PROPELLANT, then the vessel's";
    EXPECT_EQ(block.front().rfind("POS ", 0), 0u) << "the host's lines lead";
    // The host default was asked first, before any line of the vessel's own.
    EXPECT_EQ(host.calls().find<c::DefaultSaveState>(), 0u);
    EXPECT_EQ(host.calls().count<c::WriteScenarioString>(), 3u);
}

TEST_F(ScenarioLines, ASavedBlockReadsBackToTheSameMechanisms) {
    const std::vector<std::string> start{"MAG 1 1", "ARRAYS 3 0.45", "ARRAYSROT 0 0"};
    Vessel& a = spawn("A", &start);
    const auto saved = host.saveState(a);
    Vessel& b = spawn("B", &saved);
    EXPECT_EQ(host.saveState(b), saved);
    const auto m = mechanisms(host, b);
    EXPECT_EQ(m.at("MAG").status, 1);
    EXPECT_EQ(m.at("ARRAYS").status, 3);
    EXPECT_EQ(m.at("ARRAYS").posed, 0.45);
    EXPECT_EQ(m.at("ARRAYSROT").posed, 0.0);
}

TEST_F(ScenarioLines, StatesAreSavedToTheNearestTenThousandth) {
    const std::vector<std::string> start{"MAG 2 0.123456789"};
    Vessel& a = spawn("A", &start);
    const auto saved = host.saveState(a);
    EXPECT_EQ(vesselLines(saved)[0], "MAG 2 0.1235");
    Vessel& b = spawn("B", &saved);
    EXPECT_EQ(b.animationState(kAnimMag), 0.1235);
}

struct Load {
    const char* why;                                    //!< row
    std::vector<std::string> block;                     //!< lines read
    std::map<std::string, std::pair<int, double>> end;  //!< mechanism -> (status, posed state)
};

void PrintTo(const Load& l, std::ostream* os) { *os << l.why; }

class LoadCase : public ProbeTest, public ::testing::WithParamInterface<Load> {};

TEST_P(LoadCase, StoresWhatItReads) {
    Vessel& v = spawn("Probe", &GetParam().block);
    const auto m = mechanisms(host, v);
    for (const auto& [name, want] : GetParam().end) {
        EXPECT_EQ(m.at(name).status, want.first) << name;
        EXPECT_EQ(m.at(name).posed, want.second) << name;
    }
}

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

TEST_F(ScenarioLines, EveryOtherLineReachesTheHostOnceInOrderWithItsPointer) {
    const std::vector<std::string> block{"ANGVEL 0 0 0.1", "MAG 1 1", "FOO bar", "MAGNETIC x", "PROPELLANT 1:5"};
    Vessel& v = spawn("Probe", &block);
    const auto parsed = host.calls().all<c::ParseScenarioLineEx>(v.serial());
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].line, "ANGVEL 0 0 0.1");
    EXPECT_EQ(parsed[1].line, "FOO bar");
    EXPECT_EQ(parsed[2].line, "PROPELLANT 1:5");
    EXPECT_EQ(parsed[0].status, parsed[2].status);
    EXPECT_EQ(host.calls().count<c::Misuse>(), 0u) << "the pointer was the one the host gave";
    EXPECT_EQ(v.angularVelocity().z, 0.1);
    EXPECT_EQ(v.tank(0).mass, 5.0);
    EXPECT_THAT(v.unknownLines, ElementsAre("FOO bar"));
}

TEST_F(ScenarioLines, ReadingPosesTheThreeAnimationsAtOnceInOrder) {
    const std::vector<std::string> block{"ARRAYSROT 0 0.25", "MAG 1 1"};
    Vessel& v = spawn("Probe", &block);
    const auto poses = host.calls().all<c::SetAnimation>(v.serial());
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses[0].anim, kAnimMag);
    EXPECT_EQ(poses[0].state, 1.0);
    EXPECT_EQ(poses[1].anim, kAnimArrays);
    EXPECT_EQ(poses[1].state, 0.0);
    EXPECT_EQ(poses[2].anim, kAnimArraysRot);
    EXPECT_EQ(poses[2].state, 0.25);
}

TEST_F(ScenarioLines, AHugeStateIsSavedWithinBoundsAndReadsBack) {
    const std::vector<std::string> start{"MAG 3 1e300"};
    Vessel& a = spawn("A", &start);
    const auto saved = host.saveState(a);
    EXPECT_LE(vesselLines(saved)[0].size(), 4u + 255u);
    Vessel& b = spawn("B", &saved);
    EXPECT_EQ(b.animationState(kAnimMag), 1e300);
}

TEST_F(ScenarioLines, SavingIgnoresADecimalCommaLocale) {
    const auto german = decimalCommaLocale();
    if (!german.installed()) GTEST_SKIP() << "no German locale is installed";
    const std::vector<std::string> start{"MAG 3 0.5"};
    Vessel& v = spawn("Probe", &start);
    EXPECT_EQ(vesselLines(host.saveState(v))[0], "MAG 3 0.5000");
    EXPECT_EQ(v.animationState(kAnimMag), 0.5) << "and reading too";
}

}  // namespace
}  // namespace vh::test
