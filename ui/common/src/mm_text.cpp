/*
 * Rounds lengths to a tenth through one function, so the stored number and the printed one agree.
 */
#include "mm_text.h"

#include <QLocale>

#include <charconv>
#include <cmath>

namespace kl::ui {

float round_tenth(double mm)
{
    // Narrowing comes first and can decide a half: 0.35 becomes 0.34999999 as a float and gives
    // 0.3, while 0.25 is exact and gives 0.3.
    const double v = static_cast<float>(mm);
    return static_cast<float>(std::round(v * 10.0) / 10.0);
}

QString mm_number_text(double mm, const QString& decimal_point)
{
    float r = round_tenth(mm);
    if (r == 0.0f)
        r = 0.0f; // -0.04 rounds to -0, which reads as 0
    char buffer[64];
    // Fixed notation with the shortest digits that read back to the same float.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, r, std::chars_format::fixed);
    if (ec != std::errc{})
        return QString();
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (decimal_point != QLatin1String("."))
        text.replace(QLatin1Char('.'), decimal_point);
    return text;
}

double MmText::round_tenth(double mm) const { return kl::ui::round_tenth(mm); }

QString MmText::number(double mm) const { return mm_number_text(mm, QLocale().decimalPoint()); }

QString MmText::length(double mm) const { return number(mm) + QStringLiteral(" mm"); }

QString MmText::smoothing(double mm) const
{
    // The unrounded length is compared: 0.049 reads "Off", while 0.05 rounds up and reads 0.1 mm.
    return mm < 0.05 ? QStringLiteral("Off") : length(mm);
}

} // namespace kl::ui
