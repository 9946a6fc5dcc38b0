#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "render/render.h"
#include "tessaron_probe.h"
#include "scratch_dir.h"

/// LeakSanitizer reads this: fontconfig, which cairo's text calls load, keeps its caches for the
/// life of the process on purpose, and they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

/// Size of a PNG file and how much of it is drawn on.
struct PngSummary {
    int width{0};               //!< [px]
    int height{0};              //!< [px]
    std::size_t colours{0};     //!< distinct pixel values
    double inkedFraction{0.0};  //!< share of pixels that differ from the top-left (background) pixel
};

/// Reads a PNG back with cairo and summarises it; width 0 when it cannot be read.
PngSummary summarise(const std::filesystem::path& path) {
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

/// The probe's mesh deployed, as the reference pose places it.
vh::mesh::Mesh deployedProbe() {
    return vh::mesh::posed(tessaron::buildMesh(), tessaron::referencePose({1, 1, 0}));
}

TEST(Render, APictureHasTheRequestedSizeAndShowsTheProbe) {
    meshtest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    vh::render::PictureOptions options;
    options.view = vh::render::View::Oblique;
    options.width = 640;
    options.height = 400;
    options.title = "deployed";
    options.legend = {{"arrays", {0.2, 0.3, 0.8}, {4, 5, 6, 7, 11, 12, 13, 14}}};
    const auto file = dir.path() / "probe.png";
    ASSERT_EQ(vh::render::renderPng(deployedProbe(), options, file), std::nullopt);
    const PngSummary s = summarise(file);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 400);
    // Shaded faces, text and axes give many colours; the probe and its wings cover a good part.
    EXPECT_GT(s.colours, 50U);
    EXPECT_GT(s.inkedFraction, 0.08);
}

TEST(Render, ContactSheetsAndFrameFilesFollowTheirLayout) {
    meshtest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto stowed = tessaron::buildMesh();
    std::vector<vh::render::Frame> frames;
    for (const double state : {0.0, 0.25, 0.5, 0.75, 1.0})
        frames.push_back({"arrays " + std::to_string(state), vh::mesh::posed(stowed, tessaron::referencePose({0, state, 0}))});

    vh::render::SheetOptions sheet;
    sheet.columns = 3;
    sheet.cellWidth = 200;
    sheet.cellHeight = 150;
    ASSERT_EQ(vh::render::renderContactSheet(frames, sheet, dir.path() / "sheet.png"), std::nullopt);
    const PngSummary s = summarise(dir.path() / "sheet.png");
    EXPECT_EQ(s.width, 3 * 200) << "three columns";
    EXPECT_GT(s.height, 2 * 150) << "two rows of cells for five frames, and a header above them";
    EXPECT_LT(s.height, 3 * 150) << "not a third row";
    EXPECT_GT(s.inkedFraction, 0.05);

    vh::render::PictureOptions options;
    options.width = 160;
    options.height = 120;
    ASSERT_EQ(vh::render::renderFrames(frames, options, dir.path() / "frames", "arrays"), std::nullopt);
    for (int i = 0; i < 5; ++i) {
        const auto file = dir.path() / "frames" / ("arrays_000" + std::to_string(i) + ".png");
        EXPECT_EQ(summarise(file).width, 160) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "frames" / "arrays_0005.png"));
}

TEST(Render, RefusesWhatItCannotDrawWithoutWritingAFile) {
    meshtest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    vh::render::PictureOptions tooSmall;
    tooSmall.width = 10;
    const auto file = dir.path() / "small.png";
    const auto error = vh::render::renderPng(deployedProbe(), tooSmall, file);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("small.png"), std::string::npos) << *error;
    EXPECT_NE(vh::render::renderPng(deployedProbe(), {}, dir.path() / "absent" / "x.png"), std::nullopt);
    EXPECT_NE(vh::render::renderContactSheet({}, {}, dir.path() / "empty.png"), std::nullopt);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

}  // namespace
