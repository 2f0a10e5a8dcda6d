/*
 * Computes the panel's zoom steps and builds its short texts as free functions that keep no state.
 * The zoom functions clamp to the bounds in the header, and zoom_text turns the resulting factor
 * into a percentage. status_state reduces three flags to a number that status_text turns into
 * words, so the two must agree on the numbering. The texts with a fallback sentence test for
 * emptiness alone, so a single blank counts as text.
 */
#include "nest_panel_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kl::ui::smartnest {

double zoom_in(double zoom) { return std::min(zoom * 1.25, kMaxZoom); }

double zoom_out(double zoom) { return std::max(zoom / 1.25, kMinZoom); }

double wheel_zoom(double zoom, double delta)
{
    // The power lets steps add up: two events of 60 zoom as far as one of 120, about 1.35 times,
    // and the opposite delta undoes them unless a bound cut in.
    return std::max(kMinZoom, std::min(kMaxZoom, zoom * std::pow(1.0025, delta)));
}

QString zoom_text(double zoom)
{
    // std::round rounds halves away from zero.
    return QString::number(static_cast<long long>(std::round(zoom * 100.0))) + QLatin1Char('%');
}

QString move_left_label(double unit_index)
{
    return std::fabs(unit_index) >= 0.000001 ? QStringLiteral("\u2190 .05 in") : QStringLiteral("\u2190 1 mm");
}

QString rotate_label(double step)
{
    // The tolerance makes a step such as 0.0000001 count as zero instead of being printed.
    if (std::fabs(step) < 0.000001)
        return QStringLiteral("Rotation fixed");
    // The shortest form that reads back as the same number: 90, 15, 22.5.
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), step);
    // to_chars writes no terminator, so the length comes from its end pointer.
    const QString number = ec == std::errc{} ? QString::fromLatin1(buffer.data(), int(end - buffer.data()))
                                             : QString();
    return QStringLiteral("Rotate ") + number + QStringLiteral("\u00b0");
}

int status_state(bool optimising, bool has_layout, bool stale)
{
    // The order decides: a running optimiser hides a stale layout, and staleness counts once a
    // layout exists.
    if (optimising)
        return 0;
    if (has_layout && stale)
        return 1;
    if (has_layout)
        return 2;
    return 3;
}

QString status_text(int state)
{
    switch (state) {
    case 0: return QStringLiteral("\u25cf  OPTIMISING");
    case 1: return QStringLiteral("\u25cf  OPTIMISE AGAIN");
    case 2: return QStringLiteral("\u25cf  VALIDATED");
    // State 3 and any unknown number share this text.
    default: return QStringLiteral("READY TO ARRANGE");
    }
}

QString footer_text(const QString& optimiser_status, const QString& status_message)
{
    if (status_message.isEmpty())
        return optimiser_status;
    if (optimiser_status.isEmpty())
        return status_message;
    return optimiser_status + QLatin1Char('\n') + status_message;
}

QString length_line(const QString& length_text)
{
    return length_text.isEmpty() ? QStringLiteral("Awaiting layout") : length_text + QStringLiteral(" roll length");
}

QString figure_text(const QString& value) { return value.isEmpty() ? QStringLiteral("\u2014") : value; }

QString subtitle_text(const QString& media_usage_text)
{
    return media_usage_text.isEmpty() ? QStringLiteral("See how much media a true-shape layout saves.")
                                      : media_usage_text;
}

QString cost_note_text(const QString& layout_lengths_text)
{
    return layout_lengths_text.isEmpty()
               ? QStringLiteral("Costs use complete measured roll lengths at the illustrative media price.")
               : layout_lengths_text;
}

QString edit_notice_text(const QString& design_name)
{
    return QStringLiteral("You are editing \u201c") + design_name
           + QStringLiteral("\u201d from the production queue. Updating keeps its quantity.");
}

QString width_label(int unit_index)
{
    return unit_index == 0 ? QStringLiteral("Nominal roll width (mm)") : QStringLiteral("Nominal roll width (in)");
}

QString design_name_text(const QString& name, bool editing)
{
    return editing ? name + QStringLiteral("  \u00b7 editing") : name;
}

} // namespace kl::ui::smartnest
