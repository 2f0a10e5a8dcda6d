// Small images for segmentation tests, drawn in the test, and the shared
// benchmark images decoded to RGB flattened on white.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "peer_kit.h"
#include "tracer/raster.h"

namespace tracer::testing_images {

using Rgb = std::array<std::uint8_t, 3>;

class Image {
public:
    Image(std::uint32_t w, std::uint32_t h, Rgb fill) : r_{w, h, {}}
    {
        r_.data.resize(3 * std::size_t(w) * h);
        for (std::size_t p = 0; p < r_.pixel_count(); ++p)
            std::copy(fill.begin(), fill.end(), r_.data.begin() + std::ptrdiff_t(3 * p));
    }
    void set(std::uint32_t x, std::uint32_t y, Rgb c)
    {
        std::copy(c.begin(), c.end(), r_.data.begin() + std::ptrdiff_t(3 * (std::size_t(y) * r_.width + x)));
    }
    void rect(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgb c)
    {
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                set(x, y, c);
    }
    void disc(int cx, int cy, int radius, Rgb c)
    {
        for (std::uint32_t y = 0; y < r_.height; ++y)
            for (std::uint32_t x = 0; x < r_.width; ++x)
                if ((int(x) - cx) * (int(x) - cx) + (int(y) - cy) * (int(y) - cy) <= radius * radius)
                    set(x, y, c);
    }
    std::uint32_t count(Rgb c) const
    {
        std::uint32_t n = 0;
        for (std::size_t p = 0; p < r_.pixel_count(); ++p)
            n += Rgb{r_.data[3 * p], r_.data[3 * p + 1], r_.data[3 * p + 2]} == c;
        return n;
    }
    const RgbRaster& raster() const { return r_; }

private:
    RgbRaster r_;
};

// A PNG flattened on white.
inline std::optional<RgbRaster> load_png(const std::string& path)
{
    const auto rgba = peer::read_png(path);
    if (!rgba)
        return std::nullopt;
    return peer::on_white(*rgba);
}

// An SVG rendered at the given width, flattened on white.
inline std::optional<RgbRaster> render_svg(const std::string& path, int width)
{
    const peer::Scratch scratch("kl-render");
    const std::string png = scratch.path("render.png");
    if (peer::run_quiet({"rsvg-convert", "-w", std::to_string(width), "-o", png, path}) != 0)
        return std::nullopt;
    return load_png(png);
}

} // namespace tracer::testing_images
