// The members of the public API that a front end built on the host uses (Python's binding, a
// tool): runs with a trace and an end of their own, the command line's limits and name rule,
// the error kinds, the history as JSON and the misuse notes, on the probe.
#include <vesselhost/testing.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "scoped_variable.h"

namespace {

using vesselhost::Error;

// The tests fly the demo probe, or a second host beside it, through the calls an embedding program
// would make, and compare results with exact values. A run is given a script, its step and end
// time, and optionally a trace to fill and a function that can end it early. Tests built on the
// fixture share its `host`, so vessels, limits and history set early in a test hold for the lines
// after it. The plain tests at the end need no vessel: they check CSV reading, key and thruster
// names, number and text formatting, and the environment variable.
constexpr double kDt = 1.0 / 60;

// Derives from the SDK's own fixture, so `host`, `module`, `addonPath()` and `spawn()` come from
// there.
class FrontEndTest : public vesselhost::testing::ModuleTest {
protected:
    /// The demo's probe, stowed and at rest.
    vesselhost::Vessel demo() {
        // Loading adds to the shared host, so this is called once in a test; `at(0)` throws if the
        // scenario made no vessel.
        host.loadScenarioFile(addonPath() / "Scenarios" / "tessaron_demo.scn");
        return host.vessels().at(0);
    }
};

// The trace is checked against the vessel's own getters once the run is over. Nothing steps the
// host in between, so the last row and the vessel describe the same moment.
TEST_F(FrontEndTest, ATraceHoldsTheCommandLinesColumnsAndTheVesselsStateAfterEachStep) {
    const auto v = demo();
    ASSERT_TRUE(v.setThrusterGroupLevel(THGROUP_MAIN, 1.0));
    vesselhost::Trace trace;
    // The empty second member is the control function: without one the run goes on to its end
    // time.
    const auto s = host.run(vesselhost::Script(), {kDt, 1.0, 1.0}, {&trace, {}});
    const std::vector<std::string> columns = {
        "t[s]", "wx[rad/s]", "wy[rad/s]", "wz[rad/s]", "qw",     "qx",     "qy",  "qz",     "x[m]",     "y[m]",
        "z[m]", "vx[m/s]",   "vy[m/s]",   "vz[m/s]",   "P1[kg]", "P2[kg]", "MAG", "ARRAYS", "ARRAYSROT"};
    ASSERT_EQ(trace.columns(), columns);
    // Fatal on purpose: the pointer arithmetic below relies on there being at least one row.
    ASSERT_EQ(trace.rows(), s.steps + 1) << "a row before the first step and one after each";
    // Values lie row after row, so row r starts at r times the column count. With 19 columns and
    // 61 rows the last one would start at value 60 * 19 = 1140.
    const double* last = trace.data() + (trace.rows() - 1) * columns.size();
    // Looks a column up by its bare name: "t" finds "t[s]".
    const auto column = [&](const std::string& name) { return last[trace.column(name)]; };
    EXPECT_EQ(column("t"), host.simTime());
    const VECTOR3 x = v.position(), u = v.velocity();
    // Compared with == and not within a tolerance: the trace holds the vessel's doubles unrounded.
    EXPECT_EQ((std::array{column("x"), column("y"), column("z")}), (std::array{x.x, x.y, x.z}));
    EXPECT_EQ((std::array{column("vx"), column("vy"), column("vz")}), (std::array{u.x, u.y, u.z}));
    EXPECT_GT(u.z, 0.0) << "the main engine pushes along +z";
    EXPECT_EQ((std::array{column("qw"), column("qx"), column("qy"), column("qz")}), v.attitude());
    EXPECT_EQ(column("P1"), v.propellantMasses().at(0));
    EXPECT_EQ(v.animationNames(), (std::vector<std::string>{"MAG", "ARRAYS", "ARRAYSROT"}));
    // With no row offset the column number indexes row 0, taken before the engine had moved the
    // probe from rest.
    EXPECT_EQ(trace.data()[trace.column("vz")], 0.0) << "the first row is the state before any step";
}

// The control function is asked once before the first step and then after each one, so its tenth
// call comes after the ninth step. The trace has ten rows by the same count: the starting state
// and nine steps.
TEST_F(FrontEndTest, ARunThatItsControlEndsStopsAfterAWholeStepAndSaysHowFarItCame) {
    demo();
    vesselhost::Trace trace;
    int asked = 0;
    // The end time of 100 s would mean 6000 steps, so only the control can end the run at nine.
    // The key at 1 s is not reached either, as the run ends at 9 / 60 = 0.15 s.
    const auto s =
        host.run(vesselhost::Script::parse("1 key K\n"), {kDt, 1.0, 100.0}, {&trace, [&] { return ++asked == 10; }});
    EXPECT_EQ(asked, 10) << "asked before the first step and after each";
    EXPECT_EQ(s.steps, 9u);
    EXPECT_EQ(host.stepCount(), 9u);
    EXPECT_EQ(trace.rows(), 10u);
    EXPECT_DOUBLE_EQ(s.endTime, 9 * kDt);
    // An end asked for by the control is told apart from one the script asks for, so a caller can
    // tell which it was.
    EXPECT_FALSE(s.stopped) << "stopped says the script stopped it";
}

TEST_F(FrontEndTest, TheCommandLinesLimitsAndNameRuleHold) {
    EXPECT_EQ(host.limits().maxSteps, 10'000'000u);
    EXPECT_EQ(host.limits().maxVessels, 100'000u);
    const auto v = demo();
    // The first number is the step limit and the second the vessel limit. The demo's probe already
    // fills the limit of one, so one vessel more is refused.
    host.setLimits({100, 1});
    // Passes only if the call throws an Error whose text contains `message`. The failure for a
    // call that returns is added inside the try, right after it, and is not fatal, so the later
    // refusals are still checked.
    const auto refuses = [&](const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "not refused: " << message;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    // The count is worked out before any step is taken: 100 s at 1/60 s is 6000 steps. The step
    // count is still 0 at the end of the test.
    refuses([&] { host.run("", {kDt, 1.0, 100.0}); }, "needs 6000 steps, more than the 100 allowed");
    refuses([&] { host.createVessel(module, "Other"); }, "vessel 'Other': 2 vessels, more than max_vessels 1");
    // The text has a single vessel block, yet the message says 2: vessels already in the host
    // count towards the limit.
    refuses([&] { host.loadScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL Q QELT_Tessaron\nEND_VESSEL\n", "two.scn"); },
            "two.scn: 2 vessels, more than max_vessels 1");
    // Back to the defaults, or the vessel limit would refuse the next two calls before the name
    // rule could show.
    host.setLimits({});
    // The name rule is tried by both ways of making a vessel, from a loaded module and from a
    // class name.
    refuses([&] { host.createVessel(module, v.name()); }, "a second vessel named 'Tessaron-1'");
    refuses([&] { host.createVessel("QELT_Tessaron", v.name(), {}); }, "a second vessel named 'Tessaron-1'");
    ASSERT_EQ(host.vessels().size(), 1u) << "nothing refused was made";
    EXPECT_EQ(host.stepCount(), 0u);
    // A free name still works after the refusals. The line in the third argument is one the probe
    // does not take, so it comes back as unknown.
    EXPECT_EQ(host.createVessel("QELT_Tessaron", "Other", {"NOTE kept"}).unknownLines(),
              std::vector<std::string>{"NOTE kept"});
}

// All rows share one host and run in order. None may leave a vessel behind, because the run with
// no vessel has to find the host empty.
TEST_F(FrontEndTest, EachKindOfFailureHasItsErrorClass) {
    enum Kind { kScenario, kScript, kArgument, kOther };
    const struct {
        const char* why;
        std::function<void(vesselhost::Host&)> call;
        Kind kind;
    } rows[] = {
        {"bad scenario text", [](auto& h) { h.loadScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL\n", "bad.scn"); },
         kScenario},
        {"bad script text", [](auto&) { vesselhost::Script::parse("1 key Hyper+K\n", "s.script"); }, kScript},
        {"a script run on a bad line", [](auto& h) { h.run("x\n", {}); }, kScript},
        {"a negative step", [](auto& h) { h.step(-1.0); }, kArgument},
        {"a run with no vessel", [](auto& h) { h.run(vesselhost::Script(), {}); }, kArgument},
        {"a vessel that is not there", [](auto& h) { h.vessel("Nobody"); }, kOther},
    };
    // `row.why` goes into each message, since the loop gives GoogleTest no other way to tell the
    // rows apart.
    for (const auto& row : rows) {
        try {
            row.call(host);
            ADD_FAILURE() << row.why << ": no error";
        } catch (const Error& e) {
            // The classes are told apart by their dynamic type, as the handler catches their
            // common base. `kOther` means an Error that is none of the three, which is what a
            // missing vessel gives.
            const Kind kind = dynamic_cast<const vesselhost::ScenarioError*>(&e)   ? kScenario
                              : dynamic_cast<const vesselhost::ScriptError*>(&e)   ? kScript
                              : dynamic_cast<const vesselhost::ArgumentError*>(&e) ? kArgument
                                                                                   : kOther;
            EXPECT_EQ(kind, row.kind) << row.why << ": " << e.what();
        }
    }
}

// A parsed script and the same script passed as text must leave two hosts in the same state. A
// second host is used because one host would begin the second run where the first had ended.
TEST_F(FrontEndTest, ScriptsAreParsedOnceAndRunAsTheirText) {
    const auto empty = vesselhost::Script();
    EXPECT_EQ(empty.eventCount(), 0u);
    // With no event the last time is minus infinity, so it lies before every real time and needs
    // no special case in a comparison.
    EXPECT_EQ(empty.lastTime(), -HUGE_VAL);
    // The second argument only names the text; the events come from the first. What follows # is a
    // remark and adds no event, so the count is 2.
    const auto script = vesselhost::Script::parse("1 key K\n3 key B # spin\n", "deploy.script");
    EXPECT_EQ(script.file(), "deploy.script");
    EXPECT_EQ(script.eventCount(), 2u);
    EXPECT_EQ(script.lastTime(), 3.0);
    demo();
    vesselhost::Host other;
    // The new host knows nothing of the fixture's set-up, so it is given the add-on tree and the
    // module's directory before it loads the scenario.
    other.setAddon(addonPath(), {modulePath().parent_path()});
    other.loadScenarioFile(addonPath() / "Scenarios" / "tessaron_demo.scn");
    // The run lasts 5 s so that both keys, at 1 s and 3 s, fall inside it.
    const auto parsed = host.run(script, {kDt, 1.0, 5.0});
    const auto text = other.run("1 key K\n3 key B # spin\n", {kDt, 1.0, 5.0});
    EXPECT_EQ(parsed.keysTaken, 2u);
    EXPECT_EQ(parsed.keysTaken, text.keysTaken);
    // Compares the whole saved state as text, which catches differences the key counts would not
    // show.
    EXPECT_EQ(host.saveScenario(), other.saveScenario());
    const vh::test::Sandbox sandbox;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream("deploy.script") << "1 key K\n";
    EXPECT_EQ(vesselhost::Script::read("deploy.script").eventCount(), 1u);
    EXPECT_THROW(vesselhost::Script::read("none.script"), Error);
}

TEST_F(FrontEndTest, TheHistoryIsJsonByVesselAndRecordingCanStop) {
    const auto v = demo();
    host.step(kDt);
    const auto mine = host.callsAsJson(v.serial());
    ASSERT_FALSE(mine.empty());
    // Calls not made by a vessel are kept under number 0. With one vessel in the host, its calls
    // and those add up to the whole history.
    EXPECT_EQ(mine.size() + host.callsAsJson(0).size(), host.callCount());
    EXPECT_EQ(host.callsAsJson().size(), host.callCount());
    // `rfind` with position 0 tests for a prefix: it looks at the start of the text and nowhere
    // else.
    EXPECT_EQ(mine.front().rfind("{\"vessel\":1,", 0), 0u) << mine.front();
    EXPECT_NE(mine.front().find("\"op\":\""), std::string::npos) << mine.front();
    EXPECT_TRUE(host.callsAsJson(7).empty()) << "no vessel 7";
    EXPECT_TRUE(host.recordingCalls());
    // Recording is turned off before the clearing, so the zero after the next step shows that the
    // step recorded nothing.
    host.setRecordingCalls(false);
    host.clearCalls();
    EXPECT_FALSE(host.recordingCalls()) << "clearing keeps recording as it was";
    host.step(kDt);
    EXPECT_EQ(host.callCount(), 0u);
    host.setRecordingCalls(true);
    host.step(kDt);
    EXPECT_GT(host.callCount(), 0u);
}

// Serials are counted within each host, so the first vessel of two hosts gets the same number. A
// host that went by the serial alone would destroy its own vessel here.
TEST_F(FrontEndTest, AnotherHostsVesselIsRefusedNotMistakenForOneOfThisHosts) {
    const auto mine = spawn("Mine");
    vesselhost::Host other;
    const auto theirs = other.createVessel(other.loadModule(modulePath()), "Theirs");
    // The test means nothing unless the serials are equal, so this one is fatal.
    ASSERT_EQ(theirs.serial(), mine.serial());
    EXPECT_THROW(host.destroyVessel(theirs), Error);
    EXPECT_TRUE(mine.alive());
    EXPECT_TRUE(theirs.alive());
}

TEST_F(FrontEndTest, MisuseNotesSayWhereAndWhen) {
    // Turns off the fixture's own check, as this test provokes misuse on purpose.
    expectNoMisuse = false;
    vesselhost::Host careless;
    careless.createVessel(careless.loadModule(TESSARON_CARELESS_MODULE), "C");
    const auto notes = careless.misuseNotes();
    // Notes and plain messages run in parallel, entry i of one matching entry i of the other;
    // equal sizes make the indexing in the loop valid.
    ASSERT_EQ(notes.size(), careless.misuse().size());
    ASSERT_FALSE(notes.empty());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].message, careless.misuse()[i]);
        EXPECT_EQ(notes[i].vessel, 1);
        EXPECT_EQ(notes[i].vesselName, "C");
        // The misuse happens while the vessel is being created, before any step.
        EXPECT_EQ(notes[i].step, 0u);
        EXPECT_FALSE(notes[i].call.empty());
    }
}

TEST(FrontEnd, TracesReadBackWhatTheCommandLineWrote) {
    const vh::test::Sandbox sandbox;
    std::ofstream("run.csv") << "t[s],wz[rad/s],MAG\n0,0.5,0\n0.25,1,1\n";
    const auto trace = vesselhost::Trace::readCsv("run.csv");
    EXPECT_EQ(trace.columns(), (std::vector<std::string>{"t[s]", "wz[rad/s]", "MAG"}));
    ASSERT_EQ(trace.rows(), 2u);
    // Two rows of three columns make six values, stored row after row.
    EXPECT_EQ((std::vector<double>(trace.data(), trace.data() + 6)), (std::vector<double>{0, 0.5, 0, 0.25, 1, 1}));
    // A column answers to its name with or without the unit.
    EXPECT_EQ(trace.column("wz"), 1u);
    EXPECT_EQ(trace.column("wz[rad/s]"), 1u);
    EXPECT_TRUE(trace.hasColumn("MAG"));
    EXPECT_FALSE(trace.hasColumn("wx"));
    try {
        (void)trace.column("nosuch");
        ADD_FAILURE() << "no column nosuch";
    } catch (const Error& e) {
        // Only the start of the message is compared, up to the last column name; what follows it
        // is left open.
        EXPECT_EQ(std::string(e.what()).rfind("unknown column 'nosuch' (columns: t[s], wz[rad/s], MAG", 0), 0u)
            << e.what();
    }
    // A cell that is not a number makes the whole file fail, just as a missing file does.
    std::ofstream("bad.csv") << "t[s],x\n0,y\n";
    EXPECT_THROW(vesselhost::Trace::readCsv("bad.csv"), Error);
    EXPECT_THROW(vesselhost::Trace::readCsv("none.csv"), Error);
    // A trace that was never filled has its time column but no rows. Its data pointer is null, so
    // check `rows()` before reading through it.
    const vesselhost::Trace fresh;
    EXPECT_EQ(fresh.columns(), std::vector<std::string>{"t[s]"});
    EXPECT_EQ(fresh.data(), nullptr);
}

TEST(FrontEnd, NamesAndNumbersReadAndWriteAsTheCommandLines) {
    EXPECT_EQ(vesselhost::scanCode("K"), OAPI_KEY_K);
    EXPECT_EQ(vesselhost::scanCode("F1"), OAPI_KEY_F1);
    EXPECT_EQ(vesselhost::scanCode("Ctrl+K"), -1) << "a key name, no modifiers";
    EXPECT_EQ(vesselhost::scanCode("nosuch"), -1);
    EXPECT_EQ(vesselhost::thrusterGroupNumber("main"), THGROUP_MAIN);
    EXPECT_EQ(vesselhost::thrusterGroupNumber("pitchup"), THGROUP_ATT_PITCHUP);
    EXPECT_EQ(vesselhost::thrusterGroupNumber("3"), 3);
    // A group may be given by number, but 15 lies beyond the groups and gives -1, as an unknown
    // name does.
    EXPECT_EQ(vesselhost::thrusterGroupNumber("15"), -1);
    EXPECT_EQ(vesselhost::thrusterGroupNumber("warp"), -1);
    EXPECT_EQ(vesselhost::numberText(1.0), "1");
    // Numbers are written with as many digits as it takes to read back the same double. The
    // shorter form wins: 1e+05 has five characters, 100000 has six.
    EXPECT_EQ(vesselhost::numberText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(vesselhost::numberText(1e5), "1e+05");
    EXPECT_EQ(vesselhost::quotedText("Probe-1"), "'Probe-1'");
    // The newline becomes the four characters \x0a, so quoted text stays on one line of a message.
    EXPECT_EQ(vesselhost::quotedText("a\nb"), "'a\\x0ab'");
    // Text beyond 60 characters is cut there and marked with dots: 70 become 60 and "...".
    EXPECT_EQ(vesselhost::quotedText(std::string(70, 'x')), "'" + std::string(60, 'x') + "...'");
}

// One variable object goes through three states: set, empty and null. The last two both read as no
// add-on tree, so an empty value is not taken for an empty path.
TEST(FrontEnd, TheEnvironmentNamesTheAddOnTreeAsForTheCommandLine) {
    vh::test::ScopedVariable variable("VESSELHOST_ADDON", "some/tree");
    EXPECT_EQ(vesselhost::environmentAddon(), std::filesystem::path("some/tree"));
    variable.set("");
    EXPECT_EQ(vesselhost::environmentAddon(), std::nullopt) << "empty is unset";
    variable.set(nullptr);
    EXPECT_EQ(vesselhost::environmentAddon(), std::nullopt);
}

}  // namespace
