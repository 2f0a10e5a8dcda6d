// The edge pass of bleed: one sticker contour walked in even steps. At each
// step the sampler is asked what paint lies just inside the edge, and a wedge
// in that paint is laid across the edge, from just past where the paint was
// found to the bleed width outside. A ray along the outward direction finds
// the nearest facing cut edge; when it is nearer than twice the bleed width the
// wedge stops half-way, so that neighbours meet in the middle.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "bleed/grid_index.h"
#include "tracer/bleed.h"
#include "tracer/cutline.h"

namespace tracer {
namespace {

using bleed_detail::ceil_count;
using bleed_detail::clamped_floor;

constexpr double kTiny = 1e-12;
constexpr double kProbeDepths[] = {0.3, 0.8, 1.5};
constexpr double kInnerPastProbe = 0.25;
constexpr double kOuterPastBleed = 0.35;
constexpr double kRayMinT = 0.05; // the edge a sample lies on never counts
constexpr double kArcStep = 0.35;  // radians
constexpr std::uint64_t kArcMaxSegments = 12;
constexpr std::uint64_t kMinSamples = 8;

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
double len(Point d) { return std::sqrt(d.x * d.x + d.y * d.y); }
double cross(Point u, Point v) { return u.x * v.y - u.y * v.x; }

// Evenly spaced samples along the closed ring, the first at its first point.
std::vector<Point> resample(const Polyline& ring, double step)
{
    const std::size_t m = ring.size();
    std::vector<double> edge_len(m);
    double perimeter = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        edge_len[i] = len(sub(ring[(i + 1) % m], ring[i]));
        perimeter += edge_len[i];
    }
    std::uint64_t n = 0;
    const double q = std::round(perimeter / step);
    if (q > 0.0)
        n = static_cast<std::uint64_t>(std::min(q, 9.0e15));
    if (n < 9)
        n = kMinSamples;
    const double spacing = perimeter / static_cast<double>(n);

    std::vector<Point> samples;
    samples.reserve(n);
    std::size_t k = 0;
    double walked = 0.0;
    for (std::uint64_t l = 0; l < n; ++l) {
        const double target = spacing * static_cast<double>(l);
        while (k + 1 < m && target > walked + edge_len[k]) {
            walked += edge_len[k];
            ++k;
        }
        const Point a = ring[k];
        const Point e = sub(ring[(k + 1) % m], a);
        const double f = std::clamp((target - walked) / std::max(edge_len[k], kTiny), 0.0, 1.0);
        samples.push_back(add(a, mul(e, f)));
    }
    return samples;
}

// +1 when (d.y, -d.x) points out of the material, else -1, by a vote of up to
// eight test points beside the sample edges.
double outward_sign(const Polyline& ring, const std::vector<Point>& q, bool is_hole)
{
    const std::size_t n = q.size();
    const std::size_t m = std::min<std::size_t>(n, 8);
    int vote = 0;
    for (std::size_t w = 0; w < m; ++w) {
        const std::size_t i = w * n / m;
        const Point a = q[i];
        const Point d = sub(q[(i + 1) % n], a);
        const double l = len(d);
        Point t = mid(a, q[(i + 1) % n]);
        if (l >= kTiny)
            t = add(t, mul(Point{d.y, -d.x}, 0.75 / l));
        vote += point_in_ring(t, ring) == is_hole ? 1 : -1;
    }
    return vote >= 0 ? 1.0 : -1.0;
}

Point outward_normal(Point d, double sign)
{
    const double l = len(d);
    if (l < kTiny)
        return {0.0, 0.0};
    return {sign * d.y / l, -sign * d.x / l};
}

// The ray distance from q along dir to the nearest edge in the grid, within
// (kRayMinT, reach]; negative when no edge is hit.
double nearest_hit(const EdgeGrid& grid, Point q, Point dir, double reach)
{
    if (grid.cols == 0 || grid.rows == 0)
        return -1.0;
    const Point far = add(q, mul(dir, reach));
    const double x0 = std::min(q.x, far.x), x1 = std::max(q.x, far.x);
    const double y0 = std::min(q.y, far.y), y1 = std::max(q.y, far.y);
    // A lower bound past the grid leaves the range empty; an upper bound is clamped.
    const std::uint64_t c0 = clamped_floor((x0 - grid.origin.x) / grid.cell, grid.cols);
    const std::uint64_t c1 = clamped_floor((x1 - grid.origin.x) / grid.cell, grid.cols - 1);
    const std::uint64_t r0 = clamped_floor((y0 - grid.origin.y) / grid.cell, grid.rows);
    const std::uint64_t r1 = clamped_floor((y1 - grid.origin.y) / grid.cell, grid.rows - 1);
    double best = -1.0;
    for (std::uint64_t row = r0; row <= r1; ++row)
        for (std::uint64_t col = c0; col <= c1; ++col)
            for (const EdgeSegment& edge : grid.cell_edges(col, row)) {
                const Point e = sub(edge.b, edge.a);
                const Point r = sub(edge.a, q);
                const double den = cross(dir, e);
                if (std::fabs(den) < kTiny)
                    continue;
                const double t = cross(r, e) / den;
                const double s = cross(r, dir) / den;
                if (t > kRayMinT && t <= reach && s >= -1e-9 && s <= 1.000000001 && (best < 0.0 || t < best))
                    best = t;
            }
    return best;
}

// Arc segments for a turn of delta radians: ceil(|delta| / 0.35), 1 to 12.
std::uint64_t arc_segments(double delta)
{
    const std::uint64_t c = ceil_count(std::fabs(delta) / kArcStep, kArcMaxSegments);
    return c == 0 ? 1 : c;
}

// The edge pass proper: each wedge goes to the flat map, the run map, or both.
void walk_contour(const Polyline& ring, bool is_hole, double step, double bleed_px, const EdgeGrid& edges,
                  const BleedSampler& sampler, WedgeMap* flat, WedgeRunMap* runs, BleedLengths& lengths)
{
    if (ring.size() <= 2)
        return;
    // The run that takes the next wedge when it is of the same key and sample
    // k + 1, and the run that began at sample 0, which the last run may continue.
    struct Open {
        std::uint64_t key;
        std::size_t run;
        std::size_t sample;
    };
    std::optional<Open> open, first;
    const std::vector<Point> q = resample(ring, step);
    const std::size_t n = q.size();
    const double sign = outward_sign(ring, q, is_hole);

    // normal[k]: outward normal of the sample edge q(k) -> q(k + 1).
    std::vector<Point> normal(n);
    for (std::size_t k = 0; k < n; ++k)
        normal[k] = outward_normal(sub(q[(k + 1) % n], q[k]), sign);

    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t prev = (k + n - 1) % n;
        const std::size_t next = (k + 1) % n;
        const Point n_prev = normal[prev];
        const Point n_next = normal[k];
        const Point sum = add(n_prev, n_next);
        const double sum_len = len(sum);
        Point dir = sum_len < kTiny ? Point{0.0, 0.0} : mul(sum, 1.0 / sum_len);
        if (dir.x == 0.0 && dir.y == 0.0)
            dir = n_next;

        if (open && open->sample + 1 != k)
            open.reset();
        BleedSample found;
        double depth = 0.0;
        for (const double d : kProbeDepths) {
            found = sampler(q[k].x - d * dir.x, q[k].y - d * dir.y);
            depth = d;
            if (found.tag != kBleedNothing)
                break;
        }
        lengths.edge_length += step;
        if (found.tag == kBleedNothing) {
            lengths.blank_length += step;
            continue;
        }
        if (found.tag == kBleedUnsupported) {
            lengths.unsupported_length += step;
            continue;
        }
        lengths.coloured_length += step;
        const double inner = depth + kInnerPastProbe;

        double extent = bleed_px + kOuterPastBleed;
        const double hit = nearest_hit(edges, q[k], dir, 2 * bleed_px);
        if (hit >= 0.0 && hit / 2 < bleed_px) {
            lengths.shortened_length += step;
            extent = hit / 2 + kOuterPastBleed;
        }

        const Point m_prev = mid(q[prev], q[k]);
        const Point m_next = mid(q[k], q[next]);
        Polyline wedge;
        wedge.push_back(sub(m_prev, mul(n_prev, inner)));
        wedge.push_back(add(m_prev, mul(n_prev, extent)));
        const double a0 = std::atan2(n_prev.y, n_prev.x);
        double delta = std::atan2(n_next.y, n_next.x) - a0;
        while (delta > std::numbers::pi)
            delta -= 2 * std::numbers::pi;
        while (delta < -std::numbers::pi)
            delta += 2 * std::numbers::pi;
        const std::uint64_t c = arc_segments(delta);
        for (std::uint64_t w = 0; w <= c; ++w) {
            const double a = a0 + delta * static_cast<double>(w) / static_cast<double>(c);
            wedge.push_back({q[k].x + extent * std::cos(a), q[k].y + extent * std::sin(a)});
        }
        wedge.push_back(add(m_next, mul(n_next, extent)));
        wedge.push_back(sub(m_next, mul(n_next, inner)));
        wedge.push_back(sub(q[k], mul(dir, inner)));
        if (flat)
            (*flat)[found.key].push_back(wedge);
        if (!runs)
            continue;
        std::vector<WedgeRun>& list = (*runs)[found.key];
        if (open && open->key == found.key) {
            list[open->run].wedges.push_back(std::move(wedge));
            open->sample = k;
        } else {
            list.push_back({{std::move(wedge)}, false});
            open = Open{found.key, list.size() - 1, k};
            if (k == 0)
                first = open;
        }
    }
    if (!runs || !first || !open || open->sample + 1 != n || open->key != first->key)
        return;
    std::vector<WedgeRun>& list = (*runs)[first->key];
    if (open->run == first->run) {
        list[first->run].closed = true; // every sample, one key: a band all round
        return;
    }
    // The run that ends at the last sample continues into the one at sample 0.
    WedgeRun& tail = list[open->run];
    WedgeRun& head = list[first->run];
    tail.wedges.insert(tail.wedges.end(), std::make_move_iterator(head.wedges.begin()),
                       std::make_move_iterator(head.wedges.end()));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first->run));
}

} // namespace

void build_contour_wedges(const Polyline& ring, bool is_hole, double step, double bleed_px,
                          const EdgeGrid& edges, const BleedSampler& sampler, WedgeMap& wedges,
                          BleedLengths& lengths)
{
    walk_contour(ring, is_hole, step, bleed_px, edges, sampler, &wedges, nullptr, lengths);
}

void build_contour_wedge_runs(const Polyline& ring, bool is_hole, double step, double bleed_px,
                              const EdgeGrid& edges, const BleedSampler& sampler, WedgeRunMap& runs,
                              BleedLengths& lengths)
{
    walk_contour(ring, is_hole, step, bleed_px, edges, sampler, nullptr, &runs, lengths);
}

std::vector<Polyline> wedge_run_boundary(const WedgeRun& run)
{
    // Wedge layout: [0] inner end on the previous half-edge, [1 .. size - 3] the
    // outer side (half-edge end, arc, half-edge end), [size - 2] inner end on
    // the next half-edge, [size - 1] inner point under the sample.
    Polyline outer, inner;
    for (const Polyline& w : run.wedges)
        outer.insert(outer.end(), w.begin() + 1, w.end() - 2);
    for (auto w = run.wedges.rbegin(); w != run.wedges.rend(); ++w) {
        inner.push_back((*w)[w->size() - 2]);
        inner.push_back((*w)[w->size() - 1]);
        inner.push_back((*w)[0]);
    }
    if (run.closed)
        return {std::move(outer), std::move(inner)};
    outer.insert(outer.end(), inner.begin(), inner.end());
    return {std::move(outer)};
}

PolygonSet unite_wedge_runs(const std::vector<WedgeRun>& runs)
{
    std::vector<Polyline> rings;
    for (const WedgeRun& run : runs)
        for (Polyline& ring : wedge_run_boundary(run))
            rings.push_back(std::move(ring));
    if (rings.empty())
        return {};
    Result<PolygonSet> united = polygon_union(rings, FillRule::NonZero);
    // A union that could not be completed leaves nothing: less bleed, never bleed where it does not belong.
    return united ? std::move(*united) : PolygonSet{};
}

} // namespace tracer
