// The production queue and roll settings as the Varov Azar workspace drives them:
// adding from Advanced and Wizard mode, removing with the edited entry followed,
// copy counts and their refusals, and committed, typed and refused media changes
// with what is saved.
#include "handlers/nest_test_bench.h"

#include "app/media.h"
#include "smartnest/production_queue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kl {
namespace {

using testing::NestBench;

// Reads the whole file as raw bytes, so two reads compare equal only when not a byte differs. A
// file that can't be opened gives an empty string.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// googletest builds a new fixture for each test, so the queue, window and log in the bench start
// fresh each time. A test that needs a fresh start for each table row makes its own local bench
// instead.
class NestQueue : public ::testing::Test {
protected:
    // Three queued designs a, b, c with 1, 2 and 3 copies; b has a snapshot.
    void queue_three()
    {
        // Designs and sources are parallel lists: entry i of one belongs to entry i of the other.
        // Both are pushed in the same pass, a null source included, because leaving one out would
        // shift the later rows.
        auto state = bench.nest->borrow_mut();
        for (std::uint64_t i = 0; i < 3; ++i) {
            tracer::NestDesign design;
            // For i = 1 this gives the name "b" and 2 copies. The copy counts all differ, so a
            // test reading a count also learns which row it came from.
            design.name = std::string(1, char('a' + i));
            design.copies = i + 1;
            state->designs.push_back(std::move(design));
            // A null source stands for a row without a snapshot. Rows a and c get one, which is
            // what makes them not editable in the selection test.
            state->design_sources.push_back(i == 1 ? std::make_shared<const QueuedDesignSource>() : nullptr);
        }
    }
    // A run in progress and a layout on show.
    void run_with_layout()
    {
        // Fills the queue only when it is empty, so a test may call queue_three first, or not at
        // all, and have three designs either way.
        if (bench.nest->borrow()->designs.empty())
            queue_three();
        // The temporary borrow ends with this statement, so it doesn't overlap the named one taken
        // on the next line.
        bench.nest->borrow_mut()->smart_layout = testing::named_layout("shown", 900);
        auto state = bench.nest->borrow_mut();
        // A failing ASSERT returns from this helper only; the calling test would carry on. Tests
        // that depend on the run therefore look at its state themselves.
        ASSERT_TRUE(start_nest_optimisation(*bench.window, *state, bench.ctx, bench.options));
    }
    // Names in queue order, so comparing the result checks both which designs are left and how
    // they are arranged.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& d : bench.nest->borrow()->designs)
            out.push_back(d.name);
        return out;
    }
    // at() throws for a row that isn't there, which googletest reports as a failure.
    std::uint64_t copies(std::size_t i) const { return bench.nest->borrow()->designs.at(i).copies; }

    NestBench bench;
};

// The parser takes the text, the unit and the value now stored, and needs no window or queue, so a
// plain TEST is enough.
TEST(ParseMediaLength, TrimsKeepsUnchangedValuesAndConvertsInches)
{
    // The stored value matters because the field shows a rounded text. 500 mm is shown as
    // 19.68503937 inches, and converting that back gives about 499.999999998. Text that still
    // matches what is shown must return the stored 500, while the edited 19.685 is converted and
    // gives 499.999.
    struct Case {
        std::string text;
        bool inches;
        double current;
        // No value means the text must be refused.
        std::optional<double> expected;
    } cases[] = {
        {" 762 ", false, 500, 762},
        {"19.68503937", true, 500, 500},        // shown as it is stored: the exact value stays
        {"  19.68503937\t", true, 500, 500},
        {"19.685", true, 500, 19.685 * 25.4},  // edited in inches
        {"2", true, 10, 50.8},
        {"+5", false, 10, 5},
        {"1e1", false, 10, 10},
        {"", false, 10, std::nullopt},
        {"12a", false, 10, std::nullopt},
        {"mm", false, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_media_length(c.text, c.inches, c.current);
        if (!c.expected) {
            // ASSERT rather than EXPECT: an error can be read only from a failed result, just as
            // the value below can be read only from a good one.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), "Enter valid media dimensions.");
        } else {
            ASSERT_TRUE(parsed) << c.text;
            // The comparison allows a few units in the last place, far less than the 0.000000002
            // mm that a round trip through the shown inches would lose, so the rows that keep 500
            // fail if the text is converted.
            EXPECT_DOUBLE_EQ(*parsed, *c.expected) << c.text;
        }
    }
}

TEST_F(NestQueue, QuantityFromOneTo150IsAppliedAndEverythingElseRefused)
{
    queue_three();
    // Blanks around the number and a leading plus are accepted. Refused are the neighbours of the
    // range, 0 and 151, a plus with no digits, a decimal point even in "7.0", and a number too
    // long for 64 bits, which must not wrap round into the range.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> applied;
    } cases[] = {
        {"150", 150}, {" 7 ", 7}, {"+7", 7}, {"1", 1},
        {"151", std::nullopt}, {"0", std::nullopt}, {"-3", std::nullopt}, {"+", std::nullopt},
        {"12a", std::nullopt}, {"", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"7.0", std::nullopt},
    };
    // Row 1 is b. It stays selected for the whole table, so only the text decides the outcome.
    bench.window->set_nest_selected_row(1);
    for (const Case& c : cases) {
        // Every case starts from 2 copies, a number none of the accepted texts gives. An accepted
        // entry is then a visible change, and a refused one is seen to leave the 2 alone.
        bench.nest->borrow_mut()->designs[1].copies = 2;
        // Overwrites the message of the case before, so a refusal has to write its own.
        bench.window->set_nest_message("before");
        bench.window->set_nest_quantity_text(c.text);
        bench.window->invoke_on_nest_apply_copies();
        if (c.applied) {
            EXPECT_EQ(copies(1), *c.applied) << c.text;
            // The field is rewritten from the stored number: " 7 " and "+7" both come back as "7".
            EXPECT_EQ(bench.window->get_nest_quantity_text().toStdString(), std::to_string(*c.applied)) << c.text;
        } else {
            EXPECT_EQ(copies(1), 2u) << c.text;
            EXPECT_EQ(bench.message(), "Select a design and enter a quantity from 1 to 150.") << c.text;
        }
    }
}

// With three designs the valid rows are 0 to 2. -1 means nothing is selected and 3 is the first
// row past the end.
TEST_F(NestQueue, QuantityWithoutASelectedRowIsRefused)
{
    queue_three();
    for (int row : {-1, 3}) {
        bench.window->set_nest_selected_row(row);
        bench.window->set_nest_quantity_text("5");
        bench.window->invoke_on_nest_apply_copies();
        EXPECT_EQ(bench.message(), "Select a design and enter a quantity from 1 to 150.");
    }
    // Row -1 must not fall back to the first design, as it does when the selection changes: a
    // would then have 5 copies.
    EXPECT_EQ(copies(0), 1u);
}

// Design a already has 1 copy, so applying "1" alters no number. It is still treated as a changed
// job: the run ends and the layout goes, with no comparison of old and new counts to prevent it.
TEST_F(NestQueue, TheSameQuantityAgainStillStopsTheRunAndClearsTheLayouts)
{
    queue_three();
    run_with_layout();
    // Taken before the change, so the flag this run was started with can still be read once the
    // run is gone from the state.
    const auto stop = bench.nest->borrow()->stop_requested;
    bench.window->set_nest_selected_row(0);
    bench.window->set_nest_quantity_text("1");
    bench.window->invoke_on_nest_apply_copies();
    EXPECT_FALSE(bench.running());
    // The run must also be told to stop through its flag; clearing the state alone would leave the
    // work going.
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(bench.nest->borrow()->smart_layout);
    EXPECT_FALSE(bench.window->get_nest_optimising());
    EXPECT_EQ(bench.message(), "The job changed, so the running optimisation was stopped. Optimise again.");
}

// The edited entry is remembered by its index, so each removal has to correct that index or the
// next save would replace the wrong design.
TEST_F(NestQueue, RemovingFollowsTheEditedEntry)
{
    // Entry 1 is edited in every case. Removing 0 moves b from index 1 to 0, removing 1 takes the
    // edited entry away and leaves no index, and removing 2 changes nothing before b, so 1 stays.
    struct Case {
        int removed;
        std::optional<std::size_t> edited_after;
        std::vector<std::string> left;
    } cases[] = {
        {0, 0, {"b", "c"}},            // an entry before the edited one: the marker moves down
        {1, std::nullopt, {"a", "c"}}, // the edited entry itself: editing ends
        {2, 1, {"a", "b"}},            // a later entry: the marker stays
    };
    for (const Case& c : cases) {
        // Each case needs the full queue of three again, hence a bench of its own.
        NestBench b;
        {
            // The inner block gives the borrow back before the remove callback runs and needs the
            // state for itself.
            auto state = b.nest->borrow_mut();
            for (char n : std::string("abc")) {
                tracer::NestDesign d;
                d.name = std::string(1, n);
                state->designs.push_back(d);
                state->design_sources.push_back(std::make_shared<const QueuedDesignSource>());
            }
            state->editing_index = 1;
        }
        b.window->set_nest_selected_row(c.removed);
        b.window->invoke_on_nest_queue_remove();
        const auto state = b.nest->borrow();
        std::vector<std::string> left;
        for (const auto& d : state->designs)
            left.push_back(d.name);
        EXPECT_EQ(left, c.left) << c.removed;
        // The source must be removed along with its design, or the rows after it would reopen
        // another design's snapshot.
        EXPECT_EQ(state->design_sources.size(), state->designs.size());
        EXPECT_EQ(state->editing_index, c.edited_after) << c.removed;
        // The selection goes to the first row after each of these removals, whichever row was
        // taken out.
        EXPECT_EQ(b.window->get_nest_selected_row(), 0);
    }
}

// Nothing selected, the first row past the end and a row far beyond it all leave the queue whole.
// A negative row isn't taken for the first one here, so a can't be removed by accident.
TEST_F(NestQueue, RemovingWithoutAValidRowDoesNothing)
{
    queue_three();
    for (int row : {-1, 3, 40}) {
        bench.window->set_nest_selected_row(row);
        bench.window->invoke_on_nest_queue_remove();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

// Row c has 3 copies and no snapshot, so it shows "3" and can't be edited. Row -4 shows the "1" of
// a. Row b has the one snapshot and is the one that can be edited.
TEST_F(NestQueue, SelectionShowsTheRowsCopiesANegativeRowCountingAsTheFirst)
{
    queue_three();
    bench.window->set_nest_selected_row(2);
    bench.window->invoke_on_nest_selection_changed();
    EXPECT_EQ(bench.window->get_nest_quantity_text(), "3");
    EXPECT_FALSE(bench.window->get_nest_row_editable());
    // Unlike applying copies or removing, showing a selection changes nothing in the queue, and a
    // negative row is read as row 0.
    bench.window->set_nest_selected_row(-4);
    bench.window->invoke_on_nest_selection_changed();
    EXPECT_EQ(bench.window->get_nest_quantity_text(), "1");
    bench.window->set_nest_selected_row(1);
    bench.window->invoke_on_nest_selection_changed();
    EXPECT_TRUE(bench.window->get_nest_row_editable());
}

// Both callbacks end the editing, but only New Job goes on to close the document and the
// workspace. The queue outlives both.
TEST_F(NestQueue, StopEditingAndNewJobEndTheEditingNewJobAlsoClosesTheDocument)
{
    queue_three();
    bench.nest->borrow_mut()->editing_index = 1;
    bench.window->invoke_on_nest_stop_editing();
    EXPECT_FALSE(bench.nest->borrow()->editing_index);
    EXPECT_EQ(bench.window->get_nest_editing_name_text(), "");

    // Gives New Job a document to close; without one, the check for a missing source image would
    // prove nothing.
    bench.open_traced_document();
    // Set again because Stop Editing has just cleared it.
    bench.nest->borrow_mut()->editing_index = 1;
    bench.window->set_nest_open(true);
    bench.window->invoke_on_nest_new_job();
    EXPECT_FALSE(bench.nest->borrow()->editing_index);
    EXPECT_FALSE(bench.window->get_nest_open());
    EXPECT_FALSE(bench.ctx.doc.drawings->borrow()->source_image);
    EXPECT_EQ(names().size(), 3u); // the queue stays
}

// The job type alone doesn't make a design cut only. The first case has job 0 with the Wizard off
// and must still be queued with its printed shapes.
TEST_F(NestQueue, AddingTakesCutOnlyFromTheWizardsCutOnlyJobAlone)
{
    // Only the Wizard together with job 0 gives a cut-only design; with job 1 the Wizard queues
    // the print as well.
    struct Case {
        bool wizard;
        int job;
        bool cut_only;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, 1, false}};
    for (const Case& c : cases) {
        // A new bench keeps each case to a single queued design, so entry 0 is the one just added.
        NestBench b;
        b.open_traced_document();
        b.window->set_wizard_mode(c.wizard);
        b.window->set_wizard_job_type(c.job);
        b.window->invoke_on_nest_queue_add();
        const auto state = b.nest->borrow();
        // Must hold before designs[0] is read. On failure the queue's own message tells why the
        // add was refused.
        ASSERT_EQ(state->designs.size(), 1u) << b.window->get_nest_queue_message().toStdString();
        // A Cut Only design has its cut line and nothing printed.
        EXPECT_EQ(state->designs[0].scene.shapes.empty(), c.cut_only) << c.wizard << " " << c.job;
    }
}

// The two callbacks differ only while an entry is being edited: nest_queue_change appends a second
// design, and nest_queue_add replaces the edited one. The count goes 1, 2 and then stays at 2.
TEST_F(NestQueue, AddAsNewKeepsTheEditedEntryAndAppends)
{
    bench.open_traced_document();
    bench.window->set_wizard_mode(false);
    bench.window->invoke_on_nest_queue_add();
    // Sets the marker directly instead of reopening the design, so the document stays as it was
    // queued.
    bench.nest->borrow_mut()->editing_index = 0;
    bench.window->invoke_on_nest_queue_change();
    EXPECT_EQ(names().size(), 2u);
    // Set once more so that the add below has an edited entry, whatever the append did to the
    // marker.
    bench.nest->borrow_mut()->editing_index = 0;
    bench.window->invoke_on_nest_queue_add(); // the same file: the entry is replaced
    EXPECT_EQ(names().size(), 2u);
    EXPECT_EQ(bench.message(), "Design updated in the queue. Optimise again to arrange the new version.");
}

// The Wizard's add does more than the queue's own: once the design is in, it opens the workspace
// and clears the notice left from before.
TEST_F(NestQueue, AWizardAddOpensTheWorkspace)
{
    bench.open_traced_document();
    bench.window->set_wizard_mode(true);
    // With no job chosen the Wizard's check would end the add before it reaches the queue.
    bench.window->set_wizard_job_type(1);
    bench.window->set_document_notice("old notice");
    bench.window->invoke_on_nest_add_current_design();
    ASSERT_EQ(names().size(), 1u) << bench.window->get_nest_queue_message().toStdString();
    EXPECT_TRUE(bench.window->get_nest_open());
    EXPECT_EQ(bench.window->get_document_notice(), "");
}

TEST_F(NestQueue, AWizardAddThatIsRefusedGoesToTheNoticeStatusAndLog)
{
    bench.open_traced_document();
    bench.window->set_wizard_mode(true);
    bench.window->set_wizard_job_type(1);
    // Also fills the queue with three designs, so the count of 3 below means that nothing was
    // added.
    run_with_layout(); // the queue can't change while the optimiser runs
    bench.window->invoke_on_nest_add_current_design();
    // The workspace stays closed after a refusal, so a message shown only there would go unseen.
    // The same text is therefore expected in all three other places.
    const std::string refusal = "Stop or wait for the optimiser before changing the queue.";
    EXPECT_EQ(names().size(), 3u);
    EXPECT_FALSE(bench.window->get_nest_open());
    EXPECT_EQ(bench.window->get_document_notice().toStdString(), refusal);
    EXPECT_EQ(bench.last_status(), refusal);
    EXPECT_EQ(bench.last_log(), refusal);
}

// No job type is set here, so the add ends at the check, before the queue is asked. The notice
// keeps its text, because only an add that gets further touches it; the reason goes to the status.
TEST_F(NestQueue, AWizardAddWithoutAChosenJobStopsAtTheWizardsCheck)
{
    bench.open_traced_document();
    bench.window->set_wizard_mode(true);
    bench.window->set_document_notice("kept");
    bench.window->invoke_on_nest_add_current_design();
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(bench.window->get_document_notice(), "kept");
    EXPECT_EQ(bench.last_status(), "Choose a job and check the outline in Prepare before exporting.");
}

// ---- media ----

class NestMedia : public NestQueue {
protected:
    // A media change reads the window's fields. Filling them from the stored media first means
    // that a test which edits one field leaves the others at valid, unchanged values.
    void SetUp() override { show_media_preferences(bench.nest->borrow()->media, *bench.window); }
    // Returns a copy, so a value taken before a change can be compared with the one after it.
    Media media() const { return bench.nest->borrow()->media; }
    std::filesystem::path saved_file() const { return media_preferences_path(bench.env); }
};

// The callback's number tells what happened: these tests pass 0 for the units, 1 for a preset, 2
// for a committed entry and 3 while the user is typing.
TEST_F(NestMedia, ACommittedEntryIsStoredShownAndSaved)
{
    bench.window->set_nest_width_text("762");
    bench.window->set_nest_left_margin_text(" 12 ");
    bench.window->invoke_on_nest_media_changed(2);
    EXPECT_EQ(media().width, 762);
    EXPECT_EQ(media().left, 12);
    // The field is written back from the stored number, which drops the blanks around 12.
    EXPECT_EQ(bench.window->get_nest_left_margin_text(), "12");
    // 762 less the left margin of 12 and the right margin, still at its default of 10, leaves 740.
    EXPECT_EQ(bench.window->get_nest_usable_width_text(), "Usable width: 740 mm");
    // Reading the file back through the parser checks that what was saved gives the same media,
    // without tying the test to the file's layout.
    EXPECT_EQ(parse_media_preferences(read_text(saved_file())).value(), media());
}

// Selectors outside the list are brought to its ends: -2 becomes 0 and 9 becomes 4.
TEST_F(NestMedia, PresetsSetTheirWidthsANegativeValueSelectingTheFirstAndCustomKeepingTheWidth)
{
    // The order matters, since each case starts from the roll the case before it left. The two
    // custom cases come after a 500 mm one, so 500 there means the width was kept.
    struct Case {
        int selector;
        std::uint64_t preset;
        double width;
    } cases[] = {{1, 1, 762}, {2, 2, 1370}, {3, 3, 1625}, {0, 0, 500}, {-2, 0, 500}, {4, 4, 500}, {9, 4, 500}};
    for (const Case& c : cases) {
        bench.window->set_nest_media_preset(c.selector);
        bench.window->invoke_on_nest_media_changed(1);
        EXPECT_EQ(media().preset, c.preset) << c.selector;
        EXPECT_EQ(media().width, c.width) << c.selector;
        // The corrected selector goes back to the window too, so 9 is shown as 4.
        EXPECT_EQ(bench.window->get_nest_media_preset(), int(c.preset)) << c.selector;
    }
}

TEST_F(NestMedia, APresetNarrowerThanTheMarginsRestoresThePreviousRoll)
{
    // The widest preset goes first because margins of 250 each need a roll wider than 500; on 1625
    // they leave 1125 mm.
    bench.window->set_nest_media_preset(3);
    bench.window->invoke_on_nest_media_changed(1);
    bench.window->set_nest_left_margin_text("250");
    bench.window->set_nest_right_margin_text("250");
    bench.window->invoke_on_nest_media_changed(2);
    ASSERT_EQ(media().left, 250);
    // The file as the last accepted change left it. The refused preset below must not write to it.
    const std::string saved = read_text(saved_file());

    // Preset 0 is 500 mm wide, exactly the 250 + 250 of the margins, so no usable width is left
    // and the roll is refused.
    bench.window->set_nest_media_preset(0);
    bench.window->invoke_on_nest_media_changed(1);
    EXPECT_EQ(bench.message(), "Selected roll is narrower than its margins.");
    EXPECT_EQ(media().preset, 3u);
    EXPECT_EQ(media().width, 1625);
    // The state never took the new preset, but the selector in the window already shows it and has
    // to be set back.
    EXPECT_EQ(bench.window->get_nest_media_preset(), 3);
    EXPECT_EQ(bench.window->get_nest_width_text(), "1625");
    EXPECT_EQ(read_text(saved_file()), saved);
}

// A switch of units only changes how lengths are shown. A value whose field wasn't edited has to
// stay as stored and must not be read back from its rounded text.
TEST_F(NestMedia, SwitchingUnitsWithoutEditingKeepsEveryMillimetreValueExactly)
{
    {
        auto state = bench.nest->borrow_mut();
        // Long fractions, so that a trip through the displayed text has digits to lose.
        state->media.width = 1000.123456789;
        state->media.gap = 2.0000001;
    }
    // SetUp filled the fields from the earlier media. Without this second call their old texts
    // would count as edits and replace the values just set.
    show_media_preferences(media(), *bench.window);
    const Media before = media();
    // To inches, back to millimetres and to inches again, so that an error which builds up with
    // each switch is caught. The comparisons below are exact, with no tolerance.
    for (int units : {1, 0, 1}) {
        bench.window->set_nest_units(units);
        bench.window->invoke_on_nest_media_changed(0);
        ASSERT_EQ(media().inches, units == 1);
        EXPECT_EQ(media().width, before.width);
        EXPECT_EQ(media().gap, before.gap);
        EXPECT_EQ(media().left, before.left);
    }
    // The last switch was to inches, so the field shows the width in inches.
    EXPECT_EQ(bench.window->get_nest_width_text().toStdString(), format_length(before.width, true));
}

// Units, preset and spacing change together, but one unreadable field refuses them all. The
// selectors go back to the stored media, and no file is written.
TEST_F(NestMedia, ACommittedEntryThatIsNoNumberResetsTheSelectorsAndChangesNothing)
{
    bench.window->set_nest_units(1);
    bench.window->set_nest_media_preset(2);
    bench.window->set_nest_spacing_text("two");
    bench.window->invoke_on_nest_media_changed(0);
    EXPECT_EQ(bench.message(), "Enter valid media dimensions.");
    EXPECT_EQ(bench.window->get_nest_units(), 0);
    EXPECT_EQ(bench.window->get_nest_media_preset(), 0);
    EXPECT_EQ(media(), Media{});
    EXPECT_FALSE(std::filesystem::exists(saved_file()));

    // 600 reads as a number, so it passes the first check and fails the second: spacing that large
    // doesn't fit the default 500 mm roll. The two refusals have different messages.
    bench.window->set_nest_spacing_text("600");
    bench.window->invoke_on_nest_media_changed(2);
    EXPECT_EQ(bench.message(), "Check width, left/right margins, end margins and spacing.");
    EXPECT_EQ(media(), Media{});
}

TEST_F(NestMedia, TypingChangesOnlyTheUsableWidthAndTheStaleFlag)
{
    run_with_layout();
    // The stale flag compares the fields with the media a layout was made for, so the layout on
    // show is given the default media to be compared with.
    bench.nest->borrow_mut()->smart_layout = testing::named_layout("shown", 900, testing::media_in_pixels(Media{}));
    bench.window->set_nest_width_text("5x");
    bench.window->invoke_on_nest_media_changed(3);
    // While typing, an unreadable length is reported in place of the usable width, and the layout
    // counts as stale until the fields can be read.
    EXPECT_EQ(bench.window->get_nest_usable_width_text(), "Enter valid media dimensions.");
    EXPECT_TRUE(bench.window->get_nest_layout_stale());

    bench.window->set_nest_width_text("600");
    bench.window->invoke_on_nest_media_changed(3);
    // 600 less the default margins of 10 on each side.
    EXPECT_EQ(bench.window->get_nest_usable_width_text(), "Usable width: 580 mm");
    EXPECT_TRUE(bench.window->get_nest_layout_stale());

    // Back at the width the layout was made for, so it is current again. The flag is worked out
    // afresh with each keystroke and doesn't stick.
    bench.window->set_nest_width_text("500");
    bench.window->invoke_on_nest_media_changed(3);
    EXPECT_FALSE(bench.window->get_nest_layout_stale());

    // None of the typing reached the stored media or the run; only a committed entry may do that.
    EXPECT_EQ(media(), Media{});
    EXPECT_TRUE(bench.running());
    EXPECT_EQ(parse_media_preferences(read_text(saved_file())).value(), Media{}); // as the start saved it
}

TEST_F(NestMedia, ACommittedChangeStopsTheRunKeepsTheLayoutAndSaysItIsStale)
{
    queue_three();
    run_with_layout();
    // The layout was made for the default 500 mm roll, so committing 600 makes it stale.
    bench.nest->borrow_mut()->smart_layout = testing::named_layout("shown", 900, testing::media_in_pixels(Media{}));
    const auto stop = bench.nest->borrow()->stop_requested;
    bench.window->set_nest_width_text("600");
    bench.window->invoke_on_nest_media_changed(2);
    EXPECT_FALSE(bench.running());
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(bench.window->get_nest_optimising());
    // A media change keeps the layout on show, where a change of copies clears it.
    EXPECT_EQ(testing::layout_name(bench.nest->borrow()->smart_layout), "shown");
    EXPECT_TRUE(bench.window->get_nest_layout_stale());
    EXPECT_EQ(bench.message(),
              "The media settings changed after this layout was optimised. Optimise again for the new settings (or "
              "restore them) before exporting.");
}

TEST_F(NestMedia, APreferencesFileThatCannotBeWrittenKeepsTheNewSettingsInUse)
{
    // The preferences folder's place is taken by a file.
    std::filesystem::create_directories(bench.scratch);
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // callback tries to save.
    std::ofstream(bench.scratch / "roaming") << "not a folder";
    bench.window->set_nest_width_text("762");
    bench.window->invoke_on_nest_media_changed(2);
    EXPECT_EQ(media().width, 762);
    // The rest of the text is the system's reason, which differs between platforms. Only the
    // opening is compared here, and the next check makes sure that some reason follows it.
    EXPECT_TRUE(bench.message().starts_with("Media updated; could not save preferences: ")) << bench.message();
    EXPECT_GT(bench.message().size(), std::string("Media updated; could not save preferences: ").size());
}

} // namespace
} // namespace kl
