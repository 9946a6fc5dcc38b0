// tessaron_pictures: draws the QELT_Tessaron mesh posed by the reference pose,
// stowed and deployed, from several sides, plus the arrays animation as a
// contact sheet and as one picture per frame.
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"
#include "render/render.h"
#include "tessaron_probe.h"

namespace {

/// Text printed for --help.
constexpr std::string_view kUsage =
    "usage: tessaron_pictures --mesh FILE --output-dir DIR\n"
    "\n"
    "Reads the probe's mesh, poses it with the reference pose of its animations and\n"
    "writes PNG pictures into DIR: stowed_*.png, unfolded_*.png, deployed_*.png and\n"
    "rotated_*.png for the front, side, top and oblique views, arrays_sheet.png\n"
    "with the arrays animation from state 0 to 1, and frames/arrays_NNNN.png with\n"
    "one picture per state of that animation.\n"
    "\n"
    "options:\n"
    "  --mesh FILE       mesh in the VHMESH format\n"
    "  --output-dir DIR  where the pictures go (created if missing)\n"
    "  --help            show this text\n";

/// Exit status for a bad command line.
constexpr int kUsageError = 2;
/// States of the arrays animation on the contact sheet and in the frame directory: the unfolding,
/// its end, the start of the swing, and the swing.
constexpr std::array<double, 12> kSheetStates{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.55, 0.65, 0.75, 0.85, 0.95, 1.0};

/// Legend of the probe's three parts.
std::vector<vh::render::LegendEntry> legend() {
    return {
        {"body", {0.86, 0.69, 0.30}, {tessaron::kBodyGroups.begin(), tessaron::kBodyGroups.end()}},
        {"MAG", {0.90, 0.90, 0.95}, {tessaron::kMag}},
        {"arrays", {0.20, 0.32, 0.78}, {tessaron::kArrayGroups.begin(), tessaron::kArrayGroups.end()}},
    };
}

/// A named pose of the probe's three animations.
struct Pose {
    std::string_view name;             //!< file name prefix
    std::string_view title;            //!< headline of its pictures
    tessaron::AnimationStates states;  //!< animation states
};

/// Parses the command line and writes the pictures.
int run(int argc, char** argv) {
    std::string meshPath, outDir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if ((arg == "--mesh" || arg == "--output-dir") && i + 1 < argc) {
            (arg == "--mesh" ? meshPath : outDir) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "tessaron_pictures: unexpected argument '%s'\n\n%s", argv[i], kUsage.data());
        return kUsageError;
    }
    if (meshPath.empty() || outDir.empty()) {
        std::fprintf(stderr, "tessaron_pictures: --mesh and --output-dir are required\n\n%s", kUsage.data());
        return kUsageError;
    }
    auto read = vh::mesh::readMesh(meshPath);
    if (const auto* error = std::get_if<vh::mesh::MeshError>(&read)) {
        std::fprintf(stderr, "tessaron_pictures: %s\n", error->describe().c_str());
        return 1;
    }
    const auto& mesh = std::get<vh::mesh::Mesh>(read);
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "tessaron_pictures: %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }

    const std::vector<Pose> poses{
        {"stowed", "QELT_Tessaron stowed", {0.0, 0.0, 0.0}},
        {"unfolded", "QELT_Tessaron, arrays unfolded (arrays 0.5)", {0.0, 0.5, 0.0}},
        {"deployed", "QELT_Tessaron deployed (MAG 1, arrays 1)", {1.0, 1.0, 0.0}},
        {"rotated", "QELT_Tessaron deployed, arrays rotated (arrays rotation 1)", {1.0, 1.0, 1.0}},
    };
    const std::vector<std::pair<vh::render::View, std::string_view>> views{
        {vh::render::View::Front, "front"},
        {vh::render::View::Side, "side"},
        {vh::render::View::Top, "top"},
        {vh::render::View::Oblique, "oblique"},
    };
    const std::filesystem::path dir(outDir);
    for (const Pose& pose : poses) {
        const auto posed = vh::mesh::posed(mesh, tessaron::referencePose(pose.states));
        for (const auto& [view, viewName] : views) {
            vh::render::PictureOptions options;
            options.view = view;
            options.title = std::string(pose.title);
            options.legend = legend();
            const auto file = dir / (std::string(pose.name) + "_" + std::string(viewName) + ".png");
            if (const auto error = vh::render::renderPng(posed, options, file)) {
                std::fprintf(stderr, "tessaron_pictures: %s\n", error->c_str());
                return 1;
            }
        }
    }

    std::vector<vh::render::Frame> frames;
    for (const double state : kSheetStates) {
        char caption[32];
        std::snprintf(caption, sizeof caption, "arrays %.2f", state);
        frames.push_back({caption, vh::mesh::posed(mesh, tessaron::referencePose({0.0, state, 0.0}))});
    }
    vh::render::SheetOptions sheet;
    sheet.title = "QELT_Tessaron arrays animation, state 0 to 1";
    sheet.legend = legend();
    if (const auto error = vh::render::renderContactSheet(frames, sheet, dir / "arrays_sheet.png")) {
        std::fprintf(stderr, "tessaron_pictures: %s\n", error->c_str());
        return 1;
    }
    vh::render::PictureOptions frameOptions;
    frameOptions.title = "QELT_Tessaron";
    frameOptions.legend = legend();
    if (const auto error = vh::render::renderFrames(frames, frameOptions, dir / "frames", "arrays")) {
        std::fprintf(stderr, "tessaron_pictures: %s\n", error->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Out of memory, say: a message and a failure rather than an end without a word.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaron_pictures: %s\n", e.what());
        return 1;
    }
}
