// Flattening by recursive halving. A cubic piece is flat when both control
// points lie within the tolerance of its chord line; the test is by distance
// to the infinite line, so control points beyond the ends still count as flat.
// Negative tolerances and NaN coordinates never pass the test, so the depth
// limit bounds the work: at most 2^16 points per cubic.
#include "tracer/flatten.h"
#include "tracer/polygon.h"

#include <cmath>

namespace tracer {
namespace {

constexpr int kMaxDepth = 16;

Point mid(Point a, Point b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

double distance_to_line(Point c, Point p0, Point p3, double chord)
{
    const double cross = (c.x - p0.x) * (p3.y - p0.y) - (c.y - p0.y) * (p3.x - p0.x);
    return std::abs(cross) / chord;
}

void subdivide(Polyline& out, Point p0, Point c1, Point c2, Point p3, double tolerance, int depth)
{
    if (depth >= kMaxDepth) {
        out.push_back(p3);
        return;
    }
    const double chord = distance(p0, p3);
    double e1 = 0.0;
    double e2 = 0.0;
    if (chord >= 1e-12) {
        e1 = distance_to_line(c1, p0, p3, chord);
        e2 = distance_to_line(c2, p0, p3, chord);
    } else {
        // A loop: the control points' distance from the start says how far it bulges.
        e1 = distance(c1, p0);
        e2 = distance(c2, p0);
    }
    if (e1 <= tolerance && e2 <= tolerance) {
        out.push_back(p3);
        return;
    }
    const Point p01 = mid(p0, c1);
    const Point p12 = mid(c1, c2);
    const Point p23 = mid(c2, p3);
    const Point q0 = mid(p01, p12);
    const Point q1 = mid(p12, p23);
    const Point m = mid(q0, q1);
    subdivide(out, p0, p01, q0, m, tolerance, depth + 1);
    subdivide(out, m, q1, p23, p3, tolerance, depth + 1);
}

} // namespace

Polyline flatten_path(const ScenePath& path, double tolerance)
{
    Polyline out;
    out.reserve(1);
    out.push_back(path.start);
    Point current = path.start;
    for (const PathSegment& segment : path.segments) {
        if (segment.is_line()) {
            out.push_back(segment.end());
        } else {
            const CubicSegment& c = segment.as_cubic();
            subdivide(out, current, c.control1, c.control2, c.end, tolerance, 0);
        }
        current = segment.end();
    }
    if (out.size() > 1 && std::abs(out.front().x - current.x) < 1e-9 &&
        std::abs(out.front().y - current.y) < 1e-9)
        out.pop_back();
    return out;
}

std::optional<DashedLines> dash_lines(const std::vector<Polyline>& lines, const std::vector<bool>& closed,
                                      const StrokeDash& dash, bool dots, std::size_t max_pieces)
{
    // An odd count of lengths runs twice, so on and off swap the second time.
    std::vector<double> pattern = dash.lengths;
    if (pattern.size() % 2 == 1)
        pattern.insert(pattern.end(), dash.lengths.begin(), dash.lengths.end());
    double period = 0;
    for (double length : pattern) {
        if (!std::isfinite(length) || length < 0)
            return std::nullopt;
        period += length;
    }
    if (!(period > 0) || !std::isfinite(period) || !std::isfinite(dash.phase))
        return std::nullopt;
    // Where the pattern stands at the start of every line; a dot at the very
    // start is drawn.
    double into = std::fmod(dash.phase, period);
    if (into < 0)
        into += period;
    std::size_t first = 0;
    while (into > pattern[first] || (into == pattern[first] && into > 0)) {
        into -= pattern[first];
        first = (first + 1) % pattern.size();
    }
    constexpr double kDotStep = 1e-4;

    DashedLines out;
    Polyline piece;
    Point dir{0, 0};
    auto finish = [&] {
        if (piece.size() == 1 && dots)
            piece.push_back({piece[0].x + dir.x * kDotStep, piece[0].y + dir.y * kDotStep});
        if (piece.size() > 1) {
            out.lines.push_back(std::move(piece));
            out.closed.push_back(false);
        }
        piece.clear();
    };
    auto extend = [&](Point p) {
        if (piece.empty() || piece.back().x != p.x || piece.back().y != p.y)
            piece.push_back(p);
    };
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const Polyline& line = lines[l];
        if (line.empty())
            continue;
        const bool ring = l < closed.size() && closed[l] && line.size() > 2;
        Polyline points = line;
        if (ring)
            points.push_back(line.front());
        const std::size_t before = out.lines.size();
        std::size_t at = first;
        double remain = pattern[at] - into;
        bool on = at % 2 == 0;
        const bool on_at_start = on;
        bool broken = false;
        piece.clear();
        dir = {0, 0};
        if (on)
            piece.push_back(points.front());
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Point a = points[i - 1], b = points[i];
            const double length = std::hypot(b.x - a.x, b.y - a.y);
            if (!(length > 0))
                continue;
            dir = {(b.x - a.x) / length, (b.y - a.y) / length};
            double t = 0;
            while (length - t > remain) {
                t += remain;
                const Point q{a.x + dir.x * t, a.y + dir.y * t};
                extend(q);
                if (on)
                    finish();
                broken = true;
                on = !on;
                at = (at + 1) % pattern.size();
                remain = pattern[at];
                if (out.lines.size() > max_pieces)
                    return std::nullopt;
            }
            remain -= length - t;
            if (on)
                extend(b);
        }
        if (ring && !broken && on) {
            // Never broken: the whole ring is drawn, joined all round.
            piece.clear();
            out.lines.push_back(line);
            out.closed.push_back(true);
            continue;
        }
        const bool on_at_end = on && piece.size() > 1;
        if (on)
            finish();
        // On where a ring starts and ends: that dash runs through its start.
        if (ring && on_at_start && on_at_end && out.lines.size() - before > 1) {
            Polyline last = std::move(out.lines.back());
            out.lines.pop_back();
            out.closed.pop_back();
            Polyline& head = out.lines[before];
            last.insert(last.end(), head.begin() + 1, head.end());
            head = std::move(last);
        }
    }
    return out;
}

double ring_area(const Polyline& ring) { return std::abs(signed_ring_area(ring)); }

CutPathEntry make_cut_path_entry(ScenePath path, std::uint8_t kind)
{
    CutPathEntry entry;
    entry.polyline = flatten_path(path, kFlattenCutEntry);
    entry.area = ring_area(entry.polyline);
    entry.path = std::move(path);
    entry.kind = kind;
    return entry;
}

std::vector<CutPathEntry> collect_cut_path_areas(const std::vector<CutPathEntry>& entries,
                                                 const std::map<std::uint64_t, ScenePath>& edits)
{
    std::vector<CutPathEntry> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto edit = edits.find(i);
        if (edit == edits.end())
            out.push_back(entries[i]);
        else
            out.push_back(make_cut_path_entry(edit->second, entries[i].kind));
    }
    return out;
}

} // namespace tracer
