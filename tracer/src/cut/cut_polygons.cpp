// The polygon core under the cut lines: the design outline as oriented rings
// grouped into polygons, offsetting with dominant-direction alignment (a set
// whose long edges mostly share one direction is turned so that direction lies
// along an axis, offset, and turned back, so the engine's integer grid cannot
// put steps into long straight edges), splitting of very large sets, gap
// closing, rotation and intersection.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tracer/parallel_for.h"
#include "cut/raw_offset.h"
#include "tracer/cutline.h"
#include "tracer/flatten.h"

namespace tracer {
using cut::must;
namespace {

constexpr double kOutlineFlatten = 0.02;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

using Box = PointBounds;

// x modulo m into [0, m).
double wrap(double x, double m)
{
    // fmod keeps the sign of x: -30 modulo 90 comes out as -30 and is lifted to 60.
    double r = std::fmod(x, m);
    if (r < 0.0)
        r += m;
    return r;
}

// Directions are compared modulo 90 degrees, so the result lies between 0 and 45. For 89.9 and
// 0.1, wrap gives 44.8 and the distance is 0.2, not 89.8.
double angular_distance(double a, double v) { return std::fabs(wrap(a - v + 45.0, 90.0) - 45.0); }

// Finite rings only: a ring with a non-finite point is degenerate geometry.
Polyline flattened(const ScenePath& path)
{
    Polyline ring = flatten_path(path, kOutlineFlatten);
    for (const Point& p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return {};
    return ring;
}

// Keeps the rule that the first ring of a polygon is its outer one: a hole that cleans to nothing
// is left out alone, but a lost outer ring takes its polygon along.
PolygonSet sanitized(const PolygonSet& polygons)
{
    PolygonSet out;
    out.reserve(polygons.size());
    for (const Polygon& polygon : polygons) {
        Polygon clean;
        for (std::size_t r = 0; r < polygon.size(); ++r) {
            Polyline ring = cut::clean_ring(polygon[r]);
            if (ring.empty()) {
                if (r == 0)
                    break; // no outer ring: the holes have nothing to belong to
                continue;
            }
            clean.push_back(std::move(ring));
        }
        if (!clean.empty())
            out.push_back(std::move(clean));
    }
    return out;
}

} // namespace

// Counts the edges crossed by a ray towards larger x; an odd count means inside, whichever way the
// ring runs. In the square (0,0) to (10,10), the point (4,5) crosses only the edge at x = 10. An
// empty ring gives false, as the loop does not run.
bool point_in_ring(Point p, const Polyline& ring)
{
    bool inside = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point a = ring[i];
        const Point b = ring[j];
        // The half-open test on y counts a vertex shared by two edges once when the ring passes
        // through it, and it skips level edges, so the division below never sees a zero height.
        if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

double round_join_step(double d)
{
    if (d == 0.0)
        return 0.3;
    return std::clamp(std::sqrt(0.16 / std::fabs(d)), 0.005, 0.3);
}

PreparedPolygons prepare_cut_polygons(const CutOutline& outline, bool with_holes)
{
    PreparedPolygons out;
    // Flattening is per path and costly on dense outlines: done in parallel,
    // kept in path order.
    const std::size_t holes = with_holes ? outline.holes.size() : 0;
    // Outers come first, then holes, and each task writes only its own slot, so the tasks need no
    // lock.
    std::vector<Polyline> flat(outline.outers.size() + holes);
    std::size_t segments = 0;
    for (const ScenePath& path : outline.outers)
        segments += path.segments.size();
    for (std::size_t i = 0; i < holes; ++i)
        segments += outline.holes[i].segments.size();
    parallel_for(flat.size(), segments, [&](std::size_t i) {
        flat[i] = flattened(i < outline.outers.size() ? outline.outers[i] : outline.holes[i - outline.outers.size()]);
    });
    // Filled together with outer_rings, so both share an index even when short rings are skipped.
    std::vector<double> outer_area;
    for (std::size_t i = 0; i < outline.outers.size(); ++i) {
        Polyline& ring = flat[i];
        if (ring.size() <= 2)
            continue;
        double area = signed_ring_area(ring);
        // Outers leave with positive area and holes with negative, so that in a NonZero union a
        // hole takes back the winding of its outer ring.
        if (!(area > 0.0)) {
            std::reverse(ring.begin(), ring.end());
            area = signed_ring_area(ring);
        }
        outer_area.push_back(std::fabs(area));
        out.outer_rings.push_back(std::move(ring));
    }
    for (std::size_t i = outline.outers.size(); i < flat.size(); ++i) {
        Polyline& ring = flat[i];
        if (ring.size() <= 2)
            continue;
        if (signed_ring_area(ring) > 0.0)
            std::reverse(ring.begin(), ring.end());
        out.inner_rings.push_back(std::move(ring));
    }
    std::vector<Box> outer_box(out.outer_rings.size());
    for (std::size_t i = 0; i < out.outer_rings.size(); ++i) {
        for (const Point& p : out.outer_rings[i])
            outer_box[i].add(p);
        out.polygons.push_back(Polygon{out.outer_rings[i]});
    }
    // Each hole goes to the smallest outer ring holding its first point; the
    // crossing tests of long rings are the cost, so holes are placed at once.
    std::vector<std::size_t> owner(out.inner_rings.size(), out.outer_rings.size());
    std::size_t outer_points = 0;
    for (const Polyline& ring : out.outer_rings)
        outer_points += ring.size();
    parallel_for(out.inner_rings.size(), out.inner_rings.size() * outer_points, [&](std::size_t h) {
        const Point p = out.inner_rings[h].front();
        std::size_t best = out.outer_rings.size();
        for (std::size_t i = 0; i < out.outer_rings.size(); ++i) {
            // Above, below or clearly right of a ring's box, the crossing test finds no crossing.
            const Box& b = outer_box[i];
            // A point to the left of the box is not skipped here; its crossings come in pairs, so
            // point_in_ring still answers false.
            if (p.y < b.min_y || p.y > b.max_y || p.x > b.max_x + 1e-9 * (1.0 + std::fabs(b.max_x)))
                continue;
            if (!point_in_ring(p, out.outer_rings[i]))
                continue;
            if (best == out.outer_rings.size() || outer_area[i] < outer_area[best])
                best = i;
        }
        owner[h] = best;
    });
    // Done serially, because several holes may belong to one polygon. A hole without an owner
    // stays in inner_rings but joins no polygon.
    for (std::size_t h = 0; h < out.inner_rings.size(); ++h)
        if (owner[h] < out.outer_rings.size())
            out.polygons[owner[h]].push_back(out.inner_rings[h]);
    return out;
}

// Turns by the angle whose cosine and sine are given: about the origin, cos 0 and sin 1 take (1,0)
// to (0,1). Negating the sine turns the other way.
PolygonSet rotate_polygons(const PolygonSet& polygons, Point c, double cos, double sin)
{
    PolygonSet out = polygons;
    for (Polygon& polygon : out)
        for (Polyline& ring : polygon)
            for (Point& p : ring) {
                const double dx = p.x - c.x;
                const double dy = p.y - c.y;
                p = {c.x + dx * cos - dy * sin, c.y + dy * cos + dx * sin};
            }
    return out;
}

PolygonSet intersect_polygons(const PolygonSet& subject, const PolygonSet& clip)
{
    const PolygonSet s = sanitized(subject);
    const PolygonSet c = sanitized(clip);
    // With nothing on one side the intersection is empty, so the engine is not called.
    if (s.empty() || c.empty())
        return {};
    return must(polygon_intersection(rings_of(s), rings_of(c), FillRule::NonZero));
}

// Finds the dominant direction from a histogram of edge angles weighted by length, then turns,
// offsets and turns back. Whenever no direction stands out, or the set already lies along the
// axes, the offset runs on the polygons as they are.
PolygonSet offset_polygons(const PolygonSet& input, const OffsetStyle& style)
{
    const PolygonSet polygons = sanitized(input);
    struct Edge {
        double angle;
        double length;
    };
    // Every edge's angle and length, ring by ring and in chunks at once (each
    // stands alone); then summed in ring order, so the sums do not depend on it.
    struct Chunk {
        // The field first is the chunk's start in measured. The ranges do not overlap, so tasks
        // can write at once. A ring of 40000 points makes three chunks, starting at 0, 16384 and
        // 32768.
        const Polyline* ring;
        std::size_t begin, end, first;
    };
    constexpr std::size_t kChunk = 16384;
    std::vector<Chunk> chunks;
    std::size_t point_count = 0;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon)
            for (std::size_t begin = 0; begin < ring.size(); begin += kChunk) {
                const std::size_t end = std::min(ring.size(), begin + kChunk);
                chunks.push_back({&ring, begin, end, point_count});
                point_count += end - begin;
            }
    std::vector<Edge> measured(point_count);
    parallel_for(chunks.size(), point_count, [&](std::size_t c) {
        const Chunk& chunk = chunks[c];
        const Polyline& ring = *chunk.ring;
        for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
            const Point a = ring[i];
            // The index wraps on the whole ring, not the chunk, so the edge between two chunks is
            // measured too.
            const Point b = ring[(i + 1) % ring.size()];
            const double dx = b.x - a.x;
            const double dy = b.y - a.y;
            const double len = std::hypot(dx, dy);
            Edge& e = measured[chunk.first + i - chunk.begin];
            e.length = len;
            // Modulo 90, because turning one edge onto an axis also brings its perpendiculars onto
            // the other. A rectangle tilted by 30 degrees puts all four edges at 30.
            e.angle = len == 0.0 || !std::isfinite(len) ? 0.0 : wrap(std::atan2(dy, dx) * kDegreesPerRadian, 90.0);
        }
    });
    std::vector<Edge> edges;
    edges.reserve(point_count);
    std::array<double, 900> bins{};
    Box box;
    double total = 0.0;
    // k must walk the rings in the same order as the chunks were laid out, or lengths and points
    // would no longer match.
    std::size_t k = 0;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon)
            for (std::size_t i = 0; i < ring.size(); ++i, ++k) {
                box.add(ring[i]);
                const Edge& e = measured[k];
                if (e.length == 0.0 || !std::isfinite(e.length))
                    continue;
                // Bins are a tenth of a degree wide: 30.04 lands in bin 300. The remainder folds
                // an angle that rounding has brought to exactly 90 back into bin 0.
                const auto bin = static_cast<std::size_t>(static_cast<long long>(std::floor(10.0 * e.angle)) % 900);
                bins[bin] += e.length;
                edges.push_back(e);
                total += e.length;
            }
    if (edges.empty())
        return cut::offset_area(polygons, style);

    std::size_t peak = 0;
    // The last of equally filled bins wins.
    for (std::size_t b = 0; b < bins.size(); ++b)
        if (bins[b] >= bins[peak])
            peak = b;
    // The middle of the bin: 300 becomes 30.05 degrees.
    const double u = (static_cast<double>(peak) + 0.5) / 10.0;

    const Edge* candidate = nullptr;
    // A reach of 0.15 covers the peak bin and one neighbour on each side. The longest edge there
    // supplies the exact angle, which the bin alone gives only to a tenth of a degree.
    for (const Edge& e : edges)
        if (angular_distance(e.angle, u) <= 0.15 && (!candidate || e.length >= candidate->length))
            candidate = &e;
    if (!candidate)
        return cut::offset_area(polygons, style);
    const double v = candidate->angle;
    double aligned = 0.0;
    for (const Edge& e : edges)
        if (angular_distance(e.angle, v) <= 0.2)
            aligned += e.length;
    // At least a quarter of the total edge length must agree with the direction, or turning the
    // set is not worthwhile.
    if (aligned < 0.25 * total)
        return cut::offset_area(polygons, style);

    // Takes the smaller of the two turns that reach an axis: 80 degrees becomes -10.
    const double phi = (v > 45.0 ? v - 90.0 : v) * kRadiansPerDegree;
    if (std::fabs(phi) <= 1e-6 || !std::isfinite(phi))
        return cut::offset_area(polygons, style);
    const Point centre{(box.min_x + box.max_x) / 2.0, (box.min_y + box.max_y) / 2.0};
    // Both turns must use the same centre, or the result would come back shifted.
    const PolygonSet turned = rotate_polygons(polygons, centre, std::cos(phi), -std::sin(phi));
    return rotate_polygons(cut::offset_area(turned, style), centre, std::cos(phi), std::sin(phi));
}

// Halves the set by position, offsets each half by recursion and unites only the results that
// could meet across the cut.
PolygonSet offset_polygons_split(const PolygonSet& polygons, const OffsetStyle& style,
                                 std::uint64_t limit)
{
    const std::size_t n = polygons.size();
    std::uint64_t points = 0;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon)
            points += ring.size();
    // A single polygon is not divided, however many points it has. From two polygons on, both
    // halves are non-empty and smaller than the set, so the recursion ends.
    if (n <= 1 || points <= limit)
        return offset_polygons(polygons, style);

    const auto key = [](const Polygon& p) {
        return p.empty() || p.front().empty() ? Point{0.0, 0.0} : p.front().front();
    };
    Box keys;
    for (const Polygon& p : polygons)
        keys.add(key(p));
    // Cutting across the longer side tends to leave fewer polygons near the cut.
    const bool along_x = (keys.max_x - keys.min_x) >= (keys.max_y - keys.min_y);
    const auto coordinate = [&](const Polygon& p) {
        const Point k = key(p);
        const double c = along_x ? k.x : k.y;
        // A not-a-number would break the strict ordering that nth_element requires, so it sorts
        // last as infinity.
        return std::isnan(c) ? std::numeric_limits<double>::infinity() : c;
    };
    PolygonSet arranged = polygons;
    const std::size_t h = n / 2;
    // Only the split matters, not the order within each half, so a full sort is not needed.
    std::nth_element(arranged.begin(), arranged.begin() + static_cast<std::ptrdiff_t>(h), arranged.end(),
                     [&](const Polygon& a, const Polygon& b) { return coordinate(a) < coordinate(b); });
    const PolygonSet first(arranged.begin(), arranged.begin() + static_cast<std::ptrdiff_t>(h));
    const PolygonSet second(arranged.begin() + static_cast<std::ptrdiff_t>(h), arranged.end());

    const PolygonSet ra = offset_polygons_split(first, style, limit);
    const PolygonSet rb = offset_polygons_split(second, style, limit);
    // The boxes are taken after offsetting, since polygons that were apart before may overlap once
    // grown.
    const Box box_a = bounds_of(ra);
    const Box box_b = bounds_of(rb);
    const auto touches = [](const Box& own, const Box& other) {
        return own.min_x <= other.max_x + 0.001 && other.min_x <= own.max_x + 0.001 &&
               own.min_y <= other.max_y + 0.001 && other.min_y <= own.max_y + 0.001;
    };
    PolygonSet out, ta, tb;
    // A polygon clear of the other half's whole box cannot meet anything in it and goes straight
    // out. A box that touches without real contact costs only some extra union work.
    for (const Polygon& p : ra)
        (touches(bounds_of(p), box_b) ? ta : out).push_back(p);
    for (const Polygon& p : rb)
        (touches(bounds_of(p), box_a) ? tb : out).push_back(p);
    if (!ta.empty() && !tb.empty()) {
        std::vector<Polyline> rings = rings_of(ta);
        const std::vector<Polyline> more = rings_of(tb);
        rings.insert(rings.end(), more.begin(), more.end());
        const PolygonSet united = must(polygon_union(rings, FillRule::NonZero));
        out.insert(out.end(), united.begin(), united.end());
    } else {
        out.insert(out.end(), ta.begin(), ta.end());
        out.insert(out.end(), tb.begin(), tb.end());
    }
    return out;
}

// Growing by r and shrinking by r leaves narrow gaps filled: two facing squares 3 apart merge at r
// = 2. Rounded shapes may merge when grown and still part again when shrunk, which is why the
// grown set is returned too.
ClosedGaps close_gaps(const PolygonSet& polygons, double r, bool keep_holes)
{
    const CutJoin join = CutJoin::round(round_join_step(r));
    PolygonSet grown = offset_polygons(polygons, {join, r, r});
    // Without their holes the grown shapes shrink back solid. The union below then fills the holes
    // of the input as well: inside one, the solid shape adds 1, the outer ring 1 and the hole -1,
    // which is not zero.
    if (!keep_holes)
        for (Polygon& p : grown)
            p.resize(std::min<std::size_t>(p.size(), 1));
    const PolygonSet shrunk = offset_polygons(grown, {join, -r, -r});
    std::vector<Polyline> rings = rings_of(shrunk);
    const std::vector<Polyline> input = rings_of(sanitized(polygons));
    // The input goes back in so that shapes do not lose area to the round trip of growing and
    // shrinking.
    rings.insert(rings.end(), input.begin(), input.end());
    ClosedGaps out;
    if (!rings.empty())
        out.closed = must(polygon_union(rings, FillRule::NonZero));
    // Moved only now, as the shrinking above still reads it.
    out.grown = std::move(grown);
    return out;
}

} // namespace tracer
