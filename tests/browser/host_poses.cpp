// The host's own pose of the first vessel's mesh groups during a scripted run, as JSON for the
// replay page's test: host_poses SCENARIO SCRIPT UNTIL EVERY OUT writes, every EVERY samples
// and at the last, each group's transform from the mesh frame to the run's frame (the vessel's
// attitude, and its position less the start position).
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/vessel_host.h"
#include "formats/addon.h"
#include "formats/scenario.h"
#include "formats/script.h"
#include "io/file_system.h"
#include "mesh/mesh.h"
#include "physics/quat.h"
#include "run/runner.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: host_poses SCENARIO SCRIPT ADDON UNTIL EVERY OUT\n";
        return 2;
    }
    const std::string scenarioFile = argv[1], addon = argv[3], out = argv[6];
    const double until = std::strtod(argv[4], nullptr);
    const std::size_t every = std::strtoul(argv[5], nullptr, 10);
    try {
        const vh::Scenario scenario = vh::readScenario(scenarioFile);
        const vh::Script script = vh::readScript(argv[2]);
        const vh::AddonTree tree(addon, {std::filesystem::path(argv[0]).parent_path()});
        vh::Host host;
        host.load(
            scenario, [&](const std::string& cls) { return tree.moduleFor(cls); }, scenarioFile);
        const vh::Vessel& v = *host.vessels().front();
        const std::size_t groups =
            std::get<vh::mesh::Mesh>(vh::mesh::readMesh(tree.meshFile(v.meshes.front().name))).groups.size();

        nlohmann::json poses = nlohmann::json::array();
        std::optional<vh::Vec3> origin;
        std::size_t samples = 0;
        auto record = [&](const vh::Host& h) {
            if (!origin) origin = v.position();
            const vh::Affine vesselToRun{vh::physics::toMatrix(v.attitude()), v.position() - *origin};
            nlohmann::json byGroup = nlohmann::json::object();
            for (std::size_t g = 0; g < groups; ++g) {
                const vh::Affine a = vesselToRun * v.groupPose(0, static_cast<unsigned>(g));
                byGroup[std::to_string(g)] = {a.r.m[0], a.r.m[1], a.r.m[2], a.t.x,    a.r.m[3], a.r.m[4],
                                              a.r.m[5], a.t.y,    a.r.m[6], a.r.m[7], a.r.m[8], a.t.z};
            }
            poses.push_back({{"time", h.simTime()}, {"groups", byGroup}});
        };
        vh::RunOptions ro;
        ro.script = &script;
        ro.until = until;
        ro.sample = [&](const vh::Host& h) {
            if (samples++ % every == 0) record(h);
        };
        vh::runScenario(host, ro);
        record(host);
        vh::writeFileAtomically(out, poses.dump());
    } catch (const std::exception& e) {
        std::cerr << "host_poses: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
