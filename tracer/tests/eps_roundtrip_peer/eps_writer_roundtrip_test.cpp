// Our own EPS writer's files read back by the interpreter: the page renders like
// Ghostscript's rendering of the same EPS, and every spot layer arrives as a
// Separation named as in the file, with the same tiffsep plates.
#include "tracer/eps_writer.h"
#include "tracer/layers.h"
#include "tracer/postscript/eps_import.h"

#include "../postscript_peer/peer_tools.h"
#include "rect_paths.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace eps_peer;
namespace fs = std::filesystem;

using tracer::testing::rect;

// Artwork, a white-ink and a gloss layer and a cut line, as a print-and-cut job has them.
tracer::Scene layered_scene()
{
    tracer::Scene scene;
    scene.page_size = {400, 300};
    tracer::SceneShape art;
    art.rings = {rect(50, 50, 350, 250), rect(120, 100, 280, 200)};
    art.even_odd = true;
    art.fill = tracer::SceneColour::rgb(255, 128, 0);
    scene.shapes.push_back(art);
    scene.ink_layers.push_back(*tracer::new_ink_layer({rect(60, 60, 200, 240)}, {}, false));
    scene.ink_layers.push_back(*tracer::new_ink_layer({rect(210, 60, 340, 240)}, {}, true));
    scene.cut_layers.push_back(*tracer::new_cut_layer(tracer::kCutContour, {rect(40, 40, 360, 260)}));
    return scene;
}

class EpsWriterRoundTrip : public PeerFolderTest {
protected:
    EpsWriterRoundTrip() : PeerFolderTest({"gs", "pdftoppm", "qpdf"}, "kl-eps-roundtrip") {}

    std::set<std::string> plates(const std::string& name, const fs::path& input)
    {
        return eps_peer::separation_plates(dir_ / ("plates-" + name), input);
    }
};

TEST_F(EpsWriterRoundTrip, LayeredJobReadsBackWithItsSpotLayers)
{
    const auto eps = tracer::write_scene_eps_at(layered_scene(), "round trip", 0);
    ASSERT_TRUE(eps) << eps.error().message;
    auto page = tracer::postscript::interpret_eps(*eps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->spot_colours, (std::vector<std::string>{"RUR_White", "RUR_Gloss", "CutContour"}));

    expect_same_rendering(dir_, "layered", *eps);
    write_file(dir_ / "layered-page.pdf", page->document.write_bytes().value());
    const auto ours = plates("ours", dir_ / "layered-page.pdf");
    const auto theirs = plates("gs", dir_ / "layered.eps");
    EXPECT_EQ(ours, theirs);
    for (const char* plate : {"p(RUR_White).tif", "p(RUR_Gloss).tif", "p(CutContour).tif"})
        EXPECT_TRUE(ours.contains(plate)) << plate;
}

// A photo-like raster with hard edges, placed scaled and with a clip, as the
// writer's image blocks carry it (ASCII85 and Flate).
tracer::Scene image_scene()
{
    auto raster = std::make_shared<tracer::RgbaRaster>();
    raster->width = 60;
    raster->height = 40;
    for (std::uint32_t y = 0; y < raster->height; ++y)
        for (std::uint32_t x = 0; x < raster->width; ++x) {
            const bool block = (x / 10 + y / 10) % 2 == 0;
            raster->data.insert(raster->data.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 6),
                                                     static_cast<std::uint8_t>(block ? 220 : 30), 255});
        }
    auto image = std::make_shared<tracer::ShapeImage>();
    image->pixels = raster;
    image->width = 240;
    image->height = 160;
    image->transform = {1, 0, 0, 1, 30, 40};
    tracer::Scene scene;
    scene.page_size = {300, 240};
    tracer::SceneShape shape;
    shape.image = image;
    shape.rings = {rect(30, 40, 270, 200)};
    scene.shapes.push_back(shape);
    return scene;
}

TEST_F(EpsWriterRoundTrip, ImageBlocksRenderLikeGhostscript)
{
    const auto eps = tracer::write_scene_eps_at(image_scene(), "image", 0);
    ASSERT_TRUE(eps) << eps.error().message;
    ASSERT_NE(eps->find("/ASCII85Decode filter /FlateDecode filter"), std::string::npos);
    auto page = tracer::postscript::interpret_eps(*eps);
    ASSERT_TRUE(page) << page.error().message;
    expect_same_rendering(dir_, "image", *eps);
}

} // namespace
