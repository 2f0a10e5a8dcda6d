// Hands the loaded settings record to the main window at start-up.
#pragma once

#include "app/settings.h"
#include "main_window/main_window.h"
#include "main_window/window_settings.h"
#include "platform/environment.h"

namespace kl {

// The record in the window's own types. Paths become text; the window's rules
// (clamps, automatic flags) are applied later by apply_window_settings, so the
// record itself keeps what the file held.
WindowSettings window_settings_from(const Settings& settings);

// Writes the settings into the window: the generated rules in their order, then
// the few properties that are not settings keys of the window's own table (the
// developer tools flag from the environment, the hot folder's display name).
// The theme is the view's and is set by the caller.
void hand_settings_to_window(MainWindow& window, const Settings& settings,
                             const platform::Environment& env = platform::process_environment());

} // namespace kl
