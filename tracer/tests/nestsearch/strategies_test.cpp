#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <set>
#include <string>

#include "fixture.h"
#include "tracer/nest/placement.h"
#include "tracer/nestsearch/driver.h"
#include "tracer/nestsearch/ordering.h"
#include "tracer/nestsearch/strategies.h"

namespace tracer {
namespace {

using namespace nestsearch_test;

const auto kFar = std::chrono::steady_clock::now() + std::chrono::hours(1);

TEST(RandomMove, DrawIsTheThreeShiftXorshift)
{
    std::uint64_t s = 1;
    EXPECT_EQ(search_draw(s), 1082269761u);
    EXPECT_EQ(s, 1082269761u);
    std::uint64_t t = 1;
    std::vector<std::uint64_t> one{0};
    apply_random_move(one, t); // still three draws
    std::uint64_t u = 1;
    search_draw(u), search_draw(u), search_draw(u);
    EXPECT_EQ(t, u);
}

// Finds a start state whose three draws satisfy `want`, so each move kind is exercised on known draws.
std::uint64_t state_where(auto want)
{
    for (std::uint64_t seed = 1;; ++seed) {
        std::uint64_t s = seed;
        const std::uint64_t a = search_draw(s), b = search_draw(s), c = search_draw(s);
        if (want(a, b, c))
            return seed;
    }
}

TEST(RandomMove, KindsFollowTheFirstDraw)
{
    struct Case {
        const char* name;
        std::size_t n;
        std::uint64_t kind, i, c_mod; // c_mod is c mod n (move, swap) or c mod min(n-1, 6) (reverse)
        std::vector<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {"move to last", 5, 1, 1, 4, {0, 2, 3, 4, 1}},
        {"move to front", 5, 1, 3, 0, {3, 0, 1, 2, 4}},
        {"swap", 5, 0, 1, 3, {0, 3, 2, 1, 4}},
        {"swap with itself", 5, 0, 2, 2, {0, 1, 2, 3, 4}},
        {"reverse run of three", 8, 2, 2, 1, {0, 1, 4, 3, 2, 5, 6, 7}},
        {"reverse clipped at the end", 5, 2, 3, 3, {0, 1, 2, 4, 3}},
        {"two units, i = 0 exchanges", 2, 2, 0, 0, {1, 0}},
        {"two units, i = 1 keeps", 2, 2, 1, 0, {0, 1}},
    };
    for (const Case& k : cases) {
        const std::size_t m = std::min<std::size_t>(k.n - 1, 6);
        std::uint64_t s = state_where([&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
            return a % 3 == k.kind && b % k.n == k.i && c % (k.kind == 2 ? m : k.n) == k.c_mod;
        });
        std::vector<std::uint64_t> order(k.n);
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        apply_random_move(order, s);
        EXPECT_EQ(order, k.expected) << k.name;
    }
}

TEST(OutlineCacheTest, EquivalentAnglesShareOneEntryAndTooWideIsNone)
{
    const std::vector<NestDesign> designs{design(rect(100, 20), 1)};
    const NestMedia m = media(80.0); // usable 70: fits only when turned
    OutlineCache cache{designs, m, {}};
    EXPECT_FALSE(cached_clearance_outline(cache, 0, 0.0).has_value());
    EXPECT_FALSE(cached_clearance_outline(cache, 0, 0.0004).has_value());
    EXPECT_TRUE(cached_clearance_outline(cache, 0, 270.0).has_value());
    EXPECT_TRUE(cached_clearance_outline(cache, 0, -90.0).has_value());
    EXPECT_EQ(cache.entries.size(), 2u);
    // Fits only when turned: no pair, because the unturned base is missing.
    OutlineCache pairs{designs, m, {}};
    const std::vector<NestDesign> two{design(rect(100, 20), 2)};
    OutlineCache c2{two, m, {}};
    EXPECT_FALSE(find_best_pair(c2, 0, kFar).has_value());
}

TEST(FindBestPair, RectanglesNeverPairButInterlockingShapesDo)
{
    const NestMedia m = media(400.0);
    const std::vector<NestDesign> boxes{design(rect(60, 40), 2)};
    OutlineCache c1{boxes, m, {}};
    EXPECT_FALSE(find_best_pair(c1, 0, kFar).has_value());

    const std::vector<NestDesign> ells{design(ell(80, 80, 12), 2)};
    OutlineCache c2{ells, m, {}};
    const auto pair = find_best_pair(c2, 0, kFar);
    ASSERT_TRUE(pair.has_value());
    ASSERT_EQ(pair->items.size(), 2u);
    EXPECT_EQ(pair->items[0].x, 0.0);
    EXPECT_EQ(pair->items[0].y, 0.0);
    // The pair's form fits, and its copies do not overlap.
    OutlineCache c3{ells, m, {}};
    const auto form = rotate_unit(c3, pair->items, 0.0);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(form->members.size(), 2u);
}

// A right triangle and the one that completes it to a rectangle, unturned.
Outline lower_triangle(double w, double h) { return {{{{0, 0}, {w, 0}, {0, h}}}}; }
Outline upper_triangle(double w, double h) { return {{{{w, 0}, {w, h}, {0, h}}}}; }

// A k-gon on a circle of radius r about (r, r).
Outline disk(double r, int k = 40)
{
    Polyline ring;
    for (int i = 0; i < k; ++i)
        ring.push_back({r + r * std::cos(2.0 * M_PI * i / k), r + r * std::sin(2.0 * M_PI * i / k)});
    return {{ring}};
}

TEST(FindMixedPair, TwoDesignsPairOnlyWhereTheyFillTheirBoxBetterThanEitherAlone)
{
    struct Case {
        const char* name;
        Outline a, b;
        bool rotate, pairs;
        bool in_a_box = false; // the couple takes no more room than `a` alone
    };
    const Case cases[] = {
        // Without turns neither triangle pairs with a copy of itself into a rectangle.
        {"a triangle and its complement, unturned", lower_triangle(80, 60), upper_triangle(80, 60), false, true},
        // Turned, each triangle fills the rectangle with a copy of its own already.
        {"a triangle and its complement, in quarter turns", lower_triangle(80, 60), upper_triangle(80, 60), true,
         false},
        {"two rectangles", rect(60, 40), rect(50, 30), true, false},
        {"a rectangle and a triangle", rect(60, 40), lower_triangle(60, 40), false, false},
        // The disk sits in the L's notch, close against both its arms.
        {"an L and a disk in its notch", ell(80, 80, 20), disk(27), false, true, true},
        {"two disks of like size", disk(50), disk(40), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NestMedia m = media(400.0, c.rotate);
        const std::vector<NestDesign> designs{design(c.a, 2), design(c.b, 2)};
        OutlineCache cache{designs, m, {}};
        const double fill_a = own_box_fill(cache, 0, find_best_pair(cache, 0, kFar));
        const double fill_b = own_box_fill(cache, 1, find_best_pair(cache, 1, kFar));
        const auto pair = find_mixed_pair(cache, 0, 1, fill_a, fill_b, kFar);
        ASSERT_EQ(pair.has_value(), c.pairs);
        if (!pair)
            continue;
        ASSERT_EQ(pair->items.size(), 2u);
        EXPECT_EQ(pair->items[0].design, 0u);
        EXPECT_EQ(pair->items[1].design, 1u);
        EXPECT_GT(unit_box_fill(cache, pair->items), std::max(fill_a, fill_b));
        if (!c.rotate) {
            for (const NestInstance& item : pair->items)
                EXPECT_EQ(item.rotation, 0.0);
        }
        // The two footprints, grown by the allowance, do not overlap where they stand.
        const auto placed = [&](const NestInstance& item) {
            return place_outlines(*cached_clearance_outline(cache, item.design, item.rotation), item.x, item.y);
        };
        const Outline first = placed(pair->items[0]);
        const OutlineBox box = outline_bounds(first);
        const Outline second = placed(pair->items[1]);
        EXPECT_FALSE(collides_with_any(second, {PlacedOutline{first, box.min_x, box.min_y, box.max_x, box.max_y, {}}}));
        if (c.in_a_box) {
            const OutlineBox other = outline_bounds(second);
            EXPECT_GE(other.min_x, box.min_x - 1e-6);
            EXPECT_GE(other.min_y, box.min_y - 1e-6);
            EXPECT_LE(other.max_x, box.max_x + 1e-6);
            EXPECT_LE(other.max_y, box.max_y + 1e-6);
        }
    }
}

TEST(RotateUnit, MembersTurnAboutTheOriginAndSmallFormsHaveNoProbes)
{
    const std::vector<NestDesign> designs{design(rect(40, 20), 2), design(rect(3, 3), 1)};
    const NestMedia m = media(400.0);
    OutlineCache cache{designs, m, {}};
    const std::vector<NestInstance> items{{0, 0, 0, 0}, {0, 270, 10, 0}};
    const auto form = rotate_unit(cache, items, 90.0);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(form->members[0].rotation, 90.0);
    EXPECT_EQ(form->members[1].rotation, 0.0);
    EXPECT_NEAR(form->members[1].x, 0.0, 1e-12);
    EXPECT_NEAR(form->members[1].y, 10.0, 1e-12);
    EXPECT_FALSE(form->probe_points.empty());
    EXPECT_LE(form->probe_points.size(), 96u);
    NestMedia tight = m;
    tight.spacing = 0.0; // grown by 0.18 only: the form spans under 1 mm
    const std::vector<NestDesign> small{design(rect(0.4, 0.4), 1)};
    OutlineCache small_cache{small, tight, {}};
    const auto tiny = rotate_unit(small_cache, {{0, 0, 0, 0}}, 0.0);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_LT(tiny->max_x - tiny->min_x, 3.7795275590551185);
    EXPECT_TRUE(tiny->probe_points.empty());
    EXPECT_FALSE(tiny->edges.empty());
}

// Rows of cards and sheet stickers sit flush at the spacing: a form's
// clearance outline stands the allowance off the footprint's straight edges
// (within a fiftieth of a pixel, not the quarter pixel a uniform regrowth of
// the thinned corners adds), in every rotation.
TEST(RotateUnit, ClearanceStandsTheAllowanceOffStraightEdges)
{
    for (const double spacing : {0.0, 4.0, 11.34}) {
        NestMedia m = media(400.0);
        m.spacing = spacing;
        const std::vector<NestDesign> designs{design(rect(120, 80), 1), design(ell(80, 80, 12), 1)};
        OutlineCache cache{designs, m, {}};
        const double o = search_allowance(m);
        for (std::uint64_t d = 0; d < designs.size(); ++d)
            for (const double angle : {0.0, 90.0}) {
                SCOPED_TRACE(testing::Message() << "spacing " << spacing << ", design " << d << ", " << angle);
                const auto form = rotate_unit(cache, {{d, 0, 0, 0}}, angle);
                ASSERT_TRUE(form.has_value());
                EXPECT_NEAR(form->foot_min_x - form->min_x, o, 0.02);
                EXPECT_NEAR(form->max_x - form->foot_max_x, o, 0.02);
                EXPECT_NEAR(form->foot_min_y - form->min_y, o, 0.02);
                EXPECT_NEAR(form->max_y - form->foot_max_y, o, 0.02);
            }
    }
}

TEST(PairingVariants, CountsAndUnitsFollowThePairedDesigns)
{
    struct Case {
        std::vector<std::uint64_t> with_pair;
        std::size_t variants;
    } cases[] = {{{}, 1}, {{0}, 2}, {{0, 1}, 4}, {{0, 1, 2}, 8}, {{0, 1, 2, 3}, 10}, {{0, 1, 2, 3, 4}, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(pairing_plan(c.with_pair).size(), c.variants) << c.with_pair.size();
    const auto plan = pairing_plan({1, 4, 6});
    EXPECT_EQ(plan[1], (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(plan[2], (std::vector<std::uint64_t>{4, 6}));
    EXPECT_TRUE(plan.back().empty());

    const std::vector<NestDesign> designs{design(rect(10, 10), 5), design(rect(10, 10), 1)};
    NestUnit pair{{{0, 0, 0, 0}, {0, 180, 5, 5}}, 0};
    const std::vector<std::optional<NestUnit>> pairs{pair, std::nullopt};
    const PairingVariant all = build_pairing_variant(designs, pairs, {0});
    ASSERT_EQ(all.units.size(), 4u); // two pairs, one single, then design 1
    EXPECT_EQ(all.units[0].items.size(), 2u);
    EXPECT_EQ(all.units[2].items.size(), 1u);
    EXPECT_EQ(all.units[3].design, 1u);
    EXPECT_EQ(build_pairing_variant(designs, pairs, {}).units.size(), 6u);

    // A couple of designs 0 and 1 goes first, as often as both have copies; what is
    // left of each design takes its own pairs and single copies. No copy is lost or added.
    const NestUnit couple{{{0, 0, 0, 0}, {1, 0, 12, 0}}, 0};
    struct Mixed {
        std::uint64_t copies_0, copies_1;
        std::set<std::uint64_t> paired;
        std::size_t couples, pairs_of_0, singles;
    } mixed[] = {{5, 1, {0}, 1, 2, 0}, {5, 3, {0}, 3, 1, 0}, {2, 4, {0}, 2, 0, 2}, {3, 3, {}, 3, 0, 0},
                 {0, 3, {0}, 0, 0, 3}};
    for (const Mixed& c : mixed) {
        std::vector<NestDesign> two{design(rect(10, 10), c.copies_0), design(rect(10, 10), c.copies_1)};
        const PairingVariant v = build_pairing_variant(two, pairs, c.paired, {couple});
        std::size_t couples = 0, own = 0, singles = 0;
        std::vector<std::uint64_t> copies(2, 0);
        for (const NestUnit& u : v.units) {
            for (const NestInstance& item : u.items)
                ++copies[item.design];
            if (u.items.size() == 1)
                ++singles;
            else if (u.items[0].design != u.items[1].design)
                ++couples;
            else
                ++own;
        }
        SCOPED_TRACE(std::to_string(c.copies_0) + " and " + std::to_string(c.copies_1));
        EXPECT_EQ(couples, c.couples);
        EXPECT_EQ(own, c.pairs_of_0);
        EXPECT_EQ(singles, c.singles);
        EXPECT_EQ(copies, (std::vector<std::uint64_t>{c.copies_0, c.copies_1}));
    }
}

// Couples that share a design go into sets of their own, each led by the best couple
// no earlier set holds and filled with the couples it leaves free; no set holds a
// design twice, and no more sets are made than asked.
TEST(PairingVariants, CouplesThatShareADesignLeadSetsOfTheirOwn)
{
    using Couples = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    using Sets = std::vector<std::vector<std::size_t>>;
    struct Case {
        const char* name;
        Couples ranked;
        std::size_t most;
        Sets sets;
    } cases[] = {
        {"none", {}, 3, {}},
        {"no design shared: one set", {{0, 1}, {2, 3}, {4, 5}}, 3, {{0, 1, 2}}},
        {"every couple shares one", {{0, 1}, {0, 2}, {1, 2}}, 3, {{0}, {1}, {2}}},
        {"a second set fills in", {{0, 1}, {2, 3}, {0, 2}, {1, 3}}, 3, {{0, 1}, {2, 3}}},
        {"each left-out couple leads, the best free ones join", {{0, 1}, {1, 2}, {3, 4}, {0, 3}}, 3, {{0, 2}, {1, 2}, {1, 3}}},
        {"no more sets than asked", {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, 2, {{0}, {1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sets sets = couple_sets(c.ranked, c.most);
        EXPECT_EQ(sets, c.sets);
        for (const auto& set : sets) {
            std::set<std::uint64_t> designs;
            for (std::size_t k : set) {
                ASSERT_LT(k, c.ranked.size());
                EXPECT_TRUE(designs.insert(c.ranked[k].first).second);
                EXPECT_TRUE(designs.insert(c.ranked[k].second).second);
            }
        }
    }
}

TEST(SeedOrders, KeysTiesAndReversals)
{
    const std::vector<NestDesign> designs{design(rect(10, 10), 1), design(rect(30, 10), 1), design(rect(10, 10), 1)};
    std::vector<NestUnit> units{{{{0, 0, 0, 0}}, 0}, {{{1, 0, 0, 0}}, 1}, {{{2, 0, 0, 0}}, 2},
                                {{{0, 0, 0, 0}, {0, 0, 20, 0}}, 0}};
    auto form = [](double w, double h) {
        auto f = std::make_shared<RotatedForms>(1);
        (*f)[0].max_x = w, (*f)[0].max_y = h;
        return std::shared_ptr<const RotatedForms>(f);
    };
    const std::vector<std::shared_ptr<const RotatedForms>> forms{form(10, 10), form(30, 10), form(10, 10),
                                                                 form(30, 10)};
    const OrderingContext ctx{units, forms, designs};
    EXPECT_DOUBLE_EQ(design_sort_key(ctx, 3, 1), 2.0 * design_sort_key(ctx, 0, 1));
    EXPECT_DOUBLE_EQ(design_sort_key(ctx, 1, 5), 0.0);
    EXPECT_DOUBLE_EQ(design_sort_key(ctx, 3, 5), 1.0 / 3.0);
    const auto orders = seed_orders(ctx);
    ASSERT_EQ(orders.size(), 14u);
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(orders[0], (V{1, 3, 0, 2})); // box area, ties by position
    EXPECT_EQ(orders[1], (V{2, 0, 3, 1}));
    EXPECT_EQ(orders[2], (V{1, 3, 0, 2})); // net area: 300, then the pair's 2 x 100
    EXPECT_EQ(orders[12], (V{0, 3, 1, 2})); // queue order, units of one design by position
    EXPECT_EQ(orders[13], (V{2, 1, 3, 0}));
    const std::vector<NestUnit> one{units[0]};
    const std::vector<std::shared_ptr<const RotatedForms>> one_form{forms[0]};
    for (const auto& o : seed_orders(OrderingContext{one, one_form, designs}))
        EXPECT_EQ(o, V{0});
}

// Copies of two designs that nest only with each other must also reach the decoder
// in turns: sorted by any key, each design's copies come all together.
TEST(SeedOrders, CopiesOfDesignsAlsoGoInTurns)
{
    const std::vector<NestDesign> designs{design(rect(30, 10), 2), design(rect(20, 10), 2)};
    const std::vector<NestUnit> units{{{{0, 0, 0, 0}}, 0}, {{{0, 0, 0, 0}}, 0}, {{{1, 0, 0, 0}}, 1},
                                      {{{1, 0, 0, 0}}, 1}};
    auto form = [](double w, double h) {
        auto f = std::make_shared<RotatedForms>(1);
        (*f)[0].max_x = w, (*f)[0].max_y = h;
        return std::shared_ptr<const RotatedForms>(f);
    };
    const std::vector<std::shared_ptr<const RotatedForms>> forms{form(30, 10), form(30, 10), form(20, 10),
                                                                 form(20, 10)};
    const auto orders = seed_orders(OrderingContext{units, forms, designs});
    using V = std::vector<std::uint64_t>;
    EXPECT_NE(std::find(orders.begin(), orders.end(), V{0, 2, 1, 3}), orders.end()); // the larger design first
    for (const V& o : orders) {
        V sorted = o;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (V{0, 1, 2, 3})); // every unit once
    }
}

} // namespace
} // namespace tracer
