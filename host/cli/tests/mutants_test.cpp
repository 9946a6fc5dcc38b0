// How well the checks that no module was written for find the slips module authors make: the
// lander example, copied and built once for each slip (fixtures/mutants/careless_lander.cpp),
// checked and flown as a module's CI does it, with `check MODULE --strict --roundtrip --scenario
// FILE` and `run FILE --script S --strict --json J`. Each row says whether the slip is caught and
// what the first line of the report says; the figures over the table are the guide's.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/tests/run_tool.h"
#include "test_support.h"

namespace vh::test {
namespace {

/// One slip, and what the checks make of it.
struct Slip {
    const char* fault;  //!< which lander: lander_FAULT
    bool caught;        //!< whether the check or the run fails
    const char* first;  //!< part of the first line that tells of a fault; empty when none does
    const char* cause;  //!< what in that line would name the cause: a callback, a host call, a line or a group
    bool named;         //!< whether the first line holds `cause`
};

void PrintTo(const Slip& s, std::ostream* os) { *os << s.fault; }

/// The lander's add-on tree for the class `cls`, its scenario (the legs half out, the engines
/// at 0.2, and the host's own lines), in the current folder; the run flies the example's own script.
void writeLanderFiles(const std::string& cls) {
    std::filesystem::create_directories("tree/Config/Vessels");
    std::filesystem::create_directories("tree/Meshes");
    std::filesystem::copy_file(sourceDir() / "examples/lander/addon/Meshes/Lander.msh", "tree/Meshes/Lander.msh");
    writeFile(
        "tree/Config/Vessels/" + cls + ".cfg",
        "ClassName = " + cls + "\nModule = " + cls + "\nMeshName = Lander\nAnimations = LEGS\nEngineThrust = 4500\n");
    writeFile("lander.scn",
              "VESSELHOST-SCENARIO 1\nTIME 0\nBEGIN_VESSEL Lander-1 " + cls +
                  "\n  POS 1 2 3\n  VEL 0.5 0 0\n  GEAR 1\n  GEARSTATE 0.5000\n  THROTTLE 0.20\nEND_VESSEL\n");
}

/// The first line of `out` that tells of a fault: misuse, a warning, a difference on the round
/// trip or a failed check; empty when none does.
std::string firstFaultLine(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        for (const char* mark : {"  MISUSE: ", "  WARNING", "  ROUND TRIP: ", "  FAILED "})
            if (line.rfind(mark, 0) == 0) return line;
    return {};
}

/// The tool's own first line in `err`, past what the module's C library wrote before it died;
/// the first line when the tool wrote none.
std::string firstToolLine(const std::string& err) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("vesselhost: ", 0) == 0) return line;
    return err.substr(0, err.find('\n'));
}

/// What the checks said of one lander.
struct Verdict {
    bool caught = false;  //!< the check or the run exited non-zero
    std::string first;    //!< the first line that tells why; empty when neither failed
    std::string report;   //!< all they printed, for a failure's message
};

/// The check, then (when it passes) the run, as CI runs them one after the other.
Verdict judge(const std::string& fault) {
    const std::string cls = "lander_" + fault;
    writeLanderFiles(cls);
    const std::filesystem::path modules(TESSARON_LANDERS);
    const Result check =
        vesselhost("check " + q(modules / (cls + ".so")) + " --strict --roundtrip --scenario lander.scn");
    Verdict v;
    v.report = "check:\n" + check.out + check.err;
    if (check.status != 0) {
        v.caught = true;
        v.first = firstFaultLine(check.out);
        if (v.first.empty()) v.first = firstToolLine(check.err);
        return v;
    }
    const Result run = vesselhost("run lander.scn --addon tree --modules " + q(modules) + " --script " +
                                  q(sourceDir() / "examples/lander/lander.script") + " --strict --json j.json --quiet");
    v.report += "run:\n" + run.out + run.err;
    v.caught = run.status != 0;
    if (v.caught) v.first = firstToolLine(run.err);
    return v;
}

const Slip kSlips[] = {
    {"save_wrong_key", true,
     "  ROUND TRIP: after creation, line 6: saved 'GEAR 0', reloaded and saved 'LEGSTATE 0.0000'", "LEGSTATE", true},
    {"parsed_not_stored", true,
     "  FAILED scenario: lander.scn:8: vessel 'Lander-1': 'THROTTLE 0.20' is not in its save after a load", "THROTTLE",
     true},
    {"prefix_order", true,
     "  ROUND TRIP: after every key and 5 s, line 7: saved 'GEARSTATE 1.0000', reloaded and saved 'GEARSTATE 0.0000'",
     "GEARSTATE", true},
    {"no_base_save", true,
     "  FAILED behaviour: saved 1 s after every key and created again, the vessel differs from the one saved just "
     "created from the save: position [m] x is 0, not 10 (its clbkSaveState did not call VESSEL2::clbkSaveState, "
     "which saves the host's own lines: POS, VEL, ATTITUDE...)",
     "clbkSaveState", true},
    {"no_post_creation", true,
     "  FAILED behaviour: saved 1 s after every key and created again, the vessel differs from the one saved just "
     "created from the save: animation 0 is 0, not 0.25 (VESSEL2::clbkPostCreation ran in place of one of the "
     "class's own, so nothing applied what its clbkLoadStateEx read",
     "clbkPostCreation", true},
    {"no_tank", true,
     "  WARNING: thruster 1, made by CreateThruster, has no propellant resource: it can never give thrust",
     "CreateThruster", true},
    {"isp_zero", true,
     "  WARNING: thruster 1, made by CreateThruster, has an Isp of 0 m/s, not a positive one: it can never give "
     "thrust",
     "CreateThruster", true},
    {"range_reversed", true,
     "  WARNING: animation 0, component 1 made by AddAnimationComponent: its state range runs backwards, from 1 to 0",
     "AddAnimationComponent", true},
    {"wrong_animation", true, "  MISUSE: SetAnimation on an animation that does not exist", "SetAnimation", true},
    {"throttle_unclamped", true, "  MISUSE: SetThrusterGroupLevel with a level outside 0..1", "SetThrusterGroupLevel",
     true},
    {"load_unclamped", true,
     "  FAILED hostile-lines: line 7 of its block, 'GEARSTATE' with the value nan: then SetAnimation with a state "
     "that is not a number",
     "GEARSTATE", true},
    {"exit_no_delete", true, "  MISUSE: ovcExit did not destroy the vessel as the class it was built as", "ovcExit",
     true},
    {"exit_base_delete", true,
     "vesselhost: vessel 'Check' (class lander_exit_base_delete): crashed in ovcExit (SIGABRT)", "ovcExit", true},
    {"double_delete", true, "vesselhost: vessel 'Check' (class lander_double_delete): crashed in ovcExit (SIGABRT)",
     "ovcExit", true},
    {"local_transforms", true,
     "  MISUSE: MGROUP_TRANSFORM X1 destroyed while component 1 of animation 0 of vessel 'Check' uses it",
     "MGROUP_TRANSFORM", true},
    {"class_transforms", true,
     "  FAILED exit: ending vessel 'Check' while vessel 'Check-2' of its class flies: vessel 'Check' in ovcExit at "
     "t = 0.5 s: MGROUP_TRANSFORM X1 destroyed while component 1 of animation 0 of vessel 'Check-2' uses it",
     "ovcExit", true},
    {"pmi_before_mass", true, "  MISUSE: SetPMI with a moment of inertia that is infinite", "SetPMI", true},
    {"mesh_group_range", true,
     "vesselhost: warning: tree/Config/Vessels/lander_mesh_group_range.cfg: vessel 'Lander-1': animation 0 moves "
     "group 5 of mesh 'Lander', which has 5 groups",
     "group 5", true},
    {"key_release", true,
     "  WARNING keys: its clbkConsumeBufferedKey takes a release as a press: G pressed moves the vessel, and "
     "released 0.5 s later leaves it as if never pressed",
     "clbkConsumeBufferedKey", true},
    {"wrong_group_type", true,
     "lander.script:3: thrust hover: vessel 'Lander-1' has no thruster group of that type, so nothing fires (its "
     "groups made by CreateThrusterGroup: main)",
     "CreateThrusterGroup", true},
};

class ChecksOnTheLander : public ::testing::TestWithParam<Slip> {};

/// Whether the landers are built with the sanitizers, as the whole sanitized tree is.
#if defined(TESSARON_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_P(ChecksOnTheLander, CatchTheSlipAndNameItsCauseAsTheRowSays) {
    Sandbox sandbox;
    const Slip& s = GetParam();
    const Verdict v = judge(s.fault);
    std::cout << s.fault << ": " << (v.caught ? v.first : "not caught") << "\n";
    if (kSanitized && std::string(s.first).find(": crashed in ") != std::string::npos) {
        // A sanitized module dies in AddressSanitizer's words, before the tool can write a line of its own.
        EXPECT_TRUE(v.caught) << v.report;
        EXPECT_NE(v.report.find("ERROR: AddressSanitizer: "), std::string::npos) << v.report;
        return;
    }
    EXPECT_EQ(v.caught, s.caught) << v.report;
    EXPECT_NE(v.first.find(s.first), std::string::npos) << v.first << "\n" << v.report;
    EXPECT_EQ(v.first.find(s.cause) != std::string::npos, s.named) << v.first;
}

INSTANTIATE_TEST_SUITE_P(Slips, ChecksOnTheLander, ::testing::ValuesIn(kSlips),
                         [](const ::testing::TestParamInfo<Slip>& i) { return std::string(i.param.fault); });

/// The goal set for the checks: the share of slips they catch, and the share whose first line
/// names the cause.
constexpr double kGoalCaught = 0.9;
constexpr double kGoalNamed = 0.8;

std::string percent(std::size_t part, std::size_t whole) { return std::to_string(100 * part / whole) + " %"; }

TEST(ChecksOnTheLander, CatchAndNameTheShareOfSlipsTheGuideGives) {
    const std::size_t slips = std::size(kSlips);
    std::size_t caught = 0;
    std::size_t named = 0;
    for (const Slip& s : kSlips) {
        caught += s.caught ? 1 : 0;
        named += s.named ? 1 : 0;
    }
    std::cout << "caught " << caught << " of " << slips << " slips (" << percent(caught, slips) << ", goal "
              << percent(90, 100) << "); the first line names the cause of " << named << " (" << percent(named, slips)
              << " of all, " << percent(named, caught) << " of those caught; goal " << percent(80, 100) << ")\n";
    // The guide's figures, which reach the goal as it says: a row that changes changes them.
    EXPECT_EQ(slips, 20u);
    EXPECT_EQ(caught, 20u);
    EXPECT_EQ(named, 20u);
    EXPECT_GE(static_cast<double>(caught), kGoalCaught * static_cast<double>(slips))
        << "the checks catch fewer than the goal asks: the guide must say so";
    EXPECT_GE(static_cast<double>(named), kGoalNamed * static_cast<double>(slips))
        << "the first lines name fewer causes than the goal asks: the guide must say so";
}

TEST(ChecksOnTheLander, RunTellsOfAThrusterThatCanNeverGiveThrustInTheModulesName) {
    Sandbox sandbox;
    writeLanderFiles("lander_no_tank");
    const std::filesystem::path modules(TESSARON_LANDERS);
    const std::string run = "run lander.scn --addon tree --modules " + q(modules) + " --until 1 --quiet";
    const std::string line = "vesselhost: warning: " + (modules / "lander_no_tank.so").string() +
                             ": vessel 'Lander-1': thruster 1, made by CreateThruster, has no propellant resource: it "
                             "can never give thrust\n";
    const Result lax = vesselhost(run);
    EXPECT_EQ(lax.status, 0) << lax.err;
    EXPECT_NE(lax.err.find(line), std::string::npos) << lax.err;
    const Result strict = vesselhost(run + " --strict");
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find(line), std::string::npos) << strict.err;
}

/// The host's notes of misuse outlive the call that made them; the heap step must not count them the module's.
TEST(ChecksOnTheLander, CountOnTheHeapTheModulesBlocksAloneWhenItMisusesTheHostMidFlight) {
    if (kSanitized) GTEST_SKIP() << "a sanitized build does not watch the heap";
    Sandbox sandbox;
    // Its throttle key takes the level below 0 as the heap step presses every key; the exit step tells of it.
    const Result r = vesselhost("check " + q(std::filesystem::path(TESSARON_LANDERS) / "lander_throttle_unclamped.so"));
    EXPECT_NE(r.out.find("  check heap: passed\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("SetThrusterGroupLevel with a level outside 0..1"), std::string::npos) << r.out << r.err;
}

TEST(ChecksOnTheLander, PassTheLanderAsItIs) {
    Sandbox sandbox;
    const Verdict v = judge("as_is");
    EXPECT_FALSE(v.caught) << v.report;
    EXPECT_NE(v.report.find("  check scenario: passed\n"), std::string::npos) << v.report;
    EXPECT_NE(v.report.find("  round trip: every save reloads to the same block\n"), std::string::npos) << v.report;
}

}  // namespace
}  // namespace vh::test
