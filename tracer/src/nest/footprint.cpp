// Footprint geometry. Paths are filled one by one (implicit closing) and
// united with the boxes of cubics that bulge past their chord; strokes are
// reserved as round-joined bands plus, for mitred joins, the miter spikes.
// The band of a closed ring is stroked as the cut lines offset: our own
// contours on both sides of the ring (round or bevel joins), united by the
// polygon layer under the positive rule.
#include "tracer/nest/footprint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "local_offset.h"
#include "tracer/flatten.h"

namespace tracer {
namespace {

// Used both as the flattening tolerance and as the padding of the boxes around bulging cubics.
constexpr double kFlatten = 0.02;

Outline must(Result<PolygonSet> result)
{
    // Every input here is finite and bounded, so the polygon layer cannot fail.
    if (!result) {
        std::fprintf(stderr, "internal error: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(*result);
}

bool coordinate_ok(double v) { return std::isfinite(v) && std::fabs(v) <= kNestMaxCoordinate; }
bool point_ok(Point p) { return coordinate_ok(p.x) && coordinate_ok(p.y); }

// Checks the segment count before walking the path. Control points are tested as well as end
// points, because check_path_complexity builds boxes from them.
Result<void> check_path(const ScenePath& path)
{
    if (path.segments.size() > kNestMaxSegments)
        return fail("A path in this design is too detailed to nest (over 10,000 segments).");
    bool ok = point_ok(path.start);
    for (const PathSegment& s : path.segments) {
        if (s.is_cubic()) {
            const CubicSegment& c = s.as_cubic();
            ok = ok && point_ok(c.control1) && point_ok(c.control2);
        }
        ok = ok && point_ok(s.end());
    }
    if (!ok)
        return fail("A path in this design has invalid coordinates.");
    return {};
}

void orient_positive(Polyline& ring)
{
    if (signed_ring_area(ring) < 0.0)
        std::reverse(ring.begin(), ring.end());
}

Point along(Point p, Point dir, double s) { return {p.x + s * dir.x, p.y + s * dir.y}; }

// The corner sector from angle `from`, turning by `sweep` (signed) radians.
Polyline sector(Point centre, double radius, double from, double sweep, double step)
{
    const double turn = std::fabs(sweep);
    // At least one step, and exactly one if no positive step is given. A full turn at 0.3 gives 2
    // pi / 0.3 = 20.9, so 21 steps.
    const auto steps = step > 0.0 ? static_cast<std::size_t>(std::max(1.0, std::ceil(turn / step))) : 1;
    Polyline out{centre};
    for (std::size_t i = 0; i <= steps; ++i) {
        const double a = from + sweep * static_cast<double>(i) / static_cast<double>(steps);
        out.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    orient_positive(out);
    return out;
}

} // namespace

Outline clean_outline(const std::vector<Polyline>& contours)
{
    // Sums absolute areas so that rings of opposite winding cannot cancel to zero and pass for
    // empty input.
    double extent = 0.0;
    for (const Polyline& c : contours)
        extent += std::fabs(signed_ring_area(c));
    // The clipping engine refuses input that has no area at all (collinear
    // points only); it covers nothing.
    if (!(extent > 0.0))
        return {};
    auto result = polygon_union(contours, FillRule::NonZero);
    // A failed union of almost no area counts as empty; with more area, must() stops the program.
    if (!result && extent < 1e-9)
        return {};
    return must(std::move(result));
}

// Validates the paths and returns the area they cover. Each path is cleaned on its own before the
// union, so an inner path of opposite winding does not cut a hole in an outer one.
Result<Outline> check_path_complexity(const std::vector<ScenePath>& paths)
{
    std::vector<Outline> pieces;
    for (const ScenePath& path : paths) {
        TRY(check_path(path));
        const Polyline line = flatten_path(path, kFlatten);
        if (line.size() > kNestMaxFlatPoints)
            return fail("A path in this design is too detailed to nest.");
        // Fewer than three points enclose nothing; stroke_footprint still covers them with its
        // bands.
        if (line.size() >= 3)
            pieces.push_back(clean_outline({line}));
        Point p = path.start;
        for (const PathSegment& s : path.segments) {
            if (s.is_cubic()) {
                const CubicSegment& c = s.as_cubic();
                const Point d{c.end.x - p.x, c.end.y - p.y};
                const double l = d.x * d.x + d.y * d.y;
                // Projects the control points on the chord, scaled by its length. For a chord from
                // (0, 0) to (10, 0), l is 100: a control point at (3, 4) gives 30 and needs no
                // box, one at (-3, 4) gives -30 and does.
                const double t1 = (c.control1.x - p.x) * d.x + (c.control1.y - p.y) * d.y;
                const double t2 = (c.control2.x - p.x) * d.x + (c.control2.y - p.y) * d.y;
                if (t1 < 0.0 || t1 > l || t2 < 0.0 || t2 > l) {
                    // A cubic lies within the convex hull of its four points, so this box surely
                    // contains it, at the price of reserving more than the curve needs.
                    const double x0 = std::min({p.x, c.control1.x, c.control2.x, c.end.x}) - kFlatten;
                    const double y0 = std::min({p.y, c.control1.y, c.control2.y, c.end.y}) - kFlatten;
                    const double x1 = std::max({p.x, c.control1.x, c.control2.x, c.end.x}) + kFlatten;
                    const double y1 = std::max({p.y, c.control1.y, c.control2.y, c.end.y}) + kFlatten;
                    pieces.push_back(rect_outline({x0, y0}, {x1, y1}));
                }
            }
            // Advances after lines too, so that the next cubic's chord starts at the right point.
            p = s.end();
        }
    }
    return union_outline_list(std::move(pieces));
}

// Treats the input as closed, so the edge from the last point back to the first is stroked even if
// the path was open. step is the angle between points on round joins; without a positive step the
// joins are bevelled. An empty ring or a half width that is zero, negative or NaN gives nothing.
Outline stroke_closed_ring(const Polyline& input, double half, double step)
{
    Polyline ring;
    for (const Point& p : input)
        if (ring.empty() || !(p == ring.back()))
            ring.push_back(p);
    // Drops an explicit closing point, which would otherwise leave an edge of zero length.
    while (ring.size() > 1 && ring.back() == ring.front())
        ring.pop_back();
    if (ring.empty() || !(half > 0.0))
        return {};
    if (ring.size() == 1) {
        Polyline disc = sector(ring[0], half, 0.0, 2.0 * std::numbers::pi, step > 0.0 ? step : 0.3);
        disc.erase(disc.begin()); // a full turn needs no centre
        return clean_outline({disc});
    }
    if (ring.size() == 2) // there and back: the midpoint makes it a ring of three
        ring.insert(ring.begin() + 1, Point{(ring[0].x + ring[1].x) / 2.0, (ring[0].y + ring[1].y) / 2.0});
    // Both sides at once: the ring and its reverse, each moved to its right,
    // wind +1 on the band and cancel inside it.
    Polyline back(ring.rbegin(), ring.rend());
    const CutJoin join = step > 0.0 ? CutJoin::round(step) : CutJoin::bevel();
    return nest::grow_locally({Polygon{std::move(ring), std::move(back)}}, {join, half, half});
}

// h is the half width of the stroke. The result covers the fill grown by the reserve, the band
// along each path and, with miter set, the spikes that reach beyond the band.
Result<Outline> stroke_footprint(const std::vector<ScenePath>& paths, double h, bool miter)
{
    // A width that is not a finite number would grow the footprint without end.
    if (!std::isfinite(h) || h < 0.0)
        return fail("A stroke in this design has an invalid width.");
    const Outline filled = TRY(check_path_complexity(paths));
    // The extra 0.04 also keeps d above zero when h is 0, so the division below is defined.
    const double d = h + 0.04;
    std::vector<Outline> pieces{offset_outline(filled, d)};
    // A chord of angle a on radius d cuts about d * a * a / 8 off the arc, which this formula
    // holds at 0.02. For d = 10 the angle is about 0.126; for small d the cap of 0.3 applies.
    double a = std::min(0.3, std::max(0.005, std::sqrt(0.16 / d)));
    a = std::min(std::numbers::pi / 4.0, std::max(std::numbers::pi / 100.0, a));
    for (const ScenePath& path : paths) {
        const Polyline line = flatten_path(path, kFlatten);
        if (line.empty())
            continue;
        if (line.size() == 1) {
            const Point p = line[0];
            // A lone point gets a square of side 2d, which contains the round dot.
            pieces.push_back(rect_outline({p.x - d, p.y - d}, {p.x + d, p.y + d}));
            continue;
        }
        pieces.push_back(stroke_closed_ring(line, d, a));
        if (!miter || line.size() <= 2)
            continue;
        Polyline ring;
        // Points closer than 1e-9 are merged because the normals below divide by the edge lengths.
        for (const Point& p : line)
            if (ring.empty() || std::hypot(p.x - ring.back().x, p.y - ring.back().y) > 1e-9)
                ring.push_back(p);
        while (ring.size() > 1 && std::hypot(ring.back().x - ring.front().x, ring.back().y - ring.front().y) <= 1e-9)
            ring.pop_back();
        if (ring.size() <= 2)
            continue;
        std::vector<Polyline> spikes;
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point p = ring[(i + n - 1) % n];
            const Point j = ring[i];
            const Point q = ring[(i + 1) % n];
            const double l1 = std::hypot(j.x - p.x, j.y - p.y);
            const double l2 = std::hypot(q.x - j.x, q.y - j.y);
            if (l1 < 1e-12 || l2 < 1e-12)
                continue;
            // Unit normals of the incoming and outgoing edges. Both signs are tried below, so the
            // outer side of the corner need not be known.
            const Point v0{-(j.y - p.y) / l1, (j.x - p.x) / l1};
            const Point w0{-(q.y - j.y) / l2, (q.x - j.x) / l2};
            for (const double s : {1.0, -1.0}) {
                const Point v{s * v0.x, s * v0.y};
                const Point w{s * w0.x, s * w0.y};
                const Point b{v.x + w.x, v.y + w.y};
                const double bl = std::hypot(b.x, b.y);
                // Opposite normals mean the path turns straight back; the miter has no finite tip
                // there.
                if (!(bl >= 1e-12))
                    continue;
                // c is the cosine of half the angle between the normals, and r the tip distance as
                // a multiple of the half width. A right angle gives c = 0.707 and r = 1.414.
                const double c = (v.x * b.x + v.y * b.y) / bl;
                const double r = 1.0 / std::max(c, 1e-12);
                // Sharper corners than the limit get no spike, and nearly straight ones need none
                // because the band already covers the tip. At a right angle with h = 5, 7.07
                // exceeds d = 5.04, so a spike is added.
                if (!(r <= 10.009999999999998 && h * r > d))
                    continue;
                Polyline quad{j, along(j, v, d), {j.x + r * d * b.x / bl, j.y + r * d * b.y / bl}, along(j, w, d)};
                // All spikes must wind the same way, or overlapping ones could cancel under the
                // nonzero rule.
                orient_positive(quad);
                spikes.push_back(std::move(quad));
            }
        }
        if (!spikes.empty())
            pieces.push_back(clean_outline(spikes));
    }
    return union_outline_list(std::move(pieces));
}

// Merges in pairs, so 5 outlines become 3, then 2, then 1. Each outline passes through few unions
// instead of one ever-growing result being merged again for each piece.
Outline union_outline_list(std::vector<Outline> outlines)
{
    std::erase_if(outlines, [](const Outline& o) { return o.empty(); });
    while (outlines.size() > 1) {
        std::vector<Outline> next;
        next.reserve(outlines.size() / 2 + 1);
        for (std::size_t i = 0; i + 1 < outlines.size(); i += 2)
            next.push_back(union_outlines(outlines[i], outlines[i + 1]));
        if (outlines.size() % 2 == 1)
            next.push_back(std::move(outlines.back()));
        outlines = std::move(next);
    }
    return outlines.empty() ? Outline{} : std::move(outlines.front());
}

Outline union_outlines(const Outline& a, const Outline& b)
{
    if (a.empty())
        return b;
    // Both operands are clean (outer contours positive, holes negative), so
    // their windings add to at least one exactly where either covers.
    std::vector<Polyline> rings = rings_of(a);
    for (const Polygon& shape : b)
        rings.insert(rings.end(), shape.begin(), shape.end());
    return clean_outline(rings);
}

// min must be the smaller corner on both axes; swapping just one axis would reverse the winding
// that union_outlines relies on.
Outline rect_outline(Point min, Point max)
{
    return {{{min, {max.x, min.y}, max, {min.x, max.y}}}};
}

// Holes wind against their outer contour, so they subtract within each polygon: 100 and -20 give
// 80. The absolute value is taken per polygon, so separate polygons never cancel.
double outline_area(const Outline& outline)
{
    double total = 0.0;
    for (const Polygon& shape : outline) {
        double sum = 0.0;
        for (const Polyline& contour : shape)
            if (contour.size() >= 3)
                sum += signed_ring_area(contour);
        total += std::fabs(sum);
    }
    return total;
}

// Replaces a hull that has too many corners by a polygon of exactly kNestHullCorners corners that
// encloses it. The result is slightly larger, never smaller; a hull within the limit is returned
// unchanged.
Polyline limit_hull_vertices(const Polyline& hull)
{
    if (hull.size() <= kNestHullCorners)
        return hull;
    constexpr std::size_t k = kNestHullCorners;
    std::vector<Point> dirs(k);
    std::vector<double> reach(k);
    for (std::size_t i = 0; i < k; ++i) {
        const double theta = static_cast<double>(i) * 2.0 * std::numbers::pi / static_cast<double>(k);
        dirs[i] = {std::cos(theta), std::sin(theta)};
        double best = -std::numeric_limits<double>::infinity();
        for (const Point& p : hull) {
            const double s = p.x * dirs[i].x + p.y * dirs[i].y;
            if (!std::isnan(s))
                best = std::max(best, s);
        }
        // The farthest reach of the hull in this direction, pushed out by 0.01 so that rounding
        // cannot leave a hull point outside.
        reach[i] = best + 0.01;
    }
    Polyline out(k);
    for (std::size_t i = 0; i < k; ++i) {
        const Point u = dirs[i];
        const Point v = dirs[(i + 1) % k];
        const double s = reach[i];
        const double t = reach[(i + 1) % k];
        const double det = u.x * v.y - u.y * v.x;
        // Intersects two neighbouring support lines by Cramer's rule. With u = (1, 0), v = (0, 1),
        // s = 3 and t = 2 the corner is (3, 2).
        out[i] = {(s * v.y - t * u.y) / det, (t * u.x - s * v.x) / det};
    }
    return out;
}

double cut_stroke_reserve(const std::vector<CutLayer>& layers)
{
    double best = 0.0;
    for (const CutLayer& layer : layers) {
        if (!layer.stroke)
            continue;
        // Half the width for round joins and ten times that for others, in line with the ratio of
        // about 10 up to which stroke_footprint adds miter spikes. The largest value over the
        // layers is returned, or 0 without strokes.
        const double r = std::fabs(layer.stroke->width) * 0.5 * (layer.stroke->round_join ? 1.0 : 10.0);
        // An infinite width is refused by the caller; it must never become a
        // growth distance.
        if (std::isfinite(r))
            best = std::max(best, r);
    }
    return best;
}

} // namespace tracer
