// The plot's layout on its own, with text measured as a fixed width per character so that every
// position follows from the sizes alone.
#include "plot/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plot/plot_style.h"
#include "plot/tests/example_trace.h"

namespace vh::plot {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr double kCharWidth = 0.6;  //!< of the font size, for every character

// Width in px of a text at a font size: 0.6 of the size per byte, so nine letters at size 10
// measure 54. Bytes are counted, not characters, which makes the UTF-8 ellipsis three units wide.
// The bold flag is ignored.
double fixedWidth(std::string_view text, double size, bool) {
    return kCharWidth * size * static_cast<double>(text.size());
}

// Lays out a trace as if for the file run.png; the name supplies the default title and the prefix
// of error messages. The default trace is built anew at each call: 36 s at 60 Hz, both ends
// included, give 2161 rows.
Layout layOut(const PlotOptions& options, const Trace& trace = test::exampleTrace()) {
    return layOutPlot(trace, options, "run.png", fixedWidth);
}

TEST(PlotLayout, PanelsStackEquallyBetweenTheTitleAndTheTimeAxis) {
    const Layout l = layOut({});
    // ARRAYS and ARRAYSROT, wx, wy and wz in rad/s, the tank in kg.
    ASSERT_EQ(l.panels.size(), 3u);
    EXPECT_EQ(l.title, "run") << "the file's name without its extension";
    const Frame& f = l.frame;
    EXPECT_DOUBLE_EQ(f.scale, 1.0) << "the reference size";
    for (std::size_t i = 0; i < l.panels.size(); ++i) {
        // Image y grows downwards, so a panel's bottom is the larger value. The first panel starts
        // at panelsTop and a later one exactly one gap below its predecessor, which also fixes
        // their order.
        const Panel& p = l.panels[i];
        EXPECT_DOUBLE_EQ(p.bottom - p.top, f.panelHeight);
        EXPECT_DOUBLE_EQ(p.top, i == 0 ? f.panelsTop : l.panels[i - 1].bottom + f.panelGap);
    }
    EXPECT_LT(l.panels.back().bottom, f.timeTicksY);
    EXPECT_LT(f.timeTicksY, f.timeLabelY);
    EXPECT_LT(f.timeLabelY, 800.0);
}

TEST(PlotLayout, TheEdgesMakeRoomForTheWidestLabels) {
    const Layout l = layOut({});
    const double s = l.frame.scale;
    double widestValue = 0.0;
    // The panels share one left edge, so the widest tick label among them decides it.
    for (const auto& p : l.panels)
        for (const auto& label : p.y.labels)
            widestValue = std::max(widestValue, fixedWidth(label, style::kTickFont * s, false));
    // The value axis label, the gap, the widest tick label, the gap to its tick, the tick.
    const double left = style::kMargin * s + style::kLabelFont * s * 1.2 + style::kLabelGap * s + widestValue +
                        style::kTickGap * s + style::kTickLength * s;
    EXPECT_DOUBLE_EQ(l.frame.left, left);
    // "wx[rad/s]" has nine characters too, so with a fixed width per character either name gives
    // the same edge.
    const double entry = fixedWidth("ARRAYSROT", style::kLegendFont * s, false);  // among the longest names
    // Counted inwards from the right side of the 1200 px picture: margin, padding and line sample,
    // then the text.
    const double right = 1200.0 - style::kMargin * s - (style::kLegendPad * 2.5 + style::kSwatchLength) * s - entry;
    EXPECT_DOUBLE_EQ(l.frame.right, right);
}

TEST(PlotLayout, TicksLieInTheirRangesAndTimeLabelsDoNotCrowd) {
    const Layout l = layOut({});
    for (const auto& axis : {l.time, l.panels[0].y, l.panels[1].y, l.panels[2].y}) {
        ASSERT_GE(axis.ticks.size(), 2u);
        ASSERT_EQ(axis.labels.size(), axis.ticks.size());
        for (double t : axis.ticks) {
            EXPECT_GE(t, axis.lo);
            EXPECT_LE(t, axis.hi);
        }
    }
    EXPECT_DOUBLE_EQ(l.time.lo, 0.0) << "the time axis is not padded";
    EXPECT_DOUBLE_EQ(l.time.hi, test::kRunLength);
    double widest = 0.0;
    for (const auto& label : l.time.labels) widest = std::max(widest, fixedWidth(label, style::kTickFont, false));
    // Pixels between neighbouring ticks: the step's share of the time range, times the frame's
    // width. A step of 5 s in a range of 36 s would give 125 px on a frame 900 px wide.
    const double spacing = l.frame.width() * l.time.step / (l.time.hi - l.time.lo);
    EXPECT_GE(spacing, widest * style::kTickLabelRoom);
}

TEST(PlotLayout, ColumnsGoIntoPanelsAsAsked) {
    struct Row {
        Panels panels;
        std::size_t count;  //!< panels expected
    };
    // By unit, the two array columns without a unit share a panel, as do the three rates, and the
    // tank has its own; per column, the six columns besides the time get one each.
    for (const Row& row : {Row{Panels::ByUnit, 3}, Row{Panels::PerColumn, 6}, Row{Panels::Single, 1}}) {
        PlotOptions options;
        options.panels = row.panels;
        options.height = 1600;  // room for six
        const Layout l = layOut(options);
        EXPECT_EQ(l.panels.size(), row.count) << static_cast<int>(row.panels);
        // The panel count alone would not reveal a column that was dropped or drawn twice, so the
        // series are summed over the panels.
        std::size_t series = 0;
        for (const auto& p : l.panels) series += p.series.size();
        EXPECT_EQ(series, 6u) << "every column once";
    }
}

TEST(PlotLayout, ALegendEntryIsShortenedToItsShareOfTheWidth) {
    // The 200 letters alone measure 120 font sizes, so the entry has to be cut to meet the limit
    // below, which includes the ellipsis.
    Trace trace({"t[s]", std::string(200, 'x') + "[m]"});
    trace.append({0.0, 1.0});
    trace.append({1.0, 2.0});
    const Layout l = layOut({}, trace);
    const std::string& entry = l.panels[0].series[0].entry;
    EXPECT_LE(fixedWidth(entry, style::kLegendFont, false), 1200.0 * style::kMaxLegendShare);
    EXPECT_THAT(entry, ::testing::EndsWith("\u2026"));
}

/// The columns a run of `vessels` probes writes, each vessel's under its name, over two rows.
Trace fleetTrace(int vessels) {
    std::vector<std::string> names{"t[s]"};
    for (int v = 1; v <= vessels; ++v) {
        // Twelve columns per vessel: three rates, two tanks and seven without a unit. Grouped by
        // unit they make three panels for any number of vessels, but with five vessels one panel
        // already carries 35 entries.
        for (const char* n : {"wx[rad/s]", "wy[rad/s]", "wz[rad/s]", "qw", "qx", "qy", "qz", "P1[kg]", "P2[kg]", "MAG",
                              "ARRAYS", "ARRAYSROT"}) {
            names.push_back("Tessaron-" + std::to_string(v) + "." + n);
        }
    }
    Trace trace(names);
    // A row of zeros and a row of ones give every column, the time included, a range from 0 to 1.
    std::vector<double> row(names.size(), 0.0);
    trace.append(row);
    row.assign(names.size(), 1.0);
    trace.append(row);
    return trace;
}

TEST(PlotLayout, TheLegendsOfSeveralVesselsKeepClearOfEachOtherAndOfThePanels) {
    for (const int vessels : {2, 5}) {
        const Layout l = layOut({}, fleetTrace(vessels));
        const Frame& f = l.frame;
        std::vector<Rect> boxes;
        // The boxes of all panels go into one list, so that entries of different panels are
        // compared with each other too.
        for (const auto& p : l.panels) {
            for (const auto& series : p.series) {
                const Rect& b = series.box;
                EXPECT_GE(b.y, p.top) << vessels << " vessels: " << series.entry;
                EXPECT_LE(b.y + b.height, p.bottom) << vessels << " vessels: " << series.entry;
                EXPECT_LE(b.x + b.width, 1200.0 - f.margin) << vessels << " vessels: " << series.entry;
                EXPECT_LE(fixedWidth(series.entry, style::kLegendFont, false),
                          b.width - (style::kSwatchLength + style::kLegendPad * 0.5))
                    << "the box holds the line sample and the whole entry";
                boxes.push_back(b);
            }
        }
        for (const auto& p : l.panels) {
            // The plot rectangle of one panel is held against the entries of every panel, since a
            // long legend could reach beside a neighbour.
            const Rect frame{f.left, p.top, f.width(), f.panelHeight};
            for (const auto& b : boxes) EXPECT_FALSE(frame.overlaps(b)) << vessels << " vessels";
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // Starting at i + 1 compares each pair once and no box with itself; five vessels have
            // 60 entries, hence 1770 pairs.
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                EXPECT_FALSE(boxes[i].overlaps(boxes[j])) << vessels << " vessels: entries " << i << " and " << j;
            }
        }
    }
}

TEST(PlotLayout, LegendsThatLeaveNoRoomForThePlotAreRefused) {
    // Twenty probes: 140 pure numbers in one panel need more legend columns than the width holds.
    EXPECT_THAT([&] { layOut({}, fleetTrace(20)); },
                ThrowsMessage<std::invalid_argument>(
                    HasSubstr("'run.png': the labels and legends leave no room for the plot in 1200 px")));
    PlotOptions taller;
    taller.height = 4000;
    EXPECT_NO_THROW(layOut(taller, fleetTrace(20))) << "a taller picture has the rows for them";
}

TEST(PlotLayout, APictureTooLowForItsPanelsIsRefused) {
    PlotOptions options;
    options.panels = Panels::PerColumn;
    // The example trace has six columns besides the time, so this asks for six panels in 300 px.
    options.height = 300;
    EXPECT_THAT([&] { layOut(options); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("'run.png': 6 panels do not fit in 300 px")));
}

}  // namespace
}  // namespace vh::plot
