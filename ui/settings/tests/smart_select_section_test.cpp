// The Smart Select section of the Settings window as its properties drive it: the
// three states (idle not installed, idle installed, task running) with the
// elements each one holds, the progress fill, the choices that act at once, the
// keep-ready switch and the colours of the status and of the package buttons.
#include "settings_test_support.h"

#include "main_window/values.h"

namespace kl::ui::test {
namespace {

// Each test gets its own recording main window, writes its properties, relayouts and then reads
// the section's elements by name or asks mw which callbacks were raised.
class SmartSelectSectionTest : public OverlayTest {
protected:
    // Fills four model rows and the note before opening, then clears the recording, so calls() and
    // transcript() hold only what the test itself causes. Properties written before the call
    // survive it; some tests set the installed flag first.
    QQuickItem* open_section()
    {
        mw.set_ai_model_rows(Rows::of_strings({"Tiny (160 MB) · recommended", "Small", "Base plus", "Large (915 MB)"}));
        mw.set_ai_package_note_text(QStringLiteral("Install downloads 215 MB from the model's publisher."));
        QQuickItem* section = open(QStringLiteral("SmartSelectSection"), &mw, 548, 500, false);
        mw.clear();
        return section;
    }
    // The labels of the package buttons present, left to right.
    QStringList buttons() const
    {
        QStringList out;
        QList<QQuickItem*> cells = find("package_buttons")->childItems();
        // Sorting by x makes the result the order on screen, whatever order the children have in
        // the item tree.
        std::sort(cells.begin(), cells.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
        // A cell counts only while it is visible and holds an item, so absent buttons add no empty
        // label.
        for (QQuickItem* cell : cells)
            if (cell->isVisible() && cell->property("item").value<QQuickItem*>())
                out << cell->property("item").value<QQuickItem*>()->property("label").toString();
        return out;
    }
    RecordingMainWindow mw;
};

// The cases run one after another on the same open section, so each also checks the change from
// the state before it.
TEST_F(SmartSelectSectionTest, ThreeStatesHoldTheirElements)
{
    ASSERT_TRUE(open_section());
    struct Case {
        const char* what;
        bool busy, installed, folder;
        QStringList buttons;
        bool switch_shown;
    };
    // Busy decides the buttons before installed does: the last case is installed, yet offers only
    // "Cancel download". The switch follows installed alone, so it stays during a test run. The
    // folder flag by itself adds "Remove package".
    const std::vector<Case> cases = {
        {"nothing there", false, false, false, {"Install"}, false},
        {"folder without a complete package", false, false, true, {"Install", "Remove package"}, false},
        {"installed", false, true, true, {"Reinstall / repair", "Run test", "Remove package"}, true},
        {"installing", true, false, true, {"Cancel download"}, false},
        {"testing an installed package", true, true, true, {"Cancel download"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mw.set_ai_package_busy(c.busy);
        mw.set_ai_package_installed(c.installed);
        mw.set_ai_package_folder_exists(c.folder);
        relayout();
        EXPECT_EQ(buttons(), c.buttons);
        EXPECT_EQ(exists("keep_ready_switch"), c.switch_shown);
        EXPECT_EQ(exists("keep_ready_hint"), c.switch_shown);
        // Progress shows exactly while a task runs, and both drop-downs are locked for the same
        // time.
        EXPECT_EQ(exists("package_progress"), c.busy);
        EXPECT_EQ(find("model_box")->isEnabled(), !c.busy);
        EXPECT_EQ(find("device_box")->isEnabled(), !c.busy);
        // The first button sits at the row's left end; the rest follow 8 apart.
        double x = 0;
        // This walk takes the children in tree order, unlike buttons(), so it also demands that
        // tree order and screen order agree. A hidden cell adds neither width nor gap: after a
        // first button 100 wide the next must start at 108.
        for (QQuickItem* cell : find("package_buttons")->childItems()) {
            if (!cell->isVisible())
                continue;
            EXPECT_DOUBLE_EQ(cell->x(), x);
            EXPECT_EQ(cell->height(), 32);
            x += cell->width() + 8;
        }
        // While busy the only button is "Cancel download", so the install button is looked up in
        // the idle cases alone. It steps back to "secondary" once a package is there to repair.
        if (!c.busy) {
            QQuickItem* install = find("install_button");
            EXPECT_EQ(install->property("variant").toString(), c.installed ? "secondary" : "primary");
        }
    }
}

TEST_F(SmartSelectSectionTest, EachElementFollowsThePreviousSixApartAndTheHintWraps)
{
    ASSERT_TRUE(open_section());
    // Installed and busy together bring up all seven elements at once, the switch with its hint
    // and the progress included.
    mw.set_ai_package_installed(true);
    mw.set_ai_package_busy(true);
    relayout();
    // Starting at -6 makes the first expected position -6 + 6 = 0, so the heading needs no special
    // case in the loop.
    double bottom = -6;
    for (const char* name : {"smart_select_heading", "choice_row", "package_progress", "package_note",
                             "keep_ready_switch", "keep_ready_hint", "package_buttons"}) {
        SCOPED_TRACE(name);
        QQuickItem* item = find(name);
        EXPECT_DOUBLE_EQ(item->y(), bottom + 6);
        bottom = item->y() + item->height();
    }
    // The section ends where its last element ends, with no margin below the buttons.
    EXPECT_DOUBLE_EQ(find("SmartSelectSection")->height(), bottom);
    EXPECT_GE(find("keep_ready_switch")->height(), 18);
    EXPECT_GT(made("keep_ready_hint")->property("lineCount").toInt(), 1);
    // The progress: a 6 px track 548 wide, 4 px, then the line of text.
    EXPECT_EQ(find("package_track")->width(), 548);
    EXPECT_EQ(find("package_track")->height(), 6);
    EXPECT_DOUBLE_EQ(find("package_progress_text")->y(), 10);

    // "Model" and "Runs on" share the spare width 2 : 1, never narrower than 160.
    QQuickItem* model = find("model_box");
    QQuickItem* device = find("device_box");
    // With the gap of 8 between them, the two boxes have 540 to divide. The tolerance allows for
    // fractional widths.
    EXPECT_NEAR(model->width() + device->width() + 8, 548, 0.01);
    EXPECT_GE(device->width(), 160);
    EXPECT_GE(model->height(), 32);
    // An empty note keeps its place.
    const double buttons_y = find("package_buttons")->y();
    // The buttons may move up when the note loses its text, but never down, hence the comparison
    // with the position taken before.
    mw.set_ai_package_note_text(QString());
    relayout();
    EXPECT_TRUE(find("package_note")->isVisible());
    EXPECT_LE(find("package_buttons")->y(), buttons_y);
}

TEST_F(SmartSelectSectionTest, ProgressFillIsTheClampedShareOfTheTrack)
{
    ASSERT_TRUE(open_section());
    mw.set_ai_package_busy(true);
    mw.set_ai_package_progress_text(QStringLiteral("Downloading Smart Select — 12 MB of 215 MB"));
    // The track is 548 wide, so 0.5 gives 274. A share of 1.5 is held at the full 548 and -0.2 at
    // 0, so the fill neither leaves the track nor gets a negative width.
    for (const auto& [p, width] : {std::pair{0.5f, 274.0}, {1.5f, 548.0}, {-0.2f, 0.0}, {0.0f, 0.0}}) {
        mw.set_ai_package_progress(p);
        relayout();
        EXPECT_DOUBLE_EQ(find_item(find("package_track"), "fill")->width(), width) << p;
    }
    // The text is shown as given; the progress values written above don't alter it.
    EXPECT_EQ(text_of("package_progress_text").toStdString(), "Downloading Smart Select — 12 MB of 215 MB");
    mw.set_ai_package_progress_text(QString());
    relayout();
    EXPECT_TRUE(exists("package_progress")) << "an empty text keeps the element";
}

TEST_F(SmartSelectSectionTest, ChoicesWriteTheirIndexThenRaiseTheirCallbackAtOnce)
{
    ASSERT_TRUE(open_section());
    QQuickItem* device = find("device_box");
    EXPECT_EQ(device->property("count").toInt(), 3);
    EXPECT_EQ(find("model_box")->property("count").toInt(), 4);
    EXPECT_EQ(find("model_box")->property("currentText").toString(), QStringLiteral("Tiny (160 MB) · recommended"));
    // Key presses go to the focused item, so the box needs focus before the Down keys.
    device->forceActiveFocus();
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // Two steps down from index 0 raise the callback twice, with 1 and then 2. This must be an
    // ASSERT, as the next line reads the second entry.
    ASSERT_EQ(mw.calls("on_ai_device_changed").size(), 2u);
    EXPECT_EQ(mw.calls("on_ai_device_changed")[1], QVariantList{2});
    EXPECT_EQ(mw.get_ai_device_index(), 2);
    EXPECT_EQ(device->property("currentText").toString(), "Processor");
    // The write comes first: the handler reads the new index.
    const QStringList lines = mw.transcript();
    EXPECT_LT(lines.indexOf(QRegularExpression("^set ai_device_index = 2")),
              lines.indexOf(QRegularExpression("^call on_ai_device_changed\\(2\\)")));

    // One step from index 0 gives exactly one call, carrying 1. Nothing has to be confirmed first.
    find("model_box")->forceActiveFocus();
    key(Qt::Key_Down);
    EXPECT_EQ(mw.calls("on_ai_model_changed"), std::vector<QVariantList>{QVariantList{1}});
    // A refresh that writes the index moves the drop-down.
    mw.set_ai_model_index(3);
    relayout();
    EXPECT_EQ(find("model_box")->property("currentIndex").toInt(), 3);
    // A refresh's new list keeps the chosen entry shown.
    mw.set_ai_model_rows(Rows::of_strings({"Tiny (160 MB)", "Small", "Base plus", "Large (915 MB) · installed"}));
    // Both lists have four rows, so index 3 stays valid. The text must come from the new row,
    // which now ends in "installed".
    relayout();
    EXPECT_EQ(find("model_box")->property("currentIndex").toInt(), 3);
    EXPECT_EQ(find("model_box")->property("currentText").toString(), QStringLiteral("Large (915 MB) · installed"));
}

TEST_F(SmartSelectSectionTest, KeepReadySwitchShowsTheSettingAndReportsEachToggle)
{
    // Both properties are written before opening, so the switch exists and must take its first
    // checked state from the setting rather than from a later change.
    mw.set_smart_select_ready(true);
    mw.set_ai_package_installed(true);
    ASSERT_TRUE(open_section());
    QQuickItem* box = made("keep_ready_switch");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->property("checked").toBool());
    EXPECT_EQ(box->property("text").toString().toStdString(), "Keep Smart Select ready in the background");
    // The setting starts true, so the two clicks report false and then true and leave it true
    // again.
    click(box);
    click(box);
    EXPECT_TRUE(mw.get_smart_select_ready());
    EXPECT_EQ(mw.calls("on_smart_select_option_changed"), (std::vector<QVariantList>{{false}, {true}}));
    // Gone with the package; the setting stays and shows again with it.
    mw.set_ai_package_installed(false);
    relayout();
    EXPECT_FALSE(exists("keep_ready_switch"));
    // The setting changes while the switch is gone. On its return the switch must show the current
    // value, not the checked state it had before, even though it has been clicked in between.
    mw.set_smart_select_ready(false);
    mw.set_ai_package_installed(true);
    relayout();
    EXPECT_FALSE(made("keep_ready_switch")->property("checked").toBool());
}

TEST_F(SmartSelectSectionTest, ColoursFollowTheStateAndTheTheme)
{
    ASSERT_TRUE(open_section());
    // The remove button needs the folder flag. Installed stays unset, so the install button keeps
    // its primary colours, which are checked below.
    mw.set_ai_package_folder_exists(true);
    for (const bool dark : {false, true}) {
        set_dark(dark);
        for (const bool ok : {true, false}) {
            mw.set_ai_package_status_text(ok ? QStringLiteral("Installed") : QStringLiteral("Model not installed"));
            mw.set_ai_package_status_ok(ok);
            relayout();
            // Four results from two flags: green when ok and grey when not, each in a lighter or
            // darker shade for the theme.
            const QString want = ok ? (dark ? "#ff43d39a" : "#ff17a06d") : (dark ? "#ff6d7383" : "#ff7a8091");
            EXPECT_EQ(QString::fromStdString(argb(
                          find_item(find("smart_select_heading"), "status")->property("color").value<QColor>())),
                      want);
        }
        QQuickItem* remove = find("remove_package_button");
        EXPECT_EQ(argb(remove->property("label_colour").value<QColor>()), dark ? "#ffff6f6f" : "#ffd94444");
        // The border is the same in both themes: the dark theme's red ff6f6f at alpha 0x55, a
        // third of full.
        EXPECT_EQ(argb(remove->property("border_colour").value<QColor>()), "#55ff6f6f");
        EXPECT_EQ(remove->property("border_width").toDouble(), 1);
        QQuickItem* install = find("install_button");
        settle();
        EXPECT_EQ(argb(install->property("background_colour").value<QColor>()), dark ? "#ff8091ff" : "#ff5466ee");
        EXPECT_EQ(argb(install->property("label_colour").value<QColor>()), "#ffffffff");
        EXPECT_EQ(install->property("border_width").toDouble(), 0);
    }
}

TEST_F(SmartSelectSectionTest, ButtonsRaiseTheirCallbacksByClickKeyAndAccessibility)
{
    // With both flags set and no task running, the three buttons of the table are present
    // together.
    mw.set_ai_package_installed(true);
    mw.set_ai_package_folder_exists(true);
    ASSERT_TRUE(open_section());
    struct Case {
        const char* button;
        const char* callback;
    };
    for (const Case& c : {Case{"install_button", "on_install_ai_package"}, Case{"run_test_button", "on_test_ai_package"},
                          Case{"remove_package_button", "on_remove_ai_package"}}) {
        SCOPED_TRACE(c.button);
        click(find(c.button));
        press_accessibly(find(c.button));
        // Reaching the button by Tab proves it is in the focus chain, and puts the focus where the
        // next two keys need it.
        ASSERT_TRUE(tab_to(find(c.button)));
        key(Qt::Key_Return, Qt::ControlModifier);
        key(Qt::Key_Space);
        // The three calls are the click, the accessible press and the plain Space. Ctrl+Return
        // must add none, or the count would be 4.
        EXPECT_EQ(mw.calls(c.callback).size(), 3u);
    }
    mw.set_ai_package_busy(true);
    relayout();
    click(find("cancel_download_button"));
    // The recording window doesn't end the task on a cancel, so the button is still there and a
    // second click counts as well.
    click(find("cancel_download_button"));
    EXPECT_EQ(mw.calls("on_cancel_ai_package").size(), 2u);
    EXPECT_TRUE(mw.get_ai_package_busy()) << "a cancel changes nothing by itself";
}

} // namespace
} // namespace kl::ui::test
