// Meshes in the host's own VHMESH text format (FORMAT.md beside this file):
// the data types, reading, writing and posing by per-group rigid transforms.
//
// Room: mesh. Uses: base, io.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/geometry.h"

namespace vh::mesh {

/// Format version this code reads and writes.
inline constexpr int kFormatVersion = 1;
/// Magic word that opens every mesh file.
inline constexpr std::string_view kMagic = "VHMESH";
/// Largest file a reader accepts, in bytes.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
/// Most groups one mesh may have.
inline constexpr std::size_t kMaxGroups = 4096;
/// Most vertices one group may have.
inline constexpr std::size_t kMaxVerticesPerGroup = std::size_t{1} << 20;
/// Most triangles one group may have.
inline constexpr std::size_t kMaxTrianglesPerGroup = std::size_t{1} << 21;
/// Longest group label, in characters.
inline constexpr std::size_t kMaxLabelLength = 64;
/// Longest line a reader accepts, in characters.
inline constexpr std::size_t kMaxLineLength = 4096;
/// How far a normal's length may differ from 1.
inline constexpr double kNormalLengthTolerance = 1e-3;

/// One face: three different 0-based vertex indices within its group.
struct Triangle {
    std::array<std::uint32_t, 3> v{};  //!< vertex indices, counter-clockwise seen from the normals' side

    /// Triangles compare equal when they name the same indices in the same order.
    bool operator==(const Triangle&) const = default;
};

/// One mesh group: the unit that an animation moves as a whole.
struct Group {
    std::string label;                //!< name from the file's LABEL line; empty when there is none
    std::vector<Vec3> positions;      //!< [m] vertex positions in the mesh frame
    std::vector<Vec3> normals;        //!< unit vertex normals, one per position
    std::vector<Triangle> triangles;  //!< faces over this group's vertices

    /// Groups compare equal when every field is equal.
    bool operator==(const Group&) const = default;
};

/// A mesh: groups addressed by their 0-based index.
struct Mesh {
    std::vector<Group> groups;  //!< groups in file order

    /// Meshes compare equal when all their groups are equal.
    bool operator==(const Mesh&) const = default;
};

/// What is wrong with a mesh file, and where.
struct MeshError {
    std::string file;     //!< path of the file as the caller named it
    std::size_t line{0};  //!< 1-based line of the fault; 0 when it concerns the whole file
    std::string message;  //!< what is wrong, in words

    /// "file:line: message", or "file: message" for line 0.
    [[nodiscard]] std::string describe() const;
};

/// Either the mesh that was read, or why it could not be.
using ReadResult = std::variant<Mesh, MeshError>;

/// Reads and checks the mesh file at `path`; never throws on bad content.
[[nodiscard]] ReadResult readMesh(const std::filesystem::path& path);

/// Either the group count a mesh file's header gives, or why it could not be read.
using GroupCountResult = std::variant<std::size_t, MeshError>;

/// Reads the header lines of the mesh file at `path` for their group count, without parsing
/// the groups: what a check of group indices needs, at a small part of readMesh's cost. The
/// file's size and the header lines are checked as readMesh checks them; never throws on bad
/// content.
[[nodiscard]] GroupCountResult readMeshGroupCount(const std::filesystem::path& path);

/// Parses mesh text already in memory; `fileName` is only used in errors.
[[nodiscard]] ReadResult parseMesh(std::string_view text, std::string_view fileName);

/// Why `mesh` could not be written as a valid file, or nothing when it can.
[[nodiscard]] std::optional<std::string> checkMesh(const Mesh& mesh);

/// The file text of a mesh that passes `checkMesh`.
[[nodiscard]] std::string formatMesh(const Mesh& mesh);

/// Writes `mesh` to `path` through a temporary file in the same directory and a
/// rename, so that `path` holds either its old content or the whole new one.
[[nodiscard]] std::optional<MeshError> writeMesh(const std::filesystem::path& path, const Mesh& mesh);

/// Rigid transform of a group, by group index.
using GroupPose = std::function<Affine(std::size_t group)>;

/// A copy of `mesh` with every group's positions and normals moved by its transform.
[[nodiscard]] Mesh posed(const Mesh& mesh, const GroupPose& poseOf);

/// As above with one transform per group; groups past the end of `transforms` stay put.
[[nodiscard]] Mesh posed(const Mesh& mesh, const std::vector<Affine>& transforms);

}  // namespace vh::mesh
