// The values of vesselhost's options as a user mistypes them: each refused in one line before
// anything runs, one wording for each kind of fault.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "cli/tests/run_tool.h"
#include "test_support.h"

namespace vh::test {
namespace {

const std::string kDemo = q(sourceDir() / "addon/Scenarios/tessaron_demo.scn");

/// The names in the current folder, but the runner's own two.
std::set<std::string> folderNames() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != "out.txt" && e.path().filename() != "err.txt")
            names.insert(e.path().filename().string());
    return names;
}

/// One command line and the one line it must be refused with.
struct Refused {
    std::string args;  //!< after the program's name
    std::string line;  //!< all of stderr, without its line break
};

// Each row was accepted before (exit 0, or a run that would not end), or refused in words of
// another kind or none at all.
const Refused kRefused[] = {
    // A negative or huge count wrapped round and switched its guard off.
    {"run " + kDemo + " --max-steps -1 --until 1e9 --save s.scn", "--max-steps -1: not in 1..1000000000"},
    {"run " + kDemo + " --max-steps 99999999999999999999999 --save s.scn",
     "--max-steps 99999999999999999999999: not in 1..1000000000"},
    {"run " + kDemo + " --max-steps 1.5 --save s.scn", "--max-steps 1.5: not a whole number"},
    {"run " + kDemo + " --max-vessels -1 --save s.scn", "--max-vessels -1: not in 1..1000000"},
    {"run " + kDemo + " --frame-every 0 --save s.scn", "--frame-every 0: not in 1..1000000000"},
    // A number that is none, or no end.
    {"run " + kDemo + " --until inf --save s.scn", "--until inf: not a finite number"},
    {"run " + kDemo + " --until nan --save s.scn", "--until nan: not a finite number"},
    {"run " + kDemo + " --dt abc --save s.scn", "--dt abc: not a number"},
    {"run " + kDemo + " --warp 0 --save s.scn", "--warp 0: not a positive number"},
    // A step that made the clock infinite and the save with it.
    {"run " + kDemo + " --script long.script --save s.scn",
     "long.script:2: expected 'step SECONDS' with a length of 0 to 1000000 s"},
    // Names and files that do not exist, or do not say what is written.
    {"run " + kDemo + " --record-calls c.jsonl --record-calls-only SetAnimaton",
     "--record-calls-only SetAnimaton: no such name; did you mean SetAnimation?"},
    {"run " + kDemo + " --record-calls-only SetAnimation --save s.scn",
     "--record-calls-only requires --record-calls (see --help)"},
    {"run " + kDemo + " --modules nodir --save s.scn", "nodir: no such folder"},
    {"run " + kDemo + " --addon nodir --save s.scn", "nodir: no such folder"},
    {"run missing.scn --save s.scn", "missing.scn: no such file"},
    {"run " + kDemo + " --view all --frames f --save s.scn", "--view all: not one of front, side, top, oblique"},
    {"run " + kDemo + " --plot x.txt --save s.scn", "--plot x.txt: the file name must end in .png"},
    {"render " + kDemo + " -o x.jpg", "--output x.jpg: the file name must end in .png"},
    {"render " + kDemo + " --state ARRAYS=2 -o x.png", "--state ARRAYS=2: not in 0..1"},
    {"render " + kDemo + " --state ARRAYS=x -o x.png", "--state ARRAYS=x: not a number"},
    {"render " + kDemo + " --width abc -o x.png", "--width abc: not a number"},
    {"render " + kDemo + " --height 10 -o x.png", "--height 10: not in 64..8192"},
    {"diff " + kDemo + " " + kDemo + " --tol nan", "--tol nan: not a finite number"},
    {"diff " + kDemo + " " + kDemo + " --tol -1", "--tol -1: not 0 or more"},
    // A control byte reaches no terminal.
    {"run " + kDemo + " --max-steps '1\x1b[2J' --save s.scn", "--max-steps '1\\x1b[2J': not a number"},
    {"--frobnicate", "unknown option '--frobnicate' (see --help)"},
};

TEST(Options, EachBadValueIsRefusedInOneLineBeforeAnythingRuns) {
    std::vector<Refused> rows(std::begin(kRefused), std::end(kRefused));
    {
        Sandbox probe;
        if (vesselhost("batch --help").status == 0) {
            rows.push_back({"batch -j 0 -o b --run", "--jobs 0: not in 1..1000"});
            rows.push_back({"batch " + kDemo + " --until inf -o b", "--until inf: not a finite number"});
        }
    }
    for (const auto& row : rows) {
        Sandbox sandbox;
        { std::ofstream("long.script") << "1 key K\n2 step 1e308\n"; }
        const auto before = folderNames();
        const Result r = vesselhost(row.args);
        EXPECT_EQ(r.status, 2) << row.args << ": " << r.err;
        EXPECT_EQ(r.err, "vesselhost: " + row.line + "\n") << row.args;
        EXPECT_EQ(folderNames(), before) << row.args << ": something was written";
    }
}

// The bounds themselves are values a user may give.
TEST(Options, TheBoundsOfEachRangeAreAccepted) {
    Sandbox sandbox;
    { std::ofstream("long.script") << "0 step 1e6\n"; }
    for (const std::string& args : {
             "run " + kDemo + " --until 0 --quiet --max-steps 1 --max-vessels 1 --frame-every 1000000000",
             "run " + kDemo + " --until 1 --quiet --script long.script --max-steps 1000000000 --max-vessels 1000000",
             "diff " + kDemo + " " + kDemo + " --tol 0",
         }) {
        const Result r = vesselhost(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    }
    // --help says what the checks take, from the same bounds and names.
    const std::string help = vesselhost("run --help").out;
    for (const char* kind :
         {"--max-steps UINT:1..1000000000=", "--view TEXT:front|side|top|oblique=oblique", "--plot TEXT:FILE.png"})
        EXPECT_NE(help.find(kind), std::string::npos) << kind << " is not in:\n" << help;
}

TEST(Options, EveryCallAndCallbackOfARunCanBeRecordedAlone) {
    Sandbox sandbox;
    const Result all = vesselhost("run " + kDemo + " --script " + q(sourceDir() / "demo/tessaron_demo.script") +
                                  " --quiet --record-calls c.jsonl");
    ASSERT_EQ(all.status, 0) << all.err;
    const auto names = entryNames();
    std::set<std::string> seen;
    std::ifstream in("c.jsonl");
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        seen.insert(j["op"] == "callback" ? j["callback"].get<std::string>() : j["op"].get<std::string>());
    }
    ASSERT_GT(seen.size(), 10u);
    for (const auto& name : seen)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " would be refused";
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
    const Result only =
        vesselhost("run " + kDemo + " --until 0 --quiet --record-calls c.jsonl --record-calls-only '" + list + "'");
    EXPECT_EQ(only.status, 0) << only.err;
}

TEST(Options, AFloodOfWarningsShowsTheFirstHundredAndCountsTheRestWhichTheJsonLists) {
    constexpr std::size_t kUnknown = 250, kShown = 100;
    Sandbox sandbox;
    std::string text = fileBytes(sourceDir() / "addon/Scenarios/tessaron_demo.scn");
    std::string lines;
    for (std::size_t i = 0; i < kUnknown; ++i) lines += "  FOO" + std::to_string(i) + "\n";
    text.insert(text.find("END_VESSEL"), lines);
    { std::ofstream("flood.scn") << text; }
    const Result r = vesselhost("run flood.scn --until 0 --quiet --json j.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<std::ptrdiff_t>(kShown + 1)) << r.err;
    EXPECT_NE(r.err.find("unknown line 'FOO99'"), std::string::npos);
    EXPECT_EQ(r.err.find("unknown line 'FOO100'"), std::string::npos);
    EXPECT_NE(r.err.find("vesselhost: warning: " + std::to_string(kUnknown - kShown) +
                         " more warnings, not shown (--json lists them all)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(nlohmann::json::parse(fileBytes("j.json"))["warnings"].size(), kUnknown);
}

}  // namespace
}  // namespace vh::test
