// The Smart Select panel's own rows on a recording window: the column's stacking
// (padding, gaps, the busy bar's place, the object area's height by the number of
// objects), the grid of object buttons with the selected one's look, the
// editing line, and the three mask options' value texts and edits.
#include "panels_test_support.h"

using namespace kl::ui::test;

namespace {

const char* const kPanel =
    "Item { property QtObject mw: null\n"
    " Loader { objectName: 'host_cell'; x: 14; y: 6; width: 291; active: mw !== null && mw.smart_select_active;"
    "  visible: active; sourceComponent: SmartSelectPanelHost { main_window: mw } } }";

// The column's children top to bottom (the busy bar only while the AI works).
const char* const kRows[] = {"smart_select_heading", "smart_select_status", "busy_cell",    "objects_heading",
                             "object_rows",          "action_row_1",        "object_choice", "action_row_2",
                             "fill_row",             "feather_row",         "cleanup_row",  "smart_select_hint",
                             "action_row_3"};

class SmartSelectPanelTest : public PanelsTest {
protected:
  QQuickItem* open(int objects, int selected = 0, bool busy = false) {
    QStringList names;
    for (int i = 0; i < objects; ++i)
      names << QStringLiteral("Object %1").arg(i + 1);
    mw_.set_smart_select_objects(kl::Rows::of_strings(names));
    mw_.set_smart_select_object_index(selected);
    mw_.set_smart_select_busy(busy);
    mw_.set_smart_select_active(true);
    QQuickItem* root = load_panels(kPanel, 360, 1000);
    set_dark(false);
    panel_ = find("smart_select_panel");
    return root && panel_ ? root : nullptr;
  }
  QPointF in_panel(const char* name) const { return find(name)->mapToItem(panel_, QPointF(0, 0)); }
  double bottom(const char* name) const { return in_panel(name).y() + find(name)->height(); }
  QString text(const char* name) const {
    QQuickItem* item = find(name);
    QQuickItem* value = item ? find_item(item, "value_text") : nullptr;
    return (value ? value : item)->property("text").toString();
  }
  QQuickItem* panel_ = nullptr;
};

} // namespace

// 10 px of padding, 8 px between neighbours, every row at its own height; the
// object area is ceil(n / 2) lines of 32 px and keeps both gaps when empty.
TEST_F(SmartSelectPanelTest, ColumnStacksItsRows) {
  struct Case {
    int objects;
    double area;
  };
  for (const Case c : {Case{0, 0}, Case{1, 32}, Case{2, 32}, Case{3, 64}, Case{4, 64}, Case{5, 96}}) {
    SCOPED_TRACE(c.objects);
    ASSERT_TRUE(open(c.objects));
    laid_out();
    EXPECT_DOUBLE_EQ(find("object_rows")->height(), c.area);
    EXPECT_DOUBLE_EQ(in_panel("smart_select_heading").y(), 10);
    double top = 10;
    for (const char* row : kRows) {
      if (std::string(row) == "busy_cell")
        continue;
      EXPECT_DOUBLE_EQ(in_panel(row).y(), top) << row;
      EXPECT_DOUBLE_EQ(in_panel(row).x(), 10) << row;
      EXPECT_DOUBLE_EQ(find(row)->width(), 271) << row;
      top += find(row)->height() + 8;
    }
    EXPECT_DOUBLE_EQ(panel_->height(), top - 8 + 10);
    EXPECT_DOUBLE_EQ(made("host_cell")->height(), panel_->height());
  }

  // The busy bar: under the status line, 271 x 3 px at x 10; 11 px more below it.
  ASSERT_TRUE(open(3));
  laid_out();
  const double idle_height = panel_->height();
  const double idle_row = in_panel("action_row_1").y();
  mw_.set_smart_select_busy(true);
  laid_out();
  QQuickItem* bar = made("busy_cell");
  ASSERT_TRUE(bar);
  EXPECT_DOUBLE_EQ(in_panel("busy_cell").y(), bottom("smart_select_status") + 8);
  EXPECT_DOUBLE_EQ(in_panel("busy_cell").x(), 10);
  EXPECT_DOUBLE_EQ(bar->width(), 271);
  EXPECT_DOUBLE_EQ(bar->height(), 3);
  EXPECT_DOUBLE_EQ(in_panel("objects_heading").y(), bottom("busy_cell") + 8);
  EXPECT_DOUBLE_EQ(in_panel("action_row_1").y(), idle_row + 11);
  EXPECT_DOUBLE_EQ(panel_->height(), idle_height + 11);
  mw_.set_smart_select_busy(false);
  laid_out();
  EXPECT_DOUBLE_EQ(panel_->height(), idle_height);
}

// Two 131.5 px buttons to a line, 28 px high and 32 px apart; the selected
// object's button is the accent one without a border and follows the window.
TEST_F(SmartSelectPanelTest, ObjectButtonsGrid) {
  ASSERT_TRUE(open(3, 1));
  laid_out();
  settle(150);
  const QList<QQuickItem*> buttons = find_items(find("object_rows"), "object_button");
  ASSERT_EQ(buttons.size(), 3);
  const QPointF places[] = {{0, 0}, {135.5, 0}, {0, 32}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buttons[i]->position(), places[i]);
    EXPECT_DOUBLE_EQ(buttons[i]->width(), 131.5);
    EXPECT_DOUBLE_EQ(buttons[i]->height(), 28);
    QQuickItem* face = find_item(buttons[i], "face");
    EXPECT_DOUBLE_EQ(border_width_of(face), i == 1 ? 0 : 1);
    EXPECT_EQ(argb(colour(buttons[i], "label_colour")), i == 1 ? "#ffffffff" : "#ff15171c");
    EXPECT_EQ(a11y(face)->role(), QAccessible::Button);
    EXPECT_EQ(a11y(face)->text(QAccessible::Name), QStringLiteral("Object %1").arg(i + 1));
  }
  EXPECT_EQ(argb(colour(find_item(buttons[1], "face"), "color")), "#ff5466ee");
  EXPECT_EQ(argb(border_of(find_item(buttons[0], "face"))), "#ffc5cad4");

  // Tab shows the 34 px ring 3 px around the first button; Return picks it, also
  // the selected one, by key, pointer and the default action alike.
  root_->forceActiveFocus();
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(buttons[0]));
  QQuickItem* ring = find_item(buttons[0], "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_DOUBLE_EQ(ring->height(), 34);
  EXPECT_DOUBLE_EQ(ring->width(), 131.5 + 6);
  key(Qt::Key_Return);
  key(Qt::Key_Return, Qt::ControlModifier);
  click(buttons[1]);
  press_action(find_item(buttons[2], "face"));
  const auto selected = mw_.calls(QStringLiteral("on_smart_select_object_selected"));
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0], QVariantList{0});
  EXPECT_EQ(selected[1], QVariantList{1});
  EXPECT_EQ(selected[2], QVariantList{2});

  mw_.set_smart_select_object_index(2);
  EXPECT_EQ(text("objects_heading"), QStringLiteral("Objects \u2014 editing Object 3"));
  EXPECT_EQ(argb(colour(find("objects_heading"), "color")), "#ff7a8091");
  EXPECT_EQ(find_items(find("object_rows"), "object_button").value(2)->property("variant").toString(), "primary");

  // A row without a text is still a 28 px button that picks its object.
  mw_.set_smart_select_objects(kl::Rows::of_strings({QStringLiteral("Object 1"), QString()}));
  QQuickItem* blank = find_items(find("object_rows"), "object_button").value(1);
  ASSERT_TRUE(blank);
  EXPECT_DOUBLE_EQ(blank->height(), 28);
  EXPECT_FALSE(find_item(blank, "label_cell")->property("active").toBool());
  click(blank);
  EXPECT_EQ(mw_.calls(QStringLiteral("on_smart_select_object_selected")).size(), 4u);
}

// The value texts follow the window's amounts; only the fill row's edits redraw
// the overlay, and the sliders write the amounts.
TEST_F(SmartSelectPanelTest, MaskOptionTextsAndEdits) {
  ASSERT_TRUE(open(1));
  struct Case {
    double fill, feather, cleanup;
    const char* fill_text;
    const char* feather_text;
    const char* cleanup_text;
  };
  const Case cases[] = {
      {0, 0, 30, "Off", "0 px", "30 px"},
      {0.001, 2.4, 12.49, "Off", "2 px", "12 px"},
      {0.002, 2.5, 0, "\u2264 0% of subject", "3 px", "0 px"},
      {0.25, 8, 4, "\u2264 0.25% of subject", "8 px", "4 px"},
      {1.234, 1, 1, "\u2264 1.23% of subject", "1 px", "1 px"},
      {2.999, 1, 1, "\u2264 3% of subject", "1 px", "1 px"},
  };
  for (const Case& c : cases) {
    mw_.set_ai_fill_pct(float(c.fill));
    mw_.set_ai_feather_px(float(c.feather));
    mw_.set_ai_cleanup_px(float(c.cleanup));
    EXPECT_EQ(text("fill_row"), QString::fromUtf8(c.fill_text)) << c.fill;
    EXPECT_EQ(text("feather_row"), QString::fromUtf8(c.feather_text)) << c.feather;
    EXPECT_EQ(text("cleanup_row"), QString::fromUtf8(c.cleanup_text)) << c.cleanup;
  }
  for (const auto& [row, maximum] : {std::pair{"fill_row", 3.0}, {"feather_row", 8.0}, {"cleanup_row", 30.0}}) {
    EXPECT_DOUBLE_EQ(find(row)->property("maximum").toDouble(), maximum) << row;
    EXPECT_FALSE(find_item(find(row), "pill_cell")->property("active").toBool()) << row;
  }
  EXPECT_EQ(calls("on_smart_select_overlay_toggled"), 0u);

  mw_.set_ai_fill_pct(0);
  mw_.set_ai_feather_px(0);
  find_item(find("fill_row"), "slider")->forceActiveFocus(Qt::TabFocusReason);
  key(Qt::Key_Right);
  EXPECT_FLOAT_EQ(mw_.get_ai_fill_pct(), 1);
  EXPECT_EQ(calls("on_smart_select_overlay_toggled"), 1u);
  find_item(find("feather_row"), "slider")->forceActiveFocus(Qt::TabFocusReason);
  key(Qt::Key_Right);
  EXPECT_FLOAT_EQ(mw_.get_ai_feather_px(), 1);
  EXPECT_EQ(calls("on_smart_select_overlay_toggled"), 1u);
}
