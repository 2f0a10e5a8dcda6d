// Saving a rendered pane picture as an image file (the automation hook that saves
// the preview panes): premultiplied pixels turned to straight alpha and encoded in
// the format that the file name's extension names.
#pragma once

#include "tracer/error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kl {

// A rendered picture: premultiplied RGBA, 4 bytes per pixel, row by row.
struct PixmapImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Straight alpha of premultiplied pixels: every colour byte c of a pixel with
// alpha a below 255 becomes c * 255 / a + 0.5 cut to a whole number, within 0..255.
std::vector<std::uint8_t> straight_alpha(std::span<const std::uint8_t> premultiplied);

// Writes the picture as folder/file_name in the format of its extension (PNG for
// ".png", JPEG at quality 75 for ".jpg"); an error text when the extension has no
// known format or creating, encoding or writing fails.
tracer::Result<void> save_pixmap_image(const std::filesystem::path& folder, const std::string& file_name,
                                       const PixmapImage& picture);

} // namespace kl
