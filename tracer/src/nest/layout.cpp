// Layout validation, the progress report and the thread rule. Validation grows
// each (design, rotation) pair once per call, tests boxes before outlines and
// tests every pair of instances once, against those accepted before.
#include "tracer/nest/layout.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include "overlap.h"

namespace tracer {
namespace {

// Decides whether a layout of rotated and moved design footprints may be used on the media, and
// derives numbers from such layouts: total area, edited length and worker count. validate_layout
// judges a whole layout and validate_instance judges one instance against its neighbours; both go
// through check_placement first and then compare outlines grown by half the spacing.
// report_nest_progress puts validate_layout between a search and its sink, so a layout is
// delivered after passing. The sink holds the state that lasts between calls; the validators keep
// their caches local.
const char* const kInvalidMedia = "Invalid media settings";
const char* const kInvalidInstance = "Invalid instance";
const char* const kBadRotation = "Instance rotation is outside the allowed set";
const char* const kOutside = "Instance outside usable media";
const char* const kOverlap = "Production geometry overlaps or violates spacing";
const char* const kQuantities = "Layout quantities do not match sources";

constexpr double kBoundsSlack = 1e-6;
constexpr double kRotationSlack = 1e-8;
// Added to half the spacing on each outline, so two grown outlines start to overlap when the
// footprints are closer than spacing + 0.3.
constexpr double kValidationGrowth = 0.15;
// Has to stay above twice kValidationGrowth, or validate_instance would skip neighbours whose
// grown outlines can still meet. With spacing 4 the growths add up to 4.3 and the reach is 5.3.
constexpr double kNeighbourReach = 1.3;

// Margins that use up the whole width are refused: width 600 with side margins of 300 each fails.
// Free angles without allow_rotation is a contradiction and fails too.
bool media_ok(const NestMedia& m, double length)
{
    const bool finite = std::isfinite(m.width) && std::isfinite(m.end_margin) && std::isfinite(m.left_margin) &&
                        std::isfinite(m.right_margin) && std::isfinite(m.spacing);
    return finite && m.end_margin >= 0.0 && m.left_margin >= 0.0 && m.right_margin >= 0.0 && m.spacing >= 0.0 &&
           m.width > 0.0 && m.width <= 20000.0 && m.end_margin <= 20000.0 && m.spacing <= 2000.0 &&
           m.width > m.left_margin + m.right_margin && m.quality >= 1 && m.quality <= 3 &&
           (!m.free_angles || m.allow_rotation) && std::isfinite(length) && length > 0.0;
}

bool rotation_ok(const NestMedia& m, double r)
{
    if (!m.free_angles) {
        const double q = r / 90.0;
        // The slack is measured in quarter turns here, about 9e-7 degrees, but in degrees in the
        // full-turn test below.
        if (std::fabs(q - std::round(q)) > kRotationSlack)
            return false;
    }
    if (!m.allow_rotation) {
        double rest = std::fmod(r, 360.0);
        // fmod keeps the sign of its argument, so -90 would slip under the slack test; adding 360
        // makes it 270, which is refused.
        if (rest < 0.0)
            rest += 360.0;
        if (rest > kRotationSlack)
            return false;
    }
    return true;
}

Outline rotate_footprint(const Outline& footprint, double rotation)
{
    return place_footprint(footprint, rotation, 0.0, 0.0);
}

OutlineBox moved(OutlineBox b, double x, double y)
{
    return {b.min_x + x, b.min_y + y, b.max_x + x, b.max_y + y};
}

// Boxes that merely share an edge do not count, which matches the precondition of
// nest::outlines_overlap.
bool strictly_overlap(const OutlineBox& a, const OutlineBox& b)
{
    return a.max_x > b.min_x && b.max_x > a.min_x && a.max_y > b.min_y && b.max_y > a.min_y;
}

// Checks 2.1, 2.2 and 2.4 of one instance: index, transform, rotation set, usable area.
Result<OutlineBox> check_placement(const std::vector<NestDesign>& designs, const NestLayout& layout,
                                   const NestInstance& inst)
{
    if (inst.design >= designs.size() || !std::isfinite(inst.rotation) || !std::isfinite(inst.x) ||
        !std::isfinite(inst.y))
        return fail(kInvalidInstance);
    if (!rotation_ok(layout.media, inst.rotation))
        return fail(kBadRotation);
    // The bare footprint is measured, not the grown one: spacing applies between instances and not
    // towards the media edges.
    const OutlineBox box = outline_bounds(place_footprint(designs[inst.design].footprint, inst.rotation, inst.x, inst.y));
    const NestMedia& m = layout.media;
    // An empty footprint has nothing to lie outside and passes. With length 300 and end margin 10,
    // the y range must stay within 10 to 290, give or take the slack.
    if (!box.empty() &&
        !(box.min_x >= m.left_margin - kBoundsSlack && box.max_x <= m.width - m.right_margin + kBoundsSlack &&
          box.min_y >= m.end_margin - kBoundsSlack && box.max_y <= layout.length - m.end_margin + kBoundsSlack))
        return fail(kOutside);
    return box;
}

// An outline grown for the overlap test with its bounds. The two must be moved together, because
// the overlap test uses the box to choose which edges it looks at.
struct Placed {
    Outline outline;
    OutlineBox box;
};

} // namespace

// Rotates about the footprint's own origin first and moves afterwards, so x and y are where that
// origin lands. At 90 degrees the point (10, 0) ends up at (x, y + 10).
Outline place_footprint(const Outline& footprint, double rotation, double x, double y)
{
    const double r = rotation * kNestRadiansPerDegree;
    const double c = std::cos(r);
    const double s = std::sin(r);
    Outline out = footprint;
    for (Polygon& shape : out)
        for (Polyline& contour : shape)
            for (Point& p : contour)
                p = {x + p.x * c - p.y * s, y + p.x * s + p.y * c};
    return out;
}

// Ring areas are summed with their signs, so holes must run against their outer contour to be
// subtracted: 100 and -16 give 84. Taking the absolute value per shape makes the overall direction
// irrelevant and keeps shapes from cancelling each other.
double nest_design_area(const std::vector<NestDesign>& designs)
{
    double total = 0.0;
    for (const NestDesign& d : designs) {
        double area = 0.0;
        for (const Polygon& shape : d.footprint) {
            double sum = 0.0;
            for (const Polyline& contour : shape)
                sum += signed_ring_area(contour);
            area += std::fabs(sum);
        }
        total += static_cast<double>(d.copies) * area;
    }
    return total;
}

Result<void> validate_layout(const std::vector<NestDesign>& designs, const NestLayout& layout)
{
    const NestMedia& m = layout.media;
    if (!media_ok(m, layout.length))
        return fail(kInvalidMedia);
    const double growth = m.spacing * 0.5 + kValidationGrowth;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Placed> grown;
    std::vector<std::uint64_t> counts(designs.size(), 0);
    std::vector<Placed> accepted;
    accepted.reserve(layout.instances.size());
    for (const NestInstance& inst : layout.instances) {
        TRY(check_placement(designs, layout, inst));
        // The index is in range here because check_placement has already refused any design beyond
        // the list.
        ++counts[inst.design];
        // Keying on the bits of the rotation demands exact equality. Angles that differ in the
        // last bit, or 0.0 and -0.0, just get an entry of their own.
        const auto key = std::make_pair(inst.design, std::bit_cast<std::uint64_t>(inst.rotation));
        auto it = grown.find(key);
        if (it == grown.end()) {
            Outline g = offset_outline(rotate_footprint(designs[inst.design].footprint, inst.rotation), growth);
            OutlineBox b = outline_bounds(g);
            it = grown.emplace(key, Placed{std::move(g), b}).first;
        }
        // Growth does not depend on position, so the cached outline and box only need shifting;
        // offsetting again for each copy would be far more costly.
        Placed here{place_outlines(it->second.outline, inst.x, inst.y), moved(it->second.box, inst.x, inst.y)};
        for (const Placed& other : accepted)
            if (strictly_overlap(here.box, other.box) &&
                nest::outlines_overlap(here.outline, here.box, other.outline, other.box))
                return fail(kOverlap);
        // Added after the comparison, so an instance never meets itself; three instances take 0 +
        // 1 + 2 comparisons at most.
        accepted.push_back(std::move(here));
    }
    // Runs last, so a layout with both an overlap and a wrong count reports the overlap.
    for (std::size_t d = 0; d < designs.size(); ++d)
        if (counts[d] != designs[d].copies)
            return fail(kQuantities);
    return {};
}

// Neither the media settings nor the quantities are examined here. An index k beyond the instances
// makes at() throw instead of returning a failure.
Result<void> validate_instance(const std::vector<NestDesign>& designs, const NestLayout& layout, std::size_t k)
{
    const NestInstance& inst = layout.instances.at(k);
    const OutlineBox own = TRY(check_placement(designs, layout, inst));
    const double spacing = layout.media.spacing;
    const double growth = spacing * 0.5 + kValidationGrowth;
    const double reach = spacing + kNeighbourReach;
    std::optional<Placed> here;
    for (std::size_t i = 0; i < layout.instances.size(); ++i) {
        if (i == k)
            continue;
        const NestInstance& o = layout.instances[i];
        if (o.design >= designs.size())
            continue; // only instance k is judged here
        const Outline placed = place_footprint(designs[o.design].footprint, o.rotation, o.x, o.y);
        const OutlineBox box = outline_bounds(placed);
        // Compares the bounds before growth, so distant neighbours are dropped without any
        // offsetting.
        if (box.min_x > own.max_x + reach || own.min_x > box.max_x + reach || box.min_y > own.max_y + reach ||
            own.min_y > box.max_y + reach)
            continue;
        // Grown when the first near neighbour turns up and then kept; an isolated instance is
        // never offset.
        if (!here) {
            Outline g = offset_outline(place_footprint(designs[inst.design].footprint, inst.rotation, inst.x, inst.y),
                                       growth);
            OutlineBox b = outline_bounds(g);
            here = Placed{std::move(g), b};
        }
        const Outline other = offset_outline(placed, growth);
        const OutlineBox other_box = outline_bounds(other);
        if (strictly_overlap(here->box, other_box) &&
            nest::outlines_overlap(here->outline, here->box, other, other_box))
            return fail(kOverlap);
    }
    return {};
}

// Returns the length an edited layout needs: the highest y plus the end margin, so 250 and 10 give
// 260, which just meets the upper limit in check_placement. Starting from 0 means that no
// instances, or only negative y, give the margin alone. Overlaps, rotation set and side margins
// are not judged.
Result<double> validate_layout_edit(const std::vector<NestDesign>& designs,
                                    const std::vector<NestInstance>& instances, double end_margin)
{
    if (!std::isfinite(end_margin) || end_margin < 0.0)
        return fail("Invalid end margin");
    double largest = 0.0;
    for (const NestInstance& inst : instances) {
        if (inst.design >= designs.size())
            return fail("Unknown design instance");
        if (!std::isfinite(inst.rotation) || !std::isfinite(inst.x) || !std::isfinite(inst.y))
            return fail("Invalid instance transform");
        const Outline placed = place_footprint(designs[inst.design].footprint, inst.rotation, inst.x, inst.y);
        for (const Polygon& shape : placed)
            for (const Polyline& contour : shape)
                for (const Point& p : contour)
                    if (!std::isnan(p.y))
                        largest = std::max(largest, p.y);
    }
    return largest + end_margin;
}

void report_nest_progress(const std::vector<NestDesign>& designs, const NestLayout& layout, NestProgressSink* sink)
{
    report_nest_progress(designs, layout, sink, std::chrono::steady_clock::now());
}

void report_nest_progress(const std::vector<NestDesign>& designs, const NestLayout& layout, NestProgressSink* sink,
                          std::chrono::steady_clock::time_point now)
{
    if (!sink)
        return;
    // A gain of 0.01 or less is not worth a report: after 500, a length of 499.995 is dropped and
    // 499.98 goes on.
    if (layout.length >= sink->best_reported - 0.01)
        return;
    // A time before the last report counts as no time elapsed, not as a negative duration.
    const auto since = now > sink->last_report ? now - sink->last_report : std::chrono::steady_clock::duration::zero();
    if (since < sink->min_interval)
        return;
    // Counted before validation, so layouts that fail it are included. Relaxed order is enough for
    // a plain counter that publishes no other data.
    if (sink->control)
        sink->control->evaluations.fetch_add(1, std::memory_order_relaxed);
    // Placed after the cheap tests because it compares instances pairwise. A failure leaves the
    // sink's best length and time alone, so the next candidate is not held back by it.
    if (!validate_layout(designs, layout))
        return;
    if (sink->deliver)
        sink->deliver(layout);
    sink->best_reported = layout.length;
    sink->last_report = now;
}

// A usable variable wins over the processor count: "+4" gives 4, "0" gives 1 and "200" gives 64.
// Empty text, signs other than one leading plus, other characters and numbers too large for 64
// bits fall through to the processor rule.
std::size_t nest_thread_count_from(std::optional<std::string_view> variable, std::size_t processors)
{
    if (variable) {
        std::string_view text = *variable;
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        std::uint64_t value = 0;
        if (digits) {
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && end == text.data() + text.size())
                return value == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(value, 64));
        }
    }
    // Also covers 0, which hardware_concurrency returns when the count is unknown.
    if (processors <= 1)
        return 1;
    // Leaves one processor free and stops at 8: 4 processors give 3 threads, 16 give 8.
    return std::clamp<std::size_t>(processors - 1, 1, 8);
}

std::size_t nest_thread_count()
{
    const char* raw = std::getenv("NEST_THREADS");
    std::optional<std::string_view> variable;
    if (raw)
        variable = std::string_view(raw);
    return nest_thread_count_from(variable, std::thread::hardware_concurrency());
}

} // namespace tracer
