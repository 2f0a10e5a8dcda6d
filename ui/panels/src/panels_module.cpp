/*
 * The import macro registers the static plugin, so the function stays empty.
 */
#include "panels_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_PanelsPlugin)

namespace kl::ui {

void register_panels_module() {}

} // namespace kl::ui
