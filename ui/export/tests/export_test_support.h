// Shared set-up of the export module's tests: the harness of the shared components
// with the module registered, and helpers to reach a button's face, its accessible
// interface and its label.
#pragma once

#include "qml_harness.h"

#include <export_module.h>

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

namespace kl::ui::test {

class ExportTest : public QmlTest {
protected:
    void SetUp() override
    {
        kl::ui::register_export_module();
        QmlTest::SetUp();
    }
    void relayout() { QTest::qWait(30); }
    // The item of a Loader named `loader`, or null while it is absent.
    QQuickItem* made(const QString& loader) const
    {
        QQuickItem* l = find(loader);
        return l && l->property("active").toBool() ? l->property("item").value<QQuickItem*>() : nullptr;
    }
    static QQuickItem* face_of(QQuickItem* button) { return find_item(button, QStringLiteral("face")); }
    static QAccessibleInterface* accessible(QQuickItem* button)
    {
        return QAccessible::queryAccessibleInterface(face_of(button));
    }
    static QString label_of(QQuickItem* button) { return button->property("label").toString(); }
    void click(QQuickItem* item)
    {
        QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Gives the button's focus scope the keyboard focus, as Tab would, and presses `key`.
    void press_key(QQuickItem* button, int key, Qt::KeyboardModifiers modifiers = {})
    {
        find_item(button, QStringLiteral("focus_scope"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view_.get(), Qt::Key(key), modifiers);
    }
};

} // namespace kl::ui::test
