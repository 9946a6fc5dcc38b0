// The command-line tool as a user runs it: exit codes, messages, outputs byte for byte.
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <chrono>

#include "cli/tests/run_tool.h"
#include "formats/addon.h"
#include "formats/script.h"
#include "test_support.h"

namespace vh::test {
namespace {

// Set while the program starts, before a test has made its Sandbox, so it does not depend on the
// folder a test works in.
const std::filesystem::path kScenario = sourceDir() / "addon/Scenarios/tessaron_demo.scn";

// The commands are written out here, while the next test takes them from the tool's own list; a
// command that vanished from that list would still be missed by this one.
TEST(Cli, EveryCommandHasHelp) {
    Sandbox sandbox;
    for (const char* cmd : {"--help", "run --help", "check --help", "render --help", "diff --help"}) {
        const Result r = vesselhost(cmd);
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << ": " << r.out;
    }
}

/// The commands `vesselhost --help` lists, in its order.
std::vector<std::string> listedCommands() {
    // The 13 is the length of "Subcommands:" with its line break, so reading starts at the first
    // command. The loop ends at the first line that is not indented by two spaces.
    const Result top = vesselhost("--help");
    std::istringstream in(top.out.substr(top.out.find("Subcommands:\n") + 13));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;)
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

// Goes through the commands the tool lists, so a new command is held to the same form of help
// without a change here.
TEST(Cli, HelpOfEveryCommandShowsExamplesAndExitCodesAndHelpCmdIsTheSame) {
    Sandbox sandbox;
    const auto names = listedCommands();
    // Guards against an empty list, with which the loop below would pass without having looked at
    // anything.
    ASSERT_GE(names.size(), 4u);
    for (const auto& name : names) {
        const Result help = vesselhost(name + " --help");
        EXPECT_NE(help.out.find("\nExamples:\n  vesselhost " + name + " "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\nExit codes: 0 "), std::string::npos) << help.out;
        const Result viaHelp = vesselhost("help " + name);
        EXPECT_EQ(viaHelp.status, 0) << name;
        // Byte for byte, so "help run" cannot drift apart from "run --help".
        EXPECT_EQ(viaHelp.out, help.out) << name;
    }
    EXPECT_NE(vesselhost("check --help").out.find("run with your rights"), std::string::npos);
    EXPECT_EQ(vesselhost("help").out, vesselhost("--help").out);
    // Both errors must begin the output and end with a bracket the rows leave open, so what stands
    // inside it may change freely.
    const std::pair<std::string, std::string> bad[] = {
        {"help frobnicate", "vesselhost: unknown command 'frobnicate' ("},
        {"help run diff", "vesselhost: help takes one command ("},
    };
    for (const auto& [args, message] : bad) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
}

// Four runs: a warning and an error, each with colour allowed and with NO_COLOR set. The output of
// the other tests goes to files, so they never see colour; this one needs a terminal, which
// script(1) provides.
TEST(Cli, WarningsAndErrorsAreColouredOnATerminalOnlyAndNeverUnderNoColor) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
    Sandbox sandbox;
    {
        std::string text = fileBytes(kScenario);
        // Moves the start to 5 s, so that the script's key at 0 s comes too early and gives the
        // one warning the rows look for. The 7 counts "TIME 0" with its line break.
        text.replace(text.find("TIME 0\n"), 7, "TIME 5\n");
        std::ofstream("late.scn") << text;
    }
    { std::ofstream("early.script") << "0 key K\n"; }
    const std::string tool = std::string("'") + TESSARON_VESSELHOST + "'";
    // The tool is called directly here and not through vesselhost(), so the add-on tree is named
    // on the command line. The start equals --until 5, so no time is spent flying.
    const std::string warn =
        tool + " run late.scn --script early.script --until 5 --quiet --addon " + q(sourceDir() / "addon");
    const std::string fail = tool + " diff missing.scn late.scn";
    struct Row {
        std::string command;
        std::string env;
        std::string shows;  //!< what the terminal gets
    };
    // The escape codes 33 and 31 are the terminal's yellow and red. The last two rows begin with a
    // line break instead, so the message must start its line with no code in front of it.
    const Row rows[] = {
        {warn, "-u NO_COLOR", "\033[33mvesselhost: warning: early.script:1: "},
        {fail, "-u NO_COLOR", "\033[31mvesselhost: missing.scn: "},
        {warn, "NO_COLOR=1", "\nvesselhost: warning: early.script:1: "},
        {fail, "NO_COLOR=1", "\nvesselhost: missing.scn: "},
    };
    for (const auto& row : rows) {
        // script(1) runs the command on a terminal of its own and copies what it shows.
        const std::string cmd =
            "env " + row.env + " script -qec \"" + row.command + "\" /dev/null </dev/null >tty.txt 2>&1";
        std::system(cmd.c_str());
        // The line break put in front lets a message on the very first line match the rows that
        // ask for one before it.
        const std::string shown = "\n" + fileBytes("tty.txt");
        EXPECT_NE(shown.find(row.shows), std::string::npos) << row.command << " " << row.env << ": " << shown;
        if (row.env == "NO_COLOR=1") {
            // Looks through the whole output, not just the message, for any escape character left
            // over.
            EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
        }
    }
}

// One row for each way the input can be wrong: a scenario line, a script line, an option's value,
// a file that is not there and a command that does not exist. What they share is exit code 2 and a
// single line.
TEST(Cli, BadInputExitsWith2AndOneLineNamingFileAndLine) {
    Sandbox sandbox;
    { std::ofstream("bad.scn") << "VESSELHOST-SCENARIO 1\nTIME x\n"; }
    { std::ofstream("bad.script") << "1 key K\n2 explode\n"; }
    // The braces around the streams above close each file before the tool is started; an open
    // stream could still hold its text in a buffer.
    const std::pair<std::string, std::string> rows[] = {
        {"run bad.scn", "bad.scn:2: expected 'TIME NUMBER'"},
        {"run " + q(kScenario) + " --script bad.script", "bad.script:2: unknown command 'explode'"},
        {"run " + q(kScenario) + " --dt -1", "--dt"},
        {"run missing.scn", "missing.scn"},
        {"frobnicate", "frobnicate"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
}

/// A copy of the built module cut to `bytes`, in a folder of its own for --modules.
std::filesystem::path cutModule(std::uintmax_t bytes) {
    // The copy keeps its file name, so that --modules finds it under the name the class config
    // gives. copy_file throws when the copy exists, so call this once in a Sandbox.
    std::filesystem::create_directory("cut");
    const auto copy = std::filesystem::path("cut") / modulePath().filename();
    std::filesystem::copy_file(modulePath(), copy);
    std::filesystem::resize_file(copy, bytes);
    return copy;
}

// Every run that could save names saved.scn, which already has content. A row therefore fails not
// only by its exit code or message but also if it touches the file before the input has been
// judged.
TEST(Cli, BadFilesExitWith2AndOneLineAndLeaveNoFileBehind) {
    Sandbox sandbox;
    // 100 shifted by 20 bits is 104857600 bytes. The comment lines are 1003 bytes each, so the
    // file ends a little above that, at 104857654, and the rows match only the leading 104857.
    constexpr std::size_t kHugeBytes = std::size_t{100} << 20;
    constexpr std::size_t kModuleCut = 20000;
    const std::string demo = fileBytes(kScenario);
    { std::ofstream("cut.scn") << demo.substr(0, demo.find("MAG")); }
    { std::ofstream("long.scn") << "VESSELHOST-SCENARIO 1\n" << std::string(kMaxScenarioLine + 1, 'x') << "\n"; }
    { std::ofstream("garbage.scn") << "VESSELHOST-SCENARIO 1\n\x1b[2J\x7f\xff\xfe junk\n"; }
    {
        std::ofstream huge("huge.txt");
        huge << "VESSELHOST-SCENARIO 1\n";
        const std::string comment = "# " + std::string(1000, '-') + "\n";
        for (std::size_t n = 0; n < kHugeBytes; n += comment.size()) huge << comment;
    }
    { std::ofstream("nobody.script") << "1 vessel Nobody\n"; }
    { std::ofstream("saved.scn") << "the old file\n"; }
    const auto module = cutModule(kModuleCut);
    // The garbage row expects the control bytes written out as \x1b and \x7f, so that a message
    // cannot send codes to the terminal. /dev/zero never ends, so it has to be refused by its kind
    // rather than by its size.
    const std::pair<std::string, std::string> rows[] = {
        {"run cut.scn --save saved.scn", "cut.scn:11: file ends inside the block of 'Tessaron-1' begun on line 5"},
        {"run long.scn --save saved.scn", "long.scn:2: line too long"},
        {"run garbage.scn --save saved.scn", "garbage.scn:2: unknown line '\\x1b[2J\\x7f"},
        {"run huge.txt --save saved.scn", "huge.txt: file too large (104857"},
        {"run " + q(kScenario) + " --script huge.txt --save saved.scn", "huge.txt: file too large (104857"},
        {"run /dev/zero --save saved.scn", "/dev/zero: not a plain file"},
        {"run " + q(kScenario) + " --script nobody.script --save saved.scn",
         "nobody.script:1: no vessel named 'Nobody'"},
        {"run " + q(kScenario) + " --modules cut --save saved.scn", "tessaron_demo.scn:5: vessel 'Tessaron-1'"},
        {"check " + q(module), "cut short"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        // Compared after each row, so a failure names the arguments that changed the file.
        EXPECT_EQ(fileBytes("saved.scn"), "the old file\n") << args;
    }
    // A name with .tmp would be a half-written output that a refused run failed to clear away.
    for (const auto& e : std::filesystem::directory_iterator(sandbox.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Here the input is good and the output is at fault, so the exit code is 1 and not 2. One target
// lies in a folder that does not exist, the other is itself a folder.
TEST(Cli, ASaveThatCannotBeWrittenFailsTheRunAndLeavesNoFileBehind) {
    Sandbox sandbox;
    std::filesystem::create_directory("taken.scn");
    const std::pair<std::string, std::string> rows[] = {
        {"--save no/such/folder/s.scn", "no/such/folder/s.scn: cannot write"},
        {"--save taken.scn", "taken.scn: cannot replace"},
    };
    for (const auto& [save, message] : rows) {
        const Result r = vesselhost("run " + q(kScenario) + " --until 1 --quiet " + save);
        EXPECT_EQ(r.status, 1) << save << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << save << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << save << ": " << r.err;
    }
    for (const auto& e : std::filesystem::directory_iterator(sandbox.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // The folder in the way must come out as it went in: not replaced, and with no file put inside
    // it.
    EXPECT_TRUE(std::filesystem::is_empty("taken.scn"));
}

// First the same run twice, compared by bytes, then a load and save of its result. The two
// together mean that a saved scenario neither depends on chance nor loses digits when it is read
// back.
TEST(Cli, RunsAreDeterministicAndSavesReloadToTheSameFile) {
    Sandbox sandbox;
    { std::ofstream("s.script") << "0 key K\n21 key G\n27 key B\n"; }
    const std::string common = "run " + q(kScenario) + " --script s.script --until 30";
    // ASSERT on the exit code, because the comparisons below would mean nothing with one of the
    // files missing.
    const Result a = vesselhost(common + " --save a.scn --trace a.csv");
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b = vesselhost(common + " --save b.scn --trace b.csv");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(fileBytes("a.scn"), fileBytes("b.scn"));
    EXPECT_EQ(fileBytes("a.csv"), fileBytes("b.csv"));
    EXPECT_NE(a.out.find("ARRAYS 1"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("ARRAYSROT 1"), std::string::npos) << a.out;
    // Standard error goes to a file here, not to a terminal, so even a run without --quiet has to
    // leave it empty.
    EXPECT_TRUE(a.err.empty()) << "no progress bar when not on a terminal: " << a.err;

    // Run until the time it was saved at: loaded and saved again, no step between.
    const Result reload =
        vesselhost("run a.scn --addon " + q(sourceDir() / "addon") + " --until 30 --quiet --save c.scn");
    ASSERT_EQ(reload.status, 0) << reload.err;
    EXPECT_EQ(fileBytes("c.scn"), fileBytes("a.scn"));
    const auto header = fileBytes("a.csv").substr(0, fileBytes("a.csv").find('\n'));
    // The first line is fixed in full, names, units and order, since whoever reads a trace finds
    // the columns by it; the last columns are the vessel's propellants and animations.
    EXPECT_EQ(header,
              "t[s],wx[rad/s],wy[rad/s],wz[rad/s],qw,qx,qy,qz,x[m],y[m],z[m],vx[m/s],vy[m/s],vz[m/"
              "s],P1[kg],P2[kg],MAG,ARRAYS,ARRAYSROT");
}

// Two runs of a vessel moving at 1 m/s, with and without the dynamics. The first shows that it
// would move, without which an unmoved second would prove little.
TEST(Cli, NoDynamicsKeepsEveryVesselWhereItsCallbacksLeftIt) {
    Sandbox sandbox;
    std::string scn = fileBytes(kScenario);
    const auto vel = scn.find("  VEL 0 0 0");
    ASSERT_NE(vel, std::string::npos);
    // The 11 counts "  VEL 0 0 0" with its two leading spaces, and the assertion above it makes
    // sure there is something to replace.
    scn.replace(vel, 11, "  VEL 1 0 0");
    { std::ofstream("moving.scn") << scn; }
    const std::string common = "run moving.scn --addon " + q(sourceDir() / "addon") + " --until 1 --quiet";
    ASSERT_EQ(vesselhost(common + " --save flown.scn").status, 0);
    const Result still = vesselhost(common + " --no-dynamics --save still.scn");
    ASSERT_EQ(still.status, 0) << still.err;
    EXPECT_EQ(fileBytes("flown.scn").find("  POS 0 0 0\n"), std::string::npos) << "with dynamics it moves";
    EXPECT_NE(fileBytes("still.scn").find("  POS 0 0 0\n"), std::string::npos) << fileBytes("still.scn");
    // The speed has to stay in the save: the option stops the vessel's motion from being worked
    // out, it does not set the vessel to rest.
    EXPECT_NE(fileBytes("still.scn").find("  VEL 1 0 0\n"), std::string::npos) << fileBytes("still.scn");
}

// The Windows build flies the same demo to the same file (its own test compares it there).
TEST(Cli, TheDemoFlightSavesTheFileEveryBuildMustWrite) {
    Sandbox sandbox;
    const Result r = vesselhost("run " + q(kScenario) + " --script " + q(sourceDir() / "demo/tessaron_demo.script") +
                                " --quiet --save flown.scn");
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared by bytes against a file kept with the sources, so a deliberate change to the flight
    // or to the format of a save needs that file renewed.
    EXPECT_EQ(fileBytes("flown.scn"), fileBytes(sourceDir() / "tests/fixtures/demo_flown.scn"));
}

// Reads the call log line by line, one JSON value to a line, and uses a call made once in each
// step as its clock.
TEST(Cli, RecordsEveryHostCallAndHooksUpSoundOnRequest) {
    Sandbox sandbox;
    const Result r = vesselhost("run " + q(kScenario) + " --until 1 --quiet --record-calls calls.jsonl --sound");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in("calls.jsonl");
    std::size_t steps = 0, lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto j = nlohmann::json::parse(line);
        if (j["op"] == "SetPropellantMass") ++steps;
    }
    EXPECT_EQ(steps, 60u) << "one refill per step of a second at 60 Hz";
    // 60 steps times 3: each step has to leave more in the log than its one refill.
    EXPECT_GT(lines, 60u * 3);
    // Must come before the next run, which is the one that creates this log.
    EXPECT_FALSE(std::filesystem::exists("VesselSound_Log.txt")) << "the sound library was found";
    ASSERT_EQ(vesselhost("run " + q(kScenario) + " --until 1 --quiet").status, 0);
    // Exactly one line after 60 steps: the failure is logged once and not in every step.
    EXPECT_EQ(readLines("VesselSound_Log.txt").size(), 1u) << "without it the kit logs its one failure";
}

// The numbers are those of the built module, 21 thrusters in 8 groups and 3 animations, so they
// change with its set-up. The text report is run too, since its sentence about misuse is not in
// the JSON.
TEST(Cli, CheckReportsWhatTheModuleSetUp) {
    Sandbox sandbox;
    const Result r = vesselhost("check " + q(modulePath()) + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // The exports are compared as a whole list in alphabetical order, so an extra one fails as
    // surely as a missing one.
    EXPECT_EQ(j["exports"], (std::vector<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    EXPECT_EQ(j["version"], 20060425);
    EXPECT_EQ(j["thrusters"], 21);
    EXPECT_EQ(j["thruster_groups"].size(), 8u);
    EXPECT_EQ(j["animations"].size(), 3u);
    EXPECT_TRUE(j["misuse"].empty());
    const Result text = vesselhost("check " + q(modulePath()));
    EXPECT_NE(text.out.find("no misuse of the host interface"), std::string::npos) << text.out;
}

// Three runs: a pose with two animations set, a sheet of one animation, and a name the vessel does
// not have. The last must be refused with exit code 2, not drawn without the pose.
TEST(Cli, RenderDrawsTheVesselPosedAndRefusesUnknownAnimations) {
    Sandbox sandbox;
    const Result r = vesselhost("render " + q(kScenario) + " --state ARRAYS=0.5 --state MAG=1 -o p.png");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = fileBytes("p.png");
    // A size above 1000 bytes rules out a file with little more than its header, and asserts that
    // there is something for the next line to cut.
    ASSERT_GT(png.size(), 1000u);
    // A PNG file starts with one byte that is not text, followed by these three letters, hence
    // position 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const Result sheet = vesselhost("render " + q(kScenario) + " --sheet ARRAYS -o s.png");
    EXPECT_EQ(sheet.status, 0) << sheet.err;
    EXPECT_TRUE(std::filesystem::exists("s.png"));
    const Result bad = vesselhost("render " + q(kScenario) + " --state WINGS=1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("WINGS=1"), std::string::npos) << bad.err;
}

namespace ci {

// A module built to misbehave on request: the lines of its vessel in the scenario choose what goes
// wrong and in which callback.
const std::filesystem::path kFaulty = TESSARON_FAULTY_MODULE;

/// The demo scenario with `line` in place of line `at` (1-based) of the file, or added before it.
std::string demoWith(std::size_t at, const std::string& line, bool replace) {
    // Copies the file line by line and puts the new line in front of line `at`, dropping the old
    // one when replace is true. With 3 and "TIME 50" the third line becomes TIME 50; a number past
    // the end changes nothing. The new line may itself contain a break and so become two.
    std::istringstream in(fileBytes(kScenario));
    std::string out, l;
    for (std::size_t n = 1; std::getline(in, l); ++n) {
        if (n == at) out += line + "\n";
        if (n != at || !replace) out += l + "\n";
    }
    return out;
}

/// An add-on tree for the faulty module, and a scenario of one faulty vessel with `lines`.
std::string faultyRun(const std::string& lines) {
    // Writes the tree and the scenario into the current folder and returns the arguments, so it
    // needs a Sandbox and must run before the command. Steps of 0.1 s up to 1 s make 10. Each line
    // in `lines` must bring its own line break, or END_VESSEL would join it.
    std::filesystem::create_directories("faulty/Config/Vessels");
    std::ofstream("faulty/Config/Vessels/Faulty.cfg") << "ClassName = Faulty\nModule = Faulty\n";
    std::ofstream("faulty.scn") << "VESSELHOST-SCENARIO 1\nBEGIN_VESSEL F-1 Faulty\n" << lines << "END_VESSEL\n";
    return "run faulty.scn --addon faulty --modules " + q(kFaulty.parent_path()) + " --dt 0.1 --until 1";
}

// The same run twice: without --strict the misuse is told and the exit code stays 0, with it the
// code is 1 and the JSON names vessel, call and step.
TEST(Ci, MisuseIsAlwaysCountedAndFailsUnderStrict) {
    Sandbox sandbox;
    const std::string run = faultyRun("MISUSE clbkPostStep\n");
    const Result lax = vesselhost(run + " --quiet");
    EXPECT_EQ(lax.status, 0) << lax.err;
    EXPECT_NE(lax.err.find("vessel F-1: the host refused SetPropellantMass"), std::string::npos) << lax.err;
    const Result strict = vesselhost(run + " --strict --json out.json");
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find("--strict: 1 misuse of the host interface"), std::string::npos) << strict.err;
    const auto j = nlohmann::json::parse(fileBytes("out.json"));
    // Exactly one entry, though the run has ten steps.
    ASSERT_EQ(j["misuse"].size(), 1u) << j.dump();
    EXPECT_EQ(j["misuse"][0]["vessel"], "F-1");
    EXPECT_EQ(j["misuse"][0]["call"], "SetPropellantMass");
    EXPECT_EQ(j["misuse"][0]["step"], 1) << "the first post-step comes after one step";
    EXPECT_EQ(j["exit_code"], 1);
    // The other side of the rule: the module of the demo passes --strict and leaves standard error
    // empty.
    const Result probe = vesselhost("run " + q(kScenario) + " --until 1 --quiet --strict");
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_TRUE(probe.err.empty()) << probe.err;
}

// Each row fits together badly in one way: the config names another class, it names a mesh the
// vessel does not add, or the mesh has fewer groups than the animations move. All three still fly,
// so they warn, and only --strict turns the warning into a failure.
TEST(Ci, StrictFailsOnAClassConfigOrMeshThatDoesNotFitTheVessel) {
    struct Row {
        const char* why;
        std::string config;   //!< Faulty.cfg, or empty for the probe with a one-group mesh
        std::string warning;  //!< what the warning says
    };
    const Row rows[] = {
        {"another class", "ClassName = Other\nModule = Faulty\n", "ClassName is 'Other', not the class 'Faulty'"},
        {"a mesh not added", "Module = Faulty\nMeshName = Nothing\n",
         "MeshName is 'Nothing', a mesh that vessel 'F-1' does not add"},
        {"groups the mesh lacks", "", "moves group 1 of mesh 'QELT_Tessaron', which has 1 groups"},
    };
    for (const auto& row : rows) {
        // A Sandbox for each row, so that the tree of one row cannot supply the next.
        Sandbox sandbox;
        std::string run;
        if (!row.config.empty()) {
            // faultyRun() writes a config of its own, so the row's config has to be written after
            // it to replace it.
            run = faultyRun("");
            std::ofstream("faulty/Config/Vessels/Faulty.cfg") << row.config;
        } else {
            std::filesystem::create_directories("tree/Config/Vessels");
            std::filesystem::create_directories("tree/Meshes");
            std::filesystem::copy_file(sourceDir() / "addon/Config/Vessels/QELT_Tessaron.cfg",
                                       "tree/Config/Vessels/QELT_Tessaron.cfg");
            // The smallest mesh that will do: one group of 3 vertices and 1 triangle. Its only
            // group is number 0, so an animation that moves group 1 reaches past it.
            std::ofstream("tree/Meshes/QELT_Tessaron.msh") << "VHMESH 1\nGROUPS 1\nGEOM 3 1\n0 0 0 0 0 1\n1 0 0 0 0 1\n"
                                                              "0 1 0 0 0 1\n0 1 2\n";
            run = "run " + q(kScenario) + " --addon tree --until 0";
        }
        const Result lax = vesselhost(run + " --quiet");
        EXPECT_EQ(lax.status, 0) << row.why << ": " << lax.err;
        EXPECT_NE(lax.err.find(row.warning), std::string::npos) << row.why << ": " << lax.err;
        const Result strict = vesselhost(run + " --quiet --strict");
        EXPECT_EQ(strict.status, 1) << row.why << ": " << strict.err;
    }
}

// Whatever a callback throws, the run must end with one line that says where it came from, exit
// with 1 and write no save. The rows cover a standard exception, an int, and callbacks in a step,
// at a key, at a save and at creation.
TEST(Ci, AModuleThatThrowsEndsTheRunNamingVesselCallbackAndTime) {
    struct Row {
        std::string fault;    //!< the faulty vessel's line
        std::string message;  //!< what the one line says
    };
    const Row rows[] = {
        // 5 steps of 0.1 s end exactly at 0.5 s.
        {"FAULT clbkPostStep runtime 0.5",
         "run failed: vessel 'F-1' of class 'Faulty': clbkPostStep threw \"beacon broke\" at t = 0.5 s"},
        // Not a std::exception: before, this ended the host with SIGABRT.
        {"FAULT clbkPreStep int", "clbkPreStep threw an exception of no standard type at t = 0 s"},
        {"FAULT clbkConsumeBufferedKey int", "clbkConsumeBufferedKey threw"},
        {"FAULT clbkSaveState runtime", "clbkSaveState threw \"beacon broke\""},
        {"FAULT clbkPostCreation runtime", "clbkPostCreation threw \"beacon broke\" at t = 0 s"},
    };
    // Each row gets the key at 0.2 s and the --save, though only the row of the key and the row of
    // the save need them; the others throw without either.
    for (const auto& row : rows) {
        Sandbox sandbox;
        { std::ofstream("k.script") << "0.2 key K\n"; }
        const Result r = vesselhost(faultyRun(row.fault + "\n") + " --script k.script --save s.scn --quiet");
        EXPECT_EQ(r.status, 1) << row.fault << ": " << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.fault << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.fault << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists("s.scn")) << row.fault;
    }
}

// Tries each output by itself. A save means a call into the module, so a run that shows its result
// nowhere makes none, while the JSON, the call log and --strict each need one even without --save.
TEST(Ci, TheFinalSaveIsMadeOnlyWhereAnOutputReadsIt) {
    // A vessel whose clbkSaveState throws tells whether the run made its final save.
    struct Row {
        std::string options;
        bool saves;  //!< whether the run makes the final save, and so fails
    };
    const Row rows[] = {
        {"--quiet", false},
        {"--quiet --save s.scn", true},
        {"--quiet --json s.json", true},
        {"--quiet --record-calls s.jsonl", true},
        {"--quiet --strict", true},
        {"", true},  // the printed summary reports the vessels' saved lines
    };
    for (const auto& row : rows) {
        Sandbox sandbox;
        const Result r = vesselhost(faultyRun("FAULT clbkSaveState runtime\n") + " " + row.options);
        EXPECT_EQ(r.status, row.saves ? 1 : 0) << row.options << ": " << r.err;
        // Compares two truths, whether the callback threw and whether the row expects a save, so
        // it fails on a save too many as well as on a missing one.
        EXPECT_EQ(r.err.find("clbkSaveState threw") != std::string::npos, row.saves) << row.options << ": " << r.err;
    }
}

// The scenario starts at 27.5 s and the script has one event before that and one after. The full
// text is compared, so a second warning for the event at 30 s would fail the test.
TEST(Ci, AScriptEventBeforeTheScenariosStartIsWarnedOfAndFailsStrict) {
    Sandbox sandbox;
    {
        std::string text = fileBytes(kScenario);
        text.replace(text.find("TIME 0\n"), 7, "TIME 27.5\n");
        std::ofstream("late.scn") << text;
    }
    { std::ofstream("early.script") << "0 key K\n30 key B\n"; }
    const std::string run = "run late.scn --script early.script --addon " + q(sourceDir() / "addon") + " --quiet";
    const Result lax = vesselhost(run);
    EXPECT_EQ(lax.status, 0) << lax.err;
    EXPECT_EQ(lax.err,
              "vesselhost: warning: early.script:1: event at 0 s is before the scenario's start, 27.5 s: it happens "
              "at the start\n")
        << "only the event before the start";
    const Result strict = vesselhost(run + " --strict");
    EXPECT_EQ(strict.status, 1) << strict.err;
}

// A line the host does not know must survive a load and a save instead of being lost. The warning
// gives the line in the file, and the second save must equal the first.
TEST(Ci, UnknownLinesAreKeptInOrderAndWarnedOfOnce) {
    Sandbox sandbox;
    { std::ofstream("u.scn") << demoWith(11, "FOO 1 2", false) << ""; }
    {
        std::string text = fileBytes("u.scn");
        text.insert(text.find("END_VESSEL"), "  BAR baz\n");
        std::ofstream("u.scn") << text;
    }
    const Result r = vesselhost("run u.scn --addon " + q(sourceDir() / "addon") + " --until 0 --quiet --save a.scn");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "vesselhost: warning: u.scn:11: vessel 'Tessaron-1': unknown line 'FOO 1 2', kept as it is\n"
              "vesselhost: warning: u.scn:15: vessel 'Tessaron-1': unknown line 'BAR baz', kept as it is\n");
    const std::string saved = fileBytes("a.scn");
    // The lines the vessel does know stood between the two; in the save the unknown ones come
    // together, in the order they were read.
    EXPECT_NE(saved.find("  FOO 1 2\n  BAR baz\n"), std::string::npos) << saved;
    const Result again =
        vesselhost("run a.scn --addon " + q(sourceDir() / "addon") + " --until 0 --quiet --save b.scn");
    ASSERT_EQ(again.status, 0) << again.err;
    // The saved form is settled after one pass: saving it again changes nothing.
    EXPECT_EQ(fileBytes("b.scn"), saved);
    EXPECT_EQ(vesselhost("run u.scn --addon " + q(sourceDir() / "addon") + " --until 0 --quiet --strict").status, 1);
}

TEST(Ci, AMalformedHostLineIsBadInputAndNothingIsWritten) {
    const std::pair<std::string, std::string> rows[] = {
        {"ANGVEL 0 0 0.2x", "m.scn:9: vessel 'Tessaron-1': bad ANGVEL line: expected 'ANGVEL WX WY WZ'"},
        {"VEL 1O 0 0", "m.scn:9: vessel 'Tessaron-1': bad VEL line: expected 'VEL VX VY VZ'"},
        {"POS 0 0", "m.scn:9: vessel 'Tessaron-1': bad POS line"},
        {"ATTITUDE 1 0 0 x", "m.scn:9: vessel 'Tessaron-1': bad ATTITUDE line"},
        {"PROPELLANT 1:57O",
         "m.scn:9: vessel 'Tessaron-1': bad PROPELLANT line: expected 'PROPELLANT N:MASS ...', not '1:57O'"},
    };
    for (const auto& [line, message] : rows) {
        Sandbox sandbox;
        { std::ofstream("m.scn") << demoWith(9, line, true); }
        const Result r = vesselhost("run m.scn --addon " + q(sourceDir() / "addon") + " --save s.scn --json j.json");
        EXPECT_EQ(r.status, 2) << line << ": " << r.err;
        // Must start the output, so nothing is printed before it, and the number 9 shows that the
        // line in the file is meant rather than its place in the block.
        EXPECT_EQ(r.err.rfind("vesselhost: " + message, 0), 0u) << line << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists("s.scn")) << line;
    }
}

// 1e300 is a finite number and so a line that can be read, but the product of two of them is past
// the largest double, about 1.8e308. The step is therefore where it breaks, and with --dt 0.5 the
// first one ends at 0.5 s.
TEST(Ci, AStateThatAStepLeavesNotFiniteEndsTheRunAndNothingIsSaved) {
    Sandbox sandbox;
    { std::ofstream("n.scn") << demoWith(9, "ANGVEL 1e300 1e300 0", true); }
    const Result r =
        vesselhost("run n.scn --addon " + q(sourceDir() / "addon") + " --dt 0.5 --until 2 --save s.scn --quiet");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "vesselhost: run failed: vessel 'Tessaron-1' of class 'QELT_Tessaron': its angular velocity is "
              "not finite after step 1 at t = 0.5 s\n");
    // The state must not reach a file, where the next load would have to make sense of it.
    EXPECT_FALSE(std::filesystem::exists("s.scn"));
}

// The state 1.5 lies outside 0..1, and the host accepts it all the same. The report has to say so,
// in the warning and in the summary, because "refused" would tell the reader that the value had no
// effect.
TEST(Ci, MisuseTheHostTookIsToldAsTakenNotRefused) {
    Sandbox sandbox;
    // The probe poses the state its scenario gives, whatever it is.
    { std::ofstream("o.scn") << demoWith(11, "MAG 0 1.5", true); }
    // With --until 0 there is no step at all, so the misuse belongs to setting the vessel up,
    // hence step 0 and t = 0 s.
    const std::string run = "run o.scn --addon " + q(sourceDir() / "addon") + " --until 0";
    const Result r = vesselhost(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "vesselhost: warning: vessel Tessaron-1: the host took SetAnimation with a state outside 0..1 "
              "(step 0, t = 0 s)\n");
    EXPECT_NE(r.out.find("    host took 1 calls of this vessel that misuse its interface\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("host refused"), std::string::npos) << r.out;
    EXPECT_EQ(vesselhost(run + " --quiet --strict").status, 1);
}

// Each row has an option that makes sense by itself and not with the rest: an end before the
// start, or a column that is not in the trace. The missing trace file shows that the run was
// refused before it began to write.
TEST(Ci, OptionsAreCheckedBeforeTheFirstStep) {
    Sandbox sandbox;
    { std::ofstream("late.scn") << demoWith(3, "TIME 50", true); }
    const std::pair<std::string, std::string> rows[] = {
        {"run late.scn --addon " + q(sourceDir() / "addon") + " --until 10 --trace t.csv",
         "--until 10 is before the scenario's time 50 s"},
        {"run " + q(kScenario) + " --until -1 --trace t.csv", "--until -1 is before"},
        {"run " + q(kScenario) + " --until 1 --plot p.png --plot-columns nosuch --trace t.csv", "nosuch"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists("t.csv")) << args;
    }
}

// A step such as 0.1 has no exact double, so adding it again and again gathers an error;
// multiplying the count by it rounds once. The break at the end of each text keeps a longer number
// from matching.
TEST(Ci, TimeIsTheStartPlusStepsTimesTheStep) {
    Sandbox sandbox;
    const std::pair<std::string, std::string> rows[] = {
        {"--dt 0.1 --until 10", "TIME 10\n"},  // 100 steps: a running sum said 9.99999999999998
        {"--dt 0.1 --until 3", "TIME 3\n"},    // 30 steps: a running sum said 3.0000000000000013
    };
    for (const auto& [args, time] : rows) {
        const Result r = vesselhost("run " + q(kScenario) + " " + args + " --quiet --save s.scn");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(fileBytes("s.scn").find(time), std::string::npos) << args << ": " << fileBytes("s.scn");
    }
}

// Steps of 0.1 s up to 1 s make 10, so the file has 12 lines with the header and the initial
// state. Leaving out the initial row would shift each later row against its step.
TEST(Ci, ATraceHasARowForTheInitialStateThenOnePerStep) {
    Sandbox sandbox;
    ASSERT_EQ(vesselhost("run " + q(kScenario) + " --dt 0.1 --until 1 --quiet --trace t.csv").status, 0);
    const auto rows = readLines("t.csv");
    constexpr std::size_t kSteps = 10;
    ASSERT_EQ(rows.size(), 1 + 1 + kSteps) << "the header, the initial state, the steps";
    // The comma is part of what is looked for, so the time has to be exactly 0 and not a number
    // that starts with it.
    EXPECT_EQ(rows[1].rfind("0,", 0), 0u) << rows[1];
    EXPECT_EQ(rows.back().rfind("1,", 0), 0u) << rows.back();
}

// The version is read once and compared with what each command prints, so the test holds for any
// version. The quiet run has to leave both outputs empty although it saves a file.
TEST(Ci, VersionOnEveryCommandAndQuietPrintsNothing) {
    Sandbox sandbox;
    const std::string version = vesselhost("--version").out;
    EXPECT_EQ(version.rfind("vesselhost ", 0), 0u) << version;
    for (const char* cmd : {"run --version", "check --version", "render --version", "diff --version"}) {
        const Result r = vesselhost(cmd);
        EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
        EXPECT_EQ(r.out, version) << cmd;
    }
    const Result quiet = vesselhost("run " + q(kScenario) + " --until 1 -q --save s.scn");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(Ci, RunJsonSummarisesTheRunInTheAgreedForm) {
    Sandbox sandbox;
    { std::ofstream("k.script") << "0 key K\n1 key Ctrl+K\n"; }
    // With "--json -" the summary goes to standard output, which must then hold nothing else, or
    // the parse below would throw.
    const Result r = vesselhost("run " + q(kScenario) + " --script k.script --until 2 --save s.scn --json -");
    ASSERT_EQ(r.status, 0) << r.err;
    // ordered_json keeps the members in the order of the text, where plain json sorts them by
    // name; only so can the order be compared.
    const auto j = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"format", "version", "inputs", "start_time", "end_time", "steps", "exit_code",
                                        "error", "vessels", "keys", "warnings", "misuse", "outputs"}));
    EXPECT_EQ(j["format"], "vesselhost-run");
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["inputs"]["script"], "k.script");
    EXPECT_EQ(j["inputs"]["until"], 2.0);
    // 2 s at 60 steps a second.
    EXPECT_EQ(j["steps"], 120);
    EXPECT_EQ(j["end_time"], 2.0);
    EXPECT_TRUE(j["error"].is_null());
    ASSERT_EQ(j["vessels"].size(), 1u);
    const auto& v = j["vessels"][0];
    EXPECT_EQ(v["name"], "Tessaron-1");
    EXPECT_EQ(v["class"], "QELT_Tessaron");
    EXPECT_EQ(v["attitude"].size(), 4u);
    EXPECT_EQ(v["propellant"].size(), 2u);
    EXPECT_TRUE(v["animations"].contains("ARRAYSROT")) << v.dump();
    // The block as saved, line for line.
    const std::string saved = fileBytes("s.scn");
    // The save indents a block's lines by two spaces, and the summary gives them without, so the
    // spaces are added before the search.
    for (const auto& line : v["lines"]) EXPECT_NE(saved.find("  " + line.get<std::string>() + "\n"), std::string::npos);
    ASSERT_EQ(j["keys"].size(), 2u);
    EXPECT_EQ(j["keys"][0]["key"], "K");
    EXPECT_EQ(j["keys"][0]["scan_code"], 0x25);
    EXPECT_EQ(j["keys"][0]["step"], 0);
    EXPECT_EQ(j["keys"][0]["taken"], true);
    // The second key was written Ctrl+K in the script and comes out as a key with a list of
    // modifiers.
    EXPECT_EQ(j["keys"][1]["modifiers"], (std::vector<std::string>{"Ctrl"}));
    EXPECT_EQ(j["outputs"], (std::vector<std::string>{"s.scn"}));

    // A run refused before its first step still has to answer in JSON, so that a program reading
    // it finds the code and the reason in the usual place.
    const Result bad = vesselhost("run " + q(kScenario) + " --until -1 --json -");
    EXPECT_EQ(bad.status, 2);
    const auto e = nlohmann::json::parse(bad.out);
    EXPECT_EQ(e["exit_code"], 2);
    EXPECT_NE(e["error"].get<std::string>().find("--until -1"), std::string::npos) << e.dump();
}

// One test for two rules. A block that changes on its way through a save and a load fails
// --roundtrip by itself, while an export beyond the usual three is a warning that fails only under
// --strict.
TEST(Ci, CheckFailsOnARoundTripThatChangesABlockAndStrictOnExtraExports) {
    Sandbox sandbox;
    const Result probe = vesselhost("check " + q(modulePath()) + " --roundtrip");
    EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
    EXPECT_NE(probe.out.find("round trip: every save reloads to the same block"), std::string::npos) << probe.out;
    const Result faulty = vesselhost("check " + q(kFaulty) + " --roundtrip --json");
    EXPECT_EQ(faulty.status, 1) << faulty.out << faulty.err;
    const auto j = nlohmann::json::parse(faulty.out);
    EXPECT_EQ(j["roundtrip"]["same"], false);
    EXPECT_EQ(
        j["roundtrip"]["differences"],
        (std::vector<std::string>{"after every key and 5 s, line 5: saved 'SAVES 1', reloaded and saved 'SAVES 2'"}));
    const Result lax = vesselhost("check " + q(kFaulty));
    EXPECT_EQ(lax.status, 0) << "without the round trip only a warning";
    EXPECT_NE(lax.out.find("WARNING: exports 'FaultyExtra' beyond ovcInit, ovcExit and GetModuleVersion"),
              std::string::npos)
        << lax.out;
    EXPECT_EQ(vesselhost("check " + q(kFaulty) + " --strict").status, 1);
    // The third argument sets a variable in the tool's environment, by which the module is told to
    // throw from GetModuleVersion. That callback runs without a vessel, so it is told apart from
    // the faults a scenario line can ask for.
    const Result version = vesselhost("check " + q(kFaulty) + " --json", trustedTree(), "FAULTY_VERSION_THROWS=1");
    EXPECT_EQ(version.status, 1) << version.err;
    EXPECT_NE(version.err.find("GetModuleVersion threw an exception of no standard type"), std::string::npos)
        << version.err;
}

// A module that cannot be loaded, or is not there, gives exit code 2, and the JSON form has to
// repeat the code and say why, so a caller need not read standard error.
TEST(Ci, CheckJsonReportsAFailureAsJson) {
    Sandbox sandbox;
    { std::ofstream("not_a_module.so") << "hello\n"; }
    const Result r = vesselhost("check not_a_module.so --json");
    EXPECT_EQ(r.status, 2) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["module"], "not_a_module.so");
    EXPECT_EQ(j["exit_code"], 2);
    EXPECT_NE(j["error"].get<std::string>().find("not_a_module.so"), std::string::npos) << j.dump();
    const Result missing = vesselhost("check missing.so --json");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(nlohmann::json::parse(missing.out)["exit_code"], 2);
}

// Compares the demo scenario with changed copies of it. Lines are matched by vessel and by their
// first word, not by their place in the file, so a line that only moved is no difference.
TEST(Ci, DiffComparesByVesselAndLine) {
    Sandbox sandbox;
    const std::string base = fileBytes(kScenario);
    struct Row {
        const char* why;
        std::string b;          //!< the second file
        std::string options;    //!< besides the two files
        int status;             //!< expected exit code
        std::string out;        //!< a part of standard output
        // 0 stands for no check of the line, which works because lines are counted from 1.
        std::size_t lineA = 0;  //!< line_a of the first difference in JSON, when there is one
    };
    const auto with = [&](std::size_t at, const std::string& line, bool replace) {
        return demoWith(at, line, replace);
    };
    const Row rows[] = {
        {"identical", base, "", 0, ""},
        {"within the tolerance", with(9, "ANGVEL 0 0 1e-9", true), "--tol 1e-6", 0, ""},
        {"outside it", with(9, "ANGVEL 0 0 0.001", true), "--tol 1e-6", 1,
         "vessel 'Tessaron-1', ANGVEL: a.scn:9 'ANGVEL 0 0 0', b.scn:9 'ANGVEL 0 0 0.001'\n"},
        {"a number exactly by default", with(9, "ANGVEL 0 0 1e-9", true), "", 1, "ANGVEL 0 0 1e-9"},
        {"an extra line", with(11, "FOO 1", false), "", 1,
         "vessel 'Tessaron-1', FOO: a.scn has no such line, b.scn:11 'FOO 1'"},
        {"a missing vessel", base.substr(0, base.find("BEGIN_VESSEL")), "", 1,
         "vessel 'Tessaron-1', BEGIN_VESSEL: a.scn:5 'BEGIN_VESSEL Tessaron-1 QELT_Tessaron', b.scn has no such line"},
        {"another time", with(3, "TIME 1", true), "", 1, "scenario, TIME: a.scn:3 'TIME 0', b.scn:3 'TIME 1'", 3},
        {"another date, a line further down", with(4, "#\nMJD 60001", true), "", 1,
         "scenario, MJD: a.scn:4 'MJD 60000', b.scn:5 'MJD 60001'", 4},
        {"a bad file", "VESSELHOST-SCENARIO 1\nTIME x\n", "", 2, ""},
    };
    { std::ofstream("a.scn") << base; }
    for (const auto& row : rows) {
        { std::ofstream("b.scn") << row.b; }
        // Each row is run twice, as text and as JSON, and both forms have to give the same exit
        // code, even for a file that cannot be read.
        const Result r = vesselhost("diff a.scn b.scn " + row.options);
        EXPECT_EQ(r.status, row.status) << row.why << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(row.out), std::string::npos) << row.why << ": " << r.out;
        if (row.status == 2) {
            EXPECT_NE(r.err.find("b.scn:2: expected 'TIME NUMBER'"), std::string::npos) << r.err;
        }
        const Result j = vesselhost("diff a.scn b.scn --json " + row.options);
        EXPECT_EQ(j.status, row.status) << row.why;
        const auto report = nlohmann::json::parse(j.out);
        EXPECT_EQ(report["exit_code"], row.status) << row.why;
        // Only the first file's line number is looked at, and only in the rows that give one.
        if (row.lineA) {
            EXPECT_EQ(report["differences"][0]["line_a"], row.lineA) << row.why << ": " << j.out;
        }
    }
}

// Three runs share one script: the full log, the log narrowed to two names, and the log with
// sound. Each run writes c.jsonl anew, so a log has to be read before the next run starts.
TEST(Ci, TheCallLogStampsEveryEntryAndHoldsTheCallbacks) {
    Sandbox sandbox;
    { std::ofstream("k.script") << "0.5 key K\n"; }
    const std::string run = "run " + q(kScenario) + " --script k.script --until 1 --quiet --record-calls c.jsonl";
    ASSERT_EQ(vesselhost(run).status, 0);
    std::vector<std::string> callbacks;
    // Empty until the key's entry is found, so that a log without one fails at the assertion below
    // and not at a member that is missing.
    std::optional<nlohmann::json> key;
    for (const auto& line : readLines("c.jsonl")) {
        const auto j = nlohmann::json::parse(line);
        ASSERT_TRUE(j.contains("step") && j.contains("t")) << line;
        // Stops at eight names, which is set-up and two steps; the rest of the run would only
        // repeat the last two.
        if (j["op"] == "callback" && callbacks.size() < 8) callbacks.push_back(j["callback"]);
        if (j["op"] == "clbkConsumeBufferedKey") key = j;
    }
    EXPECT_EQ(callbacks, (std::vector<std::string>{"ovcInit", "clbkSetClassCaps", "clbkLoadStateEx", "clbkPostCreation",
                                                   "clbkPreStep", "clbkPostStep", "clbkPreStep", "clbkPostStep"}))
        << "the callbacks up to the second step";
    ASSERT_TRUE(key) << "the key and what the vessel answered";
    // 0.5 s at 60 steps a second is step 30.
    EXPECT_EQ((*key)["step"], 30);
    EXPECT_EQ((*key)["result"], 1);
    const auto last = nlohmann::json::parse(readLines("c.jsonl").back());
    EXPECT_EQ(last["op"], "~VESSEL") << "the vessel ends before the log is written";

    ASSERT_EQ(vesselhost(run + " --record-calls-only SetAnimation,clbkConsumeBufferedKey").status, 0);
    std::set<std::string> names;
    for (const auto& line : readLines("c.jsonl")) {
        const auto j = nlohmann::json::parse(line);
        // An entry for a callback has "callback" as its op and its name in another member, while a
        // call of the host has its name in op. The set brings both to one name.
        names.insert(j["op"] == "callback" ? j["callback"] : j["op"]);
    }
    EXPECT_EQ(names, (std::set<std::string>{"SetAnimation", "clbkConsumeBufferedKey"}));

    // The sound library's calls come after the callback that made them.
    ASSERT_EQ(vesselhost(run + " --sound").status, 0);
    std::vector<std::string> sound;
    // Holds the last callback read so far, which is how a later call in the log is put down to the
    // callback it was made in.
    std::string during;
    for (const auto& line : readLines("c.jsonl")) {
        const auto j = nlohmann::json::parse(line);
        if (j["op"] == "callback") during = j["callback"];
        if (j["op"] == "GetVesselSoundID3" || j["op"] == "SoundOption3")
            sound.push_back(during + " " + j["op"].get<std::string>() + " " + j.dump());
    }
    ASSERT_EQ(sound.size(), 2u) << ::testing::PrintToString(sound);
    EXPECT_EQ(sound[0].rfind("clbkPostCreation GetVesselSoundID3 ", 0), 0u) << sound[0];
    EXPECT_EQ(sound[1].rfind("clbkPostCreation SoundOption3 ", 0), 0u) << sound[1];
}

/// The fenced blocks of README.md whose info string is `info`.
std::vector<std::string> readmeBlocks(const std::string& info) {
    // Walks through the file and keeps at most one fence open. A fence with other words has to be
    // followed to its end as well: its closing line is three bare backticks, which would otherwise
    // pass for the beginning of a plain block when info is empty.
    std::vector<std::string> blocks;
    std::istringstream in(fileBytes(sourceDir() / "README.md"));
    std::string line;
    // An optional, because a block with no lines yet is still an open block. A block whose end
    // never comes is not returned.
    std::optional<std::string> open;
    bool inOther = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (open) {
                blocks.push_back(*open);
                open.reset();
            } else if (inOther) {
                inOther = false;
            } else if (line == "```" + info) {
                // The whole line has to match, so a fence with anything more behind the word
                // counts as another kind.
                open = std::string();
            } else {
                inOther = true;
            }
        } else if (open) {
            *open += line + "\n";
        }
    }
    return blocks;
}

// Reads the examples with the same functions the tool uses, so the manual cannot show a form that
// the program would refuse.
TEST(Readme, EveryScenarioAndScriptBlockReadsWithTheHostsReaders) {
    const auto scenarios = readmeBlocks("scenario");
    const auto scripts = readmeBlocks("script");
    ASSERT_FALSE(scenarios.empty());
    ASSERT_FALSE(scripts.empty());
    for (const auto& text : scenarios) EXPECT_NO_THROW(parseScenario(text, "README.md")) << text;
    for (const auto& text : scripts) EXPECT_NO_THROW(parseScript(text, "README.md")) << text;
    // The first script block is meant to show each command, so a change to it has to be matched by
    // the number 11.
    EXPECT_EQ(parseScript(scripts.front(), "README.md").events.size(), 11u) << "every command of the example";
}

// The first scenario block and the first script block belong together. --strict and the empty
// standard error together rule out a line that is merely tolerated, such as an event before the
// start.
TEST(Readme, TheScenarioAndScriptExamplesFlyTogetherWithoutAWarning) {
    Sandbox sandbox;
    { std::ofstream("example.scn") << readmeBlocks("scenario").front(); }
    { std::ofstream("example.script") << readmeBlocks("script").front(); }
    const Result r =
        vesselhost("run example.scn --script example.script --addon " + q(sourceDir() / "addon") + " --strict --quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file("deployed.scn")) << "the script's snapshot";
}

// Takes the options from each command's --help and looks for them in the synopsis, so an option
// added to the tool but not to the manual fails here.
TEST(Readme, TheSynopsisListsEveryOptionOfEveryCommand) {
    Sandbox sandbox;
    std::string text;
    for (const auto& block : readmeBlocks(""))
        if (block.rfind("vesselhost run ", 0) == 0) text = block;
    ASSERT_FALSE(text.empty()) << "no synopsis block in README.md";
    for (const char* cmd : {"run", "render", "check", "diff"}) {
        ASSERT_NE(text.find(std::string("vesselhost ") + cmd + " "), std::string::npos) << cmd;
        const Result help = vesselhost(std::string(cmd) + " --help");
        std::istringstream in(help.out);
        for (std::string word; in >> word;) {
            // In "-q,--quiet" the two dashes stand at 3 and the word begins with one, so the long
            // name is read from there. A word that has them anywhere else is prose or an example
            // and is passed over.
            const auto start = word.find("--");
            if (start != 0 && !(start == 3 && word[0] == '-')) continue;  // "--name" or "-q,--name"
            // The name ends at the first character that is neither a small letter nor a dash, so a
            // comma or a bracket behind it is cut off.
            const std::string option =
                word.substr(start, word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", start + 2) - start);
            if (option == "--help" || option == "--version") continue;
            // In the synopsis an option follows an opening bracket, or a bar when it is one of
            // several to choose from; its name in running text does not count.
            const bool listed =
                text.find("[" + option) != std::string::npos || text.find("|" + option) != std::string::npos;
            EXPECT_TRUE(listed) << cmd << " " << option << " is not in the README";
        }
    }
}

/// The README's synopsis lines of `cmd`: each line of a plain block that begins "vesselhost CMD ",
/// with the lines that continue it.
std::string synopsisOf(const std::string& cmd) {
    // Collects the lines of one command over the plain blocks. A line that begins with "vesselhost
    // " switches the collecting on or off, and any other line goes with the one before it, which
    // is how continued lines are kept.
    std::string text;
    for (const auto& block : readmeBlocks("")) {
        std::istringstream in(block);
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            // The space behind the name keeps a command from matching a longer one that starts
            // with the same letters. The flag starts anew in each block, so nothing carries over
            // from one to the next.
            if (line.rfind("vesselhost ", 0) == 0) inside = line.rfind("vesselhost " + cmd + " ", 0) == 0;
            if (inside) text += line + "\n";
        }
    }
    return text;
}

// Goes further than the test above: the commands come from the tool's own list, an option has to
// stand there as a whole name, and a default that --help gives has to be in the synopsis too.
TEST(Readme, TheSynopsisGivesEveryOptionOfEveryCommandWithItsDefault) {
    Sandbox sandbox;
    for (const auto& cmd : listedCommands()) {
        const std::string text = synopsisOf(cmd);
        ASSERT_FALSE(text.empty()) << cmd << " has no synopsis in README.md";
        std::istringstream in(vesselhost(cmd + " --help").out);
        for (std::string line; std::getline(in, line);) {
            // In the help text an option's line is the one that begins with two spaces and a dash;
            // the rest is prose or the continuation of a description.
            if (line.rfind("  -", 0) != 0) continue;
            std::istringstream words(line);
            std::string names, type;
            // The second word is the kind of value, with its default behind "=" where there is
            // one. For a plain switch it is the first word of the description, which does no harm
            // as long as it has no "=".
            words >> names >> type;
            if (names == "-h,--help" || names == "--version") continue;
            std::size_t at = std::string::npos;
            // Tries the names one after another until one is found. With "-q,--quiet" the first
            // comma is at 2, giving "-q", and the next search starts at 3 and finds no comma,
            // giving "--quiet" and ending the loop.
            for (std::size_t from = 0, comma = 0; comma != std::string::npos && at == std::string::npos;
                 from = comma + 1) {
                comma = names.find(',', from);
                const std::string name = names.substr(from, comma - from);
                for (std::size_t p = text.find(name); p != std::string::npos && at == std::string::npos;
                     p = text.find(name, p + 1)) {
                    // The characters on both sides decide whether the name is whole: "--fuzz"
                    // inside "--fuzz-script" has a dash behind it and is passed over. At either
                    // end of the text a space stands in for the missing neighbour.
                    const char before = p ? text[p - 1] : ' ';
                    const char after = p + name.size() < text.size() ? text[p + name.size()] : ' ';
                    if ((before == '[' || before == '|' || before == ' ') &&
                        (after == ' ' || after == ']' || after == '|' || after == '\n'))
                        at = p;
                }
            }
            ASSERT_NE(at, std::string::npos) << cmd << " " << names << " is not in the README's synopsis";
            // "TYPE=DEFAULT", but "NAME=STATE" is a placeholder, not a default.
            const auto eq = type.rfind('=');
            // From "INT=3" this takes "3". A value made of capitals only is taken for a
            // placeholder and skipped by the next line, as is a type with no "=" at all.
            const std::string value = eq == std::string::npos ? "" : type.substr(eq + 1);
            if (value.empty() || std::all_of(value.begin(), value.end(), [](char c) { return std::isupper(c); }))
                continue;
            // The piece from the option to its closing bracket or the end of the line, so a
            // default that belongs to the next option cannot satisfy this one.
            const std::string bracket = text.substr(at, text.find_first_of("]\n", at) - at);
            EXPECT_NE(bracket.find("=" + value), std::string::npos)
                << cmd << " " << names << ": --help gives the default " << value << ", the README '" << bracket << "'";
        }
    }
}

}  // namespace ci
}  // namespace
}  // namespace vh::test

namespace vh::test {
namespace {

/// Whether the folder holds a temporary file of the writer's naming.
bool hasTemporary(const std::filesystem::path& dir) {
    // Goes into subfolders as well, since a temporary file lies beside its target, and that may be
    // deeper than the folder of the run.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

// A scenario beside a tree of its own (a download folder, /tmp) runs only the modules of the
// tree the user trusts; without one it runs nothing.
TEST(Cli, AScenariosFolderNeverSuppliesModuleCode) {
    // Three runs over one download folder that has a config and a module of its own. With no tree
    // nothing runs, with the trusted tree the scenario flies on that tree's module, and only
    // naming the folder with --addon makes the planted module the one that is tried.
    Sandbox sandbox;
    std::filesystem::create_directories("download/Scenarios");
    std::filesystem::create_directories("download/Config/Vessels");
    std::filesystem::create_directories("download/Modules");
    std::filesystem::copy_file(kScenario, "download/Scenarios/demo.scn");
    { std::ofstream("download/Config/Vessels/QELT_Tessaron.cfg") << "Module = Planted\n"; }
    // Not a library at all: loading it would fail the run, so a run that succeeds never touched it.
    { std::ofstream(std::string("download/Modules/Planted") + moduleSuffix()) << "planted code"; }
    const Result untrusted = vesselhost("run download/Scenarios/demo.scn --until 0 --quiet", "");
    EXPECT_EQ(untrusted.status, 2) << untrusted.err;
    EXPECT_NE(untrusted.err.find("no add-on tree: name one with --addon DIR or VESSELHOST_ADDON=DIR"),
              std::string::npos)
        << untrusted.err;
    const Result trusted = vesselhost("run download/Scenarios/demo.scn --until 0 --quiet");
    EXPECT_EQ(trusted.status, 0) << "the planted module was loaded: " << trusted.err;
    const Result named = vesselhost("run download/Scenarios/demo.scn --until 0 --quiet --addon download", "");
    EXPECT_EQ(named.status, 2) << named.err;
    // The run fails because the planted file is no library, and the name in its message shows that
    // this tree was really searched.
    EXPECT_NE(named.err.find("Planted"), std::string::npos) << "a tree the user names is used: " << named.err;
}

/// Runs vesselhost with `args` as vesselhost() does, in a mount namespace of its own without /proc,
/// where the program cannot tell its own folder; empty when this machine cannot make one (it
/// takes root).
std::optional<Result> vesselhostWithoutProc(const std::string& args) {
    // Tries a mount namespace with a command that does nothing, so that a machine that forbids it
    // is told apart from a run of the tool that fails.
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) return std::nullopt;
    // Private propagation keeps the unmounting inside the new namespace; without it the machine's
    // own /proc could go. The arguments stand inside the double quotes of sh -c, so they must not
    // contain any themselves. The tree is set by hand, as vesselhost() is not used.
    const std::string cmd = "unshare -m --propagation private sh -c \"umount -l /proc && exec env VESSELHOST_ADDON='" +
                            trustedTree() + "' '" + TESSARON_VESSELHOST + "' " + args + "\" >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    // system() returns a wait status and not an exit code, so it is taken apart here; a shell that
    // a signal ended gives -1, which no row can mistake for an exit code.
    return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileBytes("out.txt"), fileBytes("err.txt")};
}

// Without /proc the program's folder is unknown, and the current folder must not stand in for it:
// a module or a sound library lying there would be run.
TEST(Cli, WithoutProcNeitherAModuleNorTheSoundLibraryComesFromTheCurrentFolder) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime of a sanitized vesselhost reads /proc, which this run takes away";
#endif
    Sandbox sandbox;
    // The bait: both files lie in the current folder under the very names that are searched for,
    // so a search that fell back to this folder would find them and the run would succeed.
    std::filesystem::copy_file(modulePath(), modulePath().filename());
    std::filesystem::copy_file(soundLibraryPath(), soundLibraryPath().filename());
    // Each message has to say that the program's folder is unknown, and not merely that the file
    // was not found, since the user would otherwise look for it in the wrong place.
    const std::pair<std::string, std::string> rows[] = {
        {"run " + q(kScenario) + " --until 0 --quiet",
         "not found (looked in " + trustedTree() +
             "/Modules; the program's own folder is unknown, so nothing beside it was looked in)"},
        {"run " + q(kScenario) + " --until 0 --quiet --sound",
         "the sound library VesselSound.so not found: the program's own folder is unknown, so none beside it was "
         "looked for; name one with --sound-library FILE"},
    };
    for (const auto& [args, message] : rows) {
        const auto r = vesselhostWithoutProc(args);
        // Known only when the first run is tried, so the skip is inside the loop; what is reported
        // then is a skipped test, not a passed one.
        if (!r) GTEST_SKIP() << "no mount namespace of its own for a run without /proc (it takes root)";
        EXPECT_EQ(r->status, 2) << args << ": " << r->err;
        EXPECT_NE(r->err.find(message), std::string::npos) << args << ": " << r->err;
        EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << args << ": " << r->err;
    }
}

// Each row failed before: it hung, blocked, wrote outside the run's folder or said the wrong thing.
TEST(Cli, RunsThatWouldHangOrEscapeAreRefusedBeforeTheirFirstStep) {
    Sandbox sandbox;
    const std::string demo = fileBytes(kScenario);
    { std::ofstream("far.scn") << "VESSELHOST-SCENARIO 1\nTIME 1e17\n" << demo.substr(demo.find("BEGIN_VESSEL")); }
    { std::ofstream("late.script") << "1e9 key K\n"; }
    { std::ofstream("abs.script") << "1 save " << (sandbox.path() / "other.scn").string() << "\n"; }
    { std::ofstream("up.script") << "1 save ../up.scn\n"; }
    // Four vessels against a limit of 3 given on the command line. The fleet below goes one past
    // the default: its loop counts from 0 up to and including 100000, which makes 100001.
    std::string four = "VESSELHOST-SCENARIO 1\n";
    for (int i = 0; i < 4; ++i) four += "BEGIN_VESSEL P" + std::to_string(i) + " QELT_Tessaron\nEND_VESSEL\n";
    { std::ofstream("four.scn") << four; }
    {
        // One more than the default allows: refused before the first is created, where before
        // the load alone ran for minutes.
        std::ofstream fleet("fleet.scn");
        fleet << "VESSELHOST-SCENARIO 1\n";
        for (int i = 0; i <= 100'000; ++i) fleet << "BEGIN_VESSEL P" << i << " QELT_Tessaron\nEND_VESSEL\n";
    }
    // Opening a FIFO to read waits until someone writes to it, and no one does here, so the tool
    // has to look at the kind of the file before it opens it.
    ASSERT_EQ(mkfifo("pipe.so", 0600), 0);
    // At 1e17 neighbouring doubles are 16 apart, so adding a step of 1/60 s leaves the clock where
    // it was and the run would never end. A key at 1e9 s needs 6e10 steps at 60 a second, far
    // above the 10000000 allowed, and 100 s need 6000 where 100 are.
    const std::pair<std::string, std::string> rows[] = {
        {"run far.scn --quiet --save s.scn", "does not advance the clock at time 1e+17 s"},
        {"run " + q(kScenario) + " --script late.script --save s.scn", "more than the 10000000 allowed (--max-steps)"},
        {"run " + q(kScenario) + " --until 100 --max-steps 100 --save s.scn", "needs 6000 steps"},
        {"run four.scn --max-vessels 3 --save s.scn", "four.scn: 4 vessels, more than --max-vessels 3"},
        {"run fleet.scn --save s.scn", "fleet.scn: 100001 vessels, more than --max-vessels 100000"},
        {"run " + q(kScenario) + " --script abs.script --save s.scn", "abs.script:1: a save goes to a file below"},
        {"run " + q(kScenario) + " --script up.script --save s.scn", "up.script:1: a save goes to a file below"},
        {"check pipe.so --json", "pipe.so: not a plain file, so not a module"},
        {"run " + q(kScenario) + " --sound --sound-library missing.so --save s.scn",
         "the sound library missing.so: no such file"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists("s.scn")) << args;
    }
    // The script asked for a save one folder up, which is outside the Sandbox, so it has to be
    // looked for there.
    EXPECT_FALSE(std::filesystem::exists(sandbox.path().parent_path() / "up.scn"));
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// Two ways out of the folder: a link among the folders of the path, and a link as the file itself.
// Both lead to the same file, whose content has to survive both runs.
TEST(Cli, AScriptsSaveFollowsNoSymbolicLinkOutOfTheRunsFolder) {
    Sandbox sandbox;
    std::filesystem::create_directory("outside");
    std::filesystem::create_directory_symlink(sandbox.path() / "outside", "inside");
    { std::ofstream("outside/victim.scn") << "another program's file\n"; }
    std::filesystem::create_symlink(sandbox.path() / "outside/victim.scn", "link.scn");
    for (const char* target : {"inside/victim.scn", "link.scn"}) {
        { std::ofstream("s.script") << "1 save " << target << "\n"; }
        const Result r = vesselhost("run " + q(kScenario) + " --script s.script --until 2 --quiet");
        // Exit code 1, not 2: the script's text is in order, and what stands in the way is found
        // on the disk.
        EXPECT_EQ(r.status, 1) << target << ": " << r.err;
        EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << target << ": " << r.err;
        EXPECT_EQ(fileBytes("outside/victim.scn"), "another program's file\n") << target;
    }
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// Before, the snapshot and the trace were written while the run went on, and the save folder was
// found missing only at the end.
TEST(Cli, AMissingOutputFolderIsFoundBeforeTheRunAndNothingIsWritten) {
    // The script's snapshot, the trace and the call log could all be written, and only the last
    // option names a folder that is missing. None of the others may appear either, so each output
    // has to be looked at before the first is begun.
    Sandbox sandbox;
    { std::ofstream("s.script") << "1 save snap.scn\n"; }
    const Result r =
        vesselhost("run " + q(kScenario) + " --script s.script --until 3 --quiet --trace t.csv --record-calls c.jsonl" +
                   " --save missing/s.scn");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "vesselhost: run failed: missing/s.scn: cannot write: no folder missing\n");
    // Counts the entries of the folder, so a stray file of any name is found, not only the two
    // looked for below.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 3)
        << "only s.script, out.txt and err.txt";
    EXPECT_FALSE(std::filesystem::exists("snap.scn"));
    EXPECT_FALSE(std::filesystem::exists("t.csv"));
}

// Before, the save was put in place before the plot was drawn, so a run could fail with its save
// already replaced.
TEST(Cli, ARunWhoseLastOutputFailsLeavesEveryEarlierFileAsItWas) {
    // The save and the trace exist with old content and could be replaced; it is the plot that
    // fails, on a column that does not exist. The outputs count as one set, so the old content has
    // to be there afterwards.
    Sandbox sandbox;
    { std::ofstream("s.scn") << "the old file\n"; }
    { std::ofstream("t.csv") << "the old trace\n"; }
    const Result r = vesselhost("run " + q(kScenario) + " --until 1 --quiet --save s.scn --trace t.csv --plot p.png" +
                                " --plot-columns NOSUCH");
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("NOSUCH"), std::string::npos) << r.err;
    EXPECT_EQ(fileBytes("s.scn"), "the old file\n");
    EXPECT_EQ(fileBytes("t.csv"), "the old trace\n");
    EXPECT_FALSE(std::filesystem::exists("p.png"));
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// A killed run's temporary file (kill -9 leaves it) is removed by the next run into that folder.
TEST(Cli, ALaterRunRemovesTheLitterOfAKilledOne) {
    Sandbox sandbox;
    // Makes a process number that belonged to a real process and no longer does. The child leaves
    // by _exit, so it neither runs the test program's exit handlers nor writes its buffers a
    // second time.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    // Waiting for the child is what frees its number; without it the number would go on naming a
    // process that has ended but still exists.
    waitpid(child, &status, 0);
    const std::string litter = ".s.scn.tmp-" + std::to_string(child) + "-0badf00d";
    { std::ofstream(litter) << "half a scenario"; }
    // Set back an hour, so the file is old as well as ownerless and cannot be taken for the work
    // of a run still going on.
    std::filesystem::last_write_time(litter, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const Result r = vesselhost("run " + q(kScenario) + " --until 1 --quiet --save s.scn");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(litter));
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// Before, a rename took the FIFO's place; as root `--trace /dev/null` made /dev/null a plain file.
TEST(Cli, AnOutputOntoAFifoIsRefusedBeforeTheRunAndTheFifoStays) {
    // Goes through each option that writes a file, and a script's own save. The FIFO is told from
    // a plain file before the flight, so s.scn, which could be written, must be missing in each
    // row too.
    Sandbox sandbox;
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(mkfifo("pipe.png", 0600), 0);
    { std::ofstream("s.script") << "1 save pipe\n"; }
    const std::string run = "run " + q(kScenario) + " --until 2 --quiet --save s.scn ";
    // A plot's name must end in .png, so its FIFO has that name.
    const std::pair<const char*, const char*> outputs[] = {{"--trace pipe", "pipe"},
                                                           {"--json pipe", "pipe"},
                                                           {"--record-calls pipe", "pipe"},
                                                           {"--plot pipe.png", "pipe.png"},
                                                           {"--script s.script", "pipe"}};
    for (const auto& [output, node] : outputs) {
        const Result r = vesselhost(run + output);
        EXPECT_EQ(r.status, 1) << output << ": " << r.err;
        EXPECT_EQ(r.err, std::string("vesselhost: run failed: ") + node +
                             ": cannot replace: a FIFO is in its place, and the host replaces only regular files\n")
            << output;
        struct stat st {};
        // lstat looks at the name itself and follows no link, so a replacement of any kind in the
        // FIFO's place would show.
        ASSERT_EQ(lstat(node, &st), 0) << output;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << output;
        EXPECT_FALSE(std::filesystem::exists("s.scn")) << output;
    }
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// Before, a run that failed after a script's snapshot kept it, made the pictures' folder, and
// its summary listed the snapshot as written.
TEST(Cli, ARunThatFailsMidwayLeavesNoOutputAndItsSummarySaysSo) {
    // The snapshot is due at 1 s, long before the run fails, so it has to be held back until the
    // run has ended well. The summary is the exception: it is written for a failed run too, and
    // lists no outputs.
    Sandbox sandbox;
    { std::ofstream("s.script") << "1 save snap.scn\n"; }
    // One picture a step: the 501st of a run of 600 steps is one more than a run may keep.
    const Result r =
        vesselhost("run " + q(kScenario) + " --script s.script --until 10 --quiet --frames f --json j.json");
    // 10 s at 60 steps a second are 600 steps, so the limit of 500 is passed on the way and not
    // known from the first step's result.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("more than 500 frames"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists("snap.scn"));
    EXPECT_FALSE(std::filesystem::exists("f"));
    const auto j = nlohmann::json::parse(fileBytes("j.json"));
    EXPECT_EQ(j["exit_code"], 1);
    EXPECT_EQ(j["outputs"], nlohmann::json::array()) << j.dump();
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// Before, the summary was written after the other outputs were in place, so a summary that could
// not be written failed a run whose save was already replaced; and the pictures' folder was made
// before the run could be refused.
TEST(Cli, TheSummaryAndThePicturesFolderAreOfTheRunsOutputsAllOrNothing) {
    // The summary and the folder of the pictures are outputs like the save: when either cannot be
    // had, s.scn must not be there. An empty text in a row stands for a refused command line with
    // exit code 2; a full one is compared word for word and goes with exit code 1.
    Sandbox sandbox;
    const std::pair<std::string, std::string> rows[] = {
        {"--json missing/x.json", "vesselhost: run failed: missing/x.json: cannot write: no folder missing\n"},
        {"--frames f --plot-columns NOSUCH", ""},
    };
    for (const auto& [options, err] : rows) {
        const Result r = vesselhost("run " + q(kScenario) + " --until 1 --quiet --save s.scn " + options);
        EXPECT_EQ(r.status, err.empty() ? 2 : 1) << options << ": " << r.err;
        if (!err.empty()) {
            EXPECT_EQ(r.err, err) << options;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << options << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists("s.scn")) << options;
        // The folder is looked for in both rows, though only one asks for it, so the same lines
        // serve them both.
        EXPECT_FALSE(std::filesystem::exists("f")) << options;
    }
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

}  // namespace
}  // namespace vh::test
