// The nesting run. Stages 1 and 2 move the seed's copies in place until the
// improvement deadline (0.6 of the capped budget): whole rows first, then one
// copy at a time, bottom-most first, each to the lowest free position among
// candidates from the edges of its neighbours. Stage 3 builds whole layouts
// from scratch in several orders until the budget ends; stage 4 compacts.
// Every candidate and bisection step checks the deadline and the cancel flag.
#include "tracer/nest/run.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include "tracer/nest/compaction.h"
#include "tracer/nest/placement.h"

namespace tracer {
namespace {

using Clock = std::chrono::steady_clock;
using Rotations = std::vector<std::vector<DesignRotation>>;

// Every deadline is a duration counted from start, not a point in time. The run sets clock before
// it first calls now(), and fills capped and improvement only once the rotation table is ready, so
// allows() must not be called earlier.
struct Timer {
    NestClock clock;
    Clock::time_point start;
    Clock::duration improvement;
    Clock::duration capped;
    NestProgressSink* sink;

    Clock::time_point now() const { return clock(); }
    // Without a sink or a control there is nobody to cancel, so the answer is then false and only
    // the deadline ends a stage.
    bool cancelled() const { return sink && sink->control && sink->control->cancelled.load(); }
    bool allows(Clock::duration deadline) const { return !cancelled() && now() - start <= deadline; }
};

// The angle is compared exactly, so an entry has to hold the very same double as the instance. The
// pointer leads into the table and stays valid only while no entry is added; run_nest finishes its
// additions before the first stage starts.
const DesignRotation* lookup(const Rotations& table, const NestInstance& inst)
{
    for (const DesignRotation& r : table[inst.design])
        if (r.rotation == inst.rotation)
            return &r;
    return nullptr;
}

// strong_order ranks every double, NaN included, which keeps the comparison valid for sorting
// where a plain < would not be.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

Outline moved(const Outline& o, double dx, double dy) { return transform_outline(o, 1, 0, 0, 1, dx, dy); }

void report(const std::vector<NestDesign>& designs, const NestLayout& layout, const Timer& t)
{
    report_nest_progress(designs, layout, t.sink, t.now());
}

// Stage 1: rows of instances sharing a top edge move together.
Result<void> shift_rows(const std::vector<NestDesign>& designs, const NestMedia& media, const Rotations& table,
                        NestLayout& seed, const Timer& t)
{
    // Each row is tried at a handful of sideways shifts. For each one that is free at the present
    // height, the row slides up as far as it can, and the shift with the shortest sheet wins, with
    // ties going to the larger upward move. Rows moved earlier are obstacles at their new places
    // for later ones.
    const std::size_t n = seed.instances.size();
    std::vector<const DesignRotation*> rot(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!(rot[i] = lookup(table, seed.instances[i])))
            return fail("Missing rotation");
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    const auto top = [&](std::size_t i) { return seed.instances[i].y + rot[i]->min_y; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return total_less(top(a), top(b)); });
    std::vector<std::vector<std::size_t>> rows;
    for (const std::size_t i : order) {
        // Tops are compared with the first member of the row, not with the previous one, so a row
        // cannot creep downwards through many small steps. Tops of 10.000, 10.015 and 10.025 give
        // two rows: the third is 0.025 away from the first and opens a new one.
        if (rows.empty() || !(std::fabs(top(i) - top(rows.back().front())) < 0.02))
            rows.push_back({i});
        else
            rows.back().push_back(i);
    }
    const double clearance = 0.15 + 0.5 * media.spacing;
    for (const std::vector<std::size_t>& row : rows) {
        // Running out of time or being cancelled is a normal end, reported as success; the rows
        // moved so far stay moved.
        if (!t.allows(t.improvement))
            return {};
        std::vector<bool> member(n, false);
        for (const std::size_t i : row)
            member[i] = true;
        std::vector<PlacedOutline> obstacles;
        // Starting at the end margin gives a sensible bottom even when the row holds every
        // instance and there are no obstacles.
        double others_bottom = media.end_margin;
        for (std::size_t i = 0; i < n; ++i) {
            if (member[i])
                continue;
            const NestInstance& inst = seed.instances[i];
            obstacles.push_back(place_rotation(*rot[i], inst.x, inst.y));
            others_bottom = std::max(others_bottom, inst.y + rot[i]->max_y);
        }
        // The clearance outlines of the whole row are joined into one outline, so a single
        // collision test answers for all members and their relative positions stay fixed.
        Outline moving;
        double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY, widest = 0;
        for (const std::size_t i : row) {
            const NestInstance& inst = seed.instances[i];
            const Outline o = moved(rot[i]->clearance_outline, inst.x, inst.y);
            moving.insert(moving.end(), o.begin(), o.end());
            min_x = std::min(min_x, inst.x + rot[i]->min_x);
            min_y = std::min(min_y, inst.y + rot[i]->min_y);
            max_x = std::max(max_x, inst.x + rot[i]->max_x);
            max_y = std::max(max_y, inst.y + rot[i]->max_y);
            widest = std::max(widest, rot[i]->max_x - rot[i]->min_x);
        }
        // lo and hi are shifts, not positions: the most the row can go left or right before its
        // outermost edges meet the side margins.
        const double lo = media.left_margin - min_x;
        const double hi = media.width - media.right_margin - max_x;
        const std::vector<double> shifts =
            normalise_candidates({0.0, lo, hi, -0.5 * widest - clearance, 0.5 * widest + clearance}, lo, hi);
        // The shift that would bring the row's top edge to the end margin. With a margin of 10 and
        // a top at 50 it is -40; negative means up.
        const double dy_full = media.end_margin - min_y;
        double best_length = seed.length, best_dx = 0, best_dy = 0;
        bool stopped = false;
        for (const double dx : shifts) {
            if (!t.allows(t.improvement)) {
                stopped = true;
                break;
            }
            // The sideways move must be free at the present height first. This is also what makes
            // 0 a valid free end for the bisection below.
            if (collides_with_any(moved(moving, dx, 0), obstacles))
                continue;
            double dy = dy_full;
            if (collides_with_any(moved(moving, dx, dy_full), obstacles)) {
                // Bisection between a free shift and a blocked one. From 0 and -40 the gap halves
                // to 20, 10 and so on, and falls below 0.01 after 12 steps. Only free is used
                // afterwards, so the chosen shift has passed a collision test even when the
                // deadline cuts the loop short.
                double free = 0, blocked = dy_full;
                for (int k = 0; k < 16 && free - blocked >= 0.01 && t.allows(t.improvement); ++k) {
                    const double mid = (free + blocked) / 2;
                    (collides_with_any(moved(moving, dx, mid), obstacles) ? blocked : free) = mid;
                }
                dy = free;
            }
            // The sheet ends below whichever reaches lower, the row or the rest. A row that is not
            // the lowest therefore leaves the length alone and can win only through the tie on dy.
            const double length = std::max(others_bottom, max_y + dy) + media.end_margin;
            if (length < best_length - 1e-6 || (std::fabs(length - best_length) <= 1e-6 && dy < best_dy - 1e-6)) {
                best_length = length;
                best_dx = dx;
                best_dy = dy;
            }
        }
        // Positions and length change together, since later rows compare their results with
        // seed.length. A row whose best shift is zero is left untouched and not reported.
        if (best_dx != 0 || best_dy != 0) {
            for (const std::size_t i : row) {
                seed.instances[i].x += best_dx;
                seed.instances[i].y += best_dy;
            }
            seed.length = best_length;
            report(designs, seed, t);
        }
        // Checked only after the best shift has been applied, so an interrupted search still keeps
        // what it found.
        if (stopped)
            return {};
    }
    return {};
}

// Stage 2: one instance at a time, bottom-most first.
Result<void> move_instances(const std::vector<NestDesign>& designs, const NestMedia& media, const Rotations& table,
                            NestLayout& seed, const Timer& t)
{
    const double half = 0.5 * media.spacing;
    const std::size_t n = seed.instances.size();
    // Quality 1 gives two passes, quality 2 three. A further pass can use the gaps that the moves
    // of the previous one opened.
    const std::uint64_t passes = media.quality + 1;
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        // The order is fixed at the start of a pass from the instances' y values, largest first,
        // and is not renewed as copies move; the next pass sorts again.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::strong_order(seed.instances[a].y, seed.instances[b].y) > 0;
        });
        for (const std::size_t i : order) {
            if (!t.allows(t.improvement))
                return {};
            NestInstance& inst = seed.instances[i];
            const DesignRotation* r = lookup(table, inst);
            if (!r)
                return fail("Missing rotation");
            // Obstacles are rebuilt for each copy because the previous one may just have moved.
            std::vector<PlacedOutline> obstacles;
            double others_bottom = media.end_margin;
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i)
                    continue;
                const DesignRotation* rj = lookup(table, seed.instances[j]);
                if (!rj)
                    return fail("Missing rotation");
                obstacles.push_back(place_rotation(*rj, seed.instances[j].x, seed.instances[j].y));
                others_bottom = std::max(others_bottom, seed.instances[j].y + rj->max_y);
            }
            const double w = r->max_x - r->min_x;
            const double lo = media.left_margin - r->min_x;
            const double hi = media.width - media.right_margin - r->max_x;
            // The present x, both limits, and half a width plus clearance to either side. A copy
            // 100 wide with a spacing of 10 tries steps of 50 + 5 + 0.15 = 55.15.
            const std::vector<double> xs = normalise_candidates(
                {inst.x, lo, hi, inst.x - 0.5 * w - half - 0.15, inst.x + 0.5 * w + half + 0.15}, lo, hi);
            // The search starts from the present place as its best, so writing the result back
            // after a search without gain changes nothing.
            double best_length = seed.length, best_x = inst.x, best_y = inst.y;
            bool stopped = false;
            for (const double px : xs) {
                std::vector<double> ys{media.end_margin - r->min_y, inst.y};
                for (const PlacedOutline& o : obstacles) {
                    // Obstacles that stay clear of this column by more than the spacing on the x
                    // axis cannot decide its height, so they contribute no candidates. The
                    // collision test below still sees all of them.
                    if (!(o.min_x <= px + r->max_x + media.spacing && o.max_x >= px + r->min_x - media.spacing))
                        continue;
                    collect_edge_crossings(r->sample_contours, o.sample_contours, px, ys);
                    // Just below the obstacle. With its bottom at 200, a spacing of 10 and
                    // r->min_y of 0 this gives 200 + 5 + 0.15 + 0.003 = 205.153; the last term
                    // keeps the outlines from merely touching.
                    ys.push_back(o.max_y + half + 0.15 - r->min_y + 0.003);
                }
                // Only heights between the end margin and the present y remain, so a copy does not
                // move down beyond rounding. The condition is written as a negation so that a NaN
                // candidate is dropped as well.
                std::erase_if(ys, [&](double py) {
                    return !(media.end_margin - 1e-7 <= py + r->min_y && py <= inst.y + 1e-7);
                });
                ys = normalise_candidates(std::move(ys));
                std::optional<double> blocked;
                // The scan depends on rising heights: the first free one is the highest place in
                // this column, and blocked holds the last colliding height before it.
                for (double py : ys) {
                    if (!t.allows(t.improvement)) {
                        stopped = true;
                        break;
                    }
                    if (collides_with_any(moved(r->clearance_outline, px, py), obstacles)) {
                        blocked = py;
                        continue;
                    }
                    if (blocked) {
                        // The true contact lies between the last blocked height and the first free
                        // one, so the copy slides up towards it. Between 100 and 108 the gap is
                        // under 0.01 after 10 halvings. py then takes the free end.
                        double free = py, bad = *blocked;
                        for (int k = 0; k < 12 && free - bad >= 0.01 && t.allows(t.improvement); ++k) {
                            const double mid = (free + bad) / 2;
                            (collides_with_any(moved(r->clearance_outline, px, mid), obstacles) ? bad : free) = mid;
                        }
                        py = free;
                    }
                    const double length = std::max(others_bottom, py + r->max_y) + media.end_margin;
                    if (length < best_length - 1e-6 ||
                        (std::fabs(length - best_length) <= 1e-6 && py < best_y - 1e-6)) {
                        best_length = length;
                        best_x = px;
                        best_y = py;
                    }
                    // Lower heights in the same column cannot give a shorter sheet or a smaller y,
                    // so the first free one settles the column.
                    break;
                }
                if (stopped)
                    break;
            }
            // Runs after an interruption too, which keeps the best column found before the
            // deadline.
            inst.x = best_x;
            inst.y = best_y;
            seed.length = best_length;
            report(designs, seed, t);
            if (stopped)
                return {};
        }
    }
    return {};
}

// Stage 3: complete layouts from scratch in several orders.
void rebuild(const std::vector<NestDesign>& designs, const NestMedia& media, const Rotations& table,
             const std::vector<std::uint64_t>& copies, NestLayout& best, const Timer& t)
{
    // Any quality other than 1 or 2 takes the largest effort. grid is the number of even steps
    // across the width, and cap limits the x positions tried for each rotation.
    const std::size_t k = media.quality == 1 ? 2 : media.quality == 2 ? 7 : 14;
    const std::size_t grid = media.quality == 1 ? 16 : media.quality == 2 ? 32 : 64;
    const std::size_t cap = media.quality == 1 ? 24 : media.quality == 2 ? 48 : 96;
    const double half = 0.5 * media.spacing;
    // This stage may use the whole capped budget, including whatever the improvement stages left
    // over. Returning in the middle of an order drops the unfinished layout and leaves best as it
    // was.
    const auto ends = [&] { return !t.allows(t.capped); };
    for (const std::vector<std::uint64_t>& order : build_design_orders(copies, designs, k)) {
        std::vector<PlacedOutline> placed;
        std::vector<NestInstance> instances;
        double bottom = media.end_margin;
        bool failed = false;
        for (const std::uint64_t d : order) {
            struct Best {
                const DesignRotation* r;
                double x, y, new_bottom, top, left;
            };
            // Shared by all rotations of the design, so they compete for the same copy. The
            // pointer inside refers to the table, which does not change during the stage.
            std::optional<Best> best_pos;
            // While fewer than two copies are placed the limit is 64 at every quality; from the
            // third copy on it is cap.
            const std::size_t m = placed.size() < 2 ? 64 : cap;
            for (const DesignRotation& r : table[d]) {
                const double lo = media.left_margin - r.min_x;
                const double hi = media.width - media.right_margin - r.max_x;
                std::vector<double> xs{lo, hi};
                for (std::size_t i = 0; i <= grid; ++i)
                    xs.push_back(lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(grid));
                for (const PlacedOutline& p : placed) {
                    // Flush to the right of the placed copy, then flush to its left, with half the
                    // spacing and 0.15 between them.
                    xs.push_back(p.max_x - r.min_x + half + 0.15);
                    xs.push_back(p.min_x - r.max_x - half - 0.15);
                    std::size_t ia = 0;
                    for (const Polyline& ca : p.sample_contours)
                        for (const Point& a : ca) {
                            // Every third point is used on both sides to hold the number of pairs
                            // down: 30 points against 30 give 10 x 10 pairs and 200 positions. The
                            // counter runs on across contours, so short contours do not each add
                            // their first point.
                            if (ia++ % 3 != 0)
                                continue;
                            std::size_t ib = 0;
                            for (const Polyline& cb : r.sample_contours)
                                for (const Point& b : cb) {
                                    if (ib++ % 3 != 0)
                                        continue;
                                    // Lines up a point of the new copy with one of the placed
                                    // copy, a hair to either side rather than exactly above each
                                    // other.
                                    xs.push_back(a.x - b.x + 0.003);
                                    xs.push_back(a.x - b.x - 0.003);
                                }
                        }
                }
                xs = normalise_candidates(std::move(xs), lo, hi);
                if (xs.size() > m) {
                    // The stride is rounded up so that at most m positions remain. For 1000
                    // positions and m = 48 it is 21, which keeps 48. Thinning may drop the right
                    // end, so both limits are added again, giving m + 2 at most.
                    const std::size_t s = (xs.size() + m - 1) / m;
                    std::vector<double> thin;
                    for (std::size_t i = 0; i < xs.size(); i += s)
                        thin.push_back(xs[i]);
                    thin.push_back(lo);
                    thin.push_back(hi);
                    xs = std::move(thin);
                }
                for (const double px : xs) {
                    if (ends())
                        return;
                    // The second height lies below everything placed so far, so there is a place
                    // to try even when all gaps are blocked.
                    std::vector<double> ys{media.end_margin - r.min_y, bottom + media.spacing + 0.3 - r.min_y};
                    for (const PlacedOutline& p : placed) {
                        if (!(p.min_x <= px + r.max_x + media.spacing && p.max_x >= px + r.min_x - media.spacing))
                            continue;
                        collect_edge_crossings(r.sample_contours, p.sample_contours, px, ys);
                        ys.push_back(p.max_y + half + 0.15 - r.min_y + 0.003);
                    }
                    // A position that would make the sheet longer than the best layout is dropped
                    // at once. An order that cannot keep up thus runs out of positions and is
                    // given up early, and each improvement of best tightens this limit.
                    std::erase_if(ys, [&](double py) {
                        return !(media.end_margin - 1e-7 <= py + r.min_y &&
                                 py + r.max_y + media.end_margin <= best.length + 1e-6);
                    });
                    ys = normalise_candidates(std::move(ys));
                    std::optional<double> blocked;
                    for (double py : ys) {
                        // Heights rise, so once one reaches lower than the best position so far,
                        // the rest of the column does too. Equal bottoms go on, because top and
                        // left may still decide.
                        if (best_pos && std::max(bottom, py + r.max_y) > best_pos->new_bottom + 1e-6)
                            break;
                        if (ends())
                            return;
                        if (collides_with_any(moved(r.clearance_outline, px, py), placed)) {
                            blocked = py;
                            continue;
                        }
                        if (blocked) {
                            double free = py, bad = *blocked;
                            for (int h = 0; h < 12 && free - bad >= 0.01; ++h) {
                                const double mid = (free + bad) / 2;
                                (collides_with_any(moved(r.clearance_outline, px, mid), placed) ? bad : free) = mid;
                            }
                            py = free;
                        }
                        const Best here{&r, px, py, std::max(bottom, py + r.max_y), py + r.min_y, px + r.min_x};
                        // The smallest resulting bottom wins, then the higher top edge, then the
                        // position further left. A copy that fits into a gap leaves bottom
                        // unchanged, so such gaps are preferred to a longer sheet.
                        if (!best_pos || here.new_bottom < best_pos->new_bottom ||
                            (here.new_bottom == best_pos->new_bottom && here.top < best_pos->top) ||
                            (here.new_bottom == best_pos->new_bottom && here.top == best_pos->top &&
                             here.left < best_pos->left))
                            best_pos = here;
                        break;
                    }
                }
            }
            // Without a place for one copy the layout would be incomplete, so this order is
            // abandoned and the next one starts from an empty sheet.
            if (!best_pos) {
                failed = true;
                break;
            }
            placed.push_back(place_rotation(*best_pos->r, best_pos->x, best_pos->y));
            instances.push_back({d, best_pos->r->rotation, best_pos->x, best_pos->y});
            bottom = best_pos->new_bottom;
        }
        if (failed)
            continue;
        NestLayout layout = new_nest_layout(designs, media, std::move(instances), bottom);
        // The new layout replaces best as a whole, so the baseline has to be carried over or it
        // would be lost.
        layout.baseline_length = best.baseline_length;
        // Counts every completed layout, accepted or not. Relaxed order is enough because no other
        // data is published through the counter.
        if (t.sink && t.sink->control)
            t.sink->control->evaluations.fetch_add(1, std::memory_order_relaxed);
        if (validate_layout(designs, layout) && layout.length < best.length - 1e-6) {
            best = std::move(layout);
            report(designs, best, t);
        }
    }
}

} // namespace

Result<NestLayout> run_nest(const std::vector<NestDesign>& designs, const NestMedia& media, NestLayout seed,
                            NestProgressSink* sink, std::chrono::nanoseconds budget, const NestClock& clock)
{
    Timer t;
    t.clock = clock ? clock : NestClock([] { return Clock::now(); });
    // Taken before the rotations are prepared, so that work counts against the budget too.
    t.start = t.now();
    t.sink = sink;
    const std::vector<std::uint64_t> copies = TRY(expand_nest_copies(designs, media));

    Rotations table = prepare_design_rotations(designs, media, false);
    // The seed may use angles the prepared table lacks, and the stages can only move instances
    // whose rotation they find. An out-of-range design is passed over here because the check
    // further down rejects it.
    for (const NestInstance& inst : seed.instances) {
        if (inst.design >= designs.size())
            continue;
        auto& list = table[inst.design];
        const bool known = std::any_of(list.begin(), list.end(), [&](const DesignRotation& r) {
            return std::fabs(r.rotation - inst.rotation) <= 1e-8;
        });
        if (!known)
            if (std::optional<DesignRotation> r = rotation_for_angle(designs[inst.design], media, inst.rotation))
                list.push_back(std::move(*r));
    }
    const std::chrono::seconds cap(media.quality == 1 ? 1 : media.quality == 2 ? 3 : 8);
    // The caller's budget can shorten the run but not extend it past the cap. A budget of 5 s at
    // quality 2 is cut to 3 s, with the improvement stages ending 1.8 s after start.
    t.capped = std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(budget), cap);
    t.improvement = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(0.6 * std::chrono::duration<double>(t.capped).count()));
    // The first two stages change the seed in place, so this copy is the way back if their result
    // does not validate.
    const NestLayout seed_copy = seed;

    // The index is tested before lookup, which uses it on the table unchecked. From here on the
    // stages rely on both.
    for (const NestInstance& inst : seed.instances)
        if (inst.design >= designs.size() || !lookup(table, inst))
            return fail("Missing rotation");
    TRY(shift_rows(designs, media, table, seed, t));
    TRY(move_instances(designs, media, table, seed, t));
    if (!validate_layout(designs, seed))
        seed = seed_copy;
    rebuild(designs, media, table, copies, seed, t);

    // Compaction receives only the designs and the layout, so the layout must carry the media of
    // this run. It gets no timer either and runs whatever time is left.
    seed.media = media;
    NestLayout done = TRY(compact_gaps(designs, seed));
    report(designs, done, t);
    return done;
}

} // namespace tracer
