// The named spot colours of the RIP and the layer records built from them: cut
// lines, white and gloss ink layers, and the placements of a scene's images.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scene.h"

namespace tracer {

inline constexpr std::string_view kCutContour = "CutContour";
inline constexpr std::string_view kPerfCutContour = "PerfCutContour";
inline constexpr std::string_view kWhiteInk = "RUR_White";
inline constexpr std::string_view kGlossInk = "RUR_Gloss";

// The stroke width of a cut line, 1/3 px.
inline constexpr double kCutStrokeWidth = 1.0 / 3.0;

// The Spot colour of that name with its CMYK alternate and RGB preview; names are
// compared as exact bytes and an unknown name gets black.
SceneColour spot_colour_by_name(std::string_view name);

// One shape holding the first list's paths then the second's, filled even-odd with
// "RUR_White" (gloss false) or "RUR_Gloss"; none when the first list is empty.
std::optional<InkLayer> new_ink_layer(const std::vector<ScenePath>& first,
                                      const std::vector<ScenePath>& second, bool gloss);

// A cut line: the paths stroked in the named spot colour, 1/3 px, round joins;
// none when there are no paths.
std::optional<SceneShape> new_cut_layer(std::string_view name, const std::vector<ScenePath>& paths);

// Maps raster pixel (column u, row v) to scene px: x = a*u + c*v + e, y = b*u + d*v + f.
struct ImagePlacement {
    std::shared_ptr<const ShapeImage> image;
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// One placement per shape whose image carries a decoded raster, in list order.
std::vector<ImagePlacement> collect_scene_images(const std::vector<SceneShape>& shapes);

struct InkLayerEntry {
    std::string spot_name;
    const SceneShape* shape = nullptr; // points into the layers handed in
};

// Every shape of every ink layer with its layer's spot name, in order.
std::vector<InkLayerEntry> ink_layer_entries(const std::vector<InkLayer>& layers);

} // namespace tracer
