/*
 * Prepares what a nesting search works on: tight couples of designs, turned forms of units, lists
 * of units that use up the copies, and random changes to an order. Clearance outlines are computed
 * once per design and angle and kept in the cache that the pair search and the turning share. The
 * pair search tries offsets at which the contours meet and keeps the smallest common box; its
 * callers accept the result only if it saves enough over the designs on their own. Accepted pairs
 * then go into the unit lists, and units are turned member by member into forms with outlines,
 * bounds and probe points.
 */
#include "tracer/nestsearch/strategies.h"
#include "tracer/nestsearch/compress.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <exception>
#include <limits>

#include "tracer/nest/footprint.h"
#include "tracer/nest/placement.h"
#include "tracer/nest/simplify.h"

namespace tracer {
namespace {

// The probe grid in rotate_unit starts at the first value and advances by the second, which is
// twice as large, so the probes sit at the centres of squares.
constexpr double kOneMm = 3.7795275590551185;
constexpr double kTwoMm = 7.559055118110237;

double usable_width(const NestMedia& m) { return m.width - m.left_margin - m.right_margin; }

// Thousandths of a degree after reduction to one turn, so that angles differing only by rounding
// share a cache entry: -90 and 270 both give 270000.
std::int64_t angle_key(double a)
{
    double r = std::fmod(a, 360.0);
    if (r < 0.0)
        r += 360.0;
    const double k = std::round(r * 1000.0);
    // NaN and values beyond the integer's range are mapped first, because casting them is
    // undefined.
    if (std::isnan(k))
        return 0;
    if (k >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (k <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(k);
}

double reduce_angle(double a)
{
    double r = std::fmod(a, 360.0);
    // fmod keeps the sign of its argument, so -90 stays -90 and becomes 270 here. A tiny negative
    // angle can round to 360 itself.
    if (r < 0.0)
        r += 360.0;
    return r;
}

// Orders NaN and signed zeros too. A plain < is no valid ordering for std::sort when a NaN is
// among the values.
bool total_less(double a, double b) { return std::strong_order(a, b) == std::strong_ordering::less; }

// The points of the contours, one after the other, taking every `step`-th from the first.
std::vector<Point> every_nth(const std::vector<Polyline>& rings, std::size_t step)
{
    std::vector<Point> out;
    std::size_t index = 0;
    for (const Polyline& ring : rings)
        for (const Point& p : ring) {
            // The index runs on across contours, so a short contour may give no point at all. The
            // step must not be zero.
            if (index % step == 0)
                out.push_back(p);
            ++index;
        }
    return out;
}

// Counts the edges crossed to the right of the point. Holes come out as outside, but so does a
// point covered by two overlapping shapes, so the shapes passed in should not overlap.
bool inside_even_odd(const Outline& outlines, double x, double y)
{
    bool inside = false;
    for (const Polygon& shape : outlines)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point& a = ring[i];
                const Point& b = ring[(i + 1) % ring.size()];
                if ((a.y > y) != (b.y > y) && a.x + (b.x - a.x) * ((y - a.y) / (b.y - a.y)) > x)
                    inside = !inside;
            }
    return inside;
}

bool near_an_edge(const Outline& outlines, double x, double y)
{
    // Slightly more than the distance tested below, about 0.5, so the quick box test rejects no
    // edge that the exact test would accept.
    constexpr double grow = 0.500000001;
    for (const Polygon& shape : outlines)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point& a = ring[i];
                const Point& b = ring[(i + 1) % ring.size()];
                if (x < std::min(a.x, b.x) - grow || x > std::max(a.x, b.x) + grow || y < std::min(a.y, b.y) - grow ||
                    y > std::max(a.y, b.y) + grow)
                    continue;
                const double dx = b.x - a.x, dy = b.y - a.y;
                const double len2 = dx * dx + dy * dy;
                double t = len2 > 0.0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0.0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
                if (ex * ex + ey * ey < 0.25000000099999997)
                    return true;
            }
    return false;
}

} // namespace

std::optional<Outline> cached_clearance_outline(OutlineCache& cache, std::uint64_t design, double angle)
{
    // A design index out of range ends the program, so callers check indices that may be wrong
    // beforehand.
    if (design >= cache.designs.size())
        std::terminate();
    const double a = reduce_angle(angle);
    const auto key = std::make_pair(design, angle_key(angle));
    // A stored empty result counts as a hit, so a design known to be too wide at this angle is not
    // turned again.
    if (auto it = cache.entries.find(key); it != cache.entries.end())
        return it->second;
    const Outline turned = place_footprint(cache.designs[design].footprint, a, 0.0, 0.0);
    const OutlineBox box = outline_bounds(turned);
    std::optional<Outline> entry;
    // The width is checked on the bare footprint, before the clearance is added. A form that fills
    // the usable width exactly is therefore still accepted, with 1e-7 for rounding.
    if (box.max_x - box.min_x <= usable_width(cache.media) + 1e-7)
        entry = offset_outline_simplified(turned, search_allowance(cache.media));
    cache.entries.emplace(key, entry);
    return entry;
}

namespace {

// The box area of one design's clearance outline, unturned; none when it does not fit.
std::optional<double> single_box_area(OutlineCache& cache, std::uint64_t design)
{
    const std::optional<Outline> base = cached_clearance_outline(cache, design, 0.0);
    if (!base)
        return std::nullopt;
    const OutlineBox box = outline_bounds(*base);
    return (box.max_y - box.min_y) * (box.max_x - box.min_x);
}

double perimeter(const Outline& outline)
{
    double length = 0.0;
    for (const Polygon& polygon : outline)
        for (const Polyline& ring : polygon)
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const Point& p = ring[k];
                const Point& q = ring[(k + 1) % ring.size()];
                length += std::hypot(q.x - p.x, q.y - p.y);
            }
    return length;
}

// Whether two clearance outlines could lie side by side in a box under `limit`: the
// box holds both boxes, and both outlines without overlap, so it is never smaller than
// either bound. The collision test lets edges touch within a hair, so the overlap it
// lets pass (a band along the edges) is allowed for.
bool may_pair_under(const Outline& o1, const OutlineBox& b1, const Outline& o2, const OutlineBox& b2, double limit)
{
    if (!std::isfinite(limit))
        return true;
    // The common box is at least as wide as the wider outline and as tall as the taller: 10 x 4
    // and 6 x 8 need at least 10 x 8 = 80.
    const double w = std::max(b1.max_x - b1.min_x, b2.max_x - b2.min_x);
    const double h = std::max(b1.max_y - b1.min_y, b2.max_y - b2.min_y);
    if (w * h >= limit)
        return false;
    const double band = 1e-3 * (perimeter(o1) + perimeter(o2));
    return outline_area(o1) + outline_area(o2) - band < limit;
}

// A few of the widest disks centred on a grid over the outline's box, each centre
// outside the disks taken before it, so that they cover other parts of the outline.
std::vector<Circle> inner_disks(const Outline& outline, const OutlineBox& box)
{
    constexpr int kSide = 12;
    constexpr std::size_t kMost = 4;
    std::vector<Circle> grid;
    for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) {
            const double x = box.min_x + (i + 0.5) * (box.max_x - box.min_x) / kSide;
            const double y = box.min_y + (j + 0.5) * (box.max_y - box.min_y) / kSide;
            // The radius is the distance to the boundary, so the disk does not leave the outline.
            // Centres in holes or outside are passed over.
            if (inside_even_odd(outline, x, y))
                grid.push_back({x, y, boundary_distance(outline, {x, y})});
        }
    // Widest first, with ties left in grid order so that equal input gives equal disks.
    std::stable_sort(grid.begin(), grid.end(), [](const Circle& a, const Circle& b) { return a.r > b.r; });
    std::vector<Circle> out;
    for (const Circle& d : grid) {
        if (out.size() == kMost || d.r <= 0.0)
            break;
        if (std::none_of(out.begin(), out.end(),
                         [&](const Circle& o) { return std::hypot(d.x - o.x, d.y - o.y) < o.r; }))
            out.push_back(d);
    }
    return out;
}

// Whether `second`'s disks, moved by (dx, dy), overlap `first`'s deeper than the
// collision test's touching allowance: then the outlines surely overlap.
bool disks_overlap(const std::vector<Circle>& first, const std::vector<Circle>& second, double dx, double dy)
{
    constexpr double kDepth = 1e-3;
    for (const Circle& a : first)
        for (const Circle& b : second) {
            const double reach = a.r + b.r - kDepth;
            const double ex = b.x + dx - a.x, ey = b.y + dy - a.y;
            // The sign is checked before squaring, as two very small disks give a negative reach
            // whose square would look like a real distance.
            if (reach > 0.0 && ex * ex + ey * ey < reach * reach)
                return true;
        }
    return false;
}

struct TightPair {
    NestUnit unit;
    double area = 0.0; // of the pair's box
};

// The non-overlapping placement of `second` beside `first`, both in quarter turns,
// whose common box is the smallest found before the deadline and under `limit`.
std::optional<TightPair> tightest_pair(OutlineCache& cache, std::uint64_t first, std::uint64_t second,
                                       NestClockPoint deadline, const std::atomic<bool>* cancelled,
                                       double limit = std::numeric_limits<double>::infinity())
{
    const NestMedia& media = cache.media;
    const double o = search_allowance(media);
    const double u = usable_width(media);
    // Without permission to rotate, the unturned position is the only one tried for both designs.
    std::vector<double> rotations{0.0};
    if (media.allow_rotation)
        rotations = {0.0, 90.0, 180.0, 270.0};
    if (!cached_clearance_outline(cache, first, 0.0) || !cached_clearance_outline(cache, second, 0.0))
        return std::nullopt;

    std::optional<NestUnit> best;
    double best_area = std::numeric_limits<double>::infinity();
    // Running out of time or being cancelled is no failure: the loops stop and the best pair found
    // so far is still returned.
    auto late = [&] {
        return std::chrono::steady_clock::now() > deadline ||
               (cancelled && cancelled->load(std::memory_order_relaxed));
    };
    for (double r1 : rotations) {
        if (late())
            break;
        const std::optional<Outline> o1 = cached_clearance_outline(cache, first, r1);
        if (!o1)
            continue;
        const OutlineBox b1 = outline_bounds(*o1);
        // The thinned contours serve only to propose offsets. Whether a placement is accepted is
        // decided on the full outlines.
        const std::vector<Polyline> s1 = decimate_rings(*o1, 40);
        const std::vector<PlacedOutline> obstacle{PlacedOutline{*o1, b1.min_x, b1.min_y, b1.max_x, b1.max_y, {}}};
        // Every second point here and every fourth of the other contour keep the number of point
        // pairs, and so of horizontal offsets, in bounds.
        const std::vector<Point> p1 = every_nth(s1, 2);
        const std::vector<Circle> d1 = inner_disks(*o1, b1);
        bool stop = false;
        for (double r2 : rotations) {
            if (late()) {
                stop = true;
                break;
            }
            const std::optional<Outline> o2 = cached_clearance_outline(cache, second, r2);
            if (!o2)
                continue;
            const OutlineBox b2 = outline_bounds(*o2);
            if (!may_pair_under(*o1, b1, *o2, b2, limit))
                continue;
            const std::vector<Polyline> s2 = decimate_rings(*o2, 40);
            const std::vector<Point> p2 = every_nth(s2, 4);
            const std::vector<Circle> d2 = inner_disks(*o2, b2);
            std::vector<double> dxs;
            // Outside this range the boxes no longer meet horizontally and the pair would only
            // drift apart. With the first spanning 0 to 10 and the second 0 to 4, dx runs from -4
            // to 10.
            const double dx_lo = b1.min_x - b2.max_x - 1e-7, dx_hi = b1.max_x - b2.min_x + 1e-7;
            for (const Point& a : p1)
                for (const Point& b : p2) {
                    const double dx = a.x - b.x;
                    if (dx >= dx_lo && dx <= dx_hi)
                        dxs.push_back(dx);
                }
            std::sort(dxs.begin(), dxs.end(), total_less);
            std::vector<double> kept;
            // The offsets are sorted, so comparing with the last one kept is enough to drop near
            // duplicates.
            for (double v : dxs)
                if (kept.empty() || std::fabs(v - kept.back()) >= 0.001)
                    kept.push_back(v);
            if (kept.size() > 160) {
                // Rounded up so that at most 160 remain: 400 offsets give a step of 3 and leave
                // 134, spread over the whole range.
                const std::size_t k = (kept.size() + 159) / 160;
                std::vector<double> thinned;
                for (std::size_t i = 0; i < kept.size(); i += k)
                    thinned.push_back(kept[i]);
                kept = std::move(thinned);
            }
            for (double dx : kept) {
                // Each offset tests many placements of a detailed outline: look
                // at the clock per offset, not only per rotation pair.
                if (late()) {
                    stop = true;
                    break;
                }
                // Whatever the vertical offset, the box is this wide and as tall as the taller form.
                const double least_w = std::max(b1.max_x, b2.max_x + dx) - std::min(b1.min_x, b2.min_x + dx);
                if (least_w * std::max(b1.max_y - b1.min_y, b2.max_y - b2.min_y) >= limit)
                    continue;
                // Stacking the second box directly above or below the first is always a candidate;
                // the offsets at which edges of the two contours meet are added to these.
                std::vector<double> dys{b1.max_y - b2.min_y, b1.min_y - b2.max_y};
                collect_edge_crossings(s2, s1, dx, dys);
                struct Entry {
                    double area, dy, w, h;
                };
                std::vector<Entry> entries;
                const double dy_lo = b1.min_y - b2.max_y - 1e-7, dy_hi = b1.max_y - b2.min_y + 1e-7;
                for (double dy : dys) {
                    if (!(dy >= dy_lo && dy <= dy_hi))
                        continue;
                    const double h = std::max(b1.max_y, b2.max_y + dy) - std::min(b1.min_y, b2.min_y + dy);
                    const double w = std::max(b1.max_x, b2.max_x + dx) - std::min(b1.min_x, b2.min_x + dx);
                    entries.push_back({h * w, dy, w, h});
                }
                // By rising box area, so the first entry that does not collide is the best for
                // this dx and the loop can stop there. Equal areas keep the order in which they
                // were proposed.
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const Entry& a, const Entry& b) { return total_less(a.area, b.area); });
                for (const Entry& e : entries) {
                    // Sorted by area: past the best, or past what would be kept, nothing can pay.
                    if ((best && e.area >= best_area - 1e-9) || e.area >= limit)
                        break;
                    // Unturned, the pair's width is its width across the roll: a pair too
                    // wide there has no form at all, and the search none to start from.
                    if (std::min(e.w, e.h) - 2.0 * o > u)
                        continue;
                    // The disks settle many clear overlaps at little cost; the full collision test
                    // runs only when they do not.
                    if (disks_overlap(d1, d2, dx, e.dy) || collides_with_any(place_outlines(*o2, dx, e.dy), obstacle))
                        continue;
                    // The first design stays at the origin and the second carries the whole
                    // offset. The unit goes under the first design's index.
                    best = NestUnit{{NestInstance{first, r1, 0.0, 0.0}, NestInstance{second, r2, dx, e.dy}}, first};
                    best_area = e.area;
                    break;
                }
            }
            // Needed because the breaks above leave only the loop over dx or over r2, while a
            // passed deadline must end all of them.
            if (stop)
                break;
        }
        if (stop)
            break;
    }
    if (!best)
        return std::nullopt;
    return TightPair{std::move(*best), best_area};
}

} // namespace

std::optional<NestUnit> find_best_pair(OutlineCache& cache, std::uint64_t design, NestClockPoint deadline,
                                       const std::atomic<bool>* cancelled)
{
    const std::optional<double> single_area = single_box_area(cache, design);
    if (!single_area)
        return std::nullopt;
    std::optional<TightPair> best = tightest_pair(cache, design, design, deadline, cancelled);
    // Both areas are boxes around clearance outlines, so they compare directly. With single boxes
    // of 100, the pair's box must stay under kPairShare x 200.
    if (best && best->area < kPairShare * (2.0 * *single_area))
        return std::move(best->unit);
    return std::nullopt;
}

// The share of the common clearance box that the bare footprints cover: two footprints of 30 in a
// box of 10 x 8 give 60 / 80 = 0.75. The result is 0 when a member does not fit or the box has no
// area, and callers must not divide by it unchecked.
double unit_box_fill(OutlineCache& cache, const std::vector<NestInstance>& items)
{
    OutlineBox box;
    double area = 0.0;
    for (const NestInstance& item : items) {
        const std::optional<Outline> o = cached_clearance_outline(cache, item.design, item.rotation);
        if (!o)
            return 0.0;
        const OutlineBox b = outline_bounds(*o);
        box.add({b.min_x + item.x, b.min_y + item.y});
        box.add({b.max_x + item.x, b.max_y + item.y});
        area += outline_area(cache.designs[item.design].footprint);
    }
    const double whole = box.empty() ? 0.0 : (box.max_x - box.min_x) * (box.max_y - box.min_y);
    return whole > 0.0 ? area / whole : 0.0;
}

// The better of a lone copy and the pair of copies, if there is one: the mark a mixed couple has
// to beat.
double own_box_fill(OutlineCache& cache, std::uint64_t design, const std::optional<NestUnit>& pair)
{
    const double single = unit_box_fill(cache, {NestInstance{design, 0.0, 0.0, 0.0}});
    return pair ? std::max(single, unit_box_fill(cache, pair->items)) : single;
}

std::optional<NestUnit> find_mixed_pair(OutlineCache& cache, std::uint64_t a, std::uint64_t b, double fill_a,
                                        double fill_b, NestClockPoint deadline, const std::atomic<bool>* cancelled)
{
    // Two copies of one design are the business of find_best_pair.
    if (a == b)
        return std::nullopt;
    // A fill of 0 marks a design that has no usable box, and the limit below divides by both
    // fills.
    if (fill_a <= 0.0 || fill_b <= 0.0)
        return std::nullopt;
    // Kept only when the footprints fill more of the couple's box than either design
    // fills its own unit, and, as a pair of copies must save on two single boxes, the
    // box saves on what the two designs take in their own units.
    const double area_a = outline_area(cache.designs[a].footprint), area_b = outline_area(cache.designs[b].footprint);
    // Areas 30 and 50 with fills 0.5 and 0.8 give 80 / 0.8 = 100 as the first bound, since a
    // smaller box is filled above 0.8. The second is kPairShare x (60 + 62.5). Passing the smaller
    // one into the search lets it discard hopeless offsets early.
    const double limit = std::min((area_a + area_b) / std::max(fill_a, fill_b),
                                  kPairShare * (area_a / fill_a + area_b / fill_b));
    std::optional<TightPair> best = tightest_pair(cache, a, b, deadline, cancelled, limit);
    if (!best)
        return std::nullopt;
    return std::move(best->unit);
}

// Turns a unit as one rigid body about its origin. There is no form when a member does not fit at
// its new angle, when the footprints are empty, or when they are together wider than the usable
// width.
std::optional<RotatedForm> rotate_unit(OutlineCache& cache, const std::vector<NestInstance>& items, double angle)
{
    const double c = std::cos(angle * 0.017453292519943295);
    const double s = std::sin(angle * 0.017453292519943295);
    RotatedForm form;
    Outline footprints;
    for (const NestInstance& item : items) {
        const double r = reduce_angle(item.rotation + angle);
        const std::optional<Outline> outline = cached_clearance_outline(cache, item.design, r);
        if (!outline)
            return std::nullopt;
        // The member's offset turns with the unit while its own rotation grows by the same angle;
        // both are needed to keep the members' relative position. At 90 degrees an offset of (10,
        // 0) becomes (0, 10).
        const double px = c * item.x - s * item.y;
        const double py = s * item.x + c * item.y;
        form.members.push_back(NestInstance{item.design, r, px, py});
        // Two sets are built side by side: outlines with clearance for the form's bounds and
        // contours, and bare footprints for the foot bounds.
        for (Polygon& shape : place_outlines(*outline, px, py))
            form.outlines.push_back(std::move(shape));
        for (Polygon& shape : place_footprint(cache.designs[item.design].footprint, r, px, py))
            footprints.push_back(std::move(shape));
    }
    const OutlineBox box = outline_bounds(form.outlines);
    form.min_x = box.min_x, form.min_y = box.min_y, form.max_x = box.max_x, form.max_y = box.max_y;
    const OutlineBox foot = outline_bounds(footprints);
    if (foot.empty())
        return std::nullopt;
    form.foot_min_x = foot.min_x, form.foot_min_y = foot.min_y, form.foot_max_x = foot.max_x,
    form.foot_max_y = foot.max_y;
    // Checked again for the whole unit, because members that fit singly can be too wide together.
    // As in the cache, the bare footprint counts.
    if (foot.max_x - foot.min_x > usable_width(cache.media) + 1e-7)
        return std::nullopt;
    form.sample_rings = decimate_rings(form.outlines, 12);
    std::vector<Point> probes;
    for (double y = box.min_y + kOneMm; y < box.max_y; y += kTwoMm)
        for (double x = box.min_x + kOneMm; x < box.max_x; x += kTwoMm)
            if (inside_even_odd(form.outlines, x, y) && !near_an_edge(form.outlines, x, y))
                probes.push_back({x, y});
    if (probes.size() > 96) {
        // Thinned evenly to at most 96, so the rest still cover the whole form: 200 probes give a
        // step of 3 and leave 67.
        const std::size_t k = (probes.size() + 95) / 96;
        for (std::size_t i = 0; i < probes.size(); i += k)
            form.probe_points.push_back(probes[i]);
    } else {
        form.probe_points = std::move(probes);
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    form.edges = collect_edges_in_box(form.outlines, OutlineBox{-inf, -inf, inf, inf});
    return form;
}

// Spends each design's copies in a fixed order: mixed couples first, then pairs of its own, then
// singles. With 5 copies of one design and 2 of another, a couple of both is used twice; of the 3
// left, two form a pair if that design is paired, and one stays single.
PairingVariant build_pairing_variant(const std::vector<NestDesign>& designs,
                                     const std::vector<std::optional<NestUnit>>& pairs,
                                     const std::set<std::uint64_t>& paired,
                                     const std::vector<NestUnit>& mixed)
{
    PairingVariant variant;
    std::vector<std::uint64_t> left(designs.size());
    for (std::uint64_t i = 0; i < designs.size(); ++i)
        left[i] = designs[i].copies;
    for (const NestUnit& m : mixed) {
        // A couple of one design must be skipped, as both references below would name the same
        // counter and each round would take two from it, wrapping past zero when it is odd.
        if (m.items.size() != 2 || m.items[0].design >= left.size() || m.items[1].design >= left.size() ||
            m.items[0].design == m.items[1].design)
            continue;
        std::uint64_t& a = left[m.items[0].design];
        std::uint64_t& b = left[m.items[1].design];
        // A couple is repeated until one of its designs runs out, so couples earlier in the list
        // have first call on the copies.
        for (; a > 0 && b > 0; --a, --b)
            variant.units.push_back(m);
    }
    for (std::uint64_t i = 0; i < designs.size(); ++i) {
        const NestUnit single{{NestInstance{i, 0.0, 0.0, 0.0}}, i};
        std::uint64_t singles = left[i];
        // Without a pair for this design all the remaining copies become singles.
        if (paired.contains(i) && i < pairs.size() && pairs[i]) {
            for (std::uint64_t k = 0; k < left[i] / 2; ++k)
                variant.units.push_back(*pairs[i]);
            singles = left[i] % 2;
        }
        for (std::uint64_t k = 0; k < singles; ++k)
            variant.units.push_back(single);
    }
    return variant;
}

// A xorshift step: the state is also the result, so one seed repeats the same sequence. A state of
// zero stays zero for good, so the seed must not be zero.
std::uint64_t search_draw(std::uint64_t& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

void apply_random_move(std::vector<std::uint64_t>& order, std::uint64_t& state)
{
    // All three numbers are drawn before the size check, so each call advances the state equally,
    // whatever the order's length or the move chosen.
    const std::uint64_t a = search_draw(state);
    const std::uint64_t b = search_draw(state);
    const std::uint64_t c = search_draw(state);
    const std::size_t n = order.size();
    if (n < 2)
        return;
    const std::size_t i = b % n;
    switch (a % 3) {
    case 1: {
        const std::uint64_t unit = order[i];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
        // After the removal n - 1 units remain, so a position of n - 1 is the end and still valid.
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(c % n), unit);
        break;
    }
    case 0:
        std::swap(order[i], order[c % n]);
        break;
    default: {
        // At least 1 because n is at least 2, so the modulus below is never zero.
        const std::size_t m = std::min<std::size_t>(n - 1, 6);
        // Reverses 2 to 7 units, cut off at the end of the order: with n = 10, i = 8 and c % m =
        // 3, the end is 10 instead of 13 and the last two swap. From the last unit nothing
        // changes.
        const std::size_t end = std::min(n, i + 2 + static_cast<std::size_t>(c % m));
        std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(end));
        break;
    }
    }
}

} // namespace tracer
