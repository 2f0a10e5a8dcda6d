// The Wizard's handlers raised through the window: the step moves and their
// requirements, the landing step when switching to the Wizard, remembering the
// mode, the printed-pixels switch, and the export choices.
#include "handlers/wizard_handlers.h"
#include "handlers/testing/handler_bench.h"

#include "app/program_folders.h"
#include "document/export.h"
#include "document/preview_render.h"
#include "document/wizard_flow.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kl {
namespace {

using testing::HandlerBench;

// Choices 0, 1 and 2 have a format of their own. The two values outside that range, 7 and -1, must
// fall back to PDF instead of failing.
TEST(WizardExportFormat, ChoicesMapToFormats)
{
    EXPECT_EQ(wizard_export_format(0), format_pdf);
    EXPECT_EQ(wizard_export_format(1), format_eps);
    EXPECT_EQ(wizard_export_format(2), format_svg);
    EXPECT_EQ(wizard_export_format(7), format_pdf);
    EXPECT_EQ(wizard_export_format(-1), format_pdf);
}

// Shared setup for the handler tests. The real Wizard handlers are installed on the bench window,
// while two of the document steps are replaced by counters, so a test reads from step_refreshes
// and rebuilds whether a handler went through. googletest builds a new fixture for each test, so
// counters and window state start fresh every time.
class WizardHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(scratch);
        // The handlers save the settings under APPDATA. Pointing it into the scratch folder keeps
        // a test run away from the user's own settings and lets the tests look for settings.json.
        bench.env.set("APPDATA", (scratch / "roaming").string());
        auto& steps = *bench.ctx.doc.steps;
        steps.refresh_wizard_steps = [this](const DocumentContext&) { ++step_refreshes; };
        steps.rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        install_wizard_handlers(*bench.window, bench.ctx);
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // A prepared result with a cut line, so the export check accepts a chosen job.
    void checked_outline()
    {
        // One ring, kept 1 unit inside the 40 by 30 page, is all the outline needed. Callers still
        // have to set the result flag and the job type themselves.
        OutputScene out;
        out.scene.page_size = {40, 30};
        tracer::CutLayer layer;
        tracer::ScenePath ring;
        ring.start = {1, 1};
        ring.segments = {tracer::PathSegment::line({39, 1}), tracer::PathSegment::line({39, 29})};
        layer.rings = {ring};
        out.scene.cut_layers.push_back(layer);
        bench.ctx.doc.document->borrow_mut()->output_scene = std::move(out);
    }

    // The process id keeps test programs running at the same time out of each other's folder.
    // Within one program the tests run one after another, and TearDown empties the path for the
    // next.
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kl-handlers-wizard-" + std::to_string(::getpid()));
    HandlerBench bench;
    int step_refreshes = 0;
    int rebuilds = 0;
};

TEST_F(WizardHandlers, NextAndBackFollowTheirRequirements)
{
    // Rows are filled by position: name, busy, Smart Select active, Smart Select busy, result,
    // checked, job, step, direction, then the expected step and job. Job -1 means none is chosen.
    struct Case {
        const char* name;
        bool busy = false, smart_select_active = false, smart_select_busy = false, result = true, checked = false;
        int job = -1, step = 0, direction = 1;
        int expected_step, expected_job;
    };
    // The blocked rows at the top meet every other requirement, so the one flag they set must be
    // what stops the move. Only the sign of the direction counts: 5 goes from step 2 to 3, and -3
    // from step 3 to 2. Arriving at step 1 without a job picks job 1, from either side, but being
    // there with job -1 blocks Next. Going back needs no result, as the last row shows.
    const Case cases[] = {
        {"busy", true, false, false, true, true, 1, 2, -1, 2, 1},
        {"Smart Select active", false, true, false, true, true, 1, 2, -1, 2, 1},
        {"Smart Select busy", false, false, true, true, true, 1, 2, 1, 2, 1},
        {"no result", false, false, false, false, false, -1, 0, 1, 0, -1},
        {"Import to Choose a job picks a job", false, false, false, true, false, -1, 0, 1, 1, 1},
        {"Choose a job without a job", false, false, false, true, false, -1, 1, 1, 1, -1},
        {"Choose a job with a job", false, false, false, true, false, 0, 1, 1, 2, 0},
        {"Prepare with the outline unchecked", false, false, false, true, false, 1, 2, 1, 2, 1},
        {"Prepare with the outline checked", false, false, false, true, true, 1, 2, 5, 3, 1},
        {"Export is the last step", false, false, false, true, true, 1, 4, 1, 4, 1},
        {"Import is the first step", false, false, false, true, false, -1, 0, -1, 0, -1},
        {"Back to Choose a job without a job", false, false, false, true, false, -1, 2, -1, 1, 1},
        {"Back from Preview", false, false, false, false, false, 2, 3, -3, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = *bench.window;
        // All rows share one window, so each one sets every input again; a value left from the row
        // before would decide the wrong case.
        w.set_busy(c.busy);
        w.set_smart_select_active(c.smart_select_active);
        w.set_smart_select_busy(c.smart_select_busy);
        w.set_result_ready(c.result);
        w.set_wizard_job_type(c.job);
        w.set_wizard_step(c.step);
        // Zoom and pan start away from 1 and 0, so that a reset can be told from a view left
        // alone.
        w.set_view_zoom(2.0f);
        w.set_view_pan_x(5.0f);
        // Drops the outline of an earlier row. Without this, "Prepare with the outline unchecked"
        // would still find the cut line left by the Smart Select rows and move on.
        bench.ctx.doc.document->borrow_mut()->output_scene.reset();
        if (c.checked)
            checked_outline();
        const int refreshes = step_refreshes;
        w.invoke_on_wizard_next(c.direction);
        EXPECT_EQ(w.get_wizard_step(), c.expected_step);
        EXPECT_EQ(w.get_wizard_job_type(), c.expected_job);
        // The counter runs on over all rows, so a move shows as a rise since the snapshot. The
        // view must be reset exactly when the steps were refreshed; a refused move leaves zoom 2
        // and pan 5 as they were.
        const bool moved = step_refreshes > refreshes;
        EXPECT_EQ(w.get_view_zoom(), moved ? 1.0f : 2.0f);
        EXPECT_EQ(w.get_view_pan_x(), moved ? 0.0f : 5.0f);
    }
}

TEST_F(WizardHandlers, SwitchingToTheWizardLandsOnTheStepTheResultNeeds)
{
    struct Case {
        const char* name;
        bool smart_select_active, result, cut_enabled, ink_white;
        int job, step;
        int expected_step, expected_job;
    };
    // A running Smart Select leads to step 2. A result without a cut goes back to step 1 and loses
    // its job: 1 becomes -1. With a cut, white ink turns job 1 into 2, and without white ink job
    // -1 becomes 1. Job 0 keeps its step 3 although white ink is on, and without a result nothing
    // moves.
    const Case cases[] = {
        {"Smart Select runs", true, true, true, false, 1, 0, 2, 1},
        {"result without a cut", false, true, false, false, 1, 3, 1, -1},
        {"white underprint", false, true, true, true, 1, 0, 2, 2},
        {"sticker", false, true, true, false, -1, 0, 2, 1},
        {"Cut Only stays", false, true, true, true, 0, 3, 3, 0},
        {"no result stays", false, false, true, false, -1, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = *bench.window;
        // Leaving the Wizard first makes every row a real switch, because a call for the mode
        // already shown takes a different path.
        w.set_wizard_mode(false);
        w.set_smart_select_active(c.smart_select_active);
        w.set_result_ready(c.result);
        w.set_cut_enabled(c.cut_enabled);
        w.set_ink_white(c.ink_white);
        w.set_wizard_job_type(c.job);
        w.set_wizard_step(c.step);
        // Cut editing and the ink pick are switched on here so that the checks below prove the
        // switch ends both.
        w.set_cut_editing(true);
        w.set_ink_pick_mode(2);
        w.invoke_on_wizard_mode_changed(true);
        EXPECT_TRUE(w.get_wizard_mode());
        EXPECT_EQ(w.get_wizard_step(), c.expected_step);
        EXPECT_EQ(w.get_wizard_job_type(), c.expected_job);
        EXPECT_FALSE(w.get_cut_editing());
        EXPECT_EQ(w.get_ink_pick_mode(), 0);
    }
    // Six rows give six refreshes in total, so the rows that keep their step refresh too.
    EXPECT_EQ(step_refreshes, 6);
}

TEST_F(WizardHandlers, EnteringFromAdvancedKeepsItsTracingOptionsAndRemembersTheMode)
{
    bench.window->set_wizard_mode(false);
    // The value is set on the window alone. It can reach the settings only if the switch reads the
    // window's options.
    bench.window->set_corners(40.0f);
    bench.window->invoke_on_wizard_mode_changed(true);
    EXPECT_EQ(bench.ctx.doc.app.state->borrow()->settings.corners, 40.0f);
    EXPECT_TRUE(bench.ctx.doc.app.state->borrow()->settings.wizard_mode);
    EXPECT_TRUE(std::filesystem::exists(app_data_dir("APPDATA", bench.env) / "settings.json"));

    // Already in the Wizard: the window's options are not read again.
    bench.window->set_corners(10.0f);
    // The window now says 10 while the settings hold 40. A second call for the same mode must not
    // overwrite the 40.
    bench.window->invoke_on_wizard_mode_changed(true);
    EXPECT_EQ(bench.ctx.doc.app.state->borrow()->settings.corners, 40.0f);
    // A mode that was saved without trouble says nothing in the status line.
    EXPECT_TRUE(bench.window->writes("status_text").isEmpty());
}

TEST_F(WizardHandlers, LeavingTheWizardDuringSmartSelectOpensItsAdvancedSection)
{
    auto tree = parse_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
    ASSERT_TRUE(tree);
    // Gives the switch a Wizard drawing to discard. The assertion before it matters, since
    // dereferencing a failed parse would be undefined.
    bench.ctx.doc.drawings->borrow_mut()->wizard_tree = *tree;
    bench.window->set_smart_select_active(true);
    bench.window->invoke_on_wizard_mode_changed(false);
    EXPECT_FALSE(bench.window->get_wizard_mode());
    EXPECT_FALSE(bench.ctx.doc.drawings->borrow()->wizard_tree);
    EXPECT_EQ(bench.window->get_advanced_section(), 1);
    EXPECT_EQ(bench.window->get_advanced_scroll_y(), -850.0f);
    EXPECT_FALSE(bench.ctx.doc.app.state->borrow()->settings.wizard_mode);
}

// The notice line shows the last trace as the mode now shown words it; a line that
// says something else since (a prompt, a failure) is left alone.
TEST_F(WizardHandlers, AModeSwitchRewordsTheLastTracesNoticeOnly)
{
    const std::string wizard = "Your image is ready (4 colours found). Click Next to choose what to make.";
    const std::string advanced = "Traced in 84 ms — 4 colours, 9 paths. Source edges measured 2 px wide.";
    bench.ctx.doc.document->borrow_mut()->trace_notices = {wizard, advanced};
    struct Case {
        bool to_wizard;
        std::string shown, after;
    };
    // The row with the advanced text already shown must come out unchanged, and the last two texts
    // match neither stored notice, so they stay.
    const Case cases[] = {
        {false, wizard, advanced},
        {true, advanced, wizard},
        {false, advanced, advanced},
        {false, "Back to tracing: change the settings to retrace, then Edit as Vector again.",
         "Back to tracing: change the settings to retrace, then Edit as Vector again."},
        {true, "Tracing…", "Tracing…"},
    };
    for (const Case& c : cases) {
        // Starts from the opposite mode, so that each row is a true change of mode.
        bench.window->set_wizard_mode(!c.to_wizard);
        bench.window->set_notice_text(QString::fromStdString(c.shown));
        bench.window->invoke_on_wizard_mode_changed(c.to_wizard);
        EXPECT_EQ(bench.window->get_notice_text().toStdString(), c.after) << c.shown;
    }
    // Without a trace result nothing is reworded.
    bench.ctx.doc.document->borrow_mut()->trace_notices = {};
    // The same text was reworded in the first row above. With the stored notices emptied, it no
    // longer counts as a trace's notice and survives the switch.
    bench.window->set_notice_text(QString::fromStdString(wizard));
    bench.window->invoke_on_wizard_mode_changed(false);
    EXPECT_EQ(bench.window->get_notice_text().toStdString(), wizard);
}

TEST_F(WizardHandlers, AModeThatCannotBeSavedStaysAndSaysSo)
{
    const auto folder = app_data_dir("APPDATA", bench.env);
    std::filesystem::create_directories(folder.parent_path());
    // A plain file in the place of the settings folder makes the save fail, because settings.json
    // cannot be created beneath it.
    std::ofstream(folder) << "a file where the settings folder should be";
    bench.window->set_wizard_mode(true);
    bench.window->invoke_on_wizard_mode_changed(false);
    // The switch holds for this session even though it could not be saved; the failure only adds a
    // status text. Just the start of that text is compared, as the reason after it comes from the
    // failed save.
    EXPECT_FALSE(bench.window->get_wizard_mode());
    EXPECT_TRUE(bench.last_status().starts_with("Could not remember the interface mode: ")) << bench.last_status();
}

TEST_F(WizardHandlers, WithoutTheWindowTheModeSwitchAndNextDoNothing)
{
    // This reference keeps the window alive to be called, while the copied context loses its weak
    // pointer. The handlers then see a window that is gone, although the callbacks still arrive.
    auto keep = bench.window;
    HandlerContext orphan = bench.ctx;
    orphan.doc.app.window.reset();
    install_wizard_handlers(*keep, orphan);
    keep->set_wizard_mode(false);
    // With a result ready, Next would normally move from step 0 to 1, so staying at 0 shows that
    // the handler stopped early.
    keep->set_result_ready(true);
    keep->invoke_on_wizard_mode_changed(true);
    keep->invoke_on_wizard_next(1);
    EXPECT_FALSE(keep->get_wizard_mode());
    EXPECT_EQ(keep->get_wizard_step(), 0);
    EXPECT_TRUE(bench.ctx.doc.app.state->borrow()->settings.wizard_mode); // the default, untouched
    EXPECT_FALSE(std::filesystem::exists(app_data_dir("APPDATA", bench.env) / "settings.json"));
    EXPECT_EQ(step_refreshes, 0);
}

TEST_F(WizardHandlers, PrintedPixelsLeaveOrEnterVectorEditingThenRebuild)
{
    // Printing the original pixels leaves vector editing of a trace.
    auto traced = std::make_shared<tracer::import::ImportedArtwork>();
    // Traced artwork together with both switches on is the conflict to resolve: printing pixels
    // wins, and the artwork is released.
    traced->kind = tracer::import::ArtworkKind::Traced;
    bench.ctx.doc.document->borrow_mut()->artwork = traced;
    bench.window->set_pixel_output(true);
    bench.window->set_edit_as_vector(true);
    bench.window->invoke_on_pixel_output_changed();
    EXPECT_FALSE(bench.ctx.doc.document->borrow()->artwork);
    EXPECT_EQ(bench.log().back(), "[vector] back to tracing");
    const int after_back = rebuilds;
    // Only a lower bound, since returning to tracing may rebuild as well. The count taken here is
    // the base for the exact check further down.
    EXPECT_GE(after_back, 1);

    // With a Smart Select subject nothing switches; the scene is rebuilt all the same.
    bench.window->set_pixel_output(false);
    bench.window->set_edit_as_vector(false);
    bench.window->set_smart_select_subject_set(true);
    // Forgets the writes recorded so far, including the edit_as_vector set just above, so the last
    // check sees only what the handler writes.
    bench.window->clear();
    bench.window->invoke_on_pixel_output_changed();
    EXPECT_EQ(rebuilds, after_back + 1);
    EXPECT_TRUE(bench.window->writes("edit_as_vector").isEmpty());
}

TEST_F(WizardHandlers, ExportAndSendNeedTheCheck)
{
    bench.window->set_wizard_job_type(-1);
    bench.window->invoke_on_wizard_export(0);
    bench.window->invoke_on_wizard_send();
    EXPECT_EQ(bench.last_status(), "Choose a job and check the outline in Prepare before exporting.");
    // The status shows just the latest message, so the empty dialog list is what proves that
    // neither export nor send went ahead.
    EXPECT_TRUE(bench.dialogs->shown().empty());
}

TEST_F(WizardHandlers, ExportChoicesAskForTheirFormat)
{
    // Outline, result and job are all needed here; otherwise the export is refused before a dialog
    // opens.
    checked_outline();
    bench.window->set_result_ready(true);
    bench.window->set_wizard_job_type(1);
    struct Case {
        int choice;
        const char* extension;
    };
    for (const Case c : {Case{0, "pdf"}, Case{1, "eps"}, Case{2, "svg"}, Case{7, "pdf"}}) {
        SCOPED_TRACE(c.choice);
        // Dialogs pile up over the loop, so each pass expects one more than before. Both size
        // checks are assertions that end the test, because back() and filters[0] must not touch an
        // empty list.
        const auto shown = bench.dialogs->shown().size();
        bench.window->invoke_on_wizard_export(c.choice);
        ASSERT_EQ(bench.dialogs->shown().size(), shown + 1) << bench.last_status();
        const FileDialogRequest& r = bench.dialogs->shown().back().request;
        ASSERT_EQ(r.filters.size(), 1u);
        EXPECT_EQ(r.filters[0].extensions, std::vector<std::string>{c.extension});
    }
}

TEST_F(WizardHandlers, TheSubjectModePrintsPixelsAndFillsSmallHolesOnce)
{
    bench.window->set_smart_select_subject_set(false);
    // No subject and a fill of 0 is the case in which the handler raises the fill to 3.
    bench.window->set_ai_fill_pct(0.0f);
    bench.window->set_view_zoom(3.0f);
    bench.window->invoke_on_wizard_subject_mode();
    EXPECT_TRUE(bench.window->get_pixel_output());
    EXPECT_EQ(bench.window->get_ai_fill_pct(), 3.0f);
    EXPECT_EQ(bench.window->get_view_zoom(), 1.0f);
    EXPECT_EQ(rebuilds, 1);

    // Once a subject is set, a fill of 0 is taken as it stands and is not raised to 3 again.
    bench.window->set_smart_select_subject_set(true);
    bench.window->set_ai_fill_pct(0.0f);
    bench.window->invoke_on_wizard_subject_mode();
    EXPECT_EQ(bench.window->get_ai_fill_pct(), 0.0f);
}

} // namespace
} // namespace kl
