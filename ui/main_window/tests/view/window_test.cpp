// The main window offscreen: construction defaults, the panels' conditions, the
// header's controls (mode tabs, theme switch, update and settings buttons), the
// focus return, the status toast's geometry and the event loop.
#include "view_harness.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>
#include <QAccessibleActionInterface>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kl::ui::test {
namespace {

// HexArgb puts the alpha first, so a fully transparent colour reads "#00000000" and an opaque one
// starts with "#ff".
QString argb(const QVariant& colour) { return colour.value<QColor>().name(QColor::HexArgb); }

// Reads the colour through the object behind the item's grouped border property. An item without
// one gives "no border", which makes a comparison fail with a readable text. The item itself must
// not be null.
std::string border_colour(QQuickItem* item)
{
    QObject* border = item->property("border").value<QObject*>();
    return border ? argb(border->property("color")).toStdString() : "no border";
}

// An item of the visual tree for which `match` holds.
QQuickItem* find_where(QQuickItem* root, const std::function<bool(QQuickItem*)>& match)
{
    // Breadth first: items are taken from the front and their children added at the back, so the
    // match nearest the root wins. The walk follows visual children, hidden ones included, and the
    // root must not be null.
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* at = pending.takeFirst();
        if (match(at))
            return at;
        pending.append(at->childItems());
    }
    return nullptr;
}

// Both properties must match. An item that lacks them yields empty strings and is passed over, so
// the result is null when no control has this kind and name.
QQuickItem* accessible_control(QQuickItem* root, const QString& kind, const QString& name)
{
    return find_where(root, [&](QQuickItem* i) {
        return i->property("kl_a11y").toString() == kind &&
               i->property("kl_a11y_name").toString() == name;
    });
}

class MainWindowViewTest : public WindowTest {
protected:
    QQuickItem* content() const { return view_->quick_window()->contentItem(); }
    QQuickItem* tab(const QString& label) const { return accessible_control(content(), "tab", label); }
    QAccessibleInterface* accessible(QQuickItem* item) const
    {
        // Qt keeps the returned interface in its own cache, so callers must not delete it. It is
        // null when the item has no accessible interface.
        return QAccessible::queryAccessibleInterface(item);
    }
    // Activates an item the way assistive technology does, with neither mouse nor focus involved.
    // The ASSERT macros return from this function alone, so the calling test carries on after a
    // failure here.
    void press_accessibly(QQuickItem* item)
    {
        QAccessibleInterface* a = accessible(item);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
    }
};

TEST_F(MainWindowViewTest, FreshWindowShowsTheDefaults)
{
    QQuickWindow* w = view_->quick_window();
    EXPECT_EQ(w->title().toStdString(), "Kestraline v1.0.4");
    EXPECT_EQ(w->minimumSize(), QSize(1120, 720));
    EXPECT_EQ(w->size(), QSize(1480, 940));
    EXPECT_TRUE(view_->dark());
    EXPECT_EQ(argb(w->property("color")).toStdString(), "#ff0b0c0f");
    EXPECT_TRUE(mw_->get_wizard_mode());
    EXPECT_EQ(mw_->get_view_zoom(), 1.0f);
    EXPECT_EQ(mw_->get_notice_text().toStdString(), "Load an image to start tracing.");
    EXPECT_EQ(w->property("mode_index").toInt(), 0);
    EXPECT_EQ(view_->quick_window()->activeFocusItem(), find(QStringLiteral("shortcut_scope")));

    // The title is bound to the version text, so it follows a later write, and an empty version
    // leaves the bare "v".
    mw_->set_version_text(QStringLiteral("1.1.1"));
    EXPECT_EQ(w->title().toStdString(), "Kestraline v1.1.1");
    mw_->set_version_text(QString());
    EXPECT_EQ(w->title().toStdString(), "Kestraline v");
}

TEST_F(MainWindowViewTest, ThemeSwitchesTheBackgroundsAndTheWidgetScheme)
{
    // The window opens dark, so light is set first to make both switches real changes.
    view_->set_dark(false);
    settle();
    EXPECT_EQ(argb(view_->quick_window()->property("color")).toStdString(), "#fff3f4f7");
    EXPECT_EQ(argb(find(QStringLiteral("header"))->property("color")).toStdString(), "#fff3f4f7");
    EXPECT_FALSE(view_->quick_window()->property("dark_theme").toBool());
    // The ready-made widgets follow: the application palette's window colour is light.
    EXPECT_GT(QGuiApplication::palette().color(QPalette::Window).lightness(), 128);
    view_->set_dark(true);
    settle();
    EXPECT_EQ(argb(find(QStringLiteral("header"))->property("color")).toStdString(), "#ff0b0c0f");
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightness(), 128);
}

TEST_F(MainWindowViewTest, FreshWindowPixelsInBothThemes)
{
    // One theme's expected colours at the sampled points, compared as opaque "#ff..." strings.
    struct Probe {
        bool dark;
        const char* background;
        const char* separator;
        const char* pill;
    };
    const Probe probes[] = {
        {false, "#fff3f4f7", "#ffdde0e7", "#ffffffff"},
        {true, "#ff0b0c0f", "#ff23262e", "#ff15171c"},
    };
    for (const auto& p : probes) {
        view_->set_dark(p.dark);
        settle(30);
        // Renders the window into an image, so this checks what is really painted and not just the
        // property values. Sampling by window coordinates relies on one image pixel per window
        // unit.
        const QImage image = view_->quick_window()->grabWindow();
        auto at = [&](int x, int y) { return image.pixelColor(x, y).name(QColor::HexArgb).toStdString(); };
        EXPECT_EQ(at(700, 30), p.background);
        EXPECT_EQ(at(700, 930), p.background); // below the Wizard's footer
        // The header is 58 high and its last row, y = 57, is the separator line.
        EXPECT_EQ(at(700, 57), p.separator);
        // Between the two theme segments the pill's own surface shows.
        EXPECT_EQ(at(1308 + 32, 14 + 15), p.pill);
    }
}

// Which panels exist for a set of property values. Every name not listed must be
// absent; the always-present header children are listed in each row.
struct PanelCase {
    const char* name;
    // Property names with the values to write. The map applies them in name order, so nest_open is
    // written before wizard_mode.
    std::map<std::string, QVariant> writes;
    std::set<std::string> present;
};

// The full set that each row is checked against. A panel named in a row but left out here would
// not be looked up at all, so a new panel has to be added in both places.
const std::set<std::string> all_panels = {
    "SmartNestToggleButton", "EpsReaderChoice", "TracingStatusLine", "UpdateStatusLine",
    "UpdateButtonIcon", "SettingsButtonIcon", "UpdateAvailableBadge", "SmartNestHost",
    "WizardHost", "AdvancedViewHost", "SettingsWindow", "UpdatePrompt", "AboutBox",
    "StatusToast", "theme_light", "theme_dark",
};

// Adds a row's own panels to the five that stay in the header in every row. with({"WizardHost"})
// therefore expects six names, and the other panels must be absent.
std::set<std::string> with(std::set<std::string> extra)
{
    std::set<std::string> out = {"SmartNestToggleButton", "UpdateButtonIcon", "SettingsButtonIcon",
                                 "theme_light", "theme_dark"};
    out.insert(extra.begin(), extra.end());
    return out;
}

class PanelConditions : public MainWindowViewTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelConditions, ExactlyThesePanelsExist)
{
    // A refused write ends the case at once; otherwise the row would go on to test the defaults
    // under a misleading name.
    for (const auto& [name, value] : GetParam().writes)
        ASSERT_TRUE(mw_->write_property(QString::fromStdString(name), value)) << name;
    settle();
    // The comparison works both ways: a listed panel that is missing fails, and so does an
    // unlisted one that is present.
    for (const auto& panel : all_panels)
        EXPECT_EQ(exists(QString::fromStdString(panel)), GetParam().present.count(panel) == 1)
            << panel;
    // Two mode tabs, always.
    EXPECT_NE(tab("Wizard"), nullptr);
    EXPECT_NE(tab("Advanced"), nullptr);
    // The three bools add up as integers, so 1 means exactly one workspace: the nest replaces the
    // Wizard or Advanced view and does not sit beside it.
    const int workspaces = exists("SmartNestHost") + exists("WizardHost") + exists("AdvancedViewHost");
    EXPECT_EQ(workspaces, 1);
}

// The rows show how conditions combine. TracingStatusLine appears in the Wizard while busy, but in
// Advanced mode even when idle, and it stays there while the nest covers the workspace. Update
// state 3 brings the badge, state 4 does not, and the update line depends on the message text.
INSTANTIATE_TEST_SUITE_P(
    Table, PanelConditions,
    ::testing::Values(
        PanelCase{"defaults", {}, with({"WizardHost"})},
        PanelCase{"dev_tools", {{"dev_tools", true}}, with({"WizardHost", "EpsReaderChoice"})},
        PanelCase{"wizard_busy", {{"busy", true}}, with({"WizardHost", "TracingStatusLine"})},
        PanelCase{"advanced", {{"wizard_mode", false}}, with({"AdvancedViewHost", "TracingStatusLine"})},
        PanelCase{"nest_over_wizard", {{"nest_open", true}}, with({"SmartNestHost"})},
        PanelCase{"nest_over_advanced", {{"nest_open", true}, {"wizard_mode", false}},
                  with({"SmartNestHost", "TracingStatusLine"})},
        PanelCase{"update_available", {{"update_state", 3}}, with({"WizardHost", "UpdateAvailableBadge"})},
        PanelCase{"update_failed", {{"update_state", 4}}, with({"WizardHost"})},
        PanelCase{"update_message", {{"update_message", QStringLiteral("Checking…")}},
                  with({"WizardHost", "UpdateStatusLine"})},
        PanelCase{"overlays", {{"settings_open", true}, {"about_open", true}, {"update_prompt_open", true}},
                  with({"WizardHost", "SettingsWindow", "AboutBox", "UpdatePrompt"})},
        PanelCase{"status", {{"status_text", QStringLiteral("Saved.")}}, with({"WizardHost", "StatusToast"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowViewTest, PanelsComeAndGoWithTheirConditions)
{
    // Kept just to compare addresses later. The item may be destroyed once the nest opens, so it
    // must not be dereferenced after that.
    QQuickItem* first = find("WizardHost");
    mw_->set_nest_open(true);
    settle();
    EXPECT_TRUE(exists("SmartNestHost"));
    EXPECT_FALSE(exists("WizardHost"));
    mw_->set_nest_open(false);
    settle();
    // The host of the mode comes back as a new instance.
    QQuickItem* again = find("WizardHost");
    EXPECT_NE(again, nullptr);
    EXPECT_NE(again, first);

    mw_->set_busy(true);
    settle();
    EXPECT_TRUE(exists("TracingStatusLine"));
    mw_->set_busy(false);
    settle();
    EXPECT_FALSE(exists("TracingStatusLine"));

    // The update prompt draws over the Settings window, the About box over both, the
    // toast over everything.
    mw_->set_settings_open(true);
    mw_->set_update_prompt_open(true);
    mw_->set_about_open(true);
    mw_->set_status_text(QStringLiteral("Saved."));
    settle();
    // Each overlay sits in a holder item, and the holders are siblings. Qt Quick paints later
    // siblings over earlier ones at equal z, so a holder's index in this list gives its place in
    // the stack.
    const QList<QQuickItem*> top = find("settings_window")->parentItem()->childItems();
    auto order = [&](const char* name) { return top.indexOf(find(name)->parentItem()); };
    EXPECT_LT(order("SettingsWindow"), order("UpdatePrompt"));
    EXPECT_LT(order("UpdatePrompt"), order("AboutBox"));
    EXPECT_LT(order("AboutBox"), order("StatusToast"));
    mw_->set_update_prompt_open(false);
    mw_->set_about_open(false);
    settle();
    EXPECT_TRUE(exists("SettingsWindow"));
    // Closing the window that held the focus gives it back to the shortcuts.
    find("output_field")->forceActiveFocus();
    mw_->set_settings_open(false);
    settle();
    EXPECT_EQ(view_->quick_window()->activeFocusItem(), find(QStringLiteral("shortcut_scope")));
}

TEST_F(MainWindowViewTest, ModeTabClickRaisesOneCallback)
{
    QQuickItem* advanced = tab("Advanced");
    ASSERT_NE(advanced, nullptr);
    click(advanced);
    // The tab's own index moves with the click at once, although wizard_mode is still unchanged
    // because no handler is set.
    EXPECT_EQ(view_->quick_window()->property("mode_index").toInt(), 1);
    const auto raised = mw_->calls(QStringLiteral("on_wizard_mode_changed"));
    ASSERT_EQ(raised.size(), 1u);
    // The argument is the new value of wizard_mode, so choosing Advanced passes false and choosing
    // Wizard passes true.
    EXPECT_FALSE(raised[0].at(0).toBool());
    // Without a handler the mode stays, and so does the workspace.
    EXPECT_TRUE(exists("WizardHost"));
    // Does by hand what a program's handler would do; the workspace follows this property and not
    // the click.
    mw_->set_wizard_mode(false);
    settle();
    EXPECT_TRUE(exists("AdvancedViewHost"));

    mw_->clear();
    click(tab("Wizard"));
    const auto back = mw_->calls(QStringLiteral("on_wizard_mode_changed"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].at(0).toBool());
    // A click does not give the tab bar the focus, so its frame keeps the plain border.
    EXPECT_EQ(border_colour(find("track")), "#ff23262e");
}

TEST_F(MainWindowViewTest, ModeTabBarKeysStopAtTheEnds)
{
    // The Tab reason makes this count as keyboard focus, for which the frame changes to the
    // highlight colour checked below. A mouse click leaves the plain border.
    find("focus_scope")->forceActiveFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(border_colour(find("track")), "#ff8091ff");
    // The Wizard tab is the first one, so Left has nowhere to go and must raise nothing.
    key(Qt::Key_Left);
    EXPECT_TRUE(calls().empty());
    key(Qt::Key_Right);
    // The second Right arrives when Advanced is already selected, so just one call is expected for
    // the two presses.
    key(Qt::Key_Right);
    const auto raised = mw_->calls(QStringLiteral("on_wizard_mode_changed"));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_FALSE(raised[0].at(0).toBool());
    EXPECT_EQ(view_->quick_window()->property("mode_index").toInt(), 1);
}

TEST_F(MainWindowViewTest, ThemeSwitchSegmentsMirrorTheTheme)
{
    // The expected fill and glyph colours of both segments in one theme. The segment that is not
    // selected has a transparent fill, so the surface of the pill shows through.
    struct Look {
        bool dark;
        const char* moon_fill;
        const char* moon_glyph;
        const char* sun_fill;
        const char* sun_glyph;
    };
    const Look looks[] = {
        {true, "#ff2b2f39", "#ffeceef3", "#00000000", "#ff6d7383"},
        {false, "#00000000", "#ff7a8091", "#ffe2e5eb", "#ff15171c"},
    };
    for (const auto& l : looks) {
        view_->set_dark(l.dark);
        settle();
        EXPECT_EQ(argb(find("theme_dark")->property("color")).toStdString(), l.moon_fill);
        EXPECT_EQ(argb(find("theme_dark_glyph")->property("color")).toStdString(), l.moon_glyph);
        EXPECT_EQ(argb(find("theme_light")->property("color")).toStdString(), l.sun_fill);
        EXPECT_EQ(argb(find("theme_light_glyph")->property("color")).toStdString(), l.sun_glyph);
    }
    QQuickItem* sun = find("theme_light");
    QQuickItem* moon = find("theme_dark");
    // The segments leave 2 px around and between them: 2 + 29 + 2 + 29 + 2 gives the switch's
    // width of 64, and a height of 26 leaves 2 above and below in the 30 px pill.
    EXPECT_EQ(sun->x(), 2);
    EXPECT_EQ(moon->x(), 33);
    EXPECT_EQ(sun->width(), 29);
    EXPECT_EQ(moon->height(), 26);
    EXPECT_EQ(accessible(sun)->text(QAccessible::Name).toStdString(), "Light theme");
    EXPECT_EQ(accessible(moon)->role(), QAccessible::PageTab);
    // The loop above ends with the light theme, so here the sun segment is the checked one.
    // Changing the order of the looks would turn these two checks round.
    EXPECT_FALSE(accessible(moon)->state().checked);
    EXPECT_TRUE(accessible(sun)->state().checked);
}

TEST_F(MainWindowViewTest, ThemeSwitchClicksKeysAndAccessibleAction)
{
    // The program's handler switches the theme, which the switch then shows.
    mw_->on_window_setting_toggled([this](bool dark) { view_->set_dark(dark); });
    // Returns the requested themes since the last call, true for dark, and then clears the
    // recorder. Each expectation below thus covers just the input right before it.
    auto toggles = [this] {
        std::vector<bool> out;
        for (const auto& args : mw_->calls(QStringLiteral("on_window_setting_toggled")))
            out.push_back(args.at(0).toBool());
        mw_->clear();
        return out;
    };

    click(find("theme_light"));
    EXPECT_EQ(toggles(), std::vector<bool>{false});
    EXPECT_FALSE(view_->dark());
    // Clicking the selected segment asks again with the same theme.
    click(find("theme_light"));
    EXPECT_EQ(toggles(), std::vector<bool>{false});

    find("theme_scope")->forceActiveFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(border_colour(find("theme_pill")), "#ff5466ee");
    key(Qt::Key_Left); // already light: passed on
    EXPECT_TRUE(toggles().empty());
    // From light, Right asks for dark, and the handler applies it. That is why the next Right
    // finds the dark theme on and asks for nothing.
    key(Qt::Key_Right);
    EXPECT_EQ(toggles(), std::vector<bool>{true});
    key(Qt::Key_Right); // already dark
    EXPECT_TRUE(toggles().empty());
    key(Qt::Key_Space);
    key(Qt::Key_Return);
    // Space asks for the opposite of dark, which is light. Return then sees light and asks for
    // dark again, so the order is false, true. This works because the handler switches the theme
    // between the two keys.
    EXPECT_EQ(toggles(), (std::vector<bool>{false, true}));
    key(Qt::Key_Left);
    EXPECT_EQ(toggles(), std::vector<bool>{false});

    press_accessibly(find("theme_dark"));
    EXPECT_EQ(toggles(), std::vector<bool>{true});
    EXPECT_TRUE(view_->dark());
}

TEST_F(MainWindowViewTest, ThemeSegmentHoverTintsOnlyTheOtherSegment)
{
    QQuickWindow* w = view_->quick_window();
    for (const bool dark : {false, true}) {
        view_->set_dark(dark);
        settle();
        // other is the segment for the theme that is not on, and the one that should react to the
        // pointer.
        QQuickItem* other = find(dark ? "theme_light" : "theme_dark");
        QQuickItem* current = find(dark ? "theme_dark" : "theme_light");
        const std::string selected = dark ? "#ff2b2f39" : "#ffe2e5eb";
        // The point (14, 13) is about the middle of a 29 x 26 segment.
        QTest::mouseMove(w, other->mapToScene({14, 13}).toPoint());
        settle();
        // The tint is white on dark and black on light, both with an alpha of 0x0a, which is 10 of
        // 255 or about 4 percent.
        EXPECT_EQ(argb(other->property("color")).toStdString(), dark ? "#0affffff" : "#0a000000");
        QTest::mouseMove(w, current->mapToScene({14, 13}).toPoint());
        settle();
        // The selected segment keeps its fill under the pointer, and moving there takes the tint
        // off the other one.
        EXPECT_EQ(argb(current->property("color")).toStdString(), selected);
        EXPECT_EQ(argb(other->property("color")).toStdString(), "#00000000");
        // Parks the pointer over the workspace, so the next theme starts with neither segment
        // hovered.
        QTest::mouseMove(w, QPoint(700, 500));
        settle();
    }
}

// A click is no more than a request: with no handler the window stays dark and the moon segment
// keeps its selected fill.
TEST_F(MainWindowViewTest, ThemeSwitchWithoutHandlerChangesNothing)
{
    click(find("theme_light"));
    EXPECT_TRUE(view_->dark());
    EXPECT_EQ(argb(find("theme_dark")->property("color")).toStdString(), "#ff2b2f39");
}

TEST_F(MainWindowViewTest, UpdateButtonIsInertWhileACheckRuns)
{
    QQuickItem* holder = find("update_button");
    QQuickItem* button = find("update_button_button");
    QQuickItem* scope = find("update_button_scope");
    // State 1 is a running check. The button must then ignore the mouse, the keyboard and the
    // accessible action, which are tried in turn before the one check that nothing was raised.
    mw_->set_update_state(1);
    // The wait gives the fades time to finish, so the opacity and colours read below are end
    // values and not steps on the way.
    settle(150);
    EXPECT_DOUBLE_EQ(find("update_button_layer")->opacity(), 0.55);
    EXPECT_EQ(argb(find("UpdateButtonIcon")->property("color")).toStdString(), "#ff6d7383");
    EXPECT_TRUE(accessible(button)->state().disabled);
    EXPECT_EQ(find("update_button_area")->cursor().shape(), Qt::ArrowCursor);

    QTest::mouseMove(view_->quick_window(), button->mapToScene({17, 16}).toPoint());
    settle(150);
    // The pointer is over the button, yet no hover fill may appear while it is disabled.
    EXPECT_EQ(argb(button->property("color")).toStdString(), "#00000000");
    click(button);
    scope->forceActiveFocus(Qt::TabFocusReason);
    settle();
    // The disabled scope refuses the focus, so the Space key that follows goes to another item.
    EXPECT_FALSE(scope->hasActiveFocus());
    key(Qt::Key_Space);
    press_accessibly(button);
    EXPECT_TRUE(mw_->calls(QStringLiteral("on_check_for_updates")).empty());

    // Any other state: the click, the keys and the action each ask once.
    mw_->set_update_state(2);
    settle(150);
    EXPECT_DOUBLE_EQ(find("update_button_layer")->opacity(), 1.0);
    EXPECT_EQ(argb(find("UpdateButtonIcon")->property("color")).toStdString(), "#ffeceef3");
    EXPECT_FALSE(accessible(button)->state().disabled);
    EXPECT_EQ(find("update_button_area")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(accessible(button)->text(QAccessible::Name).toStdString(), "Check for updates");
    // The pointer has not left the button since the inert phase, so the hover fill appears once
    // the state allows it.
    EXPECT_EQ(argb(button->property("color")).toStdString(), "#ff22252d"); // hovered, faded in
    click(button);
    // The recorder is not cleared between the steps, so the counts add up: 1 after the click, 2
    // after Return, 3 after the accessible press.
    EXPECT_EQ(mw_->calls(QStringLiteral("on_check_for_updates")).size(), 1u);
    scope->forceActiveFocus(Qt::TabFocusReason);
    settle();
    // The item of this name can be there without showing a ring; its "item" property is non-null
    // once the ring itself has been created.
    EXPECT_TRUE(exists("update_button_ring") && find("update_button_ring")->property("item").value<QObject*>());
    key(Qt::Key_Return);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_check_for_updates")).size(), 2u);
    press_accessibly(button);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_check_for_updates")).size(), 3u);
    (void)holder;
}

TEST_F(MainWindowViewTest, SettingsButtonKeysClickAndAction)
{
    QQuickItem* button = find("settings_button_button");
    QQuickItem* scope = find("settings_button_scope");
    // A running total, as the recorder is not cleared in this test: 1 after the click, unchanged
    // by Ctrl+Space and Alt+Space, 3 after Shift+Space and Space, 4 after the accessible press.
    auto opened = [this] { return mw_->calls(QStringLiteral("on_open_settings")).size(); };
    click(button);
    EXPECT_EQ(opened(), 1u);
    // A click does not take the focus.
    EXPECT_FALSE(scope->hasActiveFocus());
    scope->forceActiveFocus(Qt::TabFocusReason);
    settle();
    key(Qt::Key_Space, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(opened(), 1u);
    key(Qt::Key_Space, Qt::ShiftModifier);
    key(Qt::Key_Space);
    EXPECT_EQ(opened(), 3u);
    press_accessibly(button);
    EXPECT_EQ(opened(), 4u);
    // Of the four activations just one raises this second callback. The check fixes the number,
    // not which of them it was.
    EXPECT_EQ(mw_->calls(QStringLiteral("settings_button_activated")).size(), 1u);
}

TEST_F(MainWindowViewTest, TabWalksTheHeaderControlsInOrder)
{
    QQuickWindow* w = view_->quick_window();
    // Walks up the visual parents to tell whether an item belongs to the Wizard. A null item ends
    // the loop at once and gives false, so a lost focus shows up as "none" in the order instead.
    auto in_wizard = [](QQuickItem* item) {
        for (; item; item = item->parentItem())
            if (item->objectName() == QLatin1String("WizardHost"))
                return true;
        return false;
    };
    std::vector<std::string> order;
    // Five presses cover the header. The first two stops share the object name focus_scope, so the
    // expected list holds it twice.
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_Tab);
        QQuickItem* at = w->activeFocusItem();
        order.push_back(at ? at->objectName().toStdString() : "none");
        EXPECT_FALSE(in_wizard(at)) << i;
    }
    // The Varov Azar toggle, the mode tabs, the theme switch and the two buttons,
    // then the Wizard's own controls, and round again to the shortcuts.
    EXPECT_EQ(order, (std::vector<std::string>{"focus_scope", "focus_scope", "theme_scope",
                                               "update_button_scope", "settings_button_scope"}));
    key(Qt::Key_Tab);
    EXPECT_TRUE(in_wizard(w->activeFocusItem()));
    // The limit of 40 ends the loop even if the focus never comes round; the check after it then
    // fails instead of the test hanging.
    for (int i = 0; i < 40 && w->activeFocusItem() != find("shortcut_scope"); ++i)
        key(Qt::Key_Tab);
    EXPECT_EQ(w->activeFocusItem(), find("shortcut_scope"));
}

// A file dropped anywhere on the window reaches on_file_drag_event with its path,
// in either mode; a drop of no local file reaches nothing, and the hover ends.
TEST_F(MainWindowViewTest, FileDropsReachTheMainWindowInEitherMode)
{
    // The second row puts a web address in front of a local file: the address is skipped and the
    // file's path is reported. The space in the first path shows that the path arrives decoded and
    // not as URL text.
    const struct {
        bool wizard;
        QList<QUrl> urls;
        const char* path; // nullptr: no call
    } cases[] = {
        {true, {QUrl::fromLocalFile(QStringLiteral("/tmp/logo one.svg"))}, "/tmp/logo one.svg"},
        {false, {QUrl(QStringLiteral("https://example.org/a.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf"))},
         "/tmp/b.pdf"},
        {true, {QUrl(QStringLiteral("https://example.org/a.png"))}, nullptr},
    };
    QQuickWindow* w = view_->quick_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urls.front().toString().toStdString());
        mw_->set_wizard_mode(c.wizard);
        settle();
        // Clears the calls of the previous row, whose path would otherwise still be in the list.
        mw_->clear();
        QMimeData mime;
        mime.setUrls(c.urls);
        const QPoint at(700, 500);
        // The events are built by hand and sent straight to the window, which needs no drag by the
        // platform. sendEvent returns after delivery, so the hover flag can be read on the next
        // line.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &enter);
        // The hover shows just for a drag that carries a local file, which matches whether the
        // drop will be reported.
        EXPECT_EQ(mw_->get_drop_hover(), c.path != nullptr);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &drop);
        EXPECT_FALSE(mw_->get_drop_hover());
        EXPECT_TRUE(mw_->calls(QStringLiteral("on_file_drag_event")).empty()) << "queued, not inside the drop";
        // Runs the queued call that the drop left behind.
        settle();
        const auto seen = mw_->calls(QStringLiteral("on_file_drag_event"));
        if (c.path)
            EXPECT_EQ(seen, (std::vector<QVariantList>{{QString::fromUtf8(c.path)}}));
        else
            EXPECT_TRUE(seen.empty());
    }
}

TEST_F(MainWindowViewTest, HeaderGeometry)
{
    // The x values are written as sums from the right edge: a margin of 16, then each control's
    // width with gaps of 12. That puts the settings button at 1430, the update button at 1384, the
    // theme switch at 1308 and the mode switch at 1106. The y values fit centring in the 57 px
    // above the separator, rounded up: (57 - 34) / 2 = 11.5 gives 12.
    const struct {
        const char* name;
        QRectF scene; // x, y, width, height in the window
    } cells[] = {
        {"logo", {20, 15, 28, 28}},
        {"mode_switch", {1480 - 16 - 34 - 12 - 34 - 12 - 64 - 12 - 190, 12, 190, 34}},
        {"theme_switch", {1480 - 16 - 34 - 12 - 34 - 12 - 64, 14, 64, 30}},
        {"update_button", {1480 - 16 - 34 - 12 - 34, 13, 34, 32}},
        {"settings_button", {1480 - 16 - 34, 13, 34, 32}},
        {"header_separator", {0, 57, 1480, 1}},
    };
    // The Varov Azar button's stand-in takes no width, but its cell still has its
    // spacing in front of the mode switch.
    for (const auto& c : cells) {
        QQuickItem* item = find(c.name);
        ASSERT_NE(item, nullptr);
        const QRectF at(item->mapToScene({0, 0}), QSizeF(item->width(), item->height()));
        EXPECT_EQ(at, c.scene) << c.name;
    }
    EXPECT_EQ(find("header")->height(), 58);
    QQuickItem* badge = find("version_badge");
    QQuickItem* badge_text = find("version_text");
    // The text's natural width is fractional, so it is rounded up to whole pixels before the 14 px
    // of padding are added.
    EXPECT_EQ(badge->width(), std::ceil(badge_text->implicitWidth()) + 14);
    EXPECT_EQ(badge->height(), 18);

    // A longer version widens the badge; the right-hand cells stay where they are.
    const double before = find("mode_switch")->mapToScene({0, 0}).x();
    const double width_before = badge->width();
    mw_->set_version_text(QStringLiteral("10.20.300-beta"));
    settle(30);
    EXPECT_GT(badge->width(), width_before);
    EXPECT_EQ(find("mode_switch")->mapToScene({0, 0}).x(), before);

    // The developer tools' cell adds 210 and one spacing, to the right of the theme switch.
    mw_->set_dev_tools(true);
    settle(30);
    // The new cell takes 210 + 12 = 222 px, and as the row is held at the right edge, the mode
    // switch moves left from 1106 to 884.
    EXPECT_EQ(find("mode_switch")->mapToScene({0, 0}).x(), before - 222);
}

TEST_F(MainWindowViewTest, AccessibilityOfTheHeaderTexts)
{
    // The logo has an empty label, so it is announced as a graphic without a name. The version is
    // read with its "v", as on screen.
    const struct {
        const char* item;
        QAccessible::Role role;
        const char* label;
    } rows[] = {
        {"product_name", QAccessible::StaticText, "Kestraline"},
        {"version_text", QAccessible::StaticText, "v1.0.4"},
        {"tagline", QAccessible::StaticText, "Professional Print & Cut Preparation"},
        {"logo", QAccessible::Graphic, ""},
        {"settings_button_button", QAccessible::Button, "Settings"},
    };
    for (const auto& r : rows) {
        QAccessibleInterface* a = accessible(find(r.item));
        ASSERT_NE(a, nullptr) << r.item;
        EXPECT_EQ(a->role(), r.role) << r.item;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), r.label) << r.item;
    }
    // The selected mode is exposed through the checked state, so exactly one of the two tabs may
    // report it.
    QAccessibleInterface* wizard = accessible(tab("Wizard"));
    EXPECT_TRUE(wizard->state().checkable);
    EXPECT_TRUE(wizard->state().checked);
    EXPECT_FALSE(accessible(tab("Advanced"))->state().checked);
}

TEST_F(MainWindowViewTest, PreviewClickAndViewRequestsReturnTheFocus)
{
    QQuickItem* shortcuts = find("shortcut_scope");
    QQuickWindow* window = view_->quick_window();
    // The scope holds the focus itself, not one of the header controls inside it.
    auto on_scope = [&] { return window->activeFocusItem() == shortcuts; };
    EXPECT_TRUE(on_scope());
    bool focused_in_handler = false;
    // Notes where the focus is while the handler runs. For a preview click it must already be back
    // on the scope, unlike the hosted request further down, where it returns after the callback.
    mw_->on_preview_clicked([&](const kl::PreviewClick&) { focused_in_handler = on_scope(); });
    find("settings_button_scope")->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_FALSE(on_scope());
    // Calls the window's QML function by name. Its parameters are passed as QVariant, because QML
    // functions with untyped parameters are exposed that way. The call runs at once, so the
    // handler's result can be checked right after it.
    QMetaObject::invokeMethod(view_->quick_window(), "preview_clicked", Q_ARG(QVariant, 4.0),
                              Q_ARG(QVariant, 5.0), Q_ARG(QVariant, 100.0), Q_ARG(QVariant, 80.0),
                              Q_ARG(QVariant, 1.0), Q_ARG(QVariant, false), Q_ARG(QVariant, true));
    EXPECT_TRUE(focused_in_handler);
    ASSERT_EQ(mw_->calls(QStringLiteral("on_preview_clicked")).size(), 1u);

    // A hosted view's request: the callback runs first, then the focus returns, and
    // Ctrl+Z reaches the cut editor at once.
    bool focused_during_open = true;
    mw_->on_open_file([&] { focused_during_open = on_scope(); });
    find("focus_scope")->forceActiveFocus(Qt::TabFocusReason);
    QQmlEngine& engine = view_->engine();
    // Takes the window's function as a script value and hands it the recorder's callback as an
    // argument, the way a hosted view would pass on its request.
    QJSValue forward = engine.toScriptValue(view_->quick_window()).property("forward_request");
    QJSValue open = engine.toScriptValue(static_cast<QObject*>(mw_.get())).property("invoke_on_open_file");
    QJSValue result = forward.callWithInstance(engine.toScriptValue(view_->quick_window()), {open});
    // A script exception comes back as an error value and is not thrown in C++, so it has to be
    // checked here.
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    EXPECT_FALSE(focused_during_open);
    EXPECT_TRUE(on_scope());
    // Removes the on_open_file call, leaving the undo as the only callback expected from Ctrl+Z.
    mw_->clear();
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(calls(), std::vector<std::string>{"on_undo_cut_edit"});
}

TEST_F(MainWindowViewTest, ToastFollowsItsFormulaAtTwoWindowSizes)
{
    QQuickWindow* w = view_->quick_window();
    // 320 characters, enough to reach the toast's largest width of 760 at both window sizes.
    const QString long_text = QString(QStringLiteral("A long status message that keeps going. ")).repeated(8);
    for (const QSize size : {QSize(1480, 940), QSize(2000, 1200)}) {
        w->resize(size);
        mw_->set_status_text(long_text);
        settle(20);
        QQuickItem* toast = find("StatusToast");
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->width(), 760) << size.width();
        // Centred across: (1480 - 760) / 2 = 360 in the first window and (2000 - 760) / 2 = 620 in
        // the second. The lower edge stays 72 above the window's bottom, at 868 and 1128, however
        // tall the toast is.
        EXPECT_EQ(toast->x(), (size.width() - 760) / 2.0);
        EXPECT_EQ(toast->y() + toast->height(), size.height() - 72.0);

        mw_->set_status_text(QStringLiteral("Saved."));
        settle(20);
        QQuickItem* text = find("toast_text");
        EXPECT_EQ(find("StatusToast"), toast) << "a new message reuses the toast";
        // The toast holds a second, hidden text with the same message, whose implicit width is the
        // natural width of the line. The search has to look at invisible items to find it.
        QQuickItem* measure = find_where(toast, [](QQuickItem* i) {
            return !i->isVisible() && i->property("text").toString() == QStringLiteral("Saved.");
        });
        ASSERT_NE(measure, nullptr);
        // A short message shrinks the toast to its text plus 32. The height of 38 is one line of
        // 18 with 10 above and below, which puts the top at 940 - 72 - 38 = 830 in the smaller
        // window.
        EXPECT_EQ(toast->width(), measure->implicitWidth() + 32);
        EXPECT_EQ(toast->height(), 38);
        EXPECT_EQ(text->y(), 10);
        EXPECT_EQ(text->height(), 18);
        EXPECT_EQ(toast->y(), size.height() - 72.0 - 38);
        EXPECT_EQ(toast->x(), (size.width() - toast->width()) / 2);
    }
    QAccessibleInterface* box = accessible(find("toast_box"));
    EXPECT_EQ(box->role(), QAccessible::StaticText);
    EXPECT_EQ(box->text(QAccessible::Name).toStdString(), "Saved.");

    // A click empties status_text, and the toast exists only while that text is not empty, so it
    // goes away with it.
    click(find("toast_area"));
    EXPECT_TRUE(mw_->get_status_text().isEmpty());
    EXPECT_FALSE(exists("StatusToast"));
}

TEST_F(MainWindowViewTest, ToastKeepsItsMarginsInANarrowWindow)
{
    // Narrower than the main window allows: the toast alone, in an 800 px frame.
    QQmlComponent component(&view_->engine());
    // The URL names the inline source in error messages and serves as the base for relative
    // references.
    component.setData("import QtQuick\nimport Kestraline.MainWindow\n"
                      "StatusToast { window_width: 800; window_height: 600 }\n",
                      QUrl(QStringLiteral("qrc:/test/toast.qml")));
    mw_->set_status_text(QString(QStringLiteral("word ")).repeated(400));
    // main_window is passed as an initial property, so it is set before creation completes and the
    // bindings have a window to read from.
    std::unique_ptr<QObject> toast(component.createWithInitialProperties(
        {{QStringLiteral("main_window"), QVariant::fromValue<QObject*>(mw_.get())}}));
    ASSERT_NE(toast, nullptr) << component.errorString().toStdString();
    // 800 less 24 on each side is 752, which is below the limit of 760, so the margins decide the
    // width here.
    EXPECT_EQ(toast->property("width").toDouble(), 752);
    EXPECT_EQ(toast->property("x").toDouble(), 24);
    // A wrapped message grows the toast: 10 above and below the text.
    const double h = toast->property("height").toDouble();
    EXPECT_GT(h, 38);
    EXPECT_EQ(toast->property("y").toDouble(), 600 - 72 - h);
}

// The environment and the socket lookup are both replaced by the row's own data, so the result
// does not depend on the machine that runs the test. In the rows, ":1" needs the socket X1 and
// ":0.0" needs X0, without the screen number. A display with a host name passes with no socket,
// and asking for xcb makes a present Wayland socket irrelevant.
TEST(DisplayCheck, SaysSoWhenNoDisplayCanBeReached)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::set<std::string> sockets;
        bool ok;
    };
    const Case cases[] = {
        {"nothing", {}, {}, false},
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
        {"local_x", {{"DISPLAY", ":1"}}, {"/tmp/.X11-unix/X1"}, true},
        {"local_x_screen", {{"DISPLAY", ":0.0"}}, {"/tmp/.X11-unix/X0"}, true},
        {"local_x_gone", {{"DISPLAY", ":1"}}, {}, false},
        {"remote_x", {{"DISPLAY", "host:10.0"}}, {}, true},
        {"wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
         {"/run/user/1/wayland-0"}, true},
        {"wayland_gone", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, {}, false},
        {"xcb_asked_wayland_only", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"},
          {"XDG_RUNTIME_DIR", "/run/user/1"}}, {"/run/user/1/wayland-0"}, false},
    };
    for (const auto& c : cases) {
        // Both functions refer to the current row, and the probe lives no longer than that row's
        // turn in the loop. A variable missing from the map is reported as unset, not as empty.
        const DisplayProbe probe{
            [&](const char* name) -> std::optional<std::string> {
                auto it = c.env.find(name);
                return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            [&](const std::string& path) { return c.sockets.count(path) == 1; },
        };
        const auto result = check_display(probe);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!result) {
            // Looks for a fixed phrase, so the rest of the message may change freely.
            EXPECT_NE(result.error().message.find("no display was found"), std::string::npos);
        }
    }
}

TEST(MainWindowRun, ReturnsAfterTheWindowIsClosed)
{
    // A plain TEST has no SetUp, so the application has to be made here before the window.
    ensure_app();
    auto made = main_window_new();
    ASSERT_TRUE(made.has_value()) << made.error().message;
    QQuickWindow* window = (*made)->quick_window();
    // Set before the run because main_window_run does not return until the window is closed. The
    // window is also the timer's context object, so the callback is dropped if the window is
    // destroyed first.
    QTimer::singleShot(50, window, [window] { window->close(); });
    const auto ran = main_window_run(**made);
    EXPECT_TRUE(ran.has_value());
    EXPECT_FALSE(window->isVisible());
    // There is no TearDown to collect QML warnings in this test, so they are checked by hand.
    EXPECT_TRUE(take_warnings().isEmpty());
}

} // namespace
} // namespace kl::ui::test
