// The Settings window over a recording main window: its place and the column of
// its sections, the EPS reader page of developer runs, the two-way links of the
// fields and the format choice, what each button sets or raises, the keys and the
// focus rings of its buttons, and the backdrop that swallows clicks.
#include "settings_test_support.h"

namespace kl::ui::test {
namespace {

// Loads the Settings window over a recording main window, then drives it with real clicks and keys
// and through its accessible interfaces. Results are read from two places: geometry, colours and
// focus from the items found by name, and effects from the properties and callbacks recorded in
// mw. State that a test needs at creation is set on mw before open_window, which empties the
// recording once the window stands, so later counts start from zero. Because the test framework
// builds a new fixture for each test, neither mw nor its recording carries over to the next one.
class SettingsWindowTest : public OverlayTest {
protected:
    // Gives mw a plausible state, creates the window in a w x h scene and returns it, or null when
    // loading fails, so callers wrap it in ASSERT_TRUE. The values are set before open(), so the
    // window's first bindings already see them.
    QQuickItem* open_window(int w = 900, int h = 1000)
    {
        // This flag does not decide whether the window exists here: open() gets its default
        // condition "true", so the items stay alive after Cancel sets the flag to false and can
        // still be inspected.
        mw.set_settings_open(true);
        mw.set_settings_output_dir(QStringLiteral("/tmp/out"));
        mw.set_settings_output_dir_status(QStringLiteral("Exists"));
        mw.set_settings_output_dir_ok(true);
        mw.set_settings_print_cut_status(QStringLiteral("Not set (optional)"));
        QQuickItem* window = open(QStringLiteral("SettingsWindow"), &mw, w, h);
        // Drops what the set-up above recorded, so that a test's first count or "nothing was
        // raised" check covers its own actions alone.
        mw.clear();
        return window;
    }
    RecordingMainWindow mw;
};

TEST_F(SettingsWindowTest, CardIsCentredAndItsSectionsFollowEachOther16Apart)
{
    // The second scene is narrower than the card: (560 - 600) / 2 puts the card at x = -20, with
    // 20 px lost on either side.
    for (const QSize size : {QSize(900, 1000), QSize(560, 500)}) {
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(open_window(size.width(), size.height()));
        const QRectF card = scene_rect(find("card"));
        EXPECT_EQ(card.width(), 600);
        EXPECT_DOUBLE_EQ(card.x(), (size.width() - 600) / 2.0); // negative when narrower: cut off equally
        EXPECT_DOUBLE_EQ(card.y(), (size.height() - card.height()) / 2.0);
        // 52 is the 26 px inner margin above and below the column; the same margin at the sides
        // leaves 600 - 52 = 548 for the sections.
        EXPECT_DOUBLE_EQ(card.height(), find("card_column")->height() + 52);

        // Title group: the title, 4 px, then "About Kestraline" 548 wide.
        QQuickItem* about = find("about_button");
        EXPECT_EQ(about->width(), 548);
        EXPECT_EQ(about->height(), 32);
        EXPECT_DOUBLE_EQ(scene_rect(about).x(), card.x() + 26);
        EXPECT_DOUBLE_EQ(find("title_group")->height(), find("title")->height() + 4 + 32);
        // Carries the lower edge of the item before. Each section is measured from the one above
        // it, so a wrong gap or an extra item is reported at the section where it occurs.
        double bottom = scene_rect(find("title_group")).bottom();
        for (const char* section : {"output_section", "print_cut_section", "divider", "smart_select_section", "footer"}) {
            SCOPED_TRACE(section);
            const QRectF r = scene_rect(find(section));
            EXPECT_DOUBLE_EQ(r.y(), bottom + 16);
            EXPECT_EQ(r.width(), 548);
            bottom = r.bottom();
        }
        // After the loop bottom is the footer's lower edge, so this closes the chain: title group,
        // five sections, then the lower margin.
        EXPECT_DOUBLE_EQ(bottom + 26, card.bottom());
        EXPECT_EQ(find("divider")->height(), 1);
        EXPECT_FALSE(exists("eps_reader_page"));
    }
}

TEST_F(SettingsWindowTest, DeveloperRunsShowTheEpsReaderPageBetweenTheFolderSections)
{
    ASSERT_TRUE(open_window());
    // Taken before the developer page appears, so that the growth of the card can be compared with
    // the page's height plus a single extra gap of 16.
    const double card_before = find("card")->height();
    mw.set_settings_ghostscript_status(QStringLiteral("Not installed (optional)"));
    mw.set_dev_tools(true);
    relayout();
    // The page sits in a Loader, and made() returns its item only while that Loader is active;
    // before set_dev_tools(true) this would be null.
    QQuickItem* page = made("eps_reader_page");
    ASSERT_TRUE(page);
    const QRectF r = scene_rect(page);
    EXPECT_DOUBLE_EQ(r.y(), scene_rect(find("output_section")).bottom() + 16);
    EXPECT_DOUBLE_EQ(scene_rect(find("print_cut_section")).y(), r.bottom() + 16);
    EXPECT_DOUBLE_EQ(find("card")->height(), card_before + page->height() + 16);
    EXPECT_EQ(text_of("ghostscript_field").toStdString(), "");
    EXPECT_EQ(find("ghostscript_field")->property("placeholderText").toString().toStdString(),
              "Automatic (Program Files › gs, or PATH)");
    EXPECT_EQ(find_item(find("ghostscript_heading"), "status")->property("text").toString().toStdString(),
              "Not installed (optional)");

    // Each edit refreshes the status; Browse… raises its callback.
    click(find("ghostscript_field"));
    // Two characters typed into an empty field make two edits, hence the two
    // on_ghostscript_path_edited calls below.
    type("gs");
    EXPECT_EQ(mw.get_settings_ghostscript().toStdString(), "gs");
    EXPECT_EQ(mw.calls("on_ghostscript_path_edited").size(), 2u);
    click(find("ghostscript_browse"));
    EXPECT_EQ(mw.calls("on_browse_ghostscript").size(), 1u);
    mw.set_dev_tools(false);
    relayout();
    // Turning the flag off destroys the page instead of hiding it, so even the lookup by name
    // comes back empty. Pointers into the page must not be used past this point.
    EXPECT_FALSE(find("ghostscript_browse"));
}

TEST_F(SettingsWindowTest, StatusTextsTakeTheirColoursFromTheFlags)
{
    ASSERT_TRUE(open_window());
    struct Case {
        bool dark;
        bool ok;
        const char* output;    // output folder: good or problem
        const char* print_cut; // Print & Cut: good or neutral
    };
    // The two columns part only when the flag is false: a bad output folder is a problem, while
    // the optional Print & Cut folder merely falls back to the neutral colour.
    for (const Case& c : {Case{false, true, "#ff17a06d", "#ff17a06d"}, Case{false, false, "#ffd94444", "#ff7a8091"},
                          Case{true, true, "#ff43d39a", "#ff43d39a"}, Case{true, false, "#ffff6f6f", "#ff6d7383"}}) {
        set_dark(c.dark);
        // The status text stays "Exists" in all four cases, so a colour that changes here can come
        // from the flag alone, not from the words.
        mw.set_settings_output_dir_ok(c.ok);
        mw.set_settings_print_cut_ok(c.ok);
        relayout();
        SCOPED_TRACE(std::string(c.dark ? "dark " : "light ") + (c.ok ? "ok" : "not ok"));
        EXPECT_EQ(argb(find_item(find("output_heading"), "status")->property("color").value<QColor>()), c.output);
        EXPECT_EQ(argb(find_item(find("print_cut_heading"), "status")->property("color").value<QColor>()), c.print_cut);
        EXPECT_EQ(argb(find_item(find("output_heading"), "heading")->property("color").value<QColor>()),
                  c.dark ? "#ffa7adbb" : "#ff4b5162");
        EXPECT_EQ(colour_of("title"), c.dark ? "#ffeceef3" : "#ff15171c");
        EXPECT_EQ(colour_of("card"), c.dark ? "#ff15171c" : "#ffffffff");
        // The first pair of digits is the alpha: cc is 80 percent opaque in dark mode and 80 about
        // half in light mode, so the scene behind stays partly visible.
        EXPECT_EQ(colour_of("scrim"), c.dark ? "#cc07080a" : "#801b1e24");
        EXPECT_EQ(colour_of("divider"), c.dark ? "#ff23262e" : "#ffdde0e7");
    }
    // The status sits at the heading row's right end.
    QQuickItem* status = find_item(find("output_heading"), "status");
    EXPECT_DOUBLE_EQ(status->x() + status->width(), 548);
}

TEST_F(SettingsWindowTest, FieldsWriteTheirPropertiesAndOnlyThePrintCutFieldReportsEdits)
{
    ASSERT_TRUE(open_window());
    EXPECT_EQ(text_of("output_field").toStdString(), "/tmp/out");
    EXPECT_EQ(find("print_cut_field")->property("placeholderText").toString().toStdString(),
              "Not set: the folder your RIP watches (e.g. a VersaWorks hot folder)");

    // The click lands in the middle of the field, to the right of the short path, so the caret
    // goes to the end and the typed text is appended. A much longer starting path could put the
    // caret inside it and change the expected result.
    click(find("output_field"));
    type("/x");
    EXPECT_EQ(mw.get_settings_output_dir().toStdString(), "/tmp/out/x");
    // The transcript can hold lines other than callbacks, so the check looks at the "call " prefix
    // instead of expecting an empty list.
    for (const QString& line : mw.transcript())
        EXPECT_FALSE(line.startsWith("call ")) << "typing the output folder raises nothing: " << line.toStdString();

    click(find("print_cut_field"));
    type("/hot");
    EXPECT_EQ(mw.get_settings_print_cut_dir().toStdString(), "/hot");
    EXPECT_EQ(mw.calls("on_hot_folder_edited").size(), 4u); // one per keystroke
    // The property reaches the field the other way too (a folder picker's choice).
    mw.set_settings_print_cut_dir(QStringLiteral("/picked"));
    relayout();
    EXPECT_EQ(text_of("print_cut_field").toStdString(), "/picked");

    // Field and format choice share what Browse… leaves equally; Browse… keeps its width at the right.
    QQuickItem* field = find("print_cut_field");
    QQuickItem* choice = find("format_choice");
    QQuickItem* browse = find("print_cut_browse");
    EXPECT_EQ(find("output_row")->height(), 32);
    EXPECT_EQ(find("print_cut_row")->height(), 34);
    EXPECT_EQ(field->height(), 34);
    EXPECT_EQ(choice->height(), 34);
    EXPECT_EQ(browse->height(), 32);
    // The button is 2 px lower than its row and stays at the top; centring it would give y = 1.
    EXPECT_EQ(browse->y(), 0);
    EXPECT_DOUBLE_EQ(browse->x() + browse->width(), 548);
    EXPECT_DOUBLE_EQ(choice->x(), field->width() + 8);
    EXPECT_NEAR(choice->x() + choice->width() + 8, browse->x(), 0.01);
    // The field starts from a minimum of 200 and the choice from its own row_minimum_width, and
    // both must grow by the same amount. For instance, with Browse… 80 wide and a choice minimum
    // of 120, 548 - 80 - 16 = 452 remains, 132 more than the minimums, so the field gets 266 and
    // the choice 186.
    EXPECT_NEAR(field->width() - 200, choice->width() - choice->property("row_minimum_width").toDouble(), 0.01);
}

TEST_F(SettingsWindowTest, FormatChoiceFollowsTheStoredFormatAndTheArrowsStopAtTheEnds)
{
    // Set before the window is created, to show that the choice takes up a stored format at start
    // and does not begin at index 0.
    mw.set_settings_print_cut_format(1);
    ASSERT_TRUE(open_window());
    QQuickItem* choice = find("format_choice");
    EXPECT_EQ(choice->property("current_index").toInt(), 1);
    // The order matters: a tab's place in this list is the format number it stores, 0 for PDF and
    // 1 for EPS.
    const auto tabs = find_items(choice, "tab_label");
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_EQ(tabs[0]->property("text").toString(), "PDF");
    EXPECT_EQ(tabs[1]->property("text").toString(), "EPS");

    click(tabs[0]);
    EXPECT_EQ(mw.get_settings_print_cut_format(), 0);
    EXPECT_FALSE(find_item(choice, "focus_scope")->hasActiveFocus()) << "a click does not focus the choice";

    ASSERT_TRUE(tab_to(choice));
    EXPECT_EQ(argb(find_item(choice, "track")->property("border").value<QObject*>()->property("color").value<QColor>()),
              "#ff8091ff");
    // With two entries, an arrow that wrapped round would jump to 1 here, and the matching Right
    // at the end would jump back to 0.
    key(Qt::Key_Left); // at "PDF": nothing
    EXPECT_EQ(mw.get_settings_print_cut_format(), 0);
    key(Qt::Key_Right);
    EXPECT_EQ(mw.get_settings_print_cut_format(), 1);
    key(Qt::Key_Right); // at "EPS": nothing
    EXPECT_EQ(mw.get_settings_print_cut_format(), 1);
    EXPECT_TRUE(mw.calls("on_save_settings").empty()); // a choice stores nothing by itself
}

TEST_F(SettingsWindowTest, ButtonsSetOrRaiseWhatTheyAreFor)
{
    ASSERT_TRUE(open_window());
    struct Case {
        const char* button;
        const char* label;
        const char* effect; // the callback raised, or the property set
    };
    for (const Case& c : {Case{"output_browse", "Browse…", "on_browse_output_folder"},
                          Case{"print_cut_browse", "Browse…", "on_browse_hot_folder"},
                          Case{"save_button", "Save", "on_save_settings"}}) {
        SCOPED_TRACE(c.button);
        // Without this the counts of 1 and 2 below would depend on what earlier cases recorded.
        mw.clear();
        EXPECT_EQ(find(c.button)->property("label").toString(), QString::fromUtf8(c.label));
        click(find(c.button));
        EXPECT_EQ(mw.calls(c.effect).size(), 1u);
        // The same button is pressed a second time through its accessible action, which must raise
        // the callback exactly as the mouse did, so the count goes from 1 to 2.
        press_accessibly(find(c.button));
        EXPECT_EQ(mw.calls(c.effect).size(), 2u);
        // Holds for Save as well: the button raises its callback and does not close the window
        // itself.
        EXPECT_TRUE(mw.get_settings_open());
    }
    // Save is 90 wide at the right end, Cancel 8 to its left at its own width.
    QQuickItem* save = find("save_button");
    QQuickItem* cancel = find("cancel_button");
    EXPECT_EQ(save->width(), 90);
    // Positions are relative to the 548 wide footer: Save starts at 458 and Cancel must end at
    // 450.
    EXPECT_DOUBLE_EQ(save->x(), 548 - 90);
    EXPECT_DOUBLE_EQ(cancel->x() + cancel->width(), save->x() - 8);
    EXPECT_DOUBLE_EQ(cancel->width(), cancel->property("row_preferred_width").toDouble());

    mw.clear();
    click(find("about_button"));
    EXPECT_TRUE(mw.get_about_open());
    EXPECT_TRUE(mw.get_settings_open()); // the window stays beneath the About box
    // The About box itself is not loaded in this scene, so nothing covers Cancel although
    // about_open is still true.
    click(cancel);
    EXPECT_FALSE(mw.get_settings_open());
    EXPECT_TRUE(mw.calls("on_save_settings").empty());
}

TEST_F(SettingsWindowTest, ButtonsShowTheirRingOnlyFromTabAndRefuseControlAndAlt)
{
    ASSERT_TRUE(open_window());
    QQuickItem* save = find("save_button");
    click(save);
    EXPECT_FALSE(find_item(save, "ring_cell")->property("active").toBool()) << "a click does not focus";
    // The click above did raise on_save_settings; it has to be forgotten before the check that the
    // modified keys raise nothing.
    mw.clear();
    ASSERT_TRUE(tab_to(save));
    QQuickItem* ring = find_item(save, "ring_cell");
    ASSERT_TRUE(ring && ring->property("active").toBool());
    QQuickItem* band = ring->property("item").value<QQuickItem*>();
    // The ring is drawn outside the button: its 90 px width plus 3 px on either side.
    EXPECT_EQ(band->width(), 96);
    EXPECT_EQ(band->height(), 38);
    for (const auto mods : {Qt::ControlModifier, Qt::AltModifier}) {
        key(Qt::Key_Return, mods);
        key(Qt::Key_Space, mods);
    }
    EXPECT_TRUE(mw.calls("on_save_settings").empty());
    // Shift does not block activation, so this press and the plain Space after it give the two
    // calls expected below.
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Space);
    EXPECT_EQ(mw.calls("on_save_settings").size(), 2u);
    // Exactly one ring at a time.
    key(Qt::Key_Tab);
    int rings = 0;
    for (QQuickItem* cell : find_items(root_, "ring_cell"))
        rings += cell->property("active").toBool() ? 1 : 0;
    // At most one, not exactly one: the next Tab stop may be an item without a ring_cell, and then
    // no ring is counted at all.
    EXPECT_LE(rings, 1);
    // The ring_cell outlives its ring, so it can still be asked here; band, the item it had made,
    // must no longer be touched once the cell is inactive.
    EXPECT_FALSE(ring->property("active").toBool());
}

// Builds its own scene instead of calling open_window, because it needs a click counter beneath
// the window. Later siblings lie on top in QML, so the MouseArea has to be declared before the
// Loader.
TEST_F(SettingsWindowTest, ClicksOutsideTheCardReachNothing)
{
    RecordingMainWindow& behind = mw;
    ASSERT_TRUE(load(QStringLiteral("import Kestraline.Settings\n"
                                    "Item { id: host; property QtObject mw: null\n"
                                    "  MouseArea { objectName: 'behind'; anchors.fill: parent; property int clicks: 0;"
                                    " onClicked: clicks += 1 }\n"
                                    "  Loader { anchors.fill: parent; active: host.mw !== null\n"
                                    "    sourceComponent: SettingsWindow { main_window: host.mw } } }"),
                     900, 1000));
    root_->setSize(QSizeF(900, 1000));
    root_->setProperty("mw", QVariant::fromValue<QObject*>(&behind));
    relayout();
    behind.clear();
    // In a 900 px scene the 600 px card spans x = 150 to 750, so 20 and 880 both fall on the
    // backdrop, near opposite corners.
    click_at(QPoint(20, 20));
    click_at(QPoint(880, 980));
    // Unlike click(), click_at() does not wait afterwards; this gives a click that leaked through
    // time to arrive before the counts are read.
    relayout();
    EXPECT_EQ(find("behind")->property("clicks").toInt(), 0);
    EXPECT_TRUE(behind.events().empty()) << behind.transcript().join('\n').toStdString();
}

} // namespace
} // namespace kl::ui::test

namespace kl::ui::test {
namespace {

TEST_F(SettingsWindowTest, AssistiveTechnologyHearsRolesNamesAndStates)
{
    // Starts on EPS so that the checked state is seen on the second tab, and the press on PDF at
    // the end makes a real change.
    mw.set_settings_print_cut_format(1);
    ASSERT_TRUE(open_window());
    struct Case {
        const char* item;       // objectName of the exposed item (or of its owner)
        const char* inner;      // objectName under it that carries the interface, or ""
        QAccessible::Role role;
        const char* name;
    };
    for (const Case& c : {Case{"title", "", QAccessible::StaticText, "Settings"},
                          Case{"about_button", "face", QAccessible::Button, "About Kestraline"},
                          Case{"output_browse", "face", QAccessible::Button, "Browse…"},
                          Case{"save_button", "face", QAccessible::Button, "Save"},
                          Case{"output_note", "", QAccessible::StaticText,
                               "Save SVG writes a new uniquely named file to this folder; existing files are never "
                               "overwritten and source images are never modified."},
                          Case{"print_cut_field", "", QAccessible::EditableText, "Print & Cut folder"}}) {
        SCOPED_TRACE(c.item);
        QQuickItem* item = find(c.item);
        ASSERT_TRUE(item);
        // A button exposes its interface on the inner "face", not on the named item; an empty
        // inner string means the item is queried directly.
        if (*c.inner)
            item = find_item(item, c.inner);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), c.role);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_FALSE(a->state().disabled);
    }
    // The accessible tab is the tab_fill item, whereas the visible text used in the format test
    // belongs to tab_label.
    const auto tabs = find_items(find("format_choice"), "tab_fill");
    ASSERT_EQ(tabs.size(), 2);
    QAccessibleInterface* pdf = QAccessible::queryAccessibleInterface(tabs[0]);
    QAccessibleInterface* eps = QAccessible::queryAccessibleInterface(tabs[1]);
    EXPECT_EQ(pdf->role(), QAccessible::PageTab);
    EXPECT_FALSE(pdf->state().checked);
    EXPECT_TRUE(eps->state().checked);
    // Pressing through the interface must store the format just as a mouse click does: from 1 to
    // 0.
    pdf->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(mw.get_settings_print_cut_format(), 0);
}

} // namespace
} // namespace kl::ui::test
