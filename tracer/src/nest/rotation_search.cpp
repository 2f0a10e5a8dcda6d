// Rotation search. Angles come in three passes, each finer around the best
// angle so far (15, then 5, then 1 degree apart); for each angle a few x and
// y anchors that keep the copy's centre or edges, slid towards the start of
// the roll by bisection. Grown outlines are kept per call in two tables, so a
// (design, rotation) pair is grown at most once for obstacles and once for
// candidates.
#include "tracer/nest/rotation_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <optional>

#include "tracer/nest/placement.h"
#include "tracer/nest/simplify.h"

namespace tracer {
namespace {

using Clock = std::chrono::steady_clock;

// One design at one rotation, kept at the origin so that it can be shifted to each copy. The grown
// outline serves the collision tests; the bare bounds serve the roll length, which doesn't count
// clearance.
struct Obstacle {
    Outline clearance;
    OutlineBox footprint;
};

// fmod keeps the sign of its argument, so a negative remainder needs a full turn added: -10
// becomes 350 and 365 becomes 5.
double reduce(double a)
{
    double r = std::fmod(a, 360.0);
    if (r < 0.0)
        r += 360.0;
    return r;
}

// Thousandths of a degree, so 15 becomes 15000 and angles differing by rounding noise usually
// share an entry. The clamp comes before the cast, as converting a value out of range is
// undefined.
std::int32_t angle_key(double a)
{
    if (std::isnan(a))
        return 0;
    const double r = std::round(a * 1000.0);
    return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

} // namespace

// Improves one copy at a time while the others stay put, and takes a move only if the roll doesn't
// get longer and the copy validates. A layout that fails the closing check is dropped for the one
// passed in.
NestLayout search_rotations(const std::vector<NestDesign>& designs, const NestMedia& media, NestLayout layout,
                            NestProgressSink& sink, const NestClock& given)
{
    const NestClock clock = given ? given : NestClock([] { return Clock::now(); });
    const Clock::time_point start = clock();
    const Clock::duration budget = std::chrono::seconds(media.quality == 1 ? 1 : media.quality == 2 ? 3 : 8);
    const auto stop = [&] {
        return (sink.control && sink.control->cancelled.load()) || clock() - start > budget;
    };
    const NestLayout saved = layout;
    std::vector<std::size_t> order(layout.instances.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Largest y first, since copies near the far end are the ones that can hold the roll's length.
    // The order comes from the starting positions and isn't renewed after moves.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::strong_order(layout.instances[a].y, layout.instances[b].y) > 0;
    });
    // Keyed by the exact bits of the rotation, because obstacles must be grown at precisely the
    // angle they are placed at.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Obstacle> obstacles_table;
    // Empty results are stored too, so an angle too wide for the media isn't worked out again.
    std::map<std::pair<std::uint64_t, std::int32_t>, std::optional<DesignRotation>> candidates;
    const double growth = media.spacing * 0.5 + 0.15 + 0.03;

    const auto finish = [&]() -> NestLayout { return validate_layout(designs, layout) ? layout : saved; };

    for (const std::size_t k : order) {
        if (stop())
            return finish();
        const NestInstance inst = layout.instances[k];
        if (inst.design >= designs.size())
            return finish();
        const OutlineBox kb = outline_bounds(place_footprint(designs[inst.design], inst));
        const double kcx = (kb.min_x + kb.max_x) / 2, kcy = (kb.min_y + kb.max_y) / 2;
        std::vector<PlacedOutline> obstacles;
        // Becomes the farthest footprint edge among the other copies, below which moving this copy
        // can't bring the length.
        double reach = media.end_margin;
        for (std::size_t i = 0; i < layout.instances.size(); ++i) {
            if (i == k)
                continue;
            const NestInstance& o = layout.instances[i];
            if (o.design >= designs.size())
                return finish();
            const auto key = std::make_pair(o.design, std::bit_cast<std::uint64_t>(o.rotation));
            auto it = obstacles_table.find(key);
            if (it == obstacles_table.end()) {
                const Outline turned = place_footprint(designs[o.design].footprint, o.rotation, 0, 0);
                Outline grown = outline_points(turned) <= kSimplifyBeforeGrowing ? offset_outline(turned, growth)
                                                                                 : offset_outline_simplified(turned, growth);
                it = obstacles_table.emplace(key, Obstacle{std::move(grown), outline_bounds(turned)}).first;
            }
            PlacedOutline p;
            p.outline = place_outlines(it->second.clearance, o.x, o.y);
            const OutlineBox b = outline_bounds(p.outline);
            p.min_x = b.min_x;
            p.min_y = b.min_y;
            p.max_x = b.max_x;
            p.max_y = b.max_y;
            obstacles.push_back(std::move(p));
            reach = std::max(reach, it->second.footprint.max_y + o.y);
            if (stop())
                return finish();
        }
        // Starts from the present placement, so a copy with no better place keeps its own.
        double best_rotation = inst.rotation, best_x = inst.x, best_y = inst.y;
        double best_length = layout.length, best_top = kb.max_y;
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<double> angles;
            // Fixed for the whole pass, so a better angle found midway doesn't shift the remaining
            // ones. From 45 the second pass tries 35, 40, 45, 50 and 55.
            const double s = best_rotation;
            if (pass == 0)
                for (int i = 0; i < 24; ++i)
                    angles.push_back(15.0 * i);
            else
                for (const double d : pass == 1 ? std::vector<double>{-10, -5, 0, 5, 10} : std::vector<double>{-2, -1, 0, 1, 2})
                    angles.push_back(reduce(s + d));
            for (const double a : angles) {
                if (stop())
                    return finish();
                const auto key = std::make_pair(inst.design, angle_key(a));
                auto it = candidates.find(key);
                if (it == candidates.end())
                    it = candidates.emplace(key, rotation_for_angle(designs[inst.design], media, a)).first;
                if (!it->second)
                    continue;
                const DesignRotation& d = *it->second;
                const double dcx = (d.min_x + d.max_x) / 2, dcy = (d.min_y + d.max_y) / 2;
                // Offsets that keep the centre, keep the left edge, or meet the left or right
                // margin. Subtracting the candidate's bounds turns a wanted edge position into a
                // shift.
                std::vector<double> xs{kcx - dcx, kb.min_x - d.min_x, media.left_margin - d.min_x,
                                       media.width - media.right_margin - d.max_x};
                std::sort(xs.begin(), xs.end(), [](double p, double q) { return std::strong_order(p, q) < 0; });
                std::vector<double> kept;
                for (const double x : xs)
                    if (kept.empty() || !(std::fabs(x - kept.back()) <= 0.001))
                        kept.push_back(x);
                const auto collides = [&](double x, double y) {
                    return collides_with_any(place_outlines(d.clearance_outline, x, y), obstacles);
                };
                for (const double c : kept) {
                    if (!(media.left_margin - 1e-7 <= c + d.min_x && c + d.max_x <= media.width - media.right_margin + 1e-7))
                        continue;
                    for (double b : {kb.min_y - d.min_y, kcy - dcy, kb.max_y - d.max_y}) {
                        // A start must lie within the current roll length, margins included; the
                        // bounds are those of the bare footprint.
                        if (!(b + d.min_y >= media.end_margin - 1e-7 && b + d.max_y + media.end_margin <= layout.length + 1e-6))
                            continue;
                        if (collides(c, b))
                            continue;
                        // The earliest y allowed. It is tried directly first, which saves the
                        // bisection when the way is free.
                        double y0 = media.end_margin - d.min_y;
                        if (!collides(c, y0)) {
                            b = y0;
                        } else {
                            // b is known to be free and y0 to collide, and each probe keeps it so,
                            // which makes b valid whenever the loop ends. Fourteen halvings bring
                            // a gap of 100 down to about 0.006. Free gaps that the probes miss are
                            // not found.
                            for (int probes = 0; b - y0 >= 0.01 && probes < 14; ++probes) {
                                const double m = (b + y0) / 2;
                                (collides(c, m) ? y0 : b) = m;
                            }
                        }
                        const double top = b + d.max_y;
                        const double length = std::max(reach, top) + media.end_margin;
                        // A shorter roll wins; at equal length the copy that ends earlier does,
                        // which can leave room for the copies handled later.
                        if (length < best_length - 1e-6 ||
                            (std::fabs(length - best_length) < 1e-6 && top < best_top - 1e-6)) {
                            best_rotation = a;
                            best_x = c;
                            best_y = b;
                            best_length = length;
                            best_top = top;
                        }
                    }
                }
            }
        }
        NestLayout candidate = layout;
        candidate.instances[k] = {inst.design, best_rotation, best_x, best_y};
        candidate.length = best_length;
        // Counts copies handled, not positions tried. Relaxed order is enough for a plain counter.
        if (sink.control)
            sink.control->evaluations.fetch_add(1, std::memory_order_relaxed);
        // Checking copy k alone suffices here, as the others haven't moved; finish validates the
        // whole layout.
        if (best_length <= layout.length + 1e-6 && validate_instance(designs, candidate, k)) {
            layout = std::move(candidate);
            report_nest_progress(designs, layout, &sink, clock());
        }
    }
    return finish();
}

} // namespace tracer
