// The drawing kit that plots and mesh pictures share: colours, owners of cairo objects, text
// placed by its alignment, and the 1-2-5 steps of ticks and scale bars.
//
// Room: draw. Uses: nothing.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vh::draw {

/// A colour, each component from 0 to 1.
struct Rgb {
    double r{0.0};  //!< red
    double g{0.0};  //!< green
    double b{0.0};  //!< blue
};

/// Makes `c` the current cairo source.
void setColour(cairo_t* cr, const Rgb& c);

/// Releases cairo objects held by std::unique_ptr.
struct CairoDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;  //!< owns a cairo surface
using Context = std::unique_ptr<cairo_t, CairoDeleter>;          //!< owns a cairo context

/// Selects `face` (whatever fontconfig offers for the name) at `size` [px], upright.
void setFont(cairo_t* cr, const char* face, double size, bool bold = false);
/// [px] advance of `s` in the current font.
double textWidth(cairo_t* cr, std::string_view s);

/// What the y of drawText() stands for.
enum class Anchor {
    Baseline,   //!< the text's baseline
    InkCentre,  //!< the middle of the text's ink, so that labels centre on their tick
};
/// Draws `s` in the current font with its left, centre or right (`alignX` 0, 0.5, 1) at x.
void drawText(cairo_t* cr, std::string_view s, double x, double y, double alignX, Anchor anchor);
/// `s` cut short with an ellipsis so that it is at most `room` wide as `width` measures it.
std::string fitText(std::string s, double room, const std::function<double(std::string_view)>& width);
/// `s` cut short with an ellipsis so that it is at most `room` wide in the current font.
std::string fitText(cairo_t* cr, std::string s, double room);

/// How niceStep() rounds onto the 1-2-5 steps.
enum class Rounding {
    Nearest,  //!< nearest on a log scale: as many ticks too many as too few
    Up,       //!< the smallest step at least as large: never more ticks than asked for
};
/// A step of 1, 2 or 5 times a power of ten for a wanted step `raw`; 1 for a `raw` that is not a
/// positive finite number.
double niceStep(double raw, Rounding rounding);

}  // namespace vh::draw
