// The wiring of a hosted view to the main window: two-way links (the main window's
// value wins when linked, then a change on either side is copied to the other) and
// one-way inputs (the view shows the main window's value and never writes it).
// The main window is held weakly: once it is gone the inputs show empty values and
// nothing is written back.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace kl::ui {

class HostWiring : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject* main_window READ main_window WRITE set_main_window NOTIFY main_window_changed)
    Q_PROPERTY(QObject* view READ view WRITE set_view NOTIFY view_changed)
    // Entries "name" (the same name on both sides) or "view_name=main_window_name".
    Q_PROPERTY(QStringList two_way MEMBER two_way_)
    Q_PROPERTY(QStringList one_way MEMBER one_way_)

public:
    explicit HostWiring(QObject* parent = nullptr);
    ~HostWiring() override;

    QObject* main_window() const { return main_window_; }
    void set_main_window(QObject* window);
    QObject* view() const { return view_; }
    void set_view(QObject* view);

    void classBegin() override {}
    void componentComplete() override;

    // The number of links made; a name that either side lacks is reported as a
    // warning and left out.
    Q_INVOKABLE int link_count() const { return int(links_.size()); }

signals:
    void main_window_changed();
    void view_changed();

private:
    class Link;
    void wire();
    void main_window_gone();

    QPointer<QObject> main_window_;
    QPointer<QObject> view_;
    QStringList two_way_;
    QStringList one_way_;
    bool complete_ = false;
    std::vector<std::unique_ptr<Link>> links_;
};

// Arithmetic of the hosts' computed inputs.
class HostMath : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // a + b in double, brought back to the int range with saturation; NaN gives 0.
    Q_INVOKABLE static int saturating_sum(double a, double b);
};

} // namespace kl::ui
