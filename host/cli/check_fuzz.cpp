#include "cli/check_fuzz.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "cli/common.h"
#include "cli/run_report.h"
#include "core/crash.h"
#include "core/vessel_host.h"
#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "formats/scenario.h"
#include "formats/script.h"
#include "io/file_system.h"
#include "io/output_set.h"
#include "run/runner.h"

namespace vh::cli {
namespace {

/// The vessels the scripts fly: the scenario's, and the second that a script creates and ends.
constexpr const char* kFirst = "Check";
constexpr const char* kSecond = "Check-2";
/// [frames of 1/60 s] the gaps before an action: none (the same frame), one frame, 0.1 s, 0.5 s, 2 s.
constexpr int kGaps[] = {0, 0, 1, 1, 6, 30, 120};
/// [s] the lengths of a script's extra steps: a paused frame twice as often as any other.
constexpr double kFuzzStepLengths[] = {0.0, 0.0, 0.001, 1.0 / 60, 0.1, 1.0, 5.0};
/// [frames] flown after a script's last action before it stops, so that what it started shows.
constexpr int kLastFlight = 60;
/// Frames a second at the runs' step, in which the scripts' times are whole frames.
constexpr double kFramesPerSecond = 60.0;

/// splitmix64: the same numbers from the same seed on every platform and standard library, which
/// the standard's distributions do not promise.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// 0..n-1; the bias of the modulo is below 2^-50 for the small n used here.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <class T, std::size_t N>
    const T& pick(const T (&from)[N]) {
        return from[below(N)];
    }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

private:
    std::uint64_t state_;
};

/// One line of a script: its time in frames and its command.
struct Action {
    long frame = 0;       //!< [1/60 s] when
    std::string command;  //!< "key D", "reload Check", ...
};

/// What the scripts draw from: the class and what its vessel set up.
struct ClassInfo {
    std::string name;              //!< the class, the module's name
    std::vector<unsigned> keys;    //!< the named keys its vessel takes
    std::vector<unsigned> others;  //!< every named key
    std::vector<int> groups;       //!< the thruster groups it made
};

/// A broken invariant, where and after what.
struct Failure {
    std::string invariant;  //!< what was broken
    std::string vessel;     //!< whose, or empty
    std::size_t step = 0;   //!< steps taken
    double time = 0;        //!< [s] simulation time
    long action = -1;       //!< the last action run (index), or -1 before the first
    std::string what;       //!< what was seen
};

/// Ends a flight at the first broken invariant.
struct Broken {
    Failure failure;
};

/// A frame's time as a script writes it: four decimals, well within the half step by which an
/// event is due, without the trailing zeros.
std::string timeOf(long frame) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(frame) / kFramesPerSecond,
                                 std::chars_format::fixed, 4);
    std::string t(buf, r.ptr);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

std::string scriptText(const std::vector<Action>& actions, long stopFrame) {
    std::string text = "# time [s]  command; flown by vesselhost check --fuzz\n";
    for (const auto& a : actions) text += timeOf(a.frame) + " " + a.command + "\n";
    text += timeOf(stopFrame) + " stop\n";
    return text;
}

std::string scenarioText(const std::string& className) {
    // A drift, so that a position the reload loses shows.
    return "VESSELHOST-SCENARIO 1\nTIME 0\nMJD 60000\nBEGIN_VESSEL " + std::string(kFirst) + " " + className +
           "\n  VEL 10 0 0\nEND_VESSEL\n";
}

/// One script of `n` actions, drawn from `rng`, and the frame it stops at.
std::vector<Action> drawScript(SplitMix64& rng, const ClassInfo& c, std::uint64_t n, long& stopFrame) {
    std::vector<Action> out;
    long frame = 0;
    bool second = false;
    std::string focus = kFirst;
    for (std::uint64_t i = 0; i < n; ++i) {
        frame += rng.pick(kGaps);
        // Of a hundred actions some 40 are keys, 15 thrust levels, 15 extra steps, 12 reloads and
        // 18 the second vessel's: keys reach the most code of a module, the rest mostly what keys began.
        const std::size_t kind = rng.below(100);
        std::string cmd;
        if (kind < 40) {
            const bool own = !c.keys.empty() && rng.below(4) != 0;
            const unsigned code = own ? rng.pick(c.keys) : rng.pick(c.others);
            static const char* const kModifiers[] = {"Ctrl+", "Shift+", "Alt+"};
            cmd = rng.below(10) == 0 ? "release " : "key ";
            if (rng.below(8) == 0) cmd += rng.pick(kModifiers);
            cmd += keyName(code);
        } else if (kind < 55) {
            const int group = c.groups.empty() ? static_cast<int>(rng.below(15)) : rng.pick(c.groups);
            static const char* const kLevels[] = {"0", "0.5", "1", "0.125", "0.875"};
            cmd = std::string("thrust ") + groupName(group) + " " + rng.pick(kLevels);
        } else if (kind < 70) {
            cmd = "step " + formatNumber(rng.pick(kFuzzStepLengths));
        } else if (kind < 82) {
            cmd = "reload " + focus;
        } else if (!second) {
            cmd = "create " + std::string(kSecond) + " " + c.name;
            second = true;
        } else {
            const std::size_t which = rng.below(3);
            if (which == 0) {
                cmd = "end " + std::string(kSecond);
                second = false;
                focus = kFirst;
            } else {
                focus = which == 1 ? kSecond : kFirst;
                cmd = "vessel " + focus;
            }
        }
        out.push_back({frame, std::move(cmd)});
    }
    stopFrame = frame + kLastFlight;
    return out;
}

/// Flies scripts of one module, as `vesselhost run SCENARIO --script FILE --strict` would.
class Flights {
public:
    explicit Flights(std::filesystem::path module) : module_(std::move(module)) {
        HostOptions o;
        o.recordCalls = false;
        Host h(o);
        Module& m = h.loadModule(module_);
        info_.name = m.name();
        Vessel& v = h.createVessel(m, kFirst);
        for (const auto& g : v.groups)
            if (std::find(info_.groups.begin(), info_.groups.end(), g->type) == info_.groups.end())
                info_.groups.push_back(g->type);
        for (unsigned code = 0; code < 256; ++code) {
            if (keyName(code).rfind("0x", 0) == 0) continue;
            info_.others.push_back(code);
            if (h.key(v, code, true) != 0) info_.keys.push_back(code);
        }
    }

    const ClassInfo& info() const { return info_; }

    /// The files the scripts' errors and warnings name: those the failure is written to.
    void nameFiles(const std::filesystem::path& script, const std::filesystem::path& scenario) {
        scriptName_ = script.string();
        scenarioName_ = scenario.string();
        scenario_ = parseScenario(scenarioText(info_.name), scenarioName_);
    }

    /// The first broken invariant of the script, if any; nullopt too for a script the runner
    /// refuses (a shrunk one that acts on a vessel it no longer creates).
    /// `onAction` is told the index of each action as it begins.
    std::optional<Failure> fly(const std::vector<Action>& actions, long stopFrame,
                               const std::function<void(long)>& onAction = {}) const {
        const Script script = parseScript(scriptText(actions, stopFrame), scriptName_);
        // As a run does: the callbacks recorded, so that a misuse names the one it came from.
        HostOptions ho;
        ho.recordCalls = false;
        ho.recordCallbacks = true;
        Host h(ho);
        const auto resolve = [&](const std::string& cls) -> std::filesystem::path {
            if (cls != info_.name) throw HostError("no module of class " + quotedWord(cls));
            return module_;
        };
        long last = -1;
        RunSummary summary;
        const auto fail = [&](std::string invariant, std::string vessel, std::string what) {
            throw Broken{{std::move(invariant), std::move(vessel), h.stepCount(), h.simTime(), last, std::move(what)}};
        };
        const auto judge = [&] {
            if (!h.misuse().empty()) {
                const MisuseNote& m = h.misuse().front();
                const bool range = m.message.find("outside 0..1") != std::string::npos;
                fail(range ? "animation states in 0..1" : "no misuse of the host interface", m.vesselName, m.message);
            }
            if (!summary.reloads.empty()) {
                // The reload is the action just run: its vessel is the one the reload made.
                const std::string& cmd = actions[static_cast<std::size_t>(last)].command;
                fail("a reload is the vessel saved", cmd.substr(cmd.find(' ') + 1), summary.reloads.front().message);
            }
            for (const auto& v : h.vessels())
                for (std::size_t i = 0; i < v->animations.size(); ++i)
                    if (!(v->animations[i].state >= 0.0 && v->animations[i].state <= 1.0))
                        fail("animation states in 0..1", v->name(),
                             "animation " + std::to_string(i) + " is " + num(v->animations[i].state));
        };
        try {
            h.load(scenario_, resolve, scenarioName_);
            if (!h.warnings().empty()) fail("no warnings", kFirst, h.warnings().front().message);
            RunOptions ro;
            const RunArgs defaults;
            ro.dt = defaults.dt;
            ro.maxSteps = defaults.maxSteps;
            ro.until = script.lastTime() + kRunOn;
            ro.script = &script;
            ro.resolve = resolve;
            ro.event = [&](const ScriptEvent& e) {
                judge();
                if (e.line >= 2 && e.line - 2 < actions.size()) last = static_cast<long>(e.line - 2);
                if (onAction) onAction(last);
            };
            ro.sample = [&](const Host&) { judge(); };
            runScenario(h, ro, summary);
            judge();
            // As a strict run ends: every vessel saved, then ended, newest first.
            (void)h.save();
            while (!h.vessels().empty()) h.destroyVessel(*h.vessels().back());
            judge();
        } catch (const Broken& b) {
            return b.failure;
        } catch (const ScriptError&) {
            return std::nullopt;
        } catch (const ModuleError& e) {
            return Failure{"the module throws nothing", {}, h.stepCount(), h.simTime(), last, e.what()};
        } catch (const StateError& e) {
            return Failure{"finite state", {}, h.stepCount(), h.simTime(), last, e.what()};
        } catch (const std::exception& e) {
            return Failure{"a run that ends", {}, h.stepCount(), h.simTime(), last, messageOf(e)};
        }
        return std::nullopt;
    }

private:
    /// [s] how long a run goes on after its script's last event: a script ends with a stop first.
    static constexpr double kRunOn = 10.0;
    std::filesystem::path module_;
    std::string scriptName_, scenarioName_;
    ClassInfo info_;
    Scenario scenario_;
};

/// Marks the lines a script's own process writes for its parent among what the module and the
/// crash handler write to standard error.
constexpr const char* kMark = "@fuzz ";

/// The script flown in a process of its own where there is fork(): a module that crashes ends
/// that process only, and its one line becomes the broken invariant "no crash", with the last
/// action begun. Standard error and the findings go to an unnamed temporary file, read once the
/// process has ended, so that neither side waits for the other.
std::optional<Failure> flyApart(const Flights& f, const std::vector<Action>& actions, long stopFrame) {
#if defined(_WIN32)
    return f.fly(actions, stopFrame);
#else
    std::FILE* out = std::tmpfile();
    if (!out) return f.fly(actions, stopFrame);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fclose(out);
        return f.fly(actions, stopFrame);
    }
    const int fd = ::fileno(out);
    if (child == 0) {
        ::dup2(fd, STDERR_FILENO);
        copyCrashReportsTo(-1);
        const auto say = [&](const std::string& what, const std::string& value) {
            std::string line = kMark + what + " ";
            for (const char c : value) line += c == '\n' ? ' ' : c;
            line += "\n";
            (void)!::write(fd, line.data(), line.size());
        };
        const auto r = f.fly(actions, stopFrame, [&](long a) { say("action", std::to_string(a)); });
        if (r) {
            say("invariant", r->invariant);
            say("vessel", r->vessel);
            say("step", std::to_string(r->step));
            say("time", formatNumber(r->time));
            say("action", std::to_string(r->action));
            say("what", r->what);
        }
        say("done", {});
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text;
    std::rewind(out);
    char buf[4096];
    for (std::size_t n = 0; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    std::map<std::string, std::string> said;
    std::string last;  // the last line not of ours: the crash handler's
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind(kMark, 0) == 0) {
            const std::string rest = line.substr(std::strlen(kMark));
            const std::size_t space = rest.find(' ');
            said[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
        } else if (!line.empty()) {
            last = line;
        }
    }
    long action = -1;
    if (said.count("action")) (void)parseInteger(said["action"], action);
    if (!said.count("done")) {
        constexpr std::string_view kPrefix = "vesselhost: ";
        if (last.rfind(kPrefix, 0) == 0) last.erase(0, kPrefix.size());
        if (last.empty())
            last = WIFSIGNALED(status) && signalName(WTERMSIG(status))
                       ? std::string("died of ") + signalName(WTERMSIG(status))
                       : "ended without a word, exit code " + std::to_string(WEXITSTATUS(status));
        return Failure{"no crash", {}, 0, 0, action, last};
    }
    if (!said.count("invariant")) return std::nullopt;
    Failure r{said["invariant"], said["vessel"], 0, 0, action, said["what"]};
    (void)parseInteger(said["step"], r.step);
    (void)parseNumber(said["time"], r.time);
    return r;
#endif
}

/// Delta debugging: drops chunks of the actions, halving them, as long as the script fails
/// with the same invariant, down to a script from which no single action can be dropped.
std::vector<Action> shrink(const Flights& f, std::vector<Action> actions, long stopFrame,
                           const std::string& invariant) {
    const auto fails = [&](const std::vector<Action>& a) {
        const auto r = flyApart(f, a, stopFrame);
        return r && r->invariant == invariant;
    };
    if (fails({})) return {};
    std::size_t parts = 2;
    while (actions.size() >= 2) {
        const std::size_t chunk = (actions.size() + parts - 1) / parts;
        bool dropped = false;
        for (std::size_t start = 0; start < actions.size(); start += chunk) {
            std::vector<Action> rest(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(start));
            rest.insert(rest.end(),
                        actions.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, actions.size())),
                        actions.end());
            if (fails(rest)) {
                actions = std::move(rest);
                parts = std::max<std::size_t>(parts - 1, 2);
                dropped = true;
                break;
            }
        }
        if (dropped) continue;
        if (parts >= actions.size()) break;
        parts = std::min(actions.size(), parts * 2);
    }
    return actions;
}

/// `p` as a shell word: in single quotes, each of its own quotes closed, escaped and opened again.
std::string shellWord(const std::string& p) {
    std::string out = "'";
    for (const char c : p) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string describe(const Failure& f, const std::vector<Action>& actions) {
    std::string s = "invariant '" + f.invariant + "' broken";
    if (!f.vessel.empty()) s += " by vessel " + quotedWord(f.vessel);
    // A crash's own line tells the step and the time.
    s += f.invariant == "no crash" ? std::string(" ")
                                   : " at step " + std::to_string(f.step) + " (t = " + num(f.time) + " s), ";
    if (f.action < 0)
        s += "before the first action";
    else
        s += "after action " + std::to_string(f.action + 1) + " '" +
             timeOf(actions[static_cast<std::size_t>(f.action)].frame) + " " +
             actions[static_cast<std::size_t>(f.action)].command + "'";
    return s + ": " + f.what;
}

}  // namespace

std::filesystem::path defaultFuzzScript(const std::string& className, std::uint64_t seed) {
    return "fuzz-" + className + "-seed" + std::to_string(seed) + ".script";
}

std::filesystem::path fuzzScenarioFor(const std::filesystem::path& script) {
    return std::filesystem::path(script).replace_extension(".scn");
}

CheckStep fuzzModule(const std::filesystem::path& module, const FuzzOptions& o) {
    CheckStep s;
    s.name = "fuzz";
    // The class names the default files, and the scripts draw from what its vessel set up.
    Flights flights(module);
    const std::filesystem::path script =
        o.script.empty() ? defaultFuzzScript(flights.info().name, o.seed) : std::filesystem::path(o.script);
    const std::filesystem::path scenario = fuzzScenarioFor(script);
    flights.nameFiles(script, scenario);
    // Checked before the first flight, so that a long fuzz does not fail at its end for a folder.
    OutputSet outputs({script, scenario});
    SplitMix64 rng(o.seed);
    ProgressBar progress(true);
    std::uint64_t done = 0, scripts = 0;
    int shown = -1;  // the percent drawn last
    while (done < o.actions) {
        const std::uint64_t n = std::min(kFuzzScriptActions, o.actions - done);
        long stopFrame = 0;
        const auto actions = drawScript(rng, flights.info(), n, stopFrame);
        ++scripts;
        const auto failure = flyApart(flights, actions, stopFrame);
        done += n;
        // Redrawn at each whole percent only: a long fuzz runs some ten thousand scripts a second.
        const auto percent = static_cast<int>(100 * done / o.actions);
        if (percent != shown) progress(static_cast<double>(done) / static_cast<double>(o.actions));
        shown = percent;
        if (!failure) continue;
        progress.done();
        s.faults.push_back(describe(*failure, actions) + " (script " + std::to_string(scripts) + " of seed " +
                           std::to_string(o.seed) + ")");
        const auto shrunk = shrink(flights, actions, stopFrame, failure->invariant);
        writeFileAtomically(scenario, scenarioText(flights.info().name));
        writeFileAtomically(script, scriptText(shrunk, stopFrame));
        outputs.commit();
        std::string fault = "shrunk to " + std::to_string(shrunk.size()) + " of its " + std::to_string(actions.size()) +
                            " actions in " + script.string() + "; reproduce with: vesselhost run " +
                            shellWord(scenario.string()) + " --script " + shellWord(script.string()) +
                            " --strict --modules " +
                            shellWord(std::filesystem::absolute(module).parent_path().string());
        try {
            (void)treeFor("", {}).classConfig(flights.info().name);
        } catch (const std::exception&) {
            // The run finds a class's module through its config, which the default tree lacks.
            fault += " --addon TREE, where TREE has Config/Vessels/" + flights.info().name + ".cfg naming the module";
        }
        s.faults.push_back(fault);
        return s;
    }
    s.note = std::to_string(o.actions) + " actions in " + std::to_string(scripts) + " scripts, seed " +
             std::to_string(o.seed);
    return s;
}

}  // namespace vh::cli
