// Advanced check rows: the linked setting is written before the row reports,
// and program-side changes show without a click.
#include "qml_harness.h"

#include <QTest>

using namespace kl::ui::test;

namespace {

class UiCommonCheckRowTest : public QmlTest {};

TEST_F(UiCommonCheckRowTest, ToggleWritesBeforeReportingAndFollowsProgram) {
  ASSERT_TRUE(load("Item { property var seen: [];"
                   " QtObject { id: mw; objectName: 'mw'; property bool cut_holes: false }"
                   " CheckRow { objectName: 'row'; x: 10; y: 10; width: SharedRules.sidebar_control_width(355);"
                   "   text: 'Include interior holes'; link: mw; link_property: 'cut_holes';"
                   "   onRow_toggled: seen = seen.concat([mw.cut_holes]) } }"));
  QQuickItem* row = find("row");
  QObject* mw = root_->findChild<QObject*>("mw");
  EXPECT_EQ(row->width(), 291);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(20, 10 + int(row->height() / 2)));
  EXPECT_TRUE(mw->property("cut_holes").toBool());
  EXPECT_EQ(root_->property("seen").toList(), QVariantList{true});

  // Keyboard toggle: Space on the focused row.
  row->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(view_.get(), Qt::Key_Space);
  EXPECT_FALSE(mw->property("cut_holes").toBool());
  EXPECT_EQ(root_->property("seen").toList(), (QVariantList{true, false}));

  // The program opens a document with holes on: shown, no report.
  mw->setProperty("cut_holes", true);
  EXPECT_TRUE(row->property("checked").toBool());
  mw->setProperty("cut_holes", false);
  EXPECT_FALSE(row->property("checked").toBool());
  EXPECT_EQ(root_->property("seen").toList().size(), 2);
}

} // namespace
