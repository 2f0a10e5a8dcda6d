#include "tracer/nestsearch/evaluate.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <optional>

#include "tracer/nest/placement.h"
#include "tracer/nestsearch/collision.h"
#include "tracer/nestsearch/raster.h"

namespace tracer {
namespace {

// Past this many placed items, contacts come only from items whose top lies
// within `kContactReach` heights of the form below the layout's extent, and the
// form's top is looked for no more than `kWindowDepth` of its heights below it.
constexpr std::size_t kLongQueueItems = 200;
constexpr double kContactReach = 3.0;
constexpr double kWindowDepth = 1.5;
// From this many placed items on, the items near a position are found by a grid;
// below it, testing every box costs less than asking the grid.
constexpr std::size_t kGridFrom = 64;

struct ContactCache {
    std::vector<double> values;
    std::size_t folded = 0;
};

// The smaller of two values, a value that is not a number being ignored.
double min_ignoring_nan(double a, double b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::min(a, b);
}

bool total_less(double a, double b) { return std::strong_order(a, b) == std::strong_ordering::less; }

void drop_close(std::vector<double>& values)
{
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values)
        if (kept.empty() || std::fabs(v - kept.back()) >= 0.001)
            kept.push_back(v);
    values = std::move(kept);
}

// Every third vertex, counting through all rings in order.
std::vector<Point> every_third(const std::vector<Polyline>& rings)
{
    std::vector<Point> out;
    std::size_t index = 0;
    for (const Polyline& ring : rings)
        for (const Point& p : ring) {
            if (index % 3 == 0)
                out.push_back(p);
            ++index;
        }
    return out;
}

// Index of the interval holding y, or the interval count.
std::size_t interval_of(const std::vector<YInterval>& intervals, double y)
{
    auto it = std::upper_bound(intervals.begin(), intervals.end(), y,
                               [](double v, const YInterval& iv) { return v < iv.a; });
    if (it == intervals.begin())
        return intervals.size();
    --it;
    return y < it->b ? static_cast<std::size_t>(it - intervals.begin()) : intervals.size();
}

// The x offsets that put form f flush to the left or the right of the boxes of the
// placed copies of its own unit shape (`shapes` holds each placed item's shape) whose
// top lies within two heights of f below the layout's extent, the latest placed
// first, at most `most` of them, ascending.
std::vector<double> frontier_contacts(const std::vector<PlacedItem>& placed,
                                      const std::vector<const RotatedForms*>& shapes, const RotatedForms* shape,
                                      const RotatedForm& f, double extent, double xlo, double xhi, std::size_t most)
{
    std::vector<double> out;
    const double reach = 2.0 * (f.max_y - f.min_y);
    for (std::size_t i = placed.size(); i-- > 0 && out.size() + 2 <= most;) {
        const PlacedItem& p = placed[i];
        if (shapes[i] != shape || !(p.max_y >= extent - reach))
            continue;
        for (double v : {p.max_x - f.min_x + 0.003, p.min_x - f.max_x - 0.003})
            if (v >= xlo - 1e-7 && v <= xhi + 1e-7)
                out.push_back(v);
    }
    std::sort(out.begin(), out.end(), total_less);
    drop_close(out);
    return out;
}

bool past_deadline(const NestSearchContext& context)
{
    return std::chrono::steady_clock::now() > context.deadline ||
           context.control.cancelled.load(std::memory_order_relaxed);
}

// A complete layout is counted and scored; one shorter than the bound read on
// entry lowers it and is sent.
CandidateResult finish_layout(NestSearchContext& context, std::vector<NestInstance> instances, double extent,
                              double bound, std::vector<UnitPlacement> placements)
{
    context.control.evaluations.fetch_add(1, std::memory_order_relaxed);
    NestLayout layout = new_nest_layout(context.designs, context.media, std::move(instances), extent);
    layout.baseline_length = context.baseline_length;
    const double length = layout.length;
    if (length < bound - 1e-6) {
        context.shared.lower_bound(length);
        if (claim_overall(context, length))
            context.sender.send(NestSearchMessage{std::move(layout)});
    }
    return {true, length, std::move(placements)};
}

} // namespace

bool is_unit_order(const PairingVariant& variant, const std::vector<std::uint64_t>& order)
{
    const std::size_t n = variant.units.size();
    if (order.size() != n || variant.unit_forms.size() != n)
        return false;
    std::vector<bool> seen(n, false);
    for (std::uint64_t unit : order) {
        if (unit >= n || seen[unit] || !variant.unit_forms[unit])
            return false;
        seen[unit] = true;
    }
    return true;
}

namespace {

// The variant, when the order names each of its units once; otherwise none.
const PairingVariant* variant_of(const NestSearchContext& context, std::uint64_t index,
                                 const std::vector<std::uint64_t>& order)
{
    const NestSearchState& state = *context.state;
    if (index >= state.variants.size() || !is_unit_order(state.variants[index], order))
        return nullptr;
    return &state.variants[index];
}

} // namespace

CandidateResult evaluate_candidate(NestSearchContext& context, std::uint64_t variant_index,
                                   const std::vector<std::uint64_t>& order)
{
    const NestSearchState& state = *context.state;
    const PairingVariant* found_variant = variant_of(context, variant_index, order);
    if (!found_variant)
        return {};
    const PairingVariant& variant = *found_variant;
    const NestMedia& media = context.media;
    const double bound = context.shared.bound();
    const double c = kSearchCell;
    const auto stopped = [&] { return past_deadline(context); };

    // One raster per thread, emptied for every evaluation: a long search then
    // reuses its rows instead of allocating them for each candidate.
    thread_local OccupancyRaster raster;
    raster_reset(raster, media.width);
    std::map<std::pair<const RotatedForms*, std::size_t>, ContactCache> cache;
    std::vector<PlacedItem> placed;
    std::vector<const RotatedForms*> placed_shapes; // the unit shape of each placed item
    std::vector<UnitPlacement> placements;
    std::vector<NestInstance> instances;
    double extent = media.end_margin;
    double clear_top = -std::numeric_limits<double>::infinity(); // highest grown outline placed
    // Placed boxes by a grid, so that a position costs what the items near it cost.
    BoxGrid grid;
    {
        double size = 0.0;
        for (std::uint64_t unit : order) {
            const RotatedForm& f = variant.unit_forms[unit]->front();
            size += std::max(f.max_x - f.min_x, f.max_y - f.min_y);
        }
        grid.reset(2.0 * size / static_cast<double>(std::max<std::size_t>(order.size(), 1)), media.width);
    }
    // Units of each shape still to come: once none is left, the shape's contact lists
    // are dropped, so a queue of many distinct designs holds a few of them at a time
    // instead of one per form for the whole evaluation.
    std::map<const RotatedForms*, std::size_t> to_come;
    for (std::uint64_t unit : order)
        ++to_come[variant.unit_forms[unit].get()];
    std::vector<std::uint32_t> near, all; // `all`: every placed item, the answer while they are few
    // Counted locally and published once, whichever way the evaluation ends.
    struct QueryCount {
        std::atomic<std::uint64_t>& total;
        std::uint64_t* work;
        std::uint64_t n = 0;
        ~QueryCount()
        {
            total.fetch_add(n, std::memory_order_relaxed);
            if (work)
                *work += n;
        }
    } queries{context.control.collision_queries, context.work};

    for (std::uint64_t unit : order) {
        const RotatedForms& forms = *variant.unit_forms[unit];
        bool found = false;
        double best_extent = 0.0, best_bottom = 0.0, best_left = 0.0, best_x = 0.0, best_y = 0.0;
        std::size_t best_form = 0;
        const double top = media.spacing + extent + 0.3;

        for (std::size_t fi = 0; fi < forms.size(); ++fi) {
            const RotatedForm& f = forms[fi];
            const double xlo = media.left_margin - f.foot_min_x;
            const double xhi = (media.width - media.right_margin) - f.foot_max_x;
            if (xlo > xhi)
                continue;
            const double ylo = media.end_margin - f.foot_min_y;

            ContactCache& entry = cache[{&forms, fi}];
            if (entry.folded < placed.size()) {
                std::vector<double> fresh;
                const std::vector<Point> mine = every_third(f.sample_rings);
                for (std::size_t pi = entry.folded; pi < placed.size(); ++pi) {
                    // Contacts against every placed item grow with the layout.
                    if (stopped())
                        return {};
                    const PlacedItem& p = placed[pi];
                    // In a long queue, items far below the open edge, where a copy can
                    // rarely go any more, would make the list and its sorting grow with
                    // the square of the queue; their contacts are left out.
                    if (placed.size() > kLongQueueItems && p.max_y < extent - kContactReach * (f.max_y - f.min_y))
                        continue;
                    fresh.push_back(p.max_x - f.min_x + 0.003);
                    fresh.push_back(p.min_x - f.max_x - 0.003);
                    for (const Point& pv : every_third(p.sample_rings))
                        for (const Point& q : mine) {
                            fresh.push_back(pv.x - q.x + 0.003);
                            fresh.push_back(pv.x - q.x - 0.003);
                        }
                }
                std::erase_if(fresh, [&](double v) { return !(v >= xlo - 1e-7 && v <= xhi + 1e-7); });
                std::sort(fresh.begin(), fresh.end(), total_less);
                entry.values = merge_sorted(entry.values, fresh);
                entry.folded = placed.size();
            }

            std::vector<double> even{xlo, xhi};
            for (unsigned k = 0; k <= state.x_steps; ++k)
                even.push_back(static_cast<double>(k) * (xhi - xlo) / static_cast<double>(state.x_steps) + xlo);
            std::erase_if(even, [&](double v) { return !(v >= xlo - 1e-7 && v <= xhi + 1e-7); });
            std::sort(even.begin(), even.end(), total_less);

            std::vector<double> xs = merge_sorted(entry.values, even);
            drop_close(xs);
            const std::size_t limit =
                instances.size() < 2 ? 64 : (3 * std::max<std::size_t>(24, state.x_steps)) / 2;
            if (xs.size() > limit) {
                // Thinning every contact the layout has made would drop the very positions
                // that put a copy flush against its neighbour: once a row holds a few
                // dozen items, the kept values are little better than even steps and
                // copies of one sticker end up with gaps between them. The box contacts of
                // the earlier copies along the open edge of the layout (the only ones a
                // new copy can still touch) are kept whole, up to half of the limit, the
                // most recent first; the rest of the limit is spread over the other values.
                std::vector<double> front =
                    frontier_contacts(placed, placed_shapes, &forms, f, extent, xlo, xhi, limit / 2);
                const std::size_t rest = limit - front.size();
                const std::size_t step = (xs.size() + rest - 1) / rest;
                std::vector<double> thinned;
                for (std::size_t i = 0; i < xs.size(); i += step)
                    thinned.push_back(xs[i]);
                if (!front.empty()) {
                    thinned = merge_sorted(front, thinned);
                    drop_close(thinned);
                }
                thinned.push_back(xlo);
                thinned.push_back(xhi);
                xs = std::move(thinned);
            }

            for (double x : xs) {
                if (stopped())
                    return {};
                // The window's top must be free. Taken from the footprints alone it
                // leaves the grown outlines (the allowance out from each footprint,
                // a little more where the growing rounds a corner) overlapping by a
                // hair, so after a level row of copies it touches the row at every x:
                // the unit has no position and the whole layout is lost. The top is
                // raised to clear the highest grown outline placed so far.
                const double y_top = std::max(top - f.foot_min_y, clear_top - f.min_y + 0.003);
                const double y_bound = bound - media.end_margin - f.foot_max_y + 1e-6;
                double v = min_ignoring_nan(y_top, y_bound);
                if (found)
                    v = min_ignoring_nan(v, best_extent - f.foot_max_y + 1e-6);
                // In a long queue the layout below the open edge is full but for small
                // holes, and scanning it from the roll's start for every position would
                // cost more the longer the layout grows: the window starts a few of the
                // form's heights below the extent instead.
                double w = ylo - 1e-7;
                if (placed.size() > kLongQueueItems)
                    w = std::max(w, extent - f.max_y - kWindowDepth * (f.max_y - f.min_y));

                std::vector<YInterval> intervals;
                if (v >= w && (v - w) / c <= 100000.0)
                    intervals = possibly_free_intervals(raster, probe_columns(raster, f.probe_points, x), w, v);
                else
                    intervals = {{w, std::max(v, w) + c}};

                std::vector<double> ys{ylo, y_top};
                // Only items that can meet a recorded interval add positions.
                near.clear();
                if (!intervals.empty() && placed.size() >= kGridFrom)
                    grid.query(f.min_x + x, intervals.front().a + f.min_y - 0.02, f.max_x + x,
                               intervals.back().b + f.max_y + 0.02, near);
                for (const std::uint32_t pi : placed.size() < kGridFrom ? all : near) {
                    const PlacedItem& p = placed[pi];
                    if (!(p.min_x <= f.max_x + x && p.max_x >= f.min_x + x))
                        continue;
                    const double lo = p.min_y - f.max_y - 0.01, hi = p.max_y - f.min_y + 0.01;
                    const bool meets = std::any_of(intervals.begin(), intervals.end(),
                                                   [&](const YInterval& iv) { return iv.b > lo && iv.a <= hi; });
                    if (!meets)
                        continue;
                    collect_edge_crossings(f.sample_rings, p.sample_rings, x, ys);
                    ys.push_back(p.max_y - f.min_y + 0.003);
                }
                std::erase_if(ys, [&](double y) {
                    const bool in_media = f.foot_min_y + y >= media.end_margin - 1e-7 &&
                                          media.end_margin + f.foot_max_y + y <= bound + 1e-6;
                    return !(in_media && (y == y_top || interval_of(intervals, y) < intervals.size()));
                });
                std::sort(ys.begin(), ys.end(), total_less);
                drop_close(ys);

                double blocked = 0.0;
                bool blocked_known = false;
                std::size_t previous = intervals.size();
                std::vector<std::uint32_t> hit;
                auto collides = [&](double y) {
                    ++queries.n;
                    if (probes_hit_marked_cell(raster, f.probe_points, x, y))
                        return true;
                    if (placed.size() < kGridFrom)
                        return unit_collides(f, x, y, placed);
                    grid.query(f.min_x + x, f.min_y + y, f.max_x + x, f.max_y + y, hit);
                    return std::any_of(hit.begin(), hit.end(),
                                       [&](std::uint32_t pi) { return form_collides(f, x, y, placed[pi]); });
                };
                for (double y : ys) {
                    if (stopped())
                        return {};
                    const std::size_t iv = interval_of(intervals, y);
                    if (iv < intervals.size() && iv != previous && intervals[iv].a > ylo) {
                        const double level = intervals[iv].a - 1e-6;
                        if (!(blocked_known && blocked >= level))
                            blocked = level;
                        blocked_known = true;
                    }
                    previous = iv;
                    if (found && std::max(extent, f.foot_max_y + y) > best_extent + 1e-6)
                        break;
                    if (collides(y)) {
                        blocked = y;
                        blocked_known = true;
                        continue;
                    }
                    double free_y = y;
                    if (blocked_known)
                        for (int i = 0; i < 12 && free_y - blocked >= 0.01; ++i) {
                            const double m = (free_y + blocked) * 0.5;
                            if (collides(m))
                                blocked = m;
                            else
                                free_y = m;
                        }
                    const double reach = f.foot_max_y + free_y;
                    const double e = std::isnan(reach) ? extent : std::max(extent, reach);
                    const double bottom = f.min_y + free_y;
                    const double left = f.min_x + x;
                    if (!found || e < best_extent || (e == best_extent && bottom < best_bottom) ||
                        (e == best_extent && bottom == best_bottom && left < best_left)) {
                        found = true;
                        best_extent = e, best_bottom = bottom, best_left = left;
                        best_x = x, best_y = free_y, best_form = fi;
                    }
                    break;
                }
            }
        }
        if (!found)
            return {};

        const RotatedForm& f = forms[best_form];
        PlacedItem item = place_form(f, best_x, best_y);
        mark_outline_cells(raster, item.outlines, OutlineBox{item.min_x, item.min_y, item.max_x, item.max_y});
        clear_top = std::max(clear_top, item.max_y);
        grid.insert(static_cast<std::uint32_t>(placed.size()), item.min_x, item.min_y, item.max_x, item.max_y);
        all.push_back(static_cast<std::uint32_t>(placed.size()));
        placed.push_back(std::move(item));
        placed_shapes.push_back(&forms);
        placements.push_back(UnitPlacement{unit, best_form, best_x, best_y});
        for (const NestInstance& m : f.members)
            instances.push_back(NestInstance{m.design, m.rotation, m.x + best_x, m.y + best_y});
        extent = best_extent;
        if (media.end_margin + extent > bound + 1e-6)
            return {};
        if (--to_come[&forms] == 0)
            for (std::size_t fi = 0; fi < forms.size(); ++fi)
                cache.erase({&forms, fi});
    }

    return finish_layout(context, std::move(instances), extent, bound, std::move(placements));
}

namespace {


// A form's outline column by column, from its first column: within each the
// lowest and highest y of the outline.
struct ColumnProfile {
    std::vector<double> lo, hi;
};

// An x offset a form may take: the column its profile starts in, and which profile.
constexpr double kSkylineTie = 0.5; // px

struct ColumnOffset {
    double x = 0.0;
    std::size_t first = 0, profile = 0;
};

struct FormColumns {
    std::vector<ColumnProfile> profiles;
    std::vector<ColumnOffset> offsets;
};

} // namespace

CandidateResult skyline_candidate(NestSearchContext& context, std::uint64_t variant_index,
                                  const std::vector<std::uint64_t>& order)
{
    const PairingVariant* found_variant = variant_of(context, variant_index, order);
    if (!found_variant)
        return {};
    const PairingVariant& variant = *found_variant;
    const NestMedia& media = context.media;
    const double bound = context.shared.bound();
    const auto stopped = [&] { return past_deadline(context); };
    // 1 mm columns from a little left of where any outline may reach.
    constexpr double cell = 3.7795275590551185;
    const double origin = media.left_margin - 2.0 * (0.5 * media.spacing + 1.0);
    const double right = media.width - media.right_margin + 2.0 * (0.5 * media.spacing + 1.0);
    if (!(right > origin))
        return {};
    const std::size_t columns = static_cast<std::size_t>(std::ceil((right - origin) / cell)) + 1;
    // Offsets whose outline starts on a column edge all share one profile, shifted
    // by whole columns; the two flush with the margins have their own.
    const auto profile_at = [&](const RotatedForm& f, double x, std::size_t& first) {
        first = static_cast<std::size_t>(std::max(0.0, std::floor((f.min_x + x - origin) / cell)));
        const std::size_t last = std::min(
            columns - 1, static_cast<std::size_t>(std::max(0.0, std::floor((f.max_x + x - origin) / cell))));
        const Outline moved = place_outlines(f.outlines, x, 0.0);
        ColumnProfile p;
        for (std::size_t j = first; j <= last; ++j) {
            const double a = origin + static_cast<double>(j) * cell;
            const auto [lo, hi] = strip_range(moved, a, a + cell);
            p.lo.push_back(lo <= hi ? lo : std::numeric_limits<double>::infinity());
            p.hi.push_back(lo <= hi ? hi : -std::numeric_limits<double>::infinity());
        }
        return p;
    };
    std::map<const RotatedForms*, std::vector<FormColumns>> profiles; // made once per shared form list
    const auto profiles_of = [&](const RotatedForms& forms) -> const std::vector<FormColumns>& {
        auto [it, fresh] = profiles.try_emplace(&forms);
        if (!fresh)
            return it->second;
        for (const RotatedForm& f : forms) {
            FormColumns fc;
            const double xlo = media.left_margin - f.foot_min_x, xhi = (media.width - media.right_margin) - f.foot_max_x;
            if (xlo <= xhi) {
                std::size_t first = 0;
                fc.profiles.push_back(profile_at(f, xlo, first));
                fc.offsets.push_back({xlo, first, 0});
                const double k0 = std::floor((f.min_x + xlo - origin) / cell) + 1.0;
                const double x0 = origin + k0 * cell - f.min_x;
                if (x0 < xhi) {
                    std::size_t first0 = 0;
                    fc.profiles.push_back(profile_at(f, x0, first0));
                    for (double k = 0.0;; k += 1.0) {
                        const double x = x0 + k * cell;
                        if (!(x < xhi))
                            break;
                        const std::size_t at = first0 + static_cast<std::size_t>(k);
                        if (at + fc.profiles.back().lo.size() > columns)
                            break;
                        fc.offsets.push_back({x, at, 1});
                    }
                }
                fc.profiles.push_back(profile_at(f, xhi, first));
                fc.offsets.push_back({xhi, first, fc.profiles.size() - 1});
            }
            it->second.push_back(std::move(fc));
        }
        return it->second;
    };

    std::vector<double> sky(columns, -std::numeric_limits<double>::infinity());
    std::vector<UnitPlacement> placements;
    std::vector<NestInstance> instances;
    double extent = media.end_margin;
    for (std::uint64_t unit : order) {
        if (stopped())
            return {};
        const RotatedForms& forms = *variant.unit_forms[unit];
        const auto& by_form = profiles_of(forms);
        bool found = false;
        double best_top = 0.0, best_y = 0.0, best_x = 0.0;
        std::size_t best_form = 0;
        const ColumnProfile* best = nullptr;
        std::size_t best_first = 0;
        for (std::size_t fi = 0; fi < forms.size(); ++fi) {
            const RotatedForm& f = forms[fi];
            const double ylo = media.end_margin - f.foot_min_y;
            for (const ColumnOffset& o : by_form[fi].offsets) {
                const ColumnProfile& p = by_form[fi].profiles[o.profile];
                // A hair above the skyline, so that outlines apart in every column stay apart.
                double y = ylo;
                for (std::size_t j = 0; j < p.lo.size(); ++j)
                    y = std::max(y, sky[o.first + j] - p.lo[j] + 1e-3);
                double top = -std::numeric_limits<double>::infinity();
                for (std::size_t j = 0; j < p.hi.size(); ++j)
                    top = std::max(top, y + p.hi[j]);
                // Ties within a hair: the rounded corners of the outlines would otherwise
                // make a position a little lower than the one flush with its neighbour.
                if (!found || top < best_top - kSkylineTie ||
                    (top < best_top + kSkylineTie && y < best_y - kSkylineTie)) {
                    found = true;
                    best_top = top, best_y = y, best_x = o.x, best_form = fi, best = &p, best_first = o.first;
                }
            }
        }
        if (!found)
            return {};
        for (std::size_t j = 0; j < best->hi.size(); ++j)
            sky[best_first + j] = std::max(sky[best_first + j], best_y + best->hi[j]);
        const RotatedForm& f = forms[best_form];
        placements.push_back(UnitPlacement{unit, best_form, best_x, best_y});
        for (const NestInstance& m : f.members)
            instances.push_back(NestInstance{m.design, m.rotation, m.x + best_x, m.y + best_y});
        extent = std::max(extent, f.foot_max_y + best_y);
        if (media.end_margin + extent > bound + 1e-6)
            return {};
    }
    return finish_layout(context, std::move(instances), extent, bound, std::move(placements));
}

namespace {

struct SkylineLayout {
    std::vector<NestInstance> placed;
    double top = 0.0; // the furthest point of a footprint along the roll
};

std::optional<SkylineLayout> skyline_layout(const std::vector<NestDesign>& designs, const NestMedia& media,
                                            const std::function<bool()>& stopped)
{
    constexpr double cell = 3.7795275590551185; // 1 mm columns
    const double r = media.spacing * 0.5 + 0.2;
    const double left = media.left_margin - r;
    const double span = (media.width - media.right_margin + r - left) / cell;
    if (!(span >= 1.0) || !std::isfinite(span))
        return std::nullopt;
    const std::size_t columns = static_cast<std::size_t>(std::floor(span));
    const std::vector<double> angles = search_angles(media);
    struct Turn {
        double angle, dx, dy; // moves the turned footprint so its grown box starts at 0, 0
        std::vector<double> lo, hi;
        double top = 0.0; // the highest of `hi`: a copy's end is its y plus this
    };
    std::vector<std::size_t> order(designs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<double> area(designs.size());
    for (std::size_t i = 0; i < designs.size(); ++i)
        area[i] = nest_design_area({designs[i]});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
    std::vector<double> sky(columns, media.end_margin - r);
    std::vector<NestInstance> placed;
    double top = media.end_margin;
    for (std::size_t d : order) {
        std::vector<Turn> turns;
        for (double a : angles) {
            const Outline turned = place_footprint(designs[d].footprint, a, 0.0, 0.0);
            const OutlineBox box = outline_bounds(turned);
            const double min_x = box.min_x, min_y = box.min_y, max_x = box.max_x, max_y = box.max_y;
            if (!(max_x >= min_x) || !(max_y >= min_y))
                continue;
            Turn t{a, r - min_x, r - min_y, {}, {}, -std::numeric_limits<double>::infinity()};
            const double wide = std::ceil((max_x - min_x + 2.0 * r) / cell);
            if (!(wide <= static_cast<double>(columns)))
                continue;
            const std::size_t w = static_cast<std::size_t>(wide);
            const Outline moved = place_footprint(turned, 0.0, t.dx, t.dy);
            for (std::size_t j = 0; j < w; ++j) {
                const double a0 = static_cast<double>(j) * cell;
                const auto [lo, hi] = strip_range(moved, a0 - r, a0 + cell + r);
                t.lo.push_back(lo <= hi ? lo - r : std::numeric_limits<double>::infinity());
                t.hi.push_back(lo <= hi ? hi + r : -std::numeric_limits<double>::infinity());
                t.top = std::max(t.top, t.hi.back());
            }
            turns.push_back(std::move(t));
        }
        if (turns.empty())
            return std::nullopt;
        for (std::uint64_t copy = 0; copy < designs[d].copies; ++copy) {
            if (stopped && stopped())
                return std::nullopt;
            double best_top = std::numeric_limits<double>::infinity(), best_y = 0.0;
            const Turn* best = nullptr;
            std::size_t best_c = 0;
            for (const Turn& t : turns)
                for (std::size_t c = 0; c + t.lo.size() <= columns; ++c) {
                    // The end is y plus the turn's top, so once the y found so far
                    // ends above the best, the rest of the columns cannot help.
                    const double give_up = best_top + 1e-9 - t.top;
                    double y = -std::numeric_limits<double>::infinity();
                    bool lost = false;
                    for (std::size_t j = 0; j < t.lo.size() && !lost; ++j) {
                        y = std::max(y, sky[c + j] - t.lo[j]);
                        lost = y > give_up;
                    }
                    if (lost)
                        continue;
                    const double end = y + t.top;
                    if (end < best_top - 1e-9 || (end < best_top + 1e-9 && y < best_y - 1e-9)) {
                        best_top = end;
                        best_y = y;
                        best = &t;
                        best_c = c;
                    }
                }
            if (!best)
                return std::nullopt;
            for (std::size_t j = 0; j < best->hi.size(); ++j)
                sky[best_c + j] = std::max(sky[best_c + j], best_y + best->hi[j]);
            const double x = left + static_cast<double>(best_c) * cell + best->dx;
            const double y = best_y + best->dy;
            placed.push_back({d, best->angle, x, y});
            top = std::max(top, outline_bounds(place_footprint(designs[d].footprint, best->angle, x, y)).max_y);
        }
    }
    return SkylineLayout{std::move(placed), top};
}

} // namespace

std::optional<NestLayout> skyline_baseline(const std::vector<NestDesign>& designs, const NestMedia& media,
                                           const std::function<bool()>& stopped)
{
    auto layout = skyline_layout(designs, media, stopped);
    if (!layout)
        return std::nullopt;
    return new_nest_layout(designs, media, std::move(layout->placed), layout->top);
}

CandidateResult baseline_candidate(NestSearchContext& context, std::uint64_t variant_index)
{
    const NestSearchState& state = *context.state;
    if (variant_index >= state.variants.size())
        return {};
    const PairingVariant& variant = state.variants[variant_index];
    const double bound = context.shared.bound();
    auto layout = skyline_layout(context.designs, context.media, [&] { return past_deadline(context); });
    if (!layout)
        return {};
    // Each copy takes the next single unit of its design and the form of its turn.
    std::vector<std::vector<std::uint64_t>> free_units(context.designs.size());
    for (std::size_t u = variant.units.size(); u-- > 0;)
        if (variant.units[u].items.size() == 1 && variant.units[u].design < free_units.size())
            free_units[variant.units[u].design].push_back(u);
    std::vector<UnitPlacement> placements;
    for (const NestInstance& p : layout->placed) {
        if (p.design >= free_units.size() || free_units[p.design].empty() || !variant.unit_forms.at(free_units[p.design].back())) {
            placements.clear();
            break;
        }
        const std::uint64_t u = free_units[p.design].back();
        free_units[p.design].pop_back();
        const RotatedForms& forms = *variant.unit_forms[u];
        const auto form = std::find_if(forms.begin(), forms.end(), [&](const RotatedForm& f) {
            return f.members.size() == 1 && std::fabs(f.members.front().rotation - p.rotation) < 1e-9;
        });
        if (form == forms.end()) {
            placements.clear();
            break;
        }
        placements.push_back(UnitPlacement{u, static_cast<std::size_t>(form - forms.begin()), p.x, p.y});
    }
    if (placements.size() != variant.units.size())
        placements.clear();
    return finish_layout(context, std::move(layout->placed), layout->top, bound, std::move(placements));
}

} // namespace tracer
