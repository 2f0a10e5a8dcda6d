// Tracing runs staged with a manual clock and a manual task queue, so supersession,
// the debounced retrace, lost runs and stale results happen in a chosen order.
#include "document/apply_open.h"
#include "document/open_file.h"
#include "document/scene_drawing.h"
#include "document/tracing.h"

#include "../support/doc_fixtures.h"
#include "../support/squares_drawing.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/flatten.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <thread>

namespace kl {
namespace {

using namespace std::chrono_literals;

// Slider values are floats and the settings are whole numbers or empty, so reading them rounds,
// clamps and turns "automatic" into an empty value.
TEST(TraceOptionsFromWindow, ConversionsAndClamps)
{
    RecordingMainWindow w;
    Settings s;
    s.output_dir = "/kept";
    s.native_eps = true;
    struct Case {
        bool colors_auto;
        float colors;
        std::optional<std::uint32_t> expected;
    };
    // 1.4 rounds to 1 and is raised to the lower limit 2, 300 is cut to 128, and 12.5 rounds up to
    // 13. Automatic gives no value whatever the slider says. NaN becomes 0, which is below the
    // lower limit that ordinary numbers are held to.
    for (const Case c : {Case{false, 1.4f, 2}, Case{false, 300, 128}, Case{false, 12.5f, 13}, Case{true, 50, std::nullopt},
                         Case{false, NAN, 0}}) {
        w.set_colors_auto(c.colors_auto);
        w.set_colors(c.colors);
        read_trace_options(w, s);
        EXPECT_EQ(s.colors, c.expected) << c.colors;
    }
    struct NoiseCase {
        float noise;
        std::uint32_t expected;
    };
    // With automatic on, the slider would not be the value read, so it is turned off before the
    // noise cases.
    w.set_noise_auto(false);
    // 0.2 and -5 both end at the lower limit 1. 1e12 does not fit in 32 bits and stops at the
    // largest value instead of wrapping round.
    for (const NoiseCase c : {NoiseCase{0.2f, 1}, NoiseCase{-5, 1}, NoiseCase{7.5f, 8}, NoiseCase{1e12f, 4294967295u}}) {
        w.set_noise(c.noise);
        read_trace_options(w, s);
        EXPECT_EQ(s.noise, c.expected) << c.noise;
    }
    w.set_smoothing_auto(false);
    // 2.5 and 1.5 are exact in both float and double, so the comparisons below can be exact.
    w.set_smoothing(2.5f);
    w.set_simplify_auto(true);
    w.set_cut_offset_mm(1.5f);
    w.set_bg_remove(true);
    w.set_ink_gloss_scope(1);
    read_trace_options(w, s);
    EXPECT_EQ(s.smoothing, 2.5);
    EXPECT_EQ(s.simplify, std::nullopt);
    EXPECT_EQ(s.cut_offset_mm, 1.5);
    EXPECT_TRUE(s.bg_remove);
    EXPECT_EQ(s.ink_gloss_scope, 1);
    // Keys the options do not own keep their values.
    EXPECT_EQ(s.output_dir, "/kept");
    EXPECT_TRUE(s.native_eps);
}

// Checks how the saved settings become the engine's own options, including the background key,
// whose first element switches colour removal on or off.
TEST(TraceOptionsFromWindow, EngineRecord)
{
    Settings s;
    struct Case {
        float corners;
        double angle;
    };
    // The angle is 60 minus half the corner setting, after the setting is held to 0..100. So 76
    // gives 60 - 38 = 22, -10 counts as 0 and gives 60, and 250 counts as 100 and gives 10.
    for (const Case c : {Case{76, 22}, Case{-10, 60}, Case{250, 10}, Case{0, 60}}) {
        s.corners = c.corners;
        EXPECT_DOUBLE_EQ(make_trace_options(s, std::nullopt).corner_angle, c.angle) << c.corners;
    }
    s.colors = 5;
    s.simplify = 0.75;
    s.output_style = 1;
    // The leading 1 turns removal on and the other three are the colour, here pure green.
    const auto keyed = make_trace_options(s, std::array<std::uint8_t, 4>{1, 0, 255, 0});
    EXPECT_EQ(keyed.colours, 5u);
    EXPECT_EQ(keyed.tolerance, 0.75);
    EXPECT_FALSE(keyed.seamless);
    EXPECT_TRUE(keyed.remove_colour);
    EXPECT_EQ(keyed.removed_colour, (tracer::RgbColour{0, 255, 0}));
    EXPECT_EQ(keyed.merge_radius, 8.0f);
    s.output_style = 0;
    // With a leading 0 the colour is ignored, although 0, 0, 0 would be a valid black.
    const auto unkeyed = make_trace_options(s, std::array<std::uint8_t, 4>{0, 0, 0, 0});
    EXPECT_FALSE(unkeyed.remove_colour);
    EXPECT_TRUE(unkeyed.seamless);
}

// The unit changes at 1000 ms. Below it the time is rounded to whole milliseconds, and from there
// on it is shown in seconds with two decimals, so 12345 ms becomes 12.35 s.
TEST(TraceTimeText, MillisecondsThenSeconds)
{
    EXPECT_EQ(trace_time_text(999.4), "999 ms");
    EXPECT_EQ(trace_time_text(1000), "1.00 s");
    EXPECT_EQ(trace_time_text(12345), "12.35 s");
}

// Nothing in these runs moves by itself: a queued task waits for run_next(), an answer waits for
// pump_worker_results(), and the debounce waits for the clock to be advanced. Each test picks the
// order of the three.
class TraceRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        // Reads the member at each call, so a test moves time by adding to it.
        ctx.clock = [this] { return clock; };
        ctx.run_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        // The real rebuild is replaced by a counter. One count stands for one result that was
        // accepted and applied.
        ctx.steps->rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
    }

    // A small source image as an opened raster leaves it.
    void give_source(std::uint32_t w = 40, std::uint32_t h = 30)
    {
        tracer::RgbRaster image{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 255)};
        for (std::uint32_t y = 5; y < 20; ++y)
            for (std::uint32_t x = 5; x < 25; ++x) {
                // Three bytes to a pixel, row by row: at width 40 the pixel (5, 5) starts at (5 *
                // 40 + 5) * 3 = 615.
                const std::size_t at = (std::size_t(y) * w + x) * 3;
                image.data[at] = 200, image.data[at + 1] = 30, image.data[at + 2] = 30;
            }
        SourceImage source;
        source.working_image = std::make_shared<const tracer::RgbRaster>(std::move(image));
        source.width = w;
        source.height = h;
        // Put straight into the drawings, so no opening is pending and no trace is queued until
        // the test starts one.
        ctx.drawings->borrow_mut()->source_image = std::move(source);
    }

    void run_next()
    {
        // A failed assertion here leaves this helper but not the test that called it.
        ASSERT_FALSE(tasks.empty());
        auto task = std::move(tasks.front());
        // The task is taken off the queue before it runs, so the queue counts just the work still
        // waiting, even if the task adds more.
        tasks.pop_front();
        task();
    }

    std::uint64_t job_counter() const { return ctx.app.state->borrow()->job_counter; }
    // Hands out the slot itself, so a test can put a job with its own channel in place of the one
    // start_trace made.
    std::optional<TraceJob>& trace_job() { return ctx.document->borrow_mut()->trace_job; }
    bool has_trace_job() const { return ctx.document->borrow()->trace_job.has_value(); }

    // The context keeps a plain pointer to this, so it is declared before the context and outlives
    // it.
    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    MonotonicTime clock = MonotonicTime{} + 1000s;
    std::deque<std::function<void()>> tasks;
    int rebuilds = 0;
};

// Three states refuse a trace: no source image, artwork in place of a picture, and an opening
// still under way. In the last two a retrace must not even set a deadline, or it would fire later.
TEST_F(TraceRuns, RefusesWithoutSourceDuringOpeningAndForArtwork)
{
    start_trace(ctx);
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(window->get_busy());

    give_source();
    // The source image is still there, so it is the artwork that causes the refusal.
    ctx.document->borrow_mut()->artwork = std::make_shared<const tracer::import::ImportedArtwork>();
    start_trace(ctx);
    schedule_retrace(ctx);
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(ctx.app.state->borrow()->retrace_deadline);

    ctx.document->borrow_mut()->artwork.reset();
    auto channel = tracer::make_channel<OpenResult>();
    // The sender stays in the local channel and sends nothing, so this opening remains pending for
    // the rest of the test.
    ctx.document->borrow_mut()->open_job = OpenJob{std::move(channel.receiver), 1, make_stop_flag()};
    start_trace(ctx);
    schedule_retrace(ctx);
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(ctx.app.state->borrow()->retrace_deadline);
}

// A second start raises the first run's stop flag and takes over the job slot. The first task is
// not removed from the queue; it finds the flag when it gets its turn.
TEST_F(TraceRuns, NewerRunCancelsTheOlder)
{
    give_source();
    window->set_output_style(1);
    start_trace(ctx);
    EXPECT_TRUE(window->get_busy());
    EXPECT_EQ(window->get_notice_text().toStdString(), "Tracing…");
    // Output style 1 is the one that is not seamless, and the choice is noted when the run starts.
    EXPECT_FALSE(ctx.app.state->borrow()->trace_seamless);
    // A shared copy of the flag, taken now because the next start replaces the job that holds it.
    const StopFlag first = trace_job()->stop;
    const auto first_job = trace_job()->job;
    start_trace(ctx);
    EXPECT_TRUE(first->load());
    EXPECT_EQ(trace_job()->job, first_job + 1);
    ASSERT_EQ(tasks.size(), 2u);
    run_next(); // the old run sees its flag and sends nothing anywhere
    pump_worker_results(ctx);
    EXPECT_EQ(rebuilds, 0);
    // The old run's silence must not be taken for a lost worker: the slot now belongs to the newer
    // run, which is still waiting.
    EXPECT_TRUE(has_trace_job());
    run_next();
    pump_worker_results(ctx);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(window->get_busy());
    EXPECT_FALSE(has_trace_job());
}

// The pause is 280 ms and is counted from the last change. The second change comes at 100 ms, so
// the retrace is due at 380 ms and not at 280.
TEST_F(TraceRuns, RetraceWaitsForThePauseAfterTheLastChange)
{
    give_source();
    schedule_retrace(ctx);
    clock += 100ms;
    schedule_retrace(ctx);
    // One millisecond short of the pause, which pins the limit from below; the next step reaches
    // it exactly.
    clock += 279ms;
    pump_worker_results(ctx);
    EXPECT_TRUE(tasks.empty());
    clock += 1ms;
    pump_worker_results(ctx);
    EXPECT_EQ(tasks.size(), 1u);
    // Starting the run uses up the deadline. Otherwise the next pump would start another.
    EXPECT_FALSE(ctx.app.state->borrow()->retrace_deadline);
    pump_worker_results(ctx);
    EXPECT_EQ(tasks.size(), 1u);

    // A change while a run is busy waits until that run has answered.
    schedule_retrace(ctx);
    // The deadline is long past, but the run that is busy holds the retrace back and is not
    // cancelled by it.
    clock += 1s;
    pump_worker_results(ctx);
    EXPECT_EQ(tasks.size(), 1u);
    run_next();
    pump_worker_results(ctx); // the answer arrives and the due retrace starts at once
    EXPECT_EQ(rebuilds, 1);
    // run_next() emptied the queue, so the one task counted here is the new retrace.
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(window->get_busy());
}

// A run can fail in two ways, by ending without an answer or by answering with an error. Both must
// free the window and the job slot, or the document would stay busy for good.
TEST_F(TraceRuns, LostRunAndRefusedImageShowTheFailureCard)
{
    give_source();
    // Dropping the task destroys what it holds, including its end of the channel. The pump then
    // finds a closed channel with no message, which it reports as an engine that stopped.
    ctx.run_task = [](std::function<void()>) {}; // the worker dies before it answers
    start_trace(ctx);
    pump_worker_results(ctx);
    NoticeCard card = window->get_notice_card();
    EXPECT_TRUE(card.shown);
    EXPECT_EQ(card.title.toStdString(), "Tracing failed");
    EXPECT_EQ(card.message.toStdString(), "The tracing engine stopped unexpectedly.");
    EXPECT_FALSE(window->get_busy());
    EXPECT_FALSE(has_trace_job());

    // The engine's own refusal arrives as a message and is shown, not waited for.
    auto channel = tracer::make_channel<TraceMessage>();
    // The message has to carry the state's current job number, since an answer with an older
    // number is dropped.
    const auto job = ++ctx.app.state->borrow_mut()->job_counter;
    trace_job() = TraceJob{std::move(channel.receiver), job, make_stop_flag()};
    channel.sender.send(TraceMessage{job, tracer::fail("the image is too large to trace")});
    // start_trace was bypassed and did not mark the window busy, so it is done by hand to show
    // that the failure clears it.
    window->set_busy(true);
    pump_worker_results(ctx);
    card = window->get_notice_card();
    EXPECT_EQ(card.message.toStdString(), "the image is too large to trace");
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(rebuilds, 0);
}

// The engine's refusal of a picture of too many shapes (the real window shows
// it for a picture of noise) is on the card, and the document keeps the trace
// it had.
TEST_F(TraceRuns, ARefusedRetraceKeepsTheTraceBefore)
{
    give_source();
    start_trace(ctx);
    run_next();
    pump_worker_results(ctx);
    ASSERT_EQ(rebuilds, 1);
    // Kept to compare with the result after the refusal; the number of shapes stands for the scene
    // in the same way.
    const auto result_before = ctx.document->borrow()->trace_result;
    const std::size_t shapes_before = ctx.document->borrow()->output_scene->scene.shapes.size();

    start_trace(ctx);
    // The queued real trace is thrown away, so that the refusal sent below is the run's one
    // answer.
    tasks.clear(); // the run answers with the engine's refusal
    auto channel = tracer::make_channel<TraceMessage>();
    const auto job = trace_job()->job;
    // The job keeps its number and gets a channel that the test can send on, so the pump takes the
    // message for that of the run just started.
    trace_job() = TraceJob{std::move(channel.receiver), job, make_stop_flag()};
    const std::string refusal = tracer::too_many_shapes_message(963'455);
    channel.sender.send(TraceMessage{job, tracer::fail(refusal)});
    pump_worker_results(ctx);

    const NoticeCard card = window->get_notice_card();
    EXPECT_TRUE(card.shown);
    EXPECT_EQ(card.title.toStdString(), "Tracing failed");
    EXPECT_EQ(card.message.toStdString(), refusal);
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(rebuilds, 1);
    const auto doc = ctx.document->borrow();
    EXPECT_EQ(doc->trace_result, result_before);
    ASSERT_TRUE(doc->output_scene);
    EXPECT_EQ(doc->output_scene->scene.shapes.size(), shapes_before);
    // Still 1 from the first trace: a refused run does not count as a new one.
    EXPECT_EQ(ctx.app.state->borrow()->trace_generation, 1u);
}

// A result belongs to the document only while its job number is the current one. The counter alone
// decides this here, as the run was not told to stop and finished normally.
TEST_F(TraceRuns, ResultOfAnInvalidatedRunIsDropped)
{
    give_source();
    start_trace(ctx);
    run_next(); // the result is on its way
    ++ctx.app.state->borrow_mut()->job_counter; // the user stopped without a new run
    pump_worker_results(ctx);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_FALSE(ctx.document->borrow()->output_scene);
    // The result is dropped but its arrival still ends the busy state; otherwise the window would
    // wait for a run that is already over.
    EXPECT_FALSE(window->get_busy());
}

// Tiles the vector pane drew behind a stand-in reach the window as a new render
// revision from the pump, once, and the pane's next repaint shows them.
TEST_F(TraceRuns, ThePumpAsksThePanesAgainForTilesDrawnBehind)
{
    auto scene = std::make_shared<tracer::Scene>();
    scene->page_size = {90, 40};
    tracer::SceneShape shape;
    shape.rings = {testing::square(10, 10, 30, 30)};
    shape.fill = tracer::SceneColour::rgb(220, 20, 20);
    scene->shapes = {shape};
    const std::shared_ptr<const PreviewDrawing> drawing = SceneDrawing::make(scene).value();
    std::vector<std::pair<const char*, PaneRenderCache*>> panes;
    {
        // The borrow ends with this block, before the pump runs. The cache pointers stay good
        // because the drawings own the caches.
        const auto drawings = ctx.drawings->borrow();
        panes = {{"vector", &drawings->vector_pane_cache->settled_cache()},
                 {"original", &drawings->original_pane_cache->settled_cache()},
                 {"wizard", &drawings->wizard_pane_cache->settled_cache()}};
    }
    for (const auto& [name, cache] : panes) {
        const int revision = window->get_render_revision();
        cache->draw_behind(true);
        // The first render has no earlier tiles to show in place of the real ones, so it draws
        // directly and leaves nothing for the pump to report.
        cache->render(drawing, nullptr, PreviewView{400, 300});
        pump_worker_results(ctx);
        EXPECT_EQ(window->get_render_revision(), revision) << name << ": nothing drawn behind yet";

        // A changed view of the same drawing: the tiles from before stand in for it while the
        // proper ones are drawn behind.
        cache->render(drawing, nullptr, PreviewView{400, 300, 1, 2.5});
        ASSERT_EQ(cache->stats().stand_ins, 1u) << name;
        // The drawing behind runs on a real thread that the manual clock does not control, so this
        // polls for up to 1000 x 10 ms, about ten seconds, and ends as soon as the revision moves.
        for (int i = 0; i < 1000 && window->get_render_revision() == revision; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump_worker_results(ctx);
        }
        EXPECT_EQ(window->get_render_revision(), revision + 1) << name;
        pump_worker_results(ctx);
        // The finished tiles were reported by the earlier pump. Reporting them again would make
        // the window repaint without end.
        EXPECT_EQ(window->get_render_revision(), revision + 1) << name;
        cache->render(drawing, nullptr, PreviewView{400, 300, 1, 2.5});
        EXPECT_EQ(cache->stats().reuses, 1u) << name;
    }
}

// Goes through the whole chain with a real file and the real engine: the first task reads the
// picture, the pump applies it and queues the trace, the second task traces, and the second pump
// applies the result.
TEST_F(TraceRuns, OpenTraceApplyEndToEndOnARealPng)
{
    testing::ScratchDir dir;
    const auto path = dir / "badge.png";
    testing::magick({"-size", "60x40", "xc:white", "-fill", "#1040c0", "-draw", "rectangle 10,8 40,30", "-fill",
                     "#e02020", "-draw", "circle 48,20 54,20", path.string()});
    window->set_wizard_mode(false);
    open_file(ctx, path);
    run_next();
    pump_worker_results(ctx); // the opening is applied and its trace starts
    EXPECT_EQ(window->get_source_name_text().toStdString(), "badge.png");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(window->get_busy());
    run_next(); // the real engine
    pump_worker_results(ctx);

    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(rebuilds, 1);
    const auto doc = ctx.document->borrow();
    ASSERT_TRUE(doc->output_scene);
    EXPECT_FALSE(doc->output_scene->scene.shapes.empty());
    EXPECT_TRUE(doc->output_scene->svg.ends_with("</svg>\n") || doc->output_scene->svg.ends_with("</svg>"));
    ASSERT_TRUE(doc->trace_result);
    EXPECT_EQ(ctx.app.state->borrow()->trace_generation, 1u);
    // White, blue and red make three; the soft edge of the circle may add more, so this is a lower
    // limit.
    EXPECT_GE(window->get_palette().count(), 3);
    EXPECT_EQ(window->get_result_stats_2().toStdString(), std::to_string(window->get_palette().count()));
    EXPECT_TRUE(window->get_notice_text().startsWith("Traced in ")) << window->get_notice_text().toStdString();
    EXPECT_EQ(window->get_colors(), float(window->get_palette().count())); // automatic: shows what was found
    // A finished trace leaves three lines at the end of the log, so they are counted from the back
    // and whatever the opening logged before them does not matter.
    const auto lines = ctx.app.state->borrow()->log_lines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("[trace] 60×40 · ")) << lines[lines.size() - 3];
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("        edge width ")) << lines[lines.size() - 2];
    EXPECT_TRUE(lines.back().starts_with("        palette #")) << lines.back();
}

// A bar over transparency with a column under half opacity beside its left
// side (and a round dot, so that the picture is not pixel art): the flattening gives that column the matte, and the trace the window
// runs still reads its cover from the opened image, so the traced bar reaches
// into it by its cover as it shows on white.
TEST_F(TraceRuns, AnEdgeBesideTransparencyHoldsItsRimsCover)
{
    testing::ScratchDir dir;
    const auto path = dir / "rim.png";
    // The solid bar begins at x = 11, and the column at x = 10 has the same blue at 33 percent
    // opacity. By its cover the edge therefore belongs at 11 - 0.33 = 10.67.
    testing::magick({"-size", "61x41", "xc:none", "-fill", "#1040c0", "-draw", "rectangle 11,7 40,30", "-fill",
                     "rgba(16,64,192,0.33)", "-draw", "rectangle 10,7 10,30", "-fill", "#e02020", "-draw",
                     "circle 50,20 54,20", path.string()});
    window->set_wizard_mode(false);
    open_file(ctx, path);
    run_next();
    pump_worker_results(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    run_next();
    pump_worker_results(ctx);

    const auto doc = ctx.document->borrow();
    ASSERT_TRUE(doc->output_scene);
    double left = 1e9;
    for (const tracer::SceneShape& shape : doc->output_scene->scene.shapes) {
        // The bar has a blue value of 192 and the dot one of 32, so a limit of 150 keeps the dot
        // out of the measurement.
        if (!shape.fill || !shape.fill->is_rgb() || shape.fill->as_rgb().blue < 150)
            continue;
        // Outlines may be curved, so they are flattened to points within 0.01 before the leftmost
        // one is sought. That error is small beside the tolerance below.
        for (const tracer::ScenePath& ring : shape.rings)
            for (const tracer::Point& q : tracer::flatten_path(ring, 0.01))
                left = std::min(left, q.x);
    }
    // A seamless trace's shapes lie half a pixel inside their edges and are
    // drawn with a stroke of a pixel.
    const double inset = ctx.app.state->borrow()->trace_seamless ? 0.5 : 0.0;
    // Expects 10.67, or 11.17 for a seamless trace. A bar that ignored the column would be 0.33
    // too far right and one that took it whole 0.67 too far left, both well outside the tolerance
    // of 0.08.
    EXPECT_NEAR(left, 11.0 - 0.33 + inset, 0.08);
}

} // namespace
} // namespace kl
