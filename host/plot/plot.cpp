#include "plot/plot.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string_view>

#include "draw/draw.h"
#include "io/file_system.h"
#include "plot/layout.h"
#include "plot/plot_style.h"

namespace vh::plot {
namespace {

using draw::Context;
using draw::fitText;
using draw::Rgb;
using draw::setColour;
using draw::Surface;
using draw::textWidth;
using namespace style;

/// Ten colours far apart and readable on white; series past ten reuse them with dashes.
constexpr std::array<Rgb, 10> kPalette{{
    {0.122, 0.467, 0.706},  // blue
    {1.000, 0.498, 0.055},  // orange
    {0.173, 0.627, 0.173},  // green
    {0.839, 0.153, 0.157},  // red
    {0.580, 0.404, 0.741},  // purple
    {0.549, 0.337, 0.294},  // brown
    {0.890, 0.467, 0.761},  // pink
    {0.498, 0.498, 0.498},  // grey
    {0.737, 0.741, 0.133},  // olive
    {0.090, 0.745, 0.812},  // cyan
}};
constexpr Rgb kBackground{1.0, 1.0, 1.0};  //!< white, as on a printed page
constexpr Rgb kInk{0.13, 0.13, 0.13};      //!< text
constexpr Rgb kFrame{0.40, 0.40, 0.40};    //!< panel frames and tick marks
constexpr Rgb kGrid{0.89, 0.89, 0.89};     //!< grid lines, light enough to stay behind the data

/// The plots' font at `size` [px].
void setFont(cairo_t* cr, double size, bool bold = false) { draw::setFont(cr, kFontFace, size, bold); }

/// Draws `s` with its left, centre or right (`align` 0, 0.5, 1) at x and its ink centred on y.
void drawText(cairo_t* cr, const std::string& s, double x, double y, double align) {
    draw::drawText(cr, s, x, y, align, draw::Anchor::InkCentre);
}

/// Centre of the pixel row or column holding `v`, so that one-pixel lines stay sharp.
double crisp(double v) { return std::floor(v) + 0.5; }

/// Dashes for series that reuse a colour: solid, then dashed, then dotted.
void setDash(cairo_t* cr, std::size_t colour, double scale) {
    const std::size_t round = (colour / kPalette.size()) % 3;
    const double dashed[] = {7.0 * scale, 4.0 * scale};
    const double dotted[] = {2.0 * scale, 3.0 * scale};
    if (round == 0) cairo_set_dash(cr, nullptr, 0, 0.0);
    if (round == 1) cairo_set_dash(cr, dashed, 2, 0.0);
    if (round == 2) cairo_set_dash(cr, dotted, 2, 0.0);
}

/// The value axis label: the column with its unit, or the columns' names with their shared unit
/// when that fits along the panel, or else the unit alone (the legend names the columns).
std::string valueLabel(cairo_t* cr, const Trace& trace, const Panel& panel, double room) {
    const auto& names = trace.columns();
    if (panel.series.size() == 1) return axisLabel(names[panel.series.front().column]);
    std::string_view unit = splitColumnName(names[panel.series.front().column]).unit;
    for (const auto& s : panel.series) {
        if (splitColumnName(names[s.column]).unit != unit) return "";
    }
    const std::string unitText = unit.empty() ? std::string(kNoUnit) : std::string("[").append(unit).append("]");
    std::string all;
    for (const auto& s : panel.series) {
        all += all.empty() ? "" : ", ";
        all += splitColumnName(names[s.column]).base;
    }
    all += " " + unitText;
    return textWidth(cr, all) <= room ? all : unitText;
}

/// Lines through the rows where time and value are finite, broken where they are not; a point
/// with no finite neighbour gets a dot, as a line to nowhere would not show.
void drawSeries(cairo_t* cr, const Trace& trace, std::size_t column, const Axis& x, const Axis& y, double left,
                double width, double bottom, double height, double dotRadius) {
    const auto px = [&](double t) { return left + x.fraction(t) * width; };
    const auto py = [&](double v) { return bottom - y.fraction(v) * height; };
    std::vector<std::pair<double, double>> dots;
    std::size_t run = 0;  // points in the current unbroken line
    double lastX = 0.0, lastY = 0.0;
    for (std::size_t r = 0; r <= trace.rows(); ++r) {
        const bool finite = r < trace.rows() && std::isfinite(trace.at(r, 0)) && std::isfinite(trace.at(r, column));
        if (!finite) {
            if (run == 1) dots.emplace_back(lastX, lastY);
            run = 0;
            continue;
        }
        lastX = px(trace.at(r, 0));
        lastY = py(trace.at(r, column));
        if (run++ == 0) {
            cairo_move_to(cr, lastX, lastY);
        } else {
            cairo_line_to(cr, lastX, lastY);
        }
    }
    cairo_stroke(cr);
    for (const auto& [dx, dy] : dots) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, dx, dy, dotRadius, 0.0, 2 * std::numbers::pi);
    }
    cairo_fill(cr);
}

/// Grid, data, frame, ticks and value axis of one panel.
void drawPanel(cairo_t* cr, const Trace& trace, const Frame& f, const Axis& x, const Panel& p) {
    const double s = f.scale;
    const auto px = [&](double t) { return f.left + x.fraction(t) * f.width(); };
    const auto py = [&](double v) { return p.bottom - p.y.fraction(v) * f.panelHeight; };

    cairo_set_line_width(cr, 1.0);
    setColour(cr, kGrid);
    for (double t : x.ticks) {
        cairo_move_to(cr, crisp(px(t)), p.top);
        cairo_line_to(cr, crisp(px(t)), p.bottom);
    }
    for (double v : p.y.ticks) {
        cairo_move_to(cr, f.left, crisp(py(v)));
        cairo_line_to(cr, f.right, crisp(py(v)));
    }
    cairo_stroke(cr);

    cairo_save(cr);
    cairo_rectangle(cr, f.left, p.top, f.width(), f.panelHeight);
    cairo_clip(cr);
    cairo_set_line_width(cr, kLineWidth * s);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const auto& series : p.series) {
        setColour(cr, kPalette[series.colour % kPalette.size()]);
        setDash(cr, series.colour, s);
        drawSeries(cr, trace, series.column, x, p.y, f.left, f.width(), p.bottom, f.panelHeight, kDotRadius * s);
    }
    cairo_restore(cr);

    cairo_set_line_width(cr, 1.0);
    setColour(cr, kFrame);
    const double frameBottom = crisp(p.top) + std::round(f.panelHeight);
    cairo_rectangle(cr, crisp(f.left), crisp(p.top), std::round(f.width()), std::round(f.panelHeight));
    for (double v : p.y.ticks) {
        cairo_move_to(cr, crisp(f.left) - kTickLength * s, crisp(py(v)));
        cairo_line_to(cr, crisp(f.left), crisp(py(v)));
    }
    for (double t : x.ticks) {
        cairo_move_to(cr, crisp(px(t)), frameBottom);
        cairo_line_to(cr, crisp(px(t)), frameBottom + kTickLength * s);
    }
    cairo_stroke(cr);

    setColour(cr, kInk);
    setFont(cr, kTickFont * s);
    for (std::size_t i = 0; i < p.y.ticks.size(); ++i) {
        drawText(cr, p.y.labels[i], f.left - (kTickLength + kTickGap) * s, py(p.y.ticks[i]), 1.0);
    }

    setFont(cr, kLabelFont * s);
    std::string label = valueLabel(cr, trace, p, f.panelHeight);
    // A label longer than its panel would run into the next one: smaller text, down to what
    // stays legible, and then a shortened label.
    const double labelWidth = textWidth(cr, label);
    if (labelWidth > f.panelHeight) {
        setFont(cr, std::max(kLabelFont * s * f.panelHeight / labelWidth, std::min(kMinLabelFont, kLabelFont * s)));
        label = fitText(cr, label, f.panelHeight);
    }
    cairo_save(cr);
    cairo_translate(cr, f.margin + kLabelFont * s * 0.6, (p.top + p.bottom) / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    drawText(cr, label, 0.0, 0.0, 0.5);
    cairo_restore(cr);
}

/// The panel's legend to the right of it: a line sample and the name of each column, greyed out
/// for a column with nothing to draw.
void drawLegend(cairo_t* cr, const Frame& f, const Panel& p) {
    const double s = f.scale;
    setFont(cr, kLegendFont * s);
    for (const auto& series : p.series) {
        const Rect& box = series.box;
        const double rowY = box.y + box.height / 2;
        setColour(cr, kPalette[series.colour % kPalette.size()]);
        setDash(cr, series.colour, s);
        cairo_set_line_width(cr, kSwatchWidth * s);
        cairo_move_to(cr, box.x, rowY);
        cairo_line_to(cr, box.x + kSwatchLength * s, rowY);
        cairo_stroke(cr);
        setColour(cr, series.hasPoints ? kInk : kFrame);
        drawText(cr, series.entry, box.x + (kSwatchLength + kLegendPad * 0.5) * s, rowY, 0.0);
    }
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

/// Where cairo's PNG encoder sends its bytes, and what went wrong there.
struct PngSink {
    AtomicFile* file;          //!< the file being written
    std::exception_ptr error;  //!< the first failure, rethrown once cairo has returned
};

cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PngSink*>(closure);
    try {
        sink->file->write(std::string_view(reinterpret_cast<const char*>(data), length));
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {  // exceptions must not cross cairo's C frames
        sink->error = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

/// Encodes `surface` as PNG into `path`, whole or not at all.
void writePng(cairo_surface_t* surface, const std::filesystem::path& path) {
    AtomicFile file(path);
    PngSink sink{&file, nullptr};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeChunk, &sink);
    if (sink.error) std::rethrow_exception(sink.error);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(path.string() + ": cannot write: " + cairo_status_to_string(status));
    }
    file.commit();
}

/// Text widths in the plots' font as cairo measures them, for the layout. The measuring surface
/// is an image surface as the picture's is, so that the widths are the ones drawn.
TextWidth measuringWidth() {
    auto surface = std::make_shared<Surface>(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    auto context = std::make_shared<Context>(cairo_create(surface->get()));
    return [surface, context](std::string_view text, double size, bool bold) {
        setFont(context->get(), size, bold);
        return textWidth(context->get(), text);
    };
}

/// Background, title, the panels with their legends, and the time axis below them.
void drawPlot(cairo_t* cr, const Trace& trace, const Layout& l) {
    const Frame& f = l.frame;
    const double s = f.scale;
    setColour(cr, kBackground);
    cairo_paint(cr);
    if (!l.title.empty()) {
        setColour(cr, kInk);
        setFont(cr, kTitleFont * s, true);
        drawText(cr, l.title, (f.left + f.right) / 2, f.margin + kTitleFont * s * 0.6, 0.5);
    }
    for (const auto& p : l.panels) {
        drawPanel(cr, trace, f, l.time, p);
        drawLegend(cr, f, p);
    }
    setColour(cr, kInk);
    setFont(cr, kTickFont * s);
    for (std::size_t i = 0; i < l.time.ticks.size(); ++i) {
        drawText(cr, l.time.labels[i], f.left + l.time.fraction(l.time.ticks[i]) * f.width(), f.timeTicksY, 0.5);
    }
    setFont(cr, kLabelFont * s);
    drawText(cr, axisLabel(trace.columns().front()), (f.left + f.right) / 2, f.timeLabelY, 0.5);
}

}  // namespace

void plotPng(const Trace& trace, const PlotOptions& options, const std::filesystem::path& path) {
    const Layout layout = layOutPlot(trace, options, path, measuringWidth());
    const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, options.width, options.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot plot '" + path.string() +
                                 "': " + cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    const Context context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    drawPlot(cr, trace, layout);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot plot '" + path.string() + "': " + cairo_status_to_string(cairo_status(cr)));
    }
    cairo_surface_flush(surface.get());
    writePng(surface.get(), path);
}

}  // namespace vh::plot
