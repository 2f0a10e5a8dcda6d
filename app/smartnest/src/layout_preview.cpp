/*
 * Draws a nesting layout as a picture by first writing it as one SVG document and then rasterising
 * that. Each queued design is written once as a definition and every placement refers to it with
 * its own matrix, so many copies add little text. Because the designs share one document, their
 * ids are made distinct first. A failure at any step, such as one design that cannot be written,
 * is returned instead of a picture.
 */
#include "smartnest/layout_preview.h"

#include "tracer/svg_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kl {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr float kMaxPreviewWidth = 1200;
constexpr float kMaxPreviewHeight = 1500;
constexpr float kMaxPreviewScale = 2;
constexpr std::uint32_t kWidestPreview = 536870911;

// Inserts `prefix` after every occurrence of `marker`.
std::string prefix_after(std::string_view text, std::string_view marker, std::string_view prefix)
{
    // The search resumes behind each marker in the original text, so inserted prefixes are not
    // searched again. The marker must not be empty, or the search would not advance.
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
        out.append(text.substr(from, at + marker.size() - from));
        out.append(prefix);
        from = at + marker.size();
    }
    out.append(text.substr(from));
    return out;
}

// Converts a float to an unsigned pixel count: at least 1, NaN counting as 1,
// saturating at the type's largest value.
std::uint32_t pixel_count(float value)
{
    if (std::isnan(value) || value < 1)
        return 1;
    // As a float the limit rounds up to 4294967296, so whatever passes this test fits the cast
    // below.
    if (value >= float(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(value);
}

} // namespace

std::string preview_number(double value)
{
    // Fixed notation writes out every digit, over 300 for the largest and smallest doubles, so the
    // buffer must stay this large. The result is the shortest text that reads back as the same
    // value, with a point in every locale: 0.1 gives "0.1".
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

// Ids and the references to them must change together, or clips, gradients and reused shapes would
// point at another design or at nothing. For index 2, id="a" becomes id="s2_a", and url(#a) and
// href="#a" follow; the last marker also matches xlink:href.
std::string prefixed_design_svg(std::string_view svg, std::size_t index, double x, double y)
{
    const std::string prefix = "s" + std::to_string(index) + "_";
    std::string text = prefix_after(svg, "id=\"", prefix);
    text = prefix_after(text, "url(#", prefix);
    text = prefix_after(text, "href=\"#", prefix);
    const std::size_t root = text.find("<svg ");
    // Offset 4 is just behind "<svg", so the new attributes land before the existing ones. Only
    // the first svg element is moved.
    if (root != std::string::npos)
        text.insert(root + 4, " x=\"" + preview_number(x) + "\" y=\"" + preview_number(y) + "\"");
    return text;
}

tracer::Result<std::string> layout_preview_svg(const std::vector<tracer::NestDesign>& designs,
                                               const tracer::NestLayout& layout, double scale_length,
                                               bool footprints, bool smart_colour)
{
    const tracer::NestMedia& media = layout.media;
    const std::string width = preview_number(media.width);
    const std::string length = preview_number(layout.length);

    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"";
    // The view starts at -8, so 16 extra units leave 8 on either side; the 36 extra in height
    // leave 8 above and 28 below.
    const std::string w = preview_number(media.width + 16), h = preview_number(scale_length + 36);
    svg += w + "\" height=\"" + h + "\" viewBox=\"-8 -8 " + w + " " + h + "\">";
    // The dark ground spans the shared scale length and the white sheet only this layout's own, so
    // a shorter layout leaves a dark strip that shows the media it saves.
    svg += "<rect x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + preview_number(scale_length)
           + "\" fill=\"#172b25\"/>";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + length + "\" fill=\"#ffffff\"/>";

    svg += "<defs>";
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const tracer::Scene& scene = designs[i].scene;
        const std::string own = TRY(tracer::write_scene_svg(scene, false));
        // A design without a trim box is placed at the origin.
        const tracer::Point corner = scene.trim_box ? scene.trim_box->min : tracer::Point{0, 0};
        svg += "<g id=\"source-" + std::to_string(i) + "\">" + prefixed_design_svg(own, i, corner.x, corner.y)
               + "</g>";
    }
    svg += "</defs>";

    // Outlines the usable area. The end margin is taken off at both ends: length 1000 with an end
    // margin of 10 leaves 980.
    svg += "<rect x=\"" + preview_number(media.left_margin) + "\" y=\"" + preview_number(media.end_margin)
           + "\" width=\"" + preview_number(media.width - media.left_margin - media.right_margin) + "\" height=\""
           + preview_number(layout.length - 2 * media.end_margin)
           + "\" fill=\"none\" stroke=\"#b5bac6\" stroke-width=\"0.8\" stroke-dasharray=\"5 5\"/>";

    for (const tracer::NestInstance& placed : layout.instances) {
        if (placed.design >= designs.size())
            std::abort(); // layouts are validated against the queue before they are held
        // The matrix rotates about the design's origin and then shifts by the placement: at 90
        // degrees the point (10, 0) lands at (x, y + 10).
        const double a = placed.rotation * kRadiansPerDegree;
        const double c = std::cos(a), s = std::sin(a);
        svg += "<use xlink:href=\"#source-" + std::to_string(placed.design) + "\" transform=\"matrix("
               + preview_number(c) + " " + preview_number(s) + " " + preview_number(-s) + " " + preview_number(c)
               + " " + preview_number(placed.x) + " " + preview_number(placed.y) + ")\"/>";
        if (!footprints)
            continue;
        // The box starts inverted at the infinities, so the first point sets all four sides.
        double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
        double max_x = -min_x, max_y = -min_x;
        for (const tracer::Polygon& shape : designs[placed.design].footprint)
            for (const tracer::Polyline& ring : shape)
                for (const tracer::Point& p : ring) {
                    // Must stay the same transform as the matrix above, or the dashed box would no
                    // longer surround the placed copy.
                    const double x = c * p.x - s * p.y + placed.x;
                    const double y = s * p.x + c * p.y + placed.y;
                    if (std::isnan(x) || std::isnan(y))
                        continue;
                    min_x = std::min(min_x, x);
                    max_x = std::max(max_x, x);
                    min_y = std::min(min_y, y);
                    max_y = std::max(max_y, y);
                }
        svg += "<rect x=\"" + preview_number(min_x) + "\" y=\"" + preview_number(min_y) + "\" width=\""
               + preview_number(max_x - min_x) + "\" height=\"" + preview_number(max_y - min_y)
               + "\" fill=\"none\" stroke=\"#606b87\" stroke-opacity=\"0.5\" stroke-width=\"0.9\""
                 " stroke-dasharray=\"3 3\"/>";
    }

    // Marks where the layout ends, across the full media width.
    svg += "<path d=\"M0 " + length + "H" + width + "\" fill=\"none\" stroke=\""
           + (smart_colour ? "#25ac79" : "#626f8d") + "\" stroke-width=\"2\" stroke-dasharray=\"8 5\"/>";
    svg += "</svg>";
    return svg;
}

tracer::Result<Pixmap> rasterise_layout_svg(std::string_view svg)
{
    const auto tree = TRY(parse_svg(svg));
    const float w = float(tree->width()), h = float(tree->height());
    // The tighter limit wins, and small drawings grow at most twofold: 2400 by 1500 gives min(0.5,
    // 1), so 1200 by 750 pixels, while 100 by 200 is capped at 2 and gives 200 by 400.
    float s = kMaxPreviewHeight / h;
    s = std::isnan(s) ? kMaxPreviewWidth / w : std::min(kMaxPreviewWidth / w, s);
    s = std::min(s, kMaxPreviewScale);
    // Rounded up, so a fraction of a pixel at the edge is not cut off.
    const std::uint32_t pixel_width = pixel_count(std::ceil(w * s));
    const std::uint32_t pixel_height = pixel_count(std::ceil(h * s));
    if (pixel_width > kWidestPreview)
        return tracer::fail("Preview too large");
    auto pixmap = render_tree_pixmap(*tree, s, pixel_width, pixel_height);
    if (!pixmap)
        return tracer::fail("Preview too large");
    return std::move(*pixmap);
}

tracer::Result<Pixmap> render_layout_preview(const std::vector<tracer::NestDesign>& designs,
                                             const tracer::NestLayout& layout, double scale_length,
                                             bool footprints, bool smart_colour)
{
    const std::string svg = TRY(layout_preview_svg(designs, layout, scale_length, footprints, smart_colour));
    return rasterise_layout_svg(svg);
}

} // namespace kl
