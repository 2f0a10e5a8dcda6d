// The Varov Azar panel as a user meets it: which buttons work in which state, the
// status indicator, what the media, option and cost controls report and in which
// order, the copy counts of the design cards, the coupled previews, the elements
// that come and go with the queue, and what assistive technology hears.
#include "qml_harness.h"

#include <smartnest_module.h>

#include <main_window/values.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

namespace kl::ui::test {
namespace {

// The panel with a two-design queue and a placed-copy list; every signal is logged
// with the values the main window would read at that moment.
const char* kScene = R"(
import Kestraline.SmartNest
SmartNestPanel {
    id: p
    width: 1400; height: 1300
    property string log: ""
    property bool revert_preset: false
    function note(s) { log += s + ";" }
    nest_queue_model: ListModel {
        ListElement { name: "badge"; copies: 5; editable: true; editing: false }
        ListElement { name: "Circle"; copies: 150; editable: false; editing: false }
    }
    nest_copy_choices: ListModel { ListElement { text: "1 \u00b7 badge" } ListElement { text: "2 \u00b7 badge" } }
    nest_rotation_step: 90
    onNest_media_changed: (kind) => {
        note("media " + kind + " " + nest_units + " " + nest_media_preset + " " + nest_width_text + " "
             + nest_quarter_turns)
        if (kind === 1 && revert_preset)
            nest_media_preset = 4 // the main window refuses the width class
    }
    onNest_apply_quantity: note("copies " + nest_selected_design + " " + nest_copies_text)
    onNest_design_selected: note("chosen " + nest_selected_design)
    onOpen_nest_pdf: note("reopen " + nest_selected_design)
    onNest_queue_remove: note("remove " + nest_selected_design)
    onNest_cost_changed: note("cost " + nest_media_price_text)
    onNest_adjust_copy: (dx, dy, rotate) => note("adjust " + dx + " " + dy + " " + rotate)
    onOptimise_nest: note("optimise")
    onStop_optimise: note("stop")
    onExport_nest_pdf: note("export")
    onSend_nest_to_hot_folder: note("send")
    onNest_new_job: note("new job")
    onNest_status_tick: note("tick " + nest_comparison_choice)
    onNest_layout_choice: note("footprints " + nest_show_footprints)
}
)";

// Loads kScene and drives it with synthetic input. A test calls load_panel first, changes panel
// properties with set, acts on items found by name, and compares what log returns with the signals
// it expects. The scene's handlers append to that log at the moment a signal arrives, so a line
// also proves which values had been written by then.
class SmartNestPanelTest : public QmlTest {
protected:
    void SetUp() override
    {
        // Registration comes before the base set-up so that the module is in place when a scene
        // imports Kestraline.SmartNest.
        kl::ui::register_smartnest_module();
        QmlTest::SetUp();
    }
    // Extra lines become part of the scene's source, so their values are present while the panel
    // is being built, unlike values written later with set.
    QQuickItem* load_panel(const QString& extra = {})
    {
        QString scene = QString::fromUtf8(kScene);
        // The id line is the anchor for the insertion. Its four leading spaces must match kScene
        // exactly, because replace leaves the text unchanged when it finds no match.
        if (!extra.isEmpty())
            scene.replace(QStringLiteral("    id: p\n"), QStringLiteral("    id: p\n") + extra + QLatin1Char('\n'));
        QQuickItem* root = load(scene, 1400, 1300);
        // Runs the event loop briefly so that layout and deferred work can settle before a test
        // reads positions or sends input.
        QTest::qWait(30);
        return root;
    }
    // setProperty returns false for a name the panel does not declare, so a misspelt property
    // fails here. The assertion leaves this helper, not the calling test.
    void set(const char* name, const QVariant& v) { ASSERT_TRUE(root_->setProperty(name, v)) << name; }
    // Returns what was logged since the last call and clears it, so each comparison covers just
    // the steps in between. A call whose result is ignored drops the lines that the next check
    // should not see.
    QString log()
    {
        const QString text = root_->property("log").toString();
        root_->setProperty("log", QString());
        return text;
    }
    // isEnabled takes the parents into account, so a control inside a disabled group reads as
    // disabled too. A missing item fails the test and then reads as disabled instead of being
    // dereferenced.
    bool enabled(const char* name)
    {
        QQuickItem* item = find(QString::fromLatin1(name));
        EXPECT_TRUE(item) << name;
        return item && item->isEnabled();
    }
    // The item a Loader made, or nullptr while it is inactive.
    QQuickItem* made(const char* name)
    {
        QQuickItem* loader = find(QString::fromLatin1(name));
        if (!loader || !loader->property("active").toBool())
            return nullptr;
        // The item belongs to the Loader and goes when it is switched off, so tests ask again
        // after each change of state instead of keeping the pointer.
        return loader->property("item").value<QQuickItem*>();
    }
    // Sends every character as its own press and release, so a field can report after each one.
    // keyClick takes a char here, which suits plain ASCII text.
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(view_.get(), *c);
    }
    QPoint centre(QQuickItem* item)
    {
        // The mouse functions expect window coordinates. mapToScene includes every offset and
        // scale between the item and the window, so the point stays right for nested items.
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // The last argument is a delay in milliseconds before the click. It keeps two clicks in a row
    // on the same spot from being taken for a double click.
    void click(QQuickItem* item) { QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre(item), 600); }
    void click(const char* name) { click(find(QString::fromLatin1(name))); }
    // Searches anew on each call because a new queue model can replace the cards. An index past
    // the last card gives nullptr, which the tests use to check how many there are.
    QQuickItem* card(int i)
    {
        const auto cards = find_items(root_, QStringLiteral("DesignCopiesRow"));
        return i < cards.size() ? cards[i] : nullptr;
    }
    // An item without an accessibility interface gives an empty name, so a comparison with a real
    // name fails instead of crashing.
    static QString accessible_name(QQuickItem* item)
    {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        return a ? a->text(QAccessible::Name) : QString();
    }
};

// Every row writes all five inputs, so no row depends on the one before it and rows can be added
// or moved freely.
TEST_F(SmartNestPanelTest, ButtonsFollowTheOptimiserQueueAndLayout)
{
    ASSERT_TRUE(load_panel());
    struct Case {
        bool optimising, designs, layout, stale;
        int step;
        // add design, optimise, stop, export, send, move, rotate
        bool on[7];
        const char* optimise_label;
    };
    // A layout without designs can still be exported and moved, but there is nothing to optimise.
    // A stale layout switches off both outputs and leaves moving and rotating on. The last row
    // differs from the fifth in the step alone, and a step of 0 takes away just the rotate button.
    const Case cases[] = {
        {true, true, true, false, 90, {false, false, true, false, false, false, false}, "Optimising\u2026"},
        {false, false, false, false, 90, {true, false, false, false, false, false, false}, "Optimise Layout"},
        {false, false, true, false, 90, {true, false, false, true, true, true, true}, "Optimise Layout"},
        {false, true, false, false, 90, {true, true, false, false, false, false, false}, "Optimise Layout"},
        {false, true, true, false, 90, {true, true, false, true, true, true, true}, "Optimise Layout"},
        {false, true, true, true, 90, {true, true, false, false, false, true, true}, "Optimise Layout"},
        {false, true, true, false, 0, {true, true, false, true, true, true, false}, "Optimise Layout"},
    };
    // The order must match the seven flags in each row, since the loop pairs them by index.
    const char* names[] = {"AddDesignButton", "OptimiseButton", "StopButton", "ExportBestLayoutButton",
                           "SendToPrintCutButton", "MoveCopyToLeftButton", "RotateCopyButton"};
    // The model is kept aside because rows without designs overwrite the property with an empty
    // value, and later rows need the same queue back.
    QObject* queue = root_->property("nest_queue_model").value<QObject*>();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.optimising << c.designs << c.layout << c.stale << c.step);
        set("nest_optimising", c.optimising);
        set("nest_layout_ready", c.layout);
        set("nest_layout_stale", c.stale);
        set("nest_rotation_step", c.step);
        set("nest_queue_model", c.designs ? QVariant::fromValue(queue) : QVariant());
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(enabled(names[i]), c.on[i]) << names[i];
        // These controls share the rule of the left move button, so they are compared with its
        // flag, on[5].
        for (const char* n : {"MoveCopyToRightButton", "MoveCopyUpButton", "MoveCopyDownButton", "SelectedCopyComboBox"})
            EXPECT_EQ(enabled(n), c.on[5]) << n;
        // Zooming changes the view and not the job, so it stays available in every row, even while
        // optimising.
        for (const char* n : {"ZoomOutButton", "ZoomInButton", "FitButton"})
            EXPECT_TRUE(enabled(n)) << n;
        EXPECT_EQ(find("OptimiseButton")->property("label").toString().toStdString(), c.optimise_label);
    }
    // The rotate label follows the step; the left move label the unit, at once.
    set("nest_rotation_step", 15);
    EXPECT_EQ(find("RotateCopyButton")->property("label").toString().toStdString(), "Rotate 15\u00b0");
    set("nest_rotation_step", 0);
    EXPECT_EQ(find("RotateCopyButton")->property("label").toString().toStdString(), "Rotation fixed");
    set("nest_units", 1);
    // The units were 0 until now, so this also shows that the label follows a change instead of
    // being fixed when the panel was built.
    EXPECT_EQ(find("MoveCopyToLeftButton")->property("label").toString().toStdString(), "\u2190 .05 in");
}

TEST_F(SmartNestPanelTest, ClicksRaiseTheirActionOnlyWhileEnabled)
{
    ASSERT_TRUE(load_panel());
    set("nest_layout_ready", true);
    // The log keeps the order of the clicks. Moves carry a direction and not a distance: left is
    // -1 0, and up is 0 -1 because y grows downwards. Rotate carries no offset, just the flag.
    for (const char* b : {"OptimiseButton", "StopButton", "ExportBestLayoutButton", "SendToPrintCutButton",
                          "AddDesignButton", "MoveCopyToLeftButton", "MoveCopyToRightButton", "MoveCopyUpButton",
                          "MoveCopyDownButton", "RotateCopyButton"})
        click(b);
    // Stop is disabled while idle.
    EXPECT_EQ(log().toStdString(), "optimise;export;send;new job;adjust -1 0 false;adjust 1 0 false;"
                                   "adjust 0 -1 false;adjust 0 1 false;adjust 0 0 true;");
    set("nest_optimising", true);
    // Six clicks must leave a single line. While optimising, the stop button is the one button
    // here that may still act.
    for (const char* b : {"OptimiseButton", "StopButton", "ExportBestLayoutButton", "AddDesignButton",
                          "MoveCopyToLeftButton", "RotateCopyButton"})
        click(b);
    EXPECT_EQ(log().toStdString(), "stop;");
    // The accessible default action tests the same rule again.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find("ExportBestLayoutButton")->findChild<QQuickItem*>("face"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->state().disabled);
    // A press asked for through the accessibility interface does not arrive as mouse input, so
    // ignoring the mouse would not be enough to stop it. The empty log below shows that the
    // button's own rule holds here as well.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(log().toStdString(), "");
}

TEST_F(SmartNestPanelTest, StatusIndicatorHasFourStatesThatMatchTheOutputButtons)
{
    ASSERT_TRUE(load_panel());
    struct Case {
        bool optimising, layout, stale;
        const char* text;
        const char* light;
        const char* dark;
    };
    // Each row gives the text and then its colour in the light and the dark theme, written as
    // alpha, red, green, blue. The first row sets every flag to show that optimising wins, and the
    // last sets stale without a layout to show that it is ignored.
    const Case cases[] = {
        {true, true, true, "\u25cf  OPTIMISING", "#ff5466ee", "#ff8091ff"},
        {false, true, true, "\u25cf  OPTIMISE AGAIN", "#ffc07a06", "#fff3b65c"},
        {false, true, false, "\u25cf  VALIDATED", "#ff17a06d", "#ff43d39a"},
        {false, false, true, "READY TO ARRANGE", "#ff7a8091", "#ff6d7383"},
    };
    QQuickItem* pill = find("StatusPill");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set("nest_optimising", c.optimising);
        set("nest_layout_ready", c.layout);
        set("nest_layout_stale", c.stale);
        EXPECT_EQ(pill->property("text").toString().toStdString(), c.text);
        // The indicator is heard exactly as it is shown, dot and spaces included.
        EXPECT_EQ(accessible_name(pill).toStdString(), c.text);
        set_dark(false);
        EXPECT_EQ(argb(pill->property("color").value<QColor>()), c.light);
        // The same item is asked again after the switch, so its colour must be bound to the theme
        // and not copied once at creation.
        set_dark(true);
        EXPECT_EQ(argb(pill->property("color").value<QColor>()), c.dark);
        // The expected button state is derived from the text, which ties the two together: output
        // is possible in exactly the state that reads as validated. Comparing through std::string
        // compares characters, where two char pointers would compare addresses.
        const bool validated = std::string(c.text) == "\u25cf  VALIDATED";
        EXPECT_EQ(enabled("ExportBestLayoutButton"), validated);
        EXPECT_EQ(enabled("SendToPrintCutButton"), validated);
    }
    // The panel's own background follows the theme without being rebuilt.
    set_dark(false);
    EXPECT_EQ(argb(root_->property("color").value<QColor>()), "#fff3f4f7");
    set_dark(true);
    EXPECT_EQ(argb(root_->property("color").value<QColor>()), "#ff0b0c0f");
}

TEST_F(SmartNestPanelTest, MediaEditsReportTheirKindAfterTheValueIsWritten)
{
    // The starting width gives the typing below a known text to extend.
    ASSERT_TRUE(load_panel(QStringLiteral("nest_width_text: \"500\"")));
    // A width class locks the width field; "Custom" opens it.
    EXPECT_FALSE(enabled("NominalWidthField"));
    for (int preset : {0, 1, 2, 3}) {
        set("nest_media_preset", preset);
        EXPECT_FALSE(enabled("NominalWidthField")) << preset;
    }
    set("nest_media_preset", 4);
    // An assertion and not an expectation, because typing into a locked field would make all the
    // checks that follow meaningless.
    ASSERT_TRUE(enabled("NominalWidthField"));

    click("NominalWidthField");
    // Moves the caret behind the existing 500, so the typed characters extend it to 5001 and then
    // to "5001,".
    QTest::keyClick(view_.get(), Qt::Key_End);
    type("1,");
    // A line holds the kind, units, preset, width text and quarter turns. Kind 3 comes with every
    // keystroke and already shows the new text. The comma arrives untouched, because the panel
    // passes on what was typed without parsing it.
    EXPECT_EQ(log().toStdString(), "media 3 0 4 5001 false;media 3 0 4 5001, false;");
    QTest::keyClick(view_.get(), Qt::Key_Return);
    // Return finishes the edit, which is reported as kind 2 with the text unchanged.
    EXPECT_EQ(log().toStdString(), "media 2 0 4 5001, false;");

    // The margin fields report the same kinds.
    click("EndMarginField");
    type("7");
    QTest::keyClick(view_.get(), Qt::Key_Return);
    // The width text is the same as before because a margin was edited, and the log does not print
    // margins. What matters here is the pair of kinds, 3 and then 2.
    EXPECT_EQ(log().toStdString(), "media 3 0 4 5001, false;media 2 0 4 5001, false;");

    // A choice in a drop-down: the new index first, then the kind.
    QObject* units = find("UnitsComboBox");
    // Raises the signal that a drop-down sends for a user's choice, so no list has to be opened.
    // Setting the index from code would not raise it.
    QMetaObject::invokeMethod(units, "activated", Q_ARG(int, 1));
    EXPECT_EQ(log().toStdString(), "media 0 1 4 5001, false;");
    EXPECT_EQ(find("NominalWidthLabel")->property("text").toString().toStdString(), "Nominal roll width (in)");

    // The rotation boxes report kind 3 after flipping; free angles need quarter turns.
    EXPECT_FALSE(enabled("FreeAnglesCheckBox"));
    click("QuarterTurnsCheckBox");
    // The line already says true, so the box writes its new value before it reports.
    EXPECT_EQ(log().toStdString(), "media 3 1 4 5001, true;");
    EXPECT_TRUE(enabled("FreeAnglesCheckBox"));
    click("FreeAnglesCheckBox");
    EXPECT_TRUE(root_->property("nest_free_angles").toBool());
    click("QuarterTurnsCheckBox");
    EXPECT_FALSE(enabled("FreeAnglesCheckBox"));
    EXPECT_TRUE(find("FreeAnglesCheckBox")->property("checked").toBool()); // kept while disabled
    // Drops the lines of the last three clicks, which were checked through properties instead.
    log();

    // A width class the main window refuses: the drop-down shows the restored choice.
    set("revert_preset", true);
    QQuickItem* preset = find("MediaPresetComboBox");
    preset->forceActiveFocus();
    // The key moves the choice from 4 to 3. The log shows 3 because the scene's handler notes the
    // value before it writes 4 back. The drop-down has by then changed its own index, so it must
    // be brought back in step with the panel's property.
    QTest::keyClick(view_.get(), Qt::Key_Up);
    EXPECT_EQ(log().toStdString(), "media 1 1 3 5001, false;");
    EXPECT_EQ(preset->property("currentIndex").toInt(), 4);
    // The index and the shown text are checked separately, since a drop-down could restore one and
    // still display the other.
    EXPECT_EQ(preset->property("currentText").toString().toStdString(), "Custom");

    // A search depth raises nothing; a value written by the main window shows.
    QMetaObject::invokeMethod(find("SearchDepthComboBox"), "activated", Q_ARG(int, 2));
    EXPECT_EQ(root_->property("nest_search_budget").toInt(), 2);
    EXPECT_EQ(log().toStdString(), "");
    set("nest_search_budget", 1);
    // Checked after a user's choice on purpose: choosing must not cut the drop-down off from later
    // writes to the panel's property.
    EXPECT_EQ(find("SearchDepthComboBox")->property("currentIndex").toInt(), 1);
    set("nest_width_text", QStringLiteral("1370"));
    // The same holds for a field that has been typed into. It still takes a text written from
    // outside.
    EXPECT_EQ(find("NominalWidthField")->property("text").toString().toStdString(), "1370");
}

TEST_F(SmartNestPanelTest, CostEditsAndComparisonChoicesReportAfterTheWrite)
{
    ASSERT_TRUE(load_panel(QStringLiteral("nest_media_price_text: \"8.00\"")));
    click("MediaPriceField");
    QTest::keyClick(view_.get(), Qt::Key_End);
    type("9");
    // The digit goes behind 8.00 and the text is reported as 8.009, neither rounded nor
    // reformatted.
    EXPECT_EQ(log().toStdString(), "cost 8.009;");
    QMetaObject::invokeMethod(find("ComparisonLayoutComboBox"), "activated", Q_ARG(int, 2));
    click("RectangularFootprintsCheckBox");
    // Both lines carry the new value, 2 and true, so the write comes before the signal here as
    // well.
    EXPECT_EQ(log().toStdString(), "tick 2;footprints true;");
    // A cost message replaces the monthly saving and takes the attention colour.
    set_dark(false);
    set("nest_saving_per_month_text", QStringLiteral("£40.00 / month · £480.00 / year"));
    QQuickItem* monthly = find("MonthlySavingText");
    EXPECT_EQ(monthly->property("text").toString().toStdString(), "£40.00 / month · £480.00 / year");
    EXPECT_EQ(argb(monthly->property("color").value<QColor>()), "#ff4b5162");
    set("nest_cost_message", QStringLiteral("Enter a valid price and monthly quantity."));
    // The saving text is still set at this point, so the message takes precedence over it and does
    // not merely fill an empty place.
    EXPECT_EQ(monthly->property("text").toString().toStdString(), "Enter a valid price and monthly quantity.");
    EXPECT_EQ(argb(monthly->property("color").value<QColor>()), "#ffc07a06");
}

TEST_F(SmartNestPanelTest, CopyCountsAreLimitedAndReportedAfterTheSelection)
{
    // The scene's two rows are chosen for the limits: the first starts at 5, with room both ways,
    // and the second at 150, the upper bound.
    ASSERT_TRUE(load_panel());
    ASSERT_TRUE(card(1));
    QQuickItem* first = find_item(card(0), "copies_spin_box");
    QQuickItem* last = find_item(card(1), "copies_spin_box");
    EXPECT_EQ(first->property("from").toInt(), 1);
    EXPECT_EQ(first->property("to").toInt(), 150);
    EXPECT_EQ(first->property("value").toInt(), 5);

    // The arrow keys step by one; the row's index and the count are written first.
    last->forceActiveFocus();
    QTest::keyClick(view_.get(), Qt::Key_Up); // already 150: refused
    QTest::keyClick(view_.get(), Qt::Key_Down);
    // One line for two key presses: the refused step up raises nothing, and the step down reports
    // row 1 with 149.
    EXPECT_EQ(log().toStdString(), "copies 1 149;");
    first->forceActiveFocus();
    QTest::keyClick(view_.get(), Qt::Key_Up);
    EXPECT_EQ(log().toStdString(), "copies 0 6;");

    // A typed count is reported as soon as it reads as another number; out of range is not.
    QMetaObject::invokeMethod(first, "forceActiveFocus");
    // Selecting everything first makes the next digit replace the count. Without it, 7 would be
    // added to the digits already there.
    QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
    type("7");
    EXPECT_EQ(log().toStdString(), "copies 0 7;");
    QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
    type("0");
    // Zero is below the lower bound of 1, so it stays in the field without being reported.
    EXPECT_EQ(log().toStdString(), "");

    // Edit chooses the entry, then reopens it; a sample design cannot be edited.
    click(find_item(card(0), "edit_button"));
    // Reopening reads the selected design, so the selection must be written and announced first;
    // in the other order the previous entry would be opened.
    EXPECT_EQ(log().toStdString(), "chosen 0;reopen 0;");
    EXPECT_FALSE(find_item(card(1), "edit_button")->isEnabled());
    click(find_item(card(1), "edit_button"));
    click(find_item(card(1), "remove_button"));
    // The click on the disabled edit button leaves no line, and the remove line already carries
    // index 1, so removing also selects its row first.
    EXPECT_EQ(log().toStdString(), "remove 1;");
    // The design's name is part of the button's name, so that the remove buttons of several cards
    // can be told apart by ear.
    EXPECT_EQ(accessible_name(find_item(card(1), "remove_button")->findChild<QQuickItem*>("face")).toStdString(),
              "Remove Circle");
    // Each face's glyph is read as a text of its own.
    QAccessibleInterface* glyph = QAccessible::queryAccessibleInterface(
        find_item(find_item(card(1), "edit_button"), "icon_cell")->property("item").value<QQuickItem*>());
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->role(), QAccessible::StaticText);
    EXPECT_EQ(glyph->text(QAccessible::Name).toStdString(), "\ue70f");

    // While optimising the card is inert.
    set("nest_optimising", true);
    // The pointer taken at the start is still good because this test never replaces the queue
    // model.
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(find_item(card(0), "edit_button")->isEnabled());
    EXPECT_FALSE(find_item(card(0), "remove_button")->isEnabled());
}

// The main window answers every reported count by publishing a new queue model (the
// log's line is answered here as it would be); a count typed digit by digit must
// reach it whole.
TEST_F(SmartNestPanelTest, ATypedCountKeepsTheKeyboardWhileTheQueueIsRepublished)
{
    ASSERT_TRUE(load_panel());
    // Stands for the counts the main window keeps. Each publish builds a whole new model from
    // them.
    int copies[] = {5, 150};
    std::vector<kl::Rows> published; // each model lives as long as the program would keep it
    auto publish = [&] {
        published.push_back(kl::Rows::of({"name", "copies", "editable", "editing"},
                                         {{QStringLiteral("badge"), copies[0], true, false},
                                          {QStringLiteral("Circle"), copies[1], false, false}}));
        set("nest_queue_model", QVariant::fromValue(static_cast<QObject*>(published.back().model())));
    };
    publish();
    ASSERT_TRUE(card(0));
    ASSERT_EQ(find_item(card(0), "copies_spin_box")->property("value").toInt(), 5);
    EXPECT_EQ(find_item(card(1), "copies_spin_box")->property("value").toInt(), 150);
    // Clears anything logged while the models were exchanged, so that the loop sees nothing but
    // typed counts.
    log();
    // Each prefix is a valid count by itself: 1, 13 and 137 all lie between 1 and 150. So every
    // digit causes a report and a new model in the middle of typing. If that took the focus or the
    // caret away, the following digit would be lost or would land in the wrong place.
    for (const char* typed : {"25", "137"}) {
        SCOPED_TRACE(typed);
        QMetaObject::invokeMethod(find_item(card(0), "copies_spin_box"), "forceActiveFocus");
        QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
        for (const char* c = typed; *c; ++c) {
            QTest::keyClick(view_.get(), *c);
            const QString line = log();
            // A digit that does not change the number logs nothing, and then nothing is published,
            // as in the program.
            if (!line.isEmpty()) {
                // In "copies 0 25;" the third part between blanks is "25;". Cutting off the last
                // character leaves 25.
                copies[0] = line.section(QLatin1Char(' '), 2, 2).chopped(1).toInt();
                publish();
            }
        }
        // Tests the count that reached the publishing side; the check after it tests what the
        // field shows. Losing a digit could spoil either one alone.
        EXPECT_EQ(copies[0], std::atoi(typed));
        ASSERT_TRUE(card(0));
        EXPECT_EQ(find_item(card(0), "copies_spin_box")->property("value").toInt(), std::atoi(typed));
    }
    // A new model's rows still reach the cards.
    copies[1] = 9;
    publish();
    // This count was changed without typing, on a card that does not have the keyboard. Protecting
    // a count during typing must not stop other values from arriving.
    EXPECT_EQ(find_item(card(1), "copies_spin_box")->property("value").toInt(), 9);
}

TEST_F(SmartNestPanelTest, EverythingThatChangesTheJobIsInertWhileOptimising)
{
    // These values open the controls that would be locked for another reason: the width needs
    // preset 4, the free angles need quarter turns, and the sample controls exist only when
    // samples are offered. Otherwise, finding them disabled later would prove nothing.
    ASSERT_TRUE(load_panel(QStringLiteral("nest_samples_enabled: true\nnest_quarter_turns: true\nnest_media_preset: 4")));
    const char* job[] = {"UnitsComboBox", "MediaPresetComboBox", "NominalWidthField", "LeftMarginField",
                         "RightMarginField", "EndMarginField", "SpacingField", "QuarterTurnsCheckBox",
                         "FreeAnglesCheckBox", "SearchDepthComboBox", "AddDesignButton", "SelectedCopyComboBox"};
    // These change the view or the cost figures and never the job being optimised, so they stay
    // usable.
    const char* free[] = {"ComparisonLayoutComboBox", "RectangularFootprintsCheckBox", "ZoomOutButton",
                          "ZoomInButton", "FitButton", "CurrencySymbolField", "MediaPriceField",
                          "LayoutsPerMonthField"};
    set("nest_layout_ready", true);
    // This first pass shows that every control is open at rest, so the second pass can put the
    // lock down to optimising alone.
    for (const char* n : job)
        EXPECT_TRUE(enabled(n)) << n;
    set("nest_optimising", true);
    for (const char* n : job)
        EXPECT_FALSE(enabled(n)) << n;
    for (const char* n : free)
        EXPECT_TRUE(enabled(n)) << n;
    for (const char* n : {"AddToQueueButton", "SampleJobPicker", "LoadSampleJobButton"})
        EXPECT_FALSE(made(n)->isEnabled()) << n;
    // A click on a locked box changes nothing and raises nothing.
    click("QuarterTurnsCheckBox");
    // Quarter turns started as true, so a click that got through would show here as false.
    EXPECT_TRUE(root_->property("nest_quarter_turns").toBool());
    EXPECT_EQ(log().toStdString(), "");
}

TEST_F(SmartNestPanelTest, PreviewsPanAndZoomTogether)
{
    ASSERT_TRUE(load_panel());
    QQuickItem* first = find("ComparisonPreviewCard");
    QQuickItem* second = find("NestPreviewCard");
    QQuickItem* area = find_item(second, "viewing_area");
    // The point is used again after zooming and panning. It is the centre of the viewing area,
    // which stays in place while the drawing inside it moves.
    const QPoint middle = centre(area);

    // A wheel step on the second card zooms both by 1.0025^120.
    const QPointF at(middle);
    // The event has an angle of 120 and no pixel distance, as an ordinary mouse wheel sends for
    // one notch. Sending it straight to the view delivers it before the next line runs, so no
    // waiting is needed.
    QWheelEvent wheel(at, at, QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view_.get(), &wheel);
    const double zoom = std::pow(1.0025, 120);
    EXPECT_NEAR(second->property("zoom").toDouble(), zoom, 1e-9);
    EXPECT_NEAR(first->property("zoom").toDouble(), zoom, 1e-9);
    // 1.0025^120 is about 1.349, which rounds to 135%.
    EXPECT_EQ(find("ZoomLevelText")->property("text").toString().toStdString(), "135%");

    // A drag of 40 right and 10 up on the first card pans both by exactly that.
    QQuickItem* first_area = find_item(first, "viewing_area");
    const QPoint start = centre(first_area);
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, start);
    // The move is made in two parts so that the drag is under way before it ends. The exact totals
    // below show that the distance counts from the press and that no starting threshold is taken
    // off.
    QTest::mouseMove(view_.get(), start + QPoint(20, -5));
    QTest::mouseMove(view_.get(), start + QPoint(40, -10));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, start + QPoint(40, -10));
    for (QQuickItem* c : {first, second}) {
        EXPECT_EQ(c->property("pan_x").toDouble(), 40);
        EXPECT_EQ(c->property("pan_y").toDouble(), -10);
    }
    // The drawing's box follows zoom and pan.
    QQuickItem* drawing = find_item(second, "layout_drawing");
    // The box is the viewing area times the zoom, centred, and then shifted by the pan. At 1.349
    // its left edge lies at 40 minus about 0.175 of the area's width.
    EXPECT_NEAR(drawing->width(), zoom * area->width(), 1e-6);
    EXPECT_NEAR(drawing->x(), 40 + (area->width() - drawing->width()) / 2, 1e-6);

    // The toolbar acts on both; a double click on either resets both.
    click("ZoomInButton");
    // The button multiplies the current zoom, 1.349 x 1.25 or about 1.69, and does not jump to a
    // fixed step.
    EXPECT_NEAR(second->property("zoom").toDouble(), zoom * 1.25, 1e-9);
    // Separates the toolbar click from the double click that follows, so that the presses are not
    // counted together.
    QTest::qWait(700);
    QTest::mouseDClick(view_.get(), Qt::LeftButton, {}, middle);
    for (QQuickItem* c : {first, second}) {
        EXPECT_EQ(c->property("zoom").toDouble(), 1.0);
        EXPECT_EQ(c->property("pan_x").toDouble(), 0);
        EXPECT_EQ(c->property("pan_y").toDouble(), 0);
    }
    // The zoom is already at its lower bound, so this step must change nothing.
    click("ZoomOutButton");
    EXPECT_EQ(first->property("zoom").toDouble(), 1.0);
    EXPECT_EQ(find_item(first, "card_length")->property("text").toString().toStdString(), "Awaiting layout");
    set("nest_layout_length_text", QStringLiteral("1234.56 mm"));
    EXPECT_EQ(find_item(second, "card_length")->property("text").toString().toStdString(), "1234.56 mm roll length");
}

TEST_F(SmartNestPanelTest, ConditionalElementsFollowTheQueueState)
{
    ASSERT_TRUE(load_panel());
    set("nest_queue_model", QVariant());
    // These four appear together, and the plain add button takes their place when no design is
    // being edited.
    const char* editing[] = {"QueueEditNotice", "UpdateQueuedDesignButton", "AddAsNewDesignButton", "StopEditingButton"};
    EXPECT_TRUE(made("AddToQueueButton"));
    for (const char* n : editing)
        EXPECT_FALSE(made(n)) << n;
    set("nest_editing_design_name", QStringLiteral(" "));
    EXPECT_FALSE(made("AddToQueueButton"));
    for (const char* n : editing)
        EXPECT_TRUE(made(n)) << n;
    // A single blank is enough to count as editing. The sentence shows it between the quotation
    // marks, so the name is not trimmed.
    EXPECT_EQ(made("QueueEditNotice")->property("text").toString().toStdString(),
              "You are editing \u201c \u201d from the production queue. Updating keeps its quantity.");
    set("nest_editing_design_name", QString());
    EXPECT_TRUE(made("AddToQueueButton"));

    // No model counts as an empty queue; the sample jobs exist only when offered.
    EXPECT_TRUE(made("EmptyQueueNotice"));
    EXPECT_FALSE(card(0));
    EXPECT_FALSE(enabled("OptimiseButton"));
    for (const char* n : {"SampleJobsSection", "SampleJobPicker", "LoadSampleJobButton", "QueueSummaryLine",
                          "QueueMessageNotice"})
        EXPECT_FALSE(made(n)) << n;
    set("nest_samples_enabled", true);
    set("nest_queue_summary", QStringLiteral(" "));
    set("nest_queue_message", QStringLiteral(" "));
    // The blanks count as content here too. Each of the two lines depends on its own text, not on
    // whether the queue has entries.
    for (const char* n : {"SampleJobsSection", "SampleJobPicker", "LoadSampleJobButton", "QueueSummaryLine",
                          "QueueMessageNotice"})
        EXPECT_TRUE(made(n)) << n;

    // The picker is linked with the chosen sample job.
    set("nest_sample_job", 3);
    EXPECT_EQ(made("SampleJobPicker")->property("currentText").toString().toStdString(),
              "Interlocking Ls \u00b7 75 mm media");

    // Queuing designs makes one card each, in model order, and the notice goes.
    QObject* model = nullptr;
    {
        // The component uses the view's own engine, because an object from another engine could
        // not be used in this scene.
        QQmlComponent c(view_->engine());
        c.setData("import QtQml.Models\nListModel { ListElement { name: \"a\"; copies: 1; editable: true; editing: true } }",
                  QUrl());
        model = c.create();
        // create hands the model to the caller. Making the panel its parent keeps it alive while
        // it is shown and deletes it with the panel.
        model->setParent(root_);
    }
    set("nest_queue_model", QVariant::fromValue(model));
    EXPECT_FALSE(made("EmptyQueueNotice"));
    ASSERT_TRUE(card(0));
    // One row gives one card, so no card is left over from the earlier two-row queue.
    EXPECT_FALSE(card(1));
    EXPECT_EQ(find_item(card(0), "design_name")->property("text").toString().toStdString(), "a  \u00b7 editing");
    EXPECT_TRUE(enabled("OptimiseButton"));
}

TEST_F(SmartNestPanelTest, AssistiveTechnologyHearsNamesRolesAndStates)
{
    ASSERT_TRUE(load_panel());
    struct Case {
        const char* item;
        QAccessible::Role role;
        const char* name;
    };
    // An empty name is an expected value here and not a gap in the table: giving the units
    // drop-down a name would fail its row.
    const Case cases[] = {
        {"YourJobTitle", QAccessible::StaticText, "Your job"},
        {"MediaHeading", QAccessible::StaticText, "MEDIA"},
        {"UnitsComboBox", QAccessible::ComboBox, ""},
        // A field is named by the label shown above it.
        {"NominalWidthField", QAccessible::EditableText, "Nominal roll width (mm)"},
        {"QuarterTurnsCheckBox", QAccessible::CheckBox, "Allow quarter turns"},
        {"PanelTitle", QAccessible::StaticText, "Varov Azar"},
        {"RectangularFootprintsCheckBox", QAccessible::CheckBox, "Show rectangular footprints"},
        {"FooterNote", QAccessible::StaticText, ""},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find(QString::fromLatin1(c.item)));
        ASSERT_TRUE(a) << c.item;
        EXPECT_EQ(a->role(), c.role) << c.item;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.item;
    }
    // The move buttons are heard by a sentence and not by their visible label, an arrow with a
    // distance. The rotate button is heard by its label, which is why the step is set to 0 before
    // the loop.
    const struct {
        const char* button;
        const char* name;
    } buttons[] = {{"AddDesignButton", "Add design"}, {"OptimiseButton", "Optimise Layout"},
                   {"ZoomOutButton", "Zoom out"}, {"ZoomInButton", "Zoom in"}, {"FitButton", "Fit"},
                   {"MoveCopyToLeftButton", "Move selected copy left"},
                   {"MoveCopyDownButton", "Move selected copy down"}, {"RotateCopyButton", "Rotation fixed"}};
    set("nest_rotation_step", 0);
    for (const auto& b : buttons) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find(QString::fromLatin1(b.button))->findChild<QQuickItem*>("face"));
        ASSERT_TRUE(a) << b.button;
        EXPECT_EQ(a->role(), QAccessible::Button) << b.button;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), b.name) << b.button;
    }
    set("nest_optimising", true);
    // Asks for the state anew each time, because state returns a copy that does not follow later
    // changes.
    auto state_of = [&](const char* b) {
        return QAccessible::queryAccessibleInterface(find(QString::fromLatin1(b))->findChild<QQuickItem*>("face"))->state();
    };
    EXPECT_TRUE(state_of("AddDesignButton").disabled);
    // Stopping is the opposite case, open just while the optimiser runs.
    EXPECT_FALSE(state_of("StopButton").disabled);
    EXPECT_FALSE(state_of("ZoomInButton").disabled);
    // The name changes with the label, so a listener learns that the run has started.
    EXPECT_EQ(accessible_name(find("OptimiseButton")->findChild<QQuickItem*>("face")).toStdString(), "Optimising\u2026");
    // A tile reads its figure as shown.
    EXPECT_EQ(accessible_name(find_item(find("VinylSavedTile"), "tile_value")).toStdString(), "\u2014");

    // A choice list is heard by its chosen entry, and as a list that opens.
    QAccessibleInterface* depth = QAccessible::queryAccessibleInterface(find("SearchDepthComboBox"));
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->role(), QAccessible::ComboBox);
    EXPECT_EQ(depth->text(QAccessible::Name).toStdString(), "");
    EXPECT_EQ(depth->text(QAccessible::Value).toStdString(), "Quick search");
    EXPECT_TRUE(depth->state().expandable);
    EXPECT_FALSE(depth->state().expanded);
    set("nest_search_budget", 1);
    // The interface was fetched before the change, so the value must be read from the control at
    // each request and not remembered.
    EXPECT_EQ(depth->text(QAccessible::Value).toStdString(), "Balanced search");
}

TEST_F(SmartNestPanelTest, ColumnsKeepTheirFixedSizesAsThePanelGrows)
{
    ASSERT_TRUE(load_panel());
    // Gives an item's place relative to the panel and not to its parent, so the expected numbers
    // do not depend on how the items are nested. A missing item fails and gives an empty
    // rectangle.
    auto scene_rect = [&](const char* name) {
        QQuickItem* item = find(QString::fromLatin1(name));
        EXPECT_TRUE(item) << name;
        return item ? QRectF(item->mapToItem(root_, QPointF(0, 0)), item->size()) : QRectF();
    };
    // Two sizes are needed to tell a fixed length from one that happens to fit a single panel
    // size.
    for (const QSizeF size : {QSizeF(1200, 900), QSizeF(1600, 1100)}) {
        SCOPED_TRACE(size.width());
        root_->setSize(size);
        QTest::qWait(30);
        EXPECT_EQ(scene_rect("JobColumn"), QRectF(16, 16, 300, size.height() - 32));
        // The left edge is 16 + 300 + a gap of 18 = 334. With 16 kept free on the right, the width
        // is the panel's less 350.
        EXPECT_EQ(scene_rect("LayoutColumn"), QRectF(334, 16, size.width() - 350, size.height() - 32));
        const QRectF actions = scene_rect("NestActionsBox");
        // Four buttons of 32 with three gaps of 8 and 12 above and below: 128 + 24 + 24 = 176.
        EXPECT_EQ(actions.height(), 176);
        EXPECT_EQ(actions.bottom(), size.height() - 16);
        // The settings take whatever the actions box leaves, so the two fill the column without a
        // gap.
        EXPECT_EQ(scene_rect("JobSettingsScroll").height(), size.height() - 32 - 176);
        // The four actions: 12 in, 276 wide, 40 px apart.
        const char* buttons[] = {"OptimiseButton", "StopButton", "ExportBestLayoutButton", "SendToPrintCutButton"};
        // The left edge is the column's 16 plus 12, and the width is 300 less 12 on both sides.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(scene_rect(buttons[i]), QRectF(28, actions.top() + 12 + 40 * i, 276, 32)) << buttons[i];
        // Only the previews take the extra height; the savings card stays 162.
        EXPECT_EQ(scene_rect("SavingsCard"), QRectF(334, scene_rect("SavingsCard").top(), size.width() - 350, 162));
        const QRectF first = scene_rect("ComparisonPreviewCard");
        const QRectF second = scene_rect("NestPreviewCard");
        EXPECT_EQ(first.width(), second.width());
        // Equal widths and a fixed gap mean that extra width is shared evenly between the cards.
        EXPECT_EQ(second.left() - first.right(), 12);
        EXPECT_EQ(scene_rect("ComparisonLayoutComboBox").width(), 220);
        EXPECT_EQ(scene_rect("CurrencySymbolField").width(), 42);
        EXPECT_EQ(scene_rect("MediaPriceField").width(), 74);
        EXPECT_EQ(scene_rect("LayoutsPerMonthField").width(), 62);
    }
    // The settings list's rows are 16 in and 268 wide; each queued design adds a card and a gap.
    const QRectF hint = scene_rect("JobHint");
    EXPECT_EQ(hint.left(), 32);
    // The column's 300 less 16 on each side.
    EXPECT_EQ(hint.width(), 268);
    QQuickItem* list = find("JobSettingsList");
    // The height is taken now because the cards disappear with the queue. With cards 60 high and a
    // notice of 40, for example, the list must shrink by 2 x 72 - 52 = 92. The tolerance of 0.5
    // allows for fractional heights.
    const double two_cards = list->implicitHeight();
    const QRectF card_rect(card(0)->mapToItem(root_, QPointF(0, 0)), card(0)->size());
    set("nest_queue_model", QVariant());
    QTest::qWait(30);
    // Two cards go and the empty-queue note comes.
    EXPECT_NEAR(two_cards - list->implicitHeight(),
                2 * (card_rect.height() + 12) - (made("EmptyQueueNotice")->height() + 12), 0.5);
}

TEST_F(SmartNestPanelTest, PreviewsDrawTheLayoutPictureContained)
{
    ASSERT_TRUE(load_panel());
    // Fixes the theme, since the last check compares with a colour of the light one.
    set_dark(false);
    // A 4 x 1 picture, wider than the viewing area: it fills the width, centred vertically.
    tracer::RgbaRaster raster{4, 1, {}};
    // Appends four bytes per pixel in the order red, green, blue, alpha. All pixels are alike and
    // opaque, so smoothing during the scaling cannot alter the colour that is read back.
    for (int i = 0; i < 4; ++i)
        raster.data.insert(raster.data.end(), {200, 20, 20, 255});
    set("nest_layout_preview", QVariant::fromValue(kl::Image::from(raster)));
    QQuickItem* card = find("NestPreviewCard");
    QQuickItem* drawing = find_item(card, "layout_drawing");
    ASSERT_TRUE(drawing->property("has_picture").toBool());
    // The rectangle is in the drawing's own coordinates, so it is compared with the drawing's size
    // and mapped to the scene before a pixel is read.
    const QRectF placed = drawing->property("picture_rect").toRectF();
    EXPECT_NEAR(placed.width(), drawing->width(), 1e-6);
    // The source is four times as wide as it is high, so a full width gives a quarter of it as
    // height.
    EXPECT_NEAR(placed.height(), drawing->width() / 4, 1e-6);
    EXPECT_NEAR(placed.center().y(), drawing->height() / 2, 1e-6);
    // Leaves time for a frame to be drawn, because the pixels come from the rendered window and
    // not from the properties.
    QTest::qWait(50);
    const QPointF middle = drawing->mapToScene(placed.center());
    // 200, 20, 20 is c8, 14, 14 in hexadecimal, with the full alpha in front.
    EXPECT_EQ(argb(pixel(int(middle.x()), int(middle.y()))), "#ffc81414");
    // The other card has no picture: only the viewing area's colour.
    QQuickItem* empty = find_item(find("ComparisonPreviewCard"), "viewing_area");
    const QPointF inside = empty->mapToScene(QPointF(empty->width() / 2, empty->height() / 2));
    EXPECT_EQ(argb(pixel(int(inside.x()), int(inside.y()))), "#ffe9ebf0");
}

TEST_F(SmartNestPanelTest, ButtonsTakeKeysOnlyWithoutCtrlOrAlt)
{
    ASSERT_TRUE(load_panel());
    QQuickItem* add = find("AddDesignButton");
    // Tabs until the button has the focus, so the test does not depend on how many controls come
    // before it. The limit of 40 ends the loop if it is never reached, and the assertion after it
    // reports that.
    for (int i = 0; i < 40 && !add->findChild<QQuickItem*>("focus_scope")->hasActiveFocus(); ++i)
        QTest::keyClick(view_.get(), Qt::Key_Tab);
    ASSERT_TRUE(add->findChild<QQuickItem*>("focus_scope")->hasActiveFocus());
    // With Ctrl or Alt held, a key may belong to a shortcut, so the button must leave both
    // combinations alone.
    QTest::keyClick(view_.get(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(view_.get(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(log().toStdString(), "");
    QTest::keyClick(view_.get(), Qt::Key_Space, Qt::ShiftModifier);
    QTest::keyClick(view_.get(), Qt::Key_Return);
    // Shift does not block the key, and each press raises the action exactly once.
    EXPECT_EQ(log().toStdString(), "new job;new job;");
}

} // namespace
} // namespace kl::ui::test
