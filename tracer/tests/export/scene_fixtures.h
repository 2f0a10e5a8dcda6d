// Small scenes for the writers' tests.
#pragma once

#include <memory>

#include "tracer/layers.h"
#include "tracer/scene.h"
#include "rect_paths.h"

namespace fixtures {

using namespace tracer;

using tracer::testing::rect;

inline SceneShape filled(std::vector<ScenePath> rings, SceneColour colour)
{
    SceneShape s;
    s.rings = std::move(rings);
    s.fill = std::move(colour);
    return s;
}

// A w x h raster whose pixel (x, y) is (r(x,y), g, b, alpha(x,y)).
// A black line round `ring`, 2 px wide, with bevelled joins, the given ends and dashes 3 on, 1.5 off from 0.5 in.
inline SceneShape dashed_line(ScenePath ring, std::uint8_t cap)
{
    SceneShape s;
    s.rings = {std::move(ring)};
    s.stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), 2, false};
    s.stroke->bevel_join = true;
    s.stroke->cap = cap;
    s.stroke->dash = std::make_shared<const StrokeDash>(StrokeDash{{3, 1.5}, 0.5});
    return s;
}

inline std::shared_ptr<const RgbaRaster> raster(std::uint32_t w, std::uint32_t h, std::uint8_t alpha_of_first = 255)
{
    auto r = std::make_shared<RgbaRaster>();
    r->width = w;
    r->height = h;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            r->data.push_back(std::uint8_t(40 * x));
            r->data.push_back(std::uint8_t(60 * y));
            r->data.push_back(200);
            r->data.push_back(x == 0 && y == 0 ? alpha_of_first : 255);
        }
    return r;
}

inline SceneShape image_shape(std::shared_ptr<const RgbaRaster> pixels, Affine transform, std::uint32_t w,
                              std::uint32_t h)
{
    auto image = std::make_shared<ShapeImage>();
    image->pixels = std::move(pixels);
    image->transform = transform;
    image->width = w;
    image->height = h;
    SceneShape s;
    s.image = std::move(image);
    return s;
}

// An artwork square, a white-ink and a gloss layer, and a cut line.
inline Scene print_and_cut(double w = 400, double h = 300)
{
    Scene scene;
    scene.page_size = {w, h};
    scene.shapes.push_back(filled({rect(50, 50, 350, 250)}, SceneColour::rgb(255, 128, 0)));
    scene.ink_layers.push_back(*new_ink_layer({rect(60, 60, 200, 240)}, {}, false));
    scene.ink_layers.push_back(*new_ink_layer({rect(210, 60, 340, 240)}, {}, true));
    scene.cut_layers.push_back(*new_cut_layer(kCutContour, {rect(40, 40, 360, 260)}));
    return scene;
}

} // namespace fixtures
