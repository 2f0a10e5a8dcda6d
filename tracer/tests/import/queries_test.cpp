// The queries on imported artwork: hit tests, display colours, spot-colour
// use, the file's ink objects and its own cut lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "pdf_fixture.h"
#include "tracer/import/artwork.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Starts at (x, y) and stores three edges. The edge back to the start is left to the closed flag
// set in object(). Each square runs the same way round, towards +x and then +y, and the non-zero
// clip cases below depend on that.
ScenePath square(double x, double y, double size)
{
    return ScenePath{{PathSegment::line({x + size, y}), PathSegment::line({x + size, y + size}),
                      PathSegment::line({x, y + size})},
                     {x, y}};
}

// Boxes the paths from their starts and segment ends alone, so control points add nothing to the
// bounds. With no paths the loop never runs and the object has no bounds at all.
ArtworkObject object(ObjectPaths paths, std::optional<ArtworkColour> fill = RgbColour{1, 2, 3})
{
    ArtworkObject o;
    o.paths = std::move(paths);
    // Sized from o.paths because the argument has just been moved from; there must be one closed
    // flag for each path.
    o.closed.assign(o.paths.size(), true);
    o.fill = std::move(fill);
    std::optional<BoundingBox> box;
    for (const ScenePath& p : o.paths) {
        Point lo = p.start, hi = p.start;
        for (const PathSegment& s : p.segments) {
            lo = {std::min(lo.x, s.end().x), std::min(lo.y, s.end().y)};
            hi = {std::max(hi.x, s.end().x), std::max(hi.y, s.end().y)};
        }
        // The first path seeds the box. Starting from a box at zero would pull the origin into the
        // bounds of each object placed away from it.
        if (!box)
            box = BoundingBox{lo, hi};
        box = BoundingBox{{std::min(box->min.x, lo.x), std::min(box->min.y, lo.y)},
                          {std::max(box->max.x, hi.x), std::max(box->max.y, hi.y)}};
    }
    o.bounds = box;
    return o;
}

// Spots made here differ in name alone, so a test that tells two of them apart does so by the
// name.
ArtworkSpot spot(std::string name) { return ArtworkSpot{std::move(name), 1.0, {0, 1, 0, 0}, {236, 0, 140}}; }

} // namespace

TEST(ArtworkQueries, FindObjectAtPointTakesTheTopmostByEvenOdd)
{
    ImportedArtwork art;
    art.objects.push_back(object({square(0, 0, 100)}));                      // 0: bottom
    // The hole spans 20 to 50. At (15, 15) only the outer square holds the point, so the ring is
    // hit; at (30, 30) both do, the count is even and the search goes on to object 0.
    art.objects.push_back(object({square(10, 10, 50), square(20, 20, 30)})); // 1: a ring with a hole
    // Topmost in the list and without bounds, so the search has to step over it to reach the
    // objects below.
    art.objects.push_back(object({}));                                       // 2: no paths
    struct Case {
        double x, y;
        std::optional<std::uint32_t> hit;
    };
    // The far corner of a square counts as outside: (60, 60) ends the ring's outer square and
    // yields object 0, and (100, 100) ends the bottom square and yields nothing.
    const Case cases[] = {
        {15, 15, 1u}, {30, 30, 0u}, {5, 5, 0u}, {60, 60, 0u}, {100, 100, std::nullopt} /* box edge, outside the ring */,
        {150, 5, std::nullopt}, {-1, 50, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_object_at_point(art, c.x, c.y), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(find_object_at_point(std::vector<ArtworkObject>{}, 1, 1), std::nullopt);
    EXPECT_TRUE(object_contains_point(art, 1, 15, 15));
    EXPECT_FALSE(object_contains_point(art, 1, 30, 30));
    // The list holds three objects; an index past its end answers false.
    EXPECT_FALSE(object_contains_point(art, 9, 15, 15));
}

TEST(ArtworkQueries, FindObjectAtPointReachesWhatShowsWhereAClipHides)
{
    // A square clipped to a smaller one lies over a page-sized square: a click
    // on the hidden part of the top square reaches the square below.
    ScenePath reversed = square(30, 30, 40); // the same ring drawn the other way
    reversed.start = {30, 30};
    // From the same corner this goes towards +y first, where square() goes towards +x. Inside both
    // rings the turns then add up to 1 - 1 = 0, which the non-zero rule leaves empty, while two
    // rings of the same turn add up to 2 and fill.
    reversed.segments = {PathSegment::line({30, 70}), PathSegment::line({70, 70}), PathSegment::line({70, 30})};
    struct Case {
        const char* name;
        std::vector<ClipPath> clips;
        std::vector<std::pair<Point, std::optional<std::uint32_t>>> hits;
    };
    // Each point lies inside both squares, so the clips alone decide: 1 means the top square shows
    // there, 0 that it is hidden. In the nested case the clips share x 50 to 80 and y 20 to 80:
    // (60, 60) is in both, (25, 60) only in the first and (60, 15) only in the second. The flag
    // after a clip's paths selects even-odd; without it the clip is non-zero.
    const Case cases[] = {
        {"one clip", {ClipPath{{square(20, 20, 60)}}}, {{{25, 25}, 1u}, {{15, 15}, 0u}, {{85, 50}, 0u}}},
        {"nested clips: both must show it",
         {ClipPath{{square(20, 20, 60)}}, ClipPath{{square(50, 0, 100)}}},
         {{{60, 60}, 1u}, {{25, 60}, 0u}, {{60, 15}, 0u}}},
        {"even-odd clip with a hole", {ClipPath{{square(20, 20, 60), square(30, 30, 40)}, true}},
         {{{25, 25}, 1u}, {{50, 50}, 0u}}},
        {"non-zero clip: a ring inside one of the same turn fills", {ClipPath{{square(20, 20, 60), square(30, 30, 40)}}},
         {{{25, 25}, 1u}, {{50, 50}, 1u}}},
        {"non-zero clip: a ring drawn the other way cuts a hole", {ClipPath{{square(20, 20, 60), reversed}}},
         {{{25, 25}, 1u}, {{50, 50}, 0u}}},
        {"a clip with nothing to go by hides nothing", {ClipPath{}}, {{{5, 5}, 1u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportedArtwork art;
        art.objects.push_back(object({square(-50, -50, 200)}));
        art.objects.push_back(object({square(0, 0, 100)}));
        // Only the top object is clipped, so the square below is there to catch each click the
        // clip lets through.
        art.objects.back().clips = c.clips;
        for (const auto& [at, hit] : c.hits)
            EXPECT_EQ(find_object_at_point(art, at.x, at.y), hit) << at.x << "," << at.y;
    }
}

TEST(ArtworkQueries, DisplayColours)
{
    struct Case {
        ArtworkColour fill;
        RgbColour rgb;
    };
    // The CMYK rows follow 255 * (1 - ink) * (1 - black), rounded: half magenta under half black
    // is 255 * 0.5 * 0.5 = 63.75, shown as 64. A spot shows the RGB it carries, with no conversion
    // from its CMYK values.
    const Case cases[] = {
        {RgbColour{10, 20, 30}, {10, 20, 30}},
        {CmykColour{0, 0, 0, 0}, {255, 255, 255}},
        {CmykColour{1, 0.5f, 0, 0.5f}, {0, 64, 128}},
        {CmykColour{0.2f, 0.4f, 0.6f, 0}, {204, 153, 102}},
        {spot("CutContour"), {236, 0, 140}},
    };
    for (const Case& c : cases) {
        ImportedArtwork art;
        art.objects.push_back(object({square(0, 0, 1)}, c.fill));
        EXPECT_EQ(object_display_colour(art, 0), c.rgb);
    }
    ImportedArtwork art;
    // An object without a fill and an index past the end both answer with no colour, not with
    // black.
    art.objects.push_back(object({square(0, 0, 1)}, std::nullopt));
    EXPECT_EQ(object_display_colour(art, 0), std::nullopt);
    EXPECT_EQ(object_display_colour(art, 1), std::nullopt);
}

TEST(ArtworkQueries, RingsOfAnObject)
{
    ImportedArtwork art;
    ScenePath curve{{PathSegment::cubic({0, -10}, {10, -10}, {10, 0})}, {0, 0}};
    art.objects.push_back(object({square(0, 0, 4), curve}));
    auto rings = object_rings(art, 0);
    ASSERT_EQ(rings.size(), 2u);
    // The start and three segment ends; the closing point is not repeated.
    EXPECT_EQ(rings[0].size(), 4u);
    EXPECT_GT(rings[1].size(), 4u); // the curve is flattened
    EXPECT_TRUE(object_rings(art, 3).empty());
}

// The mask runs parallel to the objects: a non-zero entry removes the object at that index, and
// objects beyond the end of the mask are kept. An empty mask therefore removes nothing.
TEST(ArtworkQueries, SpotColourUseRespectsTheRemovalMask)
{
    ImportedArtwork art;
    art.objects.push_back(object({square(0, 0, 1)}, spot("RUR_White")));
    // The spot sits on the stroke alone, so finding CutContour proves that strokes are searched as
    // well as fills.
    ArtworkObject stroked = object({square(0, 0, 1)}, std::nullopt);
    stroked.stroke = spot("CutContour");
    art.objects.push_back(stroked);
    art.objects.push_back(object({square(0, 0, 1)}, spot("RUR_Gloss")));
    art.objects.push_back(object({square(0, 0, 1)}, CmykColour{}));
    EXPECT_TRUE(artwork_uses_spot_colour(art, {}, "RUR_White"));
    EXPECT_FALSE(artwork_uses_spot_colour(art, {1}, "RUR_White"));
    EXPECT_TRUE(artwork_uses_spot_colour(art, {1, 0}, "CutContour"));
    EXPECT_FALSE(artwork_uses_spot_colour(art, {0, 1}, "CutContour"));
    EXPECT_FALSE(artwork_uses_spot_colour(art, {}, "cutcontour")); // names are exact
    // Objects 0 and 2 carry the RUR_ spots. The CutContour stroke and the plain CMYK fill are not
    // counted as ink objects.
    EXPECT_EQ(file_ink_objects(art), (std::vector<std::uint64_t>{0, 2}));
}

TEST(ArtworkQueries, FileCutLinesFromAPage)
{
    PdfFixture fixture;
    fixture.add_resource("/ColorSpace", "/Cut",
                         fixture.parse("[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]"));
    fixture.add_resource("/ColorSpace", "/Perf",
                         fixture.parse("[/Separation /PerfCutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [0 0 0 0] /C1 [0 0.6 1 0] /N 1 >>]"));
    fixture.add_resource("/ColorSpace", "/Gold",
                         fixture.parse("[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [0 0 0 0] /C1 [0 0.2 1 0] /N 1 >>]"));
    // Each painting operator makes one object, in page order: 0 the blue fill, 1 a cut rectangle,
    // 2 the dashed diagonal, 3 another cut rectangle, 4 the fill in the cut colour, 5 the gold
    // line. The indices and masks below depend on this order. The dash stays in force for the
    // strokes after it, as nothing resets it.
    fixture.contents = {"0 0 1 rg 0 0 100 100 re f "
                        "/Cut CS 1 SCN 10 10 50 50 re S "
                        "/Perf CS 1 SCN [4 2] 0 d 0 0 m 80 80 l S "
                        "/Cut CS 1 SCN 70 10 20 20 re S "
                        "/Cut cs 1 scn 0 0 5 5 re f "  // a fill in the cut colour is no cut line
                        "/Gold CS 1 SCN 0 0 m 9 9 l S"}; // nor is a line in another spot colour
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 6u);
    EXPECT_FALSE(art->objects[5].cut_line);
    EXPECT_TRUE(art->dashed_cut_lines);
    // Lines are grouped by spot name, in order of first appearance: objects 1 and 3 share the
    // CutContour layer although the perforation lies between them. Rectangles are closed paths, so
    // that layer is not open; the lone diagonal is.
    auto layers = extract_file_cut_lines(*art, {});
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].spot_name, "CutContour");
    EXPECT_EQ(layers[0].paths.size(), 2u);
    EXPECT_FALSE(layers[0].open);
    EXPECT_EQ(layers[1].spot_name, "PerfCutContour");
    EXPECT_TRUE(layers[1].open);
    // Removes object 1 only. The first cut line left is object 2, so PerfCutContour now leads and
    // CutContour keeps the single path of object 3.
    auto kept = extract_file_cut_lines(*art, {0, 1, 0, 0});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].spot_name, "PerfCutContour"); // the first CutContour line was removed
    EXPECT_EQ(kept[1].paths.size(), 1u);
    EXPECT_TRUE(artwork_uses_spot_colour(*art, {}, "PerfCutContour"));
}

TEST(ArtworkQueries, SameObjectAtPoint)
{
    ImportedArtwork a, b;
    a.objects.push_back(object({square(0, 0, 100)}));
    a.objects.push_back(object({square(10, 10, 20)}));
    b.objects.push_back(object({square(0, 0, 100)}));
    b.objects.push_back(object({square(10.3, 10.3, 20)})); // moved within half a pixel
    EXPECT_TRUE(same_object_at_point(a, b, 20, 20));
    EXPECT_TRUE(same_object_at_point(a, b, 50, 50));
    // Nothing is hit in either artwork, and two misses do not count as the same object.
    EXPECT_FALSE(same_object_at_point(a, b, 500, 500));
    ImportedArtwork moved = b;
    // A shift of a whole unit is too far, where the 0.3 above still matched.
    moved.objects[1] = object({square(11, 11, 20)});
    EXPECT_FALSE(same_object_at_point(a, moved, 20, 20));
    ImportedArtwork recoloured = b;
    recoloured.objects[1].fill = RgbColour{9, 9, 9};
    EXPECT_FALSE(same_object_at_point(a, recoloured, 20, 20));
    ImportedArtwork holed = b;
    // The point (15, 15) misses the small hole, so object 1 is hit in both. The boxes are equal
    // too; only the area differs, 400 against 400 - 16 = 384.
    holed.objects[1] = object({square(10, 10, 20), square(25, 25, 4)}); // same box, less area
    EXPECT_FALSE(same_object_at_point(a, holed, 15, 15));
}

TEST(ArtworkQueries, ExtentIsWhereTheCurvesReach)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A circle of radius 10 about (50, 50) in four arcs starting at 45 degrees: the
    // control points stand 0.97 past the curve.
    const double k = 0.5522847498 * 10, c = std::sqrt(0.5) * 10;
    ScenePath tilted{{}, {50 + c, 50 + c}};
    for (int i = 0; i < 4; ++i) {
        const double a0 = std::numbers::pi / 4 + i * std::numbers::pi / 2, a1 = a0 + std::numbers::pi / 2;
        const Point p0{50 + 10 * std::cos(a0), 50 + 10 * std::sin(a0)}, p1{50 + 10 * std::cos(a1), 50 + 10 * std::sin(a1)};
        // Each handle lies along the tangent at its end of the arc, forwards from p0 and backwards
        // from p1. The circle's extremes then fall halfway along the arcs, where no segment ends,
        // so only solving the curve finds them.
        tilted.segments.push_back(PathSegment::cubic({p0.x - k * std::sin(a0), p0.y + k * std::cos(a0)},
                                                     {p1.x + k * std::sin(a1), p1.y - k * std::cos(a1)}, p1));
    }
    struct Case {
        const char* name;
        std::vector<ScenePath> paths;
        std::optional<BoundingBox> extent;
        double tolerance;
    };
    // For the arch, y = 30t(1 - t), which peaks at 7.5 when t is 0.5, though its control points
    // stand at 10. The circle gets a looser tolerance because a cubic only approximates it, by
    // just under 0.003 at this radius.
    const Case cases[] = {
        {"lines: their ends", {square(10, 20, 5)}, BoundingBox{{10, 20}, {15, 25}}, 0},
        {"an arch: its top, not its control points",
         {ScenePath{{PathSegment::cubic({0, 10}, {10, 10}, {10, 0})}, {0, 0}}}, BoundingBox{{0, 0}, {10, 7.5}}, 1e-9},
        {"a circle begun between its extremes", {tilted}, BoundingBox{{40, 40}, {60, 60}}, 0.003},
        {"a point not finite is left out", {ScenePath{{PathSegment::line({inf, 3}), PathSegment::line({4, 5})}, {1, 2}}},
         BoundingBox{{1, 2}, {4, 5}}, 0},
        {"nothing", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = extent_of(c.paths);
        ASSERT_EQ(got.has_value(), c.extent.has_value());
        if (!got)
            continue;
        EXPECT_NEAR(got->min.x, c.extent->min.x, c.tolerance);
        EXPECT_NEAR(got->min.y, c.extent->min.y, c.tolerance);
        EXPECT_NEAR(got->max.x, c.extent->max.x, c.tolerance);
        EXPECT_NEAR(got->max.y, c.extent->max.y, c.tolerance);
    }
    // bounds_of takes the control points in and reaches about 60.98, where extent_of must stop at
    // 60. Without that gap the circle case could not tell the two apart.
    const auto controls = bounds_of(std::vector<ScenePath>{tilted});
    ASSERT_TRUE(controls);
    EXPECT_GT(controls->max.x, 60.9) << "the case above is one where the control points stand outside";
}

TEST(ArtworkQueries, PrintedBoundsAreWhatTheClipsLeave)
{
    ArtworkObject o = object({square(0, 0, 100)});
    PrintedBounds printed;
    EXPECT_EQ(printed(o), o.bounds) << "no clip";
    struct Case {
        const char* name;
        std::vector<ClipPath> clips;
        std::optional<BoundingBox> box;
    };
    // The expected box is the overlap of the object's box with the box of each clip. The clip past
    // one side spans x -50 to 50 and y 40 to 140, which leaves 0 to 50 and 40 to 100. Nested clips
    // that share no area leave nothing, even though each lies within the object.
    const Case cases[] = {
        {"one clip", {ClipPath{{square(20, 30, 10)}}}, BoundingBox{{20, 30}, {30, 40}}},
        {"a clip past one side", {ClipPath{{square(-50, 40, 100)}}}, BoundingBox{{0, 40}, {50, 100}}},
        {"nested clips overlapping", {ClipPath{{square(10, 10, 50)}}, ClipPath{{square(40, 0, 50)}, true}},
         BoundingBox{{40, 10}, {60, 50}}},
        {"a clip with nothing to bound", {ClipPath{}}, BoundingBox{{0, 0}, {100, 100}}},
        {"nested clips apart", {ClipPath{{square(0, 0, 10)}}, ClipPath{{square(50, 50, 10)}}}, std::nullopt},
        {"a clip apart", {ClipPath{{square(200, 0, 10)}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        o.clips = c.clips;
        // A new PrintedBounds for each case, so no box kept from an earlier clip list can answer
        // for this one.
        EXPECT_EQ(PrintedBounds{}(o), c.box) << c.name;
    }
    o.bounds.reset();
    EXPECT_EQ(PrintedBounds{}(o), std::nullopt) << "an object without a box";

    // Objects under one clip list: the list's box is kept for the next object.
    ArtworkObject a = object({square(0, 0, 100)}), b = object({square(25, 15, 10)});
    a.clips = b.clips = ClipList{ClipPath{{square(20, 20, 10)}}};
    PrintedBounds shared;
    EXPECT_EQ(shared(a), (BoundingBox{{20, 20}, {30, 30}}));
    // The second object spans x 25 to 35 and y 15 to 25, so its result must differ from the first.
    // What is kept is the box of the clips, not the printed box of the object that came before.
    EXPECT_EQ(shared(b), (BoundingBox{{25, 20}, {30, 25}}));
}

TEST(PathFlags, KeepEveryFlagInsideAndBeyondTheObject)
{
    // Up to 64 flags live in the object, more on the heap: each count on both
    // sides of a word is built by push_back, copied, moved, assigned and set,
    // and must read back as a plain list of bools does.
    for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 130u}) {
        PathFlags flags;
        std::vector<bool> expected;
        for (std::size_t i = 0; i < count; ++i) {
            // A period of three does not divide 64, so the words differ: flag 0 is false and flag
            // 64 is true. A flag read from the wrong word would show.
            flags.push_back(i % 3 == 1);
            expected.push_back(i % 3 == 1);
        }
        // The size check returns from this lambda alone, before std::equal could run past the end
        // of the shorter list; the test itself carries on.
        auto same = [&](const PathFlags& f, const std::vector<bool>& e, const char* step) {
            ASSERT_EQ(f.size(), e.size()) << count << " flags, " << step;
            EXPECT_TRUE(std::equal(f.begin(), f.end(), e.begin(), e.end())) << count << " flags, " << step;
        };
        same(flags, expected, "pushed");
        PathFlags copy = flags;
        same(copy, expected, "copied");
        EXPECT_EQ(copy, flags);
        // An empty list has no last flag to turn over.
        if (count > 0) {
            copy.set(count - 1, !expected.back());
            EXPECT_NE(copy, flags) << count << " flags: the copy has its own flags";
            same(flags, expected, "after the copy changed");
        }
        PathFlags moved = std::move(copy);
        copy = flags; // a moved-from list takes new flags
        same(copy, expected, "assigned after a move");
        // Starts with a single flag, so the assignment below also has to grow a list from inside
        // the object to the heap when moved holds 65 or 130.
        PathFlags small{true};
        small = moved;
        EXPECT_EQ(small, moved) << count << " flags";
        // One more than count, so 64 flags become 65 and cross the limit here; from 63, the
        // push_back that follows does it.
        small.assign(count + 1, true);
        same(small, std::vector<bool>(count + 1, true), "assigned");
        small.push_back(false);
        EXPECT_FALSE(small.back());
        // Index count is the last of the assigned flags, right before the false one just pushed,
        // and must have kept its value.
        EXPECT_TRUE(small[count]) << count << " flags";
    }
}
