// The static QML module Kestraline.Wizard: the Wizard page and its parts.
#pragma once

namespace kl::ui {

// Registers the module's static plugin; called once by whoever loads the page.
void register_wizard_module();

} // namespace kl::ui
