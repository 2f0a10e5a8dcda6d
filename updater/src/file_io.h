// Small POSIX file helpers of the update library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace update {

// The whole content of a file (read in a loop, interrupted reads repeated).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// The system's description of an I/O error, e.g. "No such file or directory".
std::string describe(const std::error_code& ec);

} // namespace update
