/*
 * Turns script text into events sorted by time, and translates key and thruster group names to
 * numbers and back. readScript loads a file and hands its text to parseScript, which takes a line
 * at a time: it drops the comment, splits the words, reads the time and fills one event according
 * to the command. The lookups report an unknown name by their return value, and parseScript turns
 * that into a ScriptError with the line. The first bad line ends the parse, so a caller gets a
 * whole script or none.
 */
#include "formats/script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "formats/scenario.h"
#include "io/input_file.h"

namespace vh {
namespace {

// The table of these is searched both ways and the first match wins. A name in lower case would
// never be found, since scanCode raises its input to upper case before comparing.
struct KeyName {
    const char* name;  //!< as written in scripts, upper case
    int code;          //!< scan code, set 1
};

// Scan codes of the PC keyboard, set 1.
constexpr KeyName kKeys[] = {
    {"ESC", 0x01},    {"1", 0x02},         {"2", 0x03},     {"3", 0x04},     {"4", 0x05},  {"5", 0x06},
    {"6", 0x07},      {"7", 0x08},         {"8", 0x09},     {"9", 0x0A},     {"0", 0x0B},  {"MINUS", 0x0C},
    {"EQUALS", 0x0D}, {"BACKSPACE", 0x0E}, {"TAB", 0x0F},   {"Q", 0x10},     {"W", 0x11},  {"E", 0x12},
    {"R", 0x13},      {"T", 0x14},         {"Y", 0x15},     {"U", 0x16},     {"I", 0x17},  {"O", 0x18},
    {"P", 0x19},      {"ENTER", 0x1C},     {"A", 0x1E},     {"S", 0x1F},     {"D", 0x20},  {"F", 0x21},
    {"G", 0x22},      {"H", 0x23},         {"J", 0x24},     {"K", 0x25},     {"L", 0x26},  {"Z", 0x2C},
    {"X", 0x2D},      {"C", 0x2E},         {"V", 0x2F},     {"B", 0x30},     {"N", 0x31},  {"M", 0x32},
    {"COMMA", 0x33},  {"PERIOD", 0x34},    {"SLASH", 0x35}, {"SPACE", 0x39}, {"F1", 0x3B}, {"F2", 0x3C},
    {"F3", 0x3D},     {"F4", 0x3E},        {"F5", 0x3F},    {"F6", 0x40},    {"F7", 0x41}, {"F8", 0x42},
    {"F9", 0x43},     {"F10", 0x44},       {"F11", 0x57},   {"F12", 0x58},
};

// The position is the group's number: main is 0, hover 2, back 14. Reordering would change what
// numbers in existing scripts mean.
constexpr const char* kGroups[] = {"main",    "retro",    "hover",    "pitchup",   "pitchdown",
                                   "yawleft", "yawright", "bankleft", "bankright", "right",
                                   "left",    "up",       "down",     "forward",   "back"};

// The cast to unsigned char matters: std::toupper is undefined for the negative values that
// non-ASCII bytes have where char is signed.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A carriage return counts as a blank, so lines ending in CRLF leave none on their last word. The
// words are views into `s`.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

/// Whether a script's save may write to `file`: a path below the run's output folder, so that a
/// script can never reach another program's files (no root, no drive, no "..").
bool staysInOutputFolder(std::string_view file) {
    const std::filesystem::path p{std::string(file)};
    // The root name is tested apart from the root directory because a Windows path such as "C:x"
    // has the first without the second.
    if (p.empty() || p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    // Refuses paths that name no file: "out/" ends in an empty file name, "out/." in a dot.
    return p.has_filename() && p.filename() != ".";
}

}  // namespace

/// Reads a key with optional modifiers ("Ctrl+Shift+M", "0x25").
bool parseKey(std::string_view text, ScriptEvent& e) {
    // Takes one modifier off the front each time round: "Ctrl+Shift+M" sets ctrl, then shift, and
    // leaves "M". Modifiers stay set in `e` even when the key then proves bad, so `e` is of use
    // only after a true result.
    for (;;) {
        const auto plus = text.find('+');
        // A '+' with nothing after it ends the loop and stays in the text, so "K+" fails as an
        // unknown name.
        if (plus == std::string_view::npos || plus + 1 >= text.size()) break;
        const std::string mod = upper(text.substr(0, plus));
        if (mod == "CTRL")
            e.ctrl = true;
        else if (mod == "SHIFT")
            e.shift = true;
        else if (mod == "ALT")
            e.alt = true;
        else
            return false;
        text.remove_prefix(plus + 1);
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned code = 0;
        const auto res = std::from_chars(text.data() + 2, text.data() + text.size(), code, 16);
        // The whole word must be hexadecimal and fit one byte: "0x25" gives the code of K, while
        // "0x25z" and "0x1FF" are refused.
        if (res.ec != std::errc() || res.ptr != text.data() + text.size() || code > 0xFF) return false;
        e.code = code;
        return true;
    }
    const int code = scanCode(text);
    if (code < 0) return false;
    e.code = static_cast<DWORD>(code);
    return true;
}

// Digits are key names here, not codes: "7" gives 0x08. A code has to be written as "0x..", which
// parseKey handles before calling this.
int scanCode(std::string_view name) {
    const std::string n = upper(name);
    for (const auto& k : kKeys)
        if (n == k.name) return k.code;
    return -1;
}

std::string keyName(unsigned code) {
    for (const auto& k : kKeys)
        if (static_cast<unsigned>(k.code) == code) return k.name;
    char buf[8];
    // The mask keeps the number to two digits, so the text always fits the buffer and parseKey can
    // read it back.
    std::snprintf(buf, sizeof buf, "0x%02X", code & 0xFFu);
    return buf;
}

int groupNumber(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kGroups); ++i)
        if (name == kGroups[i]) return static_cast<int>(i);
    int n = -1;
    // Reached when no name matched, names being compared in lower case as listed: "4" gives
    // pitchdown, "15" gives -1.
    if (parseInteger(name, n) && n >= 0 && n < static_cast<int>(std::size(kGroups))) return n;
    return -1;
}

const char* groupName(int number) {
    return number >= 0 && number < static_cast<int>(std::size(kGroups)) ? kGroups[number] : "?";
}

// Relies on the events being sorted, as parseScript leaves them. Any finite time is later than the
// -inf of an empty script.
double Script::lastTime() const {
    return events.empty() ? -std::numeric_limits<double>::infinity() : events.back().time;
}

Script parseScript(std::string_view text, const std::string& file) {
    if (text.size() > kMaxScenarioBytes) throw ScriptError(file + ": " + tooLargeText(text.size(), kMaxScenarioBytes));
    Script script;
    script.file = file;
    std::size_t lineNo = 0, pos = 0;
    // Builds the error without throwing it, so each use reads `throw fail(...)`. It holds lineNo
    // by reference and so names the line being parsed at that moment.
    auto fail = [&](const std::string& what) -> ScriptError {
        return ScriptError(file + ":" + std::to_string(lineNo) + ": " + what);
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Steps over the line break; after a last line without one this lies past the end and
        // stops the loop.
        pos = end + 1;
        ++lineNo;
        // This and the NUL test see the raw line, so they apply to comments as well.
        if (line.size() > kMaxScenarioLine) throw fail("line too long");
        if (line.find('\0') != std::string_view::npos) throw fail("binary data (a NUL byte) in a text file");
        // Cuts at the first '#' even inside a word: "save a#b" saves to "a". No name or file in a
        // script can hold one.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto w = words(line);
        if (w.empty()) continue;
        ScriptEvent e;
        e.line = lineNo;
        // A NaN time must not get through, as it would break the ordering that the sort at the end
        // depends on.
        if (!parseNumber(w[0], e.time) || !std::isfinite(e.time) || e.time < 0)
            throw fail("expected a time in seconds first, not " + quotedWord(w[0]));
        if (w.size() < 2) throw fail("a time without a command");
        const std::string_view cmd = w[1];
        // Cannot wrap below zero, since there are at least two words here. Each command checks
        // this count before it reads w[2] and beyond.
        const auto args = w.size() - 2;
        if (cmd == "key" || cmd == "release") {
            if (args != 1) throw fail("expected '" + std::string(cmd) + " KEY'");
            e.kind = ScriptEvent::Kind::Key;
            e.pressed = cmd == "key";
            if (!parseKey(w[2], e)) throw fail("unknown key " + quotedWord(w[2]));
        } else if (cmd == "thrust") {
            if (args != 2 && args != 3) throw fail("expected 'thrust GROUP LEVEL [SECONDS]'");
            e.kind = ScriptEvent::Kind::Thrust;
            e.group = groupNumber(w[2]);
            if (e.group < 0) throw fail("unknown thruster group " + quotedWord(w[2]));
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too.
            if (!parseNumber(w[3], e.level) || !(e.level >= 0 && e.level <= 1))
                throw fail("a thrust level is a number from 0 to 1, not " + quotedWord(w[3]));
            // Without a third argument the duration keeps its default of -1, "until changed". A
            // negative one is refused, so a script cannot write that mark itself; 0 is a real
            // duration.
            if (args == 3 && (!parseNumber(w[4], e.duration) || !std::isfinite(e.duration) || e.duration < 0))
                throw fail("a duration is a number of seconds, not " + quotedWord(w[4]));
        } else if (cmd == "save" || cmd == "vessel") {
            if (args != 1) throw fail("expected '" + std::string(cmd) + (cmd == "save" ? " FILE'" : " NAME'"));
            e.kind = cmd == "save" ? ScriptEvent::Kind::Save : ScriptEvent::Kind::Vessel;
            e.text = std::string(w[2]);
            // Checked while parsing, so a bad path is refused before any event exists to be run.
            if (e.kind == ScriptEvent::Kind::Save && !staysInOutputFolder(e.text))
                throw fail("a save goes to a file below the run's output folder (a relative path without '..'), not " +
                           quotedWord(e.text));
        } else if (cmd == "create") {
            if (args != 2) throw fail("expected 'create NAME CLASS'");
            e.kind = ScriptEvent::Kind::Create;
            e.text = std::string(w[2]);
            e.className = std::string(w[3]);
        } else if (cmd == "end" || cmd == "reload") {
            if (args != 1) throw fail("expected '" + std::string(cmd) + " NAME'");
            e.kind = cmd == "end" ? ScriptEvent::Kind::End : ScriptEvent::Kind::Reload;
            e.text = std::string(w[2]);
        } else if (cmd == "step") {
            // The step's length goes into `duration`, the field thrust uses. The cast makes the
            // message say 1000000 rather than 1000000.000000.
            if (args != 1 || !parseNumber(w[2], e.duration) || !(e.duration >= 0 && e.duration <= kLongestStep))
                throw fail("expected 'step SECONDS' with a length of 0 to " +
                           std::to_string(static_cast<std::uint64_t>(kLongestStep)) + " s");
            e.kind = ScriptEvent::Kind::Step;
        } else if (cmd == "stop") {
            if (args != 0) throw fail("'stop' takes nothing after it");
            // Only recorded as an event: the lines after it are still parsed and must be valid.
            e.kind = ScriptEvent::Kind::Stop;
        } else {
            throw fail("unknown command " + quotedWord(cmd) +
                       " (key, release, thrust, step, save, vessel, create, end, reload, stop)");
        }
        script.events.push_back(std::move(e));
    }
    // Stability keeps lines of equal time in file order, which matters for pairs such as "5 vessel
    // B" followed by "5 key K", where the key is meant for B.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.time < b.time; });
    return script;
}

Script readScript(const std::filesystem::path& file) {
    InputRefusal refusal;
    const auto text = readInputFile(file, kMaxScenarioBytes, refusal);
    // No text means the reader filled in `refusal`. A missing file gets wording of its own, other
    // refusals keep the reader's, and neither has a line number.
    if (!text)
        throw ScriptError(file.string() + ": " +
                          (refusal.kind == InputRefusal::Kind::Missing ? "no such script file" : refusal.what));
    return parseScript(*text, file.string());
}

}  // namespace vh
