/*
 * Checks the mesh reader, the header-only group count, the writer and the posing of groups. The
 * reader and writer are judged by the error they return: each case compares file, line and
 * message, and the group count must agree with the full read wherever the fault lies in the
 * header. awkwardMesh() supplies a valid mesh that the writer tests save unchanged, spoil in one
 * place or aim at a missing folder. Tests that write do so in a sandbox, where they can also count
 * the files left behind.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>

#include "file_bytes.h"
#include "mesh/mesh.h"
#include "sandbox.h"

namespace {

using vh::Vec3;
using vh::mesh::Group;
using vh::mesh::Mesh;
using vh::mesh::MeshError;

/// Folder of the small mesh files that each show one fault.
const std::filesystem::path kFixtures = MESH_FIXTURE_DIR;

/// A fixture file and the error the reader must give for it.
struct FaultCase {
    const char* file;      //!< fixture file name
    std::size_t line;      //!< expected line of the error
    const char* fragment;  //!< text the error message must contain
};

/// Prints a case by its file name in test output.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.file; }

class MeshReaderFault : public ::testing::TestWithParam<FaultCase> {};

// Runs once for each row of the table below. The full read must fail with the row's line and text,
// and then the group count is read from the same file to see whether the two agree.
TEST_P(MeshReaderFault, NamesFileLineAndWhatIsWrong) {
    const FaultCase& c = GetParam();
    const std::filesystem::path path = kFixtures / c.file;
    const auto result = vh::mesh::readMesh(path);
    const auto* error = std::get_if<MeshError>(&result);
    // An assertion rather than an expectation, since the lines below dereference the pointer.
    ASSERT_NE(error, nullptr) << "the reader accepted " << c.file;
    EXPECT_EQ(error->file, path.string());
    EXPECT_EQ(error->line, c.line) << error->describe();
    EXPECT_NE(error->message.find(c.fragment), std::string::npos) << error->describe();
    const std::string prefix = path.string() + (c.line == 0 ? ": " : ":" + std::to_string(c.line) + ": ");
    EXPECT_EQ(error->describe().rfind(prefix, 0), 0U) << error->describe();

    // The header alone gives the group count: a fault in the header lines or the whole file is
    // told the same way, one in the groups is left to the full read.
    const auto count = vh::mesh::readMeshGroupCount(path);
    if (c.line <= 2) {
        const auto* headerError = std::get_if<MeshError>(&count);
        ASSERT_NE(headerError, nullptr) << "the header reader accepted " << c.file;
        EXPECT_EQ(headerError->describe(), error->describe());
    } else {
        // The message after << is built when the check fails, so std::get runs just when the
        // variant does hold an error.
        EXPECT_TRUE(std::holds_alternative<std::size_t>(count)) << std::get<MeshError>(count).describe();
    }
}

// Each row gives a file, the line to blame and part of the message. When lines are missing, the
// blame falls on the line where the reader noticed: a file that ends early is reported at the
// place where the next vertex was due. The last row joins '.' to the fixture folder, which makes
// the path a directory.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MeshReaderFault,
    ::testing::Values(FaultCase{"empty.msh", 0, "the file is empty"}, FaultCase{"not_a_mesh.msh", 1, "not a mesh file"},
                      FaultCase{"unsupported_version.msh", 1, "unsupported version 2"},
                      FaultCase{"binary_garbage.msh", 1, "byte 0x89 is not text"},
                      FaultCase{"missing_groups_line.msh", 2, "expected 'GROUPS n'"},
                      FaultCase{"too_many_groups.msh", 2, "group count 5000 exceeds the limit of 4096"},
                      FaultCase{"absurd_vertex_count.msh", 3, "declares 1000000000000 vertices; the limit is 1048576"},
                      FaultCase{"counts_exceed_file.msh", 3, "more than the remaining"},
                      FaultCase{"bad_number.msh", 5, "'zero' is not a number"},
                      FaultCase{"nan_value.msh", 6, "'NaN' is not a finite number"},
                      FaultCase{"infinite_value.msh", 5, "'1e999' is not a finite number"},
                      FaultCase{"index_out_of_range.msh", 7,
                                "vertex index 3 of triangle 0 of 1 of group 0 is out of range"},
                      FaultCase{"negative_index.msh", 7, "'-1' is not a non-negative integer"},
                      FaultCase{"repeated_index.msh", 7, "repeats a vertex index"},
                      FaultCase{"fewer_vertex_lines.msh", 7, "fewer vertex lines than GEOM says"},
                      FaultCase{"more_vertex_lines.msh", 7, "more vertex lines than GEOM says"},
                      FaultCase{"fewer_triangle_lines.msh", 8, "fewer triangle lines than GEOM says"},
                      FaultCase{"truncated_in_vertices.msh", 5, "the file ends; expected vertex 2 of 3 of group 0"},
                      FaultCase{"missing_group.msh", 7, "expected 'LABEL name' or 'GEOM nv nt' of group 1 of 2"},
                      FaultCase{"extra_group.msh", 8, "unexpected text after the last of 1 groups"},
                      FaultCase{"normal_not_unit.msh", 4, "normal of vertex 0 of 3 of group 0 has length 2"},
                      FaultCase{"empty_label.msh", 3, "LABEL of group 0 has no text"},
                      FaultCase{"tab_in_label.msh", 3, "LABEL of group 0 holds a tab"},
                      FaultCase{"no_such_file.msh", 0, "cannot open"}, FaultCase{".", 0, "is not a regular file"}));

// Refused from what the open file is, before a byte of it is read: a sparse file past the limit
// would otherwise be taken into memory whole, and a pipe would block the reader for ever.
TEST(MeshReader, RefusesAnOversizedFileAndAPipeBeforeReadingThem) {
    const vh::test::Sandbox sandbox;
    { std::ofstream sparse("sparse.msh"); }
    // The stream above is closed by its own block before the file is resized. One byte over the
    // limit is the smallest size that must be refused.
    std::filesystem::resize_file("sparse.msh", vh::mesh::kMaxFileBytes + 1);
    std::vector<std::pair<const char*, const char*>> rows = {
        {"sparse.msh", "file is larger than the limit of 67108864 bytes"}};
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo("pipe.msh", 0600), 0);
    rows.emplace_back("pipe.msh", "is not a regular file");
#endif
    for (const auto& [file, message] : rows) {
        const auto result = vh::mesh::readMesh(file);
        const auto* error = std::get_if<MeshError>(&result);
        ASSERT_NE(error, nullptr) << file;
        // Comparing the whole text, not a fragment, also shows that no line number is given for
        // these faults.
        EXPECT_EQ(error->describe(), std::string(file) + ": " + message);
        const auto count = vh::mesh::readMeshGroupCount(file);
        ASSERT_TRUE(std::holds_alternative<MeshError>(count)) << file;
        EXPECT_EQ(std::get<MeshError>(count).describe(), error->describe());
    }
}

TEST(MeshReader, ReadsCrlfCommentsBlankLinesLabelsAndEmptyGroups) {
    const auto result = vh::mesh::readMesh(kFixtures / "valid_crlf_comments.msh");
    const auto* mesh = std::get_if<Mesh>(&result);
    ASSERT_NE(mesh, nullptr) << std::get<MeshError>(result).describe();
    ASSERT_EQ(mesh->groups.size(), 2U);
    const Group& tile = mesh->groups[0];
    EXPECT_EQ(tile.label, "deck tile");
    // Exact comparison is fair here, because 1.5 and 0.25 have exact binary forms.
    EXPECT_EQ(tile.positions, (std::vector<Vec3>{{0, 0, 0}, {1.5, 0, 0}, {0, -0.25, 0.25}}));
    EXPECT_EQ(tile.normals, (std::vector<Vec3>(3, Vec3{0, 0, 1})));
    EXPECT_EQ(tile.triangles, (std::vector<vh::mesh::Triangle>{{{0, 1, 2}}}));
    // Equal to a default Group, so the empty group has no label, vertices, normals or triangles,
    // yet still counts towards the two.
    EXPECT_EQ(mesh->groups[1], Group{});
    const auto count = vh::mesh::readMeshGroupCount(kFixtures / "valid_crlf_comments.msh");
    ASSERT_TRUE(std::holds_alternative<std::size_t>(count)) << std::get<MeshError>(count).describe();
    EXPECT_EQ(std::get<std::size_t>(count), 2U);
}

/// A two-group mesh whose numbers need every digit to be written back exactly.
Mesh awkwardMesh() {
    // Besides the awkward numbers, the mesh must satisfy the writer's checks, so that a spoiled
    // copy fails for the spoiled part alone.
    Mesh mesh;
    Group a;
    a.label = "awkward numbers";
    // Normalised because normals must have unit length; dividing by the square root of 14 also
    // leaves components with no short decimal form.
    const Vec3 n = vh::normalized({1, 2, 3});
    // 0.1 + 0.2 is not the double nearest to 0.3, so a writer that rounds to fewer digits would
    // change it; 1e-300 and 7e22 test very small and very large exponents.
    a.positions = {{1.0 / 3.0, -0.0, 1e-300}, {0.1 + 0.2, -2.5, 123456.789}, {std::numbers::pi, 7e22, -1e-5}};
    a.normals = {n, -n, {0, 0, 1}};
    // The second triangle has the corners of the first in reverse order. That is valid: an index
    // may not repeat within one triangle, but triangles may share vertices.
    a.triangles = {{{0, 1, 2}}, {{2, 1, 0}}};
    // Left without a label, so the round trip also covers a group that has none.
    Group b;
    b.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    b.normals.assign(4, {0, 0, -1});
    b.triangles = {{{0, 2, 1}}, {{1, 2, 3}}};
    mesh.groups = {a, b};
    return mesh;
}

TEST(MeshWriter, WritesAFileThatReadsBackIdentically) {
    vh::test::Sandbox dir;
    const auto path = dir.path() / "awkward.msh";
    const Mesh original = awkwardMesh();
    // The writer returns an optional error, so an empty result means success.
    ASSERT_EQ(vh::mesh::writeMesh(path, original), std::nullopt);

    const auto result = vh::mesh::readMesh(path);
    ASSERT_TRUE(std::holds_alternative<Mesh>(result)) << std::get<MeshError>(result).describe();
    EXPECT_EQ(std::get<Mesh>(result), original);
    // The file must hold exactly the text that formatMesh() gives, with no byte altered on the way
    // to disk.
    EXPECT_EQ(vh::test::fileBytes(path), vh::mesh::formatMesh(original));
    // One entry in the folder means that just the mesh itself is there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "the temporary file was left behind";
}

/// A way of spoiling a valid mesh and what the writer must then say.
struct SpoiledCase {
    const char* name;                  //!< what is spoiled
    std::function<void(Mesh&)> spoil;  //!< makes the mesh invalid
    const char* fragment;              //!< text the error must contain
};

TEST(MeshWriter, RefusesInvalidMeshesAndLeavesTheOldFileAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each function breaks one rule of a fresh awkwardMesh(). Group 1 has four vertices, so index
    // 4 is the first one out of range; its triangle 1 is {1, 2, 3}, so setting the first index to
    // 3 makes a repeat. Taking one normal from group 0 leaves two for its three positions.
    const std::vector<SpoiledCase> cases{
        {"nan position", [nan](Mesh& m) { m.groups[0].positions[1].y = nan; }, "group 0 vertex 1: value is not finite"},
        {"index out of range", [](Mesh& m) { m.groups[1].triangles[0].v[2] = 4; }, "group 1 triangle 0: vertex index"},
        {"repeated index", [](Mesh& m) { m.groups[1].triangles[1].v[0] = 3; }, "group 1 triangle 1: repeats"},
        {"zero normal",
         [](Mesh& m) {
             m.groups[1].normals[2] = {0, 0, 0};
         },
         "group 1 vertex 2: normal"},
        {"missing normal", [](Mesh& m) { m.groups[0].normals.pop_back(); }, "3 positions but 2 normals"},
        {"label with comment", [](Mesh& m) { m.groups[0].label = "a;b"; }, "label holds a character"},
    };
    vh::test::Sandbox dir;
    const auto path = dir.path() / "kept.msh";
    const std::string oldContent = "old content\n";
    for (const SpoiledCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that a file damaged by one case cannot mislead the next.
        vh::test::writeFile(path, oldContent);
        Mesh mesh = awkwardMesh();
        c.spoil(mesh);
        const auto error = vh::mesh::writeMesh(path, mesh);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->file, path.string());
        EXPECT_NE(error->message.find(c.fragment), std::string::npos) << error->describe();
        EXPECT_EQ(vh::test::fileBytes(path), oldContent);
        // A refused write must not leave a second file beside the old one either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

TEST(MeshWriter, ReportsAMissingDirectoryWithoutCreatingAnything) {
    vh::test::Sandbox dir;
    // The parent folder is never made, so the writer has nowhere to create its file and must
    // report that instead of making the folder.
    const auto path = dir.path() / "absent" / "mesh.msh";
    const auto error = vh::mesh::writeMesh(path, awkwardMesh());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->file, path.string());
    EXPECT_NE(error->message.find("cannot create"), std::string::npos) << error->describe();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(Posed, MovesEachGroupsPositionsAndNormalsByItsOwnTransform) {
    Mesh mesh;
    Group g;
    g.positions = {{2, 0, 0}, {1, 0, 5}};
    g.normals = {{1, 0, 0}, {0, 0, 1}};
    // Both groups start out the same, so a difference afterwards can come from the transforms
    // alone.
    mesh.groups = {g, g};
    // A quarter turn about the z-parallel line through (1, 0, 0): (2, 0, 0) -> (1, 1, 0); the point on
    // the line stays; normals turn with the rotation but are not shifted.
    const auto quarter = vh::Affine::rotationAbout({1, 0, 0}, {0, 0, 1}, std::numbers::pi / 2);
    // One transform for two groups: the list may be shorter than the mesh, and group 1 then keeps
    // its place.
    const Mesh byVector = vh::mesh::posed(mesh, std::vector<vh::Affine>{quarter});
    const Group& turned = byVector.groups[0];
    EXPECT_NEAR(turned.positions[0].x, 1.0, 1e-12);
    EXPECT_NEAR(turned.positions[0].y, 1.0, 1e-12);
    EXPECT_NEAR(turned.positions[1].x, 1.0, 1e-12);
    EXPECT_NEAR(turned.positions[1].y, 0.0, 1e-12);
    EXPECT_NEAR(turned.positions[1].z, 5.0, 1e-12);
    // The normal (1, 0, 0) turns to (0, 1, 0). If the shift of the transform were applied as well,
    // it would come out elsewhere.
    EXPECT_NEAR(turned.normals[0].x, 0.0, 1e-12);
    EXPECT_NEAR(turned.normals[0].y, 1.0, 1e-12);
    EXPECT_EQ(turned.normals[1], (Vec3{0, 0, 1}));
    EXPECT_EQ(byVector.groups[1], g) << "a group without a transform must stay where it is";

    // The function form is asked with the group's index. Group 0 moves up by 1 and group 1 by 2,
    // so (2, 0, 0) becomes (2, 0, 1) in the first and (1, 0, 5) becomes (1, 0, 7) in the second.
    const Mesh byFunction = vh::mesh::posed(mesh, [](std::size_t group) {
        vh::Affine shift;
        shift.t = {0, 0, static_cast<double>(group) + 1.0};
        return shift;
    });
    EXPECT_EQ(byFunction.groups[0].positions[0], (Vec3{2, 0, 1}));
    EXPECT_EQ(byFunction.groups[1].positions[1], (Vec3{1, 0, 7}));
    // A pure shift must leave normals exactly as they were; this relies on a new Affine starting
    // with no rotation.
    EXPECT_EQ(byFunction.groups[1].normals, g.normals);
}

}  // namespace
