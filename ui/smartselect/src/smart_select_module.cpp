/*
 * Importing the static plugin here ties it to the function's object file.
 */
#include "smart_select_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_SmartSelectPlugin)

namespace kl::ui {

void register_smart_select_module() {}

} // namespace kl::ui
