// Raster images as the opening reads them: the format recognised by signature and
// then by extension, the header read for the size before any pixel is decoded, the
// decode in the image's own layout (grey or colour, with or without alpha, 8-bit,
// 16-bit or float samples), and the resampling steps, all to 8-bit RGBA at the end.
#pragma once

#include "tracer/alpha.h"
#include "tracer/error.h"
#include "tracer/raster.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kl {

enum class RasterFormat { png, jpeg, gif, webp, tiff, bmp, ico };

// The format whose signature begins `first_bytes` (up to 16 bytes), if any.
std::optional<RasterFormat> sniff_raster_signature(std::string_view first_bytes);
// The format an extension (without the dot, any letter case) names, if any.
std::optional<RasterFormat> raster_format_from_extension(std::string_view extension);
// "PNG", "JPEG", "GIF", "WEBP", "TIFF", "BMP" or "ICO".
std::string_view raster_format_label(RasterFormat format);

enum class ResizeKernel { lanczos3, linear };

// One image being decoded; its pixels are read only when first needed.
class RasterImage {
public:
    // Recognises the format and reads the header. Errors are the complete reason
    // for the "couldn't be opened as an image (...)" template.
    static tracer::Result<RasterImage> open(const std::filesystem::path& path);

    RasterImage(RasterImage&&) noexcept;
    RasterImage& operator=(RasterImage&&) noexcept;
    ~RasterImage();

    RasterFormat format() const { return format_; }
    std::uint32_t width() const;
    std::uint32_t height() const;
    bool has_alpha() const;

    // Decodes every pixel; the decoder's own text on failure.
    tracer::Result<void> decode();
    // Resamples to exactly width x height.
    tracer::Result<void> resize_to(std::uint32_t width, std::uint32_t height, ResizeKernel kernel);
    tracer::Result<tracer::RgbaRaster> to_rgba() const;
    // As to_rgba, handing over the decoded pixels where they already are 8-bit
    // RGBA instead of copying them; the image has no pixels afterwards. Where
    // the image is opaque 8-bit colour, `rgb` (if given) also receives its
    // samples, which are what flattening the RGBA would give.
    tracer::Result<tracer::RgbaRaster> take_rgba(tracer::RgbRaster* rgb = nullptr);
    // For the alpha analysis (tracer::analyse_alpha) of the pixels take_rgba
    // gave: the flattening the decoder wrote as it read them, or, for a large
    // image with alpha, 3 bytes a pixel whose pages were taken in beside
    // decode() (no size given); else empty.
    tracer::Flattening take_flattening() { return std::move(flattening_); }

private:
    struct Own; // an image the decoder reads itself, without the library
    RasterImage();
    tracer::Result<void> hand_to_library();
    void* image_ = nullptr; // VipsImage, when the library reads the image
    std::unique_ptr<Own> own_;
    RasterFormat format_ = RasterFormat::png;
    tracer::Flattening flattening_;
};

// An RGBA image resampled to exactly width x height (alpha-weighted).
tracer::Result<tracer::RgbaRaster> resize_rgba(const tracer::RgbaRaster& image, std::uint32_t width,
                                               std::uint32_t height, ResizeKernel kernel);

// The size that fits within limit x limit, each side rounded and at least 1; the
// image's own size when it already fits.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

} // namespace kl
