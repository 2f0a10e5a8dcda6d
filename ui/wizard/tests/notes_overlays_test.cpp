// The Wizard's conditional notes and overlays: the busy panel and its Cancel, the
// four note rows, the notice card with Dismiss, and where each sits.
#include "wizard_test_support.h"

#include <QAccessible>

namespace kl::ui::test {
namespace {

// Loads a whole WizardView and checks the parts that come and go with its state: the busy panel,
// four note rows and the notice card. The tests write plain properties on the root, call relayout
// and then ask whether a named part is present and where it sits. Many expected heights and gaps
// are worked out from the measured text, so they follow the font in use. The notice card also
// takes its space from the canvas frame, and Cancel and Dismiss act back on the root, one by a
// signal and the other by emptying a property.
const QString page = QStringLiteral("WizardView { width: 1100; height: 900 }");

class NotesTest : public WizardTest {
protected:
    QQuickItem* load_page() { return load_wizard(page, 1100, 900); }
    // The name has to match a property the page declares: for an unknown name Qt adds a dynamic
    // property instead, and the page would not react.
    void set(const char* name, const QVariant& value) { root_->setProperty(name, value); }
    // The row has to be present when this is called, as the item found is dereferenced at once;
    // the same holds for the two helpers below.
    QString text_in(const char* loader) const
    {
        return find_item(made(QString::fromLatin1(loader)), QStringLiteral("note_text"))->property("text").toString();
    }
    std::string colour_in(const char* loader) const
    {
        QQuickItem* text = find_item(made(QString::fromLatin1(loader)), QStringLiteral("note_text"));
        return argb(text->property("color").value<QColor>());
    }
    // Mapping the row's origin into the column lets rows with different parents be compared on one
    // scale.
    double top_of(const char* loader) const
    {
        return made(QString::fromLatin1(loader))->mapToItem(find(QStringLiteral("step_column")), QPointF()).y();
    }
};

TEST_F(NotesTest, BusyPanelShowsBarTextAndCancelByTheFlags)
{
    ASSERT_TRUE(load_page());
    struct Case { bool busy, ai_busy, subject, panel, cancel; };
    // Either busy flag brings the panel up and an active smart select keeps it away. Cancel needs
    // busy without ai_busy: with both set the panel shows but has no button.
    const Case cases[] = {
        {true, false, false, true, true},   {false, true, false, true, false},
        {true, true, false, true, false},   {true, false, true, false, false},
        {false, true, true, false, false},  {false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.busy << c.ai_busy << c.subject);
        set("busy", c.busy);
        set("ai_busy", c.ai_busy);
        set("smart_select_active", c.subject);
        relayout();
        ASSERT_EQ(exists("WizardBusyPanel"), c.panel);
        if (!c.panel)
            continue;
        QQuickItem* panel = made("WizardBusyPanel");
        QQuickItem* text = find_item(panel, "busy_text");
        EXPECT_EQ(text->property("text").toString(), QStringLiteral("Preparing your artwork\u2026"));
        EXPECT_DOUBLE_EQ(find_item(panel, "busy_bar")->y(), 0);
        EXPECT_DOUBLE_EQ(find_item(panel, "busy_bar")->width(), 328);
        EXPECT_DOUBLE_EQ(text->y(), 11);
        const double th = std::ceil(text->implicitHeight());
        QQuickItem* cancel = find_item(panel, "busy_cancel_button");
        EXPECT_EQ(cancel != nullptr, c.cancel);
        // The 40 is an 8 gap plus the 32 high button. With a text 16.3 high, th is 17 and the
        // panel is 68 high with Cancel, which runs from 36 to 68, and 28 without it.
        EXPECT_DOUBLE_EQ(panel->height(), 11 + th + (c.cancel ? 40 : 0));
        if (cancel) {
            EXPECT_DOUBLE_EQ(cancel->mapToItem(panel, QPointF()).y(), 19 + th);
            EXPECT_DOUBLE_EQ(cancel->width(), 328); // across the column
            EXPECT_DOUBLE_EQ(cancel->height(), 32);
            EXPECT_EQ(cancel->property("label").toString(), QStringLiteral("Cancel"));
        }
    }
}

TEST_F(NotesTest, CancelStopsByClickAndKeysButNotWithCtrlOrAlt)
{
    ASSERT_TRUE(load_page());
    set("busy", true);
    relayout();
    QQuickItem* cancel = find_item(made("WizardBusyPanel"), "busy_cancel_button");
    ASSERT_TRUE(cancel);
    QSignalSpy stop(root_, SIGNAL(stop()));
    click(cancel);
    EXPECT_EQ(stop.count(), 1);
    EXPECT_FALSE(cancel->property("focused").toBool()) << "a click takes no focus";
    ASSERT_TRUE(tab_to(cancel));
    EXPECT_TRUE(find_item(cancel, "ring_cell")->property("active").toBool());
    struct Key { int key; Qt::KeyboardModifiers mods; int stops; };
    // Shift+Return still stops the work, but Ctrl and Alt block their keys, and a letter does
    // nothing.
    const Key keys[] = {{Qt::Key_Return, {}, 1}, {Qt::Key_Space, {}, 1}, {Qt::Key_Return, Qt::ShiftModifier, 1},
                        {Qt::Key_Return, Qt::ControlModifier, 0}, {Qt::Key_Space, Qt::AltModifier, 0},
                        {Qt::Key_A, {}, 0}};
    for (const auto& k : keys) {
        stop.clear();
        key(k.key, k.mods);
        EXPECT_EQ(stop.count(), k.stops) << k.key << " " << int(k.mods);
    }
}

TEST_F(NotesTest, NoteRowsByConditionWithTheirTextsAndColours)
{
    ASSERT_TRUE(load_page());
    set("wizard_job_summary", QStringLiteral("120 × 80 mm · 1 cut line\nWhite ink below."));
    set("cut_note_text", QStringLiteral("Nothing is removed, so the cut line is the canvas rectangle."));
    set("bleed_note_text", QStringLiteral("Bleed 2 mm."));
    set("wizard_alert_text", QString());
    struct Case {
        int step; bool flagged; double bleed; int job; const char* alert;
        bool row1, row2, row3, row4;
    };
    // Row 1 shows at steps 2 and 3. Row 2 needs the cut flag and row 3 a bleed above 0 with a job
    // other than 0, and both appear from step 2 on, step 4 included. Row 4 follows the alert text
    // and is there as early as step 1.
    const Case cases[] = {
        {0, true, 2, 1, "", false, false, false, false},
        {1, true, 2, 1, "No cut line remains.", false, false, false, true},
        {2, false, 0, 1, "", true, false, false, false},
        {2, true, 2, 1, "", true, true, true, false},
        {3, true, 2, 0, "", true, true, false, false},   // Cut Only has no bleed row
        {3, false, 2, -1, "x", true, false, true, true}, // no job yet counts as printed
        {4, true, 2, 2, "x", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        set("wizard_step", c.step);
        set("cut_note_flag", c.flagged);
        set("cut_bleed_mm", c.bleed);
        set("wizard_job_type", c.job);
        set("wizard_alert_text", QString::fromUtf8(c.alert));
        relayout();
        EXPECT_EQ(exists("WizardNoteRow1"), c.row1);
        EXPECT_EQ(exists("WizardNoteRow2"), c.row2);
        EXPECT_EQ(exists("WizardNoteRow3"), c.row3);
        EXPECT_EQ(exists("WizardNoteRow4"), c.row4);
    }
    // All four at once: each shows its own text in its own colour, 14 px apart in
    // the column's order, and the theme recolours them in place.
    set("wizard_step", 3);
    set("cut_note_flag", true);
    set("wizard_job_type", 1);
    set("wizard_alert_text", QStringLiteral("Opening failed\nThe file reader stopped unexpectedly."));
    // The bleed is still 2 from the last case, which is what keeps row 3 present among the four.
    relayout();
    EXPECT_EQ(text_in("WizardNoteRow1"), root_->property("wizard_job_summary").toString());
    EXPECT_EQ(text_in("WizardNoteRow2"), root_->property("cut_note_text").toString());
    EXPECT_EQ(text_in("WizardNoteRow3"), QStringLiteral("Bleed 2 mm."));
    EXPECT_EQ(text_in("WizardNoteRow4"), QStringLiteral("Opening failed\nThe file reader stopped unexpectedly."));
    struct Colours { bool dark; const char* row1; const char* amber; const char* row4; };
    const Colours themes[] = {{false, "#ff4b5162", "#ffc07a06", "#ffd94444"},
                              {true, "#ffa7adbb", "#fff3b65c", "#ffff6f6f"}};
    // Kept so that the pointer can be compared after both theme changes: a row rebuilt for the new
    // colours would give another item.
    QQuickItem* first = find_item(made("WizardNoteRow1"), "note_text");
    for (const auto& t : themes) {
        set_dark(t.dark);
        EXPECT_EQ(colour_in("WizardNoteRow1"), t.row1);
        EXPECT_EQ(colour_in("WizardNoteRow2"), t.amber);
        EXPECT_EQ(colour_in("WizardNoteRow3"), t.amber);
        EXPECT_EQ(colour_in("WizardNoteRow4"), t.row4);
    }
    EXPECT_EQ(find_item(made("WizardNoteRow1"), "note_text"), first) << "not recreated";
    const char* order[] = {"WizardNoteRow1", "WizardNoteRow2", "WizardNoteRow3", "WizardNoteRow4"};
    for (int i = 1; i < 4; ++i) {
        QQuickItem* above = made(QString::fromLatin1(order[i - 1]));
        // A row starts 14 below the bottom of the one before: with a top of 100 and a height of 34
        // the next is at 148, give or take 0.5.
        EXPECT_NEAR(top_of(order[i]), top_of(order[i - 1]) + above->height() + 14, 0.5) << order[i];
    }
    EXPECT_DOUBLE_EQ(made("WizardNoteRow1")->width(), 328);
    // The summary's line feed starts a second line.
    QQuickItem* summary = find_item(made("WizardNoteRow1"), "note_text");
    EXPECT_GE(summary->property("lineCount").toInt(), 2);
    // Removing the middle row closes the gap to 14 px, and the busy panel sits
    // between row 3 and row 4.
    set("cut_note_flag", false);
    set("busy", true);
    relayout();
    EXPECT_NEAR(top_of("WizardNoteRow3"), top_of("WizardNoteRow1") + made("WizardNoteRow1")->height() + 14, 0.5);
    EXPECT_NEAR(top_of("WizardBusyPanel"), top_of("WizardNoteRow3") + made("WizardNoteRow3")->height() + 14, 0.5);
    EXPECT_NEAR(top_of("WizardNoteRow4"), top_of("WizardBusyPanel") + made("WizardBusyPanel")->height() + 14, 0.5);
}

TEST_F(NotesTest, NoticeCardShowsTheNoticeAndDismissEmptiesIt)
{
    ASSERT_TRUE(load_page());
    QQuickItem* frame = find("canvas_frame");
    // The frame's height with no notice is the baseline for the space the card takes and later
    // gives back.
    const double tall = frame->height();
    set("document_notice", QStringLiteral("   "));
    relayout();
    ASSERT_TRUE(exists("WizardNoticeCard")) << "spaces are a notice";
    set("document_notice", QStringLiteral("This file has 2 spot colours that are not cut lines."));
    relayout();
    QQuickItem* card = made("WizardNoticeCard");
    QQuickItem* glyph = find_item(card, "notice_glyph");
    QQuickItem* message = find_item(card, "notice_message");
    QQuickItem* dismiss = find_item(card, "dismiss_button");
    const double one_line = card->height();
    // The tallest of glyph, message and the 32 minimum decides, plus 20. With a small glyph, a
    // 16.2 high message rounds to 17, so 32 wins and the card is 52, the least it can be.
    EXPECT_DOUBLE_EQ(one_line, std::max({glyph->implicitHeight(), std::ceil(message->implicitHeight()), 32.0}) + 20);
    EXPECT_GE(one_line, 52);
    EXPECT_NEAR(frame->height(), tall - one_line - 10, 0.5);
    EXPECT_DOUBLE_EQ(glyph->x(), 14);
    EXPECT_DOUBLE_EQ(message->x(), 14 + glyph->implicitWidth() + 12);
    // The 48 adds up the fixed gaps: 14 before the glyph, 12 after it, 12 before the button and 10
    // after it. The message gets what the glyph and button leave of the rest.
    EXPECT_DOUBLE_EQ(message->width(), card->width() - 48 - glyph->implicitWidth() - dismiss->width());
    EXPECT_DOUBLE_EQ(dismiss->x() + dismiss->width(), card->width() - 10);
    EXPECT_EQ(glyph->property("text").toString(), QStringLiteral("\ue7ba"));
    EXPECT_EQ(dismiss->property("variant").toString(), QStringLiteral("quiet"));

    struct Colours { bool dark; const char* glyph; const char* message; };
    const Colours themes[] = {{false, "#ffc07a06", "#ff15171c"}, {true, "#fff3b65c", "#ffeceef3"}};
    for (const auto& t : themes) {
        set_dark(t.dark);
        // Fill and border are the same translucent amber in both themes, with alpha 1a and 40, so
        // just the glyph and message are listed per theme.
        EXPECT_EQ(argb(card->property("color").value<QColor>()), "#1af3b65c");
        EXPECT_EQ(argb(border_of(card)), "#40f3b65c");
        EXPECT_EQ(argb(glyph->property("color").value<QColor>()), t.glyph);
        EXPECT_EQ(argb(message->property("color").value<QColor>()), t.message);
    }

    // A long notice wraps and the card grows, in place.
    set("document_notice", QStringLiteral("This notice is long. ").repeated(30));
    relayout();
    // The same card is still in use after the text changed, so the dismiss pointer taken earlier
    // can be clicked below.
    EXPECT_EQ(made("WizardNoticeCard"), card);
    EXPECT_GT(card->height(), one_line);
    EXPECT_NEAR(frame->height(), tall - card->height() - 10, 0.5);

    // Dismiss by click takes no focus; by Tab and Return it dismisses a new notice.
    click(dismiss);
    // Dismiss empties the root's own property, and the empty notice is what takes the card away
    // after the next layout.
    EXPECT_EQ(root_->property("document_notice").toString(), QString());
    relayout();
    EXPECT_FALSE(exists("WizardNoticeCard"));
    EXPECT_NEAR(frame->height(), tall, 0.5);
    set("document_notice", QStringLiteral("Again."));
    relayout();
    // Looked up again, because the earlier button went away with the first card.
    dismiss = find_item(made("WizardNoticeCard"), "dismiss_button");
    ASSERT_TRUE(tab_to(dismiss));
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(root_->property("document_notice").toString(), QStringLiteral("Again."));
    key(Qt::Key_Return);
    EXPECT_EQ(root_->property("document_notice").toString(), QString());
}

TEST_F(NotesTest, AccessibleTextsAndButtons)
{
    ASSERT_TRUE(load_page());
    set("busy", true);
    set("document_notice", QStringLiteral("Spot colours kept."));
    relayout();
    struct Case { QQuickItem* item; QAccessible::Role role; QString name; };
    QQuickItem* card = made("WizardNoticeCard");
    QQuickItem* panel = made("WizardBusyPanel");
    // Buttons are queried through their inner face item, which carries the role and name, whereas
    // texts are queried directly.
    const Case cases[] = {
        {find_item(panel, "busy_text"), QAccessible::StaticText, QStringLiteral("Preparing your artwork\u2026")},
        {find_item(find_item(panel, "busy_cancel_button"), "face"), QAccessible::Button, QStringLiteral("Cancel")},
        {find_item(card, "notice_glyph"), QAccessible::StaticText, QStringLiteral("\ue7ba")},
        {find_item(card, "notice_message"), QAccessible::StaticText, QStringLiteral("Spot colours kept.")},
        {find_item(find_item(card, "dismiss_button"), "face"), QAccessible::Button, QStringLiteral("Dismiss")},
        {find_item(find("fit_button"), "face"), QAccessible::Button, QStringLiteral("Fit")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.item) << c.name.toStdString();
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(c.item);
        ASSERT_TRUE(a11y) << c.name.toStdString();
        EXPECT_EQ(a11y->role(), c.role) << c.name.toStdString();
        EXPECT_EQ(a11y->text(QAccessible::Name), c.name);
    }
    // The bar itself is not read out.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(find_item(panel, "busy_bar"));
    // No interface at all passes, as does a bare NoRole or Client one; a progress bar role would
    // fail.
    EXPECT_TRUE(!bar || bar->role() == QAccessible::NoRole || bar->role() == QAccessible::Client);
}

// A notice already set when the page is made (a return to the Wizard) gets its
// height for the column's width, not the one it had before the column was laid out.
TEST_F(NotesTest, NoticePresentWhenThePageIsMadeTakesItsHeightForTheColumn)
{
    // The notice is part of the QML text, so it is there while the page is being built; the tests
    // above set theirs after loading.
    ASSERT_TRUE(load_wizard(QStringLiteral(
        "WizardView { width: 1100; height: 720; document_loaded: true;"
        " document_notice: 'This PDF uses 2 spot colours that are not cut lines (Gold, Silver); they are"
        " printed as they are. Transparency groups were flattened.' }"), 1100, 720));
    relayout();
    QQuickItem* card = made("WizardNoticeCard");
    ASSERT_TRUE(card);
    QQuickItem* message = find_item(card, "notice_message");
    // Two lines pin down the wrap at the column's width; a height measured at a much narrower
    // width would count more lines and make the card too tall.
    EXPECT_EQ(message->property("lineCount").toInt(), 2);
    const double expected = std::max({find_item(card, "notice_glyph")->implicitHeight(),
                                      std::ceil(message->implicitHeight()), 32.0}) + 20;
    EXPECT_DOUBLE_EQ(card->height(), expected);
    QQuickItem* frame = find("canvas_frame");
    EXPECT_NEAR(frame->mapToScene({0, 0}).y(), card->mapToScene({0, card->height()}).y() + 10, 0.5);
}

} // namespace
} // namespace kl::ui::test
