// Layout answers: the option column's stack, the box arithmetic behind it and
// the tab rows, and the shared width rules of the queue column, the sidebar and
// the Wizard panel.
#include "box_constraints.h"
#include "qml_harness.h"

#include <QTest>

using namespace kl::ui;
using namespace kl::ui::test;

namespace {

TEST(UiCommonBoxConstraintsTest, StackFormulas) {
  struct Case {
    const char* what;
    std::vector<Constraints> rows;
    Constraints want;
  };
  const Case cases[] = {
      {"none", {}, {0, 0, 0, 0}},
      {"switch and toggle", {{18, 18, kUnbounded, 0}, {32, 32, 32, 0}}, {64, 64, kUnbounded, 0}},
      // Preferred below its minimum counts as the minimum; above the maximum as the maximum.
      {"clamped preferred", {{20, 10, 40, 1}, {5, 50, 30, 2}, {32, 32, 32, 0}},
       {20 + 5 + 32 + 28, 20 + 30 + 32 + 28, 40 + 30 + 32 + 28, 3}},
      // A maximum below the minimum never undercuts the minimum.
      {"max below min", {{40, 40, 10, 0}}, {40, 40, 40, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Constraints got = stack(c.rows, 14);
    EXPECT_DOUBLE_EQ(got.minimum, c.want.minimum);
    EXPECT_DOUBLE_EQ(got.preferred, c.want.preferred);
    EXPECT_DOUBLE_EQ(got.maximum, c.want.maximum);
    EXPECT_EQ(got.stretch, c.want.stretch);
  }
}

TEST(UiCommonBoxConstraintsTest, RowAndShare) {
  // A tab row: padding 3 + 3, spacing 2.
  const std::vector<Constraints> tabs{{70, 70, kUnbounded, 1}, {90, 90, kUnbounded, 1}};
  const Constraints r = row(tabs, 2, 3, 3);
  EXPECT_DOUBLE_EQ(r.minimum, 70 + 90 + 6 + 2);
  EXPECT_DOUBLE_EQ(r.preferred, 70 + 90 + 6 + 2);
  EXPECT_EQ(r.stretch, 2);
  const Constraints empty = row({}, 2, 3, 3);
  EXPECT_DOUBLE_EQ(empty.minimum, 6);
  EXPECT_DOUBLE_EQ(empty.preferred, 6);
  EXPECT_EQ(empty.maximum, kUnbounded);
  EXPECT_EQ(empty.stretch, 0);

  struct Case {
    double total;
    std::vector<double> want;
  };
  const Case cases[] = {
      {328, {70 + 80, 90 + 80}}, // 160 left over, 80 each
      {168, {70, 90}},           // exactly the preferred
      {100, {70, 90}},           // too narrow: preferred widths stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(share(tabs, c.total, 2, 3, 3), c.want);
  }
  // Stretch 0 cells keep their width; the stretching one takes the rest.
  const std::vector<Constraints> mixed{{10, 10, kUnbounded, 0}, {10, 10, kUnbounded, 1}};
  EXPECT_EQ(share(mixed, 100, 0, 0, 0), (std::vector<double>{10, 90}));
}

class UiCommonLayoutTest : public QmlTest {};

// The Prepare step's column: the switch, optional notes, the toggle button.
const char* kColumn =
    "Item { property bool show_note: false; property bool show_button: false;"
    " OptionColumn { id: col; objectName: 'col'; width: 328;"
    "  CheckBox { objectName: 'switch'; text: 'Remove the background'; OptionRow.minimum_floor: 18 }"
    "  Loader { objectName: 'note_row'; active: show_note; visible: active;"
    "    sourceComponent: HintText { text: 'Click a shape in the preview to remove or restore it. "
    "The cut line follows the shapes that stay.' } }"
    "  Loader { active: show_button; visible: active; OptionRow.fixed_height: 32;"
    "    sourceComponent: PushButton { label: 'Remove selected shape' } }"
    "  PushButton { objectName: 'toggle'; label: 'More options'; OptionRow.fixed_height: 32 } } }";

TEST_F(UiCommonLayoutTest, OptionColumnStacksPresentRows) {
  ASSERT_TRUE(load(kColumn, 400, 400));
  QQuickItem* col = find("col");
  auto relayout = [&] { QMetaObject::invokeMethod(col, "relayout"); };
  relayout();
  const double sw = std::max(18.0, find("switch")->implicitHeight());
  EXPECT_EQ(col->property("present_rows").toInt(), 2);
  EXPECT_DOUBLE_EQ(col->property("minimum_height").toDouble(), sw + 14 + 32);
  EXPECT_DOUBLE_EQ(col->property("preferred_height").toDouble(), sw + 14 + 32);
  EXPECT_EQ(col->property("maximum_height").toDouble(), -1); // the switch is unbounded
  EXPECT_DOUBLE_EQ(find("toggle")->y(), sw + 14);

  // One more note adds its wrapped height plus exactly 14.
  root_->setProperty("show_note", true);
  relayout();
  QQuickItem* note = find("note_row");
  const double note_h = note->height();
  ASSERT_GT(note_h, 0);
  EXPECT_EQ(note->width(), 328);
  EXPECT_DOUBLE_EQ(col->property("minimum_height").toDouble(), sw + 14 + note_h + 14 + 32);
  EXPECT_DOUBLE_EQ(note->y(), sw + 14);
  EXPECT_DOUBLE_EQ(find("toggle")->y(), sw + 14 + note_h + 14);

  // Narrower: the note wraps to more lines and the minimum grows.
  col->setWidth(150);
  relayout();
  EXPECT_GT(note->height(), note_h);
  EXPECT_DOUBLE_EQ(col->property("minimum_height").toDouble(), sw + 14 + note->height() + 14 + 32);

  // A fixed row is exactly 32 and makes the maximum finite only when all are.
  root_->setProperty("show_note", false);
  root_->setProperty("show_button", true);
  relayout();
  EXPECT_EQ(col->property("present_rows").toInt(), 3);
  EXPECT_DOUBLE_EQ(col->property("minimum_height").toDouble(), sw + 14 + 32 + 14 + 32);

  // Hiding the note again leaves no gap behind.
  root_->setProperty("show_button", false);
  relayout();
  EXPECT_DOUBLE_EQ(col->property("minimum_height").toDouble(), sw + 14 + 32);
}

TEST_F(UiCommonLayoutTest, OptionColumnRelaysOutByItself) {
  ASSERT_TRUE(load(kColumn, 400, 400));
  QQuickItem* col = find("col");
  const double before = col->property("minimum_height").toDouble();
  root_->setProperty("show_note", true);
  // The next frame lays it out.
  QTRY_VERIFY(col->property("minimum_height").toDouble() > before + 14);
  EXPECT_DOUBLE_EQ(col->implicitHeight(), col->property("preferred_height").toDouble());
}

TEST_F(UiCommonLayoutTest, SharedWidthRules) {
  ASSERT_TRUE(load("Item { property real queue: SharedRules.queue_full_width(SharedRules.queue_column_width);"
                   " property real section: SharedRules.sidebar_content_width(SharedRules.sidebar_width);"
                   " property real inset: SharedRules.inset_row_width(300);"
                   " property real check: SharedRules.sidebar_control_width(SharedRules.sidebar_width);"
                   " property real note: SharedRules.note_width(SharedRules.panel_width);"
                   " property real dim: SharedRules.preview_opacity(false);"
                   " property real lit: SharedRules.preview_opacity(true);"
                   " property real row32: SharedRules.row32_minimum_width(12) }"));
  struct Case {
    const char* name;
    double want;
  };
  const Case cases[] = {{"queue", 268}, {"section", 319}, {"inset", 272}, {"check", 291},
                        {"note", 328},  {"dim", 0.55},    {"lit", 1.0},   {"row32", 32}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(root_->property(c.name).toDouble(), c.want) << c.name;
}

TEST_F(UiCommonLayoutTest, QueueActionButtonsFollowTheOptimiser) {
  ASSERT_TRUE(load("Item { property int loads: 0;"
                   " QtObject { id: panel; objectName: 'panel'; property bool nest_optimising: false }"
                   " Column { QueueActionButton { objectName: 'load'; panel: panel;"
                   "   label: 'Load sample job (replaces queue)'; onClicked: loads++ }"
                   "  QueueActionButton { objectName: 'long'; panel: panel;"
                   "   label: 'Add current design to production queue and keep editing the current design' }"
                   "  QueueActionButton { objectName: 'alone'; label: 'Add as a new design instead' } } }",
                   600, 200));
  QQuickItem* load_button = find("load");
  QObject* panel = root_->findChild<QObject*>("panel");
  EXPECT_EQ(load_button->width(), 268);
  // A label wider than 268 takes its own width.
  EXPECT_GT(find("long")->width(), 268);
  EXPECT_EQ(find("long")->width(), find("long")->implicitWidth());
  // Without a panel: enabled, own width.
  EXPECT_EQ(find("alone")->width(), find("alone")->implicitWidth());
  EXPECT_TRUE(find("alone")->isEnabled());

  panel->setProperty("nest_optimising", true);
  EXPECT_DOUBLE_EQ(load_button->opacity(), 0.55);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(100, 16));
  EXPECT_EQ(root_->property("loads").toInt(), 0);
  panel->setProperty("nest_optimising", false);
  EXPECT_DOUBLE_EQ(load_button->opacity(), 1.0);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(100, 16));
  EXPECT_EQ(root_->property("loads").toInt(), 1);
}

} // namespace
