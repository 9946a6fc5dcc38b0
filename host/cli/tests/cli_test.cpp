// The command-line tool as a user runs it: exit codes, messages, outputs byte for byte.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "addon.h"
#include "test_support.h"

namespace vh::test {
namespace {

struct Result {
    int status = -1;      //!< exit code
    std::string out;      //!< standard output
    std::string err;      //!< standard error
};

/// The add-on tree the tests trust: the source tree's, which holds the demo scenario.
std::string trustedTree() { return (sourceDir() / "addon").string(); }

/// Runs vesselhost with `args` (already quoted) in the current directory, with VESSELHOST_ADDON
/// naming `addon`, or unset when it is empty.
Result vesselhost(const std::string& args, const std::string& addon = trustedTree()) {
    const std::string env = addon.empty() ? "env -u VESSELHOST_ADDON " : "VESSELHOST_ADDON='" + addon + "' ";
    const std::string cmd = env + "'" + TESSARON_VESSELHOST + "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = fileBytes("out.txt");
    r.err = fileBytes("err.txt");
    return r;
}

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

const std::filesystem::path kScenario = sourceDir() / "addon/Scenarios/tessaron_demo.scn";

TEST(Cli, EveryCommandHasHelp) {
    Sandbox sandbox;
    for (const char* cmd : {"--help", "run --help", "check --help"}) {
        const Result r = vesselhost(cmd);
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << ": " << r.out;
    }
}

TEST(Cli, BadInputExitsWith2AndOneLineNamingFileAndLine) {
    Sandbox sandbox;
    { std::ofstream("bad.scn") << "VESSELHOST-SCENARIO 1\nTIME x\n"; }
    { std::ofstream("bad.script") << "1 key K\n2 explode\n"; }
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
    std::filesystem::create_directory("cut");
    const auto copy = std::filesystem::path("cut") / modulePath().filename();
    std::filesystem::copy_file(modulePath(), copy);
    std::filesystem::resize_file(copy, bytes);
    return copy;
}

TEST(Cli, BadFilesExitWith2AndOneLineAndLeaveNoFileBehind) {
    Sandbox sandbox;
    constexpr std::size_t kHugeBytes = std::size_t{100} << 20;
    constexpr std::size_t kModuleCut = 20000;
    const std::string demo = fileBytes(kScenario);
    { std::ofstream("cut.scn") << demo.substr(0, demo.find("MAG")); }
    {
        std::ofstream("long.scn") << "VESSELHOST-SCENARIO 1\n"
                                  << std::string(kMaxScenarioLine + 1, 'x') << "\n";
    }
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
    const std::pair<std::string, std::string> rows[] = {
        {"run cut.scn --save saved.scn",
         "cut.scn:11: file ends inside the block of 'Tessaron-1' begun on line 5"},
        {"run long.scn --save saved.scn", "long.scn:2: line too long"},
        {"run garbage.scn --save saved.scn", "garbage.scn:2: unknown line '\\x1b[2J\\x7f"},
        {"run huge.txt --save saved.scn", "huge.txt: file too large (104857"},
        {"run " + q(kScenario) + " --script huge.txt --save saved.scn", "huge.txt: file too large (104857"},
        {"run /dev/zero --save saved.scn", "/dev/zero: not a plain file"},
        {"run " + q(kScenario) + " --script nobody.script --save saved.scn",
         "nobody.script:1: no vessel named 'Nobody'"},
        {"run " + q(kScenario) + " --modules cut --save saved.scn",
         "tessaron_demo.scn:5: vessel 'Tessaron-1'"},
        {"check " + q(module), "cut short"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_EQ(fileBytes("saved.scn"), "the old file\n") << args;
    }
    for (const auto& e : std::filesystem::directory_iterator(sandbox.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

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
    EXPECT_TRUE(std::filesystem::is_empty("taken.scn"));
}

TEST(Cli, RunsAreDeterministicAndSavesReloadToTheSameFile) {
    Sandbox sandbox;
    { std::ofstream("s.script") << "0 key K\n21 key G\n27 key B\n"; }
    const std::string common = "run " + q(kScenario) + " --script s.script --until 30 --quiet";
    const Result a = vesselhost(common + " --save a.scn --trace a.csv");
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b = vesselhost(common + " --save b.scn --trace b.csv");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(fileBytes("a.scn"), fileBytes("b.scn"));
    EXPECT_EQ(fileBytes("a.csv"), fileBytes("b.csv"));
    EXPECT_NE(a.out.find("ARRAYS 1"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("ARRAYSROT 1"), std::string::npos) << a.out;
    EXPECT_TRUE(a.err.empty()) << "no progress bar when not on a terminal: " << a.err;

    const Result reload = vesselhost("run a.scn --addon " + q(sourceDir() / "addon") + " --until 0 --quiet --save c.scn");
    ASSERT_EQ(reload.status, 0) << reload.err;
    EXPECT_EQ(fileBytes("c.scn"), fileBytes("a.scn"));
    const auto header = fileBytes("a.csv").substr(0, fileBytes("a.csv").find('\n'));
    EXPECT_EQ(header, "t[s],wx[rad/s],wy[rad/s],wz[rad/s],qw,qx,qy,qz,P1[kg],P2[kg],MAG,ARRAYS,ARRAYSROT");
}

TEST(Cli, NoDynamicsKeepsEveryVesselWhereItsCallbacksLeftIt) {
    Sandbox sandbox;
    std::string scn = fileBytes(kScenario);
    const auto vel = scn.find("  VEL 0 0 0");
    ASSERT_NE(vel, std::string::npos);
    scn.replace(vel, 11, "  VEL 1 0 0");
    { std::ofstream("moving.scn") << scn; }
    const std::string common = "run moving.scn --addon " + q(sourceDir() / "addon") + " --until 1 --quiet";
    ASSERT_EQ(vesselhost(common + " --save flown.scn").status, 0);
    const Result still = vesselhost(common + " --no-dynamics --save still.scn");
    ASSERT_EQ(still.status, 0) << still.err;
    EXPECT_EQ(fileBytes("flown.scn").find("  POS 0 0 0\n"), std::string::npos) << "with dynamics it moves";
    EXPECT_NE(fileBytes("still.scn").find("  POS 0 0 0\n"), std::string::npos) << fileBytes("still.scn");
    EXPECT_NE(fileBytes("still.scn").find("  VEL 1 0 0\n"), std::string::npos) << fileBytes("still.scn");
}

// The Windows build flies the same demo to the same file (its own test compares it there).
TEST(Cli, TheDemoFlightSavesTheFileEveryBuildMustWrite) {
    Sandbox sandbox;
    const Result r = vesselhost("run " + q(kScenario) + " --script " + q(sourceDir() / "demo/tessaron_demo.script") +
                                " --quiet --save flown.scn");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileBytes("flown.scn"), fileBytes(sourceDir() / "tests/fixtures/demo_flown.scn"));
}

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
    EXPECT_GT(lines, 60u * 3);
    EXPECT_FALSE(std::filesystem::exists("OrbiterSound_Log.txt")) << "the sound library was found";
    ASSERT_EQ(vesselhost("run " + q(kScenario) + " --until 1 --quiet").status, 0);
    EXPECT_EQ(readLines("OrbiterSound_Log.txt").size(), 1u) << "without it the kit logs its one failure";
}

TEST(Cli, CheckReportsWhatTheModuleSetUp) {
    Sandbox sandbox;
    const Result r = vesselhost("check " + q(modulePath()) + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exports"], (std::vector<std::string>{"GetModuleVersion", "ovcExit", "ovcInit"}));
    EXPECT_EQ(j["version"], 20060425);
    EXPECT_EQ(j["thrusters"], 21);
    EXPECT_EQ(j["thruster_groups"].size(), 8u);
    EXPECT_EQ(j["animations"].size(), 3u);
    EXPECT_TRUE(j["misuse"].empty());
    const Result text = vesselhost("check " + q(modulePath()));
    EXPECT_NE(text.out.find("no misuse of the host interface"), std::string::npos) << text.out;
}

TEST(Cli, RenderDrawsTheVesselPosedAndRefusesUnknownAnimations) {
    Sandbox sandbox;
    const Result r = vesselhost("render " + q(kScenario) + " --state ARRAYS=0.5 --state MAG=1 -o p.png");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = fileBytes("p.png");
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const Result sheet = vesselhost("render " + q(kScenario) + " --sheet ARRAYS -o s.png");
    EXPECT_EQ(sheet.status, 0) << sheet.err;
    EXPECT_TRUE(std::filesystem::exists("s.png"));
    const Result bad = vesselhost("render " + q(kScenario) + " --state WINGS=1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("WINGS=1"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace vh::test

namespace vh::test {
namespace {

/// Whether the folder holds a temporary file of the writer's naming.
bool hasTemporary(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

// A scenario beside a tree of its own (a download folder, /tmp) runs only the modules of the
// tree the user trusts; without one it runs nothing.
TEST(Cli, AScenariosFolderNeverSuppliesModuleCode) {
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
    EXPECT_NE(untrusted.err.find("no add-on tree: name one with --addon DIR or VESSELHOST_ADDON=DIR"), std::string::npos)
        << untrusted.err;
    const Result trusted = vesselhost("run download/Scenarios/demo.scn --until 0 --quiet");
    EXPECT_EQ(trusted.status, 0) << "the planted module was loaded: " << trusted.err;
    const Result named = vesselhost("run download/Scenarios/demo.scn --until 0 --quiet --addon download", "");
    EXPECT_EQ(named.status, 2) << named.err;
    EXPECT_NE(named.err.find("Planted"), std::string::npos) << "a tree the user names is used: " << named.err;
}

// Each row failed before: it hung, blocked, wrote outside the run's folder or said the wrong thing.
TEST(Cli, RunsThatWouldHangOrEscapeAreRefusedBeforeTheirFirstStep) {
    Sandbox sandbox;
    const std::string demo = fileBytes(kScenario);
    { std::ofstream("far.scn") << "VESSELHOST-SCENARIO 1\nTIME 1e17\n" << demo.substr(demo.find("BEGIN_VESSEL")); }
    { std::ofstream("late.script") << "1e9 key K\n"; }
    { std::ofstream("abs.script") << "1 save " << (sandbox.path() / "other.scn").string() << "\n"; }
    { std::ofstream("up.script") << "1 save ../up.scn\n"; }
    std::string four = "VESSELHOST-SCENARIO 1\n";
    for (int i = 0; i < 4; ++i)
        four += "BEGIN_VESSEL P" + std::to_string(i) + " QELT_Tessaron\nEND_VESSEL\n";
    { std::ofstream("four.scn") << four; }
    {
        // One more than the default allows: refused before the first is created, where before
        // the load alone ran for minutes.
        std::ofstream fleet("fleet.scn");
        fleet << "VESSELHOST-SCENARIO 1\n";
        for (int i = 0; i <= 100'000; ++i) fleet << "BEGIN_VESSEL P" << i << " QELT_Tessaron\nEND_VESSEL\n";
    }
    ASSERT_EQ(mkfifo("pipe.so", 0600), 0);
    const std::pair<std::string, std::string> rows[] = {
        {"run far.scn --quiet --save s.scn", "does not advance the clock at time 1e+17 s"},
        {"run " + q(kScenario) + " --script late.script --save s.scn", "more than the 10000000 allowed (--max-steps)"},
        {"run " + q(kScenario) + " --until 100 --max-steps 100 --save s.scn", "needs 6000 steps"},
        {"run four.scn --max-vessels 3 --save s.scn", "four.scn: 4 vessels, more than --max-vessels 3"},
        {"run fleet.scn --save s.scn", "fleet.scn: 100001 vessels, more than --max-vessels 100000"},
        {"run " + q(kScenario) + " --script abs.script --save s.scn", "abs.script:1: a save goes to a file below"},
        {"run " + q(kScenario) + " --script up.script --save s.scn", "up.script:1: a save goes to a file below"},
        {"check pipe.so --json", "pipe.so: not a plain file, so not a module"},
        {"run " + q(kScenario) + " --sound --sound-library missing.so --save s.scn", "the sound library missing.so: no such file"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists("s.scn")) << args;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.path().parent_path() / "up.scn"));
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

TEST(Cli, AScriptsSaveFollowsNoSymbolicLinkOutOfTheRunsFolder) {
    Sandbox sandbox;
    std::filesystem::create_directory("outside");
    std::filesystem::create_directory_symlink(sandbox.path() / "outside", "inside");
    { std::ofstream("outside/victim.scn") << "another program's file\n"; }
    std::filesystem::create_symlink(sandbox.path() / "outside/victim.scn", "link.scn");
    for (const char* target : {"inside/victim.scn", "link.scn"}) {
        { std::ofstream("s.script") << "1 save " << target << "\n"; }
        const Result r = vesselhost("run " + q(kScenario) + " --script s.script --until 2 --quiet");
        EXPECT_EQ(r.status, 1) << target << ": " << r.err;
        EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << target << ": " << r.err;
        EXPECT_EQ(fileBytes("outside/victim.scn"), "another program's file\n") << target;
    }
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

// Before, the snapshot and the trace were written while the run went on, and the save folder was
// found missing only at the end.
TEST(Cli, AMissingOutputFolderIsFoundBeforeTheRunAndNothingIsWritten) {
    Sandbox sandbox;
    { std::ofstream("s.script") << "1 save snap.scn\n"; }
    const Result r = vesselhost("run " + q(kScenario) + " --script s.script --until 3 --quiet --trace t.csv --record-calls c.jsonl" +
                                " --save missing/s.scn");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "vesselhost: run failed: missing/s.scn: cannot write: no folder missing\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 3)
        << "only s.script, out.txt and err.txt";
    EXPECT_FALSE(std::filesystem::exists("snap.scn"));
    EXPECT_FALSE(std::filesystem::exists("t.csv"));
}

// Before, the save was put in place before the plot was drawn, so a run could fail with its save
// already replaced.
TEST(Cli, ARunWhoseLastOutputFailsLeavesEveryEarlierFileAsItWas) {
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
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string litter = ".s.scn.tmp-" + std::to_string(child) + "-0badf00d";
    { std::ofstream(litter) << "half a scenario"; }
    std::filesystem::last_write_time(litter, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const Result r = vesselhost("run " + q(kScenario) + " --until 1 --quiet --save s.scn");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(litter));
    EXPECT_FALSE(hasTemporary(sandbox.path()));
}

}  // namespace
}  // namespace vh::test
