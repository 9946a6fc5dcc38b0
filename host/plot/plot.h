// Line plots of a trace against time, as PNG pictures for reports.
//
// Columns are drawn in stacked panels that share the time axis; by default the columns that
// have the same unit share a panel (wx, wy and wz in rad/s together), each panel with its own
// value axis and a legend. Points where a value or the time is NaN or infinite are left out and
// break the line.
//
// Room: plot. Uses: base, draw, io, trace.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trace/trace.h"

namespace vh::plot {

/// How the chosen columns are spread over the stacked panels.
enum class Panels {
    ByUnit,     //!< one panel per unit, in order of first appearance
    PerColumn,  //!< one panel per column
    Single,     //!< all columns in one panel
};

/// What to plot and how big.
struct PlotOptions {
    std::vector<std::string> columns;  //!< names or patterns (see selectColumns()); empty plots every column but time
    std::string title;                 //!< text above the panels; empty uses the picture's file name without extension
    int width = 1200;                  //!< [px] picture width
    int height = 800;                  //!< [px] picture height
    Panels panels = Panels::ByUnit;    //!< how columns are grouped into panels
};

/// Draws the chosen columns of `trace` against its first column and writes a PNG to `path`, whole
/// or not at all. Throws std::invalid_argument naming `path` for a trace without rows, an unknown
/// column (listing those there are), or a size the panels do not fit in, and std::runtime_error
/// when the file cannot be written.
void plotPng(const Trace& trace, const PlotOptions& options, const std::filesystem::path& path);

}  // namespace vh::plot
