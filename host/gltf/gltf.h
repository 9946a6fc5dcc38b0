// glTF 2.0 documents of a vessel or of several: its mesh with one node per group, the pivots of its
// animation components as nodes, one glTF animation per vessel animation over state 0 -> 1
// (one state unit to one second), and optionally the flown run over simulation time.
// README.md beside this file gives the node layout and the axes.
//
// Room: gltf. Uses: base, core, io, mesh.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/vessel_host.h"
#include "mesh/mesh.h"

namespace vh::gltf {

/// A colour and the mesh groups painted with it.
struct Material {
    std::string name;                 //!< material name shown by viewers
    std::array<double, 3> rgb{};      //!< linear base colour, each component 0..1
    std::vector<std::size_t> groups;  //!< mesh group indices in this colour
};

/// The vessel as it was after one step of a run.
struct RunSample {
    double time = 0.0;           //!< [s] simulation time
    Vec3 position;               //!< [m] centre of mass, inertial frame
    physics::Quat attitude;      //!< vessel frame into the inertial frame
    std::vector<double> states;  //!< animation states, by animation index
};

/// What a document shows.
struct Content {
    const Vessel* vessel = nullptr;           //!< its animations give the nodes; its present states the rest pose
    const mesh::Mesh* mesh = nullptr;         //!< the vessel's first mesh, unposed
    std::vector<std::string> animationNames;  //!< one per vessel animation
    std::vector<Material> materials;          //!< groups in none of them are drawn grey
    std::vector<RunSample> run;               //!< the run's samples in time order; empty for no run animation
};

/// A glTF document: its JSON and the one binary buffer it refers to.
// The check takes nlohmann::json's members for throwing ones in the implicit moves, which do not throw.
struct Document {         // NOLINT(bugprone-exception-escape)
    nlohmann::json json;  //!< the glTF JSON; buffer 0 without a uri (GLB form)
    std::string bin;      //!< bytes of buffer 0, padded to a multiple of 4
};

/// Name of the glTF animation of the run.
inline constexpr std::string_view kRunAnimation = "run";

/// The document of `content`; throws HostError when the vessel has no usable mesh data.
[[nodiscard]] Document build(const Content& content);

/// One document of every vessel of `fleet`, each a root node of the scene with meshes of its
/// own, placed from the first; their mechanism animations are named "VESSEL.ANIMATION" and their
/// runs, sampled at the same steps, make one "run" animation. Throws HostError as build() does.
[[nodiscard]] Document build(const std::vector<Content>& fleet);

/// The binary glTF (.glb) file bytes of `doc`.
[[nodiscard]] std::string toGlb(const Document& doc);

/// Writes `doc` to `path`: binary when it ends in ".glb", JSON with the buffer in a ".bin"
/// file of the same stem beside it when it ends in ".gltf". Each file is written whole or not
/// at all. Throws HostError for another suffix, std::runtime_error naming the file for a
/// failed write.
void write(const Document& doc, const std::filesystem::path& path);

/// The files write() makes for `path`, in the order it writes them: the buffer first for a
/// ".gltf", then `path`.
[[nodiscard]] std::vector<std::filesystem::path> filesOf(const std::filesystem::path& path);

/// `bytes` in base64 (RFC 4648, with padding), for data URIs.
[[nodiscard]] std::string base64(std::string_view bytes);

}  // namespace vh::gltf
