// Small POSIX file helpers of the update library.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace update {

// The whole content of a file (read in a loop, interrupted reads repeated).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// Reads a file from start to end in pieces of at most `piece_size` bytes, each
// handed to `piece` in order; interrupted reads are repeated.
std::expected<void, std::error_code> read_file_pieces(const std::filesystem::path& path, std::size_t piece_size,
                                                      const std::function<void(std::string_view)>& piece);

// The system's description of an I/O error, e.g. "No such file or directory".
std::string describe(const std::error_code& ec);

} // namespace update
