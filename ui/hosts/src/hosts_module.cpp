#include "hosts_module.h"

#include <smartnest_module.h>
#include <wizard_module.h>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_HostsPlugin)

namespace kl::ui {

void register_hosts_module()
{
    register_wizard_module(); // the Wizard host places the real page
    register_smartnest_module(); // and the Varov Azar host the real panel
}

} // namespace kl::ui
