// The three mechanisms: toggles, interlocks, rates and arrival at rest, driven by keys and
// steps through the host, from fresh vessels or from scenario lines.
#include <cmath>
#include <sstream>

#include "probe_test.h"

namespace tessaron::test {
namespace {

/// One row: a start, a script of keys and steps, and where each mechanism must end.
///   script words: M, K, G (a key press), or "dt*n" (n steps of dt seconds).
struct Case {
    const char* why;                                    //!< why the row exists
    std::vector<std::string> start;                     //!< scenario lines to load, or none for a new vessel
    const char* script;                                 //!< what happens
    std::map<std::string, std::pair<int, double>> end;  //!< mechanism -> (status, exact state)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.why; }

class Sequencing : public ProbeTest, public ::testing::WithParamInterface<Case> {
protected:
    void run(const Vessel& v, const std::string& script) {
        std::istringstream in(script);
        in.imbue(std::locale::classic());
        for (std::string word; in >> word;) {
            if (word == "M")
                v.key(kKeyM, true);
            else if (word == "K")
                v.key(kKeyK, true);
            else if (word == "G")
                v.key(kKeyG, true);
            else {
                const auto star = word.find('*');
                const double dt = std::stod(word.substr(0, star));
                const int n = star == std::string::npos ? 1 : std::stoi(word.substr(star + 1));
                for (int i = 0; i < n; ++i) host.step(dt);
            }
        }
    }
};

TEST_P(Sequencing, EndsWhereTheRulesSay) {
    const Case& row = GetParam();
    const Vessel v = row.start.empty() ? spawn() : spawn("Probe", &row.start);
    run(v, row.script);
    const auto mech = mechanisms(v);
    for (const auto& [name, want] : row.end) {
        EXPECT_EQ(mech.at(name).status, want.first) << name;
        EXPECT_EQ(mech.at(name).posed, want.second) << name;
    }
}

// Step lengths are binary fractions where a row counts steps, so that the states they reach
// are exact: MAG moves 0.5/s, arrays 0.05/s, rotation 0.2/s.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, Sequencing,
    ::testing::Values(
        Case{"MAG reaches 1 after 16 steps of 1/8 s and keeps opening", {}, "M 0.125*16", {{"MAG", {3, 1.0}}}},
        Case{"MAG rests open the step after it reached 1", {}, "M 0.125*17", {{"MAG", {1, 1.0}}}},
        Case{"a resting mechanism does not move", {}, "0.125*10", {{"MAG", {0, 0.0}}}},
        Case{"toggling mid-travel reverses from the present state", {}, "M 0.125*4 M 0.125*2", {{"MAG", {2, 0.125}}}},
        Case{"toggle at state 1 before the rest step turns it round", {}, "M 0.125*16 M 0.125", {{"MAG", {2, 0.9375}}}},
        Case{"an overshooting step stops at exactly 1", {}, "M 10", {{"MAG", {3, 1.0}}}},
        Case{"and the rest status follows in the next step", {}, "M 10 10", {{"MAG", {1, 1.0}}}},
        Case{"closing rests at exactly 0", {"MAG 1 1"}, "M 0.5*4 0.5", {{"MAG", {0, 0.0}}}},
        Case{"a step of 0 at the end brings it to rest", {"MAG 3 1"}, "0", {{"MAG", {1, 1.0}}}},
        Case{"a step of 0 in mid-travel changes nothing", {"MAG 3 0.25"}, "0*3", {{"MAG", {3, 0.25}}}},
        Case{"one long step brings the arrays to exactly 1", {}, "K 20.5", {{"ARRAYS", {3, 1.0}}}},
        Case{"rotation refused while the arrays are opening", {}, "K 1 G 1", {{"ARRAYSROT", {0, 0.0}}}},
        Case{"rotation refused at state 1 before the arrays rest",
             {"ARRAYS 3 1"},
             "G 1",
             {{"ARRAYS", {1, 1.0}}, {"ARRAYSROT", {0, 0.0}}}},
        Case{"rotation accepted once the arrays rest open", {"ARRAYS 1 1"}, "G 0.3125*16", {{"ARRAYSROT", {3, 1.0}}}},
        Case{"rotation rests open in 5 s and one step", {"ARRAYS 1 1"}, "G 0.3125*17", {{"ARRAYSROT", {1, 1.0}}}},
        Case{
            "arrays refused while the rotation is out", {"ARRAYS 1 1", "ARRAYSROT 1 1"}, "K 1", {{"ARRAYS", {1, 1.0}}}},
        Case{"arrays refused while the rotation closes, even at 0",
             {"ARRAYS 1 1", "ARRAYSROT 2 0"},
             "K",
             {{"ARRAYS", {1, 1.0}}, {"ARRAYSROT", {2, 0.0}}}},
        Case{"arrays accepted once the rotation rests closed",
             {"ARRAYS 1 1", "ARRAYSROT 2 0"},
             "0.25 K 0.25",
             {{"ARRAYS", {2, 1.0 - 0.05 * 0.25}}, {"ARRAYSROT", {0, 0.0}}}},
        Case{"neither toggle from a mixed state of scenario data",
             {"ARRAYS 2 0.5", "ARRAYSROT 3 0.5"},
             "K G",
             {{"ARRAYS", {2, 0.5}}, {"ARRAYSROT", {3, 0.5}}}},
        Case{"K twice before a step closes again at once", {}, "K K 0.25", {{"ARRAYS", {0, 0.0}}}},
        Case{"a state beyond its end rests at once, unchanged",
             {"MAG 3 1.5", "ARRAYS 2 -0.25"},
             "0.125",
             {{"MAG", {1, 1.5}}, {"ARRAYS", {0, -0.25}}}},
        Case{"a status above 3 opens and rests open", {"MAG 7 0.5"}, "0.125*9", {{"MAG", {1, 1.0}}}},
        Case{"a negative status rests; its toggle closes", {"MAG -4 0.5"}, "0.125 M 0.125", {{"MAG", {2, 0.4375}}}}));

TEST_F(Sequencing, MovingMechanismsArePosedEveryStepUpToTheRestStep) {
    const Vessel v = spawn();
    v.key(kKeyM, true);
    host.clearCalls();
    constexpr double dt = 0.125;
    constexpr int stepsToOne = 16;  // 1 / (0.5 * dt)
    for (int i = 0; i < stepsToOne + 3; ++i) host.step(dt);
    const auto poses = CallsNamed(host.calls(), "SetAnimation");
    ASSERT_EQ(poses.size(), static_cast<std::size_t>(stepsToOne + 1)) << "none once at rest";
    for (int i = 0; i < stepsToOne; ++i)
        EXPECT_EQ(poses[static_cast<std::size_t>(i)].number("state"), (i + 1) * 0.5 * dt);
    EXPECT_EQ(poses.back().number("state"), 1.0) << "the rest step poses the end state once more";
}

TEST_F(Sequencing, ArraysAdvanceBeforeTheirRotationWithinAStep) {
    const std::vector<std::string> start{"ARRAYSROT 3 0.5", "ARRAYS 3 0.5", "MAG 3 0.5"};
    const Vessel v = spawn("Probe", &start);
    host.clearCalls();
    host.step(0.25);
    const auto poses = CallsNamed(host.calls(), "SetAnimation");
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses[0].number("anim"), kAnimMag);
    EXPECT_EQ(poses[1].number("anim"), kAnimArrays);
    EXPECT_EQ(poses[2].number("anim"), kAnimArraysRot);
    (void)v;
}

TEST_F(Sequencing, FullDeploymentTakesTwentySecondsAtAnyStepLength) {
    // The arrays' rate is per second: however the time is cut, 20 s bring the state to 1.
    for (const double dt : {1.0 / 60, 0.1, 0.5, 2.0}) {
        const Vessel v = spawn("Probe" + std::to_string(dt));
        v.key(kKeyK, true);
        const int steps = static_cast<int>(std::lround(20.0 / dt));
        for (int i = 0; i < steps - 1; ++i) host.step(dt);
        EXPECT_NEAR(v.animationState(kAnimArrays), 1.0 - 0.05 * dt, 1e-9) << "dt " << dt;
        // Rounding may leave the sum a hair short of 1 after the last full step; the next
        // step then clamps it. Either way the state arrives at exactly 1.
        int extra = 0;
        for (; v.animationState(kAnimArrays) < 1.0 && extra < 3; ++extra) host.step(dt);
        EXPECT_LE(extra, 2) << "dt " << dt;
        EXPECT_EQ(v.animationState(kAnimArrays), 1.0) << "dt " << dt;
        host.step(dt);
        EXPECT_EQ(mechanisms(v).at("ARRAYS").status, 1) << "dt " << dt;
        host.destroyVessel(v);
    }
}

}  // namespace
}  // namespace tessaron::test
