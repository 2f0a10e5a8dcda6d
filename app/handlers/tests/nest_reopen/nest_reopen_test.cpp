// Reopening a queued design: the snapshot taken when it was queued comes back as
// the document with its settings (clamped as at start-up) and flags, work for the
// previous document is cancelled, the Wizard resumes at Prepare, and sample rows
// or a running optimisation refuse.
#include "handlers/nest_test_bench.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using testing::NestBench;

class NestReopen : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& steps = *bench.ctx.doc.steps;
        // The only effect is the ready flag. A test picks through rebuild_gives_result whether the
        // reopened document ends up with a result.
        steps.rebuild_scene = [this](const DocumentContext&) {
            ++rebuilds;
            bench.window->set_result_ready(rebuild_gives_result);
        };
        // Leaves no job (-1) and step 0, so a job or a later step seen after reopening must have
        // been set after the reset.
        steps.reset_wizard_state = [this](const DocumentContext&) {
            ++wizard_resets;
            bench.window->set_wizard_job_type(-1);
            bench.window->set_wizard_step(0);
        };
        steps.refresh_wizard_steps = [this](const DocumentContext&) { ++wizard_refreshes; };
    }

    // A queued design with a hand-made snapshot.
    void queue_snapshot(QueuedDesignSource source, std::string name = "badge")
    {
        // The design and its snapshot are pushed together to keep both lists in step.
        auto state = bench.nest->borrow_mut();
        tracer::NestDesign design;
        design.name = std::move(name);
        state->designs.push_back(std::move(design));
        state->design_sources.push_back(std::make_shared<const QueuedDesignSource>(std::move(source)));
    }
    // The least a snapshot needs here: a path to recognise it by, a size and a name. Tests change
    // single settings before queueing it.
    static QueuedDesignSource snapshot_of(const std::filesystem::path& path)
    {
        QueuedDesignSource s;
        s.source.path = path;
        s.source.width = 120;
        s.source.height = 80;
        s.settings.source_name_text = "badge.png";
        return s;
    }
    // Goes through the selected row and the callback, as the user does. Row 0 is the default
    // because most tests queue one design.
    void reopen(int row = 0)
    {
        bench.window->set_nest_selected_row(row);
        bench.window->invoke_on_reopen_nest_design();
    }
    // Gives an empty path when no document is open, so a test can also check that nothing was
    // opened.
    std::filesystem::path open_path() const
    {
        const auto drawings = bench.ctx.doc.drawings->borrow();
        return drawings->source_image ? drawings->source_image->path : std::filesystem::path();
    }

    NestBench bench;
    int rebuilds = 0;
    int wizard_resets = 0;
    int wizard_refreshes = 0;
    // Set to false to act out a rebuild that ends without a result.
    bool rebuild_gives_result = true;
};

// The round trip runs in four steps: queue a document with known settings, work on another file,
// reopen the first, then queue it again over its own entry.
TEST_F(NestReopen, AQueuedDesignComesBackAsItWasWhenQueued)
{
    bench.open_traced_document("/art/badge.png");
    bench.window->set_wizard_mode(false);
    bench.window->set_cut_offset_mm(3);
    bench.window->set_cut_bleed_mm(2);
    bench.window->set_bg_remove(true);
    bench.window->set_ink_white(true);
    bench.window->set_colors_auto(false);
    bench.window->set_colors(12);
    bench.window->set_use_file_cut_lines(false);
    bench.window->set_source_name_text("badge.png");
    bench.ctx.app().state->borrow_mut()->background_picks = {ShapePick{{5, 6}, false}};
    bench.window->invoke_on_nest_queue_add();
    ASSERT_EQ(bench.nest->borrow()->designs.size(), 1u) << bench.window->get_nest_queue_message().toStdString();

    // Another file is worked on meanwhile.
    bench.open_traced_document("/art/other.png");
    // Each value set here differs from the queued one, so a setting that reopening forgets shows
    // up as the value of other.png.
    bench.window->set_cut_offset_mm(-4);
    bench.window->set_cut_bleed_mm(0);
    bench.window->set_bg_remove(false);
    bench.window->set_ink_white(false);
    bench.window->set_colors_auto(true);
    bench.window->set_use_file_cut_lines(true);
    bench.window->set_source_name_text("other.png");
    bench.window->set_document_notice("The notice of other.png.");
    bench.window->set_view_zoom(3);
    bench.window->set_view_pan_x(40);
    bench.window->set_nest_open(true);
    bench.ctx.app().state->borrow_mut()->background_picks.clear();
    // Taken just before reopening; a higher revision afterwards shows that the view was told to
    // draw again.
    const int revision = bench.window->get_render_revision();

    reopen();
    EXPECT_EQ(open_path(), "/art/badge.png");
    EXPECT_FLOAT_EQ(bench.window->get_cut_offset_mm(), 3);
    EXPECT_FLOAT_EQ(bench.window->get_cut_bleed_mm(), 2);
    EXPECT_TRUE(bench.window->get_bg_remove());
    EXPECT_TRUE(bench.window->get_ink_white());
    EXPECT_FALSE(bench.window->get_colors_auto());
    EXPECT_FLOAT_EQ(bench.window->get_colors(), 12);
    EXPECT_FALSE(bench.window->get_use_file_cut_lines());
    EXPECT_EQ(bench.window->get_source_name_text(), "badge.png");
    EXPECT_EQ(bench.window->get_document_notice(), "") << "the replaced document's notice goes with it";
    EXPECT_EQ(bench.ctx.app().state->borrow()->background_picks, (std::vector<ShapePick>{ShapePick{{5, 6}, false}}));
    EXPECT_TRUE(bench.window->get_document_open());
    EXPECT_FALSE(bench.window->get_busy());
    EXPECT_FALSE(bench.window->get_cut_editing());
    // Zoom and pan aren't part of the snapshot. They go from 3 and 40 to the plain view instead of
    // staying with the new document.
    EXPECT_FLOAT_EQ(bench.window->get_view_zoom(), 1);
    EXPECT_FLOAT_EQ(bench.window->get_view_pan_x(), 0);
    EXPECT_GT(bench.window->get_render_revision(), revision);
    EXPECT_FALSE(bench.window->get_nest_open());
    // The editing marker points at the reopened row, and it is what makes the next add replace
    // that entry.
    EXPECT_EQ(bench.nest->borrow()->editing_index, std::optional<std::size_t>(0));
    EXPECT_EQ(bench.window->get_nest_editing_name_text(), "badge");
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(bench.last_log(), "[nest] reopened queued design badge");

    // Edited and queued again, it replaces its own entry.
    bench.window->set_cut_offset_mm(5);
    bench.ctx.doc.document->borrow_mut()->output_scene = OutputScene{
        bench.nest->borrow()->designs[0].scene, {}};
    bench.window->invoke_on_nest_queue_add();
    EXPECT_EQ(bench.nest->borrow()->designs.size(), 1u);
    EXPECT_EQ(bench.message(), "Design updated in the queue. Optimise again to arrange the new version.");
}

TEST_F(NestReopen, StoredSettingsAreClampedAsAtStartUp)
{
    // The offset is held to -50 to 50, the bleed to 0 to 5 and the join to 0 to 20: 80, 9 and 33
    // come back as 50, 5 and 20. The last row lies within all three ranges and passes unchanged.
    struct Case {
        double offset, bleed, join;
        float shown_offset, shown_bleed, shown_join;
    } cases[] = {
        {80, 9, 33, 50, 5, 20},
        {-70, -1, -2, -50, 0, 0},
        {1.5, 0.5, 4, 1.5f, 0.5f, 4},
    };
    for (const Case& c : cases) {
        QueuedDesignSource s = snapshot_of("/art/badge.png");
        s.trace_options.cut_offset_mm = c.offset;
        s.trace_options.cut_bleed_mm = c.bleed;
        s.trace_options.cut_join_mm = c.join;
        // The choices are limited as well: cut type 7 comes back as 2 and output style 4 as 1.
        s.trace_options.cut_type = 7;
        s.trace_options.output_style = 4;
        {
            // Emptying both lists puts the next snapshot at row 0, the row that reopen() takes by
            // default. The block returns the borrow before queue_snapshot takes its own.
            auto state = bench.nest->borrow_mut();
            state->designs.clear();
            state->design_sources.clear();
        }
        queue_snapshot(std::move(s));
        reopen();
        EXPECT_FLOAT_EQ(bench.window->get_cut_offset_mm(), c.shown_offset);
        EXPECT_FLOAT_EQ(bench.window->get_cut_bleed_mm(), c.shown_bleed);
        EXPECT_FLOAT_EQ(bench.window->get_cut_join_mm(), c.shown_join);
        EXPECT_EQ(bench.window->get_cut_type(), 2);
        EXPECT_EQ(bench.window->get_output_style(), 1);
    }
}

// The snapshot holds a mode and folders too, but these belong to the user's present session. All
// three are given other values in the window, so taking them from the snapshot would show.
TEST_F(NestReopen, TheModeAndTheFoldersStayAsTheyAre)
{
    QueuedDesignSource s = snapshot_of("/art/badge.png");
    s.trace_options.wizard_mode = false;
    s.trace_options.output_dir = "/elsewhere";
    s.trace_options.print_cut_dir = "/rip/queue";
    queue_snapshot(std::move(s));
    bench.window->set_wizard_mode(true);
    bench.window->set_output_dir("/mine");
    bench.window->set_print_cut_dir("/my/queue");
    const Settings settings = bench.ctx.app().state->borrow()->settings;
    reopen();
    EXPECT_TRUE(bench.window->get_wizard_mode());
    EXPECT_EQ(bench.window->get_output_dir(), "/mine");
    EXPECT_EQ(bench.window->get_print_cut_dir(), "/my/queue");
    // The application's saved settings must not take on those of a design that was merely
    // reopened.
    EXPECT_EQ(bench.ctx.app().state->borrow()->settings, settings);
}

TEST_F(NestReopen, TheWizardResumesAtPrepareWithTheQueuedJobOrAPrintedStickerWhenThereIsAResult)
{
    // A job stored with the design wins, with or without a result. When none was stored (-1), a
    // result makes it job 1 at step 2; without a result the Wizard stays where its reset put it.
    struct Case {
        int queued_job;
        bool result;
        int job, step;
    } cases[] = {
        {0, true, 0, 2},
        {2, false, 2, 2},
        {-1, true, 1, 2},
        {-1, false, -1, 0}, // as the Wizard's reset left it
    };
    for (const Case& c : cases) {
        QueuedDesignSource s = snapshot_of("/art/badge.png");
        s.settings.wizard_job = c.queued_job;
        {
            auto state = bench.nest->borrow_mut();
            state->designs.clear();
            state->design_sources.clear();
        }
        queue_snapshot(std::move(s));
        rebuild_gives_result = c.result;
        // Job 1 and step 4 are left over from earlier work. The last case shows that they don't
        // survive, as it ends at -1 and 0.
        bench.window->set_wizard_job_type(1);
        bench.window->set_wizard_step(4);
        // The counter runs on through the cases, so each one checks for exactly one refresh more.
        const int refreshes = wizard_refreshes;
        reopen();
        EXPECT_EQ(bench.window->get_wizard_job_type(), c.job) << c.queued_job << " " << c.result;
        EXPECT_EQ(bench.window->get_wizard_step(), c.step) << c.queued_job << " " << c.result;
        EXPECT_EQ(wizard_refreshes, refreshes + 1);
    }
}

// A trace, an opening and a planned retrace are all pending when the design is reopened. Any of
// them finishing later could otherwise overwrite the document that came back.
TEST_F(NestReopen, WorkForThePreviousDocumentIsCancelledAndItsResultsIgnored)
{
    queue_snapshot(snapshot_of("/art/badge.png"));
    bench.open_traced_document("/art/other.png");
    StopFlag trace_stop = make_stop_flag();
    StopFlag open_stop = make_stop_flag();
    auto trace = tracer::make_channel<TraceMessage>();
    auto opening = tracer::make_channel<OpenResult>();
    std::uint64_t job = 0;
    {
        auto state = bench.ctx.app().state->borrow_mut();
        // Both jobs carry the current number. Reopening has to raise the counter, so that a late
        // result with the old number can be told apart.
        job = ++state->job_counter;
        // Already due, so a deadline left standing would set off a retrace at once.
        state->retrace_deadline = bench.ctx.doc.now();
        auto doc = bench.ctx.doc.document->borrow_mut();
        // The receiver moves into the document while the sender stays with the test, which can
        // then try to deliver a late result.
        doc->trace_job = TraceJob{std::move(trace.receiver), job, trace_stop};
        doc->open_job = OpenJob{std::move(opening.receiver), job, open_stop};
    }
    bench.window->set_busy(true);
    reopen();
    EXPECT_TRUE(trace_stop->load());
    EXPECT_TRUE(open_stop->load());
    {
        const auto doc = bench.ctx.doc.document->borrow();
        EXPECT_FALSE(doc->trace_job);
        EXPECT_FALSE(doc->open_job);
        const auto state = bench.ctx.app().state->borrow();
        EXPECT_GT(state->job_counter, job);
        EXPECT_FALSE(state->retrace_deadline);
    }
    // Busy was set for the cancelled work, and no result will arrive to clear it.
    EXPECT_FALSE(bench.window->get_busy());
    // The late trace has nowhere to go.
    EXPECT_FALSE(trace.sender.send(TraceMessage{job, tracer::fail("late")}));
    EXPECT_EQ(open_path(), "/art/badge.png");
}

TEST_F(NestReopen, SampleRowsAndMissingRowsAreRefused)
{
    bench.window->set_nest_sample_choice(1);
    bench.window->invoke_on_load_nest_samples();
    ASSERT_EQ(bench.nest->borrow()->designs.size(), 1u);
    // Row 0 is the sample, -3 counts as row 0 and so meets the same sample, and 5 is past the end.
    // All three get the same message.
    for (int row : {0, -3, 5}) {
        bench.window->set_nest_message("before");
        reopen(row);
        EXPECT_EQ(bench.message(), "Sample designs can't be edited; add your own prepared design.") << row;
    }
    EXPECT_FALSE(bench.nest->borrow()->editing_index);
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(NestReopen, ANegativeRowCountsAsTheFirst)
{
    queue_snapshot(snapshot_of("/art/badge.png"));
    reopen(-2);
    EXPECT_EQ(open_path(), "/art/badge.png");
    EXPECT_EQ(bench.nest->borrow()->editing_index, std::optional<std::size_t>(0));
}

// The refusal is silent: the message stays as it was, no entry is marked as edited and no document
// opens.
TEST_F(NestReopen, NothingHappensWhileTheOptimiserRuns)
{
    queue_snapshot(snapshot_of("/art/badge.png"));
    bench.window->invoke_on_optimise_nest();
    // Without a real run the design would simply reopen, so the test ends here if none started.
    ASSERT_TRUE(bench.running());
    bench.window->set_nest_message("running");
    reopen();
    EXPECT_EQ(bench.message(), "running");
    EXPECT_FALSE(bench.nest->borrow()->editing_index);
    EXPECT_EQ(open_path(), "");
    EXPECT_EQ(rebuilds, 0);
}

// Reopening copies out of the snapshot. Edits to the open document, here an offset of 9 and
// cleared ink picks, must not reach it, or the third reopening would bring them back instead of 2
// and the one pick.
TEST_F(NestReopen, ASnapshotCanBeReopenedAgainAndAgain)
{
    QueuedDesignSource s = snapshot_of("/art/badge.png");
    s.trace_options.cut_offset_mm = 2;
    s.ink_picks[0] = {ShapePick{{1, 2}, true}};
    queue_snapshot(std::move(s));
    for (int i = 0; i < 2; ++i) {
        reopen();
        bench.window->set_cut_offset_mm(9);
        bench.ctx.app().state->borrow_mut()->ink_picks[0].clear();
    }
    reopen();
    EXPECT_FLOAT_EQ(bench.window->get_cut_offset_mm(), 2);
    EXPECT_EQ(bench.ctx.app().state->borrow()->ink_picks[0].size(), 1u);
    // Two in the loop and one after it: each reopening rebuilds the scene, even for a design that
    // is already open.
    EXPECT_EQ(rebuilds, 3);
}

} // namespace
} // namespace kl
