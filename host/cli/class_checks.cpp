/*
 * Examines vessels that a host already holds and gathers readable warnings about their class
 * configs, meshes, animations and set-up. classWarnings drives the pass: it takes one vessel per
 * class, compares it with its config, then has groupCounts read the mesh headers and hands the
 * counts to checkAnimations. The two helpers append to the same warning list, so the order of
 * calls is the order of the report. setupWarnings needs no add-on tree and returns plain strings,
 * which classWarnings then ties to the module's path.
 */
#include "cli/class_checks.h"

#include <algorithm>
#include <set>

#include "formats/numbers.h"
#include "mesh/mesh.h"

namespace vh::cli {
namespace {

/// Groups that each of the vessel's meshes has, or none for a mesh that cannot be read.
std::vector<std::optional<std::size_t>> groupCounts(const Vessel& v, const AddonTree& tree, const std::string& cfg,
                                                    std::vector<InputWarning>& out) {
    std::vector<std::optional<std::size_t>> counts;
    // Each turn adds exactly one entry, an empty one on failure, so that counts[i] stays the count
    // of v.meshes[i]; a skipped entry would shift every later mesh's count.
    for (const auto& m : v.meshes) {
        // Tested before the name goes to tree.meshFile, so that a name that is not plain never
        // becomes a path to read.
        if (!isPlainName(m.name)) {
            out.push_back({cfg, 0, "vessel '" + v.name() + "' adds mesh '" + m.name + "', which is not a plain name"});
            counts.emplace_back();
            continue;
        }
        // Only the header's count is needed here; `check` and the pictures parse the whole mesh.
        const auto read = mesh::readMeshGroupCount(tree.meshFile(m.name));
        if (const auto* err = std::get_if<mesh::MeshError>(&read)) {
            out.push_back({cfg, 0, "vessel '" + v.name() + "': its mesh does not read: " + err->describe()});
            counts.emplace_back();
        } else {
            counts.emplace_back(std::get<std::size_t>(read));
        }
    }
    return counts;
}

// `counts` must come from groupCounts for the same vessel, since a transform's mesh number indexes
// both it and v.meshes.
void checkAnimations(const Vessel& v, const std::vector<std::optional<std::size_t>>& counts, const std::string& cfg,
                     std::vector<InputWarning>& out) {
    for (std::size_t a = 0; a < v.animations.size(); ++a) {
        for (const AnimComponent* c : v.animations[a].components) {
            const MGROUP_TRANSFORM* t = c->transform;
            // The order matters: the transform's fields are read only once transformAlive has
            // accepted the pointer. One without a group list names no groups to check.
            if (!transformAlive(t) || !t->grp) continue;
            // Must precede the lookups below, which index without a bound check of their own.
            if (t->mesh >= counts.size()) {
                out.push_back({cfg, 0,
                               "vessel '" + v.name() + "': animation " + std::to_string(a) + " moves mesh " +
                                   std::to_string(t->mesh) + ", which the vessel does not have"});
                continue;
            }
            if (!counts[t->mesh]) continue;  // told of already
            // Groups count from 0, so a mesh of 3 groups has 0 to 2 and a transform naming 3 is
            // told. Each bad entry gets its own warning.
            for (UINT i = 0; i < t->ngrp; ++i)
                if (t->grp[i] >= *counts[t->mesh])
                    out.push_back({cfg, 0,
                                   "vessel '" + v.name() + "': animation " + std::to_string(a) + " moves group " +
                                       std::to_string(t->grp[i]) + " of mesh '" + v.meshes[t->mesh].name +
                                       "', which has " + std::to_string(*counts[t->mesh]) + " groups"});
        }
    }
}

}  // namespace

std::vector<std::string> setupWarnings(const Vessel& v) {
    std::vector<std::string> out;
    for (const auto& t : v.thrusters) {
        std::string why;
        // Only the first fault found is told for a thruster. The negated comparisons below also
        // catch NaN, which a plain `<= 0` would let through.
        if (!t->resource)
            why = "has no propellant resource";
        else if (!(t->isp > 0))
            why = "has an Isp of " + formatNumber(t->isp) + " m/s, not a positive one";
        else if (!(t->maxThrust > 0))
            why = "has a max thrust of " + formatNumber(t->maxThrust) + " N, not a positive one";
        if (!why.empty())
            out.push_back("thruster " + std::to_string(t->serial) + ", made by CreateThruster, " + why +
                          ": it can never give thrust");
    }
    for (const auto& c : v.components) {
        std::string why;
        // A range from 0.8 to 0.2 is told as backwards. Past this test the lower end is state0, so
        // checking state0 against 0 and state1 against 1 covers both ends; equal states within
        // 0..1 pass.
        if (c->state0 > c->state1)
            why = "runs backwards";
        else if (c->state0 < 0 || c->state1 > 1)
            why = "lies outside 0..1";
        if (!why.empty())
            out.push_back("animation " + std::to_string(c->anim) + ", component " + std::to_string(c->serial) +
                          " made by AddAnimationComponent: its state range " + why + ", from " +
                          formatNumber(c->state0) + " to " + formatNumber(c->state1));
    }
    return out;
}

std::vector<InputWarning> classWarnings(const Host& host, const AddonTree& tree) {
    std::vector<InputWarning> out;
    std::set<std::string> seen;
    for (const auto& v : host.vessels()) {
        // insert reports false for a class already seen, so later vessels of it cost no further
        // file reads.
        if (!seen.insert(v->className()).second) continue;
        const ClassConfig c = tree.classConfig(v->className());
        const std::string cfg = c.file.string();
        // An empty entry, here and for the mesh below, is not held against the class.
        if (!c.declaredClass.empty() && c.declaredClass != v->className())
            out.push_back({cfg, 0, "ClassName is '" + c.declaredClass + "', not the class '" + v->className() + "'"});
        if (!c.mesh.empty() &&
            std::none_of(v->meshes.begin(), v->meshes.end(), [&](const auto& m) { return m.name == c.mesh; }))
            out.push_back(
                {cfg, 0, "MeshName is '" + c.mesh + "', a mesh that vessel '" + v->name() + "' does not add"});
        // groupCounts runs as an argument, before checkAnimations starts, so a mesh's own warning
        // precedes those of the animations.
        checkAnimations(*v, groupCounts(*v, tree, cfg, out), cfg, out);
        for (const auto& w : setupWarnings(*v))
            out.push_back({v->module().path().string(), 0, "vessel '" + v->name() + "': " + w});
    }
    return out;
}

}  // namespace vh::cli
