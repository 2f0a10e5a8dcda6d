#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "bleed_test_support.h"
#include "tracer/bleed.h"

namespace tracer {
namespace {

using namespace tracer::testing;

constexpr double kBleed2mm = 2 * kPxPerMm;

struct Walk {
    WedgeMap wedges;
    BleedLengths lengths;
};

Walk run(const Polyline& ring, bool is_hole, double step, double bleed_px, const std::vector<Polyline>& all,
        const BleedSampler& sampler, std::uint64_t max_axis = kEdgeGridMaxAxis)
{
    Walk r;
    const EdgeGrid grid = build_edge_grid(all, bleed_px, max_axis);
    build_contour_wedges(ring, is_hole, step, bleed_px, grid, sampler, r.wedges, r.lengths);
    return r;
}

BleedSampler everywhere(std::uint32_t tag, std::uint64_t key = 4)
{
    return [tag, key](double, double) { return BleedSample{tag, key}; };
}

std::size_t wedge_count(const WedgeMap& m)
{
    std::size_t n = 0;
    for (const auto& [key, rings] : m)
        n += rings.size();
    return n;
}

void expect_lengths_add_up(const BleedLengths& l)
{
    EXPECT_NEAR(l.coloured_length + l.blank_length + l.unsupported_length, l.edge_length, 1e-9 * l.edge_length);
    EXPECT_LE(l.shortened_length, l.coloured_length);
}

// The 40 px square with corners (0,0), (40,0), (40,40), (0,40), walked at 1 px:
// 160 samples, sample 20 in the middle of the top side, sample 40 on the corner (40, 0).
const Polyline kSquare = rect_ring(0, 0, 40, 40);

TEST(BleedContourWedges, WhatTheProbesFindDecidesTheWedge)
{
    // Paint only from 1 px inside the square: the probes at 0.3 and 0.8 px miss,
    // also on the diagonal at the corners.
    const BleedSampler deep = [](double x, double y) {
        const bool in = x >= 1.0 && x <= 39.0 && y >= 1.0 && y <= 39.0;
        return in ? BleedSample{kBleedPaint, 9} : BleedSample{};
    };
    // Unsupported paint at the edge, continuable paint deeper.
    const BleedSampler layered = [](double x, double y) {
        const bool deep_in = x >= 1.0 && x <= 39.0 && y >= 1.0 && y <= 39.0;
        return deep_in ? BleedSample{kBleedPaint, 1} : BleedSample{kBleedUnsupported, 2};
    };
    struct Case {
        const char* what;
        BleedSampler sampler;
        std::size_t wedges;
        double inner; // depth of the wedge's inner edge in the middle of a side
        double BleedLengths::*all_of;
    };
    const Case cases[] = {
        {"paint at the first probe", everywhere(kBleedPaint), 160, 0.55, &BleedLengths::coloured_length},
        {"any other non-zero tag is paint", everywhere(7), 160, 0.55, &BleedLengths::coloured_length},
        {"paint found at the last probe", deep, 160, 1.75, &BleedLengths::coloured_length},
        {"nothing found", everywhere(kBleedNothing), 0, 0, &BleedLengths::blank_length},
        {"first paint found cannot be continued", layered, 0, 0, &BleedLengths::unsupported_length},
    };
    for (const Case& c : cases) {
        const Walk r = run(kSquare, false, 1.0, kBleed2mm, {kSquare}, c.sampler);
        EXPECT_EQ(wedge_count(r.wedges), c.wedges) << c.what;
        EXPECT_DOUBLE_EQ(r.lengths.edge_length, 160.0) << c.what;
        EXPECT_DOUBLE_EQ(r.lengths.*c.all_of, 160.0) << c.what;
        expect_lengths_add_up(r.lengths);
        if (c.wedges == 0)
            continue;
        const Polyline& mid_top = r.wedges.begin()->second.at(20);
        EXPECT_NEAR(mid_top.front().x, 19.5, 1e-9) << c.what;
        EXPECT_NEAR(mid_top.front().y, c.inner, 1e-9) << c.what;
        EXPECT_NEAR(mid_top.back().y, c.inner, 1e-9) << c.what;
    }
}

TEST(BleedContourWedges, WedgeShapeAlongASideAndRoundACorner)
{
    const Walk r = run(kSquare, false, 1.0, kBleed2mm, {kSquare}, everywhere(kBleedPaint));
    const std::vector<Polyline>& w = r.wedges.at(4);
    const double e = kBleed2mm + 0.35;
    // Along a side the arc collapses to one segment: two points at one angle.
    const Polyline& side = w.at(20);
    ASSERT_EQ(side.size(), 7u);
    EXPECT_NEAR(side[2].x, side[3].x, 1e-12);
    EXPECT_NEAR(side[2].y, side[3].y, 1e-12);
    EXPECT_NEAR(side[1].y, -e, 1e-9);
    // At the corner (40, 0) a quarter turn takes ceil((pi/2) / 0.35) = 5 arc segments.
    const Polyline& corner = w.at(40);
    ASSERT_EQ(corner.size(), 11u);
    for (std::size_t i = 2; i <= 7; ++i)
        EXPECT_NEAR(std::hypot(corner[i].x - 40, corner[i].y), e, 1e-9);
}

TEST(BleedContourWedges, ShortContourStillGetsEightSamples)
{
    const Polyline tiny = rect_ring(10, 10, 0.5, 0.5); // perimeter 2 steps
    const Walk r = run(tiny, false, 1.0, kBleed2mm, {tiny}, everywhere(kBleedPaint));
    EXPECT_EQ(wedge_count(r.wedges), 8u);
    EXPECT_DOUBLE_EQ(r.lengths.edge_length, 8.0);
}

TEST(BleedContourWedges, WedgesPointOutOfTheMaterialWhicheverWayTheRingRuns)
{
    struct Case {
        const char* what;
        Polyline ring;
        bool is_hole;
    };
    const Case cases[] = {
        {"outline, clockwise on screen", kSquare, false},
        {"outline, counter-clockwise", reversed(kSquare), false},
        {"hole, clockwise", kSquare, true},
        {"hole, counter-clockwise", reversed(kSquare), true},
    };
    for (const Case& c : cases) {
        const Walk r = run(c.ring, c.is_hole, 1.0, kPxPerMm, {c.ring}, everywhere(kBleedPaint));
        ASSERT_EQ(wedge_count(r.wedges), 160u) << c.what;
        for (const Polyline& w : r.wedges.at(4)) {
            // Point 1 lies the bleed width outward, the last point inward.
            EXPECT_EQ(inside_rect(w[1], kSquare), c.is_hole) << c.what;
            EXPECT_EQ(inside_rect(w.back(), kSquare), !c.is_hole) << c.what;
        }
    }
}

TEST(BleedContourWedges, FacingEdgeStopsTheWedgeHalfWay)
{
    struct Case {
        double gap;
        double reach;     // of the wedge in the middle of the right side, past x = 40
        bool shortened;
    };
    const Case cases[] = {
        {1.0, 0.5 + 0.35, true},
        {20.0, kBleed2mm + 0.35, false},
    };
    for (const Case& c : cases) {
        const Polyline other = rect_ring(40 + c.gap, 0, 40, 40);
        const Walk r = run(kSquare, false, 1.0, kBleed2mm, {kSquare, other}, everywhere(kBleedPaint));
        const Polyline& mid_right = r.wedges.at(4).at(60);
        EXPECT_NEAR(mid_right[1].x - 40, c.reach, 1e-9) << c.gap;
        if (c.shortened) {
            // The right side's samples strictly between its corners, give or take the corners.
            EXPECT_GE(r.lengths.shortened_length, 37.0);
            EXPECT_LE(r.lengths.shortened_length, 41.0);
        } else {
            EXPECT_EQ(r.lengths.shortened_length, 0.0);
        }
        expect_lengths_add_up(r.lengths);
    }
}

TEST(BleedEdgeGrid, SizeIsCappedAndHitsStayTheSame)
{
    // Far apart at a small bleed: uncapped, the grid would be about 250 000 cells a side.
    const Polyline far = rect_ring(1e6, 1e6, 40, 40);
    const EdgeGrid capped = build_edge_grid({kSquare, far}, 0.2 * kPxPerMm);
    EXPECT_LE(capped.cols, kEdgeGridMaxAxis);
    EXPECT_LE(capped.rows, kEdgeGridMaxAxis);
    EXPECT_GT(capped.cell, 4.0);
    EXPECT_EQ(capped.starts.size(), capped.cols * capped.rows + 1);

    // A small grid (its natural size here is about 40 cells a side) against the
    // same edges in a 4 x 4 grid, with facing edges at several distances.
    const std::vector<Polyline> sheet = {kSquare, rect_ring(41, 0, 40, 40), rect_ring(0, 43, 40, 40),
                                         circle_ring({-9, 20}, 6, 40)};
    const EdgeGrid fine = build_edge_grid(sheet, kBleed2mm);
    const EdgeGrid coarse = build_edge_grid(sheet, kBleed2mm, 4);
    EXPECT_GT(fine.cols, 4u);
    EXPECT_EQ(coarse.cols, 4u);
    EXPECT_EQ(coarse.rows, 4u);
    for (const double bleed : {kBleed2mm, 1.5})
        for (const BleedSampler& s : {everywhere(kBleedPaint)}) {
            const Walk a = run(kSquare, false, 1.0, bleed, sheet, s);
            const Walk b = run(kSquare, false, 1.0, bleed, sheet, s, 4);
            EXPECT_GT(a.lengths.shortened_length, 0.0);
            EXPECT_EQ(a.lengths, b.lengths);
            EXPECT_EQ(a.wedges, b.wedges);
        }
}

TEST(BleedEdgeGrid, EmptyContourListGivesTwoByTwo)
{
    const EdgeGrid g = build_edge_grid({}, kBleed2mm);
    EXPECT_EQ(g.cols, 2u);
    EXPECT_EQ(g.rows, 2u);
    EXPECT_TRUE(g.entries.empty());
}

} // namespace
} // namespace tracer

namespace tracer {
namespace {

using namespace tracer::testing;

// The runs' boundaries against the plain nonzero union of every wedge, on
// contours and samplers that break, join and vary the runs.
TEST(BleedUniteWedges, RunBoundariesGiveTheUnionOfTheWedges)
{
    const double bleed = 2 * kPxPerMm;
    const Polyline circle = circle_ring({50, 50}, 26, 97);
    Polyline star;
    for (int i = 0; i < 10; ++i) {
        const double a = 2 * std::numbers::pi * i / 10, r = i % 2 ? 12 : 40;
        star.push_back({50 + r * std::cos(a), 50 + r * std::sin(a)});
    }
    auto angle = [](double x, double y) { return std::atan2(y - 50, x - 50); };
    struct Case {
        const char* what;
        Polyline ring;
        bool is_hole;
        std::vector<Polyline> others; // facing edges
        BleedSampler sampler;
        std::size_t runs; // of key 0
        bool closed;
    };
    const Case cases[] = {
        {"every sample, one key", circle, false, {}, everywhere(kBleedPaint, 0), 1, true},
        {"a gap away from sample 0: the last run continues into the first", circle, false, {},
         [&](double x, double y) { return angle(x, y) > 2.0 ? BleedSample{} : BleedSample{kBleedPaint, 0}; }, 1, false},
        {"a gap over sample 0", circle, false, {},
         [&](double x, double y) { return std::fabs(angle(x, y)) < 0.3 ? BleedSample{} : BleedSample{kBleedPaint, 0}; },
         1, false},
        {"keys by half: runs broken where the key changes", circle, false, {},
         [&](double, double y) { return BleedSample{kBleedPaint, y < 50 ? 1u : 0u}; }, 1, false},
        {"alternating half-radian sectors: seven of key 0", circle, false, {},
         [&](double x, double y) {
             return BleedSample{kBleedPaint, static_cast<std::uint64_t>(std::floor(angle(x, y) * 2 + 8)) % 2};
         },
         7, false},
        {"wedges shortened by a facing edge", circle, false, {rect_ring(77, 0, 30, 100)}, everywhere(kBleedPaint, 0), 1,
         true},
        {"paint found at different depths", circle, false, {},
         [&](double x, double y) {
             const double depth = 26 - std::hypot(x - 50, y - 50);
             return depth > (y < 50 ? 1.0 : 0.5) ? BleedSample{kBleedPaint, 0} : BleedSample{};
         },
         1, true},
        {"a star's inner corners fold the outer side", star, false, {}, everywhere(kBleedPaint, 0), 1, true},
        {"a hole", circle, true, {}, everywhere(kBleedPaint, 0), 1, true},
    };
    for (const Case& c : cases) {
        std::vector<Polyline> all = c.others;
        all.push_back(c.ring);
        const EdgeGrid grid = build_edge_grid(all, bleed);
        WedgeMap flat;
        WedgeRunMap runs;
        BleedLengths l1, l2;
        build_contour_wedges(c.ring, c.is_hole, 1.0, bleed, grid, c.sampler, flat, l1);
        build_contour_wedge_runs(c.ring, c.is_hole, 1.0, bleed, grid, c.sampler, runs, l2);
        EXPECT_EQ(l1, l2) << c.what;
        ASSERT_EQ(runs.size(), flat.size()) << c.what;
        ASSERT_EQ(runs.at(0).size(), c.runs) << c.what;
        EXPECT_EQ(runs.at(0).front().closed, c.closed) << c.what;
        for (const auto& [key, wedges] : flat) {
            std::size_t in_runs = 0;
            for (const WedgeRun& r : runs.at(key))
                in_runs += r.wedges.size();
            EXPECT_EQ(in_runs, wedges.size()) << c.what << " key " << key;
            const PolygonSet joined = unite_wedge_runs(runs.at(key));
            const PolygonSet whole = *polygon_union(wedges, FillRule::NonZero);
            // The same area: nothing of either outside the other. (Where wedges only
            // touch, the plain union may leave them as separate polygons; the runs do not.)
            const double extra = area_of(*polygon_difference(rings_of(joined), rings_of(whole), FillRule::NonZero));
            const double missing = area_of(*polygon_difference(rings_of(whole), rings_of(joined), FillRule::NonZero));
            EXPECT_LT(extra + missing, 1e-6 * area_of(whole)) << c.what << " key " << key;
            EXPECT_LE(joined.size(), whole.size()) << c.what << " key " << key;
        }
    }
    EXPECT_TRUE(unite_wedge_runs({}).empty());
}

} // namespace
} // namespace tracer
