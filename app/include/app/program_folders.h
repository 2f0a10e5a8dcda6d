// Where the program keeps its own files, where exports go when the user chose no
// folder, and the short text a chosen folder is shown by.
#pragma once

#include "platform/environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

// The program's folder ("Tessaval") in the application-data folder that the variable
// names: "APPDATA" for settings and Varov Azar preferences, "LOCALAPPDATA" for saved
// logs and update files. The folder is not created.
std::filesystem::path app_data_dir(std::string_view variable,
                                   const platform::Environment& env = platform::process_environment());

// "Pictures/Kestraline" in the user's profile folder; the relative folder
// "Kestraline" when there is none. Not created.
std::filesystem::path default_output_dir(const platform::Environment& env = platform::process_environment());

// The last component of the folder (trailing separators ignored); the whole path
// when it has none (the root); "" for no folder. Bytes that are not UTF-8 become
// U+FFFD.
std::string folder_display_name(const std::optional<std::filesystem::path>& folder);

} // namespace kl
