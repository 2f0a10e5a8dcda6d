// Property behaviour of the generated window: defaults, the "no change, no wake" rule,
// the UI-thread rule, the derived cut-line flag and the zoom function.
#include "app.h"
#include "main_window/main_window.h"
#include "main_window/recording_main_window.h"
#include "case_names.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

using kl::MainWindow;

// Each call gives a separate raster, so two images made from equal arguments have equal pixels but
// different buffers.
tracer::RgbaRaster one_pixel(std::uint8_t red)
{
    return tracer::RgbaRaster{1, 1, {red, 0, 0, 255}};
}

// Defaults that the window must show before the shell hands it any settings.
TEST(MainWindowDefaults, ShowWizardModeAndTheStartingTexts)
{
    // Nothing is written to this window, so each value read below is what a new window starts
    // with.
    MainWindow w;
    EXPECT_TRUE(w.get_wizard_mode());
    EXPECT_EQ(w.get_version_text(), u"1.0.4");
    EXPECT_EQ(w.get_view_zoom(), 1.0f);
    EXPECT_EQ(w.get_notice_text(), u"Load an image to start tracing.");
    EXPECT_EQ(w.get_nest_message(), u"Prepare a design, then add it here. Source artwork stays unchanged.");
    // The first statistic starts empty, unlike the other five, which start with a dash.
    EXPECT_TRUE(w.get_result_stats_1().isEmpty());
    for (const auto& text : {w.get_result_stats_2(), w.get_result_stats_3(), w.get_result_stats_4(),
                             w.get_result_stats_5(), w.get_result_stats_6()})
        EXPECT_EQ(text, u"—");
    EXPECT_EQ(w.get_wizard_job_type(), -1);
    EXPECT_EQ(w.get_cut_tool_hint(), u"Click the first point on a cut line.");
    EXPECT_EQ(w.get_nest_currency(), u"£");
    EXPECT_EQ(w.get_nest_layout_rotation(), 90);
    EXPECT_FLOAT_EQ(w.get_ai_fill_pct(), 0.05f);
    EXPECT_TRUE(w.get_use_file_cut_lines());
    EXPECT_TRUE(w.get_wizard_step_done_5());
    EXPECT_TRUE(w.get_smart_select_ready());
    EXPECT_EQ(w.get_picked_shape_color(), (kl::Rgba{0, 0, 0, 0}));
    EXPECT_TRUE(w.get_source_image().empty());
    // A handle without a model counts as zero rows, so this holds whether or not the default
    // palette has a model.
    EXPECT_EQ(w.get_palette().count(), 0);
    EXPECT_FALSE(w.get_notice_card().shown);
}

// Each case writes a first value, then a second; the notify signal must fire for the
// first write and fire again only when the second differs.
struct WriteCase {
    const char* name;
    // Text made by the SIGNAL macro, in the form QSignalSpy looks up at run time.
    const char* signal;
    std::function<void(MainWindow&)> first;
    std::function<void(MainWindow&)> second;
    bool second_is_change;
};

class SecondWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SecondWrite, WakesDependantsOnlyWhenTheValueChanges)
{
    const auto& c = GetParam();
    kl::RecordingMainWindow w;
    QSignalSpy spy(&w, c.signal);
    // A signal name that the window does not have compiles and yields an invalid spy, which would
    // count nothing.
    ASSERT_TRUE(spy.isValid());
    c.first(w);
    // The first write must differ from the property's default, or no signal comes and the case
    // ends here. A new case needs such a value: the zoom starts at 1, so its case writes 2.5.
    ASSERT_EQ(spy.count(), 1) << c.name;
    c.second(w);
    EXPECT_EQ(spy.count(), c.second_is_change ? 2 : 1) << c.name;
    // The recorder must agree with the signal: a write that wakes nobody leaves no event either.
    EXPECT_EQ(w.events().size(), c.second_is_change ? 2u : 1u) << c.name;
}

// Made once, so both writes of a case carry the same buffer or model. Building them inside the
// lambdas would give new ones, which count as a change.
const auto shared_image = kl::Image::from(one_pixel(1));
const auto shared_rows = kl::Rows::of_strings({"a"});

// Floats are compared by their bits, not with ==: 0.0 over -0.0 is a change although the two are
// equal, and the same NaN again is none although NaN never equals itself. Strings and records
// compare by content, so a text from another buffer is no change while one differing field is.
// Images and rows compare by identity, so equal content in a new object wakes the views.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SecondWrite,
    ::testing::Values(
        WriteCase{"bool again", SIGNAL(busy_changed()), [](MainWindow& w) { w.set_busy(true); },
                  [](MainWindow& w) { w.set_busy(true); }, false},
        WriteCase{"int again", SIGNAL(wizard_step_changed()), [](MainWindow& w) { w.set_wizard_step(3); },
                  [](MainWindow& w) { w.set_wizard_step(3); }, false},
        WriteCase{"float same bits", SIGNAL(view_zoom_changed()), [](MainWindow& w) { w.set_view_zoom(2.5f); },
                  [](MainWindow& w) { w.set_view_zoom(2.5f); }, false},
        WriteCase{"float zero over negative zero", SIGNAL(view_pan_x_changed()),
                  [](MainWindow& w) { w.set_view_pan_x(-0.0f); },
                  [](MainWindow& w) { w.set_view_pan_x(0.0f); }, true},
        WriteCase{"float the same NaN", SIGNAL(corners_changed()),
                  [](MainWindow& w) { w.set_corners(std::numeric_limits<float>::quiet_NaN()); },
                  [](MainWindow& w) { w.set_corners(std::numeric_limits<float>::quiet_NaN()); }, false},
        WriteCase{"string equal text from another buffer", SIGNAL(status_text_changed()),
                  [](MainWindow& w) { w.set_status_text(QString::fromUtf8("Saved")); },
                  [](MainWindow& w) { w.set_status_text(QStringLiteral("Saved")); }, false},
        WriteCase{"string other text", SIGNAL(status_text_changed()),
                  [](MainWindow& w) { w.set_status_text(QStringLiteral("Saved")); },
                  [](MainWindow& w) { w.set_status_text(QStringLiteral("Saved.")); }, true},
        WriteCase{"image the same buffer", SIGNAL(source_image_changed()),
                  [](MainWindow& w) { w.set_source_image(shared_image); },
                  [](MainWindow& w) { w.set_source_image(shared_image); }, false},
        WriteCase{"image equal pixels, new buffer", SIGNAL(source_image_changed()),
                  [](MainWindow& w) { w.set_source_image(kl::Image::from(one_pixel(1))); },
                  [](MainWindow& w) { w.set_source_image(kl::Image::from(one_pixel(1))); }, true},
        WriteCase{"rows the same model", SIGNAL(palette_changed()),
                  [](MainWindow& w) { w.set_palette(shared_rows); },
                  [](MainWindow& w) { w.set_palette(shared_rows); }, false},
        WriteCase{"rows equal content, new model", SIGNAL(palette_changed()),
                  [](MainWindow& w) { w.set_palette(kl::Rows::of_strings({"a"})); },
                  [](MainWindow& w) { w.set_palette(kl::Rows::of_strings({"a"})); }, true},
        WriteCase{"colour equal bytes", SIGNAL(picked_shape_color_changed()),
                  [](MainWindow& w) { w.set_picked_shape_color({1, 2, 3, 255}); },
                  [](MainWindow& w) { w.set_picked_shape_color({1, 2, 3, 255}); }, false},
        WriteCase{"record equal fields", SIGNAL(notice_card_changed()),
                  [](MainWindow& w) { w.set_notice_card({"Tracing stopped", "m", "d", 1, true}); },
                  [](MainWindow& w) { w.set_notice_card({"Tracing stopped", "m", "d", 1, true}); }, false},
        WriteCase{"record one field differs", SIGNAL(notice_card_changed()),
                  [](MainWindow& w) { w.set_notice_card({"Tracing stopped", "m", "d", 1, true}); },
                  [](MainWindow& w) { w.set_notice_card({"Tracing stopped", "m", "d", 1, false}); }, true}),
    tracer::testing::CaseName{});

TEST(MainWindowThreads, WritesFromAnotherThreadAreRefusedAndReadsThereYieldNothing)
{
    kl::RecordingMainWindow w;
    w.set_notice_text(QStringLiteral("kept"));
    // Drops the record of the write above, so that the list must still be empty after the thread
    // has run.
    w.clear();
    QSignalSpy spy(&w, SIGNAL(busy_changed()));
    // The starting text differs both from the kept notice and from an empty one, so the check
    // below can tell a refused read from one that never took place.
    QString read_elsewhere = QStringLiteral("unset");
    int handled = 0;
    w.on_trace([&] { ++handled; });
    // The thread is joined before anything is checked, so the plain variables it shares with the
    // test are not read while it runs.
    std::thread([&] {
        w.set_busy(true);
        w.set_notice_text(QStringLiteral("overwritten"));
        read_elsewhere = w.get_notice_text();
        w.invoke_on_trace();
        // Adding 100 marks this handler: had it replaced the first, the last raise would give 100
        // instead of 1.
        w.on_trace([&] { handled += 100; });
    }).join();
    EXPECT_FALSE(w.get_busy());
    EXPECT_EQ(w.get_notice_text(), u"kept");
    EXPECT_TRUE(read_elsewhere.isEmpty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(w.events().empty());
    EXPECT_EQ(handled, 0);
    w.invoke_on_trace();
    EXPECT_EQ(handled, 1) << "the handler set from the other thread must not have replaced it";
}

// own_cut_line_active = cut_enabled and not (file_cut_lines_found and use_file_cut_lines)
TEST(MainWindowDerived, OwnCutLineFollowsItsThreeInputsAndWakesOnlyOnChange)
{
    struct Row { bool enabled, found, use, expected; };
    // Six of the eight combinations; the two left out both have cutting off, where the result is
    // false whatever the others say. With all three true, the file's own lines win and the flag is
    // false; turning off their use makes it true.
    for (const Row& r : {Row{false, false, false, false}, Row{false, true, true, false}, Row{true, false, true, true},
                         Row{true, false, false, true}, Row{true, true, true, false}, Row{true, true, false, true}}) {
        MainWindow w;
        w.set_cut_enabled(r.enabled);
        w.set_file_cut_lines_found(r.found);
        w.set_use_file_cut_lines(r.use);
        EXPECT_EQ(w.get_own_cut_line_active(), r.expected) << r.enabled << r.found << r.use;
    }

    // Of the four writes below, two change the flag, and those two alone may send its signal.
    MainWindow w;
    QSignalSpy spy(&w, SIGNAL(own_cut_line_active_changed()));
    w.set_file_cut_lines_found(true); // cut off: the flag stays false
    // This input does change, since it starts as true, but the flag computed from it stays false
    // and must not wake anyone.
    w.set_use_file_cut_lines(false);
    EXPECT_EQ(spy.count(), 0);
    w.set_cut_enabled(true); // now true
    EXPECT_EQ(spy.count(), 1);
    w.set_use_file_cut_lines(true); // the file's own lines are used: false
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(w.get_own_cut_line_active());
}

TEST(MainWindowZoom, ScalesPansWithTheClampedZoom)
{
    struct Row { float zoom, pan_x, pan_y, factor, zoom_after, pan_x_after, pan_y_after; };
    // The pans follow the zoom actually reached, not the factor asked for. From zoom 40, a factor
    // of 2 asks for 80 and is held at 64, so a pan of 8 becomes 8 * 64 / 40 = 12.8 and not 16.
    // From 0.2, a factor of 0.25 asks for 0.05 and is raised to 0.1, which halves the pans. From
    // zoom 0 there is no ratio, so the pans stay at 7 while the zoom rises to 0.1.
    for (const Row& r : {Row{1, 10, -4, 2, 2, 20, -8}, Row{40, 8, 8, 2, 64, 12.8f, 12.8f},
                         Row{0.2f, 5, 1, 0.25f, 0.1f, 2.5f, 0.5f}, Row{1, 3, 3, 1, 1, 3, 3},
                         Row{0, 7, 7, 2, 0.1f, 7, 7}}) {
        MainWindow w;
        w.set_view_zoom(r.zoom);
        w.set_view_pan_x(r.pan_x);
        w.set_view_pan_y(r.pan_y);
        w.zoom_view(r.factor);
        // Compared with a small tolerance, because values such as 0.1 and 12.8 have no exact float
        // form.
        EXPECT_FLOAT_EQ(w.get_view_zoom(), r.zoom_after) << r.zoom << " x " << r.factor;
        EXPECT_FLOAT_EQ(w.get_view_pan_x(), r.pan_x_after) << r.zoom << " x " << r.factor;
        EXPECT_FLOAT_EQ(w.get_view_pan_y(), r.pan_y_after) << r.zoom << " x " << r.factor;
    }
    MainWindow w;
    w.set_view_zoom(3);
    w.set_view_pan_x(5);
    // The reset sets fixed values whatever was there before: zoom 3 becomes 1 and pan 5 becomes 0.
    w.reset_view();
    EXPECT_EQ(w.get_view_zoom(), 1.0f);
    EXPECT_EQ(w.get_view_pan_x(), 0.0f);
}

TEST(RecordingMainWindow, RecordsChangedWritesAndRaisesInOrder)
{
    kl::RecordingMainWindow w;
    // Writing from inside the handler shows the order within one raise: the call is recorded
    // before its handler runs, so the write it causes comes after it.
    w.on_wizard_mode_changed([&](bool wizard) { w.set_wizard_mode(wizard); });
    w.set_busy(true);
    // The same value again is no change and leaves no line in the transcript.
    w.set_busy(true);
    // Index 1 passes on false. Wizard mode starts as true, so the handler's write is a change and
    // gets recorded.
    w.invoke_mode_tab_chosen(1);
    // Two by three pixels of four bytes each need 24 bytes; the transcript shows the size and not
    // the pixels.
    w.set_source_image(kl::Image::from(tracer::RgbaRaster{2, 3, tracer::FreshBytes(24, 0)}));
    EXPECT_EQ(w.transcript(), (QStringList{"set busy = true", "call mode_tab_chosen(1)",
                                           "call on_wizard_mode_changed(false)", "set wizard_mode = false",
                                           "set source_image = image(2x3)"}));
    EXPECT_EQ(w.writes("busy"), (QVariantList{true}));
    ASSERT_EQ(w.calls("on_wizard_mode_changed").size(), 1u);
}

} // namespace
