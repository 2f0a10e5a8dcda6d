/*
 * Tests how two layouts are compared in the window: the texts, pictures and placement rows written
 * by refresh_layout_comparison, the money figures from update_savings_estimate, and the drawing of
 * previews by a worker. A recording window takes the place of the real one, so tests can read back
 * values and also prove that nothing was written. Lengths are in units of 1/96 inch, which is
 * where the expected millimetres and inches come from.
 */
#include "smartnest/layout_comparison.h"

#include "../support/nest_fixtures.h"
#include "main_window/recording_main_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kl {
namespace {

using test::layout_with_length;

std::string str(const QString& text) { return text.toStdString(); }

// Compares content, for pictures that were drawn separately. Images without a raster never count
// as equal, so two empty pictures cannot pass.
bool same_pixels(const Image& a, const Image& b)
{
    return a.raster() && b.raster() && a.width() == b.width() && a.height() == b.height()
           && a.raster()->data == b.raster()->data;
}

// A design of 20 by 20 units whose footprint has the same corners as its filled shape.
tracer::NestDesign square(std::string name)
{
    tracer::NestDesign design;
    design.name = std::move(name);
    design.scene.page_size = {20, 20};
    tracer::SceneShape shape;
    shape.rings.push_back(tracer::ScenePath{{tracer::PathSegment::line({20, 0}), tracer::PathSegment::line({20, 20}),
                                             tracer::PathSegment::line({0, 20})},
                                            {0, 0}});
    shape.fill = tracer::SceneColour::rgb(200, 30, 30);
    design.scene.shapes.push_back(std::move(shape));
    design.footprint = {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}}}};
    return design;
}

// Starts each test with a conventional layout of 10000 units (2645.83 mm) and a Smart layout of
// 9000 units (2381.25 mm). The rectangular comparison is left unset, which is why it reads as
// pending.
class Comparison : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.media = Media{0, 500, 10, 10, 10, 2, false};
        // The panel shows the same media that the layouts were made for, so they are not stale
        // until a test changes a field.
        show_media_preferences(state.media, window);
        window.set_nest_allow_rotation(true);
        window.set_nest_free_rotation(false);
        state.designs = {square("badge"), square("logo")};
        state.comparison_conventional = layout_with_length(10000, state.media, {{0, 0, 50, 50}, {1, 0, 90, 50}});
        // The Smart layout places three copies and the conventional one two, so a count taken from
        // the wrong layout would be noticed.
        auto smart = layout_with_length(9000, state.media, {{0, 90, 50, 50}, {1, 0, 90, 50}, {1, 180, 130, 50}});
        smart.media.allow_rotation = true;
        state.smart_layout = smart;
        window.set_nest_media_price_text("2.50");
        window.set_nest_monthly_quantity_text("4");
        // The spaces around the sign are deliberate: the expected amounts have none, so the
        // currency text must be trimmed.
        window.set_nest_currency(" \u00a3 ");
    }
    RecordingMainWindow window;
    SmartNestState state;
};

// The Smart layout is checked first: with both missing, that is the error reported.
TEST_F(Comparison, MissingLayoutsAreErrorsAndWriteNothing)
{
    SmartNestState empty;
    EXPECT_EQ(refresh_layout_comparison(window, empty).error().message, "No Smart layout");
    state.comparison_conventional.reset();
    // The setter calls made by SetUp are recorded too, so the log is emptied before the call that
    // must write nothing.
    window.clear();
    EXPECT_EQ(refresh_layout_comparison(window, state).error().message, "No comparison layout");
    EXPECT_TRUE(window.events().empty()) << str(window.transcript().join("\n"));
}

TEST_F(Comparison, FillsEveryOutput)
{
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_EQ(str(window.get_nest_layout_name()), "Conventional Nesting");
    // Rotation is allowed but free angles are not, so the step is 90 degrees.
    EXPECT_EQ(window.get_nest_layout_rotation(), 90);
    EXPECT_EQ(str(window.get_nest_comparison_text_3()),
              "Conventional: 2645.83 mm \u00b7 Optimised rectangular: pending \u00b7 Smart: 2381.25 mm");
    EXPECT_EQ(str(window.get_nest_comparison_text_1()), "2645.83 mm");
    EXPECT_EQ(str(window.get_nest_comparison_text_2()), "2381.25 mm");
    // The area is nominal width times Smart length: 0.5 m × 2.38125 m = 1.1906 m². The three
    // copies are the placements of the Smart layout.
    EXPECT_EQ(str(window.get_nest_usage_text()),
              "500.00 mm nominal \u00b7 480.00 mm usable \u00b7 2 designs \u00b7 3 copies \u00b7 1.1906 m\u00b2 used");
    const Rows rows = window.get_nest_layout_rows();
    ASSERT_EQ(rows.count(), 3);
    // Rows are numbered from 1 and follow the Smart layout, where badge is turned by 90 degrees;
    // in the conventional layout it is not turned.
    EXPECT_EQ(rows.model()->value(0, "text").toString(), QString::fromUtf8("1 \u00b7 badge \u00b7 90.0\u00b0"));
    EXPECT_EQ(rows.model()->value(2, "text").toString(), QString::fromUtf8("3 \u00b7 logo \u00b7 180.0\u00b0"));
    EXPECT_FALSE(window.get_nest_layout_stale());
    EXPECT_TRUE(window.get_nest_has_comparison());

    // One scale for both pictures: the same size, the longer comparison's.
    const Image comparison = window.get_nest_comparison_image(), smart = window.get_nest_layout_image();
    ASSERT_FALSE(comparison.empty());
    EXPECT_EQ(comparison.width(), smart.width());
    EXPECT_EQ(comparison.height(), smart.height());

    // 10000 − 9000 = 1000 units, or 264.58 mm, shown as 0.265 m; measured against the longer 10000
    // this is 10.0%.
    EXPECT_EQ(str(window.get_nest_savings_text_1()), "0.265 m");
    EXPECT_EQ(str(window.get_nest_savings_text_2()), "10.0% less media");
}

TEST_F(Comparison, RotationStepAndUnitsFollowTheLayoutAndThePanel)
{
    state.smart_layout->media.free_angles = true;
    window.set_nest_units(1);
    show_media_preferences(Media{0, 500, 10, 10, 10, 2, true}, window);
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    // Free angles bring the step down to 15 degrees.
    EXPECT_EQ(window.get_nest_layout_rotation(), 15);
    // 9000 / 96 = 93.75 inches. Below, 500 mm and 480 mm become 19.69 and 18.90 inches, and 1.1906
    // m² becomes 12.82 square feet.
    EXPECT_EQ(str(window.get_nest_comparison_text_2()), "93.75 in");
    EXPECT_EQ(str(window.get_nest_usage_text()),
              "19.69 in nominal \u00b7 18.90 in usable \u00b7 2 designs \u00b7 3 copies \u00b7 12.82 ft\u00b2 used");

    // Free angles are still set here, so the result 0 shows that forbidding rotation takes
    // precedence.
    state.smart_layout->media.allow_rotation = false;
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_EQ(window.get_nest_layout_rotation(), 0);
}

TEST_F(Comparison, SingularWordsForOneDesignPlacedOnce)
{
    state.designs.resize(1);
    // Only design 0 is left, so both layouts must stop referring to design 1.
    state.smart_layout->instances = {{0, 0, 50, 50}};
    state.comparison_conventional->instances = {{0, 0, 50, 50}};
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    // The separators on both sides make the match exact: "1 designs" or "1 copys" would not be
    // found.
    EXPECT_NE(str(window.get_nest_usage_text()).find(" \u00b7 1 design \u00b7 1 copy \u00b7 "), std::string::npos);
}

TEST_F(Comparison, CachedPreviewsAreReusedUntilEmptiedOrTheFootprintsChange)
{
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    const Image comparison = window.get_nest_comparison_image(), smart = window.get_nest_layout_image();
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    // Equality of images here means the same drawn picture, which proves that the cached one was
    // reused.
    EXPECT_EQ(window.get_nest_comparison_image(), comparison);
    EXPECT_EQ(window.get_nest_layout_image(), smart);

    // Footprints are drawn only in the comparison picture, so switching them replaces that one and
    // leaves the Smart picture cached.
    window.set_nest_show_footprints(!window.get_nest_show_footprints());
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_NE(window.get_nest_comparison_image(), comparison);
    EXPECT_EQ(window.get_nest_layout_image(), smart);

    state.preview_cache.borrow_mut()->clear();
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    // The new picture has the same content, yet compares unequal because it was drawn afresh.
    // Tests that care about content use same_pixels instead.
    EXPECT_NE(window.get_nest_layout_image(), smart);
}

TEST_F(Comparison, ChoosingTheSmartLayoutItselfSavesNothingAndHidesFootprints)
{
    // Choice 2 puts the Smart layout on both sides, so the difference is 9000 − 9000 = 0.
    window.set_nest_layout_choice(2);
    window.set_nest_show_footprints(true);
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_EQ(str(window.get_nest_layout_name()), "Varov Azar");
    EXPECT_EQ(str(window.get_nest_savings_text_1()), "0.000 m");
    EXPECT_EQ(str(window.get_nest_savings_text_2()), "0.0% less media");
    // The window asks for footprints, but the cached preview records that it was drawn without
    // them.
    EXPECT_FALSE(state.preview_cache.borrow()->comparison_preview_cache->footprints);
}

TEST_F(Comparison, StaleLayoutIsFlagged)
{
    // The layouts were made for media 500 wide, so the changed width in the panel no longer
    // matches them.
    window.set_nest_width_text("762");
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_TRUE(window.get_nest_layout_stale());
}

TEST_F(Comparison, PreviewErrorReturnsAndKeepsTheCache)
{
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    const Image smart = window.get_nest_layout_image();
    // Dropping only the comparison picture forces that one to be redrawn, while the Smart picture
    // can still come from the cache.
    state.preview_cache.borrow_mut()->comparison_preview_cache.reset();
    state.designs[0].scene.page_size.width = std::nan(""); // the scene writer refuses it
    const auto result = refresh_layout_comparison(window, state);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_FALSE(state.preview_cache.borrow()->comparison_preview_cache);
    // The failed drawing must not cost the picture that was already there.
    EXPECT_EQ(*state.preview_cache.borrow()->smart_preview_cache, smart);
}

// Previews drawn on workers: while one draws, the search replaces the layout; what
// is shown at the end is the last layout's preview, as a refresh on the UI thread draws it.
TEST_F(Comparison, WorkerPreviewsShowTheLastLayout)
{
    std::vector<std::function<void()>> tasks;
    // Tasks are collected instead of run, so the test decides when a drawing finishes.
    state.preview_runner = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };
    // The task leaves the list before it runs, so the counts checked afterwards include only
    // waiting work.
    const auto run_next = [&tasks] {
        auto task = std::move(tasks.front());
        tasks.erase(tasks.begin());
        task();
    };

    ASSERT_TRUE(refresh_layout_comparison(window, state));
    // The texts do not wait for the drawing: the new length is shown while the picture is still
    // empty.
    EXPECT_EQ(str(window.get_nest_comparison_text_2()), "2381.25 mm");
    EXPECT_TRUE(window.get_nest_layout_image().empty());
    // One task draws both pictures.
    ASSERT_EQ(tasks.size(), 1u);
    // The pump returns false while the worker has nothing to deliver.
    EXPECT_FALSE(pump_layout_previews(window, state)); // still drawing

    // A shorter layout lands while the first drawing runs: no second drawing yet.
    state.preview_cache.borrow_mut()->clear();
    auto shorter = layout_with_length(8000, state.media, {{0, 0, 50, 50}, {1, 90, 90, 50}, {1, 0, 130, 90}});
    shorter.media.allow_rotation = true;
    state.smart_layout = shorter;
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    // 8000 × 25.4 / 96 = 2116.67 mm. The texts follow the new layout at once, although the drawing
    // in progress is for the old one.
    EXPECT_EQ(str(window.get_nest_comparison_text_2()), "2116.67 mm");
    ASSERT_EQ(tasks.size(), 1u);

    // The stale drawing is dropped and the held layout drawn instead.
    run_next();
    // True although no picture appears: the finished drawing belongs to the replaced layout, and
    // the pump starts a new task for the current one.
    EXPECT_TRUE(pump_layout_previews(window, state));
    EXPECT_TRUE(window.get_nest_layout_image().empty());
    ASSERT_EQ(tasks.size(), 1u);
    run_next();
    EXPECT_TRUE(pump_layout_previews(window, state));
    EXPECT_TRUE(tasks.empty());
    // With the last drawing delivered no job is left behind, so a later refresh could start a new
    // one.
    EXPECT_FALSE(state.preview_job);
    const Image shown_smart = window.get_nest_layout_image(), shown_comparison = window.get_nest_comparison_image();
    ASSERT_FALSE(shown_smart.empty());

    // Without a runner the refresh draws directly. The cache is emptied too, as otherwise the
    // worker's own pictures would be compared with themselves.
    state.preview_runner = nullptr;
    state.preview_cache.borrow_mut()->clear();
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_TRUE(same_pixels(window.get_nest_layout_image(), shown_smart));
    EXPECT_TRUE(same_pixels(window.get_nest_comparison_image(), shown_comparison));
}

TEST_F(Comparison, LostWorkerPreviewIsReported)
{
    // Destroying the task unrun is how a lost worker looks to the pump. It must report this and
    // release the job, or the preview would stay pending forever.
    state.preview_runner = [](std::function<void()>) {}; // the task is dropped unrun
    ASSERT_TRUE(refresh_layout_comparison(window, state));
    EXPECT_TRUE(pump_layout_previews(window, state));
    EXPECT_EQ(str(window.get_nest_message()), kPreviewLostText);
    EXPECT_FALSE(state.preview_job);
}

TEST_F(Comparison, SavingsEstimateFromPriceAndQuantity)
{
    update_savings_estimate(window, state);
    // 2.64583 m against 2.38125 m: 0.26458 m saved at 2.50 a metre, four a month.
    EXPECT_EQ(str(window.get_nest_savings_text_7()), "");
    EXPECT_EQ(str(window.get_nest_savings_text_3()), "\u00a36.61");
    EXPECT_EQ(str(window.get_nest_savings_text_4()), "\u00a35.95");
    EXPECT_EQ(str(window.get_nest_savings_text_5()), "\u00a30.66");
    // Rounding happens only for display: 0.26458 m × 2.50 = 0.6615, times 4 is 2.65 and times 12
    // more is 31.75. Starting from the rounded 0.66 would give 2.64.
    EXPECT_EQ(str(window.get_nest_savings_text_6()), "\u00a32.65 / month \u00b7 \u00a331.75 / year");
}

TEST_F(Comparison, LongerSmartLayoutShowsNoNegativeSaving)
{
    // Now longer than the conventional 10000 units, so the raw difference is −1000; each figure is
    // held at zero.
    state.smart_layout->length = 11000;
    update_savings_estimate(window, state);
    EXPECT_EQ(str(window.get_nest_savings_text_1()), "0.000 m");
    EXPECT_EQ(str(window.get_nest_savings_text_2()), "0.0% less media");
    EXPECT_EQ(str(window.get_nest_savings_text_5()), "\u00a30.00");
    EXPECT_EQ(str(window.get_nest_savings_text_6()), "\u00a30.00 / month \u00b7 \u00a30.00 / year");
}

TEST_F(Comparison, PriceAndQuantityInputs)
{
    struct Case {
        const char* price;
        const char* quantity;
        std::string_view message; // empty: accepted
    };
    // Text that is no number gets one message, and a number out of range another. "inf" and "nan"
    // are read as numbers and then fail the range check, while "-0" passes because it is not below
    // zero. The upper limits, 1000000000 for the price and 1000000 for the quantity, are
    // themselves accepted.
    const Case cases[] = {
        {"  2.50 \u2003", "4", ""},
        {"+2.5e0", "4", ""},
        {"2,50", "4", kInvalidCostText},
        {"", "4", kInvalidCostText},
        {"2.50", "four", kInvalidCostText},
        {"2.50", "4 5", kInvalidCostText},
        {"+-2", "4", kInvalidCostText},
        {"-2.50", "4", kNegativeCostText},
        {"-0", "4", ""},
        {"inf", "4", kNegativeCostText},
        {"nan", "4", kNegativeCostText},
        {"1000000000", "4", ""},
        {"1000000001", "4", kNegativeCostText},
        {"2.50", "1000000", ""},
        {"2.50", "1000001", kNegativeCostText},
    };
    // The cases share one window, so an accepted input must also clear the message left by the
    // refused one before it.
    for (const Case& c : cases) {
        window.set_nest_media_price_text(QString::fromUtf8(c.price));
        window.set_nest_monthly_quantity_text(QString::fromUtf8(c.quantity));
        update_savings_estimate(window, state);
        EXPECT_EQ(str(window.get_nest_savings_text_7()), c.message) << c.price << " / " << c.quantity;
        // The media figures stay visible either way.
        EXPECT_EQ(str(window.get_nest_savings_text_1()), "0.265 m");
        if (!c.message.empty()) {
            EXPECT_EQ(str(window.get_nest_savings_text_3()), "\u2014");
            EXPECT_EQ(str(window.get_nest_savings_text_4()), "\u2014");
            EXPECT_EQ(str(window.get_nest_savings_text_5()), "\u2014");
            EXPECT_EQ(str(window.get_nest_savings_text_6()), "");
        } else {
            EXPECT_NE(str(window.get_nest_savings_text_3()), "\u2014");
        }
    }
}

TEST_F(Comparison, EmptyComparisonSavesNothingRatherThanNoNumber)
{
    // With both lengths zero the percentage would be 0 / 0, which is not a number; the expected
    // text is 0.0%.
    state.comparison_conventional->length = 0;
    state.smart_layout->length = 0;
    window.set_nest_media_price_text("unknown"); // only the media figures are written
    update_savings_estimate(window, state);
    EXPECT_EQ(str(window.get_nest_savings_text_7()), kInvalidCostText);
    EXPECT_EQ(str(window.get_nest_savings_text_1()), "0.000 m");
    EXPECT_EQ(str(window.get_nest_savings_text_2()), "0.0% less media");
}

TEST_F(Comparison, SavingsNeedBothLayouts)
{
    // The Smart layout is still there, so this shows that one layout alone is not enough to write
    // any figure.
    state.comparison_conventional.reset();
    window.clear();
    update_savings_estimate(window, state);
    EXPECT_TRUE(window.events().empty());
}

TEST(PlacementRows, NumberedFromTheFirstNumber)
{
    const std::vector<tracer::NestDesign> designs{square("a"), square("b")};
    // The first value of a placement selects the design, so 1 means b, whatever the order of the
    // rows.
    const std::vector<tracer::NestInstance> placements{{1, 15.25, 0, 0}, {0, -90, 0, 0}};
    // Numbering starts at the given 7. The angle 15.25 is exact in binary and lies halfway, so it
    // is rounded to the even digit, 15.2.
    EXPECT_EQ(build_placement_rows(placements, 7, designs),
              (std::vector<std::string>{"7 \u00b7 b \u00b7 15.2\u00b0", "8 \u00b7 a \u00b7 -90.0\u00b0"}));
}

} // namespace
} // namespace kl
