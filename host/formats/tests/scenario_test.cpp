// Scenario files: their grammar, the errors for bad input, and atomic saves.
#include <fstream>

#include "alloc_counter.h"
#include "formats/scenario.h"
#include "test_support.h"

namespace vh::test {
namespace {

struct Bad {
    const char* file;     //!< fixture under host/formats/tests/fixtures
    std::size_t line;     //!< line the error names (0: the whole file)
    const char* message;  //!< part of the message
};

void PrintTo(const Bad& b, std::ostream* os) { *os << b.file; }

class BadScenario : public ::testing::TestWithParam<Bad> {};

TEST_P(BadScenario, ErrorNamesTheFileAndLine) {
    const Bad& b = GetParam();
    const auto path = sourceDir() / "host/formats/tests/fixtures" / b.file;
    try {
        readScenario(path);
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.line(), b.line);
        const std::string what = e.what();
        // Appended, not ":" + std::to_string(...): GCC 12's optimiser warns of that sum (-Wrestrict).
        std::string where = path.string();
        if (b.line) where.append(":").append(std::to_string(b.line));
        where.append(": ");
        EXPECT_EQ(what.rfind(where, 0), 0u) << what;
        EXPECT_NE(what.find(b.message), std::string::npos) << what;
    }
}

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
    const std::string binary = std::string("VESSELHOST-SCENARIO 1\nTIME 1\n\0\x01\x02", 32);
    EXPECT_THAT([&] { parseScenario(binary, "bin.scn"); }, ::testing::ThrowsMessage<ScenarioError>(::testing::StrEq(
                                                               "bin.scn:3: binary data (a NUL byte) in a text file")));
    const std::string longLine = "VESSELHOST-SCENARIO 1\n#" + std::string(kMaxScenarioLine, 'x') + "\n";
    EXPECT_THAT([&] { parseScenario(longLine, "long.scn"); },
                ::testing::ThrowsMessage<ScenarioError>(::testing::HasSubstr("long.scn:2: line too long")));
}

TEST(ScenarioText, FormatAndParseAreInverse) {
    Scenario s;
    s.time = 27.5;
    s.mjd = 60000.1 + 1e-9;
    s.vessels.push_back({"Probe-1", "QELT_Tessaron", {"ANGVEL 0 0 0.2", "MAG 1 1.0000"}, 0});
    s.vessels.push_back({"Probe-2", "QELT_Tessaron", {}, 0});
    const std::string text = formatScenario(s);
    const Scenario back = parseScenario(text, "round.scn");
    EXPECT_EQ(back.time, s.time);
    EXPECT_EQ(back.mjd, s.mjd);
    ASSERT_EQ(back.vessels.size(), 2u);
    EXPECT_EQ(back.vessels[0].lines, s.vessels[0].lines);
    EXPECT_EQ(back.vessels[0].firstLine, 4u);
    EXPECT_EQ(formatScenario(back), text);
}

// Found by the scenario oracle on an input longer than the fuzzer tries: a vessel's line of
// the longest length was accepted, then written with its indentation as a line too long to read.
TEST(ScenarioText, ALineOfTheLongestLengthReadsBackFromItsOwnText) {
    const std::string longest(kMaxScenarioLine, 'x');
    const Scenario s = parseScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL P C\n" + longest + "\nEND_VESSEL\n", "a.scn");
    const Scenario back = parseScenario(formatScenario(s), "b.scn");
    ASSERT_EQ(back.vessels.size(), 1u);
    EXPECT_EQ(back.vessels[0].lines, std::vector<std::string>{longest});
}

TEST(ScenarioFiles, AVesselLineThatWouldNotReadBackIsNotWritten) {
    Sandbox sandbox;
    { std::ofstream("saved.scn") << "the old file\n"; }
    const std::pair<const char*, ScenarioVessel> rows[] = {
        {"an empty line", {"P", "C", {""}, 0}},
        {"a line break", {"P", "C", {"MAG 1\nEND_VESSEL"}, 0}},
        {"a carriage return", {"P", "C", {"MAG 1\r"}, 0}},
        {"a NUL byte", {"P", "C", {std::string("MAG\0 1", 6)}, 0}},
        {"a leading blank", {"P", "C", {" MAG 1"}, 0}},
        {"a trailing blank", {"P", "C", {"MAG 1 "}, 0}},
        {"a comment", {"P", "C", {"# MAG 1"}, 0}},
        {"the end of a block", {"P", "C", {"END_VESSEL"}, 0}},
        {"the start of a block", {"P", "C", {"BEGIN_VESSEL Q C"}, 0}},
        {"an overlong line", {"P", "C", {std::string(kMaxScenarioLine + 1, 'x')}, 0}},
        {"a name of two words", {"P Q", "C", {}, 0}},
        {"an empty class", {"P", "", {}, 0}},
        {"a class ending in a carriage return", {"P", "C\r", {}, 0}},
    };
    for (const auto& [why, vessel] : rows) {
        Scenario s;
        s.vessels = {vessel};
        EXPECT_THAT([&] { formatScenario(s); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StartsWith("vessel 'P")))
            << why;
    }
    // A host's save refuses the same before it touches the file. The class of a host's vessel is
    // its module's file name, so only the rows of a name or a line are a vessel's to give.
    Host host;
    Module& module = host.loadModule(modulePath());
    for (const auto& [why, vessel] : rows) {
        if (vessel.className != "C") continue;
        Vessel& v = host.createVessel(module, vessel.name);
        v.unknownLines = vessel.lines.strings();
        EXPECT_THAT([&] { host.saveFile("saved.scn"); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StartsWith("vessel 'P")))
            << why;
        EXPECT_EQ(readLines("saved.scn"), std::vector<std::string>{"the old file"}) << why;
        host.destroyVessel(v);
    }
}

TEST(ScenarioFiles, SavesReplaceTheFileWholeOrNotAtAll) {
    Sandbox sandbox;
    Host host;
    host.saveFile("a.scn");
    EXPECT_EQ(readLines("a.scn").front(), "VESSELHOST-SCENARIO 1");
    EXPECT_THAT([&] { host.saveFile("no/such/folder/a.scn"); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("no/such/folder/a.scn")));
    // Only the target is left behind: no temporary file.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sandbox.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// One row per way a load can fail once it has made a vessel or more, each after a Probe
// (serial 1) and a Faulty (serial 2) that load well.
struct FailedLoad {
    const char* why;
    const char* lastBlock;  //!< the block that fails, after the two that load
    const char* message;    //!< part of the error
};

void PrintTo(const FailedLoad& f, std::ostream* os) { *os << f.why; }

class FailedLoads : public ::testing::TestWithParam<FailedLoad> {};

const std::string kGoodBlocks =
    "BEGIN_VESSEL P QELT_Tessaron\nEND_VESSEL\n"
    "BEGIN_VESSEL F Faulty\nMISUSE clbkPostCreation\nWHATEVER 1\nEND_VESSEL\n";

/// The probe's module and the faulty one; any other class has none.
Host::ModuleResolver probeAndFaulty() {
    return [](const std::string& cls) -> std::filesystem::path {
        if (cls == "Faulty") return TESSARON_FAULTY_MODULE;
        return probeModule()(cls);
    };
}

TEST_P(FailedLoads, EndTheVesselsTheyMadeNewestFirstAndPutTheHostBack) {
    Sandbox sandbox;
    Host host{HostOptions{.recordCallbacks = true}};
    const double mjdBefore = host.mjd();
    const std::string text = "VESSELHOST-SCENARIO 1\nTIME 30\nMJD 61000\n" + kGoodBlocks + GetParam().lastBlock;
    // Loaded once: a matcher that failed would call a lambda again to describe what it threw.
    try {
        host.load(parseScenario(text, "bad.scn"), probeAndFaulty(), "bad.scn");
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message));
    }
    EXPECT_TRUE(host.vessels().empty());
    EXPECT_EQ(host.simTime(), 0.0);
    EXPECT_EQ(host.mjd(), mjdBefore);
    EXPECT_TRUE(host.warnings().empty()) << "the unknown line of F was warned of";
    EXPECT_TRUE(host.misuse().empty()) << "F's misuse was noted";
    std::vector<int> exits;
    for (const CallEntry& e : host.calls().entries())
        if (const auto* c = std::get_if<call::Callback>(&e.call); c && c->callback == "ovcExit")
            exits.push_back(e.vessel);
    ASSERT_GE(exits.size(), 2u);
    EXPECT_EQ(static_cast<std::size_t>(exits.front()), exits.size()) << "the newest first";
    for (std::size_t i = 1; i < exits.size(); ++i) EXPECT_EQ(exits[i], exits[i - 1] - 1);

    // The next load is a fresh host's: its first vessel numbered 1, its lines warned of.
    host.load(parseScenario("VESSELHOST-SCENARIO 1\nTIME 5\n" + kGoodBlocks, "good.scn"), probeAndFaulty(), "good.scn");
    ASSERT_EQ(host.vessels().size(), 2u);
    EXPECT_EQ(host.vessels()[0]->serial(), 1);
    EXPECT_EQ(host.simTime(), 5.0);
    EXPECT_EQ(host.warnings().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedLoads,
    ::testing::Values(
        FailedLoad{"a class without a module", "BEGIN_VESSEL X NoSuchClass\nEND_VESSEL\n", "bad.scn:10: vessel 'X'"},
        FailedLoad{"a module that throws in clbkLoadStateEx",
                   "BEGIN_VESSEL G Faulty\nFAULT clbkLoadStateEx runtime\nEND_VESSEL\n", "beacon broke"},
        FailedLoad{"a module that throws other than an exception in clbkPostCreation",
                   "BEGIN_VESSEL G Faulty\nFAULT clbkPostCreation int\nEND_VESSEL\n", "clbkPostCreation"}));

// A scenario handed over to load() gives up each vessel's lines once the vessel is made, and
// the host it fills is the one a kept scenario fills: same vessels, warnings and save.
TEST(ScenarioLoad, AScenarioHandedOverFreesItsLinesAndLoadsAsAKeptOne) {
    const std::string text = "VESSELHOST-SCENARIO 1\nTIME 5\n" + kGoodBlocks;
    Host kept;
    const Scenario scenario = parseScenario(text, "good.scn");
    kept.load(scenario, probeAndFaulty(), "good.scn");
    Host handed;
    Scenario given = parseScenario(text, "good.scn");
    handed.load(std::move(given), probeAndFaulty(), "good.scn");
    // NOLINTBEGIN(bugprone-use-after-move): load() leaves all but the lines, which it frees
    ASSERT_EQ(given.vessels.size(), 2u);
    for (const ScenarioVessel& sv : given.vessels) {
        EXPECT_TRUE(sv.lines.empty()) << sv.name;
        EXPECT_TRUE(sv.lineNumbers.empty()) << sv.name;
        EXPECT_GT(sv.firstLine, 0u) << sv.name;
    }
    EXPECT_EQ(given.time, 5.0);
    // NOLINTEND(bugprone-use-after-move)
    ASSERT_EQ(handed.warnings().size(), 1u);
    EXPECT_EQ(handed.warnings()[0].line, kept.warnings()[0].line);
    EXPECT_EQ(handed.save().text(), kept.save().text());
}

// The lines' memory itself goes back, not only their count: a host loaded from a scenario
// handed over holds at least the lines' bytes less than one loaded from a kept copy.
TEST(ScenarioLoad, AScenarioHandedOverGivesBackTheMemoryOfItsLines) {
    if (!heapCounting()) GTEST_SKIP() << "the heap is not counted here (a sanitizer's or valgrind's)";
    // Lines long beside what a vessel holds, so that the lines' text is most of what differs.
    const std::string digits(400, '0');
    std::string text = "VESSELHOST-SCENARIO 1\n";
    for (int i = 0; i < 20; ++i)
        text += "BEGIN_VESSEL P" + std::to_string(i) + " QELT_Tessaron\n  POS 1." + digits + "1 2 3\n  VEL 1." +
                digits + "1 2 3\nEND_VESSEL\n";
    const Scenario parsed = parseScenario(text, "fleet.scn");
    std::size_t lineBytes = 0;
    for (const ScenarioVessel& sv : parsed.vessels) lineBytes += sv.lines.bytes();
    Host first;  // loads the module and reads its class once, which the two below then share
    first.load(parsed, probeModule(), "fleet.scn");
    Scenario kept = parsed, handed = parsed;
    Host a, b;
    const std::int64_t start = heapTally().liveBytes;
    a.load(kept, probeModule(), "fleet.scn");
    const std::int64_t afterKept = heapTally().liveBytes;
    b.load(std::move(handed), probeModule(), "fleet.scn");
    const std::int64_t afterHanded = heapTally().liveBytes;
    EXPECT_LE(afterHanded - afterKept + static_cast<std::int64_t>(lineBytes), afterKept - start)
        << lineBytes << " bytes of lines; kept " << afterKept - start << ", handed " << afterHanded - afterKept;
}

}  // namespace
}  // namespace vh::test
