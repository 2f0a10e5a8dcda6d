// Mask to cut shape. The mask is worked at no more than 2000 px on its long
// side, so the clean-up and the trace cost the same whatever the mask's
// resolution; an opening then a closing of the clean-up radius removes specks
// and closes narrow gaps; a grey image with soft one-cell borders lets the
// trace place the outline between pixels; the outline of the dark regions is
// scaled back to mask pixels at the end.
#include <algorithm>
#include <cmath>

#include "tracer/maskcut.h"
#include "tracer/scene_build.h"
#include "tracer/trace.h"

namespace tracer {
namespace {

constexpr double kWorkingSide = 2000.0;
constexpr std::uint8_t kSubjectThreshold = 128;

// round(v) as a count in 0 .. limit; not-a-number is 0.
std::uint64_t rounded_count(double v, std::uint64_t limit)
{
    const double r = std::round(v);
    if (!(r > 0.0))
        return 0;
    if (r >= static_cast<double>(limit))
        return limit;
    return static_cast<std::uint64_t>(r);
}

struct WorkingMask {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    double scale = 1.0;
    std::vector<std::uint8_t> cells;
};

// Box average into the working size: a cell is subject when its pixels average 128 or more.
WorkingMask downsample(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> mask)
{
    WorkingMask m;
    m.scale = std::min(kWorkingSide / static_cast<double>(std::max(w, h)), 1.0);
    m.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded_count(m.scale * w, w), 1));
    m.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded_count(m.scale * h, h), 1));
    const std::size_t cells = std::size_t{m.width} * m.height;
    m.cells.assign(cells, 0);
    if (w == 0 || h == 0)
        return m;
    std::vector<std::uint64_t> sum(cells, 0);
    std::vector<std::uint64_t> count(cells, 0);
    std::vector<std::uint32_t> column(w);
    for (std::uint32_t x = 0; x < w; ++x)
        column[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{x} * m.width / w, m.width - 1));
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint64_t row = std::min<std::uint64_t>(std::uint64_t{y} * m.height / h, m.height - 1);
        const std::uint8_t* src = mask.data() + std::size_t{y} * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t c = row * m.width + column[x];
            sum[c] += src[x];
            ++count[c];
        }
    }
    for (std::size_t c = 0; c < cells; ++c)
        m.cells[c] = sum[c] >= std::uint64_t{kSubjectThreshold} * std::max<std::uint64_t>(count[c], 1) ? 1 : 0;
    return m;
}

// The subject black, the rest white, one-cell borders grey by the share of
// subject cells among the cell and its four neighbours inside the mask.
RgbRaster grey_image(const WorkingMask& m)
{
    RgbRaster image{m.width, m.height, {}};
    image.data.resize(std::size_t{m.width} * m.height * 3);
    for (std::uint32_t y = 0; y < m.height; ++y)
        for (std::uint32_t x = 0; x < m.width; ++x) {
            const std::size_t i = std::size_t{y} * m.width + x;
            unsigned n = 1, s = m.cells[i];
            auto look = [&](std::size_t j) {
                ++n;
                s += m.cells[j];
            };
            if (x > 0)
                look(i - 1);
            if (x + 1 < m.width)
                look(i + 1);
            if (y > 0)
                look(i - m.width);
            if (y + 1 < m.height)
                look(i + m.width);
            const auto grey = static_cast<std::uint8_t>(255 - 255 * s / n);
            std::fill_n(image.data.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, grey);
        }
    return image;
}

TraceOptions mask_trace_options(const WorkingMask& m, double min_region_fraction)
{
    TraceOptions o;
    o.colours = 2;
    const std::uint64_t g = rounded_count(min_region_fraction * m.width * m.height, 4294967295u);
    o.noise = static_cast<std::uint32_t>(g >= 5 ? g : 4);
    o.corner_angle = 22.0;
    o.remove_colour = false;
    o.merge_radius = 8.0f;
    o.seamless = false;
    o.subpixel_edges = true;
    return o;
}

} // namespace

ScenePath scale_path_xy(const ScenePath& path, double sx, double sy)
{
    auto scaled = [&](Point p) { return Point{p.x * sx, p.y * sy}; };
    ScenePath out{{}, scaled(path.start)};
    out.segments.reserve(path.segments.size());
    for (const PathSegment& s : path.segments) {
        if (s.is_line()) {
            out.segments.push_back(PathSegment::line(scaled(s.end())));
        } else {
            const CubicSegment& c = s.as_cubic();
            out.segments.push_back(PathSegment::cubic(scaled(c.control1), scaled(c.control2), scaled(c.end)));
        }
    }
    return out;
}

CutOutline mask_to_cut_shape(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> mask,
                             double cleanup, double min_region_fraction)
{
    if (mask.size() != std::uint64_t{width} * height)
        return {};
    WorkingMask m = downsample(width, height, mask);

    // Past width + height steps every cell has reached its final value.
    const auto r = static_cast<std::uint32_t>(rounded_count(m.scale * cleanup, std::uint64_t{m.width} + m.height));
    if (r > 0) {
        m.cells = morph_mask(std::move(m.cells), m.width, m.height, r, false);
        m.cells = morph_mask(std::move(m.cells), m.width, m.height, r, true);
        m.cells = morph_mask(std::move(m.cells), m.width, m.height, r, true);
        m.cells = morph_mask(std::move(m.cells), m.width, m.height, r, false);
    }
    if (std::find(m.cells.begin(), m.cells.end(), 1) == m.cells.end())
        return {};

    const Result<TraceOutput> traced = trace_image_uncancellable(grey_image(m), mask_trace_options(m, min_region_fraction));
    if (!traced)
        return {};
    const TraceResult& result = traced->result;
    std::vector<std::uint8_t> removal(result.region_colours.size(), 0);
    for (std::size_t id = 0; id < removal.size(); ++id)
        removal[id] = result.region_colours[id].red >= kSubjectThreshold ? 1 : 0;

    CutOutline outline = outline_selected_regions(result, removal);
    const double sx = static_cast<double>(width) / m.width;
    const double sy = static_cast<double>(height) / m.height;
    for (ScenePath& p : outline.outers)
        p = scale_path_xy(p, sx, sy);
    for (ScenePath& p : outline.holes)
        p = scale_path_xy(p, sx, sy);
    outline.covers_image = false;
    return outline;
}

} // namespace tracer
