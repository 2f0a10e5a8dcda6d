#include "image_trace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "tracer/alpha.h"
#include "tracer/parallel_for.h"
#include "tracer/trace.h"
#include "tracer/watchdog.h"

namespace tracer::import {

namespace {

// The options the import traces its images with.
TraceOptions image_trace_options()
{
    TraceOptions options;
    options.colours = 2;
    options.corner_angle = 22.0;
    options.remove_colour = false;
    options.merge_radius = 8.0f;
    options.seamless = false;
    options.subpixel_edges = true;
    options.preview = false; // only the scene's shapes are kept
    return options;
}

// A picture traced as an opened image with transparency is: where its clear
// pixels (an image mask's unpainted part, a soft mask's clear area) lie
// beside painted ones they take a matte that the trace removes, so they are
// not painted white over what lies below.
Result<std::optional<TraceOutput>> trace_picture(const RgbaRaster& pixels, const CancelFlag& cancel)
{
    AlphaAnalysis alpha = analyse_alpha(pixels);
    TraceOptions options = image_trace_options();
    options.remove_colour = alpha.matte;
    options.removed_colour = alpha.matte_colour;
    // The matte takes a colour of its own beside those asked for; the clear
    // area was one of the two colours when it was traced as white.
    if (alpha.matte)
        options.colours = 1;
    return trace_image(alpha.image, options, cancel);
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

Result<void> trace_page_images(ImportedArtwork& art, const ImportLimits& limits,
                               std::chrono::steady_clock::time_point deadline,
                               const std::unordered_map<std::size_t, ObjectColour>& stencil_colours)
{
    const auto traceable = [](const ArtworkObject& object) {
        return object.kind == ObjectKind::Image && object.image && object.image->pixels;
    };
    // Most pages have no image: their objects stay where they are.
    if (std::none_of(art.objects.begin(), art.objects.end(), traceable))
        return {};
    // Traced first, each into its own slot, then put in place in order. A
    // picture painted again with the same pixels (a glyph picture for each use
    // of the letter) is traced once: the trace depends on the pixels alone.
    // One watchdog serves the page: every image has the same deadline.
    std::vector<std::size_t> to_trace;
    std::vector<const RgbaRaster*> distinct;
    std::vector<std::size_t> trace_of; // per picture to trace, its slot in distinct
    std::unordered_multimap<std::size_t, std::size_t> by_hash;
    std::size_t traced_pixels = 0;
    for (std::size_t i = 0; i < art.objects.size(); ++i) {
        if (!traceable(art.objects[i]) || art.objects[i].image->pixels->pixel_count() > limits.max_traced_pixels)
            continue;
        const RgbaRaster& pixels = *art.objects[i].image->pixels;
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
        to_trace.push_back(i);
        if (same) {
            trace_of.push_back(*same);
            continue;
        }
        traced_pixels += pixels.pixel_count();
        trace_of.push_back(distinct.size());
        by_hash.emplace(hash, distinct.size());
        distinct.push_back(&pixels);
    }
    std::vector<std::optional<Result<std::optional<TraceOutput>>>> traces(distinct.size());
    {
        CancelFlag cancel{false};
        Watchdog watchdog(cancel, deadline, limits.cancel);
        auto trace_one = [&](std::size_t k) {
            traces[k] = trace_picture(*distinct[k], cancel);
        };
        // Side by side only while all of them together are no larger than one
        // image may be: a page of many glyph pictures, not many large photos.
        if (traced_pixels <= limits.max_traced_pixels)
            parallel_for(distinct.size(), trace_one);
        else
            for (std::size_t k = 0; k < distinct.size(); ++k)
                trace_one(k);
    }
    std::vector<ArtworkObject> objects;
    std::size_t too_large = 0, refused = 0, next = 0;
    for (std::size_t i = 0; i < art.objects.size(); ++i) {
        ArtworkObject& object = art.objects[i];
        if (!traceable(object)) {
            objects.push_back(std::move(object));
            continue;
        }
        if (next == to_trace.size() || to_trace[next] != i) {
            ++too_large;
            objects.push_back(std::move(object));
            continue;
        }
        const Result<std::optional<TraceOutput>>& traced = *traces[trace_of[next++]];
        if (!traced) {
            ++refused;
            objects.push_back(std::move(object));
            continue;
        }
        const std::optional<TraceOutput>& output = *traced;
        if (!output) {
            if (limits.cancel && limits.cancel->load())
                return fail(std::string(kImportStopped));
            return fail("importing this PDF took too long, so it was stopped");
        }
        const Affine& m = object.image->transform;
        const auto stencil = stencil_colours.find(i);
        bool any = false;
        for (const SceneShape& shape : output->scene.shapes) {
            if (shape.rings.empty() || !shape.fill || !shape.fill->is_rgb())
                continue;
            ArtworkObject region = object;
            region.kind = ObjectKind::TracedImage;
            region.paint = PaintKind::Fill;
            region.image = nullptr;
            region.fill = stencil != stencil_colours.end() ? stencil->second : ObjectColour(shape.fill->as_rgb());
            region.paths.clear();
            for (const ScenePath& ring : shape.rings)
                region.paths.push_back(placed(ring, m));
            region.closed.assign(region.paths.size(), true);
            region.even_odd = shape.even_odd;
            region.bounds = bounds_of(region.paths);
            objects.push_back(std::move(region));
            any = true;
        }
        if (!any)
            objects.push_back(std::move(object));
    }
    art.objects = std::move(objects);
    if (too_large > 0)
        art.warnings.push_back(std::to_string(too_large) + " image(s) of this PDF are too large to trace and are kept as pictures.");
    if (refused > 0)
        art.warnings.push_back(std::to_string(refused) + " image(s) of this PDF could not be traced and are kept as pictures.");
    return {};
}

} // namespace tracer::import
