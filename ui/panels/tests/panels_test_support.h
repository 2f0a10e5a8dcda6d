// Shared set-up of the panel tests: the harness of the shared components with the
// panels module registered, a recording main window that scenes read as `mw`, and
// small helpers for items, clicks, keys and accessibility.
#pragma once

#include "qml_harness.h"

#include <panels_module.h>

#include "main_window/recording_main_window.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace kl::ui::test {

class PanelsTest : public QmlTest {
protected:
  void SetUp() override {
    kl::ui::register_panels_module();
    QmlTest::SetUp();
  }
  // Loads `body` with Kestraline.Panels imported. A scene that declares
  // `property QtObject mw` gets the recording window once it is made, so
  // components under `Loader { active: mw !== null }` start with it.
  QQuickItem* load_panels(const QString& body, int w = 400, int h = 200) {
    QQuickItem* root = load(QStringLiteral("import Kestraline.Panels\n") + body, w, h);
    if (root && root->metaObject()->indexOfProperty("mw") >= 0)
      root->setProperty("mw", QVariant::fromValue<QObject*>(&mw_));
    return root;
  }
  QPoint centre(QQuickItem* item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  QPoint at(QQuickItem* item, double x, double y) const { return item->mapToScene(QPointF(x, y)).toPoint(); }
  // Clicks far enough apart in time that two never make a double click.
  void click(QQuickItem* item) {
    QQuickTest::qWaitForPolish(view_.get());
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre(item), 600);
  }
  void hover(QQuickItem* item) {
    QTest::mouseMove(view_.get(), QPoint(1, 1));
    QTest::mouseMove(view_.get(), centre(item));
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(view_.get(), Qt::Key(k), mods);
  }
  // Waits until the window's items are laid out (columns place their rows when the
  // scene is polished, not when a row appears).
  void laid_out() { EXPECT_TRUE(QQuickTest::qWaitForPolish(view_.get())); }
  // Whether `item` or one of its children holds the keyboard focus.
  bool holds_focus(QQuickItem* item) const {
    for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
      if (p == item)
        return true;
    return false;
  }
  // The item a Loader named `name` made, or nullptr while it is inactive.
  QQuickItem* made(const QString& name) const {
    QQuickItem* loader = find(name);
    if (!loader || !loader->property("active").toBool())
      return nullptr;
    return loader->property("item").value<QQuickItem*>();
  }
  static QAccessibleInterface* a11y(QQuickItem* item) { return QAccessible::queryAccessibleInterface(item); }
  // The control's default action: its first (a button's Press, a check box's Toggle).
  static void press_action(QQuickItem* item) {
    QAccessibleActionInterface* actions = a11y(item)->actionInterface();
    actions->doAction(actions->actionNames().value(0));
  }
  static QColor colour(QQuickItem* item, const char* property) {
    return item->property(property).value<QColor>();
  }
  static QColor border_of(QQuickItem* item) {
    return item->property("border").value<QObject*>()->property("color").value<QColor>();
  }
  static double border_width_of(QQuickItem* item) {
    return item->property("border").value<QObject*>()->property("width").toDouble();
  }
  std::size_t calls(const char* callback) const { return mw_.calls(QString::fromLatin1(callback)).size(); }

  kl::RecordingMainWindow mw_;
};

} // namespace kl::ui::test
