// Artwork made into scenes, outlines, shape sets and masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "pdf_fixture.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/layers.h"
#include "tracer/polygon.h"
#include "tracer/svg_writer.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Page 300 x 150 pt (400 x 200 px), trim box inset by 15 pt (20 px).
ImportedArtwork page_with(const std::string& content, const std::string& extra = "")
{
    PdfFixture fixture;
    fixture.page_dict = "<< /Type /Page /MediaBox [0 0 300 150] /TrimBox [15 15 285 135] " + extra + " >>";
    fixture.add_resource("/ColorSpace", "/Cut",
                         fixture.parse("[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]"));
    QPDFObjectHandle form = fixture.stream("0 1 0 rg 0 0 10 10 re f 0 0 1 rg 20 0 10 10 re f",
                                           "<< /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 100 50] >>");
    fixture.add_resource("/XObject", "/Fm0", form);
    fixture.add_resource("/ExtGState", "/Round", fixture.parse("<< /LJ 1 /LC 1 >>"));
    fixture.add_resource("/Pattern", "/T0",
                         fixture.stream("0 0 5 5 re f", "<< /PatternType 1 /PaintType 1 /TilingType 1 "
                                                        "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>"));
    fixture.add_resource("/ExtGState", "/Sharp", fixture.parse("<< /ML 20 >>"));
    fixture.add_resource("/ExtGState", "/Dashed", fixture.parse("<< /D [[20 10] 0] >>"));
    fixture.add_resource("/Pattern", "/Sh0",
                         fixture.parse("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
                                       "/Coords [0 0 300 0] /Function << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>"));
    fixture.contents = {content};
    auto art = import_pdf_bytes(fixture.bytes());
    EXPECT_TRUE(art) << (art ? "" : art.error().message);
    return art ? *art : ImportedArtwork{};
}

const char* kPage = "1 1 1 rg -10 -10 320 170 re f "        // 0 background past the trim box
                    "1 0 0 rg 30 30 60 60 re f "            // 1
                    "/Fm0 Do "                              // 2, 3 one group
                    "/Cut CS 1 SCN 25 25 70 70 re S";       // 4 the file's cut line

} // namespace

TEST(ArtworkScene, MasksExpandOverGroupsAndNoneColorants)
{
    std::vector<ArtworkObject> objects(5);
    objects[1].group = 7;
    objects[2].group = 7;
    objects[3].group = 8;
    objects[4].always_removed = true;
    EXPECT_EQ(expand_removal_mask(objects, {}), (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
    EXPECT_EQ(expand_removal_mask(objects, {0, 0, 1}), (std::vector<std::uint8_t>{0, 1, 1, 0, 1}));
    EXPECT_EQ(expand_removal_mask(objects, {1}), (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
    // A mask byte other than 1 removes nothing.
    EXPECT_EQ(expand_removal_mask(objects, {2, 2, 2, 2, 2}), (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
}

TEST(ArtworkScene, SceneOfTheRemainingObjects)
{
    ImportedArtwork art = page_with(kPage);
    ASSERT_EQ(art.objects.size(), 5u);
    auto scene = artwork_to_scene(art, {0, 0, 1}, true);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->page_size, art.page_size);
    EXPECT_EQ(scene->trim_box, art.trim_box);
    ASSERT_EQ(scene->shapes.size(), 2u); // the group went with its removed member
    EXPECT_EQ(scene->shapes[1].fill, SceneColour::rgb(255, 0, 0));
    ASSERT_EQ(scene->cut_layers.size(), 1u);
    EXPECT_EQ(scene->cut_layers[0].stroke->colour.as_spot().name, "CutContour");
    auto without_cuts = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(without_cuts);
    EXPECT_EQ(without_cuts->shapes.size(), 4u);
    // The scene holds the artwork's own path data, not a copy of it, and a
    // change to either leaves the other as it was.
    const ImportedArtwork before = art;
    const Scene made = *without_cuts;
    for (std::size_t i = 0; i < made.shapes.size(); ++i)
        EXPECT_EQ(made.shapes[i].rings[0].segments.data(), std::as_const(art.objects[i].paths[0].segments).data());
    without_cuts->shapes.edit()[0].rings[0].segments[0] = PathSegment::line({-1, -1});
    EXPECT_EQ(art, before);
    for (ArtworkObject& o : art.objects)
        o.paths[0].segments.push_back(PathSegment::line({-2, -2}));
    EXPECT_EQ(made, *artwork_to_scene(before, {}, false));
    art = before;
    EXPECT_TRUE(without_cuts->cut_layers.empty());
    EXPECT_FALSE(artwork_to_scene(art, {1, 1, 1, 1, 1}, true));

    PreparedLayers layers;
    layers.ink_layers.push_back(*new_ink_layer(scene->shapes[1].rings, {}, true));
    Scene prepared = artwork_prepared_scene(art, {1, 1, 1, 1, 1}, layers, std::nullopt, {50, 60});
    EXPECT_TRUE(prepared.shapes.empty());
    EXPECT_EQ(prepared.ink_layers.size(), 1u);
    EXPECT_EQ(prepared.page_size, (PageSize{50, 60}));
    EXPECT_FALSE(prepared.trim_box);
}

// Given the shapes made with no mask, a scene whose mask removes nothing more
// holds those very shapes; any other is made as without them. Either way it is
// the scene made from the artwork alone.
TEST(ArtworkScene, SceneTakesTheUnmaskedShapesOnlyWhenNothingMoreIsRemoved)
{
    ImportedArtwork art = page_with(kPage);
    ASSERT_EQ(art.objects.size(), 5u);
    const auto page = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(page);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> mask;
        bool cut_lines;
        bool shared;
    };
    const Case cases[] = {
        {"no mask, with the file's cut line", {}, true, true},
        {"a mask of zeros, no cut line", {0, 0, 0, 0, 0}, false, true},
        {"the cut line's own flag only", {0, 0, 0, 0, 1}, false, false},
        {"one shape removed", {0, 1}, true, false},
        {"a group member removed", {0, 0, 1}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plain = artwork_to_scene(art, c.mask, c.cut_lines);
        const auto given = artwork_to_scene(art, c.mask, c.cut_lines, page->shapes);
        ASSERT_EQ(plain.has_value(), given.has_value());
        if (!plain)
            continue;
        EXPECT_EQ(*given, *plain);
        EXPECT_EQ(given->shapes.shares_with(page->shapes), c.shared);
    }
    // Everything removed leaves no scene, as without the shapes.
    EXPECT_FALSE(artwork_to_scene(art, {1, 1, 1, 1, 1}, true, page->shapes));
}

TEST(ArtworkScene, ClipsBecomeSceneClips)
{
    ImportedArtwork art = page_with("q 0 0 50 50 re W n 10 10 100 100 re f Q "
                                    "q 0 0 50 50 re W* n 10 10 20 20 re W n 0 0 100 100 re f Q");
    auto scene = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 2u);
    ASSERT_TRUE(scene->shapes[0].clip);
    EXPECT_EQ(scene->shapes[0].clip->size(), 1u);
    ASSERT_TRUE(scene->shapes[1].clip);
    // Two clips intersect into one area: the 20 pt square at (10, 10).
    auto polygons = paths_to_polygons(*scene->shapes[1].clip);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_NEAR(ring_area(polygons[0][0]), (20 * 4.0 / 3) * (20 * 4.0 / 3), 1e-3);
}

TEST(ArtworkScene, ShapePathsSetsAndBleedSources)
{
    ImportedArtwork art = page_with(kPage);
    std::vector<std::uint8_t> expanded = expand_removal_mask(art.objects, {0, 0, 0, 1});
    EXPECT_EQ(artwork_shape_paths(art, {1, 2, 4}, expanded).size(), 1u); // 2 removed with its group, 4 a stroke
    EXPECT_EQ(artwork_shape_paths(art, {1, 99}, {}).size(), 1u);

    ArtworkShapeSet set = artwork_shape_set(art, {0, 1, 0, 1});
    ASSERT_EQ(set.shapes.size(), 2u);
    EXPECT_EQ(set.shapes[0].index, 1u);
    EXPECT_EQ(set.shapes[1].index, 3u);
    ASSERT_TRUE(set.bounds);
    EXPECT_NEAR(set.bounds->min.x, 40, 1e-9);
    EXPECT_NEAR(set.bounds->max.x, 130 * 4.0 / 3, 1e-9);

    EXPECT_EQ(bleed_source_mask(art, {}), (std::vector<std::uint8_t>{1, 1, 1, 1, 0}));
    EXPECT_EQ(bleed_source_mask(art, {1, 0, 1}), (std::vector<std::uint8_t>{0, 1, 0, 0, 0}));
}

TEST(ArtworkScene, BackgroundDetection)
{
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::vector<std::uint64_t>> objects;
        RgbColour colour;
        bool past_trim;
    };
    const Case cases[] = {
        {"past the trim", kPage, std::vector<std::uint64_t>{0}, {255, 255, 255}, true},
        {"two layers of one colour", "0.5 g 15 15 270 120 re f 0.5 g 0 0 300 150 re f 1 0 0 rg 30 30 5 5 re f",
         std::vector<std::uint64_t>{0, 1}, {128, 128, 128}, true},
        {"exactly the trim box", "0 0 1 rg 15 15 270 120 re f 1 0 0 rg 30 30 5 5 re f",
         std::vector<std::uint64_t>{0}, {0, 0, 255}, false},
        // What shows of a background is what its clips leave, nested ones included.
        {"clipped to the trim box", "q 15 15 270 120 re W n 0 0 1 rg -10 -10 320 170 re f Q 1 0 0 rg 30 30 5 5 re f",
         std::vector<std::uint64_t>{0}, {0, 0, 255}, false},
        {"clipped past the trim box, in a page clip",
         "q 0 0 300 150 re W n q 10 10 280 130 re W n 0 0 1 rg -10 -10 320 170 re f Q Q 1 0 0 rg 30 30 5 5 re f",
         std::vector<std::uint64_t>{0}, {0, 0, 255}, true},
        {"a page clip over a clip to the trim box",
         "q 0 0 300 150 re W n q 15 15 270 120 re W n 0 0 1 rg -10 -10 320 170 re f Q Q 1 0 0 rg 30 30 5 5 re f",
         std::vector<std::uint64_t>{0}, {0, 0, 255}, false},
        {"a page-filling rectangle clipped to a circle",
         "q 200 75 m 200 102.6 177.6 125 150 125 c 122.4 125 100 102.6 100 75 c 100 47.4 122.4 25 150 25 c "
         "177.6 25 200 47.4 200 75 c h W n 0 0 1 rg 0 0 300 150 re f Q 1 0 0 rg 30 30 5 5 re f",
         std::nullopt, {}, false},
        {"lowest object too small", "1 0 0 rg 30 30 5 5 re f 1 1 1 rg 0 0 300 150 re f", std::nullopt, {}, false},
        {"nothing", "", std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportedArtwork art = page_with(c.content);
        auto background = detect_artwork_background(art);
        ASSERT_EQ(background.has_value(), c.objects.has_value());
        if (!background)
            continue;
        EXPECT_EQ(background->objects, *c.objects);
        EXPECT_EQ(background->colour, c.colour);
        EXPECT_EQ(background_runs_past_trim(art, background->objects), c.past_trim);
    }
}

TEST(ArtworkScene, PickedInkLayer)
{
    std::vector<ScenePath> paths{ScenePath{{PathSegment::line({1, 0}), PathSegment::line({1, 1})}, {0, 0}}};
    auto gloss = new_picked_ink_layer(1, {2, 5}, paths);
    ASSERT_TRUE(gloss);
    EXPECT_EQ(gloss->gloss, 1);
    EXPECT_EQ(gloss->indices, (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(gloss->shapes[0].fill->as_spot().name, "RUR_Gloss");
    auto white = new_picked_ink_layer(0, {2}, paths);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->shapes[0].fill->as_spot().name, "RUR_White");
    EXPECT_FALSE(new_picked_ink_layer(0, {2}, {}));
}

TEST(ArtworkScene, OutlineOfTheRemainingObjects)
{
    // Two overlapping squares and a ring with a hole far away; the cut line
    // and the background left out by the exclusion mask.
    ImportedArtwork art = page_with("1 1 1 rg 0 0 300 150 re f "
                                    "1 0 0 rg 30 30 30 30 re f 50 50 30 30 re f "
                                    "200 30 60 60 re 215 45 30 30 re f* "
                                    "/Cut CS 1 SCN 25 25 70 70 re S");
    CutOutline outline = outline_artwork(art, {}, {1}).value();
    ASSERT_EQ(outline.outers.size(), 2u);
    ASSERT_EQ(outline.holes.size(), 1u);
    EXPECT_FALSE(outline.covers_image);
    double area = 0;
    for (const ScenePath& p : outline.outers)
        area += ring_area(flatten_path(p, 0.01));
    double s = 4.0 / 3;
    EXPECT_NEAR(area, (30 * 30 * 2 - 10 * 10 + 60 * 60) * s * s, 1.0);
    CutOutline page = outline_artwork(art, {0, 1, 1, 1}, {}).value();
    EXPECT_TRUE(page.covers_image);
    EXPECT_TRUE(outline_artwork(art, {1, 1, 1, 1, 1}, {}).value().outers.empty());
}

// A shape whose area the engine refuses is not left out of the cut without a
// word: the outline fails and names it, with or without a stop to ask, and the
// others on their own still give theirs. The importers refuse a point that is
// not a number, so one such point stands here for what the engine refuses.
TEST(ArtworkScene, AShapeTheEngineRefusesFailsTheOutlineAndIsNamed)
{
    const ImportedArtwork page = page_with("1 0 0 rg 30 30 60 60 re f "
                                           "0 0 1 RG 4 w 120 30 m 200 90 l S "
                                           "0 1 0 rg 220 30 40 40 re f");
    ASSERT_EQ(page.objects.size(), 3u);
    struct Case {
        const char* name;
        std::size_t spoilt;
        const char* named;
    };
    for (const Case& c : {Case{"a fill", 0, "shape 1 (a filled shape)"}, Case{"a line", 1, "shape 2 (a line)"}}) {
        SCOPED_TRACE(c.name);
        ImportedArtwork art = page;
        art.objects[c.spoilt].paths[0].start = {std::numeric_limits<double>::quiet_NaN(), 40};
        const auto plain = outline_artwork(art, {}, {});
        ASSERT_FALSE(plain);
        EXPECT_NE(plain.error().message.find("the outline of " + std::string(c.named) + " could not be made: "),
                  std::string::npos)
            << plain.error().message;
        const auto asked = outline_artwork(art, {}, {}, [] { return false; });
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error(), plain.error());
        // Removed, it no longer stands in the way of the rest.
        std::vector<std::uint8_t> without(art.objects.size(), 0);
        without[c.spoilt] = 1;
        const auto rest = outline_artwork(art, without, {});
        ASSERT_TRUE(rest) << rest.error().message;
        EXPECT_EQ(rest->outers.size(), 2u);
    }
}

// A stroke prints half its width past its path on either side: the outline
// goes round it, for lines alone (a drawn square, an open line with its ends)
// and for a fill's outer stroke, with the joins and ends the file sets (PDF
// defaults: miter joins, butt ends, miter limit 10), in the content or in a
// graphics state dictionary.
TEST(ArtworkScene, OutlineGoesRoundWhatTheStrokesPrint)
{
    const double pi = 3.14159265358979, s = 4.0 / 3; // pt to px
    const struct {
        const char* name;
        const char* content;
        std::size_t outers, holes;
        double area; // pt², holes taken off
    } cases[] = {
        {"a drawn square", "1 0 0 RG 6 w 50 50 100 60 re S", 1, 1, 106 * 66 - 94 * 54},
        {"a drawn square, round joins", "1 0 0 RG 6 w 1 j 50 50 100 60 re S", 1, 1, 106 * 66 - (4 - pi) * 9 - 94 * 54},
        {"an open line", "0 0 1 RG 10 w 20 120 m 120 120 l S", 1, 0, 100 * 10},
        {"an open line, round ends", "0 0 1 RG 10 w 1 J 20 120 m 120 120 l S", 1, 0, 100 * 10 + pi * 25},
        {"an open line, square ends", "0 0 1 RG 10 w 2 J 20 120 m 120 120 l S", 1, 0, 110 * 10},
        {"a fill's outer stroke", "1 0 0 rg 0 0 0 RG 8 w 200 20 40 40 re B", 1, 0, 48 * 48},
        {"round joins and ends from a graphics state", "/Round gs 1 0 0 rg 0 0 0 RG 8 w 200 20 40 40 re B", 1, 0,
         48 * 48 - (4 - pi) * 16},
        // A bevel is cut flat half the width out from the corner (a touch outside the
        // ink's bevel): each corner's square loses a triangle (4 sqrt 2 - 4)² in size.
        {"bevelled joins", "1 0 0 rg 0 0 0 RG 8 w 2 j 200 20 40 40 re B", 1, 0,
         48 * 48 - 4 * (4 * std::sqrt(2.0) - 4) * (4 * std::sqrt(2.0) - 4)},
        // Right angles reach 1.41 half widths, past the file's limit of 1.2, where the
        // ink is bevelled; miters are kept to 2 half widths at the least, so the cut
        // goes round whole corners, outside the ink.
        {"a limit below the corners", "1 0 0 rg 0 0 0 RG 8 w 1.2 M 200 20 40 40 re B", 1, 0, 48 * 48},
        // 20 on, 10 off along a 100 pt line: three dashes of 20 and one cut to 10 at the end.
        {"a dashed line", "0 0 1 RG 10 w [20 10] 0 d 20 120 m 120 120 l S", 4, 0, 70 * 10},
        // The phase starts 15 into the pattern: 5 on, then 20 on from 15, 45, 75 (ending at 95).
        {"a dashed line with a phase", "0 0 1 RG 10 w [20 10] 15 d 20 120 m 120 120 l S", 4, 0, (5 + 3 * 20) * 10},
        // A dash of no length with round ends prints a dot, 6 of them on 110 pt every 20;
        // square ends print a square the way the line runs.
        {"round dots", "0 0 1 RG 10 w 1 J [0 20] 0 d 20 120 m 130 120 l S", 6, 0, 6 * pi * 25},
        {"square dots", "0 0 1 RG 10 w 2 J [0 20] 0 d 20 120 m 20 10 l S", 6, 0, 6 * 100},
        // With butt ends the dots print nothing: no cut at all.
        {"butt dots", "0 0 1 RG 10 w [0 20] 0 d 20 120 m 120 120 l S", 0, 0, 0},
        // A dashed square, each dash of 30 round one corner: the one over the start
        // runs on through it (else there would be five).
        {"a dashed square", "1 0 0 RG 2 w [30 10] 5 d 50 50 40 40 re S", 4, 0, 4 * 30 * 2},
        // Dashes from a graphics state, and a line painted with a shading.
        // One length runs on and off in turn.
        {"an odd count of lengths", "0 0 1 RG 10 w [20] 0 d 20 120 m 120 120 l S", 3, 0, 60 * 10},
        {"dashes from a graphics state", "/Dashed gs 0 0 1 RG 10 w 20 120 m 120 120 l S", 4, 0, 70 * 10},
        {"a line painted with a shading", "/Pattern CS /Sh0 SCN 10 w 20 120 m 120 120 l S", 1, 0, 100 * 10},
        {"a line painted with a tiling pattern", "/Pattern CS /T0 SCN 10 w 20 120 m 120 120 l S", 1, 0, 100 * 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CutOutline outline =
            outline_artwork(page_with(c.content), {}, {}).value();
        EXPECT_EQ(outline.outers.size(), c.outers);
        EXPECT_EQ(outline.holes.size(), c.holes);
        double area = 0;
        for (const ScenePath& p : outline.outers)
            area += ring_area(flatten_path(p, 0.01));
        for (const ScenePath& p : outline.holes)
            area -= ring_area(flatten_path(p, 0.01));
        EXPECT_NEAR(area, c.area * s * s, 3.0);
    }
}

// The cut of a curve is the cut of the points it flattens to: its control
// points, beyond the curve, take no part, even where they reach past a power of
// two that the curve itself stays short of (a fill and a line round it).
TEST(ArtworkScene, OutlineOfACurveIsThatOfItsFlattenedPoints)
{
    struct Case {
        const char* name;
        const char* content;
    };
    const std::vector<Case> cases = {
        // The control points at 200 pt (267 px) lie past 256 px; the curve
        // reaches 175 pt (233 px).
        {"control points past a power of two", "0 0 1 rg 100 20 m 200 20 200 120 100 120 c h f"},
        {"the same, stroked", "0 0 1 RG 3 w 100 20 m 200 20 200 120 100 120 c h S"},
        {"control points short of it", "0 0 1 rg 100 20 m 150 20 150 120 100 120 c h f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportedArtwork curve = page_with(c.content);
        ASSERT_EQ(curve.objects.size(), 1u);
        ImportedArtwork lines = curve;
        std::vector<ScenePath> flat;
        for (const ScenePath& p : curve.objects[0].paths) {
            const Polyline points = flatten_path(p, 0.01);
            ASSERT_GT(points.size(), 8u);
            ScenePath& path = flat.emplace_back();
            path.start = points[0];
            for (std::size_t i = 1; i < points.size(); ++i)
                path.segments.push_back(PathSegment::line(points[i]));
        }
        lines.objects[0].paths = ObjectPaths(flat);
        const CutOutline of_curve = outline_artwork(curve, {}, {}).value(), of_lines = outline_artwork(lines, {}, {}).value();
        ASSERT_FALSE(of_curve.outers.empty());
        EXPECT_EQ(of_curve.outers, of_lines.outers);
        EXPECT_EQ(of_curve.holes, of_lines.holes);
    }
}

// The line the file draws goes into the scene its artwork is shown and
// written from: joins, ends, the miter limit and dashes (in px, as the width,
// under the transform in force), each kept until changed.
TEST(ArtworkScene, StrokesKeepTheirStyleInTheScene)
{
    const double s = 4.0 / 3;
    const struct {
        const char* content;
        bool round_join, bevel_join;
        std::uint8_t cap;
        double miter_limit;
        std::vector<double> dash; // px
        double phase;
    } cases[] = {
        {"0 0 0 RG 4 w 10 10 m 50 50 l 90 10 l S", false, false, 0, 10, {}, 0},
        {"0 0 0 RG 4 w 1 j 10 10 m 50 50 l 90 10 l S", true, false, 0, 10, {}, 0},
        {"0 0 0 RG 4 w 2 j 2 J 10 10 m 50 50 l 90 10 l S", false, true, 2, 10, {}, 0},
        {"0 0 0 RG 4 w 1 j 7 j 10 10 m 50 50 l 90 10 l S", true, false, 0, 10, {}, 0}, // an unknown join leaves the one set
        {"0 0 0 RG 4 w 1 J 3 M [6 3 1 3] 2 d 10 10 m 50 50 l 90 10 l S", false, false, 1, 3, {6 * s, 3 * s, 1 * s, 3 * s}, 2 * s},
        {"0 0 0 RG 4 w q 2 0 0 2 0 0 cm [5] 0 d 10 10 m 50 50 l S Q", false, false, 0, 10, {10 * s}, 0},
        {"0 0 0 RG 4 w [5] 0 d [] 0 d 10 10 m 50 50 l S", false, false, 0, 10, {}, 0}, // back to solid
        {"0 0 0 RG 4 w [0 0] 0 d 10 10 m 50 50 l S", false, false, 0, 10, {}, 0},      // no length: solid
        {"0 0 0 RG 4 w [4 -1] 0 d 10 10 m 50 50 l S", false, false, 0, 10, {}, 0},     // negative: solid
        {"0 0 0 RG 4 w q 1e200 0 0 1e200 0 0 cm [1e200 1] 0 d 0 0 m 1e-199 0 l S Q", false, false, 0, 10, {}, 0},
        // too long for px: solid
        {"/Dashed gs /Sharp gs 0 0 0 RG 10 10 m 50 50 l S", false, false, 0, 20, {20 * s, 10 * s}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto scene = artwork_to_scene(page_with(c.content), {}, false);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->shapes.size(), 1u);
        ASSERT_TRUE(scene->shapes[0].stroke);
        const ShapeStroke& stroke = *scene->shapes[0].stroke;
        EXPECT_EQ(stroke.round_join, c.round_join);
        EXPECT_EQ(stroke.bevel_join, c.bevel_join);
        EXPECT_EQ(stroke.cap, c.cap);
        EXPECT_DOUBLE_EQ(stroke.miter_limit, c.miter_limit);
        ASSERT_EQ(stroke.dash != nullptr, !c.dash.empty());
        if (stroke.dash) {
            ASSERT_EQ(stroke.dash->lengths.size(), c.dash.size());
            for (std::size_t i = 0; i < c.dash.size(); ++i)
                EXPECT_NEAR(stroke.dash->lengths[i], c.dash[i], 1e-9) << i;
            EXPECT_NEAR(stroke.dash->phase, c.phase, 1e-9);
        }
    }
}

// A line of closed and open parts: the closed ones are written closed (joined
// where they start), the open ones open (ended with their caps), in two shapes
// of the same line.
TEST(ArtworkScene, ALineOfClosedAndOpenPartsKeepsEachAsItIs)
{
    const auto scene = artwork_to_scene(
        page_with("0 0 0 RG 4 w 2 J [6 2] 0 d 10 10 m 50 10 l 50 50 l h 60 60 m 90 60 l 20 80 30 30 re S"), {}, false);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 2u);
    EXPECT_FALSE(scene->shapes[0].open);
    EXPECT_EQ(scene->shapes[0].rings.size(), 2u); // the triangle and the rectangle
    EXPECT_TRUE(scene->shapes[1].open);
    EXPECT_EQ(scene->shapes[1].rings.size(), 1u);
    EXPECT_EQ(scene->shapes[0].stroke, scene->shapes[1].stroke);
    const std::string svg = *write_scene_svg(*scene, false);
    const std::size_t first = svg.find("<path"), second = svg.find("<path", first + 1);
    ASSERT_NE(second, std::string::npos) << svg;
    EXPECT_EQ(std::count(svg.begin() + std::ptrdiff_t(first), svg.begin() + std::ptrdiff_t(second), 'Z'), 2) << svg;
    EXPECT_EQ(std::count(svg.begin() + std::ptrdiff_t(second), svg.end(), 'Z'), 0) << svg;
}

// A line painted with a shading pattern is that shading along the line in the
// scene, and the written SVG strokes it with a gradient; its colour stands in
// for writers without one. The file's own cut line stays a plain round line.
TEST(ArtworkScene, LinePaintedWithAShadingIsShownWithIt)
{
    const auto scene = artwork_to_scene(
        page_with("/Pattern CS /Sh0 SCN 10 w [8 4] 0 d 20 120 m 120 120 l S "
                  "/Cut CS 1 SCN [3 3] 0 d 2 J 25 25 70 70 re S"),
        {}, true);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 1u);
    ASSERT_TRUE(scene->shapes[0].stroke);
    const ShapeStroke& stroke = *scene->shapes[0].stroke;
    ASSERT_TRUE(stroke.gradient);
    EXPECT_FALSE(stroke.gradient->radial);
    EXPECT_EQ(stroke.colour, SceneColour::rgb(255, 0, 0));
    EXPECT_FALSE(scene->shapes[0].fill);
    const std::string svg = *write_scene_svg(*scene, false);
    EXPECT_NE(svg.find("<linearGradient id=\"grad1\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("stroke=\"url(#grad1)\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("stroke-dasharray=\""), std::string::npos) << svg;
    ASSERT_EQ(scene->cut_layers.size(), 1u);
    ASSERT_TRUE(scene->cut_layers[0].stroke);
    EXPECT_EQ(*scene->cut_layers[0].stroke, (ShapeStroke{scene->cut_layers[0].stroke->colour,
                                                          scene->cut_layers[0].stroke->width, true}));
}

TEST(ArtworkScene, OutlineFollowsWhatTheClipsLetShow)
{
    // A box cropped by its clip, two boxes under one shared clip, and a box
    // with no clip: the cut goes around the visible parts only.
    ImportedArtwork art = page_with("1 0 0 rg q 0 0 50 50 re W n 10 10 100 100 re f Q "
                                    "q 100 0 50 50 re W n 90 10 30 30 re f 130 10 30 30 re f Q "
                                    "200 100 20 20 re f "
                                    "q 230 60 40 40 re W* n 240 70 20 20 re W n 220 50 80 80 re f Q");
    ASSERT_EQ(art.objects.size(), 5u);
    const CutOutline outline = outline_artwork(art, {}, {}).value();
    double area = 0;
    for (const ScenePath& p : outline.outers)
        area += ring_area(flatten_path(p, 0.01));
    for (const ScenePath& p : outline.holes)
        area -= ring_area(flatten_path(p, 0.01));
    const double s = 4.0 / 3;
    EXPECT_EQ(outline.outers.size(), 5u);
    EXPECT_NEAR(area, (40 * 40 + 2 * 20 * 30 + 20 * 20 + 20 * 20) * s * s, 1.0);

    // A clip group too large for one engine run is united in batches before
    // its clip is applied: 17,000 half-point boxes stacked 0.008 pt apart
    // across the clip's right edge, each half hidden.
    std::string content = "q 0 0 100 150 re W n ";
    for (int i = 0; i < 17000; ++i)
        content += "99.75 " + std::to_string(i * 0.008) + " 0.5 0.5 re f ";
    const ImportedArtwork many = page_with(content + "Q");
    ASSERT_EQ(many.objects.size(), 17000u);
    const CutOutline grouped = outline_artwork(many, {}, {}).value();
    ASSERT_EQ(grouped.outers.size(), 1u);
    EXPECT_NEAR(ring_area(flatten_path(grouped.outers[0], 0.01)), 0.25 * (16999 * 0.008 + 0.5) * s * s, 0.5);
}

TEST(ArtworkScene, OutlineOfManyOverlappingObjectsIsTheirUnionAndStops)
{
    // Opened artwork whose shapes overlap instead of tiling: 24,000 boxes, every
    // third a frame around a hole (even-odd), on one page. Such an outline is
    // united in batches of whole shapes; it must cover exactly what one union of
    // every shape covers, holes included, and a stop at any check gives nothing.
    std::string content;
    std::uint32_t seed = 12345;
    const auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % std::uint32_t(range));
    };
    for (int i = 0; i < 24000; ++i) {
        const int x = next(290), y = next(140), w = 1 + next(3), h = 1 + next(3);
        const std::string box = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                std::to_string(h) + " re ";
        if (i % 3 == 0)
            content += box + std::to_string(x) + ".25 " + std::to_string(y) + ".25 0.5 0.5 re f* ";
        else
            content += box + "f ";
    }
    ImportedArtwork art = page_with(content);
    ASSERT_EQ(art.objects.size(), 24000u);

    std::vector<Polyline> all;
    for (const ArtworkObject& o : art.objects) {
        std::vector<Polyline> rings;
        for (const ScenePath& p : o.paths)
            rings.push_back(flatten_path(p, 0.01));
        auto area = polygon_union(rings, o.even_odd ? FillRule::EvenOdd : FillRule::NonZero);
        ASSERT_TRUE(area);
        for (Polyline& ring : rings_of(*area))
            all.push_back(std::move(ring));
    }
    const auto whole = polygon_union(all, FillRule::NonZero);
    ASSERT_TRUE(whole);

    std::atomic<std::size_t> asked{0};
    const auto outline = outline_artwork(art, {}, {}, [&] {
        ++asked;
        return false;
    }).value();
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->outers, outline_artwork(art, {}, {}).value().outers);
    std::vector<Polyline> rings;
    std::size_t holes = 0;
    for (const auto* paths : {&outline->outers, &outline->holes})
        for (const ScenePath& p : *paths)
            rings.push_back(flatten_path(p, 0.01));
    for (const Polygon& polygon : *whole)
        holes += polygon.size() - 1;
    // Where rings touch at a single point the engine may split them either
    // way, and the outline drops rings of no area, so the areas are compared:
    // nothing of either lies outside the other beyond the curve fitting's
    // reach along the edges.
    EXPECT_GT(holes, 0u);
    const double out_of_outline = signed_area(*polygon_difference(rings_of(*whole), rings, FillRule::NonZero));
    const double out_of_union = signed_area(*polygon_difference(rings, rings_of(*whole), FillRule::NonZero));
    EXPECT_LT(out_of_outline, 0.05);
    EXPECT_LT(out_of_union, 0.05);
    double area = 0;
    for (const Polyline& ring : rings)
        area += signed_ring_area(ring);
    EXPECT_NEAR(area, signed_area(*whole), 0.05);

    const std::size_t checks = asked;
    ASSERT_GT(checks, 2 * art.objects.size());
    for (std::size_t at : {std::size_t(1), 2 * art.objects.size() + 1, (2 * art.objects.size() + checks) / 2, checks}) {
        std::atomic<std::size_t> count{0};
        EXPECT_FALSE(outline_artwork(art, {}, {}, [&] { return ++count >= at; }).value())
            << "stopped at check " << at << " of " << checks;
    }
}

TEST(ArtworkScene, OutlineOfStackedArtworkDropsNothingThatShows)
{
    // A backdrop with dashed round-ended lines on it and past its edge, and
    // beside it frames around a hole, with a box in each hole and one on each
    // band: enough points to be united in batches, where shapes that others
    // bury are dropped first. The outline must cover what one union of every
    // shape covers, the boxes in the holes as islands of their own.
    std::string content = "0.8 g 10 10 180 130 re f 0 0 1 RG 1 J 1.2 w [3 2] 0 d ";
    for (int i = 0; i < 240; ++i) {
        const double y = 12 + i * 0.5, x = i % 3 == 0 ? 150 : 20;
        content += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 65) + " " +
                   std::to_string(y + 1) + " l S ";
    }
    content += "[] 0 d 1 0 0 rg ";
    for (int i = 0; i < 6; ++i) {
        const int x = 220 + (i % 2) * 35, y = 15 + (i / 2) * 40;
        content += std::to_string(x) + " " + std::to_string(y) + " 30 30 re " + std::to_string(x + 8) + " " +
                   std::to_string(y + 8) + " 14 14 re f* " + std::to_string(x + 11) + " " + std::to_string(y + 11) +
                   " 8 8 re f " + std::to_string(x + 2) + " " + std::to_string(y + 2) + " 4 4 re f ";
    }
    ImportedArtwork art = page_with(content);
    ASSERT_EQ(art.objects.size(), 1u + 240 + 18);

    const double s = 4.0 / 3;
    StrokeStyle style;
    style.arc_tolerance = 0.01;
    style.join = StrokeStyle::Join::Miter;
    std::vector<Polyline> all;
    std::size_t points = 0;
    for (const ArtworkObject& o : art.objects) {
        std::vector<Polyline> rings;
        for (const ScenePath& p : o.paths)
            rings.push_back(flatten_path(p, 0.01));
        auto area = o.paint == PaintKind::Stroke
                        ? stroke_area(dash_lines(rings, {false}, *o.dash, true, 100000)->lines,
                                      std::vector<bool>(64, false), 1.2 * s, style)
                        : polygon_union(rings, o.even_odd ? FillRule::EvenOdd : FillRule::NonZero);
        ASSERT_TRUE(area);
        for (Polyline& ring : rings_of(*area)) {
            points += ring.size();
            all.push_back(std::move(ring));
        }
    }
    ASSERT_GT(points, std::size_t(1) << 16); // the batched route
    const auto whole = polygon_union(all, FillRule::NonZero);
    ASSERT_TRUE(whole);

    const CutOutline outline = outline_artwork(art, {}, {}).value();
    std::vector<Polyline> rings;
    for (const auto* paths : {&outline.outers, &outline.holes})
        for (const ScenePath& p : *paths)
            rings.push_back(flatten_path(p, 0.01));
    std::size_t holes = 0;
    for (const Polygon& polygon : *whole)
        holes += polygon.size() - 1;
    EXPECT_EQ(outline.holes.size(), holes);
    EXPECT_EQ(outline.outers.size(), whole->size());
    // Nothing of either lies outside the other beyond the curve fitting's reach
    // along the edges (0.04 px).
    double perimeter = 0;
    for (const Polygon& polygon : *whole)
        for (const Polyline& ring : polygon)
            for (std::size_t i = 0; i < ring.size(); ++i)
                perimeter += std::hypot(ring[(i + 1) % ring.size()].x - ring[i].x,
                                        ring[(i + 1) % ring.size()].y - ring[i].y);
    EXPECT_LT(signed_area(*polygon_difference(rings_of(*whole), rings, FillRule::NonZero)), perimeter * 0.04);
    EXPECT_LT(signed_area(*polygon_difference(rings, rings_of(*whole), FillRule::NonZero)), perimeter * 0.04);
}
