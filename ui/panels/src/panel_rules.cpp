#include "panel_rules.h"

#include <array>
#include <charconv>

namespace kl::ui {

QString shape_count_text(int count) {
  if (count == 0)
    return QStringLiteral("No shapes picked");
  if (count == 1)
    return QStringLiteral("1 shape");
  // Digits only: no locale's grouping separator.
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
  return QString::fromLatin1(digits.data(), int(end - digits.data())) + QStringLiteral(" shapes");
}

} // namespace kl::ui
