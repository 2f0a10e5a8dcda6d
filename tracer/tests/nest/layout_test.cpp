// Layout validation, the edit measure, the progress throttle, the thread rule
// and the parallel map.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

#include "tracer/nest/layout.h"

namespace tracer {
namespace {

// Checks layout validation, length measurement of edited layouts, progress reports, the thread
// count and the parallel map by comparing return values and exact message strings. The helpers
// build a square design, standard media and a layout, and message() flattens a result to "ok" or
// its error text, so one table can hold passing and failing cases. Many validation cases run both
// the whole-layout check and the single-instance check, which must agree on the instance under
// test. The progress tests share a fixture whose sink and clock values carry over from one call to
// the next, so the order of calls within a test matters.
NestDesign square_design(double side, std::uint64_t copies)
{
    NestDesign d;
    d.name = "square";
    d.footprint = {{{{0, 0}, {side, 0}, {side, side}, {0, side}}}};
    d.copies = copies;
    return d;
}

// With these numbers the usable strip runs from x = 5 to x = 995, and from y = 10 to the layout
// length less 10. Coordinates in the tests below are worked out from these limits, so changing a
// margin, the width or the spacing shifts their expected results.
NestMedia media()
{
    NestMedia m;
    m.width = 1000;
    m.end_margin = 10;
    m.left_margin = 5;
    m.right_margin = 5;
    m.spacing = 4;
    m.quality = 2;
    m.allow_rotation = true;
    m.free_angles = false;
    return m;
}

// The default length of 500 puts the upper usable limit at y = 490. The progress tests pass their
// own length, because there the length is what gets compared.
NestLayout layout_of(std::vector<NestInstance> instances, double length = 500)
{
    NestLayout l;
    l.instances = std::move(instances);
    l.media = media();
    l.length = length;
    return l;
}

// Success becomes the text "ok", so a case that unexpectedly passes or fails prints a readable
// difference instead of a bare boolean.
std::string message(const Result<void>& r) { return r ? std::string("ok") : r.error().message; }

TEST(NestValidation, EmptyLayoutNeedsMatchingCopies)
{
    // Zero copies and zero instances agree, so the empty layout is valid. Raising the count to 1
    // without placing anything breaks the match.
    std::vector<NestDesign> designs{square_design(100, 0)};
    EXPECT_EQ(message(validate_layout(designs, layout_of({}))), "ok");
    designs[0].copies = 1;
    EXPECT_EQ(message(validate_layout(designs, layout_of({}))), "Layout quantities do not match sources");
}

TEST(NestValidation, MediaRulesRefused)
{
    const double inf = INFINITY;
    const double nan = NAN;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything. They
        // use the INFINITY and NAN macros directly for that reason.
        void (*change)(NestLayout&);
    };
    const Case cases[] = {
        {"length 0", [](NestLayout& l) { l.length = 0; }},
        {"length negative", [](NestLayout& l) { l.length = -1; }},
        {"length infinite", [](NestLayout& l) { l.length = INFINITY; }},
        {"length nan", [](NestLayout& l) { l.length = NAN; }},
        {"free angles without rotation", [](NestLayout& l) { l.media.allow_rotation = false; l.media.free_angles = true; }},
        {"quality 0", [](NestLayout& l) { l.media.quality = 0; }},
        {"quality 4", [](NestLayout& l) { l.media.quality = 4; }},
        {"spacing 2000.5", [](NestLayout& l) { l.media.spacing = 2000.5; }},
        {"spacing negative", [](NestLayout& l) { l.media.spacing = -0.1; }},
        {"width equals margins", [](NestLayout& l) { l.media.width = 10; }},
        {"width above 20000", [](NestLayout& l) { l.media.width = 20000.5; }},
        {"end margin above 20000", [](NestLayout& l) { l.media.end_margin = 20001; }},
        {"left margin negative", [](NestLayout& l) { l.media.left_margin = -1; }},
        {"right margin nan", [](NestLayout& l) { l.media.right_margin = NAN; }},
    };
    (void)inf;
    (void)nan;
    // A design with zero copies matches the empty layout, which leaves the media settings as the
    // one thing that can be refused.
    const std::vector<NestDesign> designs{square_design(10, 0)};
    for (const Case& c : cases) {
        NestLayout l = layout_of({});
        c.change(l);
        EXPECT_EQ(message(validate_layout(designs, l)), "Invalid media settings") << c.what;
    }
    // The upper limits themselves are accepted: 2000 for spacing, 20000 for width and end margin.
    // The end margin is far larger than the layout length of 500 here, and with no instance placed
    // that is still valid.
    NestLayout edge = layout_of({});
    edge.media.spacing = 2000;
    edge.media.width = 20000;
    edge.media.end_margin = 20000;
    EXPECT_EQ(message(validate_layout(designs, edge)), "ok");
}

TEST(NestValidation, RotationSet)
{
    struct Case {
        double rotation;
        bool allow;
        bool free;
        const char* expected;
    };
    // Without rotation a full turn of 360 counts as 0, and with quarter turns -270 counts as 90.
    // The tolerance is tiny, since 90.000000001 passes and 90.5 does not. Around 0 it is
    // one-sided: 1e-10 is accepted while -1e-10 is refused. With free angles 33.3 is fine.
    const Case cases[] = {
        {90, true, false, "ok"},
        {90.5, true, false, "Instance rotation is outside the allowed set"},
        {90.000000001, true, false, "ok"},
        {-270, true, false, "ok"},
        {360, false, false, "ok"},
        {-0.0000001, false, false, "Instance rotation is outside the allowed set"},
        {-1e-10, false, false, "Instance rotation is outside the allowed set"},
        {1e-10, false, false, "ok"},
        {90, false, false, "Instance rotation is outside the allowed set"},
        {33.3, true, true, "ok"},
    };
    std::vector<NestDesign> designs{square_design(100, 1)};
    for (const Case& c : cases) {
        // Placed far from the edges so that only the rotation can fail.
        NestLayout l = layout_of({{0, c.rotation, 500, 250}});
        l.media.allow_rotation = c.allow;
        l.media.free_angles = c.free;
        EXPECT_EQ(message(validate_layout(designs, l)), c.expected) << c.rotation;
        EXPECT_EQ(message(validate_instance(designs, l, 0)), c.expected) << c.rotation;
    }
}

TEST(NestValidation, InvalidInstances)
{
    // There is one design, so index 1 is the first one out of range. The other three instances
    // each carry one non-finite number, in the rotation, x and y in turn.
    std::vector<NestDesign> designs{square_design(100, 1)};
    for (const NestInstance& inst : {NestInstance{1, 0, 100, 100}, NestInstance{0, NAN, 100, 100},
                                     NestInstance{0, 0, INFINITY, 100}, NestInstance{0, 0, 100, NAN}}) {
        EXPECT_EQ(message(validate_layout(designs, layout_of({inst}))), "Invalid instance");
        EXPECT_EQ(message(validate_instance(designs, layout_of({inst}), 0)), "Invalid instance");
    }
}

TEST(NestValidation, UsableAreaWithinOneMillionth)
{
    std::vector<NestDesign> designs{square_design(100, 1)};
    struct Case {
        NestInstance inst;
        const char* expected;
    };
    // The square is 100 wide, so x = 895 puts its right side exactly on 995, and y = 390 puts its
    // top on 490. An overshoot of 1e-6 is tolerated and 2e-6 is not, which catches any loosening
    // of the tolerance as well as any tightening.
    const Case cases[] = {
        {{0, 0, 5 - 1e-6, 100}, "ok"},
        {{0, 0, 5 - 2e-6, 100}, "Instance outside usable media"},
        {{0, 0, 895 + 1e-6, 100}, "ok"},
        {{0, 0, 895 + 2e-6, 100}, "Instance outside usable media"},
        {{0, 0, 100, 10 - 2e-6}, "Instance outside usable media"},
        {{0, 0, 100, 390}, "ok"},
        {{0, 0, 100, 390.01}, "Instance outside usable media"},
        // Turned by 90 about its origin, the square spans x - 100 .. x.
        {{0, 90, 104, 100}, "Instance outside usable media"},
        {{0, 90, 105, 100}, "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message(validate_layout(designs, layout_of({c.inst}))), c.expected) << c.inst.x << " " << c.inst.y;
        EXPECT_EQ(message(validate_instance(designs, layout_of({c.inst}), 0)), c.expected);
    }
}

TEST(NestValidation, SpacingBetweenFootprints)
{
    std::vector<NestDesign> designs{square_design(100, 2)};
    const double s = media().spacing;
    struct Case {
        double gap;
        bool ok;
    };
    // A gap equal to the spacing of 4 is refused, as is 4.29, while 4.31 passes, so validation
    // wants a little more than the nominal spacing. The gap of -50 makes the squares truly
    // overlap.
    for (const Case c : {Case{s, false}, Case{s + 0.31, true}, Case{s + 0.29, false}, Case{-50, false}, Case{s + 50, true}}) {
        for (const bool along_y : {false, true}) {
            // The first square covers x 10 to 110 and y 100 to 200. The second starts at 110 + gap
            // along x or at 200 + gap along y, so the gap is the exact distance between facing
            // sides.
            const NestInstance b = along_y ? NestInstance{0, 0, 10, 200 + c.gap} : NestInstance{0, 0, 110 + c.gap, 100};
            const NestLayout l = layout_of({{0, 0, 10, 100}, b});
            const char* expected = c.ok ? "ok" : "Production geometry overlaps or violates spacing";
            EXPECT_EQ(message(validate_layout(designs, l)), expected) << c.gap << (along_y ? " y" : " x");
            EXPECT_EQ(message(validate_instance(designs, l, 1)), expected) << c.gap;
        }
    }
}

TEST(NestValidation, ContainedCopyOverlaps)
{
    // One copy wholly inside another: no boundary crossing, still an overlap.
    std::vector<NestDesign> designs{square_design(300, 1), square_design(20, 1)};
    // The large square covers 50 to 350 on both axes and the small one 150 to 170, so both lie in
    // the usable area and the overlap rule alone can refuse them.
    const NestLayout l = layout_of({{0, 0, 50, 50}, {1, 0, 150, 150}});
    EXPECT_EQ(message(validate_layout(designs, l)), "Production geometry overlaps or violates spacing");
    EXPECT_EQ(message(validate_instance(designs, l, 1)), "Production geometry overlaps or violates spacing");
}

TEST(NestValidation, RingFootprintHoldsNothingInItsHoleWhenSpaced)
{
    // Footprints carry no holes, so a copy in the hole of another's outline
    // still overlaps; a shape list with a hole keeps it when grown.
    NestDesign ring;
    // The second contour runs the opposite way round from the first and forms the hole, from 100
    // to 200 on both axes.
    ring.footprint = {{{{0, 0}, {300, 0}, {300, 300}, {0, 300}}, {{100, 100}, {100, 200}, {200, 200}, {200, 100}}}};
    ring.copies = 1;
    std::vector<NestDesign> designs{ring, square_design(20, 1)};
    // Placed at 50, the hole spans 150 to 250. The small square at 190 to 210 has 40 free on each
    // side and is accepted. Moved to x = 152 it is 2 from the hole's left side, under the spacing
    // of 4, and is refused.
    EXPECT_EQ(message(validate_layout(designs, layout_of({{0, 0, 50, 50}, {1, 0, 190, 190}}))), "ok");
    EXPECT_EQ(message(validate_layout(designs, layout_of({{0, 0, 50, 50}, {1, 0, 152, 190}}))),
              "Production geometry overlaps or violates spacing");
}

TEST(NestValidation, ManyCopiesInAGrid)
{
    std::vector<NestDesign> designs{square_design(50, 36)};
    std::vector<NestInstance> instances;
    // Squares of 50 at a pitch of 54.5 leave gaps of 4.5, enough to pass. Alternate squares are
    // turned by 90 and then span x - 50 to x, so 50 is added to keep them in their own cell.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            instances.push_back({0, (i + j) % 2 ? 90.0 : 0.0, 10 + i * 54.5 + ((i + j) % 2 ? 50 : 0), 10 + j * 54.5});
    EXPECT_EQ(message(validate_layout(designs, layout_of(instances))), "ok");
    // Index 20 is column 3, row 2. Moving it left by 0.5 cuts the gap to column 2 from 4.5 to 4,
    // which is too small.
    instances[20].x -= 0.5;
    EXPECT_EQ(message(validate_layout(designs, layout_of(instances))),
              "Production geometry overlaps or violates spacing");
    EXPECT_EQ(message(validate_instance(designs, layout_of(instances), 20)),
              "Production geometry overlaps or violates spacing");
    // The single-instance check judges the named instance against the others, so a far corner copy
    // stays valid although the layout as a whole fails.
    EXPECT_EQ(message(validate_instance(designs, layout_of(instances), 0)), "ok");
}

TEST(NestLayoutEdit, MeasuresLengthAndRefuses)
{
    std::vector<NestDesign> designs{square_design(100, 1)};
    EXPECT_EQ(validate_layout_edit(designs, {}, 12.5).value(), 12.5);
    // Negative zero must not be refused as a negative margin. The comparison treats both zeros as
    // equal, so it does not test the sign of the result.
    EXPECT_EQ(validate_layout_edit(designs, {}, -0.0).value(), 0.0);
    // The first square tops out at 140 and the turned one at 110, so the length is 140 + 10 = 150.
    // Two instances are accepted for a design with one copy, and x = 0 is accepted too, because
    // this call receives no media and does not compare quantities.
    EXPECT_EQ(validate_layout_edit(designs, {{0, 0, 0, 40}, {0, 90, 300, 10}}, 10).value(), 150);
    // The end margin is judged before any instance.
    EXPECT_EQ(validate_layout_edit(designs, {{7, 0, 0, 0}}, -1).error().message, "Invalid end margin");
    EXPECT_EQ(validate_layout_edit(designs, {}, INFINITY).error().message, "Invalid end margin");
    EXPECT_EQ(validate_layout_edit(designs, {{1, 0, 0, 0}}, 1).error().message, "Unknown design instance");
    EXPECT_EQ(validate_layout_edit(designs, {{0, 0, NAN, 0}}, 1).error().message, "Invalid instance transform");
    // The same out-of-range design index gets a different message here than from
    // validate_layout_edit, and both texts are fixed by these tests.
    EXPECT_EQ(validate_layout(designs, layout_of({{1, 0, 100, 100}})).error().message, "Invalid instance");
}

// googletest builds a new fixture for each test, so deliveries and counters start fresh. The
// sink's callback captures this fixture and appends to delivered.
struct NestProgress : ::testing::Test {
    std::vector<NestDesign> designs{square_design(100, 1)};
    std::vector<NestLayout> delivered;
    std::shared_ptr<NestControl> control = std::make_shared<NestControl>();
    std::chrono::steady_clock::time_point t0{std::chrono::seconds(1000)};
    NestProgressSink sink;

    void SetUp() override
    {
        sink.deliver = [this](NestLayout l) { delivered.push_back(std::move(l)); };
        sink.best_reported = 400;
        sink.control = control;
        // One second before t0 is well past the 200 ms interval, so a first report at t0 is not
        // held back by the throttle.
        sink.last_report = t0 - std::chrono::seconds(1);
        sink.min_interval = std::chrono::milliseconds(200);
    }
};

TEST_F(NestProgress, DeliversValidImprovementAndThrottles)
{
    const NestLayout better = layout_of({{0, 0, 100, 100}}, 300);
    report_nest_progress(designs, better, &sink, t0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], better);
    EXPECT_EQ(sink.best_reported, 300);
    EXPECT_EQ(sink.last_report, t0);
    EXPECT_EQ(control->evaluations.load(), 1u);

    // 1 px shorter but only 100 ms later: nothing, not even an evaluation.
    report_nest_progress(designs, layout_of({{0, 0, 100, 100}}, 299), &sink, t0 + std::chrono::milliseconds(100));
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(control->evaluations.load(), 1u);
    // A clock that went backwards counts as no time.
    report_nest_progress(designs, layout_of({{0, 0, 100, 100}}, 299), &sink, t0 - std::chrono::seconds(5));
    EXPECT_EQ(delivered.size(), 1u);
    // Only 0.005 shorter: nothing.
    report_nest_progress(designs, layout_of({{0, 0, 100, 100}}, 299.995), &sink, t0 + std::chrono::seconds(1));
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(control->evaluations.load(), 1u);
    // Exactly 200 ms after the delivery at t0 is enough. The call also shows that the skipped
    // reports left last_report and best_reported alone: had the report at one second moved the
    // time on, this earlier moment would be refused.
    report_nest_progress(designs, layout_of({{0, 0, 100, 100}}, 299), &sink, t0 + std::chrono::milliseconds(200));
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(control->evaluations.load(), 2u);
}

TEST_F(NestProgress, InvalidLayoutCountedButNotDelivered)
{
    // At x = -50 the square lies outside the usable area. The attempt still costs one evaluation,
    // but the best length stays 400, so a later valid layout can still count as an improvement.
    report_nest_progress(designs, layout_of({{0, 0, -50, 100}}, 300), &sink, t0);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(control->evaluations.load(), 1u);
    EXPECT_EQ(sink.best_reported, 400);
    // A null sink is allowed and makes the call do nothing, so the counter stays at 1.
    report_nest_progress(designs, layout_of({{0, 0, 100, 100}}, 300), nullptr, t0);
    EXPECT_EQ(control->evaluations.load(), 1u);
}

TEST(NestThreads, VariableAndProcessorRule)
{
    struct Case {
        std::optional<std::string_view> variable;
        std::size_t processors;
        std::size_t expected;
    };
    // A readable number is clamped to 1 through 64. Text that does not parse as a whole, such as
    // one with a space, a minus sign or a value one past the 64-bit maximum, falls back to the
    // processor rule: one less than the processors, kept within 1 to 8. That gives 3 for 4
    // processors and 8 for 16.
    const Case cases[] = {
        {"0", 4, 1},         {"+12", 4, 12},     {"1000", 4, 64},   {"64", 4, 64},
        {"7", 4, 7},         {" 7", 4, 3},       {"-3", 4, 3},      {"", 4, 3},
        {"+", 4, 3},         {"7 ", 4, 3},       {"1e3", 4, 3},     {"18446744073709551615", 4, 64},
        {"18446744073709551616", 4, 3},          {"\xff", 4, 3},    {std::nullopt, 16, 8},
        {std::nullopt, 2, 1}, {std::nullopt, 1, 1}, {std::nullopt, 0, 1}, {std::nullopt, 5, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nest_thread_count_from(c.variable, c.processors), c.expected)
            << (c.variable ? std::string(*c.variable) : std::string("unset")) << " on " << c.processors;
    // This form takes no arguments, so the test cannot fix its inputs and checks just the lower
    // bound.
    EXPECT_GE(nest_thread_count(), 1u);
}

TEST(NestParallelMap, ResultsInItemOrder)
{
    std::vector<int> items(200);
    for (int i = 0; i < 200; ++i)
        items[static_cast<std::size_t>(i)] = i;
    // Atomic because the mapped function may run on several threads at once. It is reset for each
    // thread count and must end at 200, which catches skipped as well as repeated items.
    std::atomic<int> calls{0};
    // Covers zero threads and more threads than items, both of which must still give the full
    // result.
    for (const std::size_t threads : {0u, 1u, 3u, 500u}) {
        calls = 0;
        const std::vector<long> out = parallel_map(items, threads, [&](const int& v) {
            ++calls;
            return static_cast<long>(v) * v;
        });
        ASSERT_EQ(out.size(), items.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], static_cast<long>(i * i));
        EXPECT_EQ(calls.load(), 200);
    }
    EXPECT_TRUE(parallel_map(std::vector<int>{}, 4, [](const int& v) { return v; }).empty());
    // The exception thrown for item 77 has to reach the caller with its type intact, even if a
    // worker thread raised it.
    EXPECT_THROW(parallel_map(items, 4,
                              [](const int& v) {
                                  if (v == 77)
                                      throw std::runtime_error("bad item");
                                  return v;
                              }),
                 std::runtime_error);
}

} // namespace
} // namespace tracer
