/*
 * Prepares what is needed to draw one vessel: its first mesh, a name for each animation and a
 * colour legend that puts every mesh group in exactly one entry. All of this is fixed at
 * construction, while posed() asks the vessel for its group poses at each call and so follows
 * later changes of state.
 */
#include "cli/pictures.h"

#include <algorithm>
#include <set>

#include "run/trace_columns.h"

namespace vh {
namespace {

// Taken in turn by animation index: with five colours, animation 5 has the colour of animation 0
// again.
constexpr render::Rgb kPalette[] = {
    {0.80, 0.82, 0.90}, {0.18, 0.28, 0.68}, {0.75, 0.30, 0.25}, {0.30, 0.60, 0.35}, {0.55, 0.35, 0.65},
};
constexpr render::Rgb kBody{0.82, 0.66, 0.30};

}  // namespace

// Keeps a reference to the vessel, which must outlive the picture.
VesselPicture::VesselPicture(const AddonTree& tree, const Vessel& vessel,
                             const std::vector<std::string>& animationNames)
    : vessel_(vessel) {
    if (vessel.meshes.empty()) throw HostError("vessel '" + vessel.name() + "' has no mesh to draw");
    const std::string& name = vessel.meshes.front().name;
    if (!isPlainName(name))
        throw HostError("vessel '" + vessel.name() + "': mesh name '" + name + "' is not a plain name");
    auto read = mesh::readMesh(tree.meshFile(name));
    if (auto* err = std::get_if<mesh::MeshError>(&read)) throw HostError(err->describe());
    mesh_ = std::move(std::get<mesh::Mesh>(read));
    // One name per animation the vessel really has, however many the config lists, so names_ and
    // the animations share their indices.
    for (std::size_t i = 0; i < vessel.animations.size(); ++i) names_.push_back(animationColumn(animationNames, i));

    // Each group gets the colour of the first animation that moves it; the others are the body.
    std::set<std::size_t> claimed;
    // If animation 0 moves groups 2 and 3 and animation 1 moves 3 and 4, the first entry gets 2
    // and 3, the second only 4.
    for (std::size_t a = 0; a < vessel.animations.size(); ++a) {
        render::LegendEntry e{names_[a], kPalette[a % std::size(kPalette)], {}};
        for (const AnimComponent* c : vessel.animations[a].components) {
            // The liveness test must come first, since the others dereference the transform. Only
            // mesh 0 was read, so group numbers of other meshes mean nothing here.
            if (!transformAlive(c->transform) || c->transform->mesh != 0 || !c->transform->grp) continue;
            for (UINT i = 0; i < c->transform->ngrp; ++i) {
                const std::size_t g = c->transform->grp[i];
                // The range test comes before the insert, so a group number the mesh lacks is
                // never claimed.
                if (g < mesh_.groups.size() && claimed.insert(g).second) e.groups.push_back(g);
            }
        }
        // Animations that claim no group get no entry, so a legend position is not an animation
        // index.
        if (!e.groups.empty()) legend_.push_back(std::move(e));
    }
    render::LegendEntry body{"body", kBody, {}};
    for (std::size_t g = 0; g < mesh_.groups.size(); ++g)
        if (!claimed.count(g)) body.groups.push_back(g);
    // First in the legend; a rotation rather than an insertion at the front, whose reallocation
    // GCC 12 takes for a null dereference in the strings it moves.
    legend_.push_back(std::move(body));
    // Turns [A, B, body] into [body, A, B].
    std::rotate(legend_.begin(), legend_.end() - 1, legend_.end());
}

mesh::Mesh VesselPicture::posed() const {
    return mesh::posed(mesh_, [this](std::size_t g) { return vessel_.groupPose(0, static_cast<unsigned>(g)); });
}

// With duplicate names, the first match wins.
std::optional<std::size_t> VesselPicture::animation(const std::string& name) const {
    const auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names_.begin());
}

// Matches exact lower-case names; "all" is no single view and gives none.
std::optional<render::View> parseView(const std::string& name) {
    if (name == "front") return render::View::Front;
    if (name == "side") return render::View::Side;
    if (name == "top") return render::View::Top;
    if (name == "oblique") return render::View::Oblique;
    return std::nullopt;
}

}  // namespace vh
