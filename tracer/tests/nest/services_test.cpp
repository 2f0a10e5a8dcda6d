// Point-in-polygon-set tests, outer rings, ranking keys and candidate orders.
#include <gtest/gtest.h>

#include <cmath>

#include "tracer/nest/services.h"

namespace tracer {
namespace {

// A square with a hole, and a second square overlapping its corner from 25 to 30. A point in that
// overlap is inside two rings, an even count, so it is no hit.
const PolygonSet kFrame{{{{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{10, 10}, {10, 20}, {20, 20}, {20, 10}}},
                        {{{25, 25}, {40, 25}, {40, 40}, {25, 40}}}};

TEST(NestPointsHit, EvenOddOverAllRingsWithBoxAndOffset)
{
    struct Case {
        Point p;
        Point box_min, box_max;
        Point offset;
        bool hit;
    };
    const Case cases[] = {
        {{5, 5}, {0, 0}, {40, 40}, {0, 0}, true},
        {{15, 15}, {0, 0}, {40, 40}, {0, 0}, false},   // in the hole
        {{27, 27}, {0, 0}, {40, 40}, {0, 0}, false},   // inside two overlapping polygons
        {{35, 35}, {0, 0}, {40, 40}, {0, 0}, true},
        {{5, 5}, {6, 0}, {40, 40}, {0, 0}, false},     // outside the box: skipped
        {{0, 5}, {0, 0}, {40, 40}, {5, 0}, true},      // moved into the frame
        {{-20, 5}, {0, 0}, {40, 40}, {5, 0}, false},
        {{50, 50}, {0, 0}, {40, 40}, {0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(points_hit_polygon_set({c.p}, kFrame, c.box_min, c.box_max, c.offset), c.hit) << c.p.x << "," << c.p.y;
        // This variant subtracts its offset, so the negated offset must give the same answer: 0 -
        // (-5) = 5.
        EXPECT_EQ(points_hit_polygon_set_minus({c.p}, kFrame, c.box_min, c.box_max, {-c.offset.x, -c.offset.y}), c.hit);
    }
    // One hit is enough, wherever it stands in the list: the first two points miss, in the hole
    // and outside.
    EXPECT_TRUE(points_hit_polygon_set({{15, 15}, {50, 50}, {5, 5}}, kFrame, {0, 0}, {40, 40}, {0, 0}));
    EXPECT_FALSE(points_hit_polygon_set({}, kFrame, {0, 0}, {40, 40}, {0, 0}));
    EXPECT_FALSE(points_hit_polygon_set({{5, 5}}, {}, {0, 0}, {40, 40}, {0, 0}));
}

TEST(NestOuterRings, HolesAndEmptyPolygonsDropped)
{
    PolygonSet in = kFrame;
    // An empty polygon in the middle must vanish without leaving a blank entry or shifting the
    // order of the others.
    in.insert(in.begin() + 1, Polygon{});
    const PolygonSet out = keep_outer_rings(in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], Polygon{kFrame[0][0]});
    EXPECT_EQ(out[1], kFrame[1]);
}

TEST(NestRankKey, Kinds)
{
    std::vector<NestRankItem> items(2);
    items[0].box = OutlineBox{0, 0, 10, 4};
    // The second outline is wound the other way, yet its area of 10 adds to the first one's 40,
    // giving 50 for kind 1.
    items[0].designs = {{{{{0, 0}, {10, 0}, {10, 4}, {0, 4}}}}, {{{{0, 0}, {0, 2}, {5, 2}, {5, 0}}}}};
    items[0].number = 7;
    // Kind 5 is the unfilled share of the box and goes negative when outlines overlap: (40 - 50) /
    // 40 = -0.25. Kind 6 negates the number, so sorting from high to low puts low numbers first.
    const double expected[] = {40, 50, 10, 4, 10, (40.0 - 50.0) / 40.0, -7};
    for (std::uint64_t k = 0; k < 7; ++k)
        EXPECT_DOUBLE_EQ(nest_rank_key(items, 0, k), expected[k]) << k;
    EXPECT_EQ(nest_rank_key(items, 1, 0), 0);
}

TEST(NestCandidateOrders, FourteenOrdersStableAndReversed)
{
    // Even with no items all fourteen orders are returned, each of them empty.
    for (const std::uint64_t n : {0u, 1u}) {
        const auto orders = nest_candidate_orders(n, [](std::uint64_t, std::uint64_t) { return 1.0; });
        ASSERT_EQ(orders.size(), 14u);
        for (const auto& o : orders)
            EXPECT_EQ(o, std::vector<std::uint64_t>(n, 0));
    }
    // Kind 0: keys 1, 3, 3, NaN, 2; kind 6: minus numbers 5, 1, 3, 0, 4.
    const double k0[] = {1, 3, 3, NAN, 2};
    const double numbers[] = {5, 1, 3, 0, 4};
    // Each of the seven kinds fills two places: order 2k sorts by kind k from high to low, and
    // order 2k + 1 is its reverse.
    const auto orders = nest_candidate_orders(5, [&](std::uint64_t i, std::uint64_t kind) {
        return kind == 6 ? -numbers[i] : kind == 0 ? k0[i] : 0.0;
    });
    ASSERT_EQ(orders.size(), 14u);
    // A positive NaN sorts above every number in the total order.
    EXPECT_EQ(orders[0], (std::vector<std::uint64_t>{3, 1, 2, 4, 0}));
    // An exact reversal, so the tied items 1 and 2 swap as well; a stable ascending sort would
    // keep 1 before 2.
    EXPECT_EQ(orders[1], (std::vector<std::uint64_t>{0, 4, 2, 1, 3}));
    EXPECT_EQ(orders[2], (std::vector<std::uint64_t>{0, 1, 2, 3, 4})); // all equal: index order
    EXPECT_EQ(orders[3], (std::vector<std::uint64_t>{4, 3, 2, 1, 0}));
    EXPECT_EQ(orders[12], (std::vector<std::uint64_t>{3, 1, 2, 4, 0})); // numbers ascending
    EXPECT_EQ(orders[13], (std::vector<std::uint64_t>{0, 4, 2, 1, 3}));
}

} // namespace
} // namespace tracer
