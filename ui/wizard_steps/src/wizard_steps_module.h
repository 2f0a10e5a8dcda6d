// The Wizard's Prepare and Preview step panels (QML module Kestraline.WizardSteps).
#pragma once

namespace kl::ui {

// Links the module's static plugin in and registers the Wizard module it builds
// on; call once before loading QML that imports Kestraline.WizardSteps.
void register_wizard_steps_module();

} // namespace kl::ui
