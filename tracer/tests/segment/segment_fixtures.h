// Small images for segmentation tests, drawn in the test, and the shared
// benchmark images decoded to RGB flattened on white.
#pragma once

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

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

// Runs a shell pipeline that prints a binary PPM (P6, maxval 255) and parses it.
inline std::optional<RgbRaster> read_ppm_from(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        bytes.append(buffer.data(), n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    // "P6" width height maxval, separated by single whitespace characters.
    std::size_t pos = 0;
    auto field = [&]() -> std::optional<std::uint32_t> {
        while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(bytes.data() + pos, bytes.data() + bytes.size(), value);
        if (ec != std::errc())
            return std::nullopt;
        pos = std::size_t(end - bytes.data());
        return value;
    };
    if (bytes.compare(0, 2, "P6") != 0)
        return std::nullopt;
    pos = 2;
    const auto w = field(), h = field(), maxval = field();
    if (!w || !h || maxval != 255u)
        return std::nullopt;
    ++pos;
    RgbRaster r{*w, *h, {}};
    if (bytes.size() - pos != 3 * r.pixel_count())
        return std::nullopt;
    r.data.assign(bytes.begin() + std::ptrdiff_t(pos), bytes.end());
    return r;
}

// A PNG flattened on white.
inline std::optional<RgbRaster> load_png(const std::string& path)
{
    return read_ppm_from("convert '" + path + "' -background white -alpha remove -alpha off -depth 8 ppm:-");
}

// An SVG rendered at the given width, flattened on white.
inline std::optional<RgbRaster> render_svg(const std::string& path, int width)
{
    return read_ppm_from("rsvg-convert -w " + std::to_string(width) + " '" + path +
                         "' | convert png:- -background white -alpha remove -alpha off -depth 8 ppm:-");
}

} // namespace tracer::testing_images
