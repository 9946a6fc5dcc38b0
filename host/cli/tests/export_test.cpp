// `vesselhost export` and `run --gltf/--html` as a user runs them: the files they write and
// one line with exit code 2 for bad input, leaving no file behind.
#include <sys/wait.h>
#include <cstdlib>
#include <fstream>

#include "cli/tests/run_tool.h"
#include "replay/replay.h"
#include "test_support.h"

namespace vh::test {
namespace {

// Starts with the scenario's path, so a test puts the subcommand before it and further options
// after it. The single quotes keep a path with spaces as one argument.
const std::string kScenario = std::string("'")
                                  .append((sourceDir() / "addon/Scenarios/tessaron_demo.scn").string())
                                  .append("' --addon '")
                                  .append((sourceDir() / "addon").string())
                                  .append("'");

TEST(ExportCli, WritesBinaryOrJsonWithItsBuffer) {
    Sandbox sandbox;
    EXPECT_EQ(vesselhost("export --help").status, 0);
    const Result version = vesselhost("export --version");
    EXPECT_EQ(version.status, 0);
    // Compared with the tool's own answer, so no version number has to be kept up to date here.
    EXPECT_EQ(version.out, vesselhost("--version").out);
    ASSERT_EQ(vesselhost("export " + kScenario + " -o probe.glb").status, 0);
    // A binary glTF file begins with these four bytes, so JSON written under the .glb name would
    // fail here.
    EXPECT_EQ(fileBytes("probe.glb").substr(0, 4), "glTF");
    ASSERT_EQ(vesselhost("export " + kScenario + " -o probe.gltf").status, 0);
    // The buffer takes the output's name, probe.gltf giving probe.bin, and is referred to without
    // a folder, so the two files can be moved together. The match includes the space after the
    // colon.
    EXPECT_NE(fileBytes("probe.gltf").find("\"uri\": \"probe.bin\""), std::string::npos);
    EXPECT_FALSE(fileBytes("probe.bin").empty());
}

TEST(ExportCli, BadInputExitsWith2AndOneLineAndLeavesNoFile) {
    Sandbox sandbox;
    // Arguments, then a part of the line expected on standard error.
    const std::pair<std::string, std::string> rows[] = {
        {"export " + kScenario + " -o probe.obj", "--output probe.obj: the file name must end in .glb or .gltf"},
        {"export " + kScenario + " --vessel Nobody -o probe.glb", "no vessel named 'Nobody'"},
        {"export missing.scn -o probe.glb", "missing.scn"},
        {"run " + kScenario + " --until 1 --gltf probe.obj",
         "--gltf probe.obj: the file name must end in .glb or .gltf"},
    };
    for (const auto& [args, message] : rows) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
        // Counting line ends makes a second message or a usage text after the error fail the row.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
    // The rows share one sandbox and name just these two outputs, so one look after the loop
    // covers them all.
    for (const char* f : {"probe.obj", "probe.glb"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

/// Runs vesselhost with `args`, which must fail to write: exit code 1 and one line with `message`.
void failsToWrite(const std::string& args, const std::string& message) {
    const Result r = vesselhost(args);
    EXPECT_EQ(r.status, 1) << args << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
}

TEST(ExportCli, AFileThatCannotBeWrittenFailsWith1AndLeavesNoFileBehind) {
    Sandbox sandbox;
    // A folder holding the output's name lets the export get as far as putting its file in place,
    // hence "cannot replace" where the missing folders give "cannot write".
    std::filesystem::create_directory("taken.glb");
    // The last row asks for flown.gltf but expects flown.bin in the message: the failure is
    // reported for the buffer.
    const std::pair<std::string, std::string> rows[] = {
        {"export " + kScenario + " -o no/such/folder/probe.glb", "no/such/folder/probe.glb: cannot write"},
        {"export " + kScenario + " -o taken.glb", "taken.glb: cannot replace"},
        {"run " + kScenario + " --until 1 --quiet --gltf no/such/folder/flown.gltf",
         "no/such/folder/flown.bin: cannot write"},
    };
    for (const auto& [args, message] : rows) failsToWrite(args, message);
    // The sandbox still holds taken.glb, so the test looks for temporary names instead of an empty
    // folder.
    for (const auto& e : std::filesystem::directory_iterator(sandbox.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // Fails if the export was put inside the folder, or if a file with content took its place.
    EXPECT_TRUE(std::filesystem::is_empty("taken.glb"));
}

TEST(ExportCli, AReplayPageThatCannotBeWrittenFailsWith1AndLeavesNoFileBehind) {
    // Without the page the run could not get as far as the write error expected below.
    if (!replay::available()) GTEST_SKIP() << "this build has no replay page (npm ci, then configure again)";
    Sandbox sandbox;
    failsToWrite("run " + kScenario + " --until 1 --quiet --html no/such/folder/replay.html",
                 "no/such/folder/replay.html: cannot write");
    for (const auto& e : std::filesystem::directory_iterator(sandbox.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace vh::test
