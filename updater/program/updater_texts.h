// The updater's texts that name a mechanism of one operating system, kept
// together so that the wording for another system is one change.
#pragma once

#include "update/program_names.h"

#include <string_view>

namespace update::texts {

inline constexpr std::string_view requesting_permission = "requesting Windows permission for ";
inline constexpr std::string_view permission_not_given =
    "Windows permission was not given, so the update was not installed. Your current version is unchanged; choose "
    "Install again from the update button when you are ready.";
inline constexpr std::string_view elevated_instance_not_started = "Windows didn't start the updater";

// The main program that the updater starts again, at the top of the install folder.
inline constexpr std::string_view main_program = native_program_names.program;

} // namespace update::texts
