// The Import page: its states, the choose and sample buttons, keys and texts.
#include "wizard_test_support.h"

namespace kl::ui::test {
namespace {

// Drives an Import page loaded on its own into a 400 by 760 view and checks what it shows, reports
// and paints. State is pushed in as plain properties on the root item, and the page is laid out
// again before presence and positions are read. Clicks and keys go the other way: they are sent
// through the view and counted by signal spies on the root, so a test has to load the page before
// it makes a spy or looks an item up.
class ImportPageTest : public WizardTest {
protected:
    QQuickItem* load_page() { return load_wizard(QStringLiteral("ImportPage {}"), 400, 760); }
};

TEST_F(ImportPageTest, StatesByDocumentAndWork)
{
    ASSERT_TRUE(load_page());
    struct Case { bool artwork; bool busy; const char* label; bool sample; bool lines; };
    // The sample button needs both flags false, while the label and the two file lines follow the
    // artwork flag alone; being busy changes neither.
    const Case cases[] = {
        {false, false, "Choose artwork", true, false},
        {false, true, "Choose artwork", false, false},
        {true, false, "Choose another file", false, true},
        {true, true, "Choose another file", false, true},
    };
    root_->setProperty("file_name", QStringLiteral("sample-sticker.png"));
    root_->setProperty("file_details", QString());
    for (const auto& c : cases) {
        // Numbers the rows 0 to 3 in a failure message: artwork without busy gives 2, both give 3.
        SCOPED_TRACE(c.artwork * 2 + c.busy);
        root_->setProperty("has_artwork", c.artwork);
        root_->setProperty("busy", c.busy);
        relayout();
        EXPECT_EQ(find("choose_button")->property("label").toString().toStdString(), c.label);
        EXPECT_EQ(exists("sample_button"), c.sample);
        EXPECT_EQ(exists("file_name_line"), c.lines);
        EXPECT_EQ(exists("file_details_line"), c.lines); // even with empty details
        // Cells 18 apart: the footnote follows the last present cell.
        QQuickItem* last = c.lines ? find("file_details_line") : c.sample ? find("sample_button")
                                                                          : find("import_card");
        EXPECT_DOUBLE_EQ(find("import_footnote")->y(), last->y() + last->height() + 18);
    }
    EXPECT_DOUBLE_EQ(root_->width(), 328);
    EXPECT_DOUBLE_EQ(find("choose_button")->width(), 280);
    EXPECT_DOUBLE_EQ(find("choose_button")->height(), 42);
}

TEST_F(ImportPageTest, ButtonsReportAndTakeKeysWithoutModifiers)
{
    ASSERT_TRUE(load_page());
    QSignalSpy choose(root_, SIGNAL(choose_file()));
    QSignalSpy sample(root_, SIGNAL(try_sample()));
    QQuickItem* button = find("choose_button");
    click(button);
    EXPECT_EQ(choose.count(), 1);
    EXPECT_FALSE(find_item(button, "ring_cell")->property("active").toBool()); // a click gives no focus
    click(find_item(find("sample_button"), "sample_push"));
    EXPECT_EQ(sample.count(), 1);
    ASSERT_TRUE(tab_to(button));
    EXPECT_TRUE(find_item(button, "ring_cell")->property("active").toBool());
    key(Qt::Key_Return);
    key(Qt::Key_Space);
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    // Three is the earlier click plus plain Return and plain Space; Ctrl+Return and Alt+Space add
    // nothing.
    EXPECT_EQ(choose.count(), 3);
}

TEST_F(ImportPageTest, ChooseButtonFaceByPointerState)
{
    ASSERT_TRUE(load_page());
    for (bool dark : {false, true}) {
        set_dark(dark);
        QQuickItem* button = find("choose_button");
        QTest::mouseMove(view_.get(), QPoint(5, 5));
        settle();
        // Just this resting colour depends on the theme; the hovered and pressed colours below are
        // the same in both.
        EXPECT_EQ(argb(button->property("background_colour").value<QColor>()),
                  dark ? "#ff8091ff" : "#ff5466ee");
        QTest::mouseMove(view_.get(), centre(button));
        settle();
        EXPECT_EQ(argb(button->property("background_colour").value<QColor>()), "#ff8c9cff");
        QTest::mousePress(view_.get(), Qt::LeftButton, {}, centre(button), 600);
        EXPECT_EQ(argb(button->property("background_colour").value<QColor>()), "#ff6c7cf0");
        // Releasing at the corner, off the button, ends the press before the next theme is tried.
        QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(5, 5));
    }
}

} // namespace
} // namespace kl::ui::test
