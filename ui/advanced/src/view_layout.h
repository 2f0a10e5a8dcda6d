// The Advanced view's box-layout solve: cells with a minimum, preferred and maximum
// length and a stretch, laid one after another with a spacing and a padding at each
// end. Qt 6.4 layouts have no stretch factors, so the view places its rows and
// columns from these results instead.
#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <span>
#include <vector>

namespace kl::ui::advanced {

inline constexpr double kLargest = 3.4028234663852886e38;

struct Cell {
    double minimum = 0;
    double preferred = 0;
    double maximum = kLargest;
    double stretch = 0;
};

struct Span {
    double position = 0;
    double length = 0;
};

// Each cell starts from its preferred length held between its minimum and maximum.
// Length left over is shared in proportion to stretch, no cell past its maximum
// (what a full cell cannot take goes to the others); a shortfall is taken from the
// cells above their minimum in proportion to what each can give, never below it.
std::vector<Span> solve(std::span<const Cell> cells, double total, double spacing,
                        double pad_before, double pad_after);

// QML face. A cell is a map {min, preferred, max, stretch} (missing keys: 0, 0,
// unbounded, 0); the answer is a list of {position, length}.
class ViewLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantList solve(const QVariantList& cells, double total, double spacing,
                                   double pad_before, double pad_after) const;
    Q_INVOKABLE double largest() const { return kLargest; }
};

} // namespace kl::ui::advanced
