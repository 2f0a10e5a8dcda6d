/*
 * Builds a real window around a recorder for each test and drives it with synthetic input. SetUp
 * drops earlier warnings, shows the window and clears the recorder last, so a test starts with its
 * own events alone. click and key end in settle, so queued work has had a chance to run before a
 * test reads calls. TearDown destroys the window before it collects warnings, so those raised
 * during destruction count too.
 */
#include "view_harness.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

namespace kl::ui::test {

void ensure_app() { ensure_offscreen_app("main_window_view_tests"); }

void WindowTest::SetUp()
{
    ensure_app();
    take_warnings();
    mw_ = std::make_shared<RecordingMainWindow>();
    auto made = main_window_new(mw_);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    view_ = *made;
    QQuickWindow* window = view_->quick_window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    QTest::qWait(20);
    mw_->clear();
}

void WindowTest::TearDown()
{
    view_.reset();
    mw_.reset();
    QCoreApplication::processEvents();
    for (const auto& w : take_warnings())
        ADD_FAILURE() << "QML warning: " << w.toStdString();
}

QQuickItem* WindowTest::find(const QString& name) const
{
    // A missing item is recorded as a failure but the test runs on, so a caller that dereferences
    // the result must check it first.
    QQuickItem* item = view_->item(name);
    EXPECT_NE(item, nullptr) << "no item " << name.toStdString();
    return item;
}

void WindowTest::settle(int ms)
{
    QCoreApplication::processEvents();
    if (ms > 0)
        QTest::qWait(ms);
    if (auto* w = view_->quick_window())
        w->contentItem()->polish();
    QCoreApplication::processEvents();
}

std::vector<std::string> WindowTest::calls() const
{
    std::vector<std::string> out;
    for (const auto& e : mw_->events())
        if (e.kind == RecordedEvent::Kind::call)
            out.push_back(e.name.toStdString());
    return out;
}

void WindowTest::click(QQuickItem* item, QPointF at)
{
    ASSERT_NE(item, nullptr);
    // A negative x, as in the default argument, stands for the item's centre.
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    const QPoint scene = item->mapToScene(at).toPoint();
    QTest::mouseClick(view_->quick_window(), Qt::LeftButton, {}, scene);
    settle();
}

void WindowTest::key(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(view_->quick_window(), Qt::Key(key), modifiers);
    settle();
}

} // namespace kl::ui::test
