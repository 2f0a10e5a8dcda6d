// The cubic fitting core: Gaussian smoothing of polylines and the fit of one
// span between given end tangents.
//
// A span is fitted with one cubic whose end points are the span's ends and
// whose inner control points lie on the end tangents; their distances along the
// tangents come from least squares over chord-length parameters. The error is
// taken at the points and, with some slack, half-way between them. When the worst
// point is near enough, a few Newton-Raphson passes move the parameters onto the
// curve and the fit is tried again; otherwise the span is split at its worst
// point with a shared centre tangent, so the pieces join smoothly. Past a
// depth a span is halved at its middle point instead: splits at the worst point
// can shave a few points at a time off a long span (a spiral of many turns), and
// a fit accepted there whatever its error cut across the turns. Halving ends
// within log2 of the points, so the work per span depends on its points, not on
// the tolerance, and every piece keeps to the tolerance.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "fit/fit_internal.h"
#include "tracer/fit.h"

namespace tracer {
using namespace fitmath;
namespace {

using Cubic = std::array<Point, 4>;

constexpr int kMaxDepth = 14;       // past it a span that does not fit is halved, not split at its worst point
constexpr int kReparamPasses = 6;
constexpr std::size_t kTurnReach = 2; // points either side over which a point's way along a bend is taken
constexpr double kTurnSlack = 0.35;  // radians a bend may turn back past its ends and still be one bend
constexpr double kRoundTurn = 2.0944;      // radians (120 degrees): a bend turning this far one way is round
constexpr double kRoundTurnShare = 0.25;   // of the tolerance: how near its points one cubic round it must keep
constexpr double kRoundPieceShare = 0.5;   // of the tolerance, for each piece of it split halfway round
// How far the nearest cubic to a quarter circle strays from it, as a share
// of the radius; round a wider turn it strays about as the sixth power of the turn.
constexpr double kQuarterArcError = 2.7e-4;
constexpr std::size_t kRefineFromPoints = 8; // points: a shorter span is kept as first fitted
constexpr double kRefineFrom = 0.1;          // of the tolerance: a fit this near its points is kept as it is
constexpr std::size_t kTwoLinesPoints = 8; // points each side at the least for a span to be two lines at a kink
constexpr double kTwoLinesShare = 0.5;      // of the tolerance: how near its chord each of the two lines keeps
constexpr double kTwoLinesError = 0.5;      // of the tolerance: a fit nearer its points than this is kept, kink or not
constexpr double kBetweenPointsSlack = 2.0; // how much further than at its points a curve may lie between them

Point bezier(const Cubic& c, double u)
{
    const double v = 1.0 - u;
    const double b0 = v * v * v;
    const double b1 = 3.0 * u * v * v;
    const double b2 = 3.0 * u * u * v;
    const double b3 = u * u * u;
    return {b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x,
            b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y};
}

Point bezier_d1(const Cubic& c, double u)
{
    const Point d0 = 3.0 * (c[1] - c[0]);
    const Point d1 = 3.0 * (c[2] - c[1]);
    const Point d2 = 3.0 * (c[3] - c[2]);
    const double v = 1.0 - u;
    return v * v * d0 + 2.0 * u * v * d1 + u * u * d2;
}

Point bezier_d2(const Cubic& c, double u)
{
    const Point d0 = 3.0 * (c[1] - c[0]);
    const Point d1 = 3.0 * (c[2] - c[1]);
    const Point d2 = 3.0 * (c[3] - c[2]);
    const Point e0 = 2.0 * (d1 - d0);
    const Point e1 = 2.0 * (d2 - d1);
    return (1.0 - u) * e0 + u * e1;
}

Cubic generate_bezier(std::span<const Point> p, std::span<const double> u, Point t1, Point t2)
{
    const Point first = p.front();
    const Point last = p.back();
    double c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double v = 1.0 - u[i];
        const double b0 = v * v * v;
        const double b1 = 3.0 * u[i] * v * v;
        const double b2 = 3.0 * u[i] * u[i] * v;
        const double b3 = u[i] * u[i] * u[i];
        const Point a1 = b1 * t1;
        const Point a2 = b2 * t2;
        const Point r = p[i] - ((b0 + b1) * first + (b2 + b3) * last);
        c11 += dot(a1, a1);
        c12 += dot(a1, a2);
        c22 += dot(a2, a2);
        x1 += dot(a1, r);
        x2 += dot(a2, r);
    }
    const double det = c11 * c22 - c12 * c12;
    double alpha1 = 0.0;
    double alpha2 = 0.0;
    if (std::fabs(det) > 1e-12) {
        alpha1 = (c22 * x1 - c12 * x2) / det;
        alpha2 = (c11 * x2 - c12 * x1) / det;
    }
    const double len = length(last - first);
    if (alpha1 < 1e-6 * len || alpha2 < 1e-6 * len || alpha1 > 2.0 * len || alpha2 > 2.0 * len) {
        alpha1 = len / 3.0;
        alpha2 = len / 3.0;
    }
    return {first, first + alpha1 * t1, last + alpha2 * t2, last};
}

struct FitError {
    double error;
    std::size_t index;
};

FitError max_fit_error(std::span<const Point> p, std::span<const double> u, const Cubic& c)
{
    FitError worst{0.0, p.size() / 2};
    bool found = false;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
        const double e = length(bezier(c, u[i]) - p[i]);
        if (e > worst.error) {
            worst = {e, i};
            found = true;
        }
    }
    // Between two points the curve keeps near the line joining them too: on a
    // span of a few points (the ring of a dot) a cubic met every point and
    // still swung out between them, drawing the dot's ink on the ground
    // beside it. Round a bend the curve rightly passes outside that line, so
    // there it may lie twice the tolerance off: its error counts at half.
    for (std::size_t i = 0; p.size() > 2 && i + 1 < p.size(); ++i) {
        const Point m = bezier(c, 0.5 * (u[i] + u[i + 1]));
        const Point d = p[i + 1] - p[i];
        const double l2 = dot(d, d);
        const double t = l2 > 1e-12 ? std::clamp(dot(m - p[i], d) / l2, 0.0, 1.0) : 0.0;
        const double e = length(m - (p[i] + t * d)) / kBetweenPointsSlack;
        if (e > worst.error) {
            worst = {e, i == 0 ? 1 : i};
            found = true;
        }
    }
    if (!found)
        worst = {0.0, p.size() / 2};
    return worst;
}

void reparameterize(std::span<const Point> p, std::span<double> u, const Cubic& c)
{
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point q = bezier(c, u[i]) - p[i];
        const Point q1 = bezier_d1(c, u[i]);
        const Point q2 = bezier_d2(c, u[i]);
        const double numerator = dot(q, q1);
        const double denominator = dot(q1, q1) + dot(q, q2);
        if (std::fabs(denominator) < 1e-12)
            continue;
        u[i] = std::clamp(u[i] - numerator / denominator, 0.0, 1.0);
    }
}

// How far the points p[a..b] lie from the chord joining p[a] and p[b], at most.
double off_chord(std::span<const Point> p, std::size_t a, std::size_t b)
{
    const Point chord = unit(p[b] - p[a]);
    double worst = 0.0;
    for (std::size_t k = a + 1; k < b; ++k)
        worst = std::max(worst, std::fabs(cross(chord, p[k] - p[a])));
    return worst;
}

// Whether the points are two straight lines meeting at p[k] at a slight
// angle: one cubic across such a kink bends over its whole length to pass
// near it, and a long side with a faint corner was drawn as one bow just
// inside the tolerance. Each line keeps to its chord within a share of the
// tolerance; a round does not, and one cubic follows it closely anyway.
bool two_lines_at(std::span<const Point> p, std::size_t k, double within)
{
    const std::size_t n = p.size();
    if (k < kTwoLinesPoints || k + kTwoLinesPoints >= n)
        return false;
    return off_chord(p, 0, k) <= kTwoLinesShare * within && off_chord(p, k, n - 1) <= kTwoLinesShare * within;
}

// The point of those flagged in `held` (the same length as `p`, or empty)
// that the cubic misses most, and by how much; none when it misses none by
// more than `within`.
std::optional<FitError> missed_held_point(std::span<const Point> p, std::span<const double> u, const Cubic& c,
                                          std::span<const std::uint8_t> held, double within)
{
    std::optional<FitError> worst;
    for (std::size_t i = 1; i + 1 < held.size(); ++i) {
        if (!held[i])
            continue;
        const double e = length(bezier(c, u[i]) - p[i]);
        if (e > within && (!worst || e > worst->error))
            worst = FitError{e, i};
    }
    return worst;
}

// Where a span that bends one way round kRoundTurn or more (the half circle
// of a disc or of a pill's end) has turned half of its turn: the index of
// the point there, or none when the span turns less, bends back on itself
// or is too small for one cubic to stray from its round. One cubic round
// a half circle of a radius of 15 px or more lies up to most of the
// tolerance off it, and split at its worst point such a bend was cut a
// little way from an end, the cubic over the rest as far off; two cubics
// of a right angle each keep to it within a hundredth of a pixel.
std::optional<std::size_t> half_turn(std::span<const Point> p, Point t1, Point t2, double tolerance)
{
    const std::size_t n = p.size();
    if (n < 2 * kTurnReach + 3)
        return std::nullopt;
    // The way along the points at each point, from its neighbours kTurnReach
    // away, as an angle from t1 unwrapped along the span.
    const double total = std::atan2(cross(t1, -1.0 * t2), dot(t1, -1.0 * t2));
    std::vector<double> turn(n, 0.0);
    double last = 0.0;
    for (std::size_t i = kTurnReach; i + kTurnReach < n; ++i) {
        const Point way = p[i + kTurnReach] - p[i - kTurnReach];
        const double a = std::atan2(cross(t1, way), dot(t1, way));
        last = a + 2.0 * std::numbers::pi * std::round((last - a) / (2.0 * std::numbers::pi));
        turn[i] = last;
    }
    // The end's way unwrapped as the points' last.
    const double end = total + 2.0 * std::numbers::pi * std::round((last - total) / (2.0 * std::numbers::pi));
    if (std::fabs(end) < kRoundTurn)
        return std::nullopt;
    // Only a bend wide enough that one cubic cannot keep near its round
    // is split so: a small one (the ring of a dot) that misses its points
    // does so for its points' own shape, and is split where it misses most.
    double along = 0.0;
    for (std::size_t i = 1; i < n; ++i)
        along += length(p[i] - p[i - 1]);
    const double radius = along / std::fabs(end);
    if (kQuarterArcError * radius * std::pow(std::fabs(end) / (std::numbers::pi / 2.0), 6.0) <
        kRoundTurnShare * tolerance / 2.0)
        return std::nullopt;
    const double side = end > 0.0 ? 1.0 : -1.0;
    std::optional<std::size_t> half;
    for (std::size_t i = kTurnReach; i + kTurnReach < n; ++i) {
        const double t = side * turn[i];
        if (t < -kTurnSlack || t > side * end + kTurnSlack)
            return std::nullopt;
        if (!half && t >= side * end / 2.0)
            half = i;
    }
    return half;
}

// `starts`, when given, gets the index (from `first` on) of each cubic's first point.
// `of_round`: the points are a piece of a round bend split halfway round.
void fit_bezier_recursive(std::span<const Point> p, Point t1, Point t2, double tolerance, int depth,
                          std::vector<Cubic>& out, std::size_t first = 0, std::vector<std::size_t>* starts = nullptr,
                          std::span<const std::uint8_t> held = {}, double held_within = 0.0, bool of_round = false)
{
    const std::size_t n = p.size();
    std::optional<std::size_t> split_at;
    const auto keep = [&](const Cubic& c, std::span<const double> u, const FitError& error, double within) {
        if (depth <= kMaxDepth) {
            if (const auto missed = missed_held_point(p, u, c, held, held_within)) {
                split_at = missed->index;
                return;
            }
            if (held.empty() && error.error > kTwoLinesError * within && two_lines_at(p, error.index, within)) {
                split_at = error.index;
                return;
            }
        }
        out.push_back(c);
        if (starts)
            starts->push_back(first);
    };
    if (n == 2) {
        const double d = length(p[1] - p[0]) / 3.0;
        out.push_back({p[0], p[0] + d * t1, p[1] + d * t2, p[1]});
        if (starts)
            starts->push_back(first);
        return;
    }

    std::vector<double> u(n, 0.0);
    for (std::size_t i = 1; i < n; ++i)
        u[i] = u[i - 1] + length(p[i] - p[i - 1]);
    if (u[n - 1] > 0.0) {
        const double total = u[n - 1];
        for (double& v : u)
            v /= total;
    }

    Cubic cubic = generate_bezier(p, u, t1, t2);
    FitError fit = max_fit_error(p, u, cubic);
    // A round bend is drawn as one cubic only where that keeps within a
    // share of the tolerance; otherwise it is split halfway round (see
    // half_turn). Each piece then keeps within half the tolerance, or is
    // split where it misses most: a piece of a round follows it closely but
    // for a poor end tangent, as where a stroke meets the bend (the tangent
    // from a corner there leaves the round at a slant), and held to that,
    // one cubic lay most of the tolerance inside its points.
    const std::optional<std::size_t> halfway =
        !held.empty() || depth > kMaxDepth ? std::nullopt : half_turn(p, t1, t2, tolerance);
    const double within = halfway ? kRoundTurnShare * tolerance : of_round ? kRoundPieceShare * tolerance : tolerance;
    // Chord-length parameters are not where the points' feet lie on the
    // curve, and the cubic fitted to them runs to one side of its points:
    // round a quarter circle of a radius of 48 px it lay a fifth of a pixel
    // inside them. A few passes moving the parameters onto the curve, the
    // best cubic kept, halve that. The held points of a small mark were
    // placed for the first fit that meets the tolerance, and are left to it.
    const bool refine = held.empty() && n >= kRefineFromPoints;
    if (fit.error <= within && !(refine && fit.error > kRefineFrom * tolerance)) {
        keep(cubic, u, fit, within);
        if (!split_at)
            return;
    } else if (fit.error <= 4.0 * tolerance && refine) {
        Cubic best = cubic;
        FitError least = fit;
        std::vector<double> best_u = u;
        for (int pass = 0; pass < kReparamPasses && least.error > kRefineFrom * tolerance; ++pass) {
            reparameterize(p, u, cubic);
            cubic = generate_bezier(p, u, t1, t2);
            fit = max_fit_error(p, u, cubic);
            if (!(fit.error < least.error))
                break;
            best = cubic, least = fit, best_u = u;
        }
        if (least.error <= within) {
            keep(best, best_u, least, within);
            if (!split_at)
                return;
        }
        fit = least;
    } else if (fit.error <= 4.0 * tolerance) {
        for (int pass = 0; pass < kReparamPasses; ++pass) {
            reparameterize(p, u, cubic);
            cubic = generate_bezier(p, u, t1, t2);
            fit = max_fit_error(p, u, cubic);
            if (fit.error <= within) {
                keep(cubic, u, fit, within);
                if (!split_at)
                    return;
                break;
            }
        }
    }

    const bool halfway_split = halfway && !split_at && depth <= kMaxDepth;
    const std::size_t k = split_at                ? *split_at
                          : depth > kMaxDepth ? n / 2
                          : halfway && !split_at ? *halfway
                                              : std::clamp<std::size_t>(fit.index, 1, n - 2);
    Point centre{0.0, 0.0};
    const Point wide = p[k >= 2 ? k - 2 : 0] - p[std::min(k + 2, n - 1)];
    if (length(wide) > 1e-12) {
        centre = (1.0 / length(wide)) * wide;
    } else {
        const Point narrow = p[k - 1] - p[k + 1];
        if (length(narrow) > 1e-12)
            centre = (1.0 / length(narrow)) * narrow;
    }
    // The tangents of the two pieces where they meet: one, through the split.
    Point before = centre, after = -1.0 * centre;
    if (split_at && !held.empty() && held[k] != kHeldAnyWay) {
        // A held peak is outermost along some way: the path runs through it across that way.
        constexpr double kHalfRoot2 = 0.7071067811865476;
        constexpr Point kWays[] = {{1.0, 0.0}, {0.0, 1.0}, {kHalfRoot2, -kHalfRoot2}, {kHalfRoot2, kHalfRoot2}};
        const Point way = kWays[held[k] - 1];
        before = dot(way, centre) < 0.0 ? -1.0 * way : way;
        after = -1.0 * before;
    } else if (split_at) {
        // Any other held point, or a kink between two lines, may be where a
        // side turns away: each piece leaves it along its own points, or a
        // tangent through it swung the side beyond its pixels.
        const Point back = unit(p[k >= 2 ? k - 2 : 0] - p[k]), ahead = unit(p[std::min(k + 2, n - 1)] - p[k]);
        if (length(back) > 0.0 && length(ahead) > 0.0)
            before = back, after = ahead;
    }
    const auto held_part = [&](std::size_t from, std::size_t count) {
        return held.empty() ? held : held.subspan(from, count);
    };
    fit_bezier_recursive(p.subspan(0, k + 1), t1, before, tolerance, depth + 1, out, first, starts,
                         held_part(0, k + 1), held_within, halfway_split);
    fit_bezier_recursive(p.subspan(k), after, t2, tolerance, depth + 1, out, first + k, starts,
                         held_part(k, n - k), held_within, halfway_split);
}

// Reflection of the points beyond either end keeps the ends fixed and their
// direction unbent by the smoothing.
Point reflected(std::span<const Point> p, std::int64_t j)
{
    const auto n = static_cast<std::int64_t>(p.size());
    const auto at = [&](std::int64_t i) { return p[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))]; };
    if (j < 0)
        return 2.0 * p.front() - at(-j);
    if (j > n - 1)
        return 2.0 * p.back() - at(2 * (n - 1) - j);
    return p[static_cast<std::size_t>(j)];
}

std::vector<double> gaussian_weights(double sigma, std::int64_t& radius)
{
    radius = static_cast<std::int64_t>(std::ceil(3.0 * sigma));
    std::vector<double> w;
    w.reserve(static_cast<std::size_t>(2 * radius + 1));
    for (std::int64_t k = -radius; k <= radius; ++k)
        w.push_back(std::exp(-static_cast<double>(k * k) / (2.0 * sigma * sigma)));
    return w;
}

bool smoothing_applies(std::size_t n, double sigma)
{
    // A non-finite sigma has no kernel; treat it like no smoothing.
    return n >= 3 && sigma > 0.0 && std::isfinite(sigma);
}

// The Gaussian average of the points first..last-1, each over its neighbours
// as `at` gives them (any index, beyond the ends too); the others stay.
template <typename At>
std::vector<Point> smoothed(std::span<const Point> points, double sigma, std::int64_t first, std::int64_t last, At at)
{
    std::vector<Point> out(points.begin(), points.end());
    if (!smoothing_applies(points.size(), sigma))
        return out;
    std::int64_t r = 0;
    const std::vector<double> w = gaussian_weights(sigma, r);
    for (std::int64_t i = first; i < last; ++i) {
        Point sum{0.0, 0.0};
        double weight = 0.0;
        for (std::int64_t k = -r; k <= r; ++k) {
            const double wk = w[static_cast<std::size_t>(k + r)];
            sum = sum + wk * at(i + k);
            weight += wk;
        }
        out[static_cast<std::size_t>(i)] = (1.0 / weight) * sum;
    }
    return out;
}

} // namespace

std::vector<Point> smooth_open_polyline(std::span<const Point> points, double sigma)
{
    const auto n = static_cast<std::int64_t>(points.size());
    return smoothed(points, sigma, 1, n - 1, [&](std::int64_t j) { return reflected(points, j); });
}

std::vector<Point> smooth_closed_polyline(std::span<const Point> points, double sigma)
{
    const auto n = static_cast<std::int64_t>(points.size());
    return smoothed(points, sigma, 0, n,
                    [&](std::int64_t j) { return points[static_cast<std::size_t>((j % n + n) % n)]; });
}

bool held_off_line(Point a, Point b, std::span<const Point> p, std::span<const std::uint8_t> held, double within)
{
    const Point chord = b - a;
    const double len = length(chord);
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i] && (len < 1e-9 ? length(p[i] - a) : std::fabs(cross(p[i] - a, chord)) / len) > within)
            return true;
    return false;
}

namespace {

// A cubic whose inner control points keep near its chord is that chord,
// unless a held point of its own (`inner`, with `held`) lies further off
// the chord than `held_within`.
void push_fitted(const Cubic& c, double line_tolerance, PathSegments& output, std::span<const Point> inner = {},
                 std::span<const std::uint8_t> held = {}, double held_within = 0.0)
{
    const Point chord = c[3] - c[0];
    const double l2 = dot(chord, chord);
    if (l2 < 1e-12) {
        output.push_back(PathSegment::cubic(c[1], c[2], c[3]));
        return;
    }
    const double len = std::sqrt(l2);
    const double s1 = dot(c[1] - c[0], chord) / l2;
    const double s2 = dot(c[2] - c[0], chord) / l2;
    const double d1 = std::fabs(cross(c[1] - c[0], chord)) / len;
    const double d2 = std::fabs(cross(c[2] - c[0], chord)) / len;
    const double half = line_tolerance / 2.0;
    if (s1 >= -0.05 && s1 <= 1.05 && d1 <= half && s2 >= -0.05 && s2 <= 1.05 && d2 <= half &&
        !held_off_line(c[0], c[3], inner, held, held_within))
        output.push_back(PathSegment::line(c[3]));
    else
        output.push_back(PathSegment::cubic(c[1], c[2], c[3]));
}

// How far the chord from the first point to the last may sit to one side of
// the points between, on average, as a share of the tolerance, and still
// stand for them: a bend of the tolerance's depth has its points a third of
// it off the chord on average, while scattered points on a straight edge
// sit about on it.
constexpr double kSoftLineOffset = 1.0 / 3.0;
// Only a piece this long is judged so: a short one's control arms are too
// short for its tangents to bow it, and the end of a stem a pixel or two
// wide, cut at a slant, is no straight run.
constexpr std::size_t kSoftLinePoints = 12;

} // namespace

void fit_cubic_span(std::span<const Point> points, Point t1, Point t2, double tolerance,
                    double line_tolerance, PathSegments& output)
{
    fit_cubic_span_holding(points, {}, 0.0, t1, t2, tolerance, line_tolerance, output);
}

// Points placed along a blurred edge follow it to a tenth of a pixel or
// better, but the end tangents of a long span come from its first few
// points, and an error of a thousandth of a turn in them, over control arms
// tens of pixels long, bowed a straight run a quarter of a pixel off its
// place while the cubic still kept within the tolerance. A fitted piece
// whose own points lie along its chord is that chord.
void fit_soft_edge_span(std::span<const Point> points, Point t1, Point t2, double tolerance, double line_tolerance,
                        PathSegments& output)
{
    if (points.size() < 2)
        return;
    std::vector<Cubic> cubics;
    std::vector<std::size_t> starts;
    fit_bezier_recursive(points, t1, t2, tolerance, 0, cubics, 0, &starts);
    for (std::size_t i = 0; i < cubics.size(); ++i) {
        const Cubic& c = cubics[i];
        const std::size_t from = starts[i], to = i + 1 < cubics.size() ? starts[i + 1] : points.size() - 1;
        const Point chord = c[3] - c[0];
        const double len = length(chord);
        bool straight = to >= from + kSoftLinePoints && len > 1e-9;
        double sum = 0.0;
        for (std::size_t j = from + 1; j < to && straight; ++j) {
            const double d = cross(points[j] - c[0], chord) / len;
            straight = std::fabs(d) <= tolerance;
            sum += d;
        }
        if (straight && std::fabs(sum / double(to - from - 1)) <= kSoftLineOffset * tolerance)
            output.push_back(PathSegment::line(c[3]));
        else
            push_fitted(c, line_tolerance, output);
    }
}

void fit_cubic_span_holding(std::span<const Point> points, std::span<const std::uint8_t> held, double held_within,
                            Point t1, Point t2, double tolerance, double line_tolerance, PathSegments& output)
{
    if (points.size() < 2)
        return;
    std::vector<Cubic> cubics;
    std::vector<std::size_t> starts;
    fit_bezier_recursive(points, t1, t2, tolerance, 0, cubics, 0, &starts, held, held_within);
    for (std::size_t i = 0; i < cubics.size(); ++i) {
        const std::size_t from = starts[i], to = i + 1 < cubics.size() ? starts[i + 1] : points.size() - 1;
        const std::size_t inner = to > from + 1 ? to - from - 1 : 0;
        push_fitted(cubics[i], line_tolerance, output, points.subspan(from + 1, inner),
                    held.empty() ? held : held.subspan(from + 1, inner), held_within);
    }
}

namespace {

constexpr double kRunStraight = 0.06; // px: how far a straight run's points may lie from its chord
constexpr std::size_t kRunStarts = 3;  // points after a run's first that it is grown from too
// The cosine of the least turn from a run to the chord to the next point
// beyond it that is a corner: 60 degrees. Where a square corner falls
// between two points, the chord across it turns about two thirds of the
// way; round a bend of a radius of a pixel or more it turns half as much.
constexpr double kRunCornerCosine = 0.5;
constexpr double kRunOwnLine = 0.02; // px: how near its line a run's end point keeps where it leaves into a bend
// The cosine of the most a run may turn to the chord to the next point for
// the bend beyond to be round (30 degrees): round a radius of 3 px or more
// it turns less, at a corner between points (a slanted stroke's square end)
// more.
constexpr double kRunRoundCosine = 0.866;

// The farthest point from p[i], stepping by `step` (1 or -1) and stopping
// before index `end`, that a line from p[i] passes within kRunStraight of,
// with every point between: the lines that do make a narrowing fan of
// directions, so the search costs a point a point.
std::size_t grow_run(std::span<const Point> p, std::size_t i, std::ptrdiff_t step, std::ptrdiff_t end)
{
    Point ahead{0.0, 0.0};
    double lo = -INFINITY, hi = INFINITY;
    std::size_t last = i;
    for (auto k = static_cast<std::ptrdiff_t>(i) + step; k != end; k += step) {
        const Point v = p[static_cast<std::size_t>(k)] - p[i];
        const double r = length(v);
        if (r <= kRunStraight) {
            last = static_cast<std::size_t>(k);
            continue;
        }
        if (length(ahead) == 0.0)
            ahead = unit(v);
        // A run turning back on itself is no run.
        if (dot(v, ahead) <= 0.0)
            break;
        const double angle = std::atan2(cross(ahead, v), dot(ahead, v));
        if (angle < lo || angle > hi)
            break;
        const double spread = std::asin(std::min(1.0, kRunStraight / r));
        lo = std::max(lo, angle - spread);
        hi = std::min(hi, angle + spread);
        last = static_cast<std::size_t>(k);
    }
    return last;
}

// The straight runs of `p`: [first, last] index pairs, in order and apart,
// each at least `least` long along its chord with every point between within
// kRunStraight of it. A run is grown from each point as far as it goes.
std::vector<std::pair<std::size_t, std::size_t>> straight_runs(std::span<const Point> p, double least)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::size_t n = p.size();
    const auto end = static_cast<std::ptrdiff_t>(n);
    // How far a run grown on from each point reaches, kept: where no run is
    // long enough the next point is tried, and it grows again from the same
    // few points after it, which along a wide arc of many points cost most
    // of the fit.
    std::vector<std::size_t> reach(n, n);
    const auto ahead = [&](std::size_t k) {
        if (reach[k] == n)
            reach[k] = grow_run(p, k, 1, end);
        return reach[k];
    };
    std::size_t i = 0;
    while (i + 2 < n) {
        // A run grown from a point a little off its line (where a bend eases
        // into it) stops short of the line's end: the side of a label a
        // little longer than the least was cut short of it. Grown from the
        // next few points too (a few past each that reaches further), the
        // run reaches as far as any of them does, and starts as early as a
        // run grown back from there does.
        std::size_t first = i, last = ahead(i);
        for (std::size_t from = i + 1; from <= first + kRunStarts && from + 2 < n && from < last; ++from)
            if (const std::size_t reach = ahead(from); reach > last)
                last = reach, first = from;
        if (first > i)
            first = std::max(i, grow_run(p, last, -1, static_cast<std::ptrdiff_t>(i) - 1));
        if (last > first + 1 && length(p[last] - p[first]) >= least) {
            // A run that still stops short of its line's end is
            // carried on by the next one, grown on from there.
            if (!runs.empty() && runs.back().second == first &&
                off_chord(p, runs.back().first, last) <= 2.0 * kRunStraight)
                runs.back().second = last;
            else
                runs.emplace_back(first, last);
            i = last;
        } else {
            ++i;
        }
    }
    return runs;
}

// A run's ends brought back, where `before` or `after` says so, to the
// outermost points within kRunOwnLine of the run's own line (through the
// mean of its points, along their spread); kept as they were where that
// would cut the run to less than half.
std::pair<std::size_t, std::size_t> own_line_ends(std::span<const Point> p, std::size_t first, std::size_t last,
                                                  bool before, bool after, std::size_t lo, std::size_t hi)
{
    Point mean{0.0, 0.0};
    for (std::size_t k = first; k <= last; ++k)
        mean = mean + p[k];
    mean = (1.0 / double(last - first + 1)) * mean;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        const Point d = p[k] - mean;
        sxx += d.x * d.x, sxy += d.x * d.y, syy += d.y * d.y;
    }
    const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    const Point way{std::cos(angle), std::sin(angle)};
    const auto off = [&](std::size_t k) { return std::fabs(cross(way, p[k] - mean)); };
    std::size_t a = first, b = last;
    if (before)
        while (a + 1 < b && off(a) > kRunOwnLine)
            ++a;
    if (after)
        while (b > a + 1 && off(b) > kRunOwnLine)
            --b;
    // A run grown from a point past where the round meets its line starts
    // short of it: carried on over the points still on its line, short of
    // `lo` and `hi` by a bend of three points.
    if (before && a == first)
        while (a > lo + 2 && off(a - 1) <= kRunOwnLine)
            --a;
    if (after && b == last)
        while (b + 2 < hi && off(b + 1) <= kRunOwnLine)
            ++b;
    if (2.0 * length(p[b] - p[a]) < length(p[last] - p[first]))
        return {first, last};
    return {a, b};
}

// Whether the points leave the run [first, last] into a round bend, not at a
// corner, before its first point (`before`) or after its last.
bool leaves_round(std::span<const Point> p, std::size_t first, std::size_t last, bool before)
{
    const Point along = unit(p[last] - p[first]);
    return before ? first > 0 && dot(-1.0 * along, unit(p[first - 1] - p[first])) >= kRunRoundCosine
                  : last + 1 < p.size() && dot(along, unit(p[last + 1] - p[last])) >= kRunRoundCosine;
}

// The least turn from a straight run to the next, or to the rest of the span
// beyond it, for the run to end at a bend of its own. A line a little off
// level or upright is drawn as a staircase of level runs a pixel apart, each
// turning hardly at all into the next: drawn as lines with steps between,
// it lost the slope its edge pixels' shades give it.
constexpr double kRunLeastTurn = 0.342; // sine of 20 degrees
constexpr double kRunTurnReach = 3.0;   // px: a span's end nearer a run than this says nothing of its turn

std::vector<std::pair<std::size_t, std::size_t>> bending_runs(std::span<const Point> p, double least, Point t1, Point t2)
{
    const auto runs = straight_runs(p, least);
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    const auto turns = [](Point along, Point to) {
        return std::fabs(cross(along, unit(to))) >= kRunLeastTurn || dot(along, to) < 0.0;
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto [first, last] = runs[r];
        const Point along = unit(p[last] - p[first]);
        // With no run beyond it in the span, a run turns where the span's
        // rest or its end does: a span may end halfway round a bend.
        const Point rest_before = p[first] - p.front(), rest_after = p.back() - p[last];
        const bool turns_before = r > 0 ? turns(along, p[runs[r - 1].second] - p[runs[r - 1].first])
                                        : length(rest_before) < kRunTurnReach || turns(along, rest_before) ||
                                              turns(along, t1);
        const bool turns_after = r + 1 < runs.size() ? turns(along, p[runs[r + 1].second] - p[runs[r + 1].first])
                                                     : length(rest_after) < kRunTurnReach || turns(along, rest_after) ||
                                                           turns(along, -1.0 * t2);
        if (turns_before && turns_after)
            kept.push_back(runs[r]);
    }
    return kept;
}

// A straight side shorter than the least run (the short side of a wide
// label between corners of a large radius) is drawn as a line too when the
// fit across it, from the runs or ends about it, strays off its points by
// more than this share of the tolerance: one cubic round both bends and the
// side between bowed the side out by most of the tolerance. Where the fit
// keeps to the side (a stem of text), the side is fitted as before, unless
// drawn as a line it keeps the points about it a share nearer: on a nearly
// round box (short sides between wide bends) the fit across kept to the
// side itself, but its cubics lay up to half a pixel off the bends.
constexpr double kShortRun = 8.0;        // px: the shortest side so judged
constexpr double kShortRunStray = 0.5;   // of the tolerance
constexpr double kLinedNearer = 0.8;     // of the fit across's mean distance, for the line to be drawn
constexpr double kSideJoin = 0.1;          // px: how near its side a joint of the fit across lies to be on it
constexpr int kStraySamples = 32;        // a fitted segment's samples, for its distance from a point

// How far each of `p` lies from the path from `start` through `segments`.
std::vector<double> off_path(Point start, const PathSegments& segments, std::span<const Point> p)
{
    std::vector<Point> samples{start};
    Point from = start;
    for (const PathSegment& s : segments) {
        if (s.is_line()) {
            samples.push_back(s.end());
        } else {
            const CubicSegment& c = s.as_cubic();
            const Cubic cubic{from, c.control1, c.control2, c.end};
            for (int k = 1; k <= kStraySamples; ++k)
                samples.push_back(bezier(cubic, double(k) / kStraySamples));
        }
        from = s.end();
    }
    std::vector<double> off;
    off.reserve(p.size());
    for (const Point q : p) {
        double nearest = INFINITY;
        for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
            const Point d = samples[k + 1] - samples[k];
            const double l2 = dot(d, d);
            const double t = l2 > 1e-12 ? std::clamp(dot(q - samples[k], d) / l2, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, length(q - (samples[k] + t * d)));
        }
        off.push_back(nearest);
    }
    return off;
}

// How far the points lie from the path, on average.
double mean_off(Point start, const PathSegments& segments, std::span<const Point> p)
{
    const std::vector<double> off = off_path(start, segments, p);
    return off.empty() ? 0.0 : std::accumulate(off.begin(), off.end(), 0.0) / double(off.size());
}

// The runs of bending_runs at least `least` long, and among the shorter ones
// down to kShortRun those that the fit across them misses (see kShortRunStray).
std::vector<std::pair<std::size_t, std::size_t>> drawn_runs(std::span<const Point> p, double least, Point t1, Point t2,
                                                            double tolerance, double line_tolerance)
{
    auto runs = bending_runs(p, least, t1, t2);
    if (least <= kShortRun)
        return runs;
    const auto shorter = bending_runs(p, kShortRun, t1, t2);
    for (const auto& [first, last] : shorter) {
        if (length(p[last] - p[first]) >= least)
            continue;
        // The runs about it, and the fit across the gap between them.
        const auto after = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.first >= last; });
        if (after != runs.begin() && std::prev(after)->second > first)
            continue;
        // From and to where those runs will be drawn to (see fit_cubic_span_runs).
        std::size_t from = 0, to = p.size() - 1;
        if (after != runs.begin()) {
            const auto [f, l] = *std::prev(after);
            from = own_line_ends(p, f, l, false, leaves_round(p, f, l, false), 0, first).second;
        }
        if (after != runs.end())
            to = own_line_ends(p, after->first, after->second, leaves_round(p, after->first, after->second, true),
                               false, last, p.size() - 1)
                     .first;
        const Point leave = after == runs.begin() ? t1 : unit(p[std::prev(after)->second] - p[std::prev(after)->first]);
        const Point arrive = after == runs.end() ? t2 : -1.0 * unit(p[after->second] - p[after->first]);
        PathSegments across;
        fit_cubic_span(p.subspan(from, to - from + 1), leave, arrive, tolerance, line_tolerance, across);
        // A fit that has to join two pieces on the side between two wide
        // bends leaves each with a straight tail on a quarter round, which
        // one cubic holds poorly: the side is drawn as a line, the bends
        // fitted apart. About the bends of a letter's stroke, as short as
        // the side, the pieces keep to them.
        const Point side = p[last] - p[first];
        const bool wide_bends = length(p[first] - p[from]) >= kShortRun && length(p[to] - p[last]) >= kShortRun;
        const bool joined_on_side =
            wide_bends && std::any_of(across.begin(), across.end() - 1, [&](const PathSegment& s) {
                const double t = dot(s.end() - p[first], side) / dot(side, side);
                return t > 0.0 && t < 1.0 && std::fabs(cross(unit(side), s.end() - p[first])) <= kSideJoin;
            });
        // Drawn as a line where the fit across strays off the side, or where
        // the line, its bends fitted to leave and meet it, keeps the points
        // about it a share nearer on average: the line costs a segment, and
        // merely nearer, a disc in whole pixels was drawn with its flat steps.
        const std::vector<double> side_off = off_path(p[from], across, p.subspan(first, last - first + 1));
        bool as_line = joined_on_side || *std::max_element(side_off.begin(), side_off.end()) > kShortRunStray * tolerance;
        if (!as_line) {
            const Point way = unit(side);
            PathSegments lined;
            if (first > from)
                fit_cubic_span(p.subspan(from, first - from + 1), leave, -1.0 * way, tolerance, line_tolerance, lined);
            lined.push_back(PathSegment::line(p[last]));
            if (to > last)
                fit_cubic_span(p.subspan(last, to - last + 1), way, arrive, tolerance, line_tolerance, lined);
            const auto span = p.subspan(from, to - from + 1);
            as_line = mean_off(p[from], lined, span) < kLinedNearer * mean_off(p[from], across, span);
        }
        if (as_line)
            runs.insert(after, {first, last});
    }
    return runs;
}

} // namespace

std::optional<RingRun> longest_ring_run(std::span<const Point> ring, double least)
{
    const std::size_t n = ring.size();
    if (n < 4 || !(least > 0.0))
        return std::nullopt;
    // Twice round, so that a run across the ring's start is found whole.
    std::vector<Point> twice(ring.begin(), ring.end());
    twice.insert(twice.end(), ring.begin(), ring.end());
    std::optional<RingRun> best;
    double longest = 0.0;
    std::size_t best_len = 0;
    for (const auto& [first, last] : straight_runs(twice, least))
        if (first < n && last < first + n && length(twice[last] - twice[first]) > longest)
            longest = length(twice[last] - twice[first]), best = RingRun{first, unit(twice[last] - twice[first])},
            best_len = last - first;
    if (!best)
        return std::nullopt;
    // Only a run the ring bends off at both ends is drawn (see bending_runs).
    const auto drawn = [&](const RingRun& run) {
        const auto runs =
            bending_runs(std::span<const Point>(twice).subspan(run.start, n + 1), least, run.along, -1.0 * run.along);
        return !runs.empty() && runs.front().first == 0;
    };
    if (!drawn(*best))
        return std::nullopt;
    // The ring starts where its run's points leave their own line, as every
    // other run's end is drawn (see fit_cubic_span_runs): started at the
    // grown end, a pixel into the round, the closing bend arrived along the
    // run's line where the round had already turned. Where the run is no
    // longer found from there, it starts where it was grown from.
    const std::size_t first = best->start + n, last = first + best_len;
    std::vector<Point> thrice(twice.begin(), twice.end());
    thrice.insert(thrice.end(), ring.begin(), ring.end());
    if (leaves_round(thrice, first, last, true)) {
        const std::size_t a = own_line_ends(thrice, first, last, true, false, last - n, last).first;
        if (const RingRun moved{a % n, unit(thrice[last] - thrice[a])}; drawn(moved))
            return moved;
    }
    return best;
}

void fit_cubic_span_runs(std::span<const Point> points, double least_run, Point t1, Point t2, double tolerance,
                         double line_tolerance, PathSegments& output, std::span<const Point> bends)
{
    if (bends.size() != points.size())
        bends = points;
    const auto runs = least_run > 0.0 ? drawn_runs(points, least_run, t1, t2, tolerance, line_tolerance)
                                      : std::vector<std::pair<std::size_t, std::size_t>>{};
    // A bend turning back on itself between runs (the round end of a
    // pill-shaped label) is split halfway round by the fit (see half_turn).
    // It is fitted to `bends` between the ends `points` give it.
    const auto fit_bend = [&](std::size_t a, std::size_t b, Point leave, Point arrive) {
        std::vector<Point> bend(bends.begin() + static_cast<std::ptrdiff_t>(a),
                                bends.begin() + static_cast<std::ptrdiff_t>(b) + 1);
        bend.front() = points[a];
        bend.back() = points[b];
        fit_cubic_span(bend, leave, arrive, tolerance, line_tolerance, output);
    };
    if (runs.empty()) {
        fit_bend(0, points.size() - 1, t1, t2);
        return;
    }
    // Each bend between two runs leaves one along its line and meets the
    // next along its own: a cubic from halfway round a bend, its end tangents
    // given there, swung out past the straight side it ran on into.
    // A run that turns into its neighbour as sharply as at a corner (the
    // square end of a line a pixel or two wide) meets it at one: the piece
    // between keeps to its own points there, or a cubic leaving along the
    // run roofed the end past its pixels.
    const auto own_way = [&](Point along, std::size_t at, std::size_t next) {
        const Point own = unit(points[next] - points[at]);
        return length(own) > 0.0 && dot(along, own) < kRunCornerCosine ? own : along;
    };
    // A run grown to within kRunStraight of its chord reaches a pixel or
    // more into a round bend off each end, where the round has already
    // turned a few degrees: a bend started there along the run's line was
    // held to the wrong tangent and drawn inside its round. Each end that
    // leaves into a round bend (not a corner, not another run) is brought
    // back to the last point that keeps to the run's own line.
    const auto trimmed = [&](std::size_t r) {
        const auto [first, last] = runs[r];
        const bool round_before = (r == 0 || runs[r - 1].second < first) && leaves_round(points, first, last, true);
        const bool round_after =
            (r + 1 == runs.size() || runs[r + 1].first > last) && leaves_round(points, first, last, false);
        return own_line_ends(points, first, last, round_before, round_after, r > 0 ? runs[r - 1].second : 0,
                             r + 1 < runs.size() ? runs[r + 1].first : points.size() - 1);
    };
    std::size_t from = 0;
    Point leave = runs.front().first > 0 ? own_way(t1, 0, 1) : t1;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto [first, last] = trimmed(r);
        const Point along = unit(points[last] - points[first]);
        if (first > from)
            fit_bend(from, first, leave, own_way(-1.0 * along, first, first - 1));
        output.push_back(PathSegment::line(points[last]));
        from = last;
        leave = from + 1 < points.size() ? own_way(along, last, last + 1) : along;
    }
    if (from + 1 < points.size())
        fit_bend(from, points.size() - 1, leave, own_way(t2, points.size() - 1, points.size() - 2));
}

ScenePath reverse_path(const ScenePath& path)
{
    ScenePath out;
    out.start = path.segments.empty() ? path.start : path.segments.back().end();
    out.segments.reserve(path.segments.size());
    for (std::size_t i = path.segments.size(); i-- > 0;) {
        const Point to = i == 0 ? path.start : path.segments[i - 1].end();
        const PathSegment& s = path.segments[i];
        if (s.is_line()) {
            out.segments.push_back(PathSegment::line(to));
        } else {
            const CubicSegment& c = s.as_cubic();
            out.segments.push_back(PathSegment::cubic(c.control2, c.control1, to));
        }
    }
    return out;
}

} // namespace tracer
