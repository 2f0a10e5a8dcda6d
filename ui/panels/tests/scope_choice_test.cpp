// The ink scope choice and its shape pick bar: the count texts, the bar's
// presence and the height it adds, choosing by pointer, keys and accessibility,
// the looks of the pick toggle and "Clear", and the wiring of the two ink rows to
// the window (the pick mode table).
#include "panels_test_support.h"

#include <panel_rules.h>

using namespace kl::ui::test;

namespace {

TEST(PanelsCountText, Table) {
  const std::pair<int, const char*> cases[] = {
      {0, "No shapes picked"}, {1, "1 shape"}, {2, "2 shapes"},
      {12, "12 shapes"},       {1000, "1000 shapes"}, {1234567, "1234567 shapes"},
  };
  for (const auto& [n, text] : cases)
    EXPECT_EQ(kl::ui::shape_count_text(n), QString::fromUtf8(text)) << n;
}

class PanelsScopeChoiceTest : public PanelsTest {
protected:
  // `log` gets "s", "t" or "c" per scope_changed, toggle_picking, clear_picks.
  QQuickItem* load_choice(const QString& props = {}) {
    return load_panels(QStringLiteral("Item { property string log: ''\n"
                                      " ExportScopeChoice { objectName: 'choice'; x: 0; y: 10; width: 317;"
                                      "   onScope_changed: log += 's'; onToggle_picking: log += 't';"
                                      "   onClear_picks: log += 'c'; %1 } }")
                           .arg(props),
                       400, 140);
  }
  QQuickItem* choice() { return find("choice"); }
  QQuickItem* bar() { return made("pick_bar_cell"); }
  QList<QQuickItem*> tabs() { return find_items(choice(), "tab_fill"); }
  QString log() { return root_->property("log").toString(); }
};

TEST_F(PanelsScopeChoiceTest, BarFollowsTheIndexFromEitherSide) {
  // Created on "Selected shapes": the bar is there at once, nothing is raised.
  ASSERT_TRUE(load_choice("current_index: 1"));
  ASSERT_TRUE(bar());
  EXPECT_EQ(log(), "");
  EXPECT_EQ(choice()->implicitHeight(), 72);
  EXPECT_EQ(find("pick_bar_cell")->x(), 26);
  EXPECT_EQ(find("pick_bar_cell")->y(), 40);
  EXPECT_EQ(bar()->width(), 317 - 26);
  EXPECT_EQ(bar()->height(), 32);
  QQuickItem* strip = find("scope_strip");
  EXPECT_EQ(strip->x(), 26);
  EXPECT_EQ(strip->width(), 317 - 26);
  EXPECT_EQ(strip->height(), 34);
  // The options share the strip: 3 px padding at each end, 2 px between them,
  // the leftover width split equally over their label widths.
  QList<QQuickItem*> t;
  for (QQuickItem* fill : tabs())
    t.push_back(fill->parentItem()); // the option itself, placed by the row
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t[0]->x(), 3);
  EXPECT_EQ(t[1]->x(), t[0]->x() + t[0]->width() + 2);
  EXPECT_NEAR(t[1]->x() + t[1]->width(), strip->width() - 3, 0.5);
  EXPECT_EQ(t[0]->y(), 3);
  EXPECT_EQ(t[0]->height(), 28);
  const double label_0 = find_item(t[0], "tab_label")->width();
  const double label_1 = find_item(t[1], "tab_label")->width();
  EXPECT_NEAR(t[0]->width() - label_0, t[1]->width() - label_1, 1.0);

  // The host's change: the bar goes, and comes back.
  choice()->setProperty("current_index", 0);
  EXPECT_EQ(bar(), nullptr);
  EXPECT_EQ(choice()->implicitHeight(), 34);
  // Outside 0..1: nothing selected and no bar.
  choice()->setProperty("current_index", 3);
  EXPECT_EQ(bar(), nullptr);
  for (QQuickItem* t : tabs())
    EXPECT_FALSE(a11y(t)->state().checked);
  EXPECT_EQ(log(), "");
}

TEST_F(PanelsScopeChoiceTest, ChoosingRaisesScopeChangedEveryTime) {
  ASSERT_TRUE(load_choice());
  ASSERT_EQ(tabs().size(), 2);
  click(tabs()[1]);
  EXPECT_EQ(choice()->property("current_index").toInt(), 1);
  EXPECT_TRUE(bar());
  EXPECT_EQ(choice()->implicitHeight(), 72);
  EXPECT_EQ(log(), "s");
  // The option already chosen: raised again, nothing else changes.
  click(tabs()[1]);
  EXPECT_EQ(choice()->property("current_index").toInt(), 1);
  EXPECT_EQ(log(), "ss");
  // A click leaves the keyboard focus alone: the border keeps its resting colour.
  set_dark(false);
  EXPECT_EQ(argb(border_of(find("track"))), "#ffdde0e7");
  press_action(tabs()[0]);
  EXPECT_EQ(choice()->property("current_index").toInt(), 0);
  EXPECT_EQ(bar(), nullptr);
  EXPECT_EQ(log(), "sss");
  EXPECT_EQ(a11y(tabs()[0])->text(QAccessible::Name), "Whole artwork");
  EXPECT_EQ(a11y(tabs()[1])->text(QAccessible::Name), "Selected shapes");
  EXPECT_TRUE(a11y(tabs()[0])->state().checked);
}

TEST_F(PanelsScopeChoiceTest, ArrowsStopAtTheEnds) {
  struct Case {
    int from;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int to;
    bool raised;
  };
  const Case cases[] = {
      {0, Qt::Key_Right, Qt::NoModifier, 1, true},  {1, Qt::Key_Right, Qt::NoModifier, 1, false},
      {0, Qt::Key_Left, Qt::NoModifier, 0, false},  {1, Qt::Key_Left, Qt::NoModifier, 0, true},
      {0, Qt::Key_Right, Qt::ControlModifier, 1, true}, {0, Qt::Key_Space, Qt::NoModifier, 0, false},
      {0, Qt::Key_Return, Qt::NoModifier, 0, false}, {1, Qt::Key_Home, Qt::NoModifier, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << QKeySequence(c.key | c.mods).toString().toStdString());
    ASSERT_TRUE(load_choice(QStringLiteral("current_index: %1").arg(c.from)));
    key(Qt::Key_Tab);
    ASSERT_TRUE(holds_focus(find("scope_strip")));
    set_dark(false);
    EXPECT_EQ(argb(border_of(find("track"))), "#ff5466ee");
    key(c.key, c.mods);
    EXPECT_EQ(choice()->property("current_index").toInt(), c.to);
    EXPECT_EQ(log(), c.raised ? "s" : "");
  }
}

TEST_F(PanelsScopeChoiceTest, OptionLooks) {
  ASSERT_TRUE(load_choice());
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    set_dark(dark);
    QTest::mouseMove(view_.get(), QPoint(390, 130));
    settle(200);
    QQuickItem* chosen = tabs()[0];
    QQuickItem* other = tabs()[1];
    EXPECT_EQ(argb(colour(chosen, "color")), dark ? "#ff2b2f39" : "#ffe2e5eb");
    EXPECT_EQ(argb(colour(other, "color")), "#00000000");
    QQuickItem* chosen_label = find_item(chosen, "tab_label");
    QQuickItem* other_label = find_item(other, "tab_label");
    EXPECT_EQ(chosen_label->property("font").value<QFont>().weight(), 600);
    EXPECT_EQ(other_label->property("font").value<QFont>().weight(), 500);
    EXPECT_EQ(argb(colour(chosen_label, "color")), dark ? "#ffeceef3" : "#ff15171c");
    EXPECT_EQ(argb(colour(other_label, "color")), dark ? "#ffa7adbb" : "#ff4b5162");
    // Hovering the other option tints it, after the fade; the chosen one stays.
    hover(other);
    settle(200);
    EXPECT_EQ(argb(colour(other, "color")), dark ? "#0affffff" : "#0a000000");
    hover(chosen);
    settle(200);
    EXPECT_EQ(argb(colour(chosen, "color")), dark ? "#ff2b2f39" : "#ffe2e5eb");
  }
}

TEST_F(PanelsScopeChoiceTest, PickBarButtonsAndCount) {
  struct Case {
    int count;
    bool picking;
    const char* toggle_text;
    bool clear_enabled;
    const char* count_light;
    const char* count_dark;
  };
  const Case cases[] = {
      {0, false, "Pick shapes", false, "#ffc07a06", "#fff3b65c"},
      {1, true, "Done picking", true, "#ff7a8091", "#ff6d7383"},
      {12, false, "Pick shapes", true, "#ff7a8091", "#ff6d7383"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_TRUE(load_choice(QStringLiteral("current_index: 1; picked_count: %1; picking: %2")
                                .arg(c.count)
                                .arg(c.picking ? "true" : "false")));
    QQuickItem* toggle = find("pick_toggle");
    QQuickItem* clear = find("clear_picks");
    QQuickItem* count = find("pick_count");
    EXPECT_EQ(toggle->property("label").toString(), c.toggle_text);
    EXPECT_EQ(toggle->property("variant").toString(), c.picking ? "accent" : "secondary");
    EXPECT_EQ(toggle->property("border_width").toDouble(), c.picking ? 0 : 1);
    EXPECT_EQ(clear->isEnabled(), c.clear_enabled);
    EXPECT_DOUBLE_EQ(clear->opacity(), c.clear_enabled ? 1.0 : 0.55);
    EXPECT_EQ(count->property("text").toString(), kl::ui::shape_count_text(c.count));
    EXPECT_EQ(a11y(count)->text(QAccessible::Name), kl::ui::shape_count_text(c.count));
    set_dark(false);
    EXPECT_EQ(argb(colour(count, "color")), c.count_light);
    set_dark(true);
    EXPECT_EQ(argb(colour(count, "color")), c.count_dark);
    // Packed left, 6 px apart, each button at its label width.
    EXPECT_EQ(toggle->x(), 0);
    EXPECT_EQ(clear->x(), toggle->width() + 6);
    EXPECT_EQ(count->x(), clear->x() + clear->width() + 6);
    EXPECT_EQ(toggle->height(), 32);
    QAccessibleInterface* clear_face = a11y(find_item(clear, "face"));
    EXPECT_EQ(clear_face->text(QAccessible::Name), "Clear");
    EXPECT_EQ(clear_face->state().disabled, !c.clear_enabled);

    // The actions go up; the bar changes nothing itself.
    click(toggle);
    click(toggle);
    click(clear);
    press_action(find_item(clear, "face"));
    EXPECT_EQ(log(), c.clear_enabled ? "ttcc" : "tt");
    EXPECT_EQ(toggle->property("label").toString(), c.toggle_text);
  }
}

// Tab from the strip to the toggle and, only while shapes are picked, to "Clear".
TEST_F(PanelsScopeChoiceTest, TabOrderSkipsADisabledClear) {
  for (const int count : {0, 3}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(load_panels(QStringLiteral("Item { ExportScopeChoice { objectName: 'choice'; width: 317;"
                                           "   current_index: 1; picked_count: %1 }"
                                           " PushButton { objectName: 'after'; y: 100; label: 'After' } }")
                                .arg(count),
                            400, 160));
    key(Qt::Key_Tab);
    EXPECT_TRUE(holds_focus(find("scope_strip")));
    key(Qt::Key_Tab);
    EXPECT_TRUE(holds_focus(find("pick_toggle")));
    key(Qt::Key_Tab);
    EXPECT_TRUE(holds_focus(find(count > 0 ? "clear_picks" : "after")));
  }
}

// Both ink rows on one window: the pick mode table of the two inks.
class PanelsInkRowsTest : public PanelsTest {
protected:
  QQuickItem* load_rows() {
    return load_panels(
        "Column { property QtObject mw: null\n"
        " InkScopeLink { id: white; main_window: mw; ink: 0 }\n"
        " InkScopeLink { id: gloss; main_window: mw; ink: 1 }\n"
        " ExportScopeChoice { objectName: 'white'; width: 317; link: mw; link_property: white.scope_property;"
        "   picked_count: white.picked_count; picking: white.picking;"
        "   onScope_changed: white.scope_changed(); onToggle_picking: white.toggle_picking();"
        "   onClear_picks: white.clear_picks() }\n"
        " ExportScopeChoice { objectName: 'gloss'; width: 317; link: mw; link_property: gloss.scope_property;"
        "   picked_count: gloss.picked_count; picking: gloss.picking;"
        "   onScope_changed: gloss.scope_changed(); onToggle_picking: gloss.toggle_picking();"
        "   onClear_picks: gloss.clear_picks() } }",
        400, 200);
  }
  QQuickItem* toggle_of(const char* row) { return find_item(find(row), "pick_toggle"); }
  QQuickItem* tab_of(const char* row, int i) { return find_items(find(row), "tab_fill")[i]; }
};

TEST_F(PanelsInkRowsTest, PickModeTable) {
  struct Step {
    const char* row;
    const char* action; // "toggle", "whole", "selected"
    int mode_before;
    int mode_after;
  };
  // Each step starts with both scopes on "Selected shapes" and the given mode.
  const Step steps[] = {
      {"white", "toggle", 0, 1}, {"white", "toggle", 1, 0}, {"white", "toggle", 2, 1},
      {"gloss", "toggle", 0, 2}, {"gloss", "toggle", 2, 0}, {"gloss", "toggle", 1, 2},
      // Back on the whole artwork: this ink stops picking, the other ink keeps it.
      {"white", "whole", 1, 0},  {"white", "whole", 2, 2},  {"gloss", "whole", 2, 0},
      {"gloss", "whole", 1, 1},  {"white", "selected", 1, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.row << " " << s.action << " from " << s.mode_before);
    mw_.set_ink_white_scope(1);
    mw_.set_ink_gloss_scope(1);
    mw_.set_ink_pick_mode(s.mode_before);
    ASSERT_TRUE(load_rows());
    QTest::qWait(30); // the column places the rows at its next polish
    mw_.clear();
    if (QString(s.action) == "toggle")
      click(toggle_of(s.row));
    else
      click(tab_of(s.row, QString(s.action) == "whole" ? 0 : 1));
    EXPECT_EQ(mw_.get_ink_pick_mode(), s.mode_after);
    // Every change ends with one refresh of the cut preview, after the writes.
    ASSERT_EQ(calls("on_refresh_cut_preview"), 1u);
    EXPECT_EQ(mw_.events().back().name, "on_refresh_cut_preview");
    // The toggles read the new state of both inks.
    const bool white_picks = s.mode_after == 1, gloss_picks = s.mode_after == 2;
    if (auto* t = toggle_of("white")) {
      EXPECT_EQ(t->property("label").toString(), white_picks ? "Done picking" : "Pick shapes");
    }
    if (auto* t = toggle_of("gloss")) {
      EXPECT_EQ(t->property("label").toString(), gloss_picks ? "Done picking" : "Pick shapes");
    }
  }
}

TEST_F(PanelsInkRowsTest, ScopeCountsAndClearGoThroughTheWindow) {
  ASSERT_TRUE(load_rows());
  EXPECT_EQ(made("pick_bar_cell"), nullptr);
  // Choosing "Selected shapes" writes the ink's own scope property.
  click(tab_of("gloss", 1));
  EXPECT_EQ(mw_.get_ink_gloss_scope(), 1);
  EXPECT_EQ(mw_.get_ink_white_scope(), 0);
  // The program's counts show in the bar; its scope change moves the choice.
  mw_.set_ink_gloss_picks(3);
  EXPECT_EQ(find_item(find("gloss"), "pick_count")->property("text").toString(), "3 shapes");
  mw_.set_ink_white_scope(1);
  ASSERT_TRUE(find_item(find("white"), "pick_count"));
  EXPECT_EQ(find_item(find("white"), "pick_count")->property("text").toString(), "No shapes picked");
  QTest::qWait(30); // the column moves the gloss row down at its next polish
  mw_.clear();
  click(find_item(find("gloss"), "clear_picks"));
  mw_.set_ink_white_picks(1);
  click(find_item(find("white"), "clear_picks"));
  // One call per ink with its own index, and nothing else.
  const auto cleared = mw_.calls("on_clear_ink_picks");
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[0].value(0).toInt(), 1);
  EXPECT_EQ(cleared[1].value(0).toInt(), 0);
  EXPECT_EQ(calls("on_refresh_cut_preview"), 0u);
}

} // namespace
