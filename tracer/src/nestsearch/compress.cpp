#include "tracer/nestsearch/compress.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tracer/nest/placement.h"
#include "tracer/polygon.h"
#include "tracer/nestsearch/collision.h"
#include "tracer/nestsearch/raster.h"
#include "tracer/nestsearch/strategies.h"

namespace tracer {
namespace {

// Inscribed circles per form: a cheap stand-in for the shape whose pairwise
// penetration both proves an overlap and says how deep it is. The exact test is
// only asked where the circles do not already overlap.
constexpr std::size_t kCircleCandidates = 400;
constexpr std::size_t kCirclesPerForm = 16;
// Thin, concave arms take many small circles to cover: a form gets more circles,
// up to this many, while more than this share of its interior lies away from
// every circle. Without them, an arm lying over another unit shows as a bare overlap
// with no depth, and the moves cannot tell a position that pulls it halfway out
// from one that leaves it all the way in.
constexpr std::size_t kMostCirclesPerForm = 28;
constexpr double kUncoveredShare = 0.1;
// Attempts at one length, the later ones from a disrupted layout, before the step shrinks.
constexpr std::size_t kTriesPerStep = 3;
// The smallest share of the used length by which an attempt shortens the strip.
constexpr double kSmallestStep = 0.001;
// The largest: after successes the step grows to it. An attempt that takes more off
// a layout the compression has already tightened nearly always fails, and a failure
// runs until its patience is spent, the time of several successes.
constexpr double kLargestStep = 0.02;
// After this many failed attempts in a row at the smallest step, one attempt keeps
// the length and only disrupts; a layout it separates replaces the last one, so the
// search walks over layouts of that length instead of restarting from a single
// one again and again where every shorter strip fails. The count starts again
// with every shorter layout: while the strip still shortens, a walk would only
// take the time of an attempt that may succeed.
constexpr std::size_t kAttemptsPerWalk = 3;
// With every kAttemptsPerWalk failed attempts at the smallest step, the next
// separations get the first patience once more, up to kMostPatience times it, until
// a shorter layout comes. Where the strip has stalled, a layout of the shorter
// length lies further from the last one than a short separation goes, and every
// failed attempt starts again from the last layout: more short attempts end near
// it again and again, fewer longer ones reach further. While the strip still
// shortens, most attempts succeed soon and short ones waste nothing.
constexpr std::size_t kMostPatience = 4;
// How much the circles' penetration, relative to the pair's size, adds to an overlap.
constexpr double kDepthWeight = 16.0;
// A pair's weight grows by this factor whenever one of its two units has just
// moved and the two still overlap. Raised instead once per round of moves, for
// every pair overlapping at the round's end, a long queue's rises spread over
// whichever pairs happened to overlap then, which change from round to round, and
// the weighting never settled on the pairs that no move parts. Per move, a pair
// whose units keep being moved without coming apart rises with every such move.
constexpr double kWeightRise = 1.1;
// A failing attempt whose total, this many moves after its least, stands more than
// kDrift times that least has wandered off: the weights pushed the units away from
// the least layout instead of parting its pairs there, and such an attempt hardly
// ever separates in the rest of its patience. It goes back to the least layout
// instead, with the weights it raised, which now press on the pairs that kept
// overlapping there. The returns share the attempt's patience: their moves since
// the least add up, and a return that lowers the least starts the count again, so
// a fixed number of returns neither cuts off an attempt still getting closer nor
// keeps one going that no return helps. kReturns only bounds an attempt whose
// every return lowers the least by a hair.
constexpr std::size_t kDriftAfter = 600;
constexpr double kDrift = 10.0;
constexpr std::size_t kReturns = 12;
// Once a weight passes this, every weight of the attempt is divided by
// kWeightDrop, none below 1, the weight of a pair never met. Clamped instead,
// the pairs stuck longest would all come to weigh the same, and a failing attempt
// would spend much of its moves wandering among them; divided, they keep their order.
constexpr double kMostWeight = 1e6;
constexpr double kWeightDrop = 1e3;
// Below this share of the pair's size the circles' penetration may say far less
// than the outlines overlap: a pointed end the circles cannot reach lies deep
// inside the other unit while two circles barely touch. There the deepest vertex
// is measured too and the larger depth counts; otherwise the cost would fall as
// the circles come to touch, and the moves would hold the point where it is.
constexpr double kShallowShare = 1.0 / 64.0;
// From this many units on, neighbours are found by a grid over their boxes; below
// it, testing every box costs less than asking the grid.
constexpr std::size_t kGridFrom = 128;
// The units whose far end lies within this share of the used length of the strip
// end are the ones that set the length.
constexpr double kLengthSetterShare = 0.03;
// A unit whose outline fills less than this share of its convex hull has room
// inside it (C, U and L shapes, frames, stars) where a smaller unit may go; a
// triangle leaves half its box empty but has no such room.
constexpr double kHollowFill = 0.8;
// Positions a move tries inside the boxes of units with room inside: that room is
// too small a share of the strip for the positions drawn over the whole strip to
// find it.
constexpr std::size_t kCavityPositions = 8;
// A unit whose area is below this share of the largest unit's is small enough to
// go into the gaps large neighbours leave between them (the wedge under a peaked
// unit, a side strip): those gaps lie anywhere and are too small a share of the
// strip for the random positions to hit. Such a unit's move tries this many of the
// widest free places of the layout, which is mapped again every so many moves.
// Half went further than a quarter or a tenth on the mixes and shared sets.
constexpr double kSmallShare = 0.5;
constexpr std::size_t kGapPositions = 8;
// Free places kept, the widest first.
constexpr std::size_t kGapsKept = 128;
// Cells of the free-place map across the usable width, at most and at least.
constexpr double kGapColumnsMost = 200.0;
constexpr double kGapColumnsLeast = 50.0;
// A small unit goes to a gap by its own shape: its form's cells slide over the map
// within this many cells of the place that centres it on the gap, and the offset
// whose cells meet the fewest covered ones wins. A circle on the gap's centre
// rarely fits a thin wedge or a side pocket; the cells find where the whole form
// does. Forms tried per gap: all while a unit has few, otherwise the one it stands
// in and a few drawn.
constexpr int kGapSlide = 4;
constexpr std::size_t kGapForms = 4;
// Units of the strip's end moved into room below, at most, after one layout.
constexpr std::size_t kEndRounds = 16;
// Past this many units, a unit of the strip's end looks for room only within
// this many of its heights below the end.
constexpr std::size_t kLongQueue = 200;
constexpr double kEndBand = 4.0;
// Places a settling unit tries on its way down, the lowest first.
constexpr std::size_t kSettleTries = 64;
// The slanted edges a settled unit slides along: those that come within this much
// of the other outline (its own against a neighbour's, a neighbour's against its
// own), at most this many directions, none closer to an axis than this.
constexpr double kEdgeReach = 1.0;
constexpr std::size_t kEdgeLines = 8;
constexpr double kSlantLeast = 0.1;
// Touching edges whose lines lie within this angle (radians) of a line already
// taken join it: a curve drawn as short pieces guides one slide along its chord.
constexpr double kEdgeMerge = 0.25;
// Two units whose areas differ by at most this share of the moving one's may
// exchange places in the separation.
constexpr double kSwapArea = 0.2;

// A float at or below / at or above the value: where the conversion rounded the
// wrong way, it is moved by more than one unit of the last place (cheaper than
// stepping to the neighbouring float, and as safe for a box test that may pass a
// few more boxes).
inline float round_down(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? f - (std::fabs(f) * 0x1.0p-22f + 1e-30f) : f;
}

inline float round_up(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? f + (std::fabs(f) * 0x1.0p-22f + 1e-30f) : f;
}

// A box as floats at or outside it (lx, ly, hx, hy): each side is moved out as
// round_down and round_up move it, whether or not the conversion rounded inwards,
// so it holds theirs. For the box tests that only sort out candidates, which are
// then tested exactly: the few more that pass are left out there.
struct FloatBox {
    float lx, ly, hx, hy;
};

inline FloatBox box_outwards(double lx, double ly, double hx, double hy)
{
#if defined(__SSE2__)
    const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(_mm_set_pd(ly, lx)), _mm_cvtpd_ps(_mm_set_pd(hy, hx)));
    const __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    const __m128 out = _mm_add_ps(_mm_mul_ps(size, _mm_set1_ps(0x1.0p-22f)), _mm_set1_ps(1e-30f));
    // Down on the low sides, up on the high ones.
    alignas(16) float q[4];
    _mm_store_ps(q, _mm_add_ps(v, _mm_xor_ps(out, _mm_set_ps(0.0f, 0.0f, -0.0f, -0.0f))));
    return FloatBox{q[0], q[1], q[2], q[3]};
#else
    return FloatBox{round_down(lx), round_down(ly), round_up(hx), round_up(hy)};
#endif
}

struct Body {
    std::size_t form = 0;
    double x = 0.0, y = 0.0;
    PlacedItem placed;
};

struct Spot {
    std::size_t form = 0;
    double x = 0.0, y = 0.0;
};

// A placed unit's box and size, kept apart from its outlines so that the box tests
// of a position read one short array.
struct Box {
    double lx = 0.0, ly = 0.0, hx = 0.0, hy = 0.0, size = 0.0;
};

struct Range {
    double xlo = 0.0, xhi = 0.0, ylo = 0.0, yhi = 0.0;
    bool fits() const { return xlo <= xhi && ylo <= yhi; }
};

// Where a form's offset may lie so that its footprint stays on the media and its
// far end within `extent`.
Range range_of(const RotatedForm& f, const NestMedia& m, double extent)
{
    return Range{m.left_margin - f.foot_min_x, (m.width - m.right_margin) - f.foot_max_x, m.end_margin - f.foot_min_y,
                 extent - f.foot_max_y};
}

double uniform(std::uint64_t& s) { return static_cast<double>(search_draw(s) >> 11) * 0x1.0p-53; }

double normal(std::uint64_t& s)
{
    const double u = std::max(uniform(s), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform(s));
}

double form_size(const RotatedForm& f) { return std::max(f.max_x - f.min_x, f.max_y - f.min_y); }

// Folds the words into a running digest (FNV-1a over the words' bytes, then mixed).
std::uint64_t digest_step(std::uint64_t digest, std::initializer_list<std::uint64_t> words)
{
    for (std::uint64_t w : words)
        for (int k = 0; k < 8; ++k, w >>= 8)
            digest = (digest ^ (w & 0xffu)) * 0x100000001b3ULL;
    return digest;
}

// The squared distance from `p` to the segment from `a` to `b`.
double segment_distance2(Point a, Point b, Point p)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

} // namespace

double boundary_distance(const Outline& outline, Point p, double floor)
{
    const double floor2 = floor * floor;
    double best = std::numeric_limits<double>::infinity();
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon) {
            const std::size_t n = ring.size();
            for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
                best = std::min(best, segment_distance2(ring[j], ring[i], p));
                if (best <= floor2)
                    return std::sqrt(best);
            }
        }
    return std::sqrt(best);
}

namespace {

// The distance from a point inside the outline to its boundary, or zero when the
// point lies outside or comes within `floor` of an edge: such a point cannot be
// the deepest, so the nearest edge need not be looked for further.
double depth_inside(const Outline& outline, Point p, double floor)
{
    if (!outline_contains(outline, p))
        return 0.0;
    const double d = boundary_distance(outline, p, floor);
    return d <= floor ? 0.0 : d;
}

// Area of the convex hull of the outline's points.
double hull_area(const Outline& outline)
{
    std::vector<Point> points;
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon)
            points.insert(points.end(), ring.begin(), ring.end());
    std::sort(points.begin(), points.end(),
              [](const Point& l, const Point& r) { return l.x < r.x || (l.x == r.x && l.y < r.y); });
    if (points.size() < 3)
        return 0.0;
    const auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point> hull(2 * points.size());
    std::size_t k = 0;
    for (const Point& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0.0)
            --k;
        hull[k++] = p;
    }
    const std::size_t low = k + 1;
    for (std::size_t i = points.size() - 1; i-- > 0;) {
        while (k >= low && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0)
            --k;
        hull[k++] = points[i];
    }
    double twice = 0.0;
    for (std::size_t i = 0; i + 1 < k; ++i)
        twice += hull[i].x * hull[i + 1].y - hull[i + 1].x * hull[i].y;
    return 0.5 * std::fabs(twice);
}

// The area an outline covers, its holes taken out.
double outline_area(const Outline& outline)
{
    double area = 0.0;
    for (const Polygon& polygon : outline)
        for (std::size_t k = 0; k < polygon.size(); ++k)
            area += (k == 0 ? 1.0 : -1.0) * std::fabs(signed_ring_area(polygon[k]));
    return area;
}

// The share of the form's convex hull that its outline covers, the outline's area
// taken from a grid of points over its box.
double hull_fill(const RotatedForm& f)
{
    constexpr int kSide = 20;
    const double w = f.max_x - f.min_x, h = f.max_y - f.min_y;
    const double hull = hull_area(f.outlines);
    if (!(w > 0.0) || !(h > 0.0) || !(hull > 0.0))
        return 1.0;
    int inside = 0;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            inside +=
                outline_contains(f.outlines, Point{f.min_x + (i + 0.5) * w / kSide, f.min_y + (j + 0.5) * h / kSide});
    return static_cast<double>(inside) * (w * h) / (kSide * kSide) / hull;
}

} // namespace

// The depth of an overlap the circles miss: the moves then see a sliver shrink as
// it is pulled out, where a flat cost for any overlap would leave them nothing to
// follow. Only vertices inside the boxes' common part can lie inside the other outline.
double sliver_depth(const RotatedForm& f, double x, double y, const PlacedItem& p)
{
    const double lx = std::max(f.min_x + x, p.min_x), hx = std::min(f.max_x + x, p.max_x);
    const double ly = std::max(f.min_y + y, p.min_y), hy = std::min(f.max_y + y, p.max_y);
    double deepest = 0.0;
    const auto probe = [&](const Outline& from, double dx, double dy, const Outline& into, double ix, double iy) {
        for (const Polygon& polygon : from)
            for (const Polyline& ring : polygon)
                for (const Point& v : ring) {
                    const Point at{v.x + dx, v.y + dy};
                    if (at.x < lx || at.x > hx || at.y < ly || at.y > hy)
                        continue;
                    const double d = depth_inside(into, Point{at.x - ix, at.y - iy}, deepest);
                    deepest = std::max(deepest, d);
                }
    };
    probe(f.outlines, x, y, p.outlines, 0.0, 0.0);
    probe(p.outlines, 0.0, 0.0, f.outlines, x, y);
    return deepest;
}

namespace {

// The band of `n` a height falls in, the first or last for heights beyond the outline.
std::size_t band_index(const EdgeBands& bands, std::size_t n, double y)
{
    const double k = std::floor((y - bands.min_y) / bands.height);
    return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(n - 1)));
}

// The inside test by the edges of the point's band alone.
bool band_parity(const EdgeBands& bands, Point p)
{
    const std::size_t k = band_index(bands, bands.start.size() - 1, p.y);
    bool inside = false;
    for (std::uint32_t e = bands.start[k]; e < bands.start[k + 1]; ++e) {
        const EdgeBands::Edge& edge = bands.edges[e];
        if ((edge.y0 > p.y) != (edge.y1 > p.y) &&
            p.x < (edge.x1 - edge.x0) * (p.y - edge.y0) / (edge.y1 - edge.y0) + edge.x0)
            inside = !inside;
    }
    return inside;
}

// Whether the segment meets the box, or may: the box is widened by the caller, so
// a segment passing within rounding of it counts as meeting it.
bool segment_meets_box(const EdgeBands::Edge& e, double lx, double ly, double hx, double hy)
{
    if (std::max(e.x0, e.x1) < lx || std::min(e.x0, e.x1) > hx || std::max(e.y0, e.y1) < ly ||
        std::min(e.y0, e.y1) > hy)
        return false;
    const double dx = e.x1 - e.x0, dy = e.y1 - e.y0;
    const auto side = [&](double x, double y) { return dx * (y - e.y0) - dy * (x - e.x0); };
    const double s[4] = {side(lx, ly), side(hx, ly), side(lx, hy), side(hx, hy)};
    const bool above = s[0] > 0.0 && s[1] > 0.0 && s[2] > 0.0 && s[3] > 0.0;
    const bool below = s[0] < 0.0 && s[1] < 0.0 && s[2] < 0.0 && s[3] < 0.0;
    return !above && !below;
}

// Fills the bands' grid. A cell no edge comes near lies wholly inside or wholly
// outside, as its centre does: a point's side changes only where it crosses an
// edge. Each cell is widened by far more than the rounding of the test's
// arithmetic, so a point that division puts in a neighbouring cell, or that lies a
// rounding away from an edge, is still settled rightly.
void grid_cells(const Outline& outline, EdgeBands& bands)
{
    constexpr std::uint32_t kSide = 16;
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon)
            for (const Point& p : ring)
                min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    const double w = max_x - min_x, h = bands.max_y - bands.min_y;
    if (!(w > 0.0) || !(h > 0.0) || bands.edges.empty())
        return;
    const double pad = 1e-6 * (1.0 + std::max({std::fabs(min_x), std::fabs(max_x), std::fabs(bands.min_y),
                                               std::fabs(bands.max_y)}));
    bands.grid_x = min_x, bands.grid_y = bands.min_y;
    bands.cell_width = w / kSide, bands.cell_height = h / kSide;
    bands.columns = bands.rows = kSide;
    std::vector<bool> near(kSide * kSide, false);
    const auto cell_of = [](double v, double from, double size) {
        return static_cast<std::uint32_t>(std::clamp(std::floor((v - from) / size), 0.0, double(kSide - 1)));
    };
    // Each edge marks the cells its box covers that it comes near.
    for (std::size_t k = 0; k + 1 < bands.start.size(); ++k)
        for (std::uint32_t i = bands.start[k]; i < bands.start[k + 1]; ++i) {
            const EdgeBands::Edge& e = bands.edges[i];
            const std::uint32_t c0 = cell_of(std::min(e.x0, e.x1) - pad, min_x, bands.cell_width);
            const std::uint32_t c1 = cell_of(std::max(e.x0, e.x1) + pad, min_x, bands.cell_width);
            const std::uint32_t r0 = cell_of(std::min(e.y0, e.y1) - pad, bands.min_y, bands.cell_height);
            const std::uint32_t r1 = cell_of(std::max(e.y0, e.y1) + pad, bands.min_y, bands.cell_height);
            for (std::uint32_t r = r0; r <= r1; ++r)
                for (std::uint32_t c = c0; c <= c1; ++c) {
                    if (near[r * kSide + c])
                        continue;
                    const double lx = min_x + c * bands.cell_width, ly = bands.min_y + r * bands.cell_height;
                    near[r * kSide + c] = segment_meets_box(e, lx - pad, ly - pad, lx + bands.cell_width + pad,
                                                            ly + bands.cell_height + pad);
                }
        }
    bands.cells.resize(kSide * kSide);
    for (std::uint32_t r = 0; r < kSide; ++r)
        for (std::uint32_t c = 0; c < kSide; ++c) {
            const Point centre{min_x + (c + 0.5) * bands.cell_width, bands.min_y + (r + 0.5) * bands.cell_height};
            bands.cells[r * kSide + c] = near[r * kSide + c] ? EdgeBands::kNearEdge
                                         : band_parity(bands, centre) ? EdgeBands::kInside
                                                                      : EdgeBands::kOutside;
        }
}

} // namespace

EdgeBands band_edges(const Outline& outline)
{
    EdgeBands bands;
    std::size_t count = 0;
    bands.min_y = std::numeric_limits<double>::infinity();
    bands.max_y = -std::numeric_limits<double>::infinity();
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon)
            for (const Point& p : ring) {
                bands.min_y = std::min(bands.min_y, p.y);
                bands.max_y = std::max(bands.max_y, p.y);
                ++count;
            }
    if (count == 0) {
        bands.min_y = bands.max_y = 0.0;
        bands.start.assign(2, 0);
        return bands;
    }
    // About four edges to a band: a band then holds a few more than that, those
    // crossing it.
    const std::size_t n = std::clamp<std::size_t>(count / 4, 1, 64);
    bands.height = (bands.max_y - bands.min_y) / static_cast<double>(n);
    if (!(bands.height > 0.0))
        bands.height = 1.0;
    const auto band_of = [&](double y) { return band_index(bands, n, y); };
    std::vector<std::vector<EdgeBands::Edge>> lists(n);
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon)
            for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const EdgeBands::Edge e{ring[i].x, ring[i].y, ring[j].x, ring[j].y};
                for (std::size_t k = band_of(std::min(e.y0, e.y1)), last = band_of(std::max(e.y0, e.y1)); k <= last; ++k)
                    lists[k].push_back(e);
            }
    bands.start.push_back(0);
    for (const auto& list : lists) {
        bands.edges.insert(bands.edges.end(), list.begin(), list.end());
        bands.start.push_back(static_cast<std::uint32_t>(bands.edges.size()));
    }
    grid_cells(outline, bands);
    return bands;
}

namespace {

std::size_t band_count(const EdgeBands& bands) { return bands.start.size() - 1; }

std::size_t band_at(const EdgeBands& bands, double y) { return band_index(bands, band_count(bands), y); }

// As boundary_distance(), from the bands nearest the point outwards: a band further
// across than the nearest edge found so far holds no nearer one.
double banded_distance(const EdgeBands& bands, Point p, double floor)
{
    const double floor2 = floor * floor;
    double best = std::numeric_limits<double>::infinity();
    const std::size_t n = band_count(bands), home = band_at(bands, p.y);
    const auto scan = [&](std::size_t k) {
        for (std::uint32_t e = bands.start[k]; e < bands.start[k + 1]; ++e) {
            const EdgeBands::Edge& edge = bands.edges[e];
            best = std::min(best, segment_distance2({edge.x1, edge.y1}, {edge.x0, edge.y0}, p));
            if (best <= floor2)
                return true;
        }
        return false;
    };
    const auto gap = [&](std::size_t k) {
        const double lo = bands.min_y + static_cast<double>(k) * bands.height, hi = lo + bands.height;
        const double d = p.y < lo ? lo - p.y : p.y > hi ? p.y - hi : 0.0;
        return d * d;
    };
    if (scan(home))
        return std::sqrt(best);
    // The gaps only grow away from the point's band.
    for (std::size_t step = 1; step < n; ++step) {
        const bool down = home >= step && gap(home - step) < best;
        const bool up = home + step < n && gap(home + step) < best;
        if (!down && !up)
            break;
        if ((down && scan(home - step)) || (up && scan(home + step)))
            return std::sqrt(best);
    }
    return std::sqrt(best);
}

} // namespace

bool bands_contain(const EdgeBands& bands, Point p)
{
    // A crossing edge spans the point's height, so it lies in the point's band.
    if (!(p.y >= bands.min_y && p.y <= bands.max_y))
        return false;
    if (!bands.cells.empty()) {
        const double u = (p.x - bands.grid_x) / bands.cell_width, v = (p.y - bands.grid_y) / bands.cell_height;
        if (u >= 0.0 && v >= 0.0 && u < bands.columns && v < bands.rows) {
            const EdgeBands::Cell cell =
                bands.cells[static_cast<std::size_t>(v) * bands.columns + static_cast<std::size_t>(u)];
            if (cell != EdgeBands::kNearEdge)
                return cell == EdgeBands::kInside;
        }
    }
    return band_parity(bands, p);
}

double sliver_depth(const Outline& a, const EdgeBands& bands_a, const OutlineBox& box_a, Point at_a, const Outline& b,
                    const EdgeBands& bands_b, const OutlineBox& box_b, Point at_b)
{
    const double lx = std::max(box_a.min_x + at_a.x, box_b.min_x + at_b.x);
    const double hx = std::min(box_a.max_x + at_a.x, box_b.max_x + at_b.x);
    const double ly = std::max(box_a.min_y + at_a.y, box_b.min_y + at_b.y);
    const double hy = std::min(box_a.max_y + at_a.y, box_b.max_y + at_b.y);
    double deepest = 0.0;
    const auto probe = [&](const Outline& from, Point at_from, const EdgeBands& into, Point at_into) {
        for (const Polygon& polygon : from)
            for (const Polyline& ring : polygon)
                for (const Point& v : ring) {
                    const Point at{v.x + at_from.x, v.y + at_from.y};
                    if (at.x < lx || at.x > hx || at.y < ly || at.y > hy)
                        continue;
                    const Point local{at.x - at_into.x, at.y - at_into.y};
                    if (!bands_contain(into, local))
                        continue;
                    const double d = banded_distance(into, local, deepest);
                    if (d > deepest)
                        deepest = d;
                }
    };
    probe(a, at_a, bands_b, at_b);
    probe(b, at_b, bands_a, at_a);
    return deepest;
}

double outline_depth(const RotatedForm& a, const EdgeBands& bands_a, Point at_a, const RotatedForm& b,
                     const EdgeBands& bands_b, Point at_b)
{
    return sliver_depth(a.outlines, bands_a, OutlineBox{a.min_x, a.min_y, a.max_x, a.max_y}, at_a, b.outlines, bands_b,
                        OutlineBox{b.min_x, b.min_y, b.max_x, b.max_y}, at_b);
}

double pair_overlap_cost(const RotatedForm& a, const CircleSet& circles_a, const EdgeBands& bands_a, Point at_a,
                         const RotatedForm& b, const CircleSet& circles_b, const EdgeBands& bands_b,
                         const PlacedItem& placed_b, Point at_b)
{
    const double pair_size = form_size(a) + form_size(b);
    double depth = circle_penetration(circles_a, at_a, circles_b, at_b);
    if (depth > 0.0) {
        if (depth < kShallowShare * pair_size)
            depth = std::max(depth, outline_depth(a, bands_a, at_a, b, bands_b, at_b));
    } else if (form_collides(a, at_a.x, at_a.y, placed_b)) {
        depth = outline_depth(a, bands_a, at_a, b, bands_b, at_b);
    } else {
        return 0.0;
    }
    return 1.0 + kDepthWeight * depth / pair_size;
}

namespace {

// The contacts of `moving` slid against `obstacle`, both given by `at` as points
// (across the slide, along it): a vertex of either meeting an edge of the other.
template <class At>
void contacts_by(const Outline& moving, const Outline& obstacle, const At& at, double cross, double lo, double hi,
                 std::vector<double>& out)
{
    struct Vertex {
        double c, t;
    };
    struct Edge {
        Vertex u, v;
    };
    struct Side {
        std::vector<Vertex> vertices; // by c, so an edge finds the vertices its span covers
        std::vector<Edge> edges;
    };
    thread_local Side sides[2];
    const auto load = [&at](const Outline& outline, double shift, Side& side) {
        side.vertices.clear();
        side.edges.clear();
        for (const Polygon& polygon : outline)
            for (const Polyline& ring : polygon)
                for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                    const auto put = [&](const Point& p) {
                        const auto [c, t] = at(p);
                        return Vertex{c + shift, t};
                    };
                    side.vertices.push_back(put(ring[i]));
                    side.edges.push_back(Edge{put(ring[j]), put(ring[i])});
                }
        std::sort(side.vertices.begin(), side.vertices.end(), [](const Vertex& l, const Vertex& r) { return l.c < r.c; });
    };
    load(moving, cross, sides[0]);
    load(obstacle, 0.0, sides[1]);
    constexpr double kApart = 0.003;
    // Vertices of `from` against edges of `onto`: the offset that brings the vertex
    // onto the edge is `sign` × (edge − vertex) along the slide.
    const auto meet = [&](const Side& from, const Side& onto, double sign) {
        for (const Edge& e : onto.edges) {
            const double c0 = std::min(e.u.c, e.v.c), c1 = std::max(e.u.c, e.v.c);
            if (!(c1 - c0 > 1e-12))
                continue; // along the slide: its ends meet the other side's edges
            auto it = std::lower_bound(from.vertices.begin(), from.vertices.end(), c0,
                                       [](const Vertex& v, double c) { return v.c < c; });
            for (; it != from.vertices.end() && it->c <= c1; ++it) {
                if ((it->c < e.u.c) == (it->c < e.v.c))
                    continue;
                const double along = e.u.t + (it->c - e.u.c) / (e.v.c - e.u.c) * (e.v.t - e.u.t);
                const double t = sign * (along - it->t);
                for (const double v : {t - kApart, t + kApart})
                    if (v >= lo && v <= hi)
                        out.push_back(v);
            }
        }
    };
    meet(sides[0], sides[1], 1.0);
    meet(sides[1], sides[0], -1.0);
}

} // namespace

void axis_contacts(const Outline& moving, const Outline& obstacle, bool along_y, double cross, double lo,
                   double hi, std::vector<double>& out)
{
    // The moving outline is moved across by `cross` as it is loaded.
    contacts_by(
        moving, obstacle,
        [along_y](const Point& p) { return along_y ? std::pair{p.x, p.y} : std::pair{p.y, p.x}; }, cross, lo, hi,
        out);
}

void slide_contacts(const Outline& moving, const Outline& obstacle, Point toward, double lo, double hi,
                    std::vector<double>& out)
{
    const double norm = std::hypot(toward.x, toward.y);
    if (!(norm > 0.0))
        return;
    const double dx = toward.x / norm, dy = toward.y / norm;
    contacts_by(
        moving, obstacle, [dx, dy](const Point& p) { return std::pair{dy * p.x - dx * p.y, dx * p.x + dy * p.y}; },
        0.0, lo, hi, out);
}

namespace {

class Compressor {
public:
    Compressor(NestSearchContext& context, std::uint64_t seed) : context_(context), random_(seed | 1) {}
    ~Compressor() { flush_queries(); }

    // Runs until the deadline or cancellation, or after `attempts` attempts at a
    // length.
    // Called again, it goes on where it stopped, with another count; a compression
    // that does not give way runs on whatever the search's best says.
    void run(std::size_t attempts = std::numeric_limits<std::size_t>::max(), bool gives_way = true);
    std::size_t attempts() const { return replay_.attempts; }
    std::uint64_t queries() const { return queries_ + flushed_; }
    // Whether it has a layout to shorten.
    bool started() const { return started_; }
    CompressionReplay replay() const
    {
        CompressionReplay r = replay_;
        r.queries = queries_;
        return r;
    }

private:
    bool stopped() const
    {
        return std::chrono::steady_clock::now() > context_.deadline ||
               context_.control.cancelled.load(std::memory_order_relaxed);
    }
    // Whether this compression gives way: on a start of its own, once its layout
    // is the shortest of the search.
    bool leaves() const { return context_.overall && length_ < context_.overall->bound() + 1e-6; }
    bool load_shared();
    void keep_as_best(SharedBest& best, double length, std::vector<UnitPlacement> placements) const;
    // The layout as given in place of the current one: units of the variant, their
    // places, the layout's length.
    void adopt(std::uint64_t variant, const std::vector<UnitPlacement>& placements, double length);
    // The kept layout in the variant of single copies, each copy where it stands in
    // its unit; false when the layout holds single copies only. The decoder places
    // two copies as one unit where they interlock, which gives it shorter starts, but
    // a unit of two copies moves as one: the wedges between its copies and their
    // neighbours stay whatever its moves, and the single copies close them one by one.
    bool split_units();
    const RotatedForm& form_of(std::size_t i, std::size_t form) const { return (*forms_[i])[form]; }
    double penetration(std::size_t a, std::size_t form, double x, double y, std::size_t b, double limit) const;
    double pair_overlap(std::size_t a, std::size_t form, double x, double y, std::size_t b) const;
    double weighted_cost(std::size_t a, std::size_t form, double x, double y, double bound) const;
    // The weighted cost of a pair whose circles do not overlap: zero when the outlines
    // do not either, otherwise one plus the sliver's depth relative to the pair's size.
    // When the bare overlap already uses up `room`, the depth is not measured: the
    // position has lost whatever it is, and gets an endless cost.
    double sliver_cost(std::size_t a, std::size_t form, double x, double y, std::size_t b, double w,
                       double room = std::numeric_limits<double>::infinity()) const
    {
        const RotatedForm& fa = form_of(a, form);
        const Body& body = bodies_[b];
        if (!form_collides(fa, x, y, body.placed))
            return 0.0;
        if (w >= room)
            return std::numeric_limits<double>::infinity();
        return w * (1.0 + kDepthWeight * outline_depth(a, form, x, y, b) / (form_size(fa) + boxes_[b].size));
    }
    // How deep the outlines of unit `a` there and unit `b` lie in each other, at their vertices.
    double outline_depth(std::size_t a, std::size_t form, double x, double y, std::size_t b) const
    {
        const RotatedForm& fa = form_of(a, form);
        const Body& body = bodies_[b];
        return tracer::outline_depth(fa, bands_of(a, form), Point{x, y}, form_of(b, body.form), bands_of(b, body.form),
                                     Point{body.x, body.y});
    }
    void set_body(std::size_t a, std::size_t form, double x, double y);
    // False when no position it tried weighed less than where the unit stands: it stayed.
    bool move(std::size_t a, double extent);
    // When unit `a`'s best single move, weighing `single`, still overlaps: a unit of
    // about its area but another shape takes a's place and a takes the other's,
    // each placed by its own weighing around the other's place. True when the two
    // together weigh less than the single move and its partner where it stands,
    // and the exchange was made. A unit wedged where every place within its reach
    // overlaps often fits the room of another of its size, whose outline fits its
    // own room better: one move each would have to pass through overlaps the
    // weights push against. When the partner fits a's room but a does not fit the
    // partner's, a third unit of about a's area may take the partner's room and
    // leave its own to a, made on the same terms for the three.
    bool exchange(std::size_t a, double extent, double single);
    // The least weighted place of unit `u` around the centre (cx, cy), below `bound`
    // (endless when none is), in `out`.
    double place_near(std::size_t u, double cx, double cy, double extent, double bound, Spot& out);
    // Unit `u` weighed with `a` set aside: what it weighs where it stands (returned)
    // and its least weighted place around (cx, cy) in `to`, below bound(that weight),
    // whose weight goes to `moved`.
    template <class Bound>
    double weigh_beside(std::size_t a, std::size_t u, double cx, double cy, double extent, Bound bound, Spot& to,
                        double& moved);
    // The contacts of the form at (x, y) slid along one axis between lo and hi, ascending.
    void contacts_along(std::size_t a, std::size_t form, double x, double y, bool along_y, double lo, double hi);
    bool settle();
    bool settle_along(bool along_y);
    // Slides the unit along the unit direction (dx, dy) to the furthest place where
    // it fits and lies nearer the strip's start.
    bool slide_unit(std::size_t a, double dx, double dy);
    bool settle_along_edges();
    // Whether settling or moving the strip's end units lower changed the layout.
    bool settle_and_lower()
    {
        const bool settled = settle();
        return lower_end() || settled;
    }
    bool separate(double extent);
    bool lower_end();
    bool fits_at(std::size_t a, std::size_t form, double x, double y) const;
    void disrupt(double extent);
    double extent_of(const std::vector<Spot>& spots) const;
    // The bodies to the kept layout's places; their outlines are placed afresh by
    // the next separation. Only the places are kept: a long queue's outlines,
    // copied for every attempt, would cost far more than placing them again.
    void restore();
    void keep();
    void publish(double extent);
    void flush_queries() const
    {
        context_.control.collision_queries.fetch_add(queries_, std::memory_order_relaxed);
        flushed_ += queries_;
        queries_ = 0;
    }

    NestSearchContext& context_;
    std::uint64_t random_;
    std::uint64_t variant_ = 0;
    double length_ = std::numeric_limits<double>::infinity();
    std::vector<std::uint64_t> units_;                       // per body: its unit in the variant
    std::vector<const RotatedForms*> forms_;                 // per body
    // Circles and fills are made when a form is first looked at: a queue of many
    // distinct designs has thousands of forms, most of which a worker never moves.
    const CircleSet& circles_of(std::size_t i, std::size_t form) const;
    const EdgeBands& bands_of(std::size_t i, std::size_t form) const;
    double fill_of(std::size_t i, std::size_t form) const;
    void set_overlap(std::size_t a, std::size_t b, double v);
    // The bodies whose boxes may meet the box, `a` among them or not.
    const std::vector<std::uint32_t>& near(double lx, double ly, double hx, double hy,
                                           std::vector<std::uint32_t>& out) const;
    void grid_insert(std::size_t a);
    void grid_remove(std::size_t a);

    mutable std::map<const RotatedForms*, std::vector<std::optional<CircleSet>>> circle_cache_;
    std::vector<std::vector<std::optional<CircleSet>>*> circles_; // per body, per form
    mutable std::map<const RotatedForms*, std::vector<std::optional<EdgeBands>>> band_cache_;
    std::vector<std::vector<std::optional<EdgeBands>>*> bands_; // per body, per form
    mutable std::map<const RotatedForms*, std::vector<double>> fill_cache_; // NaN until measured
    std::vector<std::vector<double>*> fills_; // per body, per form: share of the convex hull the outline covers
    std::vector<std::size_t> hollow_;         // scratch of move(): bodies with room inside
    // The free places of the layout between its units and the media's edges: the
    // centres of free cells of a coarse map whose distance to the nearest covered
    // cell is largest around them, with that distance, the widest first.
    struct Gap {
        double x = 0.0, y = 0.0, r = 0.0;
    };
    void map_gaps(double extent);
    // The offset of form `form` of unit `a` near gap `g` whose cells meet the fewest
    // cells covered by other units, the snuggest (least summed free distance) of
    // those: true when it betters (`met`, `snug`), which it then holds, with the
    // place in (x, y).
    bool fit_gap(std::size_t a, std::size_t form, const Gap& g, std::size_t& met, double& snug, double& x, double& y);
    // The cells of a form at the map's cell size, as runs along its rows: the cell
    // (u, v) has its centre at (min_x + (u + ½) cell, min_y + (v + ½) cell) and
    // belongs to the form when that centre lies inside it.
    struct FormCells {
        using Run = CellRun;
        int columns = 0, rows = 0;
        std::vector<Run> runs;
    };
    const FormCells& cells_of(std::size_t i, std::size_t form);
    std::map<const RotatedForms*, std::vector<std::optional<FormCells>>> cell_cache_;
    double gap_cell_ = 0.0; // the map's cell size, fixed per variant: the form cells are made once at it
    double gap_x0_ = 0.0, gap_y0_ = 0.0;
    std::size_t gap_columns_ = 0, gap_rows_ = 0;
    std::vector<Gap> gaps_;
    std::vector<float> gap_cells_;  // scratch of map_gaps(): distance per cell, 0 when covered
    // Per row of the map, the covered cells and the summed distances before each
    // cell: a run of a form's cells is weighed by two lookups.
    std::vector<std::uint32_t> covered_before_;
    std::vector<float> distance_before_;
    // Per cell, how many units (and the media's edge) cover it. A move takes the
    // moved unit off the cells where it stood and onto the ones where it goes, so
    // that the small units fit against the layout as it is, not as it was when
    // the map was last made; the gaps themselves are found again every so often.
    std::vector<std::uint16_t> gap_count_;
    void cover(const PlacedItem& p, int delta, bool refresh);
    std::vector<std::pair<std::size_t, double>> row_crossings_; // scratch of cover(): row, crossing
    std::vector<bool> small_;       // per body: whether it tries the gaps
    std::vector<double> areas_;     // per body: its outline's area
    std::vector<std::uint64_t> shapes_; // per body: its designs, by which two units are the same shape
    std::vector<std::uint32_t> partners_; // scratch of exchange()
    std::size_t aside_ = 0;         // a body weighted_cost() passes over, n_ when none
    bool any_small_ = false;
    std::vector<Body> bodies_;
    std::vector<Spot> best_;
    std::vector<Spot> least_; // scratch of separate()
    // Per body, the others it overlaps or once overlapped: the overlap and the
    // pair's weight (1 when absent), both sides of a pair holding an entry. A
    // unit meets a few neighbours, so this grows with the queue, not its square.
    struct Pair {
        std::uint32_t other = 0;
        double overlap = 0.0, weight = 1.0;
    };
    std::vector<std::vector<Pair>> pairs_;
    // The weights of the moving body's pairs by the other body, 1 elsewhere: a move
    // reads them for every neighbour of every position it tries.
    std::vector<double> weights_of_;
    void load_weights(std::size_t a);
    void unload_weights(std::size_t a);
    // Per body, how many others it overlaps, and the sum of `overlap_`, both kept as
    // pairs change, so that a move costs what its neighbours cost.
    std::vector<std::size_t> hits_;
    double total_ = 0.0;
    std::vector<Box> boxes_;        // per body, set with its placement
    // The boxes again in single precision, rounded outwards and padded to whole
    // groups of four with boxes that meet nothing: four are tested at once, and a
    // box that meets the query in double precision always passes.
    std::vector<float> box_lx_, box_ly_, box_hx_, box_hy_;
    // The bodies whose boxes may meet the box, from the single-precision boxes:
    // every one the exact test would find, and a few more at most.
    // The answer lies in `meeting_`, which keeps its size between calls: growing it
    // again for every position would clear it every time.
    std::span<const std::uint32_t> boxes_meeting(double lx, double ly, double hx, double hy) const;
    mutable std::vector<std::uint32_t> meeting_;
    BoxGrid grid_;                  // the bodies' placed boxes, when there are many
    std::vector<std::uint32_t> all_; // 0 … n − 1, the answer while they are few
    mutable std::vector<std::uint32_t> near_, old_; // scratch of the grid queries
    mutable std::vector<std::pair<double, std::uint32_t>> ranked_; // scratch of weighted_cost(): weighted shared box area, body
    OccupancyRaster raster_; // the other units, while one of the strip's end looks for room below
    std::vector<double> xs_, ys_;
    std::vector<double> slides_; // scratch of contacts_along()
    std::vector<std::size_t> order_; // scratch of settle()
    std::vector<std::pair<Point, Point>> own_; // scratch of settle_along_edges(): the unit's edges
    std::vector<unsigned char> touched_;       // and which of them rest against a neighbour
    struct EdgeLine {
        Point line;    // sum of the doubled-angle vectors of its edges, each by its length
        double weight; // their length
    };
    std::vector<EdgeLine> edge_lines_; // scratch of settle_along_edges(): touching edges by line
    mutable std::vector<std::uint32_t> swept_; // scratch of contacts_along()
    std::size_t n_ = 0;
    bool carry_weights_ = false; // the last attempt failed at the smallest step
    bool drifted_ = false;       // the last attempt ended on a drift from its least layout
    bool lowered_ = false;       // its least total lay below the total it started from
    std::size_t idle_ = 0;       // the moves it made after its least total
    std::size_t patience_ = 0;   // the moves it may make without a new least total
    std::size_t patience_scale_ = 1; // how many times the first patience the next separations have
    mutable std::uint64_t queries_ = 0;
    mutable std::uint64_t flushed_ = 0; // queries already added to the search's count
    CompressionReplay replay_; // what this compression did, in order
    // Where a run stopped, for the next to go on from.
    bool started_ = false;
    double best_extent_ = 0.0;
    double step_ = 0.01;
    std::size_t failures_ = 0, walls_ = 0;
    bool same_length_ = false; // the next attempt keeps the length
};

bool Compressor::load_shared()
{
    std::vector<UnitPlacement> placements;
    std::uint64_t variant = 0;
    double length = 0.0;
    {
        std::lock_guard guard(context_.shared.lock);
        if (context_.shared.best_placements.empty() || !(context_.shared.best_length < length_ - 1e-6))
            return false;
        variant = context_.shared.best_variant;
        placements = context_.shared.best_placements;
        length = context_.shared.best_length;
    }
    adopt(variant, placements, length);
    split_units();
    return true;
}

void Compressor::adopt(std::uint64_t variant_index, const std::vector<UnitPlacement>& placements, double length)
{
    // Weights name pairs of units, which another variant numbers differently.
    carry_weights_ = carry_weights_ && variant_ == variant_index;
    variant_ = variant_index;
    length_ = length;
    const PairingVariant& variant = context_.state->variants.at(variant_);
    n_ = placements.size();
    units_.assign(n_, 0);
    forms_.assign(n_, nullptr);
    circles_.assign(n_, nullptr);
    bands_.assign(n_, nullptr);
    fills_.assign(n_, nullptr);
    best_.assign(n_, Spot{});
    for (std::size_t i = 0; i < n_; ++i) {
        const UnitPlacement& p = placements[i];
        units_[i] = p.unit;
        forms_[i] = variant.unit_forms.at(p.unit).get();
        auto [slot, fresh] = circle_cache_.try_emplace(forms_[i]);
        if (fresh)
            slot->second.resize(forms_[i]->size());
        circles_[i] = &slot->second;
        auto [bands, fresh_bands] = band_cache_.try_emplace(forms_[i]);
        if (fresh_bands)
            bands->second.resize(forms_[i]->size());
        bands_[i] = &bands->second;
        auto [fill, fresh_fill] = fill_cache_.try_emplace(forms_[i]);
        if (fresh_fill)
            fill->second.assign(forms_[i]->size(), std::numeric_limits<double>::quiet_NaN());
        fills_[i] = &fill->second;
        best_[i] = Spot{p.form, p.x, p.y};
    }
    areas_.assign(n_, 0.0);
    shapes_.assign(n_, 0);
    double largest = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
        largest = std::max(largest, areas_[i] = outline_area(form_of(i, 0).outlines));
        std::uint64_t shape = form_of(i, 0).members.size();
        for (const NestInstance& m : form_of(i, 0).members)
            shape = digest_step(shape, {m.design});
        shapes_[i] = shape;
    }
    aside_ = n_;
    small_.assign(n_, false);
    any_small_ = false;
    for (std::size_t i = 0; i < n_; ++i)
        any_small_ = (small_[i] = areas_[i] < kSmallShare * largest) || any_small_;
    gaps_.clear();
    // Cells a few times finer than the smallest unit in any of its forms.
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n_; ++i)
        if (small_[i])
            for (const RotatedForm& f : *forms_[i])
                smallest = std::min(smallest, form_size(f));
    const NestMedia& m = context_.media;
    const double usable = m.width - m.left_margin - m.right_margin;
    const double cell = any_small_ && usable > 0.0
                            ? std::clamp(0.3 * smallest, usable / kGapColumnsMost, usable / kGapColumnsLeast)
                            : 0.0;
    if (cell != gap_cell_)
        cell_cache_.clear();
    gap_cell_ = cell;
}

bool Compressor::split_units()
{
    const std::vector<PairingVariant>& variants = context_.state->variants;
    // The pairing plan ends with the variant that pairs nothing.
    const std::uint64_t singles = variants.size() - 1;
    if (variants.empty() || variant_ == singles)
        return false;
    const PairingVariant& target = variants[singles];
    for (const NestUnit& u : target.units)
        if (u.items.size() != 1)
            return false;
    bool paired = false;
    for (std::size_t i = 0; i < n_; ++i)
        paired = paired || form_of(i, best_[i].form).members.size() > 1;
    if (!paired)
        return false;
    // The single copies of each design, in the variant's order, taken one by one.
    std::map<std::uint64_t, std::vector<std::uint64_t>> free_units;
    for (std::uint64_t u = target.units.size(); u-- > 0;)
        free_units[target.units[u].design].push_back(u);
    std::vector<UnitPlacement> placements;
    for (std::size_t i = 0; i < n_; ++i) {
        const Spot& b = best_[i];
        for (const NestInstance& m : form_of(i, b.form).members) {
            auto it = free_units.find(m.design);
            if (it == free_units.end() || it->second.empty())
                return false;
            const std::uint64_t u = it->second.back();
            it->second.pop_back();
            const RotatedForms& forms = *target.unit_forms.at(u);
            std::size_t form = forms.size();
            for (std::size_t f = 0; f < forms.size() && form == forms.size(); ++f) {
                const double turn = std::remainder(forms[f].members.front().rotation - m.rotation, 360.0);
                if (std::fabs(turn) < 1e-6)
                    form = f;
            }
            if (form == forms.size())
                return false;
            const NestInstance& own = forms[form].members.front();
            placements.push_back(UnitPlacement{u, form, b.x + m.x - own.x, b.y + m.y - own.y});
        }
    }
    adopt(singles, placements, length_);
    carry_weights_ = false;
    return true;
}

const CircleSet& Compressor::circles_of(std::size_t i, std::size_t form) const
{
    std::optional<CircleSet>& set = (*circles_[i])[form];
    if (!set) {
        const RotatedForm& f = form_of(i, form);
        set = pack_circles(f, inscribed_circles(f));
    }
    return *set;
}

const EdgeBands& Compressor::bands_of(std::size_t i, std::size_t form) const
{
    std::optional<EdgeBands>& bands = (*bands_[i])[form];
    if (!bands)
        bands = band_edges(form_of(i, form).outlines);
    return *bands;
}

double Compressor::fill_of(std::size_t i, std::size_t form) const
{
    double& fill = (*fills_[i])[form];
    if (std::isnan(fill))
        fill = hull_fill(form_of(i, form));
    return fill;
}

const std::vector<std::uint32_t>& Compressor::near(double lx, double ly, double hx, double hy,
                                                   std::vector<std::uint32_t>& out) const
{
    if (n_ < kGridFrom)
        return all_;
    grid_.query(lx, ly, hx, hy, out);
    return out;
}

std::span<const std::uint32_t> Compressor::boxes_meeting(double lx, double ly, double hx, double hy) const
{
    const auto [qlx, qly, qhx, qhy] = box_outwards(lx, ly, hx, hy);
    const std::size_t padded = box_lx_.size();
    if (meeting_.size() < padded + 1)
        meeting_.resize(padded + 1);
    std::uint32_t* found = meeting_.data();
#if defined(__SSE2__)
    std::size_t kept = 0;
    const __m128 vlx = _mm_set1_ps(qlx), vly = _mm_set1_ps(qly), vhx = _mm_set1_ps(qhx), vhy = _mm_set1_ps(qhy);
    for (std::size_t j = 0; j < padded; j += 4) {
        // Meets unless it lies wholly to one side; a box touching the query passes.
        const __m128 meet = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(vlx, _mm_loadu_ps(box_hx_.data() + j)),
                                                  _mm_cmple_ps(_mm_loadu_ps(box_lx_.data() + j), vhx)),
                                       _mm_and_ps(_mm_cmple_ps(vly, _mm_loadu_ps(box_hy_.data() + j)),
                                                  _mm_cmple_ps(_mm_loadu_ps(box_ly_.data() + j), vhy)));
        // Every lane is written and only those that meet are kept: no branch per box.
        const unsigned bits = static_cast<unsigned>(_mm_movemask_ps(meet));
        const auto id = static_cast<std::uint32_t>(j);
        found[kept] = id;
        kept += bits & 1u;
        found[kept] = id + 1;
        kept += bits >> 1 & 1u;
        found[kept] = id + 2;
        kept += bits >> 2 & 1u;
        found[kept] = id + 3;
        kept += bits >> 3 & 1u;
    }
#else
    std::size_t kept = 0;
    for (std::size_t j = 0; j < padded; ++j)
        if (qlx <= box_hx_[j] && box_lx_[j] <= qhx && qly <= box_hy_[j] && box_ly_[j] <= qhy)
            found[kept++] = static_cast<std::uint32_t>(j);
#endif
    return {found, kept};
}

void Compressor::grid_insert(std::size_t a)
{
    const PlacedItem& p = bodies_[a].placed;
    boxes_[a] = Box{p.min_x, p.min_y, p.max_x, p.max_y, form_size(form_of(a, bodies_[a].form))};
    box_lx_[a] = round_down(p.min_x), box_ly_[a] = round_down(p.min_y);
    box_hx_[a] = round_up(p.max_x), box_hy_[a] = round_up(p.max_y);
    if (n_ >= kGridFrom)
        grid_.insert(static_cast<std::uint32_t>(a), p.min_x, p.min_y, p.max_x, p.max_y);
}

void Compressor::grid_remove(std::size_t a)
{
    const PlacedItem& p = bodies_[a].placed;
    if (n_ >= kGridFrom)
        grid_.remove(static_cast<std::uint32_t>(a), p.min_x, p.min_y, p.max_x, p.max_y);
}

void Compressor::set_overlap(std::size_t a, std::size_t b, double v)
{
    const auto find = [&](std::size_t i, std::size_t j) {
        return std::find_if(pairs_[i].begin(), pairs_[i].end(), [&](const Pair& p) { return p.other == j; });
    };
    auto ab = find(a, b);
    const double was = ab == pairs_[a].end() ? 0.0 : ab->overlap;
    if (v > 0.0 && !(was > 0.0))
        ++hits_[a], ++hits_[b];
    else if (!(v > 0.0) && was > 0.0)
        --hits_[a], --hits_[b];
    total_ += 2.0 * (v - was);
    if (ab == pairs_[a].end()) {
        if (!(v > 0.0))
            return;
        pairs_[a].push_back(Pair{static_cast<std::uint32_t>(b), v, 1.0});
        pairs_[b].push_back(Pair{static_cast<std::uint32_t>(a), v, 1.0});
        return;
    }
    auto ba = find(b, a);
    ab->overlap = ba->overlap = v;
    // A pair apart again at its first weight says nothing more.
    if (!(v > 0.0) && ab->weight == 1.0 && ba->weight == 1.0) {
        *ab = pairs_[a].back();
        pairs_[a].pop_back();
        *ba = pairs_[b].back();
        pairs_[b].pop_back();
    }
}

void Compressor::load_weights(std::size_t a)
{
    for (const Pair& p : pairs_[a])
        weights_of_[p.other] = p.weight;
}

void Compressor::unload_weights(std::size_t a)
{
    for (const Pair& p : pairs_[a])
        weights_of_[p.other] = 1.0;
}

// Summed depth by which the two units' circles overlap, zero when they do not.
double Compressor::penetration(std::size_t a, std::size_t form, double x, double y, std::size_t b,
                               double limit) const
{
    const Body& body = bodies_[b];
    return circle_penetration(circles_of(a, form), Point{x, y}, circles_of(b, body.form), Point{body.x, body.y},
                              limit);
}

// Zero when the two do not overlap; otherwise one plus the circles' penetration
// relative to the pair's size, so that deeper overlaps cost more.
double Compressor::pair_overlap(std::size_t a, std::size_t form, double x, double y, std::size_t b) const
{
    const RotatedForm& fa = form_of(a, form);
    const PlacedItem& pb = bodies_[b].placed;
    if (!(fa.min_x + x < pb.max_x && fa.max_x + x > pb.min_x && fa.min_y + y < pb.max_y && fa.max_y + y > pb.min_y))
        return 0.0;
    ++queries_;
    const Body& body = bodies_[b];
    return pair_overlap_cost(fa, circles_of(a, form), bands_of(a, form), Point{x, y}, form_of(b, body.form),
                             circles_of(b, body.form), bands_of(b, body.form), pb, Point{body.x, body.y});
}

// The weighted overlap of unit `a` at a position; stops adding once it reaches
// `bound`, and asks the exact test only after the circles have been summed.
double Compressor::weighted_cost(std::size_t a, std::size_t form, double x, double y, double bound) const
{
    const RotatedForm& fa = form_of(a, form);
    const double lx = fa.min_x + x, hx = fa.max_x + x, ly = fa.min_y + y, hy = fa.max_y + y;
    const double size_a = form_size(fa);
    double cost = 0.0;
    std::size_t shallow[64];
    std::size_t pending = 0;
    // Pairs whose circles barely overlap, with that penetration: their outlines'
    // depth is measured only after every circle sum, if the position is still under the bound.
    // A plain struct, not a pair: a pair's constructor would clear the whole array on
    // every call, and this runs for every position every move tries.
    struct Thin {
        std::size_t b;
        double depth;
    };
    Thin thin[64];
    std::size_t thin_pending = 0;
    // The neighbours whose boxes it meets most, by their pair's weight, first: they
    // are the likeliest to cost the most, so that a position that has lost reaches
    // the bound after as few circle sums as may be. The order changes how soon a
    // sum stops, not the answer.
    ranked_.clear();
    const std::span<const std::uint32_t> found =
        n_ < kGridFrom ? boxes_meeting(lx, ly, hx, hy) : std::span<const std::uint32_t>(near(lx, ly, hx, hy, near_));
    for (const std::size_t b : found) {
        const Box& pb = boxes_[b];
        if (b == a || b == aside_ || !(lx < pb.hx && hx > pb.lx && ly < pb.hy && hy > pb.ly))
            continue;
        const double shared = (std::min(hx, pb.hx) - std::max(lx, pb.lx)) * (std::min(hy, pb.hy) - std::max(ly, pb.ly));
        ranked_.push_back({weights_of_[b] * shared, static_cast<std::uint32_t>(b)});
    }
    if (std::isfinite(bound))
        std::sort(ranked_.begin(), ranked_.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
    for (const auto& entry : ranked_) {
        const std::size_t b = entry.second;
        const Box& pb = boxes_[b];
        ++queries_;
        const double w = weights_of_[b];
        const double scale = kDepthWeight / (size_a + pb.size);
        // The depth at which this pair alone would take the cost to the bound: past it
        // the position has lost, so the circles need not be summed further.
        const double limit = ((bound - cost) / w - 1.0) / scale;
        const double depth = penetration(a, form, x, y, b, limit);
        if (depth > 0.0) {
            cost += w * (1.0 + scale * depth);
            if (cost >= bound)
                return cost;
            if (depth < kShallowShare * (size_a + pb.size)) {
                if (thin_pending < 64)
                    thin[thin_pending++] = {b, depth};
                else if ((cost += w * scale * std::max(0.0, outline_depth(a, form, x, y, b) - depth)) >= bound)
                    return cost;
            }
        } else if (pending < 64) {
            shallow[pending++] = b;
        } else if ((cost += sliver_cost(a, form, x, y, b, w, bound - cost)) >= bound) {
            return cost;
        }
    }
    for (std::size_t k = 0; k < thin_pending; ++k) {
        const auto [b, depth] = thin[k];
        const double deeper = outline_depth(a, form, x, y, b) - depth;
        if (deeper > 0.0 && (cost += weights_of_[b] * kDepthWeight / (size_a + boxes_[b].size) * deeper) >= bound)
            return cost;
    }
    for (std::size_t k = 0; k < pending; ++k)
        if ((cost += sliver_cost(a, form, x, y, shallow[k], weights_of_[shallow[k]], bound - cost)) >= bound)
            return cost;
    return cost;
}

void Compressor::set_body(std::size_t a, std::size_t form, double x, double y)
{
    // Only the old neighbours can lose an overlap and only the new ones gain one.
    const PlacedItem& was = bodies_[a].placed;
    for (const std::size_t b : near(was.min_x, was.min_y, was.max_x, was.max_y, old_))
        if (b != a)
            set_overlap(a, b, 0.0);
    grid_remove(a);
    bodies_[a] = Body{form, x, y, place_form(form_of(a, form), x, y)};
    replay_.digest =
        digest_step(replay_.digest, {a, form, std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y)});
    grid_insert(a);
    const PlacedItem& now = bodies_[a].placed;
    for (const std::size_t b : near(now.min_x, now.min_y, now.max_x, now.max_y, old_))
        if (b != a)
            set_overlap(a, b, pair_overlap(a, form, x, y, b));
}

void Compressor::contacts_along(std::size_t a, std::size_t form, double x, double y, bool along_y, double lo,
                                double hi)
{
    slides_.clear();
    if (!(lo <= hi))
        return;
    const RotatedForm& f = form_of(a, form);
    // The box the form sweeps over while it slides.
    const double lx = f.min_x + (along_y ? x : lo), hx = f.max_x + (along_y ? x : hi);
    const double ly = f.min_y + (along_y ? lo : y), hy = f.max_y + (along_y ? hi : y);
    for (const std::size_t b : near(lx, ly, hx, hy, swept_)) {
        const Box& pb = boxes_[b];
        if (b == a || !(lx < pb.hx && hx > pb.lx && ly < pb.hy && hy > pb.ly))
            continue;
        axis_contacts(f.outlines, bodies_[b].placed.outlines, along_y, along_y ? x : y, lo, hi, slides_);
    }
    std::sort(slides_.begin(), slides_.end());
    slides_.erase(std::unique(slides_.begin(), slides_.end(), [](double l, double r) { return r - l < 1e-3; }),
                  slides_.end());
}

// On a layout without overlap: every unit, the lowest first, slides down the roll
// to the lowest place on its line where it fits, then across to the left, then
// down again. Separating leaves units wherever their overlaps ended, with gaps
// between them that no move closes, as any place without overlap costs nothing;
// settled, the gaps gather at the strip's end and its right side, where the end
// comes down and the strip's end units find room.
bool Compressor::settle()
{
    bool moved = false;
    for (const bool along_y : {true, false, true})
        moved = settle_along(along_y) || moved;
    // Slid along the axes, a unit stops where a slanted edge of a neighbour first
    // meets it, with a wedge of room left below along that edge; slid along the
    // edges it rests against it runs down into the wedge, and settled along the
    // axes again the units behind it follow.
    if (settle_along_edges()) {
        moved = true;
        for (const bool along_y : {true, false, true})
            settle_along(along_y);
    }
    return moved;
}

bool Compressor::settle_along(bool along_y)
{
    // A long queue is left as it is: every unit's line queries its neighbours, the
    // layout below its end is full but for small holes, and the strip-end pass
    // already searches a band below the end.
    if (n_ > kLongQueue)
        return false;
    const NestMedia& m = context_.media;
    const auto low = [&](std::size_t i) { return along_y ? bodies_[i].placed.min_y : bodies_[i].placed.min_x; };
    order_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i)
        order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::size_t l, std::size_t r) { return low(l) < low(r); });
    bool moved = false;
    for (std::size_t k = 0; k < n_; ++k) {
        if (k % 16 == 15 && stopped())
            break;
        const std::size_t a = order_[k];
        const Body& b = bodies_[a];
        const std::size_t form = b.form;
        const double x = b.x, y = b.y, here = along_y ? y : x;
        const RotatedForm& f = form_of(a, form);
        const Range r = range_of(f, m, f.foot_max_y + y);
        const double lowest = along_y ? r.ylo : r.xlo;
        contacts_along(a, form, x, y, along_y, lowest, here - 1e-3);
        slides_.insert(slides_.begin(), lowest);
        std::size_t tries = 0;
        for (const double v : slides_) {
            if (!(v < here - 1e-3) || ++tries > kSettleTries)
                break;
            if (fits_at(a, form, along_y ? x : v, along_y ? v : y)) {
                set_body(a, form, along_y ? x : v, along_y ? v : y);
                moved = true;
                break;
            }
        }
    }
    return moved;
}

bool Compressor::slide_unit(std::size_t a, double dx, double dy)
{
    const Body& b = bodies_[a];
    const std::size_t form = b.form;
    const double x = b.x, y = b.y;
    const RotatedForm& f = form_of(a, form);
    const Range r = range_of(f, context_.media, f.foot_max_y + y);
    // How far the slide may go before the form leaves the media.
    double most = std::numeric_limits<double>::infinity();
    if (dx < 0.0)
        most = std::min(most, (r.xlo - x) / dx);
    if (dx > 0.0)
        most = std::min(most, (r.xhi - x) / dx);
    if (dy < 0.0)
        most = std::min(most, (r.ylo - y) / dy);
    if (dy > 0.0)
        most = std::min(most, (r.yhi - y) / dy);
    if (!(most > 1e-3) || !std::isfinite(most))
        return false;
    const Box& box = boxes_[a];
    const double lx = box.lx + std::min(0.0, most * dx), hx = box.hx + std::max(0.0, most * dx);
    const double ly = box.ly + std::min(0.0, most * dy), hy = box.hy + std::max(0.0, most * dy);
    slides_.clear();
    for (const std::size_t o : near(lx, ly, hx, hy, swept_)) {
        const Box& pb = boxes_[o];
        if (o == a || !(lx < pb.hx && hx > pb.lx && ly < pb.hy && hy > pb.ly))
            continue;
        slide_contacts(b.placed.outlines, bodies_[o].placed.outlines, Point{dx, dy}, 1e-3, most, slides_);
    }
    slides_.push_back(most);
    // The furthest first: the slide may pass a neighbour into the room beyond it.
    std::sort(slides_.begin(), slides_.end(), std::greater<>());
    slides_.erase(std::unique(slides_.begin(), slides_.end(), [](double l, double r) { return l - r < 1e-3; }),
                  slides_.end());
    std::size_t tries = 0;
    for (const double v : slides_) {
        if (++tries > kSettleTries)
            break;
        const double nx = std::clamp(x + v * dx, r.xlo, r.xhi), ny = std::clamp(y + v * dy, r.ylo, r.yhi);
        if (ny < y && fits_at(a, form, nx, ny)) {
            set_body(a, form, nx, ny);
            return true;
        }
    }
    return false;
}

bool Compressor::settle_along_edges()
{
    if (n_ > kLongQueue)
        return false;
    order_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i)
        order_[i] = i;
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t l, std::size_t r) { return bodies_[l].placed.min_y < bodies_[r].placed.min_y; });
    bool moved = false;
    std::vector<Point> lines;
    for (std::size_t k = 0; k < n_; ++k) {
        if (k % 16 == 15 && stopped())
            break;
        const std::size_t a = order_[k];
        // The edges the unit rests against, of its neighbours and its own (its
        // slanted side resting on a neighbour's corner). Only edges that come within
        // reach of the other outline count: an edge merely near the unit's box guides
        // no slide. Edges nearly in one line make one line, its angle the mean of
        // theirs by length, so a curve of short pieces is followed along its chord
        // instead of a few degrees along each piece; the heaviest lines slide first.
        const Box& box = boxes_[a];
        const double reach = kEdgeReach, reach2 = reach * reach;
        edge_lines_.clear();
        const double cos_most = std::cos(2.0 * kEdgeMerge);
        const auto take = [&](const Point& p, const Point& q) {
            const double dx = q.x - p.x, dy = q.y - p.y;
            const double len = std::hypot(dx, dy);
            if (!(len > 0.0))
                return;
            // Doubled angle: an edge and its reverse are one line.
            const Point d{(dx * dx - dy * dy) / len, 2.0 * dx * dy / len};
            for (EdgeLine& l : edge_lines_) {
                const double m = std::hypot(l.line.x, l.line.y);
                if (m > 0.0 && (l.line.x * d.x + l.line.y * d.y) >= cos_most * m * len) {
                    l.line.x += d.x, l.line.y += d.y, l.weight += len;
                    return;
                }
            }
            edge_lines_.push_back(EdgeLine{d, len});
        };
        own_.clear();
        for (const Polygon& polygon : bodies_[a].placed.outlines)
            for (const Polyline& ring : polygon)
                for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
                    own_.push_back({ring[j], ring[i]});
        touched_.assign(own_.size(), 0);
        for (const std::size_t o : near(box.lx - reach, box.ly - reach, box.hx + reach, box.hy + reach, near_)) {
            const Box& pb = boxes_[o];
            if (o == a || !(box.lx - reach < pb.hx && box.hx + reach > pb.lx && box.ly - reach < pb.hy &&
                            box.hy + reach > pb.ly))
                continue;
            for (const Polygon& polygon : bodies_[o].placed.outlines)
                for (const Polyline& ring : polygon)
                    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                        const Point p = ring[j], q = ring[i];
                        if (std::max(p.x, q.x) < box.lx - reach || std::min(p.x, q.x) > box.hx + reach ||
                            std::max(p.y, q.y) < box.ly - reach || std::min(p.y, q.y) > box.hy + reach)
                            continue;
                        bool touches = false;
                        for (std::size_t e = 0; e < own_.size(); ++e) {
                            const auto& [u, v] = own_[e];
                            // Apart, two segments are nearest at an end of one of them.
                            if (std::min({segment_distance2(p, q, u), segment_distance2(p, q, v),
                                          segment_distance2(u, v, p), segment_distance2(u, v, q)}) <= reach2)
                                touches = true, touched_[e] = 1;
                        }
                        if (touches)
                            take(p, q);
                    }
        }
        for (std::size_t e = 0; e < own_.size(); ++e)
            if (touched_[e])
                take(own_[e].first, own_[e].second);
        std::sort(edge_lines_.begin(), edge_lines_.end(),
                  [](const EdgeLine& l, const EdgeLine& r) { return l.weight > r.weight; });
        lines.clear();
        for (const EdgeLine& e : edge_lines_) {
            const double half = 0.5 * std::atan2(e.line.y, e.line.x);
            double dx = std::cos(half), dy = std::sin(half);
            if (dy > 0.0)
                dx = -dx, dy = -dy;
            // Along an axis the axis slides have gone already.
            if (dy > -kSlantLeast || std::fabs(dx) < kSlantLeast)
                continue;
            bool again = false;
            for (const Point& l : lines)
                again = again || std::fabs(l.x - dx) + std::fabs(l.y - dy) < 0.02;
            if (!again && lines.size() < kEdgeLines)
                lines.push_back(Point{dx, dy});
        }
        for (const Point& l : lines)
            moved = slide_unit(a, l.x, l.y) || moved;
    }
    return moved;
}

// The positions a move's axis steps have weighed, in the best's rotation. A step
// clamped at the strip's edge lands on the best again, and a step back from a new
// best lands on the best before it. Weighing such a position again cannot make it the
// best: its cost sums the same pairs in the same order as before, and the bound
// has only come down since, so it would lose as it did then (or tie with itself,
// were it the best). So it is not weighed again: the move ends where it did.
class StepsWeighed {
public:
    // False when the position was weighed already; the steps of one move are few.
    bool add(double x, double y)
    {
        for (std::size_t k = 0; k < count_; ++k)
            if (x_[k] == x && y_[k] == y)
                return false;
        if (count_ < kMost)
            x_[count_] = x, y_[count_] = y, ++count_;
        return true;
    }

private:
    static constexpr std::size_t kMost = 72; // more than the steps a move takes
    double x_[kMost], y_[kMost];
    std::size_t count_ = 0;
};

// Moves one unit to the least weighted overlap among random positions on the
// shortened strip, positions near its own and every rotation, then refines the
// best by ever smaller steps.
bool Compressor::move(std::size_t a, double extent)
{
    const Body& current = bodies_[a];
    std::size_t best_form = current.form;
    double best_x = current.x, best_y = current.y;
    double best_cost = weighted_cost(a, best_form, best_x, best_y, std::numeric_limits<double>::infinity());
    if (best_cost == 0.0)
        return false;
    bool halted = false;
    // Whether the best so far was weighed against a bound, as every position after
    // the first is: only such a cost comes out the same when weighed again.
    bool best_bounded = false;
    unsigned tried = 0;
    const auto consider = [&](std::size_t form, double x, double y) {
        // A stop must be answered quickly even while one move tries many positions;
        // the clock is read every few positions, each of which takes microseconds.
        if (halted || ((++tried & 7u) == 0 && (halted = stopped())))
            return false;
        const double cost = weighted_cost(a, form, x, y, best_cost);
        if (cost < best_cost) {
            best_cost = cost, best_form = form, best_x = x, best_y = y;
            best_bounded = true;
            return true;
        }
        return false;
    };
    const RotatedForms& forms = *forms_[a];
    const std::size_t global = forms.size() > 4 ? 4 : 12;
    for (std::size_t fi = 0; fi < forms.size() && best_cost > 0.0; ++fi) {
        const Range r = range_of(forms[fi], context_.media, extent);
        if (!r.fits())
            continue;
        for (std::size_t k = 0; k < global && best_cost > 0.0; ++k)
            consider(fi, r.xlo + uniform(random_) * (r.xhi - r.xlo), r.ylo + uniform(random_) * (r.yhi - r.ylo));
    }
    hollow_.clear();
    // Fills are measured when first asked for, which in a long queue takes a while.
    for (std::size_t b = 0; b < n_ && best_cost > 0.0 && !(b % 64 == 63 && (halted = stopped())); ++b)
        if (b != a && fill_of(b, bodies_[b].form) < kHollowFill)
            hollow_.push_back(b);
    for (std::size_t k = 0; k < kCavityPositions && !hollow_.empty() && best_cost > 0.0; ++k) {
        const PlacedItem& host = bodies_[hollow_[search_draw(random_) % hollow_.size()]].placed;
        const std::size_t fi = static_cast<std::size_t>(search_draw(random_) % forms.size());
        const RotatedForm& f = forms[fi];
        const Range r = range_of(f, context_.media, extent);
        // Only a form whose box fits inside the host's box can go into its room.
        const double xlo = host.min_x - f.min_x, xhi = host.max_x - f.max_x;
        const double ylo = host.min_y - f.min_y, yhi = host.max_y - f.max_y;
        if (!r.fits() || xlo > xhi || ylo > yhi)
            continue;
        consider(fi, std::clamp(xlo + uniform(random_) * (xhi - xlo), r.xlo, r.xhi),
                 std::clamp(ylo + uniform(random_) * (yhi - ylo), r.ylo, r.yhi));
    }
    if (small_[a] && !gaps_.empty()) {
        // Off its own cells while it looks for others.
        cover(current.placed, -1, true);
        // The widest gaps the unit's widest circle fits in, the wider ones drawn more often.
        const double reach = circles_of(a, current.form).r[circles_of(a, current.form).widest[0]];
        const auto fitting = static_cast<std::size_t>(
            std::partition_point(gaps_.begin(), gaps_.end(), [&](const Gap& g) { return g.r >= 0.5 * reach; }) -
            gaps_.begin());
        for (std::size_t k = 0; k < kGapPositions && fitting > 0 && best_cost > 0.0 && !halted; ++k) {
            const double u = uniform(random_);
            const Gap& g = gaps_[std::min(fitting - 1, static_cast<std::size_t>(u * u * static_cast<double>(fitting)))];
            std::size_t met = std::numeric_limits<std::size_t>::max(), fit_form = forms.size();
            double snug = std::numeric_limits<double>::infinity(), fit_x = 0.0, fit_y = 0.0;
            const std::size_t tries = std::min(forms.size(), kGapForms);
            for (std::size_t t = 0; t < tries; ++t) {
                const std::size_t fi = forms.size() <= kGapForms ? t
                                       : t == 0                  ? current.form
                                                                 : static_cast<std::size_t>(search_draw(random_) % forms.size());
                if (!range_of(forms[fi], context_.media, extent).fits())
                    continue;
                if (fit_gap(a, fi, g, met, snug, fit_x, fit_y))
                    fit_form = fi;
            }
            if (fit_form != forms.size()) {
                const Range r = range_of(forms[fit_form], context_.media, extent);
                consider(fit_form, std::clamp(fit_x, r.xlo, r.xhi), std::clamp(fit_y, r.ylo, r.yhi));
            }
            // The widest circle of a form drawn at random onto the gap's centre too:
            // the cells are coarse, and a form the cells rank lower may fit better.
            const std::size_t fi = static_cast<std::size_t>(search_draw(random_) % forms.size());
            const CircleSet& circles = circles_of(a, fi);
            const Range r = range_of(forms[fi], context_.media, extent);
            if (!r.fits() || circles.count == 0)
                continue;
            const std::uint32_t w = circles.widest[0];
            consider(fi, std::clamp(g.x - circles.origin_x - circles.x[w], r.xlo, r.xhi),
                     std::clamp(g.y - circles.origin_y - circles.y[w], r.ylo, r.yhi));
        }
        cover(current.placed, 1, true);
    }
    const double spread = 0.2 * form_size(form_of(a, current.form));
    for (std::size_t k = 0; k < 16 && best_cost > 0.0; ++k) {
        const std::size_t fi = k % 4 == 3 ? static_cast<std::size_t>(search_draw(random_) % forms.size()) : current.form;
        const Range r = range_of(forms[fi], context_.media, extent);
        if (!r.fits())
            continue;
        consider(fi, std::clamp(current.x + normal(random_) * spread, r.xlo, r.xhi),
                 std::clamp(current.y + normal(random_) * spread, r.ylo, r.yhi));
    }
    const Range r = range_of(forms[best_form], context_.media, extent);
    double step = 0.25 * form_size(forms[best_form]);
    StepsWeighed weighed;
    if (best_bounded)
        weighed.add(best_x, best_y);
    for (int evaluations = 0; step > 0.25 && best_cost > 0.0 && evaluations < 64 && !halted;) {
        bool moved = false;
        const double dx[4] = {step, -step, 0.0, 0.0}, dy[4] = {0.0, 0.0, step, -step};
        for (int d = 0; d < 4 && !moved; ++d, ++evaluations) {
            const double x = std::clamp(best_x + dx[d], r.xlo, r.xhi), y = std::clamp(best_y + dy[d], r.ylo, r.yhi);
            if (weighed.add(x, y))
                moved = consider(best_form, x, y);
        }
        if (!moved)
            step *= 0.5;
    }
    if (best_cost > 0.0 && !halted && exchange(a, extent, best_cost))
        return true;
    if (best_form == current.form && best_x == current.x && best_y == current.y)
        return false;
    cover(current.placed, -1, true);
    set_body(a, best_form, best_x, best_y);
    cover(bodies_[a].placed, 1, true);
    return true;
}

double Compressor::place_near(std::size_t u, double cx, double cy, double extent, double bound, Spot& out)
{
    const RotatedForms& forms = *forms_[u];
    double best = bound;
    bool found = false, halted = false;
    unsigned tried = 0;
    const auto consider = [&](std::size_t form, double x, double y) {
        if (halted || ((++tried & 7u) == 0 && (halted = stopped())))
            return false;
        const double cost = weighted_cost(u, form, x, y, best);
        if (cost < best) {
            best = cost, out = Spot{form, x, y}, found = true;
            return true;
        }
        return false;
    };
    // Every form centred on the place while the unit has few, otherwise the one it
    // stands in and a few drawn.
    const std::size_t tries = std::min(forms.size(), kGapForms);
    for (std::size_t t = 0; t < tries && best > 0.0; ++t) {
        const std::size_t fi = forms.size() <= kGapForms ? t
                               : t == 0                  ? bodies_[u].form
                                                         : static_cast<std::size_t>(search_draw(random_) % forms.size());
        const RotatedForm& f = forms[fi];
        const Range r = range_of(f, context_.media, extent);
        if (!r.fits())
            continue;
        consider(fi, std::clamp(cx - 0.5 * (f.min_x + f.max_x), r.xlo, r.xhi),
                 std::clamp(cy - 0.5 * (f.min_y + f.max_y), r.ylo, r.yhi));
    }
    if (!found)
        return std::numeric_limits<double>::infinity();
    const double spread = 0.2 * form_size(forms[out.form]);
    const Spot centred = out;
    for (std::size_t k = 0; k < 8 && best > 0.0; ++k) {
        const Range r = range_of(forms[centred.form], context_.media, extent);
        consider(centred.form, std::clamp(centred.x + normal(random_) * spread, r.xlo, r.xhi),
                 std::clamp(centred.y + normal(random_) * spread, r.ylo, r.yhi));
    }
    const Range r = range_of(forms[out.form], context_.media, extent);
    double step = 0.25 * form_size(forms[out.form]);
    StepsWeighed weighed;
    weighed.add(out.x, out.y);
    for (int evaluations = 0; step > 0.25 && best > 0.0 && evaluations < 48 && !halted;) {
        bool moved = false;
        const double dx[4] = {step, -step, 0.0, 0.0}, dy[4] = {0.0, 0.0, step, -step};
        for (int d = 0; d < 4 && !moved; ++d, ++evaluations) {
            const double x = std::clamp(out.x + dx[d], r.xlo, r.xhi), y = std::clamp(out.y + dy[d], r.ylo, r.yhi);
            if (weighed.add(x, y))
                moved = consider(out.form, x, y);
        }
        if (!moved)
            step *= 0.5;
    }
    return halted ? std::numeric_limits<double>::infinity() : best;
}

template <class Bound>
double Compressor::weigh_beside(std::size_t a, std::size_t u, double cx, double cy, double extent, Bound bound,
                                Spot& to, double& moved)
{
    unload_weights(a);
    load_weights(u);
    aside_ = a;
    const double stays = weighted_cost(u, bodies_[u].form, bodies_[u].x, bodies_[u].y,
                                       std::numeric_limits<double>::infinity());
    moved = place_near(u, cx, cy, extent, bound(stays), to);
    aside_ = n_;
    unload_weights(u);
    load_weights(a);
    return stays;
}

bool Compressor::exchange(std::size_t a, double extent, double single)
{
    // Partners of about a's area and another shape: among its neighbours, or
    // anywhere on the strip every other time.
    const double area = areas_[a];
    const auto similar = [&](std::size_t b) {
        return b != a && shapes_[b] != shapes_[a] && std::fabs(areas_[b] - area) <= kSwapArea * area;
    };
    partners_.clear();
    const Box box = boxes_[a];
    if (search_draw(random_) & 1u) {
        const double pad = box.size;
        const double lx = box.lx - pad, ly = box.ly - pad, hx = box.hx + pad, hy = box.hy + pad;
        for (const std::size_t b : near(lx, ly, hx, hy, swept_))
            if (similar(b) && boxes_[b].lx < hx && boxes_[b].hx > lx && boxes_[b].ly < hy && boxes_[b].hy > ly)
                partners_.push_back(static_cast<std::uint32_t>(b));
    } else {
        for (std::size_t b = 0; b < n_; ++b)
            if (similar(b))
                partners_.push_back(static_cast<std::uint32_t>(b));
    }
    if (partners_.empty())
        return false;
    const std::size_t b = partners_[search_draw(random_) % partners_.size()];
    const Spot was_b{bodies_[b].form, bodies_[b].x, bodies_[b].y};
    const Box box_b = boxes_[b];
    // b weighed with a set aside: where it stands, and around a's place.
    Spot to_b;
    double b_moved = 0.0;
    const double against = single + weigh_beside(a, b, 0.5 * (box.lx + box.hx), 0.5 * (box.ly + box.hy), extent,
                                                 [&](double stays) { return single + stays; }, to_b, b_moved);
    if (!(b_moved < against))
        return false;
    const PlacedItem placed_b = bodies_[b].placed;
    cover(placed_b, -1, true);
    set_body(b, to_b.form, to_b.x, to_b.y);
    cover(bodies_[b].placed, 1, true);
    // a around b's place, with b where it went.
    cover(bodies_[a].placed, -1, true);
    Spot to_a;
    const double a_moved = place_near(a, 0.5 * (box_b.lx + box_b.hx), 0.5 * (box_b.ly + box_b.hy), extent,
                                      against - b_moved, to_a);
    if (a_moved + b_moved < against) {
        set_body(a, to_a.form, to_a.x, to_a.y);
        cover(bodies_[a].placed, 1, true);
        return true;
    }
    // b fits a's room but a does not fit b's: a third partner c may take b's room
    // and leave its own to a, the three weighing less than before.
    std::size_t c = b;
    if (partners_.size() > 1 && b_moved < against) {
        c = partners_[search_draw(random_) % (partners_.size() - 1)];
        if (c == b)
            c = partners_.back();
    }
    if (c != b) {
        const Spot was_c{bodies_[c].form, bodies_[c].x, bodies_[c].y};
        const Box box_c = boxes_[c];
        // c weighed with a set aside, as b was: a leaves its place either way.
        Spot to_c;
        double c_moved = 0.0;
        const double against3 =
            against + weigh_beside(a, c, 0.5 * (box_b.lx + box_b.hx), 0.5 * (box_b.ly + box_b.hy), extent,
                                   [&](double stays) { return (against + stays) - b_moved; }, to_c, c_moved);
        if (b_moved + c_moved < against3) {
            cover(bodies_[c].placed, -1, true);
            set_body(c, to_c.form, to_c.x, to_c.y);
            cover(bodies_[c].placed, 1, true);
            const double a_last = place_near(a, 0.5 * (box_c.lx + box_c.hx), 0.5 * (box_c.ly + box_c.hy), extent,
                                             against3 - b_moved - c_moved, to_a);
            if (a_last + b_moved + c_moved < against3) {
                set_body(a, to_a.form, to_a.x, to_a.y);
                cover(bodies_[a].placed, 1, true);
                return true;
            }
            cover(bodies_[c].placed, -1, true);
            set_body(c, was_c.form, was_c.x, was_c.y);
            cover(bodies_[c].placed, 1, true);
        }
    }
    cover(bodies_[a].placed, 1, true);
    cover(bodies_[b].placed, -1, true);
    set_body(b, was_b.form, was_b.x, was_b.y);
    cover(bodies_[b].placed, 1, true);
    return false;
}

// Guided local search on the overlaps at the strip end `extent`: true once no two units overlap.
// After a failed attempt at the smallest step the next one starts with the weights
// it left: at a length the layout cannot pass, the pairs that kept overlapping are
// the ones that need to move apart first.
bool Compressor::separate(double extent)
{
    drifted_ = false;
    if (!carry_weights_ || pairs_.size() != n_)
        pairs_.assign(n_, {});
    carry_weights_ = false;
    for (std::vector<Pair>& list : pairs_) {
        std::erase_if(list, [](const Pair& p) { return p.weight == 1.0; });
        for (Pair& p : list)
            p.overlap = 0.0;
    }
    weights_of_.assign(n_, 1.0);
    hits_.assign(n_, 0);
    total_ = 0.0;
    double size = 0.0;
    for (std::size_t a = 0; a < n_; ++a) {
        Body& b = bodies_[a];
        b.placed = place_form(form_of(a, b.form), b.x, b.y);
        size += form_size(form_of(a, b.form));
    }
    // Cells about twice a unit's size: a box meets a few cells, a cell holds a few units.
    grid_.reset(2.0 * size / static_cast<double>(n_), context_.media.width);
    all_.resize(n_);
    boxes_.resize(n_);
    // The padding boxes lie past every real one and have no extent, so they meet no query.
    const std::size_t padded = (n_ + 3) / 4 * 4;
    box_lx_.assign(padded, std::numeric_limits<float>::infinity());
    box_ly_.assign(padded, std::numeric_limits<float>::infinity());
    box_hx_.assign(padded, -std::numeric_limits<float>::infinity());
    box_hy_.assign(padded, -std::numeric_limits<float>::infinity());
    for (std::size_t a = 0; a < n_; ++a) {
        all_[a] = static_cast<std::uint32_t>(a);
        grid_insert(a);
    }
    for (std::size_t a = 0; a < n_; ++a) {
        // The first overlaps of a long queue make the circles of every form: the
        // clock is read as they are made, so that a stop is answered in time.
        if (a % 32 == 31 && stopped())
            return false;
        const PlacedItem& p = bodies_[a].placed;
        for (const std::size_t b : near(p.min_x, p.min_y, p.max_x, p.max_y, old_))
            if (b > a)
                set_overlap(a, b, pair_overlap(a, bodies_[a].form, bodies_[a].x, bodies_[a].y, b));
    }
    map_gaps(extent);
    double best_total = total_;
    const double start_total = total_;
    // Where the units stood at the least total: a failed attempt hands that on,
    // not the state it wandered off to while the weights pushed.
    const auto keep_least = [&] {
        least_.resize(n_);
        for (std::size_t a = 0; a < n_; ++a)
            least_[a] = Spot{bodies_[a].form, bodies_[a].x, bodies_[a].y};
    };
    keep_least();
    std::size_t idle = 0, moves = 0;
    // Moves without a new least total before the attempt is given up. Long
    // attempts get a layout past a length where shorter ones, restarted from the
    // last layout again and again, keep failing.
    const std::size_t patience = std::min<std::size_t>(120 * n_ + 600, 3600) * patience_scale_;
    patience_ = patience;
    std::vector<std::size_t> colliding;
    // A unit whose move found no place weighing less than where it stands lies
    // wedged among the units it overlaps: one of those, drawn at random, is moved
    // next while it still collides, so that the wedge is worked on from its other
    // side at once instead of whenever the draw comes to it.
    std::size_t next = n_; // n_: none
    while (!stopped()) {
        colliding.clear();
        for (std::size_t a = 0; a < n_; ++a)
            if (hits_[a] > 0)
                colliding.push_back(a);
        if (colliding.empty())
            return true;
        std::size_t a = colliding[search_draw(random_) % colliding.size()];
        if (next < n_ && hits_[next] > 0)
            a = next;
        next = n_;
        load_weights(a);
        const bool moved = move(a, extent);
        unload_weights(a);
        if (!moved) {
            std::size_t overlapped = 0;
            for (const Pair& p : pairs_[a])
                overlapped += p.overlap > 0.0 ? 1 : 0;
            if (overlapped > 0) {
                std::size_t k = search_draw(random_) % overlapped;
                for (const Pair& p : pairs_[a])
                    if (p.overlap > 0.0 && k-- == 0) {
                        next = p.other;
                        break;
                    }
            }
        }
        double heaviest = 0.0;
        for (Pair& p : pairs_[a])
            if (p.overlap > 0.0) {
                p.weight *= kWeightRise;
                heaviest = std::max(heaviest, p.weight);
                // The other unit's entry for the pair holds the same weight.
                for (Pair& q : pairs_[p.other])
                    if (q.other == a) {
                        q.weight = p.weight;
                        break;
                    }
            }
        if (heaviest > kMostWeight)
            for (std::vector<Pair>& list : pairs_)
                for (Pair& p : list)
                    p.weight = std::max(1.0, p.weight / kWeightDrop);
        if (++moves % n_ == 0) {
            // The running sum drifts by rounding; it is summed afresh now and then.
            total_ = 0.0;
            for (const std::vector<Pair>& list : pairs_)
                for (const Pair& p : list)
                    total_ += p.overlap;
            map_gaps(extent);
        }
        const double t = total_;
        if (t < best_total - 1e-9) {
            best_total = t;
            keep_least();
            idle = 0;
        } else if (++idle > patience || (idle > kDriftAfter && t > kDrift * best_total)) {
            drifted_ = idle <= patience;
            lowered_ = best_total < start_total - 1e-9;
            idle_ = idle;
            for (std::size_t a = 0; a < n_; ++a)
                bodies_[a].form = least_[a].form, bodies_[a].x = least_[a].x, bodies_[a].y = least_[a].y;
            return false;
        }
    }
    return false;
}

// Maps the free places of the layout as it stands, overlaps and all, within the
// strip up to `extent`: a cell is covered when its centre lies inside a unit or
// off the usable media; each free cell gets its distance to the nearest covered
// one, and the cells where that distance peaks are the gaps.
void Compressor::map_gaps(double extent)
{
    gaps_.clear();
    gap_columns_ = gap_rows_ = 0;
    if (!any_small_)
        return;
    const NestMedia& m = context_.media;
    const double usable = m.width - m.left_margin - m.right_margin;
    if (!(usable > 0.0) || !(extent > m.end_margin) || !(gap_cell_ > 0.0))
        return;
    const double cell = gap_cell_;
    const double x0 = m.left_margin, y0 = m.end_margin;
    const auto columns = static_cast<std::size_t>(std::ceil(usable / cell));
    const auto rows = static_cast<std::size_t>(std::ceil((extent - y0) / cell));
    if (columns == 0 || rows == 0 || rows > 64 * columns)
        return;
    constexpr float kFar = 1e9f;
    gap_cells_.assign(rows * columns, kFar);
    // Cells past the usable width or the strip's end count as covered.
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t k = 0; k < columns; ++k)
            if (x0 + (static_cast<double>(k) + 0.5) * cell > m.width - m.right_margin ||
                y0 + (static_cast<double>(j) + 0.5) * cell > extent)
                gap_cells_[j * columns + k] = 0.0f;
    gap_x0_ = x0, gap_y0_ = y0;
    gap_columns_ = columns, gap_rows_ = rows;
    gap_count_.assign(rows * columns, 0);
    for (std::size_t c = 0; c < rows * columns; ++c)
        if (gap_cells_[c] == 0.0f)
            gap_count_[c] = 1;
    for (std::size_t i = 0; i < n_; ++i)
        cover(bodies_[i].placed, 1, false);
    for (std::size_t c = 0; c < rows * columns; ++c)
        if (gap_count_[c] > 0)
            gap_cells_[c] = 0.0f;
    // Two passes of a chamfer distance; the media's start and sides lie one cell away.
    constexpr float kSide = 1.0f, kCorner = 1.41421356f;
    const auto at = [&](std::size_t j, std::size_t k) -> float& { return gap_cells_[j * columns + k]; };
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t k = 0; k < columns; ++k) {
            float& d = at(j, k);
            if (d == 0.0f)
                continue;
            d = std::min({d, j == 0 ? kSide : at(j - 1, k) + kSide, k == 0 ? kSide : at(j, k - 1) + kSide,
                          j == 0 || k == 0 ? kSide : at(j - 1, k - 1) + kCorner,
                          j == 0 || k + 1 == columns ? kSide : at(j - 1, k + 1) + kCorner});
        }
    for (std::size_t j = rows; j-- > 0;)
        for (std::size_t k = columns; k-- > 0;) {
            float& d = at(j, k);
            if (d == 0.0f)
                continue;
            if (j + 1 < rows) {
                d = std::min(d, at(j + 1, k) + kSide);
                if (k > 0)
                    d = std::min(d, at(j + 1, k - 1) + kCorner);
                if (k + 1 < columns)
                    d = std::min(d, at(j + 1, k + 1) + kCorner);
            }
            if (k + 1 < columns)
                d = std::min(d, at(j, k + 1) + kSide);
            if (k == 0 || k + 1 == columns)
                d = std::min(d, kSide);
        }
    // A peak is at least its neighbours' distance, and more than the ones scanned
    // before it, so that a flat ridge gives one place, not every cell of it.
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t k = 0; k < columns; ++k) {
            const float d = at(j, k);
            if (d == 0.0f)
                continue;
            bool peak = true;
            for (int dj = -1; dj <= 1 && peak; ++dj)
                for (int dk = -1; dk <= 1 && peak; ++dk) {
                    if ((dj == 0 && dk == 0) || (j == 0 && dj < 0) || (k == 0 && dk < 0) || (j + 1 == rows && dj > 0) ||
                        (k + 1 == columns && dk > 0))
                        continue;
                    const float n = at(j + dj, k + dk);
                    const bool before = dj < 0 || (dj == 0 && dk < 0);
                    peak = before ? d > n : d >= n;
                }
            if (peak)
                gaps_.push_back(Gap{x0 + (static_cast<double>(k) + 0.5) * cell, y0 + (static_cast<double>(j) + 0.5) * cell,
                                    (static_cast<double>(d) - 0.5) * cell});
        }
    std::sort(gaps_.begin(), gaps_.end(), [](const Gap& l, const Gap& r) { return l.r > r.r; });
    if (gaps_.size() > kGapsKept)
        gaps_.resize(kGapsKept);
    covered_before_.assign(rows * (columns + 1), 0);
    distance_before_.assign(rows * (columns + 1), 0.0f);
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t k = 0; k < columns; ++k) {
            const float d = at(j, k);
            const std::size_t here = j * (columns + 1) + k;
            covered_before_[here + 1] = covered_before_[here] + (d == 0.0f ? 1u : 0u);
            distance_before_[here + 1] = distance_before_[here] + d;
        }
}

// Adds `delta` to the cover of the cells whose centres lie inside the placed
// unit; with `refresh`, the covered counts of its rows are summed again.
void Compressor::cover(const PlacedItem& p, int delta, bool refresh)
{
    if (gap_columns_ == 0)
        return;
    const double cell = gap_cell_, x0 = gap_x0_, y0 = gap_y0_;
    const std::size_t columns = gap_columns_, rows = gap_rows_;
    const double jlo = std::max(0.0, std::ceil((p.min_y - y0) / cell - 0.5));
    const double jhi = std::min(static_cast<double>(rows) - 1.0, std::floor((p.max_y - y0) / cell - 0.5));
    if (!(jlo <= jhi))
        return;
    // Each edge's crossings of the rows' centre lines, found from the edge: it is
    // tested only on the rows its height spans (and one more each side, for the
    // rounding), with the same centre line and the same crossing as row by row.
    row_crossings_.clear();
    for (const Polygon& shape : p.outlines)
        for (const Polyline& ring : shape)
            for (std::size_t e = 0; e < ring.size(); ++e) {
                const Point& u = ring[e];
                const Point& v = ring[e + 1 == ring.size() ? 0 : e + 1];
                const double below = std::max(jlo, std::ceil((std::min(u.y, v.y) - y0) / cell - 0.5) - 1.0);
                const double above = std::min(jhi, std::floor((std::max(u.y, v.y) - y0) / cell - 0.5) + 1.0);
                for (double jd = below; jd <= above; ++jd) {
                    const double cy = y0 + (jd + 0.5) * cell;
                    if ((cy < u.y) != (cy < v.y))
                        row_crossings_.push_back(
                            {static_cast<std::size_t>(jd), u.x + (v.x - u.x) * ((cy - u.y) / (v.y - u.y))});
                }
            }
    // By row, and along each row from the left.
    std::sort(row_crossings_.begin(), row_crossings_.end());
    std::size_t next = 0;
    for (double jd = jlo; jd <= jhi; ++jd) {
        const auto j = static_cast<std::size_t>(jd);
        while (next < row_crossings_.size() && row_crossings_[next].first < j)
            ++next;
        std::size_t end = next;
        while (end < row_crossings_.size() && row_crossings_[end].first == j)
            ++end;
        std::size_t changed = columns; // the row's first cell whose count changed
        for (std::size_t c = next; c + 1 < end; c += 2) {
            const double klo = std::max(0.0, std::ceil((row_crossings_[c].second - x0) / cell - 0.5));
            const double khi = std::min(static_cast<double>(columns) - 1.0,
                                        std::floor((row_crossings_[c + 1].second - x0) / cell - 0.5));
            if (klo <= khi)
                changed = std::min(changed, static_cast<std::size_t>(klo));
            for (double kd = klo; kd <= khi; ++kd) {
                std::uint16_t& n = gap_count_[j * columns + static_cast<std::size_t>(kd)];
                n = static_cast<std::uint16_t>(std::max(0, n + delta));
            }
        }
        next = end;
        if (refresh) {
            // The covered counts before the first changed cell stand as they were.
            const std::size_t row = j * (columns + 1);
            for (std::size_t k = changed; k < columns; ++k)
                covered_before_[row + k + 1] = covered_before_[row + k] + (gap_count_[j * columns + k] > 0 ? 1u : 0u);
        }
    }
}

const Compressor::FormCells& Compressor::cells_of(std::size_t i, std::size_t form)
{
    auto [slot, fresh] = cell_cache_.try_emplace(forms_[i]);
    if (fresh)
        slot->second.resize(forms_[i]->size());
    std::optional<FormCells>& cells = slot->second[form];
    if (!cells) {
        const RotatedForm& f = form_of(i, form);
        const double cell = gap_cell_;
        FormCells c;
        c.columns = std::max(1, static_cast<int>(std::ceil((f.max_x - f.min_x) / cell)));
        c.rows = std::max(1, static_cast<int>(std::ceil((f.max_y - f.min_y) / cell)));
        for (int v = 0; v < c.rows; ++v)
            for (int u = 0; u < c.columns; ++u) {
                if (!outline_contains(f.outlines, Point{f.min_x + (u + 0.5) * cell, f.min_y + (v + 0.5) * cell}))
                    continue;
                if (!c.runs.empty() && c.runs.back().v == v && c.runs.back().u1 == u)
                    ++c.runs.back().u1;
                else
                    c.runs.push_back(FormCells::Run{v, u, u + 1});
            }
        // A form thinner than a cell still takes up the cell at its middle.
        if (c.runs.empty())
            c.runs.push_back(FormCells::Run{c.rows / 2, c.columns / 2, c.columns / 2 + 1});
        cells = std::move(c);
    }
    return *cells;
}

bool Compressor::fit_gap(std::size_t a, std::size_t form, const Gap& g, std::size_t& met, double& snug, double& x,
                         double& y)
{
    if (gap_columns_ == 0)
        return false;
    const FormCells& c = cells_of(a, form);
    const RotatedForm& f = form_of(a, form);
    const double cell = gap_cell_;
    const GapSums map{covered_before_.data(), distance_before_.data(), gap_columns_ + 1,
                      static_cast<int>(gap_columns_), static_cast<int>(gap_rows_)};
    // The offset (in cells) that puts the form's box centre on the gap's cell.
    const int gk = static_cast<int>(std::floor((g.x - gap_x0_) / cell)) - c.columns / 2;
    const int gj = static_cast<int>(std::floor((g.y - gap_y0_) / cell)) - c.rows / 2;
    int k0 = 0, j0 = 0;
    if (!best_cell_offset(map, c.runs, c.columns, c.rows, gk, gj, kGapSlide, met, snug, k0, j0))
        return false;
    x = gap_x0_ + k0 * cell - f.min_x;
    y = gap_y0_ + j0 * cell - f.min_y;
    return true;
}

// Whether unit `a` fits there without overlapping any other unit (exactly).
bool Compressor::fits_at(std::size_t a, std::size_t form, double x, double y) const
{
    return weighted_cost(a, form, x, y, std::numeric_limits<double>::min()) == 0.0;
}

// On a layout without overlap: the unit reaching furthest along the strip moves to
// the lowest place where it fits among the others, if that lies lower, and so on
// while the end comes down. Shrinking the strip pushes such a unit onto its
// neighbours at the end; the hole it fits lies anywhere, usually too far for the
// moves' random positions to find. Places are looked for as the decoder does: the
// raster of the others gives the stretches of each column where the unit may fit,
// and the contacts with its neighbours there are tried bottom up.
bool Compressor::lower_end()
{
    const NestMedia& m = context_.media;
    bool lowered = false;
    const auto far_end = [&](std::size_t i) { return form_of(i, bodies_[i].form).foot_max_y + bodies_[i].y; };
    // A few units at a time: each round rasters every other unit again, which a
    // long queue must not pay for all of its units after every layout.
    for (std::size_t round = 0; round < std::min<std::size_t>(n_, kEndRounds) && !stopped(); ++round) {
        std::size_t top = 0;
        for (std::size_t i = 1; i < n_; ++i)
            if (far_end(i) > far_end(top))
                top = i;
        const double reach = far_end(top);
        // In a long queue only a band below the end is searched (the layout below it
        // is full but for small holes), and only the units in that band are rastered.
        double floor_y = -std::numeric_limits<double>::infinity();
        if (n_ > kLongQueue) {
            double tallest = 0.0;
            for (const RotatedForm& f : *forms_[top])
                tallest = std::max(tallest, f.max_y - f.min_y);
            floor_y = reach - kEndBand * tallest;
        }
        raster_reset(raster_, m.width);
        for (std::size_t i = 0; i < n_; ++i)
            if (i != top && bodies_[i].placed.max_y >= floor_y) {
                if (i % 64 == 63 && stopped())
                    return lowered;
                const PlacedItem& p = bodies_[i].placed;
                mark_outline_cells(raster_, p.outlines, OutlineBox{p.min_x, p.min_y, p.max_x, p.max_y});
            }
        // Lower by more than a hair, or the end only creeps.
        double best_reach = reach - 1e-3 * (reach - m.end_margin);
        std::size_t best_form = 0;
        double best_x = 0.0, best_y = 0.0;
        bool found = false;
        const RotatedForms& forms = *forms_[top];
        for (std::size_t fi = 0; fi < forms.size() && !stopped(); ++fi) {
            const RotatedForm& f = forms[fi];
            Range r = range_of(f, m, best_reach);
            r.ylo = std::max(r.ylo, floor_y - f.min_y);
            if (!r.fits())
                continue;
            xs_.clear();
            constexpr int kColumns = 64;
            for (int k = 0; k <= kColumns; ++k)
                xs_.push_back(r.xlo + (r.xhi - r.xlo) * k / kColumns);
            for (std::size_t i = 0; i < n_; ++i)
                if (i != top) {
                    const PlacedItem& p = bodies_[i].placed;
                    if (p.min_y - f.max_y > r.yhi || p.max_y < floor_y)
                        continue;
                    for (const double v : {p.max_x - f.min_x + 0.003, p.min_x - f.max_x - 0.003})
                        if (v >= r.xlo && v <= r.xhi)
                            xs_.push_back(v);
                }
            for (std::size_t k = 0; k < xs_.size(); ++k) {
                const double x = xs_[k];
                const double yhi = best_reach - f.foot_max_y; // lower than the best so far
                if (!(yhi >= r.ylo) || ((k & 15u) == 15u && stopped()))
                    break;
                const std::vector<YInterval> free =
                    possibly_free_intervals(raster_, probe_columns(raster_, f.probe_points, x), r.ylo, yhi);
                if (free.empty())
                    continue;
                ys_.clear();
                for (const YInterval& iv : free)
                    ys_.push_back(std::max(iv.a, r.ylo));
                for (std::size_t i = 0; i < n_; ++i) {
                    const PlacedItem& p = bodies_[i].placed;
                    if (i == top || !(p.min_x < f.max_x + x && p.max_x > f.min_x + x) || p.min_y - f.max_y > yhi ||
                        p.max_y < floor_y)
                        continue;
                    collect_edge_crossings(f.sample_rings, p.sample_rings, x, ys_);
                    ys_.push_back(p.max_y - f.min_y + 0.003);
                }
                std::sort(ys_.begin(), ys_.end());
                for (const double y : ys_) {
                    if (y < r.ylo || y > yhi)
                        continue;
                    const auto in = std::find_if(free.begin(), free.end(),
                                                 [&](const YInterval& iv) { return y >= iv.a - 1e-9 && y < iv.b; });
                    if (in == free.end())
                        continue;
                    if (fits_at(top, fi, x, y)) {
                        best_reach = f.foot_max_y + y;
                        best_form = fi, best_x = x, best_y = y;
                        found = true;
                        break;
                    }
                }
            }
        }
        if (!found)
            break;
        set_body(top, best_form, best_x, best_y);
        lowered = true;
    }
    return lowered;
}

double Compressor::extent_of(const std::vector<Spot>& spots) const
{
    double extent = context_.media.end_margin;
    for (std::size_t i = 0; i < spots.size(); ++i)
        extent = std::max(extent, form_of(i, spots[i].form).foot_max_y + spots[i].y);
    return extent;
}

void Compressor::restore()
{
    bodies_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i)
        bodies_[i].form = best_[i].form, bodies_[i].x = best_[i].x, bodies_[i].y = best_[i].y;
}

void Compressor::keep()
{
    for (std::size_t i = 0; i < n_; ++i)
        best_[i] = Spot{bodies_[i].form, bodies_[i].x, bodies_[i].y};
}

void Compressor::publish(double extent)
{
    std::vector<NestInstance> instances;
    std::vector<UnitPlacement> placements;
    for (std::size_t i = 0; i < n_; ++i) {
        const Spot& b = best_[i];
        for (const NestInstance& m : form_of(i, b.form).members)
            instances.push_back(NestInstance{m.design, m.rotation, m.x + b.x, m.y + b.y});
        placements.push_back(UnitPlacement{units_[i], b.form, b.x, b.y});
    }
    NestLayout layout = new_nest_layout(context_.designs, context_.media, std::move(instances), extent);
    layout.baseline_length = context_.baseline_length;
    const double length = layout.length;
    replay_.length = length;
    replay_.digest = digest_step(replay_.digest, {std::bit_cast<std::uint64_t>(length)});
    length_ = std::min(length_, length);
    if (!(length < context_.shared.bound() - 1e-6))
        return;
    context_.shared.lower_bound(length);
    const bool sent = claim_overall(context_, length);
    if (sent && context_.overall)
        keep_as_best(*context_.overall, length, placements);
    keep_as_best(context_.shared, length, std::move(placements));
    if (sent)
        context_.sender.send(NestSearchMessage{std::move(layout)});
}

void Compressor::keep_as_best(SharedBest& best, double length, std::vector<UnitPlacement> placements) const
{
    std::lock_guard guard(best.lock);
    if (!(length < best.best_length - 1e-6))
        return;
    // The order goes with the variant: reordering workers start from it, and
    // one left by a layout of another variant names units this one lacks.
    std::vector<UnitPlacement> by_height = placements;
    std::stable_sort(by_height.begin(), by_height.end(),
                     [](const UnitPlacement& a, const UnitPlacement& b) { return a.y < b.y; });
    best.best_order.clear();
    for (const UnitPlacement& p : by_height)
        best.best_order.push_back(p.unit);
    best.best_length = length;
    best.best_variant = variant_;
    best.best_placements = std::move(placements);
}

// Leaves the last layout's neighbourhood after failed attempts: a unit that sets
// the length and a smaller one trade places, any two units of different shapes
// trade places, or a unit at the strip's end goes to a random position and
// rotation; the overlaps this makes are removed as any other.
void Compressor::disrupt(double extent)
{
    const auto centre = [&](std::size_t i, std::size_t form, double x, double y) {
        const RotatedForm& f = form_of(i, form);
        return Point{x + 0.5 * (f.min_x + f.max_x), y + 0.5 * (f.min_y + f.max_y)};
    };
    const auto put = [&](std::size_t i, std::size_t form, Point at) {
        const RotatedForm& f = form_of(i, form);
        const Range r = range_of(f, context_.media, extent);
        if (!r.fits())
            return;
        bodies_[i].form = form;
        bodies_[i].x = std::clamp(at.x - 0.5 * (f.min_x + f.max_x), r.xlo, r.xhi);
        bodies_[i].y = std::clamp(at.y - 0.5 * (f.min_y + f.max_y), r.ylo, r.yhi);
    };
    // Mostly, a unit that sets the length trades places with a smaller unit of
    // another shape, both in a random rotation: a large unit placed late often
    // sets the length, and moving it alone finds no room.
    if (search_draw(random_) % 3 != 0) {
        const auto far_end = [&](std::size_t i) { return form_of(i, bodies_[i].form).foot_max_y + bodies_[i].y; };
        const auto box_area = [&](std::size_t i) {
            const RotatedForm& f = form_of(i, bodies_[i].form);
            return (f.max_x - f.min_x) * (f.max_y - f.min_y);
        };
        double reach = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n_; ++i)
            reach = std::max(reach, far_end(i));
        const double near_end = reach - kLengthSetterShare * (reach - context_.media.end_margin);
        std::vector<std::size_t> setters;
        for (std::size_t i = 0; i < n_; ++i)
            if (far_end(i) >= near_end)
                setters.push_back(i);
        const std::size_t i = setters[search_draw(random_) % setters.size()];
        for (int tries = 0; tries < 32; ++tries) {
            const std::size_t j = search_draw(random_) % n_;
            if (forms_[i] == forms_[j] || !(box_area(j) < box_area(i)))
                continue;
            const Point ci = centre(i, bodies_[i].form, bodies_[i].x, bodies_[i].y);
            const Point cj = centre(j, bodies_[j].form, bodies_[j].x, bodies_[j].y);
            put(i, static_cast<std::size_t>(search_draw(random_) % forms_[i]->size()), cj);
            put(j, static_cast<std::size_t>(search_draw(random_) % forms_[j]->size()), ci);
            return;
        }
    }
    if (search_draw(random_) % 2 == 0) {
        for (int tries = 0; tries < 16; ++tries) {
            const std::size_t i = search_draw(random_) % n_, j = search_draw(random_) % n_;
            if (forms_[i] == forms_[j])
                continue;
            const Point ci = centre(i, bodies_[i].form, bodies_[i].x, bodies_[i].y);
            const Point cj = centre(j, bodies_[j].form, bodies_[j].x, bodies_[j].y);
            put(i, bodies_[i].form, cj);
            put(j, bodies_[j].form, ci);
            return;
        }
    }
    // One of the units reaching furthest along the strip.
    std::size_t far = 0;
    double reach = -std::numeric_limits<double>::infinity();
    for (int tries = 0; tries < 3; ++tries) {
        const std::size_t i = search_draw(random_) % n_;
        const double top = form_of(i, bodies_[i].form).foot_max_y + bodies_[i].y;
        if (top > reach)
            reach = top, far = i;
    }
    const std::size_t form = static_cast<std::size_t>(search_draw(random_) % forms_[far]->size());
    const Range r = range_of(form_of(far, form), context_.media, extent);
    if (r.fits())
        put(far, form,
            centre(far, form, r.xlo + uniform(random_) * (r.xhi - r.xlo), r.ylo + uniform(random_) * (r.yhi - r.ylo)));
}

void Compressor::run(std::size_t attempts, bool gives_way)
{
    if (!started_) {
        if (!load_shared() || n_ < 2)
            return;
        started_ = true;
        best_extent_ = extent_of(best_);
        // The layout as loaded may already have units at its end that fit lower down.
        restore();
        if (separate(best_extent_) && settle_and_lower()) {
            keep();
            best_extent_ = extent_of(best_);
            publish(best_extent_);
        }
    }
    double& best_extent = best_extent_;
    double& step = step_;
    std::size_t& failures = failures_;
    std::size_t& walls = walls_;
    bool& same_length = same_length_;
    while (!stopped() && replay_.attempts < attempts && !(gives_way && leaves())) {
        ++replay_.attempts;
        // Another worker may have gone further: continue from its layout.
        if (load_shared()) {
            best_extent = extent_of(best_);
            failures = 0;
            walls = 0;
        }
        const double used = best_extent - context_.media.end_margin;
        double extent = same_length ? best_extent : best_extent - step * used;
        restore();
        bool fits = true;
        for (std::size_t i = 0; i < n_ && fits; ++i) {
            Body& b = bodies_[i];
            // A unit too long for the shorter strip as it stands turns to a rotation that fits.
            std::size_t form = b.form;
            for (std::size_t k = 0; k < forms_[i]->size() && !range_of(form_of(i, form), context_.media, extent).fits(); ++k)
                form = (b.form + k + 1) % forms_[i]->size();
            const Range r = range_of(form_of(i, form), context_.media, extent);
            if (!r.fits()) {
                fits = false;
                break;
            }
            if (form != b.form) {
                const RotatedForm &from = form_of(i, b.form), &to = form_of(i, form);
                b.x += 0.5 * (from.min_x + from.max_x - to.min_x - to.max_x);
                b.y += 0.5 * (from.min_y + from.max_y - to.min_y - to.max_y);
                b.form = form;
            }
            b.x = std::clamp(b.x, r.xlo, r.xhi);
            b.y = std::clamp(b.y, r.ylo, r.yhi);
        }
        if (!fits) {
            step = std::max(step * 0.5, kSmallestStep);
            continue;
        }
        if (failures > 0 || same_length)
            disrupt(extent);
        const bool walk = std::exchange(same_length, false);
        patience_scale_ = 1 + std::min(walls / kAttemptsPerWalk, kMostPatience - 1);
        replay_.longer += patience_scale_ > 1 ? 1 : 0;
        bool ok = separate(extent);
        std::size_t spent = idle_; // moves since the attempt's least, over its returns
        for (std::size_t r = 0; r < kReturns && !ok && drifted_ && spent <= patience_ && !stopped(); ++r) {
            carry_weights_ = true;
            ok = separate(extent);
            spent = lowered_ ? idle_ : spent + idle_;
        }
        // A failed attempt ends close to a layout without overlap, with the weights
        // of the pairs that kept overlapping raised: halfway back to the last length
        // it often separates in a few moves, where a fresh start from the last
        // layout takes as many as the failure did.
        bool relaxed = false;
        if (!ok && !walk && !stopped() && best_extent - extent > 2.0 * kSmallestStep * used) {
            extent = 0.5 * (extent + best_extent);
            carry_weights_ = relaxed = true;
            ok = separate(extent);
        }
        if (ok) {
            context_.control.evaluations.fetch_add(1, std::memory_order_relaxed); // a complete layout
            ++replay_.layouts;
            settle_and_lower();
            keep();
            best_extent = extent_of(best_);
            publish(best_extent);
            if (walk)
                continue;
            step = relaxed ? 0.5 * step : std::min(step * 1.5, kLargestStep);
            failures = 0;
            walls = 0;
        } else {
            if (walk)
                continue;
            carry_weights_ = step <= kSmallestStep;
            same_length = carry_weights_ && ++walls % kAttemptsPerWalk == 0;
            if (++failures >= kTriesPerStep) {
                step = std::max(step * 0.5, kSmallestStep);
                failures = 0;
            }
        }
    }
}

} // namespace

bool outline_contains(const Outline& outline, Point p)
{
    bool inside = false;
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon) {
            const std::size_t n = ring.size();
            for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
                const Point& a = ring[i];
                const Point& b = ring[j];
                if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
                    inside = !inside;
            }
        }
    return inside;
}

std::vector<Point> interior_samples(const RotatedForm& form, std::size_t wanted)
{
    const double w = form.max_x - form.min_x, h = form.max_y - form.min_y;
    if (!(w > 0.0) || !(h > 0.0) || wanted == 0)
        return {};
    // A grid over the box, refined until enough of its points fall inside.
    std::vector<Point> inside;
    for (double per_side = std::ceil(std::sqrt(static_cast<double>(wanted))); per_side <= 512.0; per_side *= 1.5) {
        inside.clear();
        const double cell = std::max(w, h) / per_side;
        for (double y = form.min_y + cell * 0.5; y < form.max_y; y += cell)
            for (double x = form.min_x + cell * 0.5; x < form.max_x; x += cell)
                if (outline_contains(form.outlines, Point{x, y}))
                    inside.push_back(Point{x, y});
        if (inside.size() >= wanted)
            break;
    }
    if (inside.size() > wanted) {
        std::vector<Point> thinned;
        const double stride = static_cast<double>(inside.size()) / static_cast<double>(wanted);
        for (std::size_t k = 0; k < wanted; ++k)
            thinned.push_back(inside[static_cast<std::size_t>(static_cast<double>(k) * stride)]);
        inside = std::move(thinned);
    }
    return inside;
}

// Greedy cover: the widest inscribed circle first, then the widest one centred on
// a point no chosen circle covers yet, so thin arms get circles of their own.
std::vector<Circle> inscribed_circles(const RotatedForm& form)
{
    std::vector<Circle> candidates;
    for (const Point& p : interior_samples(form, kCircleCandidates))
        candidates.push_back(Circle{p.x, p.y, boundary_distance(form.outlines, p)});
    std::sort(candidates.begin(), candidates.end(), [](const Circle& l, const Circle& r) { return l.r > r.r; });
    std::vector<Circle> chosen;
    // `gap` is how far a candidate lies outside the nearest chosen circle; it is near
    // the circles within half the widest circle's radius. Corners of a compact form
    // are near; the far parts of a thin arm are not.
    std::vector<bool> inside(candidates.size(), false), near(candidates.size(), false);
    std::vector<double> gap(candidates.size(), std::numeric_limits<double>::infinity());
    std::size_t far = candidates.size();
    const auto choose = [&](const Circle& c) {
        // A hair smaller, so that circles that overlap always mean outlines that overlap.
        const Circle k{c.x, c.y, c.r * 0.999};
        chosen.push_back(k);
        for (std::size_t j = 0; j < candidates.size(); ++j) {
            // Not hypot: this runs for every candidate and circle of every form a
            // worker meets, and the coordinates are far from overflowing.
            const double ex = candidates[j].x - k.x, ey = candidates[j].y - k.y;
            const double d = std::sqrt(ex * ex + ey * ey);
            inside[j] = inside[j] || d < k.r;
            gap[j] = std::min(gap[j], d - k.r);
            if (!near[j] && gap[j] < 0.5 * chosen.front().r) {
                near[j] = true;
                --far;
            }
        }
    };
    for (std::size_t i = 0; i < candidates.size() && chosen.size() < kCirclesPerForm && candidates[i].r > 0.0; ++i)
        if (!inside[i])
            choose(candidates[i]);
    // Thin arms left without circles get their own, the part furthest from every
    // circle first (the tips of long arms; of two as far, the wider), until nearly
    // every part of the form lies near a circle.
    while (chosen.size() < kMostCirclesPerForm &&
           static_cast<double>(far) > kUncoveredShare * static_cast<double>(candidates.size())) {
        std::size_t pick = candidates.size();
        for (std::size_t j = 0; j < candidates.size(); ++j)
            if (!near[j] && candidates[j].r > 0.0 &&
                (pick == candidates.size() || gap[j] * candidates[j].r > gap[pick] * candidates[pick].r))
                pick = j;
        if (pick == candidates.size())
            break;
        choose(candidates[pick]);
    }
    return chosen;
}

CircleSet pack_circles(const RotatedForm& f, const std::vector<Circle>& circles)
{
    CircleSet set;
    set.count = circles.size();
    set.origin_x = 0.5 * (f.min_x + f.max_x);
    set.origin_y = 0.5 * (f.min_y + f.max_y);
    set.min_x = set.min_y = std::numeric_limits<double>::infinity();
    set.max_x = set.max_y = -std::numeric_limits<double>::infinity();
    std::vector<Circle> ordered = circles;
    const bool along_x = f.max_x - f.min_x >= f.max_y - f.min_y;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Circle& l, const Circle& r) { return along_x ? l.x < r.x : l.y < r.y; });
    for (const Circle& c : ordered) {
        const double lx = c.x - c.r - set.origin_x, hx = c.x + c.r - set.origin_x;
        const double ly = c.y - c.r - set.origin_y, hy = c.y + c.r - set.origin_y;
        set.min_x = std::min(set.min_x, lx);
        set.max_x = std::max(set.max_x, hx);
        set.min_y = std::min(set.min_y, ly);
        set.max_y = std::max(set.max_y, hy);
        if (set.x.size() % 4 == 0) {
            set.group_min_x.push_back(static_cast<float>(lx));
            set.group_min_y.push_back(static_cast<float>(ly));
            set.group_max_x.push_back(static_cast<float>(hx));
            set.group_max_y.push_back(static_cast<float>(hy));
        } else {
            const std::size_t g = set.group_min_x.size() - 1;
            set.group_min_x[g] = std::min(set.group_min_x[g], static_cast<float>(lx));
            set.group_min_y[g] = std::min(set.group_min_y[g], static_cast<float>(ly));
            set.group_max_x[g] = std::max(set.group_max_x[g], static_cast<float>(hx));
            set.group_max_y[g] = std::max(set.group_max_y[g], static_cast<float>(hy));
        }
        set.x.push_back(static_cast<float>(c.x - set.origin_x));
        set.y.push_back(static_cast<float>(c.y - set.origin_y));
        set.r.push_back(static_cast<float>(c.r));
    }
    set.groups = set.group_min_x.size();
    while (set.group_min_x.size() % 4 != 0) {
        set.group_min_x.push_back(std::numeric_limits<float>::infinity());
        set.group_min_y.push_back(std::numeric_limits<float>::infinity());
        set.group_max_x.push_back(-std::numeric_limits<float>::infinity());
        set.group_max_y.push_back(-std::numeric_limits<float>::infinity());
    }
    for (std::uint32_t i = 0; i < set.count; ++i)
        set.widest.push_back(i);
    std::stable_sort(set.widest.begin(), set.widest.end(),
                     [&](std::uint32_t l, std::uint32_t r) { return set.r[l] > set.r[r]; });
    for (const std::uint32_t i : set.widest) {
        set.wide_x.push_back(set.x[i]);
        set.wide_y.push_back(set.y[i]);
        set.wide_r.push_back(set.r[i]);
    }
    if (set.wide_x.size() % 2 != 0) {
        set.wide_x.push_back(1e15);
        set.wide_y.push_back(1e15);
        set.wide_r.push_back(0.0);
    }
    while (set.x.size() % 4 != 0) {
        set.x.push_back(1e15f);
        set.y.push_back(1e15f);
        set.r.push_back(0.0f);
    }
    return set;
}

namespace {

#if !defined(__SSE2__)
// Summed depth by which one circle (cx, cy, cr), in the set's frame, overlaps the
// four circles of the set's group `g`.
double group_depth(const CircleSet& set, std::size_t g, float cx, float cy, float cr)
{
    double depth = 0.0;
    for (std::size_t k = 4 * g; k < 4 * g + 4; ++k) {
        const float ex = set.x[k] - cx, ey = set.y[k] - cy, reach = set.r[k] + cr;
        const float d2 = ex * ex + ey * ey;
        if (d2 < reach * reach)
            depth += reach - std::sqrt(d2);
    }
    return depth;
}
#endif

} // namespace

bool best_cell_offset(const GapSums& map, const std::vector<CellRun>& cells, int box_columns, int box_rows, int gk,
                      int gj, int slide, std::size_t& met, double& snug, int& k, int& j)
{
    const int columns = map.columns, rows = map.rows;
    const std::size_t stride = map.stride;
    // Each run's two lookups relative to the offset's first cell.
    thread_local std::vector<std::pair<std::size_t, std::size_t>> run_ends;
    run_ends.clear();
    for (const CellRun& run : cells) {
        const std::size_t row = static_cast<std::size_t>(run.v) * stride;
        run_ends.push_back({row + static_cast<std::size_t>(run.u0), row + static_cast<std::size_t>(run.u1)});
    }
    const std::pair<std::size_t, std::size_t>* const ends = run_ends.data();
    const std::size_t runs = run_ends.size();
    const std::uint32_t* const covered = map.covered;
    const float* const distance = map.distance;
    // First the covered count of every offset on the map, in scan order. Only an
    // offset with the least count can be taken (a later one with that count
    // replaces any with more), so a count may stop once it passes the least so
    // far, and the summed distances are needed only for the offsets at the least.
    struct Offset {
        std::size_t first, count;
        int k0, j0;
    };
    const auto side = static_cast<std::size_t>(2 * slide + 1);
    thread_local std::vector<Offset> offsets;
    thread_local std::vector<std::uint32_t> counts;
    offsets.resize(side * side);
    counts.resize(side);
    std::size_t kept = 0, least = met;
    const int k_lo = std::max(gk - slide, 0), k_hi = std::min(gk + slide, columns - box_columns);
    for (int dj = -slide; dj <= slide && k_lo <= k_hi; ++dj) {
        const int j0 = gj + dj;
        if (j0 < 0 || j0 + box_rows > rows)
            continue;
        const std::size_t row_first = static_cast<std::size_t>(j0) * stride;
        int k0 = k_lo;
#if defined(__SSE2__)
        // Four neighbouring offsets read neighbouring cells: their counts go side by side.
        const __m128i cap = _mm_set1_epi32(static_cast<int>(std::min<std::size_t>(least, INT32_MAX)));
        for (; k0 + 3 <= k_hi; k0 += 4) {
            const std::uint32_t* const at = covered + row_first + static_cast<std::size_t>(k0);
            __m128i sum = _mm_setzero_si128();
            for (std::size_t r = 0; r < runs; ++r) {
                const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + ends[r].second));
                const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + ends[r].first));
                sum = _mm_add_epi32(sum, _mm_sub_epi32(hi, lo));
                if (_mm_movemask_epi8(_mm_cmpgt_epi32(sum, cap)) == 0xffff)
                    break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(counts.data() + (k0 - k_lo)), sum);
        }
#endif
        for (; k0 <= k_hi; ++k0) {
            const std::size_t first = row_first + static_cast<std::size_t>(k0);
            std::size_t count = 0;
            for (std::size_t r = 0; r < runs && count <= least; ++r)
                count += covered[first + ends[r].second] - covered[first + ends[r].first];
            counts[k0 - k_lo] = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
        }
        for (int kc = k_lo; kc <= k_hi; ++kc) {
            const std::size_t count = counts[kc - k_lo];
            if (count > least)
                continue;
            least = count;
            offsets[kept++] = Offset{row_first + static_cast<std::size_t>(kc), count, kc, j0};
        }
    }
    // The offsets at the least count, weighed as one at a time would: each sum in
    // run order, the first of the snuggest taken. Four sums go side by side, as
    // their additions do not wait on one another.
    std::size_t at = 0;
    for (std::size_t o = 0; o < kept; ++o)
        if (offsets[o].count == least)
            offsets[at++] = offsets[o];
    double near[4];
    bool found = false;
    for (std::size_t o = 0; o < at; o += 4) {
        const std::size_t lanes = std::min<std::size_t>(4, at - o);
        const std::size_t f0 = offsets[o].first, f1 = offsets[o + (lanes > 1)].first;
        const std::size_t f2 = offsets[o + (lanes > 2 ? 2 : 0)].first, f3 = offsets[o + (lanes > 3 ? 3 : 0)].first;
        double n0 = 0.0, n1 = 0.0, n2 = 0.0, n3 = 0.0;
        for (std::size_t r = 0; r < runs; ++r) {
            const std::size_t lo = ends[r].first, hi = ends[r].second;
            n0 += distance[f0 + hi] - distance[f0 + lo];
            n1 += distance[f1 + hi] - distance[f1 + lo];
            n2 += distance[f2 + hi] - distance[f2 + lo];
            n3 += distance[f3 + hi] - distance[f3 + lo];
        }
        near[0] = n0, near[1] = n1, near[2] = n2, near[3] = n3;
        for (std::size_t l = 0; l < lanes; ++l) {
            const Offset& off = offsets[o + l];
            if (off.count == met && near[l] >= snug)
                continue;
            met = off.count, snug = near[l], found = true;
            k = off.k0, j = off.j0;
        }
    }
    return found;
}

// The circles of `a` are summed widest first, so that a deep overlap reaches the
// limit soonest. Only those whose box meets `b`'s box are visited, found two at a
// time by the same double-precision test as one at a time, and each only against
// the groups of `b` whose boxes its own box meets, found four at a time: most pairs
// the moves ask about have boxes that meet while their circles do not. Skipped
// groups add nothing, so the sum, and where it stops, are those of testing every
// circle against every group.
double circle_penetration(const CircleSet& a, Point at_a, const CircleSet& b, Point at_b, double limit)
{
    // `a`'s circles are measured in `b`'s frame, which sits `shift` away from `a`'s.
    const double shift_x = at_b.x + b.origin_x - at_a.x - a.origin_x;
    const double shift_y = at_b.y + b.origin_y - at_a.y - a.origin_y;
    if (a.max_x - shift_x <= b.min_x || a.min_x - shift_x >= b.max_x || a.max_y - shift_y <= b.min_y ||
        a.min_y - shift_y >= b.max_y)
        return 0.0;
    const double* const wx = a.wide_x.data();
    const double* const wy = a.wide_y.data();
    const double* const wr = a.wide_r.data();
    const std::size_t groups_b = b.group_min_x.size(); // padded: the padding meets nothing
    double depth = 0.0;
#if defined(__SSE2__)
    const float *const bx = b.x.data(), *const by = b.y.data(), *const br = b.r.data();
    const float *const gx0 = b.group_min_x.data(), *const gx1 = b.group_max_x.data();
    const float *const gy0 = b.group_min_y.data(), *const gy1 = b.group_max_y.data();
#endif
    for (std::size_t base = 0; base < a.count; base += 64) {
        const std::size_t end = std::min(a.count, base + 64);
        // The circles of this stretch whose boxes meet `b`'s box, as bits in widest order.
        std::uint64_t reaching = 0;
#if defined(__SSE2__)
        const __m128d sx = _mm_set1_pd(shift_x), sy = _mm_set1_pd(shift_y);
        const __m128d lox = _mm_set1_pd(b.min_x), hix = _mm_set1_pd(b.max_x);
        const __m128d loy = _mm_set1_pd(b.min_y), hiy = _mm_set1_pd(b.max_y);
        for (std::size_t k = base; k < end; k += 2) {
            const __m128d cx = _mm_sub_pd(_mm_loadu_pd(wx + k), sx);
            const __m128d cy = _mm_sub_pd(_mm_loadu_pd(wy + k), sy);
            const __m128d cr = _mm_loadu_pd(wr + k);
            const __m128d in =
                _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(_mm_add_pd(cx, cr), lox), _mm_cmplt_pd(_mm_sub_pd(cx, cr), hix)),
                           _mm_and_pd(_mm_cmpgt_pd(_mm_add_pd(cy, cr), loy), _mm_cmplt_pd(_mm_sub_pd(cy, cr), hiy)));
            reaching |= static_cast<std::uint64_t>(_mm_movemask_pd(in)) << (k - base);
        }
#else
        for (std::size_t k = base; k < end; ++k) {
            const double cx = wx[k] - shift_x, cy = wy[k] - shift_y, cr = wr[k];
            if (cx + cr > b.min_x && cx - cr < b.max_x && cy + cr > b.min_y && cy - cr < b.max_y)
                reaching |= std::uint64_t{1} << (k - base);
        }
#endif
        for (std::uint64_t m = reaching; m != 0; m &= m - 1) {
            const std::size_t k = base + static_cast<std::size_t>(__builtin_ctzll(m));
            const float fx = static_cast<float>(wx[k] - shift_x), fy = static_cast<float>(wy[k] - shift_y);
            const float fr = static_cast<float>(wr[k]);
            double circle = 0.0;
#if defined(__SSE2__)
            const __m128 lx = _mm_set1_ps(fx - fr), hx = _mm_set1_ps(fx + fr);
            const __m128 ly = _mm_set1_ps(fy - fr), hy = _mm_set1_ps(fy + fr);
            const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy), vr = _mm_set1_ps(fr);
            for (std::size_t h = 0; h < groups_b; h += 4) {
                const __m128 meet = _mm_and_ps(
                    _mm_and_ps(_mm_cmpgt_ps(hx, _mm_loadu_ps(gx0 + h)), _mm_cmplt_ps(lx, _mm_loadu_ps(gx1 + h))),
                    _mm_and_ps(_mm_cmpgt_ps(hy, _mm_loadu_ps(gy0 + h)), _mm_cmplt_ps(ly, _mm_loadu_ps(gy1 + h))));
                // Visited in ascending order, as one at a time; a group adds its four
                // lanes, those that miss as zeros.
                for (unsigned bits = static_cast<unsigned>(_mm_movemask_ps(meet)); bits != 0; bits &= bits - 1) {
                    const std::size_t j = 4 * (h + static_cast<std::size_t>(__builtin_ctz(bits)));
                    const __m128 ex = _mm_sub_ps(_mm_loadu_ps(bx + j), vx);
                    const __m128 ey = _mm_sub_ps(_mm_loadu_ps(by + j), vy);
                    const __m128 reach = _mm_add_ps(_mm_loadu_ps(br + j), vr);
                    const __m128 d2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                    const __m128 hit = _mm_cmplt_ps(d2, _mm_mul_ps(reach, reach));
                    const __m128 lanes = _mm_and_ps(hit, _mm_sub_ps(reach, _mm_sqrt_ps(d2)));
                    const __m128d low = _mm_cvtps_pd(lanes), high = _mm_cvtps_pd(_mm_movehl_ps(lanes, lanes));
                    circle += ((_mm_cvtsd_f64(low) + _mm_cvtsd_f64(_mm_unpackhi_pd(low, low))) + _mm_cvtsd_f64(high)) +
                              _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
                }
            }
#else
            for (std::size_t h = 0; h < groups_b; ++h)
                if (fx + fr > b.group_min_x[h] && fx - fr < b.group_max_x[h] && fy + fr > b.group_min_y[h] &&
                    fy - fr < b.group_max_y[h])
                    circle += group_depth(b, h, fx, fy, fr);
#endif
            depth += circle;
            if (depth > 0.0 && depth >= limit)
                return depth;
        }
    }
    return depth;
}

void compress_worker(NestSearchContext& context, std::uint64_t seed)
{
    Compressor(context, seed).run();
}

struct CompressionRun::Held {
    Compressor compressor;
};

CompressionRun::CompressionRun(NestSearchContext& context, std::uint64_t seed)
    : held_(std::make_unique<Held>(Held{Compressor(context, seed)}))
{
}

CompressionRun::~CompressionRun() = default;

void CompressionRun::advance(std::size_t attempts)
{
    Compressor& c = held_->compressor;
    c.run(c.attempts() + attempts, false);
}

bool CompressionRun::started() const { return held_->compressor.started(); }

std::uint64_t CompressionRun::queries() const { return held_->compressor.queries(); }

CompressionReplay replay_compression(NestSearchContext& context, std::uint64_t seed, std::size_t attempts)
{
    Compressor compressor(context, seed);
    compressor.run(attempts);
    return compressor.replay();
}

} // namespace tracer
