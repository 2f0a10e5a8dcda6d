// Job cards and the job choice panel: choosing, selection, colours, sizes and
// accessibility; and the preview layer switch.
#include "wizard_test_support.h"

#include <QAccessible>

namespace kl::ui::test {
namespace {

// Checks the three job cards inside their panel, a single card alone, and the preview layer
// switch, each loaded as a small piece of QML. For the panel, data runs one way: the job number
// set on the root decides which card is selected, and a click or key comes back as a job_chosen
// signal that leaves that number alone. The switch differs, since a click on it changes its own
// checked value and then reports. Spies are made after the load whose root they watch.
class JobCardTest : public WizardTest {
protected:
    QQuickItem* load_panel(int job)
    {
        // The job is written into the QML text, so it is already set when the panel is created
        // rather than changed afterwards.
        return load_wizard(QStringLiteral("JobChoicePanel { wizard_job_type: %1 }").arg(job), 400, 560);
    }
    QQuickItem* card(int i) const { return find(QStringLiteral("job_card_%1").arg(i)); }
};

TEST_F(JobCardTest, SelectionFollowsTheJobAndChoicesAreOnlyReported)
{
    struct Case { int job; bool selected[3]; };
    // Jobs -1 and 5 match no card, so nothing is selected and neither falls back to the first
    // card.
    const Case cases[] = {{-1, {false, false, false}}, {0, {true, false, false}},
                          {2, {false, false, true}},   {5, {false, false, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        ASSERT_TRUE(load_panel(c.job));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(card(i)->property("selected").toBool(), c.selected[i]) << i;
            EXPECT_EQ(find_item(card(i), "selection_mark")->property("active").toBool(), c.selected[i]);
            QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(card(i));
            ASSERT_TRUE(a11y);
            EXPECT_EQ(a11y->role(), QAccessible::PageTab);
            EXPECT_EQ(a11y->state().checked, c.selected[i]);
        }
    }
    // A click reports the card's kind and changes nothing; the chosen card again reports too.
    ASSERT_TRUE(load_panel(0));
    QSignalSpy chosen(root_, SIGNAL(job_chosen(int)));
    click(card(2));
    click(card(0));
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    EXPECT_EQ(chosen.at(1).at(0).toInt(), 0);
    // The panel was loaded with job 0 and nothing wrote a new one, so card 0 stays selected even
    // after card 2 was clicked.
    EXPECT_TRUE(card(0)->property("selected").toBool());
    EXPECT_FALSE(card(2)->property("selected").toBool());
    // A click gives no focus ring.
    EXPECT_FALSE(find_item(card(2), "card_ring")->property("active").toBool());
}

TEST_F(JobCardTest, KeysChooseWhateverModifiersAreHeldAndTabFollowsTheCards)
{
    ASSERT_TRUE(load_panel(-1));
    QSignalSpy chosen(root_, SIGNAL(job_chosen(int)));
    ASSERT_TRUE(tab_to(card(0)));
    EXPECT_TRUE(find_item(card(0), "card_ring")->property("active").toBool());
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    key(Qt::Key_Down); // not taken by the card
    // Two counts come from Ctrl+Return and Alt+Space, so modifiers do not block a card; Down adds
    // none.
    EXPECT_EQ(chosen.count(), 2);
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    key(Qt::Key_Tab);
    key(Qt::Key_Space);
    ASSERT_EQ(chosen.count(), 4);
    EXPECT_EQ(chosen.at(2).at(0).toInt(), 1);
    EXPECT_EQ(chosen.at(3).at(0).toInt(), 2);
}

TEST_F(JobCardTest, ColoursBordersAndSizes)
{
    ASSERT_TRUE(load_panel(-1));
    set_dark(false);
    QTest::mouseMove(view_.get(), QPoint(399, 559)); // off the cards
    struct Case { int card; int job; double border; const char* border_colour; const char* fill; };
    // Selecting card 1 widens its magenta border from 1.5 to 2 and leaves the colour, whereas
    // selecting card 0 keeps the width at 1 and changes the colour. The fill changes for both.
    const Case cases[] = {
        {0, -1, 1, "#ffdde0e7", "#ffffffff"},
        {0, 0, 1, "#ff5466ee", "#1a5466ee"},
        {1, -1, 1.5, "#ffec008c", "#ffffffff"}, // the magenta outline
        {1, 1, 2, "#ffec008c", "#1a5466ee"},
        {2, 2, 1, "#ff5466ee", "#1a5466ee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card * 10 + c.job);
        root_->setProperty("wizard_job_type", c.job);
        QQuickItem* item = card(c.card);
        EXPECT_DOUBLE_EQ(item->property("border").value<QObject*>()->property("width").toDouble(), c.border);
        EXPECT_EQ(argb(border_of(item)), c.border_colour);
        EXPECT_EQ(argb(item->property("color").value<QColor>()), c.fill);
    }
    // Hover changes only a plain unselected card's border.
    root_->setProperty("wizard_job_type", -1);
    QTest::mouseMove(view_.get(), centre(card(0)));
    EXPECT_EQ(argb(border_of(card(0))), "#ffc5cad4");
    QTest::mouseMove(view_.get(), centre(card(1)));
    EXPECT_EQ(argb(border_of(card(0))), "#ffdde0e7");
    EXPECT_EQ(argb(border_of(card(1))), "#ffec008c");
    // The white-ink card's tile is filled in the light theme only.
    EXPECT_EQ(argb(find_item(card(2), "icon_tile")->property("color").value<QColor>()), "#ff2b2f39");
    EXPECT_EQ(argb(find_item(card(0), "icon_tile")->property("color").value<QColor>()), "#00000000");
    set_dark(true);
    EXPECT_EQ(find_item(card(2), "icon_tile")->property("color").value<QColor>().alpha(), 0);
    // One-line cards are 104 high and 328 wide; the stack is 12 apart.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(card(i)->width(), 328);
        // A minimum, not an exact height, because a description that wraps makes its card taller.
        EXPECT_GE(card(i)->height(), 104);
    }
    EXPECT_DOUBLE_EQ(card(1)->y(), card(0)->y() + card(0)->height() + 12);
}

TEST_F(JobCardTest, SelectionMarkNarrowsTheTextAndAnEmptyCardIsStill104High)
{
    ASSERT_TRUE(load_wizard(QStringLiteral("JobTypeCard { width: 328; height: implicitHeight; icon: \"\\ue8c6\" }"),
                            400, 200));
    EXPECT_DOUBLE_EQ(root_->height(), 104);
    // The tile is 38 high and centred in what 36 of padding leaves: (104 - 36 - 38) / 2 = 15.
    EXPECT_DOUBLE_EQ(find("icon_tile")->y(), (104 - 36 - 38) / 2.0);
    const double wide = find("text_column")->width();
    // 328 less 36 of padding, the 38 tile and a 16 gap leaves 238 for the text.
    EXPECT_DOUBLE_EQ(wide, 328 - 36 - 38 - 16);
    root_->setProperty("selected", true);
    const double mark = root_->property("mark_preferred").toDouble();
    EXPECT_LT(find("text_column")->width(), wide);
    // The mark takes its own width and another 16 gap from the text: a mark 60 wide would leave
    // 238 - 60 - 16 = 162.
    EXPECT_NEAR(find("text_column")->width() + root_->property("mark_width").toDouble() + 16, wide, 0.01);
    EXPECT_GT(mark, 0);
    // A long description wraps and grows the card.
    root_->setProperty("description", QString("word ").repeated(60));
    EXPECT_GT(root_->height(), 104);
}

class LayerSwitchTest : public WizardTest {};

TEST_F(LayerSwitchTest, ToggleWritesCheckedFirstAndOutsideChangesAreSilent)
{
    // The seen property starts true and copies checked inside the toggled handler, so it ends
    // false only if the new value was in place when the signal fired.
    ASSERT_TRUE(load_wizard(QStringLiteral(
        "PreviewLayerSwitch { width: 328; text: \"Cut line \\u00b7 magenta\"; swatch_color: \"#ffec008c\";"
        " property bool seen: true; onToggled: seen = checked }"), 400, 60));
    QSignalSpy toggled(root_, SIGNAL(toggled()));
    QQuickItem* box = find("layer_check");
    EXPECT_DOUBLE_EQ(box->x(), 22);
    EXPECT_DOUBLE_EQ(box->width(), 306);
    EXPECT_DOUBLE_EQ(find("layer_swatch")->y(), 13);
    EXPECT_TRUE(root_->property("checked").toBool());
    click(box);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(root_->property("checked").toBool());
    EXPECT_FALSE(root_->property("seen").toBool()); // written before the toggle was reported
    click(box);
    EXPECT_TRUE(root_->property("checked").toBool());
    root_->setProperty("checked", false);
    // After two clicks the box still follows a value set from outside, and the count below stays
    // at 2 because such a change is not reported as a toggle.
    EXPECT_FALSE(box->property("checked").toBool());
    EXPECT_EQ(toggled.count(), 2);
}

} // namespace
} // namespace kl::ui::test
