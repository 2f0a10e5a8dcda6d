// Files dragged onto a window: while one hovers, the target's hover property is
// true; a dropped local file is handed to the target's drop method with its path,
// queued on the event loop so the drop returns at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace kl::ui::wizard {

class WindowFileDrops : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* target READ target WRITE set_target NOTIFY target_changed)
    Q_PROPERTY(QString hover_property MEMBER hover_property_ NOTIFY target_changed)
    Q_PROPERTY(QString drop_method MEMBER drop_method_ NOTIFY target_changed)

public:
    explicit WindowFileDrops(QQuickItem* parent = nullptr);
    ~WindowFileDrops() override;

    QObject* target() const { return target_; }
    void set_target(QObject* target);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void target_changed();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void watch(QWindow* window);
    void set_hover(bool on);

    QPointer<QObject> target_;
    QPointer<QWindow> window_;
    QString hover_property_ = QStringLiteral("drop_hover");
    QString drop_method_ = QStringLiteral("invoke_on_file_drag_event");
};

} // namespace kl::ui::wizard
