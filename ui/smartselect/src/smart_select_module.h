// The Wizard's Smart Select step (QML module Kestraline.SmartSelect).
#pragma once

namespace kl::ui {

// Links the module's static plugin in; call once before loading QML that imports
// Kestraline.SmartSelect.
void register_smart_select_module();

} // namespace kl::ui
