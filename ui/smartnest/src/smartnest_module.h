// The static QML module Kestraline.SmartNest: the Varov Azar panel and its parts.
#pragma once

namespace kl::ui {

// Registers the module's static plugin; called once by whoever loads the panel.
void register_smartnest_module();

} // namespace kl::ui
