// The program's wiring: which callbacks still have only a stand-in, the pane dump,
// and the cut-editor operations the hooks press.
#include "program_wiring.h"

#include "main_window/recording_main_window.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A window, its document context and the handler context, each built from the one before. Members
// are initialised in declaration order, so the three lines can't be swapped.
struct Fixture {
    std::shared_ptr<kl::RecordingMainWindow> window = std::make_shared<kl::RecordingMainWindow>();
    kl::DocumentContext ctx = kl::make_document_context(kl::make_app_context(window, kl::Settings{}));
    kl::HandlerContext handlers = kl::make_handler_context(ctx, kl::HandlerServices{});
};

// The list the program reports must be exactly what the installed groups leave.
TEST(ProgramWiring, UnbuiltActionsAreExactlyTheStandInsLeft)
{
    Fixture f;
    const kl::StandIns stand_ins = kl::install_program_handlers(*f.window, f.handlers, {});
    kl::install_nest_handlers(*f.window, f.handlers, std::make_shared<kl::SharedCell<kl::SmartNestState>>());
    const auto left = stand_ins.remaining();
    const auto listed = kl::unbuilt_actions();
    std::string served, unlisted;
    // The two lists are compared in both directions and the names collected, so a failure shows
    // which actions differ. The final comparison adds the order.
    for (std::string_view a : listed)
        if (std::find(left.begin(), left.end(), a) == left.end())
            served += " " + std::string(a);
    for (std::string_view a : left)
        if (std::find(listed.begin(), listed.end(), a) == listed.end())
            unlisted += " " + std::string(a);
    EXPECT_EQ(served, "") << "listed as not available, but a real handler serves them";
    EXPECT_EQ(unlisted, "") << "only a stand-in serves them, but they are not listed";
    EXPECT_EQ(left, listed) << "the list keeps the table's order";
}

// A step left unset does nothing, silently: a Wizard that never checks its steps,
// a Smart Select that never drains its helper, an opening failure nobody reports.
TEST(ProgramWiring, EveryStepThatOtherStagesSupplyIsSet)
{
    kl::DocumentSteps steps;
    kl::install_document_steps(steps);
    EXPECT_TRUE(steps.refresh_wizard_steps);
    EXPECT_TRUE(steps.reset_wizard_state);
    EXPECT_TRUE(steps.pump_ai_results);
    EXPECT_TRUE(steps.cancel_ai_tasks);
    EXPECT_TRUE(steps.refresh_ai_package_page);
    EXPECT_TRUE(steps.report_open_failure);
    // The controller's own rebuild, refresh and tracing stay in force.
    EXPECT_FALSE(steps.rebuild_scene);
    // These must stay empty. Setting one here would replace the controller's own work.
    EXPECT_FALSE(steps.refresh_view);
    EXPECT_FALSE(steps.start_trace);
}

using kl::testing::read_file;
using kl::testing::TempDir;

// Makes a grey image with four bytes per pixel: all bytes are set to 200, then each fourth one,
// the alpha, to 255. For 40 by 30 that is 4800 bytes with 1200 alpha values. Widening w first
// keeps the product from overflowing 32 bits.
kl::Pixmap opaque_pixmap(std::uint32_t w, std::uint32_t h)
{
    kl::Pixmap p;
    p.width = w;
    p.height = h;
    p.data.assign(std::size_t(w) * h * 4, 200);
    for (std::size_t i = 3; i < p.data.size(); i += 4)
        p.data[i] = 255;
    return p;
}

TEST(PaneDump, WritesThePanesAndTheirSizes)
{
    TempDir dir;
    Fixture f;
    {
        // The braces end this mutable borrow before the dump runs, which has to read the same
        // drawings.
        auto drawings = f.ctx.drawings->borrow_mut();
        kl::SourceImage source;
        source.preview = std::make_shared<const kl::Pixmap>(opaque_pixmap(40, 30));
        source.width = 40;
        source.height = 30;
        drawings->source_image = source;
        // Smaller than the 40x30 source on purpose, so the log line shows which size came from
        // which image. White ink is left unset below and must read false between two true values.
        drawings->raster_preview = opaque_pixmap(20, 15);
    }
    f.window->set_show_inks_in_preview(true);
    f.window->set_ink_gloss(true);
    kl::run_pane_dump(f.ctx, dir.path);

    EXPECT_EQ(read_file(dir.path / "dump.log"),
              "display 40x30 photo Some((20, 15)) ink (preview, white, gloss) (true, false, true)\ndone");
    for (const char* name : {"src_original.png", "src_vector.png", "render_original_z1.png", "render_original_z4.png",
                             "render_vector_z1_noov.png", "render_vector_z1_ov.png", "render_vector_z4_noov.png",
                             "render_vector_z4_ov.png"})
        EXPECT_GT(std::filesystem::file_size(dir.path / name), 8u) << name;
    // The signature's first byte is not a letter; the three after it spell PNG.
    EXPECT_EQ(read_file(dir.path / "src_original.png").substr(1, 3), "PNG");
}

TEST(PaneDump, NothingWithoutASourceOrIntoAMissingFolder)
{
    TempDir dir;
    Fixture f;
    // No source image is set yet, so not even the log may be written.
    kl::run_pane_dump(f.ctx, dir.path);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));

    {
        kl::SourceImage source;
        source.preview = std::make_shared<const kl::Pixmap>(opaque_pixmap(4, 4));
        source.width = 4;
        source.height = 4;
        f.ctx.drawings->borrow_mut()->source_image = source;
    }
    kl::run_pane_dump(f.ctx, dir.path / "missing");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));

    // The same document as in the call before, now with an existing folder. Without a vector
    // preview the log says None and src_vector.png is not written. The first flag is true because
    // the window starts with the ink preview on.
    kl::run_pane_dump(f.ctx, dir.path);
    EXPECT_EQ(read_file(dir.path / "dump.log"), "display 4x4 photo None ink (preview, white, gloss) (true, false, false)\ndone");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "src_vector.png"));
}

TEST(HookServices, CutEditorHistoryThroughTheDocument)
{
    Fixture f;
    auto services = kl::program_hook_services(f.handlers, std::make_shared<kl::UpdateHandlerSetup>());
    // Empty lists: nothing to undo or redo, nothing changes.
    const tracer::CutEditState before = f.ctx.document->borrow()->cut_editor;
    EXPECT_FALSE(services->undo_cut_edit());
    EXPECT_FALSE(services->redo_cut_edit());
    EXPECT_EQ(f.ctx.document->borrow()->cut_editor, before);

    // Deleting a selected line is one undoable edit; undo then redo ends where it began.
    f.ctx.document->borrow_mut()->cut_editor.selected = {0};
    EXPECT_TRUE(services->delete_selected_cut_section());
    const auto deleted = f.ctx.document->borrow()->cut_editor.removed;
    // The line is recorded by its number in the removed set, so undo empties the set and redo
    // fills it again with the same number.
    EXPECT_EQ(deleted, (std::set<std::uint64_t>{0}));
    EXPECT_TRUE(services->undo_cut_edit());
    EXPECT_TRUE(f.ctx.document->borrow()->cut_editor.removed.empty());
    EXPECT_TRUE(services->redo_cut_edit());
    EXPECT_EQ(f.ctx.document->borrow()->cut_editor.removed, deleted);

    // The straighten direction flips only while a pick is in progress.
    services->toggle_straighten_direction();
    // The stage is still idle, so the press above has no effect. The next lines set a stage by
    // hand to imitate a pick in progress, and the same press then flips the direction.
    EXPECT_FALSE(f.ctx.document->borrow()->straighten.direction);
    f.ctx.document->borrow_mut()->straighten.stage = kl::StraightenState::Stage::first_point;
    services->toggle_straighten_direction();
    EXPECT_TRUE(f.ctx.document->borrow()->straighten.direction);
    services->set_straighten_idle();
    EXPECT_EQ(f.ctx.document->borrow()->straighten.stage, kl::StraightenState::Stage::idle);
}

} // namespace
