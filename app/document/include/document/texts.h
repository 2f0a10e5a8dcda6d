// Small texts shared by the document controller's messages: numbers with a fixed
// count of decimals (locale-free), a path's file name, a file size, and the note
// on replaced fonts of opened artwork.
#pragma once

#include "tracer/import/artwork.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kl {

// `value` with `decimals` digits after the point, rounded half to even as the
// shortest exact decimal expansion allows.
std::string fixed_text(double value, int decimals);

// The path's last component, invalid text replaced; empty when there is none.
std::string file_name_text(const std::filesystem::path& path);

// "#rrggbb" in lower-case hexadecimal.
std::string colour_hex_text(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// "{n} B", "{:.1} KB" or "{:.1} MB".
std::string size_text(std::uint64_t bytes);

std::vector<std::string> format_font_replacements(const std::vector<tracer::import::FontReplacement>& replacements);

} // namespace kl
