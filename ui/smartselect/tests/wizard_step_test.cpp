// The Wizard's Smart Select step beside a stand-in Wizard view that carries the
// real view's names and records each signal: the enabled rules of the four
// buttons by every route, the busy bar's place in the column, the widths, the
// Keep/Remove choice linked to the view, the settings summary's numbers and the
// accessible names.
#include "qml_harness.h"

#include <smart_select_module.h>
#include <smart_select_texts.h>

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

using namespace kl::ui::test;

namespace {

// The handlers store short words, not signal names: smart_select_finish is recorded as "cancel"
// and smart_select_point as "apply". Each assigns a new array through concat, so order and repeats
// are kept. The starting values matter to the tests: panel_width 340 goes with the expected row
// width of 328, and 1.25 and 3 give the first summary text.
const char* const kScene = R"(
import Kestraline.SmartSelect
Item {
    QtObject {
        id: wiz
        objectName: "wiz"
        property real panel_width: 340
        property bool ai_busy: false
        property int smart_select_click_count: 0
        property int smart_select_click_mode: 0
        property string ai_status_text: "Click the subject in the photo."
        property real cut_smooth_mm: 1.25
        property real ai_fill_pct: 3
        property var calls: []
        signal smart_select_undo()
        signal smart_select_finish()
        signal smart_select_point()
        signal switch_to_advanced()
        onSmart_select_undo: calls = calls.concat(["undo"])
        onSmart_select_finish: calls = calls.concat(["cancel"])
        onSmart_select_point: calls = calls.concat(["apply"])
        onSwitch_to_advanced: calls = calls.concat(["advanced"])
    }
    WizardSmartSelectStep { objectName: "step"; x: 6; y: 6; wizard: wiz }
}
)";

// Each test gets its own fixture and so its own freshly loaded scene; nothing a test sets on wiz
// reaches the next one. Tests change the state with set(), act through the pointer, keys or
// accessibility, then read calls() or the items' properties.
class WizardStepTest : public QmlTest {
protected:
    void SetUp() override
    {
        // Has to come before load(), because the scene imports Kestraline.SmartSelect. A failed
        // ASSERT in SetUp keeps the test body from running, so the bodies use wiz_ and step_
        // without checking them.
        kl::ui::register_smart_select_module();
        QmlTest::SetUp();
        ASSERT_TRUE(load(QString::fromLatin1(kScene), 360, 800));
        wiz_ = root_->findChild<QObject*>(QStringLiteral("wiz"));
        step_ = find(QStringLiteral("step"));
        ASSERT_TRUE(wiz_ && step_);
    }
    void set(const char* name, const QVariant& value)
    {
        // The name must be one that kScene declares: setProperty with an unknown name only adds a
        // dynamic property, which no binding in the scene follows. The short wait runs the event
        // loop, so bindings and layout can settle before the caller reads positions or sends
        // input.
        wiz_->setProperty(name, value);
        QTest::qWait(20);
    }
    QStringList calls() const { return wiz_->property("calls").toStringList(); }
    void clear_calls() { wiz_->setProperty("calls", QVariantList{}); }
    QQuickItem* face(const char* button) const
    {
        // A button's outer item carries the name, position and enabled state, while its accessible
        // interface is asked of the child named "face". The button has to exist, as the search
        // starts from the found item.
        return find(QString::fromLatin1(button))->findChild<QQuickItem*>(QStringLiteral("face"));
    }
    QPoint centre(QQuickItem* item) const
    {
        // Input is sent in window coordinates, so the item's own centre is mapped to the scene and
        // rounded to whole pixels.
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // The last argument is a delay in milliseconds that QTest waits before the click, which keeps
    // the clicks of one loop apart.
    void click(const char* name) { QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre(find(name)), 600); }
    // The value is relative to the item's parent, so two results can be compared only for items
    // with the same parent.
    double y_of(const char* name) const { return find(QString::fromLatin1(name))->y(); }
    QString text_of(const char* name) const { return find(QString::fromLatin1(name))->property("text").toString(); }

    // Both pointers are borrowed from the loaded scene, which owns the objects; neither is deleted
    // here.
    QObject* wiz_ = nullptr;
    QQuickItem* step_ = nullptr;
};

} // namespace

// Undo and Apply mask need points and an idle AI, by click, by key and by the
// assistive default action; Cancel and More options work in every state.
TEST_F(WizardStepTest, ButtonsFollowPointsAndBusyByEveryRoute)
{
    struct Case {
        int points;
        bool busy;
        bool active; // Undo and Apply mask
    };
    // All four combinations: no points alone or a busy AI alone is enough to disable the two
    // buttons, and only the last case, 2 points and idle, enables them.
    const Case cases[] = {{0, false, false}, {0, true, false}, {2, true, false}, {2, false, true}};
    const char* const buttons[] = {"undo_last_click_button", "subject_cancel_button", "apply_mask_button",
                                   "more_options_button"};
    // Runs parallel to the buttons array: entry i is the word that button i must record. Entries 1
    // and 3 are the ones enabled in every case, so reordering one array means changing the other
    // and the test on i below.
    const char* const routes[] = {"undo", "cancel", "apply", "advanced"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points, busy " << c.busy);
        set("smart_select_click_count", c.points);
        set("ai_busy", c.busy);
        EXPECT_EQ(step_->property("can_undo").toBool(), c.active);
        EXPECT_EQ(step_->property("can_apply").toBool(), c.active);
        for (int i = 0; i < 4; ++i) {
            const bool enabled = (i == 1 || i == 3) || c.active;
            QQuickItem* button = find(buttons[i]);
            EXPECT_EQ(button->isEnabled(), enabled) << buttons[i];
            EXPECT_DOUBLE_EQ(button->opacity(), enabled ? 1.0 : 0.55) << buttons[i];
            // One exact list covers both faults at once: an enabled button must record its own
            // word once and nothing else, a disabled one must record nothing.
            QStringList expected = enabled ? QStringList{routes[i]} : QStringList{};

            clear_calls();
            click(buttons[i]);
            EXPECT_EQ(calls(), expected) << buttons[i] << " by pointer";

            clear_calls();
            // Asserted before use, since the interface is dereferenced right after. The action
            // does not go through the pointer, so the disabled state has to hold on this route
            // separately.
            QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(face(buttons[i]));
            ASSERT_TRUE(a11y);
            EXPECT_EQ(a11y->state().disabled, !enabled);
            a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_EQ(calls(), expected) << buttons[i] << " by its default action";
        }
        clear_calls();
        // All four run after a single clear, so the list also checks their order. The calls are
        // made directly in this thread, so every signal has been recorded when the loop ends.
        for (const char* action : {"undo_default_action", "cancel_default_action", "apply_mask_default_action",
                                   "more_options_default_action"})
            QMetaObject::invokeMethod(step_, action);
        EXPECT_EQ(calls(), c.active ? QStringList({"undo", "cancel", "apply", "advanced"})
                                    : QStringList({"cancel", "advanced"}));
    }
}

// Tab reaches only enabled buttons; Return and Space activate, not with Ctrl or Alt.
TEST_F(WizardStepTest, KeysActivateFocusedButtons)
{
    set("smart_select_click_count", 1);
    // The click count of 1 set just before is needed: a disabled item cannot take active focus,
    // and the keys below would go elsewhere.
    find("apply_mask_button")->forceActiveFocus(Qt::TabFocusReason);
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool activates;
    };
    // Shift does not block activation, Ctrl and Alt do, and a letter key does nothing. Focus must
    // stay on Apply mask through all six cases, as it is set only once.
    const Case cases[] = {{Qt::Key_Return, {}, true},          {Qt::Key_Space, {}, true},
                          {Qt::Key_Return, Qt::ShiftModifier, true}, {Qt::Key_Return, Qt::ControlModifier, false},
                          {Qt::Key_Space, Qt::AltModifier, false},   {Qt::Key_A, {}, false}};
    for (const Case& c : cases) {
        clear_calls();
        QTest::keyClick(view_.get(), Qt::Key(c.key), c.mods);
        EXPECT_EQ(calls(), c.activates ? QStringList{"apply"} : QStringList{}) << c.key << " " << int(c.mods);
    }

    // With no points the focus passes over Undo and Apply mask.
    set("smart_select_click_count", 0);
    // Starts from the choice, which comes before the buttons in the Tab order. Two presses then
    // give Cancel and More options.
    find("smart_select_click_mode")->forceActiveFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(view_.get(), Qt::Key_Tab);
        // The focused item may lie inside the button, so the walk goes up the parents to the first
        // name ending in "_button". Stopping there gives at most one entry for a Tab press; focus
        // outside a button adds none and the final comparison fails.
        for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
            if (p->objectName().endsWith(QStringLiteral("_button"))) {
                reached << p->objectName();
                break;
            }
    }
    EXPECT_EQ(reached, QStringList({"subject_cancel_button", "more_options_button"}));
}

// Every full-width row is 328 px; Cancel keeps its natural width and Apply mask,
// 10 px to its right, takes the rest; the busy bar is the fourth row, 3 px high,
// and moves everything below it by 17 px.
TEST_F(WizardStepTest, ColumnWidthsAndBusyBar)
{
    for (const char* name : {"smart_select_step_title", "smart_select_step_instruction", "smart_select_step_status",
                             "smart_select_click_mode", "undo_last_click_button", "smart_select_step_summary",
                             "smart_select_step_button_row", "more_options_button", "smart_select_step_note"})
        EXPECT_DOUBLE_EQ(find(name)->width(), 328) << name;
    QQuickItem* cancel = find("subject_cancel_button");
    QQuickItem* apply = find("apply_mask_button");
    EXPECT_DOUBLE_EQ(cancel->width(), cancel->implicitWidth());
    EXPECT_GE(cancel->width(), 32);
    // For example, if Cancel were 80 wide, Apply mask would start at 90 and be 238 wide, ending at
    // 328.
    EXPECT_DOUBLE_EQ(apply->x(), cancel->width() + 10);
    EXPECT_DOUBLE_EQ(apply->x() + apply->width(), 328);
    EXPECT_DOUBLE_EQ(find("smart_select_click_mode")->height(), 34);
    EXPECT_DOUBLE_EQ(find("undo_last_click_button")->height(), 32);

    const char* const below[] = {"smart_select_click_mode", "undo_last_click_button", "smart_select_step_summary",
                                 "smart_select_step_button_row", "more_options_button", "smart_select_step_note"};
    // The positions are taken while idle and must be read before ai_busy is set, as they are the
    // base for the shift measured below.
    std::vector<double> idle;
    for (const char* name : below)
        idle.push_back(y_of(name));
    const double status_bottom = y_of("smart_select_step_status") + find("smart_select_step_status")->height();
    EXPECT_DOUBLE_EQ(idle[0], status_bottom + 14);

    set("ai_busy", true);
    QQuickItem* bar = find("smart_select_step_busy");
    ASSERT_TRUE(bar->isVisible());
    // The bar takes the place the choice had. Its 3 px and one more gap of 14 px make the 17 px
    // that the rows below move.
    EXPECT_DOUBLE_EQ(bar->y(), status_bottom + 14);
    EXPECT_DOUBLE_EQ(bar->height(), 3);
    EXPECT_DOUBLE_EQ(bar->width(), 328);
    for (std::size_t i = 0; i < idle.size(); ++i)
        EXPECT_DOUBLE_EQ(y_of(below[i]), idle[i] + 17) << below[i];
    EXPECT_DOUBLE_EQ(find("smart_select_click_mode")->opacity(), 0.5);

    set("ai_busy", false);
    EXPECT_FALSE(bar->isVisible());
    // Once hidden, the bar must leave no gap behind: the last row is back at its idle position.
    EXPECT_DOUBLE_EQ(y_of("smart_select_step_note"), idle.back());
}

// The choice shows the view's mode on entry, writes it on a click, and is locked
// while the AI works; the status line follows the view's text.
TEST_F(WizardStepTest, ClickModeAndStatusFollowTheView)
{
    QQuickItem* choice = find("smart_select_click_mode");
    EXPECT_EQ(choice->property("options").toStringList(), QStringList({"Keep (+)", "Remove (\u2212)"}));
    set("smart_select_click_mode", 1);
    EXPECT_EQ(choice->property("current_index").toInt(), 1);

    // The choice is 328 wide and 34 high, so these points lie in the middle of its halves, at x 82
    // and 246 and y 17.
    const QPointF keep = choice->mapToScene(QPointF(choice->width() / 4, 17));
    const QPointF remove = choice->mapToScene(QPointF(choice->width() * 3 / 4, 17));
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, keep.toPoint());
    // The mode was set to 1 above, so reading 0 proves that the click wrote it.
    EXPECT_EQ(wiz_->property("smart_select_click_mode").toInt(), 0);

    set("ai_busy", true);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, remove.toPoint());
    EXPECT_EQ(wiz_->property("smart_select_click_mode").toInt(), 0);
    set("smart_select_click_mode", 1); // the logic may still change it
    // The click on Keep wrote the mode earlier, so this also shows that the choice still follows
    // the view after the user has changed it.
    EXPECT_EQ(choice->property("current_index").toInt(), 1);
    set("ai_busy", false);

    // The mode is 1 again and the lock is off. The first Left moves to 0; the second must stay at
    // 0 and not wrap round to 1.
    choice->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view_.get(), Qt::Key_Left);
    EXPECT_EQ(wiz_->property("smart_select_click_mode").toInt(), 0);
    QTest::keyClick(view_.get(), Qt::Key_Left);
    EXPECT_EQ(wiz_->property("smart_select_click_mode").toInt(), 0);

    set("ai_status_text", QStringLiteral("Analysing the photo\u2026"));
    EXPECT_EQ(text_of("smart_select_step_status"), QStringLiteral("Analysing the photo\u2026"));
    set("ai_status_text", QString());
    // An empty text must be shown as empty, with no earlier or substitute text left in the line.
    EXPECT_EQ(text_of("smart_select_step_status"), QString());
}

// Calls the free function with the separator passed in, so it needs no scene and does not depend
// on the machine's locale.
TEST(SmartSelectTexts, SettingsSummaryRoundsHalvesAwayFromZero)
{
    struct Case {
        double smooth, fill;
        const char* separator;
        const char* text;
    };
    // Smoothing is scaled by 10 and filling by 100: 1.25 gives 12.5, then 13 and "1.3"; 0.125
    // gives 12.5, then 13 and "0.13". 0.35 is stored slightly low, but its product with 10 comes
    // out as 3.5, hence "0.4". -0.04 gives -0.4, which rounds to negative zero and must lose its
    // sign. 2.999 gives 299.9, then 300 and "3" without trailing zeros.
    const Case cases[] = {
        {3, 3, ".", "Cut line smoothing: 3 mm \u00b7 Fill small holes: 3% of subject"},
        {0, 0, ".", "Cut line smoothing: 0 mm \u00b7 Fill small holes: 0% of subject"},
        {1.25, 0.125, ".", "Cut line smoothing: 1.3 mm \u00b7 Fill small holes: 0.13% of subject"},
        {2.04, 1.5, ".", "Cut line smoothing: 2 mm \u00b7 Fill small holes: 1.5% of subject"},
        {0.35, 2.999, ".", "Cut line smoothing: 0.4 mm \u00b7 Fill small holes: 3% of subject"},
        {-0.04, 0.004, ".", "Cut line smoothing: 0 mm \u00b7 Fill small holes: 0% of subject"},
        {1.5, 0.25, ",", "Cut line smoothing: 1,5 mm \u00b7 Fill small holes: 0,25% of subject"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kl::ui::settings_summary_text(c.smooth, c.fill, QString::fromLatin1(c.separator)),
                  QString::fromUtf8(c.text))
            << c.smooth << " " << c.fill;
}

// The texts and buttons as assistive technology reads them; the summary follows
// the view's numbers.
TEST_F(WizardStepTest, AccessibleTextsAndSummary)
{
    struct Case {
        const char* item;
        QAccessible::Role role;
        const char* name;
    };
    // The status and summary names come from kScene's starting values, 1.25 being shown as 1.3.
    // The summary is expected with a full stop, so the check holds only where that is the decimal
    // separator.
    const Case cases[] = {
        {"smart_select_step_title", QAccessible::StaticText, "Select your photo subject"},
        {"smart_select_step_instruction", QAccessible::StaticText,
         "Click the subject to keep it. Use Remove to exclude an unwanted area, then Apply mask."},
        {"smart_select_step_status", QAccessible::StaticText, "Click the subject in the photo."},
        {"smart_select_step_summary", QAccessible::StaticText,
         "Cut line smoothing: 1.3 mm \u00b7 Fill small holes: 3% of subject"},
        {"smart_select_step_note", QAccessible::StaticText,
         "Advanced has all mask, hole-filling, feather and cleanup controls. You can return here with your "
         "selection intact."},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(find(c.item));
        ASSERT_TRUE(a11y) << c.item;
        EXPECT_EQ(a11y->role(), c.role) << c.item;
        EXPECT_EQ(a11y->text(QAccessible::Name), QString::fromUtf8(c.name)) << c.item;
    }
    const std::pair<const char*, const char*> buttons[] = {{"undo_last_click_button", "Undo last click"},
                                                           {"subject_cancel_button", "Cancel"},
                                                           {"apply_mask_button", "Apply mask"},
                                                           {"more_options_button", "More options in Advanced\u2026"}};
    // The texts above are queried on the named items themselves, the buttons on their face, which
    // has the Button role.
    for (const auto& [item, name] : buttons) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(face(item));
        ASSERT_TRUE(a11y) << item;
        EXPECT_EQ(a11y->role(), QAccessible::Button) << item;
        EXPECT_EQ(a11y->text(QAccessible::Name), QString::fromUtf8(name)) << item;
    }
    set("cut_smooth_mm", 0);
    set("ai_fill_pct", 0.25);
    // Both numbers are changed after loading, so the text must be computed again. 0.25 needs no
    // rounding, and 0 is written without decimals.
    EXPECT_EQ(text_of("smart_select_step_summary"),
              QStringLiteral("Cut line smoothing: 0 mm \u00b7 Fill small holes: 0.25% of subject"));
}
