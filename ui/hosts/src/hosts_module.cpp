#include "hosts_module.h"

#include <smart_select_module.h>
#include <smartnest_module.h>
#include <wizard_steps_module.h>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_HostsPlugin)

namespace kl::ui {

void register_hosts_module()
{
    register_wizard_steps_module(); // the Wizard host places the real page and its step panels
    register_smart_select_module(); // with the Smart Select step
    register_smartnest_module(); // and the Varov Azar host the real panel
}

} // namespace kl::ui
