// The segmented choice: selection by click, arrows and accessibility, in that
// order (write, then call back), arrows that stop at the ends, equal shares of
// the leftover width, the focus border, and the disabled control.
#include "qml_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

using namespace kl::ui::test;

namespace {

class UiCommonSegmentedChoiceTest : public QmlTest {
protected:
  // A choice linked to a setting object; each report records the setting's value
  // as the handler saw it.
  QQuickItem* load_linked(const QString& extra = {}) {
    // The handler stores the reported index together with the setting as it stands at that moment,
    // which exposes the order: a report sent before the write would give [1, 0] instead of [1, 1].
    // reports is reassigned through concat, since changing the array in place would not signal the
    // property. parent_keys counts modifier presses too.
    return load(QStringLiteral(
                    "Item { id: top; property var reports: []; property int parent_keys: 0;"
                    " Keys.onPressed: (e) => { parent_keys++ }"
                    " QtObject { id: settings; objectName: 'settings'; property int cut_mode: 0 }"
                    " SegmentedChoice { objectName: 'choice'; x: 10; y: 10; track_width: 328;"
                    "   options: ['Each shape', 'Outer outline']; link: settings; link_property: 'cut_mode';"
                    "   onOption_chosen: (i) => { top.reports = top.reports.concat([[i, settings.cut_mode]]) } %1 } }")
                    .arg(extra));
  }
  QObject* settings() { return root_->findChild<QObject*>("settings"); }
  QQuickItem* choice() { return find("choice"); }
  QList<QQuickItem*> tabs() {
    QList<QQuickItem*> out;
    for (auto* fill : find_items(choice(), "tab_fill"))
      out.push_back(fill);
    // The fill sits inside the item that is placed along the track, so its own x says nothing
    // about the order; the parent's x does. Tests rely on index 0 being the left tab.
    std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->parentItem()->x() < b->parentItem()->x();
    });
    return out;
  }
  QVariantList reports() { return root_->property("reports").toList(); }
  QVariantList report(int i, int seen) { return {i, seen}; }
  // The point is halfway across the tab and 14 px down, half of its 28 px height.
  void click_tab(int index) {
    QQuickItem* t = tabs()[index];
    QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                      t->mapToScene(QPointF(t->width() / 2, 14)).toPoint());
  }
};

TEST_F(UiCommonSegmentedChoiceTest, ClickWritesThenReportsAlsoForCurrentTab) {
  ASSERT_TRUE(load_linked());
  click_tab(1);
  EXPECT_EQ(choice()->property("current_index").toInt(), 1);
  EXPECT_EQ(settings()->property("cut_mode").toInt(), 1);
  click_tab(1);
  // Both reports saw the setting already written.
  ASSERT_EQ(reports().size(), 2);
  EXPECT_EQ(reports()[0].toList(), report(1, 1));
  EXPECT_EQ(reports()[1].toList(), report(1, 1));
  // A click gives no focus: the border stays the plain one.
  EXPECT_FALSE(choice()->property("focused").toBool());
}

TEST_F(UiCommonSegmentedChoiceTest, ArrowsStopAtEndsAndPassOn) {
  ASSERT_TRUE(load_linked());
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  ASSERT_TRUE(choice()->property("focused").toBool());
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int index_after;
    bool passed_on;
  };
  // Starting at index 0, Left has nowhere to go and passes on, Right moves to 1, and a second
  // Right passes on at that end. Control and Shift do not stop the arrows from moving. A key is
  // taken exactly when it moves the selection, and then it sends one report.
  const Step steps[] = {
      {Qt::Key_Left, Qt::NoModifier, 0, true},        {Qt::Key_Right, Qt::NoModifier, 1, false},
      {Qt::Key_Right, Qt::NoModifier, 1, true},       {Qt::Key_Left, Qt::ControlModifier, 0, false},
      {Qt::Key_Right, Qt::ShiftModifier, 1, false},   {Qt::Key_Up, Qt::NoModifier, 1, true},
      {Qt::Key_Space, Qt::NoModifier, 1, true},
  };
  int expected_reports = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(QKeySequence(s.key | s.mods).toString().toStdString());
    const int keys_before = root_->property("parent_keys").toInt();
    QTest::keyClick(view_.get(), s.key, s.mods);
    EXPECT_EQ(choice()->property("current_index").toInt(), s.index_after);
    EXPECT_EQ(settings()->property("cut_mode").toInt(), s.index_after);
    if (!s.passed_on)
      ++expected_reports;
    EXPECT_EQ(reports().size(), expected_reports);
    // Modifier key presses reach the parent too; count only the key itself.
    const int modifier_presses = s.mods == Qt::NoModifier ? 0 : 1;
    EXPECT_EQ(root_->property("parent_keys").toInt() - keys_before - modifier_presses,
              s.passed_on ? 1 : 0);
  }
}

TEST_F(UiCommonSegmentedChoiceTest, ProgramChangesShowWithoutReport) {
  ASSERT_TRUE(load_linked());
  click_tab(1);
  // The setting is written from outside: the index must follow through the link, but the handler
  // stays silent, so the single report at the end is the click's.
  settings()->setProperty("cut_mode", 0);
  EXPECT_EQ(choice()->property("current_index").toInt(), 0);
  settings()->setProperty("cut_mode", 1);
  EXPECT_EQ(choice()->property("current_index").toInt(), 1);
  EXPECT_EQ(reports().size(), 1);
}

TEST_F(UiCommonSegmentedChoiceTest, TabsShareLeftoverEqually) {
  ASSERT_TRUE(load_linked());
  for (double width : {328.0, 291.0, 400.0}) {
    SCOPED_TRACE(width);
    choice()->setWidth(width);
    const auto t = tabs();
    ASSERT_EQ(t.size(), 2);
    const auto widths = choice()->property("label_widths").toList();
    // 3 px at both ends and 2 px between the tabs are fixed. At width 328 that leaves 320 for the
    // tabs: with labels of 90 and 110 px, 120 px are left over, so the tabs get 150 and 170, and
    // the second ends at 3 + 150 + 2 + 170 = 325, which is 328 - 3.
    const double left = width - 3 - 3 - 2 - widths[0].toDouble() - widths[1].toDouble();
    EXPECT_DOUBLE_EQ(t[0]->width(), widths[0].toDouble() + left / 2);
    EXPECT_DOUBLE_EQ(t[1]->width(), widths[1].toDouble() + left / 2);
    EXPECT_EQ(t[0]->parentItem()->x(), 3);
    EXPECT_DOUBLE_EQ(t[1]->parentItem()->x(), 3 + t[0]->width() + 2);
    EXPECT_DOUBLE_EQ(t[1]->parentItem()->x() + t[1]->width(), width - 3);
    EXPECT_EQ(t[0]->parentItem()->y(), 3);
    EXPECT_EQ(t[0]->height(), 28);
  }
}

TEST_F(UiCommonSegmentedChoiceTest, CurrentTabLookAndFocusBorder) {
  ASSERT_TRUE(load_linked());
  set_dark(false);
  settle();
  const auto t = tabs();
  auto label_of = [](QQuickItem* fill) { return find_item(fill, "tab_label"); };
  EXPECT_EQ(argb(t[0]->property("color").value<QColor>()), "#ffe2e5eb");
  EXPECT_EQ(argb(t[1]->property("color").value<QColor>()), "#00000000");
  EXPECT_EQ(label_of(t[0])->property("font").value<QFont>().weight(), 600);
  EXPECT_EQ(label_of(t[1])->property("font").value<QFont>().weight(), 500);
  EXPECT_EQ(argb(label_of(t[0])->property("color").value<QColor>()), "#ff15171c");
  EXPECT_EQ(argb(label_of(t[1])->property("color").value<QColor>()), "#ff4b5162");

  auto* track = choice()->findChild<QQuickItem*>("track");
  auto border = [&] { return argb(track->property("border").value<QObject*>()->property("color").value<QColor>()); };
  EXPECT_EQ(border(), "#ffdde0e7");
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  EXPECT_EQ(border(), "#ff5466ee");
  set_dark(true);
  EXPECT_EQ(border(), "#ff8091ff");
  // Drawn: the border pixel at the top edge, halfway along.
  settle();
  // The track starts at (10, 10) and is 328 wide, so x = 10 + 164 is its middle and y = 10 its top
  // row.
  EXPECT_EQ(argb(pixel(10 + 164, 10)), "#ff8091ff");

  // Hovering the other tab fades in the 4 % wash.
  QTest::mouseMove(view_.get(), QPoint(390, 190));
  // The pointer was parked away from the choice first, so this move enters the tab. Alpha 0a is 10
  // of 255, about 4 %, and the wash is white because the dark theme is on.
  QTest::mouseMove(view_.get(), t[1]->mapToScene(QPointF(20, 14)).toPoint());
  settle();
  EXPECT_EQ(argb(t[1]->property("color").value<QColor>()), "#0affffff");
}

TEST_F(UiCommonSegmentedChoiceTest, AccessibleTabs) {
  ASSERT_TRUE(load_linked());
  const auto t = tabs();
  QAccessibleInterface* second = QAccessible::queryAccessibleInterface(t[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->role(), QAccessible::PageTab);
  EXPECT_EQ(second->text(QAccessible::Name), "Outer outline");
  EXPECT_TRUE(second->state().checkable);
  EXPECT_FALSE(second->state().checked);
  EXPECT_FALSE(second->state().disabled);
  // The accessible action ends like a click: the setting is written and one report is sent.
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(settings()->property("cut_mode").toInt(), 1);
  EXPECT_TRUE(second->state().checked);
  ASSERT_EQ(reports().size(), 1);
  // The label inside is a text of its own.
  ASSERT_EQ(second->childCount(), 1);
  EXPECT_EQ(second->child(0)->role(), QAccessible::StaticText);

  // The box is no element: while it has the keyboard, the chosen tab is heard focused
  // and the focus follows the arrow keys.
  QAccessibleInterface* first = QAccessible::queryAccessibleInterface(t[0]);
  EXPECT_FALSE(first->state().focused || second->state().focused);
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  ASSERT_TRUE(choice()->property("focused").toBool());
  // The action above chose the second tab, so that is the one heard focused once Tab gives the
  // choice the keyboard.
  EXPECT_TRUE(second->state().focused);
  EXPECT_FALSE(first->state().focused);
  QTest::keyClick(view_.get(), Qt::Key_Left);
  EXPECT_TRUE(first->state().focused);
  EXPECT_FALSE(second->state().focused);
}

TEST_F(UiCommonSegmentedChoiceTest, DisabledControlIgnoresEverything) {
  ASSERT_TRUE(load_linked("enabled: false"));
  EXPECT_DOUBLE_EQ(choice()->opacity(), 0.5);
  // Click, arrow and accessible action are tried in turn before the checks at the end: one that
  // got through would set cut_mode to 1 and leave an entry in reports.
  click_tab(1);
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  EXPECT_FALSE(choice()->property("focused").toBool());
  QTest::keyClick(view_.get(), Qt::Key_Right);
  QAccessibleInterface* second = QAccessible::queryAccessibleInterface(tabs()[1]);
  EXPECT_TRUE(second->state().disabled);
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(settings()->property("cut_mode").toInt(), 0);
  EXPECT_TRUE(reports().isEmpty());
  // The selection still shows.
  EXPECT_EQ(argb(tabs()[0]->property("color").value<QColor>()), "#ff2b2f39");
}

// The one-way instance: the index comes from a bound flag, the handler sets it.
TEST_F(UiCommonSegmentedChoiceTest, OneWayBindingSurvivesSelections) {
  ASSERT_TRUE(load("Item { property bool native_eps: false;"
                   " SegmentedChoice { id: c; objectName: 'choice'; options: ['Ghostscript', 'Native EPS'];"
                   "   Binding on current_index { value: native_eps ? 1 : 0 }"
                   "   onOption_chosen: (i) => { native_eps = (i === 1) } } }"));
  click_tab(1);
  EXPECT_TRUE(root_->property("native_eps").toBool());
  // The click has already moved current_index to 1. Had that selection cut the binding, the index
  // would stay at 1 when the flag falls back to false.
  root_->setProperty("native_eps", false);
  EXPECT_EQ(choice()->property("current_index").toInt(), 0);
}

} // namespace
