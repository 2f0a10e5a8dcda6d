/*
 * Runs build_bleed on whole sheets of stickers and checks the pieces, outlines and length totals
 * it returns. Each test supplies outlines, a bleed width in millimetres and a sampler that says
 * what paint lies at a point; the expected geometry is in pixels. Coverage is then judged by
 * probing single points with even-odd crossing tests and by measuring the area that two path sets
 * share. The length totals are checked against each other, since they describe the same walked
 * edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

#include "bleed_test_support.h"
#include "tracer/bleed.h"

namespace tracer {
namespace {

using namespace tracer::testing;

// Shared boundaries are snapped to the clipping engine's grid in separate calls,
// so "no overlap" allows rounding slivers; a real overlap here is several px².
constexpr double kNoOverlap = 1e-4;

// Coloured, blank and unsupported lengths split the walked edge between them, while shortened
// length is a part of the coloured one and must not be added to the sum. The tolerance scales with
// the edge because the totals are sums of floating-point steps.
void expect_lengths_add_up(const BleedResult& r)
{
    EXPECT_NEAR(r.coloured_length + r.blank_length + r.unsupported_length, r.edge_length, 1e-9 * r.edge_length);
    EXPECT_LE(r.shortened_length, r.coloured_length);
}

// A point and whether the paths should cover it.
struct Probe {
    Point p;
    bool in;
    const char* what;
};

void expect_probes(const std::vector<ScenePath>& paths, std::span<const Probe> probes)
{
    for (const Probe& p : probes)
        EXPECT_EQ(inside_paths(paths, p.p), p.in) << p.what;
}

// A sticker may own several pieces, one for each key, so all of them are joined into one list.
// Probing that list with inside_paths works only while the pieces do not overlap, because even-odd
// cancels a point covered twice.
std::vector<ScenePath> pieces_of(const BleedResult& r, std::uint64_t sticker)
{
    std::vector<ScenePath> out;
    for (const BleedPiece& p : r.pieces)
        if (p.sticker == sticker)
            out.insert(out.end(), p.paths.begin(), p.paths.end());
    return out;
}

// Outline and holes go into one list, so that even-odd counting leaves the holes out of the
// sticker's area.
std::vector<ScenePath> area_paths(const StickerOutline& s)
{
    std::vector<ScenePath> out{s.outline};
    out.insert(out.end(), s.holes.begin(), s.holes.end());
    return out;
}

TEST(BleedBuild, NothingToDoGivesAnEmptyResult)
{
    const StickerOutline square = sticker(rect_ring(0, 0, 50, 50));
    // Neither the dot nor the two-point line encloses any area, so there is no material to extend
    // a bleed from.
    ScenePath dot{{}, {5, 5}};
    ScenePath line{{PathSegment::line({30, 5})}, {5, 5}};
    struct Case {
        const char* what;
        std::vector<StickerOutline> stickers;
        double bleed_mm;
    };
    const Case cases[] = {
        {"no stickers", {}, 3.0},
        {"zero bleed", {square}, 0.0},
        {"negative bleed", {square}, -1.0},
        {"bleed not a number", {square}, std::numeric_limits<double>::quiet_NaN()},
        {"infinite bleed", {square}, std::numeric_limits<double>::infinity()},
        {"only dots and lines", {StickerOutline{dot, {}}, StickerOutline{line, {line}}}, 3.0},
    };
    for (const Case& c : cases) {
        // Counting the calls proves that these inputs are turned away before any sampling, which
        // an empty result alone would not show.
        int calls = 0;
        const BleedResult r = build_bleed(c.stickers, c.bleed_mm, [&](double, double) {
            ++calls;
            return BleedSample{kBleedPaint, 0};
        });
        EXPECT_EQ(r, BleedResult{}) << c.what;
        EXPECT_EQ(calls, 0) << c.what;
    }
}

TEST(BleedBuild, OneSquareOnePaintGetsOneRingFromInsideToTheBleedWidth)
{
    const Polyline square = rect_ring(50, 50, 100, 100);
    const double bleed_px = 3 * kPxPerMm; // 11.34
    const BleedResult r = build_bleed({sticker(square)}, 3.0, rect_paint(square, 6));
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].key, 6u);
    EXPECT_EQ(r.pieces[0].sticker, 0u);
    EXPECT_EQ(r.pieces[0].paths.size(), 2u); // the ring and its hole
    EXPECT_FALSE(r.outlines.empty());
    // The perimeter is 400 px; the bound only asks that nearly all of it was walked.
    EXPECT_GT(r.edge_length, 390.0);
    EXPECT_DOUBLE_EQ(r.coloured_length, r.edge_length);
    expect_lengths_add_up(r);

    const std::vector<ScenePath>& piece = r.pieces[0].paths;
    // The corner probes tell a round corner from a square one: 7.5 px out on both axes is 10.6 px
    // from the corner and within 11.34, while 8.5 px is 12.0 px away, though a square corner would
    // cover both. Single wedges reach 0.35 px beyond the bleed width, so the probe 0.3 px past it
    // also shows that the united shape was trimmed.
    const Probe probes[] = {
        {{50.4, 100}, true, "inside the cut, before the first probe's depth"},
        {{50.7, 100}, false, "deeper than 0.55 px"},
        {{50 - bleed_px + 0.3, 100}, true, "just inside the bleed width"},
        {{50 - bleed_px - 0.3, 100}, false, "past the bleed width"},
        {{50 - 7.5, 50 - 7.5}, true, "round corner, within the bleed width"},
        {{50 - 8.5, 50 - 8.5}, false, "round corner, beyond it"},
        {{100, 100}, false, "the middle of the sticker"},
    };
    expect_probes(piece, probes);
    // Every piece path is closed by implication: no segment returns to its start.
    for (const ScenePath& path : piece) {
        EXPECT_TRUE(path.segments.back().is_line());
        EXPECT_NE(path.segments.back().end(), path.start);
    }
}

TEST(BleedBuild, NoPaintFoundGivesNoPiecesButStillTheOutlines)
{
    const BleedResult r =
        build_bleed({sticker(rect_ring(0, 0, 60, 60))}, 2.0, [](double, double) { return BleedSample{}; });
    EXPECT_TRUE(r.pieces.empty());
    EXPECT_FALSE(r.outlines.empty());
    EXPECT_GT(r.edge_length, 0.0);
    // An empty sample counts as blank, not as unsupported.
    EXPECT_DOUBLE_EQ(r.blank_length, r.edge_length);
    expect_lengths_add_up(r);
}

TEST(BleedBuild, NeighboursOneApartMeetInTheGapAndTheFirstKeepsMost)
{
    const Polyline a = rect_ring(20, 20, 60, 60); // right side at x = 80
    const Polyline b = rect_ring(81, 20, 60, 60); // left side at x = 81
    // At 2 mm each bleed wants 7.56 px, but a facing edge stops a wedge at half the gap plus 0.35
    // px, here 0.85 px. The first sticker thus reaches x = 80.85 and the second would reach back
    // to 80.15; the shared strip between them goes to the first.
    const std::vector<StickerOutline> stickers{sticker(a), sticker(b)};
    const BleedResult r = build_bleed(stickers, 2.0, [&](double x, double y) {
        if (inside_rect({x, y}, a))
            return BleedSample{kBleedPaint, 5};
        // The keys run against the sticker order, so sorting by key gives a different sequence
        // from sorting by sticker.
        if (inside_rect({x, y}, b))
            return BleedSample{kBleedPaint, 3};
        return BleedSample{};
    });
    ASSERT_EQ(r.pieces.size(), 2u);
    // Sorted by key: the second sticker's paint 3 comes first.
    EXPECT_EQ(r.pieces[0].key, 3u);
    EXPECT_EQ(r.pieces[0].sticker, 1u);
    EXPECT_EQ(r.pieces[1].key, 5u);
    EXPECT_EQ(r.pieces[1].sticker, 0u);
    EXPECT_EQ(r.outlines.size(), 2u);

    const std::vector<ScenePath> bleed_a = pieces_of(r, 0), bleed_b = pieces_of(r, 1);
    // Bleed must keep off the other sticker's own area as well as off the other bleed, so both
    // directions and the pair of bleeds are measured.
    EXPECT_LT(common_area(bleed_a, area_paths(stickers[1])), kNoOverlap);
    EXPECT_LT(common_area(bleed_b, area_paths(stickers[0])), kNoOverlap);
    EXPECT_LT(common_area(bleed_a, bleed_b), kNoOverlap);

    // Across the middle of the facing sides: the first reaches 0.85 px, the second the last 0.15 px.
    EXPECT_TRUE(inside_paths(bleed_a, {80.8, 50}));
    EXPECT_FALSE(inside_paths(bleed_a, {80.9, 50}));
    EXPECT_TRUE(inside_paths(bleed_b, {80.92, 50}));
    EXPECT_FALSE(inside_paths(bleed_b, {80.8, 50}));
    // Away from the gap each gets its full width.
    EXPECT_TRUE(inside_paths(bleed_a, {15, 50}));
    // The second sticker ends at x = 141, so its full width runs to 148.56.
    EXPECT_TRUE(inside_paths(bleed_b, {146, 50}));

    // Both facing sides count as shortened, about 60 px each.
    EXPECT_GT(r.shortened_length, 110.0);
    EXPECT_LT(r.shortened_length, 125.0);
    expect_lengths_add_up(r);
}

TEST(BleedBuild, HolesGetBleedFromTheirOwnCutLine)
{
    const Polyline outer = rect_ring(0, 0, 100, 100);
    const Polyline wide = rect_ring(20, 20, 30, 30);   // wider than twice the bleed width
    const Polyline narrow = rect_ring(70, 20, 4, 60);  // narrower than twice the bleed width
    const BleedSampler paint = [&](double x, double y) {
        const Point p{x, y};
        // Hole borders count as unpainted here because inside_rect includes them, so paint is
        // found only by going from the cut line into the material.
        if (inside_rect(p, outer) && !inside_rect(p, wide) && !inside_rect(p, narrow))
            return BleedSample{kBleedPaint, 1};
        return BleedSample{};
    };
    const BleedResult r = build_bleed({sticker(outer, {wide, narrow})}, 2.0, paint);
    // The outline and both holes share one sticker and one key, so their bleeds end up in a single
    // piece.
    ASSERT_EQ(r.pieces.size(), 1u);
    const std::vector<ScenePath>& piece = r.pieces[0].paths;
    // The bleed is 7.56 px wide, so the wide hole's centre, 15 px from its sides, stays bare. In
    // the 4 px hole both sides reach past the middle; even-odd probing would report that doubly
    // covered strip as outside unless the two had been united.
    const Probe probes[] = {
        {{22, 35}, true, "2 px into the wide hole"},
        {{35, 35}, false, "the middle of the wide hole"},
        {{72, 50}, true, "the middle of the narrow hole: both sides meet there"},
        {{71, 50}, true, "1 px into the narrow hole"},
        {{-5, 50}, true, "outside the outline"},
    };
    expect_probes(piece, probes);
    // Outline, then the offsets of both holes (the narrow one may vanish).
    EXPECT_GE(r.outlines.size(), 2u);
    expect_lengths_add_up(r);
}

TEST(BleedBuild, CrowdedSheetNeverPaintsOverANeighbourOrTwice)
{
    // Circles of radius 20 on a 43 px pitch, so every pair of neighbours is 3 px
    // apart, and squares tilted among them; the sampler paints each its own key.
    std::vector<Polyline> shapes;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            shapes.push_back(circle_ring({30.0 + 43 * col, 30.0 + 43 * row + (col % 2) * 10}, 20, 64));
    // Reversing the ring puts a contour of the opposite winding on the sheet. Its left side lies
    // 19 px from the last column of circles, less than twice the 11.34 px bleed, so these bleeds
    // compete for space as well.
    shapes.push_back(reversed(rect_ring(155, 10, 25, 120)));
    std::vector<StickerOutline> stickers;
    for (const Polyline& s : shapes)
        stickers.push_back(sticker(s));
    // The shapes do not overlap, so the first match is the only one and the order of the search
    // does not matter.
    const BleedResult r = build_bleed(stickers, 3.0, [&](double x, double y) {
        for (std::size_t i = 0; i < stickers.size(); ++i)
            if (inside_paths({stickers[i].outline}, {x, y}))
                return BleedSample{kBleedPaint, 100 + i};
        return BleedSample{};
    });
    // Each sticker has a key of its own, hence exactly one piece for each.
    ASSERT_EQ(r.pieces.size(), stickers.size());
    for (std::size_t i = 0; i < stickers.size(); ++i) {
        const std::vector<ScenePath> mine = pieces_of(r, i);
        ASSERT_FALSE(mine.empty()) << i;
        for (std::size_t j = 0; j < stickers.size(); ++j) {
            if (j == i)
                continue;
            EXPECT_LT(common_area(mine, area_paths(stickers[j])), kNoOverlap) << i << " over sticker " << j;
            // Shared area is symmetric, so each pair of bleeds is measured once; bleed over a
            // sticker is not, so that check runs for both orders. Ten stickers give 90 checks of
            // the first kind, bleed over sticker, and 45 between bleeds.
            if (j > i) {
                EXPECT_LT(common_area(mine, pieces_of(r, j)), kNoOverlap) << i << " and " << j;
            }
        }
    }
    EXPECT_GT(r.shortened_length, 0.0);
    // Every sample finds paint, so crowding may shorten the bleed but leaves no edge blank.
    EXPECT_DOUBLE_EQ(r.coloured_length, r.edge_length);
    expect_lengths_add_up(r);
}

TEST(BleedBuild, UnsupportedPaintAndMixedKeysAreCountedApart)
{
    // Left half of the square paints key 2 (continuable), the right half cannot be continued.
    const Polyline square = rect_ring(0, 0, 80, 80);
    const BleedResult r = build_bleed({sticker(square)}, 1.0, [](double x, double y) {
        if (x < 0 || x > 80 || y < 0 || y > 80)
            return BleedSample{};
        return x < 40 ? BleedSample{kBleedPaint, 2} : BleedSample{kBleedUnsupported, 8};
    });
    // Key 8 adds to the unsupported length but yields no piece.
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].key, 2u);
    // The 320 px perimeter splits evenly at x = 40; 0.02 allows about 6 px for samples near the
    // change.
    EXPECT_NEAR(r.coloured_length / r.edge_length, 0.5, 0.02);
    EXPECT_NEAR(r.unsupported_length / r.edge_length, 0.5, 0.02);
    expect_lengths_add_up(r);
    // Both probes lie 1 px above the top side, within the 3.78 px bleed, so only the paint beneath
    // them makes the difference.
    EXPECT_FALSE(inside_paths(r.pieces[0].paths, {60, -1}));
    EXPECT_TRUE(inside_paths(r.pieces[0].paths, {20, -1}));
}

} // namespace
} // namespace tracer
