/*
 * Renders the probe's mesh, posed without a host, and judges each call by its return value and by
 * the files it leaves in a sandbox directory. An empty optional means success and a held string
 * describes the failure. Pictures are read back through summarise, which checks size and ink
 * rather than exact pixels.
 */
#include <gtest/gtest.h>

#include "png_summary.h"
#include "render/render.h"
#include "sandbox.h"
#include "tessaron_probe.h"

namespace {

/// The probe's mesh deployed, as the reference pose places it.
vh::mesh::Mesh deployedProbe() { return vh::mesh::posed(tessaron::buildMesh(), tessaron::referencePose({1, 1, 0})); }

TEST(Render, ContactSheetsAndFrameFilesFollowTheirLayout) {
    vh::test::Sandbox dir;
    const auto stowed = tessaron::buildMesh();
    std::vector<vh::render::Frame> frames;
    for (const double state : {0.0, 0.25, 0.5, 0.75, 1.0})
        frames.push_back(
            {"arrays " + std::to_string(state), vh::mesh::posed(stowed, tessaron::referencePose({0, state, 0}))});

    vh::render::SheetOptions sheet;
    sheet.columns = 3;
    sheet.cellWidth = 200;
    sheet.cellHeight = 150;
    ASSERT_EQ(vh::render::renderContactSheet(frames, sheet, dir.path() / "sheet.png"), std::nullopt);
    const meshtest::PngSummary s = meshtest::summarise(dir.path() / "sheet.png");
    EXPECT_EQ(s.width, 3 * 200) << "three columns";
    // Five frames in three columns fill two rows, 2 * 150 = 300 px, so the two strict bounds allow
    // a header of 1 to 149 px.
    EXPECT_GT(s.height, 2 * 150) << "two rows of cells for five frames, and a header above them";
    EXPECT_LT(s.height, 3 * 150) << "not a third row";
    EXPECT_GT(s.inkedFraction, 0.05);

    vh::render::PictureOptions options;
    options.width = 160;
    options.height = 120;
    ASSERT_EQ(vh::render::renderFrames(frames, options, dir.path() / "frames", "arrays"), std::nullopt);
    // Frame numbers start at 0 with four digits; the literal "000" fits only while i is a single
    // digit.
    for (int i = 0; i < 5; ++i) {
        const auto file = dir.path() / "frames" / ("arrays_000" + std::to_string(i) + ".png");
        // An unreadable file gives width 0, so a missing frame fails here too.
        EXPECT_EQ(meshtest::summarise(file).width, 160) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "frames" / "arrays_0005.png"));
}

TEST(Render, RefusesWhatItCannotDrawWithoutWritingAFile) {
    vh::test::Sandbox dir;
    vh::render::PictureOptions tooSmall;
    tooSmall.width = 10;
    const auto file = dir.path() / "small.png";
    const auto error = vh::render::renderPng(deployedProbe(), tooSmall, file);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("small.png"), std::string::npos) << *error;
    EXPECT_NE(vh::render::renderPng(deployedProbe(), {}, dir.path() / "absent" / "x.png"), std::nullopt);
    EXPECT_NE(vh::render::renderContactSheet({}, {}, dir.path() / "empty.png"), std::nullopt);
    // Counts entries after all three refusals, so a partial picture or a newly created "absent"
    // folder would show up.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

}  // namespace
