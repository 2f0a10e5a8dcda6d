// A scrolled column with FocusInView: the control that Tab or Shift+Tab focuses is
// scrolled into view whole; a control the pointer focuses stays where it is.
#include "qml_harness.h"

#include <QTest>

using namespace kl::ui::test;

namespace {

class UiCommonFocusInViewTest : public QmlTest {
protected:
  // Ten rows 60 apart from y 10 in a 200-high column: check boxes, with a push button every third row.
  void SetUp() override {
    QmlTest::SetUp();
    ASSERT_TRUE(load("Flickable { id: f; objectName: 'flick'; width: 300; height: 200; clip: true;"
                     " contentWidth: 300; contentHeight: 610;"
                     " property FocusInView follower: FocusInView { flickable: f }"
                     " Repeater { model: 10; delegate: Loader { y: 10 + index * 60; width: 280; height: 40;"
                     "   sourceComponent: index % 3 === 2 ? button : box;"
                     "   property int row: index } }"
                     " Component { id: box; CheckRow { objectName: 'row' + parent.row; text: 'Row ' + parent.row } }"
                     " Component { id: button; PushButton { objectName: 'row' + parent.row; label: 'Row ' + parent.row;"
                     "   width: 200; height: 32 } } }",
                     300, 200));
    flick_ = root_;
  }
  double content_y() const { return flick_->property("contentY").toDouble(); }
  // The row's top and bottom in the view, 0 to 200 when it shows whole.
  std::pair<double, double> shown_at(const QString& name) const {
    QQuickItem* row = find_item(flick_, name);
    const QRectF box = row->mapRectToItem(flick_, QRectF(0, 0, row->width(), row->height()));
    return {box.top(), box.bottom()};
  }
  QQuickItem* flick_ = nullptr;
};

TEST_F(UiCommonFocusInViewTest, TabAndShiftTabScrollTheFocusedControlIntoView) {
  find_item(flick_, "row0")->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_EQ(content_y(), 0);
  // Down to the last row and back up: each focused row shows whole, 8 px in.
  for (const auto& [key, from, to] : {std::tuple{Qt::Key_Tab, 1, 9}, std::tuple{Qt::Key_Backtab, 8, 0}}) {
    for (int i = from; from < to ? i <= to : i >= to; i += from < to ? 1 : -1) {
      QTest::keyClick(view_.get(), key);
      const QString name = QStringLiteral("row%1").arg(i);
      QQuickItem* focused = view_->activeFocusItem();
      ASSERT_NE(focused, nullptr);
      EXPECT_TRUE(focused == find_item(flick_, name) || find_item(flick_, name)->isAncestorOf(focused))
          << "Tab did not reach " << name.toStdString();
      const auto [top, bottom] = shown_at(name);
      EXPECT_GE(top, 8 - 0.5) << name.toStdString();
      EXPECT_LE(bottom, 200 - 8 + 0.5) << name.toStdString();
    }
  }
}

TEST_F(UiCommonFocusInViewTest, APointerPressLeavesTheColumnWhereItIs) {
  // Row 3 (a check box) lies from 190 to 230: its upper part shows. A press on it
  // focuses it; the column must not move under the pointer.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(20, 195));
  EXPECT_TRUE(find_item(flick_, "row3")->hasActiveFocus());
  EXPECT_EQ(content_y(), 0);
  EXPECT_TRUE(find_item(flick_, "row3")->property("checked").toBool());
}

} // namespace
