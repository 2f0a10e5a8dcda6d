// The layout view's manual adjustments on real designs and a hand-placed layout:
// steps in millimetres and inches, turns that come back to where they started,
// and moves refused for overlapping, leaving the roll or making it longer, with
// the layout left as it was.
#include "handlers/nest_test_bench.h"

#include "smartnest/layout_comparison.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using testing::NestBench;

// Pixels in a millimetre at 96 to the inch: 96 / 25.4.
constexpr double kMm = 3.7795275590551185;

// Tests change the layout only through the move callback and judge it by the window's message and
// by copies of the layout taken before and after.
class NestLayoutView : public ::testing::Test {
protected:
    void SetUp() override { place(true, false); }

    // Two 20 mm squares on a 200 mm roll: copy 0 high up with room all round,
    // copy 1 further down, where it decides the consumed length.
    void place(bool rotation, bool free)
    {
        auto state = bench.nest->borrow_mut();
        // SetUp has already placed the design when a test calls this again with other rotation
        // flags, so the design is added only once and only the layout is replaced.
        if (state->designs.empty()) {
            state->designs.push_back(testing::rectangle_design("square", 20, 20, 2));
            // The sources run in step with the designs, so a design without one still gets an
            // entry.
            state->design_sources.push_back(nullptr);
        }
        Media media;
        media.width = 200;
        const tracer::NestMedia m = testing::media_in_pixels(media, 1, rotation, free);
        const tracer::NestDesign& d = state->designs[0];
        state->smart_layout =
            testing::placed_layout(state->designs, {testing::instance_at(d, 0, 200, 100), testing::instance_at(d, 0, 200, 500)}, m);
        // An accepted move also redraws the comparison, which needs this layout; one test removes
        // it to see the drawing fail.
        state->comparison_conventional = state->smart_layout;
        // The start has to be valid, or a later refusal could not be put down to the move.
        ASSERT_TRUE(tracer::validate_layout(state->designs, *state->smart_layout));
    }
    // Returns a copy, so the borrow has ended before the next callback and the value stays put as
    // a record of the earlier layout. A layout must be present.
    tracer::NestLayout best() const { return *bench.nest->borrow()->smart_layout; }
    void move(int instance, float dx, float dy, bool rotate = false)
    {
        // The callback gets only the step and the turn; the copy to move is read from the window's
        // selection.
        bench.window->set_nest_selected_instance(instance);
        bench.window->invoke_on_nest_move_instance(dx, dy, rotate);
    }

    NestBench bench;
};

TEST_F(NestLayoutView, AStepIsOneMillimetreOrAFiftiethOfAnInch)
{
    // The expected shifts are in pixels. An inch step is 96 / 50 = 4.8, and a millimetre step
    // 3.78, so -2.5 steps across give -9.45.
    struct Case {
        bool inches;
        float dx, dy;
        double moved_x, moved_y;
    } cases[] = {
        {false, 1, 0, kMm, 0},
        {true, 1, 0, 4.8, 0},
        {false, -2.5f, -3, -2.5 * kMm, -3 * kMm},
        {true, 0, -1, 0, -4.8},
    };
    for (const Case& c : cases) {
        bench.nest->borrow_mut()->media.inches = c.inches;
        // Read anew for each case because the moves add up; each shift is measured from where the
        // last case left the copy.
        const tracer::NestInstance before = best().instances[0];
        const double length = best().length;
        move(0, c.dx, c.dy);
        EXPECT_EQ(bench.message(), "Instance moved; spacing and media bounds verified.");
        const tracer::NestInstance after = best().instances[0];
        EXPECT_NEAR(after.x - before.x, c.moved_x, 1e-9);
        EXPECT_NEAR(after.y - before.y, c.moved_y, 1e-9);
        EXPECT_DOUBLE_EQ(best().length, length); // copy 1 still decides it
    }
    EXPECT_TRUE(bench.nest->borrow()->manual_adjustment);
    EXPECT_TRUE(bench.status_line().starts_with("Manual adjustment validated")) << bench.status_line();
    // The selection survives the redraw, so the user can go on nudging the same copy.
    EXPECT_EQ(bench.window->get_nest_selected_instance(), 0);
}

TEST_F(NestLayoutView, AShorterRollIsAcceptedALongerOneRefused)
{
    const double length = best().length;
    // Copy 1 decides the length, so moving it up by 1 mm shortens the roll by the same amount.
    move(1, 0, -1);
    EXPECT_EQ(bench.message(), "Instance moved; spacing and media bounds verified.");
    EXPECT_NEAR(best().length, length - kMm, 1e-9);

    const tracer::NestLayout kept = best();
    // 1.5 mm down from there would end 0.5 mm beyond the first length, so the move is too long
    // whether it is held against the shortened roll or the first one.
    move(1, 0, 1.5f);
    EXPECT_EQ(bench.message(), "Move rejected: this would extend the generated roll length.");
    // The whole layout is compared, so a refused move may not leave even a part of its change
    // behind.
    EXPECT_EQ(best(), kept);
    // A move that keeps the length is accepted.
    move(1, 0.5f, 0);
    EXPECT_EQ(bench.message(), "Instance moved; spacing and media bounds verified.");
}

TEST_F(NestLayoutView, MovesIntoAnotherCopyOrOffTheRollAreRefused)
{
    // The free space between the two copies, in millimetres.
    const double side = [&] {
        // The height is measured from the footprint, because that is the outline the spacing check
        // works on.
        const tracer::OutlineBox box = tracer::outline_bounds(bench.nest->borrow()->designs[0].footprint);
        return box.max_y - box.min_y;
    }();
    // The copies are 400 pixels apart; less a height of about 75.6 that leaves some 85.8 mm.
    // Moving 1 mm less than this would leave a gap of 1 mm, under the required 2.
    const float free_mm = float((500 - 100 - side) / kMm);
    struct Case {
        int instance;
        float dx, dy;
        std::string reason;
    } cases[] = {
        {0, 0, float(399 / kMm), "Production geometry overlaps or violates spacing"}, // onto copy 1
        {0, 0, free_mm - 1, "Production geometry overlaps or violates spacing"},      // closer than the 2 mm spacing
        {0, -45, 0, ""},                                                              // past the left margin
        {0, 140, 0, ""},                                                              // past the right margin
        {0, 0, -20, ""},                                                              // into the leading end margin
    };
    const tracer::NestLayout kept = best();
    for (const Case& c : cases) {
        // A fresh text for every case, so a refusal left over from the last one cannot pass for
        // this one's.
        bench.window->set_nest_message("before");
        move(c.instance, c.dx, c.dy);
        EXPECT_TRUE(bench.message().starts_with("Move rejected: " + c.reason)) << c.dx << "," << c.dy << ": "
                                                                                << bench.message();
        // None of these moves is about length, so that reason would mean the bounds were tested in
        // the wrong way.
        EXPECT_NE(bench.message(), "Move rejected: this would extend the generated roll length.");
        EXPECT_EQ(best(), kept);
    }
    // The flag is set by accepted moves only.
    EXPECT_FALSE(bench.nest->borrow()->manual_adjustment);
}

TEST_F(NestLayoutView, FourQuarterTurnsComeBackToTheStart)
{
    const tracer::NestInstance start = best().instances[0];
    for (int turn = 1; turn <= 4; ++turn) {
        move(0, 0, 0, true);
        ASSERT_EQ(bench.message(), "Instance moved; spacing and media bounds verified.") << turn;
        // The angle wraps: the fourth turn gives 360 % 360 = 0, not 360.
        EXPECT_NEAR(best().instances[0].rotation, (turn * 90) % 360, 1e-9);
    }
    // The position may shift during the turns, but the shifts have to cancel out, or a copy would
    // creep across the roll with repeated turning.
    EXPECT_NEAR(best().instances[0].x, start.x, 1e-9);
    EXPECT_NEAR(best().instances[0].y, start.y, 1e-9);
}

TEST_F(NestLayoutView, ATurnKeepsTheDesignsCentreWhereItWas)
{
    // The centre is that of the box around the placed footprint. The stored x and y cannot serve,
    // since they may change while the design stays in place.
    const auto centre = [&] {
        const auto state = bench.nest->borrow();
        const tracer::NestInstance& i = state->smart_layout->instances[0];
        const tracer::OutlineBox box =
            tracer::outline_bounds(tracer::place_footprint(state->designs[0].footprint, i.rotation, i.x, i.y));
        return std::pair{(box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2};
    };
    const auto before = centre();
    move(0, 0, 0, true);
    const auto after = centre();
    EXPECT_NEAR(after.first, before.first, 1e-6);
    EXPECT_NEAR(after.second, before.second, 1e-6);
}

TEST_F(NestLayoutView, TwentyFourFreeAngleStepsComeBackToTheStart)
{
    // Free rotation makes a turn 15 degrees instead of 90, so 24 steps make the full circle. The
    // start is read afterwards because this replaces the layout.
    place(true, true);
    const tracer::NestInstance start = best().instances[0];
    for (int step = 1; step <= 24; ++step) {
        move(0, 0, 0, true);
        ASSERT_EQ(bench.message(), "Instance moved; spacing and media bounds verified.") << step;
        EXPECT_NEAR(best().instances[0].rotation, (step * 15) % 360, 1e-9);
    }
    // The tolerance is wider than for quarter turns, as the sines and cosines of 24 odd angles add
    // up small rounding errors.
    EXPECT_NEAR(best().instances[0].x, start.x, 1e-6);
    EXPECT_NEAR(best().instances[0].y, start.y, 1e-6);
}

TEST_F(NestLayoutView, TurningALayoutMadeWithoutRotationsIsRefused)
{
    // The permission to turn is part of the layout's media, so it has to be settled when the
    // layout is made.
    place(false, false);
    const tracer::NestLayout kept = best();
    move(0, 0, 0, true);
    EXPECT_EQ(bench.message(), "Enable rotations and generate again before rotating.");
    EXPECT_EQ(best(), kept);
}

TEST_F(NestLayoutView, WithoutALayoutOrAValidSelectionNothingHappens)
{
    const tracer::NestLayout kept = best();
    // Two copies make 0 and 1 the valid numbers; 2 is the first one past the end and -1 lies below
    // the range.
    for (int instance : {-1, 2, 99}) {
        bench.window->set_nest_message("quiet");
        move(instance, 1, 0);
        EXPECT_EQ(bench.message(), "quiet");
    }
    EXPECT_EQ(best(), kept);
    bench.nest->borrow_mut()->smart_layout.reset();
    move(0, 1, 0);
    // The text is still the one set in the last round of the loop, so a move without a layout
    // leaves the message alone too.
    EXPECT_EQ(bench.message(), "quiet");
}

TEST_F(NestLayoutView, AnEditStaysWhenTheComparisonCannotBeDrawn)
{
    bench.nest->borrow_mut()->comparison_conventional.reset();
    const double x = best().instances[0].x;
    move(0, 1, 0);
    // The edit is stored before the comparison is drawn. A failed drawing replaces the success
    // message but does not take the move back.
    EXPECT_EQ(bench.message(), "No comparison layout");
    EXPECT_NEAR(best().instances[0].x, x + kMm, 1e-9);
    EXPECT_TRUE(bench.nest->borrow()->manual_adjustment);
}

TEST_F(NestLayoutView, RedrawAndTheComparisonChoiceDrawTheComparisonAgain)
{
    bench.window->invoke_on_nest_redraw();
    EXPECT_TRUE(bench.window->get_nest_has_comparison());
    EXPECT_TRUE(bench.status_line().starts_with("Best layout validated")) << bench.status_line();
    // The cache is a cell inside the nest state with a borrow of its own, so it can be changed
    // while the state is only borrowed for reading.
    EXPECT_TRUE(bench.nest->borrow()->preview_cache.borrow()->smart_preview_cache);

    // A redraw draws afresh: a preview left in the cache is not shown again.
    bench.nest->borrow_mut()->preview_cache.borrow_mut()->smart_preview_cache = Image{};
    bench.window->invoke_on_nest_redraw();
    // The empty picture planted in the cache would show up here if the redraw had reused it.
    EXPECT_FALSE(bench.window->get_nest_layout_image().empty());

    bench.window->set_nest_layout_choice(1); // no rectangular layout: nothing is said
    bench.window->set_nest_message("quiet");
    bench.window->invoke_on_nest_layout_choice();
    EXPECT_EQ(bench.message(), "quiet");
    bench.window->set_nest_layout_choice(2);
    // Setting the choice alone draws nothing; the callback reads it and updates the picture and
    // the name shown with it.
    bench.window->invoke_on_nest_layout_choice();
    EXPECT_EQ(bench.window->get_nest_layout_name(), "Varov Azar");
}

} // namespace
} // namespace kl
