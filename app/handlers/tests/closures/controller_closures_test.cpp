// The result pump's timer and the report of a failed opening.
#include "handlers/controller_closures.h"
#include "handlers/testing/handler_bench.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using testing::HandlerBench;

// Queues a finished result before the pump starts, so the only thing left to wait for is the
// timer. It must still be untouched at 29 ms and taken at 30 ms.
TEST(ResultPump, DrainsTheWorkersEveryThirtyMilliseconds)
{
    HandlerBench bench;
    auto channel = tracer::make_channel<OpenResult>();
    // The number 3 appears in the job, in the app's job counter and in the result, so the result
    // belongs to the current job and not to one that was replaced.
    bench.ctx.doc.document->borrow_mut()->open_job = OpenJob{std::move(channel.receiver), 3, make_stop_flag()};
    bench.ctx.doc.app.state->borrow_mut()->job_counter = 3;
    channel.sender.send(OpenResult{"/pictures/broken.png", 3, OpenFailed{"the file is empty"}});

    const Timers::Id pump = start_result_pump(bench.ctx);
    EXPECT_EQ(bench.timers->period(pump), std::chrono::milliseconds(30));
    bench.timers->advance(std::chrono::milliseconds(29));
    EXPECT_TRUE(bench.ctx.doc.document->borrow()->open_job);
    bench.timers->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->open_job);
    ASSERT_FALSE(bench.log().empty());
    EXPECT_NE(bench.last_log().find("the file is empty"), std::string::npos) << bench.last_log();
    // The pump keeps running after a result, since it also has to serve the openings that follow.
    EXPECT_TRUE(bench.timers->running(pump));
}

class OpeningFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tracing step is replaced by a counter, so a retrace can be counted without a worker.
        // The step captures the fixture and is used only while the fixture lives.
        bench.ctx.doc.steps->start_trace = [this](const DocumentContext&) { ++traces; };
    }
    // A retrace needs both: an image from before to trace, and the mark that a trace was to follow
    // the opening.
    void with_previous_image()
    {
        bench.ctx.doc.drawings->borrow_mut()->source_image = SourceImage{};
        bench.ctx.doc.app.state->borrow_mut()->trace_after_open = true;
    }
    HandlerBench bench;
    int traces = 0;
};

// The full path goes to the log and only the file name to the status line. The busy mark is
// cleared, and the image before is traced again, once.
TEST_F(OpeningFailure, IsLoggedShownAndRetracesTheImageBefore)
{
    with_previous_image();
    bench.window->set_busy(true);
    report_opening_failure(bench.ctx.doc, "/pictures/a.tif", "a.tif", "unsupported compression");
    EXPECT_FALSE(bench.window->get_busy());
    EXPECT_EQ(bench.last_log(), "[open] /pictures/a.tif: unsupported compression");
    EXPECT_EQ(bench.last_status(), "“a.tif” couldn't be opened (unsupported compression).");
    // The mark has to be cleared here, or the next opening would inherit it from the one that
    // failed.
    EXPECT_FALSE(bench.ctx.doc.app.state->borrow()->trace_after_open);
    EXPECT_EQ(traces, 1);
}

// The mark alone is not enough to start a trace, but it is cleared all the same.
TEST_F(OpeningFailure, WithoutAnImageBeforeNothingIsRetraced)
{
    bench.ctx.doc.app.state->borrow_mut()->trace_after_open = true;
    report_opening_failure(bench.ctx.doc, "/a.png", "a.png", "x");
    EXPECT_EQ(traces, 0);
    EXPECT_FALSE(bench.ctx.doc.app.state->borrow()->trace_after_open);
}

TEST_F(OpeningFailure, WithoutTheWindowStillLogsAndRetraces)
{
    with_previous_image();
    // Only this copy of the context loses its window. The app state and the steps are still shared
    // with the bench, so the log line and the retrace can be seen there.
    DocumentContext orphan = bench.ctx.doc;
    orphan.app.window.reset();
    bench.window->set_busy(true);
    report_opening_failure(orphan, "/b.png", "b.png", "truncated");
    // The bench's window is still marked busy, which shows that the report did not reach it by
    // another way.
    EXPECT_TRUE(bench.window->get_busy());
    EXPECT_EQ(bench.last_log(), "[open] /b.png: truncated");
    EXPECT_EQ(traces, 1);
}

// Goes through the document's own step, which gets only a path. The name for the status line has
// to be taken from it: "/art/logo.svg" gives "logo.svg".
TEST_F(OpeningFailure, TheDocumentsStepReportsWithTheFilesOwnName)
{
    install_open_failure_report(*bench.ctx.doc.steps);
    report_open_failure(bench.ctx.doc, "/art/logo.svg", "too large to display");
    EXPECT_EQ(bench.last_log(), "[open] /art/logo.svg: too large to display");
    EXPECT_EQ(bench.last_status(), "“logo.svg” couldn't be opened (too large to display).");
}

TEST(FileCutLinesNote, IsAnOwnedCopyOfTheWindowsText)
{
    RecordingMainWindow window;
    window.set_file_cut_lines_text(QStringLiteral("2 cut lines (CutContour)"));
    const std::string note = read_file_cut_lines_text(window);
    // The window's text is emptied after the reading. A result that still pointed into the
    // window's text would not keep the old words.
    window.set_file_cut_lines_text(QString());
    EXPECT_EQ(note, "2 cut lines (CutContour)");
}

} // namespace
} // namespace kl
