// The Settings window's handlers and the two settings the main window changes by
// itself: filling and checking the window's path fields, the Browse dialogs for the
// output folder, the Print & Cut folder and Ghostscript, Save, the theme switch and
// the EPS reader choice. Each stores what it changed in the settings file at once.
//
// install_settings_handlers covers on_open_settings, on_ghostscript_path_edited,
// on_hot_folder_edited, on_save_settings, on_browse_output_folder,
// on_browse_hot_folder, on_browse_ghostscript, on_window_setting_toggled and
// on_eps_reader_chosen.
#pragma once

#include "app/settings.h"
#include "handlers/frame.h"

#include <functional>
#include <string>

namespace kl {

struct SettingsHandlerHooks {
    // Switches the theme of the window's views (the theme object lives with the view,
    // not in the window's properties); called on the UI thread while the window exists.
    std::function<void(bool dark)> set_theme_dark;
};

void install_settings_handlers(MainWindow& window, const HandlerContext& ctx, SettingsHandlerHooks hooks = {});

// Writes `settings` on a worker where the window keeps long work off its thread (in
// place otherwise), in line with the window's other preference files, then shows in the
// status "<failure_prefix><error>" or, when given, `saved_text`. The disk's flush
// took up to hundreds of milliseconds on a busy machine.
void save_settings_for_window(const HandlerContext& ctx, Settings settings, std::string failure_prefix,
                              std::string saved_text = {});

} // namespace kl
