// Every callback these groups serve is installed over a stand-in and reached
// through the main window: raising it runs the real handler (the stand-in stays
// silent) and nothing fails, with the window there and after it has gone.
#include "handlers/aux_handlers.h"
#include "handlers/cut_handlers.h"
#include "handlers/document_handlers.h"
#include "handlers/export_handlers.h"
#include "handlers/testing/handler_bench.h"
#include "../support/callback_stand_in.h"
#include "../support/tmpdir_redirect.h"
#include "handlers/wizard_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kl {
namespace {

using testing::Callback;
using testing::HandlerBench;

std::vector<Callback> served_callbacks()
{
    // Both tests raise the entries in this order on one window with nothing reset in between, so
    // each handler meets the state its predecessors left. For example, trace is raised after
    // close_document and has to cope with that.
    return {
        KL_CALLBACK(render_preview_a, RenderRequest{400, 300, 1, 1, 0, 0, 0}),
        KL_CALLBACK(render_preview_b, RenderRequest{400, 300, 1, 1, 0, 0, 0}),
        KL_CALLBACK(render_preview_c, RenderRequest{400, 300, 1, 1, 0, 0, 0}),
        KL_CALLBACK(open_file),
        KL_CALLBACK(open_sample),
        KL_CALLBACK(close_document),
        KL_CALLBACK(trace),
        KL_CALLBACK(stop),
        KL_CALLBACK(trace_option_changed),
        KL_CALLBACK(reset_trace_options),
        KL_CALLBACK(save_prepared_design),
        KL_CALLBACK(export_svg),
        KL_CALLBACK(export_pdf),
        KL_CALLBACK(export_eps),
        KL_CALLBACK(save_prepared_design_as),
        KL_CALLBACK(reveal_saved_file),
        KL_CALLBACK(export_png),
        KL_CALLBACK(save_log),
        KL_CALLBACK(object_edit_done),
        KL_CALLBACK(clear_smart_select_subject),
        KL_CALLBACK(reset_background_edit),
        KL_CALLBACK(cut_option_changed),
        KL_CALLBACK(cut_offset_entered, QStringLiteral("2,5 mm")),
        KL_CALLBACK(preview_clicked, PreviewClick{10, 10, 400, 300, 1, false, false}),
        KL_CALLBACK(straighten_section),
        KL_CALLBACK(toggle_cut_tool_option),
        KL_CALLBACK(cut_type_changed, 2),
        KL_CALLBACK(bleed_option_changed),
        KL_CALLBACK(delete_cut_section),
        KL_CALLBACK(cancel_cut_tool),
        KL_CALLBACK(undo_cut_edit),
        KL_CALLBACK(redo_cut_edit),
        KL_CALLBACK(remove_internal_cut_lines),
        KL_CALLBACK(refresh_cut_preview),
        KL_CALLBACK(clear_ink_picks, 0),
        KL_CALLBACK(artwork_object_clicked),
        KL_CALLBACK(reset_region_picks),
        KL_CALLBACK(reset_region_selection),
        KL_CALLBACK(send_to_hot_folder),
        KL_CALLBACK(edit_as_vector),
        KL_CALLBACK(back_to_tracing),
        KL_CALLBACK(wizard_mode_changed, false),
        KL_CALLBACK(wizard_job_chosen, 1),
        KL_CALLBACK(wizard_next, 1),
        KL_CALLBACK(wizard_step_changed),
        KL_CALLBACK(pixel_output_changed),
        KL_CALLBACK(wizard_subject_mode),
        KL_CALLBACK(wizard_export, 0),
        KL_CALLBACK(wizard_send),
        KL_CALLBACK(file_drag_event, QStringLiteral("/nonexistent/dropped.png")),
    };
}

// SetUp and the second test both install through here, so the two tests cover the same groups and
// differ only in the context they hand over.
void install_groups(MainWindow& window, const HandlerContext& ctx)
{
    install_export_handlers(window, ctx);
    install_document_handlers(window, ctx);
    install_cut_handlers(window, ctx);
    install_wizard_handlers(window, ctx);
    install_aux_handlers(window, ctx);
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // scratch got its value when the fixture was constructed, before this redirect, so it lies
        // in the normal temporary folder and not inside itself.
        tmpdir.point_at(scratch); // the sample image goes there
        bench.env.set("APPDATA", (scratch / "roaming").string());
        bench.env.set("LOCALAPPDATA", (scratch / "local").string());
        // The lambda takes its own copy of the name because c belongs to a temporary list that is
        // gone once the loop ends.
        for (const Callback& c : served_callbacks())
            c.stand_in(*bench.window, [this, name = c.name] { stand_ins_reached.push_back(name); });
        install_groups(*bench.window, bench.ctx);
    }
    void TearDown() override { tmpdir.restore(); }

    testing::TmpdirRedirect tmpdir;

    // Picks the log lines that start with "[app] ", which these tests count as failures. Other log
    // lines are ignored.
    std::vector<std::string> failures() const
    {
        std::vector<std::string> out;
        for (const auto& line : bench.log())
            if (line.starts_with("[app] "))
                out.push_back(line);
        return out;
    }

    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process get the same path.
    std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("kl-handlers-reg-" + std::to_string(::getpid()));
    HandlerBench bench;
    std::vector<std::string> stand_ins_reached;
};

TEST_F(Registration, EveryServedCallbackReachesItsHandler)
{
    for (const Callback& c : served_callbacks()) {
        SCOPED_TRACE(c.name);
        c.raise(*bench.window);
        // Timers and queued tasks get their turn before the next callback is raised, so a failure
        // they log belongs to the callback just raised. Advancing by zero lets no time pass.
        bench.timers->advance(std::chrono::milliseconds(0));
        bench.run_tasks();
    }
    // Checked once after the loop, so a single run lists the name of each callback that was not
    // replaced.
    EXPECT_TRUE(stand_ins_reached.empty()) << ::testing::PrintToString(stand_ins_reached);
    EXPECT_TRUE(failures().empty()) << ::testing::PrintToString(failures());
}

TEST_F(Registration, HandlersRaisedAfterTheWindowWentAwayStillDoTheirWork)
{
    // A window that only the handlers' weak references point at: the raise goes
    // through the window object, but the context's weak handle cannot reach it.
    auto window = bench.window;
    // Empties the handle in the context, while the local shared pointer above keeps the window
    // object itself alive for raising.
    bench.ctx.doc.app.window.reset();
    MainWindow& w = *window;
    bench.window.reset();
    // Copied only after the handle was emptied. A copy taken earlier would still lead to the
    // window.
    HandlerContext orphan = bench.ctx;
    // SetUp installed the groups while the context still had its window, so they are installed
    // again with the context that has none.
    install_groups(w, orphan);
    // Drops what was recorded during setup, so that the write check at the end sees only what the
    // raised handlers did.
    window->clear();
    for (const Callback& c : served_callbacks()) {
        SCOPED_TRACE(c.name);
        c.raise(w);
        bench.timers->advance(std::chrono::milliseconds(0));
        bench.run_tasks();
    }
    EXPECT_TRUE(failures().empty()) << ::testing::PrintToString(failures());
    // No property was written by any handler.
    for (const auto& event : window->events())
        EXPECT_NE(event.kind, RecordedEvent::Kind::write) << event.name.toStdString();
}

} // namespace
} // namespace kl
