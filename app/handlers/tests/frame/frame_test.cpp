// The handler frame: the window reached only on the UI thread and while it exists,
// failures kept inside the handler, handlers replaced with their contexts dropped,
// the run-once form, and the manual timers other handler tests stand on.
#include "handlers/frame.h"
#include "handlers/testing/handler_bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace kl {
namespace {

using testing::HandlerBench;

TEST(HandlerFrame, WindowGoneSkipsPropertiesButTheBodyRuns)
{
    HandlerBench bench;
    int bodies = 0;
    // The handler wraps the body with its own copy of the context and a name for failures. The
    // window calls it without arguments, and the wrapper hands the context to the body.
    bench.window->on_trace(handler(bench.ctx, "trace", [&](const HandlerContext& ctx) {
        ++bodies;
        with_window(ctx, [](MainWindow& w) { w.set_busy(true); });
        // The last argument is the value returned when the window cannot be reached, so a lost
        // window would log the second text.
        const bool busy = read_window(ctx, [](MainWindow& w) { return w.get_busy(); }, false);
        log_line(ctx, busy ? "busy" : "no window");
    }));

    std::shared_ptr<MainWindow> keep = bench.window; // the callback is raised through this handle
    bench.window->invoke_on_trace();
    EXPECT_EQ(bench.last_log(), "busy");

    // The context's weak handle no longer reaches a window once the program let go of
    // it; here the same effect comes from a context whose window expired.
    HandlerContext orphan = bench.ctx;
    // Only the copy's weak handle is cleared. The bench's window lives on, which lets the last
    // check look at its properties.
    orphan.doc.app.window.reset();
    auto body = handler(orphan, "trace", [&](const HandlerContext& ctx) {
        ++bodies;
        // The false result reports that the inner function was skipped. The body itself carries
        // on, so work that needs no window still gets done.
        EXPECT_FALSE(with_window(ctx, [](MainWindow& w) { w.set_busy(false); }));
        log_line(ctx, "ran without the window");
    });
    body();
    EXPECT_EQ(bodies, 2);
    EXPECT_EQ(bench.last_log(), "ran without the window");
    // Still true from the first run, so the call that would have cleared it never touched the
    // window.
    EXPECT_TRUE(keep->get_busy());
}

TEST(HandlerFrame, WindowIsNotReachedFromAnotherThread)
{
    HandlerBench bench;
    // Starts as true, so the false below can only come from the call made on the other thread.
    bool reached = true;
    // The join is part of the statement: the thread has ended before the result is read and before
    // the bench can go away.
    std::thread([&] { reached = with_window(bench.ctx, [](MainWindow&) {}); }).join();
    EXPECT_FALSE(reached);
    EXPECT_TRUE(with_window(bench.ctx, [](MainWindow&) {}));
}

TEST(HandlerFrame, AFailingBodyIsLoggedAndTheCallbackKeepsWorking)
{
    HandlerBench bench;
    int calls = 0;
    bench.window->on_render_preview_c(
        handler(bench.ctx, "render_preview_c", [&](const HandlerContext&, const RenderRequest&) -> Image {
            // Only the first call throws. The second must draw normally, which shows that a
            // failure does not disable the callback.
            if (++calls == 1)
                throw std::runtime_error("no memory for the picture");
            // Two by two pixels of four bytes each need the 16 bytes given here.
            return Image::from(tracer::RgbaRaster{2, 2, tracer::FreshBytes(16, 0)});
        }));
    // The exception does not leave the wrapper; the window gets a default value of the return
    // type, here an empty picture.
    EXPECT_TRUE(bench.window->invoke_on_render_preview_c(RenderRequest{}).empty());
    EXPECT_EQ(bench.last_log(), "[app] render_preview_c failed: no memory for the picture");
    EXPECT_EQ(bench.window->invoke_on_render_preview_c(RenderRequest{}).width(), 2);
}

TEST(HandlerFrame, ReplacingAHandlerDropsTheFirstContextCopy)
{
    HandlerBench bench;
    // The count of owners of the state stands in for the number of living context copies. It is
    // measured, not assumed, because the bench holds some itself.
    const long before = bench.ctx.doc.app.state.use_count();
    bench.window->on_trace(handler(bench.ctx, "trace", [](const HandlerContext&) {}));
    EXPECT_EQ(bench.ctx.doc.app.state.use_count(), before + 1);
    bench.window->on_trace(handler(bench.ctx, "trace", [](const HandlerContext&) {}));
    // The second handler adds a copy and the replaced one gives its copy back, so the total stays
    // one above the start. Growth here would mean that old contexts are kept alive.
    EXPECT_EQ(bench.ctx.doc.app.state.use_count(), before + 1);
    bench.window->on_trace(nullptr);
    EXPECT_EQ(bench.ctx.doc.app.state.use_count(), before);
}

TEST(HandlerFrame, RunOnceCallsOnceAndDropsWhatItCaptured)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // Moving the pointer makes the closure the only owner, so the weak pointer tells exactly when
    // the closure is destroyed.
    auto run = once([held = std::move(held)] { ++*held; });
    EXPECT_FALSE(watch.expired());
    run();
    // The wrapper is still in scope, so it must have released the captured function after the call
    // and not at its own end.
    EXPECT_TRUE(watch.expired());
    run(); // a second call does nothing
}

// A handler has to end its borrows before it opens a dialog. The suite's name ends in DeathTest,
// which makes GoogleTest run it before the other suites.
TEST(HandlerBenchDeathTest, ABorrowHeldAcrossADialogStopsTheProgram)
{
    HandlerBench bench;
    // The block runs in a child process, so the abort ends the child only. The text is matched
    // against what the child wrote to its error output.
    EXPECT_EXIT(
        {
            const auto held = bench.ctx.doc.document->borrow();
            bench.ctx.dialogs().open_file(FileDialogRequest{});
        },
        ::testing::KilledBySignal(SIGABRT), "Shared cell already borrowed");
    // Without a held borrow the dialog just answers.
    bench.dialogs->answer("/chosen.png");
    EXPECT_EQ(bench.ctx.dialogs().open_file(FileDialogRequest{}), std::filesystem::path("/chosen.png"));
}

TEST(ManualTimers, RunInDueOrderAndRepeatUntilStopped)
{
    testing::ManualClock clock;
    testing::ManualTimers timers(clock);
    std::vector<std::string> fired;
    const auto start = clock.now();
    Timers::Id pump = 0;
    int ticks = 0;
    // The id is declared before the task that captures it, because the task stops its own timer on
    // the third tick.
    pump = timers.start_repeating(std::chrono::milliseconds(30), [&] {
        fired.push_back("tick");
        if (++ticks == 3)
            timers.stop(pump);
    });
    timers.single_shot(std::chrono::milliseconds(45), [&] { fired.push_back("once"); });
    // One advance has to run everything due in order of time: ticks at 30, 60 and 90 ms with the
    // single shot at 45 between the first two. The third tick stops the timer, so nothing falls
    // due at 120.
    timers.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(fired, (std::vector<std::string>{"tick", "once", "tick", "tick"}));
    // The clock ends at the full 200 ms, not at the last task's 90.
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(timers.pending(), 0u);

    timers.has_event_loop = false;
    // Without an event loop the task is refused and the caller told by the false result, so a test
    // can take the path where posting fails.
    EXPECT_FALSE(timers.single_shot(std::chrono::milliseconds(0), [] {}));
}

TEST(EventLoopTimers, RefuseASingleShotOnAThreadWithoutAnEventLoop)
{
    auto timers = make_event_loop_timers();
    bool ran = false;
    bool posted = true;
    // A plain thread runs no Qt event loop, so a posted task would wait forever. The timers must
    // notice this on the calling thread and return false.
    std::thread([&] { posted = timers->single_shot(std::chrono::milliseconds(0), [&] { ran = true; }); }).join();
    EXPECT_FALSE(posted);
    EXPECT_FALSE(ran);
}

TEST(EventLoopTimers, RunOnTheEventLoopAndStopFromTheirOwnTask)
{
    // Qt keeps references to these arguments, so they are declared before the application and
    // outlive it.
    int argc = 1;
    char name[] = "handlers_frame";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto timers = make_event_loop_timers();
    int shots = 0, ticks = 0;
    ASSERT_TRUE(timers->single_shot(std::chrono::milliseconds(0), [&] { ++shots; }));
    EXPECT_EQ(shots, 0); // posted, not run inside the call
    Timers::Id id = 0;
    // The timer is stopped from inside its own task, so the stop must not destroy the function
    // while it is still running.
    id = timers->start_repeating(std::chrono::milliseconds(1), [&] {
        if (++ticks == 3)
            timers->stop(id);
    });
    QElapsedTimer waited;
    waited.start();
    // No event loop is executed here, so the test pumps events itself until both timers have done
    // their work. The five-second limit turns a timer that never fires into a failed check instead
    // of a hang.
    while ((shots == 0 || ticks < 3) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int stopped_at = ticks;
    // More rounds after the stop give a tick that was not cancelled, or a second run of the single
    // shot, the chance to show up.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    EXPECT_EQ(shots, 1);
    EXPECT_EQ(stopped_at, 3);
    EXPECT_EQ(ticks, 3);
}

} // namespace
} // namespace kl
