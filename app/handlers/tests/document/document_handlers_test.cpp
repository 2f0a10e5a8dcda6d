// The document and view handlers raised through the window: stopping work in each
// of its states, the open dialog, the carried sample, the rules of a preview click,
// the object pick toggle, and the pane mapping against the panes' own fitting.
#include "handlers/document_handlers.h"
#include "handlers/testing/handler_bench.h"
#include "../support/tmpdir_redirect.h"

#include "document/open_file.h"
#include "document/preview_render.h"
#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "document/wizard_flow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kl {
namespace {

using testing::HandlerBench;

// Gives the names in the order of writing, with repeats kept, so comparing with an empty list
// proves that no property was written, even with an unchanged value.
std::vector<std::string> written_properties(const RecordingMainWindow& window)
{
    std::vector<std::string> names;
    for (const auto& event : window.events())
        if (event.kind == RecordedEvent::Kind::write)
            names.push_back(event.name.toStdString());
    return names;
}

// Tracing and scene rebuilding are replaced with counters, so a handler's request is seen without
// the work being done. Jobs are put into the document by hand, which lets a test hold one in a
// chosen state for as long as it needs.
class DocumentHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary folder and LOCALAPPDATA both point below scratch before the handlers are
        // installed, which keeps the files of these tests together.
        tmpdir.point_at(scratch);
        bench.env.set("LOCALAPPDATA", (scratch / "local").string());
        auto& steps = *bench.ctx.doc.steps;
        steps.start_trace = [this](const DocumentContext&) { ++traces; };
        steps.rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        install_document_handlers(*bench.window, bench.ctx);
    }
    void TearDown() override { tmpdir.restore(); }

    testing::TmpdirRedirect tmpdir;

    // A document whose source is a w x h image at `path`.
    void open_source(std::uint32_t w, std::uint32_t h, std::filesystem::path path = "/pictures/cat.png")
    {
        // The path is just recorded and no file is read, so it need not exist. Tests use its
        // folder and the size given here.
        SourceImage source;
        source.path = std::move(path);
        source.width = w;
        source.height = h;
        bench.ctx.doc.drawings->borrow_mut()->source_image = std::move(source);
    }
    // A running trace job; its stop flag.
    StopFlag running_trace()
    {
        auto channel = tracer::make_channel<TraceMessage>();
        // The sender is kept in the fixture so that the channel stays open and the job looks like
        // one still at work. The stop flag is shared with the job, so a test can read it after the
        // handler has dropped the job.
        trace_sender = std::move(channel.sender);
        StopFlag stop = make_stop_flag();
        bench.ctx.doc.document->borrow_mut()->trace_job = TraceJob{std::move(channel.receiver), 7, stop};
        return stop;
    }
    StopFlag running_opening()
    {
        auto channel = tracer::make_channel<OpenResult>();
        // As for a trace, the sender is kept so that the opening does not look finished or
        // abandoned before a test stops it.
        open_sender = std::move(channel.sender);
        StopFlag stop = make_stop_flag();
        bench.ctx.doc.document->borrow_mut()->open_job = OpenJob{std::move(channel.receiver), 8, stop};
        return stop;
    }
    std::uint64_t job_counter() const { return bench.ctx.doc.app.state->borrow()->job_counter; }
    // Returns a copy, so the borrow of the state ends with the call and the next handler can take
    // its own.
    std::optional<ScenePoint> background_pick() const { return bench.ctx.doc.app.state->borrow()->selected_point; }

    // A click at the centre of a 400 x 300 pane at scale 1, no zoom or pan.
    PreviewClick click_at(float x, float y) const { return PreviewClick{x, y, 400, 300, 1, false, false}; }

    // Worked out when the fixture is built, before SetUp redirects the temporary folder; TearDown
    // undoes the redirect so that the next fixture starts from the real one. The process id keeps
    // parallel runs apart.
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kl-handlers-doc-" + std::to_string(::getpid()));
    HandlerBench bench;
    tracer::Sender<TraceMessage> trace_sender;
    tracer::Sender<OpenResult> open_sender;
    int traces = 0;
    int rebuilds = 0;
};

TEST_F(DocumentHandlers, StopWithNothingRunningChangesNothing)
{
    // Forgets the writes made while the handlers were installed, so that what is left comes from
    // the stop alone.
    bench.window->clear();
    bench.window->invoke_on_stop();
    EXPECT_EQ(job_counter(), 0u);
    EXPECT_TRUE(bench.log().empty());
    EXPECT_EQ(written_properties(*bench.window), std::vector<std::string>{});
}

TEST_F(DocumentHandlers, StopDuringTheFirstTraceShowsTheNoticeCardAndNoStatus)
{
    // No trace_result is set, which is what makes this the first trace: there is no earlier
    // preview to fall back on, so the stop is explained on the card.
    const StopFlag stop = running_trace();
    bench.window->invoke_on_stop();
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->trace_job);
    // The counter goes from 0 to 1 because work was stopped; with nothing running it stays at 0.
    EXPECT_EQ(job_counter(), 1u);
    EXPECT_EQ(bench.last_log(), "[trace] stopped by the user");
    const NoticeCard card = bench.window->get_notice_card();
    EXPECT_EQ(card.title, "Tracing stopped");
    EXPECT_EQ(card.message, "Your image is still open. To trace it, open it again, or click Retrace in Advanced mode.");
    EXPECT_EQ(card.detail, "Very large images take longer. A smaller copy of the image traces much faster.");
    EXPECT_EQ(card.kind, 1);
    EXPECT_TRUE(card.shown);
    EXPECT_EQ(bench.window->get_notice_text(), "Tracing stopped. Your image is still open; open it again to trace it.");
    EXPECT_TRUE(bench.window->writes("status_text").isEmpty());
}

TEST_F(DocumentHandlers, StopDuringARetraceKeepsThePreviousResult)
{
    // An empty result is enough: its presence, not its content, turns the stop into that of an
    // update, with a status line and other notice wording.
    bench.ctx.doc.document->borrow_mut()->trace_result = std::make_shared<tracer::TraceResult>();
    running_trace();
    bench.window->set_busy(true);
    bench.window->invoke_on_stop();
    EXPECT_FALSE(bench.window->get_busy());
    EXPECT_EQ(bench.window->get_notice_text(), "Update stopped. The preview shows the previous settings.");
    EXPECT_EQ(bench.last_status(),
              "Update stopped. The preview still shows the previous settings; click Retrace to apply the new ones.");
    EXPECT_TRUE(bench.ctx.doc.document->borrow()->trace_result);
}

TEST_F(DocumentHandlers, StopOfAPendingRetraceClearsIt)
{
    // A retrace that is scheduled but not yet started has no job, just this deadline. It still
    // counts as work to stop, and is logged like a running trace.
    bench.ctx.doc.app.state->borrow_mut()->retrace_deadline = bench.clock.now();
    bench.window->invoke_on_stop();
    EXPECT_FALSE(bench.ctx.doc.app.state->borrow()->retrace_deadline);
    EXPECT_EQ(bench.last_log(), "[trace] stopped by the user");
}

TEST_F(DocumentHandlers, StopWhileTheDesignIsPreparedDropsThePreparation)
{
    // Asked for, and running with its result already sent: neither is taken, and
    // the design goes back to the traced image.
    auto traced = std::make_shared<tracer::import::ImportedArtwork>();
    traced->kind = tracer::import::ArtworkKind::Traced;
    // In the first pass the preparation is merely requested and has no job or flag; in the second
    // a job exists. The window and document fields are set again each time because the stop in the
    // first pass cleared them.
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running);
        rebuilds = 0;
        bench.window->set_vector_mode(true);
        bench.window->set_edit_as_vector(true);
        StopFlag stop;
        {
            auto doc = bench.ctx.doc.document->borrow_mut();
            doc->artwork = traced;
            doc->rebuild_requested = !running;
            if (running) {
                auto channel = tracer::make_channel<RebuildMessage>();
                stop = make_stop_flag();
                // The message carries the job's own number, 3, so it would be accepted if the job
                // were still there. The stop has to drop the job together with its waiting result.
                channel.sender.send(RebuildMessage{3, PreparedDesign{}});
                doc->rebuild_job = RebuildJob{std::move(channel.receiver), 3, stop, std::nullopt};
            }
        }
        bench.window->set_busy(true);
        bench.window->invoke_on_stop();
        EXPECT_FALSE(bench.window->get_busy());
        // stop is null in the requested case, where there is no worker to signal, so the flag is
        // checked just when one was made.
        EXPECT_TRUE(!stop || stop->load());
        EXPECT_FALSE(design_preparation_pending(*bench.ctx.doc.document->borrow()));
        const auto log = bench.log();
        // The log grows over both passes, so the last two lines are looked at. ASSERT guards the
        // index: with fewer than two lines, size() - 2 would wrap round.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "[vector] preparing the design stopped by the user");
        EXPECT_EQ(log.back(), "[vector] back to tracing");
        EXPECT_EQ(bench.last_status(), "Preparing stopped. The design stays the traced image, ready to use as it is.");
        EXPECT_FALSE(bench.ctx.doc.document->borrow()->artwork);
        EXPECT_FALSE(bench.window->get_vector_mode());
        EXPECT_FALSE(bench.window->get_edit_as_vector());
        EXPECT_EQ(rebuilds, 1);
        // Pumping now must find nothing: the design stays unset and the rebuild count stays at 1,
        // the one that brought the traced image back.
        pump_worker_results(bench.ctx.doc);
        EXPECT_FALSE(bench.ctx.doc.document->borrow()->prepared);
        EXPECT_EQ(rebuilds, 1);
    }
}

TEST_F(DocumentHandlers, StopWhileTheTraceIsConvertedKeepsTheTracedImage)
{
    // Choosing a job converts the trace on a worker before the design is prepared;
    // a Cancel then must not be lost: the conversion's result never lands and the
    // traced image is rebuilt with the chosen job's settings.
    auto channel = tracer::make_channel<ConvertedTrace>();
    // This job alone makes the design count as being prepared: no rebuild is requested and no
    // rebuild job exists, so a stop that looked at those two would miss it.
    bench.ctx.doc.document->borrow_mut()->vector_conversion_job =
        VectorConversionJob{std::move(channel.receiver), 0, bench.clock.now()};
    rebuilds = 0;
    bench.window->set_busy(true);
    bench.window->invoke_on_stop();
    EXPECT_FALSE(bench.window->get_busy());
    EXPECT_FALSE(design_preparation_pending(*bench.ctx.doc.document->borrow()));
    EXPECT_EQ(bench.last_log(), "[vector] preparing the design stopped by the user");
    EXPECT_EQ(bench.last_status(), "Preparing stopped. The design stays the traced image, ready to use as it is.");
    EXPECT_EQ(rebuilds, 1);
    // The worker's late result finds nobody listening and changes nothing.
    channel.sender.send(ConvertedTrace{std::make_shared<const tracer::import::ImportedArtwork>(), {}});
    // The stop dropped the receiver, so the pump has no conversion to take. If the result landed
    // here, the artwork would be set and the cancelled change to vector mode would go ahead.
    pump_worker_results(bench.ctx.doc);
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->artwork);
    EXPECT_FALSE(bench.window->get_vector_mode());
}

TEST_F(DocumentHandlers, StopWhileOpenedArtworkIsPreparedKeepsADesignOrStopsTheOpening)
{
    // Opened artwork has no traced image to go back to. A later rebuild's stop
    // keeps the design in place; a stop of the opening's own design, with no
    // design yet, stops the opening: nothing half-opened is left to export.
    struct Case {
        // Both rows use the same kind of artwork and the same pending request. Whether a prepared
        // design already exists is the one difference, and it decides between keeping the document
        // and closing it.
        const char* name;
        bool designed;
    };
    for (const Case& c : {Case{"a rebuild of a prepared design", true}, Case{"the opening's own design", false}}) {
        SCOPED_TRACE(c.name);
        auto opened = std::make_shared<tracer::import::ImportedArtwork>();
        opened->kind = tracer::import::ArtworkKind::Eps;
        const auto design = std::make_shared<const PreparedScene>();
        {
            auto doc = bench.ctx.doc.document->borrow_mut();
            doc->artwork = opened;
            // The second pass must clear the design left by the first, or its stop would be taken
            // for that of a later rebuild.
            doc->prepared = c.designed ? design : nullptr;
            doc->rebuild_requested = true;
        }
        bench.window->set_vector_mode(true);
        bench.window->set_document_open(true);
        bench.window->set_busy(true);
        bench.window->invoke_on_stop();
        EXPECT_FALSE(bench.window->get_busy());
        EXPECT_FALSE(design_preparation_pending(*bench.ctx.doc.document->borrow()));
        if (c.designed) {
            EXPECT_EQ(bench.last_log(), "[vector] preparing the design stopped by the user");
            EXPECT_EQ(bench.last_status(), "Preparing stopped. The design stays as it was last prepared; change a "
                                           "setting to prepare it again.");
            EXPECT_EQ(bench.ctx.doc.document->borrow()->artwork, opened);
            // Compares pointers, so the design must be the very same object and not one prepared
            // again.
            EXPECT_EQ(bench.ctx.doc.document->borrow()->prepared, design);
            EXPECT_TRUE(bench.window->get_vector_mode());
            EXPECT_TRUE(bench.window->get_document_open());
        } else {
            EXPECT_EQ(bench.last_log(), "[load] opening stopped by the user");
            EXPECT_EQ(bench.last_status(), "Opening stopped. The artwork was not kept; open it again to go on.");
            EXPECT_EQ(bench.window->get_notice_text(), "Opening stopped");
            EXPECT_FALSE(bench.ctx.doc.document->borrow()->artwork);
            EXPECT_FALSE(bench.window->get_vector_mode());
            EXPECT_FALSE(bench.window->get_document_open());
        }
    }
}

TEST_F(DocumentHandlers, StopOfAnOpeningThatReplacedATracedImageRetracesTheOldOne)
{
    // The old traced image is still the source while the new file is being opened, and
    // trace_after_open records that its trace has to be started again.
    open_source(40, 30);
    const StopFlag stop = running_opening();
    bench.ctx.doc.app.state->borrow_mut()->trace_after_open = true;
    bench.window->set_busy(true);
    bench.window->invoke_on_stop();
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->open_job);
    EXPECT_EQ(bench.log(), std::vector<std::string>{"[load] opening stopped by the user"});
    EXPECT_FALSE(bench.window->get_busy());
    EXPECT_EQ(bench.window->get_notice_text(), "Opening stopped");
    EXPECT_EQ(bench.last_status(), "Opening stopped. Nothing was changed.");
    // The request is used up by the stop: it leads to one trace and is then cleared, so a later
    // stop does not start another.
    EXPECT_FALSE(bench.ctx.doc.app.state->borrow()->trace_after_open);
    EXPECT_EQ(traces, 1);
}

TEST_F(DocumentHandlers, StopWithoutTheWindowStillStopsAndLogs)
{
    const StopFlag stop = running_opening();
    bench.ctx.doc.app.state->borrow_mut()->trace_after_open = true;
    open_source(4, 4);
    auto keep = bench.window;
    HandlerContext orphan = bench.ctx;
    // Only the copy loses its window. It still shares the document, the state and the steps with
    // bench.ctx, so the job is found and the trace is counted.
    orphan.doc.app.window.reset();
    install_document_handlers(*keep, orphan);
    // Setting up the fixture and installing twice may have written properties; they are cleared so
    // that the last check speaks for the stop alone.
    keep->clear();
    keep->invoke_on_stop();
    EXPECT_TRUE(stop->load());
    EXPECT_EQ(job_counter(), 1u);
    EXPECT_EQ(bench.last_log(), "[load] opening stopped by the user");
    EXPECT_EQ(traces, 1);
    EXPECT_EQ(written_properties(*keep), std::vector<std::string>{});
}

TEST_F(DocumentHandlers, OpenDialogStartsBesideTheOpenDocumentButNotInTheSampleFolder)
{
    bench.window->invoke_on_open_file();
    ASSERT_EQ(bench.dialogs->shown().size(), 1u);
    // With no document open there is no folder to suggest, so start_folder stays empty. The
    // reference is read in full before the next dialog is added to the list.
    const FileDialogRequest& first = bench.dialogs->shown()[0].request;
    EXPECT_EQ(first.title, "Choose an image to trace, or a PDF/AI/EPS/SVG to cut");
    ASSERT_EQ(first.filters.size(), 4u);
    EXPECT_EQ(first.filters[0].name, "Images and vector artwork");
    EXPECT_EQ(first.filters[0].extensions.size(), 14u);
    EXPECT_EQ(first.filters[3], (FileFilter{"All files", {"*"}}));
    EXPECT_FALSE(first.start_folder);

    open_source(10, 10, "/pictures/cats/tabby.png");
    bench.window->invoke_on_open_file();
    EXPECT_EQ(bench.dialogs->shown()[1].request.start_folder, std::filesystem::path("/pictures/cats"));

    // A source is open here too, but its path is the sample's own, so the dialog gets no start
    // folder, as if nothing were open.
    open_source(10, 10, sample_sticker_path(bench.env));
    bench.window->invoke_on_open_file();
    EXPECT_FALSE(bench.dialogs->shown()[2].request.start_folder);
    // Each dialog was cancelled: nothing was opened.
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->open_job);
}

TEST_F(DocumentHandlers, AChosenFileIsOpened)
{
    const auto path = scratch / "chosen.png";
    // The content does not matter: the test ends once the opening job exists and its task is
    // queued, before anything is decoded.
    std::ofstream(path) << "not really a picture";
    bench.dialogs->answer(path);
    bench.window->invoke_on_open_file();
    EXPECT_TRUE(bench.ctx.doc.document->borrow()->open_job);
    EXPECT_FALSE(bench.tasks->empty());
}

TEST_F(DocumentHandlers, TheSampleIsRewrittenWithTheCarriedBytesBeforeOpening)
{
    const auto path = sample_sticker_path(bench.env);
    std::filesystem::create_directories(path.parent_path());
    // A different file already stands at the sample's path, so a handler that wrote the sample
    // just when it was absent would open the wrong picture.
    std::ofstream(path, std::ios::binary) << "someone else's picture";
    bench.window->invoke_on_open_sample();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, sample_sticker_bytes());
    // These are the eight bytes of the PNG signature. The length is given so that the comparison
    // covers exactly those eight.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bench.last_log(), "[load] sample sticker");
    EXPECT_TRUE(bench.ctx.doc.document->borrow()->open_job);
}

TEST_F(DocumentHandlers, ASampleThatCannotBePreparedIsReportedAndNothingOpens)
{
    // A plain file stands where the sample's folder would go.
    const auto folder = sample_sticker_path(bench.env).parent_path();
    std::filesystem::create_directories(folder.parent_path());
    // With a file at that path the folder cannot be created, so writing the sample fails. Its
    // parent is made first, or this file itself could not be written.
    std::ofstream(folder) << "x";
    bench.window->invoke_on_open_sample();
    ASSERT_FALSE(bench.log().empty());
    // The middle of the message carries the reason for the failure, which differs between systems,
    // so the fixed text round it is checked.
    EXPECT_TRUE(bench.last_log().starts_with("[load] sample: ")) << bench.last_log();
    EXPECT_TRUE(bench.last_status().starts_with("The sample couldn't be prepared ("));
    EXPECT_TRUE(bench.last_status().ends_with("). Choose a file of your own instead."));
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->open_job);
}

TEST_F(DocumentHandlers, ResetTraceOptionsReturnsToAutomaticAndSchedulesARetrace)
{
    open_source(10, 10);
    // The values are moved away from the defaults first, so the checks need real writes: corners
    // go from 12 back to 76 and the output style from 1 to 0.
    bench.window->set_colors_auto(false);
    bench.window->set_corners(12.0f);
    bench.window->set_output_style(1);
    bench.window->invoke_on_reset_trace_options();
    EXPECT_TRUE(bench.window->get_colors_auto());
    EXPECT_TRUE(bench.window->get_simplify_auto());
    EXPECT_EQ(bench.window->get_corners(), 76.0f);
    EXPECT_EQ(bench.window->get_output_style(), 0);
    // The retrace is scheduled through a deadline in the state.
    EXPECT_TRUE(bench.ctx.doc.app.state->borrow()->retrace_deadline);
}

TEST_F(DocumentHandlers, ResetHandlersClearThePicksAndRebuild)
{
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> raise;
        bool clears_objects;
    };
    // All three drop the selected point and rebuild once. The flag tells them apart: the first two
    // keep the object picks, and reset_region_selection empties them as well.
    const Case cases[] = {
        {"reset_background_edit", [](MainWindow& w) { w.invoke_on_reset_background_edit(); }, false},
        {"reset_region_picks", [](MainWindow& w) { w.invoke_on_reset_region_picks(); }, false},
        {"reset_region_selection", [](MainWindow& w) { w.invoke_on_reset_region_selection(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto state = bench.ctx.doc.app.state->borrow_mut();
            // Both kinds of pick are set again for each row, since the row before may have cleared
            // them.
            state->selected_point = ScenePoint{1, 2};
            state->background_picks = {ShapePick{{3, 4}, false}};
        }
        const int before = rebuilds;
        c.raise(*bench.window);
        EXPECT_FALSE(background_pick());
        EXPECT_EQ(bench.ctx.doc.app.state->borrow()->background_picks.empty(), c.clears_objects);
        EXPECT_EQ(rebuilds, before + 1);
    }
}

TEST_F(DocumentHandlers, ClearingTheSmartSelectSubjectRebuilds)
{
    bench.ctx.doc.document->borrow_mut()->smart_select_subject = SmartSelectSubject{};
    // The subject lives in the document and is mirrored in two window properties. All three have
    // to be cleared together, or the window would show a subject that is gone.
    bench.window->set_smart_select_subject_set(true);
    bench.window->set_smart_select_subject_text(QStringLiteral("1 object"));
    bench.window->invoke_on_clear_smart_select_subject();
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->smart_select_subject);
    EXPECT_FALSE(bench.window->get_smart_select_subject_set());
    EXPECT_EQ(bench.window->get_smart_select_subject_text(), "");
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(DocumentHandlers, WizardClickWithASubjectOnlyPointsToAdvanced)
{
    bench.window->set_wizard_mode(true);
    // The window's flag is set while the document holds no subject, so in Wizard mode this flag is
    // enough to turn the click away.
    bench.window->set_smart_select_subject_set(true);
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    EXPECT_EQ(bench.last_status(), "Use Advanced to edit the Smart Select subject.");
    EXPECT_FALSE(background_pick());
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(DocumentHandlers, WizardClickPicksTheBackgroundInTheTrimBoxFrame)
{
    bench.window->set_wizard_mode(true);
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    EXPECT_FALSE(background_pick()); // no result yet
    {
        OutputScene out;
        out.scene.page_size = {300, 200};
        // The page is 300 x 200, so taking the click in the page's frame would give (150, 100).
        // The trim box gives another answer, which shows the frame in use.
        out.scene.trim_box = tracer::TrimBox{{10, 20}, {110, 70}}; // 100 x 50
        bench.ctx.doc.document->borrow_mut()->output_scene = std::move(out);
    }
    // The pane's centre is the drawing's centre: (50, 25) in the frame.
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    ASSERT_TRUE(background_pick());
    // The pick is stored in page coordinates: the box starts at (10, 20), and adding (50, 25)
    // gives (60, 45).
    EXPECT_DOUBLE_EQ(background_pick()->x, 60);
    EXPECT_DOUBLE_EQ(background_pick()->y, 45);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(DocumentHandlers, AdvancedClickRefusalsAndRegionPicks)
{
    bench.window->set_wizard_mode(false);
    bench.window->set_bg_remove(false);
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    EXPECT_EQ(bench.last_status(), "Turn on Remove background to select regions.");

    bench.window->set_bg_remove(true);
    // Here the subject is set in the document and not in the window, unlike in the Wizard test.
    // The checks run in order, so it is removed again below to reach the one for an opened source.
    bench.ctx.doc.document->borrow_mut()->smart_select_subject = SmartSelectSubject{};
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    EXPECT_EQ(bench.last_status(),
              "The Smart Select subject defines the background — use Edit Smart Select… to change it.");
    bench.ctx.doc.document->borrow_mut()->smart_select_subject.reset();

    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    EXPECT_EQ(rebuilds, 0); // no opened source: ignored

    open_source(80, 60);
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    ASSERT_TRUE(background_pick());
    EXPECT_DOUBLE_EQ(background_pick()->x, 40);
    EXPECT_DOUBLE_EQ(background_pick()->y, 30);
    // The fit is (300 - 72) / 60 = 3.8, so the 80 x 60 image covers x 48 to 352 and y 36 to 264 of
    // the pane. A click outside clears the earlier pick and rebuilds, which makes the second
    // rebuild.
    bench.window->invoke_on_preview_clicked(click_at(2, 2)); // outside the image
    EXPECT_FALSE(background_pick());
    EXPECT_EQ(rebuilds, 2);
}

// The straighten tool's pick tolerance is 8 pane pixels times the scale factor,
// taken back into image units.
TEST_F(DocumentHandlers, CutEditingClicksPickWithinEightScaledPanePixels)
{
    open_source(40, 30);
    {
        tracer::ScenePath square;
        // The outline is a closed 20 x 10 box whose top edge runs from x = 10 to 30 at y = 10.
        square.start = {10, 10};
        square.segments = {tracer::PathSegment::line({30, 10}), tracer::PathSegment::line({30, 20}),
                           tracer::PathSegment::line({10, 20}), tracer::PathSegment::line({10, 10})};
        bench.ctx.doc.document->borrow_mut()->cut_path_entries = {
            tracer::make_cut_path_entry(square, tracer::kCutOuter)};
    }
    bench.window->set_wizard_mode(false);
    bench.window->set_cut_editing(true);
    bench.window->set_cut_enabled(true);
    bench.window->set_cut_edit_tool(1);
    struct Case {
        float scale;
        double off_line; // image pixels below the top edge
        bool picked;
    };
    // Scale 1: fit 7.6 px per image pixel, tolerance 8 / 7.6; scale 2: fit 5.2, tolerance 16 / 5.2.
    for (const Case c : {Case{1, 1.0, true}, Case{1, 2.5, false}, Case{2, 2.5, true}, Case{2, 3.5, false}}) {
        SCOPED_TRACE(::testing::PrintToString(std::pair{c.scale, c.off_line}));
        // A successful pick leaves the tool at first_point, so each case starts from an idle tool;
        // otherwise its click would count as the second point.
        bench.ctx.doc.document->borrow_mut()->straighten = StraightenState{};
        // The height limits the fit, with a margin of 36 scaled pixels on each side: (300 - 72) /
        // 30 = 7.6 at scale 1 and (300 - 144) / 30 = 5.2 at scale 2.
        const float fit = c.scale == 1 ? 7.6f : 5.2f;
        const float x0 = 200 - 40 * fit / 2, y0 = 150 - 30 * fit / 2;
        // x = 20 is the middle of the top edge, so off_line is the distance to the nearest line.
        // The tolerance is about 1.05 image pixels at scale 1 and 3.08 at scale 2, so 2.5 misses
        // at the first and hits at the second.
        bench.window->invoke_on_preview_clicked(
            PreviewClick{x0 + 20 * fit, y0 + float(10 + c.off_line) * fit, 400, 300, c.scale, false, false});
        const bool picked = bench.ctx.doc.document->borrow()->straighten.stage == StraightenState::Stage::first_point;
        EXPECT_EQ(picked, c.picked) << bench.last_status();
    }
}

TEST_F(DocumentHandlers, InkPickingComesBeforeCutEditingAndOnlyNamesTwoInks)
{
    open_source(40, 30);
    bench.window->set_wizard_mode(false);
    bench.window->set_cut_editing(true);
    bench.window->set_cut_enabled(true);
    // Modes that name no ink leave no message at all. The check comes after both clicks because
    // the window keeps its record of writes.
    for (const int mode : {3, -1}) {
        bench.window->set_ink_pick_mode(mode);
        bench.window->invoke_on_preview_clicked(click_at(200, 150));
    }
    EXPECT_TRUE(bench.window->writes("status_text").isEmpty());
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        bench.window->set_ink_pick_mode(mode);
        bench.window->invoke_on_preview_clicked(click_at(200, 150));
        // Cut editing is on as well, so the ink message shows that ink picking got the click
        // first. There is no output scene, so no shape can be found under it.
        EXPECT_EQ(bench.last_status(),
                  "Nothing printable there — pick a visible shape (the removed background can't take ink).");
    }
}

TEST_F(DocumentHandlers, AClickWithoutTheWindowDoesNothing)
{
    open_source(80, 60);
    HandlerContext orphan = bench.ctx;
    orphan.doc.app.window.reset();
    // Installing again replaces the handlers from SetUp on the same window, so the click below
    // reaches those whose context has no window.
    install_document_handlers(*bench.window, orphan);
    bench.window->set_wizard_mode(false);
    bench.window->invoke_on_preview_clicked(click_at(200, 150));
    EXPECT_FALSE(background_pick());
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(DocumentHandlers, ClickingTheSameRegionTwiceRestoresTheObjectPicks)
{
    auto trace = std::make_shared<tracer::TraceResult>();
    trace->width = 4;
    trace->height = 2;
    // Labels run row by row: columns 0 and 1 are region 0 and columns 2 and 3 are region 1. The
    // point (2.5, 1.5) falls in column 2, row 1, index 1 * 4 + 2 = 6, label 1.
    trace->labels = {0, 0, 1, 1, 0, 0, 1, 1};
    bench.ctx.doc.document->borrow_mut()->trace_result = trace;
    // This pick lies in region 0, so both clicks on region 1 have to leave it alone.
    const std::vector<ShapePick> earlier{ShapePick{{0.5, 0.5}, false}};
    bench.ctx.doc.app.state->borrow_mut()->background_picks = earlier;

    bench.ctx.doc.app.state->borrow_mut()->selected_point = ScenePoint{2.5, 1.5}; // region 1
    bench.window->set_picked_shape_removed(false);
    bench.window->invoke_on_artwork_object_clicked();
    auto picks = bench.ctx.doc.app.state->borrow()->background_picks;
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[1], (ShapePick{{2.5, 1.5}, false})); // removed
    // Another point of the same region undoes the toggle.
    bench.ctx.doc.app.state->borrow_mut()->selected_point = ScenePoint{3.9, 0.1};
    bench.window->set_picked_shape_removed(true);
    bench.window->invoke_on_artwork_object_clicked();
    EXPECT_EQ(bench.ctx.doc.app.state->borrow()->background_picks, earlier);
    EXPECT_EQ(rebuilds, 2);

    // Picks outside the image all hit nothing, so they match each other.
    bench.ctx.doc.app.state->borrow_mut()->background_picks = {ShapePick{{-3, 0}, true}, ShapePick{{9, 9}, true}};
    // The image is 4 x 2, so this point is outside too. The click removes both earlier picks at
    // once and adds none of its own.
    bench.ctx.doc.app.state->borrow_mut()->selected_point = ScenePoint{50, 50};
    bench.window->invoke_on_artwork_object_clicked();
    EXPECT_TRUE(bench.ctx.doc.app.state->borrow()->background_picks.empty());
}

TEST_F(DocumentHandlers, ObjectClickWithoutABackgroundPickDoesNothing)
{
    // No point has been selected, so there is no region to toggle and not even a rebuild is asked
    // for.
    bench.window->invoke_on_artwork_object_clicked();
    EXPECT_TRUE(bench.ctx.doc.app.state->borrow()->background_picks.empty());
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(DocumentHandlers, TurningToTheSourceViewWritesTheSvgText)
{
    tracer::Scene scene;
    scene.page_size = {40, 30};
    bench.ctx.doc.document->borrow_mut()->output_scene = OutputScene{scene, {}};
    EXPECT_TRUE(bench.window->get_output_svg_text().isEmpty());
    // The handler runs on the change of mode, with no callback raised by hand. The text is made on
    // entering the source view and emptied on leaving it, so it is not kept while another view is
    // shown.
    bench.window->set_preview_mode(3);
    EXPECT_TRUE(bench.window->get_output_svg_text().startsWith("<svg ")) << bench.window->get_output_svg_text().toStdString();
    bench.window->set_preview_mode(2);
    EXPECT_TRUE(bench.window->get_output_svg_text().isEmpty());
}

// The click mapping is the inverse of the panes' fitting, at a fractional scale
// factor with zoom and pan, and agrees with the Wizard's own mapping.
TEST(PaneToImage, InvertsThePaneFitAtScaleOneAndAHalf)
{
    const float s = 1.5f, zoom = 1.75f, pan_x = 12.0f, pan_y = -20.0f; // logical pan
    const float pane_w = 900, pane_h = 600, w = 640, h = 480;
    // Pan is multiplied by the scale factor because both mappings take it in pane pixels: 12 and
    // -20 become 18 and -30.
    PreviewView view{pane_w, pane_h, s, zoom, pan_x * s, pan_y * s, 0};
    const auto fit = fit_preview(view, w, h);
    ASSERT_TRUE(fit);
    for (const auto& [px, py] : {std::pair{0.0, 0.0}, {320.0, 240.0}, {639.0, 5.5}, {17.25, 470.0}}) {
        // The fit takes an image point forward to the pane and pane_to_image has to bring it back.
        // The values pass through float on the way, hence the tolerance.
        const float cx = float(fit->x0 + px * fit->scale), cy = float(fit->y0 + py * fit->scale);
        const ScenePoint p = pane_to_image(pane_w, pane_h, s, zoom, pan_x * s, pan_y * s, w, h, cx, cy);
        EXPECT_NEAR(p.x, px, 1e-3);
        EXPECT_NEAR(p.y, py, 1e-3);
        // Both inverse mappings start from the same rounded pane position, so that rounding
        // cancels out and they can be held to a closer tolerance than the round trip.
        const tracer::Point q = preview_point_to_image(view, w, h, cx, cy);
        EXPECT_NEAR(p.x, q.x, 1e-4);
        EXPECT_NEAR(p.y, q.y, 1e-4);
    }
}

TEST(PaneToImage, ANotANumberRatioYieldsTheOther)
{
    // A drawing of height 0 makes the vertical ratio infinite, not NaN; a NaN
    // height (an unreadable size) leaves the horizontal one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The width gives (172 - 72) / 100 = 1, so the drawing starts at x = 36 and the click at 136
    // lands on 100. Just x is checked, because y depends on the NaN height.
    const ScenePoint p = pane_to_image(172, 172, 1, 1, 0, 0, 100, nan, 136, 0);
    EXPECT_NEAR(p.x, 100, 1e-4); // fit = 100 / 100: the right edge of the drawing
}

} // namespace
} // namespace kl
