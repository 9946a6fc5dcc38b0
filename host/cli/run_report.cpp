/*
 * Turns the options and outcome of a run into one JSON document and writes it where --json says.
 * finalVessels() copies the state out of the host into plain records, which runJson() later reads
 * back from the RunRecord, while misuse is still read from the host itself. The JSON type keeps
 * insertion order, so the order of the assignments here is the order of the keys in the output.
 */
#include "cli/run_report.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <utility>

#include "cli/common.h"
#include "io/file_system.h"
#include "run/trace_columns.h"

namespace vh::cli {
namespace {

using Json = nlohmann::ordered_json;

Json triple(const Vec3& v) { return Json::array({v.x, v.y, v.z}); }

Json inputsJson(const RunArgs& a, const RunRecord& r) {
    Json in;
    in["scenario"] = a.scenario;
    in["script"] = a.script.empty() ? Json(nullptr) : Json(a.script);
    in["dt"] = a.dt;
    in["warp"] = a.warp;
    // Taken from the record, not the options: a.until may hold no value, while r.until is the end
    // time in effect.
    in["until"] = r.until;
    Json addon = Json::array();
    // The add-on tree comes first, then the module folders in the order given. With neither given
    // the array is empty, not null.
    if (!a.addon.empty()) addon.push_back(a.addon);
    for (const auto& d : a.moduleDirs) addon.push_back(d);
    in["addon"] = addon;
    in["dynamics"] = !a.noDynamics;
    in["strict"] = a.strict;
    return in;
}

Json vesselJson(const FinalVessel& v) {
    Json j;
    j["name"] = v.name;
    j["class"] = v.className;
    j["position"] = triple(v.position);
    j["velocity"] = triple(v.velocity);
    j["attitude"] = Json::array({v.attitude.w, v.attitude.x, v.attitude.y, v.attitude.z});
    j["angular_velocity"] = triple(v.angularVelocity);
    j["propellant"] = v.propellant;
    Json anims = Json::object();
    // Keyed by name, so of two animations with the same name the later state would replace the
    // earlier.
    for (const auto& [name, state] : v.animations) anims[name] = state;
    j["animations"] = std::move(anims);
    j["lines"] = v.lines;
    return j;
}

Json keyJson(const KeyEvent& k) {
    Json j;
    j["time"] = k.time;
    j["step"] = k.step;
    j["vessel"] = k.vessel;
    j["key"] = k.key;
    j["scan_code"] = k.scanCode;
    j["modifiers"] = k.modifiers;
    j["taken"] = k.taken;
    return j;
}

Json runJson(const RunArgs& a, const RunRecord& r) {
    Json j;
    j["format"] = "vesselhost-run";
    j["version"] = 1;
    j["inputs"] = inputsJson(a, r);
    j["start_time"] = r.summary.startTime;
    j["end_time"] = r.summary.endTime;
    j["steps"] = r.summary.steps;
    j["exit_code"] = r.exitCode;
    j["error"] = r.error.empty() ? Json(nullptr) : Json(r.error);
    Json vessels = Json::array(), warnings = Json::array(), misuse = Json::array();
    // A run that failed before its host was made has a null host; "misuse" is then an empty array,
    // so the key is still there.
    if (r.host) {
        for (const auto& m : r.host->misuse())
            misuse.push_back(Json{{"vessel", m.vesselName.empty() ? Json(nullptr) : Json(m.vesselName)},
                                  {"call", m.call},
                                  {"message", m.message},
                                  {"step", m.step},
                                  {"time", m.time}});
    }
    // Moved, not copied: a fleet's report is most of the document.
    for (const auto& v : r.vessels) vessels.push_back(vesselJson(v));
    j["vessels"] = std::move(vessels);
    for (const auto& w : r.warnings)
        warnings.push_back(Json{{"file", w.file}, {"line", w.line}, {"message", w.message}});
    Json keys = Json::array();
    for (const auto& k : r.summary.keys) keys.push_back(keyJson(k));
    j["keys"] = std::move(keys);
    j["warnings"] = std::move(warnings);
    j["misuse"] = std::move(misuse);
    j["outputs"] = r.outputs;
    return j;
}

}  // namespace

// `saved` must be a save of this same host with no vessel added or removed since, because blocks
// are matched to vessels by position alone.
std::vector<FinalVessel> finalVessels(const Host& host,
                                      const std::map<std::string, std::vector<std::string>>& animationNames,
                                      const SavedScenario& saved) {
    std::vector<FinalVessel> out;
    out.reserve(host.vessels().size());
    for (const auto& v : host.vessels()) {
        FinalVessel& f = out.emplace_back();
        f.serial = v->serial();
        f.name = v->name();
        f.className = v->className();
        f.position = v->position();
        f.velocity = v->velocity();
        f.attitude = v->attitude();
        f.angularVelocity = v->angularVelocity();
        f.mass = v->mass();
        for (const auto& p : v->propellants) f.propellant.push_back(v->tank(*p).mass);
        const auto names = animationNames.find(v->className());
        // A class without listed names still gets an entry per animation: animationColumn() is
        // then given an empty list and the index.
        for (std::size_t i = 0; i < v->animations.size(); ++i)
            f.animations.emplace_back(
                animationColumn(names == animationNames.end() ? std::vector<std::string>{} : names->second, i),
                v->animations[i].state);
        // A save writes the host's vessels in their order, a block each.
        f.lines = saved.lines(out.size() - 1);
    }
    return out;
}

// Indented by two spaces, with a final newline that dump() does not add.
void writeRunJson(const RunArgs& a, const RunRecord& r) { writeJson(a.json, runJson(a, r).dump(2) + "\n"); }

}  // namespace vh::cli
