// The updater's message box on a graphical desktop.
#pragma once

#include <string_view>

namespace update {

// Shows a modal box with one OK button, in the foreground; false when no
// display could be reached (the caller then writes the message on stderr).
bool show_graphical_message(std::string_view title, std::string_view text, bool warning);

} // namespace update
