// The raster decoder's own JPEG reader, for the same reason as its PNG reader:
// grey and colour JPEGs are decoded with the JPEG library directly, as the
// image library would decode them, without starting the image library. Any
// error or warning of the JPEG library, and any other layout (CMYK), is a no:
// the image library then reads the file and has its own word on it. A large
// CMYK JPEG's samples can be decoded here on several threads (read_cmyk),
// for the image library to convert.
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

// The samples of a large CMYK JPEG at `path`, `width` x `height`, decoded
// in bands on several threads, four bytes a pixel as the image library's
// loader gives them; nothing where the file is small, not CMYK, cannot be
// cut into bands or gives any warning: the library then reads it.
std::optional<tracer::FreshBytes> read_cmyk(const std::filesystem::path& path, std::uint32_t width,
                                            std::uint32_t height);

} // namespace kl::jpeg
