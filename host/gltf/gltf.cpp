#include "gltf/gltf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <optional>

#include "gltf/thin.h"
#include "io/file_system.h"

namespace vh::gltf {
namespace {

using json = nlohmann::json;
using Quat4 = std::array<double, 4>;  // x, y, z, w: glTF's order

constexpr int kFloat = 5126;           // componentType FLOAT
constexpr int kUnsignedInt = 5125;     // componentType UNSIGNED_INT
constexpr int kArrayBuffer = 34962;    // bufferView target of vertex attributes
constexpr int kElementBuffer = 34963;  // bufferView target of indices
constexpr int kTriangles = 4;          // primitive mode
/// Largest rotation between two keys of a mechanism: slerp takes the shorter way round, so
/// keys further apart than half a turn would play the wrong way.
constexpr double kMaxKeyAngle = std::numbers::pi / 2;  // [rad]
/// How far a dropped key of the run may lie from what interpolation gives in its place.
constexpr double kRotationTolerance = 1e-7;  // quaternion components
constexpr double kPositionTolerance = 1e-6;  // [m]
constexpr std::array<double, 3> kOtherColour{0.6, 0.6, 0.6};

Quat4 axisAngle(const Vec3& axis, double angle) {
    const Vec3 a = normalized(axis);
    // A zero axis names no direction: the host turns nothing about it, and neither do we.
    if (a == Vec3{}) return {0, 0, 0, 1};
    const double s = std::sin(angle / 2);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle / 2)};
}

double dot4(const Quat4& a, const Quat4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

/// What a glTF player computes between two rotation keys.
Quat4 slerp(const Quat4& a, Quat4 b, double u) {
    double c = dot4(a, b);
    if (c < 0) {
        for (double& x : b) x = -x;
        c = -c;
    }
    double wa = 1 - u, wb = u;
    if (c < 1 - 1e-12) {
        const double th = std::acos(std::min(c, 1.0));
        wa = std::sin((1 - u) * th) / std::sin(th);
        wb = std::sin(u * th) / std::sin(th);
    }
    Quat4 r{};
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(i)] = wa * a[static_cast<std::size_t>(i)] + wb * b[static_cast<std::size_t>(i)];
    const double n = std::sqrt(dot4(r, r));
    for (double& x : r) x /= n;
    return r;
}

/// Flips each key's sign where needed so that neighbours lie in one hemisphere.
void makeContinuous(std::vector<Quat4>& q) {
    for (std::size_t i = 1; i < q.size(); ++i)
        if (dot4(q[i - 1], q[i]) < 0)
            for (double& x : q[i]) x = -x;
}

const MGROUP_ROTATE* rotationOf(const AnimComponent& c) {
    if (!transformAlive(c.transform) || c.transform->Type() != MGROUP_TRANSFORM::ROTATE) return nullptr;
    return static_cast<const MGROUP_ROTATE*>(c.transform);
}

Vec3 toVec(const VECTOR3& v) { return {v.x, v.y, v.z}; }

/// The component's own turn at `state` of its animation, as the host poses it.
Quat4 ownRotation(const AnimComponent& c, double state) {
    const MGROUP_ROTATE* r = rotationOf(c);
    if (!r) return {0, 0, 0, 1};
    return axisAngle(toVec(r->axis), Vessel::componentFraction(c, state) * static_cast<double>(r->angle));
}

json numbers(const auto& values) {
    json a = json::array();
    for (double v : values) a.push_back(v);
    return a;
}

/// Accessors and buffer views over the one binary buffer.
class Buffers {
public:
    Buffers(json& j, std::string& bin) : j_(j), bin_(bin) {}

    /// An accessor of float vectors of `width` components; with bounds when `bounded`.
    int floats(const std::vector<float>& v, int width, std::optional<int> target, bool bounded) {
        static const char* const kTypes[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        const std::size_t w = static_cast<std::size_t>(width);
        json acc = {{"bufferView", view(v.data(), v.size() * sizeof(float), target)},
                    {"componentType", kFloat},
                    {"count", v.size() / w},
                    {"type", kTypes[width]}};
        if (bounded) {
            std::vector<double> lo(w, std::numeric_limits<double>::infinity()),
                hi(w, -std::numeric_limits<double>::infinity());
            for (std::size_t i = 0; i < v.size(); ++i) {
                lo[i % w] = std::min(lo[i % w], static_cast<double>(v[i]));
                hi[i % w] = std::max(hi[i % w], static_cast<double>(v[i]));
            }
            acc["min"] = numbers(lo);
            acc["max"] = numbers(hi);
        }
        j_["accessors"].push_back(acc);
        return static_cast<int>(j_["accessors"].size()) - 1;
    }

    int indices(const std::vector<std::uint32_t>& v) {
        j_["accessors"].push_back({{"bufferView", view(v.data(), v.size() * sizeof(std::uint32_t), kElementBuffer)},
                                   {"componentType", kUnsignedInt},
                                   {"count", v.size()},
                                   {"type", "SCALAR"}});
        return static_cast<int>(j_["accessors"].size()) - 1;
    }

private:
    int view(const void* data, std::size_t bytes, std::optional<int> target) {
        // glTF (and GLB) data is little-endian, as every machine this host builds for.
        const std::size_t offset = bin_.size();
        bin_.append(static_cast<const char*>(data), bytes);
        bin_.resize((bin_.size() + 3) / 4 * 4, '\0');
        json v = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
        if (target) v["target"] = *target;
        j_["bufferViews"].push_back(v);
        return static_cast<int>(j_["bufferViews"].size()) - 1;
    }

    json& j_;
    std::string& bin_;
};

/// The node tree: a root for the vessel, a pivot and a frame node per component, and a node per group.
class NodeTree {
public:
    NodeTree(json& j, const Content& c) : j_(j), c_(c) {
        root_ = add(c.vessel->name().empty() ? "vessel" : c.vessel->name(), std::nullopt);
        // Components in creation order: a parent is always made before its children.
        for (const auto& comp : c.vessel->components) {
            const AnimComponent* parent = comp->parent;
            const int under = parent && frame_.count(parent) ? frame_.at(parent) : root_;
            frame_[comp.get()] = addChain(*comp, under, false);
        }
    }

    int root() const { return root_; }
    /// Pivot nodes of a component: the one of the tree and any copies.
    const std::vector<int>& pivots(const AnimComponent* c) const {
        static const std::vector<int> none;
        const auto it = pivots_.find(c);
        return it == pivots_.end() ? none : it->second;
    }

    /// The node a group hangs from. The host moves a group by every component that lists it,
    /// the last made applied last; each earlier one is a copy of its chain below the later.
    int parentOfGroup(std::size_t group) {
        std::vector<const AnimComponent*> moving;
        for (const auto& comp : c_.vessel->components) {
            const MGROUP_TRANSFORM* t = comp->transform;
            if (!transformAlive(t) || t->mesh != 0 || !t->grp) continue;
            if (std::find(t->grp, t->grp + t->ngrp, group) != t->grp + t->ngrp) moving.push_back(comp.get());
        }
        if (moving.empty()) return root_;
        int under = frame_.at(moving.back());
        for (auto it = moving.rbegin() + 1; it != moving.rend(); ++it) {
            std::vector<const AnimComponent*> chain;
            for (const AnimComponent* a = *it; a; a = a->parent) chain.push_back(a);
            for (auto a = chain.rbegin(); a != chain.rend(); ++a) under = addChain(**a, under, true);
        }
        return under;
    }

    int add(const std::string& name, std::optional<int> parent) {
        j_["nodes"].push_back({{"name", name}});
        const int index = static_cast<int>(j_["nodes"].size()) - 1;
        if (parent) {
            json& p = j_["nodes"][static_cast<std::size_t>(*parent)];
            p["children"].push_back(index);
        }
        return index;
    }

private:
    /// A pivot node at the rotation's reference point, turned as now, and below it a node that
    /// moves back by the reference point: the frame in which the component's groups sit.
    int addChain(const AnimComponent& comp, int under, bool copy) {
        // Groups moved alike share their copies.
        if (copy) {
            const auto known = copies_.find({under, &comp});
            if (known != copies_.end()) return known->second;
        }
        const std::string name =
            animationName(comp.anim) + " #" + std::to_string(comp.serial) + (copy ? " (copy)" : "");
        const int pivot = add(name, under);
        const int frame = add(name + " frame", pivot);
        pivots_[&comp].push_back(pivot);
        if (const MGROUP_ROTATE* r = rotationOf(comp)) {
            const Vec3 ref = toVec(r->ref);
            json& p = j_["nodes"][static_cast<std::size_t>(pivot)];
            if (ref != Vec3{}) {
                p["translation"] = {ref.x, ref.y, ref.z};
                j_["nodes"][static_cast<std::size_t>(frame)]["translation"] = {-ref.x, -ref.y, -ref.z};
            }
            const Quat4 q = ownRotation(comp, c_.vessel->animationState(comp.anim));
            if (q != Quat4{0, 0, 0, 1}) p["rotation"] = numbers(q);
            // The component as the module made it, for whoever inspects the file.
            p["extras"] = {{"animation", animationName(comp.anim)},
                           {"component", comp.serial},
                           {"reference", {ref.x, ref.y, ref.z}},
                           {"axis", {r->axis.x, r->axis.y, r->axis.z}},
                           {"angle", static_cast<double>(r->angle)},
                           {"state0", comp.state0},
                           {"state1", comp.state1}};
        }
        if (copy) copies_[{under, &comp}] = frame;
        return frame;
    }

    std::string animationName(unsigned anim) const {
        return anim < c_.animationNames.size() ? c_.animationNames[anim] : "anim" + std::to_string(anim);
    }

    json& j_;
    const Content& c_;
    int root_ = 0;
    std::map<const AnimComponent*, int> frame_;
    std::map<const AnimComponent*, std::vector<int>> pivots_;
    std::map<std::pair<int, const AnimComponent*>, int> copies_;  //!< (parent node, component) -> copy's frame
};

void addMaterials(json& j, const Content& c, std::vector<int>& materialOfGroup) {
    materialOfGroup.assign(c.mesh->groups.size(), -1);
    auto add = [&j](const std::string& name, const std::array<double, 3>& rgb) {
        j["materials"].push_back({{"name", name},
                                  {"pbrMetallicRoughness",
                                   {{"baseColorFactor", {rgb[0], rgb[1], rgb[2], 1.0}},
                                    {"metallicFactor", 0.1},
                                    {"roughnessFactor", 0.7}}}});
        return static_cast<int>(j["materials"].size()) - 1;
    };
    for (const Material& m : c.materials) {
        const int index = add(m.name, m.rgb);
        for (std::size_t g : m.groups)
            if (g < materialOfGroup.size() && materialOfGroup[g] < 0) materialOfGroup[g] = index;
    }
    if (std::find(materialOfGroup.begin(), materialOfGroup.end(), -1) == materialOfGroup.end()) return;
    const int other = add("other", kOtherColour);
    for (int& m : materialOfGroup)
        if (m < 0) m = other;
}

/// The glTF mesh of a group, or none for a group without triangles (glTF has no empty primitive).
std::optional<int> addGroupMesh(json& j, Buffers& buffers, const mesh::Group& g, int material) {
    if (g.triangles.empty() || g.positions.empty()) return std::nullopt;
    std::vector<float> pos, nrm;
    for (std::size_t i = 0; i < g.positions.size(); ++i) {
        for (double v : {g.positions[i].x, g.positions[i].y, g.positions[i].z}) pos.push_back(static_cast<float>(v));
        // Normals are unit within the reader's tolerance; glTF asks for unit within float's.
        const Vec3 n = normalized(g.normals[i]);
        for (double v : {n.x, n.y, n.z}) nrm.push_back(static_cast<float>(v));
    }
    std::vector<std::uint32_t> idx;
    for (const auto& t : g.triangles) idx.insert(idx.end(), t.v.begin(), t.v.end());
    json prim = {{"attributes",
                  {{"POSITION", buffers.floats(pos, 3, kArrayBuffer, true)},
                   {"NORMAL", buffers.floats(nrm, 3, kArrayBuffer, false)}}},
                 {"indices", buffers.indices(idx)},
                 {"material", material},
                 {"mode", kTriangles}};
    j["meshes"].push_back({{"name", g.label}, {"primitives", json::array({prim})}});
    return static_cast<int>(j["meshes"].size()) - 1;
}

/// Key times of a component over its animation's state 0..1: the ends, the corners of its
/// state range, and enough between that no two keys are more than kMaxKeyAngle apart.
std::vector<double> mechanismKeys(const AnimComponent& c, double angle) {
    std::vector<double> corners{0.0, 1.0};
    for (double s : {c.state0, c.state1})
        if (s > 0 && s < 1) corners.push_back(s);
    if (c.state0 == c.state1 && c.state1 > 0 && c.state1 <= 1) {
        // A jump at state1: the key just before it still holds the start.
        corners.push_back(static_cast<double>(std::nextafter(static_cast<float>(c.state1), 0.0f)));
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end(),
                              [](double a, double b) { return static_cast<float>(a) == static_cast<float>(b); }),
                  corners.end());
    std::vector<double> keys{corners.front()};
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const double a = corners[i - 1], b = corners[i];
        const double turn =
            std::abs(Vessel::componentFraction(c, b) - Vessel::componentFraction(c, a)) * std::abs(angle);
        const int pieces = std::max(1, static_cast<int>(std::ceil(turn / kMaxKeyAngle)));
        for (int k = 1; k <= pieces; ++k) keys.push_back(k == pieces ? b : a + (b - a) * k / pieces);
    }
    return keys;
}

std::vector<float> toFloats(const auto& rows) {
    std::vector<float> out;
    for (const auto& r : rows)
        for (double v : r) out.push_back(static_cast<float>(v));
    return out;
}

/// Appends a sampler and its channels on `nodes` to the animation `anim`.
void addChannels(json& anim, Buffers& buffers, const std::vector<float>& times, const std::vector<float>& values,
                 int width, const std::vector<int>& nodes, const char* path) {
    const int sampler = static_cast<int>(anim["samplers"].size());
    anim["samplers"].push_back({{"input", buffers.floats(times, 1, std::nullopt, true)},
                                {"output", buffers.floats(values, width, std::nullopt, false)},
                                {"interpolation", "LINEAR"}});
    for (int n : nodes) anim["channels"].push_back({{"sampler", sampler}, {"target", {{"node", n}, {"path", path}}}});
}

/// One glTF animation per vessel animation, named as it is, after `prefix`.
void addMechanismAnimations(json& j, Buffers& buffers, const Content& c, const NodeTree& tree,
                            const std::string& prefix) {
    for (std::size_t a = 0; a < c.vessel->animations.size(); ++a) {
        json anim = {
            {"name", prefix + (a < c.animationNames.size() ? c.animationNames[a] : "anim" + std::to_string(a))},
            {"samplers", json::array()},
            {"channels", json::array()}};
        for (const AnimComponent* comp : c.vessel->animations[a].components) {
            const MGROUP_ROTATE* r = rotationOf(*comp);
            if (!r) continue;
            const std::vector<double> keys = mechanismKeys(*comp, static_cast<double>(r->angle));
            std::vector<Quat4> q;
            for (double s : keys) q.push_back(ownRotation(*comp, s));
            makeContinuous(q);
            std::vector<float> times(keys.begin(), keys.end());
            addChannels(anim, buffers, times, toFloats(q), 4, tree.pivots(comp), "rotation");
        }
        // glTF wants at least one channel: an animation that turns nothing has no glTF animation.
        if (!anim["channels"].empty()) j["animations"].push_back(anim);
    }
}

template <typename Value>
std::vector<Value> pick(const std::vector<Value>& v, const std::vector<std::size_t>& at) {
    std::vector<Value> out;
    for (std::size_t i : at) out.push_back(v[i]);
    return out;
}

void addTrack(json& anim, Buffers& buffers, const std::vector<double>& t, const std::vector<Quat4>& q,
              const std::vector<int>& nodes) {
    const auto keep = thinKeys(
        t, q, slerp,
        [](const Quat4& x, const Quat4& y) {
            double d = 0;
            for (std::size_t i = 0; i < 4; ++i) d = std::max(d, std::abs(x[i] - y[i]));
            return d;
        },
        kRotationTolerance);
    const auto times = pick(t, keep);
    addChannels(anim, buffers, std::vector<float>(times.begin(), times.end()), toFloats(pick(q, keep)), 4, nodes,
                "rotation");
}

/// The run of every vessel of `fleet` as one animation: its samples are taken at the same steps.
void addRunAnimation(json& j, Buffers& buffers, const std::vector<Content>& fleet, const std::vector<NodeTree>& trees) {
    // Times from the run's start, as glTF wants them from 0; each key later than the one before
    // in float, as glTF wants them strictly increasing.
    const std::vector<RunSample>& first = fleet.front().run;
    std::vector<std::size_t> samples;
    const double t0 = first.front().time;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (samples.empty() ||
            static_cast<float>(first[i].time - t0) > static_cast<float>(first[samples.back()].time - t0))
            samples.push_back(i);
    std::vector<double> t;
    for (std::size_t i : samples) t.push_back(first[i].time - t0);
    const Vec3 origin = first.front().position;

    json anim = {{"name", std::string(kRunAnimation)},
                 {"samplers", json::array()},
                 {"channels", json::array()},
                 {"extras", {{"startTime", t0}, {"origin", {origin.x, origin.y, origin.z}}}}};
    for (std::size_t v = 0; v < fleet.size(); ++v) {
        const Content& c = fleet[v];
        const NodeTree& tree = trees[v];
        if (c.run.size() != first.size())
            throw HostError("glTF export: vessel '" + c.vessel->name() + "' has " + std::to_string(c.run.size()) +
                            " samples of the run, not " + std::to_string(first.size()));
        std::vector<std::array<double, 3>> pos;
        std::vector<Quat4> att;
        for (std::size_t i : samples) {
            const Vec3 p = c.run[i].position - origin;
            pos.push_back({p.x, p.y, p.z});
            att.push_back({c.run[i].attitude.x, c.run[i].attitude.y, c.run[i].attitude.z, c.run[i].attitude.w});
        }
        makeContinuous(att);
        const auto keep = thinKeys(
            t, pos,
            [](const std::array<double, 3>& x, const std::array<double, 3>& y, double u) {
                return std::array<double, 3>{x[0] + (y[0] - x[0]) * u, x[1] + (y[1] - x[1]) * u,
                                             x[2] + (y[2] - x[2]) * u};
            },
            [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
                return std::max({std::abs(x[0] - y[0]), std::abs(x[1] - y[1]), std::abs(x[2] - y[2])});
            },
            kPositionTolerance);
        const auto times = pick(t, keep);
        addChannels(anim, buffers, std::vector<float>(times.begin(), times.end()), toFloats(pick(pos, keep)), 3,
                    {tree.root()}, "translation");
        addTrack(anim, buffers, t, att, {tree.root()});
        for (const auto& comp : c.vessel->components) {
            if (!rotationOf(*comp)) continue;
            std::vector<Quat4> q;
            for (std::size_t i : samples) {
                const auto& states = c.run[i].states;
                q.push_back(ownRotation(*comp, comp->anim < states.size() ? states[comp->anim] : std::nan("")));
            }
            makeContinuous(q);
            addTrack(anim, buffers, t, q, tree.pivots(comp.get()));
        }
    }
    j["animations"].push_back(anim);
}

/// The vessel's materials and a node per mesh group; `index` marks its groups apart from
/// those of the other vessels of the scene, when there are others.
void addVessel(json& j, Buffers& buffers, const Content& c, NodeTree& tree, std::optional<std::size_t> index) {
    std::vector<int> materialOfGroup;
    addMaterials(j, c, materialOfGroup);
    const std::size_t meshes = j["meshes"].size();
    for (std::size_t g = 0; g < c.mesh->groups.size(); ++g) {
        const mesh::Group& group = c.mesh->groups[g];
        const int node =
            tree.add(group.label.empty() ? "group " + std::to_string(g) : group.label, tree.parentOfGroup(g));
        json& n = j["nodes"][static_cast<std::size_t>(node)];
        n["extras"] = {{"group", g}};
        if (index) n["extras"]["vessel"] = *index;
        if (auto m = addGroupMesh(j, buffers, group, materialOfGroup[g])) n["mesh"] = *m;
    }
    if (j["meshes"].size() == meshes)
        throw HostError("glTF export: vessel '" + c.vessel->name() + "' has no triangles to show");
}

void putChunk(std::string& out, std::uint32_t type, std::string_view data, char pad) {
    const std::uint32_t length = static_cast<std::uint32_t>((data.size() + 3) / 4 * 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&type), 4);
    out.append(data);
    out.append(length - data.size(), pad);
}

}  // namespace

Document build(const Content& c) { return build(std::vector<Content>{c}); }

Document build(const std::vector<Content>& fleet) {
    if (fleet.empty()) throw HostError("glTF export: no vessel given");
    for (const Content& c : fleet)
        if (!c.vessel || !c.mesh) throw HostError("glTF export: no vessel or mesh given");
    Document doc;
    json& j = doc.json;
    j = {{"asset",
          {{"version", "2.0"},
           {"generator", "vesselhost"},
           {"extras",
            {{"units", "metres"},
             {"axes", "the host's vessel frame as glTF's X, Y (up), Z (front: where the main engine pushes)"}}}}},
         {"scene", 0},
         {"nodes", json::array()},
         {"accessors", json::array()},
         {"bufferViews", json::array()},
         {"meshes", json::array()},
         {"animations", json::array()}};
    Buffers buffers(j, doc.bin);
    std::vector<NodeTree> trees;
    trees.reserve(fleet.size());
    json roots = json::array();
    std::string sceneName;
    const bool several = fleet.size() > 1;
    for (std::size_t v = 0; v < fleet.size(); ++v) {
        const Content& c = fleet[v];
        const NodeTree& tree = trees.emplace_back(j, c);
        roots.push_back(tree.root());
        sceneName += (v ? ", " : "") + c.vessel->name();
        // The vessels stand where they are from the first, which stands at the origin.
        if (const Vec3 d = c.vessel->position() - fleet.front().vessel->position(); d != Vec3{})
            j["nodes"][static_cast<std::size_t>(tree.root())]["translation"] = {d.x, d.y, d.z};
        addVessel(j, buffers, c, trees.back(), several ? v : std::optional<std::size_t>());
        addMechanismAnimations(j, buffers, c, tree, several ? c.vessel->name() + "." : "");
    }
    j["scenes"] = json::array({{{"name", sceneName}, {"nodes", roots}}});
    if (!fleet.front().run.empty()) addRunAnimation(j, buffers, fleet, trees);
    if (j["animations"].empty()) j.erase("animations");
    j["buffers"] = json::array({{{"byteLength", doc.bin.size()}}});
    return doc;
}

std::string toGlb(const Document& doc) {
    constexpr std::uint32_t kMagic = 0x46546C67;  // "glTF"
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
    constexpr std::uint32_t kBinChunk = 0x004E4942;
    std::string body;
    putChunk(body, kJsonChunk, doc.json.dump(), ' ');
    putChunk(body, kBinChunk, doc.bin, '\0');
    const std::uint32_t length = static_cast<std::uint32_t>(12 + body.size());
    std::string out;
    out.append(reinterpret_cast<const char*>(&kMagic), 4);
    out.append(reinterpret_cast<const char*>(&kVersion), 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    return out + body;
}

std::vector<std::filesystem::path> filesOf(const std::filesystem::path& path) {
    if (path.extension() != ".gltf") return {path};
    std::filesystem::path bin = path;
    bin.replace_extension(".bin");
    return {bin, path};
}

void write(const Document& doc, const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".glb") {
        writeFileAtomically(path, toGlb(doc));
    } else if (ext == ".gltf") {
        const std::filesystem::path bin = filesOf(path).front();
        json j = doc.json;
        j["buffers"][0]["uri"] = bin.filename().string();
        // The buffer first, so that a .gltf on disk never points at a missing one.
        writeFileAtomically(bin, doc.bin);
        writeFileAtomically(path, j.dump(1));
    } else {
        throw HostError(path.string() + ": a glTF file ends in .glb (binary) or .gltf (JSON with a .bin beside it)");
    }
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace vh::gltf
