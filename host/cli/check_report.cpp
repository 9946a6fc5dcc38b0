/*
 * Loads a module on a host of its own, copies what one vessel set up into a `CheckReport`, and
 * turns that report into text, JSON and a pass or fail verdict. `checkModule` makes the report;
 * `checkRoundTrip` then adds to the same one from a second host, appending to its misuse list. The
 * flights in `steps` are not filled in here, only judged and printed. Both writers read the report
 * without changing it, and an exception from the host passes through to the caller, for whom
 * `checkErrorJson` gives a form without a report.
 */
#include "cli/check_report.h"

#include <algorithm>
#include <sstream>

#include "binary/exports.h"
#include "cli/class_checks.h"
#include "cli/common.h"
#include "core/vessel_host.h"
#include "formats/script.h"

namespace vh::cli {

// Built on the first call and handed out by reference afterwards, so callers may keep iterators
// into it, as the search in `checkModule` does.
const std::vector<std::string>& CheckReport::entryPoints() {
    static const std::vector<std::string> names{"GetModuleVersion", "ovcExit", "ovcInit"};
    return names;
}

// One warning and nothing else gives false without `strict` and true with it. A skipped step
// counts only by the faults or warnings it holds.
bool CheckReport::failed(bool strict) const {
    bool failed = !misuse.empty() || !roundTrip.empty() || (strict && !warnings.empty());
    for (const auto& s : steps) failed = failed || !s.faults.empty() || (strict && !s.warnings.empty());
    return failed;
}

CheckReport checkModule(const std::filesystem::path& file) {
    CheckReport r;
    r.module = file.string();
    requireModuleFile(file);
    try {
        // When this throws HostError, `exports` stays empty and the loop below adds no warning;
        // another kind of exception ends the check.
        r.exports = moduleExports(file);
    } catch (const HostError&) {
        // Not every module is a file the readers know; the loader below has the last word.
    }
    for (const auto& e : r.exports)
        if (std::find(CheckReport::entryPoints().begin(), CheckReport::entryPoints().end(), e) ==
            CheckReport::entryPoints().end())
            r.warnings.push_back("exports '" + e + "' beyond ovcInit, ovcExit and GetModuleVersion");
    Host host;
    Module& m = host.loadModule(file);
    r.version = m.version();
    r.initLibCalls = m.initLibCalls().size();
    Vessel& v = host.createVessel(m, "Check");
    // Everything read through `v` is copied before `destroyVessel`, since the reference is of no
    // use after it.
    r.size = v.physical.size;
    r.emptyMass = v.emptyMass();
    r.pmi = {v.pmi().x, v.pmi().y, v.pmi().z};
    r.crossSections = {v.physical.crossSections.x, v.physical.crossSections.y, v.physical.crossSections.z};
    r.cw = v.physical.cw;
    for (const auto& mesh : v.meshes) r.meshes.push_back(mesh.name);
    for (const auto& p : v.propellants) r.propellants.emplace_back(v.tank(*p).maxMass, v.tank(*p).mass);
    r.thrusters = v.thrusters.size();
    for (const auto& g : v.groups) r.groups.push_back({groupName(g->type), g->members.size()});
    r.exhausts = v.exhausts.size();
    for (const auto& an : v.animations) r.animations.push_back(an.components.size());
    // Counted before the vessel is ended, so the calls made while it is destroyed stay out of the
    // number.
    r.callsWhileCreated = host.calls().size();
    for (auto& w : setupWarnings(v)) r.warnings.push_back(std::move(w));
    host.destroyVessel(v);
    // Read after `destroyVessel`, so that calls refused during the module's exit are reported too.
    for (const auto& e : host.misuse()) r.misuse.push_back(e.message);
    return r;
}

namespace {

/// [s] how long the round trip flies after the keys, and its step.
constexpr double kRoundTripFlight = 5.0;
// About 300 steps for the 5 s; the loop adds up a rounded step, so rounding decides whether one
// more is flown.
constexpr double kRoundTripStep = 1.0 / 60;

/// How `reloaded`, the save of a vessel made from `saved`, differs from it; `what` says which save.
void compareBlocks(const std::vector<std::string>& saved, const std::vector<std::string>& reloaded,
                   const std::string& what, std::vector<std::string>& out) {
    // The longer block sets the count, so lines lost and lines gained both show: 3 saved against 2
    // reloaded compares the third with "no line".
    const std::size_t n = std::max(saved.size(), reloaded.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string a = i < saved.size() ? "'" + saved[i] + "'" : "no line";
        const std::string b = i < reloaded.size() ? "'" + reloaded[i] + "'" : "no line";
        // Lines are compared as exact text and by position, so one line dropped early can make
        // each line after it differ as well.
        if (a != b)
            out.push_back(what + ", line " + std::to_string(i + 1) + ": saved " + a + ", reloaded and saved " + b);
    }
}

}  // namespace

void checkRoundTrip(const std::filesystem::path& module, CheckReport& r) {
    r.roundTripped = true;
    HostOptions o;
    o.recordCalls = false;
    Host host(o);
    Module& m = host.loadModule(module);
    Vessel& first = host.createVessel(m, "Check");
    // Saved before `again` exists and before any step, so both saves describe the same moment.
    const auto created = host.saveState(first);
    Vessel& again = host.createVessel(m, "Check-2", &created);
    compareBlocks(created, host.saveState(again), "after creation", r.roundTrip);
    // `keyName` gives codes without a name as "0x...", and `rfind` at position 0 tests for that
    // prefix. Keys go down on `first` alone and are not released before the flight.
    for (unsigned code = 0; code < 256; ++code)
        if (keyName(code).rfind("0x", 0) != 0) host.key(first, code, true);
    for (double t = 0; t < kRoundTripFlight; t += kRoundTripStep) host.step(kRoundTripStep);
    // Kept in a local because `createVessel` takes its address, and the same block is the
    // reference for the comparison.
    const auto flown = host.saveState(first);
    Vessel& reloaded = host.createVessel(m, "Check-3", &flown);
    compareBlocks(flown, host.saveState(reloaded), "after every key and " + num(kRoundTripFlight) + " s", r.roundTrip);
    for (const auto& e : host.misuse()) r.misuse.push_back(e.message);
}

std::string checkText(const CheckReport& r) {
    std::ostringstream out;
    out << "module " << r.module << "\n  exports:";
    for (const auto& e : r.exports) out << " " << e;
    out << "\n  version " << r.version << "\n  created and destroyed one vessel (" << r.callsWhileCreated
        << " host calls)\n";
    out << "  size " << num(r.size) << " m, empty mass " << num(r.emptyMass) << " kg, PMI (" << num(r.pmi[0]) << ", "
        << num(r.pmi[1]) << ", " << num(r.pmi[2]) << ") m^2\n";
    out << "  " << r.meshes.size() << " mesh(es), " << r.propellants.size() << " propellant resource(s), "
        << r.thrusters << " thrusters in " << r.groups.size() << " groups, " << r.exhausts << " exhausts, "
        << r.animations.size() << " animations\n";
    for (const auto& g : r.groups) out << "    group " << g.type << ": " << g.thrusters << " thrusters\n";
    if (r.misuse.empty()) out << "  no misuse of the host interface\n";
    for (const auto& w : r.misuse) out << "  MISUSE: " << w << "\n";
    for (const auto& w : r.warnings) out << "  WARNING: " << w << "\n";
    // A round trip that was not tried prints nothing, so its absence is not mistaken for a pass.
    if (r.roundTripped && r.roundTrip.empty()) out << "  round trip: every save reloads to the same block\n";
    for (const auto& d : r.roundTrip) out << "  ROUND TRIP: " << d << "\n";
    for (const auto& s : r.steps) {
        // A step that ran with faults or warnings gets no line of its own here and its note is
        // left out; the loops below print what it found.
        if (s.skipped)
            out << "  check " << s.name << ": skipped" << (s.note.empty() ? "" : ": " + s.note) << "\n";
        else if (s.faults.empty() && s.warnings.empty())
            out << "  check " << s.name << ": passed" << (s.note.empty() ? "" : " (" + s.note + ")") << "\n";
        for (const auto& f : s.faults) out << "  FAILED " << s.name << ": " << f << "\n";
        for (const auto& w : s.warnings) out << "  WARNING " << s.name << ": " << w << "\n";
    }
    return out.str();
}

// The ordered type keeps keys in the order they are assigned, so moving a line here moves it in
// the output.
nlohmann::ordered_json checkJson(const CheckReport& r) {
    nlohmann::ordered_json j;
    j["module"] = r.module;
    j["exports"] = r.exports;
    j["version"] = r.version;
    j["attach"] = {{"InitLib", r.initLibCalls}};
    j["size"] = r.size;
    j["empty_mass"] = r.emptyMass;
    j["pmi"] = r.pmi;
    j["cross_sections"] = r.crossSections;
    j["cw"] = r.cw;
    j["meshes"] = r.meshes;
    // Started as an explicit array so that a vessel with no propellant gives [] and not null; the
    // lists below do the same.
    auto props = nlohmann::ordered_json::array();
    for (const auto& [max, mass] : r.propellants) props.push_back({{"max_mass", max}, {"mass", mass}});
    j["propellants"] = props;
    j["thrusters"] = r.thrusters;
    auto groups = nlohmann::ordered_json::array();
    for (const auto& g : r.groups) groups.push_back({{"type", g.type}, {"thrusters", g.thrusters}});
    j["thruster_groups"] = groups;
    j["exhausts"] = r.exhausts;
    auto anims = nlohmann::ordered_json::array();
    for (const auto n : r.animations) anims.push_back({{"components", n}});
    j["animations"] = anims;
    j["misuse"] = r.misuse;
    j["warnings"] = r.warnings;
    j["calls_while_created"] = r.callsWhileCreated;
    auto steps = nlohmann::ordered_json::array();
    for (const auto& s : r.steps)
        steps.push_back({{"name", s.name},
                         {"skipped", s.skipped},
                         {"note", s.note},
                         {"faults", s.faults},
                         {"warnings", s.warnings}});
    j["checks"] = steps;
    // The key is absent when the round trip was not tried, so a reader must test for it before
    // reading `same`.
    if (r.roundTripped) j["roundtrip"] = {{"same", r.roundTrip.empty()}, {"differences", r.roundTrip}};
    return j;
}

// Shares only the `module` key with `checkJson`; `error` and `exit_code` tell a reader which of
// the two forms it has.
nlohmann::ordered_json checkErrorJson(const std::string& module, const std::string& error, int exitCode) {
    nlohmann::ordered_json j;
    j["module"] = module;
    j["exit_code"] = exitCode;
    j["error"] = error;
    return j;
}

}  // namespace vh::cli
