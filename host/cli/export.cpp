/*
 * Runs one subcommand from option parsing to exit code. The constructor binds the options to
 * members, and run() later calls write(), which checks the scenario, loads it into a host, builds
 * one picture per chosen vessel and hands these to the glTF writer. The files and the JSON report
 * are committed in one step at the end. A Record carries what was done back to run(), which prints
 * it, or turns an exception into an exit code, an error line and a failure report.
 */
#include "cli/export.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

#include "cli/common.h"
#include "core/vessel_host.h"
#include "formats/scenario.h"
#include "io/output_set.h"

namespace vh {

std::vector<gltf::Material> materialsOf(const VesselPicture& picture) {
    std::vector<gltf::Material> out;
    // Keeps the legend's order, so "body" comes first, even when its list of groups is empty.
    for (const auto& e : picture.legend()) out.push_back({e.name, {e.colour.r, e.colour.g, e.colour.b}, e.groups});
    return out;
}

// The options hold references to this object's members and fill them during parsing, so the object
// must stay at its address until then.
ExportCommand::ExportCommand(CLI::App& app, TreeFinder treeFor) : treeFor_(std::move(treeFor)) {
    cmd_ = app.add_subcommand("export",
                              "Write a scenario's vessels as glTF 2.0: their meshes, and one animation per mechanism");
    cmd_->set_version_flag("--version", app.version());
    cli::existingFile(
        cmd_->add_option("SCENARIO", scenario_, "Scenario file (.scn); the vessels are posed at their states there")
            ->required());
    cli::fileEndingIn(cmd_->add_option("-o,--output", output_,
                                       "Output: FILE.glb (binary) or FILE.gltf (JSON, with FILE.bin beside it)")
                          ->required(),
                      {".glb", ".gltf"});
    cmd_->add_option("--vessel", vessel_, "Vessel to export (default: every vessel)");
    cli::existingFolder(cmd_->add_option("--addon", addon_, cli::kAddonHelp));
    cli::existingFolder(cmd_->add_option("--modules", moduleDirs_, "Extra folders to search for modules first"));
    cli::addJsonOption(*cmd_, json_, "Write a report of the vessels and files written, or of a failure,");
    cli::addVerbosity(*cmd_, quiet_, verbose_, "Print no line of what was written, only errors",
                      "Also list each file written, FILE.bin of a FILE.gltf too");
}

// {"format": "vesselhost-export", "version": 1, "scenario", "exit_code", "error" (the one line
//  printed, or null), "vessels": [{"name", "groups", "animations"}], "outputs": [files written]}
std::string ExportCommand::json(const Record& r, int code, const std::string& error) const {
    // An ordered_json writes its keys in the order they are assigned here.
    nlohmann::ordered_json j;
    j["format"] = "vesselhost-export";
    j["version"] = 1;
    j["scenario"] = scenario_;
    j["exit_code"] = code;
    j["error"] = error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error);
    j["vessels"] = r.vessels;
    j["outputs"] = r.outputs;
    return j.dump(2) + "\n";
}

// Throws on any failure and leaves r untouched until the commit has succeeded.
void ExportCommand::write(Record& r) const {
    const Scenario scenario = readScenario(scenario_);
    // Found in the scenario before any module is loaded: a module's code may write files of its own.
    if (scenario.vessels.empty()) throw CLI::ValidationError(scenario_ + ": the scenario has no vessel");
    // An empty vessel_ means every vessel, so there is no name to look for.
    if (!vessel_.empty() && std::none_of(scenario.vessels.begin(), scenario.vessels.end(),
                                         [this](const ScenarioVessel& v) { return v.name == vessel_; }))
        throw CLI::ValidationError("no vessel named '" + vessel_ + "' in " + scenario_);
    // The glTF files and the report's file go into one set, so a throw anywhere before
    // commitWithJson leaves none of them committed.
    std::vector<std::filesystem::path> targets = gltf::filesOf(output_);
    for (auto& f : cli::jsonFiles(json_)) targets.push_back(std::move(f));
    OutputSet outputs(targets);
    const AddonTree tree = treeFor_(scenario_, addon_, moduleDirs_);
    HostOptions ho;
    ho.recordCalls = false;
    Host host(ho);
    host.load(scenario, treeResolver(host, tree), scenario_);
    // Asked again of the host, because the vessels exported come from its list and not from the
    // scenario's.
    if (host.vessels().empty()) throw CLI::ValidationError(scenario_ + ": the scenario has no vessel");
    // Borrowed pointers: the host owns the vessels and has to outlive both this list and the
    // contents built from it.
    std::vector<const Vessel*> chosen;
    for (const auto& v : host.vessels())
        if (vessel_.empty() || v->name() == vessel_) chosen.push_back(v.get());
    if (chosen.empty()) throw CLI::ValidationError("no vessel named '" + vessel_ + "' in " + scenario_);
    std::vector<VesselPicture> pictures;
    pictures.reserve(chosen.size());  // the contents point into them
    std::vector<gltf::Content> contents;
    Record done;
    for (const Vessel* v : chosen) {
        // The reserve above matches the number of pictures made here, so the vector never
        // reallocates and the mesh addresses taken below stay good. The class config's names are
        // needed only during construction, as the picture keeps its own strings.
        const VesselPicture& picture = pictures.emplace_back(tree, *v, tree.classConfig(v->className()).animationNames);
        // The mesh goes in as read, not posed at the vessel's present states.
        contents.push_back({v, &picture.mesh(), picture.animationNames(), materialsOf(picture), {}});
        done.vessels.push_back(v->name() + ": " + std::to_string(picture.mesh().groups.size()) + " groups, " +
                               std::to_string(v->animations.size()) + " animations");
    }
    // Listed ahead of the writing, but held in the local record, so a failed write never reports
    // them as outputs.
    for (const auto& f : gltf::filesOf(output_)) done.outputs.push_back(f.string());
    gltf::write(gltf::build(contents), output_);
    cli::commitWithJson(outputs, json_, json(done, cli::kExitOk, {}));
    // Last on purpose: after a throw above, the failure report shows empty lists of vessels and
    // outputs.
    r = std::move(done);
}

int ExportCommand::run() const {
    Record r;
    try {
        write(r);
    } catch (const std::exception& e) {
        const int code = cli::exitCodeOf(e);
        if (!json_.empty()) {
            try {
                // The set made in write() was destroyed as the exception left it, so the report
                // gets a set of its own, without the glTF files.
                OutputSet outputs(cli::jsonFiles(json_));
                cli::commitWithJson(outputs, json_, json(r, code, cli::messageOf(e)));
            } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the one line tells of it
            }
        }
        std::cerr << "vesselhost: " << cli::messageOf(e) << "\n";
        return code;
    }
    // With the report on standard output, further lines would spoil the JSON for whoever parses
    // it.
    if (quiet_ || cli::jsonToStandardOutput(json_)) return cli::kExitOk;
    std::cout << "wrote " << output_ << " (";
    // Two vessels give, for example, "wrote out.glb (A: 9 groups, 2 animations; B: 4 groups, 0
    // animations)".
    for (std::size_t i = 0; i < r.vessels.size(); ++i) std::cout << (i ? "; " : "") << r.vessels[i];
    std::cout << ")\n";
    if (verbose_)
        for (const auto& f : r.outputs) std::cout << "  wrote " << f << "\n";
    return cli::kExitOk;
}

}  // namespace vh
