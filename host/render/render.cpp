#include "render/render.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <system_error>

#include "base/geometry.h"
#include "draw/draw.h"
#include "io/file_system.h"

namespace vh::render {
namespace {

/// Light direction in camera coordinates (right, up, towards the viewer): from above, slightly left, in front.
constexpr Vec3 kLightInCamera{-0.2, 0.45, 0.87};
/// Share of a face's colour that it keeps when it faces away from the light.
constexpr double kAmbient = 0.35;
/// Direction from the origin towards the oblique camera.
constexpr Vec3 kObliqueEye{0.55, -1.4, 0.75};
/// Fraction of the fitted extent added as border on each side.
constexpr double kFitBorder = 0.06;
/// Triangles are split until no edge is longer than the window's larger side over this, so that
/// back-to-front sorting by centroid stays right for large faces next to small parts.
constexpr double kSubdivisionsPerWindow = 40.0;
/// Deepest splitting of one triangle (each level quarters it).
constexpr int kMaxSubdivisionDepth = 6;
/// Each image pixel of a drawing is rendered as this many pixels along x and along y.
constexpr int kSupersampling = 3;
/// [px] width of the outline drawn around each face, in final image pixels.
constexpr double kOutlineWidth = 0.5;
/// Colour of groups that no legend entry names.
constexpr Rgb kOtherColour{0.62, 0.62, 0.64};
/// Background of every picture.
constexpr Rgb kBackground{0.97, 0.97, 0.96};
/// Colour of text, frames and axes.
constexpr Rgb kInk{0.12, 0.12, 0.14};
/// Font used through cairo's text calls.
constexpr const char* kFont = "DejaVu Sans";
/// [px] border around the plot area of a picture: left, right, top, bottom.
constexpr double kMarginLeft = 64, kMarginRight = 24, kMarginTop = 52, kMarginBottom = 52;
/// [px] height of the header above a contact sheet's grid.
constexpr double kSheetHeader = 56;
/// [px] space above each cell's drawing for its caption.
constexpr double kCellCaption = 20;
/// [pt] font size of titles.
constexpr double kTitleFont = 16;
/// [pt] font size of axis titles.
constexpr double kAxisTitleFont = 13;
/// [pt] font size of subtitles, captions, legend rows and triad letters.
constexpr double kLabelFont = 12;
/// [pt] font size of tick labels and the scale bar.
constexpr double kTickFont = 11;
/// [px] length of a tick mark outside the plot frame.
constexpr double kTickLength = 5;
/// [px] height of one legend row, and spacing between entries of a one-line legend.
constexpr double kLegendRow = 20;
/// [px] gap after each entry of a one-line legend.
constexpr double kLegendGap = 40;
/// [px] width and height of a legend colour swatch.
constexpr double kSwatchWidth = 14, kSwatchHeight = 11;
/// [px] length of an arrow head of the axis triad.
constexpr double kArrowHead = 7;
/// [rad] half-angle of an arrow head.
constexpr double kArrowHalfAngle = 0.4;
/// Roughly how many ticks an axis gets.
constexpr double kTargetTicks = 7.0;
/// [px] length of the axis triad's arrows.
constexpr double kTriadLength = 34;
/// Projected length (0..1) below which an axis counts as pointing at or away from the viewer.
constexpr double kEndOnThreshold = 0.15;

/// A point on the image, in pixels.
struct Pixel {
    double x{0.0};  //!< [px] from the left edge
    double y{0.0};  //!< [px] from the top edge
};

/// Orthonormal camera frame of a view.
struct Camera {
    Vec3 right;   //!< world direction shown to the right
    Vec3 up;      //!< world direction shown upwards
    Vec3 toward;  //!< world direction towards the viewer; larger depth is nearer
};

/// A triangle ready to draw: view-plane corners, depth and shaded colour.
struct Facet {
    std::array<Vec3, 3> corners;  //!< (right, up, depth) of each corner [m]
    double depth{0.0};            //!< [m] mean depth; larger is nearer
    Rgb colour;                   //!< shaded colour
};

/// Maps view-plane metres into a pixel rectangle at one scale for both axes.
struct Mapping {
    double scale{1.0};    //!< [px/m]
    double originX{0.0};  //!< [px] image x of view-plane right = 0
    double originY{0.0};  //!< [px] image y of view-plane up = 0

    /// Image position of a view-plane point.
    [[nodiscard]] Pixel at(double right, double up) const { return {originX + right * scale, originY - up * scale}; }
};

/// The rectangle of an image into which a drawing goes.
struct Area {
    double x{0.0};       //!< [px] left edge
    double y{0.0};       //!< [px] top edge
    double width{0.0};   //!< [px]
    double height{0.0};  //!< [px]
};

using draw::setColour;
using SurfacePtr = draw::Surface;
using ContextPtr = draw::Context;

/// Camera frame of a view.
Camera cameraFor(View view) {
    switch (view) {
        case View::Front: return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        case View::Side: return {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
        case View::Top: return {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
        case View::Oblique: break;
    }
    const Vec3 toward = normalized(kObliqueEye);
    const Vec3 right = normalized(cross(Vec3{0, 0, 1}, toward));
    return {right, cross(toward, right), toward};
}

/// Camera coordinates (right, up, depth) of a world point.
Vec3 toCamera(const Camera& cam, const Vec3& p) { return {dot(p, cam.right), dot(p, cam.up), dot(p, cam.toward)}; }

/// The legend's colour of `group`, or the colour of unlisted groups.
Rgb colourOf(const std::vector<LegendEntry>& legend, std::size_t group) {
    for (const LegendEntry& entry : legend)
        if (std::find(entry.groups.begin(), entry.groups.end(), group) != entry.groups.end()) return entry.colour;
    return kOtherColour;
}

/// Whether some group with faces has no legend entry, so the legend needs an "other" row.
bool anyUnlisted(const mesh::Mesh& mesh, const std::vector<LegendEntry>& legend) {
    for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
        const bool listed = std::any_of(legend.begin(), legend.end(), [g](const LegendEntry& e) {
            return std::find(e.groups.begin(), e.groups.end(), g) != e.groups.end();
        });
        if (!listed && !mesh.groups[g].triangles.empty()) return true;
    }
    return false;
}

/// Appends `tri` to `out`, quartered until its edges are no longer than `maxEdge`.
void subdivide(const std::array<Vec3, 3>& tri, double maxEdge, int depth, std::vector<std::array<Vec3, 3>>& out) {
    const double longest = std::max({norm(tri[1] - tri[0]), norm(tri[2] - tri[1]), norm(tri[0] - tri[2])});
    if (longest <= maxEdge || depth >= kMaxSubdivisionDepth) {
        out.push_back(tri);
        return;
    }
    const Vec3 a = (tri[0] + tri[1]) * 0.5, b = (tri[1] + tri[2]) * 0.5, c = (tri[2] + tri[0]) * 0.5;
    subdivide({tri[0], a, c}, maxEdge, depth + 1, out);
    subdivide({a, tri[1], b}, maxEdge, depth + 1, out);
    subdivide({c, b, tri[2]}, maxEdge, depth + 1, out);
    subdivide({a, b, c}, maxEdge, depth + 1, out);
}

/// The visible, shaded and split triangles of `mesh`, far ones first.
std::vector<Facet> facets(const mesh::Mesh& mesh, const Camera& cam, const std::vector<LegendEntry>& legend,
                          double maxEdge) {
    const Vec3 light =
        normalized(cam.right * kLightInCamera.x + cam.up * kLightInCamera.y + cam.toward * kLightInCamera.z);
    std::vector<Facet> out;
    std::vector<std::array<Vec3, 3>> pieces;
    for (std::size_t g = 0; g < mesh.groups.size(); ++g) {
        const mesh::Group& group = mesh.groups[g];
        const Rgb base = colourOf(legend, g);
        for (const mesh::Triangle& t : group.triangles) {
            const std::array<Vec3, 3> c{group.positions[t.v[0]], group.positions[t.v[1]], group.positions[t.v[2]]};
            Vec3 n = cross(c[1] - c[0], c[2] - c[0]);
            if (norm(n) == 0.0) continue;
            const Vec3 given = group.normals[t.v[0]] + group.normals[t.v[1]] + group.normals[t.v[2]];
            if (dot(n, given) < 0.0) n = -n;
            n = normalized(n);
            if (dot(n, cam.toward) <= 0.0) continue;
            const double shade = kAmbient + (1.0 - kAmbient) * std::max(0.0, dot(n, light));
            const Rgb colour{base.r * shade, base.g * shade, base.b * shade};
            pieces.clear();
            subdivide(c, maxEdge, 0, pieces);
            for (const auto& piece : pieces) {
                Facet f{{toCamera(cam, piece[0]), toCamera(cam, piece[1]), toCamera(cam, piece[2])}, 0.0, colour};
                f.depth = (f.corners[0].z + f.corners[1].z + f.corners[2].z) / 3.0;
                out.push_back(f);
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Facet& l, const Facet& r) { return l.depth < r.depth; });
    return out;
}

/// The mapping that shows `window` as large as possible, centred, inside `area`.
Mapping mappingFor(const Window& window, const Area& area) {
    const double w = std::max(window.right - window.left, 1e-9);
    const double h = std::max(window.top - window.bottom, 1e-9);
    Mapping m;
    m.scale = std::min(area.width / w, area.height / h);
    m.originX = area.x + area.width * 0.5 - (window.left + window.right) * 0.5 * m.scale;
    m.originY = area.y + area.height * 0.5 + (window.bottom + window.top) * 0.5 * m.scale;
    return m;
}

/// Fills the facets in list order, each outlined in its own colour.
void drawFacets(cairo_t* cr, const std::vector<Facet>& list, const Mapping& map) {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, kSupersampling * kOutlineWidth);
    for (const Facet& f : list) {
        for (std::size_t k = 0; k < 3; ++k) {
            const Pixel p = map.at(f.corners[k].x, f.corners[k].y);
            if (k == 0) {
                cairo_move_to(cr, p.x, p.y);
            } else {
                cairo_line_to(cr, p.x, p.y);
            }
        }
        cairo_close_path(cr);
        setColour(cr, f.colour);
        // Stroking in the fill colour keeps faces seen almost edge-on, such as thin panels, visible.
        cairo_fill_preserve(cr);
        cairo_stroke(cr);
    }
}

/// Draws `s` with its baseline at y; alignX 0 puts its left at x, 0.5 its middle, 1 its right.
void text(cairo_t* cr, double x, double y, double size, std::string_view s, double alignX = 0.0, bool bold = false) {
    draw::setFont(cr, kFont, size, bold);
    draw::drawText(cr, s, x, y, alignX, draw::Anchor::Baseline);
}

/// A tick spacing of 1, 2 or 5 times a power of ten that gives at most about `kTargetTicks` ticks over `span`.
double niceStep(double span) { return draw::niceStep(span / kTargetTicks, draw::Rounding::Up); }

/// Name of the world axis that a camera direction is, e.g. "x", or empty for an oblique direction.
std::string axisName(const Vec3& d) {
    const std::array<std::pair<Vec3, const char*>, 3> axes{{{{1, 0, 0}, "x"}, {{0, 1, 0}, "y"}, {{0, 0, 1}, "z"}}};
    for (const auto& [axis, name] : axes) {
        if (dot(d, axis) > 0.999) return name;
        if (dot(d, axis) < -0.999) return std::string("-") + name;
    }
    return {};
}

/// Short label of a tick value, without a negative zero.
std::string tickLabel(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
    return buffer;
}

/// Frame with metre ticks around the plot area, for views along a world axis.
void drawPlotAxes(cairo_t* cr, const Camera& cam, const Window& window, const Mapping& map, const Area& area) {
    setColour(cr, kInk);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_stroke(cr);
    const std::string horizontal = axisName(cam.right), vertical = axisName(cam.up);
    if (horizontal.empty() || vertical.empty()) return;

    const double leftM = (area.x - map.originX) / map.scale, rightM = (area.x + area.width - map.originX) / map.scale;
    const double topM = (map.originY - area.y) / map.scale, bottomM = (map.originY - area.y - area.height) / map.scale;
    const double step = niceStep(std::max(window.right - window.left, window.top - window.bottom));
    for (double v = std::ceil(leftM / step) * step; v <= rightM; v += step) {
        const double x = map.at(v, 0).x;
        cairo_move_to(cr, x, area.y + area.height);
        cairo_line_to(cr, x, area.y + area.height + kTickLength);
        cairo_stroke(cr);
        text(cr, x, area.y + area.height + 18, kTickFont, tickLabel(v), 0.5);
    }
    for (double v = std::ceil(bottomM / step) * step; v <= topM; v += step) {
        const double y = map.at(0, v).y;
        cairo_move_to(cr, area.x - kTickLength, y);
        cairo_line_to(cr, area.x, y);
        cairo_stroke(cr);
        text(cr, area.x - 8, y + 4, kTickFont, tickLabel(v), 1.0);
    }
    text(cr, area.x + area.width * 0.5, area.y + area.height + 38, kAxisTitleFont, horizontal + " [m]", 0.5);
    cairo_save(cr);
    cairo_move_to(cr, area.x - 44, area.y + area.height * 0.5);
    cairo_rotate(cr, -std::numbers::pi / 2);
    draw::setFont(cr, kFont, kAxisTitleFont);
    const std::string label = vertical + " [m]";
    cairo_rel_move_to(cr, -draw::textWidth(cr, label) / 2, 0);
    cairo_show_text(cr, label.c_str());
    cairo_restore(cr);
}

/// A scale bar of one nice length at the lower right of `area`.
void drawScaleBar(cairo_t* cr, const Window& window, const Mapping& map, const Area& area) {
    const double length = niceStep(window.right - window.left);
    const double px = length * map.scale;
    const double x1 = area.x + area.width - 14, y = area.y + area.height - 14;
    setColour(cr, kInk);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, x1 - px, y);
    cairo_line_to(cr, x1, y);
    cairo_stroke(cr);
    text(cr, x1 - px / 2, y - 6, kTickFont, tickLabel(length) + " m", 0.5);
}

/// Arrows of the world axes as the view shows them, drawn from (x, y), `length` pixels long.
void drawTriad(cairo_t* cr, const Camera& cam, double x, double y, double length = kTriadLength) {
    const std::array<std::pair<Vec3, const char*>, 3> axes{{{{1, 0, 0}, "x"}, {{0, 1, 0}, "y"}, {{0, 0, 1}, "z"}}};
    cairo_set_line_width(cr, 1.5);
    setColour(cr, kInk);
    for (const auto& [axis, name] : axes) {
        const double dx = dot(axis, cam.right), dy = -dot(axis, cam.up), dz = dot(axis, cam.toward);
        if (std::hypot(dx, dy) < kEndOnThreshold) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, x, y, 5, 0, 2 * std::numbers::pi);
            cairo_stroke(cr);
            if (dz > 0) {
                cairo_arc(cr, x, y, 1.6, 0, 2 * std::numbers::pi);
                cairo_fill(cr);
            } else {
                cairo_move_to(cr, x - 3.5, y - 3.5);
                cairo_line_to(cr, x + 3.5, y + 3.5);
                cairo_move_to(cr, x + 3.5, y - 3.5);
                cairo_line_to(cr, x - 3.5, y + 3.5);
                cairo_stroke(cr);
            }
            text(cr, x - 9, y + 4, kLabelFont, name, 1.0, true);
            continue;
        }
        const double ex = x + dx * length, ey = y + dy * length;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, ex, ey);
        cairo_stroke(cr);
        const double ang = std::atan2(dy, dx);
        cairo_move_to(cr, ex, ey);
        cairo_line_to(cr, ex - kArrowHead * std::cos(ang - kArrowHalfAngle),
                      ey - kArrowHead * std::sin(ang - kArrowHalfAngle));
        cairo_line_to(cr, ex - kArrowHead * std::cos(ang + kArrowHalfAngle),
                      ey - kArrowHead * std::sin(ang + kArrowHalfAngle));
        cairo_close_path(cr);
        cairo_fill(cr);
        const double n = std::hypot(dx, dy);
        text(cr, ex + dx / n * 9, ey + dy / n * 9 + 4, kLabelFont, name, 0.5, true);
    }
}

/// Legend rows from the top right corner (right, top); `horizontal` lays them out in one line.
/// Returns the legend's left edge [px].
double drawLegend(cairo_t* cr, const std::vector<LegendEntry>& legend, bool withOther, double right, double top,
                  bool horizontal) {
    std::vector<std::pair<std::string, Rgb>> rows;
    for (const LegendEntry& e : legend) rows.emplace_back(e.name, e.colour);
    if (withOther) rows.emplace_back("other", kOtherColour);
    if (rows.empty()) return right;
    draw::setFont(cr, kFont, kLabelFont);
    double widest = 0, total = 0;
    for (const auto& row : rows) {
        const double advance = draw::textWidth(cr, row.first);
        widest = std::max(widest, advance);
        total += advance + kLegendGap;
    }
    const double boxW = horizontal ? total + 8 : widest + kLegendGap + 2;
    const double boxH = horizontal ? kLegendRow + 4 : kLegendRow * static_cast<double>(rows.size()) + 10;
    const double x0 = right - boxW, y0 = top;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, x0, y0, boxW, boxH);
    cairo_fill_preserve(cr);
    setColour(cr, kInk);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    double x = x0 + 10, y = y0 + 7;
    for (const auto& [name, colour] : rows) {
        setColour(cr, colour);
        cairo_rectangle(cr, x, y, kSwatchWidth, kSwatchHeight);
        cairo_fill(cr);
        setColour(cr, kInk);
        text(cr, x + 20, y + 10, kLabelFont, name);
        if (horizontal) {
            x += draw::textWidth(cr, name) + kLegendGap;
        } else {
            y += kLegendRow;
        }
    }
    return x0;
}

/// Draws `mesh` in `area`: rendered without antialiasing at a multiple of the resolution and
/// scaled down, which smooths edges without the seams that antialiased neighbours leave.
void drawMesh(cairo_t* cr, const mesh::Mesh& mesh, const Camera& cam, const Window& window,
              const std::vector<LegendEntry>& legend, const Area& area) {
    const int w = static_cast<int>(std::ceil(area.width)) * kSupersampling;
    const int h = static_cast<int>(std::ceil(area.height)) * kSupersampling;
    SurfacePtr layer(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(layer.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        ContextPtr lc(cairo_create(layer.get()));
        cairo_set_antialias(lc.get(), CAIRO_ANTIALIAS_NONE);
        const double maxEdge =
            std::max(window.right - window.left, window.top - window.bottom) / kSubdivisionsPerWindow;
        const Area full{0, 0, static_cast<double>(w), static_cast<double>(h)};
        drawFacets(lc.get(), facets(mesh, cam, legend, maxEdge), mappingFor(window, full));
    }
    cairo_surface_flush(layer.get());
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    cairo_translate(cr, area.x, area.y);
    cairo_scale(cr, 1.0 / kSupersampling, 1.0 / kSupersampling);
    cairo_set_source_surface(cr, layer.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

/// Why an image of this size is refused, or nothing.
std::optional<std::string> checkSize(int width, int height) {
    if (width < kMinImageSide || height < kMinImageSide || width > kMaxImageSide || height > kMaxImageSide)
        return "image size " + std::to_string(width) + "x" + std::to_string(height) + " is outside " +
               std::to_string(kMinImageSide) + ".." + std::to_string(kMaxImageSide) + " pixels";
    return std::nullopt;
}

/// Appends the bytes cairo hands over to a string.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

/// Writes the surface to `path` as PNG, whole or not at all, with the host's atomic writer.
std::optional<std::string> savePng(cairo_surface_t* surface, const std::filesystem::path& path) {
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToString, &png);
    if (status != CAIRO_STATUS_SUCCESS)
        return path.string() + ": cannot write the picture: " + cairo_status_to_string(status);
    try {
        writeFileAtomically(path, png);
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

/// A white-ish image surface and its context, or nothing when cairo cannot make one.
std::optional<std::pair<SurfacePtr, ContextPtr>> canvas(int width, int height) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    ContextPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    setColour(cr.get(), kBackground);
    cairo_paint(cr.get());
    return std::make_pair(std::move(surface), std::move(cr));
}

/// The union of all meshes' fitted windows for a list of frames.
Window commonWindow(const std::vector<Frame>& frames, View view) {
    std::vector<const mesh::Mesh*> meshes;
    for (const Frame& f : frames) meshes.push_back(&f.mesh);
    return fitWindow(meshes, view);
}

}  // namespace

std::string_view viewName(View view) {
    switch (view) {
        case View::Front: return "front view, looking along -z";
        case View::Side: return "side view, looking along -x";
        case View::Top: return "top view, looking along +y";
        case View::Oblique: return "oblique view";
    }
    return "view";
}

Window fitWindow(const std::vector<const mesh::Mesh*>& meshes, View view) {
    const Camera cam = cameraFor(view);
    bool any = false;
    Window w{};
    for (const mesh::Mesh* m : meshes)
        for (const mesh::Group& g : m->groups)
            for (const Vec3& p : g.positions) {
                const Vec3 c = toCamera(cam, p);
                if (!any) {
                    w = {c.x, c.x, c.y, c.y};
                    any = true;
                }
                w = {std::min(w.left, c.x), std::max(w.right, c.x), std::min(w.bottom, c.y), std::max(w.top, c.y)};
            }
    if (!any) return {-1, 1, -1, 1};
    const double border = kFitBorder * std::max({w.right - w.left, w.top - w.bottom, 1e-3});
    return {w.left - border, w.right + border, w.bottom - border, w.top + border};
}

std::optional<std::string> renderPng(const mesh::Mesh& mesh, const PictureOptions& options,
                                     const std::filesystem::path& path) {
    if (auto bad = checkSize(options.width, options.height)) return path.string() + ": " + *bad;
    auto drawing = canvas(options.width, options.height);
    if (!drawing) return path.string() + ": cairo cannot make an image of that size";
    cairo_t* cr = drawing->second.get();
    const Camera cam = cameraFor(options.view);
    const Window window = options.window ? *options.window : fitWindow({&mesh}, options.view);
    const Area area{kMarginLeft, kMarginTop, options.width - kMarginLeft - kMarginRight,
                    options.height - kMarginTop - kMarginBottom};
    const Mapping map = mappingFor(window, area);

    drawMesh(cr, mesh, cam, window, options.legend, area);
    drawPlotAxes(cr, cam, window, map, area);
    if (axisName(cam.right).empty()) drawScaleBar(cr, window, map, area);
    drawTriad(cr, cam, area.x + 24, area.y + area.height - 24);
    drawLegend(cr, options.legend, anyUnlisted(mesh, options.legend), area.x + area.width - 8, area.y + 8, false);
    setColour(cr, kInk);
    text(cr, options.width / 2.0, 22, kTitleFont, options.title, 0.5, true);
    text(cr, options.width / 2.0, 40, kLabelFont, viewName(options.view), 0.5);
    cairo_surface_flush(drawing->first.get());
    return savePng(drawing->first.get(), path);
}

std::optional<std::string> renderContactSheet(const std::vector<Frame>& frames, const SheetOptions& options,
                                              const std::filesystem::path& path) {
    if (frames.empty()) return path.string() + ": no frames to draw";
    if (options.columns < 1) return path.string() + ": a contact sheet needs at least one column";
    const int columns = std::min(options.columns, static_cast<int>(frames.size()));
    const int rows =
        static_cast<int>((frames.size() + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns));
    const int width = columns * options.cellWidth;
    const int height = static_cast<int>(kSheetHeader) + rows * options.cellHeight;
    if (auto bad = checkSize(width, height)) return path.string() + ": " + *bad;
    auto drawing = canvas(width, height);
    if (!drawing) return path.string() + ": cairo cannot make an image of that size";
    cairo_t* cr = drawing->second.get();
    const Camera cam = cameraFor(options.view);
    const Window window = commonWindow(frames, options.view);

    bool unlisted = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int col = static_cast<int>(i % static_cast<std::size_t>(columns));
        const int row = static_cast<int>(i / static_cast<std::size_t>(columns));
        const double cx = col * options.cellWidth, cy = kSheetHeader + row * options.cellHeight;
        const Area area{cx + 6, cy + kCellCaption, options.cellWidth - 12.0, options.cellHeight - kCellCaption - 6};
        drawMesh(cr, frames[i].mesh, cam, window, options.legend, area);
        setColour(cr, kInk);
        cairo_set_line_width(cr, 0.6);
        cairo_rectangle(cr, cx + 2, cy + 2, options.cellWidth - 4.0, options.cellHeight - 4.0);
        cairo_stroke(cr);
        text(cr, cx + 10, cy + 16, kLabelFont, frames[i].caption);
        unlisted = unlisted || anyUnlisted(frames[i].mesh, options.legend);
    }
    setColour(cr, kInk);
    text(cr, 12, 22, kTitleFont, options.title, 0.0, true);
    text(cr, 12, 42, kLabelFont, viewName(options.view), 0.0);
    const double legendLeft = drawLegend(cr, options.legend, unlisted, width - 10.0, 12, true);
    drawTriad(cr, cam, legendLeft - 2 * kTriadLength, kSheetHeader - 14, kSheetHeader / 2);
    cairo_surface_flush(drawing->first.get());
    return savePng(drawing->first.get(), path);
}

std::optional<std::string> renderFrames(const std::vector<Frame>& frames, const PictureOptions& options,
                                        const std::filesystem::path& directory, std::string_view stem) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return directory.string() + ": cannot create the directory: " + ec.message();
    PictureOptions each = options;
    if (!each.window) each.window = commonWindow(frames, options.view);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "_%04zu.png", i);
        each.title = options.title.empty() ? frames[i].caption : options.title + ": " + frames[i].caption;
        if (auto error = renderPng(frames[i].mesh, each, directory / (std::string(stem) + name))) return error;
    }
    return std::nullopt;
}

}  // namespace vh::render
