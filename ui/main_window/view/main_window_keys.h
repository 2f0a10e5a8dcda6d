// The main window's keyboard rules: the shortcuts of the whole window content, the
// keys of the two header buttons and of the theme switch. Keys are compared by key
// code and modifiers, never by the event's text (Return arrives as "\r", and with
// Control held X11 hands over control characters).
#pragma once

#include "main_window/main_window.h"

#include <Qt>

#include <optional>

namespace kl {

// The shortcut scope's handler: the first matching rule runs and the key is
// consumed (true); a key that no rule takes is passed on (false), so Tab keeps
// moving the focus.
bool main_window_key_pressed(MainWindow& window, int key, Qt::KeyboardModifiers modifiers);

// The Check for updates and Settings buttons: true when the key activates the
// button (Return, Enter or Space without Control and without Alt).
bool header_button_key_activates(int key, Qt::KeyboardModifiers modifiers);

// The theme switch showing `dark`: the theme the key asks for (true = dark), or
// nothing when the key is not taken.
std::optional<bool> theme_switch_key_choice(int key, bool dark);

} // namespace kl
