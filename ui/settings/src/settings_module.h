// The static QML module Kestraline.Settings: the Settings window, the update
// prompt and the About box.
#pragma once

namespace kl::ui {

// Registers the module's static plugin; called once by whoever loads the overlays.
void register_settings_module();

} // namespace kl::ui
