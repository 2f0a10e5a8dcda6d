// The panel card's border by theme over the host's fill, and the backdrop choice:
// option placement, selection by click and by the accessible action, the linked
// setting, looks by state, and the swatches.
#include "panels_test_support.h"

using namespace kl::ui::test;

namespace {

class PanelsCardTest : public PanelsTest {};

TEST_F(PanelsCardTest, BorderFollowsThemeFillFollowsHost) {
  ASSERT_TRUE(load_panels("Item { PanelCard { objectName: 'plain'; x: 10; y: 10; width: 20; height: 20 }"
                          " PanelCard { objectName: 'red'; x: 40; y: 10; width: 20; height: 20;"
                          "   background: '#ffcc2200' } }"));
  for (const bool dark : {false, true}) {
    set_dark(dark);
    for (const char* name : {"plain", "red"}) {
      SCOPED_TRACE(std::string(name) + (dark ? " dark" : " light"));
      QQuickItem* card = find(name);
      EXPECT_EQ(argb(border_of(card)), dark ? "#22ffffff" : "#26000000");
      EXPECT_EQ(border_width_of(card), 1);
      EXPECT_EQ(card->property("radius").toDouble(), 5);
    }
    EXPECT_EQ(argb(colour(find("plain"), "color")), "#00000000");
    EXPECT_EQ(argb(colour(find("red"), "color")), "#ffcc2200");
  }
  // Only the border is drawn on an unset card: its middle is the window's black.
  settle(50);
  EXPECT_EQ(argb(pixel(20, 20)), "#ff000000");
  EXPECT_EQ(argb(pixel(50, 20)), "#ffcc2200");
}

class PanelsBackdropTest : public PanelsTest {
protected:
  QQuickItem* load_strip(int backdrop = 0) {
    mw_.set_backdrop(backdrop);
    return load_panels("Item { property QtObject mw: null\n"
                       " Loader { active: mw !== null; x: 10; y: 10\n"
                       "   sourceComponent: BackdropChoice { objectName: 'strip'; link: mw; link_property: 'backdrop' } } }");
  }
  QQuickItem* option(int r) { return find(QStringLiteral("backdrop_option_%1").arg(r)); }
};

TEST_F(PanelsBackdropTest, PlacementAndSwatches) {
  ASSERT_TRUE(load_strip());
  QQuickItem* strip = find("strip");
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->width(), 100);
  EXPECT_EQ(strip->height(), 34);
  EXPECT_EQ(strip->property("radius").toDouble(), 9);
  const int xs[] = {4, 34, 64};
  const char* labels[] = {"Checkered backdrop", "White backdrop", "Black backdrop"};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(option(r)->x(), xs[r]);
    EXPECT_EQ(option(r)->y(), 4);
    EXPECT_EQ(option(r)->width(), 26);
    EXPECT_EQ(option(r)->height(), 26);
    EXPECT_EQ(a11y(option(r))->text(QAccessible::Name), labels[r]);
    EXPECT_EQ(a11y(option(r))->role(), QAccessible::PageTab);
    // Only the black swatch has a border; only the checkered one has the squares.
    QQuickItem* swatch = find_item(option(r), "swatch");
    EXPECT_EQ(border_width_of(swatch), r == 2 ? 1 : 0);
    EXPECT_EQ(find_item(option(r), "checker_top_left") != nullptr, r == 0);
  }
  // Pixels of the swatches: the checker's quarters, white, black inside its border.
  settle(50);
  const QPoint o = strip->mapToScene(QPointF(0, 0)).toPoint();
  EXPECT_EQ(argb(pixel(o.x() + 4 + 6 + 3, o.y() + 4 + 6 + 3)), "#ffb9bdc6");
  EXPECT_EQ(argb(pixel(o.x() + 4 + 6 + 10, o.y() + 4 + 6 + 3)), "#ffe9eaee");
  EXPECT_EQ(argb(pixel(o.x() + 4 + 6 + 10, o.y() + 4 + 6 + 10)), "#ffb9bdc6");
  EXPECT_EQ(argb(pixel(o.x() + 34 + 13, o.y() + 4 + 13)), "#ffffffff");
  EXPECT_EQ(argb(pixel(o.x() + 64 + 13, o.y() + 4 + 13)), "#ff000000");
}

TEST_F(PanelsBackdropTest, ChoosingWritesTheSettingAndMovesTheSelection) {
  ASSERT_TRUE(load_strip());
  auto checked = [&](int r) { return a11y(option(r))->state().checked; };
  EXPECT_TRUE(checked(0));
  EXPECT_FALSE(checked(1));
  EXPECT_EQ(border_width_of(option(0)), 1.5);
  EXPECT_EQ(border_width_of(option(1)), 1);

  click(option(1));
  EXPECT_EQ(mw_.get_backdrop(), 1);
  EXPECT_TRUE(checked(1));
  EXPECT_FALSE(checked(0));
  EXPECT_EQ(border_width_of(option(1)), 1.5);
  EXPECT_EQ(border_width_of(option(0)), 1);

  // The chosen option again: the same value, no further write.
  mw_.clear();
  click(option(1));
  EXPECT_EQ(mw_.writes("backdrop").size(), 0);

  press_action(option(2));
  EXPECT_EQ(mw_.get_backdrop(), 2);
  // The program's own change shows at once.
  mw_.set_backdrop(0);
  EXPECT_TRUE(checked(0));
  // A value outside 0..2 selects nothing.
  mw_.set_backdrop(7);
  for (int r = 0; r < 3; ++r)
    EXPECT_FALSE(checked(r)) << r;
}

TEST_F(PanelsBackdropTest, BordersByStateAndTheme) {
  struct Case {
    bool dark;
    int hovered; // option under the pointer, -1 none
    const char* chosen;
    const char* hovered_other;
    const char* rest;
  };
  const Case cases[] = {
      {false, -1, "#ff5466ee", "#ffdde0e7", "#ffdde0e7"},
      {true, -1, "#ff8091ff", "#ff23262e", "#ff23262e"},
      {false, 1, "#ff5466ee", "#ffc5cad4", "#ffdde0e7"},
      {true, 1, "#ff8091ff", "#ff343944", "#ff23262e"},
      // Hovering the chosen option keeps the accent.
      {false, 0, "#ff5466ee", "#ffdde0e7", "#ffdde0e7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.dark ? "dark" : "light") << " hover " << c.hovered);
    ASSERT_TRUE(load_strip());
    set_dark(c.dark);
    if (c.hovered >= 0)
      hover(option(c.hovered));
    EXPECT_EQ(argb(border_of(option(0))), c.chosen);
    EXPECT_EQ(argb(border_of(option(1))), c.hovered_other);
    EXPECT_EQ(argb(border_of(option(2))), c.rest);
    EXPECT_EQ(argb(colour(option(1), "color")), c.dark ? "#ff1b1e24" : "#fff6f7f9");
    EXPECT_EQ(argb(colour(find("strip"), "color")), c.dark ? "#ff0b0c0f" : "#fff3f4f7");
    EXPECT_EQ(argb(border_of(find_item(option(2), "swatch"))), c.dark ? "#ff343944" : "#ffc5cad4");
  }
}

TEST_F(PanelsBackdropTest, NoKeyboardFocus) {
  ASSERT_TRUE(load_strip());
  key(Qt::Key_Tab);
  click(option(2));
  EXPECT_EQ(view_->activeFocusItem() == nullptr || !holds_focus(find("strip")), true);
  EXPECT_FALSE(a11y(option(0))->state().focusable);
}

} // namespace
