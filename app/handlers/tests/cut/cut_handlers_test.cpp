// The cut-line handlers raised through the window: the typed offset, the cut type,
// the straighten tool's cancel and side flag, the editor's history, internal-line
// removal and the ink picks, each followed by the right kind of refresh.
#include "handlers/cut_handlers.h"
#include "handlers/testing/handler_bench.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

using testing::HandlerBench;

// A comma counts as the decimal point, units and other letters are dropped, and the value is held
// within -50 to 50 and rounded to hundredths. Text that leaves no single number yields an empty
// optional.
TEST(ParseCutOffset, ReadsTheTypedMillimetres)
{
    struct Case {
        const char* text;
        std::optional<float> mm;
    };
    // Dropping letters joins the digits round them, so "1e3" reads as 13 and not 1000. Halves
    // round away from zero: 0.005 gives 0.01 and -0.005 gives -0.01. The run of nines is refused
    // rather than held to 50 as 75 is.
    const Case cases[] = {
        {"2,5 mm", 2.5f},  {"-1.5", -1.5f},  {"75", 50.0f},      {"-75mm", -50.0f}, {"-0.004", 0.0f},
        {"1e3", 13.0f},    {" 3 ", 3.0f},    {"+2", 2.0f},       {".5", 0.5f},      {"1.234", 1.23f},
        {"0.005", 0.01f},  {"-0.005", -0.01f}, {"mm", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt},
        {"-", std::nullopt}, {".", std::nullopt}, {"--1", std::nullopt}, {"1-2", std::nullopt},
        {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto mm = parse_cut_offset(c.text);
        ASSERT_EQ(mm.has_value(), c.mm.has_value());
        if (mm) {
            EXPECT_FLOAT_EQ(*mm, *c.mm);
            // -0.004 rounds to zero, and EXPECT_FLOAT_EQ takes -0 and 0 as equal, so the sign
            // needs its own check.
            EXPECT_FALSE(std::signbit(*mm) && *mm == 0) << "negative zero";
        }
    }
}

// The two scene steps are replaced with counters, so a test sees which of them a handler asked for
// without a scene being built.
class CutHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& steps = *bench.ctx.doc.steps;
        steps.rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        steps.refresh_view = [this](const DocumentContext&) { ++refreshes; };
        install_cut_handlers(*bench.window, bench.ctx);
    }
    // The document, borrowed until release().
    DocumentState& doc()
    {
        // The borrow is opened on first use and kept in doc_ref, so the returned reference stays
        // good across statements. Handlers work on the same document; call release() before
        // raising one.
        if (!doc_ref)
            doc_ref.emplace(*bench.ctx.doc.document);
        return **doc_ref;
    }
    void release() { doc_ref.reset(); }

    HandlerBench bench;
    // Declared after bench so that it is destroyed first: a borrow still open when a test ends is
    // given back while the document exists.
    std::optional<SharedCell<DocumentState>::RefMut> doc_ref;
    int rebuilds = 0;
    int refreshes = 0;
};

TEST_F(CutHandlers, TypedOffsetSetsTheFieldOrExplainsAndRefreshesEitherWay)
{
    bench.window->set_cut_offset_mm(1.0f);
    bench.window->invoke_on_cut_offset_entered(QStringLiteral("2,5 mm"));
    EXPECT_FLOAT_EQ(bench.window->get_cut_offset_mm(), 2.5f);
    EXPECT_EQ(refreshes, 1);
    // No digits are left once the letters are dropped, so the field keeps 2.5 and the status
    // explains, but the view is refreshed all the same.
    bench.window->invoke_on_cut_offset_entered(QStringLiteral("two"));
    EXPECT_FLOAT_EQ(bench.window->get_cut_offset_mm(), 2.5f);
    EXPECT_EQ(bench.last_status(), "Enter an offset in millimetres, e.g. 2 or -1.5.");
    EXPECT_TRUE(bench.log().empty());
    EXPECT_EQ(refreshes, 2);
}

TEST_F(CutHandlers, CutTypeSwitchesTheCutAndItsEditor)
{
    struct Case {
        int type;
        bool enabled;
        bool editing;
    };
    for (const Case c : {Case{0, false, false}, Case{1, true, true}, Case{2, true, true}}) {
        SCOPED_TRACE(c.type);
        // The flag starts at the opposite of the expected value, so passing needs a write. Editing
        // starts on, so type 0 must turn it off and types 1 and 2 must leave it on.
        bench.window->set_cut_enabled(!c.enabled);
        bench.window->set_cut_editing(true);
        bench.window->invoke_on_cut_type_changed(c.type);
        EXPECT_EQ(bench.window->get_cut_enabled(), c.enabled);
        EXPECT_EQ(bench.window->get_cut_editing(), c.editing);
    }
    EXPECT_EQ(refreshes, 3);
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(CutHandlers, VectorArtworkWithContentIsRebuiltEverythingElseRefreshed)
{
    auto empty = std::make_shared<tracer::import::ImportedArtwork>();
    auto drawn = std::make_shared<tracer::import::ImportedArtwork>();
    drawn->objects.resize(1);
    struct Case {
        std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
        int rebuilds, refreshes;
    };
    // Missing artwork and artwork without objects both count as no content; one object is enough
    // to turn the refresh into a rebuild. One of the two steps runs, not both.
    for (const Case& c : {Case{nullptr, 0, 1}, Case{empty, 0, 1}, Case{drawn, 1, 0}}) {
        doc().artwork = c.artwork;
        release();
        rebuilds = refreshes = 0;
        bench.window->invoke_on_cut_option_changed();
        EXPECT_EQ(rebuilds, c.rebuilds);
        EXPECT_EQ(refreshes, c.refreshes);
        rebuilds = refreshes = 0;
        bench.window->invoke_on_cut_type_changed(1);
        EXPECT_EQ(rebuilds, c.rebuilds);
        EXPECT_EQ(refreshes, c.refreshes);
    }
}

TEST_F(CutHandlers, CancelDropsTheFirstPointThenTheSelection)
{
    doc().straighten.stage = StraightenState::Stage::first_point;
    doc().straighten.first = tracer::PathPosition{};
    doc().straighten.direction = true;
    doc().cut_editor.selected = {3};
    release();
    // The first cancel has a half-made straighten to drop, so it idles the tool and forgets the
    // point but leaves the selection and the side flag. The second finds the tool idle and clears
    // the selection.
    bench.window->invoke_on_cancel_cut_tool();
    EXPECT_EQ(doc().straighten.stage, StraightenState::Stage::idle);
    EXPECT_FALSE(doc().straighten.first);
    EXPECT_TRUE(doc().straighten.direction);
    EXPECT_EQ(doc().cut_editor.selected, std::set<std::uint64_t>{3});
    release();
    bench.window->invoke_on_cancel_cut_tool();
    EXPECT_TRUE(doc().cut_editor.selected.empty());
    release();
    EXPECT_EQ(refreshes, 2);
}

TEST_F(CutHandlers, TheSideFlagFlipsOnlyWhileTheToolIsInUse)
{
    // With the tool idle the flag stays false, yet the view is refreshed; two calls therefore
    // count two refreshes though one of them flipped the flag.
    bench.window->invoke_on_toggle_cut_tool_option();
    EXPECT_FALSE(doc().straighten.direction);
    doc().straighten.stage = StraightenState::Stage::section_chosen;
    release();
    bench.window->invoke_on_toggle_cut_tool_option();
    EXPECT_TRUE(doc().straighten.direction);
    release();
    EXPECT_EQ(refreshes, 2);
}

TEST_F(CutHandlers, UndoAndRedoMoveWholeSnapshotsAndIdleTheTool)
{
    tracer::CutEditState& editor = doc().cut_editor;
    editor.removed = {1};
    // The snapshot is taken before the change, so it holds {1}. Undo returns to it and puts the
    // {1, 2} state on the redo list.
    tracer::push_cut_edit_undo(editor);
    editor.removed = {1, 2};
    editor.selected = {2};
    doc().straighten.stage = StraightenState::Stage::first_point;
    release();

    bench.window->invoke_on_undo_cut_edit();
    EXPECT_EQ(doc().cut_editor.removed, (std::set<std::uint64_t>{1}));
    EXPECT_TRUE(doc().cut_editor.selected.empty());
    EXPECT_EQ(doc().cut_editor.redo.size(), 1u);
    EXPECT_EQ(doc().straighten.stage, StraightenState::Stage::idle);
    release();
    EXPECT_EQ(refreshes, 1);

    bench.window->invoke_on_undo_cut_edit(); // empty history: nothing at all
    EXPECT_EQ(refreshes, 1);
    bench.window->invoke_on_redo_cut_edit();
    EXPECT_EQ(doc().cut_editor.removed, (std::set<std::uint64_t>{1, 2}));
    release();
    // The redo list is used up, so this call changes nothing and the count stays at 2: one undo
    // and one redo.
    bench.window->invoke_on_redo_cut_edit();
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(bench.window->writes("status_text").isEmpty());
}

TEST_F(CutHandlers, DeleteRefreshesOnlyWhenItRemovedSomething)
{
    doc().cut_editor.selected = {};
    doc().straighten.stage = StraightenState::Stage::first_point;
    release();
    // With nothing selected the handler leaves even a half-made straighten alone; idling the tool
    // belongs to a deletion that takes place.
    bench.window->invoke_on_delete_cut_section();
    EXPECT_EQ(doc().straighten.stage, StraightenState::Stage::first_point);
    doc().cut_editor.selected = {4};
    release();
    EXPECT_EQ(refreshes, 0);
    bench.window->invoke_on_delete_cut_section();
    EXPECT_EQ(doc().cut_editor.removed, std::set<std::uint64_t>{4});
    EXPECT_EQ(doc().straighten.stage, StraightenState::Stage::idle);
    release();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(CutHandlers, RemovingInternalLinesTwiceReportsTheCountThenNone)
{
    doc().cut_path_entries.resize(4);
    doc().cut_path_entries[1].kind = tracer::kCutInternal;
    doc().cut_path_entries[3].kind = tracer::kCutInternal;
    release();
    bench.window->invoke_on_remove_internal_cut_lines();
    EXPECT_EQ(doc().cut_editor.removed, (std::set<std::uint64_t>{1, 3}));
    EXPECT_EQ(doc().cut_editor.undo.size(), 1u);
    release();
    EXPECT_EQ(bench.last_status(), "Removed 2 internal cut line(s). Ctrl+Z to undo.");
    EXPECT_EQ(refreshes, 1);
    // Both lines are already in removed, so none is left to count. This call must not add an undo
    // step either: it would hold {1, 3}, and the undo below would not reach the empty set.
    bench.window->invoke_on_remove_internal_cut_lines();
    EXPECT_EQ(bench.last_status(), "No internal cut lines to remove.");
    EXPECT_EQ(refreshes, 1);
    // The removal is one undoable edit.
    bench.window->invoke_on_undo_cut_edit();
    EXPECT_TRUE(doc().cut_editor.removed.empty());
    release();
}

TEST_F(CutHandlers, BleedChangesDropTheSelectionAndTheTool)
{
    doc().cut_editor.selected = {1};
    doc().straighten.stage = StraightenState::Stage::section_chosen;
    release();
    bench.window->invoke_on_bleed_option_changed();
    EXPECT_TRUE(doc().cut_editor.selected.empty());
    EXPECT_EQ(doc().straighten.stage, StraightenState::Stage::idle);
    release();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(CutHandlers, ClearInkPicksEmptiesOnlyTheNamedInk)
{
    struct Case {
        int ink;
        bool white_left, gloss_left;
    };
    // Ink 0 is white and 1 is gloss. Numbers outside these two, 2 and -1 here, empty neither list
    // but still refresh.
    for (const Case c : {Case{0, false, true}, Case{1, true, false}, Case{2, true, true}, Case{-1, true, true}}) {
        SCOPED_TRACE(c.ink);
        {
            auto state = bench.ctx.doc.app.state->borrow_mut();
            state->ink_picks[0] = {ShapePick{{1, 1}, false}};
            state->ink_picks[1] = {ShapePick{{2, 2}, false}};
        }
        const int before = refreshes;
        bench.window->invoke_on_clear_ink_picks(c.ink);
        const auto state = bench.ctx.doc.app.state->borrow();
        EXPECT_EQ(!state->ink_picks[0].empty(), c.white_left);
        EXPECT_EQ(!state->ink_picks[1].empty(), c.gloss_left);
        EXPECT_EQ(refreshes, before + 1);
    }
}

TEST_F(CutHandlers, WithoutTheWindowTheOffsetIsNotWrittenButThePreviewRefreshes)
{
    auto keep = bench.window;
    HandlerContext orphan = bench.ctx;
    // orphan is a copy, so bench.ctx keeps its window while the new handlers have none. Installing
    // again replaces the handlers from SetUp: two calls count two refreshes, not four.
    orphan.doc.app.window.reset();
    install_cut_handlers(*keep, orphan);
    keep->set_cut_offset_mm(1.0f);
    // "3" is a valid offset, so the field staying at 1.0 comes from the missing window and not
    // from a refusal.
    keep->invoke_on_cut_offset_entered(QStringLiteral("3"));
    keep->invoke_on_cut_type_changed(0);
    EXPECT_FLOAT_EQ(keep->get_cut_offset_mm(), 1.0f);
    EXPECT_EQ(keep->writes("cut_enabled").size(), 0);
    EXPECT_EQ(refreshes, 2);
}

} // namespace
} // namespace kl
