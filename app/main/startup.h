// The start-up and shut-down steps of the program that do not need a display: the
// file named on the command line, read from before the window is built, the
// notice about a settings file that could not be used, the window icon, the Varov
// Azar media preferences shown at start, the list of actions still without their
// real handler, and the settings saved when the window closes.
#pragma once

#include "app/media.h"
#include "app/settings.h"
#include "document/open_file.h"
#include "main_window/main_window.h"
#include "main_window/values.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::string_view settings_notice_prefix = "[settings] ";

// The file named first on the command line (further arguments are ignored), its
// reading begun on a task of the program's own while the window is still to be
// made; the window takes it over as the user's choice once it is wired. Nothing
// when there is no argument, or when the first one may be an option of the
// toolkit's, which takes its options out of the command line as it starts: the
// file is then the first argument it leaves.
EarlyOpening begin_command_line_file(int argc, const char* const* argv, const platform::Environment& env);

// What the user is told about the settings file at start-up; nothing when it was
// loaded or there was none.
std::optional<std::string> settings_notice(const SettingsLoadOutcome& outcome);

// The built-in icon (an SVG of 256 by 256 units).
std::string_view window_icon_svg();
// The icon rendered 128 pixels wide; the empty image when any step fails.
Image render_window_icon();

// The log line naming the actions that still have a stand-in handler; nothing when
// every action has its real handler.
std::optional<std::string> unbuilt_actions_line(const std::vector<std::string_view>& actions);

// The settings as saved at exit: in Advanced mode the window's option values are
// read back into the record; in either mode the window's backdrop is kept.
Settings settings_at_exit(const MainWindow& window, Settings settings);

} // namespace kl
