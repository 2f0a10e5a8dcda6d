// Shared set-up of the Wizard tests: the harness of the shared components with the
// Wizard module registered, and small helpers for items by name.
#pragma once

#include "qml_harness.h"

#include <wizard_module.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

namespace kl::ui::test {

class WizardTest : public QmlTest {
protected:
    void SetUp() override
    {
        kl::ui::register_wizard_module();
        QmlTest::SetUp();
    }
    QQuickItem* load_wizard(const QString& body, int w, int h)
    {
        return load(QStringLiteral("import Kestraline.Wizard\n") + body, w, h);
    }
    // The item made by the Loader named `name`, or nullptr while it is inactive.
    QQuickItem* made(const QString& name) const
    {
        QQuickItem* loader = find(name);
        if (!loader || !loader->property("active").toBool())
            return nullptr;
        return loader->property("item").value<QQuickItem*>();
    }
    bool exists(const QString& name) const
    {
        QQuickItem* loader = find(name);
        return loader && loader->property("active").toBool();
    }
    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    QPoint at(QQuickItem* item, double x, double y) const
    {
        return item->mapToScene(QPointF(x, y)).toPoint();
    }
    // Clicks far enough apart in time that two never make a double click.
    void click(QQuickItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(view_.get(), Qt::LeftButton, mods, centre(item), 600);
    }
    // Lets pending layout passes run.
    void relayout() { QTest::qWait(30); }
    static QColor border_of(QQuickItem* item)
    {
        return item->property("border").value<QObject*>()->property("color").value<QColor>();
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(view_.get(), Qt::Key(k), mods);
    }
    // Moves the keyboard focus with Tab until `item` (or a child) holds it.
    bool tab_to(QQuickItem* item, int limit = 30)
    {
        for (int i = 0; i < limit; ++i) {
            key(Qt::Key_Tab);
            QQuickItem* focus = view_->activeFocusItem();
            for (QQuickItem* p = focus; p; p = p->parentItem()) {
                if (p == item)
                    return true;
            }
        }
        return false;
    }
};

} // namespace kl::ui::test
