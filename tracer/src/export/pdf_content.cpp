// The page content of a scene PDF. Scene px are kept as the user space: one
// "cm" maps them onto points with y flipped, so every later number is the
// scene's own value rounded to a 32-bit float. No graphics state is assumed
// between shapes; every shape sets its own colour.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "tracer/pdf_writer.h"

namespace tracer {
namespace {

void put(std::string& out, std::string_view token)
{
    out.append(token);
}

// PDF operators follow their operands, so each operand is written with a space after it and the
// operator ends the line. An empty list gives the bare operator, as in "q".
void line(std::string& out, std::initializer_list<std::string> operands, std::string_view op)
{
    for (const std::string& operand : operands) {
        out.append(operand);
        out.push_back(' ');
    }
    put(out, op);
    out.push_back('\n');
}

void point_op(std::string& out, Point p, std::string_view op) { line(out, {pdf_number(p.x), pdf_number(p.y)}, op); }

// With `close` false the last point is not joined to the first, which matters for strokes; a fill
// closes its subpaths anyway.
void write_rings(std::string& out, const std::vector<ScenePath>& rings, bool close)
{
    for (const ScenePath& ring : rings) {
        point_op(out, ring.start, "m");
        for (const PathSegment& s : ring.segments) {
            if (s.is_line()) {
                point_op(out, s.end(), "l");
            } else {
                const CubicSegment& c = s.as_cubic();
                line(out,
                     {pdf_number(c.control1.x), pdf_number(c.control1.y), pdf_number(c.control2.x),
                      pdf_number(c.control2.y), pdf_number(c.end.x), pdf_number(c.end.y)},
                     "c");
            }
        }
        if (close)
            line(out, {}, "h");
    }
}

// `index` is a second result: the position of the match, which becomes the number in the resource
// name "CS<index>". Without a match it ends as spots.size() and must not be used.
const PdfSpotColour* find_spot(const std::vector<PdfSpotColour>& spots, std::string_view name, std::size_t& index)
{
    for (index = 0; index < spots.size(); ++index)
        if (spots[index].name == name)
            return &spots[index];
    return nullptr;
}

// Stroking and filling colours are separate in PDF: upper-case operators set the first, lower-case
// the second. RGB bytes are scaled to 0..1, so 51 becomes 0.2.
void write_colour(std::string& out, const SceneColour& colour, const std::vector<PdfSpotColour>& spots, bool stroke)
{
    if (colour.is_rgb()) {
        const RgbColour& c = colour.as_rgb();
        line(out, {pdf_number(c.red / 255.0f), pdf_number(c.green / 255.0f), pdf_number(c.blue / 255.0f)},
             stroke ? "RG" : "rg");
        return;
    }
    const auto cmyk = [&](const float (&v)[4]) {
        line(out, {pdf_number(v[0]), pdf_number(v[1]), pdf_number(v[2]), pdf_number(v[3])}, stroke ? "K" : "k");
    };
    if (colour.is_cmyk()) {
        const CmykColour& c = colour.as_cmyk();
        cmyk({c.c, c.m, c.y, c.k});
        return;
    }
    const SpotColour& spot = colour.as_spot();
    std::size_t index = 0;
    if (!find_spot(spots, spot.name, index)) {
        // Not in the page's resources (a list built for another scene): its
        // process alternate is the closest valid paint.
        cmyk({spot.cmyk[0], spot.cmyk[1], spot.cmyk[2], spot.cmyk[3]});
        return;
    }
    // Selects the colour space that write_scene_pdf lists under the same number, then paints with
    // tint 1, the full strength of the ink.
    line(out, {pdf_name("CS" + std::to_string(index))}, stroke ? "CS" : "cs");
    line(out, {"1"}, stroke ? "SCN" : "scn");
}

// Spots are told apart by name alone: the first one seen supplies the CMYK alternate, and a later
// one with the same name but other values adds nothing.
void add_spot(std::vector<PdfSpotColour>& spots, const std::optional<SceneColour>& colour)
{
    if (!colour || !colour->is_spot())
        return;
    const SpotColour& spot = colour->as_spot();
    std::size_t index = 0;
    if (!find_spot(spots, spot.name, index))
        spots.push_back({spot.name, spot.cmyk});
}

void add_shape_spots(std::vector<PdfSpotColour>& spots, const SceneShape& shape)
{
    add_spot(spots, shape.fill);
    if (shape.stroke)
        add_spot(spots, shape.stroke->colour);
}

std::string cut_group_name(const SceneShape& shape, const std::string& fallback)
{
    if (shape.stroke && shape.stroke->colour.is_spot())
        return shape.stroke->colour.as_spot().name;
    return fallback;
}

} // namespace

std::string pdf_number(double value)
{
    const float f = static_cast<float>(value);
    // The range test comes before the cast, since converting an out-of-range float to an integer
    // is undefined. 2147483648 passes it but fails the INT32_MAX test below, so it is written by
    // to_chars instead. Negative zero becomes the integer 0 and loses its sign.
    if (std::isfinite(f) && f == std::trunc(f) && std::abs(f) <= 2147483648.0f) {
        const auto whole = static_cast<std::int64_t>(f);
        if (whole >= INT32_MIN && whole <= INT32_MAX)
            return std::to_string(whole);
    }
    // Shortest fixed notation that reads back as the same float; never an exponent.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed);
    if (ec != std::errc())
        return "0"; // a float's fixed form fits: 39 integer digits at most
    return std::string(buffer, end);
}

// Bytes outside '!'..'~' and the delimiters become '#' and two hex digits, so "Cut Line" gives
// "/Cut#20Line". UTF-8 text is escaped byte by byte. The cast to unsigned char keeps `b >> 4`
// within kHex for bytes of 0x80 and up.
std::string pdf_name(std::string_view bytes)
{
    static constexpr std::string_view kDelimiters = "#%()/<>[]{}";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < '!' || b > '~' || kDelimiters.find(ch) != std::string_view::npos) {
            out.push_back('#');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// The position in this list is the number in "CS<n>", so the resources and the content must be
// made from the same list.
std::vector<PdfSpotColour> collect_pdf_spot_colours(const Scene& scene)
{
    std::vector<PdfSpotColour> spots;
    for (const SceneShape& s : scene.bleed)
        add_shape_spots(spots, s);
    for (const SceneShape& s : scene.shapes)
        add_shape_spots(spots, s);
    for (const InkLayer& layer : scene.ink_layers)
        for (const SceneShape& s : layer.shapes)
            add_shape_spots(spots, s);
    for (const SceneShape& s : scene.cut_layers)
        add_shape_spots(spots, s);
    return spots;
}

PdfPageGeometry pdf_page_geometry(const Scene& scene)
{
    PdfPageGeometry page;
    Point max{scene.page_size.width, scene.page_size.height};
    if (scene.trim_box) {
        page.min = scene.trim_box->min;
        max = scene.trim_box->max;
    }
    // 96 scene px make 72 points: a trim box from x 10 to x 202 gives 192 px, or 144 points.
    page.width_pt = static_cast<float>((max.x - page.min.x) * 72.0 / 96.0);
    page.height_pt = static_cast<float>((max.y - page.min.y) * 72.0 / 96.0);
    return page;
}

void write_pdf_path(std::string& out, const SceneShape& shape) { write_rings(out, shape.rings, !shape.open); }

void write_pdf_fill_colour(std::string& out, const SceneColour& colour, const std::vector<PdfSpotColour>& spots)
{
    write_colour(out, colour, spots, false);
}

void write_pdf_stroke_colour(std::string& out, const SceneColour& colour, const std::vector<PdfSpotColour>& spots)
{
    write_colour(out, colour, spots, true);
}

void set_overprint_state(std::string& out) { line(out, {pdf_name("GSOv")}, "gs"); }

// Writes clip, fill and stroke in that order, so the stroke lies over the fill. The path is
// written once for each of the two, because a painting operator uses up the current path.
void paint_pdf_shape(std::string& out, const SceneShape& shape, const std::vector<PdfSpotColour>& spots)
{
    if (shape.image)
        return;
    if (shape.clip) {
        // "W" marks the path as a clip and "n" ends it without painting. A clip can only be
        // narrowed, never widened, so the "q" here and the "Q" at the end are what keep it from
        // cutting later shapes.
        line(out, {}, "q");
        write_rings(out, *shape.clip, true);
        line(out, {}, "W");
        line(out, {}, "n");
    }
    if (shape.fill) {
        // The colour has to come before the path: PDF allows no colour operators between building
        // a path and painting it.
        write_pdf_fill_colour(out, *shape.fill, spots);
        write_pdf_path(out, shape);
        line(out, {}, shape.even_odd ? "f*" : "f");
    }
    if (shape.stroke) {
        const ShapeStroke& stroke = *shape.stroke;
        // Ends, limit and dashes are the line's own: later lines (the cut) keep the defaults.
        const bool styled = styled_line(stroke);
        if (styled)
            line(out, {}, "q");
        write_pdf_stroke_colour(out, stroke.colour, spots);
        line(out, {pdf_number(stroke.width)}, "w");
        // Round wins if both joins are set; with neither the join is a mitre, 0.
        line(out, {stroke.round_join ? "1" : stroke.bevel_join ? "2" : "0"}, "j");
        if (styled) {
            line(out, {std::string(1, char('0' + std::min<int>(stroke.cap, 2)))}, "J");
            // PDF needs a mitre limit of at least 1, so smaller values are raised to it.
            line(out, {pdf_number(std::max(stroke.miter_limit, 1.0))}, "M");
            std::string dashes = "[";
            // Lengths 3 and 1.5 with phase 0 are written as "[3 1.5] 0 d". Without a dash the
            // array stays empty, which means a solid line.
            if (stroke.dash)
                for (std::size_t i = 0; i < stroke.dash->lengths.size(); ++i)
                    dashes += (i ? " " : "") + pdf_number(stroke.dash->lengths[i]);
            dashes += "]";
            line(out, {dashes, pdf_number(stroke.dash ? stroke.dash->phase : 0.0)}, "d");
        }
        write_pdf_path(out, shape);
        line(out, {}, "S");
        if (styled)
            line(out, {}, "Q");
    }
    if (shape.clip)
        line(out, {}, "Q");
}

std::string build_pdf_content(const Scene& scene, const PdfPageGeometry& page,
                              const std::vector<PdfSpotColour>& spots, const std::vector<ImagePlacement>& images)
{
    std::string out;
    // Maps scene x to 0.75x + e and scene y to f - 0.75y. For a trim box from (10, 20) down to y
    // 116 the page is 72 points high, e is -7.5 and f is 72 + 15 = 87: y 20 lands at 72, the top
    // edge, and y 116 at 0.
    const double e = scene.trim_box ? -0.75 * page.min.x : 0.0;
    const double f = scene.trim_box ? double(page.height_pt) + 0.75 * page.min.y : double(page.height_pt);
    line(out, {"0.75", "0", "0", "-0.75", pdf_number(e), pdf_number(f)}, "cm");

    // The bleed comes first, so the art covers it, and before the trim clip is set, so the clip
    // does not cut it off.
    for (const SceneShape& s : scene.bleed) {
        if (!s.fill)
            continue;
        write_pdf_fill_colour(out, *s.fill, spots);
        write_rings(out, s.rings, !s.open);
        line(out, {}, "f*");
    }

    // This "q" stays open across the seams, the shapes and the images; the matching "Q" below
    // stands under the same condition, and the two must change together.
    if (scene.trim_path) {
        line(out, {}, "q");
        write_rings(out, *scene.trim_path, true);
        line(out, {}, "W*");
        line(out, {}, "n");
    }

    if (scene.seam_stroke_width) {
        // Saved and restored: the later lines (the cut) keep the default mitre limit.
        line(out, {}, "q");
        line(out, {pdf_number(*scene.seam_stroke_width)}, "w");
        line(out, {"0"}, "j");
        line(out, {pdf_number(kSeamMiterLimit)}, "M");
        // Each filled shape is outlined in its own fill colour before any shape is painted, so the
        // fills drawn later cover the inner part of these lines.
        for (const SceneShape& s : scene.shapes) {
            if (!s.fill)
                continue;
            write_pdf_stroke_colour(out, *s.fill, spots);
            write_pdf_path(out, s);
            line(out, {}, "S");
        }
        line(out, {}, "Q");
    }

    // Counts drawn images only, and must stay in step with the order of collect_scene_images: the
    // number picks both the placement and the resource name "Im<n>".
    std::size_t image_index = 0;
    for (const SceneShape& s : scene.shapes) {
        if (!(s.image && s.image->pixels)) {
            paint_pdf_shape(out, s, spots);
            continue;
        }
        if (image_index >= images.size())
            continue; // the list was built for another scene
        const ImagePlacement& at = images[image_index];
        const double w = at.image->pixels->width;
        const double h = at.image->pixels->height;
        line(out, {}, "q");
        if (s.clip) {
            write_rings(out, *s.clip, true);
            line(out, {}, "W");
            line(out, {}, "n");
        }
        // PDF draws an image in a unit square whose top row lies at y = 1, while the placement
        // maps pixels with y down. For a 4 by 2 image with an identity placement the matrix is 4 0
        // 0 -2 0 2: (0, 1) goes to the pixel origin (0, 0), and (0, 0) to (0, 2).
        line(out,
             {pdf_number(w * at.a), pdf_number(w * at.b), pdf_number(-h * at.c), pdf_number(-h * at.d),
              pdf_number(at.e + h * at.c), pdf_number(at.f + h * at.d)},
             "cm");
        line(out, {pdf_name("Im" + std::to_string(image_index))}, "Do");
        line(out, {}, "Q");
        ++image_index;
    }

    if (scene.trim_path)
        line(out, {}, "Q");

    // Ink layers come after the trim clip has been restored, so it does not cut them. The save and
    // restore confine the overprint state to the layer.
    for (const InkLayer& layer : scene.ink_layers) {
        line(out, {}, "q");
        set_overprint_state(out);
        line(out, {pdf_name(layer.gloss == 0 ? kWhiteInk : kGlossInk)}, "BMC");
        for (const SceneShape& s : layer.shapes)
            paint_pdf_shape(out, s, spots);
        line(out, {}, "EMC");
        line(out, {}, "Q");
    }

    if (!scene.cut_layers.empty()) {
        // The group name for cut shapes without a spot stroke: that of the first spot stroke
        // found, or kCutContour if there is none.
        std::string fallback(kCutContour);
        for (const SceneShape& s : scene.cut_layers)
            if (s.stroke && s.stroke->colour.is_spot()) {
                fallback = s.stroke->colour.as_spot().name;
                break;
            }
        line(out, {}, "q");
        set_overprint_state(out);
        std::optional<std::string> open;
        for (const SceneShape& s : scene.cut_layers) {
            const std::string group = cut_group_name(s, fallback);
            // Neighbours with the same name share one marked group; names A, A, B, A give three
            // groups. The list is not empty here, so the loop leaves exactly one group open, which
            // the "EMC" after it closes.
            if (!open || *open != group) {
                if (open)
                    line(out, {}, "EMC");
                line(out, {pdf_name(group)}, "BMC");
                open = group;
            }
            paint_pdf_shape(out, s, spots);
        }
        line(out, {}, "EMC");
        line(out, {}, "Q");
    }

    // Writer::stream puts its own line break before "endstream".
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace tracer
