#include "cli/check_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "cli/common.h"
#include "cli/heap_watch.h"
#include "core/vessel_host.h"
#include "formats/scenario.h"
#include "formats/scenario_diff.h"
#include "formats/script.h"
#include "run/observed.h"

namespace vh::cli {
namespace {

/// [s] the step every flight of the checks takes: a frame at 60 Hz.
constexpr double kStep = 1.0 / 60;
/// A class that takes more than this share of the named keys leaves the simulator none of its own.
constexpr double kMostKeys = 0.75;
/// Keys of a class that takes nearly all of them named in its warning, so that the line stays short.
constexpr std::size_t kKeysNamed = 5;
/// [m/s] the drift the behaviour step gives its vessel, so that a position the reload loses shows.
constexpr double kDrift = 10.0;

/// Room for checkStepUnderWay's text.
constexpr std::size_t kUnderWayBytes = 256;
char gUnderWay[kUnderWayBytes] = {};

void setUnderWay(const std::string& what) {
    const std::size_t n = std::min(what.size(), kUnderWayBytes - 1);
    std::memcpy(gUnderWay, what.data(), n);
    gUnderWay[n] = '\0';
}

/// The calls made on behalf of vessel `serial` from entry `from` on, as a log writes them.
std::vector<std::string> callsOf(const Host& h, int serial, std::size_t from) {
    std::vector<std::string> out;
    const auto& e = h.calls().entries();
    for (std::size_t i = from; i < e.size(); ++i)
        if (e[i].vessel == serial) out.push_back(describe(e[i].call));
    return out;
}

/// The first call in which `b`'s stream differs from `a`'s, or empty when they are the same.
/// Calls are compared by name: their values may follow the motion, which differs by design.
std::string firstCallDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto name = [](const std::string& c) { return c.substr(0, c.find('(')); };
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "no call", y = i < b.size() ? b[i] : "no call";
        if (name(x) != name(y)) return "its call " + std::to_string(i + 1) + " is " + y + ", not " + x;
    }
    return {};
}

/// The named keys, as scripts write them, in scan-code order.
std::vector<unsigned> namedKeys() {
    std::vector<unsigned> out;
    for (unsigned code = 0; code < 256; ++code)
        if (keyName(code).rfind("0x", 0) != 0) out.push_back(code);
    return out;
}

void pressEveryKey(Host& h, Vessel& v) {
    for (const unsigned code : namedKeys()) h.key(v, code, true);
}

/// Flies every vessel of `h` for `seconds`, in steps of kStep.
void fly(Host& h, double seconds) {
    const auto steps = static_cast<long>(std::lround(seconds / kStep));
    for (long i = 0; i < steps; ++i) h.step(kStep);
}

/// A host that records every call, the callbacks that came between them included, so that a
/// misuse can be told with the callback it came from.
HostOptions recordingEverything() {
    HostOptions o;
    o.recordCallbacks = true;
    return o;
}

/// One line per misuse recorded from entry `from` on: the vessel, the callback, the time and what.
/// A step reports the first of them; the rest are mostly the same call in the steps after.
std::vector<std::string> misuseSince(const Host& h, std::size_t from) {
    std::vector<std::string> out;
    std::map<int, std::string> callback;  // the last callback of each vessel
    // Each vessel's name by the host's notes of its misuse, which name a vessel ended since too.
    std::map<int, std::string> names;
    for (const auto& note : h.misuse()) names.emplace(note.vessel, note.vesselName);
    const auto& e = h.calls().entries();
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (const auto* c = std::get_if<call::Callback>(&e[i].call)) callback[e[i].vessel] = c->callback;
        if (const auto* k = std::get_if<call::KeyCallback>(&e[i].call)) callback[e[i].vessel] = k->name;
        const auto* m = std::get_if<call::Misuse>(&e[i].call);
        if (!m || i < from) continue;
        const auto name = names.find(e[i].vessel);
        const std::string who =
            name != names.end() ? "vessel '" + name->second + "'" : "vessel " + std::to_string(e[i].vessel);
        const std::string in = callback.count(e[i].vessel) ? " in " + callback[e[i].vessel] : std::string();
        out.push_back(who + in + " at t = " + num(e[i].time) + " s: " + m->what);
    }
    return out;
}

/// Saved mid-motion, a second after every key, and created again from that block: flown on
/// beside the vessel it was saved from with the same keys, burns and steps, it must do the same.
void behaviour(const std::filesystem::path& module, CheckStep& s) {
    Host h(recordingEverything());
    Module& m = h.loadModule(module);
    Vessel& a = h.createVessel(m, "Check");
    a.velocity() = {kDrift, 0.0, 0.0};
    pressEveryKey(h, a);
    fly(h, 1.0);
    const auto saved = h.saveState(a);
    Vessel& b = h.createVessel(m, "Check-2", &saved);
    struct Phase {
        const char* when;              //!< for the report
        std::function<void()> action;  //!< done to both
    };
    const Phase phases[] = {
        {"just created from the save", [] {}},
        {"0.5 s after", [&] { fly(h, 0.5); }},
        {"after every key again and 0.5 s",
         [&] {
             pressEveryKey(h, a);
             pressEveryKey(h, b);
             fly(h, 0.5);
         }},
        {"during a burn of the main group",
         [&] {
             a.setGroupLevel(THGROUP_MAIN, 1.0);
             b.setGroupLevel(THGROUP_MAIN, 1.0);
             fly(h, 1.0);
         }},
        {"3 s after the burn",
         [&] {
             a.cutThrusters();
             b.cutThrusters();
             fly(h, 3.0);
         }},
    };
    bool first = true;
    for (const auto& p : phases) {
        const std::size_t from = h.calls().size();
        p.action();
        // The motion once, as the save gave it: the host's own lines, which a load must hand back.
        std::string d = firstDifference(observe(a, first), observe(b, first));
        first = false;
        if (d.empty()) d = firstCallDifference(callsOf(h, a.serial(), from), callsOf(h, b.serial(), from));
        if (d.empty()) continue;
        // The cause, where the host saw it: a default the module's override never called.
        std::string cause = "state its save leaves out, or a line its load does not hand back to the host";
        if (!a.lastSaveCalledDefault())
            cause =
                "its clbkSaveState did not call VESSEL2::clbkSaveState, which saves the host's own lines: "
                "POS, VEL, ATTITUDE...";
        else if (&p == &phases[0] && b.defaultPostCreationRan())
            cause =
                "VESSEL2::clbkPostCreation ran in place of one of the class's own, so nothing applied what its "
                "clbkLoadStateEx read; or " +
                cause;
        s.faults.push_back("saved 1 s after every key and created again, the vessel differs from the one saved " +
                           std::string(p.when) + ": " + d + " (" + cause + ")");
        return;
    }
}

/// A paused frame: a step of 0 s in the middle of a motion, which a module dividing by the
/// step's length turns into NaN.
void zeroStep(const std::filesystem::path& module, CheckStep& s) {
    Host h(recordingEverything());
    Vessel& v = h.createVessel(h.loadModule(module), "Check");
    pressEveryKey(h, v);
    fly(h, 0.5);
    const std::size_t from = h.calls().size();
    try {
        h.step(0.0);
        fly(h, 0.5);
    } catch (const StateError& e) {
        s.faults.push_back(std::string("a step of 0 s (a paused frame): ") + e.what());
    }
    for (const auto& m : misuseSince(h, from)) s.faults.push_back("a step of 0 s (a paused frame): " + m);
}

/// Two vessels of the class, the second keyed, against one flown alone: the first must not
/// move for keys it never had, as it would when the class keeps its state in statics.
void isolation(const std::filesystem::path& module, CheckStep& s) {
    constexpr double kFlight = 2.0;  // [s]
    Observed alone;
    {
        Host h;
        Vessel& v = h.createVessel(h.loadModule(module), "Check");
        fly(h, kFlight);
        alone = observe(v);
    }
    Host h;
    Module& m = h.loadModule(module);
    Vessel& quiet = h.createVessel(m, "Check");
    Vessel& keyed = h.createVessel(m, "Check-2");
    pressEveryKey(h, keyed);
    fly(h, kFlight);
    if (const auto d = firstDifference(alone, observe(quiet)); !d.empty())
        s.faults.push_back("a vessel never keyed moves when another vessel of its class is keyed: after " +
                           num(kFlight) + " s its " + d + " (state shared by the class, such as a static)");
}

/// Each key of `taken`, pressed alone and pressed then released half a second later, beside
/// a vessel never keyed: a press that moves the vessel while the same press released leaves it as
/// if never keyed is a release taken as a press, which undoes it. A key that acts while held still
/// shows what it did in the half second before its release.
void releasesUndoPresses(const std::filesystem::path& module, const std::vector<unsigned>& taken, CheckStep& s) {
    constexpr double kHeld = 0.5, kAfter = 1.0;  // [s]
    HostOptions o;
    o.recordCalls = false;
    Host h(o);
    Module& m = h.loadModule(module);
    std::vector<std::string> undone;
    for (const unsigned code : taken) {
        Vessel& never = h.createVessel(m, "Check");
        Vessel& pressed = h.createVessel(m, "Check-2");
        Vessel& released = h.createVessel(m, "Check-3");
        const bool took = h.key(pressed, code, true) != 0;
        h.key(released, code, true);
        fly(h, kHeld);
        h.key(released, code, false);
        fly(h, kAfter);
        const Observed quiet = observe(never);
        if (took && !firstDifference(quiet, observe(pressed)).empty() &&
            firstDifference(quiet, observe(released)).empty())
            undone.push_back(keyName(code));
        for (Vessel* v : {&released, &pressed, &never}) h.destroyVessel(*v);
    }
    if (undone.empty()) return;
    std::string examples;
    for (std::size_t i = 0; i < std::min(undone.size(), kKeysNamed); ++i) examples += (i ? ", " : "") + undone[i];
    s.warnings.push_back("its clbkConsumeBufferedKey takes a release as a press: " + examples +
                         " pressed moves the vessel, and released " + num(kHeld) +
                         " s later leaves it as if never pressed (a key must act on its press alone, down = true)");
}

/// Every named key pressed once: a class that answers 1 for nearly all of them swallows the
/// simulator's own. A key taken without a host call in its callback may still start something
/// later, as the probe's interlock refuses some; so the warning waits for nearly every key.
void keys(const std::filesystem::path& module, CheckStep& s) {
    Host h(recordingEverything());
    Vessel& v = h.createVessel(h.loadModule(module), "Check");
    const auto named = namedKeys();
    std::size_t taken = 0;
    std::vector<unsigned> took;
    std::vector<std::string> idle;  // taken, with no call of the host in the callback
    for (const unsigned code : named) {
        const std::size_t from = h.calls().size();
        if (h.key(v, code, true) == 0) continue;
        ++taken;
        took.push_back(code);
        const auto calls = callsOf(h, v.serial(), from);
        const bool acted = std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
            return c.rfind("callback(", 0) != 0 && c.rfind("clbkConsumeBufferedKey(", 0) != 0;
        });
        if (!acted) idle.push_back(keyName(code));
    }
    releasesUndoPresses(module, took, s);
    if (static_cast<double>(taken) <= kMostKeys * static_cast<double>(named.size())) return;
    std::string examples;
    for (std::size_t i = 0; i < std::min(idle.size(), kKeysNamed); ++i) examples += (i ? ", " : "") + idle[i];
    s.warnings.push_back("answers 1 for " + std::to_string(taken) + " of the " + std::to_string(named.size()) +
                         " named keys, " + std::to_string(idle.size()) + " of them with no call of the host" +
                         (examples.empty() ? "" : " (" + examples + ")") +
                         ": a key it does not use must be answered 0, or the simulator never sees it");
}

/// The blocks taken from operator new while one vessel lived, from ovcInit to the end of its
/// ovcExit, and still held after it. A vessel made and ended first grows the host's own lists
/// and the class's lazily made statics to their size, so that what is left is the vessel's.
void heap(const std::filesystem::path& module, CheckStep& s) {
    if (!heapWatching()) {
        s.skipped = true;
        s.note = "this build does not watch the heap (Windows, or a sanitizer's operator new)";
        return;
    }
    HostOptions o;
    o.recordCalls = false;
    Host h(o);
    Module& m = h.loadModule(module);
    const auto live = [&](const std::string& name) {
        Vessel& v = h.createVessel(m, name);
        pressEveryKey(h, v);
        fly(h, 0.5);
        h.saveState(v);
        h.destroyVessel(v);
    };
    live("Check-0");
    std::vector<std::size_t> held;
    bool overflowed = false;
    {
        HeapWatch watch;
        live("Check");
        held = watch.held();
        overflowed = watch.overflowed();
    }
    if (held.empty()) return;
    std::size_t bytes = 0;
    std::string sizes;
    for (std::size_t i = 0; i < held.size(); ++i) {
        bytes += held[i];
        if (i < kKeysNamed) sizes += (i ? ", " : "") + std::to_string(held[i]);
    }
    if (held.size() > kKeysNamed) sizes += ", ...";
    s.faults.push_back(std::to_string(held.size()) + (held.size() == 1 ? " block" : " blocks") + " of " +
                       std::to_string(bytes) + " bytes (" + sizes +
                       ") taken from operator new while vessel 'Check' lived and not freed by its ovcExit" +
                       (overflowed ? ", and more than the check keeps track of" : ""));
}

/// A hostile value for a line of a vessel's own block, and how a report names it.
struct Hostile {
    std::string value;  //!< what follows the line's key; empty: the key alone
    const char* named;  //!< for the report
};

/// Each line of a block saved mid-motion, its key kept and its value replaced by one too long
/// for a fixed buffer, NaN, huge or nothing, read back into a vessel that then flies a step and
/// saves. The host refusing a line is no fault of the module; the module throwing is, and so is
/// misuse of the host that follows a line the host took; a module that copies the value into a buffer too small crashes
/// the check here, with checkStepUnderWay naming the line.
void hostileLines(const std::filesystem::path& module, CheckStep& s) {
    constexpr std::size_t kLong = 300;  // [characters] beyond every buffer a line is read into
    const Hostile hostile[] = {{std::string(kLong, 'x'), "a value of 300 characters"},
                               {"nan", "the value nan"},
                               {"1e308", "the value 1e308"},
                               {"", "no value"}};
    HostOptions o;
    o.recordCalls = false;
    std::vector<std::string> block;
    {
        Host h(o);
        Vessel& v = h.createVessel(h.loadModule(module), "Check");
        pressEveryKey(h, v);
        fly(h, 1.0);
        block = h.saveState(v);
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::string key = block[i].substr(0, block[i].find(' '));
        if (key.empty()) continue;
        for (const auto& x : hostile) {
            const std::string what = "line " + std::to_string(i + 1) + " of its block, '" + key + "' with " + x.named;
            setUnderWay("hostile-lines: " + what);
            auto lines = block;
            lines[i] = x.value.empty() ? key : key + " " + x.value;
            try {
                Host h(o);
                Vessel& v = h.createVessel(h.loadModule(module), "Check", &lines);
                h.step(kStep);
                h.saveState(v);
                // The host took the line, so what the module then did with the value is its own:
                // a load must bound what it reads before it hands it on. A save that writes the
                // value back as it was read (a label "nan") only hands back the line.
                for (const auto& m : h.misuse())
                    if (m.call.rfind("oapiWriteScenario", 0) != 0) {
                        s.faults.push_back(what + ": then " + m.message);
                        break;
                    }
            } catch (const ModuleError& e) {
                s.faults.push_back(what + ": " + e.what());
            } catch (const std::exception&) {
                // The host refused the line, or the state it gave: the host's to report in a run.
            }
        }
    }
}

/// A vessel ended while another of its class flies on, then ovcExit given a null pointer, which
/// a module must ignore: a crash here ends the check.
void exits(const std::filesystem::path& module, CheckStep& s) {
    Host h(recordingEverything());
    Module& m = h.loadModule(module);
    Vessel& first = h.createVessel(m, "Check");
    Vessel& second = h.createVessel(m, "Check-2");
    pressEveryKey(h, first);
    pressEveryKey(h, second);
    fly(h, 0.5);
    std::size_t from = h.calls().size();
    h.destroyVessel(first);
    for (const auto& w : misuseSince(h, from))
        s.faults.push_back("ending vessel 'Check' while vessel 'Check-2' of its class flies: " + w);
    from = h.calls().size();
    try {
        pressEveryKey(h, second);
        fly(h, 1.0);
        h.saveState(second);
    } catch (const std::exception& e) {
        s.faults.push_back(std::string("after vessel 'Check' of the class ended: ") + messageOf(e));
    }
    for (const auto& w : misuseSince(h, from)) s.faults.push_back("after vessel 'Check' of the class ended: " + w);
    setUnderWay("exit: ovcExit with a null pointer");
    m.exit(nullptr);
}

using StepFn = void (*)(const std::filesystem::path&, CheckStep&);
struct StepEntry {
    const char* name;  //!< as --skip names it
    StepFn run;
};
// Isolation first: later steps press every key, and a class static they set would be set for
// the vessel flown alone too.
constexpr StepEntry kSteps[] = {
    {"isolation", isolation}, {"behaviour", behaviour},        {"zero-step", zeroStep}, {"keys", keys},
    {"heap", heap},           {"hostile-lines", hostileLines}, {"exit", exits},
};

}  // namespace

const std::vector<std::string>& checkStepNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& s : kSteps) out.emplace_back(s.name);
        return out;
    }();
    return names;
}

const char* checkStepUnderWay() { return gUnderWay; }

CheckStep checkScenarioBlocks(const std::filesystem::path& module, const std::filesystem::path& scenario) {
    CheckStep s;
    s.name = "scenario";
    const Scenario sc = readScenario(scenario);
    HostOptions o;
    o.recordCalls = false;
    Host h(o);
    Module& m = h.loadModule(module);
    bool found = false;
    for (const auto& sv : sc.vessels) {
        if (sv.className != m.name()) continue;
        found = true;
        setUnderWay("scenario: vessel '" + sv.name + "'");
        std::vector<std::string> saved;
        try {
            saved = h.saveState(h.createVessel(m, sv.name, &sv.lines));
        } catch (const ModuleError& e) {
            s.faults.push_back(scenario.string() + ":" + std::to_string(sv.firstLine) + ": " + e.what());
            continue;
        }
        std::vector<bool> used(saved.size(), false);
        for (std::size_t i = 0; i < sv.lines.size(); ++i) {
            bool kept = false;
            for (std::size_t k = 0; k < saved.size() && !kept; ++k)
                if (!used[k] && sameLine(sv.lines[i], saved[k], kSameWithin)) used[k] = kept = true;
            if (kept) continue;
            const std::size_t line = i < sv.lineNumbers.size() ? sv.lineNumbers[i] : sv.firstLine;
            s.faults.push_back(scenario.string() + ":" + std::to_string(line) + ": vessel '" + sv.name + "': '" +
                               std::string(sv.lines[i]) +
                               "' is not in its save after a load (dropped, not handed to ParseScenarioLineEx)");
        }
    }
    if (!found) s.faults.push_back(scenario.string() + ": no vessel of class '" + m.name() + "'");
    if (s.faults.size() > 1) {
        const std::size_t more = s.faults.size() - 1;
        s.faults.resize(1);
        s.faults[0] += " (and " + std::to_string(more) + " more)";
    }
    setUnderWay({});
    return s;
}

std::vector<CheckStep> runCheckSteps(const std::filesystem::path& module, const std::vector<std::string>& skip) {
    std::vector<CheckStep> out;
    for (const auto& entry : kSteps) {
        CheckStep s;
        s.name = entry.name;
        setUnderWay(s.name);
        s.skipped = std::find(skip.begin(), skip.end(), s.name) != skip.end();
        if (!s.skipped) {
            try {
                entry.run(module, s);
            } catch (const std::exception& e) {
                // A module that throws or whose state turns to NaN fails this step; the others still run.
                s.faults.push_back(messageOf(e));
            }
            if (s.faults.size() > 1) {
                const std::size_t more = s.faults.size() - 1;
                s.faults.resize(1);
                s.faults[0] += " (and " + std::to_string(more) + " more)";
            }
        }
        out.push_back(std::move(s));
    }
    setUnderWay({});
    return out;
}

}  // namespace vh::cli
