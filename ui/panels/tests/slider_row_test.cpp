// The slider row: its top-row layout with and without the pill, the rules of
// `automatic` and `edited` (a move clears it first, Auto acts only while enabled,
// host writes raise nothing), the colours by state and the pill's accessibility.
#include "panels_test_support.h"

using namespace kl::ui::test;

namespace {

class PanelsSliderRowTest : public PanelsTest {
protected:
  // `log` gets "A" or "m" per `edited`: what `automatic` read inside the handler.
  QQuickItem* load_row(const QString& props = {}) {
    return load_panels(QStringLiteral("Item { property string log: ''\n"
                                      " SliderRow { objectName: 'row'; x: 10; y: 10; width: 300; height: 44;"
                                      "   label: 'Colours'; value_text: '16'; minimum: 2; maximum: 64; value: 16;"
                                      "   onEdited: log += automatic ? 'A' : 'm'; %1 } }")
                           .arg(props));
  }
  QQuickItem* row() { return find("row"); }
  QQuickItem* pill() { return made("pill_cell"); }
  QString log() { return root_->property("log").toString(); }
};

TEST_F(PanelsSliderRowTest, TopRowLayoutWithAndWithoutPill) {
  ASSERT_TRUE(load_row());
  QQuickItem* value = find("value_text");
  QQuickItem* caption = find("caption");
  QQuickItem* slider = find("slider");
  ASSERT_TRUE(pill());
  EXPECT_EQ(find("pill_cell")->x(), 300 - 40);
  EXPECT_EQ(find("pill_cell")->y(), 1);
  EXPECT_EQ(pill()->width(), 40);
  EXPECT_EQ(pill()->height(), 20);
  // The value text ends 8 px before the pill; the caption takes the rest.
  EXPECT_EQ(value->x() + value->width(), 300 - 40 - 8);
  EXPECT_EQ(caption->x(), 0);
  EXPECT_EQ(caption->width(), value->x() - 8);
  EXPECT_EQ(caption->height(), 22);
  EXPECT_EQ(slider->y(), 24);
  EXPECT_EQ(slider->width(), 300);
  EXPECT_EQ(slider->height(), 20);
  const double with_pill = row()->property("minimum_width").toDouble();
  EXPECT_EQ(with_pill, std::ceil(caption->implicitWidth()) + 8 + value->width() + 48);

  row()->setProperty("show_auto", false);
  EXPECT_EQ(pill(), nullptr);
  EXPECT_EQ(value->x() + value->width(), 300);
  EXPECT_EQ(row()->property("minimum_width").toDouble(), with_pill - 48);
  // A taller row gives the slider the rest of its height.
  row()->setHeight(60);
  EXPECT_EQ(slider->height(), 36);
}

TEST_F(PanelsSliderRowTest, MoveClearsAutomaticBeforeEdited) {
  ASSERT_TRUE(load_row("automatic: true"));
  QQuickItem* slider = find("slider");
  // Keys of the focused slider move it by its step of 1.
  slider->forceActiveFocus(Qt::TabFocusReason);
  key(Qt::Key_Right);
  EXPECT_EQ(row()->property("value").toDouble(), 17);
  EXPECT_FALSE(row()->property("automatic").toBool());
  EXPECT_EQ(log(), "m");
  // At the upper end a further key changes nothing and raises nothing.
  row()->setProperty("value", 64);
  key(Qt::Key_Right);
  EXPECT_EQ(row()->property("value").toDouble(), 64);
  EXPECT_EQ(log(), "m");

  // A pointer drag: pressed on the handle, released further left.
  const QPoint from = at(slider, slider->width() - 10, 10);
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view_.get(), at(slider, 60, 10));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, at(slider, 60, 10));
  EXPECT_LT(row()->property("value").toDouble(), 64);
  EXPECT_GE(log().size(), 2);
  EXPECT_EQ(log().count('A'), 0);
}

TEST_F(PanelsSliderRowTest, HostWritesRaiseNothing) {
  ASSERT_TRUE(load_row());
  row()->setProperty("value", 30);
  row()->setProperty("minimum", 10);
  row()->setProperty("maximum", 40);
  row()->setProperty("label", "Detail");
  row()->setProperty("value_text", "30");
  row()->setProperty("automatic", true);
  row()->setProperty("automatic", false);
  EXPECT_EQ(find("slider")->property("value").toDouble(), 30);
  EXPECT_EQ(log(), "");
}

// Auto by click and by the accessible action, in every state of enabled/automatic.
TEST_F(PanelsSliderRowTest, AutoActsOnlyWhileEnabledAndNotAutomatic) {
  struct Case {
    bool enabled;
    bool automatic;
    bool acts;
  };
  const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    for (const bool by_action : {false, true}) {
      SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " automatic " << c.automatic
                                      << (by_action ? " action" : " click"));
      ASSERT_TRUE(load_row(QStringLiteral("enabled: %1; automatic: %2").arg(c.enabled ? "true" : "false", c.automatic ? "true" : "false")));
      if (by_action)
        press_action(pill());
      else
        click(pill());
      EXPECT_EQ(log(), c.acts ? "A" : "");
      EXPECT_EQ(row()->property("automatic").toBool(), c.automatic || c.acts);
      EXPECT_EQ(find("slider")->isEnabled(), c.enabled);
    }
  }
}

TEST_F(PanelsSliderRowTest, ColoursByState) {
  struct Case {
    bool dark;
    bool automatic;
    bool hovered;
    const char* value_text;
    const char* pill_fill;
    const char* pill_border;
    const char* pill_label;
  };
  const Case cases[] = {
      {false, true, false, "#ff7a8091", "#1a5466ee", "#665466ee", "#ff5466ee"},
      {true, true, false, "#ff6d7383", "#1f8091ff", "#668091ff", "#ff8091ff"},
      // While automatic, hovering changes nothing.
      {false, true, true, "#ff7a8091", "#1a5466ee", "#665466ee", "#ff5466ee"},
      {false, false, false, "#ff15171c", "#00000000", "#ffc5cad4", "#ff7a8091"},
      {true, false, false, "#ffeceef3", "#00000000", "#ff343944", "#ff6d7383"},
      {false, false, true, "#ff15171c", "#ffeceef2", "#ffc5cad4", "#ff7a8091"},
      {true, false, true, "#ffeceef3", "#ff22252d", "#ff343944", "#ff6d7383"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.dark ? "dark" : "light") << " automatic " << c.automatic
                                    << " hovered " << c.hovered);
    ASSERT_TRUE(load_row(QStringLiteral("automatic: %1").arg(c.automatic ? "true" : "false")));
    set_dark(c.dark);
    if (c.hovered)
      hover(pill());
    EXPECT_EQ(argb(colour(find("value_text"), "color")), c.value_text);
    EXPECT_EQ(argb(colour(pill(), "color")), c.pill_fill);
    EXPECT_EQ(argb(border_of(pill())), c.pill_border);
    EXPECT_EQ(argb(colour(find("pill_label"), "color")), c.pill_label);
    EXPECT_EQ(argb(colour(find("caption"), "color")), c.dark ? "#ffa7adbb" : "#ff4b5162");
  }
  // Disabling keeps the texts' colours.
  ASSERT_TRUE(load_row("enabled: false"));
  set_dark(false);
  EXPECT_EQ(argb(colour(find("value_text"), "color")), "#ff15171c");
  EXPECT_EQ(argb(colour(find("caption"), "color")), "#ff4b5162");
}

TEST_F(PanelsSliderRowTest, PillAccessibility) {
  ASSERT_TRUE(load_row());
  QAccessibleInterface* p = a11y(pill());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->role(), QAccessible::CheckBox);
  EXPECT_EQ(p->text(QAccessible::Name), "Automatic Colours");
  EXPECT_TRUE(p->state().checkable);
  EXPECT_FALSE(p->state().checked);
  EXPECT_FALSE(p->state().disabled);
  ASSERT_EQ(p->childCount(), 1);
  EXPECT_EQ(p->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(p->child(0)->text(QAccessible::Name), "Auto");
  press_action(pill());
  EXPECT_TRUE(p->state().checked);
  // Checked means it can no longer act: it reads disabled.
  EXPECT_TRUE(p->state().disabled);
  row()->setProperty("automatic", false);
  row()->setProperty("enabled", false);
  EXPECT_TRUE(p->state().disabled);
  row()->setProperty("label", "");
  EXPECT_EQ(p->text(QAccessible::Name), "Automatic ");

  QAccessibleInterface* caption = a11y(find("caption"));
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->role(), QAccessible::StaticText);
  EXPECT_EQ(caption->text(QAccessible::Name), "");
  EXPECT_EQ(a11y(find("value_text"))->text(QAccessible::Name), "16");
}

// Only the slider takes the keyboard focus; Tab passes the pill.
TEST_F(PanelsSliderRowTest, OnlyTheSliderTakesFocus) {
  ASSERT_TRUE(load_row());
  key(Qt::Key_Tab);
  EXPECT_TRUE(holds_focus(find("slider")));
  click(pill());
  EXPECT_TRUE(holds_focus(find("slider")));
}

// With a link, the row shows the linked properties and writes them before `edited`.
TEST_F(PanelsSliderRowTest, LinkedRowWritesBeforeEdited) {
  ASSERT_TRUE(load_panels(
      "Item { property real level: 20; property bool level_auto: true; property string log: ''\n"
      " SliderRow { objectName: 'row'; width: 300; height: 44; label: 'Level'; maximum: 50;"
      "   link: parent; link_property: 'level'; auto_link_property: 'level_auto';"
      "   onEdited: log += parent.level + (parent.level_auto ? 'A' : 'm') } }"));
  EXPECT_EQ(row()->property("value").toDouble(), 20);
  EXPECT_TRUE(row()->property("automatic").toBool());
  find("slider")->forceActiveFocus(Qt::TabFocusReason);
  key(Qt::Key_Left);
  EXPECT_EQ(log(), "19m");
  press_action(pill());
  EXPECT_EQ(log(), "19m19A");
  // The owner's change shows at once.
  root_->setProperty("level", 42);
  EXPECT_EQ(row()->property("value").toDouble(), 42);
  EXPECT_EQ(find("slider")->property("value").toDouble(), 42);
}

} // namespace
