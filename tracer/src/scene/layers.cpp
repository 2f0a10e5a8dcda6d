// Spot colours and layer constructors. The CMYK alternates and previews are what
// the RIP and the preview expect for each named ink.
#include "tracer/layers.h"

namespace tracer {

namespace {

struct KnownSpot {
    std::string_view name;
    // Fractions from 0 to 1, while rgb below runs from 0 to 255.
    std::array<float, 4> cmyk;
    std::array<std::uint8_t, 3> rgb;
};

constexpr KnownSpot kKnownSpots[] = {
    {kCutContour, {0.0f, 1.0f, 0.0f, 0.0f}, {236, 0, 140}},
    {kPerfCutContour, {0.0f, 0.6f, 1.0f, 0.0f}, {255, 120, 0}},
    {kWhiteInk, {0.25f, 0.0f, 0.0f, 0.0f}, {235, 245, 255}},
    {kGlossInk, {0.0f, 0.0f, 0.25f, 0.0f}, {120, 205, 255}},
};

} // namespace

// The name has to match exactly, case included; an unknown ink keeps its name and gets plain
// black.
SceneColour spot_colour_by_name(std::string_view name)
{
    SpotColour spot;
    spot.name = std::string(name);
    spot.cmyk = {0.0f, 0.0f, 0.0f, 1.0f};
    spot.rgb = {0, 0, 0};
    for (const KnownSpot& known : kKnownSpots) {
        if (known.name == name) {
            spot.cmyk = known.cmyk;
            spot.rgb = known.rgb;
            break;
        }
    }
    return SceneColour::spot(std::move(spot));
}

// An empty `first` gives no layer, even when `second` has paths. Both lists become rings of one
// even-odd shape, so a ring of `second` lying inside one of `first` cuts a hole.
std::optional<InkLayer> new_ink_layer(const std::vector<ScenePath>& first,
                                      const std::vector<ScenePath>& second, bool gloss)
{
    if (first.empty())
        return std::nullopt;
    SceneShape shape;
    shape.rings.reserve(first.size() + second.size());
    shape.rings.insert(shape.rings.end(), first.begin(), first.end());
    shape.rings.insert(shape.rings.end(), second.begin(), second.end());
    shape.fill = spot_colour_by_name(gloss ? kGlossInk : kWhiteInk);
    shape.even_odd = true;
    InkLayer layer;
    layer.shapes.push_back(std::move(shape));
    layer.gloss = gloss ? 1 : 0;
    return layer;
}

std::optional<SceneShape> new_cut_layer(std::string_view name, const std::vector<ScenePath>& paths)
{
    if (paths.empty())
        return std::nullopt;
    SceneShape shape;
    shape.rings = paths;
    shape.stroke = ShapeStroke{spot_colour_by_name(name), kCutStrokeWidth, true};
    return shape;
}

std::vector<ImagePlacement> collect_scene_images(const std::vector<SceneShape>& shapes)
{
    std::vector<ImagePlacement> out;
    for (const SceneShape& shape : shapes) {
        if (!shape.image || !shape.image->pixels)
            continue;
        const ShapeImage& img = *shape.image;
        // Placed size per pixel: a 100-pixel raster placed 200 wide gives gx = 2. This folds the
        // size into the matrix, which then maps pixels directly; the translation is not
        // multiplied.
        const double gx = double(img.width) / double(img.pixels->width);
        const double gy = double(img.height) / double(img.pixels->height);
        const Affine& t = img.transform;
        out.push_back({shape.image, gx * t[0], gx * t[1], gy * t[2], gy * t[3], t[4], t[5]});
    }
    return out;
}

// The entries point into `layers`, so that list has to outlive them and must not be changed
// meanwhile.
std::vector<InkLayerEntry> ink_layer_entries(const std::vector<InkLayer>& layers)
{
    std::vector<InkLayerEntry> out;
    for (const InkLayer& layer : layers) {
        // Any value other than 0 counts as gloss.
        const std::string_view name = layer.gloss == 0 ? kWhiteInk : kGlossInk;
        for (const SceneShape& shape : layer.shapes)
            out.push_back({std::string(name), &shape});
    }
    return out;
}

} // namespace tracer
