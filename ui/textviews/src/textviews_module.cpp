/*
 * Imports the static QML plugin; calling the empty function links this in.
 */
#include "textviews_module.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_TextViewsPlugin)

namespace kl::ui {

void register_textviews_module() {}

} // namespace kl::ui
