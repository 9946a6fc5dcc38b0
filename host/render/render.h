// Pictures of posed meshes: orthographic views with flat Lambert shading drawn
// back to front, plot axes, a legend of group colours and a title, as PNG
// files; contact sheets and per-frame files for animation sequences.
//
// Room: render. Uses: base, draw, io, mesh.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draw/draw.h"
#include "mesh/mesh.h"

namespace vh::render {

/// A colour, each component from 0 to 1.
using Rgb = draw::Rgb;

/// Orthographic viewing directions.
enum class View {
    Front,    //!< looking along -z: x to the right, y up
    Side,     //!< looking along -x: y to the right, z up
    Top,      //!< looking along +y: x to the right, z up
    Oblique,  //!< from +x, -y and +z towards the origin, z up
};

/// Colour and legend name of a set of groups.
struct LegendEntry {
    std::string name;                 //!< text shown in the legend
    Rgb colour;                       //!< base colour before shading
    std::vector<std::size_t> groups;  //!< mesh group indices drawn in this colour
};

/// A rectangle of the view plane, in metres along the screen's right and up directions.
struct Window {
    double left{0.0};    //!< [m] smallest right-coordinate shown
    double right{0.0};   //!< [m] largest right-coordinate shown
    double bottom{0.0};  //!< [m] smallest up-coordinate shown
    double top{0.0};     //!< [m] largest up-coordinate shown
};

/// What one picture shows and how large it is.
struct PictureOptions {
    View view{View::Oblique};         //!< viewing direction
    int width{960};                   //!< [px] image width
    int height{720};                  //!< [px] image height
    std::string title;                //!< headline above the drawing
    std::vector<LegendEntry> legend;  //!< group colours; unlisted groups are drawn grey as "other"
    std::optional<Window> window;     //!< part of the view plane to show; fitted to the mesh when absent
};

/// One posed state of an animation sequence.
struct Frame {
    std::string caption;  //!< short text naming the state, e.g. "arrays 0.25"
    mesh::Mesh mesh;      //!< the mesh posed at that state
};

/// Layout of a contact sheet.
struct SheetOptions {
    View view{View::Oblique};         //!< viewing direction of every cell
    int columns{4};                   //!< cells per row
    int cellWidth{300};               //!< [px] width of one cell
    int cellHeight{240};              //!< [px] height of one cell
    std::string title;                //!< headline above the grid
    std::vector<LegendEntry> legend;  //!< group colours, shown once in the header
};

/// Smallest and largest image side accepted, in pixels.
inline constexpr int kMinImageSide = 64;
/// Largest image side accepted, in pixels.
inline constexpr int kMaxImageSide = 8192;

/// Human-readable name of a view, including its viewing direction.
[[nodiscard]] std::string_view viewName(View view);

/// The window that shows every vertex of all `meshes` in `view`, with a small border.
[[nodiscard]] Window fitWindow(const std::vector<const mesh::Mesh*>& meshes, View view);

/// Draws one picture of `mesh` into the PNG file `path`; returns why it failed, or nothing.
[[nodiscard]] std::optional<std::string> renderPng(const mesh::Mesh& mesh, const PictureOptions& options,
                                                   const std::filesystem::path& path);

/// Draws all `frames` as a grid of small views on one common window into the PNG file `path`.
[[nodiscard]] std::optional<std::string> renderContactSheet(const std::vector<Frame>& frames,
                                                            const SheetOptions& options,
                                                            const std::filesystem::path& path);

/// Writes one PNG per frame, `stem_0000.png` upwards, into `directory` (created if missing), all on
/// one common window unless `options` fixes one; each title is the options' title and the caption.
[[nodiscard]] std::optional<std::string> renderFrames(const std::vector<Frame>& frames, const PictureOptions& options,
                                                      const std::filesystem::path& directory,
                                                      std::string_view stem = "frame");

}  // namespace vh::render
