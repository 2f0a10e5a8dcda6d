// The static QML module Kestraline.Panels: the shared panel parts (slider row,
// panel card, backdrop choice), the ink scope choice with its shape pick bar, and
// the region-selection elements of the Advanced sidebar.
#pragma once

namespace kl::ui {

// Registers the module's static plugin; called once by whoever loads its types.
void register_panels_module();

} // namespace kl::ui
