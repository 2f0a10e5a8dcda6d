// The SVG document of a scene, for the preview panes, the SVG source view and
// the "Save SVG" export. SVG has neither spot colours nor overprint: the ink and
// cut layers are groups that name their spot colour in a data-spot-color
// attribute, and the ink layers are hidden. Images are embedded as PNG data URIs
// on request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tracer/error.h"
#include "tracer/raster.h"
#include "tracer/scene.h"
#include "tracer/topology.h"

namespace tracer {

// The whole document. A scene with a number that is not finite (a position,
// size, line width, image placement or gradient value), or an image that cannot
// be encoded, is refused with a message instead of writing a broken file.
Result<std::string> write_scene_svg(const Scene& scene, bool embed_images);

// The same, asking `stopped` before every block of shapes (on the workers too):
// nothing once it says yes, as a stopped trace gives nothing.
Result<std::optional<std::string>> write_scene_svg(const Scene& scene, bool embed_images, const StopProbe& stopped);

// The length in bytes of write_scene_svg(scene, false), found without keeping the
// text (for showing the size of a document nobody is reading); refused as that is.
Result<std::uint64_t> scene_svg_size(const Scene& scene);

// The d attribute of the rings: M, L and C commands, Z after each ring when close.
std::string svg_path_data(std::span<const ScenePath> rings, bool close);

// ' stroke="#rrggbb" stroke-width="w"' and ' stroke-linejoin="round"' when the
// join is round; empty without a stroke.
std::string svg_stroke_attributes(const SceneShape& shape);

// The <stop> elements of a gradient, in order.
std::string svg_gradient_stops(std::span<const GradientStop> stops);

// "data:image/png;base64,..." of the raster: an RGB PNG when every pixel is
// opaque, RGBA otherwise. An encoder failure is an error.
Result<std::string> embed_raster_png(const RgbaRaster& raster);

// The SVG with every quoted data URI replaced by a short label with its size,
// for showing the source without megabytes of Base64.
std::string shorten_data_uris(std::string_view svg);

} // namespace tracer
