// The Prepare step: which rows exist for each job and kind of artwork, how they
// stack, the check boxes, the options toggle, the two buttons and the offset and
// smoothing settings with their write-back rule.
#include "steps_test_support.h"

#include <QAccessible>
#include <QFont>
#include <QFontMetricsF>

#include <vector>

using namespace kl::ui::test;

namespace {

// The step with stand-ins for the bleed and ink rows and the cut options block,
// which other panels hand in, so that their places in the column can be checked.
const char* const kPrepare = R"(
PrepareStep {
    objectName: "step"
    x: 6
    y: 6
    wizard: wiz
    bleed_setting: Component { Rectangle { implicitHeight: 40 } }
    bleed_own_cut_lines_note: Component { Rectangle { implicitHeight: 20 } }
    bleed_unavailable_note: Component { Rectangle { implicitHeight: 20 } }
    white_ink_note: Component { Rectangle { implicitHeight: 30 } }
    cut_options: Component { Rectangle { implicitHeight: 50 } }
}
)";

// Each test loads its own step through load_prepare() before using the lookups below, as they
// search the loaded scene. The tests drive the step by setting named properties and read the
// result from the items, the properties and the log that calls() returns.
class PrepareStepTest : public StepsTest {
protected:
    QQuickItem* load_prepare() { return load_step(QString::fromLatin1(kPrepare)); }
    QQuickItem* column() const { return find(QStringLiteral("prepare_column")); }
    // The names come back in column order, so comparing the whole list checks order as well as
    // presence: a missing, extra or misplaced row fails alike.
    std::vector<std::string> present_rows() const { return present("prepare_column"); }
    // Gives an empty string when the loader has made no item, so a missing header shows up as a
    // failed text comparison and not as a null dereference.
    QString header(const char* loader) const
    {
        QQuickItem* item = made(QString::fromLatin1(loader));
        return item ? item->property("text").toString() : QString();
    }
};

// All cases run in one loaded step, one after another, so rows must also disappear when the state
// changes. "Image, white ink without bleed" must drop the BleedSetting row that the sticker case
// before it showed.
TEST_F(PrepareStepTest, RowsExistPerJobAndArtwork) {
    ASSERT_TRUE(load_prepare());
    // The cases fill this struct by position. Five bools stand side by side, so two swapped values
    // still compile; keep the order of the fields and the table in step. As the case names show,
    // job is 0 for Cut Only, 1 for a sticker, 2 for white ink and -1 while no job is chosen.
    struct Case {
        const char* what;
        bool vector_mode, edit_as_vector, file_cut_lines, use_own, traced;
        int job;
        bool bleed;
        const char* hint;
        bool shape, more;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> offset = {"CutOffsetHeader", "CutOffsetSlider", "CutOffsetNote"};
    const std::vector<std::string> smoothing = {"CutSmoothingHeader", "CutSmoothingSlider", "CutSmoothingNote"};
    // Flattens groups of row names into one list, keeping their order, so that a case can name a
    // shared group and add its own rows around it.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The rows common to the four plain image cases. TracedOffsetAdvice stands between the offset
    // and smoothing groups and is expected just in the cases where traced is true.
    const std::vector<std::string> image_rows =
        join({{"bg_remove_check", "ShapeClickNote", "PhotoSubjectButton"}, offset, {"TracedOffsetAdvice"}, smoothing});
    // Artwork that brings cut lines has no PhotoSubjectButton here, because edit_as_vector is
    // false in these cases. OwnCutLinesCheck and its note stay when the box is unticked; otherwise
    // the user could not tick it again.
    const std::vector<std::string> own_rows = {"bg_remove_check", "ShapeClickNote", "OwnCutLinesCheck", "OwnCutLinesNote"};
    // Rules the table fixes: Cut Only shows no bleed row, whatever bleed_available says. Using the
    // file's own cut lines hides the offset and smoothing groups, and for other jobs adds
    // BleedOwnCutLinesNote. With white ink and no bleed that note takes the place of
    // BleedUnavailableNote. A hint text replaces ShapeClickNote.
    const Case cases[] = {
        {"image, Cut Only", false, false, false, true, true, 0, true, "", false, false,
         join({image_rows, {"MoreOptionsToggle"}})},
        {"image, sticker with bleed", false, false, false, true, true, 1, true, "", false, false,
         join({image_rows, {"BleedSetting", "MoreOptionsToggle"}})},
        {"image, white ink without bleed", false, false, false, true, true, 2, false, "", false, false,
         join({image_rows, {"BleedUnavailableNote", "WhiteInkNote", "MoreOptionsToggle"}})},
        {"image, no job yet", false, false, false, true, true, -1, false, "", false, false,
         join({image_rows, {"BleedUnavailableNote", "MoreOptionsToggle"}})},
        {"artwork with own cut lines, Cut Only", true, false, true, true, false, 0, true, "", false, false,
         join({own_rows, {"MoreOptionsToggle"}})},
        {"artwork with own cut lines, sticker", true, false, true, true, false, 1, true, "", false, false,
         join({own_rows, {"BleedSetting", "BleedOwnCutLinesNote", "MoreOptionsToggle"}})},
        {"artwork with own cut lines, white ink", true, false, true, true, false, 2, false, "", false, false,
         join({own_rows, {"BleedOwnCutLinesNote", "WhiteInkNote", "MoreOptionsToggle"}})},
        {"artwork, own cut lines unticked", true, false, true, false, false, 1, true, "", false, false,
         join({own_rows, offset, smoothing, {"BleedSetting", "MoreOptionsToggle"}})},
        {"artwork without cut lines, Cut Only", true, false, false, true, false, 0, false, "", false, false,
         join({{"bg_remove_check", "ShapeClickNote"}, offset, smoothing, {"MoreOptionsToggle"}})},
        {"traced image as vector, hint, shape, options", true, true, false, true, true, 1, true,
         "No single background shape was found. Click a shape in the preview to remove it.", true, true,
         join({{"bg_remove_check", "PrepareStepHint", "ShapeRemoveButton", "PhotoSubjectButton"}, offset,
               {"TracedOffsetAdvice"}, smoothing, {"BleedSetting", "MoreOptionsToggle", "PrepareCutOptions"}})},
    };
    // Every case writes all ten inputs, so none inherits a value from the case before it and cases
    // can be added or reordered freely.
    for (const Case& c : cases) {
        set("vector_mode", c.vector_mode);
        set("edit_as_vector", c.edit_as_vector);
        set("file_has_cut_lines", c.file_cut_lines);
        set("use_own_cut_lines", c.use_own);
        set("cut_from_traced_pixels", c.traced);
        set("wizard_job_type", c.job);
        set("bleed_available", c.bleed);
        set("scene_notice_text", QString::fromUtf8(c.hint));
        set("shape_picked", c.shape);
        set("show_more_options", c.more);
        // The rows are read only after all inputs are set, since the states passed through in
        // between are combinations that the table does not describe.
        relayout();
        EXPECT_EQ(present_rows(), c.rows) << c.what;
    }
}

// The five rows are those of "artwork with own cut lines, Cut Only" in the table above.
// use_own_cut_lines is not set here, so the test leans on its starting value being true.
TEST_F(PrepareStepTest, VisibleRowsStack14PxApart) {
    ASSERT_TRUE(load_prepare());
    // Imported artwork whose own cut lines are used, Cut Only, nothing picked.
    set("vector_mode", true);
    set("file_has_cut_lines", true);
    set("wizard_job_type", 0);
    relayout();
    QQuickItem* step = find(QStringLiteral("step"));
    // Hidden children are left out, so neighbours in this list are neighbours on screen.
    // childItems() gives sibling order, not sorted positions, so the gap check below also requires
    // that order to match the order down the column.
    QList<QQuickItem*> cells;
    for (QQuickItem* child : column()->childItems())
        if (child->isVisible())
            cells.push_back(child);
    // This must be an ASSERT: the checks below index cells[4] and would read past the end of a
    // shorter list.
    ASSERT_EQ(cells.size(), 5);
    double sum = 0;
    for (int i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i]->x(), 0);
        EXPECT_EQ(cells[i]->width(), 328) << cells[i]->objectName().toStdString();
        if (i > 0) {
            EXPECT_EQ(cells[i]->y(), cells[i - 1]->y() + cells[i - 1]->height() + 14);
        }
        sum += cells[i]->height();
    }
    EXPECT_GE(cells[0]->height(), 18);
    EXPECT_EQ(cells[4]->height(), 32);
    EXPECT_EQ(step->width(), 328);
    // Five rows have four gaps, so 56 px are added to the row heights. Spacing after the last row
    // or before the first would break this sum.
    EXPECT_EQ(step->implicitHeight(), sum + 4 * 14);

    // A row that appears between two others keeps both gaps at 14 px.
    set("shape_picked", true);
    // Picking a shape puts ShapeRemoveButton between bg_remove_check and ShapeClickNote, so the
    // note has to move down by the button's 32 px and one more gap.
    relayout();
    QQuickItem* button = find(QStringLiteral("ShapeRemoveButton"));
    QQuickItem* note = find(QStringLiteral("ShapeClickNote"));
    EXPECT_EQ(button->height(), 32);
    EXPECT_EQ(note->y(), button->y() + 32 + 14);
}

// The call log grows through the whole test. Each user toggle adds one "reset" entry carrying the
// new state of the box, and the later counts build on the three entries made first.
TEST_F(PrepareStepTest, BackgroundBoxWritesThenResetsAndLocksWhileBusy) {
    ASSERT_TRUE(load_prepare());
    QQuickItem* box = find(QStringLiteral("bg_remove_check"));
    click(box);
    EXPECT_TRUE(get("bg_remove").toBool());
    EXPECT_EQ(calls(), QStringList{"reset true"});
    // The accessible default action toggles as a click does.
    QAccessible::queryAccessibleInterface(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(get("bg_remove").toBool());
    // This leaves bg_remove true, so that setting it to false next is a real change and the
    // unchanged count of three means something.
    click(box);
    EXPECT_EQ(calls(), (QStringList{"reset true", "reset false", "reset true"}));
    // The program changes it: shown, nothing raised.
    set("bg_remove", false);
    EXPECT_FALSE(box->property("checked").toBool());
    EXPECT_EQ(calls().size(), 3);

    // Each lock is switched off again at the end of its pass, so "ai_busy" is tested without
    // "working" holding the box disabled.
    for (const char* lock : {"working", "ai_busy"}) {
        set(lock, true);
        EXPECT_FALSE(box->isEnabled()) << lock;
        // A locked box must still be announced with its role and name, and only its state tells
        // that it is disabled.
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(a11y);
        EXPECT_EQ(a11y->role(), QAccessible::CheckBox);
        EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Remove the background"));
        EXPECT_TRUE(a11y->state().disabled) << lock;
        click(box);
        // Mouse, keyboard and accessibility are three separate ways to toggle, and each is tried
        // against the lock.
        box->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        a11y->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_FALSE(get("bg_remove").toBool()) << lock;
        // The count is needed beside the value: two toggles that got through would cancel out and
        // leave bg_remove false, but the log would have grown to five.
        EXPECT_EQ(calls().size(), 3) << lock;
        // The sliders and the own-cut-lines box lock with it.
        EXPECT_FALSE(made(QStringLiteral("CutOffsetSlider"))->isEnabled());
        EXPECT_FALSE(made(QStringLiteral("CutSmoothingSlider"))->isEnabled());
        set(lock, false);
    }
}

// The label and icon name what the next activation does: "More options" while the block is hidden,
// "Fewer options" while it is shown.
TEST_F(PrepareStepTest, OptionsToggleFlipsByClickAndPlainKeysOnly) {
    ASSERT_TRUE(load_prepare());
    QQuickItem* toggle = find(QStringLiteral("MoreOptionsToggle"));
    EXPECT_EQ(toggle->property("label").toString(), QStringLiteral("More options"));
    EXPECT_EQ(toggle->property("icon").toString(), QStringLiteral("\ue70d"));
    click(toggle);
    EXPECT_TRUE(get("show_more_options").toBool());
    EXPECT_EQ(toggle->property("label").toString(), QStringLiteral("Fewer options"));
    EXPECT_EQ(toggle->property("icon").toString(), QStringLiteral("\ue70e"));
    EXPECT_FALSE(toggle->property("focused").toBool()) << "a click takes no focus";
    relayout();
    EXPECT_EQ(present_rows().back(), "PrepareCutOptions");

    // Keys reach the toggle only while it has the focus, and the click above gave it none.
    // Arriving by Tab must also switch the focus ring on.
    ASSERT_TRUE(tab_to(toggle));
    EXPECT_TRUE(find_item(toggle, QStringLiteral("ring_cell"))->property("active").toBool());
    // Shift does not block activation, while Ctrl and Alt do, which leaves those combinations free
    // for shortcuts.
    struct Press { int key; Qt::KeyboardModifiers mods; bool flips; };
    const Press presses[] = {
        {Qt::Key_Return, Qt::NoModifier, true},     {Qt::Key_Space, Qt::NoModifier, true},
        {Qt::Key_Space, Qt::ShiftModifier, true},   {Qt::Key_Space, Qt::ControlModifier, false},
        {Qt::Key_Return, Qt::AltModifier, false},   {Qt::Key_Return, Qt::ControlModifier, false},
        {Qt::Key_A, Qt::NoModifier, false},
    };
    // State carries over from press to press, so each result is compared with the value just
    // before it. The click left the options shown; the three flipping presses give hidden, shown,
    // hidden, and the other four leave them hidden.
    for (const Press& p : presses) {
        const bool before = get("show_more_options").toBool();
        key(p.key, p.mods);
        EXPECT_EQ(get("show_more_options").toBool(), p.flips ? !before : before) << p.key << " " << int(p.mods);
    }
}

// Both buttons take their labels from state set elsewhere: selected_shape_removed turns remove
// into restore, and smart_select_subject_set turns select into edit.
TEST_F(PrepareStepTest, ButtonsFollowTheirStateAndRaiseOnePerActivation) {
    ASSERT_TRUE(load_prepare());
    set("shape_picked", true);
    relayout();
    QQuickItem* remove = made(QStringLiteral("ShapeRemoveButton"));
    QQuickItem* subject = made(QStringLiteral("PhotoSubjectButton"));
    ASSERT_TRUE(remove && subject);
    EXPECT_EQ(remove->property("label").toString(), QStringLiteral("Remove selected shape"));
    EXPECT_EQ(subject->property("label").toString(), QStringLiteral("Select a photo subject\u2026"));
    EXPECT_EQ(remove->width(), 328);
    EXPECT_EQ(subject->width(), 328);

    click(remove);
    EXPECT_EQ(calls(), QStringList{"object"});
    set("selected_shape_removed", true);
    set("smart_select_subject_set", true);
    // The pointers taken before the change are used again for the labels below, which is valid
    // only if the buttons are updated in place.
    EXPECT_EQ(made(QStringLiteral("ShapeRemoveButton")), remove) << "the same button, not re-created";
    EXPECT_EQ(remove->property("label").toString(), QStringLiteral("Restore selected shape"));
    EXPECT_EQ(subject->property("label").toString(), QStringLiteral("Edit photo subject\u2026"));

    ASSERT_TRUE(tab_to(subject));
    key(Qt::Key_Return);
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    // Three key presses give one "subject" entry: plain Return activates, Ctrl+Return and
    // Alt+Space do not.
    EXPECT_EQ(calls(), (QStringList{"object", "subject"}));
}

// The test starts with use_own_cut_lines at its initial value, true, so the first click on the box
// unticks it.
TEST_F(PrepareStepTest, OwnCutLinesBoxSwapsTheNoteAndTheSettings) {
    ASSERT_TRUE(load_prepare());
    set("vector_mode", true);
    set("file_has_cut_lines", true);
    relayout();
    QQuickItem* note = made(QStringLiteral("OwnCutLinesNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->property("text").toString().startsWith("Your file already has cut lines."));
    EXPECT_FALSE(exists(QStringLiteral("CutOffsetSlider")));

    click(made(QStringLiteral("OwnCutLinesCheck")));
    relayout();
    EXPECT_FALSE(get("use_own_cut_lines").toBool());
    // The first value in the entry is the new use_own_cut_lines, the second the cut offset;
    // compare "cut true 5 0" once the offset slider reaches 5. The exact list also proves that the
    // sliders coming into being raise no callback of their own.
    EXPECT_EQ(calls(), QStringList{"cut false 0 0"});
    // The note item fetched before the click is read again, so its text has to change in place.
    EXPECT_EQ(note->property("text").toString(),
              QStringLiteral("A new cut line is made around the artwork, and the file's own cut lines are left out."));
    EXPECT_TRUE(exists(QStringLiteral("CutOffsetSlider")));
    EXPECT_TRUE(exists(QStringLiteral("CutSmoothingNote")));

    // A new file sets it back: shown at once, nothing raised.
    set("use_own_cut_lines", true);
    relayout();
    EXPECT_TRUE(made(QStringLiteral("OwnCutLinesCheck"))->property("checked").toBool());
    EXPECT_FALSE(exists(QStringLiteral("CutOffsetSlider")));
    // Still the one entry from the click: a value set by the program updates the box and the rows
    // without reporting a user change.
    EXPECT_EQ(calls().size(), 1);
}

// Headers show at most one decimal, halves go away from zero (-0.75 becomes -0.8) and a trailing
// .0 is dropped. Smoothing reads Off when the rounded value is zero, so 0.04 is Off but 0.05 is
// 0.1 mm. An offset of zero stays "0 mm".
TEST_F(PrepareStepTest, HeadersShowRoundedMillimetresAndOff) {
    ASSERT_TRUE(load_prepare());
    struct Case { double offset, smooth; const char* offset_text; const char* smooth_text; };
    const Case cases[] = {
        {-1, 0, "Cut line offset   -1 mm", "Cut line smoothing   Off"},
        {0, 0.04, "Cut line offset   0 mm", "Cut line smoothing   Off"},
        {0.25, 0.05, "Cut line offset   0.3 mm", "Cut line smoothing   0.1 mm"},
        {-12, 3, "Cut line offset   -12 mm", "Cut line smoothing   3 mm"},
        {-0.75, 2.25, "Cut line offset   -0.8 mm", "Cut line smoothing   2.3 mm"},
    };
    for (const Case& c : cases) {
        set("cut_offset_mm", c.offset);
        set("cut_smooth_mm", c.smooth);
        EXPECT_EQ(header("CutOffsetHeader").toStdString(), c.offset_text);
        EXPECT_EQ(header("CutSmoothingHeader").toStdString(), c.smooth_text);
    }
    // Changes made elsewhere move nothing back and raise nothing.
    EXPECT_EQ(get("cut_offset_mm").toDouble(), -0.75);
    // The last case still holds its unrounded values. The header showed -0.8 and 2.3, so rounding
    // for display is not written back to the property.
    EXPECT_EQ(get("cut_smooth_mm").toDouble(), 2.25);
    EXPECT_TRUE(calls().isEmpty());

    // Looks the note up afresh on each call, so it reads the text that belongs to the current
    // state.
    auto note = [&] { return made(QStringLiteral("CutSmoothingNote"))->property("text").toString(); };
    EXPECT_EQ(note(), QStringLiteral("Off keeps the cut on your original vector geometry."));
    set("cut_from_traced_pixels", true);
    EXPECT_EQ(note(), QStringLiteral("Smooths jagged edges from traced pixels. Set to Off to follow the outline exactly."));
}

// A key press moves the offset by 1 mm from the exact value, and the result is then clamped and
// rounded to tenths: 0.25 goes to -0.75 and is stored as -0.8, not as 0.3 - 1 = -0.7. A start of
// -12 is first brought to the lower end, -5, and so lands on -4. At an end of the range nothing
// changes and nothing is raised.
TEST_F(PrepareStepTest, SliderKeysWriteOneRoundedValueAndOneCallback) {
    ASSERT_TRUE(load_prepare());
    struct Case { const char* slider; const char* property; double start; int key; double stored; int raised; };
    const Case cases[] = {
        {"CutOffsetSlider", "cut_offset_mm", -1, Qt::Key_Right, 0, 1},
        {"CutOffsetSlider", "cut_offset_mm", -12, Qt::Key_Right, -4, 1},   // shown at -5 first
        {"CutOffsetSlider", "cut_offset_mm", 5, Qt::Key_Right, 5, 0},      // clamped: no change
        {"CutOffsetSlider", "cut_offset_mm", 0.25, Qt::Key_Left, -0.8, 1}, // stored rounded
        {"CutSmoothingSlider", "cut_smooth_mm", 3, Qt::Key_Right, 3, 0},
        {"CutSmoothingSlider", "cut_smooth_mm", 2.5, Qt::Key_Right, 3, 1},
        {"CutSmoothingSlider", "cut_smooth_mm", 0.4, Qt::Key_Left, 0, 1},
    };
    for (const Case& c : cases) {
        set(c.property, c.start);
        // Cleared after the start value is set, so that raised counts only what the key press
        // itself causes.
        clear_calls();
        QQuickItem* slider = made(QString::fromLatin1(c.slider));
        slider->forceActiveFocus(Qt::TabFocusReason);
        key(c.key);
        // Compared as floats because tenths such as -0.8 have no exact binary form, and a slider
        // that works in single precision would not match the double.
        EXPECT_FLOAT_EQ(float(get(c.property).toDouble()), float(c.stored)) << c.slider << " " << c.start;
        EXPECT_EQ(calls().size(), c.raised) << c.slider << " " << c.start;
    }
    // The last case leaves smoothing at 0, so the header must follow a change made by key as well.
    EXPECT_EQ(header("CutSmoothingHeader"), QStringLiteral("Cut line smoothing   Off"));
}

// The running count of calls is the main check: one entry per changed value, none for an event
// that leaves the value as it was.
TEST_F(PrepareStepTest, SliderPointerStoresTenthsOnEveryMove) {
    ASSERT_TRUE(load_prepare());
    set("cut_offset_mm", -1.0);
    QQuickItem* slider = made(QStringLiteral("CutOffsetSlider"));
    ASSERT_TRUE(slider);
    const int y = int(slider->height() / 2);
    // Allows for the binary error in a stored tenth: 1.3 held in single precision is not exactly
    // 13 after multiplying by ten.
    auto is_tenth = [](double v) { return std::abs(v * 10 - std::round(v * 10)) < 1e-4; };
    // Across the full width, 63% of the range -5 to 5 would be 1.3. The checks ask only for a
    // tenth above 0.5, so they do not depend on how much room the handle takes at the ends.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, at(slider, slider->width() * 0.63, y));
    EXPECT_TRUE(is_tenth(get("cut_offset_mm").toDouble())) << get("cut_offset_mm").toDouble();
    EXPECT_GT(get("cut_offset_mm").toDouble(), 0.5);
    EXPECT_EQ(calls().size(), 1);
    // The press made one entry and each of these three moves reaches a new value, which makes
    // four.
    for (double f : {0.70, 0.78, 0.86}) {
        QTest::mouseMove(view_.get(), at(slider, slider->width() * f, y));
        EXPECT_TRUE(is_tenth(get("cut_offset_mm").toDouble())) << f;
    }
    EXPECT_EQ(calls().size(), 4);
    // Dragging beyond the end reaches 5 once; further moves there change nothing.
    QTest::mouseMove(view_.get(), at(slider, slider->width() + 10, y));
    QTest::mouseMove(view_.get(), at(slider, slider->width() + 18, y));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, at(slider, slider->width() + 18, y));
    EXPECT_EQ(get("cut_offset_mm").toDouble(), 5);
    // The first move past the end adds the fifth entry, at 5. The second move and the release find
    // the value already there and add none.
    EXPECT_EQ(calls().size(), 5);
    EXPECT_EQ(calls().back(), QStringLiteral("cut true 5 0"));
    EXPECT_EQ(header("CutOffsetHeader"), QStringLiteral("Cut line offset   5 mm"));

    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(slider);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::Slider);
    ASSERT_TRUE(a11y->valueInterface());
    EXPECT_EQ(a11y->valueInterface()->minimumValue().toDouble(), -5);
    EXPECT_EQ(a11y->valueInterface()->maximumValue().toDouble(), 5);
    // The step reported here is the 0.1 mm precision of stored values, while the increase action
    // below moves by a whole millimetre, as an arrow key does: 1.3 becomes 2.3.
    EXPECT_FLOAT_EQ(a11y->valueInterface()->minimumStepSize().toFloat(), 0.1f);
    // Setting the value and the increment through accessibility are user changes too.
    a11y->valueInterface()->setCurrentValue(1.26);
    EXPECT_FLOAT_EQ(float(get("cut_offset_mm").toDouble()), 1.3f);
    EXPECT_EQ(calls().size(), 6);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_FLOAT_EQ(float(get("cut_offset_mm").toDouble()), 2.3f);
    EXPECT_EQ(calls().size(), 7);
    set("working", true);
    EXPECT_TRUE(a11y->state().disabled);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    a11y->valueInterface()->setCurrentValue(-2);
    // The same interface pointer is used while the step is locked. Neither the action nor a direct
    // value may get through, so the count stays at seven.
    EXPECT_EQ(calls().size(), 7);
}

// The inputs are chosen so that every tab stop listed below exists at once: edit_as_vector brings
// PhotoSubjectButton, and unticked own cut lines bring the two sliders next to OwnCutLinesCheck.
TEST_F(PrepareStepTest, TabVisitsTheControlsInColumnOrder) {
    ASSERT_TRUE(load_prepare());
    set("vector_mode", true);
    set("edit_as_vector", true);
    set("file_has_cut_lines", true);
    set("use_own_cut_lines", false);
    set("shape_picked", true);
    relayout();
    // The control that holds the focus, named by the row it belongs to.
    auto focused_row = [&]() -> std::string {
        // The focus may sit on an item deep inside a row, so this climbs to the ancestor that is a
        // direct child of the column. Focus outside the column gives an empty name, which then
        // shows in the compared list.
        for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
            if (p->parentItem() == column())
                return p->objectName().toStdString();
        return "";
    };
    std::vector<std::string> order;
    // One Tab per expected stop. Headers and notes must not take the focus, or they would push a
    // control out of the seven.
    for (int i = 0; i < 7; ++i) {
        key(Qt::Key_Tab);
        order.push_back(focused_row());
    }
    const std::vector<std::string> expected = {"bg_remove_check", "ShapeRemoveButton", "PhotoSubjectButton",
                                               "OwnCutLinesCheck", "CutOffsetSlider", "CutSmoothingSlider",
                                               "MoreOptionsToggle"};
    EXPECT_EQ(order, expected);
}

// The card is 328 px wide with a 14 px inset on each side, which leaves 300 px for its texts.
// Heights are computed from the texts' implicit heights, so the test does not depend on the font
// in use.
TEST_F(PrepareStepTest, AdviceCardLayoutAndThemeColours) {
    ASSERT_TRUE(load_prepare());
    set("cut_from_traced_pixels", true);
    set("scene_notice_text", QStringLiteral("The background runs past the trim box on every side (bleed), so it "
                                            "prints and the cut follows the trim. Click it in the preview to remove it."));
    relayout();
    QQuickItem* card = made(QStringLiteral("TracedOffsetAdvice"));
    ASSERT_TRUE(card);
    QQuickItem* heading = find_item(card, QStringLiteral("advice_heading"));
    QQuickItem* advice = find_item(card, QStringLiteral("advice_text"));
    EXPECT_EQ(card->width(), 328);
    EXPECT_EQ(heading->x(), 14);
    EXPECT_EQ(heading->width(), 300);
    EXPECT_EQ(advice->y(), 14 + heading->implicitHeight() + 7);
    EXPECT_EQ(card->height(), 14 + heading->implicitHeight() + 7 + advice->implicitHeight() + 14);
    EXPECT_GT(advice->implicitHeight(), heading->implicitHeight()) << "the advice wraps at 300 px";
    // A long background note wraps onto as many lines as it needs.
    QQuickItem* hint = made(QStringLiteral("PrepareStepHint"));
    // Twice the line height less 1 px for rounding, so the hint must fill at least two lines in
    // its own font.
    EXPECT_GT(hint->height(), 2 * QFontMetricsF(hint->property("font").value<QFont>()).height() - 1);

    // Colours are written as alpha, red, green, blue. The advice text and the background hint
    // share one colour, and the card heading shares its colour with the section headers; the
    // offset note is paler than both in the light theme.
    struct Case { bool dark; const char* card; const char* border; const char* text; const char* note; const char* hint; };
    const Case cases[] = {
        {false, "#ffffffff", "#ffdde0e7", "#ff15171c", "#ff7a8091", "#ff4b5162"},
        {true, "#ff15171c", "#ff23262e", "#ffeceef3", "#ff6d7383", "#ffa7adbb"},
    };
    for (const Case& c : cases) {
        // The theme switches while the step stays loaded, and the items fetched before the loop
        // are read again, so colours must follow the theme without the rows being rebuilt.
        set_dark(c.dark);
        EXPECT_EQ(argb(card->property("color").value<QColor>()), c.card);
        EXPECT_EQ(argb(border_of(card)), c.border);
        EXPECT_EQ(argb(heading->property("color").value<QColor>()), c.text);
        EXPECT_EQ(argb(made(QStringLiteral("CutOffsetHeader"))->property("color").value<QColor>()), c.text);
        EXPECT_EQ(argb(made(QStringLiteral("CutOffsetNote"))->property("color").value<QColor>()), c.note);
        EXPECT_EQ(argb(advice->property("color").value<QColor>()), c.hint);
        EXPECT_EQ(argb(hint->property("color").value<QColor>()), c.hint);
    }
}

} // namespace
