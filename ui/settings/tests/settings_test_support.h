// Shared set-up of the overlay tests: the harness of the shared components with the
// Settings module registered, an overlay loaded over a recording main window, and
// small helpers for items by name, clicks, keys and accessibility.
#pragma once

#include "qml_harness.h"

#include <settings_module.h>

#include "main_window/recording_main_window.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <vector>

namespace kl::ui::test {

class OverlayTest : public QmlTest {
protected:
    void SetUp() override
    {
        kl::ui::register_settings_module();
        QmlTest::SetUp();
    }

    // Loads `component` (SettingsWindow, UpdatePrompt, AboutBox, SmartSelectSection)
    // over `mw` in a w x h scene; the overlay is created once the window is given.
    // An overlay covers the scene; a section (`fill` false) gets the scene's width only.
    // `condition` (QML on `host.mw`) decides when the Loader holds the component, as
    // the main window's own conditions do.
    QQuickItem* open(const QString& component, QObject* mw, int w = 900, int h = 1000, bool fill = true,
                     const QString& condition = QStringLiteral("true"))
    {
        const QString body = QStringLiteral(
                                 "import Kestraline.Settings\n"
                                 "Item { id: host; property QtObject mw: null\n"
                                 "  Loader { objectName: 'overlay'; %2; active: host.mw !== null && (%3)\n"
                                 "    sourceComponent: %1 { main_window: host.mw } } }")
                                 .arg(component, fill ? QStringLiteral("anchors.fill: parent")
                                                      : QStringLiteral("width: parent.width"),
                                      condition);
        if (!load(body, w, h))
            return nullptr;
        root_->setSize(QSizeF(w, h));
        root_->setProperty("mw", QVariant::fromValue(mw));
        relayout();
        return find(component);
    }
    // The item made by the Loader named `name`, or nullptr while it is inactive.
    QQuickItem* made(const QString& name) const
    {
        QQuickItem* loader = find(name);
        if (!loader || !loader->property("active").toBool())
            return nullptr;
        return loader->property("item").value<QQuickItem*>();
    }
    bool exists(const QString& name) const { return made(name) != nullptr; }
    QString text_of(const QString& name) const
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    QString colour_of(const QString& name, const char* property = "color") const
    {
        QQuickItem* item = find(name);
        return item ? QString::fromStdString(argb(item->property(property).value<QColor>())) : QString();
    }
    QRectF scene_rect(QQuickItem* item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    QPoint centre(QQuickItem* item) const { return scene_rect(item).center().toPoint(); }
    // Lays out the item's rows and columns first: a loaded machine may not have
    // drawn a frame since a button appeared, and a row not yet laid out leaves
    // its new buttons on top of each other, so the click would land on another.
    void click(QQuickItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        std::vector<QQuickItem*> line;
        for (QQuickItem* p = item; p; p = p->parentItem())
            line.push_back(p);
        for (auto p = line.rbegin(); p != line.rend(); ++p)
            (*p)->ensurePolished();
        QTest::mouseClick(view_.get(), Qt::LeftButton, mods, centre(item), 600);
        relayout();
    }
    void click_at(QPoint at) { QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at, 600); }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(view_.get(), Qt::Key(k), mods);
        relayout();
    }
    // Types `text` (ASCII) into whatever holds the focus, one key press per character.
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(view_.get(), *c);
        relayout();
    }
    // Moves the keyboard focus with Tab until `item` (or a child) holds it.
    bool tab_to(QQuickItem* item, int limit = 40)
    {
        for (int i = 0; i < limit; ++i) {
            key(Qt::Key_Tab);
            for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
                if (p == item)
                    return true;
        }
        return false;
    }
    // The accessible default action of a button's face.
    void press_accessibly(QQuickItem* button)
    {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find_item(button, "face"));
        ASSERT_TRUE(a && a->actionInterface());
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        relayout();
    }
    void relayout() { QTest::qWait(30); }

    // What assistive technology hears inside `under`, read from the window's accessible
    // tree down, as the bus bridge reads it: one line per element, indented by depth,
    // "role 'name' [disabled] actions".
    QStringList heard_under(QQuickItem* under) const
    {
        QStringList out;
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
            const auto* item = qobject_cast<QQuickItem*>(a->object());
            const bool inside = item && (item == under || under->isAncestorOf(item));
            if (inside && !a->state().invisible) {
                QString line = QString(depth * 2, u' ') + QString::fromLatin1(role_name(a->role())) + " '"
                               + a->text(QAccessible::Name) + "'";
                if (a->state().disabled)
                    line += " disabled";
                if (a->actionInterface())
                    for (const QString& action : a->actionInterface()->actionNames())
                        line += " " + action;
                out << line;
            }
            for (int i = 0; i < a->childCount(); ++i)
                if (QAccessibleInterface* c = a->child(i))
                    walk(c, inside ? depth + 1 : depth);
        };
        if (QAccessibleInterface* top = QAccessible::queryAccessibleInterface(view_.get()))
            walk(top, 0);
        return out;
    }
    static const char* role_name(QAccessible::Role role)
    {
        switch (role) {
        case QAccessible::Graphic: return "image";
        case QAccessible::StaticText: return "text";
        case QAccessible::Button: return "button";
        case QAccessible::ProgressBar: return "progress";
        default: return "other";
        }
    }
};

} // namespace kl::ui::test
