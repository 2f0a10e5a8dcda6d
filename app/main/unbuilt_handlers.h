// The handlers of the main window's program callbacks whose real work is not built
// yet: each writes one log line saying its action is not available. The table in
// unbuilt_handlers.cpp is the one place to drop an entry when its handler arrives.
#pragma once

#include "app/app_state.h"
#include "main_window/main_window.h"

#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The log line of an action, e.g. "[app] open_file is not available yet".
std::string unbuilt_handler_line(std::string_view action);

// The actions (callback names without "on_") that get a stand-in handler.
std::vector<std::string_view> unbuilt_actions();

// Installs a stand-in on every callback of the table, each with its own copy of
// the context.
void install_unbuilt_handlers(MainWindow& window, const AppContext& context);

} // namespace kl
