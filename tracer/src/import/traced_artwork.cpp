/*
 * Turns a finished trace into import artwork by building its scene and copying each shape that has
 * rings into a filled object, in scene order.
 */
#include "tracer/import/traced_artwork.h"

#include <algorithm>

#include "tracer/scene_build.h"

namespace tracer::import {

namespace {

ArtworkColour artwork_colour(const SceneColour& colour)
{
    if (colour.is_rgb())
        return colour.as_rgb();
    if (colour.is_cmyk())
        return colour.as_cmyk();
    // Reached only when the colour is neither RGB nor CMYK, so a further colour kind needs its own
    // test above.
    const SpotColour& spot = colour.as_spot();
    return ArtworkSpot{spot.name, 1.0, spot.cmyk, RgbColour{spot.rgb[0], spot.rgb[1], spot.rgb[2]}};
}

} // namespace

Result<ImportedArtwork> traced_image_to_artwork(const TraceResult& result, bool seamless)
{
    SceneBuild build = build_scene(result, {}, seamless);
    ImportedArtwork art;
    art.kind = ArtworkKind::Traced;
    // One page unit per traced pixel: a 640 x 480 trace gives a 640.0 x 480.0 page.
    art.page_size = {static_cast<double>(result.width), static_cast<double>(result.height)};
    for (const SceneShape& shape : build.scene.shapes) {
        if (shape.rings.empty())
            continue;
        ArtworkObject object;
        object.kind = ObjectKind::TracedImage;
        object.paint = PaintKind::Fill;
        if (shape.fill)
            object.fill = artwork_colour(*shape.fill);
        object.paths.assign(shape.rings.begin(), shape.rings.end());
        // One flag per path, so this has to follow the filling of `paths`.
        object.closed.assign(object.paths.size(), true);
        object.even_odd = shape.even_odd;
        object.bounds = bounds_of(object.paths);
        art.objects.push_back(std::move(object));
    }
    // Also reached when shapes existed but none had rings.
    if (art.objects.empty())
        return fail("the trace has no shapes");
    return art;
}

} // namespace tracer::import
