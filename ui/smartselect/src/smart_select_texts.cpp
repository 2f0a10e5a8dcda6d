#include "smart_select_texts.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>

namespace kl::ui {

QString rounded_number_text(double value, double scale, const QString& decimal_point)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // std::round takes halves away from zero; the text is the float's shortest form,
    // as every number of the step and the panel is shown.
    float rounded = float(std::round(value * scale) / scale);
    if (rounded == 0.0f)
        rounded = 0.0f; // no "-0"
    std::array<char, 64> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), rounded,
                                   std::chars_format::fixed).ptr;
    QString text = QString::fromLatin1(digits.data(), int(end - digits.data()));
    if (decimal_point != QStringLiteral("."))
        text.replace(QLatin1Char('.'), decimal_point);
    return text;
}

QString settings_summary_text(double cut_smooth_mm, double fill_pct, const QString& decimal_point)
{
    return QStringLiteral("Cut line smoothing: ") + rounded_number_text(cut_smooth_mm, 10, decimal_point)
           + QStringLiteral(" mm \u00b7 Fill small holes: ") + rounded_number_text(fill_pct, 100, decimal_point)
           + QStringLiteral("% of subject");
}

QString SmartSelectTexts::settings_summary(double cut_smooth_mm, double fill_pct) const
{
    return settings_summary_text(cut_smooth_mm, fill_pct, QLocale().decimalPoint());
}

} // namespace kl::ui
