// Ramer-Douglas-Peucker on closed contours: the first split is the point
// farthest from the first point, so the two halves close the ring; ranges are
// worked from a stack rather than by recursion, so long contours cannot
// exhaust the call stack.
#include "tracer/nest/simplify.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <utility>

namespace tracer {
namespace {

double segment_distance(Point p, Point a, Point b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0.0)
        return std::hypot(p.x - a.x, p.y - a.y);
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Which points of a ring of at least 8 points the thinning keeps; points
// marked in `kept` are kept whatever their distance.
std::vector<bool> kept_points(const Polyline& contour, std::vector<bool> kept = {})
{
    const std::size_t n = contour.size();
    const Point p0 = contour[0];
    std::size_t far = 1;
    double far_d = -1.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double dx = contour[i].x - p0.x;
        const double dy = contour[i].y - p0.y;
        const double d = dx * dx + dy * dy;
        if (far_d < 0.0 || std::strong_order(d, far_d) >= 0) {
            far = i;
            far_d = d;
        }
    }
    kept.resize(n, false);
    kept[0] = kept[far] = true;
    std::vector<std::pair<std::size_t, std::size_t>> work;
    for (std::size_t i = 0, next = 1; next <= n; ++next)
        if (next == n || kept[next]) {
            work.emplace_back(i, next);
            i = next;
        }
    while (!work.empty()) {
        const auto [s, e] = work.back();
        work.pop_back();
        if (e - s < 2)
            continue;
        const Point a = contour[s];
        const Point b = contour[e == n ? 0 : e];
        std::size_t best = s + 1;
        double best_d = -1.0;
        for (std::size_t i = s + 1; i < e; ++i) {
            const double d = segment_distance(contour[i], a, b);
            if (best_d < 0.0 || std::strong_order(d, best_d) > 0) {
                best = i;
                best_d = d;
            }
        }
        if (best_d > kSimplifyTolerance) {
            kept[best] = true;
            work.emplace_back(s, best);
            work.emplace_back(best, e);
        }
    }
    return kept;
}

// An edge at least this long, and twice as long as its neighbours, is a
// straight run whose ends the enclosing thinning keeps.
constexpr double kStraightRun = 2.0;

bool on_segment(Point p, Point a, Point b) { return segment_distance(p, a, b) <= 1e-9; }

// Where points lie against a ring, its edges sorted into bands along y so a
// point costs the edges of its band rather than the whole ring: a detailed
// outline checks thousands of points against its thinned ring.
class RingBands {
public:
    enum class Where { inside, on, outside };

    explicit RingBands(const Polyline& ring) : ring_(ring)
    {
        const auto [lo, hi] = std::ranges::minmax(ring, {}, &Point::y);
        lo_ = lo.y;
        const std::size_t count = std::max<std::size_t>(1, ring.size() / 4);
        step_ = (hi.y - lo_) / static_cast<double>(count);
        bands_.resize(step_ > 0.0 ? count : 1);
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto [a, b] = std::minmax(ring[i].y, ring[(i + 1) % ring.size()].y);
            for (std::size_t k = band(a - 1e-9), last = band(b + 1e-9); k <= last; ++k)
                bands_[k].push_back(i);
        }
    }

    Where where(Point p) const
    {
        bool in = false;
        const std::size_t n = ring_.size();
        for (const std::size_t i : bands_[band(p.y)]) {
            const Point a = ring_[i];
            const Point b = ring_[(i + 1) % n];
            const bool near = p.x >= std::min(a.x, b.x) - 1e-9 && p.x <= std::max(a.x, b.x) + 1e-9 &&
                              p.y >= std::min(a.y, b.y) - 1e-9 && p.y <= std::max(a.y, b.y) + 1e-9;
            if (near && on_segment(p, a, b))
                return Where::on;
            if ((p.y < a.y) != (p.y < b.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y))
                in = !in;
        }
        return in ? Where::inside : Where::outside;
    }

private:
    std::size_t band(double y) const
    {
        if (!(step_ > 0.0))
            return 0;
        const double k = std::floor((y - lo_) / step_);
        return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(bands_.size() - 1)));
    }

    const Polyline& ring_;
    double lo_ = 0.0, step_ = 0.0;
    std::vector<std::vector<std::size_t>> bands_;
};

// The thinned ring with each kept chord moved out past the points it
// dropped, so it encloses the material the ring bounds (a hole's ring ends up
// inside the hole) without the uniform regrowth a plain thinning needs: flat
// runs stay where they are. Nothing when a vertex cannot be moved out cleanly.
std::optional<Polyline> enclosing_ring(const Polyline& ring, bool hole)
{
    const std::size_t n = ring.size();
    if (n < 8)
        return ring;
    // The ends of a straight run among short edges (a grown box's sides
    // between the arcs of its corners) are kept, so the run stays where it is
    // instead of becoming part of a tilted chord across the corner arcs.
    std::vector<bool> ends(n, false);
    const auto edge = [&](std::size_t i) {
        const Point a = ring[i % n];
        const Point b = ring[(i + 1) % n];
        return std::hypot(b.x - a.x, b.y - a.y);
    };
    for (std::size_t i = 0; i < n; ++i)
        if (const double e = edge(i); e >= kStraightRun && e >= 2.0 * std::max(edge(i + n - 1), edge(i + 1)))
            ends[i] = ends[(i + 1) % n] = true;
    const std::vector<bool> kept = kept_points(ring, std::move(ends));
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i])
            at.push_back(i);
    const std::size_t m = at.size();
    if (m < 3)
        return hole ? std::optional<Polyline>{Polyline{}} : std::nullopt; // a vanishing hole is filled
    // Away from the material: off an outer ring's interior, into a hole's.
    const double side = (signed_ring_area(ring) > 0.0) == hole ? 1.0 : -1.0;
    std::vector<Point> normal(m);
    std::vector<double> shift(m, 0.0), length(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const Point a = ring[at[j]];
        const Point b = ring[at[(j + 1) % m]];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (!(len > 0.0))
            return std::nullopt;
        length[j] = len;
        normal[j] = {-side * (b.y - a.y) / len, side * (b.x - a.x) / len};
        const std::size_t end = j + 1 < m ? at[j + 1] : n + at[0];
        for (std::size_t i = at[j] + 1; i < end; ++i) {
            const Point p = ring[i % n];
            shift[j] = std::max(shift[j], (p.x - a.x) * normal[j].x + (p.y - a.y) * normal[j].y);
        }
    }
    Polyline out;
    const auto push = [&out](Point p) {
        if (out.empty() || out.back() != p)
            out.push_back(p);
    };
    for (std::size_t j = 0; j < m; ++j) {
        const Point k = ring[at[j]];
        const std::size_t i = (j + m - 1) % m;
        const Point n1 = normal[i];
        const Point n2 = normal[j];
        const double d1 = shift[i];
        const double d2 = shift[j];
        if (d1 == 0.0 && d2 == 0.0) {
            push(k);
            continue;
        }
        // Where the two moved chords meet, unless they are so nearly parallel
        // (or the corner so sharp) that the meeting point runs past half of
        // either chord; then a step joins them at the kept point.
        const double det = n1.x * n2.y - n1.y * n2.x;
        if (std::fabs(det) > 1e-12) {
            const double x = (d1 * n2.y - n1.y * d2) / det;
            const double y = (n1.x * d2 - d1 * n2.x) / det;
            if (std::hypot(x, y) <= 0.5 * std::min(length[i], length[j])) {
                push({k.x + x, k.y + y});
                continue;
            }
        }
        push({k.x + d1 * n1.x, k.y + d1 * n1.y});
        push({k.x + d2 * n2.x, k.y + d2 * n2.y});
    }
    if (out.size() > 1 && out.front() == out.back())
        out.pop_back();
    if (out.size() < 3)
        return std::nullopt;
    // Every point of the ring must be held (inside an outer ring, outside a
    // hole's, edges included), and no moved point may fall into the material.
    using Where = RingBands::Where;
    const RingBands moved(out), original(ring);
    for (const Point& p : ring)
        if (const Where w = moved.where(p); hole ? w == Where::inside : w == Where::outside)
            return std::nullopt;
    for (const Point& p : out)
        if (const Where w = original.where(p); hole ? w == Where::outside : w == Where::inside)
            return std::nullopt;
    return out;
}

double turn(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool segments_meet(Point a, Point b, Point c, Point d)
{
    const double t1 = turn(c, d, a);
    const double t2 = turn(c, d, b);
    const double t3 = turn(a, b, c);
    const double t4 = turn(a, b, d);
    if (((t1 > 0 && t2 < 0) || (t1 < 0 && t2 > 0)) && ((t3 > 0 && t4 < 0) || (t3 < 0 && t4 > 0)))
        return true;
    return on_segment(a, c, d) || on_segment(b, c, d) || on_segment(c, a, b) || on_segment(d, a, b);
}

// Whether any two edges of the outline touch, other than neighbours in one
// contour: moving chords out may fold a ring over itself or onto a close one,
// and the even-odd rule would then count the overlap as outside.
bool edges_touch(const Outline& outline)
{
    struct Edge {
        Point a, b;
        std::size_t ring, index, count;
        double lo_x, hi_x;
    };
    std::vector<Edge> edges;
    std::size_t ring = 0;
    for (const Polygon& shape : outline)
        for (const Polyline& contour : shape) {
            const std::size_t n = contour.size();
            for (std::size_t i = 0; i < n; ++i) {
                const Point a = contour[i];
                const Point b = contour[(i + 1) % n];
                edges.push_back({a, b, ring, i, n, std::min(a.x, b.x), std::max(a.x, b.x)});
            }
            ++ring;
        }
    std::ranges::sort(edges, {}, &Edge::lo_x);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        for (std::size_t j = i + 1; j < edges.size() && edges[j].lo_x <= e.hi_x + 1e-9; ++j) {
            const Edge& f = edges[j];
            if (f.ring == e.ring) {
                const std::size_t gap = e.index > f.index ? e.index - f.index : f.index - e.index;
                if (gap == 1 || gap + 1 == e.count)
                    continue;
            }
            if (std::max(e.a.y, e.b.y) + 1e-9 < std::min(f.a.y, f.b.y) ||
                std::max(f.a.y, f.b.y) + 1e-9 < std::min(e.a.y, e.b.y))
                continue;
            if (segments_meet(e.a, e.b, f.a, f.b))
                return true;
        }
    }
    return false;
}

// The thinned outline moved out so that it encloses the given one; nothing
// when some contour could not be moved out cleanly.
std::optional<Outline> enclosing_thin_outline(const Outline& outline)
{
    Outline out;
    for (const Polygon& shape : outline) {
        Polygon thin;
        for (std::size_t r = 0; r < shape.size(); ++r) {
            std::optional<Polyline> ring = enclosing_ring(shape[r], r > 0);
            if (!ring)
                return std::nullopt;
            if (ring->size() >= 3)
                thin.push_back(std::move(*ring));
        }
        if (!thin.empty())
            out.push_back(std::move(thin));
    }
    if (edges_touch(out))
        return std::nullopt;
    return out;
}

} // namespace

std::size_t outline_points(const Outline& outline)
{
    std::size_t n = 0;
    for (const Polygon& shape : outline)
        for (const Polyline& contour : shape)
            n += contour.size();
    return n;
}

Polyline simplify_ring(const Polyline& contour)
{
    const std::size_t n = contour.size();
    if (n < 8)
        return contour;
    const std::vector<bool> kept = kept_points(contour);
    Polyline out;
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i])
            out.push_back(contour[i]);
    return out;
}

Outline simplify_outline(const Outline& outline)
{
    Outline out;
    for (const Polygon& shape : outline) {
        Polygon thin;
        for (const Polyline& contour : shape) {
            Polyline ring = simplify_ring(contour);
            if (ring.size() >= 3)
                thin.push_back(std::move(ring));
        }
        if (!thin.empty())
            out.push_back(std::move(thin));
    }
    return out;
}

Outline tidy_offset_outline(const Outline& grown)
{
    const Outline thin = simplify_outline(grown);
    const std::size_t g = outline_points(grown);
    const std::size_t m = outline_points(thin);
    // Thinning that leaves nothing (outlines well under a pixel) keeps the
    // grown outline rather than losing the design.
    if (g < 2 * m || m == 0)
        return grown;
    if (const auto held = enclosing_thin_outline(grown); held && !held->empty() && outline_points(*held) < g)
        return *held;
    return offset_outline(thin, 0.28);
}

Outline offset_outline_simplified(const Outline& outline, double d)
{
    const std::size_t n = outline_points(outline);
    if (n > kSimplifyBeforeGrowing) {
        const Outline thin = simplify_outline(outline);
        const std::size_t m = outline_points(thin);
        if (n < 2 * m)
            return tidy_offset_outline(offset_outline(outline, d));
        if (const auto held = enclosing_thin_outline(outline); held && !held->empty() && outline_points(*held) < n)
            return offset_outline(*held, d + 0.01); // the hundredth covers where the two growths' arcs differ
        return offset_outline(thin, d + 0.27 + 0.01);
    }
    return tidy_offset_outline(offset_outline(outline, d));
}

} // namespace tracer
