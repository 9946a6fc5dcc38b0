// Script files: their commands, key names and errors.
#include "formats/script.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

using Kind = ScriptEvent::Kind;

TEST(ScriptText, ReadsEveryCommandAndOrdersByTime) {
    // The lines are out of order on purpose: the key at 21 stands before the one at 0. Ten lines
    // give nine events, as the comment line yields none but still counts in line numbers.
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
    // An assertion that stops the test, because the checks below index up to event 8.
    ASSERT_EQ(s.events.size(), 9u);
    EXPECT_EQ(s.events[0].code, 0x25u);
    EXPECT_EQ(s.events[1].code, 0x32u);
    EXPECT_TRUE(s.events[1].ctrl && s.events[1].shift && !s.events[1].alt);
    EXPECT_FALSE(s.events[2].pressed);
    // A thruster group may be given by name, as here, or by number, as the 13 of the next event.
    EXPECT_EQ(s.events[3].group, THGROUP_ATT_PITCHUP);
    EXPECT_EQ(s.events[3].duration, 3.0);
    EXPECT_EQ(s.events[4].group, THGROUP_ATT_FORWARD);
    // A negative duration is free to mean "none given", since a script that writes one itself, as
    // in "1 thrust main 1 -2", is refused.
    EXPECT_LT(s.events[4].duration, 0.0) << "no duration: until changed";
    EXPECT_EQ(s.events[5].code, 0x22u) << "same time: in line order";
    EXPECT_EQ(s.events[5].line, 2u);
    EXPECT_EQ(s.events[6].kind, Kind::Save);
    EXPECT_EQ(s.events[7].text, "Probe-2");
    EXPECT_EQ(s.events[8].kind, Kind::Stop);
    EXPECT_EQ(s.lastTime(), 40.0);
}

TEST(ScriptText, BadLinesNameTheFileAndLine) {
    // Each row is one bad line and part of its error. Among the saves, "a/../../up.scn" starts
    // inside the folder but climbs out, and "snaps/.." names no file below it.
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
    // The length of 8 keeps the NUL in the string; without it the text would end at "1 key K", a
    // sound line.
    EXPECT_THAT([] { parseScript(std::string("1 key K\0", 8), "s.txt"); },
                ThrowsMessage<ScriptError>(HasSubstr("s.txt:1: binary data")));
    EXPECT_THAT([] { readScript("no-such-script.txt"); }, ThrowsMessage<ScriptError>(HasSubstr("no-such-script.txt")));
}

// Letters are taken in either case, and -1 stands for an unknown key or group. Group numbers end
// at 14, so "15" is refused.
TEST(ScriptText, KeyNamesAreScanCodes) {
    EXPECT_EQ(scanCode("G"), 0x22);
    EXPECT_EQ(scanCode("k"), 0x25);
    EXPECT_EQ(scanCode("B"), 0x30);
    EXPECT_EQ(scanCode("M"), 0x32);
    EXPECT_EQ(scanCode("1"), 0x02);
    EXPECT_EQ(scanCode("SPACE"), 0x39);
    EXPECT_EQ(scanCode("KK"), -1);
    EXPECT_EQ(groupNumber("forward"), 13);
    EXPECT_EQ(groupNumber("14"), 14);
    EXPECT_EQ(groupNumber("15"), -1);
    EXPECT_STREQ(groupName(3), "pitchup");
}

}  // namespace
}  // namespace vh::test
