#include "tracer/import/artwork_scene.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <numbers>
#include <string>
#include <unordered_map>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "tracer/fit.h"
#include "tracer/layers.h"
#include "tracer/parallel_for.h"
#include "tracer/polygon.h"

namespace tracer::import {

namespace {

constexpr double kOutlineFlatten = 0.01;
constexpr double kOutlineFit = 0.04;
constexpr double kOutlineCornerAngle = 60.0;

bool masked(const std::vector<std::uint8_t>& mask, std::size_t i) { return i < mask.size() && mask[i] == 1; }

bool excluded(const ArtworkObject& o) { return o.non_printing || o.always_removed || o.cut_line; }

// Whether the object strokes its paths (in a colour, or with a pattern or
// shading), and how far past them its line reaches: half its width, a hairline
// taken as one pixel wide.
bool strokes(const ArtworkObject& o)
{
    return (o.paint == PaintKind::Stroke || o.paint == PaintKind::FillStroke) && (o.stroke.has_value() || o.pattern_stroke);
}
double stroke_width_printed(const ArtworkObject& o) { return std::max(o.stroke_width, 1.0); }

// The line as the file draws it: the scene carries its ends, joins, limit and
// dashes, so the page copied as it is, the preview and a file written anew
// from the scene all print the same line, and the cut goes round that.
StrokeStyle printed_style(const ArtworkObject& o)
{
    StrokeStyle style;
    style.arc_tolerance = kOutlineFlatten;
    style.cap = o.line_cap == 1   ? StrokeStyle::Cap::Round
                : o.line_cap == 2 ? StrokeStyle::Cap::Square
                                  : StrokeStyle::Cap::Butt;
    style.join = o.line_join == 1   ? StrokeStyle::Join::Round
                 : o.line_join == 2 ? StrokeStyle::Join::Bevel
                                    : StrokeStyle::Join::Miter;
    style.miter_limit = std::max(o.miter_limit, 1.0);
    return style;
}

// The first colour a tiling pattern's cell paints, if any.
std::optional<SceneColour> first_colour(const ShapePattern& pattern)
{
    for (const SceneShape& shape : pattern.shapes) {
        if (shape.fill)
            return shape.fill;
        if (shape.stroke)
            return shape.stroke->colour;
    }
    return std::nullopt;
}

// The object's line for the scene, in its colour or, painted with a shading or
// a tiling pattern, in that (its first colour standing in where a writer has
// neither for lines).
std::optional<ShapeStroke> scene_stroke(const ArtworkObject& o)
{
    std::optional<SceneColour> colour;
    if (o.stroke)
        colour = scene_colour(*o.stroke);
    else if (o.stroke_gradient && !o.stroke_gradient->stops.empty()) {
        const auto& c = o.stroke_gradient->stops.front().colour;
        colour = SceneColour::rgb(c[0], c[1], c[2]);
    } else if (o.stroke_pattern && o.stroke_pattern->shown)
        colour = first_colour(*o.stroke_pattern->shown).value_or(SceneColour::rgb(0, 0, 0));
    if (!colour)
        return std::nullopt;
    ShapeStroke stroke{*colour, o.stroke_width, o.line_join == 1};
    stroke.bevel_join = o.line_join == 2;
    stroke.cap = o.line_cap <= 2 ? o.line_cap : 0;
    stroke.miter_limit = std::max(o.miter_limit, 1.0);
    stroke.dash = o.dash;
    if (!o.stroke) {
        stroke.gradient = o.stroke_gradient;
        if (!stroke.gradient && o.stroke_pattern)
            stroke.pattern = o.stroke_pattern->shown;
    }
    return stroke;
}

// Most dashes one object's cut is made of, and all objects' together; lines
// past either are cut round as solid lines (a finer pattern than that reads as
// one line anyway, and each dash is a shape of its own to unite).
constexpr std::size_t kMaxDashPieces = 200000;
constexpr double kMaxDashPiecesInAll = 2e6;

// About how many dashes the pattern makes along the lines: a start in every
// period for each dash in it, and one more per line.
double dash_estimate(const std::vector<Polyline>& lines, const StrokeDash& dash)
{
    double period = 0;
    for (double length : dash.lengths)
        period += std::max(length, 0.0);
    if (!(period > 0) || !std::isfinite(period))
        return 0;
    double along = 0;
    for (const Polyline& line : lines)
        for (std::size_t i = 1; i <= line.size() && line.size() > 1; ++i) {
            const Point a = line[i - 1], b = line[i % line.size()];
            along += std::hypot(b.x - a.x, b.y - a.y);
        }
    const double per_period = double((dash.lengths.size() + 1) / 2);
    return (along / period + 1) * per_period + double(lines.size());
}

// How far past its path the object's line can print: half its width, a miter's
// tip up to the limit, a square end's corner.
double stroke_reach(const ArtworkObject& o)
{
    const StrokeStyle style = printed_style(o);
    const double miter = style.join == StrokeStyle::Join::Miter ? std::min(style.miter_limit, 1e6) : 1.0;
    const double end = style.cap == StrokeStyle::Cap::Square ? std::sqrt(2.0) : 1.0;
    return stroke_width_printed(o) / 2 * std::max(miter, end);
}

std::optional<std::vector<ScenePath>> scene_clip(const std::vector<ClipPath>& clips)
{
    if (clips.empty())
        return std::nullopt;
    // A single nonzero clip goes as it is; anything else is resolved into
    // clean polygons, which read the same under the nonzero rule.
    if (clips.size() == 1 && !clips[0].even_odd)
        return clips[0].paths;
    std::optional<std::vector<ScenePath>> area;
    for (const ClipPath& clip : clips) {
        std::vector<Polyline> rings;
        for (const ScenePath& p : clip.paths)
            rings.push_back(flatten_path(p, kFlattenContour));
        auto polygons = polygon_union(rings, clip.even_odd ? FillRule::EvenOdd : FillRule::NonZero);
        std::vector<ScenePath> paths = polygons ? polygons_to_paths(*polygons) : std::vector<ScenePath>{};
        area = area ? intersect_path_areas(*area, paths) : paths;
    }
    return area;
}

BoundingBox reference_box(const ImportedArtwork& artwork)
{
    if (artwork.trim_box)
        return {artwork.trim_box->min, artwork.trim_box->max};
    return {{0, 0}, {artwork.page_size.width, artwork.page_size.height}};
}

bool covers(const BoundingBox& outer, const BoundingBox& inner, double slack)
{
    return outer.min.x <= inner.min.x + slack && outer.min.y <= inner.min.y + slack &&
           outer.max.x >= inner.max.x - slack && outer.max.y >= inner.max.y - slack;
}

// Shapes that overlap rather than tile, as opened artwork does, leave nearly
// every edge to the engine, whose single run over hundreds of thousands of them
// takes minutes and answers no stop. United tile by tile over the page, the
// area is the same: the rings of each shape wind 0 or 1, so no shape takes away
// what another covers. A stop is answered between tiles.
// Below this many points one run is quick, and the outline stays that run's.
constexpr std::size_t kBatchFrom = std::size_t(1) << 16;

std::size_t point_count(const std::vector<Polyline>& rings)
{
    std::size_t n = 0;
    for (const Polyline& ring : rings)
        n += ring.size();
    return n;
}

// The union of the shapes as rings (outer rings positive, holes negative), or
// none when stopped.
Result<std::optional<std::vector<Polyline>>> united_rings(std::vector<std::vector<Polyline>> shapes,
                                                              double extent, const StopProbe& halt)
{
    // Shapes buried under others add nothing to the union but their crossings.
    const auto buried = shapes_inside_others(shapes, halt);
    if (!buried)
        return std::optional<std::vector<Polyline>>{};
    std::vector<Polyline> all;
    all.reserve(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (!(*buried)[i])
            for (Polyline& ring : shapes[i])
                all.push_back(std::move(ring));
    shapes = {};
    return polygon_union_rings(std::move(all), extent, halt);
}

Result<std::optional<std::vector<Polyline>>> united_rings(std::vector<PackedRings> shapes, double extent,
                                                              const StopProbe& halt)
{
    const auto buried = shapes_inside_others(shapes, halt);
    if (!buried)
        return std::optional<std::vector<Polyline>>{};
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if ((*buried)[i])
            shapes[i] = PackedRings{};
    return polygon_union_rings(std::move(shapes), extent, halt);
}

// Objects under clips show only inside them, and the cut follows what shows:
// a clip group whose content runs past its clip (an image cropped by a mask, a
// pattern cut to a frame) must not be cut around the hidden part. Objects
// painted under one clip list share it, so each list is applied once, to the
// union of its objects; that union then stands for them all.
void keep_inside_clips(const ImportedArtwork& artwork, const std::vector<std::size_t>& kept,
                       std::vector<std::vector<Polyline>>& resolved, double extent, const StopProbe& halt)
{
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<const std::vector<ClipPath>*, std::size_t> group_of;
    std::vector<std::size_t> group_points;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ClipList& clips = artwork.objects[kept[k]].clips;
        if (clips.empty())
            continue;
        const auto [at, fresh] = group_of.try_emplace(&clips.list(), groups.size());
        if (fresh) {
            groups.emplace_back();
            group_points.push_back(0);
        }
        groups[at->second].push_back(k);
        group_points[at->second] += point_count(resolved[k]);
    }
    auto apply = [&](std::size_t g, bool large) {
        const std::vector<std::size_t>& members = groups[g];
        std::vector<Polyline> subject;
        if (large) {
            // A clip group of thousands of objects is united tile by tile first,
            // as the whole outline would be.
            std::vector<std::vector<Polyline>> shapes;
            for (std::size_t k : members)
                shapes.push_back(resolved[k]);
            auto united = united_rings(std::move(shapes), extent, halt);
            if (!united || !*united)
                return; // left whole, or stopped
            subject = std::move(**united);
        } else {
            for (std::size_t k : members)
                for (Polyline& ring : resolved[k])
                    subject.push_back(std::move(ring));
        }
        std::vector<Polyline> clip;
        if (const auto area = scene_clip(artwork.objects[kept[members.front()]].clips))
            for (const ScenePath& p : *area)
                clip.push_back(flatten_path(p, kOutlineFlatten));
        for (std::size_t k : members)
            resolved[k] = {};
        // Should the engine fail, the objects are kept whole: a cut around too
        // much is better than artwork left uncut.
        if (auto inside = polygon_intersection(subject, clip, FillRule::NonZero))
            resolved[members.front()] = rings_of(*inside);
        else
            resolved[members.front()] = std::move(subject);
    };
    std::vector<std::size_t> small;
    std::size_t small_points = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (group_points[g] > kBatchFrom) {
            if (halt())
                return;
            apply(g, true);
        } else {
            small.push_back(g);
            small_points += group_points[g];
        }
    }
    parallel_for(small.size(), small_points, [&](std::size_t i) {
        if (!halt())
            apply(small[i], false);
    });
}

// What a tiling pattern's cell prints, as rings in the cell's space cut to the
// cell: the outline of its own objects. None when stopped.
Result<std::optional<std::vector<Polyline>>> cell_rings(const ArtworkPattern& pattern, const StopProbe& halt)
{
    auto outline = TRY(outline_artwork(pattern.cell, {}, {}, halt));
    if (!outline)
        return std::optional<std::vector<Polyline>>{};
    std::vector<Polyline> rings;
    for (const auto* list : {&outline->outers, &outline->holes})
        for (const ScenePath& p : *list)
            rings.push_back(flatten_path(p, kOutlineFlatten));
    const auto& c = pattern.shown->cell;
    const std::vector<Polyline> cell{{{c[0], c[1]}, {c[2], c[1]}, {c[2], c[3]}, {c[0], c[3]}}};
    auto inside = polygon_intersection(rings, cell, FillRule::NonZero);
    return std::optional<std::vector<Polyline>>{inside ? rings_of(*inside) : rings};
}

// The shape as the cut's failure names it: its place among the objects and what prints of it.
std::string shape_named(const ArtworkObject& o, std::size_t index)
{
    const char* what = o.paint == PaintKind::Stroke       ? "a line"
                       : o.paint == PaintKind::FillStroke ? "a filled and outlined shape"
                       : o.paint == PaintKind::Pattern    ? "a patterned shape"
                                                          : "a filled shape";
    return "shape " + std::to_string(index + 1) + " (" + what + ")";
}

// A fine hatch over a large shape would be cut along every line of it: past
// this many tiles (or points of tiles) the pattern counts as filling its area.
constexpr std::size_t kMostPatternTiles = 4096;
constexpr std::size_t kMostPatternPoints = std::size_t(1) << 20;

Point placed_by(const Affine& t, double x, double y)
{
    return {t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]};
}

// The corners of the box round `area` taken back through `t` (a paint's space
// to px); none when the area is empty or `t` has no inverse.
std::optional<std::array<Point, 4>> area_box_in(const Affine& t, const std::vector<Polyline>& area)
{
    const double det = t[0] * t[3] - t[1] * t[2];
    PointBounds box;
    for (const Polyline& ring : area)
        for (const Point& q : ring)
            box.add(q);
    if (!(std::abs(det) > 0) || !std::isfinite(det) || box.min_x > box.max_x || box.min_y > box.max_y)
        return std::nullopt;
    const Affine inverse{t[3] / det, -t[1] / det, -t[2] / det, t[0] / det, (t[2] * t[5] - t[3] * t[4]) / det,
                         (t[1] * t[4] - t[0] * t[5]) / det};
    return std::array{placed_by(inverse, box.min_x, box.min_y), placed_by(inverse, box.max_x, box.min_y),
                      placed_by(inverse, box.min_x, box.max_y), placed_by(inverse, box.max_x, box.max_y)};
}

// What a shading that stops at an end paints inside `area` (rings in px): a
// linear one the band short of the ends it stops at, a radial one stopped at
// both ends the hull of its two circles. The area is kept where neither holds.
std::vector<Polyline> shading_print(const ShapeGradient& g, std::vector<Polyline> area)
{
    if (g.extend_start && g.extend_end)
        return area;
    const auto corners = area_box_in(g.transform, area);
    if (!corners)
        return area;
    const auto& q = g.geometry;
    Polyline region;
    if (!g.radial) {
        const double dx = q[2] - q[0], dy = q[3] - q[1], length2 = dx * dx + dy * dy;
        if (!(length2 > 0) || !std::isfinite(length2))
            return area;
        // The box along the axis (0 at its start, 1 at its end) and across it.
        double a0 = std::numeric_limits<double>::infinity(), a1 = -a0, c0 = a0, c1 = -a0;
        for (const Point& p : *corners) {
            const double along = ((p.x - q[0]) * dx + (p.y - q[1]) * dy) / length2;
            const double across = ((p.y - q[1]) * dx - (p.x - q[0]) * dy) / length2;
            a0 = std::min(a0, along), a1 = std::max(a1, along), c0 = std::min(c0, across), c1 = std::max(c1, across);
        }
        const double lo = g.extend_start ? a0 : std::max(a0, 0.0), hi = g.extend_end ? a1 : std::min(a1, 1.0);
        if (!(lo < hi))
            return {}; // the area lies past the ends: nothing printed
        for (const auto& [along, across] : {std::pair{lo, c0}, {hi, c0}, {hi, c1}, {lo, c1}})
            region.push_back(placed_by(g.transform, q[0] + along * dx - across * dy, q[1] + along * dy + across * dx));
    } else {
        if (g.extend_start || g.extend_end || !(q[2] >= 0) || !(q[5] >= 0))
            return area;
        // Every circle between the two lies in their hull; the circles' polygons
        // go round them, not inside.
        constexpr int kSides = 64;
        const double out = 1 / std::cos(std::numbers::pi / kSides);
        std::vector<Point> points;
        for (const auto& [x, y, r] : {std::array{q[0], q[1], q[2]}, std::array{q[3], q[4], q[5]}})
            for (int i = 0; i < kSides; ++i) {
                const double angle = 2 * std::numbers::pi * i / kSides;
                points.push_back(placed_by(g.transform, x + r * out * std::cos(angle), y + r * out * std::sin(angle)));
            }
        region = convex_hull(std::move(points));
        if (region.size() < 3)
            return {};
    }
    auto printed = polygon_intersection(area, {region}, FillRule::NonZero);
    return printed ? rings_of(*printed) : area;
}

// What a tiling pattern prints inside `area` (rings in px): its cell's rings
// repeated over the tiles that reach the area, cut to it.
std::vector<Polyline> pattern_print(const ShapePattern& pattern, const std::vector<Polyline>& cell,
                                    std::vector<Polyline> area)
{
    const Affine& t = pattern.transform;
    const auto corners = area_box_in(t, area);
    if (!corners)
        return area;
    // The area's box in the cell's space.
    PointBounds in_cell;
    for (const Point& p : *corners)
        in_cell.add(p);
    const auto& c = pattern.cell;
    const double xs = std::abs(pattern.x_step), ys = std::abs(pattern.y_step);
    const double i0 = std::floor((in_cell.min_x - c[2]) / xs), i1 = std::ceil((in_cell.max_x - c[0]) / xs);
    const double j0 = std::floor((in_cell.min_y - c[3]) / ys), j1 = std::ceil((in_cell.max_y - c[1]) / ys);
    std::size_t cell_points = 0;
    for (const Polyline& ring : cell)
        cell_points += ring.size();
    const double tiles = (i1 - i0 + 1) * (j1 - j0 + 1);
    if (!std::isfinite(tiles) || tiles > double(kMostPatternTiles) || tiles * double(cell_points) > double(kMostPatternPoints))
        return area;
    std::vector<Polyline> repeated;
    for (double j = j0; j <= j1; ++j)
        for (double i = i0; i <= i1; ++i)
            for (const Polyline& ring : cell) {
                Polyline placed;
                placed.reserve(ring.size());
                for (const Point& q : ring) {
                    const double x = q.x + i * xs, y = q.y + j * ys;
                    placed.push_back({t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]});
                }
                repeated.push_back(std::move(placed));
            }
    auto printed = polygon_intersection(repeated, area, FillRule::NonZero);
    return printed ? rings_of(*printed) : area;
}

} // namespace

SceneColour scene_colour(const ArtworkColour& colour)
{
    if (const auto* rgb = std::get_if<RgbColour>(&colour))
        return SceneColour{*rgb};
    if (const auto* cmyk = std::get_if<CmykColour>(&colour))
        return SceneColour{*cmyk};
    const ArtworkSpot& spot = std::get<ArtworkSpot>(colour);
    return SceneColour::spot(SpotColour{spot.name, spot.cmyk, {spot.preview.red, spot.preview.green, spot.preview.blue}});
}

std::vector<std::uint8_t> expand_removal_mask(const std::vector<ArtworkObject>& objects,
                                              const std::vector<std::uint8_t>& removal_mask)
{
    std::vector<std::uint8_t> expanded(objects.size(), 0);
    std::vector<std::uint32_t> groups;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (masked(removal_mask, i) || objects[i].always_removed)
            expanded[i] = 1;
        if (masked(removal_mask, i) && objects[i].group)
            groups.push_back(*objects[i].group);
    }
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].group && std::find(groups.begin(), groups.end(), *objects[i].group) != groups.end())
            expanded[i] = 1;
    return expanded;
}

namespace {

// Objects become shapes; the masks and groups they share become one record
// each, shared by their shapes as by the objects.
struct ShapeMaker {
    bool blends = false; // whether anything blends otherwise than Normal: isolation matters only then
    std::unordered_map<const ArtworkSoftMask*, std::shared_ptr<const SceneMask>> masks;
    std::unordered_map<const ArtworkGroup*, std::shared_ptr<const SceneGroup>> groups;

    SceneShape operator()(const ArtworkObject& o)
    {
        SceneShape shape;
        shape.rings.assign(o.paths.begin(), o.paths.end());
        shape.clip = scene_clip(o.clips);
        shape.even_odd = o.even_odd;
        if (o.fill && o.paint != PaintKind::Stroke)
            shape.fill = scene_colour(*o.fill);
        shape.stroke = scene_stroke(o);
        shape.open = o.paint == PaintKind::Stroke &&
                     std::any_of(o.closed.begin(), o.closed.end(), [](bool closed) { return !closed; });
        if (o.image)
            shape.image = o.image;
        if (o.gradient)
            shape.gradient = o.gradient;
        if (o.pattern && o.paint != PaintKind::Stroke)
            shape.pattern = o.pattern->shown;
        shape.fill_opacity = o.fill_opacity;
        shape.stroke_opacity = o.stroke_opacity;
        shape.blend = o.blend;
        if (o.compositing) {
            shape.mask = mask(o.compositing->mask);
            shape.group = group(o.compositing->group);
        }
        return shape;
    }

    std::shared_ptr<const SceneMask> mask(const std::shared_ptr<const ArtworkSoftMask>& m)
    {
        if (!m)
            return nullptr;
        if (auto it = masks.find(m.get()); it != masks.end())
            return it->second;
        auto made = std::make_shared<SceneMask>();
        made->alpha = m->alpha;
        made->backdrop = m->backdrop;
        made->transfer = m->transfer;
        for (const ArtworkObject& o : m->objects)
            if (!o.removed && !o.always_removed && !o.paths.empty())
                made->shapes.push_back((*this)(o));
        return masks[m.get()] = std::move(made);
    }

    std::shared_ptr<const SceneGroup> group(const std::shared_ptr<const ArtworkGroup>& g)
    {
        if (!g)
            return nullptr;
        if (auto it = groups.find(g.get()); it != groups.end())
            return it->second;
        // A group that changes nothing is left out, so its shapes are drawn as
        // plain ones are (the writers draw those faster, side by side).
        if (!g->mask && g->opacity >= 1 && g->blend == BlendMode::Normal && !g->knockout && !(g->isolated && blends))
            return groups[g.get()] = group(g->parent);
        auto made = std::make_shared<SceneGroup>();
        made->parent = group(g->parent);
        made->mask = mask(g->mask);
        made->opacity = g->opacity;
        made->blend = g->blend;
        made->isolated = g->isolated;
        made->knockout = g->knockout;
        return groups[g.get()] = std::move(made);
    }
};

} // namespace

namespace {

// Room for `count` shapes in the empty list, its fresh pages first taken in on
// several threads: their faults, taken one by one as the shapes were put in,
// were a quarter of the time of making them. Not as huge pages: the system,
// asked for 100 MB of them at once, sometimes took longer to find them than
// the faults took.
void reserve_taken_in(std::vector<SceneShape>& shapes, std::size_t count)
{
    shapes.reserve(count);
#if defined(MADV_POPULATE_WRITE)
    constexpr std::size_t kBandBytes = std::size_t(8) << 20;
    const auto page = std::uintptr_t(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
    const auto base = reinterpret_cast<std::uintptr_t>(shapes.data());
    const std::uintptr_t begin = (base + page - 1) / page * page;
    const std::uintptr_t end = (base + sizeof(SceneShape) * count) / page * page;
    if (end > begin && end - begin >= 2 * kBandBytes) {
        const std::size_t pages = (end - begin) / page;
        const std::size_t bands = std::min<std::size_t>((end - begin) / kBandBytes, 16);
        parallel_for(bands, [&](std::size_t band) {
            const std::uintptr_t from = begin + pages * band / bands * page;
            const std::uintptr_t to = begin + pages * (band + 1) / bands * page;
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        });
    }
#endif
}

// How many objects ahead of the one made into a shape its paths' lists and
// their blocks are asked for.
constexpr std::size_t kBlocksAhead = 8;
constexpr std::size_t kListsAhead = 2 * kBlocksAhead;

// The scene of the objects the expanded mask keeps; with `shapes_given` only its
// cut lines are made, the caller supplying the shapes.
std::optional<Scene> scene_of_kept(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& mask,
                                   bool cut_lines, bool shapes_given)
{
    Scene scene;
    scene.page_size = artwork.page_size;
    scene.trim_box = artwork.trim_box;
    bool any = false;
    const auto kept = [&](std::size_t i) {
        const ArtworkObject& o = artwork.objects[i];
        return !(mask[i] == 1 || o.removed || o.non_printing || o.paths.empty());
    };
    // One walk over the objects, which a drawing of hundreds of thousands holds
    // in hundreds of MB, tells whether any blends and how many shapes they make.
    // A shape is 184 bytes: a list grown by doubling held up to half as much
    // again unused, 55 MB for a drawing of 600,000 objects.
    ShapeMaker make_shape;
    std::size_t count = 0;
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& o = artwork.objects[i];
        if (!make_shape.blends) {
            make_shape.blends = o.blend != BlendMode::Normal;
            for (const ArtworkGroup* g = o.compositing ? o.compositing->group.get() : nullptr; g; g = g->parent.get())
                make_shape.blends = make_shape.blends || g->blend != BlendMode::Normal;
        }
        if (shapes_given || !kept(i) || o.cut_line)
            continue;
        const bool open = o.paint == PaintKind::Stroke
                          && std::any_of(o.closed.begin(), o.closed.end(), [](bool closed) { return !closed; });
        const bool parts = open && o.closed.size() == o.paths.size()
                           && std::any_of(o.closed.begin(), o.closed.end(), [](bool closed) { return closed; });
        count += parts ? 2 : 1;
    }
    if (!shapes_given)
        reserve_taken_in(scene.shapes.edit(), count);
    const std::vector<ArtworkObject>& objects = artwork.objects;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each shape counts itself on its paths' blocks, which the import left
        // far from here: they are asked for a few objects ahead, and the lists
        // that lead to them further ahead, so that they arrive side by side
        // rather than one after another.
        if (i + kListsAhead < objects.size())
            objects[i + kListsAhead].paths.prefetch();
        if (i + kBlocksAhead < objects.size())
            for (const ScenePath& p : objects[i + kBlocksAhead].paths)
                p.segments.prefetch();
        const ArtworkObject& o = objects[i];
        if (!kept(i))
            continue;
        if (shapes_given && !o.cut_line)
            continue;
        SceneShape shape = make_shape(o);
        if (artwork.kind != ArtworkKind::Svg) {
            shape.fitted = true;
            if (shape.stroke)
                shape.stroke->fitted = true;
        }
        if (o.cut_line && !cut_lines)
            continue;
        if (o.cut_line && shape.stroke)
            shape.stroke = ShapeStroke{shape.stroke->colour, shape.stroke->width, true};
        std::vector<SceneShape>& into = o.cut_line ? scene.cut_layers : scene.shapes.edit();
        // A line of closed and open parts is two shapes, so that the closed
        // ones are joined all round rather than ended where they start.
        if (shape.open && o.closed.size() == o.paths.size() &&
            std::any_of(o.closed.begin(), o.closed.end(), [](bool closed) { return closed; })) {
            SceneShape open = shape;
            open.rings.clear();
            shape.rings.clear();
            shape.open = false;
            for (std::size_t k = 0; k < o.paths.size(); ++k)
                (o.closed[k] ? shape : open).rings.push_back(o.paths[k]);
            into.push_back(std::move(shape));
            into.push_back(std::move(open));
        } else {
            into.push_back(std::move(shape));
        }
        any = true;
    }
    if (!any && !shapes_given)
        return std::nullopt;
    return scene;
}

} // namespace

std::optional<Scene> artwork_to_scene(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      bool cut_lines)
{
    return scene_of_kept(artwork, expand_removal_mask(artwork.objects, removal_mask), cut_lines, false);
}

std::optional<Scene> artwork_to_scene(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      bool cut_lines, const SceneShapes& unmasked)
{
    std::vector<std::uint8_t> mask = expand_removal_mask(artwork.objects, removal_mask);
    if (unmasked.empty() || mask != expand_removal_mask(artwork.objects, {}))
        return scene_of_kept(artwork, mask, cut_lines, false);
    auto scene = scene_of_kept(artwork, mask, cut_lines, true);
    scene->shapes = unmasked;
    return scene;
}

Scene artwork_prepared_scene(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                             const PreparedLayers& layers, const std::optional<TrimBox>& trim_box, PageSize page)
{
    // The file's own cut lines stay unless the preparation cuts instead, as the PDF
    // page writer does: an EPS of the same job must cut the same line.
    const bool program_cuts = layers.program_cut_layers
                              || std::any_of(layers.cut_layers.begin(), layers.cut_layers.end(),
                                             [](const CutLayer& cut) { return !cut.rings.empty(); });
    Scene scene = artwork_to_scene(artwork, removal_mask, !program_cuts).value_or(Scene{});
    scene.ink_layers.insert(scene.ink_layers.end(), layers.ink_layers.begin(), layers.ink_layers.end());
    scene.cut_layers.insert(scene.cut_layers.end(), layers.cut_layers.begin(), layers.cut_layers.end());
    scene.bleed = layers.bleed;
    scene.bleed_sources = layers.bleed_sources;
    scene.trim_path = layers.trim_path;
    scene.trim_box = trim_box;
    scene.page_size = page;
    return scene;
}

std::vector<ScenePath> artwork_shape_paths(const ImportedArtwork& artwork, const std::vector<std::uint64_t>& indices,
                                           const std::vector<std::uint8_t>& expanded_mask)
{
    std::vector<ScenePath> paths;
    for (std::uint64_t index : indices) {
        if (index >= artwork.objects.size() || masked(expanded_mask, index))
            continue;
        const ArtworkObject& o = artwork.objects[index];
        if (o.paint == PaintKind::Stroke)
            continue;
        paths.insert(paths.end(), o.paths.begin(), o.paths.end());
    }
    return paths;
}

ArtworkShapeSet artwork_shape_set(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& mask)
{
    ArtworkShapeSet set;
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& o = artwork.objects[i];
        if (!masked(mask, i) || !o.bounds)
            continue;
        ArtworkShape shape;
        shape.index = static_cast<std::uint32_t>(i);
        for (const ScenePath& p : o.paths) {
            Polyline ring = flatten_path(p, kFlattenContour);
            if (ring.size() >= 3)
                shape.rings.push_back(std::move(ring));
        }
        shape.bounds = *o.bounds;
        shape.has_fill = o.fill.has_value();
        shape.paint = o.paint;
        if (!set.bounds)
            set.bounds = shape.bounds;
        set.bounds->min.x = std::min(set.bounds->min.x, shape.bounds.min.x);
        set.bounds->min.y = std::min(set.bounds->min.y, shape.bounds.min.y);
        set.bounds->max.x = std::max(set.bounds->max.x, shape.bounds.max.x);
        set.bounds->max.y = std::max(set.bounds->max.y, shape.bounds.max.y);
        set.shapes.push_back(std::move(shape));
    }
    return set;
}

std::vector<std::uint8_t> bleed_source_mask(const ImportedArtwork& artwork,
                                            const std::vector<std::uint8_t>& removal_mask)
{
    std::vector<std::uint8_t> expanded = expand_removal_mask(artwork.objects, removal_mask);
    std::vector<std::uint8_t> sources(artwork.objects.size(), 0);
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& o = artwork.objects[i];
        bool flat = o.paint == PaintKind::Fill || o.paint == PaintKind::FillStroke;
        if (expanded[i] == 0 && !o.removed && !excluded(o) && flat && o.fill)
            sources[i] = 1;
    }
    return sources;
}

std::optional<ArtworkBackground> detect_artwork_background(const ImportedArtwork& artwork)
{
    BoundingBox page = reference_box(artwork);
    std::optional<RgbColour> colour;
    ArtworkBackground background;
    PrintedBounds printed; // a page-sized shape clipped to a small one fills no page
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& o = artwork.objects[i];
        if (o.removed || excluded(o) || !o.bounds || o.paint == PaintKind::Stroke)
            continue;
        const auto shown = printed(o);
        bool full = shown && covers(*shown, page, 0.5);
        RgbColour c = o.fill ? display_rgb(*o.fill) : RgbColour{200, 200, 200};
        if (!colour) {
            // Only the lowest visible object can begin a background.
            if (!full)
                return std::nullopt;
            colour = c;
        } else if (!full || c != *colour) {
            break;
        }
        background.objects.push_back(i);
    }
    if (!colour)
        return std::nullopt;
    background.colour = *colour;
    return background;
}

bool background_runs_past_trim(const ImportedArtwork& artwork, const std::vector<std::uint64_t>& indices)
{
    if (!artwork.trim_box)
        return false;
    std::optional<BoundingBox> box;
    PrintedBounds printed; // a background clipped to the trim has no bleed
    for (std::uint64_t i : indices) {
        if (i >= artwork.objects.size())
            continue;
        const auto shown = printed(artwork.objects[i]);
        if (!shown)
            continue;
        const BoundingBox& b = *shown;
        if (!box)
            box = b;
        box->min.x = std::min(box->min.x, b.min.x);
        box->min.y = std::min(box->min.y, b.min.y);
        box->max.x = std::max(box->max.x, b.max.x);
        box->max.y = std::max(box->max.y, b.max.y);
    }
    const TrimBox& t = *artwork.trim_box;
    return box && box->min.x < t.min.x && box->min.y < t.min.y && box->max.x > t.max.x && box->max.y > t.max.y;
}

std::optional<InkLayer> new_picked_ink_layer(std::uint32_t ink, const std::vector<std::uint64_t>& picked,
                                             const std::vector<ScenePath>& paths)
{
    auto layer = new_ink_layer(paths, {}, ink != 0);
    if (!layer)
        return std::nullopt;
    std::vector<std::uint32_t> indices;
    for (std::uint64_t i : picked)
        indices.push_back(static_cast<std::uint32_t>(i));
    layer->indices = std::move(indices);
    return layer;
}

Result<CutOutline> outline_artwork(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                   const std::vector<std::uint8_t>& exclusion_mask)
{
    return std::move(*TRY(outline_artwork(artwork, removal_mask, exclusion_mask, StopProbe{})));
}

Result<std::optional<CutOutline>> outline_artwork(const ImportedArtwork& artwork,
                                                  const std::vector<std::uint8_t>& removal_mask,
                                                  const std::vector<std::uint8_t>& exclusion_mask,
                                                  const StopProbe& stopped)
{
    using Outline = std::optional<CutOutline>;
    const auto whole_refused = [](const Error& why) {
        return fail(why.wrapped("the outline of the artwork as a whole could not be made: "));
    };
    std::atomic<bool> halted{false};
    auto halt = [&] {
        if (!halted.load(std::memory_order_relaxed) && stopped && stopped())
            halted = true;
        return halted.load(std::memory_order_relaxed);
    };
    std::vector<std::uint8_t> mask = expand_removal_mask(artwork.objects, removal_mask);
    std::vector<std::size_t> kept;
    std::size_t segments = 0;
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& o = artwork.objects[i];
        if (mask[i] == 1 || masked(exclusion_mask, i) || o.removed || excluded(o) || (o.paint == PaintKind::Stroke && !strokes(o)))
            continue;
        kept.push_back(i);
        for (const ScenePath& p : o.paths)
            segments += p.segments.size();
    }
    // Each shape is flattened and resolved on its own slot, so the result is
    // the same on any number of threads. The grid needs the extent of every
    // shape before any is resolved; the flattened shapes are not kept for that
    // but made again where each is resolved: held all at once, a drawing of
    // many objects held hundreds of MB beside everything else.
    const auto flattened = [&](const ArtworkObject& o) {
        std::vector<Polyline> flat;
        flat.reserve(o.paths.size());
        for (const ScenePath& p : o.paths)
            flat.push_back(flatten_path(p, kOutlineFlatten));
        return flat;
    };
    // The grid takes of the extent only its binary order. The points a flattened
    // curve has lie within its control points (halving never leaves them), and
    // it passes through every point the path runs to: where the largest of the
    // ones and of the others are of one order, that order is the grid's, and no
    // shape is flattened for it. Only a dashed line's dashes are counted on its
    // flattened path here.
    const auto largest_of = [](double& largest, const Point& q) {
        if (std::isfinite(q.x) && std::isfinite(q.y))
            largest = std::max({largest, std::abs(q.x), std::abs(q.y)});
    };
    std::vector<double> extents(kept.size(), 0.0), at_least(kept.size(), 0.0), dash_pieces(kept.size(), 0.0);
    const auto measure = [&](bool flatten) {
        parallel_for(kept.size(), segments, [&](std::size_t k) {
            if (halt())
                return;
            const ArtworkObject& o = artwork.objects[kept[k]];
            const double reach = strokes(o) ? stroke_reach(o) : 0.0;
            if (flatten || (o.dash && strokes(o))) {
                const std::vector<Polyline> flat = flattened(o);
                double largest = 0;
                for (const Polyline& line : flat)
                    for (const Point& q : line)
                        largest_of(largest, q);
                extents[k] = at_least[k] = largest + reach;
                if (o.dash && strokes(o))
                    dash_pieces[k] = dash_estimate(flat, *o.dash);
                return;
            }
            double through = 0, within = 0;
            for (const ScenePath& p : o.paths) {
                largest_of(through, p.start);
                for (const PathSegment& segment : p.segments) {
                    largest_of(through, segment.end());
                    if (!segment.is_line()) {
                        largest_of(within, segment.as_cubic().control1);
                        largest_of(within, segment.as_cubic().control2);
                    }
                }
            }
            extents[k] = std::max(within, through) + reach;
            at_least[k] = through + reach;
        });
    };
    measure(false);
    const auto largest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    const auto order = [](double v) {
        int e = 0;
        std::frexp(v, &e);
        return e;
    };
    // A closed path's last point may be dropped as its start a hair away.
    const double above = largest(extents), below = largest(at_least) - 1e-6;
    if (above > 0 && !(below > 0 && order(below) == order(above)))
        measure(true);
    const double extent = largest(extents);
    // Each tiling pattern's cell outlined once, however many objects it fills.
    std::unordered_map<const ArtworkPattern*, std::vector<Polyline>> cells;
    for (std::size_t i : kept) {
        const ArtworkObject& o = artwork.objects[i];
        if (o.paint != PaintKind::Pattern || !o.pattern || cells.contains(o.pattern.get()))
            continue;
        auto rings = cell_rings(*o.pattern, halt);
        if (!rings)
            return fail(rings.error().wrapped("the outline of the pattern that " + shape_named(o, i) + " is filled with could not be made: "));
        if (!*rings)
            return Outline{};
        cells.emplace(o.pattern.get(), std::move(**rings));
    }
    // Dashes are followed in the objects' order while the budget lasts, so the
    // cut is the same however the work is shared out.
    std::vector<std::uint8_t> follow_dashes(kept.size(), 0);
    double dashes_so_far = 0;
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (const ArtworkObject& o = artwork.objects[kept[k]]; o.dash && strokes(o)) {
            dashes_so_far += dash_pieces[k];
            follow_dashes[k] = dashes_so_far <= kMaxDashPiecesInAll;
        }
    // Every shape is resolved on one grid, so neighbours that share an edge
    // give the same points for it and the final union can drop it whole:
    // traced shapes tile the picture, and joining their common edges one by
    // one inside the engine takes minutes on a photo.
    if (halt())
        return Outline{};
    // A drawing of hundreds of thousands of objects holds every resolved shape
    // until the union runs: those on the grid are packed as soon as they are
    // resolved, at half the size (the clipped ones after their clip). Traced
    // shapes are united by their shared edges, as rings.
    const bool pack = artwork.kind != ArtworkKind::Traced && segments > kBatchFrom / 4;
    std::vector<std::vector<Polyline>> resolved(kept.size());
    std::vector<std::optional<PackedRings>> packed(kept.size());
    // A shape whose area the engine refused: the first in the objects' order, so
    // the same one is named on any number of threads.
    std::optional<std::pair<std::size_t, Error>> refused;
    std::mutex refused_lock;
    const auto refuse = [&](std::size_t k, const Error& why) {
        const std::lock_guard lock(refused_lock);
        if (!refused || k < refused->first)
            refused.emplace(k, why);
    };
    parallel_for(kept.size(), segments, [&](std::size_t k) {
        if (halt())
            return;
        const ArtworkObject& o = artwork.objects[kept[k]];
        std::vector<Polyline> flat = flattened(o);
        const FillRule rule = o.even_odd ? FillRule::EvenOdd : FillRule::NonZero;
        if (o.paint != PaintKind::Stroke) {
            if (auto area = polygon_union_on_grid(flat, rule, extent))
                resolved[k] = rings_of(*area);
            else
                refuse(k, area.error());
        }
        // A shading that stops at an end prints short of it, not the whole area.
        if (o.paint != PaintKind::Stroke && o.gradient)
            resolved[k] = shading_print(*o.gradient, std::move(resolved[k]));
        // A tiling pattern prints what its cells paint, not the whole area.
        if (o.paint == PaintKind::Pattern && o.pattern)
            resolved[k] = pattern_print(*o.pattern->shown, cells.at(o.pattern.get()), std::move(resolved[k]));
        // A stroke prints past its path by half its width: the cut goes round that too.
        if (strokes(o)) {
            std::vector<bool> closed(o.paths.size());
            for (std::size_t i = 0; i < closed.size(); ++i)
                closed[i] = o.closed[i];
            const StrokeStyle style = printed_style(o);
            // A dashed line prints only its dashes: the cut goes round each.
            if (follow_dashes[k])
                if (auto dashes = dash_lines(flat, closed, *o.dash, style.cap != StrokeStyle::Cap::Butt, kMaxDashPieces)) {
                    flat = std::move(dashes->lines);
                    closed = std::move(dashes->closed);
                }
            if (auto band = stroke_rings(flat, closed, stroke_width_printed(o), style, extent, halt); !band)
                refuse(k, band.error());
            else if (*band)
                for (Polyline& ring : **band)
                    resolved[k].push_back(std::move(ring));
        }
        if (pack && o.clips.empty())
            if ((packed[k] = PackedRings::pack(resolved[k], extent, false)))
                resolved[k] = {};
    });
    if (halt())
        return Outline{};
    if (refused)
        return fail(refused->second.wrapped("the outline of " + shape_named(artwork.objects[kept[refused->first]], kept[refused->first]) + " could not be made: "));
    keep_inside_clips(artwork, kept, resolved, extent, halt);
    if (halt())
        return Outline{};
    std::size_t points = 0;
    for (std::size_t k = 0; k < kept.size(); ++k)
        points += packed[k] ? packed[k]->points() : point_count(resolved[k]);
    // The rest on the grid too; should some point lie past its reach, the shapes
    // go on as rings.
    const bool batch = artwork.kind != ArtworkKind::Traced && points > kBatchFrom;
    std::vector<PackedRings> on_grid;
    bool all_on_grid = batch;
    if (batch) {
        on_grid.resize(kept.size());
        for (std::size_t k = 0; k < kept.size() && all_on_grid; ++k) {
            if (!packed[k])
                packed[k] = PackedRings::pack(resolved[k], extent, true);
            if (packed[k]) {
                on_grid[k] = std::move(*packed[k]);
                packed[k].reset();
                resolved[k] = {};
            } else {
                for (std::size_t j = 0; j < k; ++j)
                    resolved[j] = on_grid[j].unpack();
                on_grid = {};
                all_on_grid = false;
            }
        }
    }
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (packed[k])
            resolved[k] = packed[k]->unpack();
    packed = {};
    // What the shapes were resolved with goes before the union, which holds the
    // most: a few numbers per object, tens of MB on a page of many objects.
    extents = {};
    at_least = {};
    dash_pieces = {};
    follow_dashes = {};
    cells = {};
    kept = {};
    mask = {};
    if (all_on_grid)
        resolved = {};
    // The shapes were resolved on the workers, and the allocator keeps what each
    // of them freed in that worker's own heap, where the union's threads don't
    // reach it: handed back, the union's peak is that much lower.
#if defined(__GLIBC__)
    if (batch)
        malloc_trim(0);
#endif
    CutOutline outline;
    std::vector<Polyline> united;
    if (batch) {
        auto result = all_on_grid ? united_rings(std::move(on_grid), extent, halt)
                                  : united_rings(std::move(resolved), extent, halt);
        if (!result)
            return whole_refused(result.error());
        if (!*result || halt())
            return Outline{};
        united = std::move(**result);
    } else {
        std::vector<Polyline> all;
        for (std::vector<Polyline>& rings : resolved)
            for (Polyline& ring : rings)
                all.push_back(std::move(ring));
        resolved = {};
        auto result = polygon_union_shared_edges(all, FillRule::NonZero, extent, halt);
        if (!result)
            return whole_refused(result.error());
        if (!*result || halt())
            return Outline{};
        united = rings_of(**result);
    }
    // Each ring is fitted on its own slot, so the order stays the union's.
    std::vector<double> areas(united.size());
    std::vector<std::optional<ScenePath>> fitted(united.size());
    points = 0;
    for (const Polyline& ring : united)
        points += ring.size();
    parallel_for(united.size(), points, [&](std::size_t i) {
        areas[i] = signed_ring_area(united[i]);
        // A ring of no area is a sliver where two neighbours flattened their
        // shared curve a hair apart: cut, it would be a slit in the sticker.
        if (std::abs(areas[i]) >= kOutlineFlatten * kOutlineFlatten)
            fitted[i] = fit_curves_to_polyline(united[i], kOutlineCornerAngle, kOutlineFit);
    });
    double area = 0;
    for (std::size_t i = 0; i < united.size(); ++i) {
        if (!fitted[i])
            continue;
        area += areas[i];
        (areas[i] > 0 ? outline.outers : outline.holes).push_back(std::move(*fitted[i]));
    }
    double page_area = artwork.page_size.width * artwork.page_size.height;
    outline.covers_image = united.size() == 1 && page_area > 0 &&
                           area >= page_area * 0.999;
    return Outline{std::move(outline)};
}

} // namespace tracer::import
