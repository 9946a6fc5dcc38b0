#include "run_report.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "file_system.h"
#include "trace_columns.h"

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
    in["until"] = r.until;
    Json addon = Json::array();
    if (!a.addon.empty()) addon.push_back(a.addon);
    for (const auto& d : a.moduleDirs) addon.push_back(d);
    in["addon"] = addon;
    in["dynamics"] = true;
    in["strict"] = a.strict;
    return in;
}

Json vesselJson(const Vessel& v, const RunRecord& r) {
    Json j;
    j["name"] = v.name();
    j["class"] = v.className();
    j["position"] = triple(v.position);
    j["velocity"] = triple(v.velocity);
    j["attitude"] = Json::array({v.attitude.w, v.attitude.x, v.attitude.y, v.attitude.z});
    j["angular_velocity"] = triple(v.angularVelocity);
    Json props = Json::array();
    for (const auto& p : v.propellants) props.push_back(p->mass);
    j["propellant"] = props;
    Json anims = Json::object();
    const auto names = r.animationNames.find(v.className());
    for (std::size_t i = 0; i < v.animations.size(); ++i)
        anims[animationColumn(names == r.animationNames.end() ? std::vector<std::string>{} : names->second, i)] =
            v.animations[i].state;
    j["animations"] = anims;
    Json lines = Json::array();
    for (const auto& sv : r.final.vessels)
        if (sv.name == v.name()) lines = sv.lines;
    j["lines"] = lines;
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
    if (r.host) {
        for (const auto& v : r.host->vessels()) vessels.push_back(vesselJson(*v, r));
        for (const auto& w : r.host->warnings())
            warnings.push_back(Json{{"file", w.file}, {"line", w.line}, {"message", w.message}});
        for (const auto& m : r.host->misuse())
            misuse.push_back(Json{{"vessel", m.vesselName.empty() ? Json(nullptr) : Json(m.vesselName)},
                                  {"call", m.call},
                                  {"message", m.message},
                                  {"step", m.step},
                                  {"time", m.time}});
    }
    j["vessels"] = vessels;
    Json keys = Json::array();
    for (const auto& k : r.summary.keys) keys.push_back(keyJson(k));
    j["keys"] = keys;
    j["warnings"] = warnings;
    j["misuse"] = misuse;
    j["outputs"] = r.outputs;
    return j;
}

}  // namespace

void writeRunJson(const RunArgs& a, const RunRecord& r) {
    const std::string text = runJson(a, r).dump(2) + "\n";
    if (a.json == "-") {
        std::cout << text;
        return;
    }
    writeFileAtomically(a.json, text);
}

}  // namespace vh::cli
