// What `run --gltf` and `run --html` keep of a run: every vessel's place, attitude and
// animation states and the trace's rows after every step, written out when the run ends.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <vector>

#include "cli/pictures.h"
#include "core/vessel_host.h"
#include "formats/addon.h"
#include "formats/script.h"
#include "gltf/gltf.h"
#include "run/trace_columns.h"

namespace vh {

/// The files asked for; empty for none.
struct ReplayFiles {
    std::string gltf;  //!< .glb or .gltf with the run as one more animation
    std::string html;  //!< the replay page
    bool wanted() const { return !gltf.empty() || !html.empty(); }
};

/// Adds --gltf and --html to the run command.
void addReplayOptions(CLI::App& run, ReplayFiles& files);

/// Samples the host's vessels after each step; writes the files at the end.
class ReplayRecorder {
public:
    /// Reads the vessels' meshes now, so that a bad one stops the run before it starts;
    /// `animationNames` by class.
    ReplayRecorder(const ReplayFiles& files, const AddonTree& tree, const Host& host, const TraceColumns& columns,
                   const std::map<std::string, std::vector<std::string>>& animationNames, const Script* script,
                   std::string title);
    void sample(const Host& host);
    /// Writes the files; throws std::runtime_error naming a file that cannot be written.
    void finish() const;

private:
    /// A vessel of the run and what is kept of it.
    struct Flown {
        const Vessel* vessel;              //!< as the host holds it
        VesselPicture picture;             //!< its mesh and colours
        std::vector<gltf::RunSample> run;  //!< after every step
    };

    ReplayFiles files_;
    const TraceColumns& columns_;
    std::vector<Flown> fleet_;  //!< in the host's order
    std::string title_;
    std::vector<std::vector<double>> rows_;
    std::vector<double> row_;
    std::vector<std::pair<double, std::string>> events_;
};

}  // namespace vh
