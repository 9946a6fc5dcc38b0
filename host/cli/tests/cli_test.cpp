// The command-line tool as a user runs it: exit codes, messages, outputs byte for byte.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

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
