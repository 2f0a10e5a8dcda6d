// Compiled into every executable that links kl_ui_common_qml: registers the static
// Kestraline.Common plugin so that "import Kestraline.Common" resolves.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_CommonPlugin)
