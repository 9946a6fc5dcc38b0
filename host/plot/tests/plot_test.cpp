/*
 * Plots traces to PNG files and judges the result from the files, not from the drawing calls.
 * readHeader takes the size from the raw bytes, while decode loads the pixels into a Picture,
 * whose counts of ink, colours and near matches show that something was drawn without comparing
 * against a stored image. Relative names such as run.png land in the Sandbox's directory, so a
 * Sandbox has to exist before plotPng is called. The last two tests cover refusals: the error's
 * type and text, and what is left in the directory.
 */
#include "plot/plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "plot/tests/example_trace.h"
#include "test_support.h"

namespace vh::plot {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;
using vh::test::Sandbox;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Compared with pixels whose top byte decode has cleared, so it carries no alpha.
constexpr std::uint32_t kWhite = 0xffffff;
constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kFirstColour = 0x1f77b4;  // the palette's blue, given to the first column
constexpr int kColourTolerance = 40;              // per channel, for pixels of a line partly covered
constexpr double kMinInk = 0.01;                  // fraction of pixels that are not white in any real plot

/// The pixels of a PNG file, 0xRRGGBB each, read with cairo.
struct Picture {
    int width = 0;                      //!< [px]
    int height = 0;                     //!< [px]
    std::vector<std::uint32_t> pixels;  //!< row after row

    /// Pixels that are not white.
    std::size_t ink() const {
        std::size_t n = 0;
        for (auto p : pixels) n += p != kWhite;
        return n;
    }
    /// Different colours, antialiasing shades included.
    std::size_t colours() const {
        // One flag for each of the 16,777,216 possible 24-bit colours. The pixel value is the
        // index, so it must stay below 2^24, which the mask in decode ensures.
        std::vector<bool> seen(std::size_t{1} << 24);
        std::size_t n = 0;
        for (auto p : pixels) {
            // Counted before it is marked, so a colour adds one at its first pixel and nothing
            // afterwards.
            n += !seen[p];
            seen[p] = true;
        }
        return n;
    }
    /// Pixels close to `rgb`, as along a line drawn in it.
    std::size_t near(std::uint32_t rgb) const {
        // Returns a signed int because the difference of two channels may be negative; unsigned
        // values would wrap around.
        const auto channel = [](std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xffu); };
        std::size_t n = 0;
        for (auto p : pixels) {
            // The largest difference of the three channels decides. For the palette's blue, a
            // pixel blended with 15 % white is about 34 off in red and counts; one blended half
            // and half is 112 off and does not.
            int distance = 0;
            for (int shift : {0, 8, 16})
                distance = std::max(distance, std::abs(channel(p, shift) - channel(rgb, shift)));
            n += distance <= kColourTolerance;
        }
        return n;
    }
};

/// Frees cairo's and fontconfig's caches once all tests are done, which leak checkers would
/// otherwise report.
class CairoCaches : public ::testing::Environment {
public:
    // cairo goes first because its font caches hold fontconfig objects, which must be released
    // before FcFini. No cairo object may still be alive here, so decode destroys its surface.
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
// Registers the environment during static initialisation, before the tests run. GoogleTest owns
// and deletes the object; the pointer exists just to have something to initialise.
[[maybe_unused]] const auto* const kCairoCaches = ::testing::AddGlobalTestEnvironment(new CairoCaches);

// Reads a PNG into a Picture. An unreadable file gives 0 x 0 without pixels, which the callers'
// checks then fail on. cairo returns an error surface rather than null, so destroying it is valid
// in both cases.
Picture decode(const fs::path& file) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    Picture out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        out.width = cairo_image_surface_get_width(s);
        out.height = cairo_image_surface_get_height(s);
        // Rows may be padded, so the stride in bytes, not the width, leads from one row to the
        // next.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < out.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // cairo keeps a pixel as one native-endian 32-bit value with alpha or an unused byte
            // on top; the mask leaves 0xRRGGBB on any byte order.
            for (int x = 0; x < out.width; ++x) out.pixels.push_back(row[x] & 0xffffffu);
        }
    }
    cairo_surface_destroy(s);
    return out;
}

/// Signature and the width and height from the IHDR chunk, read from the bytes themselves.
struct PngHeader {
    bool signature = false;    //!< the eight bytes every PNG starts with
    std::uint32_t width = 0;   //!< [px]
    std::uint32_t height = 0;  //!< [px]
};

PngHeader readHeader(const fs::path& file) {
    // Covers the signature (8 bytes), the chunk's length and type (4 each), the width and the
    // height (4 each). Zero-filled, so a missing file yields no signature and a size of 0.
    std::array<unsigned char, 24> bytes{};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    // PNG integers are big-endian: 00 00 04 b0 is 4 * 256 + 176 = 1200. Each byte is widened
    // first, as shifting a promoted int by 24 could reach its sign bit.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
               std::uint32_t{bytes[at + 3]};
    };
    PngHeader h;
    h.signature = std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()) &&
                  std::string(bytes.begin() + 12, bytes.begin() + 16) == "IHDR";
    h.width = be32(16);
    h.height = be32(20);
    return h;
}

// Builds a small trace; each row lists the time, the spin and the tank, in the order of the names
// below.
Trace traceOf(std::initializer_list<std::initializer_list<double>> rows) {
    Trace trace({"t[s]", "wz[rad/s]", "main_tank[kg]"});
    for (const auto& r : rows) trace.append(r);
    return trace;
}

TEST(PlotTest, APictureHasTheAskedSizeAndShowsTheData) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{1200, 800}, {640, 480}, {400, 1000}, {2400, 1600}};
    const Trace trace = test::exampleTrace();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A new directory per case, so that no picture of an earlier size can be mistaken for this
        // one.
        Sandbox sandbox;
        PlotOptions options;
        options.width = c.width;
        options.height = c.height;
        plotPng(trace, options, "run.png");
        const PngHeader header = readHeader("run.png");
        EXPECT_TRUE(header.signature);
        EXPECT_EQ(header.width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(header.height, static_cast<std::uint32_t>(c.height));
        const Picture picture = decode("run.png");
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        // At 1200 x 800 this asks for more than 9600 pixels that are not white.
        EXPECT_GT(static_cast<double>(picture.ink()), kMinInk * static_cast<double>(picture.pixels.size()));
        EXPECT_GT(picture.colours(), 20u);
        EXPECT_GT(picture.near(kFirstColour), 100u);
        EXPECT_EQ(fs::directory_iterator(sandbox.path())->path().filename(), "run.png");
    }
}

TEST(PlotTest, TheDefaultSizeIs1200By800) {
    Sandbox sandbox;
    plotPng(test::exampleTrace(), {}, "run.png");
    const PngHeader header = readHeader("run.png");
    EXPECT_EQ(header.width, 1200u);
    EXPECT_EQ(header.height, 800u);
}

TEST(PlotTest, EveryLayoutDrawsEveryChosenColumn) {
    struct Case {
        Panels panels;
        std::vector<std::string> columns;
    };
    // An empty list selects every column, "w*" matches the three rates, and "P1" finds "P1[kg]"
    // without its unit. The first colour goes to the first column chosen, so the same check fits
    // all cases; even wx, constantly zero, draws a long flat line.
    const Case cases[] = {
        {Panels::ByUnit, {}},
        {Panels::PerColumn, {"w*", "P1"}},
        {Panels::Single, {"ARRAYS", "ARRAYSROT"}},
        {Panels::ByUnit, {"wz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.columns));
        Sandbox sandbox;
        PlotOptions options;
        options.columns = c.columns;
        options.panels = c.panels;
        plotPng(test::exampleTrace(), options, "run.png");
        const Picture picture = decode("run.png");
        EXPECT_GT(picture.near(kFirstColour), 100u);
    }
}

TEST(PlotTest, AwkwardDataStillMakesAPlot) {
    struct Case {
        std::string name;
        Trace trace;
    };
    // Each case strains the step from values to axes: constant columns have a range of zero width,
    // the largest doubles have a range that overflows to infinity, and 5e-324 is the smallest
    // positive double. Near 1e9 doubles lie about 1.2e-7 apart, so a range of 1e-6 holds only some
    // eight of them.
    const Case cases[] = {
        {"constant columns", traceOf({{0, 0, 570}, {1, 0, 570}, {2, 0, 570}})},
        {"NaN and infinities",
         traceOf({{0, 0.1, 570}, {1, kNaN, 569}, {2, 0.3, kInf}, {3, -kInf, 568}, {4, 0.2, 567}})},
        {"a single row", traceOf({{5, 0.2, 570}})},
        {"a single finite point between gaps", traceOf({{0, kNaN, 570}, {1, 0.5, 570}, {2, kNaN, 570}})},
        {"no finite value in a column", traceOf({{0, kNaN, 570}, {1, kNaN, 569}})},
        {"non-finite times", traceOf({{kNaN, 1, 1}, {0, 1, 2}, {kInf, 3, 3}, {1, 2, 4}})},
        {"the largest doubles", traceOf({{0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()},
                                         {1, -std::numeric_limits<double>::max(), 1e300}})},
        {"subnormal values", traceOf({{0, 5e-324, 1e-310}, {1, 1e-323, 1e-310}})},
        {"a range far below the values", traceOf({{0, 1e9, 570}, {1, 1e9 + 1e-6, 570 + 1e-9}})},
        {"time running backwards", traceOf({{3, 0.1, 570}, {2, 0.2, 569}, {1, 0.3, 568}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        plotPng(c.trace, {}, "run.png");
        const Picture picture = decode("run.png");
        ASSERT_EQ(picture.width, 1200);
        // The line's own colour is not asked for, because a column without finite values has no
        // line; axes and labels must still appear.
        EXPECT_GT(picture.colours(), 10u);
        EXPECT_GT(static_cast<double>(picture.ink()), kMinInk * static_cast<double>(picture.pixels.size()));
    }
}

TEST(PlotTest, BadRequestsAreRefusedByNameAndWriteNothing) {
    struct Case {
        std::string name;     //!< what is wrong
        Trace trace;          //!< what to plot
        PlotOptions options;  //!< how
        std::string message;  //!< part of the error
    };
    PlotOptions unknown, glob, time, tiny, huge, crowded;
    // One valid name beside the unknown one shows that a single bad name refuses the whole
    // request.
    unknown.columns = {"wz", "wq"};
    glob.columns = {"q*"};
    time.columns = {"t"};
    // The side left alone keeps its default, hence 100 x 800 here and 1200 x 100000 for the next.
    tiny.width = 100;
    huge.height = 100000;
    crowded.panels = Panels::PerColumn;
    crowded.height = 300;
    Trace wide({"t[s]", "a", "b", "c", "d", "e", "f"});
    wide.append({0, 1, 2, 3, 4, 5, 6});
    Trace timeOnly({"t[s]"});
    timeOnly.append({0});
    const Case cases[] = {
        {"no rows", Trace({"t[s]", "wz[rad/s]"}), {}, "'run.png': the trace has no rows"},
        {"no column but time", timeOnly, {}, "no column besides the time 't[s]'"},
        {"an unknown column", test::exampleTrace(), unknown,
         "'run.png': unknown column 'wq' (columns: ARRAYS, ARRAYSROT, wx[rad/s], wy[rad/s], wz[rad/s], P1[kg])"},
        {"a pattern matching nothing", test::exampleTrace(), glob, "no column matches 'q*'"},
        {"the time column", test::exampleTrace(), time, "'t' is the time axis"},
        {"too small a picture", test::exampleTrace(), tiny, "100 x 800 px"},
        {"too big a picture", test::exampleTrace(), huge, "1200 x 100000 px"},
        {"too many panels", wide, crowded, "6 panels do not fit in 300 px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        EXPECT_THAT([&] { plotPng(c.trace, c.options, "run.png"); },
                    ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
        // An empty directory rules out a partial picture as well as a leftover temporary file.
        EXPECT_TRUE(fs::is_empty(sandbox.path()));
    }
}

TEST(PlotTest, AFailedPlotKeepsTheOlderPicture) {
    Sandbox sandbox;
    plotPng(test::exampleTrace(), {}, "run.png");
    const auto before = fs::file_size("run.png");
    PlotOptions unknown;
    unknown.columns = {"nope"};
    EXPECT_THAT([&] { plotPng(test::exampleTrace(), unknown, "run.png"); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("'run.png': unknown column")));
    // The request itself is valid here and the writing fails, as the directory does not exist;
    // hence runtime_error instead of invalid_argument.
    EXPECT_THAT([] { plotPng(test::exampleTrace(), {}, "missing/run.png"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("missing/run.png")));
    EXPECT_EQ(fs::file_size("run.png"), before);
    // One entry means that neither failure left a file behind and that the missing directory was
    // not created.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vh::plot
