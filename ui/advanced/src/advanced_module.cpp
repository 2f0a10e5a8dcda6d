#include "advanced_module.h"

#include <export_module.h>
#include <panels_module.h>
#include <preview_module.h>
#include <textviews_module.h>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_AdvancedPlugin)

namespace kl::ui {

void register_advanced_module()
{
    register_preview_module();   // the ORIGINAL and VECTOR panes of the centre row
    register_textviews_module(); // the SVG source view, the log and its button
    register_panels_module();    // the backdrop choice of the action bar
    register_export_module();    // the zoom group, output buttons, export menu and notice bar
}

} // namespace kl::ui
