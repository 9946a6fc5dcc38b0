// Scenario files: their grammar, the errors for bad input, and atomic saves.
#include <fstream>

#include "scenario.h"
#include "test_support.h"

namespace vh::test {
namespace {

struct Bad {
    const char* file;     //!< fixture under host/tests/fixtures
    std::size_t line;     //!< line the error names (0: the whole file)
    const char* message;  //!< part of the message
};

// Shows the fixture's name in test output rather than the struct's bytes.
void PrintTo(const Bad& b, std::ostream* os) { *os << b.file; }

class BadScenario : public ::testing::TestWithParam<Bad> {};

TEST_P(BadScenario, ErrorNamesTheFileAndLine) {
    const Bad& b = GetParam();
    // Built from the source folder, so the test does not depend on the directory it is started in.
    const auto path = sourceDir() / "host/tests/fixtures" / b.file;
    try {
        readScenario(path);
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.line(), b.line);
        const std::string what = e.what();
        const std::string where = path.string() + (b.line ? ":" + std::to_string(b.line) : std::string()) + ": ";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with check.
        EXPECT_EQ(what.rfind(where, 0), 0u) << what;
        EXPECT_NE(what.find(b.message), std::string::npos) << what;
    }
}

// A block left open is reported where the parser notices it, which need not be the line that
// opened it. The last row relies on its file being absent from the fixtures.
INSTANTIATE_TEST_SUITE_P(Fixtures, BadScenario,
                         ::testing::Values(Bad{"no_header.scn", 1, "first line must be"},
                                           Bad{"unterminated_block.scn", 3, "missing END_VESSEL"},
                                           Bad{"duplicate_name.scn", 5, "a second vessel named 'Probe'"},
                                           Bad{"bad_time.scn", 2, "expected 'TIME NUMBER'"},
                                           Bad{"negative_time.scn", 2, "must not be negative"},
                                           Bad{"unknown_line.scn", 3, "unknown line 'WARP'"},
                                           Bad{"nested_block.scn", 3, "missing END_VESSEL?"},
                                           Bad{"missing_class.scn", 2, "BEGIN_VESSEL NAME CLASS"},
                                           Bad{"empty.scn", 0, "no scenario header"},
                                           Bad{"does_not_exist.scn", 0, "no such scenario file"}));

TEST(ScenarioText, BinaryDataAndOverlongLinesAreRefused) {
    const std::string binary = std::string("VESSELHOST-SCENARIO 1\nTIME 1\n\0\x01\x02", 33);
    EXPECT_THROW(
        {
            try {
                parseScenario(binary, "bin.scn");
            } catch (const ScenarioError& e) {
                EXPECT_STREQ(e.what(), "bin.scn:3: binary data (a NUL byte) in a text file");
                // Rethrown so that the enclosing EXPECT_THROW still sees the exception after its
                // text is checked.
                throw;
            }
        },
        ScenarioError);
    // With the leading '#', the second line is kMaxScenarioLine + 1 characters long, so even a
    // comment line counts against the limit.
    const std::string longLine = "VESSELHOST-SCENARIO 1\n#" + std::string(kMaxScenarioLine, 'x') + "\n";
    EXPECT_THROW(parseScenario(longLine, "long.scn"), ScenarioError);
}

TEST(ScenarioText, FormatAndParseAreInverse) {
    Scenario s;
    s.time = 27.5;
    // The tiny addend needs nine decimals to survive. The comparison below is exact, so a
    // formatter that rounded to six would fail.
    s.mjd = 60000.1 + 1e-9;
    s.vessels.push_back({"Probe-1", "QELT_Tessaron", {"ANGVEL 0 0 0.2", "MAG 1 1.0000"}, 0});
    // A vessel without state lines checks that an empty block survives too.
    s.vessels.push_back({"Probe-2", "QELT_Tessaron", {}, 0});
    const std::string text = formatScenario(s);
    const Scenario back = parseScenario(text, "round.scn");
    EXPECT_EQ(back.time, s.time);
    EXPECT_EQ(back.mjd, s.mjd);
    ASSERT_EQ(back.vessels.size(), 2u);
    EXPECT_EQ(back.vessels[0].lines, s.vessels[0].lines);
    // The parser fills this in: it went in as 0, so it is checked against the text's line count
    // and not against the original.
    EXPECT_EQ(back.vessels[0].firstLine, 4u);
    // Formatting again covers the names and classes, which are not compared one by one above.
    EXPECT_EQ(formatScenario(back), text);
}

TEST(ScenarioFiles, SavesReplaceTheFileWholeOrNotAtAll) {
    Sandbox sandbox;
    Scenario s;
    writeScenario(s, "a.scn");
    EXPECT_EQ(readLines("a.scn").front(), "VESSELHOST-SCENARIO 1");
    EXPECT_THROW(writeScenario(s, "no/such/folder/a.scn"), std::runtime_error);
    // Only the target is left behind: no temporary file.
    std::size_t files = 0;
    // Counts every entry in the folder after both saves, so a leftover from the failed one would
    // raise the count above 1.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sandbox.path())) ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace vh::test
