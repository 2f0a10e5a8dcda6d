/*
 * Covers the optimiser's status line, the check of placements against the rotation options, and
 * the notice that a finished layout no longer matches the current settings. The status line is
 * built from the shared state, with the comparison chosen in the window, and the tests look at one
 * of its four fields at a time. The staleness notice compares the media stored in a layout with
 * what the window's inputs say now, and also applies the rotation check.
 */
#include "smartnest/optimiser_status.h"

#include "../support/nest_fixtures.h"
#include "main_window/recording_main_window.h"
#include "smartnest/optimiser_task.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using test::layout_with_length;
using namespace std::chrono_literals;

std::string status(const RecordingMainWindow& window) { return window.get_nest_optimiser_status().toStdString(); }

TEST(OptimiserStatus, NothingYet)
{
    RecordingMainWindow window;
    SmartNestState state;
    update_optimiser_status(window, state);
    EXPECT_EQ(status(window), "No validated layout yet  \u00b7  0.0 s  \u00b7  0 complete layouts checked  \u00b7  0.0% reduction");
}

TEST(OptimiserStatus, FirstFieldFollowsTheRunAndTheLayout)
{
    struct Case {
        const char* name;
        bool running;
        bool stop;
        bool layout;
        bool manual;
        const char* expected;
    };
    // Several flags can be set at once, so the order of the checks matters. A stop counts before
    // the layout while running, and in the "stopped" case it also wins over the manual adjustment.
    // With no run and no layout, the stop makes no difference.
    const Case cases[] = {
        {"stopping", true, true, true, false, "Stopping \u00b7 retaining best validated layout"},
        {"searching", true, false, false, false, "Searching for a shorter layout"},
        {"no layout after a stop", false, true, false, false, "No validated layout yet"},
        {"stopped", false, true, true, true, "Stopped \u00b7 best validated layout retained"},
        {"manual", false, false, true, true, "Manual adjustment validated"},
        {"best", false, false, true, false, "Best layout validated"},
    };
    for (const Case& c : cases) {
        RecordingMainWindow window;
        SmartNestState state;
        auto channel = tracer::make_channel<OptimiserMessage>();
        if (c.running)
            state.optimiser_receiver = std::move(channel.receiver);
        state.stop_requested = std::make_shared<std::atomic<bool>>(c.stop);
        if (c.layout)
            state.smart_layout = layout_with_length(100);
        state.manual_adjustment = c.manual;
        update_optimiser_status(window, state);
        // The separator is part of the comparison, so a longer text that merely begins with the
        // expected words fails.
        EXPECT_TRUE(status(window).starts_with(std::string(c.expected) + "  \u00b7  ")) << c.name << ": " << status(window);
    }
}

TEST(OptimiserStatus, RunningTimeAndCounterAreLiveWhileRunningThenFinal)
{
    RecordingMainWindow window;
    SmartNestState state;
    // A fixed start and an explicit current time keep the result independent of the real clock.
    const MonotonicTime start{std::chrono::seconds(1000)};
    state.optimiser_started = start;
    state.layouts_checked = std::make_shared<std::atomic<std::uint64_t>>(42);
    // This value has to be ignored while optimiser_started is set: the line shows 2.34 s from the
    // clock as 2.3, not 9.0.
    state.final_elapsed = 9;
    update_optimiser_status(window, state, start + 2340ms);
    EXPECT_NE(status(window).find("  2.3 s  \u00b7  42 complete layouts checked"), std::string::npos) << status(window);
    // A clock that reads before the start shows 0.
    update_optimiser_status(window, state, start - 1s);
    EXPECT_NE(status(window).find("  0.0 s  "), std::string::npos);

    state.optimiser_started.reset();
    state.layouts_checked.reset();
    // 3.25 is exact in binary, so it is a true tie, and rounding to the even digit gives 3.2. The
    // time passed in below, 10 s after the start, no longer counts.
    state.final_elapsed = 3.25;
    state.final_layouts_checked = 7;
    update_optimiser_status(window, state, start + 10s);
    EXPECT_NE(status(window).find("  3.2 s  \u00b7  7 complete layouts checked"), std::string::npos) << status(window);
}

TEST(OptimiserStatus, ReductionAgainstTheChosenComparison)
{
    const double mm = kPixelsPerMillimetre;
    struct Case {
        int choice;
        double smart_mm;
        const char* expected;
    };
    // The reduction is 1 - smart / comparison: 900 against 1000 gives 10%, and 900 against 1200
    // gives 25%. 1100 against 1000 would be -10% and is shown as 0.
    const Case cases[] = {
        {0, 900, "10.0% reduction"}, // conventional 1000 mm
        {0, 1100, "0.0% reduction"}, // longer than the comparison
        {1, 900, "25.0% reduction"}, // rectangular 1200 mm
        {2, 900, "0.0% reduction"},  // itself
        {7, 900, "10.0% reduction"}, // any other value: conventional
    };
    for (const Case& c : cases) {
        RecordingMainWindow window;
        window.set_nest_layout_choice(c.choice);
        SmartNestState state;
        state.comparison_conventional = layout_with_length(1000 * mm);
        state.comparison_rectangular = layout_with_length(1200 * mm);
        state.smart_layout = layout_with_length(c.smart_mm * mm);
        update_optimiser_status(window, state);
        EXPECT_TRUE(status(window).ends_with(c.expected)) << c.choice << ": " << status(window);
    }
    // A comparison of length 0 against 0 is not a number: 0.
    RecordingMainWindow window;
    SmartNestState state;
    state.comparison_conventional = layout_with_length(0);
    state.smart_layout = layout_with_length(0);
    update_optimiser_status(window, state);
    EXPECT_TRUE(status(window).ends_with("  0.0% reduction"));
}

TEST(PlacementsOutsideRotationOptions, AllowedTurnsPerOption)
{
    struct Case {
        double rotation;
        bool quarter;
        bool free;
        bool excluded;
    };
    // With neither option only full turns pass, with quarter turns multiples of 90 pass, and with
    // both any angle does. Small rounding errors are forgiven: 90.0000001 counts as 90, but
    // 90.000001 doesn't. NaN compares as false with everything, so it needs to end up on the
    // excluded side.
    const Case cases[] = {
        {0, false, false, false},     {360, false, false, false},   {-360, false, false, false},
        {720.000000001, false, false, false}, {90, false, false, true}, {-0.5, false, false, true},
        {180, true, false, false},    {-270, true, false, false},   {15, true, false, true},
        {90.000001, true, false, true}, {90.0000001, true, false, false}, {15, true, true, false},
        {std::nan(""), true, false, true}, {std::nan(""), false, false, true},
    };
    for (const Case& c : cases) {
        const tracer::NestInstance placed{0, c.rotation, 0, 0};
        EXPECT_EQ(placements_outside_rotation_options(std::span(&placed, 1), c.quarter, c.free), c.excluded)
            << c.rotation << " quarter " << c.quarter << " free " << c.free;
    }
    EXPECT_FALSE(placements_outside_rotation_options({}, false, false));
}

// Starts with the window's inputs and the stored media in agreement, so a notice can come only
// from what the test itself changes.
class Staleness : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.media = Media{4, 1370, 10, 10, 10, 2, false};
        // Writes the media into the input texts, since the notice reads the current values from
        // there.
        show_media_preferences(state.media, window);
        window.set_nest_allow_rotation(true);
        window.set_nest_free_rotation(false);
    }
    RecordingMainWindow window;
    SmartNestState state;
};

TEST_F(Staleness, MatchingLayoutHasNoNotice)
{
    // The half turn is a quarter-turn multiple, so the options set up above allow it.
    const auto layout = layout_with_length(500, state.media, {{0, 180, 0, 0}});
    EXPECT_EQ(layout_staleness_notice(window, state, layout), std::nullopt);
    // The search depth plays no part.
    window.set_nest_quality(2);
    EXPECT_EQ(layout_staleness_notice(window, state, layout), std::nullopt);
}

TEST_F(Staleness, LengthsCompareWithARelativeTolerance)
{
    Media optimised = state.media;
    // The difference is about 7e-14 of the width, the kind of error a trip through text or
    // arithmetic leaves behind. 1370.1 is off by about 7e-5, which is a real change.
    optimised.width = 1370.0000000001;
    EXPECT_EQ(layout_staleness_notice(window, state, layout_with_length(500, optimised)), std::nullopt);
    optimised.width = 1370.1;
    EXPECT_EQ(layout_staleness_notice(window, state, layout_with_length(500, optimised)), std::string(kMediaStaleNotice));

    // Each of the other four lengths counts.
    for (double Media::*field : {&Media::left, &Media::right, &Media::margin, &Media::gap}) {
        // Starts again from the current media each time, so just one length differs and a field
        // missing from the comparison can't hide behind another.
        Media other = state.media;
        other.*field += 1;
        EXPECT_EQ(layout_staleness_notice(window, state, layout_with_length(500, other)),
                  std::string(kMediaStaleNotice));
    }
}

TEST_F(Staleness, EditedInputsCountAndStoredMediaStay)
{
    const auto layout = layout_with_length(500, state.media);
    window.set_nest_width_text("1625");
    EXPECT_EQ(layout_staleness_notice(window, state, layout), std::string(kMediaStaleNotice));
    // The check reads the inputs without saving them. Writing the new width to the state would
    // make merely showing a notice change the job.
    EXPECT_EQ(state.media.width, 1370);

    window.set_nest_width_text("wide");
    // Without a readable width there is nothing to compare, so the input error takes the notice's
    // place.
    EXPECT_EQ(layout_staleness_notice(window, state, layout), std::string("Enter valid media dimensions."));
}

TEST_F(Staleness, RotationOptionsNowExcludingATurn)
{
    // Only the second placement is turned, so one excluded turn is enough for the whole layout to
    // be out of date.
    const auto layout = layout_with_length(500, state.media, {{0, 0, 0, 0}, {0, 90, 0, 0}});
    EXPECT_EQ(layout_staleness_notice(window, state, layout), std::nullopt);
    window.set_nest_allow_rotation(false);
    window.set_nest_free_rotation(true); // free angles count only with quarter turns
    EXPECT_EQ(layout_staleness_notice(window, state, layout), std::string(kRotationStaleNotice));
}

} // namespace
} // namespace kl
