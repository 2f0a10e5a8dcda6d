// The Wizard's Export step panel and the Advanced view's output bar components (QML
// module Kestraline.Export).
#pragma once

namespace kl::ui {

// Links the module's static plugin in; call once before loading QML that imports
// Kestraline.Export.
void register_export_module();

} // namespace kl::ui
