// The three dialogs hold the keyboard while they are open: Tab and Shift+Tab go round
// their own controls in the order they are drawn, and no key reaches the button that
// lies behind them. The About box opened over the Settings window holds it in turn,
// and on closing hands it back to the Settings window.
#include "settings_test_support.h"

namespace kl::ui::test {
namespace {

// A button behind the dialogs that counts the keys it acts on, with the focus at start.
const char* const host_body = R"(
import QtQuick
import Kestraline.Common
import Kestraline.Settings
Item {
  id: host
  property QtObject mw: null
  property int behind_presses: 0
  PushButton { objectName: 'behind'; label: 'Behind'; x: 10; y: 10; onClicked: host.behind_presses++ }
  Loader { objectName: 'settings'; anchors.fill: parent; active: host.mw !== null && host.mw.settings_open
           sourceComponent: SettingsWindow { main_window: host.mw } }
  Loader { objectName: 'prompt'; anchors.fill: parent; active: host.mw !== null && host.mw.update_prompt_open
           sourceComponent: UpdatePrompt { main_window: host.mw } }
  Loader { objectName: 'about'; anchors.fill: parent; active: host.mw !== null && host.mw.about_open
           sourceComponent: AboutBox { main_window: host.mw } }
}
)";

class ModalFocusTest : public OverlayTest {
protected:
    void start()
    {
        ASSERT_TRUE(load(QString::fromUtf8(host_body), 900, 1000));
        root_->setSize(QSizeF(900, 1000));
        root_->setProperty("mw", QVariant::fromValue(static_cast<QObject*>(&mw)));
        relayout();
        behind = find("behind");
        ASSERT_TRUE(behind);
        // The user was on the button behind when the dialog came.
        ASSERT_TRUE(tab_to(behind));
    }
    // The objectName of the nearest named ancestor of the focused item that is one of `names`.
    std::string focused_among(const std::vector<std::string>& names) const
    {
        for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
            for (const std::string& n : names)
                if (p->objectName().toStdString() == n)
                    return n;
        return "";
    }
    bool focus_inside(QQuickItem* dialog) const
    {
        QQuickItem* f = view_->activeFocusItem();
        return f && (f == dialog || dialog->isAncestorOf(f));
    }
    int behind_presses() const { return root_->property("behind_presses").toInt(); }

    RecordingMainWindow mw;
    QQuickItem* behind = nullptr;
};

TEST_F(ModalFocusTest, TabGoesRoundEachDialogsOwnControlsAndNoKeyActsBehind)
{
    struct Case {
        const char* dialog;
        const char* loader;
        std::function<void(RecordingMainWindow&, bool)> show;
        std::vector<std::string> order; // the controls that Tab visits, in order
    };
    const std::vector<Case> cases = {
        {"Settings", "settings", [](RecordingMainWindow& m, bool on) { m.set_settings_open(on); },
         {"about_button", "output_field", "output_browse", "print_cut_field", "format_choice", "print_cut_browse",
          "cancel_button", "save_button"}},
        {"update prompt", "prompt", [](RecordingMainWindow& m, bool on) { m.set_update_prompt_open(on); },
         {"later_button", "install_update_button"}},
        {"About box", "about", [](RecordingMainWindow& m, bool on) { m.set_about_open(on); }, {"close_button"}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        ASSERT_TRUE(tab_to(behind));
        c.show(mw, true);
        relayout();
        QQuickItem* dialog = made(c.loader);
        ASSERT_TRUE(dialog);
        // Opening moves the focus off the control behind, onto no control of the dialog.
        EXPECT_TRUE(focus_inside(dialog));
        EXPECT_EQ(focused_among(c.order), "");
        key(Qt::Key_Space);
        key(Qt::Key_Return);
        EXPECT_EQ(behind_presses(), 0);

        // Two rounds forward: only the dialog's controls, in their order, round the end.
        std::vector<std::string> seen;
        for (int i = 0; i < 60; ++i) {
            key(Qt::Key_Tab);
            ASSERT_TRUE(focus_inside(dialog)) << "Tab left the dialog after " << i << " presses";
            const std::string now = focused_among(c.order);
            if (!now.empty() && (seen.empty() || seen.back() != now))
                seen.push_back(now);
        }
        ASSERT_GE(seen.size(), c.order.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], c.order[i % c.order.size()]) << "step " << i;
        // Shift+Tab walks back from the first control to the last.
        while (focused_among(c.order) != c.order.front())
            key(Qt::Key_Tab);
        for (int i = 0; i < 20 && focused_among(c.order) == c.order.front(); ++i)
            key(Qt::Key_Backtab);
        EXPECT_EQ(focused_among(c.order), c.order.back());
        EXPECT_TRUE(focus_inside(dialog));

        // Escape closes none of them, and never reaches what lies behind.
        key(Qt::Key_Escape);
        EXPECT_TRUE(made(c.loader));
        EXPECT_EQ(behind_presses(), 0);
        c.show(mw, false);
        relayout();
    }
}

TEST_F(ModalFocusTest, TheAboutBoxOverSettingsHoldsTheFocusThenHandsItBack)
{
    start();
    mw.set_settings_open(true);
    relayout();
    QQuickItem* settings = made("settings");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(tab_to(find("about_button")));
    // The ring shows on a Settings button reached by Tab.
    EXPECT_TRUE(find_item(find("about_button"), "ring_cell")->property("active").toBool());
    key(Qt::Key_Return);
    ASSERT_TRUE(mw.get_about_open());
    QQuickItem* about = made("about");
    ASSERT_TRUE(about);
    EXPECT_TRUE(focus_inside(about));
    EXPECT_FALSE(find_item(find("about_button"), "ring_cell")->property("active").toBool());
    for (int i = 0; i < 6; ++i) {
        key(Qt::Key_Tab);
        EXPECT_TRUE(focus_inside(about)) << i;
    }
    key(Qt::Key_Space); // on "Close"
    EXPECT_FALSE(mw.get_about_open());
    EXPECT_TRUE(mw.get_settings_open());
    // Back on the Settings window's button that opened the box.
    EXPECT_TRUE(focus_inside(settings));
    EXPECT_EQ(focused_among({"about_button"}), "about_button");
    key(Qt::Key_Tab);
    EXPECT_TRUE(focus_inside(settings));
    mw.set_settings_open(false);
    relayout();
    // With every dialog gone the keys reach the window again.
    ASSERT_TRUE(tab_to(behind));
    key(Qt::Key_Space);
    EXPECT_EQ(behind_presses(), 1);
}

} // namespace
} // namespace kl::ui::test
