// The program's file and folder dialogs: the toolkit's modal dialogs (the desktop's
// own where its platform theme provides them). Each runs a nested event loop until
// the user answers.
#pragma once

#include "handlers/services.h"

#include <memory>

namespace kl {

std::shared_ptr<FileDialogs> make_toolkit_file_dialogs();

} // namespace kl
