// The public in-process API and <vesselhost/testing.h>, driven on the probe as an outside
// author would drive their own module.
#include <vesselhost/testing.h>

#include <fstream>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using vesselhost::Call;
using vesselhost::Error;
using vesselhost::testing::CallsInOrder;
using vesselhost::testing::ExpectCalls;

// The tests make probes in a host with the dynamics off, press keys and step time, then check the
// state of the vessels and the recorded calls. Expected animation states are this rate times the
// seconds stepped after the key, so a change of the probe's rate has to be made here too. Scenario
// loading is tested for what it makes and for what a failed load leaves behind. The last tests
// need no vessel: they give the call patterns a history written by hand and check how key names
// and the keyboard state are read.
constexpr double kArraysRate = 0.05;  // [1/s] the probe's arrays' state per second

class ProbeSdkTest : public vesselhost::testing::ModuleTest {
protected:
    // The base is built before any member, so its options come from a static function.
    ProbeSdkTest() : ModuleTest(staticHost()) {}
    static vesselhost::Options staticHost() {
        vesselhost::Options o;
        // Nothing but the module and the test then changes a vessel's values.
        o.dynamics = false;
        return o;
    }
};

// Each call holds its text and, apart from that, its list of arguments. The text is put together
// again from the list, as in name(a=1, b=2), and must come out the same. The vessel is created,
// stepped, saved and destroyed first, so that calls of many kinds are in the history.
TEST_F(ProbeSdkTest, EveryCallsArgumentsSpellItsText) {
    const auto v = spawn("Probe");
    press(v, "K");
    stepFor(1.0);
    v.saveState();
    host.destroyVessel(v);
    const std::vector<Call> calls = host.calls();
    // Keeps the loop from passing on an empty or very short history.
    ASSERT_GT(calls.size(), 50u);
    for (const Call& c : calls) {
        std::string text = c.name + "(";
        for (std::size_t i = 0; i < c.arguments.size(); ++i)
            text += (i ? ", " : "") + c.arguments[i].name + "=" + c.arguments[i].value;
        EXPECT_EQ(c.text, text + ")");
    }
}

TEST_F(ProbeSdkTest, KeyKOpensTheArraysStepByStep) {
    const auto v = spawn("Probe");
    // Drops the calls of the creation, so the pattern below can match only what the key and the
    // steps caused.
    host.clearCalls();
    EXPECT_EQ(press(v, "K"), 1);
    // Two steps of 0.25 s take the state to 0.05 * 0.25 = 0.0125 and then to 0.025.
    stepFor(0.5, 0.25);
    // `to_string` writes 0.0125 as 0.012500. That still matches, because numbers in a pattern are
    // compared by value.
    EXPECT_TRUE(CallsInOrder(host.calls(), {"SetAnimation(anim=1, state=" + std::to_string(kArraysRate * 0.25) + ")",
                                            "SetAnimation(anim=1, state=0.025)"}));
    EXPECT_DOUBLE_EQ(v.animationState(1), kArraysRate * 0.5);
    EXPECT_TRUE(RoundTrips(v));
}

TEST_F(ProbeSdkTest, AClassConfigAndAScenarioGiveTheSameVessel) {
    const auto fromClass = spawnClass("QELT_Tessaron", "A");
    // The host already has vessel A, so the list returned holds A first and the new B at index 1.
    auto vessels = loadScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL B QELT_Tessaron\nEND_VESSEL\n");
    ASSERT_EQ(vessels.size(), 2u);
    EXPECT_EQ(vessels[1].className(), "QELT_Tessaron");
    EXPECT_EQ(fromClass.propellantMasses(), vessels[1].propellantMasses());
    EXPECT_EQ(fromClass.meshes(), std::vector<std::string>{"QELT_Tessaron"});
}

TEST_F(ProbeSdkTest, ScenarioFilesFindTheirClassesAndSaveWhatTheyRead) {
    host.loadScenarioFile(addonPath() / "Scenarios" / "tessaron_demo.scn");
    ASSERT_EQ(host.vessels().size(), 1u);
    const vh::test::Sandbox sandbox;
    // The name is relative, so the sandbox has to be made first. It also has to live until the
    // other hosts have read the file.
    host.saveScenarioFile("saved.scn");

    // Beside no add-on tree, a class is the module of its name that the host has loaded.
    vesselhost::Host plain(staticHost());
    // Must come before the scenario, whose class is looked up among the loaded modules here.
    plain.loadModule(modulePath());
    plain.loadScenarioFile("saved.scn");
    // Equal texts mean that nothing was lost or changed between saving and loading.
    EXPECT_EQ(plain.saveScenario(), host.saveScenario());
    vesselhost::Host empty;
    EXPECT_THROW(empty.loadScenarioFile("saved.scn"), Error) << "no module loaded, no add-on tree";
}

// The test does not name mesh groups itself. It asks the components which groups the arrays'
// animation moves, notes their poses and compares them before and after the arrays open.
TEST_F(ProbeSdkTest, TheArraysAnimationMovesTheGroupsItsComponentsName) {
    const auto v = spawn("Probe");
    const std::vector<vesselhost::AnimationComponent> components = v.animationComponents();
    ASSERT_GT(components.size(), 2u);
    // The list holds one kind per component, so it has to be as long as the component list. All of
    // the probe's are rotations.
    EXPECT_TRUE(
        vesselhost::testing::TransformKindsAre(v, std::vector<int>(components.size(), MGROUP_TRANSFORM::ROTATE)));
    // The opposite case: a list of the wrong kind and length must not pass.
    EXPECT_FALSE(vesselhost::testing::TransformKindsAre(v, {MGROUP_TRANSFORM::NULLTRANSFORM}));
    const UINT arrays = 1;
    std::vector<std::pair<UINT, UINT>> moved;  // mesh and group of each component of the arrays
    for (const auto& c : components)
        if (c.animation == arrays && !c.transform.groups.empty())
            moved.emplace_back(c.transform.mesh, c.transform.groups[0]);
    // Without this the loops below could pass with nothing to check.
    ASSERT_FALSE(moved.empty());
    std::vector<vesselhost::Pose> before;
    // Poses are kept in the order of `moved`, so index i means the same group in both lists.
    for (const auto& [mesh, group] : moved) before.push_back(v.groupPose(mesh, group));
    EXPECT_EQ(press(v, "K"), 1);
    // The key only starts the movement; the state changes when time is stepped.
    for (std::size_t i = 0; i < moved.size(); ++i)
        EXPECT_FALSE(vesselhost::testing::GroupMoved(v, moved[i].first, moved[i].second, before[i]))
            << "nothing moves before a step";
    // Ten seconds at 0.05 per second leave the arrays half open, at 0.5, which is enough to move
    // each group.
    stepFor(10.0, 0.5);
    for (std::size_t i = 0; i < moved.size(); ++i)
        EXPECT_TRUE(vesselhost::testing::GroupMoved(v, moved[i].first, moved[i].second, before[i]));
}

TEST_F(ProbeSdkTest, LinesNoOneTookAreKeptAndShown) {
    // The probe takes the MAG line itself, so only the other two count as unknown.
    const auto v = spawn("Probe", {"MAG 0", "OTHER_ADDON 1 2", "NOTE kept as read"});
    EXPECT_TRUE(vesselhost::testing::KeepsUnknownLines(v, {"OTHER_ADDON 1 2", "NOTE kept as read"}));
    // The list has to be complete: a kept line that it leaves out is a failure, and the message
    // quotes that line.
    const auto wrong = vesselhost::testing::KeepsUnknownLines(v, {"OTHER_ADDON 1 2"});
    ASSERT_FALSE(wrong);
    EXPECT_NE(std::string(wrong.message()).find("kept 'NOTE kept as read'"), std::string::npos) << wrong.message();
}

TEST_F(ProbeSdkTest, ThrusterGroupsTakeLevelsUntilCut) {
    const auto v = spawn("Probe");
    EXPECT_TRUE(v.setThrusterGroupLevel(THGROUP_MAIN, 0.5));
    // A group the vessel lacks gives false, while a level out of range throws. The two are kept
    // apart so that a caller can try a group without catching anything.
    EXPECT_FALSE(v.setThrusterGroupLevel(THGROUP_HOVER, 1.0)) << "the probe has no hover group";
    EXPECT_THROW(v.setThrusterGroupLevel(THGROUP_MAIN, 1.5), Error);
    const auto levels = v.thrusterLevels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), 0.5) << "the main engine is the first thruster";
    v.cutThrusters();
    for (double l : v.thrusterLevels()) EXPECT_EQ(l, 0.0);
}

// Six steps of 0.5 s make up the 3 s. Key K goes in at 1 s, which leaves the arrays 2 s to move:
// 0.05 * 2 = 0.1.
TEST_F(ProbeSdkTest, AScriptRunsOnTheLoadedVessels) {
    loadScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL P QELT_Tessaron\nEND_VESSEL\n");
    const auto s = host.run("1 key K\n2 key Ctrl+M\n", vesselhost::RunOptions{0.5, 1.0, 3.0});
    EXPECT_EQ(s.steps, 6u);
    EXPECT_EQ(s.keysSent, 2u);
    EXPECT_EQ(s.keysTaken, 2u) << "the probe does not consult modifiers";
    EXPECT_DOUBLE_EQ(host.vessel("P").animationState(1), kArraysRate * 2.0);
}

TEST_F(ProbeSdkTest, FailuresAreErrorsThatSayWhere) {
    const auto v = spawn("Probe");
    // `v` is still a valid object afterwards, but it refers to a vessel that is gone.
    host.destroyVessel(v);
    EXPECT_FALSE(v.alive());
    EXPECT_THROW(v.saveState(), Error) << "a destroyed vessel is not touched";
    EXPECT_THROW(host.loadModule("no/such/module.so"), Error);
    EXPECT_THROW(host.vessel("Nobody"), Error);
    EXPECT_THROW(host.step(-1.0), Error);
    // A step of zero would never reach the end of the second asked for.
    EXPECT_THROW(host.stepFor(1.0, 0.0), Error);
    try {
        host.loadScenario("VESSELHOST-SCENARIO 1\nBEGIN_VESSEL X NoSuchClass\nEND_VESSEL\n", "bad.scn");
        ADD_FAILURE() << "a class without a module loaded";
    } catch (const Error& e) {
        // The message must begin with the name given to the text and the number of the line at
        // fault. BEGIN_VESSEL is on the second line, after the header.
        EXPECT_EQ(std::string(e.what()).rfind("bad.scn:2: ", 0), 0u) << e.what();
    }
}

// One row per way a load fails after it has made a vessel; each follows a probe that loads.
const struct {
    // Added to each failure message, to tell which row it came from.
    const char* why;
    const char* block;  //!< the vessel block that fails
} kFailingBlocks[] = {
    {"a class with no module", "BEGIN_VESSEL X NoSuchClass\nEND_VESSEL\n"},
    {"a module that throws in clbkLoadStateEx", "BEGIN_VESSEL F Faulty\nFAULT clbkLoadStateEx runtime\nEND_VESSEL\n"},
    {"a module that throws in clbkPostCreation", "BEGIN_VESSEL F Faulty\nFAULT clbkPostCreation int\nEND_VESSEL\n"},
};

// Each scenario sets the time and the date and makes vessel P before its last block fails, so
// there is something to undo. Vessels, time, date and misuse notes must all be as they were before
// the load. A good scenario is then loaded into the same host to show that it can still be used.
TEST_F(ProbeSdkTest, AScenarioThatFailsToLoadLeavesTheHostAsAFreshOne) {
    for (const auto& row : kFailingBlocks) {
        vesselhost::Host fresh;
        fresh.loadModule(TESSARON_FAULTY_MODULE);
        // The faulty module is loaded directly, while the probe's class is found through the
        // add-on tree.
        fresh.setAddon(addonPath(), {modulePath().parent_path()});
        // Read before the load, since the scenario sets a date of its own.
        const double mjd = fresh.mjd();
        EXPECT_THROW(fresh.loadScenario("VESSELHOST-SCENARIO 1\nTIME 30\nMJD 61000\nBEGIN_VESSEL P QELT_Tessaron\n"
                                        "END_VESSEL\n" +
                                            std::string(row.block),
                                        "bad.scn"),
                     Error)
            << row.why;
        EXPECT_TRUE(fresh.vessels().empty()) << row.why;
        EXPECT_EQ(fresh.simTime(), 0.0) << row.why;
        EXPECT_EQ(fresh.mjd(), mjd) << row.why;
        EXPECT_TRUE(fresh.misuse().empty()) << row.why;
        // Uses the name P again, which would be refused as a second vessel of that name if the
        // first P were still there.
        fresh.loadScenario("VESSELHOST-SCENARIO 1\nTIME 5\nBEGIN_VESSEL P QELT_Tessaron\nEND_VESSEL\n", "good.scn");
        ASSERT_EQ(fresh.vessels().size(), 1u) << row.why;
        EXPECT_EQ(fresh.vessels()[0].name(), "P") << row.why;
        // The 5 comes from this scenario; 30 would be left over from the one that failed.
        EXPECT_EQ(fresh.simTime(), 5.0) << row.why;
    }
}

// One row per rule of the patterns.
struct PatternCase {
    const char* why;
    // Patterns in the order the calls must come; calls in between that match none are passed over.
    std::vector<std::string> expected;
    // Whether the whole list is found in the history.
    bool matches;
};

/// Printed as its reason: GoogleTest would otherwise print the row's bytes, padding included.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.why; }

// Holds no state: each row is tried on the same history.
class Patterns : public ::testing::TestWithParam<PatternCase> {};

// `unmatchedCalls` returns an empty text when every pattern found its call and the reason when one
// did not. The test therefore compares emptiness with the row's `matches` and prints the reason if
// they differ.
TEST_P(Patterns, MatchAsDocumented) {
    // Written by hand as vessel, name, arguments and text, so the patterns are tested without a
    // host or a module. The values include a quoted string with a space and a vector with commas,
    // which a simple split would break.
    const std::vector<Call> history = {
        {1, "SetSize", {{"size", "0.5"}}, "SetSize(size=0.5)"},
        {1,
         "oapiWriteScenario_string",
         {{"item", "\"MAG\""}, {"string", "\"0 0.0000\""}},
         "oapiWriteScenario_string(item=\"MAG\", string=\"0 0.0000\")"},
        {1, "SetAngularVel", {{"avel", "(0,0,0.0001)"}}, "SetAngularVel(avel=(0,0,0.0001))"},
    };
    const std::string why = vesselhost::unmatchedCalls(history, GetParam().expected);
    EXPECT_EQ(why.empty(), GetParam().matches) << why;
}

// Rows come in pairs where they can, one that matches and one that just fails. SetSize(size=5e-1)
// matches the recorded 0.5 and 0.6 does not; SetSize twice fails because the history has only one
// such call.
INSTANTIATE_TEST_SUITE_P(
    Sdk, Patterns,
    ::testing::Values(PatternCase{"names alone", {"SetSize", "SetAngularVel"}, true},
                      PatternCase{"out of order", {"SetAngularVel", "SetSize"}, false},
                      PatternCase{"some arguments", {"oapiWriteScenario_string(item=\"MAG\")"}, true},
                      PatternCase{"a number by value", {"SetSize(size=5e-1)"}, true},
                      PatternCase{"a wrong value", {"SetSize(size=0.6)"}, false},
                      PatternCase{"an argument it does not have", {"SetSize(mass=0.5)"}, false},
                      PatternCase{"a vector, commas inside", {"SetAngularVel(avel=(0,0,0.0001))"}, true},
                      PatternCase{"one call matches once", {"SetSize", "SetSize"}, false},
                      PatternCase{"nothing expected", {}, true}),
    [](const auto& row) {
        // GoogleTest allows only letters, digits and underscores in a test's name, so "names
        // alone" becomes names_alone. Names must also differ, so no two reasons may come out the
        // same.
        std::string name = row.param.why;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(Patterns, ABadPatternIsAnError) {
    // The history is empty in both cases, so the errors come from reading the pattern: a bracket
    // that is not closed, and a value without an argument name.
    EXPECT_THROW(vesselhost::unmatchedCalls({}, {"SetSize(size=0.5"}), Error);
    EXPECT_THROW(vesselhost::unmatchedCalls({}, {"SetSize(0.5)"}), Error);
}

TEST(Keys, NamesAndModifiersReadAsScriptsWriteThem) {
    // One row per constant of the header that a name reaches.
    const struct {
        const char* name;
        DWORD code;
    } rows[] = {{"ESC", OAPI_KEY_ESCAPE}, {"1", OAPI_KEY_1},          {"0", OAPI_KEY_0},         {"Q", OAPI_KEY_Q},
                {"P", OAPI_KEY_P},        {"ENTER", OAPI_KEY_RETURN}, {"A", OAPI_KEY_A},         {"G", OAPI_KEY_G},
                {"K", OAPI_KEY_K},        {"L", OAPI_KEY_L},          {"Z", OAPI_KEY_Z},         {"B", OAPI_KEY_B},
                {"M", OAPI_KEY_M},        {"SLASH", OAPI_KEY_SLASH},  {"SPACE", OAPI_KEY_SPACE}, {"F1", OAPI_KEY_F1},
                {"F10", OAPI_KEY_F10},    {"F11", OAPI_KEY_F11},      {"F12", OAPI_KEY_F12}};
    // Checks the name table against the header's constants, one by one.
    for (const auto& r : rows) EXPECT_EQ(vesselhost::Key::parse(r.name).code, r.code) << r.name;
    // A key may also be given as a hexadecimal scan code, and modifiers may be chained before it;
    // 0x25 is K.
    const auto k = vesselhost::Key::parse("Ctrl+Alt+0x25");
    EXPECT_EQ(k.code, OAPI_KEY_K);
    EXPECT_TRUE(k.modifiers.ctrl && k.modifiers.alt && !k.modifiers.shift);
    // An unknown modifier and two keys in one text are refused rather than read in part.
    EXPECT_THROW(vesselhost::Key::parse("Hyper+K"), Error);
    EXPECT_THROW(vesselhost::Key::parse("K L"), Error);
}

TEST(Keys, TheKeyboardStateIsReadByScanCode) {
    // Starts all zero, which means no key is held.
    char kstate[KEYBOARD_STATE_SIZE] = {};
    // The left shift key alone is enough for the shift test.
    kstate[OAPI_KEY_LSHIFT] = static_cast<char>(KEY_DOWN_BIT);
    kstate[OAPI_KEY_K] = 0x7F;  // every bit but the high one: not held
    EXPECT_TRUE(KEYMOD_SHIFT(kstate));
    EXPECT_FALSE(KEYMOD_CONTROL(kstate));
    EXPECT_FALSE(KEYDOWN(kstate, OAPI_KEY_K));
    // The size is the first index past the end, so this must be answered without reading the
    // buffer.
    EXPECT_FALSE(KEYDOWN(kstate, KEYBOARD_STATE_SIZE)) << "beyond the buffer is never held";
}

}  // namespace
