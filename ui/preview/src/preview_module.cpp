/*
 * Links the static Kestraline.Preview plugin in and registers the Wizard module.
 */
#include "preview_module.h"

#include <wizard_module.h>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_PreviewPlugin)

namespace kl::ui {

void register_preview_module() { register_wizard_module(); }

} // namespace kl::ui
