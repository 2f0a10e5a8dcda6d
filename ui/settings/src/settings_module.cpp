/*
 * Calling the empty function gives the linker a reason to keep this file and its static plugin
 * import.
 */
#include "settings_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_SettingsPlugin)

namespace kl::ui {

void register_settings_module() {}

} // namespace kl::ui
