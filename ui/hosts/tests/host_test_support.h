// Helpers of the hosts' tests: the wiring tables of a host and values that differ
// from a property's current value, for every property type of the main window.
#pragma once

#include "main_window/main_window.h"

#include <QAbstractItemModel>
#include <QQuickItem>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace kl::ui::test {

inline QVariant changed_value(const QVariant& current)
{
    switch (current.typeId()) {
    case QMetaType::Bool: return !current.toBool();
    case QMetaType::Int: return current.toInt() + 3;
    case QMetaType::Float: return QVariant::fromValue(current.toFloat() + 0.75f);
    case QMetaType::Double: return current.toDouble() + 0.75;
    case QMetaType::QString: return current.toString() + QStringLiteral("changed");
    default: break;
    }
    if (current.metaType() == QMetaType::fromType<kl::Image>()) {
        tracer::RgbaRaster raster{2, 2, tracer::FreshBytes(16, 128)};
        return QVariant::fromValue(kl::Image::from(std::move(raster)));
    }
    // Rows reach QML as their list model; they are written as Rows.
    if (current.metaType() == QMetaType::fromType<kl::Rows>() ||
        current.metaType() == QMetaType::fromType<QAbstractItemModel*>())
        return QVariant::fromValue(kl::Rows::of({"text"}, {{QStringLiteral("row")}}));
    return {};
}

// The two-way or one-way list of the host's wiring.
inline QStringList wiring_list(QQuickItem* host, const char* name)
{
    for (QObject* child : host->children())
        if (child->metaObject()->indexOfProperty(name) >= 0)
            return child->property(name).toStringList();
    return {};
}

// "view_name=main_window_name" or "name".
inline std::pair<QByteArray, QByteArray> sides(const QString& entry)
{
    const auto parts = entry.split(QLatin1Char('='));
    return {parts.front().toUtf8(), parts.back().toUtf8()};
}

// Equal for the test's purposes: the same text for plain values, the same shared
// buffer for images and rows.
inline bool same(const QVariant& a, const QVariant& b)
{
    if (a.metaType() == QMetaType::fromType<kl::Image>() || b.metaType() == QMetaType::fromType<kl::Image>())
        return a.value<kl::Image>() == b.value<kl::Image>();
    if (a.metaType() == QMetaType::fromType<kl::Rows>() || b.metaType() == QMetaType::fromType<kl::Rows>())
        return a.value<kl::Rows>() == b.value<kl::Rows>();
    if (a.metaType().flags().testFlag(QMetaType::PointerToQObject) ||
        b.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return a.value<QObject*>() == b.value<QObject*>();
    return a.toString() == b.toString();
}

} // namespace kl::ui::test
