// The static QML module Kestraline.TextViews: the SVG source view, the log text
// view and the "Open log file" button.
#pragma once

namespace kl::ui {

// Registers the module's static plugin; called once by whoever loads its types.
void register_textviews_module();

} // namespace kl::ui
