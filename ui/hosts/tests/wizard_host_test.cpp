// The Wizard host: two-way links that survive the host, one-way inputs, computed
// inputs, and every forwarded action with the focus return around it.
#include <QtQuickTest/quicktest.h>

#include <functional>
#include "host_test_support.h"
#include "view_harness.h"

#include <common_module.h>
#include <hosts_module.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QJSValue>
#include <QQmlExpression>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace kl::ui::test {
namespace {

// Checks the Wizard's area from both ends: values written on the view or on the main window must
// show on the other side as the host's wiring lists say, and actions of the view must arrive at
// the main window's callbacks. The view can be found only while wizard_mode is on and the nest
// area is closed, and the main window keeps the values while it is away. Most tests follow one
// pattern: set the state, settle, clear the record, act, then count the recorded calls. Clicks
// also need wait_for_layout when rows have just appeared or moved. The last tests use the real
// step panels with pointer and keys, and one runs HostWiring without any window.
class WizardHostTest : public WindowTest {
protected:
    QQuickItem* wizard_view() const { return view_->item(QStringLiteral("WizardView")); }
    // Rows that a step or an option just opened are laid out in the window's next
    // polish, which a loaded machine can run after the settle: a click aimed before
    // it lands where the control no longer is.
    void wait_for_layout() { ASSERT_TRUE(QQuickTest::qWaitForPolish(view_->quick_window())); }
    // Replaces the view by a new one; the null check between the two halves shows that the old one
    // is gone. A view pointer taken before this call must not be used after it.
    void leave_and_return()
    {
        mw_->set_wizard_mode(false);
        settle();
        ASSERT_EQ(wizard_view(), nullptr);
        mw_->set_wizard_mode(true);
        settle();
        ASSERT_NE(wizard_view(), nullptr);
    }
};

TEST_F(WizardHostTest, TwoWayLinksHoldEveryValueAcrossRecreation)
{
    QQuickItem* host = find("WizardHost");
    const QStringList links = wiring_list(host, "two_way");
    // Guards against an empty list, which would let the loop pass without a check, and pins the
    // size of the wiring: a link added to or removed from the host has to be counted here.
    ASSERT_EQ(links.size(), 20);
    for (const QString& entry : links) {
        const auto [view_name, window_name] = sides(entry);
        QQuickItem* view = wizard_view();
        // The view's change reaches the main window at once.
        const QVariant next = changed_value(mw_->property(window_name));
        ASSERT_TRUE(next.isValid()) << window_name.constData();
        // setProperty returns false for a name the view does not declare, so a misspelt view name
        // in the wiring is caught here.
        ASSERT_TRUE(view->setProperty(view_name, next)) << view_name.constData();
        EXPECT_EQ(mw_->property(window_name).toString(), next.toString()) << entry.toStdString();
        // And the main window's change reaches the view.
        const QVariant again = changed_value(next);
        // again is built from next, so each direction carries a real change: an int that starts at
        // 0 goes to 3 through the view and to 6 through the window, while a bool flips and then
        // flips back.
        mw_->setProperty(window_name, again);
        EXPECT_EQ(view->property(view_name).toString(), again.toString()) << entry.toStdString();
    }
    // A new host shows what the main window holds, not the view's own defaults.
    const QVariant zoom = mw_->property("view_zoom");
    // Both values are read before the view goes away. By now the loop has moved them off their
    // starting values, except a bool, which has flipped twice.
    const bool cut_layer = mw_->get_show_cut_layer();
    leave_and_return();
    EXPECT_EQ(wizard_view()->property("view_zoom").toString(), zoom.toString());
    // preview_show_cut_line and use_own_cut_lines are the view's names for show_cut_layer and
    // use_file_cut_lines, so pairs with unlike names are covered as well.
    EXPECT_EQ(wizard_view()->property("preview_show_cut_line").toBool(), cut_layer);
    EXPECT_EQ(wizard_view()->property("use_own_cut_lines").toBool(), mw_->get_use_file_cut_lines());
}

TEST_F(WizardHostTest, MainWindowValueWinsWhenLinked)
{
    // The view is removed before the values are set. The new one then has to take them over at the
    // moment it is linked, since no change follows that could carry them across.
    mw_->set_wizard_mode(false);
    settle();
    mw_->set_cut_mode(1);
    mw_->set_show_gloss_layer(false);
    mw_->set_document_notice(QStringLiteral("Tracing stopped"));
    mw_->set_wizard_step(3);
    mw_->set_wizard_mode(true);
    settle();
    QQuickItem* view = wizard_view();
    EXPECT_EQ(view->property("cut_mode").toInt(), 1);
    EXPECT_FALSE(view->property("preview_show_gloss").toBool());
    EXPECT_EQ(view->property("document_notice").toString().toStdString(), "Tracing stopped");
    EXPECT_EQ(view->property("wizard_step").toInt(), 3);
}

TEST_F(WizardHostTest, OneWayInputsFollowAndNeverWriteBack)
{
    QQuickItem* host = find("WizardHost");
    const QStringList inputs = wiring_list(host, "one_way");
    // As with the two-way list, the count keeps an empty or shortened list from passing unnoticed.
    ASSERT_EQ(inputs.size(), 38);
    QQuickItem* view = wizard_view();
    for (const QString& entry : inputs) {
        const auto [view_name, window_name] = sides(entry);
        const QVariant next = changed_value(mw_->property(window_name));
        ASSERT_TRUE(next.isValid()) << window_name.constData();
        // Goes through the property system by name, so a wiring entry that names no property of
        // the main window fails here.
        ASSERT_TRUE(mw_->setProperty(window_name, next));
        EXPECT_EQ(view->property(view_name).toString(), next.toString()) << entry.toStdString();
        // Drops the write made two lines above, so what the record holds afterwards can come only
        // from the change on the view's side.
        mw_->clear();
        // The value differs from the one the main window holds, so a link that wrote back would
        // leave an entry in the record.
        view->setProperty(view_name, changed_value(next));
        EXPECT_TRUE(mw_->writes(QString::fromUtf8(window_name)).isEmpty()) << entry.toStdString();
    }
}

TEST_F(WizardHostTest, ComputedInputs)
{
    QQuickItem* view = wizard_view();
    const struct {
        bool busy, ai_busy, working;
    } working[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    // The rows are the full truth table of an "or": either kind of work, or both, makes the view
    // count as working.
    for (const auto& w : working) {
        mw_->set_busy(w.busy);
        mw_->set_smart_select_busy(w.ai_busy);
        EXPECT_EQ(view->property("working").toBool(), w.working) << w.busy << w.ai_busy;
    }

    // The alert: the failure notice while shown, else the check message; the
    // Wizard's own notice text is not an alert.
    mw_->set_document_notice(QStringLiteral("Refused."));
    EXPECT_EQ(view->property("wizard_alert_text").toString().toStdString(), "");
    mw_->set_wizard_check_text(QStringLiteral("No cut line remains."));
    EXPECT_EQ(view->property("wizard_alert_text").toString().toStdString(), "No cut line remains.");
    kl::NoticeCard card;
    card.title = QStringLiteral("Opening failed");
    card.message = QStringLiteral("The file reader stopped unexpectedly.");
    card.shown = true;
    mw_->set_notice_card(card);
    // The check message set above is still there, so this also proves the order of the two: a
    // shown card wins, with its title and message joined by a line break.
    EXPECT_EQ(view->property("wizard_alert_text").toString().toStdString(),
              "Opening failed\nThe file reader stopped unexpectedly.");
    // Title and message stay filled in and just the flag changes, which shows that shown decides,
    // not whether the card has text.
    card.shown = false;
    mw_->set_notice_card(card);
    EXPECT_EQ(view->property("wizard_alert_text").toString().toStdString(), "No cut line remains.");
    mw_->set_wizard_check_text(QString());
    EXPECT_EQ(view->property("wizard_alert_text").toString().toStdString(), "");

    mw_->set_render_revision(5);
    mw_->set_wizard_preview_revision(7);
    // The key is the sum of the two revisions: 5 + 7 gives 12, and raising the second to 8 gives
    // 13. A change of either one therefore changes the key.
    EXPECT_EQ(view->property("preview_key").toInt(), 12);
    mw_->set_wizard_preview_revision(8);
    EXPECT_EQ(view->property("preview_key").toInt(), 13);
    mw_->set_render_revision(std::numeric_limits<int>::max());
    // The largest int plus 8 does not fit an int; the key stays at the largest value instead of
    // wrapping round to a negative one.
    EXPECT_EQ(view->property("preview_key").toInt(), std::numeric_limits<int>::max());
}

// One row of the table below. The call in the test passes arguments[0] as an int and ignores
// further ones, so a row can describe an action with no argument or with a single int.
struct Forward {
    const char* signal;     // the view's callback
    QVariantList arguments; // what the view passes
    const char* callback;   // the main-window callback it reaches
    QVariantList expected;  // the arguments the callback receives
    // True when the focus must be on shortcut_scope after the action; false demands that it is not
    // there.
    bool focus_back;
};

TEST_F(WizardHostTest, EveryActionReachesItsCallbackAndTheFocusReturns)
{
    // Some rows change more than the name: switch_to_advanced takes no argument, yet its callback
    // receives false, and smart_select_point arrives as on_smart_select_apply.
    const Forward table[] = {
        {"switch_to_advanced", {}, "on_wizard_mode_changed", {false}, false},
        {"step_changed", {}, "on_wizard_step_changed", {}, false},
        {"next_step", {-1}, "on_wizard_next", {-1}, true},
        {"job_chosen", {2}, "on_wizard_job_chosen", {2}, true},
        {"open_file", {}, "on_open_file", {}, true},
        {"open_sample", {}, "on_open_sample", {}, true},
        {"stop", {}, "on_stop", {}, true},
        {"artwork_object_clicked", {}, "on_artwork_object_clicked", {}, false},
        {"reset_background_edit", {}, "on_reset_background_edit", {}, false},
        {"cut_option_changed", {}, "on_cut_option_changed", {}, false},
        {"toggle_vector_mode", {}, "on_pixel_output_changed", {}, false},
        {"subject_mode", {}, "on_wizard_subject_mode", {}, false},
        {"smart_select_point", {}, "on_smart_select_apply", {}, true},
        {"smart_select_undo", {}, "on_smart_select_undo", {}, true},
        {"smart_select_finish", {}, "on_smart_select_finish", {}, true},
        {"export_chosen", {1}, "on_wizard_export", {1}, false},
        {"send", {}, "on_wizard_send", {}, false},
        {"add_to_nest_queue", {}, "on_nest_add_current_design", {}, false},
        {"refresh_nest_queue", {}, "on_nest_stop_editing", {}, false},
    };
    QQuickWindow* window = view_->quick_window();
    QQuickItem* shortcuts = find("shortcut_scope");
    QQuickItem* elsewhere = find("settings_button_scope");
    for (const auto& f : table) {
        // Looked up for each row, so that no row depends on a view that an earlier action may have
        // replaced.
        QQuickItem* view = wizard_view();
        ASSERT_NE(view, nullptr) << f.signal;
        // Puts the focus on another item before each row. Without this, the focus returned by one
        // row would still be on shortcut_scope in the next and blur what that row did.
        elsewhere->forceActiveFocus(Qt::TabFocusReason);
        mw_->clear();
        const bool ok = f.arguments.isEmpty()
            ? QMetaObject::invokeMethod(view, f.signal)
            : QMetaObject::invokeMethod(view, f.signal, Q_ARG(int, f.arguments[0].toInt()));
        ASSERT_TRUE(ok) << f.signal;
        settle();
        const auto raised = mw_->calls(QString::fromLatin1(f.callback));
        ASSERT_EQ(raised.size(), 1u) << f.signal;
        EXPECT_EQ(raised[0], f.expected) << f.signal;
        // Comparing the two bools tests both directions: a focus that returns where it should not
        // fails just as one that stays away.
        EXPECT_EQ(window->activeFocusItem() == shortcuts, f.focus_back) << f.signal;
    }
}

// The busy panel's Cancel, clicked with the pointer, reaches the main window's
// on_stop; while the AI helper works there is no Cancel to click.
TEST_F(WizardHostTest, BusyPanelCancelReachesOnStop)
{
    mw_->set_busy(true);
    settle();
    QQuickItem* cancel = find("busy_cancel_button");
    ASSERT_NE(cancel, nullptr);
    // Forgets what setting busy recorded, so the count after the click belongs to the click.
    mw_->clear();
    click(cancel);
    settle();
    EXPECT_EQ(mw_->calls(QStringLiteral("on_stop")).size(), 1u);
    // busy is still true here, so both kinds of work are on: the panel has to stay while its
    // Cancel goes.
    mw_->set_smart_select_busy(true);
    settle();
    EXPECT_NE(view_->item(QStringLiteral("busy_panel")), nullptr);
    EXPECT_EQ(view_->item(QStringLiteral("busy_cancel_button")), nullptr);
}

TEST_F(WizardHostTest, FocusOrderAroundTheCallbacks)
{
    QQuickWindow* window = view_->quick_window();
    QQuickItem* shortcuts = find("shortcut_scope");
    // Both flags start at the opposite of what is expected, so a handler that does not run at all
    // fails the test too.
    bool during_open = true;
    bool during_click = false;
    mw_->on_open_file([&] { during_open = window->activeFocusItem() == shortcuts; });
    // The handler checks the arguments as well. Of the two bools passed below just the last is
    // true, so shift would be false if they were swapped.
    mw_->on_preview_clicked([&](const kl::PreviewClick& click) {
        during_click = window->activeFocusItem() == shortcuts && click.x == 4.0f && click.shift;
    });
    find("settings_button_scope")->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QMetaObject::invokeMethod(wizard_view(), "open_file"));
    EXPECT_FALSE(during_open) << "the callback runs before the focus returns";
    // Read without a settle: the focus is back by the time the action's call returns.
    EXPECT_EQ(window->activeFocusItem(), shortcuts);

    // The first half left the focus on shortcut_scope; it has to be moved away again, or the
    // handler would find it there in any case.
    find("settings_button_scope")->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QMetaObject::invokeMethod(wizard_view(), "preview_clicked", Q_ARG(double, 4.0),
                                          Q_ARG(double, 5.0), Q_ARG(double, 100.0), Q_ARG(double, 80.0),
                                          Q_ARG(double, 1.0), Q_ARG(bool, false), Q_ARG(bool, true)));
    EXPECT_TRUE(during_click) << "a canvas click returns the focus before its handler";
}

TEST_F(WizardHostTest, OpenSmartNestSwapsTheWorkspace)
{
    mw_->set_wizard_step(2);
    ASSERT_TRUE(QMetaObject::invokeMethod(wizard_view(), "open_smart_nest"));
    settle();
    EXPECT_TRUE(mw_->get_nest_open());
    // wizard_mode stays on under the nest area, which is why closing that area is enough to bring
    // the Wizard back.
    EXPECT_TRUE(mw_->get_wizard_mode());
    EXPECT_EQ(wizard_view(), nullptr);
    EXPECT_TRUE(exists("SmartNestHost"));
    mw_->set_nest_open(false);
    settle();
    ASSERT_NE(wizard_view(), nullptr);
    // The step set at the top has outlived the view it was set for, because the main window holds
    // it.
    EXPECT_EQ(wizard_view()->property("wizard_step").toInt(), 2);
}

TEST_F(WizardHostTest, RenderersReturnTheMainWindowsImage)
{
    kl::RenderRequest seen;
    mw_->on_render_preview_c([&](const kl::RenderRequest& request) {
        seen = request;
        // Three pixels by two at four bytes each, 24 bytes. The size is unlike the one requested,
        // which the last check of this test makes use of.
        tracer::RgbaRaster raster{3, 2, tracer::FreshBytes(3 * 2 * 4, 255)};
        return kl::Image::from(std::move(raster));
    });
    QQmlEngine& engine = view_->engine();
    // Fetches the renderer as a script function of the view, so the call below takes the route
    // that QML code would take.
    QJSValue render = engine.toScriptValue(static_cast<QObject*>(wizard_view())).property("render_preview_c");
    ASSERT_TRUE(render.isCallable());
    // A plain script object: its fields are matched to those of RenderRequest by name, and the
    // numbers have to arrive in the types the request uses, such as the float and unsigned values
    // compared below.
    QJSValue request = engine.newObject();
    request.setProperty("width", 300);
    request.setProperty("height", 200);
    request.setProperty("scale", 2);
    request.setProperty("zoom", 1.5);
    request.setProperty("pan_x", 4);
    request.setProperty("pan_y", -2);
    request.setProperty("backdrop", 1);
    const QJSValue image = render.call({request});
    ASSERT_FALSE(image.isError()) << image.toString().toStdString();
    EXPECT_EQ(seen.width, 300.0f);
    EXPECT_EQ(seen.pan_y, -2.0f);
    EXPECT_EQ(seen.backdrop, 1u);
    // The request asked for a width of 300, so a width of 3 can only be that of the image the
    // handler made.
    EXPECT_EQ(image.toVariant().value<kl::Image>().width(), 3);
}

// Runs `code` with `item` as its scope, in the item's own QML context.
QVariant evaluate(QQuickItem* item, const char* code)
{
    QQmlExpression expression(qmlContext(item), item, QString::fromLatin1(code));
    const QVariant value = expression.evaluate();
    // A script error is reported as a failure together with the code that caused it; the function
    // still returns, so the caller's own check runs as well.
    EXPECT_FALSE(expression.hasError()) << code << ": " << expression.error().toString().toStdString();
    return value;
}

// What the window's layout is told of the Wizard area: the view's constraints,
// clamped by the host and passed on by the window's loader.
TEST_F(WizardHostTest, SizeConstraintsAreTheViewsClamped)
{
    // The upper bound of the clamp: infinity and 1e300 both lie beyond the float range and come
    // out as this value, while 900 passes unchanged.
    constexpr double largest_float = std::numeric_limits<float>::max();
    // The fill flags are read as numbers, 1 for true. fillHeight stays 1 even when the page says
    // false, whereas fillWidth follows the page. A preferredHeight of -1 means unset in Qt's
    // layouts, so the implicit height of -3 counts instead and is raised to 0.
    const struct {
        const char* on_view;
        const char* host_field;
        double expected;
    } cases[] = {
        {"Layout.fillHeight = false", "Layout.fillHeight", 1},
        {"Layout.fillWidth = false", "Layout.fillWidth", 0},
        {"Layout.fillWidth = true", "Layout.fillWidth", 1},
        {"Layout.preferredWidth = -5", "Layout.preferredWidth", 0},
        {"Layout.preferredWidth = 640", "Layout.preferredWidth", 640},
        {"Layout.preferredHeight = -1; implicitHeight = -3", "Layout.preferredHeight", 0},
        {"Layout.minimumHeight = -10", "Layout.minimumHeight", 0},
        {"Layout.minimumWidth = -1", "Layout.minimumWidth", 0},
        {"Layout.maximumWidth = Number.POSITIVE_INFINITY", "Layout.maximumWidth", largest_float},
        {"Layout.maximumHeight = 1e300", "Layout.maximumHeight", largest_float},
        {"Layout.maximumHeight = 900", "Layout.maximumHeight", 900},
    };
    // Untouched, the area asks for the page's own minimum height.
    const double page_minimum = wizard_view()->property("minimum_height").toDouble();
    // A page minimum of 0 would let the next two checks pass without showing that the page's value
    // was handed on.
    ASSERT_GT(page_minimum, 0);
    EXPECT_DOUBLE_EQ(evaluate(find("WizardHost"), "Layout.minimumHeight").toDouble(), page_minimum);
    // WizardHost is the host itself and wizard_host the loader around it; the names differ but in
    // spelling, so take care which one a check reads.
    EXPECT_DOUBLE_EQ(evaluate(find("wizard_host"), "Layout.minimumHeight").toDouble(), page_minimum);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on_view);
        leave_and_return(); // a fresh page with its own bindings
        // Runs the assignment as script on the view. That replaces the binding the property had,
        // which would otherwise carry over into the next case.
        evaluate(wizard_view(), c.on_view);
        EXPECT_DOUBLE_EQ(evaluate(find("WizardHost"), c.host_field).toDouble(), c.expected);
        // The fill flags are checked on the host alone; the sizes have to arrive at the loader as
        // well.
        if (!std::string_view(c.host_field).starts_with("Layout.fill")) {
            EXPECT_DOUBLE_EQ(evaluate(find("wizard_host"), c.host_field).toDouble(), c.expected)
                << "the window's loader passes it on";
        }
    }
}

// Assistive technology in the Wizard's main tree: the four texts read what they
// show, Fit fits the main window's view, Back goes one step back only when it can.
TEST_F(WizardHostTest, AssistiveTechnologyReadsTheTextsAndPressesFitAndBack)
{
    auto a11y = [](QQuickItem* item) { return QAccessible::queryAccessibleInterface(item); };
    // Presses through the accessibility interface, without pointer or key. The list of actions
    // must hold exactly the press action, so an extra one fails too. A failed ASSERT leaves this
    // lambda, not the test.
    auto press = [&](QQuickItem* item) {
        QAccessibleInterface* a = a11y(item);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_EQ(a->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
    };
    // A button's own surface is what assistive technology sees as the button.
    auto surface = [&](QQuickItem* button) -> QQuickItem* {
        // Looks at the direct children and returns the first whose role is Button; without one the
        // result is null, which the callers check before they use it.
        for (QQuickItem* item : button->childItems())
            if (QAccessibleInterface* a = a11y(item); a && a->role() == QAccessible::Button)
                return item;
        return nullptr;
    };
    for (const int step : {0, 1, 3}) {
        mw_->set_wizard_step(step);
        settle();
        for (const char* name : {"wizard_heading", "wizard_subtitle", "canvas_hint", "canvas_caption"}) {
            QQuickItem* text = find(QString::fromLatin1(name));
            QAccessibleInterface* a = a11y(text);
            ASSERT_NE(a, nullptr) << name;
            EXPECT_EQ(a->role(), QAccessible::StaticText) << name;
            // Compared with the text on screen at each step, so a name that was set once and does
            // not follow the text is found out.
            EXPECT_EQ(a->text(QAccessible::Name), text->property("text").toString()) << name << " at step " << step;
        }
    }

    // Zoom and both pans are moved off 1 and 0 first, since otherwise a Fit that did nothing would
    // pass.
    mw_->set_view_zoom(3.0f);
    mw_->set_view_pan_x(40.0f);
    mw_->set_view_pan_y(-12.0f);
    QQuickItem* fit = surface(find("fit_button"));
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(a11y(fit)->text(QAccessible::Name), QStringLiteral("Fit"));
    EXPECT_FALSE(a11y(fit)->state().disabled);
    press(fit);
    EXPECT_EQ(mw_->get_view_zoom(), 1.0f);
    EXPECT_EQ(mw_->get_view_pan_x(), 0.0f);
    EXPECT_EQ(mw_->get_view_pan_y(), 0.0f);

    QQuickWindow* window = view_->quick_window();
    for (const int step : {0, 2}) {
        SCOPED_TRACE(step);
        mw_->set_wizard_step(step);
        settle();
        const bool can_go_back = wizard_view()->property("back_enabled").toBool();
        EXPECT_EQ(can_go_back, step > 0);
        QQuickItem* back = surface(find("back_button"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(a11y(back)->text(QAccessible::Name), QStringLiteral("Back"));
        EXPECT_EQ(a11y(back)->state().disabled, !can_go_back);
        find("settings_button_scope")->forceActiveFocus(Qt::TabFocusReason);
        mw_->clear();
        // Back is pressed at step 0 as well, where it is disabled: the press must then raise no
        // callback and leave the step at 0.
        press(back);
        const auto raised = mw_->calls(QStringLiteral("on_wizard_next"));
        if (can_go_back) {
            // Comparing the whole list checks both that there was a single call and that its one
            // argument was -1, one step back.
            EXPECT_EQ(raised, (std::vector<QVariantList>{{-1}}));
            EXPECT_EQ(window->activeFocusItem(), find("shortcut_scope"));
        } else {
            EXPECT_TRUE(raised.empty());
            EXPECT_EQ(mw_->get_wizard_step(), 0);
        }
    }
}

// Tests HostWiring outside the fixture, with one link of each kind. The test therefore sets up the
// application, the import path and the module itself, all before the component is compiled, since
// its imports need them.
TEST(HostWiringAlone, InputsEmptyOnceTheMainWindowIsGone)
{
    ensure_app();
    QQmlEngine engine;
    kl::ui::add_common_import_path(engine);
    kl::ui::register_hosts_module();
    // Held by a unique_ptr so that the test can destroy it halfway while the view lives on.
    auto mw = std::make_unique<RecordingMainWindow>();
    mw->set_source_info_text(QStringLiteral("photo.png, 800 × 600"));
    mw->set_view_zoom(2.0f);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kestraline.Hosts\nimport Kestraline.Wizard\n"
                      "Item { id: r; property QtObject mw\n"
                      "  property alias view: v\n"
                      "  WizardView { id: v }\n"
                      "  HostWiring { main_window: r.mw; view: v;"
                      " two_way: [\"view_zoom\"]; one_way: [\"source_info_text\"] } }\n",
                      QUrl(QStringLiteral("qrc:/test/wiring.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The main window is handed over as an initial property, so it is already in place when the
    // wiring starts.
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("mw"), QVariant::fromValue<QObject*>(mw.get())}}));
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    QObject* view = root->property("view").value<QObject*>();
    EXPECT_EQ(view->property("source_info_text").toString(), mw->get_source_info_text());
    EXPECT_EQ(view->property("view_zoom").toDouble(), 2.0);
    // A QML property that refers to a QObject turns null when the object is destroyed; this is how
    // the wiring learns that its main window has gone.
    mw.reset();
    EXPECT_EQ(view->property("source_info_text").toString(), QString());
    // The view keeps working on its own; nothing is written anywhere.
    view->setProperty("view_zoom", 3.0);
    // The write to view_zoom, a two-way link, came after the main window's end. A script that
    // still reached for it would have left a warning here.
    EXPECT_TRUE(take_warnings().isEmpty());
}

// A view input whose own default follows another of its inputs takes the main
// window's value even when the two start equal: an opened image whose trace was
// stopped has no result, and Next must stay disabled although a document is open.
TEST_F(WizardHostTest, LinkedInputsNeverFallBackToTheViewsOwnDefaults)
{
    // Makes sure of the starting point: the view's input and the main window's value are equal, so
    // the link is made without any change of value.
    ASSERT_FALSE(mw_->get_result_ready());
    mw_->set_document_open(true);
    settle();
    EXPECT_FALSE(wizard_view()->property("document_ready").toBool());
    QQuickItem* next = find("next_button");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->isEnabled());
    mw_->set_result_ready(true);
    settle();
    EXPECT_TRUE(next->isEnabled());
    // Tests the way back too: losing the result disables Next again although the document is still
    // open.
    mw_->set_result_ready(false);
    settle();
    EXPECT_FALSE(next->isEnabled());
}

// The step panels the host places read the main window's values and write the
// user's changes back before the matching callback runs.
TEST_F(WizardHostTest, StepPanelsWriteTheMainWindowBeforeItsCallback)
{
    mw_->set_document_open(true);
    mw_->set_wizard_job_type(1);
    // Starts at -1 so that the header's text and the single key step below have known values.
    mw_->set_cut_offset_mm(-1.0f);
    mw_->set_wizard_step(2);
    settle();
    wait_for_layout();
    QQuickItem* header = view_->item(QStringLiteral("CutOffsetHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->property("item").value<QQuickItem*>()->property("text").toString(),
              QStringLiteral("Cut line offset   -1 mm"));
    QQuickItem* slider = find("cut_offset_slider");
    // Keys go to the focused item, so the slider needs the focus first; the record is cleared
    // after that, so just the key press is counted.
    slider->forceActiveFocus(Qt::TabFocusReason);
    mw_->clear();
    key(Qt::Key_Right);
    settle();
    // One press to the right moves the offset by 1 mm, from -1 to 0, and raises the callback once.
    EXPECT_EQ(mw_->get_cut_offset_mm(), 0.0f);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_cut_option_changed")).size(), 1u);
    // The change above may have moved the rows, and the click is aimed at the position of the
    // check box at this moment.
    wait_for_layout();
    click(find("bg_remove_check"));
    settle();
    EXPECT_TRUE(mw_->get_bg_remove());
    EXPECT_EQ(mw_->calls(QStringLiteral("on_reset_background_edit")).size(), 1u);
    wait_for_layout();
    click(find("MoreOptionsToggle"));
    settle();
    EXPECT_EQ(find("MoreOptionsToggle")->property("label").toString(), QStringLiteral("Fewer options"));

    mw_->set_wizard_has_cut(true);
    mw_->set_wizard_step(3);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("PrepareStepPanel")));
    QQuickItem* cut_row = view_->item(QStringLiteral("PreviewLayerCut"));
    ASSERT_NE(cut_row, nullptr);
    mw_->clear();
    click(cut_row->findChild<QQuickItem*>(QStringLiteral("layer_check")));
    settle();
    EXPECT_FALSE(mw_->get_show_cut_layer());
    // The step did not change here: the record was cleared after the move to step 3, so this one
    // call comes from the click on the layer's check box.
    EXPECT_EQ(mw_->calls(QStringLiteral("on_wizard_step_changed")).size(), 1u);

    // Back on Prepare, the options are still expanded.
    mw_->set_wizard_step(2);
    settle();
    // The Prepare panel did not exist during step 3, so the expanded state must be kept somewhere
    // that outlives the panel.
    EXPECT_EQ(find("MoreOptionsToggle")->property("label").toString(), QStringLiteral("Fewer options"));
}

// The Smart Select step in the real host: it replaces the Prepare options while a
// session is open, shows the main window's values under the window's names, and its
// buttons reach the window's callbacks, the first three giving the focus back.
TEST_F(WizardHostTest, SmartSelectStepReachesTheMainWindow)
{
    mw_->set_document_open(true);
    mw_->set_wizard_job_type(1);
    mw_->set_wizard_step(2);
    mw_->set_smart_select_active(true);
    mw_->set_ai_status_text(QStringLiteral("Analysing the photo\u2026"));
    mw_->set_cut_smooth_mm(1.25f);
    mw_->set_ai_fill_pct(3.0f);
    settle();
    ASSERT_TRUE(exists(QStringLiteral("wizard_smart_select_step")));
    EXPECT_FALSE(exists(QStringLiteral("PrepareStepPanel")));
    EXPECT_EQ(find("smart_select_step_status")->property("text").toString(), QStringLiteral("Analysing the photo\u2026"));
    // The smoothing is shown with one decimal, 1.25 rounded up to 1.3, and the whole 3.0 without
    // any.
    EXPECT_EQ(find("smart_select_step_summary")->property("text").toString(),
              QStringLiteral("Cut line smoothing: 1.3 mm \u00b7 Fill small holes: 3% of subject"));

    // Undo and Apply mask wait for a point and an idle AI helper.
    EXPECT_FALSE(find("apply_mask_button")->isEnabled());
    // Two points while the helper is idle enable the button; the busy flag set next disables Undo
    // although the points are still there.
    mw_->set_smart_select_point_total(2);
    settle();
    EXPECT_TRUE(find("apply_mask_button")->isEnabled());
    mw_->set_smart_select_busy(true);
    settle();
    EXPECT_FALSE(find("undo_last_click_button")->isEnabled());
    EXPECT_TRUE(exists(QStringLiteral("smart_select_step_busy")));
    // The buttons have to be enabled again for the clicks in the table below.
    mw_->set_smart_select_busy(false);
    settle();

    // The Keep/Remove choice is the window's click mode, both ways.
    QQuickItem* choice = find("smart_select_click_mode");
    // Three quarters of the width lies in the right half of the control, where the second choice
    // is; it sets the click mode to 1.
    click(choice, QPointF(choice->width() * 3 / 4, choice->height() / 2));
    settle();
    EXPECT_EQ(mw_->get_smart_select_click_mode(), 1);
    mw_->set_smart_select_click_mode(0);
    settle();
    EXPECT_EQ(choice->property("current_index").toInt(), 0);

    struct Case {
        const char* button;
        const char* callback;
        QVariantList expected;
        bool focus_back;
    };
    // The rows build on each other: raising on_smart_select_finish does not close the step in this
    // test, so the button of the last row can still be clicked. The session ends further down,
    // when smart_select_active is cleared.
    const Case cases[] = {
        {"undo_last_click_button", "on_smart_select_undo", {}, true},
        {"apply_mask_button", "on_smart_select_apply", {}, true},
        {"subject_cancel_button", "on_smart_select_finish", {}, true},
        {"more_options_button", "on_wizard_mode_changed", {false}, false},
    };
    QQuickWindow* window = view_->quick_window();
    for (const Case& c : cases) {
        // The click itself may move the focus as well, so each row starts from a known item away
        // from shortcut_scope.
        find("settings_button_scope")->forceActiveFocus(Qt::TabFocusReason);
        mw_->clear();
        click(find(c.button));
        settle();
        const auto raised = mw_->calls(QString::fromLatin1(c.callback));
        ASSERT_EQ(raised.size(), 1u) << c.button;
        EXPECT_EQ(raised[0], c.expected) << c.button;
        EXPECT_EQ(window->activeFocusItem() == find("shortcut_scope"), c.focus_back) << c.button;
    }

    // The session ends: the Prepare options return.
    mw_->set_smart_select_active(false);
    settle();
    EXPECT_FALSE(exists(QStringLiteral("wizard_smart_select_step")));
    EXPECT_TRUE(exists(QStringLiteral("PrepareStepPanel")));
}

TEST_F(WizardHostTest, CutOptionsWriteTheMainWindowAndRaiseTheirCallbacks)
{
    mw_->set_document_open(true);
    mw_->set_wizard_job_type(2);
    mw_->set_bleed_available(true);
    mw_->set_cut_bleed_mm(1.0f);
    mw_->set_wizard_step(2);
    settle();
    EXPECT_NE(find("white_ink_note"), nullptr);
    QQuickItem* bleed = find("bleed_slider");
    ASSERT_NE(bleed, nullptr);
    bleed->forceActiveFocus(Qt::TabFocusReason);
    mw_->clear();
    key(Qt::Key_Right);
    settle();
    // One key press adds 1 mm, from 1 to 2.
    EXPECT_EQ(mw_->get_cut_bleed_mm(), 2.0f);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_cut_option_changed")).size(), 1u);
    // The logic finds the bleed unavailable: the slider gives way to the note.
    mw_->set_bleed_available(false);
    settle();
    EXPECT_EQ(view_->item(QStringLiteral("bleed_slider")), nullptr);
    EXPECT_NE(find("bleed_unavailable_note"), nullptr);

    mw_->set_background_kept(true);
    click(find("MoreOptionsToggle"));
    settle();
    wait_for_layout();
    QQuickItem* choice = find("cut_around_choice");
    ASSERT_NE(choice, nullptr);
    // The last clear of this test: the counts below add up from here. on_cut_option_changed stands
    // at 1 after the tab, at 2 after the trim check, and must still be 2 after the pixel output
    // check, which has a callback of its own.
    mw_->clear();
    std::vector<QQuickItem*> tabs;
    // Walks the tree of visual children, parents before their children, and gathers the tabs in
    // child order. It is a std::function because a lambda held in auto could not call itself by
    // name.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("tab_fill"))
            tabs.push_back(item);
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(choice);
    ASSERT_EQ(tabs.size(), 2u);
    // The second tab stands for cut_mode 1; once it is chosen, the join slider must be there.
    click(tabs[1]);
    settle();
    EXPECT_EQ(mw_->get_cut_mode(), 1);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_cut_option_changed")).size(), 1u);
    EXPECT_NE(find("join_slider"), nullptr);
    // The lower rows lie below the window's edge: keys reach them as well.
    find("cut_trim_check")->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    settle();
    EXPECT_TRUE(mw_->get_cut_trim());
    EXPECT_EQ(mw_->calls(QStringLiteral("on_cut_option_changed")).size(), 2u);
    find("pixel_output_check")->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    settle();
    EXPECT_TRUE(mw_->get_pixel_output());
    EXPECT_EQ(mw_->calls(QStringLiteral("on_pixel_output_changed")).size(), 1u);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_cut_option_changed")).size(), 2u);
    find("OpenFullControls")->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    settle();
    const auto mode = mw_->calls(QStringLiteral("on_wizard_mode_changed"));
    ASSERT_EQ(mode.size(), 1u);
    // OpenFullControls asks for the mode change with false, the same argument that
    // switch_to_advanced leads to.
    EXPECT_EQ(mode[0], QVariantList{false});
}

} // namespace
} // namespace kl::ui::test
