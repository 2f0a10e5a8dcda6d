// The scene drawn with cairo the way the written SVG shows it: fills with their
// rule, strokes with butt caps and a miter limit of 4 unless the line sets its
// own ends, joins, limit and dashes, gradients in user space
// padded at their ends, images stretched over their box, clips with the nonzero
// rule and the trim with even-odd, the hidden ink layers left out.
#include <cairo.h>

#include "document/scene_drawing.h"

#include "tracer/background.h"
#include "tracer/parallel_for.h"
#include "tracer/svg_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kl {

struct SceneDrawing::Item {
    // An item as it is made and drawn; the drawing keeps it as a Kept and an
    // ItemMore. The members go widest first, so that none is padded.
    const std::vector<tracer::ScenePath>* rings = nullptr;
    const std::vector<tracer::ScenePath>* clip = nullptr;
    const tracer::ShapeImage* image = nullptr;
    const std::vector<double>* dashes = nullptr;
    const tracer::ShapeStroke* line = nullptr; // an artwork line's ends, joins, limit and dashes
    // A fill of a tiling pattern: the pattern (its cell's own drawing is `cell`, in Paints).
    const tracer::ShapePattern* pattern = nullptr;
    // A line painted with a tiling pattern (its cell's drawing is `stroke_cell`);
    // `stroke` then holds a colour standing in should the tiles fail.
    const tracer::ShapePattern* stroke_pattern = nullptr;
    double stroke_width = 0;
    // The opacity of a pattern's, a gradient's or a picture's fill; a solid fill's is in its colour.
    double fill_opacity = 1;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // bounds in page units
    int fill = -1;   // pattern index, none when negative
    int stroke = -1; // pattern index, none when negative
    int island = -1;  // shapes drawn together through the SVG renderer, by index
    int same_rings = -1; // an earlier item of these very rings (a seam under its shape), whose key they share
    int cell = -1;
    int stroke_cell = -1;
    bool close = true, even_odd = false, round_join = false, trimmed = false;
    bool fitted = false; // a box fill shown on whole pixels, as its reader fills it
    bool seam = false;   // the seam underlay's stroke: mitred to tracer::kSeamMiterLimit
};

// What few items have, kept aside: a page of many shapes holds a record of each
// for as long as it is shown, and most of them are plain fills and lines.
struct ItemMore {
    const std::vector<tracer::ScenePath>* clip = nullptr;
    const tracer::ShapeImage* image = nullptr;
    const std::vector<double>* dashes = nullptr;
    const tracer::ShapePattern* pattern = nullptr;
    const tracer::ShapePattern* stroke_pattern = nullptr;
    int island = -1;
    int same_rings = -1;
    int cell = -1;
    int stroke_cell = -1;
    bool any() const
    {
        return clip || image || dashes || pattern || stroke_pattern || island >= 0 || same_rings >= 0 || cell >= 0
               || stroke_cell >= 0;
    }
};

// An item as the drawing keeps it, the rest in an ItemMore when it has any.
struct SceneDrawing::Kept {
    const std::vector<tracer::ScenePath>* rings = nullptr;
    const tracer::ShapeStroke* line = nullptr;
    double stroke_width = 0;
    double fill_opacity = 1;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int fill = -1;
    int stroke = -1;
    int more = -1; // index of its ItemMore, none when negative
    // In one byte: the record is then 80 bytes, not 88.
    bool close : 1 = true, even_odd : 1 = false, round_join : 1 = false, trimmed : 1 = false, fitted : 1 = false,
                seam : 1 = false;
};

struct SceneDrawing::Keys {
    std::once_flag made;
    std::vector<std::uint64_t> items; // per item, what it draws; 0 when that cannot be told
    std::uint64_t trim = 0;
};

std::uint64_t fold_drawing_key(std::uint64_t key, std::uint64_t value)
{
    std::uint64_t z = key + 0x9e3779b97f4a7c15ull + value;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

std::uint64_t fold(std::uint64_t key, std::uint64_t value) { return fold_drawing_key(key, value); }

std::uint64_t fold(std::uint64_t key, double value) { return fold(key, std::bit_cast<std::uint64_t>(value)); }

std::uint64_t solid_key(double r, double g, double b, double a)
{
    return fold(fold(fold(fold(1, r), g), b), a) | 1; // never 0
}

} // namespace

struct SceneDrawing::Paints {
    // A solid paint is its colour alone (its pattern none): opened artwork may
    // give each of hundreds of thousands of shapes a colour of its own, and a
    // pattern object for each took several times the memory of the colour.
    UnsetVector<cairo_pattern_t*> patterns;
    UnsetVector<std::array<double, 4>> colours; // a solid paint's RGBA, in the patterns' order
    UnsetVector<std::uint64_t> keys; // what each pattern paints, 0 when it cannot be told in a number
    std::vector<cairo_surface_t*> surfaces;
    // While the drawing is made every solid asked for takes a provisional paint
    // of its own, with its RGBA bytes above its number here; `settle` then keeps
    // the first of each colour, in the order asked. Sorting the asks is a few
    // passes over memory: a table looked up per ask missed the cache on nearly
    // every one of a page of a million colours.
    UnsetVector<std::uint64_t> asked;
    UnsetVector<ItemMore> more; // of the items that have any
    std::map<const void*, int> shared; // gradients and images, by record
    // Runs of shapes with masks, blend modes or groups: the written SVG of each run
    // drawn by its renderer, which composes them with what lies under them. A
    // renderer's document is drawn by one thread at a time.
    struct Island {
        std::shared_ptr<const SvgTree> tree;
        // The same upside down, for a render that turns the page over (a PDF
        // pattern's cell): the SVG renderer can't compose masks and blends there.
        // Parsed from `svg` when such a render first asks, under `lock`: most
        // drawings are never turned over.
        std::string svg;
        mutable std::shared_ptr<const SvgTree> flipped;
        // The run's shapes in the scene, and whether any is a box fill its reader
        // puts on whole pixels: such a run is written again with those boxes
        // fitted to the pixels of the render that asks (under `lock`), kept for
        // the scale and sub-pixel offset it was fitted at.
        std::size_t first = 0, count = 0;
        bool boxes = false;
        mutable std::shared_ptr<const SvgTree> fitted;
        mutable std::array<double, 4> fitted_for{};
        std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
    };
    std::vector<Island> islands;
    std::vector<std::shared_ptr<const SceneDrawing>> cells; // tiling patterns' cells
    std::map<const void*, int> shared_cells;                // by pattern record
    ~Paints()
    {
        for (auto* p : patterns)
            if (p)
                cairo_pattern_destroy(p);
        for (auto* s : surfaces)
            cairo_surface_destroy(s);
    }
    int add(cairo_pattern_t* p, std::uint64_t key = 0, std::array<double, 4> colour = {})
    {
        patterns.push_back(p);
        colours.push_back(colour);
        keys.push_back(key);
        return int(patterns.size() - 1);
    }
    // The paint as the source of what `cr` draws next.
    void use(cairo_t* cr, int index) const
    {
        const auto i = std::size_t(index);
        if (patterns[i])
            cairo_set_source(cr, patterns[i]);
        else
            cairo_set_source_rgba(cr, colours[i][0], colours[i][1], colours[i][2], colours[i][3]);
    }
    int solid(double r, double g, double b, double a)
    {
        const std::size_t index = patterns.size();
        patterns.push_back(nullptr), colours.emplace_back(), keys.push_back(0), asked.push_back(0);
        put_solid(index, asked.size() - 1, r, g, b, a);
        return int(index);
    }
    // A solid asked for as provisional paint `index`, its ask the `ask`th: the
    // slots are there already, so that runs of shapes can fill theirs side by side.
    void put_solid(std::size_t index, std::size_t ask, double r, double g, double b, double a)
    {
        const auto byte = [](double v) { return std::uint32_t(std::clamp(std::lround(v * 255), 0l, 255l)); };
        const std::uint32_t bytes = byte(r) << 24 | byte(g) << 16 | byte(b) << 8 | byte(a);
        // Clamped as a pattern made of it would be.
        const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
        patterns[index] = nullptr;
        colours[index] = {unit(r), unit(g), unit(b), unit(a)};
        keys[index] = solid_key(r, g, b, a);
        asked[ask] = std::uint64_t(bytes) << 32 | std::uint32_t(index);
    }
    // Folds the provisional solids of the same bytes into the first one asked,
    // numbers the paints kept in order, and returns each provisional number's paint.
    std::vector<int> settle()
    {
        const std::size_t n = patterns.size();
        std::vector<std::uint32_t> first(n);
        for (std::size_t i = 0; i < n; ++i)
            first[i] = std::uint32_t(i);
        // Stable by bytes, so each colour's run starts with its first ask.
        UnsetVector<std::uint64_t> sorted(asked.size() < 4096 ? 0 : asked.size());
        if (sorted.empty())
            std::stable_sort(asked.begin(), asked.end(),
                             [](std::uint64_t x, std::uint64_t y) { return x >> 32 < y >> 32; });
        for (int shift = 32; shift < 64 && !sorted.empty(); shift += 16) {
            std::vector<std::size_t> start(65537, 0);
            for (const std::uint64_t v : asked)
                ++start[(v >> shift & 0xffff) + 1];
            for (std::size_t k = 1; k < start.size(); ++k)
                start[k] += start[k - 1];
            for (const std::uint64_t v : asked)
                sorted[start[v >> shift & 0xffff]++] = v;
            asked.swap(sorted);
        }
        for (std::size_t i = 1; i < asked.size(); ++i)
            if (asked[i] >> 32 == asked[i - 1] >> 32)
                first[std::uint32_t(asked[i])] = first[std::uint32_t(asked[i - 1])];
        UnsetVector<std::uint64_t>().swap(asked);
        UnsetVector<std::uint64_t>().swap(sorted);
        std::vector<int> paint(n);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (first[i] != i) {
                paint[i] = paint[first[i]];
                continue;
            }
            patterns[kept] = patterns[i], colours[kept] = colours[i], keys[kept] = keys[i];
            paint[i] = int(kept++);
        }
        patterns.resize(kept), colours.resize(kept), keys.resize(kept);
        return paint;
    }
};

namespace {

ItemMore more_of(const SceneDrawing::Item& item)
{
    return {item.clip,   item.image,      item.dashes, item.pattern,    item.stroke_pattern,
            item.island, item.same_rings, item.cell,   item.stroke_cell};
}

// The item as kept, its ItemMore (if any) the `more`th.
SceneDrawing::Kept kept_of(const SceneDrawing::Item& item, int more)
{
    return {.rings = item.rings,
            .line = item.line,
            .stroke_width = item.stroke_width,
            .fill_opacity = item.fill_opacity,
            .x0 = item.x0,
            .y0 = item.y0,
            .x1 = item.x1,
            .y1 = item.y1,
            .fill = item.fill,
            .stroke = item.stroke,
            .more = more,
            .close = item.close,
            .even_odd = item.even_odd,
            .round_join = item.round_join,
            .trimmed = item.trimmed,
            .fitted = item.fitted,
            .seam = item.seam};
}

void keep_item(UnsetVector<SceneDrawing::Kept>& items, UnsetVector<ItemMore>& more, const SceneDrawing::Item& item)
{
    const ItemMore extra = more_of(item);
    int at = -1;
    if (extra.any()) {
        more.push_back(extra);
        at = int(more.size() - 1);
    }
    items.push_back(kept_of(item, at));
}

constexpr std::string_view kNotFinite =
    "the drawing could not be shown: it has a position, size, line width, image placement or gradient value that "
    "is not a finite number.";

bool finite(double v) { return std::isfinite(v); }
bool finite(const tracer::Point& p) { return finite(p.x) && finite(p.y); }

bool finite_rings(const std::vector<tracer::ScenePath>& rings)
{
    for (const auto& ring : rings) {
        if (!finite(ring.start))
            return false;
        for (const auto& s : ring.segments) {
            if (s.is_line()) {
                if (!finite(s.end()))
                    return false;
            } else {
                const auto& c = s.as_cubic();
                if (!finite(c.control1) || !finite(c.control2) || !finite(c.end))
                    return false;
            }
        }
    }
    return true;
}

bool finite_all(std::span<const double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return finite(v); });
}

bool finite_shape(const tracer::SceneShape& shape)
{
    if (!finite_rings(shape.rings) || (shape.clip && !finite_rings(*shape.clip)))
        return false;
    if (shape.stroke && !finite(shape.stroke->width))
        return false;
    if (shape.image && !finite_all(shape.image->transform))
        return false;
    if (shape.gradient) {
        const auto& g = *shape.gradient;
        if (!finite_all(g.transform) || !finite_all(std::span(g.geometry).first(g.radial ? 6 : 4)))
            return false;
        for (const auto& stop : g.stops)
            if (!finite(stop.offset))
                return false;
    }
    return true;
}

// Everything but the artwork's shapes, which are checked with their bounds.
bool finite_scene(const tracer::Scene& scene, const std::vector<tracer::SceneShape>& bleed,
                  const std::optional<std::vector<tracer::ScenePath>>& trim)
{
    if (scene.seam_stroke_width && !finite(*scene.seam_stroke_width))
        return false;
    if (scene.trim_box && (!finite(scene.trim_box->min) || !finite(scene.trim_box->max)))
        return false;
    if (trim && !finite_rings(*trim))
        return false;
    const auto all = [](const std::vector<tracer::SceneShape>& shapes) {
        return std::all_of(shapes.begin(), shapes.end(), finite_shape);
    };
    return all(scene.cut_layers) && all(bleed);
}

void grow(SceneDrawing::Item& item, const std::vector<tracer::ScenePath>& rings);

// Of each artwork shape: whether its numbers are finite, and its rings' bounds,
// found once for both passes of the seams.
struct ShapeFacts {
    bool finite = true;
    // Painted only in solid colours, with no picture, gradient, pattern or
    // compositing: made in runs side by side, with no record shared between shapes.
    bool plain = false;
    bool clipped = false;
    std::uint8_t paints = 0; // of a plain shape: its solid fill and line, each when it has one
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::vector<ShapeFacts> shape_facts(const std::vector<tracer::SceneShape>& shapes)
{
    // Each shape's own slot, in runs of shapes side by side on the helpers: a page
    // of hundreds of thousands of shapes reads every point here.
    std::vector<ShapeFacts> facts(shapes.size());
    constexpr std::size_t run = 4096;
    tracer::parallel_for((shapes.size() + run - 1) / run, shapes.size() * 8, [&](std::size_t r) {
        for (std::size_t i = r * run, end = std::min(shapes.size(), i + run); i < end; ++i) {
            SceneDrawing::Item bounds;
            grow(bounds, shapes[i].rings);
            const tracer::SceneShape& shape = shapes[i];
            const bool plain = !shape.image && !shape.gradient && !shape.pattern && !shape.mask && !shape.group
                               && shape.blend == tracer::BlendMode::Normal
                               && !(shape.stroke && (shape.stroke->gradient || shape.stroke->pattern));
            const int paints = int(shape.fill.has_value()) + int(shape.stroke && shape.stroke->width > 0);
            facts[i] = {finite_shape(shape), plain, bool(shape.clip), std::uint8_t(paints),
                        bounds.x0, bounds.y0, bounds.x1, bounds.y1};
        }
    });
    return facts;
}

void grow(SceneDrawing::Item& item, const std::vector<tracer::ScenePath>& rings)
{
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    const auto take = [&](const tracer::Point& p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    };
    for (const auto& ring : rings) {
        take(ring.start);
        for (const auto& s : ring.segments) {
            if (s.is_cubic()) {
                take(s.as_cubic().control1);
                take(s.as_cubic().control2);
            }
            take(s.end());
        }
    }
    item.x0 = x0, item.y0 = y0, item.x1 = x1, item.y1 = y1;
}

void limit_to(SceneDrawing::Item& item, const SceneDrawing::Item& clip)
{
    item.x0 = std::max(item.x0, clip.x0), item.y0 = std::max(item.y0, clip.y0);
    item.x1 = std::min(item.x1, clip.x1), item.y1 = std::min(item.y1, clip.y1);
}

void append_rings(cairo_t* cr, const std::vector<tracer::ScenePath>& rings, bool close)
{
    for (const auto& ring : rings) {
        cairo_move_to(cr, ring.start.x, ring.start.y);
        for (const auto& s : ring.segments) {
            if (const auto* line = std::get_if<tracer::LineSegment>(&s.value))
                cairo_line_to(cr, line->end.x, line->end.y);
            else {
                const auto& c = std::get<tracer::CubicSegment>(s.value);
                cairo_curve_to(cr, c.control1.x, c.control1.y, c.control2.x, c.control2.y, c.end.x, c.end.y);
            }
        }
        if (close)
            cairo_close_path(cr);
    }
}

// Readers fit edges to whole device pixels only where the page is drawn
// upright: scaled the same both ways and moved, neither turned nor sheared.
bool upright(const cairo_matrix_t& m)
{
    const double k = std::abs(m.xx);
    return k > 0 && std::isfinite(k) && std::abs(m.xy) <= k * 1e-9 && std::abs(m.yx) <= k * 1e-9
           && std::abs(std::abs(m.yy) - k) <= k * 1e-9;
}

// The rings' points in device pixels; none when a ring has a curve.
std::optional<std::vector<std::vector<tracer::Point>>> device_points(const std::vector<tracer::ScenePath>& rings,
                                                                     const cairo_matrix_t& m)
{
    std::vector<std::vector<tracer::Point>> lines;
    lines.reserve(rings.size());
    for (const auto& ring : rings) {
        std::vector<tracer::Point> points{ring.start};
        for (const auto& seg : ring.segments) {
            const auto* line = std::get_if<tracer::LineSegment>(&seg.value);
            if (!line)
                return std::nullopt;
            points.push_back(line->end);
        }
        for (auto& p : points)
            cairo_matrix_transform_point(&m, &p.x, &p.y);
        lines.push_back(std::move(points));
    }
    return lines;
}

// The pixel edge nearest to a device coordinate.
double pixel_edge(double v) { return std::floor(v + 0.5); }

bool along(const tracer::Point& a, const tracer::Point& b, bool vertical)
{
    return vertical ? std::abs(a.x - b.x) <= 1e-9 : std::abs(a.y - b.y) <= 1e-9;
}

// A fill of one box along the pixel rows and columns, as readers fill it: each
// edge moved to the nearest pixel edge, and a box narrower than that one pixel
// across. Its device box (x0, y0, x1, y1); none for any other outline (readers
// smooth those), or a page not drawn upright.
std::optional<std::array<double, 4>> fitted_box(const std::vector<tracer::ScenePath>& rings, const cairo_matrix_t& m)
{
    // Asked of every fill of a page: anything but one ring of three or four
    // lines is told apart before any point is moved.
    if (rings.size() != 1 || rings[0].segments.size() < 3 || rings[0].segments.size() > 4 || !upright(m))
        return std::nullopt;
    std::array<tracer::Point, 5> p;
    std::size_t n = 0;
    p[n++] = rings[0].start;
    for (const auto& seg : rings[0].segments) {
        const auto* line = std::get_if<tracer::LineSegment>(&seg.value);
        if (!line)
            return std::nullopt;
        p[n++] = line->end;
    }
    for (std::size_t i = 0; i < n; ++i)
        cairo_matrix_transform_point(&m, &p[i].x, &p[i].y);
    if (n == 5 && std::abs(p[4].x - p[0].x) <= 1e-9 && std::abs(p[4].y - p[0].y) <= 1e-9)
        --n;
    if (n != 4)
        return std::nullopt;
    // Pieces along the two axes by turns, each of some length.
    const bool first_vertical = along(p[0], p[1], true);
    for (std::size_t i = 0; i < 4; ++i) {
        const tracer::Point &a = p[i], &b = p[(i + 1) % 4];
        if (!along(a, b, first_vertical == (i % 2 == 0)) || (std::abs(a.x - b.x) <= 1e-9 && std::abs(a.y - b.y) <= 1e-9))
            return std::nullopt;
    }
    const auto edges = [](double a, double b) {
        const double lo = pixel_edge(std::min(a, b)), hi = pixel_edge(std::max(a, b));
        return std::pair{lo, std::max(hi, lo + 1)};
    };
    const auto [x0, x1] = edges(p[0].x, p[2].x);
    const auto [y0, y1] = edges(p[0].y, p[2].y);
    return std::array{x0, y0, x1, y1};
}

// The rings as their fitted box in device pixels, when they are one (see
// fitted_box); false, nothing appended, otherwise.
bool append_fitted_box(cairo_t* cr, const std::vector<tracer::ScenePath>& rings)
{
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const auto box = fitted_box(rings, m);
    if (!box)
        return false;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, (*box)[0], (*box)[1], (*box)[2] - (*box)[0], (*box)[3] - (*box)[1]);
    cairo_restore(cr);
    return true;
}

// Readers fit a line that runs along the pixel rows and columns to whole device
// pixels (stroke adjustment): a thin frame shows as solid pixels, not as a core
// between two pale rows. The line is appended in device pixels, its sides moved
// to pixel edges and its butt or square ends to whole pixels, and its width
// there returned; none (nothing appended) when the line has a curve or a
// slanted piece, or the drawing is turned or stretched.
// Whether append_adjusted_line would fit the rings, told without moving them
// anywhere: most lines of a page have a curve or a slanted piece, and each was
// copied out of the path and back for nothing.
bool runs_along_pixels(const std::vector<tracer::ScenePath>& rings, bool close, const cairo_matrix_t& m)
{
    if (!upright(m))
        return false;
    const auto device = [&](tracer::Point p) {
        cairo_matrix_transform_point(&m, &p.x, &p.y);
        return p;
    };
    const auto square = [](const tracer::Point& a, const tracer::Point& b) {
        return along(a, b, true) || along(a, b, false);
    };
    for (const auto& ring : rings) {
        const tracer::Point first = device(ring.start);
        tracer::Point last = first;
        for (const auto& seg : ring.segments) {
            const auto* line = std::get_if<tracer::LineSegment>(&seg.value);
            if (!line)
                return false;
            const tracer::Point next = device(line->end);
            if (!square(last, next))
                return false;
            last = next;
        }
        if (close && !ring.segments.empty() && !square(last, first))
            return false;
    }
    return true;
}

std::optional<double> append_adjusted_line(cairo_t* cr, const std::vector<tracer::ScenePath>& rings, bool close,
                                           double width, std::uint8_t cap)
{
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (!upright(m))
        return std::nullopt;
    const double k = std::abs(m.xx);
    auto device = device_points(rings, m);
    if (!device)
        return std::nullopt;
    std::vector<std::vector<tracer::Point>>& lines = *device;
    const double w = std::max(1.0, std::round(width * k));
    const auto side = [w](double v) { return pixel_edge(v - w / 2) + w / 2; };
    for (auto& points : lines) {
        const std::size_t n = points.size();
        for (std::size_t i = 0; i + 1 < n; ++i)
            if (!along(points[i], points[i + 1], true) && !along(points[i], points[i + 1], false))
                return std::nullopt;
        if (close && n > 1 && !along(points[n - 1], points[0], true) && !along(points[n - 1], points[0], false))
            return std::nullopt;
    }
    for (auto& points : lines) {
        const std::size_t n = points.size();
        const std::vector<tracer::Point> was = points;
        // Whether point i lies on a piece running the given way.
        const auto on = [&](std::size_t i, bool vertical) {
            const auto piece = [&](std::size_t a, std::size_t b) {
                return !(std::abs(was[a].x - was[b].x) <= 1e-9 && std::abs(was[a].y - was[b].y) <= 1e-9)
                       && along(was[a], was[b], vertical);
            };
            return (i + 1 < n && piece(i, i + 1)) || (i > 0 && piece(i - 1, i)) ||
                   (close && n > 1 && ((i == 0 && piece(n - 1, 0)) || (i == n - 1 && piece(n - 1, 0))));
        };
        for (std::size_t i = 0; i < n; ++i)
            for (const bool vertical : {true, false}) {
                double& v = vertical ? points[i].x : points[i].y;
                if (on(i, vertical))
                    v = side(v);
                else if (!close && (i == 0 || i == n - 1) && cap != 1)
                    v = cap == 2 ? side(v) : pixel_edge(v);
            }
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    for (const auto& points : lines) {
        cairo_move_to(cr, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i)
            cairo_line_to(cr, points[i].x, points[i].y);
        if (close)
            cairo_close_path(cr);
    }
    cairo_restore(cr);
    return w / k;
}

constexpr std::size_t kMostFittedRun = 4096;

// Whether a shape of a composed run is a plain box fill that its reader puts on
// whole pixels (a line along its outline would need the outline as it is).
bool fitted_fill(const tracer::SceneShape& shape)
{
    return shape.fitted && shape.fill && !shape.stroke && !shape.pattern && !shape.image && shape.rings.size() == 1;
}

// The written run of `count` shapes from `first`, its box fills fitted to the
// device pixels of `m`, parsed; none when that fails (the run is then drawn as written).
std::shared_ptr<const SvgTree> fitted_run(const tracer::Scene& scene, std::size_t first, std::size_t count,
                                          const cairo_matrix_t& m, double x, double y, double width, double height)
{
    tracer::Scene run;
    run.page_size = scene.page_size;
    run.trim_box = tracer::TrimBox{{x, y}, {x + width, y + height}};
    run.shapes.edit().assign(scene.shapes.begin() + std::ptrdiff_t(first),
                             scene.shapes.begin() + std::ptrdiff_t(first + count));
    cairo_matrix_t back = m;
    if (cairo_matrix_invert(&back) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    for (tracer::SceneShape& shape : run.shapes.edit()) {
        if (!fitted_fill(shape))
            continue;
        const auto box = fitted_box(shape.rings, m);
        if (!box)
            continue;
        std::array<tracer::Point, 4> corners{tracer::Point{(*box)[0], (*box)[1]}, tracer::Point{(*box)[2], (*box)[1]},
                                             tracer::Point{(*box)[2], (*box)[3]}, tracer::Point{(*box)[0], (*box)[3]}};
        for (auto& p : corners)
            cairo_matrix_transform_point(&back, &p.x, &p.y);
        tracer::ScenePath ring;
        ring.start = corners[0];
        for (std::size_t i = 1; i <= 4; ++i)
            ring.segments.push_back(tracer::PathSegment::line(corners[i % 4]));
        shape.rings = {std::move(ring)};
    }
    auto svg = tracer::write_scene_svg(run, true);
    if (!svg)
        return nullptr;
    auto tree = parse_svg(*svg);
    return tree ? *tree : nullptr;
}

// A written SVG drawn upside down about y = `axis` / 2: its content wrapped in a
// mirroring group.
std::string upside_down(const std::string& svg, double axis)
{
    const std::size_t open = svg.find('>', svg.find("<svg"));
    const std::size_t close = svg.rfind("</svg>");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return svg;
    std::array<char, 32> number{};
    const auto [end, ec] = std::to_chars(number.data(), number.data() + number.size(), axis);
    const std::string flip = "<g transform=\"matrix(1 0 0 -1 0 " + std::string(number.data(), ec == std::errc{} ? end : number.data()) + ")\">";
    return svg.substr(0, open + 1) + flip + svg.substr(open + 1, close - open - 1) + "</g>" + svg.substr(close);
}

// Premultiplied native-endian ARGB of straight RGBA pixels.
cairo_surface_t* raster_surface(const tracer::RgbaRaster& raster)
{
    if (raster.width == 0 || raster.height == 0 || raster.width > 32767 || raster.height > 32767
        || raster.data.size() < std::size_t(raster.width) * raster.height * 4)
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(raster.width), int(raster.height));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* base = cairo_image_surface_get_data(s);
    for (std::uint32_t y = 0; y < raster.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(base + std::size_t(y) * std::size_t(stride));
        const std::uint8_t* src = raster.data.data() + std::size_t(y) * raster.width * 4;
        for (std::uint32_t x = 0; x < raster.width; ++x) {
            const unsigned a = src[4 * x + 3];
            const auto pre = [a](unsigned v) {
                const unsigned t = v * a + 128;
                return (t + (t >> 8)) >> 8;
            };
            row[x] = a << 24 | pre(src[4 * x]) << 16 | pre(src[4 * x + 1]) << 8 | pre(src[4 * x + 2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// The PNG behind a "data:image/png;base64," reference; none for anything else.
cairo_surface_t* data_uri_surface(std::string_view href)
{
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (!href.starts_with(prefix))
        return nullptr;
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : href.substr(prefix.size())) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0)
            continue;
        bits = bits << 6 | std::uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(char((bits >> count) & 0xff));
        }
    }
    struct Reader {
        std::string_view data;
        std::size_t at = 0;
    } reader{bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->data.size() - r->at < length)
                return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, r->data.data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

cairo_matrix_t matrix_of(const tracer::Affine& m)
{
    cairo_matrix_t out;
    cairo_matrix_init(&out, m[0], m[1], m[2], m[3], m[4], m[5]);
    return out;
}

// The focal point moved onto the end circle when it lies outside it.
std::pair<double, double> focus_inside(double fx, double fy, double cx, double cy, double r)
{
    const double vx = fx - cx, vy = fy - cy;
    const double dist = std::hypot(vx, vy);
    if (dist <= r || dist == 0)
        return {fx, fy};
    return {cx + vx * r / dist, cy + vy * r / dist};
}

} // namespace

SceneDrawing::SceneDrawing() = default;
SceneDrawing::~SceneDrawing() = default;

// From about a thousand items a whole page takes a frame or more, as it does for the
// scene's own preparation, which moves to a worker at that size too.
bool SceneDrawing::slow_to_draw() const { return items_.size() >= 1000; }

namespace {

std::uint64_t rings_key(std::uint64_t k, const std::vector<tracer::ScenePath>& rings)
{
    k = fold(k, std::uint64_t(rings.size()));
    for (const auto& ring : rings) {
        k = fold(fold(fold(k, std::uint64_t(ring.segments.size())), ring.start.x), ring.start.y);
        for (const auto& s : ring.segments) {
            if (const auto* line = std::get_if<tracer::LineSegment>(&s.value)) {
                k = fold(fold(fold(k, std::uint64_t(1)), line->end.x), line->end.y);
            } else {
                const auto& c = std::get<tracer::CubicSegment>(s.value);
                k = fold(fold(fold(fold(k, std::uint64_t(2)), c.control1.x), c.control1.y), c.control2.x);
                k = fold(fold(fold(k, c.control2.y), c.end.x), c.end.y);
            }
        }
    }
    return k;
}

bool keyed(const SceneDrawing::Item& item)
{
    return !item.clip && !item.image && !item.pattern && !item.stroke_pattern && item.island < 0;
}

bool composited(const tracer::SceneShape& shape)
{
    return shape.mask || shape.group || shape.blend != tracer::BlendMode::Normal;
}

// What an item draws, given what its rings are; 0 for a clip or an image, or a
// paint not told in a number.
std::uint64_t item_key(const SceneDrawing::Item& item, const UnsetVector<std::uint64_t>& paints, std::uint64_t rings)
{
    if (!keyed(item))
        return 0;
    const auto paint = [&](int i) { return i < 0 ? std::uint64_t(2) : paints[std::size_t(i)]; };
    const std::uint64_t fill = paint(item.fill), stroke = paint(item.stroke);
    if (fill == 0 || stroke == 0)
        return 0;
    std::uint64_t k = fold(fold(fold(3, fill), stroke), item.stroke_width);
    k = fold(k, item.fill_opacity);
    k = fold(k, std::uint64_t(item.close) | std::uint64_t(item.even_odd) << 1 | std::uint64_t(item.round_join) << 2
                    | std::uint64_t(item.trimmed) << 3 | std::uint64_t(item.fitted) << 4 | std::uint64_t(item.seam) << 5);
    if (item.dashes) {
        k = fold(k, std::uint64_t(item.dashes->size()));
        for (double v : *item.dashes)
            k = fold(k, v);
    }
    if (item.line) {
        k = fold(fold(k, std::uint64_t(item.line->cap) | std::uint64_t(item.line->bevel_join) << 8),
                 item.line->miter_limit);
        if (item.line->dash) {
            k = fold(fold(k, std::uint64_t(item.line->dash->lengths.size())), item.line->dash->phase);
            for (double v : item.line->dash->lengths)
                k = fold(k, v);
        }
    }
    return fold(k, rings) | 1;
}

} // namespace

SceneDrawing::Item SceneDrawing::item_at(std::size_t i) const
{
    const Kept& k = items_[i];
    const ItemMore extra = k.more >= 0 ? paints_->more[std::size_t(k.more)] : ItemMore{};
    return {.rings = k.rings,
            .clip = extra.clip,
            .image = extra.image,
            .dashes = extra.dashes,
            .line = k.line,
            .pattern = extra.pattern,
            .stroke_pattern = extra.stroke_pattern,
            .stroke_width = k.stroke_width,
            .fill_opacity = k.fill_opacity,
            .x0 = k.x0,
            .y0 = k.y0,
            .x1 = k.x1,
            .y1 = k.y1,
            .fill = k.fill,
            .stroke = k.stroke,
            .island = extra.island,
            .same_rings = extra.same_rings,
            .cell = extra.cell,
            .stroke_cell = extra.stroke_cell,
            .close = k.close,
            .even_odd = k.even_odd,
            .round_join = k.round_join,
            .trimmed = k.trimmed,
            .fitted = k.fitted,
            .seam = k.seam};
}

const SceneDrawing::Keys& SceneDrawing::keys() const
{
    std::call_once(keys_->made, [this] {
        // Every coordinate of the page is folded once: at 20 000 shapes that is
        // several milliseconds on one thread, spent before any tile can be drawn.
        // A seam and the shape over it share their rings: those are read once.
        constexpr std::size_t chunk = 2048;
        const std::size_t chunks = (items_.size() + chunk - 1) / chunk;
        std::vector<std::uint64_t> rings(items_.size(), 0);
        tracer::parallel_for(chunks, items_.size() * 8, [&](std::size_t c) {
            for (std::size_t i = c * chunk, end = std::min(items_.size(), i + chunk); i < end; ++i)
                if (const Item item = item_at(i); keyed(item) && item.same_rings < 0)
                    rings[i] = rings_key(4, *item.rings);
        });
        keys_->items.resize(items_.size());
        tracer::parallel_for(chunks, items_.size() * 8, [&](std::size_t c) {
            for (std::size_t i = c * chunk, end = std::min(items_.size(), i + chunk); i < end; ++i) {
                const Item item = item_at(i);
                const int same = item.same_rings;
                keys_->items[i] = item_key(item, paints_->keys, rings[same < 0 ? i : std::size_t(same)]);
            }
        });
        keys_->trim = trim_ ? rings_key(4, *trim_) : 0;
    });
    return *keys_;
}

template <class Take>
bool SceneDrawing::each_item_in(double scale, double x0, double y0, double x1, double y1, Take&& take) const
{
    // Every item a render there might touch: its clip with two pixels more.
    const double m = 2 / scale;
    const double px0 = x0 / scale + origin_x_ - m, py0 = y0 / scale + origin_y_ - m;
    const double px1 = x1 / scale + origin_x_ + m, py1 = y1 / scale + origin_y_ + m;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Kept& kept = items_[i];
        if (kept.x1 < px0 || kept.x0 > px1 || kept.y1 < py0 || kept.y0 > py1)
            continue;
        if (!take(i, item_at(i)))
            return false;
    }
    return true;
}

namespace {

bool finite_part(double scale, double x0, double y0, double x1, double y1)
{
    return scale > 0 && std::isfinite(scale) && std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1)
           && std::isfinite(y1);
}

} // namespace

std::optional<std::uint64_t> SceneDrawing::part_key(double scale, double x0, double y0, double x1, double y1) const
{
    if (!finite_part(scale, x0, y0, x1, y1))
        return std::nullopt;
    const Keys& told = keys();
    std::uint64_t k = fold(fold(fold(fold(5, origin_x_), origin_y_), width_), height_);
    bool trimmed = false;
    const bool known = each_item_in(scale, x0, y0, x1, y1, [&](std::size_t i, const Item& item) {
        if (told.items[i] == 0)
            return false;
        k = fold(k, told.items[i]);
        trimmed = trimmed || item.trimmed;
        return true;
    });
    if (!known)
        return std::nullopt;
    if (trimmed)
        k = fold(k, told.trim);
    return k | 1;
}

bool SceneDrawing::draws_in_bands(double scale, double x0, double y0, double x1, double y1) const
{
    // Plain fills and solid strokes come out alike in any band of whole rows; clips
    // (the trim's too), images and gradients do not, and dashes are not relied on.
    if (!finite_part(scale, x0, y0, x1, y1))
        return false;
    const Keys& told = keys();
    return each_item_in(scale, x0, y0, x1, y1, [&](std::size_t i, const Item& item) {
        return told.items[i] != 0 && !item.dashes && !(item.line && item.line->dash) && !(item.trimmed && trim_);
    });
}

namespace {

// The drawing of a tiling pattern's cell, its page the cell; made once per
// pattern record. Negative when the cell cannot be drawn.
int cell_drawing(SceneDrawing::Paints& paints, const tracer::ShapePattern& pattern)
{
    if (auto it = paints.shared_cells.find(&pattern); it != paints.shared_cells.end())
        return it->second;
    int index = -1;
    const auto& c = pattern.cell;
    if (c[2] > c[0] && c[3] > c[1] && pattern.x_step != 0 && pattern.y_step != 0) {
        auto scene = std::make_shared<tracer::Scene>();
        scene->shapes = pattern.shapes;
        scene->trim_box = tracer::TrimBox{{c[0], c[1]}, {c[2], c[3]}};
        scene->page_size = {c[2], c[3]};
        if (auto drawing = SceneDrawing::make(std::move(scene), DrawingLayers{.bleed = false, .cut = false})) {
            paints.cells.push_back(std::move(*drawing));
            index = int(paints.cells.size() - 1);
        }
    }
    paints.shared_cells.emplace(&pattern, index);
    return index;
}

} // namespace

namespace {

constexpr double kMostTilePixels = 4.0 * 1024 * 1024;

// How many steps of `step` device pixels make a run of whole pixels, up to 16
// and 2048 px (the fewest within a fiftieth of a pixel, else the nearest), and
// those pixels. Past that a coarse cell keeps its fraction: a pixel column in
// some thousand is shown twice or left out.
std::pair<int, int> whole_run(double step)
{
    int best = 1;
    double best_error = 1;
    for (int n = 1; n <= 16; ++n) {
        const double run = n * step, error = std::abs(run - std::round(run));
        if (n > 1 && run > 2048)
            break;
        if (std::round(run) >= 1 && error < best_error)
            best = n, best_error = error;
        if (best_error <= 0.02)
            break;
    }
    return {best, int(std::max(1.0, std::round(best * step)))};
}

// One cell drawn in a group of its own (clipped to the cell there when `clip`
// is set) and added to what the cells before it drew: where cells only meet,
// up to full cover, so the pixel they share gets each one's part.
void add_cell(cairo_t* cr, const SceneDrawing& cell, const std::array<double, 4>& c, bool meet, bool clip)
{
    cairo_push_group(cr);
    if (clip) {
        cairo_new_path(cr);
        cairo_rectangle(cr, c[0], c[1], c[2] - c[0], c[3] - c[1]);
        cairo_clip(cr);
    }
    cell.render(cr, 1, 1, c[0], c[1]);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, meet ? CAIRO_OPERATOR_SATURATE : CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
}

} // namespace

// A tiling pattern whose lattice lies along the device's axes, as a source laid
// pixel for pixel on the device: a tile of as many steps as make whole pixels,
// drawn at the render's exact scale and at the lattice's own fraction of a pixel,
// so that nothing is resampled and fine cells keep their edges. None when the
// lattice is turned or the tile would be too large.
cairo_pattern_t* SceneDrawing::device_tile_source(const cairo_matrix_t& ctm, const cairo_matrix_t& to_device,
                                                  const tracer::ShapePattern& p, int cell_index) const
{
    const double scale = std::max(std::abs(to_device.xx), std::abs(to_device.yy));
    if (!(scale > 0) || std::abs(to_device.xy) > scale * 1e-9 || std::abs(to_device.yx) > scale * 1e-9)
        return nullptr;
    const double xs = std::abs(p.x_step), ys = std::abs(p.y_step);
    const double dx = xs * std::abs(to_device.xx), dy = ys * std::abs(to_device.yy);
    if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy))
        return nullptr;
    const auto [nx, w] = whole_run(dx);
    const auto [ny, h] = whole_run(dy);
    if (double(w) * h > kMostTilePixels)
        return nullptr;
    // Device to tile: the lattice's corner lands at its own fraction of a pixel,
    // and the run of steps is stretched by well under a pixel to the whole pixels.
    const double x0 = std::floor(to_device.x0), y0 = std::floor(to_device.y0);
    cairo_matrix_t to_tile, fit;
    cairo_matrix_init_translate(&to_tile, -x0, -y0);
    cairo_matrix_init_scale(&fit, w / (nx * dx), h / (ny * dy));
    cairo_matrix_multiply(&to_tile, &to_tile, &fit);
    cairo_matrix_t cell_to_tile;
    cairo_matrix_multiply(&cell_to_tile, &to_device, &to_tile);
    cairo_matrix_t tile_to_cell = cell_to_tile;
    if (cairo_matrix_invert(&tile_to_cell) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // The cells of the lattice that reach into the tile.
    double u0 = std::numeric_limits<double>::infinity(), v0 = u0, u1 = -u0, v1 = -u0;
    for (const auto& [tx, ty] : {std::pair(0.0, 0.0), std::pair(double(w), 0.0), std::pair(0.0, double(h)),
                                std::pair(double(w), double(h))}) {
        double u = tx, v = ty;
        cairo_matrix_transform_point(&tile_to_cell, &u, &v);
        u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    const auto& c = p.cell;
    const double i0 = std::floor((u0 - c[2]) / xs), i1 = std::ceil((u1 - c[0]) / xs);
    const double j0 = std::floor((v0 - c[3]) / ys), j1 = std::ceil((v1 - c[1]) / ys);
    if (!((i1 - i0 + 1) * (j1 - j0 + 1) <= 4096))
        return nullptr;
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    const SceneDrawing& cell = *paints_->cells[std::size_t(cell_index)];
    // Cells meet inside a pixel here. A soft clip there would weaken a shape that
    // reaches the cell's edge twice over (its own edge and the clip's) and leave a
    // pale seam, so each cell is clipped to the whole pixels it touches and cells
    // that only meet are added together, up to full cover: the pixel they share
    // gets each one's part, and a line running over the edge is not taken twice.
    const bool meet = c[2] - c[0] <= xs * (1 + 1e-9) && c[3] - c[1] <= ys * (1 + 1e-9);
    cairo_t* t = cairo_create(tile);
    for (double j = j0; j <= j1; ++j)
        for (double i = i0; i <= i1; ++i) {
            double px0 = c[0] + i * xs, py0 = c[1] + j * ys, px1 = c[2] + i * xs, py1 = c[3] + j * ys;
            cairo_matrix_transform_point(&cell_to_tile, &px0, &py0);
            cairo_matrix_transform_point(&cell_to_tile, &px1, &py1);
            cairo_save(t);
            cairo_rectangle(t, std::floor(std::min(px0, px1)), std::floor(std::min(py0, py1)),
                            std::ceil(std::max(px0, px1)) - std::floor(std::min(px0, px1)),
                            std::ceil(std::max(py0, py1)) - std::floor(std::min(py0, py1)));
            cairo_clip(t);
            cairo_set_matrix(t, &cell_to_tile);
            cairo_translate(t, i * xs, j * ys);
            add_cell(t, cell, c, meet, false);
            cairo_restore(t);
        }
    cairo_destroy(t);
    cairo_pattern_t* source = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(source, CAIRO_EXTEND_REPEAT);
    // Device pixels meet tile pixels one to one (near enough): no filter to blur them.
    cairo_pattern_set_filter(source, CAIRO_FILTER_NEAREST);
    cairo_matrix_t user_to_tile;
    cairo_matrix_multiply(&user_to_tile, &ctm, &to_tile);
    cairo_pattern_set_matrix(source, &user_to_tile);
    return source;
}

// A tiling pattern whose lattice is turned or slanted on the device, drawn cell
// by cell inside the current clip: a tile resampled at an angle would blur every
// edge of it. Cells that meet are added together up to full cover, as on a
// device tile, so no seam shows between them. False, with nothing drawn, when the
// lattice lies along the device's axes or would take too many cells.
bool SceneDrawing::draw_turned_cells(cairo_t* cr, const tracer::ShapePattern& p, int cell_index, double opacity) const
{
    cairo_matrix_t to_page = matrix_of(p.transform), ctm, to_device;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_multiply(&to_device, &to_page, &ctm);
    const double scale = std::max(std::abs(to_device.xx), std::abs(to_device.yy));
    if (!(scale > 0) || (std::abs(to_device.xy) <= scale * 1e-9 && std::abs(to_device.yx) <= scale * 1e-9))
        return false;
    const double xs = std::abs(p.x_step), ys = std::abs(p.y_step);
    const auto& c = p.cell;
    if (!(xs > 0) || !(ys > 0) || !std::isfinite(xs) || !std::isfinite(ys))
        return false;
    cairo_save(cr);
    cairo_transform(cr, &to_page);
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    cairo_clip_extents(cr, &u0, &v0, &u1, &v1);
    const double i0 = std::floor((u0 - c[2]) / xs), i1 = std::ceil((u1 - c[0]) / xs);
    const double j0 = std::floor((v0 - c[3]) / ys), j1 = std::ceil((v1 - c[1]) / ys);
    if (!((i1 - i0 + 1) * (j1 - j0 + 1) <= 4096)) {
        cairo_restore(cr);
        return false;
    }
    const SceneDrawing& cell = *paints_->cells[std::size_t(cell_index)];
    const bool meet = c[2] - c[0] <= xs * (1 + 1e-9) && c[3] - c[1] <= ys * (1 + 1e-9);
    // The shape's path is kept for its stroke: the cells' clips replace it.
    cairo_identity_matrix(cr);
    cairo_path_t* shape_path = cairo_copy_path(cr);
    // The cells are gathered in a group bounded by whole pixels, not by the
    // smoothed clip, which then applies once, when the group is painted.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_reset_clip(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0), std::ceil(y1) - std::floor(y0));
    cairo_clip(cr);
    // Pushed and popped in device space, where the group is then painted.
    cairo_push_group(cr);
    cairo_set_matrix(cr, &ctm);
    cairo_transform(cr, &to_page);
    for (double j = j0; j <= j1; ++j)
        for (double i = i0; i <= i1; ++i) {
            cairo_save(cr);
            cairo_translate(cr, i * xs, j * ys);
            // The cell's own edge is smoothed once, inside its group; the group is
            // bounded by the whole pixels the cell touches, which weaken nothing.
            x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
            for (const auto& [u, v] : {std::pair(c[0], c[1]), std::pair(c[2], c[1]), std::pair(c[0], c[3]),
                                      std::pair(c[2], c[3])}) {
                double x = u, y = v;
                cairo_user_to_device(cr, &x, &y);
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
            cairo_matrix_t cell_space;
            cairo_get_matrix(cr, &cell_space);
            cairo_identity_matrix(cr);
            cairo_new_path(cr);
            cairo_rectangle(cr, std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0),
                            std::ceil(y1) - std::floor(y0));
            cairo_clip(cr);
            cairo_set_matrix(cr, &cell_space);
            add_cell(cr, cell, c, meet, true);
            cairo_restore(cr);
        }
    cairo_pattern_t* cells = cairo_pop_group(cr);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source(cr, cells);
    cairo_paint_with_alpha(cr, opacity);
    cairo_pattern_destroy(cells);
    cairo_new_path(cr);
    cairo_append_path(cr, shape_path);
    cairo_path_destroy(shape_path);
    cairo_restore(cr);
    return true;
}

// A tiling pattern as a repeating source for this render: laid on the device's
// pixels where the lattice allows, otherwise one tile (a step of the lattice from
// the cell's corner) drawn near the render's own scale and resampled, holding
// the parts of neighbouring cells that reach into it, as the SVG pattern does.
cairo_pattern_t* SceneDrawing::tile_source(cairo_t* cr, const tracer::ShapePattern& p, int cell_index) const
{
    const SceneDrawing& cell = *paints_->cells[std::size_t(cell_index)];
    const double xs = std::abs(p.x_step), ys = std::abs(p.y_step);
    const auto& c = p.cell;
    cairo_matrix_t to_page = matrix_of(p.transform), ctm, to_device;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_multiply(&to_device, &to_page, &ctm);
    if (cairo_pattern_t* exact = device_tile_source(ctm, to_device, p, cell_index))
        return exact;
    double k = std::sqrt(std::abs(to_device.xx * to_device.yy - to_device.xy * to_device.yx));
    if (!(k > 0) || !std::isfinite(k))
        return nullptr;
    k = std::min(k, std::sqrt(kMostTilePixels / (xs * ys)));
    const int w = int(std::clamp(std::ceil(xs * k), 1.0, 16384.0)), h = int(std::clamp(std::ceil(ys * k), 1.0, 16384.0));
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    cairo_t* t = cairo_create(tile);
    cairo_scale(t, w / xs, h / ys);
    cairo_translate(t, -c[0], -c[1]);
    const auto copies = [](double size, double step) { return size > step ? std::min(std::ceil(size / step) - 1, 8.0) : 0.0; };
    const double nx = copies(c[2] - c[0], xs), ny = copies(c[3] - c[1], ys);
    for (double j = -ny; j <= 0; ++j)
        for (double i = -nx; i <= 0; ++i) {
            cairo_save(t);
            cairo_translate(t, i * xs, j * ys);
            cairo_rectangle(t, c[0], c[1], c[2] - c[0], c[3] - c[1]);
            cairo_clip(t);
            cell.render(t, 1, 1, c[0], c[1]);
            cairo_restore(t);
        }
    cairo_destroy(t);
    cairo_pattern_t* source = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(source, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(source, CAIRO_FILTER_GOOD);
    // Page to tile pixels: the inverse of tile pixels -> cell space -> page.
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, xs / w, ys / h);
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, c[0], c[1]);
    cairo_matrix_t tile_to_cell;
    cairo_matrix_multiply(&tile_to_cell, &m, &shift);
    cairo_matrix_t tile_to_page;
    cairo_matrix_multiply(&tile_to_page, &tile_to_cell, &to_page);
    if (cairo_matrix_invert(&tile_to_page) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(source);
        return nullptr;
    }
    cairo_pattern_set_matrix(source, &tile_to_page);
    return source;
}

tracer::Result<std::shared_ptr<const SceneDrawing>>
SceneDrawing::make(std::shared_ptr<const tracer::Scene> scene, const DrawingLayers& layers,
                   std::vector<DrawingMark> marks, std::optional<std::vector<tracer::SceneShape>> bleed,
                   std::optional<std::optional<std::vector<tracer::ScenePath>>> trim)
{
    if (!scene)
        return tracer::fail("There is no drawing to show.");
    std::shared_ptr<SceneDrawing> d(new SceneDrawing());
    d->whole_ = layers.artwork && layers.bleed && layers.cut && !layers.bleed_colour && marks.empty() && !bleed && !trim;
    d->paints_ = std::make_unique<Paints>();
    d->keys_ = std::make_unique<Keys>();
    d->scene_ = std::move(scene);
    const tracer::Scene& s = *d->scene_;
    if (layers.bleed)
        d->bleed_ = bleed ? std::move(*bleed) : s.bleed;
    d->trim_ = trim ? std::move(*trim) : s.trim_path;
    d->marks_ = std::move(marks);

    d->width_ = s.page_size.width, d->height_ = s.page_size.height;
    if (s.trim_box) {
        d->origin_x_ = s.trim_box->min.x, d->origin_y_ = s.trim_box->min.y;
        d->width_ = s.trim_box->max.x - s.trim_box->min.x;
        d->height_ = s.trim_box->max.y - s.trim_box->min.y;
    }
    const std::vector<ShapeFacts> facts = layers.artwork ? shape_facts(s.shapes) : std::vector<ShapeFacts>{};
    if (!finite_scene(s, d->bleed_, d->trim_)
        || std::any_of(facts.begin(), facts.end(), [](const ShapeFacts& f) { return !f.finite; }))
        return tracer::fail(std::string(kNotFinite));
    if (!(d->width_ > 0) || !(d->height_ > 0) || !finite(d->width_) || !finite(d->height_))
        return tracer::fail("The drawing has an invalid size.");

    Paints& paints = *d->paints_;
    // A colour drawn as its RGB bytes: colours of the same bytes share one paint.
    const auto solid = [&](const tracer::SceneColour& c, double alpha = 1.0) {
        const std::uint32_t rgb = tracer::colour_to_rgb(c);
        return paints.solid((rgb & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb >> 16 & 0xff) / 255.0, alpha);
    };
    // The item with its rings' bounds, known (an artwork shape's) or found here.
    const auto bounded = [](Item item, const std::vector<tracer::ScenePath>& rings, const ShapeFacts* known) {
        if (known)
            item.x0 = known->x0, item.y0 = known->y0, item.x1 = known->x1, item.y1 = known->y1;
        else
            grow(item, rings);
        if (item.stroke >= 0) {
            // A mitre reaches the half width times its limit (4 unless the line sets one), a square end 1.5 of it.
            const double limit = item.line && !item.line->round_join && !item.line->bevel_join ? item.line->miter_limit : 4.0;
            const double reach = item.stroke_width / 2 * std::max(limit, 1.5);
            item.x0 -= reach, item.y0 -= reach, item.x1 += reach, item.y1 += reach;
        }
        if (item.clip) {
            Item clip;
            grow(clip, *item.clip);
            limit_to(item, clip);
        }
        return item;
    };
    const auto push = [&](const Item& item, const std::vector<tracer::ScenePath>& rings,
                          const ShapeFacts* known = nullptr) { keep_item(d->items_, paints.more, bounded(item, rings, known)); };
    // A gradient as a paint, made once however many shapes use it; none (negative) when it paints nothing.
    const auto gradient_paint = [&](const tracer::ShapeGradient& g) {
        int index = -1;
        if (auto it = paints.shared.find(&g); it != paints.shared.end()) {
            index = it->second;
        } else {
            cairo_matrix_t m = matrix_of(g.transform);
            const auto& q = g.geometry;
            const bool invertible = cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS;
            const bool degenerate = g.radial ? !(q[5] > 0) : q[0] == q[2] && q[1] == q[3];
            if (g.stops.empty() || !invertible) {
                index = -1;
            } else if (g.stops.size() == 1 || degenerate) {
                const auto& c = g.stops.back().colour;
                index = paints.solid(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1);
            } else {
                cairo_pattern_t* p = nullptr;
                if (g.radial) {
                    const auto [fx, fy] = focus_inside(q[0], q[1], q[3], q[4], q[5]);
                    p = cairo_pattern_create_radial(fx, fy, q[2], q[3], q[4], q[5]);
                } else {
                    p = cairo_pattern_create_linear(q[0], q[1], q[2], q[3]);
                }
                const auto add = [&](double offset, const std::array<std::uint8_t, 3>& c, double a) {
                    cairo_pattern_add_color_stop_rgba(p, offset, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, a);
                };
                // An end that does not go on: its colour up to the end, then clear past it.
                if (!g.extend_start) {
                    add(0, g.stops.front().colour, 0);
                    add(0, g.stops.front().colour, 1);
                }
                double last = 0;
                for (const auto& stop : g.stops) {
                    last = std::clamp(std::max(stop.offset, last), 0.0, 1.0);
                    add(last, stop.colour, 1);
                }
                if (!g.extend_end) {
                    add(1, g.stops.back().colour, 1);
                    add(1, g.stops.back().colour, 0);
                }
                cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
                cairo_pattern_set_matrix(p, &m);
                index = paints.add(p);
            }
            paints.shared.emplace(&g, index);
        }
        return index;
    };
    // `gradients`: a line's gradient is drawn (seamed artwork, as its SVG, draws lines in their colour).
    const auto stroke_of = [&](Item& item, const tracer::SceneShape& shape, bool gradients = true) {
        if (shape.stroke && shape.stroke->width > 0) {
            item.stroke = shape.stroke->gradient && gradients ? gradient_paint(*shape.stroke->gradient)
                                                 : solid(shape.stroke->colour, std::clamp(shape.stroke_opacity, 0.0, 1.0));
            item.stroke_width = shape.stroke->width;
            item.round_join = shape.stroke->round_join;
            item.line = &*shape.stroke;
            if (shape.stroke->pattern && gradients) {
                item.stroke_cell = cell_drawing(paints, *shape.stroke->pattern);
                if (item.stroke_cell >= 0)
                    item.stroke_pattern = shape.stroke->pattern.get();
            }
        }
    };

    // Artwork shapes `begin` to `end`, every one plain (see ShapeFacts), made in
    // runs side by side: each run counts its items, paints and extras, then fills
    // its own slots of them, numbered as one thread making them in order numbers
    // them. The slots are made once, at their size: no run's own vectors to join.
    const auto plain_shapes = [&](std::size_t begin, std::size_t end) {
        constexpr std::size_t run = 4096;
        const std::size_t runs = (end - begin + run - 1) / run;
        struct Counts {
            std::size_t items = 0, paints = 0, more = 0;
        };
        std::vector<Counts> at(runs + 1);
        const auto painted = [](const tracer::SceneShape& shape) { return shape.stroke && shape.stroke->width > 0; };
        tracer::parallel_for(runs, (end - begin) * 8, [&](std::size_t r) {
            Counts& c = at[r + 1];
            for (std::size_t k = begin + r * run, last = std::min(end, k + run); k < last; ++k) {
                const ShapeFacts& f = facts[k];
                c.paints += f.paints;
                c.items += f.paints > 0;
                c.more += f.paints > 0 && f.clipped;
            }
        });
        at[0] = {d->items_.size(), paints.patterns.size(), paints.more.size()};
        for (std::size_t r = 1; r <= runs; ++r)
            at[r] = {at[r - 1].items + at[r].items, at[r - 1].paints + at[r].paints, at[r - 1].more + at[r].more};
        const std::size_t paints_from = at[0].paints, asks_from = paints.asked.size();
        const std::size_t asks = asks_from + at[runs].paints - paints_from;
        // Room for what may be asked after these too, so that a page of plain
        // shapes moves none of its paints to a larger vector.
        const std::size_t later = 2 * (s.shapes.size() - end) + s.cut_layers.size() + 2 * d->marks_.size();
        const auto make_room = [&](auto& v, std::size_t size) {
            if (size + later > v.capacity())
                v.reserve(end == s.shapes.size() ? size + later : std::max(size + later, 2 * v.capacity()));
            v.resize(size);
        };
        make_room(paints.patterns, at[runs].paints);
        make_room(paints.colours, at[runs].paints);
        make_room(paints.keys, at[runs].paints);
        make_room(paints.asked, asks);
        paints.more.resize(at[runs].more);
        d->items_.resize(at[runs].items);
        tracer::parallel_for(runs, (end - begin) * 8, [&](std::size_t r) {
            Counts c = at[r];
            std::size_t ask = asks_from + c.paints - paints_from;
            const auto put = [&](const tracer::SceneColour& colour, double alpha) {
                const std::uint32_t rgb = tracer::colour_to_rgb(colour);
                paints.put_solid(c.paints, ask++, (rgb & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0,
                                 (rgb >> 16 & 0xff) / 255.0, alpha);
                return int(c.paints++);
            };
            for (std::size_t k = begin + r * run, last = std::min(end, k + run); k < last; ++k) {
                const tracer::SceneShape& shape = s.shapes[k];
                Item item{.rings = &shape.rings,
                          .clip = shape.clip ? &*shape.clip : nullptr,
                          .close = !shape.open,
                          .even_odd = shape.even_odd,
                          .trimmed = true,
                          .fitted = shape.fitted};
                if (shape.fill)
                    item.fill = put(*shape.fill, std::clamp(shape.fill_opacity, 0.0, 1.0));
                if (painted(shape)) {
                    item.stroke = put(shape.stroke->colour, std::clamp(shape.stroke_opacity, 0.0, 1.0));
                    item.stroke_width = shape.stroke->width;
                    item.round_join = shape.stroke->round_join;
                    item.line = &*shape.stroke;
                }
                if (item.fill < 0 && item.stroke < 0)
                    continue;
                item = bounded(item, shape.rings, &facts[k]);
                int more = -1;
                if (const ItemMore extra = more_of(item); extra.any()) {
                    paints.more[c.more] = extra;
                    more = int(c.more++);
                }
                d->items_[c.items++] = kept_of(item, more);
            }
        });
    };

    d->items_.reserve(d->bleed_.size() + s.shapes.size() * (s.seam_stroke_width ? 2 : 1) + s.cut_layers.size()
                      + d->marks_.size());
    for (const auto& shape : d->bleed_) {
        Item item{.rings = &shape.rings, .close = !shape.open, .even_odd = true};
        if (layers.bleed_colour)
            item.fill = paints.solid(layers.bleed_colour->red / 255.0, layers.bleed_colour->green / 255.0,
                                     layers.bleed_colour->blue / 255.0, 1);
        else if (shape.fill)
            item.fill = solid(*shape.fill);
        if (item.fill >= 0)
            push(item, shape.rings);
    }

    if (layers.artwork && s.seam_stroke_width) {
        // The artwork stroked in its own colours under itself, closing the seams
        // between neighbours, then drawn again on top.
        std::vector<int> seam_of(s.shapes.size(), -1);
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t k = 0; k < s.shapes.size(); ++k) {
                const tracer::SceneShape& shape = s.shapes[k];
                Item item{.rings = &shape.rings, .close = !shape.open, .even_odd = shape.even_odd, .trimmed = true};
                item.same_rings = pass == 1 ? seam_of[k] : -1;
                if (shape.fill)
                    item.fill = solid(*shape.fill);
                stroke_of(item, shape, false);
                if (pass == 0) {
                    if (shape.stroke)
                        item.round_join = true; // the seam's join where the shape names none
                    else {
                        item.stroke = shape.fill ? item.fill : paints.solid(0, 0, 0, 1);
                        item.stroke_width = *s.seam_stroke_width;
                        item.seam = true;
                    }
                }
                if (item.fill >= 0 || item.stroke >= 0) {
                    push(item, shape.rings, &facts[k]);
                    if (pass == 0)
                        seam_of[k] = int(d->items_.size() - 1);
                }
            }
    } else if (layers.artwork) {
        for (std::size_t k = 0; k < s.shapes.size(); ++k) {
            if (facts[k].plain) {
                std::size_t end = k + 1;
                while (end < s.shapes.size() && facts[end].plain)
                    ++end;
                plain_shapes(k, end);
                k = end - 1;
                continue;
            }
            const tracer::SceneShape& shape = s.shapes[k];
            if (composited(shape)) {
                // The run of such shapes from here, written as a document over the
                // drawing's own box and drawn as one item.
                tracer::Scene run;
                run.page_size = s.page_size;
                run.trim_box = tracer::TrimBox{{d->origin_x_, d->origin_y_},
                                               {d->origin_x_ + d->width_, d->origin_y_ + d->height_}};
                Item item{.trimmed = true};
                item.x0 = item.y0 = std::numeric_limits<double>::infinity();
                item.x1 = item.y1 = -std::numeric_limits<double>::infinity();
                for (; k < s.shapes.size() && composited(s.shapes[k]); ++k) {
                    run.shapes.push_back(s.shapes[k]);
                    const ShapeFacts& f = facts[k];
                    const double reach = s.shapes[k].stroke ? s.shapes[k].stroke->width * 2 : 0;
                    item.x0 = std::min(item.x0, f.x0 - reach), item.y0 = std::min(item.y0, f.y0 - reach);
                    item.x1 = std::max(item.x1, f.x1 + reach), item.y1 = std::max(item.y1, f.y1 + reach);
                }
                --k;
                const std::size_t first = k + 1 - run.shapes.size();
                // A run is written again at each new scale it is drawn at: past a
                // few thousand shapes that costs more than its edges gain.
                const bool boxes = run.shapes.size() <= kMostFittedRun
                                   && std::any_of(run.shapes.begin(), run.shapes.end(), fitted_fill);
                auto svg = tracer::write_scene_svg(run, true);
                auto tree = svg ? parse_svg(*svg) : tracer::Result<std::shared_ptr<const SvgTree>>(
                                                        tracer::fail(svg.error().message));
                if (!tree)
                    return tracer::fail(tree.error().message);
                Paints::Island island;
                island.tree = *tree;
                island.svg = std::move(*svg);
                island.first = first;
                island.count = run.shapes.size();
                island.boxes = boxes;
                paints.islands.push_back(std::move(island));
                item.island = int(paints.islands.size() - 1);
                keep_item(d->items_, paints.more, item);
                continue;
            }
            Item item{.rings = &shape.rings,
                      .clip = shape.clip ? &*shape.clip : nullptr,
                      .close = !shape.open,
                      .even_odd = shape.even_odd,
                      .trimmed = true,
                      .fitted = shape.fitted};
            if (shape.image) {
                const tracer::ShapeImage& image = *shape.image;
                int index = -1;
                if (auto it = paints.shared.find(&image); it != paints.shared.end()) {
                    index = it->second;
                } else {
                    cairo_surface_t* surface = image.pixels ? raster_surface(*image.pixels) : data_uri_surface(image.href);
                    if (surface) {
                        paints.surfaces.push_back(surface);
                        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
                        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
                        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
                        index = paints.add(pattern);
                    }
                    paints.shared.emplace(&image, index);
                }
                cairo_matrix_t m = matrix_of(image.transform);
                if (index < 0 || image.width == 0 || image.height == 0 || cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS)
                    continue;
                item.image = &image;
                item.fill = index;
                item.fill_opacity = std::clamp(shape.fill_opacity, 0.0, 1.0);
                // The box's corners on the page.
                const auto& t = image.transform;
                double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
                for (const auto& [u, v] : {std::pair{0.0, 0.0}, {double(image.width), 0.0}, {0.0, double(image.height)},
                                          {double(image.width), double(image.height)}}) {
                    const double x = t[0] * u + t[2] * v + t[4], y = t[1] * u + t[3] * v + t[5];
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
                item.x0 = x0, item.y0 = y0, item.x1 = x1, item.y1 = y1;
                if (item.clip) {
                    Item clip;
                    grow(clip, *item.clip);
                    limit_to(item, clip);
                }
                keep_item(d->items_, paints.more, item);
                continue;
            }
            if (shape.gradient) {
                item.fill = gradient_paint(*shape.gradient);
                item.fill_opacity = std::clamp(shape.fill_opacity, 0.0, 1.0);
            } else if (shape.pattern) {
                item.cell = cell_drawing(paints, *shape.pattern);
                if (item.cell >= 0) {
                    item.pattern = shape.pattern.get();
                    item.fill_opacity = std::clamp(shape.fill_opacity, 0.0, 1.0);
                }
            } else if (shape.fill) {
                item.fill = solid(*shape.fill, std::clamp(shape.fill_opacity, 0.0, 1.0));
            }
            stroke_of(item, shape);
            if (item.fill >= 0 || item.stroke >= 0 || item.pattern)
                push(item, shape.rings, &facts[k]);
        }
    }

    if (layers.cut)
        for (const auto& shape : s.cut_layers) {
            Item item{.rings = &shape.rings, .close = !shape.open};
            stroke_of(item, shape);
            if (item.stroke >= 0)
                push(item, shape.rings);
        }

    for (const auto& mark : d->marks_) {
        Item item{.rings = &mark.rings, .close = mark.close, .even_odd = mark.even_odd};
        if (mark.fill)
            item.fill = paints.solid((*mark.fill)[0], (*mark.fill)[1], (*mark.fill)[2], (*mark.fill)[3]);
        if (mark.stroke && mark.stroke_width > 0) {
            item.stroke = paints.solid((*mark.stroke)[0], (*mark.stroke)[1], (*mark.stroke)[2], (*mark.stroke)[3]);
            item.stroke_width = mark.stroke_width;
            item.round_join = mark.round_join;
            if (!mark.dashes.empty())
                item.dashes = &mark.dashes;
        }
        if (item.fill >= 0 || item.stroke >= 0)
            push(item, mark.rings);
    }
    // Only making the drawing looks colours up; a paint for each of many shapes
    // is not kept with room for as many again.
    const std::vector<int> paint = paints.settle();
    // In runs side by side: a page of many shapes has as many items to renumber.
    constexpr std::size_t run = 16384;
    tracer::parallel_for((d->items_.size() + run - 1) / run, d->items_.size() * 8, [&](std::size_t r) {
        for (std::size_t i = r * run, end = std::min(d->items_.size(), i + run); i < end; ++i) {
            Kept& item = d->items_[i];
            if (item.fill >= 0)
                item.fill = paint[std::size_t(item.fill)];
            if (item.stroke >= 0)
                item.stroke = paint[std::size_t(item.stroke)];
        }
    });
    for (auto& [record, index] : paints.shared)
        if (index >= 0)
            index = paint[std::size_t(index)];
    // Copied to vectors of their size only when much is spare: a copy of a
    // page's paints is tens of MB beside them, and the paints of plain shapes
    // were made at the size asked, so only the colours shared are spare.
    const auto fit = [](auto& v) {
        if (v.size() < v.capacity() - v.capacity() / 4)
            v.shrink_to_fit();
    };
    fit(paints.patterns);
    fit(paints.colours);
    fit(paints.keys);
    fit(paints.more);
    return std::shared_ptr<const SceneDrawing>(std::move(d));
}

bool SceneDrawing::composes_runs() const { return !paints_->islands.empty(); }

void SceneDrawing::render(cairo_t* cr, double sx, double sy, double tx, double ty) const
{
    render_placed(cr, sx, sy, tx, ty, origin_x_, origin_y_);
}

void SceneDrawing::render_placed(cairo_t* cr, double sx, double sy, double tx, double ty, double ox, double oy) const
{
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return;
    cairo_save(cr);
    cairo_translate(cr, tx, ty);
    cairo_scale(cr, sx, sy);
    cairo_translate(cr, -ox, -oy);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    // A pixel more on every side for the antialiased edges.
    const double mx = 1 / sx, my = 1 / sy;
    cx0 -= mx, cy0 -= my, cx1 += mx, cy1 += my;
    cairo_set_miter_limit(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

    bool trimmed = false;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (const Kept& kept = items_[i]; kept.x1 < cx0 || kept.x0 > cx1 || kept.y1 < cy0 || kept.y0 > cy1)
            continue;
        const Item item = item_at(i);
        if (item.trimmed != trimmed && trim_) {
            if (item.trimmed) {
                cairo_save(cr);
                cairo_new_path(cr);
                append_rings(cr, *trim_, true);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                cairo_clip(cr);
            } else {
                cairo_restore(cr);
            }
            trimmed = item.trimmed;
        }
        // A shading's picture and its clips take whole pixels, as readers draw shadings.
        const bool sharp = item.image && item.image->shading;
        if (sharp) {
            cairo_save(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        }
        if (item.clip) {
            cairo_save(cr);
            cairo_new_path(cr);
            // A clip to a box is fitted to the pixels as a box fill is.
            if (!item.fitted || !append_fitted_box(cr, *item.clip))
                append_rings(cr, *item.clip, true);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        if (item.island >= 0) {
            const Paints::Island& island = paints_->islands[std::size_t(item.island)];
            const std::lock_guard hold(*island.lock);
            cairo_matrix_t m;
            cairo_get_matrix(cr, &m);
            const bool turned_over = m.xx * m.yy - m.xy * m.yx < 0;
            if (turned_over && !island.flipped) {
                // The document parsed at once, in a mirroring group: it parses too.
                if (auto flipped = parse_svg(upside_down(island.svg, origin_y_ * 2 + height_)))
                    island.flipped = *flipped;
            }
            std::shared_ptr<const SvgTree> fitted;
            if (!turned_over && island.boxes && upright(m)) {
                // Boxes fit alike at every whole-pixel offset.
                const std::array<double, 4> at{m.xx, m.yy, m.x0 - std::floor(m.x0), m.y0 - std::floor(m.y0)};
                if (!island.fitted || island.fitted_for != at) {
                    island.fitted = fitted_run(*scene_, island.first, island.count, m, origin_x_, origin_y_, width_,
                                               height_);
                    island.fitted_for = at;
                }
                fitted = island.fitted;
            }
            if (fitted) {
                fitted->render(cr, 1, 1, origin_x_, origin_y_);
            } else if (turned_over && island.flipped) {
                cairo_save(cr);
                cairo_translate(cr, 0, origin_y_ * 2 + height_);
                cairo_scale(cr, 1, -1);
                island.flipped->render(cr, 1, 1, origin_x_, origin_y_);
                cairo_restore(cr);
            } else {
                island.tree->render(cr, 1, 1, origin_x_, origin_y_);
            }
        } else if (item.image) {
            const tracer::ShapeImage& image = *item.image;
            cairo_surface_t* kept = nullptr;
            cairo_pattern_get_surface(paints_->patterns[std::size_t(item.fill)], &kept);
            const int w = cairo_image_surface_get_width(kept), h = cairo_image_surface_get_height(kept);
            // A surface of this render's own over the kept pixels: the renderer sets
            // sampling state on its source, which must not be shared between the
            // threads drawing a page's pieces.
            cairo_surface_t* own = cairo_image_surface_create_for_data(
                cairo_image_surface_get_data(kept), CAIRO_FORMAT_ARGB32, w, h, cairo_image_surface_get_stride(kept));
            cairo_save(cr);
            const cairo_matrix_t m = matrix_of(image.transform);
            cairo_transform(cr, &m);
            cairo_scale(cr, double(image.width) / w, double(image.height) / h);
            cairo_set_source_surface(cr, own, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_new_path(cr);
            cairo_rectangle(cr, 0, 0, w, h);
            if (item.fill_opacity < 1) {
                cairo_clip(cr);
                cairo_paint_with_alpha(cr, item.fill_opacity);
            } else {
                cairo_fill(cr);
            }
            cairo_restore(cr);
            cairo_surface_destroy(own);
        } else {
            cairo_new_path(cr);
            const bool box = item.fitted && item.fill >= 0 && !item.pattern && append_fitted_box(cr, *item.rings);
            if (!box)
                append_rings(cr, *item.rings, item.close);
            if (item.pattern) {
                cairo_save(cr);
                cairo_set_fill_rule(cr, item.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                cairo_clip_preserve(cr);
                if (!draw_turned_cells(cr, *item.pattern, item.cell, item.fill_opacity)) {
                    if (cairo_pattern_t* tiles = tile_source(cr, *item.pattern, item.cell)) {
                        cairo_set_source(cr, tiles);
                        cairo_paint_with_alpha(cr, item.fill_opacity);
                        cairo_pattern_destroy(tiles);
                    }
                }
                cairo_restore(cr);
            }
            if (item.fill >= 0) {
                cairo_set_fill_rule(cr, item.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                paints_->use(cr, item.fill);
                if (item.fill_opacity < 1) {
                    // A gradient has no alpha of its own to carry the opacity.
                    cairo_save(cr);
                    cairo_clip_preserve(cr);
                    cairo_paint_with_alpha(cr, item.fill_opacity);
                    cairo_restore(cr);
                    if (item.stroke < 0)
                        cairo_new_path(cr);
                } else if (item.stroke >= 0 && !box) {
                    cairo_fill_preserve(cr);
                } else {
                    cairo_fill(cr);
                }
                if (box && item.stroke >= 0) {
                    // The line follows the outline as it is, not the box as filled.
                    cairo_new_path(cr);
                    append_rings(cr, *item.rings, item.close);
                }
            }
            if (item.stroke >= 0) {
                cairo_pattern_t* tiles = item.stroke_pattern ? tile_source(cr, *item.stroke_pattern, item.stroke_cell) : nullptr;
                if (tiles)
                    cairo_set_source(cr, tiles);
                else
                    paints_->use(cr, item.stroke);
                if (tiles)
                    cairo_pattern_destroy(tiles); // the context holds it while it strokes
                cairo_set_line_width(cr, item.stroke_width);
                cairo_set_line_join(cr, item.round_join ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
                if (item.seam)
                    cairo_set_miter_limit(cr, tracer::kSeamMiterLimit);
                if (item.dashes)
                    cairo_set_dash(cr, item.dashes->data(), int(item.dashes->size()), 0);
                if (item.line) {
                    const tracer::ShapeStroke& line = *item.line;
                    if (line.bevel_join && !line.round_join)
                        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
                    cairo_set_line_cap(cr, line.cap == 1   ? CAIRO_LINE_CAP_ROUND
                                           : line.cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
                    cairo_set_miter_limit(cr, std::max(line.miter_limit, 1.0));
                    // A pattern cairo refuses would stop all drawing after it: such a line is drawn solid.
                    if (line.dash && !line.dash->lengths.empty()
                        && std::all_of(line.dash->lengths.begin(), line.dash->lengths.end(),
                                       [](double v) { return v >= 0 && std::isfinite(v); })
                        && std::any_of(line.dash->lengths.begin(), line.dash->lengths.end(), [](double v) { return v > 0; })
                        && std::isfinite(line.dash->phase))
                        cairo_set_dash(cr, line.dash->lengths.data(), int(line.dash->lengths.size()), line.dash->phase);
                }
                // A line without dashes that its reader fits to the pixels.
                const bool plain = item.trimmed && item.line && item.line->fitted && !item.dashes && !item.line->dash &&
                                   !item.stroke_pattern;
                std::optional<double> fitted;
                cairo_matrix_t to_device;
                cairo_get_matrix(cr, &to_device);
                if (plain && runs_along_pixels(*item.rings, item.close, to_device)) {
                    cairo_path_t* path = cairo_copy_path(cr);
                    cairo_new_path(cr);
                    fitted = append_adjusted_line(cr, *item.rings, item.close, item.stroke_width, item.line->cap);
                    if (fitted)
                        cairo_set_line_width(cr, *fitted);
                    else
                        cairo_append_path(cr, path);
                    cairo_path_destroy(path);
                }
                cairo_stroke(cr);
                if (item.dashes || item.line)
                    cairo_set_dash(cr, nullptr, 0, 0);
                if (item.line || item.seam) {
                    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
                    cairo_set_miter_limit(cr, 4);
                }
            }
        }
        if (item.clip)
            cairo_restore(cr);
        if (sharp)
            cairo_restore(cr);
    }
    if (trimmed)
        cairo_restore(cr);
    cairo_restore(cr);
}

} // namespace kl
