/*
 * Decides whether a scene's geometry, colours and images can be written, before an exporter
 * produces any bytes. check_scene_for_export tests the page-level values first, then hands shapes,
 * ink layers and cut layers to check_shape; bleed shapes get a narrower test. The scene is only
 * read, and the first failure comes back at once as a sentence that starts with kPrefix.
 * write_scene_pdf calls it before it collects colours or images, so the code after it can rely on
 * the points and raster sizes tested here.
 */
#include "tracer/export_check.h"

#include <cmath>
#include <limits>

namespace tracer {
namespace {

// Values are tested as doubles, but pdf_number casts them to float: 1e39 is finite as a double,
// yet above this limit of about 3.4e38, and so refused.
constexpr double kFloatMax = std::numeric_limits<float>::max();

const char* const kPrefix = "the drawing was not written: ";

bool writable(double v) { return std::isfinite(v) && std::abs(v) <= kFloatMax; }

bool writable(Point p) { return writable(p.x) && writable(p.y); }

bool path_ok(const ScenePath& path)
{
    if (!writable(path.start))
        return false;
    for (const PathSegment& s : path.segments) {
        if (!writable(s.end()))
            return false;
        if (s.is_cubic() && !(writable(s.as_cubic().control1) && writable(s.as_cubic().control2)))
            return false;
    }
    return true;
}

bool paths_ok(const std::vector<ScenePath>& paths)
{
    for (const ScenePath& p : paths)
        if (!path_ok(p))
            return false;
    return true;
}

bool colour_ok(const SceneColour& c)
{
    if (c.is_cmyk()) {
        const CmykColour& k = c.as_cmyk();
        return std::isfinite(k.c) && std::isfinite(k.m) && std::isfinite(k.y) && std::isfinite(k.k);
    }
    if (c.is_spot())
        for (float v : c.as_spot().cmyk)
            if (!std::isfinite(v))
                return false;
    return true;
}

Result<void> check_shape(const SceneShape& shape)
{
    if (!paths_ok(shape.rings) || (shape.clip && !paths_ok(*shape.clip)))
        return fail(std::string(kPrefix) + "a shape has a point whose position is not a finite number.");
    if ((shape.fill && !colour_ok(*shape.fill)) || (shape.stroke && !colour_ok(shape.stroke->colour)))
        return fail(std::string(kPrefix) + "a colour has a component that is not a finite number.");
    if (shape.stroke) {
        if (!writable(shape.stroke->width))
            return fail(std::string(kPrefix) + "a line width is not a finite number.");
        if (shape.stroke->width < 0)
            return fail(std::string(kPrefix) + "a line width is negative.");
    }
    // An image without pixels is skipped here, just as build_pdf_content draws nothing for it.
    if (shape.image && shape.image->pixels) {
        const ShapeImage& image = *shape.image;
        for (double v : image.transform)
            if (!writable(v))
                return fail(std::string(kPrefix) + "an image's placement is not a finite number.");
        const RgbaRaster& raster = *image.pixels;
        // Must come before the next test, which divides by the width.
        if (raster.width == 0 || raster.height == 0)
            return fail(std::string(kPrefix) + "an image has no pixels.");
        // Divided rather than multiplied, so a huge width times height cannot overflow. With width
        // 3 and height 2, 20 bytes give 20 / 4 / 3 = 1 full row, fewer than 2, and fail; 24 bytes
        // give 2 and pass. The sample copying in the PDF writer reads four bytes per pixel and
        // relies on this.
        if (raster.data.size() / 4 / raster.width < raster.height)
            return fail(std::string(kPrefix) + "an image holds fewer pixels than its size says.");
    }
    return {};
}

} // namespace

Result<void> check_scene_for_export(const Scene& scene)
{
    if (!writable(scene.page_size.width) || !writable(scene.page_size.height) ||
        (scene.trim_box && !(writable(scene.trim_box->min) && writable(scene.trim_box->max))))
        return fail(std::string(kPrefix) + "the page size is not a finite number.");
    if (scene.seam_stroke_width) {
        if (!writable(*scene.seam_stroke_width))
            return fail(std::string(kPrefix) + "a line width is not a finite number.");
        if (*scene.seam_stroke_width < 0)
            return fail(std::string(kPrefix) + "a line width is negative.");
    }
    if (scene.trim_path && !paths_ok(*scene.trim_path))
        return fail(std::string(kPrefix) + "the trim outline has a point whose position is not a finite number.");
    for (const SceneShape& s : scene.bleed) // only their rings and fill are written
        if (!paths_ok(s.rings) || (s.fill && !colour_ok(*s.fill)))
            return fail(std::string(kPrefix) + "a bleed shape has a point or colour that is not a finite number.");
    for (const SceneShape& s : scene.shapes)
        TRY(check_shape(s));
    for (const InkLayer& layer : scene.ink_layers)
        for (const SceneShape& s : layer.shapes)
            TRY(check_shape(s));
    for (const SceneShape& s : scene.cut_layers)
        TRY(check_shape(s));
    return {};
}

} // namespace tracer
