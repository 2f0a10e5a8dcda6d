// Box layouts. The rectangular placement finds, for each candidate x, the
// lowest y at which a box of the rotation is free by sweeping the bands of y
// that the nearby boxes block; the result per (rotation, x) is cached and
// forgotten only in the x range that a new box can affect.
#include "tracer/nest/box_layouts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <limits>
#include <map>

namespace tracer {
namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// strong_order also ranks NaN and puts -0.0 before 0.0, so std::sort and the cache maps get a
// valid order for every double. Plain < would break their ordering rule on NaN.
struct TotalLess {
    bool operator()(double a, double b) const { return std::strong_order(a, b) < 0; }
};

// Counts the pitches that fit, capped at copies. usable must already include one extra gap,
// because n boxes need only n - 1 gaps: width 100, box 30 and gap 5 give 105 / 35 = 3 columns.
std::uint64_t columns(double usable, double step, std::uint64_t copies)
{
    const double n = std::floor(usable / step);
    // Written as a negation so that NaN also yields 0 columns.
    if (!(n >= 1.0))
        return 0;
    // The literal rounds to 2^64. Casting a double that large to 64 bits is undefined, so such
    // counts, infinity included, return before the cast.
    if (n >= 18446744073709551615.0)
        return copies;
    return std::min(static_cast<std::uint64_t>(n), copies);
}

struct Box {
    double min_x, min_y, max_x, max_y;
};

} // namespace

Result<NestLayout> layout_conventional(const std::vector<NestDesign>& designs, const NestMedia& media)
{
    const Clock::time_point start = Clock::now();
    TRY(expand_nest_copies(designs, media));
    const auto rotations = prepare_design_rotations(designs, media, true);
    const double g = media.spacing + kBoxGapReserve;
    const double usable = media.width - media.left_margin - media.right_margin + g + 1e-7;
    double y0 = media.end_margin;
    std::vector<NestInstance> instances;
    for (std::size_t d = 0; d < designs.size(); ++d) {
        const std::uint64_t copies = designs[d].copies;
        const DesignRotation* chosen = nullptr;
        std::uint64_t cols = 0;
        // The first rotation of exactly 0 or 90 degrees that fits wins, in prepared order, even if
        // a later one would give more columns.
        for (const DesignRotation& r : rotations[d]) {
            if (r.rotation != 0.0 && r.rotation != 90.0)
                continue;
            cols = columns(usable, r.max_x - r.min_x + g, copies);
            if (cols >= 1) {
                chosen = &r;
                break;
            }
        }
        if (!chosen)
            return fail(designs[d].name + " cannot fit the usable width with the allowed rotations.");
        // Rounds up: 7 copies in 3 columns give (7 + 2) / 3 = 3 rows. cols is at least 1 here,
        // since a rotation was chosen.
        const std::uint64_t rows = (copies + cols - 1) / cols;
        const double w = chosen->max_x - chosen->min_x;
        const double h = chosen->max_y - chosen->min_y;
        for (std::uint64_t j = 0; j < copies; ++j) {
            const double col = static_cast<double>(j % cols);
            const double row = static_cast<double>(j / cols);
            // Subtracting min_x and min_y puts the corner of the rotated box, not the design's
            // origin, on the grid cell.
            instances.push_back({d, chosen->rotation, media.left_margin + col * (w + g) - chosen->min_x,
                                 y0 + row * (h + g) - chosen->min_y});
        }
        // Adds the rows, the gaps between them and one gap before the next design. The gap left
        // after the last design is taken off again when the layout is made.
        y0 += static_cast<double>(rows - 1) * g + static_cast<double>(rows) * h + g;
    }
    NestLayout layout = new_nest_layout(designs, media, std::move(instances), y0 - g);
    layout.baseline_length = layout.length;
    TRY(validate_layout(designs, layout));
    layout.stages.push_back({"Conventional Nesting", layout.length, elapsed_ms(start)});
    return layout;
}

// Greedy placement: each copy in order takes the rotation and x that leave the lowest top, then
// the lowest y, then the lowest x. On a full tie the earlier rotation stays. Boxes once placed
// never move.
Result<NestLayout> place_rectangular_order(const std::vector<NestDesign>& designs,
                                           const std::vector<std::vector<DesignRotation>>& rotations,
                                           const NestMedia& media, double g, const std::vector<std::uint64_t>& order)
{
    std::vector<Box> boxes;
    std::vector<std::pair<double, std::size_t>> index; // by min x, equal keys in placement order
    double widest = 0.0;
    double top = media.end_margin;
    std::vector<NestInstance> instances;
    // Indexed by design and rotation, then keyed by the exact x. The value is the free y alone,
    // without top, so it stays valid while top rises.
    std::vector<std::vector<std::map<double, double, TotalLess>>> cache(designs.size());
    for (std::size_t d = 0; d < designs.size(); ++d)
        cache[d].resize(rotations[d].size());

    for (const std::uint64_t d : order) {
        struct Best {
            std::size_t rotation;
            double x, y, z;
        };
        std::optional<Best> best;
        for (std::size_t o = 0; o < rotations[d].size(); ++o) {
            const DesignRotation& r = rotations[d][o];
            const double w = r.max_x - r.min_x;
            const double h = r.max_y - r.min_y;
            // Besides the margin, the only positions tried are flush with a placed box, one gap to
            // its right or one gap to its left.
            std::vector<double> xs{media.left_margin};
            for (const Box& b : boxes) {
                xs.push_back(b.max_x + g);
                xs.push_back(b.min_x - w - g);
            }
            std::sort(xs.begin(), xs.end(), TotalLess{});
            std::vector<double> candidates;
            // Compares with the last kept value, not the previous one: 0, 0.0006 and 0.0012 keep 0
            // and 0.0012.
            for (const double x : xs)
                if (candidates.empty() || !(std::fabs(x - candidates.back()) <= 0.001))
                    candidates.push_back(x);
            for (const double x : candidates) {
                if (!(x >= media.left_margin - 1e-7 && x + w <= media.width - media.right_margin + 1e-7))
                    continue;
                auto& memo = cache[d][o];
                double y = 0.0;
                if (auto hit = memo.find(x); hit != memo.end()) {
                    y = hit->second;
                } else {
                    // No box is wider than widest, so one starting before lo ends too far left to
                    // matter. With x = 100, g = 5 and widest = 40, a box starting at 50 reaches at
                    // most 90, plus the gap 95.
                    const double lo = x - g - widest - 1e-6;
                    const double hi = x + w + g + 1e-6;
                    auto first = std::lower_bound(index.begin(), index.end(), lo,
                                                  [](const auto& e, double v) { return e.first < v; });
                    struct Band {
                        double lower, upper;
                        std::size_t box;
                    };
                    std::vector<Band> bands;
                    for (auto it = first; it != index.end() && it->first <= hi; ++it) {
                        const Box& b = boxes[it->second];
                        // The 1e-8 tolerance keeps boxes that are exactly one gap away from
                        // blocking, which is how the flush candidates arise.
                        if (x < b.max_x + g - 1e-8 && x + w + g > b.min_x + 1e-8)
                            bands.push_back({b.min_y - h - g, b.max_y + g, it->second});
                    }
                    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) {
                        const auto c = std::strong_order(a.lower, b.lower);
                        return c != 0 ? c < 0 : a.box < b.box;
                    });
                    y = media.end_margin;
                    // One pass is enough: bands are sorted by lower end and y only rises. From y =
                    // 0, bands (-5, 12), (3, 20) and (25, 40) lift y to 12, then 20, where it
                    // stays.
                    for (const Band& band : bands)
                        if (band.lower + 1e-7 < y && y < band.upper - 1e-7)
                            y = band.upper;
                    memo.emplace(x, y);
                }
                // Any position that fits below the current top scores the same z, so the lower y
                // decides between holes.
                const double z = std::max(top, y + h);
                if (!best || z < best->z || (z == best->z && y < best->y) ||
                    (z == best->z && y == best->y && x < best->x))
                    best = Best{o, x, y, z};
            }
        }
        if (!best)
            return fail("No rectangular placement");
        const DesignRotation& r = rotations[d][best->rotation];
        const double w = r.max_x - r.min_x;
        const double h = r.max_y - r.min_y;
        instances.push_back({d, r.rotation, best->x - r.min_x, best->y - r.min_y});
        const std::size_t id = boxes.size();
        boxes.push_back({best->x, best->y, best->x + w, best->y + h});
        // upper_bound inserts after equal keys, which keeps them in placement order.
        const auto at = std::upper_bound(index.begin(), index.end(), best->x,
                                         [](double v, const auto& e) { return v < e.first; });
        index.insert(at, {best->x, id});
        widest = std::max(widest, w);
        top = best->z;
        for (std::size_t od = 0; od < designs.size(); ++od)
            for (std::size_t oo = 0; oo < rotations[od].size(); ++oo) {
                const double w2 = rotations[od][oo].max_x - rotations[od][oo].min_x;
                auto& memo = cache[od][oo];
                // The new box can only block an x whose own width and gap reach it. For a box at
                // 100 of width 40, w2 = 30 and g = 5, entries from about 65 to 145 go.
                memo.erase(memo.lower_bound(best->x - w2 - g - 1e-6), memo.lower_bound(best->x + w + g + 1e-6));
            }
    }
    return new_nest_layout(designs, media, std::move(instances), top);
}

Result<NestLayout> layout_rectangular(const std::vector<NestDesign>& designs, const NestMedia& media)
{
    const Clock::time_point start = Clock::now();
    const std::vector<std::uint64_t> copies = TRY(expand_nest_copies(designs, media));
    std::vector<std::vector<DesignRotation>> rotations = prepare_design_rotations(designs, media, true);
    for (const auto& r : rotations)
        if (r.empty())
            return fail("A design cannot fit the usable width with the allowed rotations.");
    // A half turn leaves a box's width and height unchanged, so rotations from 180 up would only
    // repeat work.
    for (auto& r : rotations)
        std::erase_if(r, [](const DesignRotation& d) { return !(d.rotation < 180.0); });
    const double g = media.spacing + kBoxGapReserve;
    const std::vector<std::vector<std::uint64_t>> orders = build_design_orders(copies, designs, 4);
    // The tasks share only const inputs; each call builds its own boxes, index and cache.
    const std::vector<Result<NestLayout>> results =
        parallel_map(orders, std::min<std::size_t>(nest_thread_count(), 4), [&](const std::vector<std::uint64_t>& o) {
            return place_rectangular_order(designs, rotations, media, g, o);
        });
    std::optional<NestLayout> kept;
    for (const Result<NestLayout>& r : results) {
        if (!r)
            return fail(r.error());
        // Strictly shorter, so on equal length the earlier result is kept. One failed order fails
        // the whole call.
        if (!kept || r->length < kept->length)
            kept = *r;
    }
    if (!kept)
        return fail("No rectangular layout");
    TRY(validate_layout(designs, *kept));
    kept->stages.push_back({"Rectangular", kept->length, elapsed_ms(start)});
    return std::move(*kept);
}

} // namespace tracer
