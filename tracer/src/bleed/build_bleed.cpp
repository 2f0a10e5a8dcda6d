// Bleed generation for a sheet of stickers. Each sticker's bleed region is its
// cut line offset by the bleed width, minus every other sticker's area, minus
// the bleed already handed to stickers earlier in the list, so no bleed paints
// over a neighbour and no two bleeds overlap. The edge wedges of one paint are
// united, cut to that region and become one piece. Box grids (stickers, their
// regions, and rings of bleed given out) keep each boolean operation to nearby
// shapes. The polygon work runs on worker threads in an order that gives the
// result of one pass through the stickers in list order, for any thread count.
#include <algorithm>
#include <cmath>
#include <optional>

#include "bleed/grid_index.h"
#include "tracer/parallel_for.h"
#include "tracer/bleed.h"
#include "tracer/cut_outline.h"
#include "tracer/cutline.h"

namespace tracer {
namespace {

using bleed_detail::ceil_count;

constexpr double kOverlapSlack = 0.001;
constexpr double kMinPieceArea = 0.01; // px²: slivers left by the differences
constexpr std::uint64_t kBoxGridMaxAxis = 256;
constexpr std::uint8_t kRoundCorners = 0;

struct Box {
    Point min;
    Point max;
};

void extend(std::optional<Box>& box, const Polyline& ring)
{
    for (const Point& p : ring) {
        if (!box) {
            box = Box{p, p};
            continue;
        }
        box->min = {std::min(box->min.x, p.x), std::min(box->min.y, p.y)};
        box->max = {std::max(box->max.x, p.x), std::max(box->max.y, p.y)};
    }
}

std::optional<Box> box_of(const Polyline& ring)
{
    std::optional<Box> box;
    extend(box, ring);
    return box;
}

std::optional<Box> box_of(const PolygonSet& set)
{
    std::optional<Box> box;
    for (const Polygon& polygon : set)
        for (const Polyline& ring : polygon)
            extend(box, ring);
    return box;
}

bool overlaps(const Box& a, const Box& b)
{
    return a.min.x <= b.max.x + kOverlapSlack && b.min.x <= a.max.x + kOverlapSlack &&
           a.min.y <= b.max.y + kOverlapSlack && b.min.y <= a.max.y + kOverlapSlack;
}

bool finite_ring(const Polyline& ring)
{
    return std::all_of(ring.begin(), ring.end(),
                       [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// A boolean operation that could not be completed leaves nothing: an empty
// region or piece never paints over a neighbour, a region left whole could.
PolygonSet or_empty(Result<PolygonSet> result) { return result ? std::move(*result) : PolygonSet{}; }

struct Contour {
    Polyline ring;
    bool is_hole = false;
};

struct Sticker {
    std::vector<Contour> contours;
    PolygonSet area;
    std::optional<Box> box;

    // The bleed region and what leads to it.
    std::vector<ScenePath> offset_paths; // outline paths, then hole paths
    PolygonSet region;
    std::optional<Box> region_box;
    std::vector<std::uint32_t> neighbours;

    // The edge pass, and each key's united wedges.
    WedgeRunMap wedges;
    BleedLengths lengths;
    std::vector<std::pair<std::uint64_t, PolygonSet>> united;
};

void add(BleedLengths& to, const BleedLengths& from)
{
    to.edge_length += from.edge_length;
    to.coloured_length += from.coloured_length;
    to.blank_length += from.blank_length;
    to.unsupported_length += from.unsupported_length;
    to.shortened_length += from.shortened_length;
}

std::vector<Contour> contours_of(const StickerOutline& s)
{
    std::vector<Contour> out;
    auto keep = [&](const ScenePath& path, bool is_hole) {
        Polyline ring = flatten_path(path, kFlattenContour);
        if (ring.size() > 2 && finite_ring(ring))
            out.push_back({std::move(ring), is_hole});
    };
    keep(s.outline, false);
    for (const ScenePath& hole : s.holes)
        keep(hole, true);
    return out;
}

// The shared geometry of the sticker grid and the taken grid.
BoxGrid make_sticker_grid(const std::vector<Sticker>& stickers, double bleed_px)
{
    Box all{};
    bool first = true;
    double size_sum = 0.0;
    for (const Sticker& s : stickers) {
        if (!s.box)
            continue;
        all = first ? *s.box
                    : Box{{std::min(all.min.x, s.box->min.x), std::min(all.min.y, s.box->min.y)},
                          {std::max(all.max.x, s.box->max.x), std::max(all.max.y, s.box->max.y)}};
        first = false;
        size_sum += std::max(s.box->max.x - s.box->min.x, s.box->max.y - s.box->min.y);
    }
    const double margin = bleed_px + 0.35 + 2.0;
    const Point origin{all.min.x - margin, all.min.y - margin};
    const Point extent{std::max(all.max.x + margin - origin.x, 1e-6), std::max(all.max.y + margin - origin.y, 1e-6)};
    const double average = size_sum / static_cast<double>(stickers.size());
    const double cell = std::max({average + 2 * margin, 4.0, extent.x / 256, extent.y / 256, 1e-6});
    auto count = [](double q) { return std::max<std::uint64_t>(ceil_count(q, kBoxGridMaxAxis), 1); };
    return make_box_grid(origin, cell, count(extent.x / cell), count(extent.y / cell));
}

// Drops polygons whose outer ring, and hole rings, enclose less than kMinPieceArea.
PolygonSet without_slivers(PolygonSet set)
{
    PolygonSet out;
    for (Polygon& polygon : set) {
        if (polygon.empty() || ring_area(polygon.front()) < kMinPieceArea)
            continue;
        Polygon kept;
        kept.push_back(std::move(polygon.front()));
        for (std::size_t r = 1; r < polygon.size(); ++r)
            if (ring_area(polygon[r]) >= kMinPieceArea)
                kept.push_back(std::move(polygon[r]));
        out.push_back(std::move(kept));
    }
    return out;
}

} // namespace

BleedResult build_bleed(const std::vector<StickerOutline>& stickers, double bleed_mm, const BleedSampler& sampler)
{
    using tracer::parallel_for;

    BleedResult result;
    if (stickers.empty() || !(bleed_mm > 0.0) || !std::isfinite(bleed_mm))
        return result;
    const double bleed_px = bleed_mm * kPxPerMm;
    const double step = std::min(1.0, std::max(0.35, bleed_px / 6));
    const std::size_t count = stickers.size();

    std::vector<Sticker> work(count);
    std::vector<Polyline> all_contours;
    for (std::size_t i = 0; i < count; ++i) {
        work[i].contours = contours_of(stickers[i]);
        for (const Contour& c : work[i].contours)
            all_contours.push_back(c.ring);
    }
    const EdgeGrid edges = build_edge_grid(all_contours, bleed_px);
    all_contours.clear();

    bool any_box = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<ScenePath> paths{stickers[i].outline};
        paths.insert(paths.end(), stickers[i].holes.begin(), stickers[i].holes.end());
        work[i].area = paths_to_polygons(paths);
        work[i].box = box_of(work[i].area);
        any_box = any_box || work[i].box.has_value();
    }
    if (!any_box)
        return result;

    BoxGrid sticker_grid = make_sticker_grid(work, bleed_px);
    BoxGrid taken_grid = make_box_grid(sticker_grid.origin, sticker_grid.cell, sticker_grid.cols, sticker_grid.rows);
    for (std::size_t i = 0; i < count; ++i)
        if (work[i].box)
            box_grid_insert(sticker_grid, static_cast<std::uint32_t>(i), work[i].box->min, work[i].box->max);

    // What each sticker's bleed would be without the stickers before it does not
    // depend on them: the offset, the region minus the neighbours' areas, the
    // wedges and their unions are made for all stickers first (the polygon work
    // on several threads, the sampler only on this one), and the earlier bleed is
    // taken out after, in waves.
    parallel_for(count, [&](std::size_t i) {
        Sticker& s = work[i];
        const CutOutline cut{{stickers[i].outline}, stickers[i].holes, false};
        OffsetCutResult offset = offset_cut_lines(cut, true, bleed_mm, kPxPerMm, kRoundCorners, kCutPointLimit);
        s.offset_paths = std::move(offset.outlines);
        s.offset_paths.insert(s.offset_paths.end(), offset.holes.begin(), offset.holes.end());
        s.region = paths_to_polygons(s.offset_paths);
        s.region_box = box_of(s.region);
    });
    for (std::size_t i = 0; i < count; ++i) {
        Sticker& s = work[i];
        if (!s.region_box)
            continue;
        for (const std::uint32_t q : box_grid_query(sticker_grid, s.region_box->min, s.region_box->max))
            if (q != i && !work[q].area.empty() && work[q].box && overlaps(*work[q].box, *s.region_box))
                s.neighbours.push_back(q);
    }
    parallel_for(count, [&](std::size_t i) {
        Sticker& s = work[i];
        for (const std::uint32_t q : s.neighbours) {
            if (s.region.empty())
                break;
            s.region = or_empty(polygon_difference(rings_of(s.region), rings_of(work[q].area), FillRule::EvenOdd));
        }
    });
    for (Sticker& s : work)
        if (!s.region.empty())
            for (const Contour& c : s.contours)
                build_contour_wedge_runs(c.ring, c.is_hole, step, bleed_px, edges, sampler, s.wedges, s.lengths);
    std::vector<std::pair<std::size_t, std::uint64_t>> unions;
    for (std::size_t i = 0; i < count; ++i)
        for (const auto& entry : work[i].wedges) {
            unions.emplace_back(i, entry.first);
            work[i].united.emplace_back(entry.first, PolygonSet{});
        }
    std::vector<std::size_t> first_union(count, 0);
    for (std::size_t i = 1; i < count; ++i)
        first_union[i] = first_union[i - 1] + work[i - 1].united.size();
    parallel_for(unions.size(), [&](std::size_t u) {
        const auto [i, key] = unions[u];
        std::vector<WedgeRun>& runs = work[i].wedges.at(key);
        work[i].united[u - first_union[i]].second = unite_wedge_runs(runs);
        std::vector<WedgeRun>().swap(runs);
    });

    // Earlier bleed reaches a sticker only from earlier stickers whose region
    // box overlaps its own (bleed lies inside its region), so the stickers go in
    // waves: a wave holds the stickers all of whose such predecessors are in
    // earlier waves, and its polygon work runs on several threads. The rings it
    // takes out are ordered as a sticker-by-sticker pass would list them, so the
    // result is that of the pass in list order.
    std::vector<std::size_t> wave(count, 0);
    std::size_t waves = 0;
    {
        BoxGrid regions = make_box_grid(sticker_grid.origin, sticker_grid.cell, sticker_grid.cols, sticker_grid.rows);
        for (std::size_t i = 0; i < count; ++i) {
            const Sticker& s = work[i];
            if (!s.region_box)
                continue;
            for (const std::uint32_t j : box_grid_query(regions, s.region_box->min, s.region_box->max))
                if (overlaps(*work[j].region_box, *s.region_box))
                    wave[i] = std::max(wave[i], wave[j] + 1);
            box_grid_insert(regions, static_cast<std::uint32_t>(i), s.region_box->min, s.region_box->max);
            waves = std::max(waves, wave[i] + 1);
        }
    }
    std::vector<std::vector<std::size_t>> by_wave(waves);
    for (std::size_t i = 0; i < count; ++i)
        if (work[i].region_box)
            by_wave[wave[i]].push_back(i);

    struct Taken {
        Polyline ring;
        Box box;
        std::size_t sticker;
        std::size_t order; // within the sticker's rings
    };
    std::vector<Taken> taken;
    std::vector<std::vector<Polyline>> earlier(count);
    std::vector<std::vector<BleedPiece>> pieces(count);
    std::vector<std::vector<Polyline>> given(count);
    std::vector<char> contributes(count, 0);
    for (const std::vector<std::size_t>& members : by_wave) {
        for (const std::size_t i : members) {
            const Box& box = *work[i].region_box;
            std::vector<const Taken*> kept;
            for (const std::uint32_t t : box_grid_query(taken_grid, box.min, box.max))
                if (overlaps(taken[t].box, box))
                    kept.push_back(&taken[t]);
            std::sort(kept.begin(), kept.end(), [](const Taken* x, const Taken* y) {
                return x->sticker != y->sticker ? x->sticker < y->sticker : x->order < y->order;
            });
            for (const Taken* t : kept)
                earlier[i].push_back(t->ring);
        }
        parallel_for(members.size(), [&](std::size_t m) {
            const std::size_t i = members[m];
            PolygonSet region = std::move(work[i].region);
            if (!earlier[i].empty() && !region.empty())
                region = or_empty(polygon_difference(rings_of(region), earlier[i], FillRule::NonZero));
            if (region.empty())
                return;
            contributes[i] = 1;
            const std::vector<Polyline> region_rings = rings_of(region);
            for (const auto& [key, merged] : work[i].united) {
                if (merged.empty())
                    continue;
                PolygonSet piece =
                    without_slivers(or_empty(polygon_intersection(rings_of(merged), region_rings, FillRule::NonZero)));
                if (piece.empty())
                    continue;
                for (const Polyline& ring : rings_of(piece))
                    given[i].push_back(ring);
                pieces[i].push_back({polygons_to_paths(piece), i, key});
            }
        });
        for (const std::size_t i : members)
            for (std::size_t k = 0; k < given[i].size(); ++k) {
                const std::optional<Box> box = box_of(given[i][k]);
                if (!box)
                    continue;
                box_grid_insert(taken_grid, static_cast<std::uint32_t>(taken.size()), box->min, box->max);
                taken.push_back({std::move(given[i][k]), *box, i, k});
            }
    }

    BleedLengths lengths;
    for (std::size_t i = 0; i < count; ++i) {
        result.outlines.insert(result.outlines.end(), work[i].offset_paths.begin(), work[i].offset_paths.end());
        if (!contributes[i])
            continue;
        add(lengths, work[i].lengths);
        for (BleedPiece& piece : pieces[i])
            result.pieces.push_back(std::move(piece));
    }

    std::stable_sort(result.pieces.begin(), result.pieces.end(),
                     [](const BleedPiece& a, const BleedPiece& b) { return a.key < b.key; });
    result.edge_length = lengths.edge_length;
    result.coloured_length = lengths.coloured_length;
    result.blank_length = lengths.blank_length;
    result.unsupported_length = lengths.unsupported_length;
    result.shortened_length = lengths.shortened_length;
    return result;
}

} // namespace tracer
