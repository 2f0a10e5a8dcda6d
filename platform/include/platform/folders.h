// The per-user folders of this system. On Linux the roaming application-data folder
// is $XDG_CONFIG_HOME (default ~/.config) and the local one $XDG_DATA_HOME (default
// ~/.local/share); APPDATA and LOCALAPPDATA, when set, name them instead. Per-user
// state never falls back to the shared temporary folder.
#pragma once

#include "platform/environment.h"

#include <filesystem>
#include <string_view>

namespace platform {

// The user's home folder: $HOME, else the account's home from the user database,
// else the current folder.
std::filesystem::path home_dir(const Environment& env);

// The application-data folder that a Windows variable names: "APPDATA" gives the
// roaming folder, "LOCALAPPDATA" the local one (each honours the variable when it
// is set). Any other name gives that variable's value when set, else the roaming
// folder.
std::filesystem::path app_data_root(const Environment& env, std::string_view variable);

// The user's profile folder: USERPROFILE when set, else the home folder.
std::filesystem::path user_profile_dir(const Environment& env);

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir(const Environment& env);

} // namespace platform
