// Reading a PNG back to check what a picture holds, without comparing pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>

namespace meshtest {

/// Size of a PNG file and how much of it is drawn on.
struct PngSummary {
    int width{0};               //!< [px]
    int height{0};              //!< [px]
    std::size_t colours{0};     //!< distinct pixel values
    double inkedFraction{0.0};  //!< share of pixels that differ from the top-left (background) pixel
};

/// Reads a PNG back with cairo and summarises it; width 0 when it cannot be read.
inline PngSummary summarise(const std::filesystem::path& path) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
        cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
    PngSummary s;
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return s;
    s.width = cairo_image_surface_get_width(image.get());
    s.height = cairo_image_surface_get_height(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    std::set<std::uint32_t> colours;
    std::size_t inked = 0;
    const auto pixel = [&](int x, int y) {
        const unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    };
    const std::uint32_t background = pixel(0, 0);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const std::uint32_t c = pixel(x, y);
            colours.insert(c);
            if (c != background) ++inked;
        }
    s.colours = colours.size();
    s.inkedFraction = static_cast<double>(inked) / (static_cast<double>(s.width) * s.height);
    return s;
}

}  // namespace meshtest
