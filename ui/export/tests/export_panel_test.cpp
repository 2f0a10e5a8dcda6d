// The Wizard's Export step panel against a stand-in Wizard view that records what
// the panel raises: the texts per job, the enabled rule of the export buttons on
// every way of activating them, the other formats toggle, the hot-folder notes,
// the saved-path note, the production queue card's states and the teardown fallbacks.
#include "export_test_support.h"

#include <QQuickItem>

#include <string>
#include <vector>

namespace kl::ui::test {
namespace {

// The scene under test. The handlers append to `calls` in the order the signals arrive, with the
// kind number kept: export_chosen(2) is logged as "export 2". Note that refresh_nest_queue is
// logged as "stop editing". Turning panel_linked off sets the panel's wizard to null while `wiz`
// itself lives on and can still be read.
const char* const kPanelScene = R"(
import Kestraline.Export
Item {
    width: 360; height: 1100
    QtObject {
        id: wiz
        objectName: "wiz"
        property real panel_width: 340
        property int wizard_job_type: -1
        property bool job_has_white_ink: false
        property bool job_ready_to_export: true
        property bool working: false
        property bool print_cut_dir_set: true
        property string print_cut_dir: "/srv/hot"
        property bool other_formats_open: false
        property string wizard_job_summary: "79.4 × 52.9 mm · 1 cut line"
        property string last_saved_path: ""
        property string nest_queue_summary: ""
        property string nest_editing_design_name: ""
        property var calls: []
        signal export_chosen(int kind)
        signal send()
        signal add_to_nest_queue()
        signal refresh_nest_queue()
        signal open_smart_nest()
        onExport_chosen: (kind) => calls = calls.concat(["export " + kind])
        onSend: calls = calls.concat(["send"])
        onAdd_to_nest_queue: calls = calls.concat(["add"])
        onRefresh_nest_queue: calls = calls.concat(["stop editing"])
        onOpen_smart_nest: calls = calls.concat(["open nest"])
    }
    ExportSidePanel { objectName: "panel"; wizard: panel_linked ? wiz : null }
    property bool panel_linked: true
}
)";

// Loads a fresh scene for each test, so every test starts from the property values in kPanelScene:
// job -1, ready, idle, folder set, other formats closed, queue empty.
class ExportPanelTest : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        ASSERT_TRUE(load(QString::fromUtf8(kPanelScene), 360, 1100));
        // wiz is a plain QtObject and not part of the item tree, so it is looked up among the
        // QObject children by its objectName.
        wiz_ = root_->findChild<QObject*>(QStringLiteral("wiz"));
        ASSERT_TRUE(wiz_);
        relayout();
    }
    void set(const char* name, const QVariant& value)
    {
        wiz_->setProperty(name, value);
        relayout();
    }
    QStringList calls() const { return wiz_->property("calls").toStringList(); }
    void clear_calls() { wiz_->setProperty("calls", QVariantList{}); }
    // The item of the Loader named `loader` inside `owner`, or null while it is absent.
    static QQuickItem* made_in(QQuickItem* owner, const char* loader)
    {
        QQuickItem* l = find_item(owner, QString::fromLatin1(loader));
        return l && l->property("active").toBool() ? l->property("item").value<QQuickItem*>() : nullptr;
    }
    // The name has to belong to an item that exists at that moment, because the result of find()
    // is used unchecked. Rows that come and go are read through made() instead.
    QString text_of(const char* name) const { return find(QString::fromLatin1(name))->property("text").toString(); }
    QQuickItem* button(const char* name) const { return find(QString::fromLatin1(name)); }
    // Belongs to the loaded scene, not to the fixture.
    QObject* wiz_ = nullptr;
};

TEST_F(ExportPanelTest, TextsFollowTheJobAndTheWhiteInk)
{
    struct Case {
        int job;
        bool white;
        const char* title;
        const char* save;
        const char* recommendation;
        const char* svg;
    };
    const char* const cut = "Recommended for VersaWorks. Saves the cut lines without printed artwork.";
    const char* const layer = "Recommended for VersaWorks. Keeps the cut line as a separate production layer.";
    const char* const white =
        "Recommended for VersaWorks. Keeps the cut line and white ink as separate production layers.";
    // Job 0 takes the cutting texts, and white ink makes no difference to it. The other jobs, -1
    // included, share the print and cut texts, where white ink changes the recommendation alone.
    const Case cases[] = {
        {-1, false, "Your print-ready artwork", "Save Print & Cut File · PDF…", layer, "Save editable SVG…"},
        {-1, true, "Your print-ready artwork", "Save Print & Cut File · PDF…", white, "Save editable SVG…"},
        {0, false, "Your cutting file", "Save Cutting File · PDF…", cut, "Save outline as SVG…"},
        {0, true, "Your cutting file", "Save Cutting File · PDF…", cut, "Save outline as SVG…"},
        {1, false, "Your print-ready artwork", "Save Print & Cut File · PDF…", layer, "Save editable SVG…"},
        {1, true, "Your print-ready artwork", "Save Print & Cut File · PDF…", white, "Save editable SVG…"},
        {2, false, "Your print-ready artwork", "Save Print & Cut File · PDF…", layer, "Save editable SVG…"},
        {2, true, "Your print-ready artwork", "Save Print & Cut File · PDF…", white, "Save editable SVG…"},
    };
    set("other_formats_open", true);
    // The scene is not reloaded between rows, so the texts have to change in place. Going from {0,
    // true} to {1, false} turns every job text back from the cutting wording.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "job " << c.job << " white " << c.white);
        set("wizard_job_type", c.job);
        set("job_has_white_ink", c.white);
        EXPECT_EQ(text_of("output_card_title"), QString::fromUtf8(c.title));
        // The summary is the Wizard's own string and stays the same whatever the job or ink.
        EXPECT_EQ(text_of("output_card_summary"), QString::fromUtf8("79.4 × 52.9 mm · 1 cut line"));
        EXPECT_EQ(label_of(button("save_pdf_button")), QString::fromUtf8(c.save));
        // The accessible name has to change along with the visible label, or a screen reader would
        // announce the wrong kind of file.
        EXPECT_EQ(accessible(button("save_pdf_button"))->text(QAccessible::Name), QString::fromUtf8(c.save));
        EXPECT_EQ(text_of("pdf_recommendation"), QString::fromUtf8(c.recommendation));
        EXPECT_EQ(label_of(button("save_svg_button")), QString::fromUtf8(c.svg));
    }
}

TEST_F(ExportPanelTest, ButtonsRaiseTheirKindsOnlyWhileExportIsPossible)
{
    set("other_formats_open", true);
    struct Case {
        bool ready;
        bool working;
        bool enabled;
    };
    // All four combinations of the two flags: export is possible only when the job is ready and
    // nothing is running.
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    // Each button with the log entry it has to leave. The three save buttons share one signal and
    // differ by its kind number, while the hot folder button has a signal of its own.
    const struct {
        const char* name;
        const char* call;
    } buttons[] = {{"save_pdf_button", "export 0"},
                   {"save_eps_button", "export 1"},
                   {"save_svg_button", "export 2"},
                   {"hot_folder_button", "send"}};
    for (const Case& c : cases) {
        set("job_ready_to_export", c.ready);
        set("working", c.working);
        for (const auto& b : buttons) {
            SCOPED_TRACE(testing::Message() << b.name << " ready " << c.ready << " working " << c.working);
            QQuickItem* item = button(b.name);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->isEnabled(), c.enabled);
            // Assistive tools read the disabled state from here, so it is checked apart from
            // isEnabled().
            EXPECT_EQ(accessible(item)->state().disabled, !c.enabled);
            // While disabled the expected log is empty, so the checks below show that the
            // activation is refused and not just drawn grey.
            const QStringList expected = c.enabled ? QStringList{QString::fromLatin1(b.call)} : QStringList{};
            // A click, Return, Space (with Ctrl too: the side-panel button ignores
            // modifiers) and the accessible default action each raise it once.
            clear_calls();
            click(item);
            EXPECT_EQ(calls(), expected) << "click";
            clear_calls();
            // The accessible action reaches the button without a mouse event, so a click being
            // refused does not prove that this one is.
            accessible(item)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_EQ(calls(), expected) << "default action";
            // Qt Quick delivers no key events to a disabled item, so keys are tried on enabled
            // buttons only.
            if (c.enabled) {
                // Ctrl+Return counts as an activation for these buttons. The queue card's add
                // button differs: it ignores that combination, as QueueCardAddingAndEditing
                // checks.
                for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers{}},
                                                     std::pair{Qt::Key_Space, Qt::KeyboardModifiers{}},
                                                     std::pair{Qt::Key_Return, Qt::KeyboardModifiers{Qt::ControlModifier}}}) {
                    clear_calls();
                    // Comparing the whole log also catches a button that fires twice, for example
                    // on both press and release.
                    press_key(item, key, modifiers);
                    EXPECT_EQ(calls(), expected) << "key " << key;
                }
            }
        }
    }
}

TEST_F(ExportPanelTest, SendWithoutAFolderStillAsksTheWizard)
{
    set("print_cut_dir_set", false);
    QQuickItem* send = button("hot_folder_button");
    EXPECT_EQ(label_of(send), QString::fromUtf8("Set up Print & Cut folder…"));
    EXPECT_EQ(send->property("icon").toString(), QString(QChar(0xE713)));
    click(send);
    // Without a folder the button stays active and raises the same signal; only its label and icon
    // change. What to do about the missing folder is left to the Wizard.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("send")});
    set("print_cut_dir_set", true);
    EXPECT_EQ(label_of(send), QString::fromUtf8("Send to Print & Cut folder"));
    // The icon is a string of one private-use character, so the expected code point is wrapped in
    // QChar and QString. It has to change together with the label.
    EXPECT_EQ(send->property("icon").toString(), QString(QChar(0xE749)));
}

TEST_F(ExportPanelTest, HotFolderNotesFollowTheSetting)
{
    struct Case {
        bool set;
        const char* path;
        bool hint;
        bool target;
    };
    // The hint depends on the flag alone: a path left over while the flag is off, as in the second
    // row, does not hide it. The target note needs both the flag and a path, so the third row
    // shows neither.
    const Case cases[] = {{false, "", true, false}, {false, "/srv/hot", true, false},
                          {true, "", false, false}, {true, "C:\\Hot", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << c.path);
        set("print_cut_dir_set", c.set);
        set("print_cut_dir", QString::fromUtf8(c.path));
        // A note that does not apply is not made at all, so the test is for null rather than for a
        // hidden item.
        EXPECT_EQ(made(QStringLiteral("HotFolderSetupHint")) != nullptr, c.hint);
        EXPECT_EQ(made(QStringLiteral("HotFolderTargetNote")) != nullptr, c.target);
    }
    // Relies on the last case of the loop, which leaves the flag on and the path at C:\Hot; that
    // path is what the text has to quote.
    EXPECT_EQ(made(QStringLiteral("HotFolderTargetNote"))->property("text").toString(),
              QString::fromUtf8("Goes to “C:\\Hot”, the folder VersaWorks watches. Change it in Settings."));
    set("print_cut_dir_set", false);
    EXPECT_EQ(made(QStringLiteral("HotFolderSetupHint"))->property("text").toString(),
              QString::fromUtf8("Choose the folder VersaWorks watches (its hot folder) once in Settings, then files "
                                "go straight to your printer queue."));
}

TEST_F(ExportPanelTest, ToggleFlipsTheViewsStateAndRowsCloseUp)
{
    set("job_ready_to_export", false); // the toggle works whatever the export state
    QQuickItem* toggle = button("other_formats_toggle");
    QQuickItem* card = find(QStringLiteral("ProductionQueueCard"));
    // Taken while the section is closed, as the reference for both the opened and the closed again
    // position.
    const qreal card_y = card->y();
    EXPECT_EQ(label_of(toggle), QStringLiteral("Other formats"));
    EXPECT_EQ(toggle->property("icon").toString(), QString(QChar(0xE70D)));
    EXPECT_FALSE(made(QStringLiteral("OtherFormatsSection")));

    click(toggle);
    relayout();
    // The panel writes this property on the Wizard itself; no signal is involved, which is why the
    // log is still empty at the end.
    EXPECT_TRUE(wiz_->property("other_formats_open").toBool());
    EXPECT_EQ(label_of(toggle), QStringLiteral("Fewer formats"));
    EXPECT_EQ(toggle->property("icon").toString(), QString(QChar(0xE70E)));
    QQuickItem* section = made(QStringLiteral("OtherFormatsSection"));
    ASSERT_TRUE(section);
    // Two 32 px rows 10 apart, then the warning; the rows below move by its height and 14.
    EXPECT_EQ(find(QStringLiteral("save_svg_button"))->y(), 42);
    // The second button starts at 32 + 10 = 42 and the warning at 42 + 32 + 10 = 84.
    EXPECT_EQ(find(QStringLiteral("svg_warning"))->y(), 84);
    // 14 is the gap between the panel's rows. An opened section adds its height and one gap above
    // the card.
    EXPECT_EQ(card->y(), card_y + section->height() + 14);
    EXPECT_EQ(section->height(), 84 + find(QStringLiteral("svg_warning"))->height());

    // Closes it with a key, so that the toggle is tried by mouse and by keyboard.
    press_key(toggle, Qt::Key_Space);
    relayout();
    EXPECT_FALSE(wiz_->property("other_formats_open").toBool());
    EXPECT_FALSE(made(QStringLiteral("OtherFormatsSection")));
    // Back at the exact old position: a closed section leaves neither height nor a gap behind.
    EXPECT_EQ(card->y(), card_y);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ExportPanelTest, TabVisitsTheButtonsInOrderAndSkipsDisabledOnes)
{
    set("other_formats_open", true);
    // Names the button that has the focus, so that a wrong stop shows up as a name in the failure
    // message. "none" stands for focus on the root or on anything outside the list.
    const auto focused_button = [&]() -> std::string {
        for (const char* name : {"save_pdf_button", "hot_folder_button", "other_formats_toggle", "save_eps_button",
                                 "save_svg_button", "QueueCardAddButton"})
            if (button(name)->property("focused").toBool())
                return name;
        return "none";
    };
    const struct {
        bool ready;
        std::vector<std::string> order;
    } cases[] = {{true, {"save_pdf_button", "hot_folder_button", "other_formats_toggle", "save_eps_button",
                         "save_svg_button", "QueueCardAddButton"}},
                 {false, {"other_formats_toggle"}}};
    // When the job is not ready, the save, hot folder and queue buttons are all skipped, and the
    // toggle is the one stop left even though the other formats are open.
    for (const auto& c : cases) {
        set("job_ready_to_export", c.ready);
        // Takes the focus off the button where the previous case ended, so that the first Tab
        // starts from the root again.
        root_->forceActiveFocus();
        for (const std::string& expected : c.order) {
            QTest::keyClick(view_.get(), Qt::Key_Tab);
            relayout();
            EXPECT_EQ(focused_button(), expected) << "ready " << c.ready;
            // Only the focused button shows its ring, 3 px outside it.
            QQuickItem* ring = made_in(button(expected.c_str()), "ring_cell");
            ASSERT_TRUE(ring) << expected;
            // The origin of the ring in the button's coordinates: 3 px to the left of it and 3 px
            // above.
            EXPECT_EQ(ring->mapToItem(button(expected.c_str()), QPointF(0, 0)), QPointF(-3, -3));
        }
    }
}

TEST_F(ExportPanelTest, GeometryAtTheWizardsColumn)
{
    set("last_saved_path", QStringLiteral("/home/me/jobs/badge-cut.pdf"));
    QQuickItem* panel = find(QStringLiteral("panel"));
    EXPECT_EQ(panel->width(), 328);
    EXPECT_EQ(button("save_pdf_button")->height(), 44);
    EXPECT_EQ(button("save_pdf_button")->width(), 328);
    EXPECT_EQ(button("hot_folder_button")->height(), 32);
    EXPECT_EQ(button("other_formats_toggle")->height(), 32);
    QQuickItem* title = find(QStringLiteral("output_card_title"));
    // The card spans the panel's 328 px and pads its content by 18 on each side: 328 - 2 * 18 =
    // 292. The offset checked next is the same 18.
    EXPECT_EQ(title->width(), 292);
    EXPECT_EQ(title->mapToItem(find(QStringLiteral("output_card")), QPointF(0, 0)), QPointF(18, 18));
    // Present rows 14 apart, the saved-path note last.
    const char* const rows[] = {"output_card", "save_pdf_button", "pdf_recommendation", "hot_folder_button",
                                "HotFolderTargetNote", "other_formats_toggle", "ProductionQueueCard",
                                "SavedPathNote"};
    // Starts one gap above the panel, so the first row is expected at -14 + 14 = 0 without a
    // special case.
    qreal bottom = -14;
    for (const char* name : rows) {
        QQuickItem* row = find(QString::fromLatin1(name));
        SCOPED_TRACE(name);
        // Each row is placed from the measured bottom of the one before, so text heights, which
        // depend on the font, need no fixed numbers. The other formats are closed here and take no
        // place in the list.
        EXPECT_EQ(row->y(), bottom + 14);
        bottom = row->y() + row->height();
    }
    // The panel ends at the last row's bottom edge, with no gap or padding after it.
    EXPECT_EQ(panel->implicitHeight(), bottom);
    EXPECT_EQ(made(QStringLiteral("SavedPathNote"))->property("text").toString(),
              QStringLiteral("Saved: /home/me/jobs/badge-cut.pdf"));
    set("last_saved_path", QString());
    // An empty path removes the note altogether instead of leaving a "Saved:" with nothing after
    // it.
    EXPECT_FALSE(made(QStringLiteral("SavedPathNote")));
}

TEST_F(ExportPanelTest, QueueCardAddingAndEditing)
{
    struct Case {
        const char* summary;
        const char* editing;
        const char* label;
        bool primary;
        bool summary_line;
        bool stop;
        bool open;
    };
    // All four combinations of queue and editing. A design name turns the add button into the
    // primary update button and brings the stop button. The summary line depends on the queue
    // alone, and the button that opens the nest needs a filled queue and no editing.
    const Case cases[] = {
        {"", "", "Add to production queue", false, false, false, false},
        {"2 designs · 8 copies", "", "Add to production queue", false, true, false, true},
        {"2 designs · 8 copies", "badge", "Update design in production queue", true, true, true, false},
        {"", "badge", "Update design in production queue", true, false, true, false},
    };
    // These two items stay the same through all the cases, so one lookup is enough. The optional
    // rows are looked up again each time, because they come and go with the state.
    QQuickItem* add = find(QStringLiteral("QueueCardAddButton"));
    QQuickItem* description = find(QStringLiteral("queue_card_description"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.summary << " / " << c.editing);
        set("nest_queue_summary", QString::fromUtf8(c.summary));
        set("nest_editing_design_name", QString::fromUtf8(c.editing));
        EXPECT_EQ(label_of(add), QString::fromUtf8(c.label));
        EXPECT_EQ(add->property("variant").toString(), c.primary ? "primary" : "secondary");
        EXPECT_EQ(made(QStringLiteral("QueueSummaryLine")) != nullptr, c.summary_line);
        EXPECT_EQ(made(QStringLiteral("CardStopEditingButton")) != nullptr, c.stop);
        EXPECT_EQ(made(QStringLiteral("CardOpenSmartNestButton")) != nullptr, c.open);
        // *c.editing is the first character of the name, so an empty name reads as false and
        // selects the text for adding.
        EXPECT_EQ(description->property("text").toString(),
                  *c.editing ? QString::fromUtf8("You are editing “badge” from the production queue. Updating "
                                                 "keeps its quantity.")
                             : QString::fromUtf8("Add this design to the production queue, prepare the next one, "
                                                 "then nest every copy with Varov Azar."));
        // The card's rows: 14 padding, 8 apart, each button 32 high.
        QQuickItem* card = find(QStringLiteral("ProductionQueueCard"));
        // The fixed part: 14 above and 14 below make 28, then the title, a gap of 8, the
        // description, another 8 and the 32 px add button.
        qreal expected = 28 + find(QStringLiteral("queue_card_title"))->height() + 8 + description->height() + 8
                         + 32;
        if (c.summary_line)
            expected += made(QStringLiteral("QueueSummaryLine"))->height() + 8;
        // The stop and open buttons are not shown together in any of these cases, so at most one
        // more button row is added.
        if (c.stop || c.open)
            expected += 8 + 32;
        EXPECT_EQ(card->height(), expected);
    }
    clear_calls();
    // The last case left "badge" in editing, so the stop button exists here. It has to be clicked
    // before the name is cleared below, which takes it away.
    click(add);
    click(made(QStringLiteral("CardStopEditingButton")));
    set("nest_editing_design_name", QString());
    set("nest_queue_summary", QStringLiteral("1 design · 1 copy"));
    // This button exists only now that the name is empty and the queue has a summary.
    click(made(QStringLiteral("CardOpenSmartNestButton")));
    EXPECT_EQ(calls(), (QStringList{"add", "stop editing", "open nest"}));

    // Busy or not ready: the add button is dimmed and refuses every way in; Ctrl+Return
    // never adds.
    set("working", true);
    clear_calls();
    // Only `working` is set here; the job is still ready, so being busy is enough on its own to
    // disable the button.
    EXPECT_FALSE(add->isEnabled());
    EXPECT_DOUBLE_EQ(add->opacity(), 0.55);
    click(add);
    accessible(add)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    set("working", false);
    // The button is enabled again by now, so an empty log here comes from the modifier rule and
    // not from the disabled state. Alt+Space is refused in the same way.
    press_key(add, Qt::Key_Return, Qt::ControlModifier);
    press_key(add, Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(calls().isEmpty());
    // Shift does not block the activation. The log was still empty, so exactly one entry is
    // expected.
    press_key(add, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(calls(), QStringList{"add"});
}

TEST_F(ExportPanelTest, WithoutTheWizardNothingCanBeActivated)
{
    root_->setProperty("panel_linked", false);
    relayout();
    // With the scene's job of -1 the linked panel shows "Your print-ready artwork", so the cutting
    // title here proves that the text was worked out anew when the link was cut. The other labels
    // likewise fall back to the wording for job 0 and for no folder.
    EXPECT_EQ(text_of("output_card_title"), QStringLiteral("Your cutting file"));
    EXPECT_EQ(label_of(button("save_pdf_button")), QString::fromUtf8("Save Cutting File · PDF…"));
    EXPECT_EQ(label_of(button("hot_folder_button")), QString::fromUtf8("Set up Print & Cut folder…"));
    EXPECT_EQ(label_of(button("other_formats_toggle")), QStringLiteral("Other formats"));
    EXPECT_FALSE(button("save_pdf_button")->isEnabled());
    EXPECT_FALSE(button("hot_folder_button")->isEnabled());
    // For the toggle and the add button the test is the outcome: a click raises nothing and
    // changes nothing on the former Wizard.
    click(button("other_formats_toggle"));
    click(find(QStringLiteral("QueueCardAddButton")));
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_FALSE(wiz_->property("other_formats_open").toBool());
}

TEST_F(ExportPanelTest, ThemeRecoloursCardAndNotes)
{
    // The expected colours are the theme's surface, border, text, text_secondary, text_muted and
    // success, in the order of the fields.
    const struct {
        bool dark;
        const char* card;
        const char* border;
        const char* title;
        const char* summary;
        const char* note;
        const char* saved;
    } themes[] = {{false, "#ffffffff", "#ffdde0e7", "#ff15171c", "#ff4b5162", "#ff7a8091", "#ff17a06d"},
                  {true, "#ff15171c", "#ff23262e", "#ffeceef3", "#ffa7adbb", "#ff6d7383", "#ff43d39a"}};
    set("last_saved_path", QStringLiteral("/tmp/a.pdf"));
    // Light comes first since the scene starts dark, so each round needs a real switch. The saved
    // path set above keeps its note present in both.
    for (const auto& t : themes) {
        set_dark(t.dark);
        relayout();
        QQuickItem* card = find(QStringLiteral("output_card"));
        EXPECT_EQ(argb(card->property("color").value<QColor>()), t.card);
        // border is a grouped property, an object with a colour of its own, so it is read in two
        // steps.
        EXPECT_EQ(argb(card->property("border").value<QObject*>()->property("color").value<QColor>()), t.border);
        EXPECT_EQ(argb(find(QStringLiteral("output_card_title"))->property("color").value<QColor>()), t.title);
        EXPECT_EQ(argb(find(QStringLiteral("output_card_summary"))->property("color").value<QColor>()), t.summary);
        EXPECT_EQ(argb(find(QStringLiteral("pdf_recommendation"))->property("color").value<QColor>()), t.note);
        EXPECT_EQ(argb(made(QStringLiteral("SavedPathNote"))->property("color").value<QColor>()), t.saved);
    }
}

} // namespace
} // namespace kl::ui::test
