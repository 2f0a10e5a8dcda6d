#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "fixture.h"
#include "tracer/nestsearch/collision.h"
#include "tracer/nestsearch/compress.h"
#include "tracer/nestsearch/driver.h"
#include "tracer/nestsearch/evaluate.h"
#include "tracer/nestsearch/ordering.h"
#include "tracer/nestsearch/strategies.h"

namespace tracer {
namespace {

using namespace nestsearch_test;
using Clock = std::chrono::steady_clock;

// A no-pairs state over the designs in the media's rotations, built the way the driver does.
std::shared_ptr<const NestSearchState> singles_state(const std::vector<NestDesign>& designs, const NestMedia& m)
{
    auto state = std::make_shared<NestSearchState>();
    PairingVariant v = build_pairing_variant(designs, {}, {});
    std::vector<std::shared_ptr<const RotatedForms>> per_design;
    for (std::uint64_t d = 0; d < designs.size(); ++d) {
        OutlineCache cache{designs, m, {}};
        auto forms = std::make_shared<RotatedForms>();
        for (double a : m.allow_rotation ? std::vector<double>{0, 90, 180, 270} : std::vector<double>{0})
            if (auto f = rotate_unit(cache, {{d, 0, 0, 0}}, a))
                forms->push_back(*f);
        per_design.push_back(forms);
    }
    for (const NestUnit& u : v.units)
        v.unit_forms.push_back(per_design[u.design]);
    state->variants.push_back(std::move(v));
    return state;
}

struct Harness {
    Harness(std::vector<NestDesign> d, NestMedia m) : designs(std::move(d)), media(m) {}
    std::vector<NestDesign> designs;
    NestMedia media;
    SharedBest shared;
    NestControl control;
    Channel<NestSearchMessage> channel = make_channel<NestSearchMessage>();

    // Every layout sent must validate; the shortest of them (infinity when none came).
    double shortest_valid()
    {
        double shortest = std::numeric_limits<double>::infinity();
        for (const NestLayout& l : drain()) {
            const auto v = validate_layout(designs, l);
            EXPECT_TRUE(v.has_value()) << v.error().message;
            shortest = std::min(shortest, l.length);
        }
        return shortest;
    }

    std::vector<NestLayout> drain()
    {
        std::vector<NestLayout> out;
        for (;;) {
            auto r = channel.receiver.try_recv();
            if (!r.has_value())
                break;
            out.push_back(std::move(r.value->layout));
        }
        return out;
    }
};

TEST(EvaluateCandidate, EmptyMediaTakesTheLowestFormAtTheLeftAndTheBoundGates)
{
    Harness h{{design(rect(40, 20), 1), design(rect(30, 30), 2)}, media(200.0)};
    auto state = singles_state(h.designs, h.media);
    NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::minutes(1), h.control, h.designs,
                          123.0, h.channel.sender};
    const auto r = evaluate_candidate(ctx, 0, {0, 1, 2});
    ASSERT_TRUE(r.complete);
    auto sent = h.drain();
    ASSERT_EQ(sent.size(), 1u);
    const NestLayout& layout = sent[0];
    EXPECT_EQ(layout.length, r.length);
    EXPECT_EQ(layout.baseline_length, 123.0);
    EXPECT_TRUE(validate_layout(h.designs, layout).has_value()) << validate_layout(h.designs, layout).error().message;
    ASSERT_EQ(layout.instances.size(), 3u);
    EXPECT_EQ(layout.instances[0].rotation, 0.0); // 20 high beats 40 high
    EXPECT_NEAR(layout.instances[0].x, 5.0, 1e-6);
    EXPECT_NEAR(layout.instances[0].y, 5.0, 1e-6);
    EXPECT_EQ(h.shared.bound(), r.length);
    EXPECT_EQ(h.control.evaluations.load(), 1u);

    // The same layout again equals the bound: complete, not sent, bound unchanged.
    const auto again = evaluate_candidate(ctx, 0, {0, 1, 2});
    ASSERT_TRUE(again.complete);
    EXPECT_EQ(again.length, r.length);
    EXPECT_TRUE(h.drain().empty());

    // A bound below any layout abandons it.
    h.shared.set_bound(20.0);
    EXPECT_FALSE(evaluate_candidate(ctx, 0, {0, 1, 2}).complete);
    h.shared.set_bound(std::numeric_limits<double>::infinity());

    // Cancelled or past the deadline: incomplete.
    h.control.cancelled = true;
    EXPECT_FALSE(evaluate_candidate(ctx, 0, {0}).complete);
    h.control.cancelled = false;
    NestSearchContext late{h.shared, state, h.media, Clock::now() - std::chrono::seconds(1), h.control, h.designs,
                           0.0, h.channel.sender};
    EXPECT_FALSE(evaluate_candidate(late, 0, {0}).complete);
}

TEST(EvaluateCandidate, PacksManyCopiesIntoAValidLayout)
{
    Harness h{{design(ell(50, 40, 10), 6), design(rect(25, 15), 5)}, media(150.0)};
    h.media.quality = 2;
    auto state = std::const_pointer_cast<NestSearchState>(singles_state(h.designs, h.media));
    state->x_steps = 32;
    NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::minutes(1), h.control, h.designs,
                          0.0, h.channel.sender};
    std::vector<std::uint64_t> order(11);
    for (std::uint64_t i = 0; i < 11; ++i)
        order[i] = 10 - i;
    const auto r = evaluate_candidate(ctx, 0, order);
    ASSERT_TRUE(r.complete);
    const auto sent = h.drain();
    ASSERT_EQ(sent.size(), 1u);
    const auto valid = validate_layout(h.designs, sent[0]);
    EXPECT_TRUE(valid.has_value()) << valid.error().message;
    // Denser than one copy per row.
    EXPECT_LT(r.length, 6 * 40.0 + 5 * 15.0);
}

// Past a few hundred placed items the decoder looks for places and contacts near
// the open edge only, and finds neighbours by the grid: the layout must still
// validate, and stay near plain rows.
TEST(EvaluateCandidate, LongQueueStaysValid)
{
    Harness h{{design(rect(12, 8), 130), design(ell(16, 12, 4), 110)}, media(200.0, false)};
    auto state = std::const_pointer_cast<NestSearchState>(singles_state(h.designs, h.media));
    state->x_steps = 16;
    NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::minutes(2), h.control, h.designs,
                          0.0, h.channel.sender};
    std::vector<std::uint64_t> order(240);
    for (std::uint64_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto r = evaluate_candidate(ctx, 0, order);
    ASSERT_TRUE(r.complete);
    const auto sent = h.drain();
    ASSERT_EQ(sent.size(), 1u);
    const auto valid = validate_layout(h.designs, sent[0]);
    EXPECT_TRUE(valid.has_value()) << valid.error().message;
    // Plain rows of each design, one design after the other, take about 350.
    EXPECT_LT(r.length, 1.3 * 350.0);
}

// Margins and spacing of 0: a footprint may touch the media edges but never
// cross them. The grown clearance outline can fall a hair short of the
// allowance at a corner (its arcs are chords, thinning moves points), so limits
// taken from its bounds less the allowance let such a footprint stand out.
TEST(EvaluateCandidate, FootprintsStayInsideZeroMargins)
{
    // Two garment-like outlines whose grown forms fall short by about 1e-3 and 4e-4.
    const std::vector<Polyline> rings{
        {{0, 0},       {-4, -123},   {-8, -291},  {-17, -454},  {-40, -620},  {119, -619}, {246, -538},
         {352, -501},  {492, -458},  {647, -416}, {766, -369},  {913, -302},  {1061, -224}, {1046, -100},
         {1037, 2},    {1061, 224},  {913, 302},  {766, 369},   {647, 416},   {492, 458},  {352, 501},
         {246, 538},   {119, 619},   {-40, 620},  {-17, 454},   {-8, 291},    {-4, 123}},
        {{-159, -185}, {-328, -228}, {-474, -262}, {-694.846154, -307.571429}, {-806.645161, -359.478111},
         {-532, -384}, {-408, -400}, {-215, -443}, {-77, -501}, {130, -620}, {264, -589},
         {477.871841, -543.849278}, {652.512195, -485.041812}, {766, -431}, {893, -362}, {1115, -258},
         {1125, -131}, {1133, -7}, {940, 23}, {792, 45}, {680, 59}, {524, 70}, {357.526316, 70}, {181, 44},
         {0.952833, 4.181876}},
    };
    for (std::size_t i = 0; i < rings.size(); ++i) {
        Polyline ring = rings[i];
        for (Point& p : ring)
            p = {p.x * 0.4928, p.y * 0.4928};
        NestMedia m = media(1400.0);
        m.left_margin = m.right_margin = m.end_margin = m.spacing = 0.0;
        Harness h{{design({{ring}}, 4)}, m};
        auto state = singles_state(h.designs, h.media);
        NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::minutes(1), h.control,
                              h.designs, 0.0, h.channel.sender};
        const auto r = evaluate_candidate(ctx, 0, {0, 1, 2, 3});
        ASSERT_TRUE(r.complete) << "outline " << i;
        const auto sent = h.drain();
        ASSERT_EQ(sent.size(), 1u) << "outline " << i;
        const auto valid = validate_layout(h.designs, sent[0]);
        EXPECT_TRUE(valid.has_value()) << "outline " << i << ": " << valid.error().message;
    }
}

// A sticker with rounded corners, w x h, corner radius r, each corner in 8 chords.
Outline rounded_rect(double w, double h, double r)
{
    Polyline ring;
    const double corners[4][3] = {{w - r, r, -90}, {w - r, h - r, 0}, {r, h - r, 90}, {r, r, 180}};
    for (const auto& c : corners)
        for (int i = 0; i <= 8; ++i) {
            const double a = (c[2] + 90.0 * i / 8) * 3.141592653589793 / 180.0;
            ring.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
        }
    return {{ring}};
}

// Copies that fill the width in level rows leave a flat top: the next copy has to
// start a row above it. A window whose top still touches the grown outlines of a
// level row leaves the next copy no position, and the whole layout is lost.
TEST(EvaluateCandidate, LevelRowsOfCopiesLeaveRoomForTheNextRow)
{
    struct Case {
        const char* name;
        Outline shape;
        double spacing, width;
        std::uint64_t per_row, rows;
    };
    // Wide enough for per_row rectangles a pitch of the spacing and 1 px apart (the grown
    // outlines' play), too narrow for one more.
    const auto fit = [&](std::uint64_t n, double spacing) { return 10.5 + n * 40.0 + (n - 1) * (spacing + 1.0); };
    const std::vector<Case> cases = {
        {"rectangles, no spacing", rect(40, 20), 0.0, fit(4, 0.0), 4, 3},
        {"rectangles, 4 px", rect(40, 20), 4.0, fit(4, 4.0), 4, 3},
        {"rectangles, 11.3 px", rect(40, 20), 11.3, fit(5, 11.3), 5, 3},
        {"rectangles, many in a row", rect(40, 20), 2.5, fit(12, 2.5), 12, 5},
        {"rounded stickers, 3 mm", rounded_rect(150.2, 102.8, 22.5), 11.338582677, 1000.0, 6, 8},
        {"rounded stickers, wider roll", rounded_rect(150.2, 102.8, 22.5), 11.338582677, 1500.0, 9, 8},
    };
    for (const Case& c : cases) {
        NestMedia m = media(c.width, false);
        m.spacing = c.spacing;
        m.quality = 3;
        const std::uint64_t copies = c.per_row * c.rows;
        Harness h{{design(c.shape, copies)}, m};
        auto state = std::const_pointer_cast<NestSearchState>(singles_state(h.designs, h.media));
        state->x_steps = 64;
        NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::minutes(1), h.control,
                              h.designs, 0.0, h.channel.sender};
        std::vector<std::uint64_t> order(copies);
        for (std::uint64_t i = 0; i < copies; ++i)
            order[i] = i;
        const auto r = evaluate_candidate(ctx, 0, order);
        ASSERT_TRUE(r.complete) << c.name;
        const auto sent = h.drain();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        const auto valid = validate_layout(h.designs, sent[0]);
        EXPECT_TRUE(valid.has_value()) << c.name << ": " << valid.error().message;
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const Point& p : c.shape[0][0])
            low = std::min(low, p.y), high = std::max(high, p.y);
        const double height = high - low;
        // Rows as the width allows, give or take one.
        EXPECT_LT(r.length, 10.5 + (c.rows + 1) * (height + c.spacing + 1.0)) << c.name;
    }
}

// A detailed star: many contacts per placed item and long pair searches.
Outline star(std::size_t points, double outer, double inner)
{
    Polyline ring;
    for (std::size_t i = 0; i < 2 * points; ++i) {
        const double a = 3.141592653589793 * static_cast<double>(i) / static_cast<double>(points);
        const double r = i % 2 == 0 ? outer : inner;
        ring.push_back({outer + r * std::cos(a), outer + r * std::sin(a)});
    }
    return {{ring}};
}

TEST(EvaluateCandidate, UnitTooWideForEveryFormIsIncomplete)
{
    Harness h{{design(rect(40, 20), 1)}, media(200.0)};
    auto state = std::make_shared<NestSearchState>();
    PairingVariant v = build_pairing_variant(h.designs, {}, {});
    auto forms = std::make_shared<RotatedForms>(1);
    (*forms)[0].min_x = 0, (*forms)[0].max_x = 500, (*forms)[0].max_y = 10;
    (*forms)[0].foot_max_x = 500, (*forms)[0].foot_max_y = 10;
    v.unit_forms.push_back(forms);
    state->variants.push_back(std::move(v));
    NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::minutes(1), h.control, h.designs,
                          0.0, h.channel.sender};
    EXPECT_FALSE(evaluate_candidate(ctx, 0, {0}).complete);
    EXPECT_FALSE(skyline_candidate(ctx, 0, {0}).complete);
    EXPECT_EQ(h.control.evaluations.load(), 0u);
}

// The skyline layout is never checked for collisions: its columns alone must keep
// the outlines apart and inside the media, with margins and spacing or without,
// for concave outlines, turned or not, and rows of copies must sit flush.
TEST(SkylineCandidate, LayoutsValidateAndRowsSitFlush)
{
    NestMedia bare = media(150.0);
    bare.spacing = bare.end_margin = bare.left_margin = bare.right_margin = 0.0;
    struct Case {
        const char* name;
        std::vector<NestDesign> designs;
        NestMedia media;
        // Longer than this when a position a hair lower (the rounded corners of the
        // grown outlines) wins over the one flush with its neighbour, leaving gaps.
        double longest;
    };
    const Case cases[] = {
        {"ells and boxes, turned", {design(ell(50, 40, 10), 6), design(rect(25, 15), 5)}, media(150.0), 124.0},
        {"ells and boxes, upright", {design(ell(50, 40, 10), 6), design(rect(25, 15), 5)}, media(150.0, false),
         124.0},
        {"stars and ells, no margins", {design(star(7, 20, 8), 5), design(ell(30, 30, 6), 7)}, bare, 88.0},
        // Four to a row of 15 high, or seven to a row of 25 high: ten rows at most.
        {"a sheet of one box, turned", {design(rect(25, 15), 40)}, media(150.0), 10 * 19.0 + 10.0},
        // Four to a row, three rows, when each row starts flush with the margin.
        {"a sheet of one box, upright", {design(rect(25, 15), 12)}, media(150.0, false), 3 * 15.0 + 2 * 4.5 + 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h{c.designs, c.media};
        NestSearchContext ctx{h.shared, singles_state(h.designs, h.media), h.media,
                              Clock::now() + std::chrono::minutes(1), h.control, h.designs, 0.0, h.channel.sender};
        std::vector<std::uint64_t> order(ctx.state->variants[0].units.size());
        for (std::uint64_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto r = skyline_candidate(ctx, 0, order);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.placements.size(), order.size());
        const auto sent = h.drain();
        ASSERT_EQ(sent.size(), 1u);
        const auto valid = validate_layout(h.designs, sent[0]);
        EXPECT_TRUE(valid.has_value()) << valid.error().message;
        EXPECT_DOUBLE_EQ(sent[0].length, r.length);
        EXPECT_LE(r.length, c.longest);
    }
}


// The baseline reserves every column of a footprint widened by half the spacing,
// so its layouts must validate on any media, turned or not; a design that fits
// the roll in no turn, or a stop, leaves it without a layout.
TEST(SkylineBaseline, LayoutsValidateOnEveryMediaAndStopWhenAsked)
{
    NestMedia bare = media(150.0);
    bare.spacing = bare.end_margin = bare.left_margin = bare.right_margin = 0.0;
    NestMedia free = media(150.0);
    free.free_angles = true;
    NestMedia wide = media(150.0);
    wide.spacing = 12.0;
    const std::vector<NestDesign> mix{design(ell(50, 40, 10), 6), design(rect(25, 15), 5),
                                      design(star(6, 14, 6), 4)};
    struct Case {
        const char* name;
        NestMedia media;
    };
    const Case cases[] = {{"margins and spacing, turned", media(150.0)},
                          {"margins and spacing, upright", media(150.0, false)},
                          {"no margins, no spacing", bare},
                          {"15-degree steps", free},
                          {"wide spacing", wide}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = skyline_baseline(mix, c.media);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->instances.size(), 15u);
        const auto valid = validate_layout(mix, *layout);
        EXPECT_TRUE(valid.has_value()) << valid.error().message;
    }
    EXPECT_FALSE(skyline_baseline({design(rect(200, 180), 1)}, media(150.0)).has_value());
    EXPECT_FALSE(skyline_baseline(mix, media(150.0), [] { return true; }).has_value());
}

// However long the queue and however short the budget, the answer is never longer
// than the baseline, and the search keeps the baseline's places to improve on.
TEST(NestSearch, NeverLongerThanTheSkylineBaseline)
{
    std::vector<NestDesign> distinct;
    for (int i = 0; i < 40; ++i)
        distinct.push_back(design(i % 2 == 0 ? ell(20.0 + i % 7, 16.0 + i % 5, 5.0) : star(5, 8.0 + i % 4, 3.5), 1));
    struct Case {
        const char* name;
        std::vector<NestDesign> designs;
        int budget_ms;
    };
    const Case cases[] = {
        {"many copies of a few shapes", {design(ell(30, 24, 7), 60), design(star(5, 10, 4), 60), design(rect(18, 9), 60)},
         2000},
        {"many distinct shapes", distinct, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h{c.designs, media(300.0)};
        const auto baseline = skyline_baseline(h.designs, h.media);
        ASSERT_TRUE(baseline.has_value());
        NestHandoffSlot slot;
        const auto start = Clock::now();
        run_nest_search(h.designs, h.media, h.shared, h.control, start, start + std::chrono::milliseconds(c.budget_ms),
                        2, 0.0, std::move(h.channel.sender), slot);
        EXPECT_LE(h.shortest_valid(), baseline->length + 1e-9);
        const std::lock_guard guard(h.shared.lock);
        EXPECT_FALSE(h.shared.best_placements.empty());
        EXPECT_LE(h.shared.best_length, baseline->length + 1e-9);
    }
}

// Two designs that complete each other (right triangles of one rectangle) go into
// the search as couples, one copy of each, without turns; the layouts made from
// them, split into single copies by the compression, still validate.
TEST(NestSearch, CouplesOfTwoDesignsAreSearchedAndTheirLayoutsValidate)
{
    const std::vector<NestDesign> designs{design({{{{0, 0}, {60, 0}, {0, 40}}}}, 5),
                                          design({{{{60, 0}, {60, 40}, {0, 40}}}}, 3), design(rect(20, 20), 2)};
    Harness h{designs, media(200.0, false)};
    const auto baseline = skyline_baseline(h.designs, h.media);
    ASSERT_TRUE(baseline.has_value());
    NestHandoffSlot slot;
    const auto start = Clock::now();
    run_nest_search(h.designs, h.media, h.shared, h.control, start, start + std::chrono::milliseconds(1500), 2, 0.0,
                    std::move(h.channel.sender), slot);
    const auto state = slot.get();
    ASSERT_NE(state, nullptr);
    std::size_t couples = 0;
    for (const PairingVariant& v : state->variants)
        for (const NestUnit& u : v.units)
            couples += u.items.size() == 2 && u.items[0].design != u.items[1].design;
    EXPECT_EQ(couples, 3u); // one variant, as many couples as the rarer triangle has copies
    EXPECT_EQ(state->variants.back().units.size(), 10u); // the no-pairs variant stays last
    EXPECT_LE(h.shortest_valid(), baseline->length + 1e-9);
}

// A run ends after its budget or a cancel, also while the pairs of detailed
// outlines are still being searched, where it would search on for the rest of its
// ten minutes. How soon it ends is a figure for a benchmark: the bound here only
// catches a run that does not end.
TEST(NestSearch, EndsAfterTheBudgetOrACancel)
{
    struct Case {
        const char* name;
        double budget_s;
        double cancel_after_s; // negative: never cancelled
    };
    const std::vector<Case> cases = {
        {"short budget", 0.3, -1.0},
        {"cancelled", 600.0, 0.3},
    };
    for (const Case& c : cases) {
        Harness h{{design(star(150, 60, 35), 40), design(star(90, 40, 22), 40)}, media(800.0)};
        h.media.quality = 3;
        NestHandoffSlot slot;
        const auto start = Clock::now();
        const auto deadline =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.budget_s));
        std::jthread canceller;
        if (c.cancel_after_s >= 0.0)
            canceller = std::jthread([&] {
                std::this_thread::sleep_for(std::chrono::duration<double>(c.cancel_after_s));
                h.control.cancelled = true;
            });
        run_nest_search(h.designs, h.media, h.shared, h.control, start, deadline, 4, 0.0,
                        std::move(h.channel.sender), slot);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        const double end = c.cancel_after_s >= 0.0 ? std::min(c.budget_s, c.cancel_after_s) : c.budget_s;
        // Only a search that ignored its end would run on for long past it.
        EXPECT_LT(took, end + 20.0) << c.name;
    }
}

TEST(NestSearch, NothingToSearchLeavesTheEmptyValue)
{
    struct Case {
        const char* name;
        std::vector<NestDesign> designs;
        double width;
        double budget_s;
    };
    const std::vector<Case> cases = {
        {"one copy", {design(rect(10, 10), 1)}, 200.0, 1.0},
        {"no designs", {}, 200.0, 1.0},
        {"deadline equals start", {design(rect(10, 10), 3)}, 200.0, 0.0},
        {"too wide in every rotation", {design(rect(10, 10), 1), design(rect(300, 300), 1)}, 200.0, 1.0},
    };
    for (const Case& c : cases) {
        Harness h{c.designs, media(c.width)};
        NestHandoffSlot slot;
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.budget_s));
        run_nest_search(h.designs, h.media, h.shared, h.control, start, deadline, 2, 0.0, std::move(h.channel.sender),
                        slot);
        EXPECT_TRUE(slot.is_set()) << c.name;
        EXPECT_EQ(slot.get(), nullptr) << c.name;
        EXPECT_TRUE(h.drain().empty()) << c.name;
        EXPECT_TRUE(h.channel.receiver.try_recv().closed()) << c.name;
    }
}

TEST(NestSearch, ParallelSearchImprovesAndEveryLayoutValidates)
{
    Harness h{{design(ell(60, 50, 12), 4), design(rect(30, 20), 3), design(rect(15, 45), 2)}, media(180.0)};
    NestHandoffSlot slot;
    const auto start = Clock::now();
    std::thread handoff([&, sender = h.channel.sender] {
        handoff_nest_search(4, h.designs, h.media, h.shared, h.control, start + std::chrono::milliseconds(1500), 7.0,
                            sender, slot);
    });
    run_nest_search(h.designs, h.media, h.shared, h.control, start, start + std::chrono::milliseconds(1500), 4, 7.0,
                    std::move(h.channel.sender), slot);
    handoff.join();
    const auto state = slot.get();
    ASSERT_NE(state, nullptr);
    ASSERT_GE(state->variants.size(), 1u);
    std::size_t seeds = 0; // every variant's seed orders
    for (const PairingVariant& v : state->variants)
        seeds += seed_orders(OrderingContext{v.units, v.unit_forms, h.designs}).size();
    EXPECT_EQ(state->candidates.size(), seeds);
    EXPECT_EQ(state->variants.back().units.size(), 9u); // the no-pairs variant
    const auto layouts = h.drain();
    ASSERT_FALSE(layouts.empty());
    double last = std::numeric_limits<double>::infinity();
    for (const NestLayout& l : layouts) {
        const auto v = validate_layout(h.designs, l);
        EXPECT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(l.baseline_length, 7.0);
        last = std::min(last, l.length); // each beat the bound its evaluation started with
    }
    EXPECT_EQ(h.shared.bound(), last);
    EXPECT_LE(h.shared.best_length, last + 1e-6);
    EXPECT_GE(h.control.evaluations.load(), layouts.size()); // abandoned candidates are not counted
}

// A run's course is counted in epochs of work, never read from the clock or from
// which thread gets where first: the same epochs give the same layout, on one
// thread and on several, and a run of more epochs goes through the shorter one's
// course and on, so it never ends with a longer strip.
TEST(NestSearch, TheSameEpochsGiveTheSameLayoutAndMoreNeverALongerOne)
{
    const std::vector<NestDesign> designs{design(ell(40, 30, 8), 5), design(star(5, 9, 4), 6),
                                          design(rect(22, 12), 4), design({{{{0, 0}, {30, 0}, {0, 24}}}}, 3)};
    struct Run {
        double length = 0.0;
        std::vector<NestInstance> instances; // of the shortest layout sent
        std::vector<UnitPlacement> kept;     // the shared best as the run leaves it
    };
    const auto run = [&](std::size_t threads, std::uint64_t epochs) {
        Harness h{designs, media(160.0)};
        NestHandoffSlot slot;
        const auto start = Clock::now();
        run_nest_search(h.designs, h.media, h.shared, h.control, start, start + std::chrono::hours(1), threads, 0.0,
                        std::move(h.channel.sender), slot, epochs);
        Run r;
        r.length = std::numeric_limits<double>::infinity();
        for (NestLayout& l : h.drain()) {
            const auto v = validate_layout(h.designs, l);
            EXPECT_TRUE(v.has_value()) << v.error().message;
            if (l.length < r.length)
                r.length = l.length, r.instances = std::move(l.instances);
        }
        const std::lock_guard guard(h.shared.lock);
        r.kept = h.shared.best_placements;
        EXPECT_EQ(h.shared.best_length, r.length);
        return r;
    };
    const auto same = [](const std::vector<NestInstance>& a, const std::vector<NestInstance>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const NestInstance& p, const NestInstance& q) {
            return p.design == q.design && p.rotation == q.rotation && p.x == q.x && p.y == q.y;
        });
    };
    const auto same_places = [](const std::vector<UnitPlacement>& a, const std::vector<UnitPlacement>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const UnitPlacement& p, const UnitPlacement& q) {
            return p.unit == q.unit && p.form == q.form && p.x == q.x && p.y == q.y;
        });
    };
    constexpr std::uint64_t kEpochs = 2;
    for (const std::size_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        const Run first = run(threads, kEpochs), again = run(threads, kEpochs), longer = run(threads, 5 * kEpochs);
        ASSERT_FALSE(first.instances.empty());
        EXPECT_EQ(first.length, again.length);
        EXPECT_TRUE(same(first.instances, again.instances));
        EXPECT_TRUE(same_places(first.kept, again.kept));
        EXPECT_LE(longer.length, first.length);
    }
}

// A queue of many units takes paths a short one never does: neighbours by the
// grid in the decoder and the compression, starting from skyline layouts. Every
// layout sent from them must still validate.
TEST(NestSearch, ManyUnitsLayoutsValidate)
{
    Harness h{{design(ell(40, 30, 8), 40), design(star(5, 9, 4), 40)}, media(300.0)};
    NestHandoffSlot slot;
    const auto start = Clock::now();
    run_nest_search(h.designs, h.media, h.shared, h.control, start, start + std::chrono::seconds(6), 4, 0.0,
                    std::move(h.channel.sender), slot);
    const auto state = slot.get();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->variants.back().units.size(), 80u);
    const auto layouts = h.drain();
    ASSERT_FALSE(layouts.empty());
    for (const NestLayout& l : layouts) {
        const auto v = validate_layout(h.designs, l);
        EXPECT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(l.instances.size(), 80u);
    }
}

TEST(NestSearch, HandoffReturnsAtOnceWhenLateOrEmpty)
{
    Harness h{{design(rect(10, 10), 2)}, media(200.0)};
    NestHandoffSlot never_set;
    const auto t0 = Clock::now();
    handoff_nest_search(1, h.designs, h.media, h.shared, h.control, t0 - std::chrono::seconds(1), 0.0,
                        h.channel.sender, never_set);
    // Its end passed: it does not wait for a state that never comes.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    NestHandoffSlot empty;
    EXPECT_TRUE(empty.set(nullptr));
    EXPECT_FALSE(empty.set(std::make_shared<NestSearchState>())); // set once
    EXPECT_EQ(empty.get(), nullptr);
    handoff_nest_search(1, h.designs, h.media, h.shared, h.control, t0 + std::chrono::hours(1), 0.0,
                        h.channel.sender, empty);
    EXPECT_TRUE(h.drain().empty());
}

// The grid must answer every box that meets the query (a missed neighbour is a
// collision the search never sees), also for boxes left of, below, beyond the
// grid's columns or far above its rows, after boxes have been moved.
TEST(BoxGrid, AnswersEveryMeetingBoxAfterMoves)
{
    struct Box {
        double min_x, min_y, max_x, max_y;
    };
    std::uint64_t seed = 12345;
    const auto draw = [&](double lo, double hi) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + (hi - lo) * static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    const auto random_box = [&] {
        const double x = draw(-80.0, 560.0), y = draw(-80.0, 3000.0);
        return Box{x, y, x + draw(0.0, 90.0), y + draw(0.0, 90.0)};
    };
    BoxGrid grid;
    grid.reset(37.0, 500.0);
    std::vector<Box> boxes;
    for (std::uint32_t id = 0; id < 300; ++id) {
        boxes.push_back(random_box());
        grid.insert(id, boxes[id].min_x, boxes[id].min_y, boxes[id].max_x, boxes[id].max_y);
    }
    std::vector<std::uint32_t> got;
    for (int round = 0; round < 2000; ++round) {
        const std::uint32_t id = static_cast<std::uint32_t>(draw(0.0, 300.0));
        grid.remove(id, boxes[id].min_x, boxes[id].min_y, boxes[id].max_x, boxes[id].max_y);
        boxes[id] = random_box();
        grid.insert(id, boxes[id].min_x, boxes[id].min_y, boxes[id].max_x, boxes[id].max_y);
        // Touching boxes count as meeting: the decoder's band test is inclusive.
        const Box q = round % 50 == 0 ? Box{-1e9, -1e9, 1e9, 1e9} : random_box();
        grid.query(q.min_x, q.min_y, q.max_x, q.max_y, got);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        for (std::uint32_t k = 0; k < boxes.size(); ++k) {
            const Box& b = boxes[k];
            if (b.min_x <= q.max_x && b.max_x >= q.min_x && b.min_y <= q.max_y && b.max_y >= q.min_y) {
                ASSERT_TRUE(std::binary_search(got.begin(), got.end(), k)) << "round " << round << ", box " << k;
            }
        }
    }
    grid.reset(37.0, 500.0);
    grid.query(-1e9, -1e9, 1e9, 1e9, got);
    EXPECT_TRUE(got.empty());
}

TEST(Compression, InsideTestsAndInteriorSamples)
{
    // A 100 x 100 square with a 40 x 40 hole in its middle.
    const Outline frame{{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}}};
    struct Case {
        Point p;
        bool inside;
    };
    const std::vector<Case> cases = {
        {{10, 10}, true}, {{50, 50}, false}, {{50, 20}, true}, {{-1, 50}, false}, {{150, 50}, false}, {{80, 90}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outline_contains(frame, c.p), c.inside) << c.p.x << "," << c.p.y;

    RotatedForm form;
    form.outlines = frame;
    form.min_x = form.min_y = 0, form.max_x = form.max_y = 100;
    const std::vector<Point> samples = interior_samples(form, 40);
    EXPECT_EQ(samples.size(), 40u);
    for (const Point& p : samples)
        EXPECT_TRUE(outline_contains(frame, p)) << p.x << "," << p.y;
    RotatedForm flat;
    EXPECT_TRUE(interior_samples(flat, 40).empty()); // an empty box has no interior
    EXPECT_TRUE(inscribed_circles(flat).empty());

    // Circles stand in for the shape: none may reach over the hole or the outer edge,
    // and together they must go all round the frame, not crowd one corner.
    const std::vector<Circle> circles = inscribed_circles(form);
    ASSERT_FALSE(circles.empty());
    EXPECT_NEAR(circles.front().r, 15.0, 0.5); // the band is 30 wide
    bool left = false, right = false, low = false, high = false;
    for (const Circle& c : circles) {
        for (int k = 0; k < 16; ++k) {
            const double a = k * 0.39269908169872414;
            const Point rim{c.x + c.r * 0.99 * std::cos(a), c.y + c.r * 0.99 * std::sin(a)};
            EXPECT_TRUE(outline_contains(frame, rim)) << c.x << "," << c.y << " r " << c.r;
        }
        left = left || c.x < 30, right = right || c.x > 70, low = low || c.y < 30, high = high || c.y > 70;
    }
    EXPECT_TRUE(left && right && low && high);
}

// A comb's teeth are too thin for a few wide circles: the circles must go on
// into the far half of every tooth, and none may reach outside the outline.
TEST(Compression, CirclesCoverThinArms)
{
    // A 10 wide back with six teeth 6 wide and 60 long, 8 apart.
    Polyline comb{{0, 0}, {88, 0}, {88, 10}};
    for (int k = 5; k >= 0; --k) {
        const double x = 14.0 * k;
        comb.insert(comb.end(), {{x + 6, 10}, {x + 6, 70}, {x, 70}, {x, 10}});
    }
    comb.back() = {0, 70};
    RotatedForm form;
    form.outlines = Outline{{comb}};
    form.min_x = form.min_y = 0, form.max_x = 88, form.max_y = 70;
    const std::vector<Circle> circles = inscribed_circles(form);
    ASSERT_FALSE(circles.empty());
    for (const Circle& c : circles)
        for (int k = 0; k < 16; ++k) {
            const double a = k * 0.39269908169872414;
            const Point rim{c.x + c.r * 0.99 * std::cos(a), c.y + c.r * 0.99 * std::sin(a)};
            EXPECT_TRUE(outline_contains(form.outlines, rim)) << c.x << "," << c.y << " r " << c.r;
        }
    EXPECT_LE(circles.size(), 28u);
    for (int k = 0; k < 6; ++k) {
        const double x = 14.0 * k;
        EXPECT_TRUE(std::any_of(circles.begin(), circles.end(),
                                [&](const Circle& c) { return c.x > x && c.x < x + 6 && c.y > 40; }))
            << "tooth " << k;
    }
}

// The unturned form of the first design and the second design's form turned by
// `b_angle`, on media wide enough for anything and without spacing.
std::pair<std::optional<RotatedForm>, std::optional<RotatedForm>> form_pair(const std::vector<NestDesign>& designs,
                                                                            double b_angle)
{
    NestMedia m = media(20000.0);
    m.spacing = 0.0;
    OutlineCache cache{designs, m, {}};
    return {rotate_unit(cache, {{0, 0, 0, 0}}, 0), rotate_unit(cache, {{1, 0, 0, 0}}, b_angle)};
}

// The packed circles decide most overlaps without the exact test, far from the
// origin as near it: circles that overlap must mean outlines that overlap, the
// depth must not depend on which unit moves, must be the sum over every pair of
// circles, and a clear overlap must show.
TEST(Compression, PackedCirclesOverlapOnlyWhereTheOutlinesDo)
{
    const Outline frame{{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}}};
    const auto [a, b] = form_pair({design(frame, 1), design(ell(30, 24, 8), 1)}, 90);
    ASSERT_TRUE(a && b);
    const CircleSet ca = pack_circles(*a, inscribed_circles(*a));
    const CircleSet cb = pack_circles(*b, inscribed_circles(*b));
    ASSERT_GT(ca.count, 4u); // more than one group of four
    ASSERT_GT(cb.count, 0u);
    const Point at_a{7000.25, 9000.5};
    const PlacedItem placed_a = place_form(*a, at_a.x, at_a.y);
    struct Case {
        double x, y; // where the L's box starts, relative to the frame's
        int expect;  // 1: circles overlap, 0: they must not, -1: either
    };
    const std::vector<Case> cases = {
        {38, 36, 0},   // inside the hole, clear of the rim
        {10, 10, 1},   // on the band
        {101, 40, 0},  // just beyond the right side
        {-31, 40, 0},  // just before the left side
        {85, 40, -1},  // half over the right side
        {45, -20, -1}, // half over the top
    };
    // Every circle of one against every circle of the other: the sum skips whole
    // groups by their boxes and must still find each overlapping pair.
    const auto every_pair = [](const CircleSet& p, Point at_p, const CircleSet& q, Point at_q) {
        double sum = 0.0;
        for (std::size_t i = 0; i < p.count; ++i)
            for (std::size_t j = 0; j < q.count; ++j) {
                const double d = std::hypot(at_p.x + p.origin_x + p.x[i] - at_q.x - q.origin_x - q.x[j],
                                            at_p.y + p.origin_y + p.y[i] - at_q.y - q.origin_y - q.y[j]);
                sum += std::max(0.0, double(p.r[i]) + q.r[j] - d);
            }
        return sum;
    };
    const auto check = [&](double x, double y, int expect) {
        const Point at_b{at_a.x + a->min_x - b->min_x + x, at_a.y + a->min_y - b->min_y + y};
        const double depth = circle_penetration(ca, at_a, cb, at_b);
        const double back = circle_penetration(cb, at_b, ca, at_a);
        EXPECT_NEAR(depth, back, 1e-3 * (1.0 + depth)) << x << "," << y;
        EXPECT_NEAR(depth, every_pair(ca, at_a, cb, at_b), 1e-2 * (1.0 + depth)) << x << "," << y;
        if (depth > 0.0) {
            EXPECT_TRUE(form_collides(*b, at_b.x, at_b.y, placed_a)) << x << "," << y;
        }
        if (expect >= 0) {
            EXPECT_EQ(depth > 0.0, expect == 1) << x << "," << y;
        }
        // A limit may cut the sum short, never make an overlap vanish.
        EXPECT_EQ(circle_penetration(ca, at_a, cb, at_b, 1e-9) > 0.0, depth > 0.0) << x << "," << y;
    };
    for (const Case& c : cases)
        check(c.x, c.y, c.expect);
    for (double y = -40; y <= 110; y += 7.5)
        for (double x = -40; x <= 110; x += 7.5)
            check(x, y, -1);
}

// The overlap sum must be exactly the plain one: every circle of one set, widest
// first, against every group of four of the other whose box its box meets, the
// groups in order, stopping once the sum reaches the limit. Sets of one circle, of
// an odd count (padding), of the most a form gets and of more than 64 circles
// (more than one stretch of the mover's circles, more groups than a mask holds).
TEST(Compression, TheCircleSumIsExactlyThePlainSum)
{
    std::uint64_t seed = 0x2545f4914f6cdd1dull;
    const auto unit = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    const auto make = [&](std::size_t count, double w, double h) {
        RotatedForm form;
        form.min_x = form.min_y = 0.0, form.max_x = w, form.max_y = h;
        std::vector<Circle> circles;
        for (std::size_t k = 0; k < count; ++k) {
            const double r = 1.0 + unit() * 0.15 * std::min(w, h);
            circles.push_back({r + unit() * (w - 2 * r), r + unit() * (h - 2 * r), r});
        }
        return pack_circles(form, circles);
    };
    const std::vector<CircleSet> sets = {make(1, 30, 30), make(5, 60, 25), make(28, 90, 70), make(70, 200, 120)};
    const auto plain = [](const CircleSet& a, Point at_a, const CircleSet& b, Point at_b, double limit) {
        const double sx = at_b.x + b.origin_x - at_a.x - a.origin_x, sy = at_b.y + b.origin_y - at_a.y - a.origin_y;
        double depth = 0.0;
        for (const std::uint32_t i : a.widest) {
            const double cx = a.x[i] - sx, cy = a.y[i] - sy, cr = a.r[i];
            if (cx + cr <= b.min_x || cx - cr >= b.max_x || cy + cr <= b.min_y || cy - cr >= b.max_y)
                continue;
            const float fx = static_cast<float>(cx), fy = static_cast<float>(cy), fr = a.r[i];
            double circle = 0.0;
            for (std::size_t g = 0; 4 * g < b.x.size(); ++g) {
                if (fx + fr <= b.group_min_x[g] || fx - fr >= b.group_max_x[g] || fy + fr <= b.group_min_y[g] ||
                    fy - fr >= b.group_max_y[g])
                    continue;
                double group = 0.0;
                for (std::size_t k = 4 * g; k < 4 * g + 4; ++k) {
                    const float ex = b.x[k] - fx, ey = b.y[k] - fy, reach = b.r[k] + fr;
                    const float d2 = ex * ex + ey * ey;
                    if (d2 < reach * reach)
                        group += reach - std::sqrt(d2);
                }
                circle += group;
            }
            depth += circle;
            if (depth > 0.0 && depth >= limit)
                break;
        }
        return depth;
    };
    std::size_t overlapping = 0;
    for (const CircleSet& a : sets)
        for (const CircleSet& b : sets) {
            const Point at_a{5000.25 + unit(), 7000.5 + unit()};
            const double wa = a.max_x - a.min_x, ha = a.max_y - a.min_y, wb = b.max_x - b.min_x, hb = b.max_y - b.min_y;
            for (int step = 0; step < 200; ++step) {
                const Point at_b{at_a.x + a.origin_x - b.origin_x + (unit() - 0.5) * (wa + wb),
                                 at_a.y + a.origin_y - b.origin_y + (unit() - 0.5) * (ha + hb)};
                const double full = plain(a, at_a, b, at_b, std::numeric_limits<double>::infinity());
                overlapping += full > 0.0;
                for (const double limit : {std::numeric_limits<double>::infinity(), 1e-9, 0.5 * full, 0.9 * full})
                    EXPECT_EQ(circle_penetration(a, at_a, b, at_b, limit), plain(a, at_a, b, at_b, limit))
                        << a.count << " against " << b.count << " at " << at_b.x << "," << at_b.y << " limit " << limit;
            }
        }
    EXPECT_GT(overlapping, 500u); // the offsets do reach overlaps
}

TEST(Compression, TheGapFitTakesTheOffsetAPlainScanTakes)
{
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    const auto draw = [&](std::uint64_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed % n;
    };
    // A map of 37 × 23 cells with covered blobs; free distances from a few values,
    // so that sums tie and the first of equals must be the one taken.
    const int columns = 37, rows = 23;
    const std::size_t stride = columns + 1;
    std::vector<std::uint32_t> covered(rows * stride, 0);
    std::vector<float> distance(rows * stride, 0.0f);
    std::vector<std::uint8_t> taken(rows * columns, 0);
    for (int blob = 0; blob < 14; ++blob) {
        const int bx = static_cast<int>(draw(columns)), by = static_cast<int>(draw(rows));
        const int w = 1 + static_cast<int>(draw(6)), h = 1 + static_cast<int>(draw(5));
        for (int j = by; j < std::min(rows, by + h); ++j)
            for (int k = bx; k < std::min(columns, bx + w); ++k)
                taken[j * columns + k] = 1;
    }
    for (int j = 0; j < rows; ++j)
        for (int k = 0; k < columns; ++k) {
            const std::size_t here = j * stride + k;
            const float d = taken[j * columns + k] ? 0.0f : 0.5f * static_cast<float>(1 + draw(4));
            covered[here + 1] = covered[here] + taken[j * columns + k];
            distance[here + 1] = distance[here] + d;
        }
    const GapSums map{covered.data(), distance.data(), stride, columns, rows};
    // Forms of cells: a full box, an L, a ring with a hole, a lone cell, a 9-wide bar.
    const auto box_of = [](int w, int h, auto inside) {
        std::vector<CellRun> runs;
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u)
                if (inside(u, v)) {
                    if (!runs.empty() && runs.back().v == v && runs.back().u1 == u)
                        ++runs.back().u1;
                    else
                        runs.push_back({v, u, u + 1});
                }
        return runs;
    };
    struct Form {
        int w, h;
        std::vector<CellRun> runs;
    };
    const std::vector<Form> forms = {
        {4, 3, box_of(4, 3, [](int, int) { return true; })},
        {5, 6, box_of(5, 6, [](int u, int v) { return u < 2 || v >= 4; })},
        {7, 7, box_of(7, 7, [](int u, int v) { return u == 0 || v == 0 || u >= 5 || v >= 5; })},
        {1, 1, box_of(1, 1, [](int, int) { return true; })},
        {9, 2, box_of(9, 2, [](int, int v) { return v == 1; })},
    };
    const auto plain = [&](const Form& f, int gk, int gj, int slide, std::size_t& met, double& snug, int& k, int& j) {
        bool found = false;
        for (int dj = -slide; dj <= slide; ++dj)
            for (int dk = -slide; dk <= slide; ++dk) {
                const int k0 = gk + dk, j0 = gj + dj;
                if (k0 < 0 || j0 < 0 || k0 + f.w > columns || j0 + f.h > rows)
                    continue;
                std::size_t count = 0;
                double near = 0.0;
                for (const CellRun& run : f.runs) {
                    const std::size_t row = static_cast<std::size_t>(j0 + run.v) * stride;
                    const std::size_t lo = row + k0 + run.u0, hi = row + k0 + run.u1;
                    count += covered[hi] - covered[lo];
                    near += distance[hi] - distance[lo];
                }
                if (count > met || (count == met && near >= snug))
                    continue;
                met = count, snug = near, found = true, k = k0, j = j0;
            }
        return found;
    };
    std::size_t betters = 0;
    for (const Form& f : forms)
        for (int trial = 0; trial < 300; ++trial) {
            // Centres off the map's sides as well, where only some offsets lie on it.
            const int gk = static_cast<int>(draw(columns + 8)) - 4, gj = static_cast<int>(draw(rows + 8)) - 4;
            const int slide = trial % 3 == 0 ? 2 : 4;
            std::size_t fresh_met = std::numeric_limits<std::size_t>::max();
            double fresh_snug = std::numeric_limits<double>::infinity();
            int fk = -1, fj = -1;
            const bool any = plain(f, gk, gj, slide, fresh_met, fresh_snug, fk, fj);
            // Coming in with nothing, with what this scan finds (no better), a little
            // more distance at that count, and one more covered cell.
            struct Before {
                std::size_t met;
                double snug;
            };
            const std::vector<Before> befores = {
                {std::numeric_limits<std::size_t>::max(), std::numeric_limits<double>::infinity()},
                {fresh_met, fresh_snug}, {fresh_met, fresh_snug + 0.5}, {fresh_met + 1, 0.0}};
            for (const Before& before : befores) {
                if (!any && before.met != std::numeric_limits<std::size_t>::max())
                    continue;
                std::size_t met_a = before.met, met_b = before.met;
                double snug_a = before.snug, snug_b = before.snug;
                int ka = -1, ja = -1, kb = -1, jb = -1;
                const bool a = best_cell_offset(map, f.runs, f.w, f.h, gk, gj, slide, met_a, snug_a, ka, ja);
                const bool b = plain(f, gk, gj, slide, met_b, snug_b, kb, jb);
                betters += b;
                ASSERT_EQ(a, b) << f.w << "x" << f.h << " at " << gk << "," << gj << " coming with " << before.met;
                EXPECT_EQ(met_a, met_b);
                EXPECT_EQ(snug_a, snug_b);
                EXPECT_EQ(ka, kb) << f.w << "x" << f.h << " at " << gk << "," << gj;
                EXPECT_EQ(ja, jb);
            }
        }
    EXPECT_GT(betters, 1000u); // the scans do find offsets, not only refuse them
}

// Walked in small steps along a slide from lo to hi, every change between
// overlap and none lies at a contact the slide offers, on its free side; and
// the slide meets the obstacle at all.
template <class Collides>
void expect_free_contacts_at_changes(const Collides& collides, const std::vector<double>& contacts, double lo,
                                     double hi, const char* name)
{
    std::size_t changes = 0;
    constexpr double kStep = 0.05;
    for (double t = lo; t + kStep <= hi; t += kStep) {
        if (collides(t) == collides(t + kStep))
            continue;
        ++changes;
        EXPECT_TRUE(std::any_of(contacts.begin(), contacts.end(), [&](double v) {
            return v >= t - 0.01 && v <= t + kStep + 0.01 && !collides(v);
        })) << name << ": no free contact " << t - lo << " along the slide";
    }
    EXPECT_GE(changes, 2u) << name;
}

// A unit slid along a line over a frame and its hole, or onto a diamond's tip,
// goes from overlap to none and back: every change between the two must lie at a
// contact the slide offers, on its free side, along either axis, for concave units
// as for squares, where a vertex of either outline meets the other's edge.
TEST(Compression, SlideContactsBoundEveryFreeStretch)
{
    const Outline frame{{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}}};
    const Outline diamond{{{{50, 0}, {100, 50}, {50, 100}, {0, 50}}}};
    struct Case {
        const char* name;
        Outline obstacle, moving;
        bool along_y;
        double cross; // where the line runs, across the slide, relative to the obstacle's box
    };
    const std::vector<Case> cases = {
        {"square down the hole", frame, rect(20, 20), true, 40},
        {"square across the hole", frame, rect(20, 20), false, 35},
        {"L down the hole", frame, ell(30, 24, 8), true, 33},
        {"L across the frame's band", frame, ell(30, 24, 8), false, 2},
        {"wide bar onto the tip", diamond, rect(140, 10), true, -20},
        {"tall bar onto the side tip", diamond, rect(10, 140), false, -20},
    };
    for (const Case& c : cases) {
        const auto [a, b] = form_pair({design(c.obstacle, 1), design(c.moving, 1)}, 0);
        ASSERT_TRUE(a && b) << c.name;
        const Point at{3000.0, 5000.0};
        const PlacedItem placed = place_form(*a, at.x, at.y);
        // Offsets of b that put its box's corner at the obstacle box's corner plus (u, v).
        const double ox = at.x + a->min_x - b->min_x, oy = at.y + a->min_y - b->min_y;
        const double cross = (c.along_y ? ox : oy) + c.cross;
        const double lo = (c.along_y ? oy : ox) - 40.0, hi = lo + 180.0;
        std::vector<double> contacts;
        axis_contacts(b->outlines, placed.outlines, c.along_y, cross, lo, hi, contacts);
        const auto collides = [&](double t) {
            return form_collides(*b, c.along_y ? cross : t, c.along_y ? t : cross, placed);
        };
        expect_free_contacts_at_changes(collides, contacts, lo, hi, c.name);
    }
}

// The same slantwise: a unit slid along a slanted line into a diamond's side, a
// triangle's slope or a frame's hole changes between overlap and none only at
// contacts the slide offers, on their free side, whatever the line's slope.
TEST(Compression, SlantedSlideContactsBoundEveryFreeStretch)
{
    const Outline frame{{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}}};
    const Outline diamond{{{{50, 0}, {100, 50}, {50, 100}, {0, 50}}}};
    const Outline slope{{{{0, 0}, {100, 0}, {0, 70}}}};
    const Outline wedge{{{{0, 0}, {30, 0}, {0, 40}}}};
    struct Case {
        const char* name;
        Outline obstacle, moving;
        Point from;   // the moving box's corner relative to the obstacle box's, where the slide starts
        Point toward; // not of unit length
    };
    const std::vector<Case> cases = {
        {"square down-left onto the diamond", diamond, rect(20, 20), {110, 90}, {-1, -1}},
        {"square down-right past the diamond's tip", diamond, rect(20, 20), {-40, 100}, {1, -1}},
        {"wedge down the slope", slope, wedge, {80, 80}, {-1, -1}},
        {"wedge steeply along the slope", slope, wedge, {40, 120}, {-1, -3}},
        {"square through the frame's hole", frame, rect(20, 20), {-40, -40}, {1, 1}},
        {"L shallowly across the frame", frame, ell(30, 24, 8), {-60, 20}, {3, 1}},
    };
    for (const Case& c : cases) {
        const auto [a, b] = form_pair({design(c.obstacle, 1), design(c.moving, 1)}, 0);
        ASSERT_TRUE(a && b) << c.name;
        const Point at{3000.0, 5000.0};
        const PlacedItem placed = place_form(*a, at.x, at.y);
        const double ox = at.x + a->min_x - b->min_x + c.from.x, oy = at.y + a->min_y - b->min_y + c.from.y;
        const PlacedItem start = place_form(*b, ox, oy);
        const double norm = std::hypot(c.toward.x, c.toward.y);
        const double dx = c.toward.x / norm, dy = c.toward.y / norm;
        constexpr double lo = 0.0, hi = 220.0;
        std::vector<double> contacts;
        slide_contacts(start.outlines, placed.outlines, c.toward, lo, hi, contacts);
        const auto collides = [&](double t) { return form_collides(*b, ox + t * dx, oy + t * dy, placed); };
        expect_free_contacts_at_changes(collides, contacts, lo, hi, c.name);
    }
}

// Stacks the harness's units in one column, `heights` apart with 5 of spacing,
// compresses the strip and returns the shortest layout sent, every one of
// which must validate with every unit placed. `column_extent` is the column's.
double compress_a_column(Harness& h, const std::vector<double>& heights, double& column_extent)
{
    auto state = singles_state(h.designs, h.media);
    column_extent = 5.0;
    {
        std::lock_guard guard(h.shared.lock);
        for (std::uint64_t unit = 0; unit < heights.size(); ++unit) {
            h.shared.best_placements.push_back(UnitPlacement{unit, 0, 5.0, column_extent});
            column_extent += heights[unit] + 5.0;
        }
        h.shared.best_length = column_extent + 1.0;
    }
    NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::milliseconds(1500), h.control,
                          h.designs, 0.0, h.channel.sender};
    compress_worker(ctx, 7);
    const auto layouts = h.drain();
    EXPECT_FALSE(layouts.empty());
    double shortest = std::numeric_limits<double>::infinity();
    for (const NestLayout& l : layouts) {
        const auto v = validate_layout(h.designs, l);
        EXPECT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(l.instances.size(), heights.size());
        shortest = std::min(shortest, l.length);
    }
    return shortest;
}

// Four squares stacked in one column fit two by two: compressing the strip must
// find a layout at least one row shorter, and every layout it sends validates.
TEST(Compression, ShortensALooseLayoutAndEveryLayoutValidates)
{
    Harness h{{design(rect(40, 40), 4)}, media(100.0)};
    double column_extent = 0.0;
    const double shortest = compress_a_column(h, {40.0, 40.0, 40.0, 40.0}, column_extent);
    EXPECT_LT(shortest, column_extent - 5.0 - 40.0);
    EXPECT_EQ(h.shared.bound(), shortest);
}

// A compression on a start of its own (the column of four squares in its own
// best) sends a layout only when it is shorter than the whole search's best,
// and then keeps it as that best and goes back to it.
TEST(Compression, AStartOfItsOwnSendsOnlyLayoutsShorterThanTheSearchsBest)
{
    struct Case {
        const char* what;
        double overall; // the search's best length; the column is 185 long, two by two 95
        bool beaten;
    };
    for (const Case& c : {Case{"a best no layout reaches", 10.0, false}, Case{"a best two rows beat", 150.0, true}}) {
        Harness h{{design(rect(40, 40), 4)}, media(100.0)};
        SharedBest own;
        double column_extent = 5.0;
        {
            std::lock_guard guard(own.lock);
            for (std::uint64_t unit = 0; unit < 4; ++unit) {
                own.best_placements.push_back(UnitPlacement{unit, 0, 5.0, column_extent});
                column_extent += 45.0;
            }
            own.best_length = column_extent + 1.0;
        }
        h.shared.best_length = c.overall;
        h.shared.set_bound(c.overall);
        const auto deadline = Clock::now() + (c.beaten ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(1500));
        NestSearchContext alone{own, singles_state(h.designs, h.media), h.media, deadline, h.control, h.designs, 0.0,
                                h.channel.sender};
        alone.overall = &h.shared;
        compress_worker(alone, 7);
        const auto sent = h.drain();
        EXPECT_LT(own.bound(), column_extent - 40.0) << c.what << ": its own best shortens either way";
        if (!c.beaten) {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_EQ(h.shared.bound(), c.overall) << c.what;
            EXPECT_TRUE(h.shared.best_placements.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(sent.empty()) << c.what;
        double shortest = std::numeric_limits<double>::infinity();
        for (const NestLayout& l : sent) {
            const auto v = validate_layout(h.designs, l);
            EXPECT_TRUE(v.has_value()) << v.error().message;
            EXPECT_LT(l.length, c.overall - 1e-6) << c.what;
            shortest = std::min(shortest, l.length);
        }
        EXPECT_EQ(h.shared.bound(), shortest) << c.what;
        EXPECT_EQ(h.shared.best_length, shortest) << c.what;
        EXPECT_EQ(h.shared.best_placements.size(), 4u) << c.what;
        // Once its layout is the search's best it goes back, long before the deadline.
        EXPECT_LT(Clock::now(), deadline) << c.what;
    }
}

// Ls and squares in one column: units of two shapes of about one area, so that
// the compression's failed attempts start from layouts disrupted in every way
// its moves allow. Every layout sent must still validate (no unit left past the
// media's margin) and the column must close up.
TEST(Compression, DisruptedLayoutsOfSeveralShapesValidate)
{
    Harness h{{design(ell(40, 40, 16), 3), design(rect(32, 32), 3)}, media(100.0)};
    double column_extent = 0.0;
    const double shortest = compress_a_column(h, {40.0, 40.0, 40.0, 32.0, 32.0, 32.0}, column_extent);
    EXPECT_LT(shortest, 0.7 * column_extent);
}

// A replay of the compression from one start with one seed is the same run every
// time: the same placements and lengths (one digest), the attempts asked for and no
// more, every layout sent valid. Another seed takes other decisions, so the digest
// does follow them.
// Three Ls and three squares in one column, 5 apart, as the shared best: a start
// the compression closes up within a few attempts.
void start_from_a_column(Harness& h)
{
    std::lock_guard guard(h.shared.lock);
    double y = 5.0;
    for (std::uint64_t unit = 0; unit < 6; ++unit) {
        h.shared.best_placements.push_back(UnitPlacement{unit, 0, 5.0, y});
        y += (unit < 3 ? 40.0 : 32.0) + 5.0;
    }
    h.shared.best_length = y + 1.0;
}

TEST(Compression, ReplayFromOneStartAndSeedIsTheSameRun)
{
    const auto replay = [](std::uint64_t seed) {
        Harness h{{design(ell(40, 40, 16), 3), design(rect(32, 32), 3)}, media(100.0)};
        auto state = singles_state(h.designs, h.media);
        start_from_a_column(h);
        NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::hours(1), h.control,
                              h.designs, 0.0, h.channel.sender};
        const CompressionReplay r = replay_compression(ctx, seed, 12);
        EXPECT_LT(h.shortest_valid(), std::numeric_limits<double>::infinity());
        return r;
    };
    const CompressionReplay first = replay(7), again = replay(7), other = replay(8);
    EXPECT_EQ(first.attempts, 12u);
    EXPECT_GT(first.layouts, 0u);
    EXPECT_GT(first.queries, 0u);
    EXPECT_EQ(again.digest, first.digest);
    EXPECT_EQ(again.length, first.length);
    EXPECT_EQ(again.queries, first.queries);
    EXPECT_NE(other.digest, first.digest);
}

// Once the strip stops shortening, the compression's attempts grow longer. However
// long they grow: every layout it sends validates and is shorter than every one
// sent before it, the shared best is the shortest of them, and a stop ends it.
// Squares and Ls in one column close up within a few attempts, so that most of
// many attempts come after the stall.
TEST(Compression, LongerAttemptsAfterAStallSendOnlyShorterValidLayouts)
{
    struct Case {
        const char* what;
        std::size_t attempts; // at a length; none when the deadline or a cancel ends the run
        bool cancel;
    };
    for (const Case& c : {Case{"many attempts", 150, false}, Case{"a cancel after the first layout", 0, true}}) {
        Harness h{{design(ell(40, 40, 16), 3), design(rect(32, 32), 3)}, media(100.0)};
        auto state = singles_state(h.designs, h.media);
        start_from_a_column(h);
        NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::hours(1), h.control,
                              h.designs, 0.0, h.channel.sender};
        std::vector<NestLayout> sent;
        if (c.cancel) {
            std::thread compression([&] { compress_worker(ctx, 7); });
            auto first = h.channel.receiver.recv_for(std::chrono::seconds(60));
            ASSERT_TRUE(first.has_value()) << c.what;
            sent.push_back(std::move(first.value->layout));
            // Long enough for the strip to stall.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            h.control.cancelled = true;
            compression.join();
        } else {
            const CompressionReplay r = replay_compression(ctx, 7, c.attempts);
            EXPECT_EQ(r.attempts, c.attempts) << c.what;
            EXPECT_GT(r.longer, 0u) << c.what << ": the strip stalls within the attempts";
        }
        for (NestLayout& l : h.drain())
            sent.push_back(std::move(l));
        ASSERT_FALSE(sent.empty()) << c.what;
        for (std::size_t k = 0; k < sent.size(); ++k) {
            const auto v = validate_layout(h.designs, sent[k]);
            EXPECT_TRUE(v.has_value()) << c.what << ": " << v.error().message;
            EXPECT_EQ(sent[k].instances.size(), 6u) << c.what;
            if (k > 0) {
                EXPECT_LT(sent[k].length, sent[k - 1].length - 1e-6) << c.what << ": layout " << k;
            }
        }
        EXPECT_EQ(h.shared.bound(), sent.back().length) << c.what;
        EXPECT_EQ(h.shared.best_length, sent.back().length) << c.what;
    }
}

// The compression works on the variant of the layout it loaded. When another
// worker has meanwhile kept a layout of another variant (here: singles, while
// the compression holds pairs), the shared best the compression leaves must
// still be one layout: an order of its own variant's units. Reordering from a
// mixed record once ended the program.
TEST(Compression, SharedBestStaysOneLayoutAcrossVariants)
{
    Harness h{{design(rect(40, 40), 4)}, media(100.0)};
    auto state = std::make_shared<NestSearchState>(*singles_state(h.designs, h.media));
    {
        OutlineCache cache{h.designs, h.media, {}};
        NestUnit pair{{{0, 0, 0, 0}, {0, 0, 45, 0}}, 0};
        PairingVariant paired = build_pairing_variant(h.designs, {pair}, {0});
        auto forms = std::make_shared<RotatedForms>();
        for (double a : {0.0, 90.0, 180.0, 270.0})
            if (auto f = rotate_unit(cache, pair.items, a))
                forms->push_back(*f);
        for (std::size_t i = 0; i < paired.units.size(); ++i)
            paired.unit_forms.push_back(forms);
        ASSERT_EQ(paired.units.size(), 2u);
        state->variants.push_back(std::move(paired));
    }
    std::shared_ptr<const NestSearchState> shared_state = state;
    {
        // Two pairs in a column (the compression's own layout) and the singles'
        // order another worker left.
        std::lock_guard guard(h.shared.lock);
        h.shared.best_variant = 1;
        h.shared.best_order = {3, 2, 1, 0};
        h.shared.best_placements = {UnitPlacement{0, 0, 5.0, 5.0}, UnitPlacement{1, 0, 5.0, 50.0}};
        h.shared.best_length = 5.0 + 2 * 40.0 + 5.0 + 5.0 + 1.0;
    }
    // The compression runs until its first shorter layout arrives, however long a
    // loaded machine takes to find it, then it is stopped.
    NestSearchContext ctx{h.shared, shared_state, h.media, Clock::now() + std::chrono::seconds(60), h.control,
                          h.designs, 0.0, h.channel.sender};
    std::thread compression([&] { compress_worker(ctx, 7); });
    const bool sent = h.channel.receiver.recv_for(std::chrono::seconds(60)).has_value();
    h.control.cancelled = true;
    compression.join();
    h.control.cancelled = false;
    h.drain();
    ASSERT_TRUE(sent);
    {
        std::lock_guard guard(h.shared.lock);
        ASSERT_EQ(h.shared.best_variant, 1u);
        std::vector<std::uint64_t> order = h.shared.best_order;
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1}));
        ASSERT_EQ(h.shared.best_placements.size(), 2u);
    }
    // Reordering from that record places every unit and sends only valid layouts.
    h.shared.set_bound(std::numeric_limits<double>::infinity());
    search_worker(0, h.designs, h.media, shared_state, h.shared, h.control, Clock::now() + std::chrono::milliseconds(300),
                  0.0, h.channel.sender);
    for (const NestLayout& l : h.drain()) {
        const auto v = validate_layout(h.designs, l);
        EXPECT_TRUE(v.has_value()) << v.error().message;
    }
}

} // namespace
} // namespace tracer

namespace tracer {
namespace {

// The first layout a compression sends when it starts from the given places of a
// layout of the given length (none within a minute); it must validate.
std::optional<NestLayout> first_compressed(Harness& h, std::vector<UnitPlacement> places, double length,
                                           std::uint64_t seed)
{
    auto state = singles_state(h.designs, h.media);
    {
        std::lock_guard guard(h.shared.lock);
        h.shared.best_placements = std::move(places);
        h.shared.best_length = length;
    }
    NestSearchContext ctx{h.shared, state, h.media, Clock::now() + std::chrono::seconds(60), h.control,
                          h.designs, 0.0, h.channel.sender};
    std::thread compression([&] { compress_worker(ctx, seed); });
    auto first = h.channel.receiver.recv_for(std::chrono::seconds(60));
    h.control.cancelled = true;
    compression.join();
    if (!first.has_value())
        return std::nullopt;
    const auto v = validate_layout(h.designs, first.value->layout);
    EXPECT_TRUE(v.has_value()) << v.error().message;
    return std::move(first.value->layout);
}

// A square left above a U whose slot it fits: the unit that sets the length has
// room lower down, so the first layout the compression sends already has the
// square in the slot and ends with the U, rather than a strip a step shorter with
// the square pushed onto the U's arms.
TEST(Compression, UnitAtTheStripEndGoesIntoRoomBelow)
{
    const Outline u{{{{0, 0}, {80, 0}, {80, 60}, {70, 60}, {70, 10}, {10, 10}, {10, 60}, {0, 60}}}};
    Harness h{{design(u, 1), design(rect(30, 30), 1)}, media(100.0, false)};
    const double u_length = 5.0 + 60.0 + 5.0;
    const auto first = first_compressed(h, {UnitPlacement{0, 0, 5.0, 5.0}, UnitPlacement{1, 0, 30.0, 70.0}},
                                        5.0 + 60.0 + 5.0 + 30.0 + 5.0, 7);
    ASSERT_TRUE(first.has_value());
    const NestLayout& layout = *first;
    EXPECT_LE(layout.length, u_length + 1e-6);
    ASSERT_EQ(layout.instances.size(), 2u);
    const NestInstance& square = layout.instances[1].design == 1 ? layout.instances[1] : layout.instances[0];
    EXPECT_GE(square.x, 5.0 + 10.0);
    EXPECT_LE(square.x + 30.0, 5.0 + 70.0);
}

// Three squares in a column one square wide, with gaps too narrow for any of them:
// no unit fits lower elsewhere, but each slides down onto the one below, so the
// first layout sent is the packed column.
TEST(Compression, UnitsSettleDownTheRollOntoTheOnesBelow)
{
    Harness h{{design(rect(30, 30), 3)}, media(50.0, false)};
    const auto first = first_compressed(
        h, {UnitPlacement{0, 0, 5.0, 5.0}, UnitPlacement{1, 0, 5.0, 55.0}, UnitPlacement{2, 0, 5.0, 105.0}},
        105.0 + 30.0 + 5.0, 11);
    ASSERT_TRUE(first.has_value());
    // Three squares, two clearances of spacing + 0.36 between them, both end margins.
    EXPECT_LE(first->length, 5.0 + 3 * 30.0 + 2 * 4.36 + 5.0 + 0.05);
}

} // namespace
} // namespace tracer

namespace tracer {
namespace {

// Where two rims overlap by a sliver the circles miss, the depth must follow the
// sliver (the moves pull a unit out along it) and vanish once the outlines part,
// whichever of the two is the one moved.
TEST(Compression, SliverDepthFollowsTheOverlap)
{
    const auto [a, b] = form_pair({design(rect(40, 40), 1), design(rect(30, 20), 1)}, 0);
    ASSERT_TRUE(a && b);
    const PlacedItem placed_a = place_form(*a, 500.0, 700.0);
    // b beside a's right side, 10 px up from a's bottom, its left rim `d` inside a's right rim.
    const double touching = 500.0 + a->max_x - b->min_x;
    for (const double d : {-1.0, 0.05, 0.3, 1.0, 3.0}) {
        const double x = touching - d, y = 710.0;
        const double depth = sliver_depth(*b, x, y, placed_a);
        if (d < 0.0) {
            EXPECT_EQ(depth, 0.0);
            continue;
        }
        EXPECT_NEAR(depth, d, 0.01) << d;
        const PlacedItem placed_b = place_form(*b, x, y);
        EXPECT_NEAR(sliver_depth(*a, 500.0, 700.0, placed_b), depth, 1e-9) << d;
    }
}

// A long wedge slid point first into a block: its point lies beyond the reach of
// its circles, so the outlines overlap well before the circles touch. The pair's
// cost must grow the deeper the wedge goes, also where the circles begin to touch:
// a cost that falls there holds the point inside the block, where the moves see
// no way out.
TEST(Compression, PairCostGrowsAsAPointSlidesDeeper)
{
    const Outline wedge{{{{0, 0}, {200, 10}, {0, 20}}}};
    for (const double angle : {0.0, 90.0}) {
        const auto [a, b] = form_pair({design(wedge, 1), design(rect(100, 100), 1)}, angle);
        ASSERT_TRUE(a && b);
        const CircleSet ca = pack_circles(*a, inscribed_circles(*a)), cb = pack_circles(*b, inscribed_circles(*b));
        const EdgeBands ba = band_edges(a->outlines), bb = band_edges(b->outlines);
        const Point at_b{3000.5, 4000.25};
        const PlacedItem placed_b = place_form(*b, at_b.x, at_b.y);
        // The wedge's point at the block's left side, halfway up it.
        const Point touching{at_b.x + b->min_x - a->max_x, at_b.y + 0.5 * (b->min_y + b->max_y) - 0.5 * (a->min_y + a->max_y)};
        const double pair_size = std::max(a->max_x - a->min_x, a->max_y - a->min_y) + 100.0;
        double last = 0.0;
        bool missed = false, touched = false;
        for (double s = 0.5; s <= 120.0; s += 0.5) {
            const Point at_a{touching.x + s, touching.y};
            const double cost = pair_overlap_cost(*a, ca, ba, at_a, *b, cb, bb, placed_b, at_b);
            const double circles = circle_penetration(ca, at_a, cb, at_b);
            // How deep the point is, and no less than the circles say.
            EXPECT_GT(cost, 1.0) << angle << " " << s;
            if (circles >= 0.01 * pair_size)
                break;
            EXPECT_GE(cost, last - 1e-9) << angle << " " << s << " circles " << circles;
            missed = missed || circles == 0.0;
            touched = touched || circles > 0.0;
            last = cost;
        }
        EXPECT_TRUE(missed && touched) << angle; // the slide passed the circles' first touch
    }
}

// A slanted rim pokes in unevenly, one corner 3 px deep and the other 1 px: the
// depth is the deepest corner's, be it the lower or the upper one.
TEST(Compression, SliverDepthIsTheDeepestCorners)
{
    const Outline lower_deep{{{{0, 0}, {30, 0}, {30, 20}, {2, 20}}}};
    const Outline upper_deep{{{{2, 0}, {30, 0}, {30, 20}, {0, 20}}}};
    for (const Outline& rim : {lower_deep, upper_deep}) {
        const auto [a, b] = form_pair({design(rect(40, 40), 1), design(rim, 1)}, 0);
        ASSERT_TRUE(a && b);
        const PlacedItem placed_a = place_form(*a, 500.0, 700.0);
        const double touching = 500.0 + a->max_x - b->min_x;
        EXPECT_NEAR(sliver_depth(*b, touching - 3.0, 710.0, placed_a), 3.0, 0.05);
    }
}

// The moves measure slivers with each outline's edges kept in bands across its
// height: the inside test and the depth must be those of the plain tests over
// every edge, for a frame with its hole, a notched star, an L and a rounded
// square (whose long sides lie in one band each), at offsets where
// rims overlap by a sliver, deeply, or not at all.
TEST(Compression, BandedSliverDepthMatchesThePlainOne)
{
    const Outline frame{{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}}};
    const Outline shapes[] = {frame, star(20, 40, 16), ell(60, 50, 12), rounded_rect(90, 90, 12)};
    for (const Outline& shape : shapes) {
        const EdgeBands bands = band_edges(shape);
        const OutlineBox box = outline_bounds(shape);
        for (double y = box.min_y - 3.0; y <= box.max_y + 3.0; y += 1.37)
            for (double x = box.min_x - 3.0; x <= box.max_x + 3.0; x += 1.91)
                ASSERT_EQ(bands_contain(bands, Point{x, y}), outline_contains(shape, Point{x, y})) << x << "," << y;
    }
    for (const double angle : {0.0, 90.0}) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto [a, b] = form_pair({design(shapes[i], 1), design(shapes[(i + 1) % 4], 1)}, angle);
            ASSERT_TRUE(a && b);
            const Point at_a{5000.5, 7000.25};
            const PlacedItem placed_a = place_form(*a, at_a.x, at_a.y);
            const EdgeBands bands_a = band_edges(a->outlines), bands_b = band_edges(b->outlines);
            const OutlineBox box_a{a->min_x, a->min_y, a->max_x, a->max_y}, box_b{b->min_x, b->min_y, b->max_x, b->max_y};
            std::size_t deep = 0;
            // b's box slid over a's right side and along it, from apart to well inside.
            for (double dx = -4.0; dx <= 30.0; dx += 0.7)
                for (double dy = -20.0; dy <= 60.0; dy += 9.3) {
                    const Point at_b{at_a.x + a->max_x - b->min_x - dx, at_a.y + dy};
                    const double plain = sliver_depth(*b, at_b.x, at_b.y, placed_a);
                    const double banded = sliver_depth(b->outlines, bands_b, box_b, at_b, a->outlines, bands_a, box_a, at_a);
                    EXPECT_NEAR(banded, plain, 1e-6) << i << " " << angle << " " << dx << "," << dy;
                    deep += plain > 1.0;
                }
            EXPECT_GT(deep, 0u) << i << " " << angle;
        }
    }
}

// The bands' grid settles most inside tests by the cell a point falls in; the
// answer must be the edges' own wherever the point lies: deep inside, in a hole,
// a hair to either side of an edge, on a vertex, on the grid's cell borders.
TEST(Compression, BandsGridAgreesWithTheEdgesNearEveryEdge)
{
    const Outline frame{{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}}};
    const Outline sliver{{{{0, 0}, {200, 3}, {0, 7}}}};
    const Outline diamond{{{{50, 0}, {100, 50}, {50, 100}, {0, 50}}}};
    struct Case {
        const char* name;
        Outline shape;
    };
    const Case cases[] = {{"frame with a hole", frame},    {"star", star(20, 40, 16)},
                          {"ell", ell(60, 50, 12)},        {"rounded rectangle", rounded_rect(90, 90, 12)},
                          {"long thin sliver", sliver},    {"diamond off the grid", diamond}};
    for (const Case& c : cases) {
        // Far from the origin too, where rounding is coarser.
        for (const Point shift : {Point{0, 0}, Point{-4321.5, 9876.25}}) {
            Outline shape = c.shape;
            for (Polygon& polygon : shape)
                for (Polyline& ring : polygon)
                    for (Point& q : ring)
                        q = Point{q.x + shift.x, q.y + shift.y};
            const EdgeBands bands = band_edges(shape);
            ASSERT_FALSE(bands.cells.empty()) << c.name;
            const auto settled = std::count_if(bands.cells.begin(), bands.cells.end(),
                                               [](EdgeBands::Cell k) { return k != EdgeBands::kNearEdge; });
            EXPECT_GT(settled, 0) << c.name;
            std::vector<Point> probes;
            for (const Polygon& polygon : shape)
                for (const Polyline& ring : polygon)
                    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                        const Point u = ring[j], v = ring[i];
                        const double len = std::hypot(v.x - u.x, v.y - u.y);
                        const double nx = -(v.y - u.y) / len, ny = (v.x - u.x) / len;
                        probes.push_back(v);
                        for (const double t : {0.25, 0.5, 0.75})
                            for (const double off : {0.0, 1e-9, -1e-9, 1e-4, -1e-4, 0.5, -0.5}) {
                                const Point m{u.x + t * (v.x - u.x), u.y + t * (v.y - u.y)};
                                probes.push_back(Point{m.x + off * nx, m.y + off * ny});
                            }
                    }
            for (std::uint32_t r = 0; r <= bands.rows; ++r)
                for (std::uint32_t k = 0; k <= bands.columns; ++k)
                    probes.push_back(Point{bands.grid_x + k * bands.cell_width, bands.grid_y + r * bands.cell_height});
            const OutlineBox box = outline_bounds(shape);
            for (double y = box.min_y - 2.0; y <= box.max_y + 2.0; y += 0.83)
                for (double x = box.min_x - 2.0; x <= box.max_x + 2.0; x += 0.97)
                    probes.push_back(Point{x, y});
            for (const Point& q : probes)
                ASSERT_EQ(bands_contain(bands, q), outline_contains(shape, q)) << c.name << " " << q.x << "," << q.y;
        }
    }
}

} // namespace
} // namespace tracer
