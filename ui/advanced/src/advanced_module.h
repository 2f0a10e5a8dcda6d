// Registers the Advanced view's QML module (Kestraline.Advanced) and the modules
// whose components it places: call once before the engine loads the main window.
#pragma once

namespace kl::ui {

void register_advanced_module();

} // namespace kl::ui
