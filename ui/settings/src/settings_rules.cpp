/*
 * Stateless functions that build the overlays' wording; the SettingsRules singleton forwards to
 * them under the same names, so QML and C++ read the same text.
 */
#include "settings_rules.h"

#include <QtGlobal>

#include <cmath>

namespace kl::ui {

QString update_progress_text(double p)
{
    // Decided on p itself, before any rounding: 0.996 rounds to 100 and still reads "Downloading…
    // 100%", while 1.0 reads "Installing…". NaN fails this comparison and falls through to the
    // percent line.
    if (p >= 1.0)
        return QStringLiteral("Installing…");
    // NaN reads as nothing done; std::round rounds halves away from zero.
    const double percent = std::isnan(p) ? 0.0 : std::round(p * 100.0);
    return QStringLiteral("Downloading… %1%").arg(static_cast<long long>(percent));
}

} // namespace kl::ui

namespace kl::ui {

QString update_paragraph_text()
{
    return QStringLiteral("Kestraline downloads only the files that changed and checks their signature, then "
                          "closes, installs and restarts. Windows may ask for permission to update Program Files. "
                          "Your settings and your Smart Select model stay as they are; export any work in progress "
                          "before you install.");
}

QString ghostscript_placeholder_text() { return QStringLiteral("Automatic (Program Files › gs, or PATH)"); }

QString toolkit_text() { return QStringLiteral("This program uses Qt version %1.").arg(QString::fromLatin1(qVersion())); }

} // namespace kl::ui
