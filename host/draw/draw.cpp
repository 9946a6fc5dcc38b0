/*
 * Text is measured and drawn in whatever font the cairo context currently has, so setFont() has to
 * run before textWidth(), drawText() or the cairo form of fitText(). That form only supplies
 * textWidth() as the measure for the generic one. niceStep() is plain arithmetic and needs no
 * context.
 */
#include "draw/draw.h"

#include <cmath>
#include <utility>

namespace vh::draw {
namespace {
constexpr double kRoundTo1 = 1.4142135623730951;  //!< nearest: mantissas below sqrt(1 * 2) round to 1
constexpr double kRoundTo2 = 3.1622776601683795;  //!< below sqrt(2 * 5) to 2
constexpr double kRoundTo5 = 7.0710678118654755;  //!< below sqrt(5 * 10) to 5, and above to 10
}  // namespace

void setColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void setFont(cairo_t* cr, const char* face, double size, bool bold) {
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double textWidth(cairo_t* cr, std::string_view s) {
    // Cairo needs a zero-terminated string, which a string_view need not be.
    const std::string text(s);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

void drawText(cairo_t* cr, std::string_view s, double x, double y, double alignX, Anchor anchor) {
    const std::string text(s);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // y_bearing is negative for ink above the baseline: with a bearing of -8 and a height of 10
    // the ink's middle lies 3 above it, so the baseline goes to y + 3.
    const double baseline = anchor == Anchor::Baseline ? y : y - (e.y_bearing + e.height / 2);
    cairo_move_to(cr, x - e.x_advance * alignX, baseline);
    cairo_show_text(cr, text.c_str());
}

std::string fitText(std::string s, double room, const std::function<double(std::string_view)>& width) {
    constexpr std::string_view kEllipsis = "\u2026";
    if (width(s) <= room) return s;
    while (!s.empty()) {
        s.pop_back();
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0u) == 0x80u) s.pop_back();  // UTF-8 tail
        if (width(s + std::string(kEllipsis)) <= room) break;
    }
    return s + std::string(kEllipsis);
}

std::string fitText(cairo_t* cr, std::string s, double room) {
    return fitText(std::move(s), room, [cr](std::string_view text) { return textWidth(cr, text); });
}

double niceStep(double raw, Rounding rounding) {
    if (!(raw > 0) || !std::isfinite(raw)) return 1.0;
    const double base = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / base;
    double m = 10.0;
    if (rounding == Rounding::Nearest) {
        // Rounding on a log scale keeps the tick count as near the target above as below it.
        m = f < kRoundTo1 ? 1.0 : f < kRoundTo2 ? 2.0 : f < kRoundTo5 ? 5.0 : 10.0;
    } else {
        // Runs downwards so that the last match is the smallest step: 0.3 has base 0.1, passes
        // 0.5, fails 0.2 and gives 0.5. Without a match m stays 10.
        for (const double step : {5.0, 2.0, 1.0})
            if (raw <= step * base) m = step;
    }
    const double nice = m * base;
    // Near the limits of double the product can overflow or vanish; raw itself is then the step.
    return std::isfinite(nice) && nice > 0 ? nice : raw;
}

}  // namespace vh::draw
