// Script files and scripted runs.
#include "script.h"
#include "runner.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using Kind = ScriptEvent::Kind;

// The text is out of time order on purpose: "21 key G" comes first but must land at index 5,
// behind the five events up to 3 s and ahead of "21 save", which has the same time and a later
// line.
TEST(ScriptText, ReadsEveryCommandAndOrdersByTime) {
    const Script s = parseScript(
        "# a comment\n"
        "21 key G        # rotate\n"
        "0  key K\n"
        "0.5 key Ctrl+Shift+m\n"
        "1  release 0x30\n"
        "2  thrust pitchup 0.5 3\n"
        "3  thrust 13 1\n"
        "21 save out.scn\n"
        "22 vessel Probe-2\n"
        "40 stop\n",
        "t.txt");
    // Asserted, not expected, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(s.events.size(), 9u);
    EXPECT_EQ(s.events[0].code, 0x25u);
    EXPECT_EQ(s.events[1].code, 0x32u);
    EXPECT_TRUE(s.events[1].ctrl && s.events[1].shift && !s.events[1].alt);
    EXPECT_FALSE(s.events[2].pressed);
    EXPECT_EQ(s.events[3].group, THGROUP_ATT_PITCHUP);
    EXPECT_EQ(s.events[3].duration, 3.0);
    EXPECT_EQ(s.events[4].group, THGROUP_ATT_FORWARD);
    // A negative duration marks thrust without an end, which keeps it apart from a real length
    // such as the 3.0 above.
    EXPECT_LT(s.events[4].duration, 0.0) << "no duration: until changed";
    EXPECT_EQ(s.events[5].code, 0x22u) << "same time: in line order";
    // Line numbers count the comment line too, so the key on the second line of the text reports 2
    // even after sorting.
    EXPECT_EQ(s.events[5].line, 2u);
    EXPECT_EQ(s.events[6].kind, Kind::Save);
    EXPECT_EQ(s.events[7].text, "Probe-2");
    EXPECT_EQ(s.events[8].kind, Kind::Stop);
    EXPECT_EQ(s.lastTime(), 40.0);
}

// Each bad line is placed second, after a valid one, so the prefix "s.txt:2: " shows that lines
// are counted and that the good line is not blamed.
TEST(ScriptText, BadLinesNameTheFileAndLine) {
    const std::pair<const char*, const char*> rows[] = {
        {"soon key K", "expected a time in seconds first"},
        {"-1 key K", "expected a time in seconds first"},
        {"1", "a time without a command"},
        {"1 jump", "unknown command 'jump'"},
        {"1 key", "expected 'key KEY'"},
        {"1 key Hyper+K", "unknown key"},
        {"1 key 0x100", "unknown key"},
        {"1 thrust warp 1", "unknown thruster group 'warp'"},
        {"1 thrust main 1.5", "from 0 to 1"},
        {"1 thrust main 1 -2", "a duration is a number of seconds"},
        {"1 stop now", "'stop' takes nothing"},
        {"1 reload", "expected 'reload NAME'"},
        {"1 reload A B", "expected 'reload NAME'"},
        // A save stays below the run's output folder.
        {"1 save /etc/passwd", "a save goes to a file below the run's output folder"},
        {"1 save ../up.scn", "a save goes to a file below the run's output folder"},
        {"1 save a/../../up.scn", "a save goes to a file below the run's output folder"},
        {"1 save snaps/..", "a save goes to a file below the run's output folder"},
        {"1 step", "expected 'step SECONDS'"},
        {"1 step -0.1", "expected 'step SECONDS'"},
        {"1 step inf", "expected 'step SECONDS'"},
        {"1 step 1e308", "a length of 0 to 1000000 s"},  // a clock gone infinite would be saved so
    };
    for (const auto& [line, message] : rows) {
        const std::string text = std::string("0 key K\n") + line + "\n";
        EXPECT_THAT([&text] { parseScript(text, "s.txt"); },
                    ThrowsMessage<ScriptError>(::testing::AllOf(HasSubstr(message), StartsWith("s.txt:2: "))))
            << line;
    }
    // The explicit length 8 takes in the seven characters of "1 key K" and the zero byte after
    // them; built from the bare literal, the string would end before that byte.
    EXPECT_THAT([] { parseScript(std::string("1 key K\0", 8), "s.txt"); },
                ThrowsMessage<ScriptError>(HasSubstr("s.txt:1: binary data")));
    EXPECT_THAT([] { readScript("no-such-script.txt"); }, ThrowsMessage<ScriptError>(HasSubstr("no-such-script.txt")));
}

TEST(ScriptText, KeyNamesAreScanCodes) {
    EXPECT_EQ(scanCode("G"), 0x22);
    EXPECT_EQ(scanCode("k"), 0x25);
    EXPECT_EQ(scanCode("B"), 0x30);
    EXPECT_EQ(scanCode("M"), 0x32);
    EXPECT_EQ(scanCode("1"), 0x02);
    EXPECT_EQ(scanCode("SPACE"), 0x39);
    EXPECT_EQ(scanCode("KK"), -1);
    EXPECT_EQ(groupNumber("forward"), 13);
    // A group is given by name or by number; 14 is still accepted, while 15 gives -1 like an
    // unknown key does.
    EXPECT_EQ(groupNumber("14"), 14);
    EXPECT_EQ(groupNumber("15"), -1);
    EXPECT_STREQ(groupName(3), "pitchup");
}

// Runs a script text against the fixture's host in steps of 0.1 s and records the requested
// snapshot names instead of writing files.
class ScriptedRun : public ProbeTest {
protected:
    RunSummary fly(const std::string& text, double until) {
        script = parseScript(text, "run.txt");
        RunOptions o;
        o.dt = 0.1;
        o.until = until;
        // The options hold only a pointer, so the script is kept in a member that outlives the
        // run.
        o.script = &script;
        o.snapshot = [this](const std::string& f) { snapshots.push_back(f); };
        return runScenario(host, o);
    }
    Script script;
    std::vector<std::string> snapshots;
};

TEST_F(ScriptedRun, KeysAndSnapshotsHappenAtTheirTimesAndStopEndsTheRun) {
    Vessel& v = spawn();
    // The limit of 100 s is far beyond the stop at 28 s, so 280 steps of 0.1 s show that the
    // command ended the run and not the limit.
    const RunSummary s = fly("0 key K\n21 key G\n27 save end.scn\n28 stop\n", 100);
    EXPECT_TRUE(s.stopped);
    EXPECT_NEAR(s.endTime, 28.0, 1e-9);
    EXPECT_EQ(s.steps, 280u);
    EXPECT_EQ(s.keysSent, 2u);
    EXPECT_EQ(s.keysTaken, 2u);
    EXPECT_EQ(snapshots, std::vector<std::string>{"end.scn"});
    const auto m = mechanisms(host, v);
    EXPECT_EQ(m.at("ARRAYS").status, 1);
    EXPECT_EQ(m.at("ARRAYSROT").status, 1);
}

TEST_F(ScriptedRun, AnUnknownVesselIsReportedWithItsLine) {
    spawn();
    // Parsing accepts a vessel name without a scenario to check it against, so this error comes
    // from the run and must still carry the script's file and line.
    EXPECT_THAT([&] { fly("0 key K\n5 vessel Nobody\n", 10); },
                ThrowsMessage<ScriptError>(StrEq("run.txt:2: no vessel named 'Nobody' in the scenario")));
}

TEST_F(ScriptedRun, AStepCommandTakesOneStepOfItsOwnLength) {
    spawn();
    std::vector<double> sampled;
    script = parseScript("0.5 step 0  # a zero step leaves the clock\n1 step 1000\n", "run.txt");
    RunOptions o;
    o.dt = 0.1;
    o.until = 2;
    o.script = &script;
    o.sample = [&](const Host& h) { sampled.push_back(h.simTime()); };
    const RunSummary s = runScenario(host, o);
    // Five steps of 0.1 s, the zero step, five more, then 1000 s at once, past the end.
    EXPECT_EQ(s.steps, 12u);
    EXPECT_EQ(s.endTime, 1001.0);
    ASSERT_EQ(sampled.size(), 13u) << "the initial state and every step";
    EXPECT_EQ(sampled[5], 0.5);
    EXPECT_EQ(sampled[6], 0.5) << "the zero step";
    // Adding 0.1 ten times in doubles gives 0.9999999999999999, so this exact comparison requires
    // the clock to land on the event's time.
    EXPECT_EQ(sampled[11], 1.0);
}

TEST(ScriptedFlight, ThrustDrawsPropellantForItsDuration) {
    Sandbox sandbox;
    Host host;  // with dynamics
    Vessel& v = host.createVessel(host.loadModule(modulePath()), "Probe");
    const Script script = parseScript("1 thrust forward 1 2\n", "thrust.txt");
    RunOptions o;
    o.dt = 0.1;
    // The thrust runs from 1 s to 3 s, so a run of 5 s leaves time in which a late cut would draw
    // too much.
    o.until = 5;
    o.script = &script;
    runScenario(host, o);
    // At full level the tank loses 80.0 / 3237.3, about 0.0247, each second, so two seconds take
    // about 0.0494; one step of 0.1 s too many would miss the tolerance by far.
    EXPECT_NEAR(570.0 - v.tank(0).mass, 80.0 / 3237.3 * 2.0, 1e-9) << "drawn for 2 s exactly";
    EXPECT_EQ(v.thrusters[13]->level, 0.0) << "cut when its time was up";
    EXPECT_GT(v.velocity().z, 0.0);
}

}  // namespace
}  // namespace vh::test
