// Straightening a section of a cut line: positions on a path, the nearest
// position to a click, the way forward between two positions, the lengths of
// both ways round, the snap of the second point onto the horizontal or
// vertical through the first, and the path with one way replaced by a line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tracer/cutedit.h"

namespace tracer {
namespace {

// Works on positions given as a segment index, a parameter t from 0 to 1 and a point. A click
// becomes such a position through nearest_path_position, and a second one can be moved onto an
// axis by snap_to_axis_crossing. Everything about sections then rests on path_between, which walks
// forward only; the other way round is had by swapping the two positions. A position's point may
// differ slightly from the curve at its t, so the stored point is used wherever ends must meet
// exactly.
constexpr int kCubicSamples = 48;
constexpr int kGoldenSteps = 40;
constexpr int kSnapParts = 48;
constexpr int kBisections = 50;

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }
double dist2(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

Point segment_start(const ScenePath& path, std::uint64_t i)
{
    return i == 0 ? path.start : path.segments[i - 1].end();
}

// Stops the program on an index outside the path. Functions that take positions from a caller test
// them with on_path or a range check first and return an empty result instead.
void require_segment(const ScenePath& path, std::uint64_t i)
{
    if (i >= path.segments.size()) {
        std::fprintf(stderr, "cut-line segment %llu of a path with %zu segments\n",
                     static_cast<unsigned long long>(i), path.segments.size());
        std::abort();
    }
}

bool on_path(const ScenePath& path, const PathPosition& p) { return p.segment < path.segments.size(); }

struct Cubic {
    Point p0, p1, p2, p3;
};

// The two halves of a cubic split at t by de Casteljau.
std::pair<Cubic, Cubic> split(const Cubic& c, double t)
{
    const Point a = lerp(c.p0, c.p1, t), b = lerp(c.p1, c.p2, t), d = lerp(c.p2, c.p3, t);
    const Point ab = lerp(a, b, t), bd = lerp(b, d, t);
    const Point m = lerp(ab, bd, t);
    // Both halves share m, the point at t, and keep the direction of the whole cubic.
    return {{c.p0, a, ab, m}, {m, bd, d, c.p3}};
}

double coordinate(Point p, bool horizontal) { return horizontal ? p.y : p.x; }

// Zero counts as positive.
bool negative(double v) { return v < 0.0; }

} // namespace

Point point_on_segment(const ScenePath& path, std::uint64_t segment, double t)
{
    require_segment(path, segment);
    const Point p0 = segment_start(path, segment);
    const PathSegment& s = path.segments[segment];
    if (s.is_line())
        return lerp(p0, s.end(), t);
    const CubicSegment& c = s.as_cubic();
    const double u = 1.0 - t;
    const double b0 = u * u * u, b1 = 3 * t * u * u, b2 = 3 * t * t * u, b3 = t * t * t;
    return {b0 * p0.x + b1 * c.control1.x + b2 * c.control2.x + b3 * c.end.x,
            b0 * p0.y + b1 * c.control1.y + b2 * c.control2.y + b3 * c.end.y};
}

// A segment stores no start point, so the caller has to supply the point at t0 itself. For a line
// t0 therefore plays no part in the result.
PathSegment sub_segment(const ScenePath& path, std::uint64_t segment, double t0, double t1)
{
    require_segment(path, segment);
    const PathSegment& s = path.segments[segment];
    if (s.is_line())
        return PathSegment::line(point_on_segment(path, segment, t1));
    const CubicSegment& c = s.as_cubic();
    const Cubic whole{segment_start(path, segment), c.control1, c.control2, c.end};
    const Cubic head = split(whole, t1).first;
    // After the cut at t1 the head has its own parameter from 0 to 1, so t0 is rescaled: for 0.25
    // to 0.75 the second cut falls at 1/3. The test avoids dividing by zero when t1 is 0.
    const double s0 = t1 <= 1e-12 ? 0.0 : t0 / t1;
    const Cubic piece = split(head, s0).second;
    return PathSegment::cubic(piece.p1, piece.p2, piece.p3);
}

PathSegments path_between(const ScenePath& path, std::uint64_t from_segment, double from_t,
                                      std::uint64_t to_segment, double to_t)
{
    const std::uint64_t n = path.segments.size();
    PathSegments out;
    if (from_segment >= n || to_segment >= n)
        return out;
    // Only here does the way stay inside one segment. With from_t at or past to_t it runs on round
    // the whole ring and comes back into the same segment.
    if (from_segment == to_segment && from_t < to_t) {
        out.push_back(sub_segment(path, from_segment, from_t, to_t));
        return out;
    }
    // Parts of practically no length at either end are left out.
    if (from_t < 0.999999999)
        out.push_back(sub_segment(path, from_segment, from_t, 1.0));
    // The index wraps, so on four segments the way from 3 at 0.5 to 1 at 0.25 gives the second
    // half of 3, all of 0 and the first quarter of 1. The wrap assumes a closed path, whose last
    // segment ends at path.start.
    for (std::uint64_t k = (from_segment + 1) % n; k != to_segment; k = (k + 1) % n)
        out.push_back(path.segments[k]);
    if (to_t > 1e-9)
        out.push_back(sub_segment(path, to_segment, 0.0, to_t));
    return out;
}

NearestPathPosition nearest_path_position(const ScenePath& path, Point q)
{
    // A path without segments returns its start with an infinite distance.
    NearestPathPosition best{{path.start, 0, 0.0}, std::numeric_limits<double>::infinity()};
    for (std::uint64_t i = 0; i < path.segments.size(); ++i) {
        const PathSegment& s = path.segments[i];
        double t = 0.0;
        if (s.is_line()) {
            const Point p0 = segment_start(path, i);
            const double dx = s.end().x - p0.x, dy = s.end().y - p0.y;
            const double len2 = dx * dx + dy * dy;
            if (len2 > 0.0)
                t = std::clamp(((q.x - p0.x) * dx + (q.y - p0.y) * dy) / len2, 0.0, 1.0);
        } else {
            double c = 0.0, c_d2 = std::numeric_limits<double>::infinity();
            // The distance to a cubic can have several minima, so even samples first pick the
            // neighbourhood that the search below refines.
            for (int k = 0; k <= kCubicSamples; ++k) {
                const double tk = static_cast<double>(k) / kCubicSamples;
                const double d2 = dist2(q, point_on_segment(path, i, tk));
                if (d2 < c_d2) {
                    c = tk;
                    c_d2 = d2;
                }
            }
            double lo = std::max(c - 1.0 / kCubicSamples, 0.0), hi = std::min(c + 1.0 / kCubicSamples, 1.0);
            // Each step keeps 0.618 of the interval, at first at most 1/24 wide, so 40 steps leave
            // it narrower than 1e-9.
            for (int k = 0; k < kGoldenSteps; ++k) {
                const double u = lo + 0.618 * (hi - lo), v = lo + 0.382 * (hi - lo);
                if (dist2(q, point_on_segment(path, i, u)) > dist2(q, point_on_segment(path, i, v)))
                    hi = u;
                else
                    lo = v;
            }
            t = (lo + hi) / 2;
            // The coarse sample stays unless the refined position is strictly nearer.
            if (!(c_d2 > dist2(q, point_on_segment(path, i, t))))
                t = c;
        }
        const Point p = point_on_segment(path, i, t);
        const double d = std::sqrt(dist2(q, p));
        // On an equal distance the earlier segment stays.
        if (d < best.distance)
            best = {{p, i, t}, d};
    }
    return best;
}

Polyline section_polyline(const CutPathEntry& entry, const PathPosition& a, const PathPosition& b, bool from_a)
{
    const PathPosition& p = from_a ? a : b;
    const PathPosition& r = from_a ? b : a;
    if (!on_path(entry.path, p) || !on_path(entry.path, r))
        return {};
    const ScenePath section{path_between(entry.path, p.segment, p.t, r.segment, r.t), p.point};
    Polyline line = flatten_path(section, kFlattenCutEntry);
    // The end is appended as stored, so the polyline finishes exactly on the position. Its start
    // is likewise p.point.
    line.push_back(r.point);
    return line;
}

SectionLengths section_lengths(const CutPathEntry& entry, const PathPosition& a, const PathPosition& b)
{
    auto length = [](const Polyline& line) {
        double sum = 0.0;
        for (std::size_t i = 1; i < line.size(); ++i)
            sum += std::sqrt(dist2(line[i - 1], line[i]));
        return sum;
    };
    // First the way forward from a to b, then the one from b to a. A position off the path gives
    // an empty polyline and so length 0.
    return {length(section_polyline(entry, a, b, true)), length(section_polyline(entry, a, b, false))};
}

// Collects the places where the path crosses y = value (horizontal) or x = value and returns the
// one nearest to near, or nothing when no crossing is found.
std::optional<PathPosition> snap_to_axis_crossing(const ScenePath& path, bool horizontal, double value, Point near)
{
    std::optional<PathPosition> best;
    double best_d2 = 0.0;
    for (std::uint64_t i = 0; i < path.segments.size(); ++i) {
        // A line meets the value at most once unless it lies on it, so one part will do; a cubic
        // can cross several times and is searched in parts.
        const int parts = path.segments[i].is_line() ? 1 : kSnapParts;
        auto f = [&](double t) { return coordinate(point_on_segment(path, i, t), horizontal) - value; };
        for (int k = 0; k < parts; ++k) {
            double g = static_cast<double>(k) / parts, h = static_cast<double>(k + 1) / parts;
            const double fg = f(g);
            double t = g;
            if (fg != 0.0) {
                // Zero counts as positive, so a part rising from below to end exactly on the value
                // has a sign change. One coming down to it from above has none, and the next part
                // finds it as its own start.
                if (negative(fg) == negative(f(h)))
                    continue;
                // The signs at g and h stay different throughout, so the crossing remains between
                // them. With value 10 and a line from y 4 to y 16 the ends give -6 and 6, and the
                // halving closes in on t = 0.5.
                for (int step = 0; step < kBisections; ++step) {
                    const double m = (g + h) / 2;
                    if (negative(f(m)) != negative(f(g)))
                        h = m;
                    else
                        g = m;
                }
                t = (g + h) / 2;
            }
            Point p = point_on_segment(path, i, t);
            (horizontal ? p.y : p.x) = value;
            const double d2 = dist2(p, near);
            if (!best || d2 < best_d2) {
                best = PathPosition{p, i, t};
                best_d2 = d2;
            }
        }
    }
    return best;
}

std::optional<ScenePath> straighten_section(const CutPathEntry& entry, const PathPosition& a, const PathPosition& b,
                                            bool replace_from_a)
{
    const ScenePath& path = entry.path;
    // The squared distance of 1e-12 means points closer than 1e-6, between which there is no
    // useful line.
    if (dist2(a.point, b.point) < 1e-12 || path.segments.empty() || !on_path(path, a) || !on_path(path, b))
        return std::nullopt;
    // The kept part is the way that is not replaced: to replace a to b, the new path runs from b
    // forward to a and then straight back to b. Its start therefore moves to s.point.
    const PathPosition& s = replace_from_a ? b : a;
    const PathPosition& e = replace_from_a ? a : b;
    ScenePath out{path_between(path, s.segment, s.t, e.segment, e.t), s.point};
    if (!out.segments.empty()) {
        // The last kept segment is ended on the stored point, since a snapped position can lie
        // slightly off the curve; the straight line then begins exactly there.
        PathSegment& last = out.segments.back();
        if (last.is_line())
            last = PathSegment::line(e.point);
        else
            last = PathSegment::cubic(last.as_cubic().control1, last.as_cubic().control2, e.point);
    }
    out.segments.push_back(PathSegment::line(s.point));
    return out;
}

} // namespace tracer
