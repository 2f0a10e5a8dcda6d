// The file names of an installation and of a program-file swap, for each
// operating system in one table, so that the update client and the updater
// agree on what the main program, its swap files and the updater are called.
#pragma once

#include <string_view>

namespace update {

struct ProgramNames {
    std::string_view program;   // the main program's file
    std::string_view update;    // the downloaded, verified new program file beside it
    std::string_view old;       // the previous program file after the swap
    std::string_view writetest; // the one-byte probe of the write test
    std::string_view updater;   // kestraline-updater's file
    // What a single-file update must be called: a name with this ending (ASCII
    // case ignored) or, when the ending is empty, exactly `program`.
    std::string_view update_file_ending;
};

inline constexpr ProgramNames windows_program_names{
    "Kestraline.exe", "Kestraline.exe.update", "Kestraline.exe.old", "Kestraline.exe.writetest",
    "kestraline-updater.exe", ".exe",
};

inline constexpr ProgramNames linux_program_names{
    "kestraline", "kestraline.update", "kestraline.old", "kestraline.writetest", "kestraline-updater", "",
};

#ifdef _WIN32
inline constexpr const ProgramNames& native_program_names = windows_program_names;
#else
inline constexpr const ProgramNames& native_program_names = linux_program_names;
#endif

} // namespace update
