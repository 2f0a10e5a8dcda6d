// The indeterminate progress bar: position from the shared clock, phase shared
// by all bars, the clock runs only while a bar exists, and the 3 px row.
#include "qml_harness.h"

#include <QTest>

using namespace kl::ui::test;

namespace {

class UiCommonProgressTest : public QmlTest {};

TEST_F(UiCommonProgressTest, SegmentPositionAtClockTimes) {
  // A clock of our own, set by hand.
  ASSERT_TRUE(load("Item { QtObject { id: fake; objectName: 'clock'; property real time: 0 }"
                   " IndeterminateProgressBar { objectName: 'bar'; width: 200; height: 3; clock: fake } }"));
  QObject* clock = root_->findChild<QObject*>("clock");
  QQuickItem* segment = find("segment");
  struct Case {
    double t;
    double x_over_w;
  };
  const Case cases[] = {{0, -0.38}, {850, 0.31}, {1700, -0.38}, {3400, -0.38}, {425, -0.035},
                        {1699.999, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    clock->setProperty("time", c.t);
    EXPECT_NEAR(segment->x(), c.x_over_w * 200, 0.01);
    EXPECT_NEAR(segment->width(), 76, 1e-9);
  }
}

TEST_F(UiCommonProgressTest, SharedClockPhaseAndLifetime) {
  ASSERT_TRUE(load("Item { property bool busy: true;"
                   " Loader { active: busy; sourceComponent: IndeterminateProgressBar { objectName: 'a'; width: 100 } }"
                   " Loader { y: 10; active: busy; sourceComponent: IndeterminateProgressBar { objectName: 'b'; width: 100 } } }"));
  QObject* clock = singleton("UiClock");
  EXPECT_EQ(clock->property("listeners").toInt(), 2);
  // Running on the animation driver: time moves on its own.
  const double t0 = clock->property("time").toDouble();
  QTest::qWait(60);
  EXPECT_GT(clock->property("time").toDouble(), t0);
  // Same width, same clock: same place.
  EXPECT_EQ(find_item(root_, "a") ? find_item(find("a"), "segment")->x() : -1,
            find_item(find("b"), "segment")->x());

  clock->setProperty("manual", true);
  clock->setProperty("time", 850.0);
  EXPECT_NEAR(find_item(find("a"), "segment")->x(), 31, 1e-9);

  root_->setProperty("busy", false);
  QCoreApplication::processEvents();
  EXPECT_EQ(clock->property("listeners").toInt(), 0);
}

// Where the track cuts the segment, the gradient keeps its place along the
// segment: the track's first pixel shows the colour of the segment's 0.6 point,
// and nothing is drawn outside the track.
TEST_F(UiCommonProgressTest, CutSegmentKeepsItsGradient) {
  ASSERT_TRUE(load("Item { QtObject { id: fake; objectName: 'clock'; property real time: 0 }"
                   " IndeterminateProgressBar { objectName: 'bar'; x: 10; y: 10; width: 200; clock: fake } }"));
  const double w = 200, seg = 0.38 * w;
  root_->findChild<QObject*>("clock")->setProperty("time", (-0.6 * seg + seg) / (w + seg) * 1700);
  settle(50);
  const QImage image = grab();
  // 0.6 lies between the stops 0.45 (#8091ff) and 0.70 (#a173ff), 60 % of the way.
  const QColor first = image.pixelColor(10, 11);
  EXPECT_NEAR(first.red(), 0x80 + (0xa1 - 0x80) * 0.6, 4) << argb(first);
  EXPECT_NEAR(first.green(), 0x91 + (0x73 - 0x91) * 0.6, 4) << argb(first);
  EXPECT_EQ(first.blue(), 255);
  EXPECT_EQ(argb(image.pixelColor(9, 11)), "#ff000000");
}

TEST_F(UiCommonProgressTest, ColoursAndZeroWidth) {
  ASSERT_TRUE(load("Item { IndeterminateProgressBar { objectName: 'bar'; width: 0 } }"));
  QQuickItem* bar = find("bar");
  EXPECT_EQ(bar->height(), 3);
  EXPECT_FALSE(find_item(bar, "segment")->isVisible());
  set_dark(false);
  EXPECT_EQ(argb(bar->property("color").value<QColor>()), "#ffeceef2");
  set_dark(true);
  EXPECT_EQ(argb(bar->property("color").value<QColor>()), "#ff22252d");
}

TEST_F(UiCommonProgressTest, ProgressRowIsThreePixelsAndStretches) {
  ASSERT_TRUE(load("ColumnLayout { width: 300; spacing: 0;"
                   " Rectangle { Layout.preferredHeight: 10; Layout.fillWidth: true }"
                   " ProgressRow { objectName: 'row'; busy: true }"
                   " Rectangle { Layout.fillHeight: true; Layout.preferredHeight: 10; Layout.fillWidth: true } }"));
  root_->setHeight(200);
  QCoreApplication::processEvents();
  QQuickItem* row = find("row");
  EXPECT_EQ(row->height(), 3);
  EXPECT_EQ(row->width(), 300);
  auto* bar = row->childItems().front()->childItems().value(0);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->width(), 300);
  row->setProperty("busy", false);
  EXPECT_EQ(row->childItems().front()->childItems().size(), 0);
}

} // namespace
