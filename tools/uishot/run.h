// The uishot command line: renders the named states of a state file to PNG.
#pragma once

namespace uishot {

// Runs the command; register_modules (may be null) is called once the
// application exists, to register further QML modules.
int run(int argc, char** argv, void (*register_modules)());

} // namespace uishot
