// Corner detection and path fitting: the two ways a polyline becomes a path.
//
// Traced boundaries (fit_cubic_curves) are staircases of pixel cracks placed
// between pixels, so a single vertex says little about a corner: sharpness is
// the turning angle over a window of k points of a lightly smoothed copy, kept
// only at its local maximum and only when it is also sharp at half the window
// (a true corner, not a slow bend). Spans between corners are smoothed before
// they are fitted.
//
// Cut lines and outlines (fit_curves_to_polyline) are clean polygons: a corner
// is a single vertex turning by more than the given angle. Long edges are
// resampled so the fitter has points to weigh along them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "fit/fit_internal.h"
#include "tracer/fit.h"

namespace tracer {
using namespace fitmath;
namespace {

// The smoothed points with the smoothing's own shrink taken back where the
// points bend wide: a Gaussian pulls a round of radius r inward by about
// sigma^2 / 2r (a rounded box's corner of r 10 lay 0.05 px inside its
// points), and smoothed once more the points move in by as much again, so
// adding what that second pass moved them, itself smoothed (S + S^2 - S^3
// of the points), keeps the round where it is: of a wave S keeps a of it
// passes a + a^2 - a^3 <= 1, no wiggle more than it was, and the added
// shift is smooth along the points. Near a tight turn (a
// dot, a small letter's stroke end, a square end's corners) the shrink is
// not that of a round: taken back about it, the sides next to it bulged and
// the end was fitted as one round cubic. There the smoothed points are kept.
constexpr double kUnshrinkWide = 4.0;  // px: a bend of this radius or more has its shrink taken back whole
constexpr double kUnshrinkTight = 2.0; // px: and one this tight or less keeps it
constexpr std::size_t kUnshrinkReach = 2; // points either side through which a point's bend is taken
constexpr double kUnshrinkLeast = 1e-4;   // px: a shrink too small to take back
constexpr double kUnshrinkAgainst = 16.0; // px: a turn the other way this tight or tighter is a step
// A shape a few pixels thick (small text, a thin stroke) is smoothed less
// than the least of the full smoothing, its points left nearly as found,
// and its shrink, as sigma squared, is a fraction of a round's.
constexpr double kUnshrinkFrom = 1.0;

std::vector<Point> unshrunk(const std::vector<Point>& s, bool closed, double sigma)
{
    const std::size_t n = s.size();
    if (n < 2 * kUnshrinkReach + 1 || sigma < kUnshrinkFrom)
        return s;
    // The radius of the circle through a point and those `k` either side (the
    // nearest of the ends where the span is open).
    // Signed by the way it turns.
    const auto bend_radius = [&](std::size_t i, std::size_t k) {
        const Point a = closed ? s[(i + n - k % n) % n] : s[i >= k ? i - k : 0];
        const Point b = closed ? s[(i + k) % n] : s[std::min(i + k, n - 1)];
        const double twice_area = cross(s[i] - a, b - s[i]);
        return twice_area != 0.0 ? length(a - s[i]) * length(b - s[i]) * length(b - a) / (2.0 * twice_area)
                                 : 1e9;
    };
    // Each point's share of its shrink: by how wide the points bend near it
    // and as far as the smoothing reaches, the least of it within twice
    // that reach (the points a tight turn's smoothing moved). Judged only
    // where there is a shrink to take back: along a straight side there is none.
    const auto reach = static_cast<std::size_t>(std::ceil(3.0 * sigma));
    const auto sn = static_cast<std::int64_t>(n), ends = static_cast<std::int64_t>(kUnshrinkReach);
    // A point's radius near it and as far as the smoothing reaches, the
    // tighter; 0 where the two turn opposite ways.
    std::vector<double> radius(n, 0.0);
    std::vector<std::uint8_t> known(n, 0);
    const auto radius_at = [&](std::int64_t j) {
        if (!closed && (j < ends || j + ends >= sn))
            return 1e9;
        const auto k = static_cast<std::size_t>(closed ? (j % sn + sn) % sn : j);
        if (!known[k]) {
            const double near = bend_radius(k, kUnshrinkReach), far = bend_radius(k, reach);
            radius[k] = near * far < 0.0 ? 0.0 : std::fabs(near) < std::fabs(far) ? near : far;
            known[k] = 1;
        }
        return radius[k];
    };
    // A round turns one way throughout; the steps of a shape drawn in
    // whole pixels (no edge shading) turn both ways by turns, each tightly,
    // and their shrink taken back drew each step.
    const auto share_at = [&](std::int64_t i, std::int64_t j) {
        const double r = radius_at(j), own = radius_at(i);
        if (r * own < 0.0 && std::fabs(r) < kUnshrinkAgainst)
            return 0.0;
        return std::clamp((std::fabs(r) - kUnshrinkTight) / (kUnshrinkWide - kUnshrinkTight), 0.0, 1.0);
    };
    const std::int64_t near = 2 * static_cast<std::int64_t>(reach);
    const auto smooth = [&](const std::vector<Point>& p) {
        return closed ? smooth_closed_polyline(p, sigma) : smooth_open_polyline(p, sigma);
    };
    const std::vector<Point> twice = smooth(s);
    std::vector<Point> shrink(n);
    for (std::size_t k = 0; k < n; ++k)
        shrink[k] = s[k] - twice[k];
    const std::vector<Point> back_by = smooth(shrink);
    std::vector<Point> out = s;
    for (std::int64_t i = closed ? 0 : ends; i < (closed ? sn : sn - ends); ++i) {
        const auto k = static_cast<std::size_t>(i);
        const Point back = back_by[k];
        if (!(length(back) > kUnshrinkLeast))
            continue;
        double share = 1.0;
        for (std::int64_t j = i - near; j <= i + near && share > 0.0; ++j)
            share = std::min(share, share_at(i, j));
        out[k] = s[k] + share * back;
    }
    return out;
}

constexpr double kDegreesPerRadian = 57.29577951308232;

double turning_angle(Point a, Point b)
{
    const double la = length(a);
    const double lb = length(b);
    if (la < 1e-9 || lb < 1e-9)
        return 0.0;
    return std::acos(std::clamp(dot(a, b) / (la * lb), -1.0, 1.0)) * kDegreesPerRadian;
}

// Point lookup: cyclic for a closed boundary, clamped for an open one.
Point lookup(std::span<const Point> p, std::int64_t j, bool closed)
{
    const auto n = static_cast<std::int64_t>(p.size());
    if (closed)
        return p[static_cast<std::size_t>((j % n + n) % n)];
    return p[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, n - 1))];
}

// Largest distance of the points from the line through the first and last, or
// from the first when those two coincide; the `trim` points at either end are
// not weighed.
double chord_deviation(std::span<const Point> s, std::size_t trim = 0)
{
    const Point a = s.front();
    const Point chord = s.back() - a;
    const double len = length(chord);
    double worst = 0.0;
    for (const Point& p : s.subspan(trim, s.size() - 2 * trim)) {
        const double d = len < 1e-9 ? length(p - a) : std::fabs(cross(p - a, chord)) / len;
        worst = std::max(worst, d);
    }
    return worst;
}

// The points' mean signed distance from the line through the first and last
// (0 when those two coincide), the `trim` points at either end not weighed:
// how far the chord sits to one side of them all along.
double chord_offset(std::span<const Point> s, std::size_t trim = 0)
{
    const Point a = s.front();
    const Point chord = s.back() - a;
    const double len = length(chord);
    const std::span<const Point> inner = s.subspan(trim, s.size() - 2 * trim);
    if (len < 1e-9 || inner.empty())
        return 0.0;
    double sum = 0.0;
    for (const Point& p : inner)
        sum += cross(p - a, chord) / len;
    return sum / double(inner.size());
}

// Near the end of an open chain (a junction, where a third colour meets
// the two this chain parts) there are fewer than k points on that side. The
// chain's end point is placed there already, so the points up to it still
// give that side's direction: that arm reaches only as far as the end, the
// other keeps the whole window, and a shape's corner a few pixels from the
// junction (a header band's corner beside a cell border, a bar beside its
// axis) is found and kept sharp. A bend that merely runs into the junction
// turns over the short arm by less than over a whole window, and is still
// told from a corner by turning as sharply over half of each arm.
// A band inset two pixels from a border has its corner two points from
// the junction; a small letter's strokes turn that near every junction with
// its shades, where a corner is as likely a round's, and its chains (their
// extremes held) keep a longer arm.
constexpr std::int64_t kLeastEndArm = 2;       // points between a corner and the chain's end
constexpr std::int64_t kLeastLetterEndArm = 3; // on a chain whose extremes are held
constexpr double kEndArmStraight = 0.15; // px: how far the short arm's points may stray from its chord

// Whether the points from `from` to `to` lie within kEndArmStraight of the chord between them.
bool end_arm_straight(std::span<const Point> p, std::size_t from, std::size_t to)
{
    const Point a = p[from];
    const Point way = unit(p[to] - a);
    if (!(length(p[to] - a) > 0.0))
        return false;
    for (std::size_t j = std::min(from, to) + 1; j < std::max(from, to); ++j)
        if (std::fabs(cross(p[j] - a, way)) > kEndArmStraight)
            return false;
    return true;
}

std::vector<std::size_t> find_corners(std::span<const Point> p, bool closed, const FitSettings& settings)
{
    std::vector<std::size_t> corners;
    const std::size_t n = p.size();
    const std::uint64_t k = settings.corner_window < 4 ? 3 : settings.corner_window;
    if (k >= n || n <= 2 * k)
        return corners;
    const std::vector<Point> q = closed ? smooth_closed_polyline(p, 1.0) : smooth_open_polyline(p, 1.0);
    const auto sk = static_cast<std::int64_t>(k);
    const std::int64_t m = std::max<std::int64_t>(sk / 2, 2);
    const auto sn = static_cast<std::int64_t>(n);

    const auto sharpness_at = [&](std::int64_t i, std::int64_t back, std::int64_t ahead) {
        const Point here = lookup(q, i, closed);
        return turning_angle(here - lookup(q, i - back, closed), lookup(q, i + ahead, closed) - here);
    };
    // The arms either side of a point: the window, or as far as an open chain's end.
    const auto arm_back = [&](std::int64_t i) { return closed ? sk : std::min(sk, i); };
    const auto arm_ahead = [&](std::int64_t i) { return closed ? sk : std::min(sk, sn - 1 - i); };
    const std::int64_t least_arm = settings.extreme_hold > 0.0 ? kLeastLetterEndArm : kLeastEndArm;
    const std::int64_t lo = closed ? 0 : least_arm;
    const std::int64_t hi = closed ? sn : sn - least_arm;
    std::vector<double> s(n, 0.0);
    for (std::int64_t i = lo; i < hi; ++i)
        s[static_cast<std::size_t>(i)] = sharpness_at(i, arm_back(i), arm_ahead(i));

    for (std::int64_t i = lo; i < hi; ++i) {
        const double si = s[static_cast<std::size_t>(i)];
        if (!(si >= settings.corner_angle))
            continue;
        bool peak = true;
        for (std::int64_t j = 1; j <= m && peak; ++j) {
            const std::int64_t before = i - j;
            const std::int64_t after = i + j;
            if (closed) {
                peak = si > s[static_cast<std::size_t>((before % sn + sn) % sn)] &&
                       si >= s[static_cast<std::size_t>(after % sn)];
            } else {
                if (before >= 0 && !(si > s[static_cast<std::size_t>(before)]))
                    peak = false;
                if (after < sn && !(si >= s[static_cast<std::size_t>(after)]))
                    peak = false;
            }
        }
        const std::int64_t back = arm_back(i), ahead = arm_ahead(i);
        // The junction's own point is placed on a pixel corner where no
        // straight side leaves it, off the line of the chain's points next to
        // it: a turn there is that point's, not a corner of the shape, and
        // the side running to the junction from a corner is straight.
        if (back < sk && !end_arm_straight(p, 0, std::size_t(i)))
            continue;
        if (ahead < sk && !end_arm_straight(p, std::size_t(i), n - 1))
            continue;
        if (peak && sharpness_at(i, std::min(back, m), std::min(ahead, m)) >= 0.65 * si)
            corners.push_back(static_cast<std::size_t>(i));
    }
    return corners;
}

// An edge between two corners whose pixels cut the corners at a slant (a
// square placed between pixels: its corner pixels are partly covered) bends
// only at its ends; weighed whole, its span was fitted as a curve whose ends
// leave along that slant, and the square's sides bulged. The points this near
// either end are left out when a span is judged straight.
constexpr std::size_t kStraightTrim = 2;
constexpr std::size_t kStraightTrimFrom = 8; // points in a span

// A span is its chord when its points lie within the line tolerance of the
// chord and the chord keeps, on average, in line with them; off it, a span
// whose points lie on a line of their own is drawn along that line, and
// otherwise it is straight where the chord keeps, on average, within the
// curve tolerance of them.
// The ends of a stem two pixels wide are corners cut at a slant, so the
// chord between them runs half a pixel inside a side that lies well within
// the line tolerance of it: drawn as that chord, the side gave up half the
// column it covers. Scattered points on either side of a chord move no ink
// and stay one line; where the curve tolerance is not below the line
// tolerance (broad shapes of a crisp picture) nothing changes.
// How far along the span from its end `from` (0 or the last point, stepping
// by `step`) its end tangent reaches: kTangentReach points, or fewer where
// the span starts with points in line (the flat top of a small stem) and
// the point past them turns off it into the ink (`inside`: 1 where the ink
// lies left of the way along the span, -1 right, 0 unknown). The chord to
// the farther point cut across that turn, and the piece leaving along it
// dipped into the ink below the flat top.
constexpr std::size_t kTangentReach = 4;
constexpr double kInLine = 0.02; // px: points this near a chord are in line with it
std::size_t tangent_reach(std::span<const Point> s, std::size_t from, std::ptrdiff_t step, int inside)
{
    const std::size_t reach = std::min<std::size_t>(s.size() - 1, kTangentReach);
    if (inside == 0 || reach < 3)
        return reach;
    const auto at = [&](std::size_t k) {
        return s[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from) + step * static_cast<std::ptrdiff_t>(k))];
    };
    std::size_t line = 1;
    for (std::size_t j = 2; j < reach; ++j) {
        const Point chord = unit(at(j) - at(0));
        bool straight = length(chord) > 0.0;
        for (std::size_t k = 1; k < j && straight; ++k)
            straight = std::fabs(cross(chord, at(k) - at(0))) <= kInLine;
        if (!straight)
            break;
        line = j;
    }
    if (line < 2)
        return reach;
    // The point past the line turns off it into the ink, by more than the line's own slack.
    const Point chord = unit(at(line) - at(0));
    const double off = cross(chord, at(line + 1) - at(line)) * double(step);
    return off * double(inside) > kInLine ? line : reach;
}

// The line through `p` by least squares, from the foot of its first point to
// that of its last, where every point lies within `within` of it.
std::optional<std::pair<Point, Point>> own_line(std::span<const Point> p, double within)
{
    if (p.size() < 3)
        return std::nullopt;
    Point mean{0.0, 0.0};
    for (const Point q : p)
        mean = mean + (1.0 / double(p.size())) * q;
    double xx = 0.0, xy = 0.0, yy = 0.0;
    for (const Point q : p) {
        const Point d = q - mean;
        xx += d.x * d.x, xy += d.x * d.y, yy += d.y * d.y;
    }
    const double angle = 0.5 * std::atan2(2.0 * xy, xx - yy);
    const Point way{std::cos(angle), std::sin(angle)};
    for (const Point q : p)
        if (std::fabs(cross(way, q - mean)) > within)
            return std::nullopt;
    const auto foot = [&](Point q) { return mean + dot(q - mean, way) * way; };
    return std::pair{foot(p.front()), foot(p.back())};
}

void fit_corner_span(std::span<const Point> span, std::span<const std::uint8_t> held, const FitSettings& settings,
                     PathSegments& out, int inside = 0)
{
    const std::size_t a = span.size();
    if (a <= 1)
        return;
    const std::vector<Point> s = smooth_open_polyline(span, settings.smoothing);
    const std::size_t trim = a >= kStraightTrimFrom ? kStraightTrim : 0;
    // The ends lie on the chord; a held point between them off it keeps the span curved.
    const bool holds = held.size() > 2 && settings.extreme_hold > 0.0 &&
                       held_off_line(s.front(), s.back(), std::span(s).subspan(1, held.size() - 2),
                                     held.subspan(1, held.size() - 2), settings.extreme_hold);
    // How far the points stray from the chord, and how far it lies off them
    // on average: both straightness tests below read them.
    const bool judged = !holds && a > 3;
    const double deviation = judged ? chord_deviation(s, trim) : 0.0;
    const double offset = judged ? std::fabs(chord_offset(s, trim)) : 0.0;
    if (a <= 2 || (!holds && (a <= 3 || (deviation <= settings.line_tolerance && offset <= kInLine)))) {
        out.push_back(PathSegment::line(span.back()));
        return;
    }
    // A side whose points lie on a line of their own, off the chord between
    // its corners, is drawn along that line: the corners are placed by the
    // pixels at the ends, which a rule's lighter or softer end pixels put a
    // tenth of a pixel or more out, and a chord within the tolerance of the
    // side (or a fit leaving each corner on a long slant) drew a hairline a
    // few hundredths of a pixel too wide on each side all along. The points
    // left out of the judgement at either end are drawn through as they
    // are, and so is a held point the line passes further off than it may.
    if (trim > 0)
        if (const auto side = own_line(std::span(s).subspan(trim, a - 2 * trim), settings.tolerance)) {
            const Point way = unit(side->second - side->first);
            bool kept = true;
            for (std::size_t k = trim; k + trim < a && kept; ++k)
                kept = held.size() != a || !held[k] ||
                       std::fabs(cross(way, s[k] - side->first)) <= settings.extreme_hold;
            if (kept) {
                for (std::size_t k = 1; k < trim; ++k)
                    out.push_back(PathSegment::line(s[k]));
                out.push_back(PathSegment::line(side->first));
                out.push_back(PathSegment::line(side->second));
                for (std::size_t k = a - trim; k + 1 < a; ++k)
                    out.push_back(PathSegment::line(s[k]));
                out.push_back(PathSegment::line(span.back()));
                return;
            }
        }
    if (judged && deviation <= settings.line_tolerance && offset <= settings.tolerance) {
        out.push_back(PathSegment::line(span.back()));
        return;
    }
    // Only a small mark's spans (held points) are judged so: the ends of
    // anti-aliased lines meeting at a junction took other tangents and lost.
    const int ink = held.size() > 2 ? inside : 0;
    const Point t1 = unit(s[tangent_reach(s, 0, 1, ink)] - s[0]);
    const Point t2 = unit(s[a - 1 - tangent_reach(s, a - 1, -1, ink)] - s[a - 1]);
    if (settings.soft_edges)
        fit_soft_edge_span(s, t1, t2, settings.tolerance, settings.line_tolerance, out);
    else if (holds)
        fit_cubic_span_holding(s, held, settings.extreme_hold, t1, t2, settings.tolerance, settings.line_tolerance, out);
    else
        fit_cubic_span_runs(s, held.empty() ? settings.least_straight_run : 0.0, t1, t2, settings.tolerance,
                            settings.line_tolerance, out,
                            held.empty() ? unshrunk(s, false, settings.smoothing) : std::vector<Point>{});
}

// The points a fit keeps on the path: the outermost point of each bump of
// a boundary, farthest along x, y or a diagonal (either way) of the points
// within kExtremeReach of it, lying at least kExtremeDepth beyond the
// nearer of the two that far off, at a peak or at an end of a run level
// with it. A small letter's points each hold the ink of their pixel, and
// the bump's outermost pixel (the rightmost of a bowl, the tip of a
// stroke) is the one a curve within the tolerance cuts: drawn up to a
// tenth of a pixel inside, a faint letter's tip or bowl lost that pixel
// from sight. A peak (its neighbours on both sides lie inside it, and the
// boundary bends there, not turning sharply as at a corner) also
// goes out by the sag of the lines to them across its own pixel (an eighth
// of how far they lie inside it), since the path through it bends back
// inside that pixel and held less than the point's ink; that sag is at
// most kExtremeMostSag. A peak's flag says the way the path runs through
// it: across the direction it is outermost in.
constexpr std::int64_t kExtremeReach = 3;
constexpr double kExtremeDepth = 0.1;
constexpr double kExtremeLevel = 0.02; // px: points this near one another are level
constexpr double kExtremeMostSag = 0.1;
constexpr double kPeakMostTurn = 80.0; // degrees, from the line before the point to the one after

std::vector<std::uint8_t> hold_extremes(std::vector<Point>& p, bool closed, const std::vector<std::size_t>& corners)
{
    const auto n = static_cast<std::int64_t>(p.size());
    std::vector<std::uint8_t> held(p.size(), 0);
    if (n < 2 * kExtremeReach + 1)
        return held;
    // A corner is on the path already, and the path runs straight into it
    // along its sides, which hold its pixel's ink: it stays where it is.
    std::vector<std::uint8_t> corner(p.size(), 0);
    for (const std::size_t c : corners)
        corner[c] = 1;
    const std::vector<Point> given = p;
    std::vector<std::pair<Point, double>> push(p.size(), {Point{0.0, 0.0}, 0.0}); // the way out and how far
    constexpr double kHalfRoot2 = 0.7071067811865476;
    // In pairs, either way along y, x and the two diagonals: the path runs
    // through a point outermost along a pair the way its flag (see
    // kHeldAnyWay) names.
    constexpr Point kOutwards[] = {{0.0, 1.0},          {0.0, -1.0},          {1.0, 0.0},           {-1.0, 0.0},
                                   {kHalfRoot2, kHalfRoot2}, {-kHalfRoot2, -kHalfRoot2}, {kHalfRoot2, -kHalfRoot2},
                                   {-kHalfRoot2, kHalfRoot2}};
    for (std::size_t way = 0; way < std::size(kOutwards); ++way) {
        const Point out = kOutwards[way];
        const auto flag = static_cast<std::uint8_t>(way / 2 + 1);
        const auto v = [&](std::int64_t j) { return dot(lookup(given, j, closed), out); };
        for (std::int64_t i = closed ? 0 : kExtremeReach; i < (closed ? n : n - kExtremeReach); ++i) {
            if (corner[static_cast<std::size_t>(i)])
                continue;
            const double here = v(i);
            bool top = true;
            for (std::int64_t j = i - kExtremeReach; j <= i + kExtremeReach && top; ++j)
                top = v(j) <= here + 1e-9;
            if (!top || here - std::min(v(i - kExtremeReach), v(i + kExtremeReach)) < kExtremeDepth)
                continue;
            const bool falls_before = v(i - 1) < here - kExtremeLevel, falls_after = v(i + 1) < here - kExtremeLevel;
            if (!falls_before && !falls_after)
                continue;
            // The end of a level run is where a side turns away: the path
            // keeps to each side there (see kHeldAnyWay).
            // So is a peak the boundary turns sharply at (a square corner
            // of a stroke's end): its sides run straight into it.
            const Point at = lookup(given, i, closed);
            const bool peak = falls_before && falls_after &&
                              turning_angle(at - lookup(given, i - 1, closed), lookup(given, i + 1, closed) - at) <
                                  kPeakMostTurn;
            std::uint8_t& h = held[static_cast<std::size_t>(i)];
            h = (h != 0 && h != flag) || !peak ? kHeldAnyWay : flag;
            // Only a peak sags on both sides; a point outermost more than
            // one way goes out the way it sags most.
            const double sag = std::clamp((2.0 * here - v(i - 1) - v(i + 1)) / 8.0, 0.0, kExtremeMostSag);
            if (peak && sag > push[static_cast<std::size_t>(i)].second)
                push[static_cast<std::size_t>(i)] = {out, sag};
        }
    }
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = p[i] + push[i].second * push[i].first;
    return held;
}

// A square corner of a shape placed between pixels is cut at a slant: its
// corner pixel is only partly covered, so the boundary takes a step across it
// and the corner found lies on that step, inside the shape. Where both sides
// are straight lines up to the step, the corner goes to where they meet: a
// square stays square, and its sides are judged straight between their true
// ends.
constexpr std::int64_t kSnapSide = 5;      // points on each side that must lie on a line
constexpr std::int64_t kSnapGap = 2;       // points next to the corner left out of the sides
constexpr double kSnapStraight = 0.05;     // how far a side's points may stray from its line
constexpr double kSnapReach = 0.8;         // how far the corner may move: a corner rounded off
                                           // by a radius of 2 px or more stays round
constexpr double kSnapBeside = 0.2;        // how far the points beside the corner may stray from their side
// Sides meeting at a right angle, within about 11 degrees: at a blunter
// corner the partly covered pixels reach further along the sides, and the
// lines through them miss the corner.
constexpr double kSnapMinSine = 0.98;

// Where the line through `a` along `da` meets the one through `b` along `db`
// (both directions of unit length), when they meet near enough to square.
std::optional<Point> square_meeting(Point a, Point da, Point b, Point db)
{
    const double sine = cross(da, db);
    if (std::fabs(sine) < kSnapMinSine)
        return std::nullopt;
    // a + s * da = b + t * db
    return a + (cross(b - a, db) / sine) * da;
}

std::vector<Point> snap_corners(std::span<const Point> p, bool closed, const std::vector<std::size_t>& corners)
{
    std::vector<Point> out(p.begin(), p.end());
    const auto n = static_cast<std::int64_t>(p.size());
    const std::int64_t reach = kSnapGap + kSnapSide;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const auto c = static_cast<std::int64_t>(corners[k]);
        // The sides must lie clear of the neighbouring corners and, on an
        // open chain, of its ends.
        const auto gap_to = [&](std::size_t other) {
            const std::int64_t d = std::abs(static_cast<std::int64_t>(other) - c);
            return closed ? std::min(d, n - d) : d;
        };
        bool room = closed ? n > 2 * reach + 2 : c - reach >= 0 && c + reach < n;
        if (corners.size() > 1) {
            room = room && gap_to(corners[(k + 1) % corners.size()]) > reach &&
                   gap_to(corners[(k + corners.size() - 1) % corners.size()]) > reach;
        }
        if (!room)
            continue;
        const auto at = [&](std::int64_t j) { return lookup(p, j, closed); };
        const auto side = [&](std::int64_t from, std::int64_t step) -> std::optional<std::pair<Point, Point>> {
            const Point a = at(from), b = at(from + step * (kSnapSide - 1));
            const Point d = unit(b - a);
            if (length(b - a) < 1e-9)
                return std::nullopt;
            for (std::int64_t j = 1; j < kSnapSide - 1; ++j)
                if (std::fabs(cross(at(from + step * j) - a, d)) > kSnapStraight)
                    return std::nullopt;
            return std::pair{a, d};
        };
        const auto before = side(c - kSnapGap, -1);
        const auto after = side(c + kSnapGap, 1);
        if (!before || !after)
            continue;
        // Only the corner point itself is cut: the points beside it keep to their sides.
        const auto strays = [&](std::int64_t j, const std::pair<Point, Point>& line) {
            return std::fabs(cross(at(j) - line.first, line.second)) > kSnapBeside;
        };
        if (strays(c - 1, *before) || strays(c + 1, *after))
            continue;
        const auto meet = square_meeting(before->first, before->second, after->first, after->second);
        if (meet && length(*meet - p[static_cast<std::size_t>(c)]) <= kSnapReach)
            out[static_cast<std::size_t>(c)] = *meet;
    }
    return out;
}

// Along a blurred edge (a scan) the points scatter by a tenth of a pixel
// and a square corner is rounded over a pixel or two, so the exact test
// above finds no straight side and the corner stays on the rounding, up to
// a pixel inside the shape. Each span then ran from there and bowed back
// to its edge, drawing the whole side off its place: the long top of a
// scanned bar sagged by up to a third of a pixel. There, for the corners
// the exact test leaves, each side is the line through its points by least
// squares, a few points clear of the rounding, and a corner whose two sides
// are straight within the scatter goes to where they meet.
constexpr std::int64_t kSoftSide = 6;      // points on each side fitted with a line
constexpr std::int64_t kSoftGap = 2;       // points next to the corner left out of the sides, at least
constexpr std::int64_t kSoftMostGap = 4;   // and at most: the rounding of a blur a few pixels wide
constexpr double kSoftStraight = 0.15;     // how far a side's points may stray from their line
constexpr double kSoftReach = 1.5;         // how far the corner may move

struct SideLine {
    Point at, direction; // a point on the line and its direction, away from the corner
    std::int64_t gap;    // points between the corner and the first one on the line
};

// The least-squares line through kSoftSide points from the corner `c` on by
// `step`, starting a few points away: of those that keep all their points
// within kSoftStraight of their line, the straightest, so the rounding is
// left out however far it reaches.
std::optional<SideLine> soft_side(std::span<const Point> p, bool closed, std::int64_t c, std::int64_t step,
                                  std::int64_t most_gap)
{
    std::optional<SideLine> best;
    double best_stray = kSoftStraight;
    for (std::int64_t gap = kSoftGap; gap <= most_gap; ++gap) {
        const std::int64_t from = c + step * gap;
        Point centre{0.0, 0.0};
        for (std::int64_t j = 0; j < kSoftSide; ++j)
            centre = centre + (1.0 / double(kSoftSide)) * lookup(p, from + step * j, closed);
        double xx = 0.0, xy = 0.0, yy = 0.0;
        for (std::int64_t j = 0; j < kSoftSide; ++j) {
            const Point d = lookup(p, from + step * j, closed) - centre;
            xx += d.x * d.x;
            xy += d.x * d.y;
            yy += d.y * d.y;
        }
        const double angle = 0.5 * std::atan2(2.0 * xy, xx - yy);
        Point dir{std::cos(angle), std::sin(angle)};
        if (dot(dir, lookup(p, from + step * (kSoftSide - 1), closed) - lookup(p, from, closed)) < 0.0)
            dir = -1.0 * dir;
        double stray = 0.0;
        for (std::int64_t j = 0; j < kSoftSide; ++j)
            stray = std::max(stray, std::fabs(cross(lookup(p, from + step * j, closed) - centre, dir)));
        if (stray <= best_stray) {
            best = SideLine{centre, dir, gap};
            best_stray = stray;
        }
    }
    return best;
}

void snap_soft_corners(std::vector<Point>& p, std::span<const Point> placed, bool closed,
                       const std::vector<std::size_t>& corners)
{
    const auto n = static_cast<std::int64_t>(p.size());
    const auto index = [&](std::int64_t j) { return std::size_t(closed ? (j % n + n) % n : j); };
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const auto c = static_cast<std::int64_t>(corners[k]);
        const std::size_t at = corners[k];
        if (length(p[at] - placed[at]) > 1e-12) // placed by the exact test
            continue;
        // The points to the neighbouring corner, or to the chain's end, on either hand.
        std::int64_t ahead = closed ? n : n - 1 - c, behind = closed ? n : c;
        if (corners.size() > 1) {
            const auto next = static_cast<std::int64_t>(corners[(k + 1) % corners.size()]);
            const auto previous = static_cast<std::int64_t>(corners[(k + corners.size() - 1) % corners.size()]);
            ahead = std::min(ahead, closed ? ((next - c) % n + n) % n : next - c);
            behind = std::min(behind, closed ? ((c - previous) % n + n) % n : c - previous);
        }
        // A side's points stop short of the next corner.
        const std::int64_t most_before = std::min(kSoftMostGap, behind - kSoftSide);
        const std::int64_t most_after = std::min(kSoftMostGap, ahead - kSoftSide);
        if (2 * (kSoftGap + kSoftSide) >= n || most_before < kSoftGap || most_after < kSoftGap)
            continue;
        const auto before = soft_side(placed, closed, c, -1, most_before);
        const auto after = soft_side(placed, closed, c, 1, most_after);
        if (!before || !after)
            continue;
        const auto meet = square_meeting(before->at, before->direction, after->at, after->direction);
        if (!meet || length(*meet - placed[at]) > kSoftReach)
            continue;
        p[at] = *meet;
        // The points on the rounding go onto their sides too, or the spans
        // left the corner along the rounding and bowed all the way.
        const auto onto = [](Point q, const SideLine& line) {
            return line.at + dot(q - line.at, line.direction) * line.direction;
        };
        for (std::int64_t j = 1; j < before->gap; ++j)
            p[index(c - j)] = onto(placed[index(c - j)], *before);
        for (std::int64_t j = 1; j < after->gap; ++j)
            p[index(c + j)] = onto(placed[index(c + j)], *after);
    }
}

} // namespace

void fit_polygon_span(std::span<const Point> span, std::optional<Point> t1, std::optional<Point> t2, double tolerance,
                      PathSegments& out)
{
    if (span.size() < 2)
        return;
    if (span.size() == 2) {
        out.push_back(PathSegment::line(span.back()));
        return;
    }
    // Neighbouring points at most 2 apart, so long edges weigh in the fit.
    std::vector<Point> r{span.front()};
    r.reserve(span.size() + span.size() / 4);
    for (std::size_t i = 1; i < span.size(); ++i) {
        const Point a = span[i - 1];
        const Point b = span[i];
        const double d = length(b - a);
        const auto m = static_cast<std::size_t>(std::max(std::ceil(d / 2.0), 1.0));
        for (std::size_t step = 1; step < m; ++step) {
            const double f = static_cast<double>(step) / static_cast<double>(m);
            r.push_back(a + f * (b - a));
        }
        r.push_back(b);
    }
    if (chord_deviation(r) <= tolerance) {
        out.push_back(PathSegment::line(span.back()));
        return;
    }
    const std::size_t f = r.size();
    const Point start_tangent = t1 ? *t1 : unit(r[1] - r[0]);
    const Point end_tangent = t2 ? *t2 : unit(r[f - 2] - r[f - 1]);
    fit_cubic_span(r, start_tangent, end_tangent, tolerance, tolerance, out);
}

// The end of a stroke one pixel wide turns about once over its pixel: the
// points on its two sides and the one on its end make a single corner, on
// the middle of the end. Fitted from there, each side ran from that middle
// back to its own line, and the end pixel (the tip of a letter, or the dot
// of an i over its stem) kept half its ink or less. The end's two corners
// go where its sides meet the end, as a square corner is placed. So it is
// at the end of a stroke two pixels wide: its pixels' ends are cut at a
// slant, the one corner found lies on the middle of one of them, and from
// there the side of a dot over a light neck, neck and all, passed as one
// straight line half a pixel inside the stem. There the sides need not come
// up straight: a neck lighter than the dot is what bends them.
constexpr double kTipSideStraight = 0.35; // how far the two points of a side may lie apart across it (one pixel wide)
constexpr double kNeckNarrower = 0.25; // how much narrower than an end two pixels wide the row before it is
// A line under a pixel wide that starts part way into its end pixel leaves
// that pixel lighter, both its sides placed a little in from their lines:
// that end is still square. Left a point, each side ran from it as one chord
// far along a steep line, and the line faded to nothing over its first tens
// of pixels. A slanted end narrows from one side, by more.
constexpr double kTipEndInset = 0.075; // px: how far in each side of a square end one pixel wide may be placed

bool on_half(double v)
{
    return std::fabs(v - std::floor(v) - 0.5) < 1e-9;
}

// The side and end points of an end: the tip pixel's (or two pixels')
// end points p[i..j], the side points b = p[i - 1] and e = p[j + 1] on the
// end row, and a = p[i - 2], f = p[j + 2] a row back. When they make a
// square end, the two corners to put in place of the one found.
struct TipCorners {
    std::size_t i, j;
    Point first, second;
};

std::optional<TipCorners> tip_corners(const std::vector<Point>& p, std::size_t i, std::size_t j)
{
    const Point a = p[i - 2], b = p[i - 1], e = p[j + 1], f = p[j + 2];
    for (const bool upright : {true, false}) {
        // Across: the axis the sides are placed on; along: the stroke's.
        const auto across = [&](Point q) { return upright ? q.x : q.y; };
        const auto along = [&](Point q) { return upright ? q.y : q.x; };
        const auto make = [&](double ac, double al) { return upright ? Point{ac, al} : Point{al, ac}; };
        const Point t = p[i], u = p[j];
        // b and e on the sides of the end row, t and u on the ends of its
        // pixels, side by side.
        if (!on_half(along(b)) || !on_half(along(e)) || !on_half(across(t)) || !on_half(across(u)) ||
            std::fabs(along(b) - along(e)) > 1e-9 || std::fabs(along(t) - along(b)) > 1.0 ||
            std::fabs(along(u) - along(b)) > 1.0 || std::fabs(std::fabs(across(u) - across(t)) - double(j - i)) > 1e-9)
            continue;
        const double low = std::floor(std::min(across(t), across(u))), high = std::floor(std::max(across(t), across(u)));
        if (std::min(across(b), across(e)) < low - 0.5 || std::max(across(b), across(e)) > high + 1.5)
            continue;
        // Both sides come up to the end along their own lines.
        // (The ends of two pixels may lie either side of the row's middle.)
        const double towards = i == j ? along(t) - along(b) : along(b) - along(a);
        if (std::fabs(std::fabs(along(b) - along(a)) - 1.0) > 1e-9 || std::fabs(std::fabs(along(e) - along(f)) - 1.0) > 1e-9 ||
            (along(b) - along(a)) * towards <= 0.0 || (along(e) - along(f)) * towards <= 0.0)
            continue;
        if (i == j && (std::fabs(across(a) - across(b)) > kTipSideStraight || std::fabs(across(e) - across(f)) > kTipSideStraight))
            continue;
        // A stroke that narrows into its end (a slanted or rounded end)
        // keeps its point: only an end row at least as wide as the row
        // before it is square.
        const bool inset_end = i == j && std::fabs(across(b) - across(a)) <= kTipEndInset &&
                               std::fabs(across(e) - across(f)) <= kTipEndInset;
        if (std::fabs(across(e) - across(b)) < std::fabs(across(f) - across(a)) && !inset_end)
            continue;
        // An end two pixels wide is square only over a neck: a straight
        // stem's slanted end is fitted along its sides as it is.
        if (i != j && std::fabs(across(e) - across(b)) < std::fabs(across(f) - across(a)) + kNeckNarrower)
            continue;
        return TipCorners{i, j, make(across(b), along(t)), make(across(e), along(u))};
    }
    return std::nullopt;
}

void square_tips(std::vector<Point>& p, bool closed, std::vector<std::size_t>& corners)
{
    const auto n = static_cast<std::int64_t>(p.size());
    if (corners.empty() || n < 5)
        return;
    // A ring may start anywhere: it is fitted from its first corner on, so
    // it is turned to start three points before that corner.
    if (closed && (corners.front() < 3 || corners.back() + 3 >= p.size())) {
        const std::size_t start = (corners.front() + p.size() - 3) % p.size();
        std::rotate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(start), p.end());
        for (std::size_t& c : corners)
            c = (c + p.size() - start) % p.size();
        std::sort(corners.begin(), corners.end());
    }
    std::vector<Point> out;
    std::vector<std::size_t> placed;
    std::size_t copied = 0, added = 0;
    for (const std::size_t corner : corners) {
        const auto c = static_cast<std::int64_t>(corner);
        std::optional<TipCorners> tip;
        // The end of a stroke one pixel wide, then one two pixels wide (its
        // pixels' ends cut at a slant, so the corner found is on one of them).
        if (c >= 2 && c + 2 < n && corner >= copied + 2)
            tip = tip_corners(p, corner, corner);
        if (!tip && c >= 3 && c + 3 < n && corner >= copied + 3)
            tip = tip_corners(p, corner - 1, corner);
        if (!tip && c >= 2 && c + 3 < n && corner >= copied + 2)
            tip = tip_corners(p, corner, corner + 1);
        if (!tip) {
            placed.push_back(corner + added);
            continue;
        }
        out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(copied), p.begin() + static_cast<std::ptrdiff_t>(tip->i));
        placed.push_back(out.size());
        out.push_back(tip->first);
        // Two pixels' ends at two heights: each keeps its own, not one line across both.
        if (tip->j != tip->i)
            placed.push_back(out.size());
        out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(tip->i), p.begin() + static_cast<std::ptrdiff_t>(tip->j + 1));
        if (tip->j != tip->i)
            placed.push_back(out.size() - 1);
        placed.push_back(out.size());
        out.push_back(tip->second);
        copied = tip->j + 1;
        added += 2;
    }
    if (added == 0)
        return;
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(copied), p.end());
    p = std::move(out);
    corners = std::move(placed);
}

namespace {

// A ring thinner than twice the tolerance (a stroke of small text less than a
// pixel wide) fits within it as a line there and back: both sides were
// fitted to the same chord between its two end corners, and the stroke was
// drawn with no area at all. Its sides are fitted within a quarter of its
// thickness (twice its area over its outline) instead.
FitSettings for_thin_ring(std::span<const Point> p, const FitSettings& settings)
{
    double twice_area = 0.0, outline = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point a = p[i], b = p[(i + 1) % p.size()];
        twice_area += a.x * b.y - b.x * a.y;
        outline += length(b - a);
    }
    const double thickness = outline > 0.0 ? std::abs(twice_area) / outline : 0.0;
    FitSettings thin = settings;
    if (thickness < 2.0 * std::max(settings.tolerance, settings.line_tolerance)) {
        thin.tolerance = std::min(settings.tolerance, thickness / 4.0);
        thin.line_tolerance = std::min(settings.line_tolerance, thickness / 4.0);
    }
    return thin;
}

// A ring with no corner is fitted as two halves, from its first point and
// from the one across from it, wherever its chain happened to start. On a
// stroke a pixel or two wide with round ends (a line of a drawing) that start
// is often on an end, where the tangent of a half's end is least sure: moved
// a few tenths, the end's points let one cubic run past the end and bulge the
// side beside it. Such a ring is turned to start where it and the point across
// from it both bend least, so the halves meet on its sides. A broad ring keeps
// its start: its bends are slow all round.
constexpr double kStrokeRingThickness = 2.0; // px: twice the area over the outline
constexpr std::int64_t kBendReach = 3;       // points either way over which a bend is measured
constexpr std::size_t kStraightestFrom = 12; // points in a ring

void start_where_straightest(std::vector<Point>& p)
{
    const std::size_t n = p.size();
    if (n < kStraightestFrom)
        return;
    double twice_area = 0.0, outline = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = p[i], b = p[(i + 1) % n];
        twice_area += a.x * b.y - b.x * a.y;
        outline += length(b - a);
    }
    if (!(outline > 0.0) || std::abs(twice_area) / outline >= kStrokeRingThickness)
        return;
    const std::vector<Point> q = smooth_closed_polyline(p, 1.0);
    const auto sn = static_cast<std::int64_t>(n);
    const auto bend = [&](std::int64_t i) {
        const Point here = lookup(q, i, true);
        return turning_angle(here - lookup(q, i - kBendReach, true), lookup(q, i + kBendReach, true) - here);
    };
    std::int64_t best = 0;
    double least = INFINITY;
    for (std::int64_t i = 0; i < sn; ++i) {
        const double b = std::max(bend(i), bend(i + sn / 2));
        if (b < least - 1e-9)
            least = b, best = i;
    }
    std::rotate(p.begin(), p.begin() + best, p.end());
}

} // namespace

PreparedFit prepare_fit(std::span<const Point> points, bool closed, const FitSettings& settings)
{
    PreparedFit prepared;
    if (points.size() <= 1)
        return prepared;
    std::vector<std::size_t>& corners = prepared.corners;
    corners = find_corners(points, closed, settings);
    std::vector<Point>& snapped = prepared.points;
    snapped = snap_corners(points, closed, corners);
    if (settings.soft_edges)
        snap_soft_corners(snapped, points, closed, corners);
    square_tips(snapped, closed, corners);
    if (closed && corners.empty())
        start_where_straightest(snapped);
    if (settings.extreme_hold > 0.0)
        prepared.held = hold_extremes(snapped, closed, corners);
    return prepared;
}

ScenePath fit_cubic_curves(std::span<const Point> points, bool closed, const FitSettings& settings)
{
    return fit_prepared(points, prepare_fit(points, closed, settings), closed, settings);
}

ScenePath fit_prepared(std::span<const Point> given_points, const PreparedFit& prepared, bool closed,
                       const FitSettings& given)
{
    ScenePath path;
    const FitSettings settings = closed ? for_thin_ring(given_points, given) : given;
    if (given_points.size() <= 1) {
        path.start = given_points.empty() ? Point{0.0, 0.0} : given_points[0];
        path.segments.push_back(PathSegment::line(path.start));
        return path;
    }
    const std::vector<std::size_t>& corners = prepared.corners;
    const std::vector<std::uint8_t>& held = prepared.held;
    const std::span<const Point> points = prepared.points;
    const std::size_t n = points.size();
    const auto held_span = [&](const std::vector<std::uint8_t>& flags, std::size_t from, std::size_t count) {
        return flags.empty() ? std::span<const std::uint8_t>{} : std::span(flags).subspan(from, count);
    };

    if (closed && !corners.empty()) {
        const std::size_t c0 = corners.front();
        std::vector<Point> r;
        r.reserve(n + 1);
        for (std::size_t j = 0; j <= n; ++j)
            r.push_back(points[(c0 + j) % n]);
        std::vector<std::uint8_t> held_r;
        if (!held.empty())
            for (std::size_t j = 0; j <= n; ++j)
                held_r.push_back(held[(c0 + j) % n]);
        std::vector<std::size_t> breaks;
        for (const std::size_t c : corners)
            breaks.push_back((c + n - c0) % n);
        breaks.push_back(n);
        // Which side of the ring its ink lies on.
        double twice_area = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            twice_area += points[j].x * points[(j + 1) % n].y - points[(j + 1) % n].x * points[j].y;
        const int inside = twice_area > 0.0 ? 1 : twice_area < 0.0 ? -1 : 0;
        path.start = points[c0];
        for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
            const std::size_t count = breaks[i + 1] - breaks[i] + 1;
            fit_corner_span(std::span(r).subspan(breaks[i], count), held_span(held_r, breaks[i], count), settings,
                            path.segments, inside);
        }
        return path;
    }

    if (closed) {
        const std::vector<Point> s = smooth_closed_polyline(points, settings.smoothing);
        // Only the fits without held points use the unshrunk points.
        const std::vector<Point> u = held.empty() ? unshrunk(s, true, settings.smoothing) : std::vector<Point>{};
        const std::size_t g = n / 2;
        const auto sn = static_cast<std::int64_t>(n);
        const auto sg = static_cast<std::int64_t>(g);
        // The end tangents come from the points a few behind and ahead. On a
        // ring of a few points (a dot) three would reach past the far side:
        // the tangent turned round or vanished, and each half left its ends
        // backwards, drawing the dot twisted. They reach less than half-way.
        const std::int64_t k = std::clamp<std::int64_t>((sn - 1) / 2, 1, 3);
        const Point t0 = unit(lookup(s, sn - k, true) - lookup(s, k, true));
        const Point tg = unit(lookup(s, sn + sg - k, true) - lookup(s, sg + k, true));
        path.start = s[0];
        std::vector<Point> second(s.begin() + static_cast<std::ptrdiff_t>(g), s.end());
        second.push_back(s[0]);
        std::vector<std::uint8_t> held_second;
        if (!held.empty()) {
            held_second.assign(held.begin() + static_cast<std::ptrdiff_t>(g), held.end());
            held_second.push_back(held[0]);
        }
        // A ring with a straight run (a label with rounded corners) is
        // fitted from that run's start round to it: halves meeting on a
        // side cut its run short of the least, and the cubic from there
        // round the bend bowed the side out.
        const std::optional<RingRun> run =
            held.empty() ? longest_ring_run(s, settings.least_straight_run) : std::nullopt;
        if (run) {
            std::vector<Point> r, ru;
            r.reserve(n + 1);
            ru.reserve(n + 1);
            for (std::size_t j = 0; j <= n; ++j)
                r.push_back(s[(run->start + j) % n]), ru.push_back(u[(run->start + j) % n]);
            path.start = r[0];
            fit_cubic_span_runs(r, settings.least_straight_run, run->along, -1.0 * run->along, settings.tolerance,
                                settings.line_tolerance, path.segments, ru);
            return path;
        }
        if (held.empty()) {
            // The halves meet on the points their bends are fitted to, so
            // that the ring's two joints lie on its round too.
            std::vector<Point> first(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(g) + 1);
            first.front() = u[0], first.back() = u[g];
            second.front() = u[g], second.back() = u[0];
            std::vector<Point> second_u(u.begin() + static_cast<std::ptrdiff_t>(g), u.end());
            second_u.push_back(u[0]);
            path.start = u[0];
            fit_cubic_span_runs(first, settings.least_straight_run, -1.0 * t0, tg, settings.tolerance,
                                settings.line_tolerance, path.segments, std::span(u).subspan(0, g + 1));
            fit_cubic_span_runs(second, settings.least_straight_run, -1.0 * tg, t0, settings.tolerance,
                                settings.line_tolerance, path.segments, second_u);
            return path;
        }
        fit_cubic_span_holding(std::span(s).subspan(0, g + 1), held_span(held, 0, g + 1), settings.extreme_hold,
                               -1.0 * t0, tg, settings.tolerance, settings.line_tolerance, path.segments);
        fit_cubic_span_holding(second, held_second, settings.extreme_hold, -1.0 * tg, t0, settings.tolerance,
                               settings.line_tolerance, path.segments);
        return path;
    }

    std::vector<std::size_t> breaks{0};
    breaks.insert(breaks.end(), corners.begin(), corners.end());
    breaks.push_back(n - 1);
    path.start = points[0];
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        const std::size_t count = breaks[i + 1] - breaks[i] + 1;
        fit_corner_span(points.subspan(breaks[i], count), held_span(held, breaks[i], count), settings, path.segments);
    }
    return path;
}

ScenePath fit_curves_to_polyline(std::span<const Point> points, double corner_angle, double tolerance)
{
    std::vector<Point> p;
    p.reserve(points.size());
    for (const Point& q : points)
        if (p.empty() || length(q - p.back()) > 1e-9)
            p.push_back(q);
    if (p.size() >= 2 && length(p.back() - p.front()) <= 1e-9)
        p.pop_back();
    const std::size_t n = p.size();

    ScenePath path;
    if (n < 3) {
        path.start = n == 0 ? Point{0.0, 0.0} : p[0];
        for (std::size_t i = 1; i < n; ++i)
            path.segments.push_back(PathSegment::line(p[i]));
        path.segments.push_back(PathSegment::line(path.start));
        return path;
    }

    std::vector<std::size_t> corners;
    for (std::size_t i = 0; i < n; ++i) {
        const Point here = p[i];
        if (turning_angle(here - p[(i + n - 1) % n], p[(i + 1) % n] - here) > corner_angle)
            corners.push_back(i);
    }

    if (!corners.empty()) {
        path.start = p[corners.front()];
        std::vector<Point> span;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const std::size_t from = corners[k];
            const std::size_t to = corners[(k + 1) % corners.size()];
            std::size_t len = (n + to - from) % n;
            if (len == 0)
                len = n;
            span.clear();
            for (std::size_t i = 0; i <= len; ++i)
                span.push_back(p[(from + i) % n]);
            fit_polygon_span(span, std::nullopt, std::nullopt, tolerance, path.segments);
        }
        return path;
    }

    const std::size_t g = n / 2;
    const Point t0 = unit(p[n - 1] - p[1]);
    const Point tg = unit(p[g - 1] - p[(g + 1) % n]);
    path.start = p[0];
    fit_polygon_span(std::span(p).subspan(0, g + 1), -1.0 * t0, tg, tolerance, path.segments);
    std::vector<Point> second(p.begin() + static_cast<std::ptrdiff_t>(g), p.end());
    second.push_back(p[0]);
    fit_polygon_span(second, -1.0 * tg, t0, tolerance, path.segments);
    return path;
}

} // namespace tracer
