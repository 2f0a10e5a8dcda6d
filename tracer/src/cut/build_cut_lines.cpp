// One cut outline around the whole design. Shapes closer than the join
// distance are joined by growing and shrinking (close_gaps); pieces that the
// growing put into one group but that stay apart after closing are bridged by
// short rectangles between their closest points; outlines inside a larger one
// are dropped (unless they sit in a hole that is cut); the rest is refitted.
#include <algorithm>
#include <cmath>
#include <map>

#include "cut/raw_offset.h"
#include "tracer/cutline.h"
#include "tracer/fit.h"
#include "tracer/flatten.h"

namespace tracer {
namespace {

constexpr double kMinJoinRadius = 1e-6;
// This is half the width, so the narrowest bridge is 0.5 mm across.
constexpr double kMinBridgeHalfWidth = 0.9448818897637796; // 0.25 mm at 96 per inch
constexpr double kMinRingArea = 0.05;

// The distance starts at infinity, so the first finite candidate replaces it.
struct Closest {
    double distance = INFINITY;
    Point p, q; // on ring i, on ring j
};

// The smallest vertex-to-segment distance between two rings, each way round.
void closest_from(const Polyline& vertices, const Polyline& segments, bool vertices_are_i, Closest& best)
{
    // The caller runs this twice with the rings swapped and the same best: between rings that do
    // not cross, the shortest gap ends at a vertex of one of them, but it may be either one.
    const std::size_t n = segments.size();
    for (const Point& v : vertices)
        for (std::size_t s = 0; s < n; ++s) {
            const Point a = segments[s];
            const Point b = segments[(s + 1) % n];
            const double dx = b.x - a.x, dy = b.y - a.y;
            // Projects v onto the segment. With a (0,0), b (10,0) and v (4,3), t is 40/100 = 0.4,
            // c is (4,0) and the distance 3. The floor of 1e-12 keeps a segment of two equal
            // points from dividing by zero; t is then 0 and c is a.
            const double t = std::clamp(((v.x - a.x) * dx + (v.y - a.y) * dy) / std::max(dx * dx + dy * dy, 1e-12),
                                        0.0, 1.0);
            const Point c{a.x + t * dx, a.y + t * dy};
            const double dist = std::hypot(v.x - c.x, v.y - c.y);
            if (dist < best.distance) {
                best.distance = dist;
                // The flag keeps p on ring i and q on ring j in both passes.
                best.p = vertices_are_i ? v : c;
                best.q = vertices_are_i ? c : v;
            }
        }
}

// The rectangle runs hw past both points so that it overlaps both pieces instead of just touching
// them. With p (10,0), q (0,0) and hw 1 it spans x from -1 to 11 and y from -1 to 1.
Polyline bridge(Point p, Point q, double hw)
{
    const double len = std::max(std::hypot(p.x - q.x, p.y - q.y), 1e-9);
    const Point u{(p.x - q.x) / len, (p.y - q.y) / len};
    const Point nrm{-u.y, u.x};
    Polyline r{{q.x - hw * u.x + hw * nrm.x, q.y - hw * u.y + hw * nrm.y},
               {p.x + hw * u.x + hw * nrm.x, p.y + hw * u.y + hw * nrm.y},
               {p.x + hw * u.x - hw * nrm.x, p.y + hw * u.y - hw * nrm.y},
               {q.x - hw * u.x - hw * nrm.x, q.y - hw * u.y - hw * nrm.y}};
    // The area must be positive like that of the outer rings: in a NonZero union an opposite
    // winding would cancel where the bridge overlaps a piece.
    if (!(signed_ring_area(r) > 0.0))
        std::reverse(r.begin(), r.end());
    return r;
}

struct Record {
    Polyline outer;
    double area = 0.0;
    std::vector<Polyline> holes;
};

// Used when there is no join distance. The flattened copies serve only the containment tests; the
// paths handed back are the caller's own, not refitted.
CutOutline unjoined(const CutOutline& outline, bool with_holes)
{
    std::vector<Polyline> outers;
    for (const ScenePath& path : outline.outers)
        outers.push_back(flatten_path(path, kFlattenOutline));
    std::vector<Polyline> holes;
    for (const ScenePath& path : outline.holes)
        holes.push_back(flatten_path(path, kFlattenOutline));

    CutOutline out;
    out.covers_image = outline.covers_image;
    for (std::size_t k = 0; k < outers.size(); ++k) {
        const Polyline& f = outers[k];
        if (f.empty())
            continue;
        const Point p = f.front();
        const double area = ring_area(f);
        bool nested = false;
        // Only a strictly larger outline can swallow this one, so of two identical outlines
        // neither drops the other. One point stands for the whole outline.
        for (std::size_t g = 0; g < outers.size() && !nested; ++g)
            nested = g != k && ring_area(outers[g]) > area && point_in_ring(p, outers[g]);
        if (nested) {
            const bool in_hole = std::any_of(holes.begin(), holes.end(),
                                             [&](const Polyline& h) { return point_in_ring(p, h); });
            if (!(with_holes && in_hole))
                continue;
        }
        out.outers.push_back(outline.outers[k]);
    }
    if (with_holes)
        out.holes = outline.holes;
    return out;
}

} // namespace

CutOutline build_cut_lines(const CutOutline& outline, double join, bool with_holes)
{
    const PreparedPolygons prepared = prepare_cut_polygons(outline, true);
    CutOutline out;
    out.covers_image = outline.covers_image;
    if (prepared.polygons.empty())
        return out;
    // Each shape grows by half the join distance, so two shapes meet once the gap between them is
    // at most the full distance.
    const double r = std::max(join, 0.0) * 0.5 * kPxPerMm;
    // Written as a negation so that a not-a-number join also takes this branch.
    if (!(r >= kMinJoinRadius))
        return unjoined(outline, with_holes);

    ClosedGaps gaps = close_gaps(prepared.polygons, r, with_holes);
    PolygonSet closed = std::move(gaps.closed);

    std::vector<Polyline> group_rings;
    for (const Polygon& g : gaps.grown)
        group_rings.push_back(g.empty() ? Polyline{} : g.front());
    std::map<std::size_t, std::vector<Polyline>> groups;
    for (const Polygon& piece : closed) {
        if (piece.empty() || piece.front().size() <= 2)
            continue;
        const Point p = piece.front().front();
        // The size of group_rings stands for "no group found".
        std::size_t best = group_rings.size();
        for (std::size_t g = 0; g < group_rings.size(); ++g) {
            if (group_rings[g].size() <= 2 || !point_in_ring(p, group_rings[g]))
                continue;
            // Grown rings can lie inside one another, as with a shape in another's hole, so the
            // smallest one that holds the point is the piece's own group.
            if (best == group_rings.size() || ring_area(group_rings[g]) < ring_area(group_rings[best]))
                best = g;
        }
        // A piece that lies in no grown ring gets no bridge but stays in closed.
        if (best < group_rings.size())
            groups[best].push_back(piece.front());
    }

    const double hw = std::max(r / 2.0, kMinBridgeHalfWidth);
    std::vector<Polyline> bridges;
    for (const auto& [index, rings] : groups) {
        const std::size_t k = rings.size();
        if (k < 2)
            continue;
        // Grows a tree from piece 0: each round links the nearest piece not yet connected, so k
        // pieces get k - 1 bridges. With gaps 0-1 = 2, 0-2 = 5 and 1-2 = 1, the bridges are 0-1
        // and then 1-2.
        std::vector<bool> connected(k, false);
        connected[0] = true;
        for (std::size_t round = 0; round + 1 < k; ++round) {
            Closest winner;
            std::size_t winner_j = k;
            for (std::size_t i = 0; i < k; ++i) {
                if (!connected[i])
                    continue;
                for (std::size_t j = 0; j < k; ++j) {
                    if (connected[j])
                        continue;
                    Closest pair;
                    closest_from(rings[i], rings[j], true, pair);
                    closest_from(rings[j], rings[i], false, pair);
                    if (pair.distance < winner.distance || winner_j == k) {
                        winner = pair;
                        winner_j = j;
                    }
                }
            }
            if (winner_j == k)
                break;
            connected[winner_j] = true;
            bridges.push_back(bridge(winner.p, winner.q, hw));
        }
    }

    if (!bridges.empty()) {
        std::vector<Polyline> rings = rings_of(closed);
        rings.insert(rings.end(), bridges.begin(), bridges.end());
        const PolygonSet joined = cut::must(polygon_union(rings, FillRule::NonZero));
        // Closing again with the same radius rounds the sharp inner corners where a bridge meets a
        // piece.
        closed = close_gaps(joined, r, with_holes).closed;
    }

    std::vector<Record> records;
    for (const Polygon& polygon : closed) {
        if (polygon.empty() || polygon.front().size() <= 2 || !(ring_area(polygon.front()) > kMinRingArea))
            continue;
        Record rec{polygon.front(), ring_area(polygon.front()), {}};
        for (std::size_t h = 1; h < polygon.size(); ++h)
            if (polygon[h].size() > 2 && ring_area(polygon[h]) > kMinRingArea)
                rec.holes.push_back(polygon[h]);
        records.push_back(std::move(rec));
    }
    // Largest first, so that any outline able to contain a record has been decided before that
    // record is tested below.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.area > b.area; });

    // These point into records, which must not grow or be reordered from here on.
    std::vector<const Record*> accepted;
    for (const Record& rec : records) {
        const Point p = rec.outer.front();
        bool dropped = false;
        for (const Record* q : accepted) {
            if (!point_in_ring(p, q->outer))
                continue;
            const bool in_hole = with_holes && std::any_of(q->holes.begin(), q->holes.end(),
                                                           [&](const Polyline& h) { return point_in_ring(p, h); });
            if (!in_hole) {
                dropped = true;
                break;
            }
        }
        if (!dropped)
            accepted.push_back(&rec);
    }
    // Holes are taken from accepted records only, so a dropped outline takes its holes with it.
    for (const Record* rec : accepted) {
        out.outers.push_back(fit_curves_to_polyline(rec->outer, 20.0, 0.04));
        if (with_holes)
            for (const Polyline& h : rec->holes)
                out.holes.push_back(fit_curves_to_polyline(h, 20.0, 0.04));
    }
    return out;
}

} // namespace tracer
