// Small images for segmentation tests, drawn in the test, and the shared
// benchmark images decoded to RGB flattened on white.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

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
    // A straight stroke `width` px wide from (x0, y0) to (x1, y1) with square
    // ends, anti-aliased: each pixel blended toward `ink` by the share of it
    // the stroke covers, which goes into `cover` (a value per pixel) when given.
    void stroke(double x0, double y0, double x1, double y1, double width, Rgb ink,
                std::vector<double>* cover = nullptr)
    {
        constexpr std::uint32_t kSub = 8;
        const double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
        for (std::uint32_t y = 0; y < r_.height; ++y)
            for (std::uint32_t x = 0; x < r_.width; ++x) {
                std::uint32_t hits = 0;
                for (std::uint32_t sy = 0; sy < kSub; ++sy)
                    for (std::uint32_t sx = 0; sx < kSub; ++sx) {
                        const double px = x + (sx + 0.5) / kSub - x0, py = y + (sy + 0.5) / kSub - y0;
                        const double along = (px * dx + py * dy) / length, across = (px * dy - py * dx) / length;
                        hits += along >= -width / 2 && along <= length + width / 2 && std::abs(across) <= width / 2;
                    }
                if (hits == 0)
                    continue;
                const double a = double(hits) / (kSub * kSub);
                const std::size_t p = std::size_t(y) * r_.width + x;
                Rgb c{};
                for (std::size_t k = 0; k < 3; ++k)
                    c[k] = std::uint8_t(std::lround(r_.data[3 * p + k] * (1.0 - a) + ink[k] * a));
                set(x, y, c);
                if (cover)
                    (*cover)[p] = std::max((*cover)[p], a);
            }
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
