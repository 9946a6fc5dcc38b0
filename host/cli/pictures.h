// Pictures of vessels as the host poses them: their mesh from the add-on tree, each group moved
// by the vessel's animations at their present states.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/vessel_host.h"
#include "formats/addon.h"
#include "mesh/mesh.h"
#include "render/render.h"

namespace vh {

/// A vessel's mesh and what is needed to draw it posed.
class VesselPicture {
public:
    /// Reads the vessel's first mesh from the tree; throws HostError naming the file and line.
    VesselPicture(const AddonTree& tree, const Vessel& vessel, const std::vector<std::string>& animationNames);

    /// The mesh as read, unposed.
    const mesh::Mesh& mesh() const { return mesh_; }
    /// The mesh posed at the vessel's present animation states.
    mesh::Mesh posed() const;
    /// Legend: a colour for the groups each animation moves (by its name), the rest "body".
    const std::vector<render::LegendEntry>& legend() const { return legend_; }
    /// Index of the animation called `name`, or none.
    std::optional<std::size_t> animation(const std::string& name) const;
    /// Names of the vessel's animations (from its class config, else anim0, anim1...).
    const std::vector<std::string>& animationNames() const { return names_; }

private:
    const Vessel& vessel_;
    mesh::Mesh mesh_;
    std::vector<std::string> names_;
    std::vector<render::LegendEntry> legend_;
};

/// Reads a view name (front, side, top, oblique); none when unknown.
std::optional<render::View> parseView(const std::string& name);

}  // namespace vh
