// The checks of `vesselhost check` that fly a module's vessels: each mistake shown on a door
// built to make it, and the careful modules of the tree passing every one.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/tests/run_tool.h"
#include "test_support.h"

namespace vh::test {
namespace {

std::filesystem::path door(const std::string& fault) {
    return std::filesystem::path(TESSARON_DOORS) / ("door_" + fault + ".so");
}

/// One door with one mistake, how the check is run on it and the line it must print.
struct Mistake {
    const char* fault;     //!< which door
    const char* options;   //!< of the check, after the module
    int status;            //!< exit code; -1 for any but 0, as a crash gives
    // Looked for anywhere in standard output, so it may be just the beginning of a longer line. An
    // empty text is found in any output, which leaves such a row to its exit code alone.
    const char* expected;  //!< a line of the report, or empty
    const char* why;       //!< the reason the row exists
};

// Adds nothing to the gtest base; it ties the TEST_P below to the rows that
// INSTANTIATE_TEST_SUITE_P hands over one by one.
class CheckFindsTheMistake : public ::testing::TestWithParam<Mistake> {};

/// Whether the tool watches what modules take from operator new: a sanitized build has the
/// sanitizer's own, and its check says the heap step was skipped.
#if defined(TESSARON_NO_HEAP_WATCH)
constexpr bool kHeapWatched = false;
#else
// A constant rather than an #if inside the tests, so that the skipping and the expecting branches
// are compiled in either build.
constexpr bool kHeapWatched = true;
#endif

// Runs one row: the check on that door with the row's options, then the exit code, then the
// expected line. Both are expectations rather than assertions, so a row with the wrong code still
// tells whether its line was printed.
TEST_P(CheckFindsTheMistake, AndSaysWhereInItsLine) {
    Sandbox sandbox;
    const Mistake& m = GetParam();
    // Only the leak row expects a line of the heap step; the other rows wait for other steps, so
    // they still run in a build without the watch.
    if (!kHeapWatched && std::string(m.fault) == "leak") GTEST_SKIP() << "this build does not watch the heap";
    // The options go in behind the path as plain text, so one row can give several words, as
    // "--strict --roundtrip" does.
    const Result r = vesselhost("check " + q(door(m.fault)) + " " + m.options);
    // The code a crash gives depends on how the process ended, so such a row asks for anything but
    // 0; a row of 0 or more asks for exactly that code.
    if (m.status < 0)
        EXPECT_NE(r.status, 0) << m.why << "\n" << r.out << r.err;
    else
        EXPECT_EQ(r.status, m.status) << m.why << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(m.expected), std::string::npos) << m.why << "\n" << r.out << r.err;
}

// Rows of one door differ in their options and show both sides of a rule: all_keys passes with its
// warning and fails under --strict. The texts are compared as printed, so their numbers, such as
// the 58 named keys or 0.516667 s (31/60 s), must follow when the report or the list of keys
// changes.
const Mistake kMistakes[] = {
    {"unsaved", "", 1,
     "  FAILED behaviour: saved 1 s after every key and created again, the vessel differs from the one saved "
     "just created from the save: animation 1 is 0, not 1",
     "the door's motion is not in its save: reloaded, its speed gauge shows it still"},
    {"drops_lines", "", 1,
     "  FAILED behaviour: saved 1 s after every key and created again, the vessel differs from the one saved just "
     "created from the save: position [m] x is 0, not 10",
     "the host's own lines never reach ParseScenarioLineEx: the position is lost"},
    {"zero_step", "", 1,
     "  FAILED zero-step: a step of 0 s (a paused frame): vessel 'Check' in clbkPostStep at t = 0.5 s: SetAnimation "
     "with a state that is not a number",
     "a speed divided by the step's length is NaN in a paused frame"},
    {"static", "", 1,
     "  FAILED isolation: a vessel never keyed moves when another vessel of its class is keyed: after 2 s its "
     "animation 0 is 0.5, not 0",
     "one static moves every door of the class"},
    {"all_keys", "", 0, "  WARNING keys: answers 1 for 58 of the 58 named keys, 58 of them with no call of the host",
     "a warning alone passes without --strict"},
    {"all_keys", "--strict", 1, "  WARNING keys: answers 1 for 58 of the 58 named keys",
     "a handler that takes every key fails --strict"},
    {"leak", "", 1,
     "  FAILED heap: 1 block of 64 bytes (64) taken from operator new while vessel 'Check' lived and not freed by "
     "its ovcExit",
     "a block its constructor takes is never freed"},
    {"fixed_buffer", "", -1, "", "a value of 300 characters copied into a buffer of 16 ends the check in a crash"},
    {"fixed_buffer", "--skip hostile-lines", 0, "  check hostile-lines: skipped", "the rest of the check passes"},
    {"shared_exit", "", 1,
     "  FAILED exit: after vessel 'Check' of the class ended: vessel 'Check-2' in clbkPostStep at t = 0.516667 s: "
     "SetAnimation on an animation that does not exist",
     "ovcExit of one vessel forgets what the class shares"},
    {"null_exit", "", -1, "", "ovcExit(NULL) reaches into the vessel: the check ends in a crash"},
    {"null_exit", "--skip exit", 0, "  check exit: skipped", "each check can be left out by name"},
    {"dead_thruster", "", 0,
     "  WARNING: thruster 1, made by CreateThruster, has a max thrust of 0 N, not a positive one: it can never give "
     "thrust",
     "a thruster that can never push is told at set-up, a warning"},
    {"dead_thruster", "--strict", 1, "  WARNING: thruster 1, made by CreateThruster", "which fails --strict"},
    {"range_outside", "--strict", 1,
     "  WARNING: animation 0, component 1 made by AddAnimationComponent: its state range lies outside 0..1, from 0 "
     "to 1.5",
     "a component acting past the animation's end is never seen whole"},
    {"careful", "--strict --roundtrip", 0, "  check exit: passed", "the same door without a mistake passes"},
};
INSTANTIATE_TEST_SUITE_P(Doors, CheckFindsTheMistake, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake>& i) {
                             // Test names must differ, and several doors have two rows, so the
                             // index is added: the two all_keys rows become all_keys_4 and
                             // all_keys_5. A row inserted above renames those after it, which
                             // matters to a --gtest_filter.
                             return std::string(i.param.fault) + "_" + std::to_string(i.index);
                         });

// The counterpart of the rows above: under --strict a mere warning would fail too, so exit code 0
// means that these modules give the check nothing to warn of.
TEST(Check, TheProbeTheBeaconAndTheReferenceVesselPassEveryCheck) {
    Sandbox sandbox;
    for (const std::filesystem::path& module :
         {modulePath(), std::filesystem::path(TESSARON_BEACON), std::filesystem::path(TESSARON_REFERENCE_VESSEL)}) {
        const Result r = vesselhost("check " + q(module) + " --strict --roundtrip");
        EXPECT_EQ(r.status, 0) << module << "\n" << r.out << r.err;
        // Each step is looked for by name as well, because an exit code of 0 would also come from
        // a step that was left out without a word.
        for (const char* step : {"isolation", "behaviour", "zero-step", "keys", "heap", "hostile-lines", "exit"}) {
            const bool skipped = !kHeapWatched && std::string(step) == "heap";
            // A pass must end its line right after the word, hence the line break in the text; a
            // skipped step may go on to say why, so its text stops at the word.
            EXPECT_NE(r.out.find("  check " + std::string(step) + (skipped ? ": skipped" : ": passed\n")),
                      std::string::npos)
                << module << "\n"
                << r.out;
        }
    }
}

/// A door ajar and drifting, of the class `door`, with a line of someone else's that its save must keep.
void writeDoorScenario(const std::string& door) {
    std::ofstream("door.scn") << "VESSELHOST-SCENARIO 1\nTIME 0\nMJD 60000\nBEGIN_VESSEL Door-1 " << door
                              << "\n  POS 1 2 3\n  VEL 0.5 0 0\n  ATTITUDE 1 0 0 0\n  ANGVEL 0 0 0\n  DOOR 0.500000 0\n"
                                 "  LABEL front\n  NOTE painted in 2026\nEND_VESSEL\n";
}

// Four runs over one file name: a block that survives, a block that loses lines, a scenario with
// no vessel of the module's class, and a scenario that does not exist. Their order matters, since
// each run uses what the last write left in door.scn.
TEST(Check, AScenarioBlockMustLoadAndSaveAlike) {
    Sandbox sandbox;
    writeDoorScenario("door_careful");
    const Result careful = vesselhost("check " + q(door("careful")) + " --scenario door.scn --skip hostile-lines");
    EXPECT_EQ(careful.status, 0) << careful.out << careful.err;
    EXPECT_NE(careful.out.find("  check scenario: passed\n"), std::string::npos) << careful.out;

    writeDoorScenario("door_drops_lines");
    // The behaviour step fails for this door too, as its row in kMistakes shows; left out, it
    // cannot be what gives exit code 1 here.
    const Result drops = vesselhost("check " + q(door("drops_lines")) + " --scenario door.scn --skip behaviour");
    EXPECT_EQ(drops.status, 1) << drops.out << drops.err;
    EXPECT_NE(drops.out.find("  FAILED scenario: door.scn:5: vessel 'Door-1': 'POS 1 2 3' is not in its save after a "
                             "load (dropped, not handed to ParseScenarioLineEx) (and 2 more)\n"),
              std::string::npos)
        << drops.out;

    // door.scn still holds the class door_drops_lines from the write above, so the careful module
    // finds no vessel of its own in it. Writing the file again before this line would undo the
    // case.
    const Result other = vesselhost("check " + q(door("careful")) + " --scenario door.scn");
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_NE(other.out.find("  FAILED scenario: door.scn: no vessel of class 'door_careful'\n"), std::string::npos)
        << other.out;

    const Result missing = vesselhost("check " + q(door("careful")) + " --scenario missing.scn");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("missing.scn"), std::string::npos) << missing.err;
}

// Checks the places in the list as well as the names: isolation is first and keys is fourth, at
// index 3. A step added or moved changes these numbers.
TEST(Check, TheJsonReportListsEveryCheckWithWhatItFound) {
    Sandbox sandbox;
    const Result r = vesselhost("check " + q(door("static")) + " --json --skip keys");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // The size is asserted before any index is used, because operator[] of a const json does not
    // check its bounds. Seven includes the skipped step: it stays in the list, marked as skipped.
    ASSERT_EQ(j["checks"].size(), 7u) << r.out;
    EXPECT_EQ(j["checks"][0]["name"], "isolation");
    ASSERT_EQ(j["checks"][0]["faults"].size(), 1u) << r.out;
    // rfind with position 0 tries the beginning of the text only, so this reads "starts with".
    EXPECT_EQ(j["checks"][0]["faults"][0].get<std::string>().rfind("a vessel never keyed moves", 0), 0u) << r.out;
    EXPECT_EQ(j["checks"][3]["name"], "keys");
    EXPECT_EQ(j["checks"][3]["skipped"], true);
    EXPECT_EQ(j["exit_code"], 1);
}

// Exit code 2 sets a wrong command line apart from the 1 of a module that fails its checks, and
// the message must name both the option and the word it was given.
TEST(Check, AnUnknownCheckToSkipIsRefusedByName) {
    Sandbox sandbox;
    const Result r = vesselhost("check " + q(door("careful")) + " --skip nonsense");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--skip"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nonsense"), std::string::npos) << r.err;
}

/// An add-on tree in the sandbox with a config of each door class named, so that `vesselhost
/// run` finds the doors' modules (given with --modules) as it finds any class's.
std::string doorTree(std::initializer_list<const char*> faults) {
    // The path is relative, so a Sandbox must exist before this is called. Create all the classes
    // a test needs in one call, as the fuzz test that swaps doors does.
    std::filesystem::create_directories("tree/Config/Vessels");
    for (const char* f : faults)
        std::ofstream("tree/Config/Vessels/door_" + std::string(f) + ".cfg") << "Module = door_" << f << "\n";
    // Returned as an absolute path, which stays right whatever folder it is read from; the tests
    // hand it to vesselhost() as its second argument.
    return (std::filesystem::current_path() / "tree").string();
}

/// The `FAILED fuzz:` lines of a report, in order.
std::vector<std::string> fuzzFaults(const std::string& out) {
    // Cuts each line from behind the prefix to its line break. With "  FAILED fuzz: abc" the
    // prefix is 15 characters and the break is at 18, so 18 - 0 - 15 leaves the 3 of "abc". A last
    // line without a break is taken to its end, since substr clamps the length.
    std::vector<std::string> lines;
    constexpr const char* kPrefix = "  FAILED fuzz: ";
    for (std::size_t at = out.find(kPrefix); at != std::string::npos; at = out.find(kPrefix, at + 1))
        lines.push_back(out.substr(at + std::strlen(kPrefix), out.find('\n', at) - at - std::strlen(kPrefix)));
    return lines;
}

/// What follows "reproduce with: vesselhost " in a report's line: the arguments of the run.
std::string reproduction(const std::string& line) {
    constexpr const char* kSaid = "reproduce with: vesselhost ";
    const auto at = line.find(kSaid);
    // Takes everything up to the end of the text, so it must be given a single line, as
    // fuzzFaults() returns it. Without the phrase the result is empty.
    return at == std::string::npos ? std::string() : line.substr(at + std::strlen(kSaid));
}

// Follows one failure all the way: found by the fuzz, shrunk to a short script, written beside its
// scenario, and flown again by the command the report prints. The seed is part of the file names,
// so it is fixed here.
TEST(Fuzz, AKeyOrderTheOtherChecksNeverPressIsFoundShrunkAndReproducedByRun) {
    Sandbox sandbox;
    const std::string tree = doorTree({"hold"});
    const Result r = vesselhost("check " + q(door("hold")) + " --fuzz 1000 --seed 7", tree);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Every other check passes: only the fuzz presses H before D.
    EXPECT_NE(r.out.find("  check exit: passed\n"), std::string::npos) << r.out;
    const auto faults = fuzzFaults(r.out);
    // A failure gives two lines: the broken invariant with its step and action, then the files
    // written and the command to repeat it. The assertion guards both indexes used below.
    ASSERT_EQ(faults.size(), 2u) << r.out;
    EXPECT_EQ(faults[0].rfind("invariant 'animation states in 0..1' broken by vessel 'Check' at step ", 0), 0u)
        << faults[0];
    EXPECT_NE(faults[0].find(" s), after action "), std::string::npos) << faults[0];
    EXPECT_NE(faults[0].find(": SetAnimation with a state outside 0..1 (script "), std::string::npos) << faults[0];
    EXPECT_NE(faults[0].find(" of seed 7)"), std::string::npos) << faults[0];
    EXPECT_NE(faults[1].find(" actions in fuzz-door_hold-seed7.script; "), std::string::npos) << faults[1];

    // Shrunk to H, then D, and the stop: no action it keeps can be dropped.
    const std::string script = fileBytes("fuzz-door_hold-seed7.script");
    // Four line breaks leave room for one line besides the two keys and the stop.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 4) << script;
    const auto h = script.find(" key H\n"), d = script.find(" key D\n");
    // The order is the point of the case: the fault needs H before D, so a script with both keys
    // the other way round would not show it.
    EXPECT_TRUE(h != std::string::npos && d != std::string::npos && h < d) << script;

    const std::string run = reproduction(faults[1]);
    // Asserted, so that a changed report does not start a run with some other text as its
    // arguments. The value of --modules is left open, as it depends on where the doors were built.
    ASSERT_EQ(run.rfind("run 'fuzz-door_hold-seed7.scn' --script 'fuzz-door_hold-seed7.script' --strict --modules ", 0),
              0u)
        << faults[1];
    // The same tree is given again, because the scenario names a class that is configured only
    // there.
    const Result again = vesselhost(run, tree);
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.err.find("vessel Check: the host took SetAnimation with a state outside 0..1"), std::string::npos)
        << again.err;
}

TEST(Fuzz, AReloadThatLosesTheMotionIsFoundAndRunSaysSoOfTheScriptsLine) {
    Sandbox sandbox;
    // Both classes are configured from the start, since the second half of the test flies the
    // careful door from a rewritten copy of the same scenario.
    const std::string tree = doorTree({"unsaved", "careful"});
    // The behaviour step would catch this door as well, so it is left out and the failure has to
    // come from the fuzz. The name lost.script also decides the name of the scenario, lost.scn.
    const Result r =
        vesselhost("check " + q(door("unsaved")) + " --fuzz 200 --skip behaviour --fuzz-script lost.script", tree);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto faults = fuzzFaults(r.out);
    ASSERT_EQ(faults.size(), 2u) << r.out;
    EXPECT_EQ(faults[0].rfind("invariant 'a reload is the vessel saved' broken by vessel 'Check' at step ", 0), 0u)
        << faults[0];
    EXPECT_NE(faults[0].find(" reload Check': vessel 'Check' reloaded at t = "), std::string::npos) << faults[0];
    EXPECT_TRUE(std::filesystem::is_regular_file("lost.scn"));
    const Result again = vesselhost(reproduction(faults[1]), tree);
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.err.find("vesselhost: warning: lost.script:"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(" differs from the vessel saved: its animation 1 is 0, not 1"), std::string::npos)
        << again.err;

    // The careful door, reloaded as the same script reloads it, flies on as it was saved.
    std::filesystem::copy_file("lost.script", "careful.script");
    std::string scenario = fileBytes("lost.scn");
    // Replaces the class in the first place it is found, the only change to the scenario. Vessel,
    // state and script stay the same, so a different outcome can come only from the door.
    scenario.replace(scenario.find("door_unsaved"), std::strlen("door_unsaved"), "door_careful");
    std::ofstream("careful.scn") << scenario;
    // Under --strict the warning that the other door gives at its reload would make the exit code
    // 1; a 0 therefore says that there was none.
    const Result careful = vesselhost("run careful.scn --script careful.script --strict --quiet --modules " +
                                          q(std::filesystem::path(TESSARON_DOORS)),
                                      tree);
    EXPECT_EQ(careful.status, 0) << careful.out << careful.err;
}

// An exit code of 1 rather than that of a signal shows that the checking process outlived the
// crash of the vessel. Run by itself afterwards, the same script reports the crash on standard
// error.
TEST(Fuzz, ACrashEndsOnlyTheScriptsOwnProcessAndIsShrunkAsAnyFailure) {
    Sandbox sandbox;
    const std::string tree = doorTree({"crash"});
    const Result r = vesselhost("check " + q(door("crash")) + " --fuzz 1000 --skip exit --skip behaviour", tree);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto faults = fuzzFaults(r.out);
    ASSERT_EQ(faults.size(), 2u) << r.out;
    EXPECT_EQ(faults[0].rfind("invariant 'no crash' broken after action ", 0), 0u) << faults[0];
    EXPECT_NE(faults[0].find(" key D': vessel 'Check' (class door_crash): crashed in clbkConsumeBufferedKey (SIGSEGV) "
                             "at step "),
              std::string::npos)
        << faults[0];
    // The crashes of the scripts tried while shrinking are the fuzz's to tell, not standard error's.
    EXPECT_EQ(r.err.find("crashed"), std::string::npos) << r.err;
    const Result again = vesselhost(reproduction(faults[1]), tree);
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.err.find("crashed in clbkConsumeBufferedKey (SIGSEGV)"), std::string::npos) << again.err;
}

// Two runs that differ only in the names of their output files must give the same failure, script
// and scenario; any randomness not drawn from the seed would show as a difference.
TEST(Fuzz, TheSameSeedDrawsTheSameScripts) {
    Sandbox sandbox;
    const std::string tree = doorTree({"hold"});
    const std::string check = "check " + q(door("hold")) + " --skip hostile-lines --skip heap --fuzz 1000 --seed 3";
    const Result a = vesselhost(check + " --fuzz-script a.script", tree);
    const Result b = vesselhost(check + " --fuzz-script b.script", tree);
    ASSERT_EQ(a.status, 1) << a.out << a.err;
    // Only the first line is compared, because the second names the script file, which differs by
    // design. at() throws when a run reported nothing, where an index would read past the end.
    EXPECT_EQ(fuzzFaults(a.out).at(0), fuzzFaults(b.out).at(0));
    EXPECT_EQ(fileBytes("a.script"), fileBytes("b.script"));
    EXPECT_EQ(fileBytes("a.scn"), fileBytes("b.scn"));
    // Another seed draws other scripts: the one that fails is another.
    const Result c =
        vesselhost("check " + q(door("hold")) + " --skip hostile-lines --skip heap --fuzz 1000 --seed 4", tree);
    EXPECT_NE(fuzzFaults(a.out).at(0), fuzzFaults(c.out).at(0)) << c.out;
}

TEST(Fuzz, TheProbeTheBeaconAndTheLanderPassAThousandActions) {
    Sandbox sandbox;
    for (const std::filesystem::path& module :
         {modulePath(), std::filesystem::path(TESSARON_BEACON), std::filesystem::path(TESSARON_LANDER)}) {
        const Result r = vesselhost("check " + q(module) + " --fuzz 1000");
        EXPECT_EQ(r.status, 0) << module << "\n" << r.out << r.err;
        // No seed is given, so the line also fixes the default of 1, and 1000 actions in 40
        // scripts is 25 a script.
        EXPECT_NE(r.out.find("  check fuzz: passed (1000 actions in 40 scripts, seed 1)\n"), std::string::npos)
            << module << "\n"
            << r.out;
    }
    // Nothing failed, so nothing was written.
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().extension(), ".script") << e.path();
}

/// Values of the fuzz's options refused in one line before anything runs.
struct BadFuzzOption {
    const char* options;  //!< after the module
    const char* error;    //!< what the line says
};

class FuzzRefuses : public ::testing::TestWithParam<BadFuzzOption> {};

// An empty standard output is the sign that no step of the check had begun, and the single line
// break keeps the error to one line.
TEST_P(FuzzRefuses, InOneLineBeforeAnythingRuns) {
    Sandbox sandbox;
    const Result r = vesselhost("check " + q(door("careful")) + " " + GetParam().options);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The rows try each limit from outside: zero and below for --fuzz, below and far above for --seed,
// text and fractions where a whole number is due, and a seed with no fuzz to use it.
const BadFuzzOption kBadFuzzOptions[] = {
    {"--fuzz 0", "--fuzz 0: not in 1..100000000"},
    {"--fuzz -5", "--fuzz -5: not in 1..100000000"},
    {"--fuzz many", "--fuzz many: not a number"},
    {"--fuzz 2.5", "--fuzz 2.5: not a whole number"},
    {"--fuzz 10 --seed -1", "--seed -1: not in 0..9007199254740992"},
    {"--fuzz 10 --seed 1e300", "--seed 1e300: not in 0..9007199254740992"},
    {"--fuzz 10 --seed x", "--seed x: not a number"},
    {"--seed 3", "--seed requires --fuzz"},
    {"--fuzz 10 --fuzz-script out.txt", "--fuzz-script"},
};
INSTANTIATE_TEST_SUITE_P(Options, FuzzRefuses, ::testing::ValuesIn(kBadFuzzOptions));

// The name is taken by a folder, so the script could not be written at the end; the refusal must
// come first, and the missing taken.scn shows that no half of the pair was left.
TEST(Fuzz, AScriptWhoseNameIsAFolderIsRefusedBeforeAnyFlight) {
    Sandbox sandbox;
    std::filesystem::create_directory("taken.script");
    const Result r = vesselhost("check " + q(door("hold")) + " --fuzz 1000 --fuzz-script taken.script");
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("taken.script"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory("taken.script"));
    EXPECT_FALSE(std::filesystem::exists("taken.scn"));
}

const std::filesystem::path kDemo = sourceDir() / "addon/Scenarios/tessaron_demo.scn";

TEST(ScriptVessels, AScriptCreatesAVesselOfAClassAndEndsOneByName) {
    Sandbox sandbox;
    // The key goes to the vessel selected just before it, so K reaches Extra and not Tessaron-1.
    // Lines of equal time rely on their order in the file, and the stop at 3 s ends the run
    // without an --until.
    std::ofstream("s.script") << "0.5 create Extra QELT_Tessaron\n1 vessel Extra\n1 key K\n2 end Tessaron-1\n"
                                 "2.5 step 0\n3 stop\n";
    const Result r = vesselhost("run " + q(kDemo) + " --script s.script --quiet --save out.scn");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string saved = fileBytes("out.scn");
    EXPECT_NE(saved.find("BEGIN_VESSEL Extra QELT_Tessaron\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Tessaron-1"), std::string::npos) << saved;
    // Tessaron-1 is gone by then, so the text could only come from the block of Extra, whose
    // arrays would still be at rest if the key had gone elsewhere.
    EXPECT_EQ(saved.find("ARRAYS 0 0.0000"), std::string::npos) << "K went to the vessel made: its arrays move\n"
                                                                << saved;
}

/// A script line that cannot run, and the one-line error it must give.
struct BadVesselLine {
    const char* script;   //!< the script's text
    const char* options;  //!< of the run, after the script
    const char* error;    //!< what the error says
};

class ScriptVesselsRefuse : public ::testing::TestWithParam<BadVesselLine> {};

// The whole script is judged before the flight, so a line due at 2 s is refused without flying 2
// s. Each error has the script's name, and the number where one line is to blame.
TEST_P(ScriptVesselsRefuse, BeforeTheFirstStepNamingTheLine) {
    Sandbox sandbox;
    std::ofstream("s.script") << GetParam().script;
    const Result r = vesselhost("run " + q(kDemo) + " --script s.script --quiet " + GetParam().options);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

const BadVesselLine kBadVesselLines[] = {
    {"1 create Tessaron-1 QELT_Tessaron\n", "", "s.script:1: a vessel named 'Tessaron-1' exists already"},
    {"1 end Nobody\n", "", "s.script:1: no vessel named 'Nobody' in the scenario"},
    {"1 end Tessaron-1\n", "", "s.script:1: 'end' of the last vessel: a run keeps one"},
    {"2 create Extra QELT_Tessaron\n1 vessel Extra\n", "", "s.script:2: no vessel named 'Extra' in the scenario"},
    {"1 create Extra\n", "", "s.script:1: expected 'create NAME CLASS'"},
    {"1 end\n", "", "s.script:1: expected 'end NAME'"},
    {"1 create Extra QELT_Tessaron\n", "--trace t.csv",
     "s.script: a script that creates or ends vessels cannot be traced"},
};
INSTANTIATE_TEST_SUITE_P(Lines, ScriptVesselsRefuse, ::testing::ValuesIn(kBadVesselLines));

}  // namespace
}  // namespace vh::test
