// The EPS writer of scenes (DSC 3.0, EPSF 3.0): the artwork, then the
// special-ink layers and cut lines as Separation spot colours with overprint
// on, declared in the header so the RIP lists them. The text is printable
// 7-bit ASCII with lines of at most 255 characters; images are inline,
// composited onto white, compressed and written in ASCII85.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/error.h"
#include "tracer/scene.h"

namespace tracer {

// The whole EPS text dated now, or a refusal before any byte is written.
Result<std::string> write_scene_eps(const Scene& scene, std::string_view title);

// The same with the creation date given as seconds since 1970 (UTC); a time
// before 1970 is written as 1970-01-01 00:00:00.
Result<std::string> write_scene_eps_at(const Scene& scene, std::string_view title, std::int64_t unix_seconds);

// One colour-setting line.
void eps_set_colour(std::string& out, const SceneColour& colour);

// The shape's rings as one path ("n", then wrapped tokens), ending with a line
// feed; rings closed with "h" unless the shape is open.
void eps_path(std::string& out, const SceneShape& shape);

// The same for rings the writer closes itself (clips, the trim path).
void eps_closed_path(std::string& out, const std::vector<ScenePath>& rings);

// Appends one token after a space, or on a new line when the line would grow
// past 250 characters; `column` is the current line's length.
void eps_put_token(std::string& out, std::size_t& column, std::string_view token);

// "(...)" with ( ) \ escaped and bytes outside 32..126 as three octal digits.
std::string ps_string_literal(std::string_view text);

// One byte per character: itself when 32..126, else "_".
std::string printable_ascii(std::string_view utf8);

// The inline image block of an image shape with a decoded raster.
void eps_image_block(std::string& out, const ShapeImage& image, const std::optional<std::vector<ScenePath>>& clip);

// ASCII85 text with lines of at most 76 characters, none starting with "%",
// ending with "~>" and a line feed.
std::string eps_ascii85(std::string_view bytes);

} // namespace tracer
