#include "host_wiring.h"

#include <QMetaProperty>
#include <QQmlProperty>

#include <cmath>
#include <limits>

namespace kl::ui {

class HostWiring::Link : public QObject {
    Q_OBJECT
public:
    Link(QObject* window, QMetaProperty window_property, QObject* view,
         QMetaProperty view_property, bool two_way)
        : window_(window), window_property_(window_property), view_(view),
          view_property_(view_property), two_way_(two_way)
    {
        // The main window's value wins. An input the view only reads is written even
        // when the view already shows it: its own default may be a binding to another
        // of its inputs, which would go on following that input. A write through the
        // meta-object leaves such a binding in place; a QML property write ends it.
        // (A two-way value keeps the view's bindings: the step panels write through them.)
        if (two_way)
            from_main_window();
        else
            QQmlProperty(view, QString::fromLatin1(view_property.name())).write(window_property.read(window));
        const int copy_in = metaObject()->indexOfSlot("from_main_window()");
        QMetaObject::connect(window, window_property.notifySignalIndex(), this, copy_in);
        if (two_way) {
            const int copy_out = metaObject()->indexOfSlot("from_view()");
            QMetaObject::connect(view, view_property.notifySignalIndex(), this, copy_out);
        }
    }

    // The main window is gone: the view shows the empty value of its type.
    void clear()
    {
        if (view_)
            view_property_.write(view_, QVariant(view_property_.metaType()));
    }

public slots:
    void from_main_window()
    {
        if (!window_ || !view_)
            return;
        const QVariant value = window_property_.read(window_);
        if (view_property_.read(view_) != value)
            view_property_.write(view_, value);
    }

    void from_view()
    {
        if (!window_ || !view_ || !two_way_)
            return;
        const QVariant value = view_property_.read(view_);
        if (window_property_.read(window_) != value)
            window_property_.write(window_, value);
    }

private:
    QPointer<QObject> window_;
    QMetaProperty window_property_;
    QPointer<QObject> view_;
    QMetaProperty view_property_;
    bool two_way_;
};

int HostMath::saturating_sum(double a, double b)
{
    const double sum = a + b;
    if (std::isnan(sum))
        return 0;
    constexpr double lo = double(std::numeric_limits<int>::min());
    constexpr double hi = double(std::numeric_limits<int>::max());
    return int(std::min(std::max(sum, lo), hi));
}

HostWiring::HostWiring(QObject* parent) : QObject(parent) {}

HostWiring::~HostWiring() = default;

void HostWiring::set_main_window(QObject* window)
{
    if (main_window_ == window)
        return;
    main_window_ = window;
    if (window)
        connect(window, &QObject::destroyed, this, &HostWiring::main_window_gone);
    emit main_window_changed();
    wire();
}

void HostWiring::set_view(QObject* view)
{
    if (view_ == view)
        return;
    view_ = view;
    emit view_changed();
    wire();
}

void HostWiring::componentComplete()
{
    complete_ = true;
    wire();
}

void HostWiring::wire()
{
    links_.clear();
    if (!complete_ || !main_window_ || !view_)
        return;
    auto add = [this](const QString& entry, bool two_way) {
        const auto names = entry.split(QLatin1Char('='));
        const QByteArray view_name = names.front().trimmed().toUtf8();
        const QByteArray window_name = names.back().trimmed().toUtf8();
        const int vi = view_->metaObject()->indexOfProperty(view_name.constData());
        const int wi = main_window_->metaObject()->indexOfProperty(window_name.constData());
        if (vi < 0 || wi < 0) {
            qWarning("HostWiring: no property \"%s\" on the %s", (vi < 0 ? view_name : window_name).constData(),
                     vi < 0 ? "view" : "main window");
            return;
        }
        const QMetaProperty vp = view_->metaObject()->property(vi);
        const QMetaProperty wp = main_window_->metaObject()->property(wi);
        if (!vp.hasNotifySignal() || !wp.hasNotifySignal() || (two_way && !wp.isWritable())) {
            qWarning("HostWiring: \"%s\" cannot be linked", view_name.constData());
            return;
        }
        links_.push_back(std::make_unique<Link>(main_window_, wp, view_, vp, two_way));
    };
    for (const QString& entry : two_way_)
        add(entry, true);
    for (const QString& entry : one_way_)
        add(entry, false);
}

void HostWiring::main_window_gone()
{
    for (auto& link : links_)
        link->clear();
    links_.clear();
}

} // namespace kl::ui

#include "host_wiring.moc"
