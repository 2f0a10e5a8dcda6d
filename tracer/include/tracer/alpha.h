// Alpha analysis of an opened image: flattens RGBA to the RGB image that is
// traced, and decides whether the transparent area gets a matte colour that the
// trace then removes. A matte is used whenever transparent pixels lie beside
// opaque ones, so the transparent area is never traced as a white shape and
// white artwork next to it keeps its own outline. The matte is the candidate
// colour farthest from every colour of the image.
#pragma once

#include <cstdint>
#include <vector>

#include "tracer/raster.h"
#include "tracer/scene.h"

namespace tracer {

struct AlphaAnalysis {
    RgbRaster image;          // the input flattened: over white, or the matte where transparent
    bool matte = false;
    RgbColour matte_colour;   // meaningful only when matte is true
    friend bool operator==(const AlphaAnalysis&, const AlphaAnalysis&) = default;
};

// `image` must hold 4 bytes per pixel. `storage`, where it holds 3 bytes per
// pixel already, becomes the flattened image's samples instead of fresh memory.
AlphaAnalysis analyse_alpha(const RgbaRaster& image, std::vector<std::uint8_t> storage = {});

} // namespace tracer
