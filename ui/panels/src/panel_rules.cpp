#include "panel_rules.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>

namespace kl::ui {

namespace {

QString decimal(int count) {
  // Digits only: no locale's grouping separator.
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
  return QString::fromLatin1(digits.data(), int(end - digits.data()));
}

} // namespace

QString shape_count_text(int count) {
  if (count == 0)
    return QStringLiteral("No shapes picked");
  if (count == 1)
    return QStringLiteral("1 shape");
  return decimal(count) + QStringLiteral(" shapes");
}

QString delete_cut_lines_text(int selected) {
  if (selected > 1)
    return QStringLiteral("Delete ") + decimal(selected);
  return QStringLiteral("Delete");
}

QString fill_holes_text(double percent) {
  // The amount is stored as a float: 0.001 must read as the threshold itself.
  if (!(float(percent) > 0.001f))
    return QStringLiteral("Off");
  const double amount = std::round(percent * 100) / 100;
  std::array<char, 32> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), amount).ptr;
  return QStringLiteral("≤ ") + QString::fromLatin1(digits.data(), int(end - digits.data()))
         + QStringLiteral("% of subject");
}

QString whole_px_text(double px) {
  // std::lround takes halves away from zero.
  const double clamped = std::isfinite(px) ? std::clamp(px, -1e9, 1e9) : 0.0;
  return decimal(int(std::lround(clamped))) + QStringLiteral(" px");
}

} // namespace kl::ui
