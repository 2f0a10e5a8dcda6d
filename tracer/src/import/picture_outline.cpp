#include "picture_outline.h"

#include <algorithm>
#include <string_view>

#include "tracer/maskcut.h"
#include "tracer/parallel_for.h"

namespace tracer::import {

namespace {

// Alpha from this value up counts as painted, as in an opened image.
constexpr std::uint8_t kPainted = 128;

bool has_clear_part(const RgbaRaster& pixels)
{
    for (std::size_t i = 3; i < pixels.data.size(); i += 4)
        if (pixels.data[i] < kPainted)
            return true;
    return false;
}

// The painted pixels' outline in picture pixels (top row first), outers then
// holes; empty when nothing is painted.
std::vector<ScenePath> painted_outline(const RgbaRaster& pixels)
{
    std::vector<std::uint8_t> mask(pixels.pixel_count());
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = pixels.data[4 * i + 3];
    // No clean-up: a glyph picture's thin strokes are what prints.
    CutOutline outline = mask_to_cut_shape(pixels.width, pixels.height, mask, 0.0, 0.0);
    std::vector<ScenePath> rings = std::move(outline.outers);
    rings.insert(rings.end(), std::make_move_iterator(outline.holes.begin()), std::make_move_iterator(outline.holes.end()));
    return rings;
}

Point place(const Affine& m, const Point& p) { return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]}; }

ScenePath placed(const ScenePath& path, const Affine& m)
{
    ScenePath out;
    out.start = place(m, path.start);
    for (const PathSegment& s : path.segments) {
        if (s.is_cubic()) {
            const CubicSegment& c = s.as_cubic();
            out.segments.push_back(PathSegment::cubic(place(m, c.control1), place(m, c.control2), place(m, c.end)));
        } else {
            out.segments.push_back(PathSegment::line(place(m, s.end())));
        }
    }
    return out;
}

} // namespace

Result<void> outline_page_pictures(ImportedArtwork& art, const ImportLimits& limits,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::unordered_map<std::size_t, ObjectColour>& stencil_colours)
{
    for (const auto& [index, colour] : stencil_colours)
        if (index < art.objects.size())
            art.objects[index].fill = colour;
    // Outlined first, each into its own slot, then put in place. A picture
    // painted again with the same pixels (a glyph picture at each use of the
    // letter) is outlined once: the outline depends on the pixels alone.
    std::vector<std::size_t> to_outline;
    std::vector<const RgbaRaster*> distinct;
    std::vector<std::size_t> outline_of; // per picture to outline, its slot in distinct
    std::unordered_multimap<std::size_t, std::size_t> by_hash;
    for (std::size_t i = 0; i < art.objects.size(); ++i) {
        const ArtworkObject& object = art.objects[i];
        if (object.kind != ObjectKind::Image || !object.image || !object.image->pixels ||
            !has_clear_part(*object.image->pixels))
            continue;
        const RgbaRaster& pixels = *object.image->pixels;
        const std::size_t hash =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(pixels.data.data()),
                                                           pixels.data.size())) ^
            (std::size_t(pixels.width) * 0x9E3779B97F4A7C15ull);
        std::optional<std::size_t> same;
        for (auto [at, end] = by_hash.equal_range(hash); at != end && !same; ++at) {
            const RgbaRaster& seen = *distinct[at->second];
            if (&seen == &pixels ||
                (seen.width == pixels.width && seen.height == pixels.height && seen.data == pixels.data))
                same = at->second;
        }
        to_outline.push_back(i);
        if (same) {
            outline_of.push_back(*same);
            continue;
        }
        outline_of.push_back(distinct.size());
        by_hash.emplace(hash, distinct.size());
        distinct.push_back(&pixels);
    }
    if (to_outline.empty())
        return {};
    std::vector<std::vector<ScenePath>> outlines(distinct.size());
    std::atomic<bool> late{false};
    std::size_t pixels = 0;
    for (const RgbaRaster* p : distinct)
        pixels += p->pixel_count();
    parallel_for(distinct.size(), pixels, [&](std::size_t k) {
        if (late.load(std::memory_order_relaxed) || (limits.cancel && limits.cancel->load()) ||
            std::chrono::steady_clock::now() > deadline) {
            late = true;
            return;
        }
        outlines[k] = painted_outline(*distinct[k]);
    });
    if (late) {
        if (limits.cancel && limits.cancel->load())
            return fail(std::string(kImportStopped));
        return fail("importing this PDF took too long, so it was stopped");
    }
    for (std::size_t n = 0; n < to_outline.size(); ++n) {
        const std::vector<ScenePath>& rings = outlines[outline_of[n]];
        // A picture that paints nothing solid keeps its frame: its faint pixels still print.
        if (rings.empty())
            continue;
        ArtworkObject& object = art.objects[to_outline[n]];
        object.paths.clear();
        for (const ScenePath& ring : rings)
            object.paths.push_back(placed(ring, object.image->transform));
        object.closed.assign(object.paths.size(), true);
        object.even_odd = true;
        object.bounds = bounds_of(object.paths);
    }
    return {};
}

} // namespace tracer::import
