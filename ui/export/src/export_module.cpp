/*
 * Imports the static QML plugin; calling the empty function links this object in.
 */
#include "export_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_ExportPlugin)

namespace kl::ui {

void register_export_module() {}

} // namespace kl::ui
