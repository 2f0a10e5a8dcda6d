#include "wizard_steps_module.h"

#include <wizard_module.h>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestraline_WizardStepsPlugin)

namespace kl::ui {

void register_wizard_steps_module()
{
    register_wizard_module(); // the Preview step's rows are the Wizard's layer switches
}

} // namespace kl::ui
