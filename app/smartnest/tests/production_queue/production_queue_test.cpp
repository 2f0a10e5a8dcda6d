/*
 * Exercises the path from an open document to an entry in the nesting queue, then reads back both
 * the shared state and the texts the window shows. The Intake tests go through the fixture's
 * add(), which needs a document opened first. The later tests call the queue functions directly on
 * a hand-built state and a recording window. The queue lives in two parallel vectors, designs and
 * design_sources, with editing_index pointing at the entry being edited. An add that succeeds
 * while editing clears that index, so tests that update twice set it again before the second add.
 */
#include "smartnest/production_queue.h"

#include "../support/intake_fixture.h"
#include "../support/nest_fixtures.h"
#include "smartnest/optimiser_task.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using test::IntakeFixture;

std::string str(const QString& text) { return text.toStdString(); }

// Fills in the name and copies alone. Tests that depend on size or fit add a footprint, page size
// or trim box themselves.
tracer::NestDesign named(std::string name, std::uint64_t copies)
{
    tracer::NestDesign design;
    design.name = std::move(name);
    design.copies = copies;
    return design;
}

// IntakeFixture is not itself a gtest class, so a test body can also create plain instances of it,
// as RefusalsChangeNothing does once per case.
class Intake : public IntakeFixture, public ::testing::Test {};

TEST_F(Intake, TracedImageIsAddedAtItsPhysicalSize)
{
    open_traced();
    ASSERT_TRUE(add()) << queue_message();
    ASSERT_EQ(state.designs.size(), 1u);
    const tracer::NestDesign& design = state.designs[0];
    EXPECT_EQ(design.name, "logo");
    EXPECT_EQ(design.copies, 1u);
    // The source is 378 pixels wide at 192 ppi, and the scene is in CSS pixels at 96 per inch: 378
    // × 96 / 192 = 189. The same width in millimetres is 189 / 96 × 25.4, shown as 50.0 in the
    // message below.
    EXPECT_DOUBLE_EQ(design.scene.page_size.width, 189);
    EXPECT_TRUE(design.source_pdf.starts_with("%PDF-"));
    EXPECT_EQ(queue_message(), "Added logo \u00b7 50.0 \u00d7 25.0 mm \u00b7 1 copy. Set copies below, then optimise.");
    // The status line ends with the design's own notes, so the expected text is built from the
    // captured design and not written out.
    EXPECT_EQ(status_message(), "Design captured independently. " + design.notes);

    // A new entry becomes the selected row, so the copies input and the editable flag that follow
    // describe it.
    EXPECT_EQ(window->get_nest_selected_row(), 0);
    EXPECT_EQ(str(window->get_nest_quantity_text()), "1");
    EXPECT_EQ(str(window->get_nest_queue_summary_text()), "Production queue: 1 design \u00b7 1 copy");
    EXPECT_EQ(window->get_nest_queue_rows().model()->value(0, "text").toString(),
              QString::fromUtf8("1 \u00d7 logo"));
    EXPECT_TRUE(window->get_nest_summary_rows().model()->value(0, "editable").toBool());
    EXPECT_TRUE(window->get_nest_row_editable());

    // The snapshot holds what the reopen puts back.
    ASSERT_TRUE(state.design_sources[0]);
    const QueuedDesignSource& source = *state.design_sources[0];
    EXPECT_EQ(source.source.path, "/art/logo.png");
    EXPECT_EQ(source.source.ppi, 192);
    EXPECT_EQ(source.settings.wizard_job, -1); // Wizard mode on, no job chosen
}

TEST_F(Intake, ImportedArtworkIsAdded)
{
    open_pdf_artwork();
    ASSERT_TRUE(add()) << queue_message();
    ASSERT_EQ(state.designs.size(), 1u);
    EXPECT_EQ(state.designs[0].name, "badge");
    // The PDF page is 200 × 100 pt, and 200 / 72 × 25.4 = 70.56 mm, which is shown as 70.6.
    EXPECT_TRUE(queue_message().starts_with("Added badge \u00b7 70.6 \u00d7 35.3 mm \u00b7 1 copy.")) << queue_message();
    EXPECT_EQ(state.design_sources[0]->artwork, ctx.document->borrow()->artwork); // shared, not copied
}

TEST_F(Intake, UnusableResolutionCountsAs96)
{
    // A resolution of 0 can't be divided by. With 96 in its place the scale is 1, so a job 189
    // wide keeps that width where 192 ppi would halve it.
    open_source("/art/logo.png", 0);
    set_output(kl::testing::traced_job(189, 94.5));
    ASSERT_TRUE(add()) << queue_message();
    EXPECT_DOUBLE_EQ(state.designs[0].scene.page_size.width, 189);
}

TEST_F(Intake, DesignWithoutAFileNameIsQueuedAsTrace)
{
    // An empty path has no stem to take a name from, so the fixed fallback name is used.
    open_traced("");
    ASSERT_TRUE(add()) << queue_message();
    EXPECT_EQ(state.designs[0].name, "trace");
}

// Each refusal has to leave the queue, the edited index and the finished layout as they were,
// because the user may go on working with them.
TEST_F(Intake, RefusalsChangeNothing)
{
    // arrange puts the fixture into the refusing condition. status_too says whether the refusal
    // also replaces the status line or appears in the queue message alone.
    struct Case {
        const char* name;
        std::function<void(IntakeFixture&)> arrange;
        std::string_view message;
        bool status_too;
    };
    const Case cases[] = {
        {"nothing open", [](IntakeFixture&) {}, kNothingPreparedText, true},
        {"no scene yet",
         [](IntakeFixture& f) { f.open_source("/art/logo.png", 96); }, kNothingPreparedText, true},
        {"retrace scheduled",
         [](IntakeFixture& f) {
             f.open_traced();
             // The traced scene is present and usable here, but a scheduled retrace is about to
             // replace it. A deadline that is set is enough to refuse, even one already reached.
             f.ctx.app.state->borrow_mut()->retrace_deadline = std::chrono::steady_clock::now();
         },
         kPreviewUpdatingText, true},
        {"opening",
         [](IntakeFixture& f) {
             f.open_traced();
             // The sending end is dropped at once, so this job never delivers anything. Its
             // presence alone counts as opening, and the tracing case below works the same way.
             f.ctx.document->borrow_mut()->open_job =
                 OpenJob{tracer::make_channel<OpenResult>().receiver, 1, make_stop_flag()};
         },
         kPreviewUpdatingText, true},
        {"tracing",
         [](IntakeFixture& f) {
             f.open_traced();
             f.ctx.document->borrow_mut()->trace_job =
                 TraceJob{tracer::make_channel<TraceMessage>().receiver, 1, make_stop_flag()};
         },
         kPreviewUpdatingText, true},
        {"smart select open",
         [](IntakeFixture& f) {
             f.open_traced();
             f.ctx.document->borrow_mut()->smart_select_session = true;
         },
         kSmartSelectOpenText, true},
        {"cut type none, no cut line",
         [](IntakeFixture& f) {
             // Both conditions are needed for this refusal. With a cut line the same cut type
             // passes (ExistingCutPathsPassWhateverTheCutType), and with another cut type the
             // missing line is refused later, by the preparation
             // (PreparationErrorIsShownInBothPlaces).
             f.open_traced("/art/logo.png", false);
             f.window->set_cut_type(0);
         },
         kNoCutPathText, true},
        {"optimiser running",
         [](IntakeFixture& f) {
             f.open_traced();
             // Holding a receiver is what marks an optimisation as running. The status line
             // belongs to that run, so this refusal leaves it alone.
             f.state.optimiser_receiver = tracer::make_channel<OptimiserMessage>().receiver;
         },
         kOptimiserRunningText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps one case's jobs and flags from causing the next
        // one's refusal.
        IntakeFixture f;
        // The queue starts with an entry, an edited index, a layout and a status text, so that a
        // refusal which cleared or replaced one of them would show up below. On an empty state
        // such a change would go unnoticed.
        f.state.designs = {named("kept", 3)};
        // A null source is a valid element: it stands for an entry that has nothing saved to
        // reopen. The vector still needs one element per design.
        f.state.design_sources = {nullptr};
        f.state.editing_index = 0;
        f.state.smart_layout = test::layout_with_length(100);
        f.window->set_nest_message("optimiser text");
        c.arrange(f);
        EXPECT_FALSE(f.add());
        EXPECT_EQ(f.queue_message(), c.message);
        EXPECT_EQ(f.status_message(), c.status_too ? std::string(c.message) : "optimiser text");
        ASSERT_EQ(f.state.designs.size(), 1u);
        EXPECT_EQ(f.state.designs[0].name, "kept");
        EXPECT_EQ(f.state.editing_index, std::optional<std::size_t>(0));
        EXPECT_TRUE(f.state.smart_layout);
    }
}

TEST_F(Intake, WindowClosingIsRefused)
{
    open_traced();
    // Only the context's weak pointer to the window is emptied. The window itself is alive and
    // passed separately, so the refusal can still be written to it and read back.
    DocumentContext orphan = ctx;
    orphan.app.window = std::weak_ptr<MainWindow>();
    EXPECT_FALSE(add_design_to_nest_queue(orphan, *window, state, false, true));
    EXPECT_EQ(queue_message(), kWindowClosingText);
    EXPECT_EQ(status_message(), kWindowClosingText);
    EXPECT_TRUE(state.designs.empty());
}

TEST_F(Intake, ExistingCutPathsPassWhateverTheCutType)
{
    open_traced();
    window->set_cut_type(0);
    EXPECT_TRUE(add()) << queue_message();
}

TEST_F(Intake, PreparationErrorIsShownInBothPlaces)
{
    // With a cut type but no cut line in the scene, the engine refuses the design.
    open_traced("/art/logo.png", false);
    EXPECT_FALSE(add());
    // Checked first because the next line builds its expectation from this text. If it were empty,
    // a queue message holding the bare prefix would pass.
    ASSERT_FALSE(status_message().empty());
    EXPECT_EQ(queue_message(), "Could not add design: " + status_message());
    EXPECT_TRUE(state.designs.empty());
}

TEST_F(Intake, UnwritablePdfIsReportedAndNothingIsQueued)
{
    open_source("/art/logo.png", 96);
    tracer::Scene scene = kl::testing::traced_job(100, 100);
    // The shape survives the preparation and fails only when the PDF is written, so this reaches
    // the last step that can fail before the entry is queued.
    scene.shapes.edit()[0].rings[0].start.x = std::nan(""); // the PDF writer refuses it
    set_output(scene);
    EXPECT_FALSE(add());
    EXPECT_EQ(queue_message(), kCaptureFailedText);
    // The queue message is a fixed text, while the writer's error goes to the document's status
    // and to the log. status() comes from the base fixture and is not the nest status line that
    // status_message() reads.
    EXPECT_TRUE(status().starts_with("Could not export PDF: ")) << status();
    EXPECT_TRUE(log_text().find("[export] smart-nest.pdf: ") != std::string::npos) << log_text();
    EXPECT_TRUE(state.designs.empty());
}

// The entry being edited is found through editing_index, and it is replaced only if the open file
// is the one it came from. Its position and its copies survive, and everything else comes from the
// new capture.
TEST_F(Intake, ReopenedDesignIsUpdatedInPlaceKeepingItsCopies)
{
    open_pdf_artwork("/art/other.pdf");
    ASSERT_TRUE(add());
    open_traced("/art/logo.png");
    ASSERT_TRUE(add());
    // Four copies differ from the 1 that a new entry gets, so a replacement that forgot to carry
    // the number over would be caught.
    state.designs[1].copies = 4;
    state.editing_index = 1;
    state.smart_layout = test::layout_with_length(100);
    // The selection is put on the other row on purpose: the update has to follow editing_index,
    // and then move the selection to the updated row.
    window->set_nest_selected_row(0);

    open_traced("/art//logo.png"); // the same file, its separators written another way
    ASSERT_TRUE(add());
    ASSERT_EQ(state.designs.size(), 2u);
    EXPECT_EQ(state.designs[1].copies, 4u);
    EXPECT_EQ(queue_message(), "Updated logo \u00b7 4 copies kept.");
    EXPECT_EQ(status_message(), "Design updated in the queue. Optimise again to arrange the new version.");
    EXPECT_EQ(state.editing_index, std::nullopt);
    EXPECT_EQ(window->get_nest_selected_row(), 1);
    EXPECT_EQ(str(window->get_nest_quantity_text()), "4");
    // The layout was made from the old version of the design, so it can't be kept after an update.
    EXPECT_FALSE(state.smart_layout);
    // The saved source is replaced together with the design, which is why it now holds the path as
    // it was last opened.
    EXPECT_EQ(state.design_sources[1]->source.path, "/art//logo.png");

    // The update above cleared the index. Without setting it again, this add would append a third
    // entry instead of testing the singular wording.
    state.designs[1].copies = 1;
    state.editing_index = 1;
    ASSERT_TRUE(add());
    EXPECT_EQ(queue_message(), "Updated logo \u00b7 1 copy kept.");
}

TEST_F(Intake, AnotherFileWhileEditingIsAddedAsNew)
{
    open_traced("/art/logo.png");
    ASSERT_TRUE(add());
    state.editing_index = 0;
    // The edited entry came from another file. Replacing it would lose a design the user didn't
    // open, so the add falls back to a new entry and says why.
    open_traced("/art/sticker.png");
    ASSERT_TRUE(add());
    ASSERT_EQ(state.designs.size(), 2u);
    EXPECT_EQ(queue_message(), "Added sticker \u00b7 50.0 \u00d7 25.0 mm \u00b7 1 copy. Set copies below, then "
                               "optimise. Added as a new design: the open file isn't the queued design you were "
                               "editing.");
    EXPECT_EQ(state.editing_index, std::nullopt);
    EXPECT_EQ(window->get_nest_selected_row(), 1);
}

TEST_F(Intake, AddingAsNewWhileEditingTheSameFile)
{
    open_traced("/art/logo.png");
    ASSERT_TRUE(add());
    state.editing_index = 0;
    // With update_if_editing false the same file is appended although it matches the edited entry.
    // The message has no explanation this time, since a new entry is what was asked for.
    ASSERT_TRUE(add(false, false));
    ASSERT_EQ(state.designs.size(), 2u);
    EXPECT_EQ(queue_message(), "Added logo \u00b7 50.0 \u00d7 25.0 mm \u00b7 1 copy. Set copies below, then optimise.");
    EXPECT_EQ(state.editing_index, std::nullopt);
}

TEST_F(Intake, EditingIndexPastTheQueueAddsANewEntry)
{
    open_traced("/art/logo.png");
    ASSERT_TRUE(add());
    // One entry is queued, so 5 points at nothing. The index has to be checked against the size
    // before it is used, and the add then counts as a new one.
    state.editing_index = 5;
    ASSERT_TRUE(add());
    EXPECT_EQ(state.designs.size(), 2u);
}

TEST_F(Intake, CutOnlyEntryStaysCutOnlyWhenUpdated)
{
    open_traced("/art/logo.png");
    ASSERT_TRUE(add(true));
    // Job 0 is Cut Only, as opposed to the -1 stored when no job was chosen. It is kept with the
    // entry, so a later update can tell what the entry was.
    EXPECT_EQ(state.design_sources[0]->settings.wizard_job, 0);
    EXPECT_TRUE(state.designs[0].scene.shapes.empty()); // the cut line alone

    // Updated from a printed job: still cut only, and the message says so.
    state.editing_index = 0;
    // The caller asks for a printed job here, but the entry's saved job wins. Otherwise an update
    // would quietly turn a cut-only entry into a printed one.
    ASSERT_TRUE(add(false));
    EXPECT_EQ(queue_message(), "Updated logo \u00b7 1 copy kept. It stays Cut Only (the cut line alone, no print). For "
                               "a printed copy, use Add as a new design instead.");
    EXPECT_EQ(state.design_sources[0]->settings.wizard_job, 0);
    EXPECT_TRUE(state.designs[0].scene.shapes.empty());

    // Updated from the Cut Only job itself: no note.
    state.editing_index = 0;
    ASSERT_TRUE(add(true));
    EXPECT_EQ(queue_message(), "Updated logo \u00b7 1 copy kept.");
}

TEST(AppendToNestQueue, FitNoteAgainstTheUsableWidth)
{
    // The media is 500 mm wide with 10 mm taken off each side, which leaves 480 mm, converted to
    // scene pixels. These numbers repeat the starting media, which the test leaves unchanged.
    const double usable = (500.0 - 10 - 10) * kPixelsPerMillimetre;
    struct Case {
        double width;
        double height;
        const char* note;
    };
    // The shorter side decides, since a design can be turned. 480 × 960 mm fits because 480 equals
    // the limit exactly, while the next double above the limit no longer does. In the third case
    // the height is the shorter side and is that one step too large.
    const Case cases[] = {
        {usable, usable * 2, " Set copies below, then optimise."},
        {std::nextafter(usable, 1e9), usable * 2, " This design needs wider media or resizing during preparation."},
        {usable * 2, std::nextafter(usable, 1e9), " This design needs wider media or resizing during preparation."},
        {10, 10, " Set copies below, then optimise."},
    };
    for (const Case& c : cases) {
        RecordingMainWindow window;
        SmartNestState state;
        tracer::NestDesign design = named("wide", 1);
        // The footprint drives the fit note, while the page size drives the size in the message.
        // They differ here so that a mix-up would show: 96 × 48 pixels reads 25.4 × 12.7 mm
        // whatever the footprint is.
        design.footprint = {{{{0, 0}, {c.width, 0}, {c.width, c.height}, {0, c.height}}}};
        design.scene.page_size = {96, 48};
        append_to_nest_queue(window, state, design, nullptr);
        EXPECT_EQ(window.get_nest_queue_message().toStdString(),
                  std::string("Added wide \u00b7 25.4 \u00d7 12.7 mm \u00b7 1 copy.") + c.note);
        // No source was passed, so there is nothing to reopen and the row can't be edited.
        EXPECT_FALSE(window.get_nest_row_editable());
    }
    // Without outline points the sides are not comparable numbers.
    RecordingMainWindow window;
    SmartNestState state;
    append_to_nest_queue(window, state, named("empty", 1), nullptr);
    EXPECT_TRUE(window.get_nest_queue_message().endsWith(" Set copies below, then optimise."));
}

TEST(AppendToNestQueue, TrimBoxGivesTheSize)
{
    RecordingMainWindow window;
    SmartNestState state;
    tracer::NestDesign design = named("trimmed", 1);
    design.scene.page_size = {500, 500};
    // The trim box is 106 - 10 = 96 by 68 - 20 = 48 pixels, which is 25.4 × 12.7 mm. The page of
    // 500 × 500 must not appear in the message.
    design.scene.trim_box = tracer::TrimBox{{10, 20}, {106, 68}};
    append_to_nest_queue(window, state, design, nullptr);
    EXPECT_TRUE(window.get_nest_queue_message().startsWith(QString::fromUtf8("Added trimmed \u00b7 25.4 \u00d7 12.7 mm")));
}

TEST(NestQueueSummary, CountsDesignsAndCopies)
{
    struct Case {
        std::vector<std::uint64_t> copies;
        const char* expected;
    };
    // Designs and copies take their singular or plural separately, as one design with 4 copies
    // shows. An empty queue gives an empty text, not a count of zero.
    const Case cases[] = {
        {{}, ""},
        {{1}, "Production queue: 1 design \u00b7 1 copy"},
        {{4}, "Production queue: 1 design \u00b7 4 copies"},
        {{1, 1}, "Production queue: 2 designs \u00b7 2 copies"},
        {{3, 5, 2}, "Production queue: 3 designs \u00b7 10 copies"},
    };
    for (const Case& c : cases) {
        SmartNestState state;
        for (std::uint64_t n : c.copies)
            state.designs.push_back(named("d", n));
        EXPECT_EQ(nest_queue_summary(state), c.expected);
    }
}

TEST(RefreshNestQueueList, SelectedCopiesAndEditedName)
{
    SmartNestState state;
    state.designs = {named("a", 2), named("b", 7)};
    // Only the second entry can be reopened, so the editable flag tells which row the refresh
    // really used.
    state.design_sources = {nullptr, std::make_shared<const QueuedDesignSource>()};
    state.editing_index = 1;
    struct Case {
        int selected;
        const char* copies;
        bool editable;
    };
    // A selected row outside the queue, on either side, falls back to the first row and not to the
    // nearest one: 5 gives the 2 copies of "a", not the 7 of "b".
    for (const Case& c : {Case{1, "7", true}, Case{5, "2", false}, Case{-3, "2", false}}) {
        RecordingMainWindow window;
        window.set_nest_selected_row(c.selected);
        refresh_nest_queue_list(window, state);
        EXPECT_EQ(window.get_nest_quantity_text().toStdString(), c.copies) << c.selected;
        EXPECT_EQ(window.get_nest_row_editable(), c.editable) << c.selected;
        // The edited name follows editing_index, so it stays "b" whichever row is selected.
        EXPECT_EQ(window.get_nest_editing_name_text().toStdString(), "b");
        EXPECT_EQ(window.get_nest_queue_rows().count(), 2);
        EXPECT_TRUE(window.get_nest_summary_rows().model()->value(1, "editing").toBool());
    }

    // An empty queue leaves the copies input alone; an edited index past the queue names nothing.
    SmartNestState empty;
    empty.editing_index = 0;
    RecordingMainWindow window;
    // Both texts start out filled, to tell a field that is left alone from one that is cleared.
    window.set_nest_quantity_text("9");
    window.set_nest_editing_name_text("old");
    refresh_nest_queue_list(window, empty);
    EXPECT_EQ(window.get_nest_quantity_text().toStdString(), "9");
    EXPECT_EQ(window.get_nest_editing_name_text().toStdString(), "");
    EXPECT_EQ(window.get_nest_queue_summary_text().toStdString(), "");
}

TEST(StopOptimisationForJobChange, StopsTheRunAndClearsEveryResult)
{
    RecordingMainWindow window;
    SmartNestState state;
    // The channel stays in a local variable so that its sender outlives the stop and can be asked
    // whether anyone still listens.
    auto channel = tracer::make_channel<OptimiserMessage>();
    state.optimiser_receiver = std::move(channel.receiver);
    state.stop_requested = std::make_shared<std::atomic<bool>>(false);
    state.optimiser_started = std::chrono::steady_clock::now();
    state.smart_layout = state.comparison_conventional = state.comparison_rectangular = test::layout_with_length(5);
    state.final_elapsed = 3;
    state.final_layouts_checked = 40;
    state.manual_adjustment = true;
    state.preview_cache.borrow_mut()->smart_preview_cache = Image{};
    window.set_nest_optimising(true);
    window.set_nest_comparison_text_1("1.00 mm");
    window.set_nest_savings_text_6("\u00a31 / month");
    window.set_nest_has_comparison(true);
    window.set_nest_layout_stale(true);
    window.set_nest_layout_rows(Rows::of_strings({"1 \u00b7 a \u00b7 0.0\u00b0"}));

    stop_optimisation_for_job_change(window, state);
    EXPECT_FALSE(state.optimiser_receiver);
    // The flag is shared with the running task, so it has to be raised and not merely dropped.
    // Otherwise the task would go on searching for a queue that has changed.
    EXPECT_TRUE(state.stop_requested->load());
    EXPECT_FALSE(channel.sender.receiver_alive()); // the task's messages go nowhere now
    EXPECT_FALSE(state.optimiser_started);
    EXPECT_FALSE(window.get_nest_optimising());
    EXPECT_EQ(window.get_nest_message().toStdString(), kJobChangedText);
    EXPECT_FALSE(state.smart_layout || state.comparison_conventional || state.comparison_rectangular);
    EXPECT_EQ(state.final_elapsed, 0);
    EXPECT_EQ(state.final_layouts_checked, 0u);
    EXPECT_FALSE(state.manual_adjustment);
    EXPECT_FALSE(state.preview_cache.borrow()->smart_preview_cache);
    EXPECT_EQ(window.get_nest_comparison_text_1(), "");
    EXPECT_EQ(window.get_nest_savings_text_6(), "");
    EXPECT_FALSE(window.get_nest_has_comparison());
    EXPECT_FALSE(window.get_nest_layout_stale());
    EXPECT_EQ(window.get_nest_usage_text().toStdString(), kNoLayoutUsageText);
    EXPECT_TRUE(window.get_nest_layout_rows().empty());

    // Without a running optimisation the status line stays.
    window.set_nest_message("Design captured independently. ");
    // This second call has no receiver to drop, which is the condition for leaving the message as
    // it is.
    stop_optimisation_for_job_change(window, state);
    EXPECT_EQ(window.get_nest_message().toStdString(), "Design captured independently. ");
}

} // namespace
} // namespace kl
