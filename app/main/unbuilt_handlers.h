// Stand-in handlers for the main window's program callbacks: each writes one log
// line saying its action is not available yet. The program installs them on every
// callback first and the real handler groups over them, so no action is ever
// silently dead; what is still a stand-in afterwards is reported.
#pragma once

#include "app/app_state.h"
#include "main_window/main_window.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl {

// The log line of an action, e.g. "[app] open_file is not available yet".
std::string unbuilt_handler_line(std::string_view action);

// Every program callback of the window (names without "on_").
std::vector<std::string_view> program_callbacks();

// The callbacks that no real handler group serves yet.
std::vector<std::string_view> unbuilt_actions();

// Which stand-ins are still installed: a stand-in replaced by a real handler is
// dropped by its callback slot.
class StandIns {
public:
    std::vector<std::string_view> remaining() const;

private:
    friend StandIns install_unbuilt_handlers(MainWindow& window, const AppContext& context);
    std::vector<std::pair<std::string_view, std::weak_ptr<const int>>> installed_;
};

bool still_a_stand_in(const StandIns& stand_ins, std::string_view action);

// Installs a stand-in on every program callback, each with its own copy of the
// context.
StandIns install_unbuilt_handlers(MainWindow& window, const AppContext& context);

} // namespace kl
