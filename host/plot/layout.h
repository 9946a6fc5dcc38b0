// The layout of a plot: which columns go in which panel, the range and ticks of every axis,
// and where the title, panels, labels and legends go, worked out from the trace and the options
// with a measure of text widths, before anything is drawn.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "plot/plot.h"
#include "trace/trace.h"

namespace vh::plot {

/// A rectangle of the picture, x to the right and y down.
struct Rect {
    double x = 0.0;       //!< [px] left edge
    double y = 0.0;       //!< [px] upper edge
    double width = 0.0;   //!< [px]
    double height = 0.0;  //!< [px]
    /// Whether the two share more than an edge; edges placed as sums of the same lengths meet
    /// only to within rounding, hence the slack.
    bool overlaps(const Rect& o) const {
        constexpr double kSlack = 1e-6;  //!< [px]
        return x + kSlack < o.x + o.width && o.x + kSlack < x + width && y + kSlack < o.y + o.height &&
               o.y + kSlack < y + height;
    }
};

/// One column drawn in a panel.
struct Series {
    std::size_t column;  //!< index into the trace
    std::size_t colour;  //!< index of the series over the whole picture
    bool hasPoints;      //!< whether any row has a finite time and value
    std::string entry;   //!< its name in the legend, shortened if need be
    Rect box{};          //!< [px] its line sample and name in the legend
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

/// Where everything goes in the picture.
struct Frame {
    double scale = 1.0;                            //!< of every length against the reference picture
    double margin = 0.0;                           //!< [px] around everything
    double left = 0.0;                             //!< [px] left edge of the panels
    double right = 0.0;                            //!< [px] right edge of the panels
    double panelsTop = 0.0;                        //!< [px] upper edge of the first panel
    double panelGap = 0.0;                         //!< [px] between stacked panels
    double panelHeight = 0.0;                      //!< [px] of each panel
    double timeTicksY = 0.0;                       //!< [px] centre line of the time tick labels
    double timeLabelY = 0.0;                       //!< [px] centre line of the time axis label
    double width() const { return right - left; }  //!< [px] of each panel
};

/// Everything plotPng() draws, and where.
struct Layout {
    std::string title;          //!< text above the panels; empty for none
    Frame frame;                //!< the picture's edges and lines
    std::vector<Panel> panels;  //!< from the top down
    Axis time;                  //!< the shared time axis
};

/// [px] width of `text` at font `size` [px] in the plots' font, bold or not.
using TextWidth = std::function<double(std::string_view text, double size, bool bold)>;

/// The layout of a plot of the chosen columns of `trace`. Throws std::invalid_argument naming
/// `path` as plotPng() does: no rows, an unknown column, a size the panels do not fit in.
Layout layOutPlot(const Trace& trace, const PlotOptions& options, const std::filesystem::path& path,
                  const TextWidth& width);

}  // namespace vh::plot
