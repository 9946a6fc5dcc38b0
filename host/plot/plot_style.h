// Sizes of the plots' parts, shared by their layout and their drawing.
#pragma once

#include <string_view>

namespace vh::plot::style {

// Every length below is in pixels of a picture of kReferenceWidth x kReferenceHeight; other sizes
// scale them all alike so that a small picture is not all text and a big one not all lines.
inline constexpr double kReferenceWidth = 1200.0;  //!< [px]
inline constexpr double kReferenceHeight = 800.0;  //!< [px]
inline constexpr double kMinScale = 0.75;          //!< below this, text gets hard to read
inline constexpr double kMaxScale = 3.0;           //!< above this, text gets needlessly big
inline constexpr int kMinSide = 200;               //!< [px] smallest width or height that holds a panel
inline constexpr int kMaxSide = 16384;             //!< [px] largest width or height (cairo stops at 32767)

inline constexpr char kFontFace[] = "sans-serif";   //!< whatever fontconfig offers for it
inline constexpr double kTitleFont = 20.0;          //!< [px] title text
inline constexpr double kLabelFont = 15.0;          //!< [px] axis labels
inline constexpr double kTickFont = 13.0;           //!< [px] tick labels
inline constexpr double kLegendFont = 13.0;         //!< [px] legend entries
inline constexpr double kMinLabelFont = 10.0;       //!< [px] axis labels shrunk to fit a low panel, whatever the scale
inline constexpr double kMaxLegendShare = 0.3;      //!< of the picture's width, for the legend's entries
inline constexpr double kMargin = 18.0;             //!< [px] around everything
inline constexpr double kTickLength = 5.0;          //!< [px] tick marks, outside the frame
inline constexpr double kTickGap = 4.0;             //!< [px] between a tick mark and its label
inline constexpr double kLabelGap = 10.0;           //!< [px] between tick labels and the axis label
inline constexpr double kPanelGap = 16.0;           //!< [px] between stacked panels
inline constexpr double kLineWidth = 1.6;           //!< [px] data lines
inline constexpr double kDotRadius = 3.0;           //!< [px] points with no neighbour to join
inline constexpr double kSwatchLength = 26.0;       //!< [px] line sample in the legend
inline constexpr double kSwatchWidth = 2.6;         //!< [px] its thickness, bolder than the lines to show the colour
inline constexpr double kLegendPad = 12.0;          //!< [px] between the frame and the legend, and around its text
inline constexpr double kLegendRow = 1.55;          //!< legend line pitch, in legend font sizes
inline constexpr double kMinPanelHeight = 60.0;     //!< [px] a panel lower than this cannot show its ticks
inline constexpr double kMinPlotWidth = 120.0;      //!< [px] narrower than this, the time axis cannot show ticks
inline constexpr double kYTickSpacing = 45.0;       //!< [px] aimed-for distance between value ticks
inline constexpr double kXTickSpacing = 110.0;      //!< [px] aimed-for distance between time ticks
inline constexpr double kTickLabelRoom = 1.6;       //!< time tick labels need this many times their width apart
inline constexpr int kMinTicks = 2;                 //!< fewer ticks give no sense of scale
inline constexpr int kMaxYTicks = 8;                //!< more ticks crowd a tall panel
inline constexpr int kMaxXTicks = 12;               //!< more ticks crowd a wide axis
inline constexpr int kMaxTickCount = 64;            //!< guard against a step far below the range
inline constexpr double kValuePad = 0.05;           //!< fraction of the value range left free above and below
inline constexpr double kFlatRange = 1e-12;         //!< a range below this fraction of the values is constant
inline constexpr double kConstantHalfRange = 0.1;   //!< a constant column is shown +- this fraction of its value
inline constexpr double kScientificAbove = 1e6;     //!< tick values from here up are written as 1.5e6
inline constexpr double kScientificBelow = 1e-3;    //!< and so are those whose largest is below this
inline constexpr int kMaxDecimals = 15;             //!< more digits than a double holds are noise
inline constexpr double kTickEpsilon = 1e-9;        //!< fraction of a step by which a tick may miss the range
inline constexpr std::string_view kNoUnit = "[-]";  //!< value axis label of a panel of pure numbers

}  // namespace vh::plot::style
