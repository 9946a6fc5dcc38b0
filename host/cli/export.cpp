#include "export.h"

#include <iostream>

#include "scenario.h"
#include "vessel_host.h"

namespace vh {

std::vector<gltf::Material> materialsOf(const VesselPicture& picture) {
    std::vector<gltf::Material> out;
    for (const auto& e : picture.legend()) out.push_back({e.name, {e.colour.r, e.colour.g, e.colour.b}, e.groups});
    return out;
}

ExportCommand::ExportCommand(CLI::App& app, TreeFinder treeFor) : treeFor_(std::move(treeFor)) {
    cmd_ = app.add_subcommand("export",
                              "Write a scenario's vessel as glTF 2.0: its mesh, and one animation per mechanism");
    cmd_->set_version_flag("--version", app.version());
    cmd_->add_option("scenario", scenario_, "Scenario file (.scn); the vessel is posed at its states there")
        ->required()
        ->check(CLI::ExistingFile);
    cmd_->add_option("-o,--output", output_, "Output: FILE.glb (binary) or FILE.gltf (JSON, with FILE.bin beside it)")
        ->required();
    cmd_->add_option("--vessel", vessel_, "Vessel to export (default: the first)");
    cmd_->add_option("--addon", addon_, "Add-on tree (default: the scenario's)")->check(CLI::ExistingDirectory);
    cmd_->add_option("--modules", moduleDirs_, "Extra folders to search for modules first");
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
    const Vessel* v = vessel_.empty() ? host.vessels().front().get() : host.findVessel(vessel_);
    if (!v) throw CLI::ValidationError("no vessel named '" + vessel_ + "' in " + scenario_);
    const auto names = tree.classConfig(v->className()).animationNames;
    const VesselPicture picture(tree, *v, names);
    const mesh::Mesh& unposed = picture.mesh();
    gltf::Content content{v, &unposed, picture.animationNames(), materialsOf(picture), {}};
    gltf::write(gltf::build(content), output_);
    std::cout << "wrote " << output_ << " (" << v->name() << ": " << unposed.groups.size() << " groups, "
              << v->animations.size() << " animations)\n";
    return 0;
}

}  // namespace vh
