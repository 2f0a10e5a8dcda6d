/*
 * Turns a zoom factor into percent text and places swatches on an 11-column grid by integer
 * division and remainder.
 */
#include "output_rules.h"

#include <cmath>

namespace kl::ui {

namespace {
constexpr int swatches_per_row = 11;
}

QString zoom_percent_text(double zoom)
{
    // std::round rounds halves away from zero: 0.125 reads 13%.
    return QString::number(static_cast<long long>(std::round(zoom * 100.0))) + QLatin1Char('%');
}

int swatch_grid_height(int count)
{
    if (count <= 0)
        return 0;
    // Rounds the rows up: 11 colours give 21 / 11 = 1 row, 25 px; 12 give 22 / 11 = 2 rows, 50 px.
    return (count + swatches_per_row - 1) / swatches_per_row * 25;
}

int swatch_x(int index) { return index % swatches_per_row * 26; }

int swatch_y(int index) { return index / swatches_per_row * 25; }

} // namespace kl::ui
