/*
 * Registers the static QML plugin through the import macro; the function body does nothing.
 */
#include "wizard_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_WizardPlugin)

namespace kl::ui {

void register_wizard_module() {}

} // namespace kl::ui
