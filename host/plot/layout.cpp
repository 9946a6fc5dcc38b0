#include "plot/layout.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <stdexcept>

#include "draw/draw.h"
#include "plot/plot_style.h"

namespace vh::plot {
namespace {

using namespace style;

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
    const int digits = scientific ? static_cast<int>(std::floor(std::log10(largest))) - stepExponent : -stepExponent;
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
            !std::any_of(data.begin(), data.end(), [&](const auto& n) { return columnMatches(pattern, n); })) {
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

/// Refuses a picture too small for a panel or too big for cairo.
void checkSize(const PlotOptions& options, const std::filesystem::path& path) {
    if (options.width < kMinSide || options.width > kMaxSide || options.height < kMinSide ||
        options.height > kMaxSide) {
        failPlot(path, "a picture of " + std::to_string(options.width) + " x " + std::to_string(options.height) +
                           " px; width and height must be " + std::to_string(kMinSide) + " to " +
                           std::to_string(kMaxSide));
    }
}

/// The scale and the lines from the top down: title, `count` panels sharing the time axis,
/// time tick labels, time label. Fails when the panels would be too low to show their ticks.
Frame verticalFrame(const PlotOptions& options, bool titled, std::size_t count, const std::filesystem::path& path) {
    const double w = options.width, h = options.height;
    Frame f;
    const double s = f.scale = std::clamp(std::min(w / kReferenceWidth, h / kReferenceHeight), kMinScale, kMaxScale);
    f.margin = kMargin * s;
    f.panelsTop = f.margin + (titled ? kTitleFont * s * 1.8 : 0.0);
    f.timeLabelY = h - f.margin - kLabelFont * s * 0.5;
    f.timeTicksY = f.timeLabelY - kLabelFont * s * 0.5 - kLabelGap * s - kTickFont * s * 0.5;
    const double bottom = f.timeTicksY - kTickFont * s * 0.5 - kTickGap * s - kTickLength * s;
    f.panelGap = kPanelGap * s;
    const double n = static_cast<double>(count);
    f.panelHeight = (bottom - f.panelsTop - f.panelGap * (n - 1)) / n;
    if (f.panelHeight < kMinPanelHeight * s) {
        failPlot(path, std::to_string(count) + " panels do not fit in " + std::to_string(options.height) +
                           " px; plot fewer columns, share panels or make the picture taller");
    }
    return f;
}

/// Places each panel and its value axis; returns the widest value tick label [px], which sets
/// the left edge of the panels.
double layOutValueAxes(std::vector<Panel>& panels, const Trace& trace, const Frame& f, const TextWidth& width) {
    const double s = f.scale;
    double widest = 0.0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        Panel& p = panels[i];
        p.top = f.panelsTop + static_cast<double>(i) * (f.panelHeight + f.panelGap);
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
        placeTicks(p.y, std::clamp(static_cast<int>(f.panelHeight / (kYTickSpacing * s)), kMinTicks, kMaxYTicks));
        for (const auto& l : p.y.labels) widest = std::max(widest, width(l, kTickFont * s, false));
    }
    return widest;
}

/// [px] width of a legend entry at the picture's scale.
using EntryWidth = std::function<double(std::string_view)>;

/// Names each series in its legend, shortened to a share of the picture's width.
void nameEntries(std::vector<Panel>& panels, const Trace& trace, double pictureWidth, const EntryWidth& measure) {
    for (auto& p : panels) {
        for (auto& series : p.series) {
            series.entry = draw::fitText(trace.columns()[series.column], pictureWidth * kMaxLegendShare, measure);
        }
    }
}

/// Entries of a legend one below the other, as many as the panel is high, then in further
/// columns to the right: a scenario of several vessels has more entries to a panel than rows fit.
std::size_t legendRows(const Frame& f) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(f.panelHeight / (kLegendFont * f.scale * kLegendRow)));
}

/// [px] of each column of the panel's legend: its widest entry.
std::vector<double> legendColumnEntries(const Panel& p, const Frame& f, const EntryWidth& w) {
    std::vector<double> widest;
    for (std::size_t i = 0; i < p.series.size(); ++i) {
        if (i % legendRows(f) == 0) widest.push_back(0.0);
        widest.back() = std::max(widest.back(), w(p.series[i].entry));
    }
    return widest;
}

/// [px] from one legend column to the next: the line sample, the entry and a gap.
double legendColumnStride(double scale, double widestEntry) {
    return (kSwatchLength + kLegendPad * 1.5) * scale + widestEntry;
}

/// [px] of the widest legend of the picture, its gap to the panels not counted.
double widestLegend(const std::vector<Panel>& panels, const Frame& f, const EntryWidth& w) {
    double widest = legendColumnStride(f.scale, 0.0);
    for (const auto& p : panels) {
        double legend = 0.0;
        for (double entry : legendColumnEntries(p, f, w)) legend += legendColumnStride(f.scale, entry);
        widest = std::max(widest, legend);
    }
    return widest;
}

/// Places every entry in its panel's legend, right of the panel and within its height.
void placeLegends(std::vector<Panel>& panels, const Frame& f, const EntryWidth& w) {
    const double s = f.scale;
    const double rowPitch = kLegendFont * s * kLegendRow;
    const std::size_t rows = legendRows(f);
    for (auto& p : panels) {
        const auto columns = legendColumnEntries(p, f, w);
        double x = f.right + kLegendPad * s;
        for (std::size_t i = 0; i < p.series.size(); ++i) {
            const double entry = columns[i / rows];
            p.series[i].box = Rect{x, p.top + static_cast<double>(i % rows) * rowPitch,
                                   (kSwatchLength + kLegendPad * 0.5) * s + entry, rowPitch};
            if (i % rows == rows - 1) x += legendColumnStride(s, entry);
        }
    }
}

/// The time axis: as many ticks as fit with room between their labels.
Axis timeAxis(const Trace& trace, const Frame& f, const TextWidth& width) {
    const double s = f.scale;
    Axis x;
    Extent times;
    for (std::size_t r = 0; r < trace.rows(); ++r) {
        if (std::isfinite(trace.at(r, 0))) times.add(trace.at(r, 0));
    }
    showRange(x, times, 0.0);
    for (int target = std::clamp(static_cast<int>(f.width() / (kXTickSpacing * s)), kMinTicks, kMaxXTicks);; --target) {
        placeTicks(x, target);
        double widest = 0.0;
        for (const auto& l : x.labels) widest = std::max(widest, width(l, kTickFont * s, false));
        const double spacing = f.width() * (x.step / 2) / (x.hi / 2 - x.lo / 2);
        if (target <= kMinTicks || spacing >= widest * kTickLabelRoom) break;
    }
    return x;
}

}  // namespace

Layout layOutPlot(const Trace& trace, const PlotOptions& options, const std::filesystem::path& path,
                  const TextWidth& width) {
    checkSize(options, path);
    if (trace.empty()) failPlot(path, "the trace has no rows");
    Layout l;
    l.panels = groupPanels(trace, chooseColumns(trace, options, path), options.panels);
    l.title = options.title.empty() ? path.stem().string() : options.title;
    Frame& f = l.frame = verticalFrame(options, !l.title.empty(), l.panels.size(), path);
    const double s = f.scale;
    const double widestValue = layOutValueAxes(l.panels, trace, f, width);
    f.left = f.margin + kLabelFont * s * 1.2 + kLabelGap * s + widestValue + kTickGap * s + kTickLength * s;
    const EntryWidth legendWidth = [&](std::string_view text) { return width(text, kLegendFont * s, false); };
    nameEntries(l.panels, trace, options.width, legendWidth);
    f.right = options.width - f.margin - kLegendPad * s - widestLegend(l.panels, f, legendWidth);
    if (f.width() < kMinPlotWidth * s) {
        failPlot(path, "the labels and legends leave no room for the plot in " + std::to_string(options.width) +
                           " px; make the picture wider or taller, plot fewer columns or use shorter column names");
    }
    placeLegends(l.panels, f, legendWidth);
    l.time = timeAxis(trace, f, width);
    return l;
}

}  // namespace vh::plot
