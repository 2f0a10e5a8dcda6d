// Test support: one offscreen application, a view per test with its own engine
// (so singletons such as Theme start fresh), and a message handler that turns any
// QML warning into a test failure.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>

#include "offscreen_app.h"

#include <gtest/gtest.h>

#include <memory>

namespace kl::ui::test {

// Creates the application on first use and installs the warning handler; a
// test fixture fails on any warning (take_warnings).
void ensure_app();

class QmlTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Loads `body` (QML after the standard imports) into a view `w` x `h` and shows it.
  QQuickItem* load(const QString& body, int w = 400, int h = 200);
  QQuickItem* find(const QString& name) const;
  QObject* singleton(const char* name) const;
  void set_dark(bool dark);
  // Pixel of the rendered window at (x, y) in scene coordinates.
  QColor pixel(int x, int y);
  QImage grab();
  // Waits for colour animations (90 / 120 ms) to settle.
  void settle(int ms = 250);

  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<QObject> object_;
  QQuickItem* root_ = nullptr;
};

// Items named `name` under `root` in the visual tree (Repeater delegates have no
// object parent, so findChild does not see them), in tree order.
QList<QQuickItem*> find_items(QQuickItem* root, const QString& name);
QQuickItem* find_item(QQuickItem* root, const QString& name);

// "#AARRGGBB" of a colour, for readable comparisons.
std::string argb(const QColor& c);

} // namespace kl::ui::test
