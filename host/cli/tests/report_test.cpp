// What each command prints and where its report goes: -q and -v, and --json alone, with '-' or
// with a file, the same on every command that reports.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "test_support.h"

namespace vh::test {
namespace {

const std::string kDemo = q(sourceDir() / "addon/Scenarios/tessaron_demo.scn");

/// Whether this build has the commands that draw, and batches.
bool hasCommand(const std::string& name) {
    Sandbox probe;
    return vesselhost(name + " --help").status == 0;
}

/// The lines of `text`.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// Whether every line of `part` is in `whole`, in the same order.
bool linesWithin(const std::string& part, const std::string& whole) {
    const auto have = linesOf(whole);
    auto at = have.begin();
    for (const auto& line : linesOf(part)) {
        at = std::find(at, have.end(), line);
        if (at == have.end()) return false;
        ++at;
    }
    return true;
}

/// d.scn: the demo at another time, one difference from it.
void writeDifferent() {
    std::string text = fileBytes(sourceDir() / "addon/Scenarios/tessaron_demo.scn");
    text.replace(text.find("TIME 0\n"), 7, "TIME 1\n");
    writeFile("d.scn", text);
}

/// One command line that does what it should, and what -v adds to what it prints.
struct Talk {
    std::string command;            //!< "run", "check", ...
    std::string args;               //!< after the program's name
    std::vector<std::string> more;  //!< lines -v adds
    int status = 0;                 //!< its exit code
};

std::vector<Talk> talkRows() {
    std::vector<Talk> rows{
        {"run",
         "run " + kDemo + " --script k.script --until 1 --save s.scn",
         {"  key K to Tessaron-1 at t = 0 s (step 0): taken", "  wrote s.scn"}},
        {"check",
         "check " + q(modulePath()),
         {"    mesh 0: QELT_Tessaron", "    propellant resource 0: 570 of 570 kg"}},
        {"diff", "diff " + kDemo + " d.scn", {kDemo.substr(1, kDemo.size() - 2) + " and d.scn: 1 difference"}, 1},
        {"render",
         "render " + kDemo + " -o p.png",
         {"  p.png: oblique view, 960x720 px, Tessaron-1 (MAG 0, ARRAYS 0, ARRAYSROT 0)"}},
        {"export", "export " + kDemo + " -o e.gltf", {"  wrote e.bin", "  wrote e.gltf"}},
        {"batch",
         "batch " + kDemo + " -o b --until 1",
         {"  run 001: scenario " + kDemo.substr(1, kDemo.size() - 2) + ", until 1.0"}},
    };
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Talk& t) { return !hasCommand(t.command); }),
               rows.end());
    return rows;
}

// -q prints nothing at all where nothing goes wrong; -v prints all the default does and more.
TEST(Report, QuietPrintsNothingButErrorsAndVerboseAddsToTheDefault) {
    for (const auto& row : talkRows()) {
        std::string plain;
        for (const char* level : {"", " -q", " --quiet", " -v", " --verbose"}) {
            Sandbox sandbox;
            writeFile("k.script", "0 key K\n");
            writeDifferent();
            const Result r = vesselhost(row.args + level);
            EXPECT_EQ(r.status, row.status) << row.args << level << ": " << r.err;
            EXPECT_EQ(r.err, "") << row.args << level;
            const std::string given = level;
            if (given.empty()) {
                plain = r.out;
                EXPECT_NE(r.out, "") << row.args;
                for (const auto& line : row.more) EXPECT_EQ(r.out.find(line + "\n"), std::string::npos) << line;
            } else if (given.find('q') != std::string::npos) {
                EXPECT_EQ(r.out, "") << row.args << level;
            } else {
                EXPECT_TRUE(linesWithin(plain, r.out)) << row.args << level << ":\n" << plain << "---\n" << r.out;
                for (const auto& line : row.more)
                    EXPECT_NE(r.out.find(line + "\n"), std::string::npos)
                        << row.args << level << ": " << line << " is not in:\n"
                        << r.out;
            }
        }
    }
}

TEST(Report, QuietStillTellsOfAWarningAndAnError) {
    Sandbox sandbox;
    std::string text = fileBytes(sourceDir() / "addon/Scenarios/tessaron_demo.scn");
    text.insert(text.find("END_VESSEL"), "  FOO 1\n");
    writeFile("u.scn", text);
    const Result warned = vesselhost("run u.scn --until 0 -q");
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.out, "");
    EXPECT_NE(warned.err.find("vesselhost: warning: u.scn:"), std::string::npos) << warned.err;
    writeFile("empty.scn", "");
    const Result failed = vesselhost("diff u.scn empty.scn -q");
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "vesselhost: empty.scn: empty file: no scenario header\n");
}

/// A command that reports, its --json spelt in each way, and what its report says.
struct Reporting {
    std::string command;  //!< "run", "check", ...
    std::string args;     //!< after the program's name, without --json
    std::string format;   //!< the report's "format", or empty for one without (check)
    int status;           //!< the command's exit code
    int unwritable;       //!< its exit code when the report's file cannot be written
};

std::vector<Reporting> reportingRows() {
    std::vector<Reporting> rows{
        {"run", "run " + kDemo + " --until 1 --save s.scn", "vesselhost-run", 0, 1},
        {"check", "check " + q(modulePath()), "", 0, 1},
        {"diff", "diff " + kDemo + " d.scn", "vesselhost-diff", 1, 2},
        {"render", "render " + kDemo + " -o p.png", "vesselhost-render", 0, 1},
        {"export", "export " + kDemo + " -o e.glb", "vesselhost-export", 0, 1},
        {"batch", "batch -o b --merge", "vesselhost-batch-summary", 0, 1},
    };
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Reporting& t) { return !hasCommand(t.command); }),
               rows.end());
    return rows;
}

/// What each row's command reads: a scenario that differs from the demo, and a merged batch.
void writeReportInputs() {
    writeDifferent();
    if (hasCommand("batch")) {
        const Result plan = vesselhost("batch " + kDemo + " -o b --until 0 -q");
        ASSERT_EQ(plan.status, 0) << plan.err;
        const Result run = vesselhost("batch -o b --run -q");
        ASSERT_EQ(run.status, 0) << run.err;
    }
}

// `--json` and `--json -` put the report on standard output in place of the text; `--json FILE`
// puts the same report in FILE and leaves standard output to the text.
TEST(Report, JsonAloneOrDashGoesToStandardOutputAndFileToTheFile) {
    for (const auto& row : reportingRows()) {
        Sandbox sandbox;
        writeReportInputs();
        const Result text = vesselhost(row.args);
        ASSERT_EQ(text.status, row.status) << row.args << ": " << text.err;
        std::string report;
        for (const char* json : {" --json", " --json -", " --json - -v", " --json -q"}) {
            const Result r = vesselhost(row.args + json);
            EXPECT_EQ(r.status, row.status) << row.args << json << ": " << r.err;
            const auto j = nlohmann::json::parse(r.out, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << row.args << json << ": not JSON alone:\n" << r.out;
            if (!row.format.empty()) {
                EXPECT_EQ(j["format"], row.format) << row.args;
            }
            if (j.contains("exit_code")) {
                EXPECT_EQ(j["exit_code"], row.status) << row.args << json;
            }
            if (report.empty()) report = r.out;
            EXPECT_EQ(r.out, report) << row.args << json;
        }
        const Result file = vesselhost(row.args + " --json r.json");
        EXPECT_EQ(file.status, row.status) << row.args << ": " << file.err;
        EXPECT_EQ(fileBytes("r.json"), report) << row.args;
        EXPECT_EQ(file.out, text.out) << row.args << ": the text stays on standard output";
        // Given before the command's own arguments, --json takes none of them.
        if (row.command == "check") {
            const Result first = vesselhost("check --json " + q(modulePath()));
            EXPECT_EQ(first.out, report) << first.err;
        }
    }
}

/// The files a row's command writes besides its report.
std::vector<std::string> outputsOf(const std::string& command) {
    if (command == "run") return {"s.scn"};
    if (command == "render") return {"p.png"};
    if (command == "export") return {"e.glb"};
    if (command == "batch") return {"b/results.csv", "b/results.json"};
    return {};
}

// The report is one of the command's outputs, all or nothing: where its file cannot be written,
// no other output is, and a folder or a FIFO in its place stays as it was.
TEST(Report, AJsonFileThatCannotBeWrittenIsRefusedAndNothingElseIsWritten) {
    for (const auto& row : reportingRows()) {
        Sandbox sandbox;
        writeReportInputs();
        std::filesystem::create_directory("taken.json");
        ASSERT_EQ(mkfifo("pipe.json", 0600), 0);
        const std::pair<std::string, std::string> targets[] = {
            {"no/such/r.json", "no/such/r.json: cannot write"},
            {"taken.json", "taken.json: cannot replace: a folder"},
            {"pipe.json", "pipe.json: cannot replace: a FIFO"},
        };
        for (const auto& [json, says] : targets) {
            for (const auto& f : outputsOf(row.command)) std::filesystem::remove(f);
            const Result r = vesselhost(row.args + " --json " + json);
            EXPECT_EQ(r.status, row.unwritable) << row.args << " --json " << json << ": " << r.err;
            EXPECT_NE(r.err.find(says), std::string::npos) << row.args << " --json " << json << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.args << ": " << r.err;
            EXPECT_EQ(r.out, "") << row.args << " --json " << json;
            for (const auto& f : outputsOf(row.command))
                EXPECT_FALSE(std::filesystem::exists(f)) << row.args << " --json " << json << " wrote " << f;
        }
        EXPECT_TRUE(std::filesystem::is_empty("taken.json")) << row.args;
        struct stat st {};
        ASSERT_EQ(lstat("pipe.json", &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << row.args;
    }
}

}  // namespace
}  // namespace vh::test
