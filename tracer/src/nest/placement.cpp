// Placement primitives. The overlap test of a moving outline against placed
// copies rejects by box first, then lets the first pair of edges that meet
// decide (a proper crossing is an overlap, a touch within 1e-4 px needs the
// exact intersection), and without any edge contact tests containment by one
// point per contour.
#include "tracer/nest/placement.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "overlap.h"
#include "tracer/nest/services.h"
#include "tracer/nest/simplify.h"

namespace tracer {
namespace {

// Slack for both the box tests and the signed edge distances below. Inside it a pair counts as
// neither clearly apart nor clearly crossing.
constexpr double kTouch = 1e-4;

// Signed ring areas are summed within a shape before the absolute value is taken, so a hole wound
// against its outer ring is subtracted (100 and -20 give 80), while separate shapes add up
// whatever their winding.
double net_area(const Outline& outline)
{
    double total = 0.0;
    for (const Polygon& shape : outline) {
        double sum = 0.0;
        for (const Polyline& contour : shape)
            sum += signed_ring_area(contour);
        total += std::fabs(sum);
    }
    return total;
}

bool touches(const EdgeEntry& e, const OutlineBox& box)
{
    return e.min_x <= box.max_x + kTouch && box.min_x <= e.max_x + kTouch && e.min_y <= box.max_y + kTouch &&
           box.min_y <= e.max_y + kTouch;
}

// The finite check comes first because an infinite side margin or spacing must not reach the
// layout arithmetic. The side margins have no cap of their own, since the width, at most 20000,
// must exceed their sum. Free angles are refused unless rotation is allowed too.
bool media_ok(const NestMedia& m)
{
    const bool finite = std::isfinite(m.width) && std::isfinite(m.end_margin) && std::isfinite(m.left_margin) &&
                        std::isfinite(m.right_margin) && std::isfinite(m.spacing);
    return finite && m.width > 0.0 && m.width <= 20000.0 && m.end_margin >= 0.0 && m.left_margin >= 0.0 &&
           m.right_margin >= 0.0 && m.spacing >= 0.0 && m.end_margin <= 20000.0 && m.spacing <= 2000.0 &&
           m.width > m.left_margin + m.right_margin && (!m.free_angles || m.allow_rotation) && m.quality >= 1 &&
           m.quality <= 3;
}

} // namespace

// Only shifts the outline, as the turn is already in it. The rotation must have been built without
// bounds_only, otherwise there is no clearance outline to move. The bounds stored here are those
// of the grown outline, unlike the bounds in DesignRotation, which describe the bare footprint.
PlacedOutline place_rotation(const DesignRotation& rotation, double x, double y)
{
    PlacedOutline p;
    p.outline = transform_outline(rotation.clearance_outline, 1, 0, 0, 1, x, y);
    const OutlineBox b = outline_bounds(p.outline);
    p.min_x = b.min_x;
    p.min_y = b.min_y;
    p.max_x = b.max_x;
    p.max_y = b.max_y;
    p.sample_contours = decimate_rings(p.outline, 12);
    return p;
}

// Gives one design index per copy, in design order: copies of 2 and 1 become 0, 0, 1.
Result<std::vector<std::uint64_t>> expand_nest_copies(const std::vector<NestDesign>& designs, const NestMedia& media)
{
    if (!media_ok(media))
        return fail("Check nominal width, margins, spacing and quality.");
    std::uint64_t total = 0;
    bool none = designs.empty();
    for (const NestDesign& d : designs) {
        // Checked before the limit of 150, because a wrapped sum could land back inside the
        // allowed range.
        if (__builtin_add_overflow(total, d.copies, &total))
            return fail("Too many copies");
        none = none || d.copies == 0;
    }
    if (none || total < 1 || total > 150)
        return fail("Use 1–150 total copies, with at least one per design.");
    std::vector<std::uint64_t> copies;
    copies.reserve(total);
    for (std::size_t i = 0; i < designs.size(); ++i)
        copies.insert(copies.end(), designs[i].copies, i);
    return copies;
}

// One key per design, not per copy; build_design_orders puts larger keys first.
std::vector<double> design_order_key(const std::vector<NestDesign>& designs, std::uint64_t kind)
{
    std::vector<double> keys;
    keys.reserve(designs.size());
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const OutlineBox b = outline_bounds(designs[i].footprint);
        const double w = b.max_x - b.min_x;
        const double h = b.max_y - b.min_y;
        double key = 0.0;
        switch (kind % 7) {
        case 0: key = w * h; break;
        case 1: key = net_area(designs[i].footprint); break;
        case 2: key = std::isnan(h) ? w : std::max(w, h); break;
        case 3: key = h; break;
        case 4: key = w; break;
        // Share of the bounding box left empty: a 10 by 10 box with a net area of 60 gives 0.4. A
        // box without area divides zero by zero, so the sort that uses the key has to cope with
        // NaN.
        case 5: key = (w * h - net_area(designs[i].footprint)) / (w * h); break;
        // Negated so that sorting from large to small keeps the designs in the order they were
        // given.
        default: key = -static_cast<double>(i); break;
        }
        keys.push_back(key);
    }
    return keys;
}

// Each result is a permutation of the copies. Orders 0 to 6 sort by one key each, largest first;
// from 7 on the same keys are used reversed, so order 7 is order 0 backwards and order 14 equals
// order 7.
std::vector<std::vector<std::uint64_t>> build_design_orders(const std::vector<std::uint64_t>& copies,
                                                            const std::vector<NestDesign>& designs, std::size_t k)
{
    std::vector<std::vector<std::uint64_t>> orders;
    orders.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        std::vector<std::uint64_t> order = copies;
        if (order.size() > 1) {
            const std::vector<double> keys = design_order_key(designs, i % 7);
            std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
                // A total order even with NaN keys; a plain less-than would break the ordering
                // that stable_sort requires.
                const auto c = std::strong_order(keys[a], keys[b]);
                if (c != 0)
                    return c > 0;
                // Equal keys fall back to the design index, which keeps the copies of one design
                // next to each other.
                return a < b;
            });
            if (i >= 7)
                std::reverse(order.begin(), order.end());
        }
        orders.push_back(std::move(order));
    }
    return orders;
}

// The arguments go row by row: x becomes a*x + b*y + e and y becomes c*x + d*y + f. The image
// matrix in shape_piece has b and c the other way round, so the two can't be swapped freely.
Outline transform_outline(const Outline& outline, double a, double b, double c, double d, double e, double f)
{
    Outline out = outline;
    for (Polygon& shape : out)
        for (Polyline& contour : shape)
            for (Point& p : contour)
                p = {a * p.x + b * p.y + e, c * p.x + d * p.y + f};
    return out;
}

// Turns about the design's own origin and then shifts, so x and y are not a corner of the result.
// A footprint from 0 to 10 by 0 to 4 turned by 90 degrees spans -4 to 0 in x before the shift.
Outline place_footprint(const NestDesign& design, const NestInstance& instance)
{
    const double t = instance.rotation * kNestRadiansPerDegree;
    const double c = std::cos(t);
    const double s = std::sin(t);
    return transform_outline(design.footprint, c, -s, s, c, instance.x, instance.y);
}

std::optional<DesignRotation> rotation_for_angle(const NestDesign& design, const NestMedia& media, double degrees,
                                                 bool bounds_only)
{
    const double t = degrees * kNestRadiansPerDegree;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const Outline turned = transform_outline(design.footprint, c, -s, s, c, 0, 0);
    const OutlineBox b = outline_bounds(turned);
    // Only the width between the side margins can rule an angle out; the extent along the roll is
    // not limited here. The slack keeps a design that fits exactly from failing through rounding
    // in the sine and cosine.
    if (b.max_x - b.min_x > media.width - media.left_margin - media.right_margin + 1e-7)
        return std::nullopt;
    DesignRotation r;
    r.rotation = degrees;
    // Bounds of the turned footprint before it is grown, because margins are measured to the
    // design itself and not to its clearance.
    r.min_x = b.min_x;
    r.min_y = b.min_y;
    r.max_x = b.max_x;
    r.max_y = b.max_y;
    if (bounds_only)
        return r;
    // Neighbours are both grown, so each takes half the spacing: a spacing of 10 grows each by
    // 5.18 and keeps them 10.36 apart. search_rotations repeats this sum for its obstacles, and
    // the two must stay equal.
    const double growth = media.spacing * 0.5 + 0.15 + 0.03;
    r.clearance_outline = outline_points(turned) <= kSimplifyBeforeGrowing ? offset_outline(turned, growth)
                                                                           : offset_outline_simplified(turned, growth);
    r.sample_contours = decimate_rings(r.clearance_outline, 12);
    return r;
}

std::optional<DesignRotation> rotation_for_step(const NestDesign& design, const NestMedia& media, std::uint64_t step,
                                                bool bounds_only)
{
    const double degrees = static_cast<double>(step) * (media.free_angles ? 15.0 : 90.0);
    return rotation_for_angle(design, media, degrees, bounds_only);
}

// Keeps one list per design, even an empty one, so the outer index stays the design index. Angles
// that don't fit are left out, so a position in the inner list is not the step number; read the
// rotation field instead.
std::vector<std::vector<DesignRotation>> prepare_design_rotations(const std::vector<NestDesign>& designs,
                                                                  const NestMedia& media, bool bounds_only)
{
    // Both step counts make one full turn: 24 steps of 15 degrees or 4 steps of 90.
    const std::uint64_t steps = media.free_angles ? 24 : media.allow_rotation ? 4 : 1;
    std::vector<std::vector<DesignRotation>> out;
    out.reserve(designs.size());
    for (const NestDesign& d : designs) {
        std::vector<DesignRotation> rotations;
        for (std::uint64_t s = 0; s < steps; ++s)
            if (std::optional<DesignRotation> r = rotation_for_step(d, media, s, bounds_only))
                rotations.push_back(std::move(*r));
        out.push_back(std::move(rotations));
    }
    return out;
}

// Returns one ring per contour with the shapes flattened into a single list; an empty contour
// stays as an empty ring. n must not be zero.
std::vector<Polyline> decimate_rings(const Outline& outline, std::size_t n)
{
    std::vector<Polyline> out;
    for (const Polygon& shape : outline)
        for (const Polyline& contour : shape) {
            const std::size_t size = contour.size();
            // Stride rounded up so that no ring keeps more than n points: 30 points with n = 12
            // give a stride of 3 and 10 points.
            const std::size_t k = std::max<std::size_t>(1, (size + n - 1) / n);
            Polyline thin;
            for (std::size_t i = 0; i < size; i += k)
                thin.push_back(contour[i]);
            out.push_back(std::move(thin));
        }
    return out;
}

// The results point into edges, so they hold only while that vector is left unchanged. Clearing
// out keeps its capacity for the next call.
void filter_edges_in_box(const std::vector<EdgeEntry>& edges, const OutlineBox& box, std::vector<const EdgeEntry*>& out)
{
    out.clear();
    for (const EdgeEntry& e : edges)
        if (touches(e, box))
            out.push_back(&e);
}

std::vector<const EdgeEntry*> filter_edges_in_box(const std::vector<EdgeEntry>& edges, const OutlineBox& box)
{
    std::vector<const EdgeEntry*> out;
    filter_edges_in_box(edges, box, out);
    return out;
}

// The moving outline, its edges and mb stay in their own coordinates and w is added here, so one
// edge list can serve many positions. Undecided means that the caller has to settle the case with
// an exact intersection.
EdgeContact classify_edge_contact(const Outline& moving, const std::vector<EdgeEntry>& moving_edges,
                                  const OutlineBox& mb, Point w, const Outline& obstacle,
                                  const std::vector<EdgeEntry>& obstacle_edges, const OutlineBox& box)
{
    // The area the two boxes share, widened by the tolerance. An edge contact can only lie inside
    // it, so edges elsewhere are skipped.
    const OutlineBox clip{std::max(mb.min_x + w.x, box.min_x) - kTouch, std::max(mb.min_y + w.y, box.min_y) - kTouch,
                          std::min(mb.max_x + w.x, box.max_x) + kTouch, std::min(mb.max_y + w.y, box.max_y) + kTouch};
    if (!(clip.min_x <= clip.max_x) || !(clip.min_y <= clip.max_y))
        return EdgeContact::None;
    // The test runs millions of times a second in the search: its scratch lists
    // are kept per thread rather than allocated per call.
    thread_local std::vector<const EdgeEntry*> candidates;
    thread_local std::vector<Point> firsts;
    filter_edges_in_box(obstacle_edges, clip, candidates);
    if (!candidates.empty() && !moving_edges.empty()) {
        for (const EdgeEntry& m : moving_edges) {
            // A shift changes the end points and the box of an edge but not its length, so the
            // length is carried over.
            const EdgeEntry p{m.min_x + w.x, m.min_y + w.y, m.max_x + w.x, m.max_y + w.y, m.x0 + w.x, m.y0 + w.y,
                              m.x1 + w.x,   m.y1 + w.y,   m.length};
            if (!touches(p, clip))
                continue;
            const OutlineBox pb{p.min_x, p.min_y, p.max_x, p.max_y};
            for (const EdgeEntry* q : candidates) {
                if (!touches(*q, pb))
                    continue;
                const double px = p.x1 - p.x0, py = p.y1 - p.y0;
                // Signed distances of q's ends from the line through p. Dividing by the length
                // makes them comparable with kTouch, and needs edges that are not of zero length.
                // For p from (0,0) to (10,0) and q from (4,-3) to (4,3) they are -3 and 3, and the
                // reverse test below gives 4 and -6: a proper crossing.
                const double dq1 = (px * (q->y0 - p.y0) - py * (q->x0 - p.x0)) / p.length;
                const double dq2 = (px * (q->y1 - p.y0) - py * (q->x1 - p.x0)) / p.length;
                // Both ends clearly on one side of the line, so these two edges can't meet.
                if ((dq1 > kTouch && dq2 > kTouch) || (dq1 < -kTouch && dq2 < -kTouch))
                    continue;
                const double qx = q->x1 - q->x0, qy = q->y1 - q->y0;
                const double dp1 = (qx * (p.y0 - q->y0) - qy * (p.x0 - q->x0)) / q->length;
                const double dp2 = (qx * (p.y1 - q->y0) - qy * (p.x1 - q->x0)) / q->length;
                if ((dp1 > kTouch && dp2 > kTouch) || (dp1 < -kTouch && dp2 < -kTouch))
                    continue;
                const auto apart = [](double a, double b) {
                    return (a > kTouch && b < -kTouch) || (a < -kTouch && b > kTouch);
                };
                // A crossing needs the ends clearly on opposite sides in both directions; an end
                // lying on the other line leaves the pair undecided.
                return apart(dq1, dq2) && apart(dp1, dp2) ? EdgeContact::Overlap : EdgeContact::Undecided;
            }
        }
    }
    // The list is shared between calls, so the points of one outline must be used up before the
    // other's are asked for.
    const auto first_points = [](const Outline& o) -> const std::vector<Point>& {
        firsts.clear();
        for (const Polygon& shape : o)
            for (const Polyline& contour : shape)
                if (!contour.empty())
                    firsts.push_back(contour.front());
        return firsts;
    };
    // Without edge contact a contour lies wholly inside or wholly outside the other outline, so
    // one point speaks for all of it. Both directions are tested because either outline may
    // enclose the other.
    if (points_hit_polygon_set(first_points(moving), obstacle, {box.min_x, box.min_y}, {box.max_x, box.max_y}, w))
        return EdgeContact::Overlap;
    if (points_hit_polygon_set_minus(first_points(obstacle), moving, {mb.min_x, mb.min_y}, {mb.max_x, mb.max_y}, w))
        return EdgeContact::Overlap;
    return EdgeContact::None;
}

// Expects moving at its final position, hence the zero shift passed on below.
bool collides_with_any(const Outline& moving, const std::vector<PlacedOutline>& obstacles)
{
    const OutlineBox mb = outline_bounds(moving);
    std::optional<std::vector<EdgeEntry>> moving_edges;
    const double inf = std::numeric_limits<double>::infinity();
    for (const PlacedOutline& o : obstacles) {
        // Strict comparisons: boxes that merely share a border don't collide.
        if (!(mb.min_x < o.max_x && mb.max_x > o.min_x && mb.min_y < o.max_y && mb.max_y > o.min_y))
            continue;
        const OutlineBox box{std::max(mb.min_x, o.min_x) - kTouch, std::max(mb.min_y, o.min_y) - kTouch,
                             std::min(mb.max_x, o.max_x) + kTouch, std::min(mb.max_y, o.max_y) + kTouch};
        // Collected on the first box hit and without limits, because the same list is then used
        // for the remaining obstacles, whose shared boxes differ.
        if (!moving_edges)
            moving_edges = collect_edges_in_box(moving, {-inf, -inf, inf, inf});
        const std::vector<EdgeEntry> obstacle_edges = collect_edges_in_box(o.outline, box);
        EdgeContact c = classify_edge_contact(moving, *moving_edges, mb, {0, 0}, o.outline, obstacle_edges, box);
        if (c == EdgeContact::Undecided)
            c = nest::intersection_has_area(moving, o.outline, {std::floor(box.min_x), std::floor(box.min_y)})
                    ? EdgeContact::Overlap
                    : EdgeContact::None;
        if (c == EdgeContact::Overlap)
            return true;
    }
    return false;
}

// Appends the y shifts at which the moving rings, already shifted by dx, bring a vertex of one
// side onto an edge of the other, plus 0.003. Rings close from the last point to the first, and
// out is not cleared.
void collect_edge_crossings(const std::vector<Polyline>& moving, const std::vector<Polyline>& obstacle, double dx,
                            std::vector<double>& out)
{
    for (const Polyline& a : moving) {
        if (a.empty())
            continue;
        for (const Polyline& b : obstacle) {
            if (b.empty())
                continue;
            for (const Point& p : a) {
                const double x = p.x + dx;
                for (std::size_t i = 0; i < b.size(); ++i) {
                    const Point u = b[i];
                    const Point v = b[(i + 1) % b.size()];
                    // A nearly vertical edge has no single y at a given x and would divide by
                    // almost zero.
                    if (!(std::fabs(v.x - u.x) > 1e-9))
                        continue;
                    // With an edge from (0,10) to (10,20), p at (2,1) and dx = 3, x is 5, t is 0.5
                    // and the shift is 15 - 1 + 0.003 = 14.003.
                    const double t = (x - u.x) / (v.x - u.x);
                    if (t >= 0.0 && t <= 1.0)
                        out.push_back(u.y + t * (v.y - u.y) - p.y + 0.003);
                }
            }
            // The same for obstacle vertices on moving edges. dx is taken off instead of added and
            // the difference is reversed, so the result is again a shift of the moving rings.
            for (const Point& q : b) {
                const double x = q.x - dx;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    const Point u = a[i];
                    const Point v = a[(i + 1) % a.size()];
                    if (!(std::fabs(v.x - u.x) > 1e-9))
                        continue;
                    const double t = (x - u.x) / (v.x - u.x);
                    if (t >= 0.0 && t <= 1.0)
                        out.push_back(q.y - (u.y + t * (v.y - u.y)) + 0.003);
                }
            }
        }
    }
}

// bottom excludes the end margin, which is added here.
NestLayout new_nest_layout(const std::vector<NestDesign>& designs, const NestMedia& media,
                           std::vector<NestInstance> instances, double bottom)
{
    NestLayout l;
    l.instances = std::move(instances);
    l.media = media;
    l.length = bottom + media.end_margin;
    l.baseline_length = 0.0;
    l.design_area = nest_design_area(designs);
    return l;
}

std::vector<double> normalise_candidates(std::vector<double> values, double lo, double hi)
{
    // Written as a negated range test so that NaN is dropped together with the values out of
    // range.
    std::erase_if(values, [&](double v) { return !(v >= lo - 1e-7 && v <= hi + 1e-7); });
    return normalise_candidates(std::move(values));
}

std::vector<double> normalise_candidates(std::vector<double> values)
{
    // NaN has to go before the sort, which needs a consistent order.
    std::erase_if(values, [](double v) { return std::isnan(v); });
    std::sort(values.begin(), values.end());
    std::vector<double> out;
    // Compares with the last value kept, not the last one seen, so a chain of close values isn't
    // swallowed whole: 0, 0.0008 and 0.0016 leave 0 and 0.0016.
    for (const double v : values)
        if (out.empty() || !(v - out.back() < 0.001))
            out.push_back(v);
    return out;
}

} // namespace tracer
