// The calling contract shared by every callback, and the callbacks that the window
// answers itself.
#include "main_window/main_window.h"
#include "main_window/recording_main_window.h"
#include "case_names.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using kl::MainWindow;

// An unhandled raise of a callback with a result gives a default-made image, which has no raster
// and so counts as empty.
TEST(CallbackContract, WithoutAHandlerACallDoesNothingAndYieldsTheEmptyResult)
{
    kl::RecordingMainWindow w;
    w.invoke_on_trace();
    w.invoke_on_cut_offset_entered(QStringLiteral("1.5"));
    EXPECT_TRUE(w.invoke_on_render_preview_a(kl::RenderRequest{640, 480, 1, 1, 0, 0, 0}).empty());
    EXPECT_TRUE(w.invoke_on_render_preview_c(100, 100, 2, 1, 0, 0, 1).empty());
    EXPECT_EQ(w.calls("on_render_preview_a").size(), 1u) << "the raise is still recorded";
}

TEST(CallbackContract, ARaiseFromInsideItsOwnHandlerDoesNothing)
{
    MainWindow w;
    int calls = 0;
    w.on_trace([&] {
        ++calls;
        // The handler is out of its slot at this point, so the inner raise returns at once. If it
        // were still in place, the two would call each other until the stack ran out.
        w.invoke_on_trace();
    });
    w.invoke_on_trace();
    EXPECT_EQ(calls, 1);
    w.invoke_on_trace(); // put back after the call
    EXPECT_EQ(calls, 2);
}

// Each callback has a slot of its own, so a running handler blocks just its own callback and the
// stop handler still runs from inside the close handler.
TEST(CallbackContract, AnotherCallbackMayBeRaisedFromAHandler)
{
    MainWindow w;
    int stops = 0;
    w.on_stop([&] { ++stops; });
    w.on_close_document([&] { w.invoke_on_stop(); });
    w.invoke_on_close_document();
    EXPECT_EQ(stops, 1);
}

TEST(CallbackContractDeathTest, SettingAHandlerDuringItsOwnCallStopsTheProgram)
{
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of going on from a fork, so threads in the parent do not disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner on_trace call itself succeeds, as the slot is empty while the handler runs. The
    // program stops when the outer handler returns and the guard finds the slot filled, and the
    // text is matched against what the child wrote to stderr.
    EXPECT_DEATH(
        {
            MainWindow w;
            w.on_trace([&] { w.on_trace([] {}); });
            w.invoke_on_trace();
        },
        "Callback Handler set while called");
}

TEST(CallbackContract, SettingAHandlerReplacesAndDropsThePreviousOne)
{
    MainWindow w;
    auto first_state = std::make_shared<int>(0);
    std::weak_ptr<int> first_alive = first_state;
    // The state is moved into the handler, which makes the handler its sole owner. The weak
    // pointer therefore expires exactly when the handler is destroyed; a copy left in the test
    // would keep it alive.
    w.on_stop([state = std::move(first_state)] { ++*state; });
    int second = 0;
    w.on_stop([&] { ++second; });
    EXPECT_TRUE(first_alive.expired());
    w.invoke_on_stop();
    EXPECT_EQ(second, 1);
}

TEST(CallbackContract, AHandlerThatThrowsStaysInstalled)
{
    MainWindow w;
    int calls = 0;
    w.on_save_log([&] {
        if (++calls == 1)
            throw std::runtime_error("disk full");
    });
    // The handler is put back while the exception unwinds, so the second raise reaches it and
    // brings the count to 2.
    EXPECT_THROW(w.invoke_on_save_log(), std::runtime_error);
    w.invoke_on_save_log();
    EXPECT_EQ(calls, 2);
}

TEST(CallbackContract, ArgumentsReachTheHandlerAndTheResultComesBack)
{
    MainWindow w;
    kl::PreviewClick click;
    w.on_preview_clicked([&](const kl::PreviewClick& c) { click = c; });
    // Seven loose arguments arrive as one record. Width and height differ, as do the two flags, so
    // a swap within either pair would show.
    w.invoke_on_preview_clicked(10, 20, 300, 200, 1.5f, true, false);
    EXPECT_EQ(click, (kl::PreviewClick{10, 20, 300, 200, 1.5f, true, false}));

    float dx = 0, dy = 0;
    bool rotate = false;
    w.on_nest_move_instance([&](float x, float y, bool r) { dx = x, dy = y, rotate = r; });
    w.invoke_on_nest_move_instance(-1, 2, true);
    EXPECT_EQ(dx, -1);
    EXPECT_EQ(dy, 2);
    EXPECT_TRUE(rotate);

    // Two pixels of four bytes each make the 8 bytes.
    const auto image = kl::Image::from(tracer::RgbaRaster{2, 1, tracer::FreshBytes(8, 255)});
    kl::RenderRequest seen;
    w.on_render_preview_b([&](const kl::RenderRequest& r) { seen = r; return image; });
    // Images compare by buffer, so this holds only if the handler's own image comes back and not a
    // copy of its pixels.
    EXPECT_EQ(w.invoke_on_render_preview_b(400, 300, 2, 1.5f, 3, -3, 2), image);
    EXPECT_EQ(seen, (kl::RenderRequest{400, 300, 2, 1.5f, 3, -3, 2}));
}

// The callbacks the window answers itself: what each raise must pass on.
struct AnswerCase {
    const char* name;
    // Written before the raise; a value of 1 makes the update button do nothing.
    int update_state;
    std::function<void(MainWindow&)> raise;
    QStringList expected; // the raises that follow, after the first one
};

class WindowAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(WindowAnswer, PassesOnExactlyWhatItShould)
{
    const auto& c = GetParam();
    kl::RecordingMainWindow w;
    w.set_update_state(c.update_state);
    // A write of the update state may have been recorded just above. Left in, it would be the line
    // removed below in place of the raise.
    w.clear();
    c.raise(w);
    auto lines = w.transcript();
    // Taking the first line off an empty list is not allowed, so the test stops here if nothing
    // was recorded.
    ASSERT_FALSE(lines.isEmpty());
    lines.removeFirst();
    EXPECT_EQ(lines, c.expected) << c.name;
}

// Index 0 alone means wizard mode, so -1 gives false just as 1 does. The two buttons go through a
// second callback before the last one, which is why they expect two lines. For the update button,
// state 1 ends the chain at once while 4 lets it run like 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, WindowAnswer,
    ::testing::Values(
        AnswerCase{"first tab", 0, [](MainWindow& w) { w.invoke_mode_tab_chosen(0); },
                   {"call on_wizard_mode_changed(true)"}},
        AnswerCase{"second tab", 0, [](MainWindow& w) { w.invoke_mode_tab_chosen(1); },
                   {"call on_wizard_mode_changed(false)"}},
        AnswerCase{"out of range tab", 0, [](MainWindow& w) { w.invoke_mode_tab_chosen(-1); },
                   {"call on_wizard_mode_changed(false)"}},
        AnswerCase{"settings button", 0, [](MainWindow& w) { w.invoke_settings_button_activated(); },
                   {"call open_settings_requested()", "call on_open_settings()"}},
        AnswerCase{"update button while idle", 0, [](MainWindow& w) { w.invoke_update_button_activated(); },
                   {"call check_updates_requested()", "call on_check_for_updates()"}},
        AnswerCase{"update button while checking", 1, [](MainWindow& w) { w.invoke_update_button_activated(); },
                   {}},
        AnswerCase{"update button after a failed check", 4,
                   [](MainWindow& w) { w.invoke_update_button_activated(); },
                   {"call check_updates_requested()", "call on_check_for_updates()"}},
        AnswerCase{"export menu request", 0, [](MainWindow& w) { w.invoke_request_export_menu(); },
                   {"set export_menu_requests = 1"}}),
    tracer::testing::CaseName{});

// The first request goes from 2147483646 to 2147483647. The second computes 2147483648 in double,
// which is cut back to 2147483647.
TEST(WindowAnswer, TheExportMenuCounterStopsAtTheTopOfTheIntRange)
{
    MainWindow w;
    w.set_export_menu_requests(std::numeric_limits<int>::max() - 1);
    w.invoke_request_export_menu();
    w.invoke_request_export_menu();
    EXPECT_EQ(w.get_export_menu_requests(), std::numeric_limits<int>::max());
}

} // namespace
