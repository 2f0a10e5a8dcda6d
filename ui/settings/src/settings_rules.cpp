#include "settings_rules.h"

#include <QtGlobal>

#include <cmath>

namespace kl::ui {

QString update_progress_text(double p)
{
    if (p >= 1.0)
        return QStringLiteral("Installing…");
    // NaN reads as nothing done; std::round rounds halves away from zero.
    const double percent = std::isnan(p) ? 0.0 : std::round(p * 100.0);
    return QStringLiteral("Downloading… %1%").arg(static_cast<long long>(percent));
}

} // namespace kl::ui

namespace kl::ui {

QString toolkit_text() { return QStringLiteral("This program uses Qt version %1.").arg(QString::fromLatin1(qVersion())); }

} // namespace kl::ui
