// A request to end from outside (SIGTERM, SIGINT, SIGHUP) closes the main window
// as the user would, so the run ends through the normal shut-down and the
// settings are saved, instead of the process being cut off mid-write.
#pragma once

#include <functional>

namespace kl {

// Calls `close` on the UI thread when one of the signals arrives, then ends the
// event loop, whatever state the window is in. When the UI thread does not take the
// request within a few seconds (held up by long work), the process ends as the
// signal's default would end it. Call once, on the UI thread, after the
// application object exists.
void close_on_termination_signals(std::function<void()> close);

} // namespace kl
