#include "plot/plot.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string_view>

#include "draw.h"
#include "plot/atomic_file.h"

namespace vh::plot {
namespace {

using draw::fitText;
using draw::Rgb;
using draw::setColour;
using draw::Context;
using draw::Surface;
using draw::textWidth;

// Every length below is in pixels of a picture of kReferenceWidth x kReferenceHeight; other sizes
// scale them all alike so that a small picture is not all text and a big one not all lines.
constexpr double kReferenceWidth = 1200.0;  //!< [px]
constexpr double kReferenceHeight = 800.0;  //!< [px]
constexpr double kMinScale = 0.75;          //!< below this, text gets hard to read
constexpr double kMaxScale = 3.0;           //!< above this, text gets needlessly big
constexpr int kMinSide = 200;               //!< [px] smallest width or height that holds a panel
constexpr int kMaxSide = 16384;             //!< [px] largest width or height (cairo stops at 32767)

constexpr char kFontFace[] = "sans-serif";  //!< whatever fontconfig offers for it
constexpr double kTitleFont = 20.0;         //!< [px] title text
constexpr double kLabelFont = 15.0;         //!< [px] axis labels
constexpr double kTickFont = 13.0;          //!< [px] tick labels
constexpr double kLegendFont = 13.0;        //!< [px] legend entries
constexpr double kMinLabelFont = 10.0;    //!< [px] axis labels shrunk to fit a low panel, whatever the scale
constexpr double kMaxLegendShare = 0.3;   //!< of the picture's width, for the legend's entries
constexpr double kMargin = 18.0;          //!< [px] around everything
constexpr double kTickLength = 5.0;       //!< [px] tick marks, outside the frame
constexpr double kTickGap = 4.0;          //!< [px] between a tick mark and its label
constexpr double kLabelGap = 10.0;        //!< [px] between tick labels and the axis label
constexpr double kPanelGap = 16.0;        //!< [px] between stacked panels
constexpr double kLineWidth = 1.6;        //!< [px] data lines
constexpr double kDotRadius = 3.0;        //!< [px] points with no neighbour to join
constexpr double kSwatchLength = 26.0;    //!< [px] line sample in the legend
constexpr double kSwatchWidth = 2.6;      //!< [px] its thickness, bolder than the lines to show the colour
constexpr double kLegendPad = 12.0;       //!< [px] between the frame and the legend, and around its text
constexpr double kLegendRow = 1.55;       //!< legend line pitch, in legend font sizes
constexpr double kMinPanelHeight = 60.0;  //!< [px] a panel lower than this cannot show its ticks
constexpr double kMinPlotWidth = 120.0;   //!< [px] narrower than this, the time axis cannot show ticks
constexpr double kYTickSpacing = 45.0;    //!< [px] aimed-for distance between value ticks
constexpr double kXTickSpacing = 110.0;   //!< [px] aimed-for distance between time ticks
constexpr double kTickLabelRoom = 1.6;    //!< time tick labels need this many times their width apart
constexpr int kMinTicks = 2;              //!< fewer ticks give no sense of scale
constexpr int kMaxYTicks = 8;             //!< more ticks crowd a tall panel
constexpr int kMaxXTicks = 12;            //!< more ticks crowd a wide axis
constexpr int kMaxTickCount = 64;         //!< guard against a step far below the range
constexpr double kValuePad = 0.05;        //!< fraction of the value range left free above and below
constexpr double kFlatRange = 1e-12;      //!< a range below this fraction of the values is constant
constexpr double kConstantHalfRange = 0.1;  //!< a constant column is shown +- this fraction of its value
constexpr double kScientificAbove = 1e6;    //!< tick values from here up are written as 1.5e6
constexpr double kScientificBelow = 1e-3;   //!< and so are those whose largest is below this
constexpr int kMaxDecimals = 15;            //!< more digits than a double holds are noise
constexpr double kTickEpsilon = 1e-9;             //!< fraction of a step by which a tick may miss the range
constexpr std::string_view kNoUnit = "[-]";       //!< value axis label of a panel of pure numbers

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

/// One column drawn in a panel.
struct Series {
    std::size_t column;  //!< index into the trace
    std::size_t colour;  //!< index of the series over the whole picture
    bool hasPoints;      //!< whether any row has a finite time and value
    std::string entry;   //!< its name in the legend, shortened if need be
};

/// Range of a coordinate, its ticks and how to write them.
struct Axis {
    double lo = -1.0;                 //!< value at the low end
    double hi = 1.0;                  //!< value at the high end
    double step = 1.0;                //!< distance between ticks
    std::vector<double> ticks;        //!< tick values in lo..hi
    std::vector<std::string> labels;  //!< text of each tick

    /// Where `v` lies from lo (0) to hi (1); halves keep a range near the largest double finite.
    double fraction(double v) const { return (v / 2 - lo / 2) / (hi / 2 - lo / 2); }
};

/// One stacked panel.
struct Panel {
    std::vector<Series> series;  //!< columns in it
    Axis y;                      //!< the value axis
    double top = 0.0;            //!< [px] upper edge of the frame
    double bottom = 0.0;         //!< [px] lower edge of the frame
};

/// Smallest and largest finite value seen.
struct Extent {
    double lo = std::numeric_limits<double>::infinity();   //!< smallest
    double hi = -std::numeric_limits<double>::infinity();  //!< largest
    bool any() const { return lo <= hi; }                  //!< whether any value was seen
    void add(double v) {                                   //!< takes `v` in
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

[[noreturn]] void failPlot(const std::filesystem::path& path, const std::string& why) {
    throw std::invalid_argument("cannot plot '" + path.string() + "': " + why);
}

/// The range shown for values spanning `e`: padded, or widened around a constant.
void showRange(Axis& axis, const Extent& e, double pad) {
    constexpr double kMax = std::numeric_limits<double>::max();
    if (!e.any()) {
        axis.lo = -1.0;
        axis.hi = 1.0;
        return;
    }
    const double half = e.hi / 2 - e.lo / 2;
    const double magnitude = std::max(std::abs(e.lo), std::abs(e.hi));
    if (half <= magnitude * kFlatRange / 2) {
        const double mid = e.lo / 2 + e.hi / 2;
        const double spread = mid == 0.0 ? 1.0 : std::abs(mid) * kConstantHalfRange;
        axis.lo = mid - spread;
        axis.hi = mid + spread;
    } else {
        axis.lo = std::max(e.lo - 2 * half * pad, -kMax);
        axis.hi = std::min(e.hi + 2 * half * pad, kMax);
    }
    if (!(axis.hi / 2 - axis.lo / 2 > 0)) {  // subnormal values that no spread can separate
        axis.lo = -1.0;
        axis.hi = 1.0;
    }
}

/// Tick text with the decimals the step needs, or in powers of ten ("2.5e6", "5e-5") for values
/// so large or small that fixed notation would run long.
std::string formatTick(double v, double step, double largest) {
    const int stepExponent = static_cast<int>(std::floor(std::log10(step) + kTickEpsilon));
    const bool scientific = largest >= kScientificAbove || (largest > 0 && largest < kScientificBelow);
    const int digits =
        scientific ? static_cast<int>(std::floor(std::log10(largest))) - stepExponent : -stepExponent;
    std::array<char, 400> buf{};  // fixed notation of the largest double has 309 digits
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                   scientific ? std::chars_format::scientific : std::chars_format::fixed,
                                   std::clamp(digits, 0, kMaxDecimals));
    if (res.ec != std::errc()) return "?";
    if (v == 0.0) return scientific ? "0" : std::string(buf.data(), res.ptr);
    std::string text(buf.data(), res.ptr);
    // to_chars writes "2.5e+06"; the sign and leading zeros of the exponent only add width.
    if (const auto e = text.find('e'); e != std::string::npos) {
        std::size_t digit = e + 1;
        if (text[digit] == '+') text.erase(digit, 1);
        if (text[digit] == '-') ++digit;
        while (digit + 1 < text.size() && text[digit] == '0') text.erase(digit, 1);
    }
    return text;
}

/// Ticks at multiples of a 1-2-5 step giving about `target` of them in the axis range.
void placeTicks(Axis& axis, int target) {
    axis.step = draw::niceStep((axis.hi / 2 - axis.lo / 2) / target * 2, draw::Rounding::Nearest);
    axis.ticks.clear();
    axis.labels.clear();
    const double first = std::ceil(axis.lo / axis.step - kTickEpsilon);
    const double last = std::floor(axis.hi / axis.step + kTickEpsilon);
    if (!std::isfinite(first) || !std::isfinite(last) || last - first > kMaxTickCount) return;
    double largest = 0.0;
    for (double k = first; k <= last; k += 1.0) {
        const double v = k == 0.0 ? 0.0 : k * axis.step;  // never "-0"
        axis.ticks.push_back(v);
        largest = std::max(largest, std::abs(v));
    }
    for (double v : axis.ticks) axis.labels.push_back(formatTick(v, axis.step, largest));
}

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

/// The panels and their columns, `columns` being indices into the trace.
std::vector<Panel> groupPanels(const Trace& trace, const std::vector<std::size_t>& columns, Panels layout) {
    std::vector<Panel> panels;
    std::vector<std::string_view> units;  // of each panel, for ByUnit
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t c = columns[i];
        std::size_t p = panels.size();
        if (layout == Panels::Single && !panels.empty()) p = 0;
        if (layout == Panels::ByUnit) {
            const auto unit = splitColumnName(trace.columns()[c]).unit;
            p = static_cast<std::size_t>(std::find(units.begin(), units.end(), unit) - units.begin());
            if (p == units.size()) units.push_back(unit);
        }
        if (p == panels.size()) panels.emplace_back();
        panels[p].series.push_back(Series{c, i, false, {}});
    }
    return panels;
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
    const std::string unitText = unit.empty() ? std::string(kNoUnit) : "[" + std::string(unit) + "]";
    std::string all;
    for (const auto& s : panel.series) {
        all += all.empty() ? "" : ", ";
        all += splitColumnName(names[s.column]).base;
    }
    all += " " + unitText;
    return textWidth(cr, all) <= room ? all : unitText;
}

/// Indices of the columns to plot; never the time.
std::vector<std::size_t> chooseColumns(const Trace& trace, const PlotOptions& options,
                                       const std::filesystem::path& path) {
    const auto& names = trace.columns();
    const std::span<const std::string> data(names.data() + 1, names.size() - 1);
    if (data.empty()) failPlot(path, "the trace has no column besides the time '" + names.front() + "'");
    std::vector<std::size_t> chosen;
    if (options.columns.empty()) {
        for (std::size_t i = 1; i < names.size(); ++i) chosen.push_back(i);
        return chosen;
    }
    for (const auto& pattern : options.columns) {
        if (columnMatches(pattern, names.front()) &&
            !std::any_of(data.begin(), data.end(),
                         [&](const auto& n) { return columnMatches(pattern, n); })) {
            failPlot(path, "'" + pattern + "' is the time axis, which every column is plotted against");
        }
    }
    try {
        chosen = selectColumns(data, options.columns);
    } catch (const std::invalid_argument& e) {
        failPlot(path, e.what());
    }
    for (auto& c : chosen) ++c;
    return chosen;
}

/// Lines through the rows where time and value are finite, broken where they are not; a point
/// with no finite neighbour gets a dot, as a line to nowhere would not show.
void drawSeries(cairo_t* cr, const Trace& trace, std::size_t column, const Axis& x, const Axis& y,
                double left, double width, double bottom, double height, double dotRadius) {
    const auto px = [&](double t) { return left + x.fraction(t) * width; };
    const auto py = [&](double v) { return bottom - y.fraction(v) * height; };
    std::vector<std::pair<double, double>> dots;
    std::size_t run = 0;  // points in the current unbroken line
    double lastX = 0.0, lastY = 0.0;
    for (std::size_t r = 0; r <= trace.rows(); ++r) {
        const bool finite =
            r < trace.rows() && std::isfinite(trace.at(r, 0)) && std::isfinite(trace.at(r, column));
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

/// Where everything goes in the picture.
struct Frame {
    double scale = 1.0;                            //!< of every length against the reference picture
    double margin = 0.0;                           //!< [px] around everything
    double left = 0.0;                             //!< [px] left edge of the panels
    double right = 0.0;                            //!< [px] right edge of the panels
    double panelHeight = 0.0;                      //!< [px] of each panel
    double timeTicksY = 0.0;                       //!< [px] centre line of the time tick labels
    double timeLabelY = 0.0;                       //!< [px] centre line of the time axis label
    double width() const { return right - left; }  //!< [px] of each panel
};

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
        drawSeries(cr, trace, series.column, x, p.y, f.left, f.width(), p.bottom, f.panelHeight,
                   kDotRadius * s);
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
        setFont(cr, std::max(kLabelFont * s * f.panelHeight / labelWidth,
                             std::min(kMinLabelFont, kLabelFont * s)));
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
    const double swatchLeft = f.right + kLegendPad * s;
    double rowY = p.top + kLegendFont * s * kLegendRow * 0.5;
    for (const auto& series : p.series) {
        setColour(cr, kPalette[series.colour % kPalette.size()]);
        setDash(cr, series.colour, s);
        cairo_set_line_width(cr, kSwatchWidth * s);
        cairo_move_to(cr, swatchLeft, rowY);
        cairo_line_to(cr, swatchLeft + kSwatchLength * s, rowY);
        cairo_stroke(cr);
        setColour(cr, series.hasPoints ? kInk : kFrame);
        drawText(cr, series.entry, swatchLeft + (kSwatchLength + kLegendPad * 0.5) * s, rowY, 0.0);
        rowY += kLegendFont * s * kLegendRow;
    }
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

/// Where cairo's PNG encoder sends its bytes, and what went wrong there.
struct PngSink {
    detail::AtomicFile* file;  //!< the file being written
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
    detail::AtomicFile file(path);
    PngSink sink{&file, nullptr};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeChunk, &sink);
    if (sink.error) std::rethrow_exception(sink.error);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write '" + path.string() + "': " + cairo_status_to_string(status));
    }
    file.commit();
}

}  // namespace

void plotPng(const Trace& trace, const PlotOptions& options, const std::filesystem::path& path) {
    if (options.width < kMinSide || options.width > kMaxSide || options.height < kMinSide ||
        options.height > kMaxSide) {
        failPlot(path, "a picture of " + std::to_string(options.width) + " x " +
                           std::to_string(options.height) + " px; width and height must be " +
                           std::to_string(kMinSide) + " to " + std::to_string(kMaxSide));
    }
    if (trace.empty()) failPlot(path, "the trace has no rows");
    std::vector<Panel> panels = groupPanels(trace, chooseColumns(trace, options, path), options.panels);
    const std::string title = options.title.empty() ? path.stem().string() : options.title;

    const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, options.width, options.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot plot '" + path.string() +
                                 "': " + cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    const Context context(cairo_create(surface.get()));
    cairo_t* cr = context.get();

    // From the top down: title, panels sharing the time axis, time tick labels, time label.
    const double w = options.width, h = options.height;
    Frame f;
    const double s = f.scale =
        std::clamp(std::min(w / kReferenceWidth, h / kReferenceHeight), kMinScale, kMaxScale);
    f.margin = kMargin * s;
    const double top = f.margin + (title.empty() ? 0.0 : kTitleFont * s * 1.8);
    f.timeLabelY = h - f.margin - kLabelFont * s * 0.5;
    f.timeTicksY = f.timeLabelY - kLabelFont * s * 0.5 - kLabelGap * s - kTickFont * s * 0.5;
    const double bottom = f.timeTicksY - kTickFont * s * 0.5 - kTickGap * s - kTickLength * s;
    const double gap = kPanelGap * s;
    const double count = static_cast<double>(panels.size());
    f.panelHeight = (bottom - top - gap * (count - 1)) / count;
    if (f.panelHeight < kMinPanelHeight * s) {
        failPlot(path, std::to_string(panels.size()) + " panels do not fit in " +
                           std::to_string(options.height) +
                           " px; plot fewer columns, share panels or make the picture taller");
    }

    // Value axes; their widest tick label sets the left edge of the panels.
    setFont(cr, kTickFont * s);
    double widestValue = 0.0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        Panel& p = panels[i];
        p.top = top + static_cast<double>(i) * (f.panelHeight + gap);
        p.bottom = p.top + f.panelHeight;
        Extent values;
        for (auto& series : p.series) {
            for (std::size_t r = 0; r < trace.rows(); ++r) {
                const double v = trace.at(r, series.column);
                if (!std::isfinite(trace.at(r, 0)) || !std::isfinite(v)) continue;
                values.add(v);
                series.hasPoints = true;
            }
        }
        showRange(p.y, values, kValuePad);
        placeTicks(p.y,
                   std::clamp(static_cast<int>(f.panelHeight / (kYTickSpacing * s)), kMinTicks, kMaxYTicks));
        for (const auto& l : p.y.labels) widestValue = std::max(widestValue, textWidth(cr, l));
    }
    f.left = f.margin + kLabelFont * s * 1.2 + kLabelGap * s + widestValue + kTickGap * s + kTickLength * s;

    // The legends to the right of the panels, as wide as their longest entry.
    setFont(cr, kLegendFont * s);
    double widestEntry = 0.0;
    for (auto& p : panels) {
        for (auto& series : p.series) {
            series.entry = fitText(cr, trace.columns()[series.column], w * kMaxLegendShare);
            widestEntry = std::max(widestEntry, textWidth(cr, series.entry));
        }
    }
    f.right = w - f.margin - (kLegendPad * 2.5 + kSwatchLength) * s - widestEntry;
    if (f.width() < kMinPlotWidth * s) {
        failPlot(path, "the labels leave no room for the plot in " + std::to_string(options.width) +
                           " px; make the picture wider or use shorter column names");
    }

    // Time axis: as many ticks as fit with room between their labels.
    Axis x;
    Extent times;
    for (std::size_t r = 0; r < trace.rows(); ++r) {
        if (std::isfinite(trace.at(r, 0))) times.add(trace.at(r, 0));
    }
    showRange(x, times, 0.0);
    setFont(cr, kTickFont * s);
    for (int target = std::clamp(static_cast<int>(f.width() / (kXTickSpacing * s)), kMinTicks, kMaxXTicks);;
         --target) {
        placeTicks(x, target);
        double widest = 0.0;
        for (const auto& l : x.labels) widest = std::max(widest, textWidth(cr, l));
        const double spacing = f.width() * (x.step / 2) / (x.hi / 2 - x.lo / 2);
        if (target <= kMinTicks || spacing >= widest * kTickLabelRoom) break;
    }

    setColour(cr, kBackground);
    cairo_paint(cr);
    if (!title.empty()) {
        setColour(cr, kInk);
        setFont(cr, kTitleFont * s, true);
        drawText(cr, title, (f.left + f.right) / 2, f.margin + kTitleFont * s * 0.6, 0.5);
    }
    for (const auto& p : panels) {
        drawPanel(cr, trace, f, x, p);
        drawLegend(cr, f, p);
    }
    setColour(cr, kInk);
    setFont(cr, kTickFont * s);
    for (std::size_t i = 0; i < x.ticks.size(); ++i) {
        drawText(cr, x.labels[i], f.left + x.fraction(x.ticks[i]) * f.width(), f.timeTicksY, 0.5);
    }
    setFont(cr, kLabelFont * s);
    drawText(cr, axisLabel(trace.columns().front()), (f.left + f.right) / 2, f.timeLabelY, 0.5);

    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot plot '" + path.string() +
                                 "': " + cairo_status_to_string(cairo_status(cr)));
    }
    cairo_surface_flush(surface.get());
    writePng(surface.get(), path);
}

}  // namespace vh::plot
