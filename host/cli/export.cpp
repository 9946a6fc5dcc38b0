#include "cli/export.h"

#include <iostream>

#include "cli/common.h"
#include "core/vessel_host.h"
#include "formats/scenario.h"

namespace vh {

std::vector<gltf::Material> materialsOf(const VesselPicture& picture) {
    std::vector<gltf::Material> out;
    for (const auto& e : picture.legend()) out.push_back({e.name, {e.colour.r, e.colour.g, e.colour.b}, e.groups});
    return out;
}

ExportCommand::ExportCommand(CLI::App& app, TreeFinder treeFor) : treeFor_(std::move(treeFor)) {
    cmd_ = app.add_subcommand("export",
                              "Write a scenario's vessels as glTF 2.0: their meshes, and one animation per mechanism");
    cmd_->set_version_flag("--version", app.version());
    cli::existingFile(
        cmd_->add_option("SCENARIO", scenario_, "Scenario file (.scn); the vessels are posed at their states there")
            ->required());
    cmd_->add_option("-o,--output", output_, "Output: FILE.glb (binary) or FILE.gltf (JSON, with FILE.bin beside it)")
        ->required();
    cmd_->add_option("--vessel", vessel_, "Vessel to export (default: every vessel)");
    cli::existingFolder(cmd_->add_option("--addon", addon_, cli::kAddonHelp));
    cli::existingFolder(cmd_->add_option("--modules", moduleDirs_, "Extra folders to search for modules first"));
}

int ExportCommand::run() const {
    const std::string ext = std::filesystem::path(output_).extension().string();
    if (ext != ".glb" && ext != ".gltf")
        throw CLI::ValidationError("--output wants a file ending in .glb or .gltf, not '" + output_ + "'");
    const Scenario scenario = readScenario(scenario_);
    const AddonTree tree = treeFor_(scenario_, addon_, moduleDirs_);
    HostOptions ho;
    ho.recordCalls = false;
    Host host(ho);
    host.load(scenario, treeResolver(host, tree), scenario_);
    if (host.vessels().empty()) throw CLI::ValidationError(scenario_ + ": the scenario has no vessel");
    std::vector<const Vessel*> chosen;
    for (const auto& v : host.vessels())
        if (vessel_.empty() || v->name() == vessel_) chosen.push_back(v.get());
    if (chosen.empty()) throw CLI::ValidationError("no vessel named '" + vessel_ + "' in " + scenario_);
    std::vector<VesselPicture> pictures;
    pictures.reserve(chosen.size());  // the contents point into them
    std::vector<gltf::Content> contents;
    for (const Vessel* v : chosen) {
        const VesselPicture& picture = pictures.emplace_back(tree, *v, tree.classConfig(v->className()).animationNames);
        contents.push_back({v, &picture.mesh(), picture.animationNames(), materialsOf(picture), {}});
    }
    gltf::write(gltf::build(contents), output_);
    std::cout << "wrote " << output_ << " (";
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        std::cout << (i ? "; " : "") << chosen[i]->name() << ": " << pictures[i].mesh().groups.size() << " groups, "
                  << chosen[i]->animations.size() << " animations";
    }
    std::cout << ")\n";
    return 0;
}

}  // namespace vh
