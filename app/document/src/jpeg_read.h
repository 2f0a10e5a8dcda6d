// The raster decoder's own JPEG reader, for the same reason as its PNG reader:
// grey and colour JPEGs are decoded with the JPEG library directly, as the
// image library would decode them, without starting the image library. Any
// error or warning of the JPEG library, and any other layout (CMYK), is a no:
// the image library then reads the file and has its own word on it.
#pragma once

#include "png_read.h"

#include <filesystem>
#include <optional>

namespace kl::jpeg {

// The size and layout of the JPEG at `path`, described as the PNG reader's
// samples are: 8-bit grey or 8-bit RGB, no alpha.
std::optional<png::Header> read_header(const std::filesystem::path& path);

// Every pixel of the JPEG at `path`, whose header read as `header`. `beside`
// asks for a colour image's pixels as RGBA too (png::Pixels::rgba).
std::optional<png::Pixels> read_pixels(const std::filesystem::path& path, const png::Header& header,
                                       bool beside = false);

} // namespace kl::jpeg
