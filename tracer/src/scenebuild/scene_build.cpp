// Scene building. Shapes reuse the chains that the trace pipeline fitted once,
// so a rebuild after a mask or mode change only copies and reverses paths, for
// blocks of regions side by side.
//
// Seamless shapes are stacked: every region fills its whole outer ring and the
// regions inside its holes are drawn on top (the sort by outer area guarantees
// that), which leaves no hairline between neighbours. A hole must stay open
// only when something removed lies inside it; a flood over the neighbour graph
// that never enters the region itself finds that out.
#include "tracer/scene_build.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <numeric>
#include <optional>
#include <span>

#include "fit/fit_internal.h"
#include "invariant.h"
#include "left_out.h"
#include "tracer/fit.h"
#include "tracer/flatten.h"
#include "tracer/parallel_for.h"
#include "tracer/polygon.h"

namespace tracer {
namespace {

using scenebuild::require;
using namespace fitmath;

bool is_removed(std::span<const std::uint8_t> mask, std::size_t region)
{
    return region < mask.size() && mask[region] != 0;
}

bool anything_removed(std::span<const std::uint8_t> mask)
{
    return std::any_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b != 0; });
}

// Regions seen by one flood, marked with the flood's own number so that the
// marks need no clearing between floods.
struct FloodMarks {
    std::vector<std::uint32_t> seen;
    std::uint32_t flood = 0;
    std::vector<std::uint32_t> stack;
};

// Whether a removed region lies inside `hole` of region `self`.
bool hole_shows_removed(const TraceResult& result, std::span<const std::uint8_t> mask, std::uint32_t self,
                        const Ring& hole, FloodMarks& marks)
{
    const std::size_t region_count = result.region_rings.size();
    if (marks.seen.size() != region_count || marks.flood == UINT32_MAX) {
        marks.seen.assign(region_count, 0);
        marks.flood = 0;
    }
    const std::uint32_t flood = ++marks.flood;
    std::vector<std::uint32_t>& stack = marks.stack;
    stack.clear();
    const auto visit = [&](std::int64_t region) {
        if (region < 0 || region == self)
            return;
        require(static_cast<std::size_t>(region) < region_count, "region id beyond the region count");
        if (marks.seen[region] != flood) {
            marks.seen[region] = flood;
            stack.push_back(static_cast<std::uint32_t>(region));
        }
    };
    for (const EdgeRef& ref : hole.refs) {
        require(ref.edge < result.edges.size(), "ring refers to a chain beyond the edge list");
        const BoundaryEdge& edge = result.edges[ref.edge];
        visit(edge.left == static_cast<std::int32_t>(self) ? edge.right : edge.left);
    }
    while (!stack.empty()) {
        const std::uint32_t region = stack.back();
        stack.pop_back();
        if (is_removed(mask, region))
            return true;
        if (region < result.neighbours.size())
            for (std::uint32_t next : result.neighbours[region])
                visit(next);
    }
    return false;
}

// The seam underlay strokes every shape in its own colour, half the stroke's
// width out past the shape's edge. Beside another shape that half lies under
// the neighbour's fill; beside a left-out region nothing covers it, and the
// shape was drawn half the width too large there: a stroke 2 px wide on a
// transparent ground came out 3 px wide. So a chain between a kept region and
// a left-out one is drawn half the width inside the kept region, and with the
// underlay the shape ends where it was traced.
constexpr double kSeamStrokeWidth = 1.0;
// The most a corner point moves, in units of the shift: the corners of a
// spike would go far along their bisector. The underlay's mitre reaches as
// far, so a moved corner is drawn where it was traced.
constexpr double kMiterLimit = kSeamMiterLimit;

// Where a corner point goes, per unit of the shift, when the sides meeting
// there (unit normals `a` and `b`) are each moved along their normal.
Point mitre(Point a, Point b)
{
    const double across = 1.0 + dot(a, b);
    Point m = across > 1e-9 ? (1.0 / across) * (a + b) : a;
    if (const double l = length(m); l > kMiterLimit)
        m = (kMiterLimit / l) * m;
    return m;
}

// The first of `candidates` that is not a point, as a unit vector.
std::optional<Point> direction(std::initializer_list<Point> candidates)
{
    for (const Point& d : candidates)
        if (const double l = length(d); l > 1e-9)
            return (1.0 / l) * d;
    return std::nullopt;
}

// The cubic `c` from `from`, moved `by` to the right of its direction, has
// its ends at `moved_from` and `moved.end` and keeps its end directions: its
// arms scaled as its chord is keep an arc of a circle, but a curve that
// bends unevenly (the flank of an ellipse between its ends) moved in its
// middle by as little as half the shift. The arms are fitted instead to the
// curve's points each moved `by` along its own normal, where that lies
// nearer them than the scaled arms do.
constexpr int kOffsetSamples = 16;
constexpr double kOffsetLeastRadius = 2.0; // in shifts

void offset_arms(Point from, const CubicSegment& c, Point moved_from, double by, CubicSegment& moved)
{
    const std::optional<Point> d0 = direction({c.control1 - from, c.control2 - from, c.end - from});
    const std::optional<Point> d3 = direction({c.end - c.control2, c.end - c.control1, c.end - from});
    if (!d0 || !d3)
        return;
    const auto at = [](Point p0, Point p1, Point p2, Point p3, double t) {
        const double u = 1.0 - t;
        return (u * u * u) * p0 + (3.0 * u * u * t) * p1 + (3.0 * u * t * t) * p2 + (t * t * t) * p3;
    };
    std::array<Point, kOffsetSamples> target{};
    for (int k = 0; k < kOffsetSamples; ++k) {
        const double t = double(k + 1) / double(kOffsetSamples + 1), u = 1.0 - t;
        const Point tangent = (3.0 * u * u) * (c.control1 - from) + (6.0 * u * t) * (c.control2 - c.control1) +
                              (3.0 * t * t) * (c.end - c.control2);
        const std::optional<Point> d = direction({tangent});
        if (!d)
            return;
        // Within a turn tighter than twice the shift (a spike's tip) the
        // moved points cross over: the scaled arms stand.
        const Point bend = (6.0 * u) * (c.control2 - 2.0 * c.control1 + from) + (6.0 * t) * (c.end - 2.0 * c.control2 + c.control1);
        const double speed = length(tangent);
        if (std::abs(by * cross(tangent, bend)) * kOffsetLeastRadius > speed * speed * speed)
            return;
        target[std::size_t(k)] = at(from, c.control1, c.control2, c.end, t) + by * Point{-d->y, d->x};
    }
    const auto miss = [&](const CubicSegment& m) {
        double sum = 0.0;
        for (int k = 0; k < kOffsetSamples; ++k) {
            const Point e = at(moved_from, m.control1, m.control2, m.end, double(k + 1) / double(kOffsetSamples + 1)) -
                            target[std::size_t(k)];
            sum += dot(e, e);
        }
        return sum;
    };
    // The curve is linear in the two arm lengths: least squares on them.
    double aa = 0.0, ab = 0.0, bb = 0.0, ar = 0.0, br = 0.0;
    for (int k = 0; k < kOffsetSamples; ++k) {
        const double t = double(k + 1) / double(kOffsetSamples + 1), u = 1.0 - t;
        const Point a = (3.0 * u * u * t) * *d0, b = (-3.0 * u * t * t) * *d3;
        const Point r = target[std::size_t(k)] - at(moved_from, moved_from, moved.end, moved.end, t);
        aa += dot(a, a), ab += dot(a, b), bb += dot(b, b), ar += dot(a, r), br += dot(b, r);
    }
    const double det = aa * bb - ab * ab;
    if (!(det > 1e-12 * aa * bb))
        return;
    const double alpha = (ar * bb - br * ab) / det, beta = (br * aa - ar * ab) / det;
    if (!(alpha > 0.0) || !(beta > 0.0))
        return;
    const CubicSegment fitted{moved_from + alpha * *d0, moved.end - beta * *d3, moved.end};
    if (miss(fitted) < miss(moved))
        moved = fitted;
}

// `path` moved by `by` to the right of its direction (y down: walking east,
// toward the row below); `by` below 0 moves it to the left. Each point where
// segments meet goes along the bisector of their normals, as far as keeps it
// `by` from both; a cubic keeps its end directions, its arms scaled as its
// chord is, so an arc moved inward stays an arc of the smaller radius, or
// with `fit_arms` its arms fitted to the moved curve (see offset_arms).
// `by_at`, where given, is how far each point where segments meet moves
// instead (one more than the segments), as a run under a later shape goes
// less deep where that shape narrows.
ScenePath shifted_path(const ScenePath& path, double by, bool closed, bool fit_arms = false,
                       std::span<const double> by_at = {})
{
    const std::size_t n = path.segments.size();
    if (n == 0)
        return path;
    std::vector<Point> from(n);
    std::vector<std::optional<Point>> out_dir(n), in_dir(n);
    Point at = path.start;
    for (std::size_t i = 0; i < n; ++i) {
        const PathSegment& s = path.segments[i];
        from[i] = at;
        const Point to = s.end();
        if (s.is_cubic()) {
            const CubicSegment& c = s.as_cubic();
            out_dir[i] = direction({c.control1 - at, c.control2 - at, to - at});
            in_dir[i] = direction({to - c.control2, to - c.control1, to - at});
        } else {
            out_dir[i] = in_dir[i] = direction({to - at});
        }
        at = to;
    }
    std::vector<std::size_t> folds;
    // A segment shorter than a pixel that turns back against the segments on
    // both sides of it is a fold of the fit at a tip, no side of the shape:
    // the corners at its ends went along the bisector of two opposite normals,
    // off the shape and back along the side by the whole mitre limit, and the
    // side beside the ground was left where it was traced, its underlay
    // drawing the outline of a star's arm half a pixel too wide toward the
    // tip. Its ends move with the sides it lies between.
    if (fit_arms)
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const Point chord = path.segments[i].end() - from[i];
            if (dot(chord, chord) >= 1.0 || !in_dir[i] || !in_dir[i - 1] || !out_dir[i + 1])
                continue;
            if (dot(*out_dir[i], *in_dir[i - 1]) < 0.0 && dot(*in_dir[i], *out_dir[i + 1]) < 0.0)
                folds.push_back(i);
        }
    for (const std::size_t i : folds)
        out_dir[i] = in_dir[i] = std::nullopt;
    const auto normal = [](Point d) { return Point{-d.y, d.x}; };
    // How far point `k` (the start of segment k; n is the path's end) moves.
    const auto shift_at = [&](std::size_t k) {
        std::optional<Point> before = k > 0 ? in_dir[k - 1] : (closed ? in_dir[n - 1] : std::nullopt);
        std::optional<Point> after = k < n ? out_dir[k] : (closed ? out_dir[0] : std::nullopt);
        // A segment that is a point takes its neighbours' directions.
        for (std::size_t j = k; !before && j-- > 0;)
            before = in_dir[j];
        for (std::size_t j = k; !after && j < n; ++j)
            after = out_dir[j];
        if (!before)
            before = after;
        if (!after)
            after = before;
        if (!before)
            return Point{0.0, 0.0};
        return (by_at.size() > k ? by_at[k] : by) * mitre(normal(*before), normal(*after));
    };
    ScenePath out;
    out.start = path.start + shift_at(0);
    out.segments.reserve(n);
    Point moved_from = out.start;
    for (std::size_t i = 0; i < n; ++i) {
        const PathSegment& s = path.segments[i];
        const Point to = s.end() + shift_at(i + 1);
        if (s.is_cubic()) {
            const CubicSegment& c = s.as_cubic();
            const Point chord = s.end() - from[i];
            const double chord_sq = dot(chord, chord);
            const double scale =
                chord_sq > 1e-12 ? std::clamp(dot(to - moved_from, chord) / chord_sq, 0.0, 2.0) : 1.0;
            CubicSegment moved{moved_from + scale * (c.control1 - from[i]), to + scale * (c.control2 - s.end()), to};
            if (fit_arms && by_at.empty())
                offset_arms(from[i], c, moved_from, by, moved);
            out.segments.push_back(PathSegment::cubic(moved.control1, moved.control2, moved.end));
        } else {
            out.segments.push_back(PathSegment::line(to));
        }
        moved_from = to;
    }
    return out;
}

// The chains of a seamless scene moved off the left-out regions beside them
// (see kSeamStrokeWidth); empty where a chain stays as fitted.
std::vector<std::optional<ScenePath>> seam_shifted_chains(const TraceResult& result,
                                                          std::span<const std::uint8_t> removal_mask)
{
    std::vector<std::optional<ScenePath>> shifted(result.edges.size());
    const auto kept = [&](std::int32_t region) { return region >= 0 && !is_removed(removal_mask, std::size_t(region)); };
    const auto left_out = [&](std::int32_t region) { return region >= 0 && is_removed(removal_mask, std::size_t(region)); };
    for (std::size_t e = 0; e < result.edges.size(); ++e) {
        const BoundaryEdge& edge = result.edges[e];
        const double half = kSeamStrokeWidth / 2.0;
        if (kept(edge.left) && left_out(edge.right))
            shifted[e] = shifted_path(edge.path, -half, edge.closed, true);
        else if (kept(edge.right) && left_out(edge.left))
            shifted[e] = shifted_path(edge.path, half, edge.closed, true);
    }
    return shifted;
}

// Moves the first or the last point of `path` to `to`, and the control point
// beside it with it, so the curve leaves or arrives as it did.
void move_start(ScenePath& path, Point to)
{
    const Point by = to - path.start;
    path.start = to;
    if (!path.segments.empty() && path.segments[0].is_cubic()) {
        const CubicSegment& c = path.segments[0].as_cubic();
        path.segments[0] = PathSegment::cubic(c.control1 + by, c.control2, c.end);
    }
}

void move_end(ScenePath& path, Point to)
{
    if (path.segments.empty()) {
        path.start = to;
        return;
    }
    PathSegment& last = path.segments.back();
    if (last.is_cubic()) {
        const CubicSegment& c = last.as_cubic();
        last = PathSegment::cubic(c.control1, c.control2 + (to - c.end), to);
    } else {
        last = PathSegment::line(to);
    }
}

Point path_end(const ScenePath& path) { return path.segments.empty() ? path.start : path.segments.back().end(); }

// The direction `path` leaves its start in, if it goes anywhere.
std::optional<Point> start_direction(const ScenePath& path)
{
    Point from = path.start;
    for (const PathSegment& s : path.segments) {
        std::optional<Point> d = s.is_cubic() ? direction({s.as_cubic().control1 - from, s.as_cubic().control2 - from,
                                                           s.end() - from})
                                              : direction({s.end() - from});
        if (d)
            return d;
        from = s.end();
    }
    return std::nullopt;
}

// Where segment `i` of `path` starts.
Point segment_start(const ScenePath& path, std::size_t i)
{
    return i == 0 ? path.start : path.segments[i - 1].end();
}

// The direction `path` arrives at its end in, if it goes anywhere.
std::optional<Point> end_direction(const ScenePath& path)
{
    for (std::size_t i = path.segments.size(); i-- > 0;) {
        const Point from = segment_start(path, i);
        const PathSegment& s = path.segments[i];
        std::optional<Point> d = s.is_cubic() ? direction({s.end() - s.as_cubic().control2,
                                                           s.end() - s.as_cubic().control1, s.end() - from})
                                              : direction({s.end() - from});
        if (d)
            return d;
    }
    return std::nullopt;
}

// Whether `s`, starting at `from`, is a line along the pixel grid.
bool along_grid(const PathSegment& s, Point from)
{
    return s.is_line() && (s.end().x == from.x) != (s.end().y == from.y);
}

// Whether a step `step` long fits on a segment `length` long at one end of
// `path`: a step as long as the segment takes it whole, and a path of that
// one segment keeps half the stroke's width for a step at its other end.
bool room_for_step(const ScenePath& path, double length, double step)
{
    const double need = path.segments.size() > 1 ? step : step + kSeamStrokeWidth / 2.0;
    return length >= need - 1e-9;
}

// The longest step of `most` units down to one that has room on a segment
// `length` long at one end of `path`.
double longest_step(const ScenePath& path, double length, double unit, int most)
{
    for (int n = most; n > 1; --n)
        if (room_for_step(path, length, n * unit))
            return n * unit;
    return unit;
}

// Joins `a` to `b` at a point where one of them was moved by `shift` off a
// left-out region and the other was not, when both run along the pixel grid
// there. Where they turn, both go to where they cross. Where they run on in
// one line (one side of the corner beside the left-out ground, the other
// beside an ink), the unmoved side is shortened by the shift and a step
// across joins the two: the stroke round that step stays out of the left-out
// pixel, and the two shapes still meet. An edge placed off the grid by a
// rim's cover has ink in the pixel beside the corner, which the short line's
// stroke partly shows, and keeps it.
//
// `drawn_over` says the ink across the unmoved side is drawn before this
// shape, so this shape's stroke would cover that ink's own strip of stroke
// beside the ground: the step then goes three times the shift along the
// unmoved side where it can, which keeps the stroke round it out of the pixel
// of that strip (see step_round_corner). Returns whether the two were joined
// where they cross.
bool join_moved_to_unmoved(ScenePath& a, ScenePath& b, Point shift, bool a_moved, bool drawn_over)
{
    const double d = length(shift);
    if (d < 1e-12 || a.segments.empty() || b.segments.empty())
        return false;
    const Point before = segment_start(a, a.segments.size() - 1);
    if (!along_grid(a.segments.back(), before) || !along_grid(b.segments[0], b.start))
        return false;
    const std::optional<Point> da = end_direction(a), db = start_direction(b);
    if (!da || !db)
        return false;
    const Point pa = path_end(a), pb = b.start;
    const double turn = cross(*da, *db);
    if (std::abs(turn) > 1e-6) {
        const Point meet = pa + (cross(pb - pa, *db) / turn) * *da;
        if (length(meet - pa) <= kMiterLimit * d && length(meet - pb) <= kMiterLimit * d) {
            move_end(a, meet);
            move_start(b, meet);
            return true;
        }
        return false;
    }
    if (dot(*da, *db) < 0.0 || std::abs(dot(shift, *da)) > 1e-9 * (1.0 + d))
        return false;
    // In one line: the unmoved side's first or last segment is shortened by
    // the step's length, which needs a straight segment longer than that.
    // A step as long as the segment takes it whole.
    const double unmoved_length = a_moved ? length(b.segments[0].end() - pb) : length(pa - before);
    if (unmoved_length <= d + 1e-9)
        return false;
    const double step = drawn_over ? longest_step(a_moved ? b : a, unmoved_length, d, 3) : d;
    if (a_moved) {
        a.segments.push_back(PathSegment::line(pa + step * *db));
        b.start = pb + step * *db;
        if (length(b.segments[0].end() - b.start) < 1e-9)
            b.segments.erase(b.segments.begin());
    } else {
        a.segments.back() = PathSegment::line(pa - step * *da);
        if (length(pa - step * *da - before) < 1e-9)
            a.segments.pop_back();
        a.segments.push_back(PathSegment::line(pb - step * *da));
    }
    return false;
}

// Whether a left-out pixel lies diagonally across the corner where `a` ends
// and `b` starts, both running along the pixel grid's lines for at least the
// stroke's width and turning toward the region (on the left of the walk).
bool corner_beside_left_out(const TraceResult& result, std::span<const std::uint8_t> removal_mask,
                            const ScenePath& a, const ScenePath& b)
{
    if (a.segments.empty() || b.segments.empty() || !a.segments.back().is_line() || !b.segments[0].is_line())
        return false;
    const Point p = path_end(a);
    const Point before = segment_start(a, a.segments.size() - 1);
    const Point da = p - before, db = b.segments[0].end() - p;
    const double half = kSeamStrokeWidth / 2.0;
    if (p.x != std::floor(p.x) || p.y != std::floor(p.y) || (da.x != 0.0) == (da.y != 0.0) ||
        (db.x != 0.0) == (db.y != 0.0) || length(da) < 2.0 * half - 1e-9 || length(db) < 2.0 * half - 1e-9)
        return false;
    const Point ua = (1.0 / length(da)) * da, ub = (1.0 / length(db)) * db;
    // The region lies on the left: (d.y, -d.x) with y down.
    const Point inward_a{ua.y, -ua.x}, inward_b{ub.y, -ub.x};
    if (dot(ub, inward_a) < 0.5)
        return false;
    const Point out = -1.0 * (inward_a + inward_b);
    const double x = p.x + 0.5 * out.x, y = p.y + 0.5 * out.y;
    if (x < 0.0 || y < 0.0 || x >= double(result.width) || y >= double(result.height))
        return false;
    const std::size_t at = std::size_t(y) * std::size_t(result.width) + std::size_t(x);
    return at < result.labels.size() && is_removed(removal_mask, result.labels[at]);
}

// Whether `a` ends and `b` starts with lines along the pixel grid, with room
// for a step of half the stroke's width, that turn toward the region (on the
// left of the walk).
bool turns_inward_on_grid(const ScenePath& a, const ScenePath& b)
{
    if (a.segments.empty() || b.segments.empty() || !a.segments.back().is_line() || !b.segments[0].is_line())
        return false;
    const Point p = path_end(a), before = segment_start(a, a.segments.size() - 1);
    if (length(b.start - p) > 1e-9 || !along_grid(a.segments.back(), before) || !along_grid(b.segments[0], b.start))
        return false;
    const Point da = p - before, db = b.segments[0].end() - p;
    if (!room_for_step(a, length(da), kSeamStrokeWidth / 2.0) || !room_for_step(b, length(db), kSeamStrokeWidth / 2.0))
        return false;
    const Point ua = (1.0 / length(da)) * da, ub = (1.0 / length(db)) * db;
    return dot(ub, Point{ua.y, -ua.x}) > 0.5;
}

// `a` stops half the stroke's width before the corner, steps inward and runs
// to where `b`, starting as far past the corner, now begins. On a side whose
// ink across is drawn before this shape (`far_a`, `far_b`) the step reaches
// further along it, `far_reach` halves of the stroke's width from the corner
// where it can: that ink's strip of stroke beside the ground lies there, and
// this shape's stroke, drawn over it, would take it. Three halves keep the
// stroke out of the whole pixel whose fill ends halfway across it: a renderer
// mixes a pixel by coverage, so a stroke under half a pixel's fill still
// shows through the other half.
void step_round_corner(ScenePath& a, ScenePath& b, bool far_a = false, bool far_b = false, int far_reach = 3)
{
    const double half = kSeamStrokeWidth / 2.0;
    if (a.segments.empty() || b.segments.empty())
        return;
    const Point p = path_end(a);
    const Point before = segment_start(a, a.segments.size() - 1);
    const double la = length(p - before), lb = length(b.segments[0].end() - p);
    if (la < half - 1e-9 || lb < half - 1e-9)
        return;
    const Point ua = (1.0 / la) * (p - before);
    const Point ub = (1.0 / lb) * (b.segments[0].end() - p);
    const double sa = far_a ? longest_step(a, la, half, far_reach) : half;
    const double sb = far_b ? longest_step(b, lb, half, far_reach) : half;
    a.segments.back() = PathSegment::line(p - sa * ua);
    if (length(p - sa * ua - before) < 1e-9)
        a.segments.pop_back();
    const Point across_a = p - sa * ua + half * ub, inner = p - half * ua + half * ub, down_b = p - half * ua + sb * ub;
    if (sa > half)
        a.segments.push_back(PathSegment::line(across_a));
    if (sb > half) {
        if (sa > half)
            a.segments.push_back(PathSegment::line(inner));
        a.segments.push_back(PathSegment::line(down_b));
    }
    if (sa == half && sb == half)
        a.segments.push_back(PathSegment::line(inner));
    b.start = p + sb * ub;
    if (length(b.segments[0].end() - b.start) < 1e-9)
        b.segments.erase(b.segments.begin());
}

// A shape's place in the drawing order: largest outer ring first, equal ones
// in region order.
double drawing_key(const Ring& outer) { return std::abs(outer.area); }

// Whether region `n`'s shape is drawn before region `self`'s (see drawing_key).
bool drawn_before(std::span<const double> order_keys, std::int64_t n, std::uint32_t self)
{
    if (n < 0 || std::size_t(n) >= order_keys.size() || self >= order_keys.size())
        return false;
    return order_keys[std::size_t(n)] > order_keys[self] ||
           (order_keys[std::size_t(n)] == order_keys[self] && std::uint32_t(n) < self);
}

// Where two kept shapes meet side by side, the later one's fill paints the
// pixel row they share over the earlier one's with its anti-aliased edge, so
// that row shows the earlier shape only at about the square of its cover and
// the ground comes through as a faint seam. The earlier shape therefore runs
// under the later one along their shared chains, as far as the later shape
// is surely thick enough to cover it: a pixel for a broad shape, less for a
// thin line, which must not let the earlier colour through on its far side.
constexpr double kUnderlayDepth = 1.0;

// The seam pixel shows the two colours' strokes where the fills leave it
// bare, so its fault grows with how far apart the colours are; between near
// colours, as a photo's neighbours mostly are, a run would only add to the
// written scene. Summed over the three channels. But a shape that holds the
// pair in one of its holes is drawn before them without that hole, and its
// fill paints over their strokes: there the seam shows the holder's colour,
// and the fault grows with how far the earlier shape's colour is from it.
constexpr int kUnderlayColourGap = 48;

int colour_gap(const TraceResult& result, std::int32_t a, std::int32_t b)
{
    if (std::size_t(a) >= result.region_colours.size() || std::size_t(b) >= result.region_colours.size())
        return 0;
    const RgbColour& p = result.region_colours[std::size_t(a)];
    const RgbColour& q = result.region_colours[std::size_t(b)];
    return std::abs(int(p.red) - int(q.red)) + std::abs(int(p.green) - int(q.green)) +
           std::abs(int(p.blue) - int(q.blue));
}

// Per region, the drawn shape that holds it in one of its holes, the one
// drawn last if two do; -1 for none. A region walled in by others in the
// same hole, not touching the holder, lies in that holder's hole too.
std::vector<std::int32_t> hole_holders(const TraceResult& result, std::span<const double> order_keys,
                                       std::span<const std::uint8_t> removal_mask)
{
    std::vector<std::int32_t> holder(result.region_rings.size(), -1);
    for (std::size_t p = 0; p < result.region_rings.size(); ++p) {
        if (p >= order_keys.size() || order_keys[p] < 0.0 || is_removed(removal_mask, p))
            continue;
        for (const Ring& hole : result.region_rings[p].others)
            for (const EdgeRef& ref : hole.refs) {
                const BoundaryEdge& edge = result.edges[ref.edge];
                const std::int32_t inside = edge.left == std::int32_t(p) ? edge.right : edge.left;
                if (inside < 0 || std::size_t(inside) >= holder.size() || inside == std::int32_t(p))
                    continue;
                std::int32_t& h = holder[std::size_t(inside)];
                if (h < 0 || drawn_before(order_keys, h, std::uint32_t(p)))
                    h = std::int32_t(p);
            }
    }
    std::vector<std::uint32_t> queue;
    for (std::size_t r = 0; r < holder.size(); ++r)
        if (holder[r] >= 0)
            queue.push_back(std::uint32_t(r));
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const std::uint32_t r = queue[at];
        const std::optional<Ring>& outer = result.region_rings[r].outer;
        if (!outer)
            continue;
        for (const EdgeRef& ref : outer->refs) {
            const BoundaryEdge& edge = result.edges[ref.edge];
            const std::int32_t across = edge.left == std::int32_t(r) ? edge.right : edge.left;
            // Across the outer ring lies the holder itself or a region beside this one in its hole.
            if (across < 0 || std::size_t(across) >= holder.size() || across == holder[r] ||
                holder[std::size_t(across)] >= 0)
                continue;
            holder[std::size_t(across)] = holder[r];
            queue.push_back(std::uint32_t(across));
        }
    }
    return holder;
}

// Whether a chain runs along pixel sides only, where the fills on either
// side meet at a pixel's edge and leave no seam to cover.
bool on_pixel_sides(const ScenePath& path)
{
    const auto whole = [](Point p) {
        return std::abs(p.x - std::round(p.x)) < 1e-9 && std::abs(p.y - std::round(p.y)) < 1e-9;
    };
    Point at = path.start;
    if (!whole(at))
        return false;
    for (const PathSegment& segment : path.segments) {
        const Point end = segment.end();
        if (!segment.is_line() || !whole(end) || (end.x != at.x && end.y != at.y))
            return false;
        at = end;
    }
    return true;
}

// Twice a region's pixels over the pixel sides on its boundary: about the
// width of a strip, a lower bound for a blob.
std::vector<double> region_widths(const TraceResult& result)
{
    const std::size_t regions = result.region_rings.size();
    const std::size_t w = result.width, h = result.height;
    if (result.labels.size() < w * h)
        return std::vector<double>(regions, 0.0);
    // Bands of rows, each counting on its own: the counts are whole, so the
    // sums are the same however the rows are split. No more bands than keep
    // their counts well below the picture's size.
    const std::size_t bands = std::clamp<std::size_t>(
        std::min({std::size_t(8), h / 64, w * h / std::max<std::size_t>(16 * regions, 1)}), 1, 8);
    std::vector<std::vector<std::uint64_t>> band_pixels(bands), band_sides(bands);
    parallel_for(bands, w * h, [&](std::size_t band) {
        std::vector<std::uint64_t>& pixels = band_pixels[band];
        std::vector<std::uint64_t>& sides = band_sides[band];
        pixels.assign(regions, 0);
        sides.assign(regions, 0);
        // A row's run of one region at a time: a count bumped at every pixel
        // waited on its own last store, and a run has sides across the row
        // at its ends only.
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const std::uint32_t* row = result.labels.data() + y * w;
            for (std::size_t x = 0; x < w;) {
                const std::uint32_t r = row[x];
                std::size_t end = x + 1;
                while (end < w && row[end] == r)
                    ++end;
                if (r >= regions) {
                    x = end;
                    continue;
                }
                const std::uint64_t run = end - x;
                pixels[r] += run;
                if (x == 0)
                    ++sides[r];
                if (y == 0)
                    sides[r] += run;
                ++sides[r]; // the picture's side, or the next run's region
                if (end < w && row[end] < regions)
                    ++sides[row[end]];
                if (y + 1 == h) {
                    sides[r] += run;
                } else {
                    const std::uint32_t* below = row + w;
                    for (std::size_t q = x; q < end; ++q)
                        if (const std::uint32_t other = below[q]; other != r) {
                            ++sides[r];
                            if (other < regions)
                                ++sides[other];
                        }
                }
                x = end;
            }
        }
    });
    std::vector<std::uint64_t> pixels(regions, 0), sides(regions, 0);
    for (std::size_t band = 0; band < bands; ++band)
        for (std::size_t r = 0; r < regions; ++r) {
            pixels[r] += band_pixels[band][r];
            sides[r] += band_sides[band][r];
        }
    std::vector<double> width(regions, 0.0);
    for (std::size_t r = 0; r < regions; ++r)
        if (sides[r] > 0)
            width[r] = 2.0 * double(pixels[r]) / double(sides[r]);
    return width;
}

// The chains along which the shape drawn earlier runs under the later one,
// each moved into the later region for the earlier region's ring alone
// (`owner`, -1 for a chain not moved so); and per such chain whether every
// other region at its start (bit 0) and at its end (bit 1) is drawn after
// its owner, so that the ring may cut across the corner there. Where a chain
// ends at a corner with a left-out region, the run stops short of the later
// shape's side beside it, and the ring steps from there back to the traced
// chain and along it to the corner: `feet` holds that part of the chain at
// its start and end, in the chain's direction.
struct Underlay {
    std::vector<std::int64_t> owner;
    std::vector<std::uint8_t> open_ends;
    std::vector<std::array<std::optional<ScenePath>, 2>> feet;
};

// How far short of a later shape's side beside a left-out region a run under
// it stops.
constexpr double kRunStopShort = 1.0;

// The key of a chain's end point, shared by the chains meeting there.
std::pair<long long, long long> corner_key(Point p)
{
    return {std::llround(p.x * 1024.0), std::llround(p.y * 1024.0)};
}

// One chain's end at a corner: the chain and whether it is its end (1) or its
// start (0).
struct ChainEnd {
    std::size_t edge;
    int end;
};

// Across the later shape alone the run stops a pixel short of the first
// left-out pixel, out of the pixel where that shape's moved side ends its
// fill. Half a pixel more for the seam stroke and half for the labels'
// distance from the fitted sides let a run go a quarter of a pixel under a
// ring 2 to 3 px wide, whose underlay then showed through the seam pixels
// beside the earlier fill, a shade too dark. Where another ink lies between
// the later shape and the ground those margins stay: a run under a one-pixel
// row between a half-transparent fill and its outline put the fill's colour
// where the outline showed through that row. So do they along pixel sides,
// which leave no seam pixel to show through: a sprite's runs a pixel short
// of the ground came out past the later shape's fill where its side beside
// a third ink is moved in near the ground, in that shape's corner pixels.
constexpr double kRunClear = 1.0;
constexpr double kRunClearPastAnother = kSeamStrokeWidth / 2.0 + kRunStopShort + 0.5;

// How deep a run along `path` may go under the later shape on its right
// (`side` 1) or left (-1) before a left-out region across that shape, along
// each of its segments: the later shape ends half the seam stroke inside its
// traced side there, and the run stops short of the pixels it only partly
// covers, `clear` short of them across the later shape alone. Looked up in
// the labelled pixels from points along the chain, but for its ends at a
// corner with a left-out region, where the run stops on the side beside it.
std::vector<double> rooms_before_left_out(const TraceResult& result, std::span<const std::uint8_t> removal_mask,
                                          const ScenePath& path, double side, bool skip_start, bool skip_end,
                                          std::int32_t later, double clear)
{
    constexpr double kEndZone = 2.5;
    std::vector<Polyline> pieces;
    pieces.reserve(path.segments.size());
    double total = 0.0;
    for (std::size_t s = 0; s < path.segments.size(); ++s) {
        pieces.push_back(flatten_path(ScenePath{{path.segments[s]}, segment_start(path, s)}, 0.05));
        for (std::size_t i = 1; i < pieces.back().size(); ++i)
            total += length(pieces.back()[i] - pieces.back()[i - 1]);
    }
    std::vector<double> rooms(path.segments.size(), kUnderlayDepth);
    double walked = 0.0;
    const std::size_t w = result.width, h = result.height;
    // How far the first left-out pixel from `p` out along `ray` (a unit
    // vector) lies, less the margin it needs (see kRunClear); none where it
    // lies further than `most` with that margin.
    const auto left_out_along = [&](Point p, Point ray, double most) -> std::optional<double> {
        bool past_another = false;
        for (double off = 0.25; off <= most + kRunClearPastAnother - clear; off += 0.25) {
            const Point q = p + off * ray;
            if (q.x < 0.0 || q.y < 0.0 || q.x >= double(w) || q.y >= double(h))
                return std::nullopt;
            const std::size_t at = std::size_t(q.y) * w + std::size_t(q.x);
            if (at >= result.labels.size())
                return std::nullopt;
            if (is_removed(removal_mask, result.labels[at]))
                return off - (past_another ? kRunClearPastAnother : clear);
            // The chain's own pixels may lie half a pixel either side of it.
            past_another = past_another || (off > 0.5 && std::int64_t(result.labels[at]) != later);
            if (off > most && !past_another)
                return std::nullopt;
        }
        return std::nullopt;
    };
    std::optional<Point> last_into;
    for (std::size_t s = 0; s < pieces.size(); ++s) {
        const Polyline& points = pieces[s];
        double& room = rooms[s];
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Point a = points[i - 1], b = points[i];
            const double len = length(b - a);
            if (len < 1e-12)
                continue;
            const Point d = (1.0 / len) * (b - a);
            const Point into = side * Point{-d.y, d.x};
            const bool skipped = (skip_start && walked < kEndZone) || (skip_end && total - walked < kEndZone);
            // Where the chain turns, its run's corner moves along the
            // bisector, further than the run's depth; a turn where two
            // segments meet bounds both.
            if (last_into && !skipped) {
                const Point m = mitre(*last_into, into);
                if (const double stretch = length(m); stretch > 1.0 + 1e-3)
                    if (const auto hit = left_out_along(a, (1.0 / stretch) * m, kUnderlayDepth * stretch + clear)) {
                        room = std::min(room, *hit / stretch);
                        if (i == 1 && s > 0)
                            rooms[s - 1] = std::min(rooms[s - 1], *hit / stretch);
                    }
            }
            last_into = into;
            for (double t = 0.0; t < len; t += 0.5) {
                const double at = walked + t;
                if ((skip_start && at < kEndZone) || (skip_end && total - at < kEndZone))
                    continue;
                if (const auto hit = left_out_along(a + t * d, into, kUnderlayDepth + clear))
                    room = std::min(room, *hit);
            }
            walked += len;
        }
    }
    return rooms;
}

// The run along `path` under the later shape on its right (`left_first`) or
// left, `depth` deep where nothing bounds it (`unbounded`: no left-out region
// in the picture), else no deeper than the room before a left-out region
// across the later shape; none where it would go under a tenth of a pixel
// deep all along. Where the room is less along part of the chain only (a
// ring that narrows where it runs off the picture, a corner of the ground
// beside a thin outline), the run goes less deep there alone: taken as deep
// as its shallowest part all along, a ring's inner seam was left by its run
// for most of its length, and the ring's underlay stroke showed through the
// seam pixels, a shade too dark. A chain along pixel sides, which shows no
// seam (`seam_shows` false), keeps the wider margin and its shallowest depth
// all along (see kRunClear).
std::optional<ScenePath> run_under(const TraceResult& result, std::span<const std::uint8_t> removal_mask,
                                   const ScenePath& path, std::int32_t later, double depth, bool left_first,
                                   bool unbounded, bool skip_start, bool skip_end, bool seam_shows)
{
    const double sign = left_first ? 1.0 : -1.0;
    std::vector<double> rooms;
    if (!unbounded)
        rooms = rooms_before_left_out(result, removal_mask, path, sign, skip_start, skip_end, later,
                                      seam_shows ? kRunClear : kRunClearPastAnother);
    const double least = std::accumulate(rooms.begin(), rooms.end(), depth,
                                         [](double a, double b) { return std::min(a, b); });
    if (least >= depth || rooms.size() < 2 || !seam_shows) {
        if (least < 0.1)
            return std::nullopt;
        // The left region lies on the left of the chain: the right is toward +.
        return shifted_path(path, sign * least, false);
    }
    std::vector<double> by_at(rooms.size() + 1);
    double most = 0.0;
    for (std::size_t k = 0; k < by_at.size(); ++k) {
        const double before = k > 0 ? rooms[k - 1] : depth, after = k < rooms.size() ? rooms[k] : depth;
        const double d = std::clamp(std::min({depth, before, after}), 0.0, depth);
        most = std::max(most, d);
        by_at[k] = sign * d;
    }
    if (most < 0.1)
        return std::nullopt;
    return shifted_path(path, sign * depth, false, false, by_at);
}

// `path` cut where it first crosses into the inner side of a line (`inner`),
// walking from its start (`end` 0) or its end (1) no further than `reach`:
// the part kept beyond the crossing and the part cut off toward that end,
// both in the path's own direction. None where the end itself lies inside or
// no crossing comes within the reach.
std::optional<std::pair<ScenePath, ScenePath>> cut_at_line(ScenePath path, int end, double reach,
                                                           const std::function<double(Point)>& inner)
{
    if (end == 0)
        path = reverse_path(path);
    if (path.segments.empty() || inner(path_end(path)) > 0.0)
        return std::nullopt;
    std::vector<PathSegment> cut_off; // in the reversed order
    double walked = 0.0;
    while (!path.segments.empty()) {
        const std::size_t i = path.segments.size() - 1;
        const Point from = segment_start(path, i);
        const PathSegment s = path.segments[i];
        if (inner(from) <= 0.0) {
            walked += length(s.end() - from);
            if (walked > reach)
                return std::nullopt;
            cut_off.push_back(s);
            path.segments.pop_back();
            continue;
        }
        Point at;
        if (s.is_line()) {
            const double a = inner(from), b = inner(s.end());
            at = from + (a / (a - b)) * (s.end() - from);
            path.segments.back() = PathSegment::line(at);
            cut_off.push_back(PathSegment::line(s.end()));
        } else {
            const CubicSegment& c = s.as_cubic();
            const auto lerp = [](Point p, Point q, double u) { return p + u * (q - p); };
            const auto split = [&](double u) {
                const Point q0 = lerp(from, c.control1, u), q1 = lerp(c.control1, c.control2, u),
                            q2 = lerp(c.control2, c.end, u), r0 = lerp(q0, q1, u), r1 = lerp(q1, q2, u);
                return std::array<Point, 6>{q0, r0, lerp(r0, r1, u), r1, q2, c.end};
            };
            double lo = 0.0, hi = 1.0; // inside at lo, outside at hi
            for (int k = 0; k < 40; ++k) {
                const double mid = 0.5 * (lo + hi);
                (inner(split(mid)[2]) > 0.0 ? lo : hi) = mid;
            }
            const std::array<Point, 6> parts = split(hi);
            at = parts[2];
            path.segments.back() = PathSegment::cubic(parts[0], parts[1], at);
            cut_off.push_back(PathSegment::cubic(parts[3], parts[4], parts[5]));
        }
        if (walked + length(s.end() - at) > reach)
            return std::nullopt;
        ScenePath off;
        off.start = at;
        off.segments = PathSegments(cut_off.rbegin(), cut_off.rend());
        if (end == 0)
            return std::pair{reverse_path(path), reverse_path(off)};
        return std::pair{std::move(path), std::move(off)};
    }
    return std::nullopt;
}

// A point `by` along `path` from its start (`end` 0) or its end (1), or its
// other end on a shorter path.
Point along_path(const ScenePath& path, int end, double by)
{
    Polyline q = flatten_path(path, 0.02);
    if (end == 1)
        std::reverse(q.begin(), q.end());
    for (std::size_t i = 1; i < q.size(); ++i) {
        const double len = length(q[i] - q[i - 1]);
        if (len >= by)
            return q[i - 1] + (by / len) * (q[i] - q[i - 1]);
        by -= len;
    }
    return q.empty() ? path.start : q.back();
}

// How the run along chain `e` (owned by `owner`, under `later`) ends at its
// start or end, at a corner with a left-out region: cut where it crosses a
// line short of the later shape's side there (moved off the left-out pixels),
// with the traced chain's part from that line to the corner, whose start is
// the foot the ring steps back to. Only where the corner joins the two
// shapes and one left-out region (chains `e`, later-to-removed and
// owner-to-removed), and the later shape's side keeps off that line. That
// side bounds the later shape's fill, so the run ends under it and the
// earlier shape's seam stroke reaches no nearer the left-out pixels than the
// later one's does.
std::optional<std::pair<ScenePath, ScenePath>> run_end_beside_left_out(
    const TraceResult& result, std::span<const std::uint8_t> removal_mask,
    const std::vector<std::optional<ScenePath>>& shifted, std::size_t e, int end, std::int32_t owner,
    std::int32_t later, std::span<const ChainEnd> at)
{
    if (at.size() != 3)
        return std::nullopt;
    const auto other = [&](const BoundaryEdge& edge, std::int32_t region) {
        return edge.left == region ? edge.right : edge.right == region ? edge.left : -2;
    };
    std::optional<ChainEnd> side; // the later shape's chain beside the left-out region
    std::int32_t removed = -2;
    bool owner_beside = false;
    for (const ChainEnd& c : at) {
        if (c.edge == e)
            continue;
        const BoundaryEdge& edge = result.edges[c.edge];
        const std::int32_t across_later = other(edge, later), across_owner = other(edge, owner);
        if (across_later >= 0 && is_removed(removal_mask, std::size_t(across_later)) && !side) {
            side = c;
            removed = across_later;
        } else if (across_owner >= 0 && is_removed(removal_mask, std::size_t(across_owner))) {
            owner_beside = owner_beside || removed == -2 || across_owner == removed;
            removed = removed == -2 ? across_owner : removed;
        }
    }
    if (!side || !owner_beside || side->edge >= shifted.size() || !shifted[side->edge] || !shifted[e])
        return std::nullopt;
    for (const ChainEnd& c : at)
        if (c.edge != e && c.edge != side->edge && other(result.edges[c.edge], owner) != removed)
            return std::nullopt;
    const ScenePath& traced = result.edges[e].path;
    const ScenePath& beside = *shifted[side->edge];
    if (traced.segments.empty() || beside.segments.empty())
        return std::nullopt;
    const Point corner = end == 0 ? traced.start : path_end(traced);
    const Point side_end = side->end == 0 ? beside.start : path_end(beside);
    // The run stops short of that side, out of the pixel its fill only
    // partly covers: the later fill drawn over a part of a pixel lets the
    // earlier one through in the rest. Sides along the pixel grid meet at a
    // corner the later shape steps round (see join_moved_to_unmoved), half a
    // pixel further along: the run stops at the pixel line past the step.
    const auto end_segment_on_grid = [](const ScenePath& path, int end) {
        const std::size_t i = end == 0 ? 0 : path.segments.size() - 1;
        return along_grid(path.segments[i], segment_start(path, i));
    };
    const double short_by = end_segment_on_grid(traced, end) && end_segment_on_grid(beside, side->end)
                                ? kRunStopShort + 0.5
                                : kRunStopShort;
    const double off = length(side_end - corner);
    if (off < 1e-9)
        return std::nullopt;
    const Point on = corner + ((off + short_by) / off) * (side_end - corner);
    // The line runs along the later shape's side over a few pixels, past the
    // small turns a side makes where it leaves an anti-aliased corner.
    constexpr double kSpan = 2.0, kReach = 5.0;
    const std::optional<Point> along = direction({along_path(beside, side->end, kSpan) - side_end});
    const std::optional<Point> into = direction({along_path(traced, end, kSpan) - corner});
    // Sides meeting at a sharp or a flat angle would cross far from the corner.
    if (!along || !into || std::abs(cross(*into, *along)) < 0.5)
        return std::nullopt;
    const double sign = cross(corner - on, *along) < 0.0 ? 1.0 : -1.0;
    const auto inner = [&](Point p) { return sign * cross(p - on, *along); };
    const auto foot = cut_at_line(traced, end, kReach, inner);
    auto run = cut_at_line(*shifted[e], end, kReach, inner);
    if (!foot || !run)
        return std::nullopt;
    // Beside the line between where the run and the chain now end, and a
    // pixel past them, the later shape's side keeps off the line, nearly as
    // far as it was moved.
    const Point stop = end == 0 ? run->first.start : path_end(run->first);
    const Point foot_at = end == 0 ? path_end(foot->second) : foot->second.start;
    const double t_stop = dot(stop - on, *along), t_foot = dot(foot_at - on, *along);
    const double from = std::min(t_stop, t_foot) - 1.0, to = std::max(t_stop, t_foot) + 1.0;
    Polyline edge = flatten_path(beside, 0.02);
    if (side->end == 1)
        std::reverse(edge.begin(), edge.end());
    double walked = 0.0;
    for (std::size_t i = 0; i < edge.size() && walked <= kReach; ++i) {
        walked += i > 0 ? length(edge[i] - edge[i - 1]) : 0.0;
        const double t = dot(edge[i] - on, *along);
        if (t >= from && t <= to && inner(edge[i]) > -(short_by - 0.25))
            return std::nullopt;
    }
    return std::pair{std::move(run->first), std::move(foot->second)};
}

// Whether `other`, beside the shade `shade`, is a shape across the soft
// edge from the side the shade stands for.
bool shade_across(const TraceResult& result, std::int32_t shade, std::int32_t other)
{
    if (shade < 0 || other < 0 || std::size_t(shade) >= result.edge_shade_sides.size() ||
        std::size_t(other) >= result.edge_shade_regions.size() || result.edge_shade_regions[std::size_t(shade)] == 0 ||
        result.edge_shade_regions[std::size_t(other)] != 0)
        return false;
    return result.region_colours[std::size_t(other)] != result.edge_shade_sides[std::size_t(shade)];
}

// How far the shade `shade` lies along the blend from the side it stands
// for to the shape `other` across: 0 at the side's colour, 1 at the shape's.
double blend_share(const TraceResult& result, std::int32_t shade, std::int32_t other)
{
    const RgbColour& a = result.edge_shade_sides[std::size_t(shade)];
    const RgbColour& q = result.region_colours[std::size_t(shade)];
    const RgbColour& b = result.region_colours[std::size_t(other)];
    const std::array<double, 3> span{double(b.red) - a.red, double(b.green) - a.green, double(b.blue) - a.blue};
    const std::array<double, 3> at{double(q.red) - a.red, double(q.green) - a.green, double(q.blue) - a.blue};
    const double n = span[0] * span[0] + span[1] * span[1] + span[2] * span[2];
    return n > 0.0 ? (at[0] * span[0] + at[1] * span[1] + at[2] * span[2]) / n : 0.0;
}

// `drawn_keys` are the order the shapes are drawn in: `order_keys` but for
// the scan's shades drawn over the shapes across them (`shade_over`), which
// the rings of all other shapes are built as if those were drawn in place.
void underlay_chains(const TraceResult& result, std::span<const double> order_keys,
                     std::span<const double> drawn_keys, std::span<const std::uint8_t> shade_over,
                     std::span<const std::uint8_t> removal_mask, std::vector<std::optional<ScenePath>>& shifted,
                     Underlay& underlay)
{
    std::vector<std::int64_t>& owner = underlay.owner;
    const std::vector<double> widths = region_widths(result);
    const std::vector<std::int32_t> holder = hole_holders(result, order_keys, removal_mask);
    const auto drawn = [&](std::int32_t region) {
        return region >= 0 && std::size_t(region) < order_keys.size() && order_keys[std::size_t(region)] >= 0.0 &&
               !is_removed(removal_mask, std::size_t(region));
    };
    // The chains round each chain end.
    std::map<std::pair<long long, long long>, std::vector<ChainEnd>> around;
    for (std::size_t e = 0; e < result.edges.size(); ++e) {
        const BoundaryEdge& edge = result.edges[e];
        around[corner_key(edge.path.start)].push_back({e, 0});
        around[corner_key(path_end(edge.path))].push_back({e, 1});
    }
    const auto left_out_at = [&](std::span<const ChainEnd> at) {
        return std::any_of(at.begin(), at.end(), [&](const ChainEnd& c) {
            const BoundaryEdge& edge = result.edges[c.edge];
            return (edge.left >= 0 && is_removed(removal_mask, std::size_t(edge.left))) ||
                   (edge.right >= 0 && is_removed(removal_mask, std::size_t(edge.right)));
        });
    };
    const bool removed_any = anything_removed(removal_mask);
    shifted.resize(result.edges.size());
    owner.assign(result.edges.size(), -1);
    for (std::size_t e = 0; e < result.edges.size(); ++e) {
        const BoundaryEdge& edge = result.edges[e];
        if (edge.closed || !drawn(edge.left) || !drawn(edge.right) || edge.left == edge.right)
            continue;
        const bool seam_shows = !on_pixel_sides(edge.path);
        if (colour_gap(result, edge.left, edge.right) < kUnderlayColourGap) {
            const std::int32_t earlier =
                drawn_before(order_keys, edge.left, std::uint32_t(edge.right)) ? edge.left : edge.right;
            const auto shows_under = [&](std::int32_t side) {
                const std::int32_t h = holder[std::size_t(side)];
                return h >= 0 && colour_gap(result, earlier, h) >= kUnderlayColourGap;
            };
            if (!seam_shows || (!shows_under(edge.left) && !shows_under(edge.right)))
                continue;
        }
        // The shade, drawn over the shape across it (see build_scene), has
        // its copy of their chain moved into the shape's rim. The shape's
        // outline lies on the ramp's middle and the shade, drawn on its
        // side of it only, carries that half's blend while the shape's half
        // was drawn flat: every shape came out grown by part of a pixel. On
        // a ramp even about its middle the shape's half lacks as much of its
        // colour as the shade's half holds, the shade's width times its
        // share `m` of the blend, and a rim in the shade's colour takes
        // 1 - m of it a pixel.
        for (const bool shade_left : {true, false}) {
            const std::int32_t shade = shade_left ? edge.left : edge.right;
            const std::int32_t across = shade_left ? edge.right : edge.left;
            if (!shade_across(result, shade, across))
                continue;
            const double m = std::clamp(blend_share(result, shade, across), 0.0, 0.5);
            const double rim = std::min({widths[std::size_t(shade)] * m / (1.0 - m),
                                         0.5 * widths[std::size_t(across)], kUnderlayDepth});
            if (rim >= 0.05) {
                // The left region lies on the left of the chain: the right is toward +.
                shifted[e] = shifted_path(edge.path, shade_left ? rim : -rim, false);
                owner[e] = shade;
            }
        }
        if (owner[e] >= 0)
            continue;
        const auto over = [&](std::int32_t r) {
            return std::size_t(r) < shade_over.size() && shade_over[std::size_t(r)] != 0;
        };
        // A shade drawn out of its place runs under nothing; a shape drawn
        // before where it is drawn may run under it.
        const bool over_left = over(edge.left), over_right = over(edge.right);
        if ((over_left || over_right) && (!seam_shows || (over_left && over_right)))
            continue;
        const bool left_first = drawn_before(over_left || over_right ? drawn_keys : order_keys, edge.left,
                                             std::uint32_t(edge.right));
        if (left_first ? over_left : over_right)
            continue;
        const std::int32_t later = left_first ? edge.right : edge.left;
        // A scan's soft-edge shade beside the shape it is no part of stands
        // for the ground it blends into, which shows through the seam: the
        // shape keeps its outline on the edge rather than run under it. The
        // side it was blended from runs under it as under any shape.
        const bool shade = std::size_t(later) < result.edge_shade_regions.size() &&
                           result.edge_shade_regions[std::size_t(later)] != 0;
        if (shade && (!seam_shows || shade_across(result, later, left_first ? edge.left : edge.right)))
            continue;
        const double depth = std::min(kUnderlayDepth, 0.5 * widths[std::size_t(later)]);
        std::optional<ScenePath> run =
            run_under(result, removal_mask, edge.path, later, depth, left_first, !removed_any,
                      left_out_at(around[corner_key(edge.path.start)]),
                      left_out_at(around[corner_key(path_end(edge.path))]), seam_shows);
        if (!run)
            continue;
        shifted[e] = std::move(run);
        owner[e] = left_first ? edge.left : edge.right;
    }
    underlay.open_ends.assign(result.edges.size(), 0);
    underlay.feet.assign(result.edges.size(), {});
    for (std::size_t e = 0; e < result.edges.size(); ++e) {
        if (owner[e] < 0)
            continue;
        const BoundaryEdge& edge = result.edges[e];
        const std::int32_t later = edge.left == owner[e] ? edge.right : edge.left;
        bool kept = true;
        for (int end = 0; end < 2 && kept; ++end) {
            const std::vector<ChainEnd>& at = around[corner_key(end == 0 ? edge.path.start : path_end(edge.path))];
            if (!left_out_at(at))
                continue;
            auto stop = run_end_beside_left_out(result, removal_mask, shifted, e, end, std::int32_t(owner[e]),
                                                later, at);
            if (!stop) {
                kept = false; // a run there could reach the left-out pixels
                break;
            }
            shifted[e] = std::move(stop->first);
            underlay.feet[e][std::size_t(end)] = std::move(stop->second);
        }
        if (!kept) {
            owner[e] = -1;
            shifted[e].reset();
            underlay.feet[e] = {};
            continue;
        }
        const auto keys_of = [&](std::int64_t r) {
            return std::size_t(r) < result.edge_shade_regions.size() && result.edge_shade_regions[std::size_t(r)]
                       ? drawn_keys
                       : order_keys;
        };
        const auto open = [&](Point p) {
            for (const ChainEnd& c : around[corner_key(p)])
                for (const std::int32_t r : {result.edges[c.edge].left, result.edges[c.edge].right})
                    if (r != owner[e] && (r < 0 || is_removed(removal_mask, std::size_t(r)) ||
                                          !drawn_before(keys_of(owner[e]), owner[e], std::uint32_t(r))))
                        return false;
            return true;
        };
        underlay.open_ends[e] = (open(edge.path.start) ? 1 : 0) | (open(path_end(edge.path)) ? 2 : 0);
    }
}

// ring_path, with the chains in `shifted` taken as moved. Where two moved
// chains meet they are joined where their moved sides cross, as a corner is
// moved. Where a moved chain meets an unmoved one (a second ink or the page's
// edge beside the left-out ground) they are joined where the moved side
// crosses the unmoved one: a short line back to the fitted corner would carry
// the underlay's round stroke half its width into the left-out pixel there.
//
// Where two inks and the left-out ground meet, the strip beside the ground
// is painted by the seam strokes alone, and the stroke drawn last wins it.
// So the shape drawn after the ink across from it (`order_keys`, see
// drawn_before) keeps its stroke out of that ink's strip, and each pixel
// there shows its own ink but for the corner a round join cannot reach.
std::optional<ScenePath> shifted_ring_path(const TraceResult& result, std::span<const EdgeRef> refs,
                                           const std::vector<std::optional<ScenePath>>& shifted,
                                           std::span<const std::uint8_t> removal_mask, std::uint32_t self,
                                           std::span<const double> order_keys, const Underlay& underlay)
{
    const std::span<const std::int64_t> owner = underlay.owner;
    const std::vector<BoundaryEdge>& edges = result.edges;
    if (shifted.empty())
        return ring_path(edges, refs);
    struct Piece {
        ScenePath path;
        Point start, end; // where the fitted chain starts and ends
        bool moved;
        bool under = false; // moved under the later shape across, not off a left-out one
        bool open_start = false, open_end = false; // see Underlay
        bool over = false; // the ink across is drawn before this shape
        std::optional<Point> via = std::nullopt; // a point the ring passes before this piece
        // A run that stops beside a left-out region: the traced chain from
        // the corner to its foot at its start, or from its foot to the corner
        // at its end (see Underlay), and the way the ring comes from the
        // piece before (`head`) or goes on to the next (`tail`) as it does
        // round the traced chain.
        std::optional<ScenePath> foot_start = std::nullopt, foot_end = std::nullopt;
        std::optional<ScenePath> head = std::nullopt, tail = std::nullopt;
        ScenePath traced = {};
    };
    std::vector<Piece> pieces;
    pieces.reserve(refs.size());
    for (const EdgeRef& ref : refs) {
        require(ref.edge < edges.size(), "ring refers to a chain beyond the edge list");
        const ScenePath& fitted = edges[ref.edge].path;
        const std::int64_t by = ref.edge < owner.size() ? owner[ref.edge] : -1;
        const bool moved = ref.edge < shifted.size() && shifted[ref.edge].has_value() && (by < 0 || by == self);
        const ScenePath& drawn = moved ? *shifted[ref.edge] : fitted;
        Piece piece{ref.forward ? drawn : reverse_path(drawn), fitted.start, path_end(fitted), moved};
        piece.under = moved && by >= 0;
        if (piece.under) {
            const std::uint8_t ends = underlay.open_ends[ref.edge];
            piece.open_start = (ends & (ref.forward ? 1 : 2)) != 0;
            piece.open_end = (ends & (ref.forward ? 2 : 1)) != 0;
            const auto& feet = underlay.feet[ref.edge];
            const auto walked = [&](const std::optional<ScenePath>& foot) {
                return foot && !ref.forward ? std::optional<ScenePath>(reverse_path(*foot)) : foot;
            };
            piece.foot_start = walked(feet[ref.forward ? 0 : 1]);
            piece.foot_end = walked(feet[ref.forward ? 1 : 0]);
            if (piece.foot_start || piece.foot_end)
                piece.traced = ref.forward ? fitted : reverse_path(fitted);
        }
        const BoundaryEdge& edge = edges[ref.edge];
        piece.over = drawn_before(order_keys, edge.left == std::int32_t(self) ? edge.right : edge.left, self);
        if (!ref.forward)
            std::swap(piece.start, piece.end);
        pieces.push_back(std::move(piece));
    }
    // An unmoved corner that turns toward the region and has a left-out pixel
    // diagonally across it: the ring steps round it half the stroke's width
    // off the corner point. Otherwise the stroke round the corner reaches into
    // that pixel, where no fill covers it; the two inks beside the corner
    // cover the step under their fills.
    std::vector<std::uint8_t> steps(pieces.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& a = pieces[i];
        Piece& b = pieces[(i + 1) % pieces.size()];
        any = any || a.moved;
        if (a.moved || b.moved || length(a.end - b.start) > 1e-9)
            continue;
        steps[i] = corner_beside_left_out(result, removal_mask, a.path, b.path) ? 1 : 0;
        any = any || steps[i];
    }
    if (!any)
        return ring_path(edges, refs);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (steps[i]) {
            Piece& a = pieces[i];
            Piece& b = pieces[(i + 1) % pieces.size()];
            step_round_corner(a.path, b.path, a.over, b.over);
        }
    // Each joint of two moved pieces that turns toward the region goes to the
    // mitre of their two shifts. One that turns away is a place where the
    // region touches itself across a corner (chains part only where three
    // regions meet or one touches itself), and the mitre would lie in the
    // pixel across the corner, which is another region's: the ring goes back
    // to the corner there.
    const auto join_traced = [](Piece& a, Piece& b) {
        if (a.moved != b.moved) {
            const Piece& unmoved = a.moved ? b : a;
            const bool crossed = join_moved_to_unmoved(
                a.path, b.path, a.moved ? path_end(a.path) - a.end : b.path.start - b.start, a.moved, unmoved.over);
            // Joined where they cross at a corner toward the region: the
            // other ink's corner pixel lies across the unmoved side, up to a
            // pixel and a half from the fitted corner.
            if (crossed && unmoved.over && turns_inward_on_grid(a.path, b.path))
                step_round_corner(a.path, b.path, !a.moved, a.moved, 2);
            return;
        }
        if (!a.moved)
            return;
        const Point sa = path_end(a.path) - a.end, sb = b.path.start - b.start;
        const double d = length(sa);
        if (d < 1e-12 || std::abs(length(sb) - d) > 1e-9)
            return;
        const Point ua = (1.0 / d) * sa, ub = (1.0 / d) * sb;
        const std::optional<Point> onward = start_direction(b.path);
        if (!onward || dot(*onward, ua) < -1e-9) {
            b.via = a.end;
            return;
        }
        const Point meet = a.end + d * mitre(ua, ub);
        move_end(a.path, meet);
        move_start(b.path, meet);
    };
    const auto join = [&join_traced](Piece& a, Piece& b) {
        if (length(a.end - b.start) > 1e-9)
            return;
        // A run stopping beside a left-out region: the traced chain is joined
        // to the piece across the corner as it would be without the run, and
        // the ring steps from the run's end to its foot and on round that join.
        if (a.foot_end || b.foot_start) {
            Piece& run = a.foot_end ? a : b;
            Piece traced = run;
            traced.path = run.traced;
            traced.moved = traced.under = false;
            const std::size_t before = traced.path.segments.size();
            if (a.foot_end) {
                const Point corner = path_end(traced.path);
                join_traced(traced, b);
                if (traced.path.segments.size() == before && path_end(traced.path) == corner) {
                    run.tail = run.foot_end; // along the chain to its corner
                    return;
                }
                // Along the pixel grid: straight to the chain's last point,
                // where the join left it, and any step the join added after.
                run.tail = ScenePath{{}, run.foot_end->start};
                const std::size_t from = std::min(before, traced.path.segments.size());
                for (std::size_t k = from > 0 ? from - 1 : 0; k < traced.path.segments.size(); ++k)
                    run.tail->segments.push_back(PathSegment::line(traced.path.segments[k].end()));
            } else {
                const Point corner = traced.path.start;
                join_traced(a, traced);
                if (traced.path.segments.size() == before && traced.path.start == corner)
                    run.head = run.foot_start;
                else
                    run.head = ScenePath{{PathSegment::line(path_end(*run.foot_start))}, traced.path.start};
            }
            return;
        }
        if (a.under || b.under) {
            // Beside an unmoved chain the ring goes straight back to the
            // corner, along the chain across which the later shape ends.
            if (!a.under || !b.under)
                return;
            // Two runs under later shapes: where the ring turns away from
            // them their crossing would lie in the pixel across the corner,
            // which may be an earlier shape's; the ring goes by the corner.
            // Where every shape round the corner is drawn later, any line
            // across it stays hidden: the ring goes straight on.
            const Point sa = path_end(a.path) - a.end, sb = b.path.start - b.start;
            const double da = length(sa), db = length(sb);
            const std::optional<Point> onward = start_direction(b.path);
            if (da < 1e-12 || db < 1e-12 || !onward || dot(*onward, (1.0 / da) * sa) < -1e-9 ||
                std::abs(da - db) > 1e-9) {
                if (!(a.open_end && b.open_start))
                    b.via = a.end;
                return;
            }
            const Point meet = a.end + da * mitre((1.0 / da) * sa, (1.0 / db) * sb);
            move_end(a.path, meet);
            move_start(b.path, meet);
            return;
        }
        join_traced(a, b);
    };
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        join(pieces[i], pieces[i + 1]);
    if (pieces.size() > 1)
        join(pieces.back(), pieces.front());
    else if (!edges[refs.front().edge].closed)
        // One chain from a corner where the region touches itself across it
        // back to that corner: its two moved ends meet at the corner's mitre,
        // not by a line cutting across the corner, whose stroke reaches into
        // both pixels across it.
        join(pieces.front(), pieces.front());
    ScenePath path;
    const Piece& front = pieces.front();
    path.start = front.head ? front.head->start : front.path.start;
    const auto line_to = [&](Point to) {
        if (length(path_end(path) - to) > 1e-9)
            path.segments.push_back(PathSegment::line(to));
    };
    // The ways round the feet, worked out apart from the joins they meet,
    // meet them to rounding.
    const auto follow = [&](const ScenePath& way) {
        if (length(path_end(path) - way.start) > 1e-6)
            path.segments.push_back(PathSegment::line(way.start));
        for (const PathSegment& s : way.segments)
            if (!s.is_line() || length(path_end(path) - s.end()) > 1e-6)
                path.segments.push_back(s);
    };
    for (const Piece& piece : pieces) {
        if (&piece != &front) {
            if (piece.via)
                line_to(*piece.via);
            if (piece.head)
                follow(*piece.head);
            line_to(piece.path.start);
        } else if (piece.head) {
            follow(ScenePath{piece.head->segments, path.start});
            line_to(piece.path.start);
        }
        path.segments.insert(path.segments.end(), piece.path.segments.begin(), piece.path.segments.end());
        if (piece.tail)
            follow(*piece.tail);
    }
    if (front.via)
        line_to(*front.via);
    return path;
}

void count_segments(const std::vector<SceneShape>& shapes, SceneBuild& build)
{
    for (const SceneShape& shape : shapes)
        for (const ScenePath& ring : shape.rings)
            for (const PathSegment& s : ring.segments)
                ++(s.is_line() ? build.line_count : build.curve_count);
}

} // namespace

std::optional<ScenePath> ring_path(const std::vector<BoundaryEdge>& edges, std::span<const EdgeRef> refs)
{
    if (refs.empty())
        return std::nullopt;
    ScenePath path;
    std::size_t total = 0;
    for (const EdgeRef& ref : refs) {
        require(ref.edge < edges.size(), "ring refers to a chain beyond the edge list");
        total += edges[ref.edge].path.segments.size();
    }
    path.segments.reserve(total);
    bool first = true;
    for (const EdgeRef& ref : refs) {
        const ScenePath& fitted = edges[ref.edge].path;
        if (ref.forward) {
            if (first)
                path.start = fitted.start;
            path.segments.insert(path.segments.end(), fitted.segments.begin(), fitted.segments.end());
        } else {
            // The chain walked from its end: each segment runs to the end of the one before it.
            if (first)
                path.start = path_end(fitted);
            for (std::size_t i = fitted.segments.size(); i-- > 0;) {
                const Point to = segment_start(fitted, i);
                const PathSegment& seg = fitted.segments[i];
                if (seg.is_line()) {
                    path.segments.push_back(PathSegment::line(to));
                } else {
                    const CubicSegment& c = seg.as_cubic();
                    path.segments.push_back(PathSegment::cubic(c.control2, c.control1, to));
                }
            }
        }
        first = false;
    }
    return path;
}

SceneBuild build_scene(const TraceResult& result, std::span<const std::uint8_t> caller_mask, bool seamless)
{
    return *build_scene(result, caller_mask, seamless, [] { return false; });
}

std::optional<SceneBuild> build_scene(const TraceResult& result, std::span<const std::uint8_t> caller_mask,
                                      bool seamless, const StopProbe& stopped, bool seam_inside, bool underlay)
{
    std::vector<std::uint8_t> storage;
    const std::span<const std::uint8_t> removal_mask = scenebuild::left_out_regions(result, caller_mask, storage);
    struct Keyed {
        SceneShape shape;
        double key;
        std::uint32_t region;
    };
    const bool removed_any = anything_removed(removal_mask);
    std::vector<std::optional<ScenePath>> shifted =
        seamless && seam_inside && removed_any ? seam_shifted_chains(result, removal_mask)
                                               : std::vector<std::optional<ScenePath>>{};
    // The drawing order's keys (the sort below), which the seam's corners and
    // the runs under later shapes need. Beside left-out regions the runs need
    // the kept shapes' sides moved off them, which they stop on: a scene whose
    // shapes keep their traced sides there (to be cut afterwards) has none.
    std::vector<double> order_keys;
    Underlay underlay_runs;
    const bool under = seamless && underlay && (!removed_any || !shifted.empty());
    if (!shifted.empty() || under) {
        order_keys.assign(result.region_rings.size(), -1.0);
        for (std::size_t j = 0; j < order_keys.size(); ++j)
            if (result.region_rings[j].outer)
                order_keys[j] = drawing_key(*result.region_rings[j].outer);
    }
    // A scan's soft-edge shade is drawn just after the shapes across its
    // edge, so that its rim over them shows (see underlay_chains). One that
    // held them in its holes now draws its holes, which keep it off them.
    std::vector<std::uint8_t> shade_over(under ? result.region_rings.size() : 0, 0);
    std::vector<double> drawn_keys = order_keys;
    if (under && !result.edge_shade_sides.empty()) {
        for (std::size_t s = 0; s < shade_over.size(); ++s) {
            if (order_keys[s] < 0.0 || is_removed(removal_mask, s) || s >= result.neighbours.size() ||
                !result.edge_shade_regions[s])
                continue;
            double key = order_keys[s];
            for (const std::uint32_t n : result.neighbours[s])
                if (order_keys[n] >= 0.0 && !is_removed(removal_mask, n) &&
                    shade_across(result, std::int32_t(s), std::int32_t(n)) && order_keys[n] <= key)
                    key = std::nextafter(order_keys[n], -1.0);
            if (key != order_keys[s]) {
                drawn_keys[s] = std::max(key, 0.0);
                shade_over[s] = 1;
            }
        }
    }
    if (under)
        underlay_chains(result, order_keys, drawn_keys, shade_over, removal_mask, shifted, underlay_runs);
    // Regions in blocks built side by side, each block's shapes in region order,
    // so the joined list is the one a single pass gives.
    constexpr std::size_t kBlock = 512;
    const std::size_t regions = result.region_rings.size();
    std::vector<std::vector<Keyed>> blocks((regions + kBlock - 1) / kBlock);
    std::atomic<bool> halted{false};
    const auto build_block = [&](std::size_t b) {
        if (halted.load(std::memory_order_relaxed) || stopped()) {
            halted.store(true, std::memory_order_relaxed);
            return;
        }
        FloodMarks marks;
        std::vector<Keyed>& out = blocks[b];
        for (std::size_t j = b * kBlock; j < std::min(regions, (b + 1) * kBlock); ++j) {
            const RegionRings& rings = result.region_rings[j];
            if (is_removed(removal_mask, j) || !rings.outer)
                continue;
            require(j < result.region_colours.size(), "region without a colour");
            SceneShape shape;
            const bool shade = j < result.edge_shade_regions.size() && result.edge_shade_regions[j] != 0;
            const std::span<const double> keys = shade ? drawn_keys : order_keys;
            if (auto outer = shifted_ring_path(result, rings.outer->refs, shifted, removal_mask,
                                               static_cast<std::uint32_t>(j), keys, underlay_runs))
                shape.rings.push_back(std::move(*outer));
            for (const Ring& hole : rings.others) {
                const bool over_hole = j < shade_over.size() && shade_over[j] != 0;
                if (seamless && !over_hole &&
                    (!removed_any ||
                     !hole_shows_removed(result, removal_mask, static_cast<std::uint32_t>(j), hole, marks)))
                    continue;
                if (auto path = shifted_ring_path(result, hole.refs, shifted, removal_mask,
                                                  static_cast<std::uint32_t>(j), keys, underlay_runs))
                    shape.rings.push_back(std::move(*path));
            }
            const RgbColour& c = result.region_colours[j];
            shape.fill = SceneColour::rgb(c.red, c.green, c.blue);
            const double key = drawn_keys.empty() ? drawing_key(*rings.outer) : drawn_keys[j];
            require(!std::isnan(key), "ring area is not a number");
            out.push_back({std::move(shape), key, static_cast<std::uint32_t>(j)});
        }
    };
    std::size_t segments = 0;
    for (const BoundaryEdge& edge : result.edges)
        segments += edge.path.segments.size();
    parallel_for(blocks.size(), segments, build_block);
    if (halted.load(std::memory_order_relaxed))
        return std::nullopt;
    // The order is sorted by key and position alone, equal keys keeping region
    // order, so that the shapes themselves are moved once, not on every swap.
    std::vector<Keyed*> keyed;
    std::size_t kept = 0;
    for (const auto& block : blocks)
        kept += block.size();
    keyed.reserve(kept);
    for (auto& block : blocks)
        for (Keyed& k : block)
            keyed.push_back(&k);
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed* a, const Keyed* b) { return a->key > b->key; });
    if (stopped())
        return std::nullopt;

    SceneBuild build;
    build.scene.shapes.reserve(keyed.size());
    build.shape_regions.reserve(keyed.size());
    for (Keyed* k : keyed) {
        build.scene.shapes.push_back(std::move(k->shape));
        build.shape_regions.push_back(k->region);
    }
    count_segments(build.scene.shapes, build);
    if (seamless)
        build.scene.seam_stroke_width = kSeamStrokeWidth;
    build.scene.page_size = {static_cast<double>(result.width), static_cast<double>(result.height)};
    return build;
}

std::vector<ScenePath> region_ring_paths(const TraceResult& result, std::span<const std::uint32_t> regions)
{
    std::vector<ScenePath> paths;
    for (std::uint32_t region : regions) {
        require(region < result.region_rings.size(), "region id beyond the region count");
        const RegionRings& rings = result.region_rings[region];
        if (rings.outer)
            if (auto path = ring_path(result.edges, rings.outer->refs))
                paths.push_back(std::move(*path));
        for (const Ring& ring : rings.others)
            if (auto path = ring_path(result.edges, ring.refs))
                paths.push_back(std::move(*path));
    }
    return paths;
}

CutAreaScene build_scene_in_cut_area(const TraceResult& result, const std::vector<ScenePath>& cut_paths,
                                     bool seamless)
{
    const std::vector<std::uint8_t> mask = cut_area_mask(cut_paths, result.width, result.height);
    const std::size_t region_count = result.region_rings.size();
    std::vector<std::uint64_t> total(region_count, 0);
    std::vector<std::uint64_t> inside(region_count, 0);
    const std::size_t pixels = std::min(result.labels.size(), mask.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t region = result.labels[i];
        if (region >= region_count)
            continue;
        ++total[region];
        inside[region] += mask[i];
    }
    std::vector<std::uint8_t> removal(region_count, 0);
    for (std::size_t r = 0; r < region_count; ++r)
        removal[r] = inside[r] == 0 ? 1 : 0;

    SceneBuild build = build_scene(result, removal, seamless);
    const PolygonSet cut_area = paths_to_polygons(cut_paths);
    const std::vector<Polyline> cut_rings = rings_of(cut_area);

    CutAreaScene out;
    out.scene = std::move(build.scene);
    std::vector<SceneShape> kept;
    kept.reserve(out.scene.shapes.size());
    for (std::size_t i = 0; i < out.scene.shapes.size(); ++i) {
        SceneShape& shape = out.scene.shapes.edit()[i];
        const std::uint32_t region = build.shape_regions[i];
        if (inside[region] >= total[region]) {
            kept.push_back(std::move(shape));
            continue;
        }
        ++out.clipped_count;
        if (cut_area.empty())
            continue;
        const PolygonSet area = paths_to_polygons(shape.rings);
        if (area.empty())
            continue;
        auto clipped = polygon_intersection(rings_of(area), cut_rings, FillRule::NonZero);
        require(clipped.has_value(), "clipping clean polygons failed");
        std::vector<ScenePath> rings = polygons_to_paths(*clipped);
        if (rings.empty())
            continue;
        shape.rings = std::move(rings);
        kept.push_back(std::move(shape));
    }
    out.scene.shapes = std::move(kept);
    return out;
}

} // namespace tracer
