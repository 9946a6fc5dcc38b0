// Scripted runs: keys, snapshots, steps and thrust at their times.
#include "run/runner.h"
#include "formats/script.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

class ScriptedRun : public ProbeTest {
protected:
    // Runs `text` in steps of 0.1 s under the file name run.txt, which script errors then carry. A
    // snapshot only adds its name to `snapshots`; no file is written.
    RunSummary fly(const std::string& text, double until) {
        script = parseScript(text, "run.txt");
        RunOptions o;
        o.dt = 0.1;
        o.until = until;
        o.script = &script;
        o.snapshot = [this](const std::string& f) { snapshots.push_back(f); };
        return runScenario(host, o);
    }
    // A member because RunOptions holds just a pointer to the script, which must stay alive for
    // the whole run.
    Script script;
    std::vector<std::string> snapshots;
};

TEST_F(ScriptedRun, KeysAndSnapshotsHappenAtTheirTimesAndStopEndsTheRun) {
    Vessel& v = spawn();
    const RunSummary s = fly("0 key K\n21 key G\n27 save end.scn\n28 stop\n", 100);
    EXPECT_TRUE(s.stopped);
    EXPECT_NEAR(s.endTime, 28.0, 1e-9);
    // 28 s in steps of 0.1 s; the stop is due within half a step (0.05 s) of 28, so rounding in
    // the summed time adds no step.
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
    EXPECT_THAT([&] { fly("0 key K\n5 vessel Nobody\n", 10); },
                ThrowsMessage<ScriptError>(StrEq("run.txt:2: no vessel named 'Nobody' in the scenario")));
}

TEST_F(ScriptedRun, AStepCommandTakesOneStepOfItsOwnLength) {
    spawn();
    std::vector<double> sampled;
    script = parseScript("0.5 step 0  # a zero step leaves the clock\n1 step 1000\n", "run.txt");
    RunOptions o;
    o.dt = 0.1;
    // The 1000 s step starts at 1 s and passes this end, so the loop takes no further step.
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
    EXPECT_EQ(sampled[11], 1.0);
}

TEST(ScriptedFlight, ThrustDrawsPropellantForItsDuration) {
    Sandbox sandbox;
    Host host;  // with dynamics
    Vessel& v = host.createVessel(host.loadModule(modulePath()), "Probe");
    const Script script = parseScript("1 thrust forward 1 2\n", "thrust.txt");
    RunOptions o;
    o.dt = 0.1;
    o.until = 5;
    o.script = &script;
    runScenario(host, o);
    // The cut falls due at 1 + 2 = 3 s and happens before the step that starts there, so 20 steps
    // of 0.1 s draw propellant, about 0.0494 kg in all.
    EXPECT_NEAR(570.0 - v.tank(0).mass, 80.0 / 3237.3 * 2.0, 1e-9) << "drawn for 2 s exactly";
    EXPECT_EQ(v.thrusters[13]->level, 0.0) << "cut when its time was up";
    EXPECT_GT(v.velocity().z, 0.0);
}

}  // namespace
}  // namespace vh::test
