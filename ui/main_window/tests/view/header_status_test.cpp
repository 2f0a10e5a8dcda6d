// The header's status cells and controls: the Varov Azar toggle, the EPS reader
// choice, the tracing status line, the update status line, the button glyphs and
// the update badge.
#include "view_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace kl::ui::test {
namespace {

// Drives the header by setting window properties, or by clicks and keys, and then reads the items'
// colours, texts, sizes and accessible data, as well as the callbacks that were recorded. The
// window mw_ and the view view_ come from the fixture. After properties or the theme change,
// settle() runs before the items are read, and most items are looked up again by name at that
// point. Colours are compared as #aarrggbb text.
std::string argb(const QVariant& colour) { return colour.value<QColor>().name(QColor::HexArgb).toStdString(); }

// Searches the visual tree breadth first, root included, so the match closest to the root wins.
// Both the role and the exact label must fit; the result is null when no tab does.
QQuickItem* tab_named(QQuickItem* root, const QString& label)
{
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* at = pending.takeFirst();
        if (at->property("kl_a11y").toString() == QLatin1String("tab") &&
            at->property("kl_a11y_name").toString() == label)
            return at;
        pending.append(at->childItems());
    }
    return nullptr;
}

class HeaderStatus : public WindowTest {};

// The four flags are the input. The rest is what the line must show: one text for both themes and
// a dot colour for each.
struct TracingCase {
    const char* name;
    bool busy, edit_as_vector, vector_mode, document_open;
    const char* text;
    const char* dot_dark;
    const char* dot_light;
};

TEST_F(HeaderStatus, TracingLineStatePrecedence)
{
    // Each row from the second on switches on one more flag and leaves the earlier ones set, so
    // each new flag must win over those before it: busy over edit_as_vector, that over
    // vector_mode, and that over document_open.
    const TracingCase table[] = {
        {"idle", false, false, false, false, "Local · CPU · deterministic", "#ff43d39a", "#ff17a06d"},
        {"raster", false, false, false, true, "Raster tracing", "#ff43d39a", "#ff17a06d"},
        {"vector", false, false, true, true, "Vector artwork", "#ff43d39a", "#ff17a06d"},
        {"preparing", false, true, true, true, "Vector preparation · traced image", "#ffa173ff", "#ffa173ff"},
        {"busy_wins", true, true, true, true, "Tracing…", "#ff8091ff", "#ff5466ee"},
    };
    mw_->set_wizard_mode(false); // always present in Advanced mode
    for (const auto& c : table) {
        // All four flags are written for every row, so nothing carries over from the row before.
        mw_->set_busy(c.busy);
        mw_->set_edit_as_vector(c.edit_as_vector);
        mw_->set_vector_mode(c.vector_mode);
        mw_->set_document_open(c.document_open);
        for (const bool dark : {true, false}) {
            view_->set_dark(dark);
            settle();
            QQuickItem* text = find("tracing_text");
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->property("text").toString().toStdString(), c.text) << c.name;
            EXPECT_EQ(argb(find("tracing_dot")->property("color")), dark ? c.dot_dark : c.dot_light)
                << c.name;
            // The text width is rounded up and 41 is added for the rest of the pill: a text 100.3
            // wide gives 101 + 41 = 142.
            EXPECT_EQ(find("tracing_pill")->width(), std::ceil(text->implicitWidth()) + 41) << c.name;
            EXPECT_EQ(argb(find("tracing_pill")->property("color")), dark ? "#ff15171c" : "#ffffffff");
        }
    }
    // The last row is still in force, so the accessible name must be the busy text, the same as
    // the visible one.
    auto* a = QAccessible::queryAccessibleInterface(find("tracing_text"));
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Tracing…");
}

TEST_F(HeaderStatus, UpdateLineColoursAndBadge)
{
    // Pairs each update state with its line colour in both themes; state 3 alone shows the badge.
    const struct {
        int state;
        const char* dark;
        const char* light;
        bool badge;
    } table[] = {
        {1, "#ff6d7383", "#ff7a8091", false}, {2, "#ff6d7383", "#ff7a8091", false},
        {3, "#ff8091ff", "#ff5466ee", true},  {4, "#fff3b65c", "#ffc07a06", false},
    };
    // No message has been set yet, and without one there is no line at all.
    EXPECT_FALSE(exists("UpdateStatusLine"));
    // Set once for all states: the state decides the colour and the badge, not the words.
    mw_->set_update_message(QStringLiteral("Couldn't check for updates: the server did not answer"));
    for (const auto& c : table) {
        mw_->set_update_state(c.state);
        for (const bool dark : {true, false}) {
            view_->set_dark(dark);
            settle();
            EXPECT_EQ(argb(find("update_text")->property("color")), dark ? c.dark : c.light) << c.state;
            EXPECT_EQ(exists("UpdateAvailableBadge"), c.badge) << c.state;
        }
    }
    // The line asks for its whole text: it never wraps.
    QQuickItem* text = find("update_text");
    EXPECT_EQ(find("UpdateStatusLine")->width(), std::ceil(text->implicitWidth()));
    // A height under 20 leaves room for one line of text, so a wrapped message would fail here.
    EXPECT_LT(text->height(), 20);

    // The loop ended in state 4, which has no badge, so state 3 is set again. The theme is still
    // light, which is why the badge colour below is the light one.
    mw_->set_update_state(3);
    settle();
    QQuickItem* badge = find("UpdateAvailableBadge");
    QQuickItem* button = find("update_button");
    // Mapping into the button's coordinates checks the badge's place on the button, wherever the
    // header puts the button.
    EXPECT_EQ(badge->mapToItem(button, QPointF(0, 0)), QPointF(23, 4));
    EXPECT_EQ(badge->width(), 8);
    EXPECT_EQ(argb(badge->property("color")), "#ff5466ee");
    mw_->set_update_message(QString());
    settle();
    // The state is still 3 here, so it is the empty message alone that removes the line.
    EXPECT_FALSE(exists("UpdateStatusLine"));
}

TEST_F(HeaderStatus, ButtonGlyphsFollowTheStateAndTheme)
{
    mw_->set_update_state(1);
    view_->set_dark(false);
    settle();
    // In state 1 the update glyph takes the same light-theme grey as the status line, while the
    // settings glyph keeps the normal colour.
    EXPECT_EQ(argb(find("UpdateButtonIcon")->property("color")), "#ff7a8091");
    EXPECT_EQ(argb(find("SettingsButtonIcon")->property("color")), "#ff15171c");
    mw_->set_update_state(0);
    settle();
    EXPECT_EQ(argb(find("UpdateButtonIcon")->property("color")), "#ff15171c");
    auto* glyph = QAccessible::queryAccessibleInterface(find("SettingsButtonIcon"));
    EXPECT_EQ(glyph->role(), QAccessible::StaticText);
    // The accessible name is the glyph character itself, as for any other text item.
    EXPECT_EQ(glyph->text(QAccessible::Name), QStringLiteral("\ue713"));
}

TEST_F(HeaderStatus, ToggleButtonFlipsTheWorkspace)
{
    QQuickItem* toggle = find("smart_nest_toggle");
    // Reads the label afresh on each call, since it changes with the state.
    auto label = [&] { return toggle->property("label").toString().toStdString(); };
    EXPECT_EQ(label(), "Varov Azar");
    click(toggle);
    EXPECT_TRUE(mw_->get_nest_open());
    EXPECT_EQ(label(), "Close Varov Azar");
    // The button swaps the content too: this host appears when the workspace opens, and WizardHost
    // is back after it closes.
    EXPECT_TRUE(exists("SmartNestHost"));
    EXPECT_FALSE(toggle->hasActiveFocus()) << "a click takes no focus";
    click(toggle);
    EXPECT_FALSE(mw_->get_nest_open());
    EXPECT_TRUE(exists("WizardHost"));
    // A change made by the program shows at once, and no callback is raised.
    mw_->set_nest_open(true);
    settle();
    EXPECT_EQ(label(), "Close Varov Azar");
    // The record covers the two clicks as well, so the button changes nest_open without raising a
    // callback.
    EXPECT_TRUE(calls().empty());

    // Keys on the focused button: Ctrl or Alt pass the key on.
    find("smart_nest_toggle")->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* focused = view_->quick_window()->activeFocusItem();
    // Keys go to the focused item, so without one the presses below would prove nothing.
    ASSERT_NE(focused, nullptr);
    key(Qt::Key_Space, Qt::ControlModifier);
    key(Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(mw_->get_nest_open());
    // Shift does not block the key as Ctrl and Alt do: Shift and Space close the workspace.
    key(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(mw_->get_nest_open());
}

TEST_F(HeaderStatus, EpsReaderChoiceShowsAndReportsTheReader)
{
    EXPECT_FALSE(exists("EpsReaderChoice"));
    mw_->set_native_eps(true);
    mw_->set_dev_tools(true);
    settle();
    QQuickItem* choice = find("eps_reader_choice");
    ASSERT_NE(choice, nullptr);
    // Index 1 is the native reader and index 0 is Ghostscript, so the selection starts from
    // native_eps.
    EXPECT_EQ(choice->property("current_index").toInt(), 1);
    EXPECT_EQ(choice->width(), 210);

    // Returns the choices reported since the last call and clears the record, so each check sees
    // only its own click.
    auto reported = [&] {
        std::vector<bool> out;
        for (const auto& args : mw_->calls(QStringLiteral("on_eps_reader_chosen")))
            out.push_back(args.at(0).toBool());
        mw_->clear();
        return out;
    };
    click(tab_named(choice, QStringLiteral("Ghostscript")));
    EXPECT_EQ(reported(), std::vector<bool>{false});
    // The selection moves at once on the click, although native_eps is still true.
    EXPECT_EQ(choice->property("current_index").toInt(), 0);
    // The handler would set native_eps; without one the property keeps its value,
    // and a later change of the property still moves the selection.
    mw_->set_native_eps(false);
    // The property has to go through false first: it was still true after the click, and writing
    // true again would be no change.
    mw_->set_native_eps(true);
    settle();
    EXPECT_EQ(choice->property("current_index").toInt(), 1);
    click(tab_named(choice, QStringLiteral("Native EPS")));
    // The tab is already selected at this point, and clicking it still reports the choice.
    EXPECT_EQ(reported(), std::vector<bool>{true});
}

} // namespace
} // namespace kl::ui::test
