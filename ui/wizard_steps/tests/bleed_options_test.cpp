// The Prepare step's bleed and ink rows and its cut options block: when each row
// exists and what it says, the bleed and join sliders, the cut-around choice, the
// three check boxes and the "Open full controls" button.
#include "steps_test_support.h"

#include <QAccessible>
#include <QFont>
#include <QFontMetricsF>

#include <string>
#include <vector>

using namespace kl::ui::test;

namespace {

// The step under test, bound to the wiz object that must exist where this text is loaded. The 6 px
// offset keeps focus rings, which reach 3 px beyond a button, inside the window.
const char* const kPrepare = R"(
PrepareStep {
    objectName: "step"
    x: 6
    y: 6
    wizard: wiz
}
)";

class BleedOptionsTest : public StepsTest {
protected:
    QQuickItem* load_prepare() { return load_step(QString::fromLatin1(kPrepare), 360, 1400); }
    // Names the bleed and ink rows in the order they have in the column; other rows are skipped,
    // so changes to those do not disturb the comparison. Since a vector is compared, a wrong order
    // fails as well as a missing row.
    std::vector<std::string> bleed_rows() const
    {
        std::vector<std::string> out;
        for (const std::string& name : present("prepare_column"))
            if (name.starts_with("Bleed") || name == "WhiteInkNote")
                out.push_back(name);
        return out;
    }
    // A missing item gives an empty text, so a check against a real text fails cleanly instead of
    // using a null pointer.
    QString text_of(const char* name) const
    {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QString();
    }
    // One string for each raised settings callback, with the values at that moment: bleed, join
    // distance, cut mode, holes and trim, separated by spaces. "4 ..." thus means a bleed of 4 mm,
    // and the second field is the join distance.
    QStringList settings_seen() const { return wiz_->property("settings_seen").toStringList(); }
    // The cut options do not exist until the toggle is on, so the layout has to run before a test
    // looks for its rows.
    void open_options()
    {
        set("show_more_options", true);
        relayout();
    }
    // Options in shown order: 0 is "Each shape", 1 is "Outer outline". An index past the end gives
    // nullptr, but the choice itself has to be present.
    QQuickItem* option_tab(int index) const
    {
        QQuickItem* choice = find(QStringLiteral("cut_around_choice"));
        QList<QQuickItem*> fills = find_items(choice, QStringLiteral("tab_fill"));
        return index < fills.size() ? fills[index] : nullptr;
    }
};

const QString kOwnCutLinesNote = QStringLiteral(
    "Bleed isn't added to the file's own cut lines: the artwork prints as the file has it. "
    "Untick Use the file's own cut lines to add bleed around a new cut line.");
// The reason given when neither original pixels nor a subject mask explains why bleed is missing;
// the next text covers those two cases.
const QString kNeedsOutline =
    QStringLiteral("Bleed needs a separate artwork outline. Remove the background or use trimming below.");
const QString kPhotoOrMask = QStringLiteral(
    "Bleed is unavailable for original photos and subject masks. You can still print and cut them.");

// Job 0 shows none of these rows. For other jobs, -1 included, available bleed gives the slider,
// and own cut lines in use (the file has them and the box is ticked) give their note, possibly
// beside the slider. With neither, the unavailable note appears. Job 2 adds the white ink row at
// the end in each case.
TEST_F(BleedOptionsTest, BleedRowsAndNotesFollowTheJobAndTheArtwork) {
    ASSERT_TRUE(load_prepare());
    // An empty unavailable_text means that the row expects no unavailable note, and the text check
    // is skipped.
    struct Case {
        const char* what;
        int job;
        bool bleed, file_cut_lines, use_own, pixels, subject;
        std::vector<std::string> rows;
        QString unavailable_text;
    };
    const Case cases[] = {
        {"Cut Only, whatever the flags", 0, true, true, true, true, true, {}, {}},
        {"Cut Only without bleed", 0, false, false, true, false, false, {}, {}},
        {"sticker with bleed", 1, true, false, true, false, false, {"BleedSetting"}, {}},
        {"sticker, no outline", 1, false, false, true, false, false, {"BleedUnavailableNote"}, kNeedsOutline},
        {"sticker, original pixels", 1, false, false, true, true, false, {"BleedUnavailableNote"}, kPhotoOrMask},
        {"sticker, subject mask", 1, false, false, true, false, true, {"BleedUnavailableNote"}, kPhotoOrMask},
        {"own cut lines used, no bleed", 1, false, true, true, false, false, {"BleedOwnCutLinesNote"}, {}},
        {"own cut lines used, with bleed", 1, true, true, true, false, false,
         {"BleedSetting", "BleedOwnCutLinesNote"}, {}},
        {"own cut lines unticked", 1, false, true, false, false, false, {"BleedUnavailableNote"}, kNeedsOutline},
        {"no job yet", -1, false, false, true, false, false, {"BleedUnavailableNote"}, kNeedsOutline},
        {"white ink with bleed", 2, true, false, true, false, false, {"BleedSetting", "WhiteInkNote"}, {}},
        {"white ink, own cut lines", 2, false, true, true, false, false, {"BleedOwnCutLinesNote", "WhiteInkNote"}, {}},
    };
    // Each round writes all six properties, so a row does not depend on what the one before it
    // left behind.
    for (const Case& c : cases) {
        set("wizard_job_type", c.job);
        set("bleed_available", c.bleed);
        set("file_has_cut_lines", c.file_cut_lines);
        set("use_own_cut_lines", c.use_own);
        set("pixel_output", c.pixels);
        set("smart_select_subject_set", c.subject);
        relayout();
        EXPECT_EQ(bleed_rows(), c.rows) << c.what;
        if (!c.unavailable_text.isEmpty()) {
            EXPECT_EQ(text_of("bleed_unavailable_note"), c.unavailable_text) << c.what;
        }
        // Guarded, because the note is there just in the rows where the file's own cut lines are
        // used.
        if (find(QStringLiteral("bleed_own_cut_lines_note"))) {
            EXPECT_EQ(text_of("bleed_own_cut_lines_note"), kOwnCutLinesNote) << c.what;
        }
    }
    // The notes are 328 px wide, grow with their wrapped lines and read as texts.
    set("wizard_job_type", 1);
    set("pixel_output", false);
    set("smart_select_subject_set", false);
    set("file_has_cut_lines", true);
    set("use_own_cut_lines", true);
    relayout();
    QQuickItem* note = find(QStringLiteral("bleed_own_cut_lines_note"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->width(), 328);
    // More than two line heights proves that the text wrapped and that the note grew with it,
    // without fixing a line count that depends on the font.
    EXPECT_GT(note->height(), 2 * QFontMetricsF(note->property("font").value<QFont>()).height());
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(note);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::StaticText);
    EXPECT_EQ(a11y->text(QAccessible::Name), kOwnCutLinesNote);
}

// Covers the difference between a change by the program and one by the user. A program write is
// shown rounded but stored as given and raises nothing; a user change is rounded, stored and then
// reported once.
TEST_F(BleedOptionsTest, BleedSliderRoundsEachUserChangeAndLocksWhileBusy) {
    ASSERT_TRUE(load_prepare());
    set("wizard_job_type", 1);
    set("bleed_available", true);
    relayout();
    struct Shown {
        double mm;
        const char* caption;
    };
    // The caption rounds to a tenth with halves going up, so 1.25 reads 1.3, and drops a zero
    // decimal, so 5 stays "5" and 0.04 becomes "0".
    for (const Shown& s : {Shown{0, "Extra colour beyond the cut   0 mm"}, Shown{1.25, "Extra colour beyond the cut   1.3 mm"},
                           Shown{5, "Extra colour beyond the cut   5 mm"}, Shown{0.04, "Extra colour beyond the cut   0 mm"}}) {
        set("cut_bleed_mm", s.mm);
        EXPECT_EQ(text_of("bleed_caption"), QString::fromUtf8(s.caption)) << s.mm;
    }
    EXPECT_EQ(text_of("bleed_help"),
              QStringLiteral("Bleed helps avoid thin white edges when cutting. Start with 1\u20132 mm if needed."));
    // Shown by the program: nothing raised, the setting kept as it is.
    set("cut_bleed_mm", 1.25);
    relayout();
    EXPECT_TRUE(settings_seen().isEmpty());
    // Still 1.25 although the caption says 1.3: showing a value must not write the rounded one
    // back.
    EXPECT_EQ(get("cut_bleed_mm").toDouble(), 1.25);

    QQuickItem* slider = find(QStringLiteral("bleed_slider"));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->width(), 328);
    EXPECT_GE(slider->height(), 20);
    // Keys go to the item with active focus, so the slider needs it before the presses below.
    slider->forceActiveFocus(Qt::TabFocusReason);
    // Each press continues from the one before: after is the stored value, raised the total number
    // of callbacks so far.
    struct Press {
        int key;
        double after;
        int raised;
    };
    // A key moves 1 mm, the stored value is rounded to a tenth, one callback each;
    // past an end nothing is stored or raised.
    const Press presses[] = {{Qt::Key_Right, 2.3, 1}, {Qt::Key_Right, 3.3, 2}, {Qt::Key_Right, 4.3, 3},
                             {Qt::Key_Right, 5, 4},   {Qt::Key_Right, 5, 4},   {Qt::Key_Left, 4, 5}};
    for (const Press& p : presses) {
        key(p.key);
        // The small tolerance is for tenths such as 2.3, which have no exact binary form.
        EXPECT_NEAR(get("cut_bleed_mm").toDouble(), p.after, 1e-6);
        EXPECT_EQ(settings_seen().size(), p.raised) << p.after;
    }
    EXPECT_TRUE(settings_seen().back().startsWith(QStringLiteral("4 ")));
    EXPECT_EQ(text_of("bleed_caption"), QStringLiteral("Extra colour beyond the cut   4 mm"));

    // Busy: the slider is locked for keys and assistive technology; the caption follows.
    for (const char* lock : {"working", "ai_busy"}) {
        set(lock, true);
        EXPECT_FALSE(slider->isEnabled()) << lock;
        key(Qt::Key_Left);
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(slider);
        ASSERT_TRUE(a11y);
        EXPECT_TRUE(a11y->state().disabled) << lock;
        // Assistive technology reaches the slider without the keyboard, so the lock has to hold on
        // this path too.
        a11y->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
        EXPECT_EQ(get("cut_bleed_mm").toDouble(), 4) << lock;
        EXPECT_EQ(settings_seen().size(), 5) << lock;
        set("cut_bleed_mm", 0.5);
        // The lock stops the user, not the program: the caption still follows a written value. The
        // value then goes back to 4, so that the second lock starts from the same state.
        EXPECT_EQ(text_of("bleed_caption"), QStringLiteral("Extra colour beyond the cut   0.5 mm"));
        set("cut_bleed_mm", 4);
        set(lock, false);
    }
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(slider);
    EXPECT_EQ(a11y->role(), QAccessible::Slider);
    EXPECT_EQ(a11y->valueInterface()->minimumValue().toDouble(), 0);
    EXPECT_EQ(a11y->valueInterface()->maximumValue().toDouble(), 5);
    // Setting a value through accessibility takes the same path as a key: 2.04 is rounded to 2.0
    // and one callback follows, the sixth.
    a11y->valueInterface()->setCurrentValue(2.04);
    EXPECT_NEAR(get("cut_bleed_mm").toDouble(), 2.0, 1e-6);
    EXPECT_EQ(settings_seen().size(), 6);
    // Bleed becoming unavailable drops the row; nothing is raised or changed.
    set("bleed_available", false);
    relayout();
    EXPECT_EQ(bleed_rows(), std::vector<std::string>{"BleedUnavailableNote"});
    EXPECT_EQ(settings_seen().size(), 6);
    // The bleed value outlives its row, so it is still there if bleed becomes available again.
    EXPECT_NEAR(get("cut_bleed_mm").toDouble(), 2.0, 1e-6);
}

TEST_F(BleedOptionsTest, WhiteInkPanelLayoutAndColours) {
    ASSERT_TRUE(load_prepare());
    set("wizard_job_type", 2);
    relayout();
    QQuickItem* panel = find(QStringLiteral("white_ink_note"));
    QQuickItem* title = find(QStringLiteral("white_ink_title"));
    QQuickItem* body = find(QStringLiteral("white_ink_body"));
    ASSERT_TRUE(panel && title && body);
    EXPECT_EQ(panel->width(), 328);
    // The panel's 328 px less 14 px of padding on each side.
    EXPECT_EQ(title->width(), 300);
    EXPECT_EQ(body->width(), 300);
    EXPECT_EQ(title->y(), 14);
    EXPECT_EQ(body->y(), title->y() + title->height() + 7);
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    EXPECT_GE(body->property("lineCount").toInt(), 2);
    // The 35 px are 14 above the title, 7 between the texts and 14 below the body. The text
    // heights are read from the items, as they depend on the font.
    EXPECT_EQ(panel->height(), title->height() + body->height() + 35);
    EXPECT_EQ(panel->property("radius").toDouble(), 12);
    // Both themes are applied to the same panel, so the colours must follow the switch and not
    // just be right when the panel is created.
    for (const bool dark : {false, true}) {
        set_dark(dark);
        // Panel background, border and title (the palette's surface, border and text).
        EXPECT_EQ(argb(panel->property("color").value<QColor>()), dark ? "#ff15171c" : "#ffffffff");
        EXPECT_EQ(argb(border_of(panel)), dark ? "#ff23262e" : "#ffdde0e7");
        EXPECT_EQ(argb(title->property("color").value<QColor>()), dark ? "#ffeceef3" : "#ff15171c");
        EXPECT_EQ(argb(body->property("color").value<QColor>()), dark ? "#ff6d7383" : "#ff7a8091");
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title)->text(QAccessible::Name),
              QStringLiteral("White ink is included"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(body)->text(QAccessible::Name),
              QStringLiteral("Blue tint shows white ink coverage. It follows the artwork; choke and spread "
                             "adjustments are not available."));
    // Another job takes the panel away and closes the gap.
    set("wizard_job_type", 1);
    relayout();
    EXPECT_EQ(find(QStringLiteral("white_ink_note")), nullptr);
}

// Own cut lines in use remove the cut-around pair, the join slider and the holes box. The join
// slider needs mode 1. Trimming needs a kept background and a job other than 0. Original pixels
// need a job other than 0 and no subject, and in vector mode also edit_as_vector.
TEST_F(BleedOptionsTest, CutOptionRowsFollowTheirConditions) {
    ASSERT_TRUE(load_prepare());
    open_options();
    struct Case {
        const char* what;
        bool file_cut_lines, use_own;
        int job, mode;
        bool kept, vector_mode, edit_as_vector, subject;
        std::vector<std::string> rows;
    };
    // The label and the choice come and go together, so the rows share this pair as their start.
    const std::vector<std::string> cut = {"CutAroundLabel", "CutAroundChoice"};
    // Puts an expected list together from its start and the optional rows, and closes it with the
    // full controls button, which is present in every case.
    auto with = [&](std::vector<std::string> head, std::initializer_list<const char*> tail) {
        for (const char* t : tail)
            head.push_back(t);
        head.push_back("OpenFullControls");
        return head;
    };
    const Case cases[] = {
        {"image sticker, each shape", false, true, 1, 0, false, false, false, false,
         with(cut, {"CutInsideHolesCheck", "PrintOriginalPixelsCheck"})},
        {"outer outline joins gaps", false, true, 1, 1, false, false, false, false,
         with(cut, {"JoinGapsSetting", "CutInsideHolesCheck", "PrintOriginalPixelsCheck"})},
        {"background kept offers trimming", false, true, 2, 0, true, false, false, false,
         with(cut, {"CutInsideHolesCheck", "TrimPrintingCheck", "PrintOriginalPixelsCheck"})},
        {"Cut Only prints nothing", false, true, 0, 1, true, false, false, false,
         with(cut, {"JoinGapsSetting", "CutInsideHolesCheck"})},
        {"own cut lines used", true, true, 1, 1, true, true, true, false,
         with({}, {"TrimPrintingCheck", "PrintOriginalPixelsCheck"})},
        {"own cut lines unticked", true, false, 1, 1, false, true, false, false,
         with(cut, {"JoinGapsSetting", "CutInsideHolesCheck"})},
        {"vector artwork edited as vector", false, true, 1, 0, false, true, true, false,
         with(cut, {"CutInsideHolesCheck", "PrintOriginalPixelsCheck"})},
        {"subject set hides the pixels", false, true, 1, 0, false, false, false, true,
         with(cut, {"CutInsideHolesCheck"})},
        {"other cut mode value", false, true, 1, 2, false, false, false, false,
         with(cut, {"CutInsideHolesCheck", "PrintOriginalPixelsCheck"})},
    };
    for (const Case& c : cases) {
        set("file_has_cut_lines", c.file_cut_lines);
        set("use_own_cut_lines", c.use_own);
        set("wizard_job_type", c.job);
        set("cut_mode", c.mode);
        set("background_kept", c.kept);
        set("vector_mode", c.vector_mode);
        set("edit_as_vector", c.edit_as_vector);
        set("smart_select_subject_set", c.subject);
        relayout();
        // Compares names and order at once, so a row in the wrong place fails too.
        EXPECT_EQ(present("cut_options_block"), c.rows) << c.what;
    }
    EXPECT_TRUE(calls().isEmpty()) << "rows come and go without callbacks";

    // Stacking: the button alone is 32 px; each row adds its height and 12 px.
    set("file_has_cut_lines", true);
    set("use_own_cut_lines", true);
    set("wizard_job_type", 0);
    relayout();
    QQuickItem* block = find(QStringLiteral("cut_options_block"));
    // With job 0 and the file's own cut lines in use, each optional row has lost its condition,
    // which leaves the button and the smallest block.
    ASSERT_EQ(present("cut_options_block"), std::vector<std::string>{"OpenFullControls"});
    EXPECT_EQ(block->height(), 32);
    set("use_own_cut_lines", false);
    set("cut_mode", 1);
    relayout();
    QQuickItem* label = find(QStringLiteral("CutAroundLabel"));
    QQuickItem* choice = find(QStringLiteral("CutAroundChoice"));
    QQuickItem* join = find(QStringLiteral("JoinGapsSetting"));
    QQuickItem* holes = find(QStringLiteral("CutInsideHolesCheck"));
    QQuickItem* button = find(QStringLiteral("OpenFullControls"));
    EXPECT_EQ(label->y(), 0);
    EXPECT_EQ(choice->y(), label->height() + 12);
    EXPECT_EQ(choice->height(), 34);
    // The choice has a fixed height of 34, so its number can stand here; label, join and holes
    // rows depend on the font and are measured.
    EXPECT_EQ(join->y(), choice->y() + 34 + 12);
    EXPECT_EQ(holes->y(), join->y() + join->height() + 12);
    EXPECT_GE(holes->height(), 18);
    EXPECT_EQ(button->y(), holes->y() + holes->height() + 12);
    // Nothing follows the button: the block ends with its 32 px, without another 12 px gap.
    EXPECT_EQ(block->height(), button->y() + 32);
    for (QQuickItem* row : {label, choice, join, holes, button})
        EXPECT_EQ(row->width(), 328) << row->objectName().toStdString();
    // The block follows the toggle, 14 px below it, and leaves with it.
    QQuickItem* toggle = find(QStringLiteral("MoreOptionsToggle"));
    // The toggle is 32 px high, with a gap of 14 px under it.
    EXPECT_EQ(find(QStringLiteral("PrepareCutOptions"))->y(), toggle->y() + 32 + 14);
    set("show_more_options", false);
    relayout();
    EXPECT_EQ(find(QStringLiteral("cut_options_block")), nullptr);
}

// Follows cut_mode through clicks, keys, a program write and the accessible action, and counts
// callbacks after each, since user choices report and program writes do not.
TEST_F(BleedOptionsTest, CutAroundChoiceWritesTheModeAndTheJoinSettingFollows) {
    ASSERT_TRUE(load_prepare());
    set("cut_join_mm", 2.35f);
    open_options();
    QQuickItem* each = option_tab(0);
    QQuickItem* outer = option_tab(1);
    ASSERT_TRUE(each && outer);
    // The name belongs to a holder whose item property has the actual text, hence the extra step.
    EXPECT_EQ(find(QStringLiteral("CutAroundLabel"))->property("item").value<QQuickItem*>()->property("text").toString(),
              QStringLiteral("Cut around"));
    // The join setting is found by name even when it does not apply, so its visibility is checked
    // and not whether it exists.
    EXPECT_FALSE(find(QStringLiteral("JoinGapsSetting"))->isVisible());

    click(outer);
    relayout();
    EXPECT_EQ(get("cut_mode").toInt(), 1);
    // The long number is 2.35 in single precision printed as a double. Choosing a mode reports the
    // join distance as stored: just the slider and the caption round it. Mode 1 is already in the
    // string, so the write comes before the callback.
    EXPECT_EQ(settings_seen(), QStringList{"0 2.3499999046325684 1 false false"});
    ASSERT_TRUE(find(QStringLiteral("JoinGapsSetting"))->isVisible());
    // A single-precision 2.35 lies just below it: 2.3.
    EXPECT_EQ(text_of("join_caption"), QStringLiteral("Join gaps up to 2.3 mm"));
    // A click on the chosen option still tells the logic; the click takes no focus.
    click(outer);
    EXPECT_EQ(get("cut_mode").toInt(), 1);
    EXPECT_EQ(settings_seen().size(), 2);
    EXPECT_FALSE(find(QStringLiteral("cut_around_choice"))->hasActiveFocus());

    // Keys: Left from "Outer outline", then the ends pass the key on.
    QQuickItem* choice = find(QStringLiteral("cut_around_choice"));
    set_dark(false);
    // The clicks above left the choice without focus, so it has to be reached with Tab before keys
    // can act on it.
    ASSERT_TRUE(tab_to(choice));
    EXPECT_EQ(argb(border_of(find_item(choice, QStringLiteral("track")))), "#ff5466ee");
    key(Qt::Key_Right);
    // "Outer outline" is the last option, so Right has nowhere to go and raises nothing. Clicking
    // the chosen option does report, as the check on two callbacks above shows.
    EXPECT_EQ(settings_seen().size(), 2);
    key(Qt::Key_Left);
    relayout();
    EXPECT_EQ(get("cut_mode").toInt(), 0);
    EXPECT_EQ(settings_seen().size(), 3);
    EXPECT_FALSE(find(QStringLiteral("JoinGapsSetting"))->isVisible());
    key(Qt::Key_Left);
    // The same at the other end: Left on the first option leaves the mode and the count alone.
    EXPECT_EQ(settings_seen().size(), 3);

    // The program moves the highlight without a callback.
    set("cut_mode", 1);
    relayout();
    // Both options are checked, so the old highlight has to go when the new one appears.
    EXPECT_TRUE(outer->property("kl_a11y_checked").toBool());
    EXPECT_FALSE(each->property("kl_a11y_checked").toBool());
    EXPECT_EQ(settings_seen().size(), 3);
    // The options are tabs for assistive technology; the default action chooses.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(each);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::PageTab);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Each shape"));
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(get("cut_mode").toInt(), 0);
    EXPECT_EQ(settings_seen().size(), 4);
}

// Unlike the bleed slider, this one stays enabled while working is set, for keys and for assistive
// technology alike.
TEST_F(BleedOptionsTest, JoinSliderRoundsStaysUsableWhileBusy) {
    ASSERT_TRUE(load_prepare());
    set("cut_mode", 1);
    set("cut_join_mm", 2.25);
    set("working", true);
    open_options();
    // 2.25 is exact in binary and rounds up to 2.3. That differs from the single-precision 2.35 in
    // the choice test, which lies under its half and rounds down.
    EXPECT_EQ(text_of("join_caption"), QStringLiteral("Join gaps up to 2.3 mm"));
    QQuickItem* slider = find(QStringLiteral("join_slider"));
    ASSERT_TRUE(slider);
    EXPECT_TRUE(slider->isEnabled());
    slider->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Right);
    // One key press adds 1 mm and rounds: 2.25 becomes 3.25 and is stored as 3.3.
    EXPECT_NEAR(get("cut_join_mm").toDouble(), 3.3, 1e-6);
    ASSERT_EQ(settings_seen().size(), 1);
    // The join distance is the second field of the recorded settings. It has the new value, so the
    // write comes before the callback.
    EXPECT_NEAR(settings_seen()[0].split(u' ')[1].toDouble(), 3.3, 1e-6);
    set("cut_join_mm", 19.6);
    key(Qt::Key_Right);
    // 19.6 plus 1 would be 20.6, so the upper end of 20 holds it. That still counts as a change
    // and raises the second callback; the next Right changes nothing and raises none.
    EXPECT_EQ(get("cut_join_mm").toDouble(), 20);
    EXPECT_EQ(text_of("join_caption"), QStringLiteral("Join gaps up to 20 mm"));
    key(Qt::Key_Right);
    EXPECT_EQ(settings_seen().size(), 2);
    set("cut_join_mm", 0);
    EXPECT_EQ(text_of("join_caption"), QStringLiteral("Join gaps up to 0 mm"));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(slider);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->valueInterface()->maximumValue().toDouble(), 20);
    EXPECT_FALSE(a11y->state().disabled);
}

// Each box is switched twice, once by click and once by accessible action, so it ends where it
// began; then the program switches it to show that the tick follows without a callback. The job
// and the kept background set here are what makes the trim box exist.
TEST_F(BleedOptionsTest, CheckBoxesWriteTheirSettingThenRaiseTheirCallback) {
    ASSERT_TRUE(load_prepare());
    set("wizard_job_type", 1);
    set("background_kept", true);
    set("cut_trim", true);
    open_options();
    struct Box {
        const char* name;
        const char* text;
        const char* setting;
        const char* first_call;
    };
    const Box boxes[] = {
        {"cut_holes_check", "Also cut inside holes", "cut_holes", "cut true 0 0"},
        {"cut_trim_check", "Trim printing to the cut shapes", "cut_trim", "cut true 0 0"},
        {"pixel_output_check", "Print the original image pixels", "pixel_output", "pixels true"},
    };
    for (const Box& b : boxes) {
        // Starts the call count afresh for each box. The list of seen settings is not emptied by
        // this, which is why the last check of the test finds entries from two boxes.
        clear_calls();
        QQuickItem* box = find(QString::fromLatin1(b.name));
        ASSERT_TRUE(box) << b.name;
        EXPECT_EQ(box->property("text").toString(), QString::fromLatin1(b.text));
        EXPECT_EQ(box->width(), 328);
        // Read before the click and used for each later check, since trim starts ticked and the
        // other two do not.
        const bool was = get(b.setting).toBool();
        // Created while on (trim): ticked, and nothing was raised.
        EXPECT_EQ(box->property("checked").toBool(), was) << b.name;
        click(box);
        EXPECT_EQ(get(b.setting).toBool(), !was) << b.name;
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(a11y);
        EXPECT_EQ(a11y->role(), QAccessible::CheckBox);
        EXPECT_EQ(a11y->text(QAccessible::Name), QString::fromLatin1(b.text));
        EXPECT_EQ(a11y->state().checked, !was);
        a11y->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(get(b.setting).toBool(), was) << b.name;
        // One call for the click and one for the accessible toggle. ASSERT, because both entries
        // are read by index below.
        ASSERT_EQ(calls().size(), 2) << b.name;
        // The first call saw the new value: the write comes before the callback.
        const QString first = QString::fromLatin1(b.first_call);
        if (first.startsWith(QStringLiteral("pixels")))
            EXPECT_EQ(calls(), (QStringList{"pixels true", "pixels false"}));
        else
            EXPECT_TRUE(calls()[0].startsWith(QStringLiteral("cut ")) && calls()[1].startsWith(QStringLiteral("cut ")))
                << b.name;
        // The program changes it: the tick follows, nothing is raised.
        set(b.setting, !was);
        EXPECT_EQ(box->property("checked").toBool(), !was) << b.name;
        EXPECT_EQ(calls().size(), 2) << b.name;
    }
    // The first two entries come from the holes box, on then off, with trim on throughout. The
    // program then leaves holes on, so the trim box adds "true false" and "true true". The pixels
    // box reports through a different callback and adds nothing here.
    EXPECT_EQ(settings_seen(), (QStringList{"0 0 0 true true", "0 0 0 false true", "0 0 0 true false",
                                            "0 0 0 true true"}));
}

// Counts grow through the whole test: one after the click, four after the key table and five after
// the accessible press.
TEST_F(BleedOptionsTest, OpenFullControlsByClickKeysAndAccessibility) {
    ASSERT_TRUE(load_prepare());
    open_options();
    QQuickItem* button = find(QStringLiteral("OpenFullControls"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->width(), 328);
    EXPECT_EQ(button->height(), 32);
    QQuickItem* label = find_item(button, QStringLiteral("label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Open full controls"));
    EXPECT_EQ(label->height(), 32);
    for (const bool dark : {false, true}) {
        set_dark(dark);
        EXPECT_EQ(argb(label->property("color").value<QColor>()), dark ? "#ffeceef3" : "#ff15171c");
        EXPECT_EQ(argb(border_of(find_item(button, QStringLiteral("face")))), dark ? "#ff343944" : "#ffc5cad4");
    }
    click(button);
    EXPECT_EQ(calls(), QStringList{"full controls"});
    // The ring belongs to keyboard focus. The click has already done its work here, so an active
    // ring would mean that the click took the focus.
    EXPECT_EQ(find_item(button, QStringLiteral("ring_cell"))->property("active").toBool(), false)
        << "a click gives no focus";
    ASSERT_TRUE(tab_to(button));
    QQuickItem* ring = find_item(button, QStringLiteral("ring_cell"))->property("item").value<QQuickItem*>();
    ASSERT_TRUE(ring);
    // The ring stands 3 px outside the button on each side: 328 + 6 wide, 32 + 6 high, starting at
    // -3.
    EXPECT_EQ(ring->width(), 334);
    EXPECT_EQ(ring->height(), 38);
    EXPECT_EQ(ring->x(), -3);
    struct Press {
        int key;
        Qt::KeyboardModifiers mods;
        int calls;
    };
    // Return and Space press the button, and Shift does not get in the way. With Control or Alt
    // the count stands still, as it does for a key that is not a press key.
    for (const Press& p : {Press{Qt::Key_Return, Qt::NoModifier, 2}, Press{Qt::Key_Space, Qt::NoModifier, 3},
                           Press{Qt::Key_Return, Qt::ControlModifier, 3}, Press{Qt::Key_Space, Qt::AltModifier, 3},
                           Press{Qt::Key_Space, Qt::ShiftModifier, 4}, Press{Qt::Key_A, Qt::NoModifier, 4}}) {
        key(p.key, p.mods);
        EXPECT_EQ(calls().size(), p.calls) << p.key << " " << p.mods;
    }
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(find_item(button, QStringLiteral("face")));
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Open full controls"));
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls().size(), 5);
}

TEST_F(BleedOptionsTest, OptionsToggleShowsGlyphThenLabelAndItsRing) {
    ASSERT_TRUE(load_prepare());
    QQuickItem* toggle = find(QStringLiteral("MoreOptionsToggle"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->width(), 328);
    for (const bool open : {false, true}) {
        set("show_more_options", open);
        relayout();
        // Looked up again in each round, after the layout has run with the new icon and text.
        QQuickItem* icon = find_item(toggle, QStringLiteral("icon_cell"));
        QQuickItem* label = find_item(toggle, QStringLiteral("label_cell"));
        EXPECT_EQ(toggle->property("icon").toString(), open ? QStringLiteral("\ue70e") : QStringLiteral("\ue70d"));
        EXPECT_EQ(toggle->property("label").toString(), open ? QStringLiteral("Fewer options") : QStringLiteral("More options"));
        EXPECT_EQ(label->x(), icon->x() + icon->width() + 7);
        // The group is centred between the 12 and 13 px paddings.
        const double left = icon->x() - 12;
        const double right = 328 - 13 - (label->x() + label->width());
        EXPECT_NEAR(left, right, 1.0) << open;
    }
    // The ring's item is made for keyboard focus, so the toggle is reached with Tab before the
    // ring is read.
    ASSERT_TRUE(tab_to(toggle));
    QQuickItem* ring = find_item(toggle, QStringLiteral("ring_cell"))->property("item").value<QQuickItem*>();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->width(), 334);
    EXPECT_EQ(ring->height(), 38);
    for (const bool dark : {false, true}) {
        set_dark(dark);
        EXPECT_EQ(argb(border_of(ring)), dark ? "#ff8091ff" : "#ff5466ee");
    }
}

} // namespace
