/*
 * Imports the static QML plugin, which calling the empty function links in.
 */
#include "smartnest_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_SmartNestPlugin)

namespace kl::ui {

void register_smartnest_module() {}

} // namespace kl::ui
