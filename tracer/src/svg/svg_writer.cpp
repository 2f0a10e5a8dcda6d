// The SVG writer: one pass over the scene into one text buffer (the artwork of a
// large scene in pieces side by side, joined in order). Bleed first, then the
// artwork (inside the trim clip when there is one), then the hidden ink layers
// and the cut lines, each a group named by its spot colour. The same pass can
// count the bytes instead of keeping them.
#include "tracer/svg_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tracer/background.h"
#include "tracer/number_format.h"
#include "tracer/parallel_for.h"

namespace tracer {
namespace {

// Returned by write_document after the whole text has been written, when a num or fine call met an
// infinity or a NaN.
constexpr std::string_view kRefused =
    "the drawing was not written: it has a position, size, line width, image placement or gradient "
    "value that is not a finite number.";

// Attribute text from outside (spot names, hrefs): markup characters are
// escaped, and what XML cannot hold at all (control characters, broken UTF-8)
// becomes U+FFFD, so the document always parses.
void append_escaped(std::string& out, std::string_view text)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Below 0x20, XML 1.0 admits just tab, line feed and carriage return; the others
                // are not allowed even as character references.
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += kReplacement;
                else
                    out += char(c);
            }
            ++i;
            continue;
        }
        // A well-formed multi-byte sequence is copied whole.
        const std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Also fails when the text ends inside a sequence: with the bytes E2 82 at the end, i + 3
        // runs past the size, and each of the two bytes becomes a U+FFFD of its own.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // The second byte settles what the bit patterns alone let through. Below A0 after E0 is an
        // overlong form, A0 and up after ED is a UTF-16 surrogate (ED A0 80 would be U+D800), and
        // EF BF BE and EF BF BF are U+FFFE and U+FFFF, which XML excludes.
        if (valid && length == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) &&
                    !(c == 0xEF && c1 == 0xBF && static_cast<unsigned char>(text[i + 2]) >= 0xBE);
        }
        // F0 followed by less than 90 is an overlong form; F4 followed by 90 or more lies past
        // U+10FFFF, the last code point.
        if (valid && length == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Just one byte is skipped, so a good character right after a broken one is still read
            // from its own first byte.
            out += kReplacement;
            ++i;
        }
    }
}

// The text being written (or only its length, when counting), and whether a
// number that is not finite went into it.
struct Writer {
    std::string text;
    // Sticky: no call resets it, so one test at the end covers everything written before.
    bool non_finite = false;
    // To be set before the first write and then left alone, as `text` and `counted` each see only
    // what is written in their own mode.
    bool counting = false;
    std::uint64_t counted = 0;

    void append(std::string_view s)
    {
        if (counting)
            counted += s.size();
        else
            text += s;
    }
    Writer& operator<<(std::string_view s)
    {
        append(s);
        return *this;
    }
    // A value that is not finite is still written and only remembered in the flag, so calls can be
    // chained without error handling in between.
    Writer& num(double v)
    {
        non_finite |= !std::isfinite(v);
        append(format_number(v));
        return *this;
    }
    Writer& fine(double v)
    {
        non_finite |= !std::isfinite(v);
        append(format_fine_number(v));
        return *this;
    }
    Writer& integer(std::uint64_t v)
    {
        std::array<char, 24> digits{};
        const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), v);
        append(std::string_view(digits.data(), std::size_t(r.ptr - digits.data())));
        return *this;
    }
    Writer& escaped(std::string_view s)
    {
        if (!counting) {
            append_escaped(text, s);
            return *this;
        }
        // The length after escaping is what counts, so the text is escaped into a scratch string
        // first: "a&b" counts as 7.
        std::string out;
        append_escaped(out, s);
        counted += out.size();
        return *this;
    }
    Writer& point(Point p)
    {
        num(p.x) << " ";
        return num(p.y);
    }
    std::uint64_t size() const { return counting ? counted : text.size(); }
};

// All rings go into one path's data, so the fill rule works across them and an inner ring can cut
// a hole. Upper-case commands take absolute coordinates.
void path_data(Writer& w, std::span<const ScenePath> rings, bool close)
{
    for (const ScenePath& ring : rings) {
        w << "M";
        w.point(ring.start);
        for (const PathSegment& s : ring.segments) {
            if (s.is_line()) {
                w << "L";
                w.point(s.end());
            } else {
                const CubicSegment& c = s.as_cubic();
                w << "C";
                w.point(c.control1) << " ";
                w.point(c.control2) << " ";
                w.point(c.end);
            }
        }
        if (close)
            w << "Z";
    }
}

// `paint`: the line's paint when it is not its colour (a gradient's url).
void stroke_attributes(Writer& w, const SceneShape& shape, std::string_view paint = {})
{
    // No attribute at all, rather than a stroke of "none": in seam mode such a path then inherits
    // the stroke of the use element that draws it.
    if (!shape.stroke)
        return;
    const ShapeStroke& stroke = *shape.stroke;
    w << " stroke=\"" << (paint.empty() ? colour_to_hex(stroke.colour) : std::string(paint)) << "\" stroke-width=\"";
    w.num(stroke.width) << "\"";
    // Round is tested before bevel and wins if both are set. The miter limit is written only for a
    // mitred join, and left out at 4, which is SVG's default.
    if (stroke.round_join)
        w << " stroke-linejoin=\"round\"";
    else if (stroke.bevel_join)
        w << " stroke-linejoin=\"bevel\"";
    else if (stroke.miter_limit != 4.0) {
        // Unset, a drawing mitres only to 4 widths: a print draws to 10.
        w << " stroke-miterlimit=\"";
        // SVG accepts no miter limit below 1, so smaller values are raised to it.
        w.num(std::max(stroke.miter_limit, 1.0)) << "\"";
    }
    // Any value other than 1 and 2 writes nothing, which leaves SVG's default, a butt cap.
    if (stroke.cap == 1)
        w << " stroke-linecap=\"round\"";
    else if (stroke.cap == 2)
        w << " stroke-linecap=\"square\"";
    // An empty list of lengths means a solid line, and the phase is dropped with it.
    if (stroke.dash && !stroke.dash->lengths.empty()) {
        w << " stroke-dasharray=\"";
        for (std::size_t i = 0; i < stroke.dash->lengths.size(); ++i) {
            if (i)
                w << " ";
            w.num(stroke.dash->lengths[i]);
        }
        w << "\"";
        if (stroke.dash->phase != 0) {
            w << " stroke-dashoffset=\"";
            w.num(stroke.dash->phase) << "\"";
        }
    }
}

// Two lower-case digits, high half first: 200 is 12 * 16 + 8 and gives "c8".
std::string hex_byte(std::uint8_t v)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[v >> 4], kDigits[v & 15]};
}

void gradient_stops(Writer& w, std::span<const GradientStop> stops)
{
    for (const GradientStop& stop : stops) {
        w << "<stop offset=\"";
        w.fine(stop.offset) << "\" stop-color=\"#" << hex_byte(stop.colour[0]) << hex_byte(stop.colour[1])
                            << hex_byte(stop.colour[2]) << "\"/>";
    }
}

// The six numbers are in SVG's order: (x, y) goes to (m[0]·x + m[2]·y + m[4], m[1]·x + m[3]·y +
// m[5]). image_element, pattern_definition and cover_of compute with the elements directly and
// rely on the same order.
void matrix(Writer& w, const Affine& m)
{
    w << "matrix(";
    for (std::size_t i = 0; i < 6; ++i) {
        if (i)
            w << " ";
        w.fine(m[i]);
    }
    w << ")";
}

// "none" has to be spelled out, as SVG fills a path without a fill attribute in black.
std::string fill_text(const std::optional<SceneColour>& fill)
{
    return fill ? colour_to_hex(*fill) : std::string("none");
}

std::string_view fill_rule(const SceneShape& shape)
{
    return shape.even_odd ? " fill-rule=\"evenodd\"" : "";
}

// Each number is the last one given out for its kind of id; plain_shape adds one before use, so
// the first clip is clip1.
struct Counters {
    std::uint64_t clips = 0;
    std::uint64_t gradients = 0;
    std::uint64_t patterns = 0;
    std::string prefix; // inside a pattern's cell: that pattern's id and a dash, so ids stay unique
};

// A constant opacity below 1, as the attribute `name`; nothing when opaque.
void opacity_attribute(Writer& w, std::string_view name, double opacity)
{
    // Negative values are raised to 0. At 1 or more the attribute is left out, since 1 is SVG's
    // default.
    if (opacity < 1.0) {
        w << " " << name << "=\"";
        w.fine(std::max(opacity, 0.0)) << "\"";
    }
}

Result<void> image_element(Writer& w, const ShapeImage& image, bool embed, std::string_view clip, double opacity)
{
    std::uint64_t width = image.width, height = image.height;
    Affine transform = image.transform;
    std::string embedded;
    // When embedding is asked for but there are no pixels, the element falls back to its href.
    const bool use_raster = embed && image.pixels;
    if (use_raster) {
        const RgbaRaster& raster = *image.pixels;
        width = raster.width;
        height = raster.height;
        // The transform expects image.width by image.height units, but the raster may have another
        // size, so the matrix's x column is scaled by kx and its y column by ky. A raster 500
        // pixels wide for an image 2000 wide gets kx = 4, and its right edge still lands at 500 *
        // 4 = 2000.
        const double kx = double(image.width) / double(raster.width);
        const double ky = double(image.height) / double(raster.height);
        transform = {transform[0] * kx, transform[1] * kx, transform[2] * ky, transform[3] * ky,
                     transform[4], transform[5]};
    }
    // The clip sits on a group around the image: on the image element itself, the image's
    // transform would be applied to the clip path as well.
    if (!clip.empty())
        w << "<g" << clip << ">";
    w << "<image width=\"";
    w.integer(width) << "\" height=\"";
    w.integer(height) << "\" preserveAspectRatio=\"none\" transform=\"";
    matrix(w, transform);
    w << "\"";
    opacity_attribute(w, "opacity", opacity);
    w << " href=\"";
    // A failure leaves an unfinished element in the writer; the error travels up to the public
    // function, which then returns no text.
    if (use_raster)
        w.escaped(TRY(embed_raster_png(*image.pixels)));
    else
        w.escaped(image.href);
    w << "\"/>";
    if (!clip.empty())
        w << "</g>";
    w << "\n";
    return {};
}

void gradient_definition(Writer& w, const ShapeGradient& g, std::string_view id)
{
    w << (g.radial ? "<defs><radialGradient id=\"" : "<defs><linearGradient id=\"") << id
      << "\" gradientUnits=\"userSpaceOnUse\" gradientTransform=\"";
    matrix(w, g.transform);
    // g.geometry must hold its values in the order of these names: four for a linear gradient, six
    // for a radial one with the focal circle first.
    static constexpr std::array<std::string_view, 4> kLinear{"x1", "y1", "x2", "y2"};
    static constexpr std::array<std::string_view, 6> kRadial{"fx", "fy", "fr", "cx", "cy", "r"};
    const std::size_t count = g.radial ? kRadial.size() : kLinear.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Begins with the quote that closes the attribute before it: gradientTransform in the
        // first round, the previous coordinate in the others. The text after the loop closes the
        // last one.
        w << "\" " << (g.radial ? kRadial[i] : kLinear[i]) << "=\"";
        w.fine(g.geometry[i]);
    }
    w << "\">";
    // An end that does not go on: its colour up to the end, then a clear stop
    // right there, so the padding past it paints nothing.
    const auto clear_stop = [&](double offset) {
        w << "<stop offset=\"";
        w.fine(offset) << "\" stop-color=\"#000000\" stop-opacity=\"0\"/>";
    };
    if (!g.extend_start && !g.stops.empty()) {
        // The area before a gradient takes the colour of the first stop, so the clear stop has to
        // come first; the coloured stop at the same offset then begins the paint with a hard edge.
        clear_stop(0);
        const GradientStop first{0, g.stops.front().colour};
        gradient_stops(w, std::span(&first, 1));
    }
    gradient_stops(w, g.stops);
    if (!g.extend_end && !g.stops.empty()) {
        // The order is reversed here: of two stops at one offset the later one governs what
        // follows, so the clear stop must be the last of all.
        const GradientStop last{1, g.stops.back().colour};
        gradient_stops(w, std::span(&last, 1));
        clear_stop(1);
    }
    w << (g.radial ? "</radialGradient></defs>\n" : "</linearGradient></defs>\n");
}

// Declared ahead because plain_shape and pattern_definition call each other: a pattern's cell can
// hold shapes that are themselves painted with patterns.
Result<void> plain_shape(Writer& w, const SceneShape& shape, bool embed, Counters& counters);

// A tiling pattern as an SVG pattern whose tile is one step of the lattice,
// placed at the cell's corner. A cell smaller than a step is clipped to itself;
// a cell larger than a step reaches into its neighbours' tiles, so each tile
// also holds the parts of the neighbouring cells that fall into it.
Result<void> pattern_definition(Writer& w, const ShapePattern& p, const std::string& id, bool embed)
{
    // A step and its negative span the same lattice, while an SVG tile needs a positive size.
    const double xs = std::abs(p.x_step), ys = std::abs(p.y_step);
    const auto& c = p.cell;
    const Affine& m = p.transform;
    // The pattern's transform with its origin moved to the cell corner (c[0], c[1]), as an SVG
    // tile starts at 0. The translate group inside the tile moves the shapes back by the same
    // amount.
    const Affine tile{m[0], m[1], m[2], m[3], m[0] * c[0] + m[2] * c[1] + m[4], m[1] * c[0] + m[3] * c[1] + m[5]};
    w << "<defs><pattern id=\"" << id << "\" patternUnits=\"userSpaceOnUse\" width=\"";
    w.fine(xs) << "\" height=\"";
    w.fine(ys) << "\" patternTransform=\"";
    matrix(w, tile);
    w << "\">";
    const double cw = c[2] - c[0], ch = c[3] - c[1];
    // Neighbours whose cell overlaps the tile: offsets -n..0 steps on each axis.
    constexpr double kMostCopies = 8;
    // A cell longer than a step reaches into the tiles after it. Size 25 with step 10 gives
    // ceil(2.5) - 1 = 2, so copies are drawn at -20, -10 and 0; size 20 gives 1, as a copy at -20
    // would only touch the tile's edge. The cap limits a tile to 9 by 9 copies.
    const auto reach = [&](double size, double step) {
        return step > 0 && size > step ? std::min(std::ceil(size / step) - 1, kMostCopies) : 0.0;
    };
    const double nx = reach(cw, xs), ny = reach(ch, ys);
    // A cell equal to the step on both axes fills the tile exactly, and the tile's own edge then
    // does the clipping.
    const bool clipped = cw != xs || ch != ys;
    const std::string cell_clip = id + "-cell";
    if (clipped) {
        w << "<clipPath id=\"" << cell_clip << "\"><path d=\"M";
        w.num(c[0]) << " ";
        w.num(c[1]) << "H";
        w.num(c[2]) << "V";
        w.num(c[3]) << "H";
        w.num(c[0]) << "Z\"/></clipPath>";
    }
    w << "<g transform=\"translate(";
    w.fine(-c[0]) << " ";
    w.fine(-c[1]) << ")\">\n";
    // One set of counters serves all the copies, so a clip gets a new id in each: pat1-clip1,
    // pat1-clip2 and so on. A pattern nested in pat1 becomes pat1-pat1 and passes that on as its
    // own prefix.
    Counters counters{0, 0, 0, id + "-"};
    for (double j = -ny; j <= 0; ++j)
        for (double i = -nx; i <= 0; ++i) {
            w << "<g";
            if (i != 0 || j != 0) {
                w << " transform=\"translate(";
                w.fine(i * xs) << " ";
                w.fine(j * ys) << ")\"";
            }
            // Transform and clip are on the same element, so the clip path is read in the shifted
            // coordinates and moves along with the copy.
            if (clipped)
                w << " clip-path=\"url(#" << cell_clip << ")\"";
            w << ">\n";
            for (const SceneShape& shape : p.shapes)
                TRY(plain_shape(w, shape, embed, counters));
            w << "</g>\n";
        }
    w << "</g></pattern></defs>\n";
    return {};
}

// Writes the definitions a shape needs, then the element that names them. Mask, group and blend
// mode are not read here; Compositor puts them around the call. artwork works out beforehand how
// many ids this function takes, so a change in when a counter goes up has to be made there too.
Result<void> plain_shape(Writer& w, const SceneShape& shape, bool embed, Counters& counters)
{
    std::string clip;
    if (shape.clip) {
        const std::string id = counters.prefix + "clip" + std::to_string(++counters.clips);
        w << "<clipPath id=\"" << id << "\"><path d=\"";
        path_data(w, *shape.clip, true);
        w << "\"/></clipPath>\n";
        clip = " clip-path=\"url(#" + id + ")\"";
    }
    // An image leaves before fill and stroke are looked at, so it uses up at most one clip number.
    if (shape.image)
        return image_element(w, *shape.image, embed, clip, shape.fill_opacity);

    std::string fill;
    // The first one present is used: gradient, then pattern, then plain fill. The stroke below
    // follows the same order.
    if (shape.gradient) {
        const std::string id = counters.prefix + "grad" + std::to_string(++counters.gradients);
        gradient_definition(w, *shape.gradient, id);
        fill = "url(#" + id + ")";
    } else if (shape.pattern) {
        const std::string id = counters.prefix + "pat" + std::to_string(++counters.patterns);
        TRY(pattern_definition(w, *shape.pattern, id, embed));
        fill = "url(#" + id + ")";
    } else {
        fill = fill_text(shape.fill);
    }
    std::string stroke_paint;
    if (shape.stroke && shape.stroke->gradient) {
        const std::string id = counters.prefix + "grad" + std::to_string(++counters.gradients);
        gradient_definition(w, *shape.stroke->gradient, id);
        stroke_paint = "url(#" + id + ")";
    } else if (shape.stroke && shape.stroke->pattern) {
        const std::string id = counters.prefix + "pat" + std::to_string(++counters.patterns);
        TRY(pattern_definition(w, *shape.stroke->pattern, id, embed));
        stroke_paint = "url(#" + id + ")";
    }
    if (!clip.empty())
        w << "<g" << clip << ">";
    w << "<path fill=\"" << fill << "\"" << fill_rule(shape);
    opacity_attribute(w, "fill-opacity", shape.fill_opacity);
    stroke_attributes(w, shape, stroke_paint);
    if (shape.stroke)
        opacity_attribute(w, "stroke-opacity", shape.stroke_opacity);
    w << " d=\"";
    path_data(w, shape.rings, !shape.open);
    w << "\"/>";
    if (!clip.empty())
        w << "</g>";
    w << "\n";
    return {};
}

// The fill is written as `color` too, because artwork draws these paths with a stroke of
// currentColor: a path without a stroke of its own is then outlined in its own fill colour.
void seam_path(Writer& w, const SceneShape& shape)
{
    const std::string fill = fill_text(shape.fill);
    w << "<path fill=\"" << fill << "\" color=\"" << fill << "\"" << fill_rule(shape);
    stroke_attributes(w, shape);
    w << " d=\"";
    path_data(w, shape.rings, !shape.open);
    w << "\"/>\n";
}

// Shapes with masks, blend modes or groups, written in one pass: each group an
// element around its shapes, each mask defined once before its first use.
class Compositor {
public:
    // Keeps references to the writer and the counters, and its maps are keyed by addresses of the
    // scene's masks and groups, so all of these must outlive it.
    Compositor(Writer& w, const Scene& scene, bool embed, Counters& counters)
        : w_(w), embed_(embed), counters_(counters)
    {
        blends_ = std::any_of(scene.shapes.begin(), scene.shapes.end(), [](const SceneShape& s) {
            if (s.blend != BlendMode::Normal)
                return true;
            // The whole chain of parents is searched, as the blend mode may sit on an outer group
            // only.
            for (const SceneGroup* g = s.group.get(); g; g = g->parent.get())
                if (g->blend != BlendMode::Normal)
                    return true;
            return false;
        });
        // Masks reach well past the page, so nothing they cover is cut off.
        const double pw = scene.page_size.width, ph = scene.page_size.height;
        // In the order x, y, width, height, reaching one page width plus one page height past each
        // edge. A 100 by 50 page gives x = -150 and width 400, so the right edge is at 250, again
        // 150 past the page.
        region_ = {-pw - ph, -pw - ph, 3 * pw + 2 * ph, 3 * ph + 2 * pw};
    }

    // Runs for the artwork and again, through mask_reference, for the shapes of a mask. The stack
    // of open groups is local, so a mask's content starts with none open and closes all it opened.
    Result<void> shapes(std::span<const SceneShape> list)
    {
        std::vector<const SceneGroup*> open; // outermost first
        std::vector<const SceneGroup*> chain;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const SceneShape& shape = list[i];
            chain_of(shape, chain);
            // Groups shared with the shape before stay open. With A and B open and a shape in A
            // and C, common is 1: B is closed and C opened. A group that comes back after it was
            // closed is opened as a new element.
            std::size_t common = 0;
            while (common < open.size() && common < chain.size() && open[common] == chain[common])
                ++common;
            for (; open.size() > common; open.pop_back())
                w_ << "</g>\n";
            for (; open.size() < chain.size(); open.push_back(chain[open.size()]))
                TRY(open_group(*chain[open.size()]));
            // Worked out before the shape's element begins, because knockout_mask writes the
            // covers and the mask into the document at this point.
            std::string knocked;
            if (!open.empty() && open.back()->knockout)
                knocked = TRY(knockout_mask(list, i, open.back()));
            TRY(one_shape(shape, knocked));
        }
        for (; !open.empty(); open.pop_back())
            w_ << "</g>\n";
        return {};
    }

private:
    static std::string_view blend_name(BlendMode mode)
    {
        // Indexed by the enum's value, so the names must stand in the order of BlendMode.
        static constexpr std::array<std::string_view, 16> kNames{
            "normal",      "multiply",   "screen",     "overlay",    "darken",     "lighten",
            "color-dodge", "color-burn", "hard-light", "soft-light", "difference", "exclusion",
            "hue",         "saturation", "color",      "luminosity"};
        return kNames[std::size_t(mode)];
    }

    // A group changes what is drawn only with one of these; an isolated one
    // only where something in the drawing blends.
    bool matters(const SceneGroup& g) const
    {
        // A group that fails this test gets no element: chain_of leaves it out, and its shapes go
        // into the nearest ancestor that passes.
        return g.opacity < 1.0 || g.mask || g.blend != BlendMode::Normal || g.knockout || (g.isolated && blends_);
    }

    void chain_of(const SceneShape& shape, std::vector<const SceneGroup*>& chain) const
    {
        // The parent links lead from the inside out, hence the reversal at the end.
        chain.clear();
        for (const SceneGroup* g = shape.group.get(); g; g = g->parent.get())
            if (matters(*g))
                chain.push_back(g);
        std::reverse(chain.begin(), chain.end());
    }

    // Both properties share one style attribute, as an XML element cannot carry the same attribute
    // twice.
    void style(BlendMode blend, bool isolated)
    {
        if (blend == BlendMode::Normal && !isolated)
            return;
        w_ << " style=\"";
        if (blend != BlendMode::Normal)
            w_ << "mix-blend-mode:" << blend_name(blend) << (isolated ? ";" : "");
        if (isolated)
            w_ << "isolation:isolate";
        w_ << "\"";
    }

    Result<void> open_group(const SceneGroup& g)
    {
        // mask_reference may write the mask's whole definition, so it has to run before the
        // group's tag is begun; only the attribute is kept for the tag.
        std::string mask;
        if (g.mask)
            mask = TRY(mask_reference(*g.mask));
        w_ << "<g";
        opacity_attribute(w_, "opacity", g.opacity);
        w_ << mask;
        style(g.blend, g.isolated && blends_);
        w_ << ">\n";
        return {};
    }

    Result<void> one_shape(const SceneShape& shape, const std::string& knocked)
    {
        std::string mask;
        if (shape.mask)
            mask = TRY(mask_reference(*shape.mask));
        // The nesting from the outside in is the knockout mask, then the shape's own mask and
        // blend mode, then the clip group that plain_shape adds.
        const bool wrapped = !mask.empty() || shape.blend != BlendMode::Normal;
        if (!knocked.empty())
            w_ << "<g" << knocked << ">";
        if (wrapped) {
            w_ << "<g" << mask;
            style(shape.blend, false);
            w_ << ">";
        }
        TRY(plain_shape(w_, shape, embed_, counters_));
        if (wrapped)
            w_ << "</g>\n";
        if (!knocked.empty())
            w_ << "</g>\n";
        return {};
    }

    void mask_start(std::string_view id, bool alpha)
    {
        w_ << "<mask id=\"" << id << "\" maskUnits=\"userSpaceOnUse\" x=\"";
        w_.num(region_[0]) << "\" y=\"";
        w_.num(region_[1]) << "\" width=\"";
        w_.num(region_[2]) << "\" height=\"";
        w_.num(region_[3]) << "\"" << (alpha ? " style=\"mask-type:alpha\"" : "") << ">\n";
    }

    void backdrop(const RgbColour& colour)
    {
        w_ << "<rect fill=\"" << colour_to_hex(SceneColour{colour}) << "\" x=\"";
        w_.num(region_[0]) << "\" y=\"";
        w_.num(region_[1]) << "\" width=\"";
        w_.num(region_[2]) << "\" height=\"";
        w_.num(region_[3]) << "\"/>\n";
    }

    // A mask's transfer function as a filter giving the mask's value as alpha:
    // the luminosity (or the alpha) looked up in the function's table.
    void transfer_filter(std::string_view id, const SceneMask& mask)
    {
        w_ << "<filter id=\"" << id << "\" filterUnits=\"userSpaceOnUse\" x=\"";
        w_.num(region_[0]) << "\" y=\"";
        w_.num(region_[1]) << "\" width=\"";
        w_.num(region_[2]) << "\" height=\"";
        // Filters compute in linear RGB unless told otherwise, which would give other luminance
        // values than the colours as written.
        w_.num(region_[3]) << "\" color-interpolation-filters=\"sRGB\">";
        if (!mask.alpha)
            w_ << "<feColorMatrix type=\"luminanceToAlpha\"/>";
        w_ << "<feComponentTransfer><feFuncA type=\"table\" tableValues=\"";
        // The table spans 0 to 1 in equal steps with straight lines between its values: a table of
        // 1 and 0 inverts the mask, so 0.25 becomes 0.75.
        for (std::size_t i = 0; i < mask.transfer.size(); ++i) {
            if (i)
                w_ << " ";
            w_.fine(mask.transfer[i]);
        }
        w_ << "\"/></feComponentTransfer></filter>\n";
    }

    // The attribute that applies the mask, its definition written at the first use.
    Result<std::string> mask_reference(const SceneMask& mask)
    {
        // Masks are told apart by address: shapes that share one get the same id, while equal
        // masks at different addresses are each written.
        auto [at, fresh] = masks_.try_emplace(&mask);
        if (fresh) {
            // Named before its content is written, so a mask first met inside mask1 becomes mask2.
            at->second = "mask" + std::to_string(masks_.size());
            const bool transfer = !mask.transfer.empty();
            if (transfer)
                transfer_filter(at->second + "tr", mask);
            // The transfer filter leaves its result in the alpha channel, so with one even a
            // luminosity mask is read by alpha.
            mask_start(at->second, mask.alpha || transfer);
            if (transfer)
                w_ << "<g filter=\"url(#" << at->second << "tr)\">\n";
            // Bare areas already have luminance 0, so a black backdrop can be left out. With a
            // transfer function it is painted all the same: luminanceToAlpha reads a colour apart
            // from its coverage, and half-covered white over nothing would count as full white.
            if (!mask.alpha && (mask.backdrop != RgbColour{} || transfer))
                backdrop(mask.backdrop);
            TRY(shapes(mask.shapes));
            if (transfer)
                w_ << "</g>\n";
            w_ << "</mask>\n";
        }
        return " mask=\"url(#" + at->second + ")\"";
    }

    // In a knockout group a shape shows only where none of the group's later
    // shapes covers it: a mask of everything but those. The covers are written
    // once per group, each shape's one in its own element and the shapes in
    // runs of about the square root of their number, each run with all the
    // runs after it; a shape's mask names the covers left in its own run and the
    // next run's element, so the file grows with n·√n, not n². Past kMostKnocked
    // shapes the group is drawn as a plain one.
    struct KnockoutCovers {
        std::string id;
        std::vector<std::size_t> members; // indices into the list, in order
        std::size_t run = 1;
    };

    Result<const KnockoutCovers*> knockout_covers(std::span<const SceneShape> list, std::size_t i,
                                                  const SceneGroup* group)
    {
        static constexpr std::size_t kMostKnocked = 16384;
        // The first shape of the group to arrive sets the covers up, with its own index as the
        // start; the later ones find them here.
        if (auto it = knockouts_.find(group); it != knockouts_.end())
            return &it->second;
        KnockoutCovers k;
        k.id = "knockout" + std::to_string(knockouts_.size() + 1);
        const auto member = [&](const SceneShape& s) {
            for (const SceneGroup* g = s.group.get(); g; g = g->parent.get())
                if (g == group)
                    return true;
            return false;
        };
        // Takes neighbouring shapes up to the first one outside the group, and at most one past
        // the limit, which is enough to tell that the limit is exceeded. The list is then emptied,
        // and knockout_mask returns no mask.
        for (std::size_t j = i; j < list.size() && member(list[j]) && k.members.size() <= kMostKnocked; ++j)
            k.members.push_back(j);
        if (k.members.size() > kMostKnocked)
            k.members.clear();
        // Ten members give ceil(3.16) = 4, so the runs are 0 to 3, 4 to 7, and 8 with 9. At least
        // 1, because it serves as a divisor.
        k.run = std::max<std::size_t>(1, std::size_t(std::ceil(std::sqrt(double(k.members.size())))));
        if (k.members.size() > 1) {
            w_ << "<defs>\n";
            // Starts at 1: the first member is later than no other, so its cover is not needed.
            for (std::size_t q = 1; q < k.members.size(); ++q) {
                w_ << "<g id=\"" << k.id << "_" << std::to_string(q) << "\">";
                TRY(plain_shape(w_, cover_of(list[k.members[q]]), false, counters_));
                w_ << "</g>\n";
            }
            const std::size_t runs = (k.members.size() + k.run - 1) / k.run;
            // Goes from the last run down to run 1, so that each element names one already
            // written. Run 0 gets none, as a mask names only the run after its own. With ten
            // members, r2 holds 8 and 9, and r1 holds 4 to 7 plus r2.
            for (std::size_t r = runs; r-- > 1;) {
                w_ << "<g id=\"" << k.id << "_r" << std::to_string(r) << "\">";
                for (std::size_t q = r * k.run; q < std::min(k.members.size(), (r + 1) * k.run); ++q)
                    use(k.id + "_" + std::to_string(q));
                if (r + 1 < runs)
                    use(k.id + "_r" + std::to_string(r + 1));
                w_ << "</g>\n";
            }
            w_ << "</defs>\n";
        }
        return &knockouts_.emplace(group, std::move(k)).first->second;
    }

    // Both forms of the link are written: SVG 1.1 readers know xlink:href, and SVG 2 uses plain
    // href.
    void use(const std::string& id) { w_ << "<use xlink:href=\"#" << id << "\" href=\"#" << id << "\"/>"; }

    // What a shape covers, in black.
    static SceneShape cover_of(const SceneShape& s)
    {
        SceneShape cover;
        cover.rings = s.rings;
        cover.clip = s.clip;
        cover.even_odd = s.even_odd;
        cover.open = s.open;
        // An image covers its full rectangle, whatever the alpha of its pixels. The corners are
        // taken in units of the image's size and sent through its transform: a 4 by 2 image scaled
        // by 10 covers (0, 0) to (40, 20). Three lines are stored, and closing the ring draws the
        // fourth side.
        if (s.image) {
            const Affine& t = s.image->transform;
            const auto at = [&](double u, double v) { return Point{t[0] * u + t[2] * v + t[4], t[1] * u + t[3] * v + t[5]}; };
            const double iw = s.image->width, ih = s.image->height;
            cover.rings = {ScenePath{{PathSegment::line(at(iw, 0)), PathSegment::line(at(iw, ih)), PathSegment::line(at(0, ih))}, at(0, 0)}};
            cover.open = false;
        }
        if (s.fill || s.gradient || s.image)
            cover.fill = SceneColour::rgb(0, 0, 0);
        if (s.stroke)
            cover.stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), s.stroke->width, s.stroke->round_join};
        return cover;
    }

    Result<std::string> knockout_mask(std::span<const SceneShape> list, std::size_t i, const SceneGroup* group)
    {
        const KnockoutCovers& k = *TRY(knockout_covers(list, i, group));
        // No mask is made when i is not among the members, as when the list was emptied or the
        // group came up again after other shapes, nor for the last member, which no later one
        // covers.
        const auto at = std::lower_bound(k.members.begin(), k.members.end(), i);
        if (at == k.members.end() || *at != i || at + 1 == k.members.end())
            return std::string();
        const std::size_t p = std::size_t(at - k.members.begin());
        const std::string id = k.id + "m" + std::to_string(p);
        mask_start(id, false);
        // White shows and black hides, so everything starts out visible and the covers of the
        // later members are then taken away.
        backdrop(RgbColour{255, 255, 255});
        // For member 5 of ten, with runs of 4, run is 1: the loop names covers 6 and 7, and r2
        // brings in 8 and 9.
        const std::size_t run = p / k.run, runs = (k.members.size() + k.run - 1) / k.run;
        for (std::size_t q = p + 1; q < std::min(k.members.size(), (run + 1) * k.run); ++q)
            use(k.id + "_" + std::to_string(q));
        if (run + 1 < runs)
            use(k.id + "_r" + std::to_string(run + 1));
        w_ << "</mask>\n";
        return " mask=\"url(#" + id + ")\"";
    }

    Writer& w_;
    bool embed_;
    Counters& counters_;
    bool blends_ = false;
    std::array<double, 4> region_{};
    std::unordered_map<const SceneMask*, std::string> masks_;
    std::unordered_map<const SceneGroup*, KnockoutCovers> knockouts_;
};

// A group counts here even if it would change nothing; Compositor then leaves it out of the
// drawing.
bool composited(const SceneShape& shape) { return shape.mask || shape.group || shape.blend != BlendMode::Normal; }

// Shapes per piece of the artwork written side by side; below this many
// segments in all, the artwork is written on the calling thread.
constexpr std::size_t kChunkShapes = 512;
constexpr std::size_t kParallelSegments = 20000;

// Estimates the writing work by path segments rather than shapes; each ring adds one for its
// starting point.
std::size_t segment_count(const std::vector<SceneShape>& shapes)
{
    std::size_t n = 0;
    for (const SceneShape& shape : shapes)
        for (const ScenePath& ring : shape.rings)
            n += ring.segments.size() + 1;
    return n;
}

// The artwork's shapes, in pieces of kChunkShapes written (or counted) on several
// threads and joined in order: the same bytes as one pass, as each piece starts
// its clip and gradient numbers where the shapes before it left them.
// `halted` is raised, and the text left unfinished, once `stopped` says yes.
Result<void> artwork(Writer& w, const Scene& scene, bool embed, const StopProbe& stopped, std::atomic<bool>& halted)
{
    const std::vector<SceneShape>& shapes = scene.shapes;
    const bool seams = scene.seam_stroke_width.has_value();
    // Masks and knockout covers are written once and named by later shapes, so this path is not
    // cut into pieces and runs on the calling thread. `stopped` is asked once, before the writing
    // starts.
    if (!seams && std::any_of(shapes.begin(), shapes.end(), composited)) {
        if (stopped && stopped()) {
            halted.store(true, std::memory_order_relaxed);
            return {};
        }
        Counters counters;
        return Compositor(w, scene, embed, counters).shapes(shapes);
    }
    // Rounded up: 513 shapes make 2 pieces, and no shapes make none.
    const std::size_t chunks = (shapes.size() + kChunkShapes - 1) / kChunkShapes;
    std::vector<Counters> starts(chunks);
    Counters running;
    for (std::size_t c = 0; c < chunks; ++c) {
        // Stored before the piece's own shapes are counted. With 3 clips among the first 512
        // shapes, the second piece starts from 3 and its first clip is clip4.
        starts[c] = running;
        const std::size_t end = std::min(shapes.size(), (c + 1) * kChunkShapes);
        for (std::size_t i = c * kChunkShapes; i < end; ++i) {
            // These conditions repeat the choices of plain_shape (an image leaves out fill and
            // stroke, a gradient beats a pattern) and must change together with them, or two
            // pieces would give out the same id or leave a gap. Ids inside a pattern have counters
            // of their own and do not count here.
            running.clips += shapes[i].clip ? 1 : 0;
            running.gradients += !shapes[i].image && shapes[i].gradient ? 1 : 0;
            running.gradients += !shapes[i].image && shapes[i].stroke && shapes[i].stroke->gradient ? 1 : 0;
            running.patterns += !shapes[i].image && !shapes[i].gradient && shapes[i].pattern ? 1 : 0;
            running.patterns += !shapes[i].image && shapes[i].stroke && !shapes[i].stroke->gradient &&
                                        shapes[i].stroke->pattern
                                    ? 1
                                    : 0;
        }
    }
    std::vector<Writer> pieces(chunks);
    std::vector<std::optional<Error>> failures(chunks);
    // May run on several threads at once. Each call writes only its own pieces[c] and failures[c],
    // besides the shared `halted`; `stopped` must bear being called from several threads.
    const auto write_piece = [&](std::size_t c) {
        // Keeps further pieces from starting after a stop; a piece already begun is written to its
        // end.
        if (halted.load(std::memory_order_relaxed))
            return;
        if (stopped && stopped()) {
            halted.store(true, std::memory_order_relaxed);
            return;
        }
        Writer& piece = pieces[c];
        piece.counting = w.counting;
        Counters counters = starts[c];
        const std::size_t end = std::min(shapes.size(), (c + 1) * kChunkShapes);
        for (std::size_t i = c * kChunkShapes; i < end; ++i) {
            if (seams) {
                seam_path(piece, shapes[i]);
            } else if (auto written = plain_shape(piece, shapes[i], embed, counters); !written) {
                failures[c] = written.error();
                return;
            }
        }
    };
    if (chunks > 1 && segment_count(shapes) >= kParallelSegments)
        parallel_for(chunks, write_piece);
    else
        for (std::size_t c = 0; c < chunks; ++c)
            write_piece(c);
    // Searched in piece order, so the failure returned is that of the earliest piece that has one,
    // and it takes precedence over a stop.
    for (auto& failure : failures)
        if (failure)
            return fail(std::move(*failure));
    if (halted.load(std::memory_order_relaxed))
        return {};

    if (seams)
        w << "<defs><g id=\"art\">\n";
    for (Writer& piece : pieces) {
        // The flag has to be carried over from each piece, as write_document looks only at the
        // document's own writer.
        w.non_finite |= piece.non_finite;
        if (w.counting)
            w.counted += piece.counted;
        else
            w.text += piece.text;
    }
    if (seams) {
        // The artwork is drawn twice: first with strokes in the shapes' own colours, which close
        // the thin gaps between neighbours, then on top without them, so that the added strokes do
        // not eat into the fills.
        w << "</g></defs>\n<use xlink:href=\"#art\" href=\"#art\" stroke=\"currentColor\" stroke-width=\"";
        w.num(*scene.seam_stroke_width) << "\" stroke-miterlimit=\"";
        w.num(kSeamMiterLimit) << "\"/>\n";
        w << "<use xlink:href=\"#art\" href=\"#art\"/>\n";
    }
    return {};
}

std::string cut_group_name(const Scene& scene)
{
    // The first cut shape stroked in a spot colour names the whole group; names on later shapes
    // are not looked at.
    for (const SceneShape& shape : scene.cut_layers)
        if (shape.stroke && shape.stroke->colour.is_spot())
            return shape.stroke->colour.as_spot().name;
    return "CutContour";
}

} // namespace

// This and the two functions after it give fragments in the same form as the full document. They
// return text even for a number that is not finite, as only write_document reads that flag.
std::string svg_path_data(std::span<const ScenePath> rings, bool close)
{
    Writer w;
    path_data(w, rings, close);
    return std::move(w.text);
}

std::string svg_stroke_attributes(const SceneShape& shape)
{
    Writer w;
    stroke_attributes(w, shape);
    return std::move(w.text);
}

std::string svg_gradient_stops(std::span<const GradientStop> stops)
{
    Writer w;
    gradient_stops(w, stops);
    return std::move(w.text);
}

namespace {

Result<void> write_document(Writer& w, const Scene& scene, bool embed_images, const StopProbe& stopped,
                            std::atomic<bool>& halted)
{
    Point origin{0, 0};
    double width = scene.page_size.width, height = scene.page_size.height;
    // The trim box moves the view and not the shapes: a box from (10, 10) to (110, 60) gives the
    // view box 10 10 100 50, while the coordinates written stay those of the page.
    if (scene.trim_box) {
        origin = scene.trim_box->min;
        width = scene.trim_box->max.x - scene.trim_box->min.x;
        height = scene.trim_box->max.y - scene.trim_box->min.y;
    }
    w << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"";
    w.point(origin) << " ";
    w.num(width) << " ";
    w.num(height) << "\" width=\"";
    w.num(width) << "\" height=\"";
    w.num(height) << "\">\n";

    // Written before the trim group is opened, so the trim clip does not cut the bleed.
    if (!scene.bleed.empty()) {
        w << "<g id=\"Bleed\">\n";
        for (const SceneShape& shape : scene.bleed) {
            w << "<path fill=\"" << fill_text(shape.fill) << "\" fill-rule=\"evenodd\" d=\"";
            path_data(w, shape.rings, !shape.open);
            w << "\"/>\n";
        }
        w << "</g>\n";
    }

    if (scene.trim_path) {
        // Inside a clip path the rule is read from clip-rule; fill-rule has no effect there.
        w << "<clipPath id=\"trim\"><path clip-rule=\"evenodd\" d=\"";
        path_data(w, *scene.trim_path, true);
        w << "\"/></clipPath><g clip-path=\"url(#trim)\">\n";
    }
    TRY(artwork(w, scene, embed_images, stopped, halted));
    // After a stop the text ends without its closing tags, so a caller that passes a probe has to
    // look at `halted` before it uses the text.
    if (halted.load(std::memory_order_relaxed))
        return {};
    if (scene.trim_path)
        w << "</g>\n";

    for (const InkLayer& layer : scene.ink_layers) {
        const std::string_view name = layer.gloss == 0 ? "RUR_White" : "RUR_Gloss";
        w << "<g id=\"" << name << "\" data-spot-color=\"" << name << "\" visibility=\"hidden\">\n";
        for (const SceneShape& shape : layer.shapes) {
            w << "<path fill=\"" << fill_text(shape.fill) << "\"" << fill_rule(shape) << " d=\"";
            path_data(w, shape.rings, !shape.open);
            w << "\"/>\n";
        }
        w << "</g>\n";
    }

    if (!scene.cut_layers.empty()) {
        const std::string name = cut_group_name(scene);
        w << "<g id=\"";
        w.escaped(name) << "\" fill=\"none\" data-spot-color=\"";
        w.escaped(name) << "\">\n";
        for (const SceneShape& shape : scene.cut_layers) {
            w << "<path fill=\"none\"";
            stroke_attributes(w, shape);
            w << " d=\"";
            path_data(w, shape.rings, !shape.open);
            w << "\"/>\n";
        }
        w << "</g>\n";
    }
    w << "</svg>\n";

    // Counting runs through the same test, so scene_svg_size refuses such a scene too.
    if (w.non_finite)
        return fail(std::string(kRefused));
    return {};
}

} // namespace

Result<std::string> write_scene_svg(const Scene& scene, bool embed_images)
{
    Writer w;
    std::atomic<bool> halted{false};
    // An empty probe cannot ask for a stop, so `halted` stays false and needs no test afterwards.
    TRY(write_document(w, scene, embed_images, {}, halted));
    return std::move(w.text);
}

// Has three outcomes: an error, an empty optional when the writing was stopped, or the finished
// text.
Result<std::optional<std::string>> write_scene_svg(const Scene& scene, bool embed_images, const StopProbe& stopped)
{
    Writer w;
    std::atomic<bool> halted{false};
    TRY(write_document(w, scene, embed_images, stopped, halted));
    if (halted.load(std::memory_order_relaxed))
        return std::optional<std::string>();
    return std::optional(std::move(w.text));
}

Result<std::uint64_t> scene_svg_size(const Scene& scene)
{
    Writer w;
    w.counting = true;
    std::atomic<bool> halted{false};
    // Embedding is off, so an image counts with its href and not with its pixels; the result is
    // the length of the text write_scene_svg gives with embed_images false.
    TRY(write_document(w, scene, false, {}, halted));
    return w.counted;
}

} // namespace tracer
