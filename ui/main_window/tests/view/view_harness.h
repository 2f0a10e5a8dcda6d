// Test support for the main window on screen: one offscreen application for the
// process, a fresh window over a recording MainWindow per test, and a message
// handler that fails the test on any QML warning.
#pragma once

#include "main_window/recording_main_window.h"
#include "main_window_view.h"
#include "../../../common/tests/offscreen_app.h"

#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kl::ui::test {

void ensure_app();

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window's item named `name`; fails the test when it is missing.
    QQuickItem* find(const QString& name) const;
    bool exists(const QString& name) const { return view_->item(name) != nullptr; }
    // Lets bindings, loaders and animations settle.
    void settle(int ms = 0);
    // The names of the callbacks raised since the last clear, in order.
    std::vector<std::string> calls() const;
    void click(QQuickItem* item, QPointF at = {-1, -1});
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    std::shared_ptr<RecordingMainWindow> mw_;
    MainWindowHandle view_;
};

} // namespace kl::ui::test
