/*
 * Pins down the builders of ink and cut layers, the spot colours they use, and the two functions
 * that flatten shapes or layers into lists. The spot colours are checked against literal values
 * first, since the layer tests then compare with spot_colour_by_name instead of repeating the
 * numbers. Small triangles serve as outlines, and their x offset tells one ring from another where
 * order matters.
 */
#include "tracer/layers.h"

#include <gtest/gtest.h>

namespace {

using namespace tracer;

// The edge back to the start is not stored: the path has two segments and ends at (x, 1).
ScenePath tri(double x)
{
    ScenePath p;
    p.start = {x, 0};
    p.segments = {PathSegment::line({x + 1, 0}), PathSegment::line({x, 1})};
    return p;
}

struct SpotCase {
    std::string name;
    std::array<float, 4> cmyk;
    std::array<std::uint8_t, 3> rgb;
};

TEST(SpotColours, KnownNamesAndExactByteComparison)
{
    // A name that is not recognised still gives a spot colour: it keeps its own text, even when
    // empty, and falls back to full black.
    const SpotCase cases[] = {
        {"CutContour", {0, 1, 0, 0}, {236, 0, 140}},
        {"PerfCutContour", {0, 0.6f, 1, 0}, {255, 120, 0}},
        {"RUR_White", {0.25f, 0, 0, 0}, {235, 245, 255}},
        {"RUR_Gloss", {0, 0, 0.25f, 0}, {120, 205, 255}},
        {"cutcontour", {0, 0, 0, 1}, {0, 0, 0}}, // case matters
        {"CutContour ", {0, 0, 0, 1}, {0, 0, 0}},
        {"", {0, 0, 0, 1}, {0, 0, 0}},
    };
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneColour colour = spot_colour_by_name(c.name);
        ASSERT_TRUE(colour.is_spot());
        EXPECT_EQ(colour.as_spot().name, c.name);
        EXPECT_EQ(colour.as_spot().cmyk, c.cmyk);
        EXPECT_EQ(colour.as_spot().rgb, c.rgb);
    }
}

TEST(InkLayer, OneEvenOddShapeWithBothListsInOrder)
{
    // The first list decides: with no ring in it there is no layer, although the second list has
    // one.
    EXPECT_FALSE(new_ink_layer({}, {tri(0)}, false).has_value());

    for (bool gloss : {false, true}) {
        const auto layer = new_ink_layer({tri(0), tri(1)}, {tri(2)}, gloss);
        ASSERT_TRUE(layer.has_value());
        ASSERT_EQ(layer->shapes.size(), 1u);
        const SceneShape& s = layer->shapes[0];
        // With all rings in one even-odd shape, a ring of the second list lying inside one of the
        // first cuts a hole.
        EXPECT_EQ(s.rings, (std::vector<ScenePath>{tri(0), tri(1), tri(2)}));
        EXPECT_TRUE(s.even_odd);
        EXPECT_FALSE(s.open);
        EXPECT_FALSE(s.stroke || s.clip || s.image || s.gradient);
        EXPECT_EQ(s.fill, spot_colour_by_name(gloss ? "RUR_Gloss" : "RUR_White"));
        EXPECT_EQ(layer->gloss != 0, gloss);
    }
}

TEST(CutLayer, ThirdPixelSpotStrokeWithRoundJoins)
{
    EXPECT_FALSE(new_cut_layer("CutContour", {}).has_value());
    const auto cut = new_cut_layer("PerfCutContour", {tri(0)});
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->fill.has_value());
    ASSERT_TRUE(cut->stroke.has_value());
    EXPECT_EQ(cut->stroke->colour, spot_colour_by_name("PerfCutContour"));
    // Compared exactly, so the width must be the double nearest to 1/3.
    EXPECT_EQ(cut->stroke->width, 0.3333333333333333);
    EXPECT_TRUE(cut->stroke->round_join);
    EXPECT_FALSE(cut->even_odd || cut->open);
}

TEST(SceneImages, PlacementsPrescaleByTheRasterResolution)
{
    auto raster = std::make_shared<RgbaRaster>(RgbaRaster{4, 2, tracer::FreshBytes(32, 0)});
    SceneShape with_raster;
    with_raster.image = std::make_shared<ShapeImage>(ShapeImage{"", {1, 2, 3, 4, 5, 6}, raster, 8, 1});
    SceneShape without_raster;
    without_raster.image = std::make_shared<ShapeImage>(ShapeImage{"data:", {1, 0, 0, 1, 0, 0}, nullptr, 8, 1});
    SceneShape plain;

    EXPECT_TRUE(collect_scene_images({}).empty());
    // A shape without an image and an image without pixels are both skipped.
    const auto placements = collect_scene_images({plain, without_raster, with_raster});
    ASSERT_EQ(placements.size(), 1u);
    const ImagePlacement& p = placements[0];
    EXPECT_EQ(p.image, with_raster.image);
    // gx = 8 / 4 = 2, gy = 1 / 2 = 0.5
    EXPECT_EQ(p.a, 2.0);
    // gx multiplies a and b (2 * 2 = 4), gy multiplies c and d (3 * 0.5 = 1.5); the offset e, f
    // passes through.
    EXPECT_EQ(p.b, 4.0);
    EXPECT_EQ(p.c, 1.5);
    EXPECT_EQ(p.d, 2.0);
    EXPECT_EQ(p.e, 5.0);
    EXPECT_EQ(p.f, 6.0);
}

TEST(InkLayerEntries, LayerByLayerInShapeOrder)
{
    InkLayer white = *new_ink_layer({tri(0)}, {}, false);
    InkLayer gloss = *new_ink_layer({tri(1)}, {}, true);
    gloss.gloss = 7; // any non-zero value is gloss
    gloss.shapes.push_back(gloss.shapes[0]);
    InkLayer empty;
    const std::vector<InkLayer> layers = {white, empty, gloss};
    const auto entries = ink_layer_entries(layers);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].spot_name, "RUR_White");
    // Entries point into the caller's layers, so that vector must outlive them.
    EXPECT_EQ(entries[0].shape, &layers[0].shapes[0]);
    EXPECT_EQ(entries[1].spot_name, "RUR_Gloss");
    EXPECT_EQ(entries[2].shape, &layers[2].shapes[1]);
}

} // namespace
