/*
 * Checks properties that must hold for any fuzz input; each oracle returns an empty string when
 * they do, or a text describing the first breach it meets. The oracles for text formats parse the
 * input, accept a refusal only if it names the file, and check what was accepted. Scenarios,
 * scripts and meshes are also written out and parsed again, and must come back the same. The
 * oracles that take a module run the probe in a Host and compare its saved state before and after
 * a reload; keysAndSteps also checks the vessels after each time step.
 */
#include "oracles.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <variant>
#include <vector>

#include "core/vessel_host.h"
#include "formats/addon.h"
#include "formats/numbers.h"
#include "formats/scenario.h"
#include "formats/script.h"
#include "mesh/mesh.h"

namespace vh::fuzz {
namespace {

constexpr const char* kClass = "QELT_Tessaron";
constexpr double kAuxCapacity = 0.001;    //!< [kg] what the probe refills its auxiliary tank to
// Counts from 1, so stepInvariants subtracts one to index the vessel's propellants.
constexpr std::size_t kAuxSerial = 2;     //!< the auxiliary tank's resource number
constexpr std::size_t kShownChars = 400;  //!< of a text quoted in a finding
constexpr double kUnitTolerance = 1e-9;   //!< how far an attitude may stray from unit length

/// The lines of `text`, split at each newline, as a vessel block gives them.
std::vector<std::string> splitLines(std::string_view text) {
    // A newline at the very end adds no empty line, but empty lines in between are kept:
    // "a\n\nb\n" gives "a", "" and "b". A last line without a newline is kept too.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

/// Text for a finding: control bytes escaped, cut to a readable length.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, kShownChars)) {
        // Without the cast, a byte from 0x80 up could be a negative char, and the shift and mask
        // below would work on the wrong value. Byte 0x1B comes out as \x1b.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u >= 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    // The cut counts bytes of the input, before escaping, so the quoted text can be longer than
    // kShownChars.
    if (text.size() > kShownChars) out += "...";
    return out;
}

/// Lines as one text, each ended by a newline.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

/// Exact equality, NaN with NaN and -0 apart from 0.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

/// A block saved, then read back through the text of a scenario file, as a reload reads it.
std::vector<std::string> throughFile(const std::vector<std::string>& block, std::string& finding) {
    // On success `finding` is left as it was, so an earlier finding survives. On failure it is
    // overwritten and the returned block is empty, so callers must look at `finding` before using
    // the result.
    Scenario s;
    s.vessels.push_back(ScenarioVessel{"Probe", kClass, block, 0});
    try {
        const Scenario back = parseScenario(formatScenario(s), "saved.scn");
        if (back.vessels.size() == 1) return back.vessels[0].lines.strings();
        finding = "a saved block reads back as " + std::to_string(back.vessels.size()) + " vessels";
    } catch (const ScenarioError& e) {
        finding = std::string("a saved block is refused when read back: ") + e.what();
    }
    return {};
}

/// Status and state of a mechanism, as its saved line gives them.
struct Mechanism {
    // mechanisms() checks only that both values can be read. Their ranges, 0..3 for the status and
    // 0..1 for the state, are checked by stepInvariants.
    long long status = 0;
    double state = 0;
};

/// The blank-separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
    // The words are views into `line`, which must outlive them. Only blanks separate words, a tab
    // does not, and a run of blanks yields no empty word.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

/// The probe's mechanisms from a saved block; a finding when one is missing or unreadable.
std::map<std::string, Mechanism> mechanisms(const std::vector<std::string>& block, std::string& finding) {
    std::map<std::string, Mechanism> out;
    for (const auto& line : block) {
        const auto w = words(line);
        // Whole words are compared, so ARRAYS does not also match an ARRAYSROT line. Other lines
        // of the block are passed over.
        if (w.empty() || (w[0] != "MAG" && w[0] != "ARRAYS" && w[0] != "ARRAYSROT")) continue;
        Mechanism m;
        const std::string key(w[0]);
        if (w.size() != 3 || out.count(key) || !parseInteger(w[1], m.status) || !parseNumber(w[2], m.state)) {
            finding = "unreadable or repeated mechanism line '" + shown(line) + "'";
            return out;
        }
        out[key] = m;
    }
    // Repeated keys were refused above and only three names are let in, so three entries mean that
    // each name occurred exactly once.
    if (out.size() != 3) finding = "a saved block lacks a mechanism line:\n" + shown(joined(block));
    return out;
}

/// Whether all three components are finite.
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// What is wrong with a flown probe after a step, or nothing.
std::string stepInvariants(Host& host, Vessel& v) {
    const std::string who = "vessel " + v.name() + " after step " + std::to_string(host.stepCount()) + ": ";
    // Must come first, because the next line indexes the auxiliary tank without a check of its
    // own.
    if (v.propellants.size() < kAuxSerial) return who + "has no auxiliary tank";
    const double aux = v.tank(*v.propellants[kAuxSerial - 1]).mass;
    if (!sameBits(aux, kAuxCapacity)) return who + "auxiliary tank holds " + formatNumber(aux) + " kg";
    // The range is tested as a negated "inside" condition, so that a NaN mass, for which every
    // comparison is false, counts as a breach.
    for (const auto& p : v.propellants)
        if (const physics::Tank& t = v.tank(*p); !(t.mass >= 0 && t.mass <= t.maxMass))
            return who + "a tank holds " + formatNumber(t.mass) + " kg";
    const auto& q = v.attitude();
    // One sum serves for the four quaternion components: a NaN or an infinity in any of them makes
    // the sum NaN or infinite.
    if (!finite(v.position()) || !finite(v.velocity()) || !finite(v.angularVelocity()) ||
        !std::isfinite(q.w + q.x + q.y + q.z))
        return who + "a state that is not finite";
    // Relies on the finiteness check above: with a NaN attitude this comparison would be false and
    // the fault would pass.
    if (std::fabs(physics::norm2(q) - 1.0) > kUnitTolerance) return who + "attitude off unit length";
    for (std::size_t i = 0; i < v.animations.size(); ++i) {
        const double s = v.animations[i].state;
        if (!(s >= 0.0 && s <= 1.0)) return who + "animation " + std::to_string(i) + " posed at " + formatNumber(s);
    }
    std::string finding;
    // The map owns its keys and values, so the saved block it was read from need not outlive this
    // line. Range faults are returned first; a missing or unreadable line is reported after the
    // loop.
    for (const auto& [key, m] : mechanisms(host.saveState(v), finding)) {
        if (m.status < 0 || m.status > 3) return who + key + " status " + std::to_string(m.status);
        if (!(m.state >= 0.0 && m.state <= 1.0)) return who + key + " state " + formatNumber(m.state);
    }
    return finding.empty() ? std::string() : who + finding;
}

/// A host that records no calls, with or without dynamics.
HostOptions quietHost(bool dynamics) {
    HostOptions o;
    o.recordCalls = false;
    o.dynamics = dynamics;
    return o;
}

/// Reads one byte of the input at a time; zeros once it runs out.
class Bytes {
public:
    /// Reads `data`.
    explicit Bytes(std::string_view data) : data_(data) {}
    /// Whether any byte is left.
    bool more() const { return pos_ < data_.size(); }
    /// The next byte, or 0.
    unsigned next() { return more() ? static_cast<unsigned char>(data_[pos_++]) : 0u; }

private:
    // Only a view, so the input must outlive the reader.
    std::string_view data_;
    std::size_t pos_ = 0;
};

/// Keys the flight presses: the probe's four, then keys it does not take.
constexpr std::array<DWORD, 9> kKeys = {0x22, 0x25, 0x30, 0x32, 0x00, 0x01, 0x1E, 0x39, 0xFF};
// Splits kKeys by position: keysAndSteps expects the first four to be taken and the rest to be
// refused, so a new key the probe takes must go in front and raise this count.
constexpr std::size_t kProbeKeys = 4;
/// [s] step lengths: none, the usual, tiny, long and huge ones.
constexpr std::array<double, 12> kSteps = {0.0,  1.0 / 60, 1.0 / 60, 0.1, 1.0,   5e-324,
                                           1e-9, 60.0,     3600.0,   1e6, 1e100, 1e300};

}  // namespace

std::string vesselBlock(const std::filesystem::path& module, std::string_view input) {
    Host host(quietHost(false));
    Module& m = host.loadModule(module);
    // These lines go to the vessel directly, without passing the scenario parser, so the module
    // meets whatever bytes the input holds.
    const std::vector<std::string> block = splitLines(input);
    Vessel& first = host.createVessel(m, "First", &block);
    // The first save is the reference, not the input: the probe may drop or normalise what it
    // reads, but what it has saved once must reload and save unchanged.
    const std::vector<std::string> saved = host.saveState(first);
    std::string finding;
    mechanisms(saved, finding);
    const std::vector<std::string> read = throughFile(saved, finding);
    // One check covers both calls above, and it must precede the second vessel, since `read` is
    // empty when the block could not be read back.
    if (!finding.empty()) return finding;
    Vessel& second = host.createVessel(m, "Second", &read);
    const std::vector<std::string> again = host.saveState(second);
    if (again != saved)
        return "a reloaded block saves differently.\nread:\n" + shown(input) + "\nsaved:\n" + shown(joined(saved)) +
               "\nsaved after the reload:\n" + shown(joined(again));
    return {};
}

std::string scenarioText(std::string_view input) {
    constexpr const char* kFile = "fuzz.scn";
    Scenario s;
    try {
        s = parseScenario(input, kFile);
    } catch (const ScenarioError& e) {
        const std::string what = e.what();
        // One more than the newlines, because text after the last newline, even when empty, counts
        // as a line: "a\nb" has two.
        const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with "fuzz.scn:".
        if (what.rfind(std::string(kFile) + ":", 0) != 0 || e.file() != kFile || e.line() > lines)
            return "a refusal that does not name the file and a line of it: " + shown(what);
        return {};
    }
    if (!std::isfinite(s.time) || s.time < 0 || !std::isfinite(s.mjd))
        return "accepted a time of " + formatNumber(s.time) + " s at MJD " + formatNumber(s.mjd);
    const std::string text = formatScenario(s);
    Scenario back;
    try {
        back = parseScenario(text, "written.scn");
    } catch (const ScenarioError& e) {
        return std::string("an accepted scenario is written as text that is refused: ") + e.what() + "\nread:\n" +
               shown(input);
    }
    // The counts are compared before the loop, which runs only while `same` holds, so
    // back.vessels[i] is never out of range.
    bool same = sameBits(back.time, s.time) && sameBits(back.mjd, s.mjd) && back.vessels.size() == s.vessels.size();
    for (std::size_t i = 0; same && i < s.vessels.size(); ++i)
        same = back.vessels[i].name == s.vessels[i].name && back.vessels[i].className == s.vessels[i].className &&
               back.vessels[i].lines == s.vessels[i].lines;
    // Writing `back` again and comparing the texts also catches a difference in anything written
    // that the field comparison above leaves out.
    if (!same || formatScenario(back) != text)
        return "a scenario reads back differently from its own text.\nread:\n" + shown(input) + "\nwritten:\n" +
               shown(text);
    return {};
}

namespace {

/// A script line that says what `e` says.
std::string scriptLine(const ScriptEvent& e) {
    std::string line = formatNumber(e.time) + " ";
    // There is no default case: an event kind added without a line here would be written as its
    // time alone.
    switch (e.kind) {
        case ScriptEvent::Kind::Key: {
            line += e.pressed ? "key " : "release ";
            if (e.ctrl) line += "Ctrl+";
            if (e.shift) line += "Shift+";
            if (e.alt) line += "Alt+";
            // A scan code up to 0xFF needs five bytes with the terminator. scriptText refuses
            // larger codes before it calls this function.
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(e.code));
            line += hex;
            break;
        }
        case ScriptEvent::Kind::Thrust:
            line += "thrust " + std::to_string(e.group) + " " + formatNumber(e.level);
            // A duration of -1 stands for none given, so the word is left out and has to be read
            // back as -1.
            if (e.duration >= 0) line += " " + formatNumber(e.duration);
            break;
        case ScriptEvent::Kind::Save: line += "save " + e.text; break;
        case ScriptEvent::Kind::Vessel: line += "vessel " + e.text; break;
        case ScriptEvent::Kind::Stop: line += "stop"; break;
        case ScriptEvent::Kind::Step: line += "step " + formatNumber(e.duration); break;
        case ScriptEvent::Kind::Create: line += "create " + e.text + " " + e.className; break;
        case ScriptEvent::Kind::End: line += "end " + e.text; break;
        case ScriptEvent::Kind::Reload: line += "reload " + e.text; break;
    }
    return line;
}

/// Whether two events say the same, their lines apart.
bool sameEvent(const ScriptEvent& a, const ScriptEvent& b) {
    return a.kind == b.kind && sameBits(a.time, b.time) && a.code == b.code && a.pressed == b.pressed &&
           a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt && a.group == b.group &&
           sameBits(a.level, b.level) && sameBits(a.duration, b.duration) && a.text == b.text &&
           a.className == b.className;
}

}  // namespace

std::string scriptText(std::string_view input) {
    constexpr const char* kFile = "fuzz.script";
    Script script;
    try {
        script = parseScript(input, kFile);
    } catch (const ScriptError& e) {
        const std::string what = e.what();
        if (what.rfind(std::string(kFile) + ":", 0) != 0)
            return "a refusal that does not name the file: " + shown(what);
        return {};
    }
    const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    std::string text;
    for (std::size_t i = 0; i < script.events.size(); ++i) {
        const ScriptEvent& e = script.events[i];
        const std::string where = "event " + std::to_string(i) + " (line " + std::to_string(e.line) + "): ";
        if (!std::isfinite(e.time) || e.time < 0) return where + "time " + formatNumber(e.time);
        // Equal times are allowed; only a step back in time is a breach.
        if (i > 0 && e.time < script.events[i - 1].time) return where + "out of time order";
        if (e.line < 1 || e.line > lines) return where + "a line the input does not have";
        if (e.kind == ScriptEvent::Kind::Key && e.code > 0xFF) return where + "scan code " + std::to_string(e.code);
        // groupName gives "?" for a group it does not know. The level is tested in negated form so
        // that NaN fails, and the duration must be exactly -1 or a finite value from 0 up.
        if (e.kind == ScriptEvent::Kind::Thrust &&
            (std::string(groupName(e.group)) == "?" || !(e.level >= 0 && e.level <= 1) ||
             !(e.duration == -1.0 || (std::isfinite(e.duration) && e.duration >= 0))))
            return where + "thrust out of range";
        // scriptLine writes these names unquoted, so a blank, a line break or a # inside one would
        // change how the line is read.
        if ((e.kind == ScriptEvent::Kind::Save || e.kind == ScriptEvent::Kind::Vessel) &&
            (e.text.empty() || e.text.find_first_of(" \t\r\n#") != std::string::npos))
            return where + "a name that is not one word: '" + shown(e.text) + "'";
        text += scriptLine(e) + "\n";
    }
    Script back;
    try {
        back = parseScript(text, "written.script");
    } catch (const ScriptError& e) {
        return std::string("the text of an accepted script is refused: ") + e.what() + "\nread:\n" + shown(input);
    }
    bool same = back.events.size() == script.events.size();
    for (std::size_t i = 0; same && i < back.events.size(); ++i) same = sameEvent(back.events[i], script.events[i]);
    if (!same)
        return "a script reads back differently from its own text.\nread:\n" + shown(input) + "\nwritten:\n" +
               shown(text);
    return {};
}

std::string keysAndSteps(const std::filesystem::path& module, std::string_view input) {
    // Held by pointer because the scenario reload below replaces the whole host.
    auto host = std::make_unique<Host>(quietHost(true));
    Module* m = &host->loadModule(module);
    const std::array<std::string, 2> names = {"One", "Two"};
    for (const auto& n : names) host->createVessel(*m, n);
    Bytes in(input);
    while (in.more()) {
        const unsigned op = in.next();
        // Each operation takes two bytes; if the input ends after the first, the argument is 0.
        const unsigned arg = in.next();
        // Looked up anew for each operation, since a reload destroys the vessel or the host that
        // an earlier reference pointed into.
        Vessel& v = *host->findVessel(names[arg % names.size()]);
        // Of sixteen operations six are keys, seven steps, two reloads of a vessel and one of the
        // whole scenario, the costliest.
        const unsigned kind = op % 16;
        if (kind < 6) {
            // The lowest bit of `arg` chose the vessel, so the key comes from the remaining bits:
            // 5 means vessel "Two" and 5 / 2 = 2, key 0x30.
            const std::size_t k = (arg / names.size()) % kKeys.size();
            // The top bit of `op` does not affect `op % 16`, so presses and releases are both
            // reachable for each key kind: 0x03 presses, 0x83 releases.
            const bool pressed = (op & 0x80) == 0;
            const int taken = host->key(v, kKeys[k], pressed);
            // Only a press of one of the probe's own keys may return 1. A release, or a key it
            // does not take, must return 0.
            if (taken != (pressed && k < kProbeKeys ? 1 : 0))
                return "key " + std::to_string(kKeys[k]) + (pressed ? " pressed" : " released") + " returned " +
                       std::to_string(taken);
        } else if (kind < 13) {
            try {
                host->step(kSteps[arg % kSteps.size()]);
            } catch (const StateError& e) {
                return e.what();  // a finding, as the invariants below would tell it, not a crash
            }
            // A step moves the whole host, so every vessel is checked, not just the one `arg`
            // picked.
            for (const auto& each : host->vessels())
                if (auto f = stepInvariants(*host, *each); !f.empty()) return f;
        } else if (kind < 15) {
            const std::vector<std::string> saved = host->saveState(v);
            // The name is copied because destroyVessel ends the life of `v`, and the new vessel
            // needs the same name for later lookups to find it.
            const std::string name = v.name();
            host->destroyVessel(v);
            Vessel& again = host->createVessel(*m, name, &saved);
            if (host->saveState(again) != saved)
                return "vessel " + name + " saves differently after its reload:\n" + shown(joined(saved)) +
                       "\nthen:\n" + shown(joined(host->saveState(again)));
        } else {
            const std::string text = host->saveText();
            Scenario read;
            try {
                read = parseScenario(text, "saved.scn");
            } catch (const ScenarioError& e) {
                return std::string("a saved scenario is refused: ") + e.what();
            }
            auto fresh = std::make_unique<Host>(quietHost(true));
            // Whatever class name the scenario gives, the answer is the one module under test.
            fresh->load(read, [&](const std::string&) { return module; });
            const std::string again = fresh->saveText();
            if (again != text)
                return "the scenario saves differently after a reload:\n" + shown(text) + "\nthen:\n" + shown(again);
            host = std::move(fresh);
            // The assignment above destroyed the old host, so the module pointer is fetched again
            // from the new one before the next reload uses it.
            m = &host->loadModule(module);
        }
    }
    return {};
}

std::string classConfig(std::string_view input) {
    constexpr const char* kFile = "fuzz.cfg";
    ClassConfig cfg;
    try {
        cfg = parseClassConfig(input, kFile, "Fuzz");
    } catch (const HostError& e) {
        const std::string what = e.what();
        if (what.rfind(std::string(kFile) + ":", 0) != 0)
            return "a refusal that does not name the file: " + shown(what);
        return {};
    }
    if (!isPlainName(cfg.module)) return "accepted the module name " + shown(cfg.module);
    // An empty mesh name is let through, while the module name above has no such exemption.
    if (!cfg.mesh.empty() && !isPlainName(cfg.mesh)) return "accepted the mesh name " + shown(cfg.mesh);
    // Each name must be a single word: not empty, and without blanks or tabs.
    for (const auto& a : cfg.animationNames)
        if (a.empty() || a.find_first_of(" \t") != std::string::npos) return "an animation name " + shown(a);
    return {};
}

std::string meshText(std::string_view input) {
    constexpr const char* kFile = "fuzz.msh";
    const mesh::ReadResult read = mesh::parseMesh(input, kFile);
    if (const auto* error = std::get_if<mesh::MeshError>(&read)) {
        const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
        if (error->file != kFile || error->line > lines)
            return "a refusal that does not name the file and a line of it: " + shown(error->describe());
        return {};
    }
    const auto& m = std::get<mesh::Mesh>(read);
    // checkMesh returns a reason when the mesh cannot be written, so it has to pass before
    // formatMesh is called.
    if (const auto why = mesh::checkMesh(m)) return "accepted a mesh that cannot be written: " + *why;
    const std::string text = mesh::formatMesh(m);
    const mesh::ReadResult back = mesh::parseMesh(text, "written.msh");
    if (const auto* error = std::get_if<mesh::MeshError>(&back))
        return "an accepted mesh is written as text that is refused: " + error->describe();
    // Both the meshes and their texts are compared, so a difference that the mesh's own equality
    // does not see still shows if it is written out.
    if (!(std::get<mesh::Mesh>(back) == m) || mesh::formatMesh(std::get<mesh::Mesh>(back)) != text)
        return "a mesh reads back differently from its own text.\nread:\n" + shown(input) + "\nwritten:\n" +
               shown(text);
    return {};
}

}  // namespace vh::fuzz
