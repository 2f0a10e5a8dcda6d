// The static QML module Kestraline.Preview: the ORIGINAL and VECTOR preview panes
// of the Advanced view and their layers.
#pragma once

namespace kl::ui {

// Registers the module's static plugin (and the Wizard module whose gesture rules
// the panes share); called once by whoever loads a pane.
void register_preview_module();

} // namespace kl::ui
