/*
 * Solves one axis of a box layout in plain C++ and offers it to QML. The QML method turns maps
 * into cells, hands them to the free function and turns the spans back into maps. The solve gives
 * each cell a starting length, passes the difference from the total to one sharing routine used
 * both for growing and for shrinking, then adds up positions from the leading padding. Nothing is
 * kept between calls.
 */
#include "view_layout.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace kl::ui::advanced {

namespace {

// A maximum below the minimum is raised to it, because std::clamp is undefined for crossed bounds;
// the minimum wins.
double held(const Cell& c)
{
    const double top = std::max(c.maximum, c.minimum);
    return std::clamp(c.preferred, c.minimum, top);
}

// Shares `amount` (> 0) among the cells that may still move, by weight, capping
// each at its limit; a capped cell drops out and the rest is shared again.
void share(std::vector<double>& lengths, const std::vector<double>& weights,
           const std::vector<double>& limits, double amount, bool grow)
{
    std::vector<bool> open(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        open[i] = weights[i] > 0 && (grow ? lengths[i] < limits[i] : lengths[i] > limits[i]);
    // Each pass either caps at least one cell or hands out the rest and returns, so the loop ends.
    while (amount > 1e-9) {
        double weight = 0;
        for (size_t i = 0; i < lengths.size(); ++i)
            if (open[i])
                weight += weights[i];
        if (weight <= 0)
            return;
        bool capped = false;
        for (size_t i = 0; i < lengths.size(); ++i) {
            if (!open[i])
                continue;
            const double part = amount * weights[i] / weight;
            const double room = grow ? limits[i] - lengths[i] : lengths[i] - limits[i];
            // Later cells in the pass see the reduced amount but the old weight, which understates
            // their share, so none is capped too early. With 100 for two equal weights and room
            // for 20 in the first, it takes 20 and the next pass gives the second 80.
            if (part >= room) {
                lengths[i] = limits[i];
                amount -= room;
                open[i] = false;
                capped = true;
            }
        }
        if (capped)
            continue;
        for (size_t i = 0; i < lengths.size(); ++i)
            if (open[i])
                lengths[i] += grow ? amount * weights[i] / weight : -amount * weights[i] / weight;
        return;
    }
}

} // namespace

std::vector<Span> solve(std::span<const Cell> cells, double total, double spacing,
                        double pad_before, double pad_after)
{
    std::vector<Span> out(cells.size());
    // Returns before cells.size() - 1, which would wrap around for an empty list.
    if (cells.empty())
        return out;
    std::vector<double> lengths(cells.size());
    double used = pad_before + pad_after + spacing * double(cells.size() - 1);
    for (size_t i = 0; i < cells.size(); ++i) {
        lengths[i] = held(cells[i]);
        used += lengths[i];
    }
    const double left = total - used;
    if (left > 0) {
        std::vector<double> weights(cells.size()), limits(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            weights[i] = std::max(0.0, cells[i].stretch);
            limits[i] = std::max(cells[i].maximum, cells[i].minimum);
        }
        // Without a stretch the length stays unused behind the last cell.
        share(lengths, weights, limits, left, true);
    } else if (left < 0) {
        std::vector<double> weights(cells.size()), limits(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            // Lengths 100 and 60 with minimum 40 weigh 60 and 20, so a shortfall of 40 leaves 70
            // and 50. A shortfall too large for all stops at the minimums, and the cells run past
            // the total.
            weights[i] = lengths[i] - cells[i].minimum;
            limits[i] = cells[i].minimum;
        }
        share(lengths, weights, limits, -left, false);
    }
    double at = pad_before;
    for (size_t i = 0; i < cells.size(); ++i) {
        out[i] = {at, lengths[i]};
        at += lengths[i] + spacing;
    }
    return out;
}

QVariantList ViewLayout::solve(const QVariantList& cells, double total, double spacing,
                               double pad_before, double pad_after) const
{
    std::vector<Cell> in;
    in.reserve(cells.size());
    for (const QVariant& v : cells) {
        const QVariantMap m = v.toMap();
        Cell c;
        c.minimum = m.value(QStringLiteral("min"), 0.0).toDouble();
        c.preferred = m.value(QStringLiteral("preferred"), 0.0).toDouble();
        c.maximum = std::min(kLargest, m.value(QStringLiteral("max"), kLargest).toDouble());
        c.stretch = m.value(QStringLiteral("stretch"), 0.0).toDouble();
        in.push_back(c);
    }
    QVariantList out;
    for (const Span& s : advanced::solve(in, total, spacing, pad_before, pad_after))
        out.append(QVariantMap{{QStringLiteral("position"), s.position},
                               {QStringLiteral("length"), s.length}});
    return out;
}

} // namespace kl::ui::advanced
