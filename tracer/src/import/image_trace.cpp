#include "image_trace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    return options;
}

// The image flattened onto white: the trace reads colour only.
RgbRaster on_white(const RgbaRaster& rgba)
{
    RgbRaster rgb;
    rgb.width = rgba.width;
    rgb.height = rgba.height;
    rgb.data.resize(rgba.pixel_count() * 3);
    for (std::size_t i = 0; i < rgba.pixel_count(); ++i) {
        unsigned alpha = rgba.data[i * 4 + 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgb.data[i * 3 + c] =
                static_cast<std::uint8_t>((rgba.data[i * 4 + c] * alpha + 255u * (255u - alpha) + 127u) / 255u);
    }
    return rgb;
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
                               std::chrono::steady_clock::time_point deadline)
{
    const auto traceable = [](const ArtworkObject& object) {
        return object.kind == ObjectKind::Image && object.image && object.image->pixels;
    };
    // Most pages have no image: their objects stay where they are.
    if (std::none_of(art.objects.begin(), art.objects.end(), traceable))
        return {};
    std::vector<ArtworkObject> objects;
    std::size_t too_large = 0, refused = 0;
    for (ArtworkObject& object : art.objects) {
        if (!traceable(object)) {
            objects.push_back(std::move(object));
            continue;
        }
        const RgbaRaster& pixels = *object.image->pixels;
        if (pixels.pixel_count() > limits.max_traced_pixels) {
            ++too_large;
            objects.push_back(std::move(object));
            continue;
        }
        CancelFlag cancel{false};
        std::optional<TraceOutput> output;
        {
            Watchdog watchdog(cancel, deadline, limits.cancel);
            auto traced = trace_image(on_white(pixels), image_trace_options(), cancel);
            if (!traced) {
                ++refused;
                objects.push_back(std::move(object));
                continue;
            }
            output = std::move(*traced);
        }
        if (!output) {
            if (limits.cancel && limits.cancel->load())
                return fail(std::string(kImportStopped));
            return fail("importing this PDF took too long, so it was stopped");
        }
        const Affine& m = object.image->transform;
        bool any = false;
        for (const SceneShape& shape : output->scene.shapes) {
            if (shape.rings.empty() || !shape.fill || !shape.fill->is_rgb())
                continue;
            ArtworkObject region = object;
            region.kind = ObjectKind::TracedImage;
            region.paint = PaintKind::Fill;
            region.image = nullptr;
            region.fill = shape.fill->as_rgb();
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
