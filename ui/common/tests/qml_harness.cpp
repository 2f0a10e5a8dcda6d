/*
 * Runs each test scene in a window of its own: SetUp makes sure the application exists and empties
 * the stored warnings, load compiles the QML text and shows it, and TearDown destroys the scene
 * and turns the warnings gathered since into failures. load fills view_, object_ and root_, which
 * the lookups, the theme switch and the pixel reads rely on, so it has to succeed before they are
 * of use.
 */
#include "qml_harness.h"

#include <common_module.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QTest>

namespace kl::ui::test {

void ensure_app() { ensure_offscreen_app("ui_common_tests"); }

void QmlTest::SetUp() {
  ensure_app();
  take_warnings();
}

void QmlTest::TearDown() {
  // The scene goes before the view, because its bindings run on the view's engine. Events still
  // queued are handled before the warnings are collected, so what they log counts for this test.
  object_.reset();
  root_ = nullptr;
  view_.reset();
  QCoreApplication::processEvents();
  for (const auto& w : take_warnings())
    ADD_FAILURE() << "QML warning: " << w.toStdString();
}

QQuickItem* QmlTest::load(const QString& body, int w, int h) {
  view_ = std::make_unique<QQuickView>();
  kl::ui::add_common_import_path(*view_->engine());
  const QString source = QStringLiteral(
                             "import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Layouts\n"
                             "import Kestraline.Common\n") +
                         body;
  // Where the scene draws nothing, pixel reads give this black, which the ring test expects in the
  // gap as #ff000000.
  view_->setColor(Qt::black);
  QQmlComponent component(view_->engine());
  component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/test/scene.qml")));
  if (component.isError()) {
    ADD_FAILURE() << component.errorString().toStdString();
    return nullptr;
  }
  QObject* object = component.create();
  root_ = qobject_cast<QQuickItem*>(object);
  if (!root_) {
    ADD_FAILURE() << "scene root is not an item: " << component.errorString().toStdString();
    delete object;
    return nullptr;
  }
  object_.reset(object);
  root_->setParentItem(view_->contentItem());
  view_->resize(w, h);
  view_->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  // Active focus and key handling need an active window, so load waits for that before a test
  // sends its first key.
  view_->requestActivate();
  EXPECT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  return root_;
}

QList<QQuickItem*> find_items(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> out;
  if (!root)
    return out;
  if (root->objectName() == name)
    out.push_back(root);
  for (QQuickItem* child : root->childItems())
    out.append(find_items(child, name));
  return out;
}

QQuickItem* find_item(QQuickItem* root, const QString& name) {
  const auto all = find_items(root, name);
  return all.isEmpty() ? nullptr : all.front();
}

QQuickItem* QmlTest::find(const QString& name) const { return find_item(root_, name); }

QObject* QmlTest::singleton(const char* name) const {
  QObject* object = kl::ui::common_singleton(*view_->engine(), QString::fromLatin1(name));
  if (!object)
    ADD_FAILURE() << "no singleton " << name;
  return object;
}

void QmlTest::set_dark(bool dark) { singleton("Theme")->setProperty("dark", dark); }

QImage QmlTest::grab() { return view_->grabWindow(); }

QColor QmlTest::pixel(int x, int y) { return grab().pixelColor(x, y); }

void QmlTest::settle(int ms) { QTest::qWait(ms); }

std::string argb(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

} // namespace kl::ui::test
