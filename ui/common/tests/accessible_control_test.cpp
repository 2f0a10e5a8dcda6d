// What assistive technology is told about the toolkit's fields, spin boxes and
// drop-downs and about texts (role, name, value, disabled and focus states), and how
// the millimetre slider moves: continuously under the pointer, by its key step under
// the keys and the accessible actions.
#include "qml_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

using namespace kl::ui::test;

namespace {

class UiCommonAccessibleControlTest : public QmlTest {
protected:
  // Whether `done` holds within a few seconds (a popup opens with a transition).
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 250 && !done(); ++i)
      QTest::qWait(20);
    return done();
  }
  QAccessibleInterface* a11y(const char* name) { return QAccessible::queryAccessibleInterface(find(name)); }
};

TEST_F(UiCommonAccessibleControlTest, FieldsSpinBoxesDropDownsAndTextsSayWhatTheyAreAndWhetherTheyWork) {
  ASSERT_TRUE(load(R"(Column {
      property bool on: true
      TextField { objectName: 'field'; width: 120; text: '500'; placeholderText: 'Width'; enabled: parent.on
                  Accessible.name: 'Nominal roll width (mm)' }
      SpinBox { objectName: 'spin'; from: 1; to: 150; value: 3; editable: true; enabled: parent.on
                Accessible.name: 'Copies' }
      ComboBox { objectName: 'choice'; model: ['PDF', 'EPS']; enabled: parent.on; Accessible.name: 'Format' }
      Text { objectName: 'caption'; text: 'Cut line offset'; Accessible.role: Accessible.StaticText }
      CheckBox { objectName: 'box'; text: 'Allow quarter turns'; checked: true; enabled: parent.on
                 Accessible.role: Accessible.CheckBox; Accessible.name: text
                 property int toggles: 0; onToggled: toggles++ }
    })",
                   400, 300));
  struct Case {
    const char* item;
    QAccessible::Role role;
    const char* name;
    const char* value;
    bool follows_enabled; // a text has no enabled state of its own
  };
  for (const bool on : {true, false}) {
    root_->setProperty("on", on);
    for (const Case& c : {Case{"field", QAccessible::EditableText, "Nominal roll width (mm)", "500", true},
                          Case{"spin", QAccessible::SpinBox, "Copies", "3", true},
                          Case{"choice", QAccessible::ComboBox, "Format", "PDF", true},
                          Case{"caption", QAccessible::StaticText, "Cut line offset", "", false},
                          Case{"box", QAccessible::CheckBox, "Allow quarter turns", "", true}}) {
      SCOPED_TRACE(std::string(c.item) + (on ? " enabled" : " disabled"));
      QAccessibleInterface* a = a11y(c.item);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->role(), c.role);
      EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
      EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.value);
      EXPECT_EQ(a->state().disabled, c.follows_enabled && !on);
      // Only a working control takes the focus; a text never does.
      EXPECT_EQ(a->state().focusable, c.follows_enabled && on);
      if (!c.follows_enabled) {
        EXPECT_TRUE(a->state().readOnly);
        EXPECT_TRUE(!a->actionInterface() || a->actionInterface()->actionNames().isEmpty());
      }
    }
  }
  root_->setProperty("on", true);
  // The field's text is read through the text interface, its placeholder as its description.
  QAccessibleInterface* field = a11y("field");
  ASSERT_TRUE(field->textInterface());
  EXPECT_EQ(field->textInterface()->text(0, field->textInterface()->characterCount()), "500");
  EXPECT_EQ(field->text(QAccessible::Description), "Width");
  // Text replaced by assistive technology is an edit of the user's.
  QSignalSpy edited(find("field"), SIGNAL(textEdited()));
  ASSERT_TRUE(field->editableTextInterface());
  field->editableTextInterface()->replaceText(0, 3, QStringLiteral("762"));
  EXPECT_EQ(find("field")->property("text").toString(), "762");
  EXPECT_EQ(edited.count(), 1);

  // The spin box's value, range and steps; an increment is a change of the user's.
  QAccessibleInterface* spin = a11y("spin");
  ASSERT_TRUE(spin->valueInterface());
  EXPECT_EQ(spin->valueInterface()->minimumValue().toDouble(), 1);
  EXPECT_EQ(spin->valueInterface()->maximumValue().toDouble(), 150);
  EXPECT_EQ(spin->valueInterface()->minimumStepSize().toDouble(), 1);
  QSignalSpy modified(find("spin"), SIGNAL(valueModified()));
  spin->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_EQ(find("spin")->property("value").toInt(), 4);
  spin->valueInterface()->setCurrentValue(500);
  EXPECT_EQ(find("spin")->property("value").toInt(), 150);
  EXPECT_EQ(modified.count(), 2);

  // The default action opens the list (its entries, the toolkit's own items, are
  // heard under it over the real bus: the accessibility bus test).
  QAccessibleInterface* choice = a11y("choice");
  EXPECT_EQ(choice->childCount(), 0);
  EXPECT_EQ(choice->actionInterface()->actionNames(), QStringList{"Expand"});
  choice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(choice->childCount(), 0) << "an action other than Expand opened the list";
  choice->actionInterface()->doAction("Expand");
  EXPECT_TRUE(eventually([&] { return choice->state().expanded; }));

  // A check box's one action toggles it as a click does: checked first, then toggled.
  QAccessibleInterface* box = a11y("box");
  EXPECT_EQ(box->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
  box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(box->state().checked) << "an action other than Toggle toggled the box";
  box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(box->state().checked);
  EXPECT_EQ(find("box")->property("toggles").toInt(), 1);
}

TEST_F(UiCommonAccessibleControlTest, SliderDragsContinuouslyAndStepsByItsKeyStep) {
  ASSERT_TRUE(load(R"(Item {
      property real stored: 0
      property int moves: 0
      StepSlider { objectName: 'slider'; x: 20; y: 20; width: 300; from: -5; to: 5; key_step: 1
                   bound_value: parent.stored
                   onMoved: { parent.stored = Math.round(value * 10) / 10; parent.moves++ } }
    })",
                   400, 100));
  QQuickItem* slider = find("slider");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider);
  ASSERT_TRUE(a && a->valueInterface());
  EXPECT_EQ(a->role(), QAccessible::Slider);
  EXPECT_DOUBLE_EQ(a->valueInterface()->minimumStepSize().toDouble(), 0.1);

  // A press and a drag between the marks of whole millimetres store tenths.
  const QPointF centre = slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2));
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, centre.toPoint());
  for (int dx = 4; dx <= 40; dx += 4)
    QTest::mouseMove(view_.get(), (centre + QPointF(dx, 0)).toPoint());
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, (centre + QPointF(40, 0)).toPoint());
  const double dragged = root_->property("stored").toDouble();
  EXPECT_GT(root_->property("moves").toInt(), 2);
  EXPECT_GT(std::abs(dragged - std::round(dragged)), 0.05) << dragged;

  // Keys and the accessible actions move by the key step; at an end nothing moves.
  root_->setProperty("stored", 4.0);
  const int before = root_->property("moves").toInt();
  slider->forceActiveFocus();
  QTest::keyClick(view_.get(), Qt::Key_Right);
  EXPECT_DOUBLE_EQ(root_->property("stored").toDouble(), 5.0);
  QTest::keyClick(view_.get(), Qt::Key_Right);
  a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_EQ(root_->property("moves").toInt(), before + 1);
  a->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  QTest::keyClick(view_.get(), Qt::Key_Left);
  EXPECT_DOUBLE_EQ(root_->property("stored").toDouble(), 3.0);
  a->valueInterface()->setCurrentValue(-1.24);
  EXPECT_DOUBLE_EQ(root_->property("stored").toDouble(), -1.2);
  // A value set by the program shows: the user's changes kept the slider bound.
  root_->setProperty("stored", 2.5);
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 2.5);
}

} // namespace
