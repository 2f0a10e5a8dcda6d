// The PDF 1.7 writer of scenes: one page whose content paints the bleed, the
// artwork, the special-ink layers and the cut lines, the inks and cut lines in
// named Separation spot colours with overprint on, each layer in a marked
// content section tagged with its spot name so the RIP can find it. The file
// is built in memory with fixed object numbers and an exact byte layout.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/error.h"
#include "tracer/layers.h"
#include "tracer/scene.h"

namespace tracer {

// The whole PDF file, or a refusal (check_scene_for_export) before any byte.
Result<std::string> write_scene_pdf(const Scene& scene, std::string_view title);

// The building blocks of the page content, exposed for the writer's tests and
// for other PDF producers of scenes.

// One Separation colour space: entry n is the resource "CS<n>".
struct PdfSpotColour {
    std::string name;
    std::array<float, 4> cmyk{};
    friend bool operator==(const PdfSpotColour&, const PdfSpotColour&) = default;
};

// Distinct spot names in painting order (bleed, shapes, ink layers, cut
// layers; fill before stroke), each with its first alternate.
std::vector<PdfSpotColour> collect_pdf_spot_colours(const Scene& scene);

// The page box in px and the page height in points.
struct PdfPageGeometry {
    Point min;         // the page box's top-left corner, px
    float width_pt = 0;
    float height_pt = 0;
};

PdfPageGeometry pdf_page_geometry(const Scene& scene);

// A number operand: rounded to a 32-bit float, an integer when whole (within
// the 32-bit range), else the shortest plain decimal that reads back the same.
std::string pdf_number(double value);

// A name operand: "/" and the bytes, delimiters and bytes outside ! to ~ as #XX.
std::string pdf_name(std::string_view bytes);

// A text string: a literal when printable ASCII, else UTF-16BE hex with a BOM.
std::string pdf_text_string(std::string_view utf8);

// The content operators. Each appends whole lines ending with a line feed.
void write_pdf_path(std::string& out, const SceneShape& shape);
void write_pdf_fill_colour(std::string& out, const SceneColour& colour, const std::vector<PdfSpotColour>& spots);
void write_pdf_stroke_colour(std::string& out, const SceneColour& colour, const std::vector<PdfSpotColour>& spots);
void paint_pdf_shape(std::string& out, const SceneShape& shape, const std::vector<PdfSpotColour>& spots);
void set_overprint_state(std::string& out);

// The page's content text, ending without a line feed.
std::string build_pdf_content(const Scene& scene, const PdfPageGeometry& page,
                              const std::vector<PdfSpotColour>& spots, const std::vector<ImagePlacement>& images);

} // namespace tracer
