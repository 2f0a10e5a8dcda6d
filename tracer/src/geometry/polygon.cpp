// The polygon layer over the integer clipping engine. Each call finds the
// largest coordinate of its input, picks the power of two that maps it just
// below 2^29 (inside the engine's fast 64-bit range, with room for offsets),
// converts, runs one operation into a tree of outer rings and holes, and
// converts back exactly (division by a power of two). The engine reports
// trouble by throwing; nothing thrown leaves this file.
#include "tracer/polygon.h"

#include "tracer/parallel_for.h"

#include <clipper.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <compare>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <span>
#include <unordered_map>

namespace tracer {
namespace {

namespace cl = ClipperLib;

constexpr int kGridBits = 29;

const char* const kNotFinite =
    "a shape has a point whose position is not a finite number, so its area cannot be computed";

struct Grid {
    int exponent = 0; // integer = round(value * 2^exponent)

    cl::cInt to_int(double v) const { return static_cast<cl::cInt>(std::llround(std::ldexp(v, exponent))); }
    double to_double(cl::cInt v) const { return std::ldexp(static_cast<double>(v), -exponent); }
};

bool all_finite(const std::vector<Polyline>& rings)
{
    for (const Polyline& ring : rings)
        for (const Point& p : ring)
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
    return true;
}

double largest_coordinate(const std::vector<Polyline>& rings)
{
    double m = 0.0;
    for (const Polyline& ring : rings)
        for (const Point& p : ring)
            m = std::max({m, std::abs(p.x), std::abs(p.y)});
    return m;
}

Grid fit_grid(double largest)
{
    if (!(largest > 0.0))
        return {};
    int e = 0;
    std::frexp(largest, &e); // largest < 2^e
    return {std::clamp(kGridBits - e, -1000, 60)};
}

// An extent that fit_grid turns back into `grid`: results on it can be handed
// to the operations that take an extent and stay on this grid point for point.
double grid_extent(const Grid& grid) { return std::ldexp(1.0, kGridBits - grid.exponent - 1); }

cl::Paths to_paths(std::span<const Polyline> rings, const Grid& grid)
{
    cl::Paths paths;
    paths.reserve(rings.size());
    for (const Polyline& ring : rings) {
        if (ring.size() < 3)
            continue;
        cl::Path path;
        path.reserve(ring.size());
        for (const Point& p : ring)
            path.emplace_back(grid.to_int(p.x), grid.to_int(p.y));
        paths.push_back(std::move(path));
    }
    return paths;
}

// The same on the workers, a block of rings at a time; none once `stopped`
// said yes.
std::optional<cl::Paths> to_paths(const std::vector<Polyline>& rings, const Grid& grid, const StopProbe& stopped)
{
    constexpr std::size_t kBlock = 1024;
    const std::size_t blocks = (rings.size() + kBlock - 1) / kBlock;
    std::size_t points = 0;
    for (const Polyline& ring : rings)
        points += ring.size();
    std::vector<cl::Paths> parts(blocks);
    std::atomic<bool> halted{false};
    parallel_for(blocks, points, [&](std::size_t b) {
        if (halted.load(std::memory_order_relaxed) || (stopped && stopped())) {
            halted = true;
            return;
        }
        const std::size_t first = b * kBlock;
        parts[b] = to_paths(std::span(rings).subspan(first, std::min(kBlock, rings.size() - first)), grid);
    });
    if (halted)
        return std::nullopt;
    cl::Paths paths;
    paths.reserve(rings.size());
    for (cl::Paths& part : parts)
        for (cl::Path& path : part)
            paths.push_back(std::move(path));
    return paths;
}

Polyline to_ring(const cl::Path& path, const Grid& grid)
{
    Polyline ring;
    ring.reserve(path.size());
    for (const cl::IntPoint& p : path)
        ring.push_back({grid.to_double(p.X), grid.to_double(p.Y)});
    return ring;
}

// An outer node becomes one polygon (its outer ring, then its holes); the
// islands inside its holes follow as polygons of their own.
void collect(const cl::PolyNode& outer, const Grid& grid, PolygonSet& out)
{
    if (outer.Contour.size() >= 3) {
        Polygon polygon{to_ring(outer.Contour, grid)};
        for (const cl::PolyNode* hole : outer.Childs)
            if (hole->Contour.size() >= 3)
                polygon.push_back(to_ring(hole->Contour, grid));
        out.push_back(std::move(polygon));
    }
    for (const cl::PolyNode* hole : outer.Childs)
        for (const cl::PolyNode* island : hole->Childs)
            collect(*island, grid, out);
}

PolygonSet from_tree(const cl::PolyTree& tree, const Grid& grid)
{
    PolygonSet out;
    for (const cl::PolyNode* outer : tree.Childs)
        collect(*outer, grid, out);
    return out;
}

cl::PolyFillType fill_type(FillRule rule)
{
    switch (rule) {
    case FillRule::EvenOdd: return cl::pftEvenOdd;
    case FillRule::NonZero: return cl::pftNonZero;
    case FillRule::Positive: return cl::pftPositive;
    }
    return cl::pftNonZero;
}

bool point_less(const cl::IntPoint& a, const cl::IntPoint& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); }

std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xBF58476D1CE4E5B9ull;
}

struct PointKey {
    std::size_t operator()(const cl::IntPoint& p) const
    {
        return static_cast<std::size_t>(mix(mix(0, std::uint64_t(p.X)), std::uint64_t(p.Y)));
    }
};

// Drops every pair of opposite edges (a to b and b to a) and links what is
// left into closed rings. Removing such a pair keeps each point's count of
// edges in equal to its count of edges out, so the walk from any edge comes
// back to where it began, and the winding number is unchanged off the edges.
// A photo's shapes bring millions of edges, so the edges are dealt into
// buckets by hash and each bucket is sorted and matched on its own, on the
// workers, with `stopped` asked for every block of paths and every bucket;
// none once it said yes.
std::optional<cl::Paths> cancel_shared_edges(const cl::Paths& paths, const StopProbe& stopped)
{
    // Every edge by a hash of its two ends in either direction; the copies of
    // one edge share a hash, so they land in one bucket and sit together once
    // it is sorted. The few unlike edges that share a hash are told apart by
    // their ends.
    struct Ref {
        std::uint64_t hash;
        std::uint32_t path, index;
        bool operator<(const Ref& o) const
        {
            return hash != o.hash ? hash < o.hash : path != o.path ? path < o.path : index < o.index;
        }
    };
    auto from_of = [&](const Ref& r) -> const cl::IntPoint& { return paths[r.path][r.index]; };
    auto to_of = [&](const Ref& r) -> const cl::IntPoint& {
        const cl::Path& path = paths[r.path];
        return path[r.index + 1 == path.size() ? 0 : r.index + 1];
    };
    auto edge_hash = [&](std::uint32_t k, std::uint32_t i, std::uint64_t& h) {
        const cl::Path& path = paths[k];
        const cl::IntPoint& a = path[i];
        const cl::IntPoint& b = path[i + 1 == path.size() ? 0 : i + 1];
        if (a == b)
            return false;
        const cl::IntPoint& lo = point_less(a, b) ? a : b;
        const cl::IntPoint& hi = point_less(a, b) ? b : a;
        h = mix(mix(mix(mix(0, std::uint64_t(lo.X)), std::uint64_t(lo.Y)), std::uint64_t(hi.X)), std::uint64_t(hi.Y));
        return true;
    };
    constexpr int kBucketShift = 56;
    constexpr std::size_t kBuckets = std::size_t(1) << (64 - kBucketShift);
    constexpr std::size_t kBlockPoints = 1 << 16;

    std::atomic<bool> halted{false};
    auto halt = [&] {
        if (!halted.load(std::memory_order_relaxed) && stopped && stopped())
            halted = true;
        return halted.load(std::memory_order_relaxed);
    };
    // Blocks of whole paths of about kBlockPoints points each.
    std::vector<std::uint32_t> block_start{0};
    std::size_t total = 0, in_block = 0;
    for (std::uint32_t k = 0; k < paths.size(); ++k) {
        total += paths[k].size();
        in_block += paths[k].size();
        if (in_block >= kBlockPoints) {
            block_start.push_back(k + 1);
            in_block = 0;
        }
    }
    if (block_start.back() != paths.size())
        block_start.push_back(static_cast<std::uint32_t>(paths.size()));
    const std::size_t blocks = block_start.size() - 1;

    // Counted per block and bucket, then placed bucket by bucket in block
    // order, so the layout is the same on any number of workers.
    std::vector<std::size_t> place(blocks * kBuckets, 0);
    parallel_for(blocks, total, [&](std::size_t c) {
        if (halt())
            return;
        std::size_t* count = &place[c * kBuckets];
        std::uint64_t h = 0;
        for (std::uint32_t k = block_start[c]; k < block_start[c + 1]; ++k)
            for (std::uint32_t i = 0; i < paths[k].size(); ++i)
                if (edge_hash(k, i, h))
                    ++count[h >> kBucketShift];
    });
    if (halt())
        return std::nullopt;
    std::vector<std::size_t> bucket_start(kBuckets + 1, 0);
    std::size_t at = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        bucket_start[b] = at;
        for (std::size_t c = 0; c < blocks; ++c) {
            const std::size_t n = place[c * kBuckets + b];
            place[c * kBuckets + b] = at;
            at += n;
        }
    }
    bucket_start[kBuckets] = at;
    std::vector<Ref> refs(at);
    parallel_for(blocks, total, [&](std::size_t c) {
        if (halt())
            return;
        std::size_t* next = &place[c * kBuckets];
        std::uint64_t h = 0;
        for (std::uint32_t k = block_start[c]; k < block_start[c + 1]; ++k)
            for (std::uint32_t i = 0; i < paths[k].size(); ++i)
                if (edge_hash(k, i, h))
                    refs[next[h >> kBucketShift]++] = {h, k, i};
    });
    if (halt())
        return std::nullopt;

    std::vector<std::uint8_t> gone(refs.size(), 0);
    parallel_for(kBuckets, total, [&](std::size_t b) {
        if (halt())
            return;
        const std::size_t end = bucket_start[b + 1];
        std::sort(refs.begin() + std::ptrdiff_t(bucket_start[b]), refs.begin() + std::ptrdiff_t(end));
        for (std::size_t i = bucket_start[b]; i < end;) {
            std::size_t j = i + 1;
            while (j < end && refs[j].hash == refs[i].hash)
                ++j;
            // Within a run, each edge drops with the first opposite edge still there.
            for (std::size_t a = i; a < j; ++a) {
                if (gone[a])
                    continue;
                for (std::size_t o = a + 1; o < j; ++o)
                    if (!gone[o] && from_of(refs[a]) == to_of(refs[o]) && to_of(refs[a]) == from_of(refs[o])) {
                        gone[a] = gone[o] = 1;
                        break;
                    }
            }
            i = j;
        }
    });
    if (halt())
        return std::nullopt;

    std::unordered_map<cl::IntPoint, std::uint32_t, PointKey> ids;
    std::vector<cl::IntPoint> points;
    auto id_of = [&](const cl::IntPoint& p) {
        auto [it, added] = ids.try_emplace(p, static_cast<std::uint32_t>(points.size()));
        if (added)
            points.push_back(p);
        return it->second;
    };
    struct Edge {
        std::uint32_t from, to;
    };
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i % kBlockPoints == 0 && halt())
            return std::nullopt;
        if (!gone[i])
            edges.push_back({id_of(from_of(refs[i])), id_of(to_of(refs[i]))});
    }
    refs = {};
    gone = {};
    if (halt())
        return std::nullopt;
    // Edges left, grouped by their start point, then walked into rings.
    std::vector<std::uint32_t> first(points.size() + 1, 0);
    for (std::uint32_t e = 0; e < edges.size(); ++e)
        ++first[edges[e].from + 1];
    for (std::size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];
    std::vector<std::uint32_t> next = first;
    std::vector<std::uint32_t> outgoing(first.back());
    for (std::uint32_t e = 0; e < edges.size(); ++e)
        outgoing[next[edges[e].from]++] = e;
    std::vector<std::uint32_t> taken(first.begin(), first.end() - 1);
    cl::Paths rings;
    for (std::uint32_t start = 0; start < points.size(); ++start) {
        if (start % kBlockPoints == 0 && halt())
            return std::nullopt;
        while (taken[start] < first[start + 1]) {
            cl::Path ring;
            std::uint32_t at = start;
            std::uint32_t from = start;
            do {
                if (taken[at] == first[at + 1])
                    break; // cannot happen while ins and outs balance; never loop on it
                ring.push_back(points[at]);
                // Where rings pinch at a point, take the sharpest left turn (the
                // covered side is on the left of every edge), so that shapes
                // meeting only at a corner stay separate rings.
                if (first[at + 1] - taken[at] > 1 && at != from) {
                    const double ix = double(points[at].X) - double(points[from].X);
                    const double iy = double(points[at].Y) - double(points[from].Y);
                    std::uint32_t best = taken[at];
                    double best_turn = -10.0;
                    for (std::uint32_t k = taken[at]; k < first[at + 1]; ++k) {
                        const cl::IntPoint& to = points[edges[outgoing[k]].to];
                        const double ox = double(to.X) - double(points[at].X);
                        const double oy = double(to.Y) - double(points[at].Y);
                        const double turn = std::atan2(ix * oy - iy * ox, ix * ox + iy * oy);
                        if (turn > best_turn) {
                            best_turn = turn;
                            best = k;
                        }
                    }
                    std::swap(outgoing[taken[at]], outgoing[best]);
                }
                from = at;
                at = edges[outgoing[taken[at]++]].to;
            } while (at != start);
            if (ring.size() >= 3)
                rings.push_back(std::move(ring));
        }
    }
    return rings;
}

// One operation of the engine on paths already on `grid`.
Result<PolygonSet> execute(cl::ClipType type, const cl::Paths& subject, const cl::Paths* clip, FillRule rule,
                           const Grid& grid)
{
    if (subject.empty())
        return PolygonSet{};
    try {
        cl::Clipper clipper;
        clipper.AddPaths(subject, cl::ptSubject, true);
        if (clip)
            clipper.AddPaths(*clip, cl::ptClip, true);
        cl::PolyTree tree;
        if (!clipper.Execute(type, tree, fill_type(rule), fill_type(rule)))
            return fail("the polygon operation could not be completed");
        return from_tree(tree, grid);
    } catch (const std::exception& e) {
        return fail(std::string("the polygon operation failed: ") + e.what());
    } catch (...) {
        return fail("the polygon operation failed");
    }
}

// The grid for the rings and an extent they are to share (see polygon.h).
Grid grid_for(const std::vector<Polyline>& subject, const std::vector<Polyline>* clip, double extent)
{
    double largest = largest_coordinate(subject);
    if (clip)
        largest = std::max(largest, largest_coordinate(*clip));
    if (std::isfinite(extent))
        largest = std::max(largest, std::abs(extent));
    return fit_grid(largest);
}

Result<PolygonSet> run_boolean(cl::ClipType type, const std::vector<Polyline>& subject,
                               const std::vector<Polyline>* clip, FillRule rule, double extent = 0.0)
{
    if (!all_finite(subject) || (clip && !all_finite(*clip)))
        return fail(kNotFinite);
    const Grid grid = grid_for(subject, clip, extent);
    const cl::Paths clip_paths = clip ? to_paths(*clip, grid) : cl::Paths{};
    return execute(type, to_paths(subject, grid), clip ? &clip_paths : nullptr, rule, grid);
}

} // namespace

Result<PolygonSet> polygon_union(const std::vector<Polyline>& subject, FillRule rule)
{
    return run_boolean(cl::ctUnion, subject, nullptr, rule);
}

Result<std::optional<PolygonSet>> polygon_union_shared_edges(const std::vector<Polyline>& subject, FillRule rule,
                                                             double extent, const StopProbe& stopped)
{
    if (!all_finite(subject))
        return fail(kNotFinite);
    const Grid grid = grid_for(subject, nullptr, extent);
    std::optional<cl::Paths> paths = to_paths(subject, grid, stopped);
    if (paths)
        paths = cancel_shared_edges(*paths, stopped);
    if (!paths)
        return std::optional<PolygonSet>{};
    return std::optional<PolygonSet>{TRY(execute(cl::ctUnion, *paths, nullptr, rule, grid))};
}

Result<PolygonSet> polygon_union_shared_edges(const std::vector<Polyline>& subject, FillRule rule, double extent)
{
    auto united = TRY(polygon_union_shared_edges(subject, rule, extent, StopProbe{}));
    return std::move(*united);
}

namespace {

// About this many points go to one tile of a large union: a run that size is
// quick, and the engine's sweep is then only as wide as a tile.
constexpr std::size_t kTilePoints = std::size_t(1) << 12;

// A join of the tiles' rings up to this many points is linked by the engine;
// a larger one, as the cancelling of the tiles' shared edges walked it.
constexpr std::size_t kJoinByEngine = std::size_t(1) << 15;

// At most this many times as many columns of tiles as rows.
constexpr std::size_t kNarrowerTiles = 4;

cl::Paths unite_paths(const cl::Paths& subject, const cl::Path* window)
{
    cl::Clipper clipper;
    clipper.AddPaths(subject, cl::ptSubject, true);
    if (window)
        clipper.AddPath(*window, cl::ptClip, true);
    // Through the tree, as every other union here, so rings that touch at a
    // point come out as the same rings.
    cl::PolyTree tree;
    if (!clipper.Execute(window ? cl::ctIntersection : cl::ctUnion, tree, cl::pftNonZero, cl::pftNonZero))
        throw std::runtime_error("the polygon operation could not be completed");
    cl::Paths out;
    for (const cl::PolyNode* node = tree.GetFirst(); node; node = node->GetNext())
        out.push_back(node->Contour);
    return out;
}

// Rings of a tile past this many are united a group of about this many at a
// time: the engine's time grows with the crossings of all the edges that
// overlap, so hundreds of overlapping stroke pieces in one run can take it
// many seconds, while the groups' unions, with their insides gone, unite
// quickly. Between the runs a stop is heard.
constexpr std::size_t kCrowdGroup = 64;

// How many groups' worth of rings one group may gather before the tile is
// left to one run.
constexpr std::size_t kCrowdTakeIn = 4;

// Whether some point inside `window` has a negative winding number over `part`.
bool winds_negative(const cl::Paths& part, const cl::Path& window)
{
    cl::Clipper clipper;
    clipper.AddPaths(part, cl::ptSubject, true);
    clipper.AddPath(window, cl::ptClip, true);
    cl::Paths negative;
    if (!clipper.Execute(cl::ctIntersection, negative, cl::pftNegative, cl::pftNonZero))
        throw std::runtime_error("the polygon operation could not be completed");
    return !negative.empty();
}

// The union of the rings inside `window`, as unite_paths gives it, a group at a
// time when there are many; none once `stopped` said yes. Uniting the groups'
// unions covers what one run covers only where no group winds negative
// anywhere: a point a group covers with -1 and another with +1 is outside
// the whole union (a hole of a shape whose outer ring went to another group),
// yet each group's own union would cover it. So a group begins at an outer
// ring (counter-clockwise) and takes the holes that follow it, as shapes list
// theirs; should one still wind negative somewhere (holes listed apart from
// their outer ring), it takes in the next group. A group that has taken in a
// few and still winds negative, or the last one, leaves the whole tile to one
// run: checked again at every size, groups growing without end would cost
// more than that run.
std::optional<cl::Paths> unite_crowded(const cl::Paths& own, const cl::Path& window, const StopProbe& stopped)
{
    if (own.size() <= 2 * kCrowdGroup)
        return unite_paths(own, &window);
    const auto halted = [&] { return stopped && stopped(); };
    // The whole tile in one run, as a tile of few rings is.
    const auto whole = [&]() -> std::optional<cl::Paths> {
        if (halted())
            return std::nullopt;
        return unite_paths(own, &window);
    };
    std::vector<cl::Paths> parts;
    for (std::size_t first = 0; first < own.size();) {
        std::size_t end = first, taken_in = 0;
        cl::Paths part;
        do {
            if (++taken_in > kCrowdTakeIn)
                return whole();
            if (halted())
                return std::nullopt;
            std::size_t to = std::min(own.size(), end + kCrowdGroup);
            while (to < own.size() && !cl::Orientation(own[to]))
                ++to;
            part.insert(part.end(), own.begin() + std::ptrdiff_t(end), own.begin() + std::ptrdiff_t(to));
            end = to;
        } while (end < own.size() && winds_negative(part, window));
        // The last group has no next one to take in: the whole tile in one run then.
        if ((first == 0 && end == own.size()) || (end == own.size() && winds_negative(part, window)))
            return whole();
        if (halted())
            return std::nullopt;
        parts.push_back(unite_paths(part, &window));
        first = end;
    }
    // Pairs of unions united, level by level: each run is about as large as
    // the union it makes.
    while (parts.size() > 1) {
        std::vector<cl::Paths> next;
        for (std::size_t i = 0; i < parts.size(); i += 2) {
            if (i + 1 == parts.size()) {
                next.push_back(std::move(parts[i]));
                break;
            }
            if (halted())
                return std::nullopt;
            cl::Paths both = std::move(parts[i]);
            both.insert(both.end(), parts[i + 1].begin(), parts[i + 1].end());
            // Within the window again: united on their own, the engine gives up
            // on some such pairs (crowded stroke pieces' unions, many edges on
            // the window's), which it takes clipped to the window.
            next.push_back(unite_paths(both, &window));
        }
        parts = std::move(next);
    }
    return std::move(parts.front());
}

// The part of a ring inside an upright box, cut edge by edge of the box: where
// the ring leaves and comes back, the piece runs along the box's edge, so the
// winding number inside the box is as it was. Crossings are found from the
// edge's lower end, so a ring cut on both sides of one box edge is cut there at
// the same point.
cl::Path clip_to_box(const cl::Path& ring, cl::cInt left, cl::cInt top, cl::cInt right, cl::cInt bottom)
{
    cl::Path in = ring, out;
    const auto cross = [](const cl::IntPoint& a, const cl::IntPoint& b, bool vertical, cl::cInt at) {
        const cl::IntPoint& p = (vertical ? a.X < b.X : a.Y < b.Y) ? a : b;
        const cl::IntPoint& q = &p == &a ? b : a;
        if (vertical) {
            const long double t = static_cast<long double>(at - p.X) / static_cast<long double>(q.X - p.X);
            return cl::IntPoint(at, p.Y + static_cast<cl::cInt>(std::llround(t * static_cast<long double>(q.Y - p.Y))));
        }
        const long double t = static_cast<long double>(at - p.Y) / static_cast<long double>(q.Y - p.Y);
        return cl::IntPoint(p.X + static_cast<cl::cInt>(std::llround(t * static_cast<long double>(q.X - p.X))), at);
    };
    const auto pass = [&](auto keep, bool vertical, cl::cInt at) {
        out.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const cl::IntPoint& a = in[i];
            const cl::IntPoint& b = in[i + 1 == in.size() ? 0 : i + 1];
            const bool ka = keep(a), kb = keep(b);
            if (ka)
                out.push_back(a);
            if (ka != kb)
                out.push_back(cross(a, b, vertical, at));
        }
        std::swap(in, out);
    };
    pass([&](const cl::IntPoint& p) { return p.X >= left; }, true, left);
    pass([&](const cl::IntPoint& p) { return p.X <= right; }, true, right);
    pass([&](const cl::IntPoint& p) { return p.Y >= top; }, false, top);
    pass([&](const cl::IntPoint& p) { return p.Y <= bottom; }, false, bottom);
    return in;
}

// Whether `path` has a point on one of the edges of `box` (left, top, right,
// bottom) that `inner` marks as lying between two tiles.
bool touches_inner_edge(const cl::Path& path, const std::array<cl::cInt, 4>& box, const std::array<bool, 4>& inner)
{
    return std::any_of(path.begin(), path.end(), [&](const cl::IntPoint& p) {
        return (inner[0] && p.X == box[0]) || (inner[1] && p.Y == box[1]) || (inner[2] && p.X == box[2]) ||
               (inner[3] && p.Y == box[3]);
    });
}

// Every edge of the paths that runs along one of the inner tile edges gets the
// points that any path has on that line within it.
void split_along_tile_edges(cl::Paths& paths, const std::vector<cl::cInt>& xs, const std::vector<cl::cInt>& ys)
{
    const auto inner = [](const std::vector<cl::cInt>& at, cl::cInt v) {
        return at.size() > 2 && std::binary_search(at.begin() + 1, at.end() - 1, v);
    };
    std::unordered_map<cl::cInt, std::vector<cl::cInt>> on_row, on_column; // y -> xs on it, x -> ys on it
    for (const cl::Path& path : paths)
        for (const cl::IntPoint& p : path) {
            if (inner(ys, p.Y))
                on_row[p.Y].push_back(p.X);
            if (inner(xs, p.X))
                on_column[p.X].push_back(p.Y);
        }
    for (auto* lines : {&on_row, &on_column})
        for (auto& [line, points] : *lines) {
            std::sort(points.begin(), points.end());
            points.erase(std::unique(points.begin(), points.end()), points.end());
        }
    for (cl::Path& path : paths) {
        cl::Path out;
        out.reserve(path.size());
        for (std::size_t i = 0; i < path.size(); ++i) {
            const cl::IntPoint a = path[i], b = path[i + 1 == path.size() ? 0 : i + 1];
            out.push_back(a);
            const bool row = a.Y == b.Y && inner(ys, a.Y), column = a.X == b.X && inner(xs, a.X);
            if (!row && !column)
                continue;
            const std::vector<cl::cInt>& points = row ? on_row[a.Y] : on_column[a.X];
            const cl::cInt from = row ? a.X : a.Y, to = row ? b.X : b.Y;
            const auto lo = std::upper_bound(points.begin(), points.end(), std::min(from, to));
            const auto hi = std::lower_bound(points.begin(), points.end(), std::max(from, to));
            const auto put = [&](cl::cInt v) { out.push_back(row ? cl::IntPoint(v, a.Y) : cl::IntPoint(a.X, v)); };
            if (from < to)
                for (auto it = lo; it < hi; ++it)
                    put(*it);
            else
                for (auto it = hi; it > lo; --it)
                    put(*(it - 1));
        }
        path = std::move(out);
    }
}

// How many times a ring cut to the box runs along the box's edges: once for
// each stretch it spent outside.
std::size_t runs_along_box(const cl::Path& piece, cl::cInt left, cl::cInt top, cl::cInt right, cl::cInt bottom)
{
    const auto on_edge = [&](std::size_t i) {
        const cl::IntPoint& a = piece[i];
        const cl::IntPoint& b = piece[i + 1 == piece.size() ? 0 : i + 1];
        return (a.X == b.X && (a.X == left || a.X == right)) || (a.Y == b.Y && (a.Y == top || a.Y == bottom));
    };
    std::size_t runs = 0;
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (on_edge(i) && !on_edge(i == 0 ? piece.size() - 1 : i - 1))
            ++runs;
    return runs;
}

// A ring cut to a tile that left it and came back several times runs to and fro
// along the tile's edges between its pieces, and the runs of such rings lie over
// each other and over those of the rest: on a few thousand points of those the
// engine takes seconds, and it has been seen to fill places there that no ring
// covers. So the edges along the tile's border are taken out of the rings, and
// what they covered is counted along the border, once around it: between two
// points any ring has there, runs in opposite directions cancel and only the
// net count is kept, as that many runs in its direction. The rest of each such
// ring is left as it was, in stretches from one point on the border to another,
// and the stretches and the kept runs are walked into rings again: the winding
// number off the tile's edges stays as it was. Rings with no edge on the border
// are kept whole. None once `stopped` said yes.
std::optional<cl::Paths> without_opposite_runs(cl::Paths own, cl::cInt left, cl::cInt top, cl::cInt right,
                                               cl::cInt bottom, const StopProbe& stopped)
{
    if (stopped && stopped())
        return std::nullopt;
    const cl::cInt w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0)
        return own;
    // Where a point of the border lies once around it: along the top, down the
    // right, back along the bottom and up the left, the top left corner at 0 and
    // again at `around`. `side` is the side of the edge the point is on.
    enum Side { kTop, kRight, kBottom, kLeft, kNone };
    const cl::cInt around = 2 * (w + h);
    const auto place = [&](const cl::IntPoint& p, Side side) -> cl::cInt {
        switch (side) {
        case kTop: return p.X - left;
        case kRight: return w + (p.Y - top);
        case kBottom: return w + h + (right - p.X);
        default: return 2 * w + h + (bottom - p.Y);
        }
    };
    const auto point_at = [&](cl::cInt s) {
        if (s <= w)
            return cl::IntPoint(left + s, top);
        if (s <= w + h)
            return cl::IntPoint(right, top + (s - w));
        if (s <= 2 * w + h)
            return cl::IntPoint(right - (s - w - h), bottom);
        return cl::IntPoint(left, bottom - (s - 2 * w - h));
    };
    const auto side_of = [&](const cl::IntPoint& a, const cl::IntPoint& b) {
        if (a.X == b.X && a.X == left)
            return kLeft;
        if (a.X == b.X && a.X == right)
            return kRight;
        if (a.Y == b.Y && a.Y == top)
            return kTop;
        if (a.Y == b.Y && a.Y == bottom)
            return kBottom;
        return kNone;
    };
    // The runs along the border as their counts: +1 from the lower place to the
    // higher, -1 the other way.
    struct Step {
        cl::cInt at;
        int count;
    };
    std::vector<Step> steps;
    // A stretch of a ring off the border: its points from where it leaves the
    // border up to, not including, where it comes back to it.
    struct Stretch {
        cl::cInt from, to;
        std::size_t first, size; // in `kept`
    };
    std::vector<Stretch> stretches;
    std::vector<cl::IntPoint> kept;
    cl::Paths whole;
    std::vector<Side> sides;
    for (cl::Path& path : own) {
        const std::size_t n = path.size();
        sides.resize(n);
        std::size_t first_on = n;
        for (std::size_t i = 0; i < n; ++i) {
            sides[i] = side_of(path[i], path[i + 1 == n ? 0 : i + 1]);
            if (sides[i] != kNone && first_on == n)
                first_on = i;
        }
        if (first_on == n) {
            whole.push_back(std::move(path));
            continue;
        }
        // From the first edge on the border round the ring once.
        std::optional<Stretch> open;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (first_on + k) % n;
            const cl::IntPoint& a = path[i];
            const cl::IntPoint& b = path[i + 1 == n ? 0 : i + 1];
            if (sides[i] == kNone) {
                if (!open)
                    open = Stretch{place(a, sides[(i + n - 1) % n]), 0, kept.size(), 0};
                kept.push_back(a);
                ++open->size;
                continue;
            }
            if (open) {
                open->to = place(a, sides[i]);
                stretches.push_back(*open);
                open.reset();
            }
            const cl::cInt from = place(a, sides[i]), to = place(b, sides[i]);
            if (from == to)
                continue;
            const int count = from < to ? 1 : -1;
            steps.push_back({std::min(from, to), count});
            steps.push_back({std::max(from, to), -count});
        }
        if (open) { // ends where the first border edge begins
            open->to = place(path[first_on], sides[first_on]);
            stretches.push_back(*open);
        }
    }
    if (stretches.empty() && steps.empty())
        return whole;

    // The places where something begins, ends or turns a corner, each a node;
    // `around` is the node at 0 again.
    std::vector<cl::cInt> places{0, w, w + h, 2 * w + h, around};
    for (const Step& s : steps)
        places.push_back(s.at);
    for (const Stretch& s : stretches) {
        places.push_back(s.from);
        places.push_back(s.to);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    const std::size_t nodes = places.size() - 1; // the last, `around`, is node 0
    const auto node_of = [&](cl::cInt s) {
        const std::size_t i = std::size_t(std::lower_bound(places.begin(), places.end(), s) - places.begin());
        return i == nodes ? 0 : i;
    };
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    // The pieces to walk: each stretch, then each kept run between two nodes.
    struct Piece {
        std::size_t from, to;
        std::size_t stretch; // or none for a run along the border
    };
    constexpr std::size_t kRun = std::numeric_limits<std::size_t>::max();
    std::vector<Piece> pieces;
    for (std::size_t k = 0; k < stretches.size(); ++k)
        pieces.push_back({node_of(stretches[k].from), node_of(stretches[k].to), k});
    int count = 0;
    std::size_t next_step = 0;
    for (std::size_t i = 0; i < nodes; ++i) {
        while (next_step < steps.size() && steps[next_step].at <= places[i])
            count += steps[next_step++].count;
        const std::size_t a = i, b = i + 1 == nodes ? 0 : i + 1;
        for (int c = 0; c < std::abs(count); ++c)
            pieces.push_back(count > 0 ? Piece{a, b, kRun} : Piece{b, a, kRun});
    }
    // Pieces by the node they leave, then walked: every node has as many pieces
    // in as out, so a walk comes back to where it began.
    std::vector<std::size_t> first(nodes + 1, 0);
    for (const Piece& p : pieces)
        ++first[p.from + 1];
    for (std::size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];
    std::vector<std::size_t> outgoing(pieces.size()), fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < pieces.size(); ++k)
        outgoing[fill[pieces[k].from]++] = k;
    std::vector<std::size_t> taken(first.begin(), first.end() - 1);
    for (std::size_t start = 0; start < nodes; ++start)
        while (taken[start] < first[start + 1]) {
            cl::Path ring;
            std::size_t at = start;
            do {
                if (taken[at] == first[at + 1])
                    break; // cannot happen while ins and outs balance; never loop on it
                const Piece& p = pieces[outgoing[taken[at]++]];
                if (p.stretch == kRun)
                    ring.push_back(point_at(places[p.from]));
                else
                    ring.insert(ring.end(), kept.begin() + std::ptrdiff_t(stretches[p.stretch].first),
                                kept.begin() + std::ptrdiff_t(stretches[p.stretch].first + stretches[p.stretch].size));
                at = p.to;
            } while (at != start);
            if (ring.size() >= 3)
                whole.push_back(std::move(ring));
        }
    return whole;
}

// The tiled union of the rings that `path_of(k)` puts on `grid` (k below
// boxes.size(), each box that ring's on the grid, `box` round them all, `points`
// their number of points). `let_go()` once no ring is needed any more, and
// `done_with(k)` (on a worker) once every tile that ring k reaches has taken it.
template <class PathOf, class LetGo, class DoneWith>
Result<std::optional<std::vector<Polyline>>> unite_in_tiles(const Grid& grid, const std::vector<cl::IntRect>& boxes,
                                                           const cl::IntRect& box, std::size_t points,
                                                           const PathOf& path_of, const LetGo& let_go,
                                                           const DoneWith& done_with, const StopProbe& stopped)
{
    constexpr std::size_t kBlock = 1024;
    const auto rings_of_paths = [&](const cl::Paths& found, std::vector<Polyline>& out) {
        for (const cl::Path& path : found)
            if (path.size() >= 3)
                out.push_back(to_ring(path, grid));
    };
    try {
        std::vector<Polyline> rings;
        const std::size_t per_axis =
            std::min<std::size_t>(64, std::size_t(std::ceil(std::sqrt(double(points) / double(kTilePoints)))));
        // The engine's sweep visits, at every vertex, each edge a line across the
        // tile meets: it costs as much as the tile is wide, whatever its height.
        // So the tiles are narrower than tall, down to about a typical ring's
        // width: narrower still, most rings would be cut by tile edges.
        const std::size_t rows = per_axis;
        std::size_t columns = rows;
        if (rows > 1 && !boxes.empty()) {
            std::vector<cl::cInt> widths(boxes.size());
            for (std::size_t i = 0; i < boxes.size(); ++i)
                widths[i] = boxes[i].right - boxes[i].left;
            const auto middle = widths.begin() + std::ptrdiff_t(widths.size() / 2);
            std::nth_element(widths.begin(), middle, widths.end());
            const long double across = static_cast<long double>(box.right - box.left) / std::max<cl::cInt>(*middle, 1);
            columns = std::clamp<std::size_t>(std::size_t(std::min(across, 1e6L)), rows, kNarrowerTiles * rows);
        }
        if (per_axis <= 1 || box.right <= box.left || box.bottom <= box.top) {
            cl::Paths paths;
            paths.reserve(boxes.size());
            for (std::size_t k = 0; k < boxes.size(); ++k)
                paths.push_back(path_of(k));
            let_go();
            if (stopped && stopped())
                return std::optional<std::vector<Polyline>>{};
            rings_of_paths(unite_paths(paths, nullptr), rings);
            return std::optional<std::vector<Polyline>>{std::move(rings)};
        }
        // Tile edges on the grid, so the pieces on either side of one meet there point for point.
        const auto edges = [&](cl::cInt low, cl::cInt high, std::size_t count) {
            std::vector<cl::cInt> at(count + 1);
            for (std::size_t i = 0; i <= count; ++i)
                at[i] = low + cl::cInt((high - low) * static_cast<long double>(i) / static_cast<long double>(count));
            return at;
        };
        const std::vector<cl::cInt> xs = edges(box.left, box.right, columns), ys = edges(box.top, box.bottom, rows);
        // The tiles a box reaches, edges included, along one axis.
        const auto span = [&](const std::vector<cl::cInt>& at, cl::cInt low, cl::cInt high) {
            const std::size_t count = at.size() - 1;
            std::size_t first = 0, last = count - 1;
            while (first + 1 < count && at[first + 1] < low)
                ++first;
            while (last > first && at[last] > high)
                --last;
            return std::pair(first, last);
        };
        const std::size_t tiles = columns * rows;
        std::vector<std::vector<std::uint32_t>> members(tiles);
        // The tiles each path reaches, then a row of tiles at a time, each
        // tile's paths in their order: both on the workers.
        std::vector<std::array<std::uint16_t, 4>> reach(boxes.size());
        parallel_for((boxes.size() + kBlock - 1) / kBlock, points, [&](std::size_t b) {
            for (std::size_t i = b * kBlock; i < std::min(boxes.size(), (b + 1) * kBlock); ++i) {
                const auto [x0, x1] = span(xs, boxes[i].left, boxes[i].right);
                const auto [y0, y1] = span(ys, boxes[i].top, boxes[i].bottom);
                reach[i] = {std::uint16_t(x0), std::uint16_t(x1), std::uint16_t(y0), std::uint16_t(y1)};
            }
        });
        parallel_for(rows, points, [&](std::size_t ty) {
            for (std::size_t i = 0; i < boxes.size(); ++i)
                if (const auto& r = reach[i]; ty >= r[2] && ty <= r[3])
                    for (std::size_t tx = r[0]; tx <= r[1]; ++tx)
                        members[ty * columns + tx].push_back(std::uint32_t(i));
        });
        std::vector<std::atomic<std::uint32_t>> tiles_left(boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i)
            tiles_left[i].store(std::uint32_t(reach[i][1] - reach[i][0] + 1) * std::uint32_t(reach[i][3] - reach[i][2] + 1),
                                std::memory_order_relaxed);
        reach = {};
        // Each tile's share of the union, split into the rings that reach one of
        // its inner edges (cut there, to be joined with their neighbours) and the
        // rings inside it, which are already the union's own.
        std::vector<cl::Paths> reaching(tiles), inside(tiles);
        std::atomic<bool> halted{false};
        std::optional<std::string> failure;
        std::mutex failure_lock;
        // `work(i)` for every i below `count` on the workers; once stopped, the
        // rest is left undone, and a throw is kept for the caller to report.
        const auto on_workers = [&](std::size_t count, const auto& work) {
            parallel_for(count, points, [&](std::size_t i) {
                if (halted.load(std::memory_order_relaxed) || (stopped && stopped())) {
                    halted = true;
                    return;
                }
                try {
                    work(i);
                } catch (const std::exception& e) {
                    const std::lock_guard lock(failure_lock);
                    failure = e.what();
                }
            });
        };
        on_workers(tiles, [&](std::size_t t) {
            if (members[t].empty())
                return;
            const std::size_t tx = t % columns, ty = t / columns;
            const cl::cInt left = xs[tx], right = xs[tx + 1], top = ys[ty], bottom = ys[ty + 1];
            cl::Paths own;
            own.reserve(members[t].size());
            bool cut_apart = false;
            for (std::uint32_t i : members[t]) {
                const cl::IntRect& b = boxes[i];
                if (b.left >= left && b.right <= right && b.top >= top && b.bottom <= bottom)
                    own.push_back(path_of(i));
                else if (cl::Path piece = clip_to_box(path_of(i), left, top, right, bottom); piece.size() >= 3) {
                    cut_apart = cut_apart || runs_along_box(piece, left, top, right, bottom) > 1;
                    own.push_back(std::move(piece));
                }
                if (--tiles_left[i] == 0)
                    done_with(i);
            }
            if (cut_apart) {
                std::optional<cl::Paths> open = without_opposite_runs(std::move(own), left, top, right, bottom, stopped);
                if (!open) {
                    halted = true;
                    return;
                }
                own = std::move(*open);
            }
            const cl::Path window{{left, top}, {right, top}, {right, bottom}, {left, bottom}};
            std::optional<cl::Paths> united = unite_crowded(own, window, stopped);
            if (!united) {
                halted = true;
                return;
            }
            for (cl::Path& path : *united) {
                const bool cut = touches_inner_edge(path, {left, top, right, bottom},
                                                    {tx > 0, ty > 0, tx + 1 < columns, ty + 1 < rows});
                (cut ? reaching[t] : inside[t]).push_back(std::move(path));
            }
        });
        let_go();
        if (halted || (stopped && stopped()))
            return std::optional<std::vector<Polyline>>{};
        if (failure)
            return fail("the polygon operation failed: " + *failure);
        // The cut rings are joined over blocks of two by two tiles, then of two
        // by two such blocks, and so on: in each block the rings that no longer
        // reach one of its inner edges are settled, the rest go up a level. The
        // pieces on either side of a tile's edge run along it in opposite
        // directions; left to the engine, such coincident edges can leave a
        // bridge of no width between two holes, a slit once cut. Split at every
        // point either side has on that edge, they cancel pair by pair first.
        std::vector<cl::Paths> settled;
        for (cl::Paths& part : inside)
            settled.push_back(std::move(part));
        inside = {};
        std::size_t nx = columns, ny = rows, size = 1;
        while (nx > 1 || ny > 1) {
            const std::size_t mx = (nx + 1) / 2, my = (ny + 1) / 2;
            size *= 2;
            std::vector<cl::Paths> up(mx * my), done(mx * my);
            on_workers(mx * my, [&](std::size_t b) {
                const std::size_t bx = b % mx, by = b / mx;
                cl::Paths joined;
                for (std::size_t cy = 2 * by; cy < std::min(2 * by + 2, ny); ++cy)
                    for (std::size_t cx = 2 * bx; cx < std::min(2 * bx + 2, nx); ++cx)
                        for (cl::Path& path : reaching[cy * nx + cx])
                            joined.push_back(std::move(path));
                if (joined.empty())
                    return;
                const std::size_t x0 = std::min(bx * size, columns), x1 = std::min((bx + 1) * size, columns);
                const std::size_t y0 = std::min(by * size, rows), y1 = std::min((by + 1) * size, rows);
                split_along_tile_edges(joined, xs, ys);
                // The top blocks hold most of a long line's edges: asked here, a stop
                // does not wait for the last joins.
                std::optional<cl::Paths> open = cancel_shared_edges(joined, stopped);
                if (!open) {
                    halted = true;
                    return;
                }
                std::size_t open_points = 0;
                for (const cl::Path& path : *open)
                    open_points += path.size();
                // What the cancelling leaves is the union's edges already, the
                // tiles' unions meeting along the block's inner edges: the engine
                // only links them again. A join of a long line's winding outline
                // has thousands of edges across every sweep line and would take
                // it many seconds without a stop, so a large one stays as walked.
                cl::Paths united = open_points > kJoinByEngine ? std::move(*open) : unite_paths(*open, nullptr);
                for (cl::Path& path : united) {
                    const bool cut = touches_inner_edge(path, {xs[x0], ys[y0], xs[x1], ys[y1]},
                                                        {x0 > 0, y0 > 0, x1 < columns, y1 < rows});
                    (cut ? up[b] : done[b]).push_back(std::move(path));
                }
            });
            if (halted || (stopped && stopped()))
                return std::optional<std::vector<Polyline>>{};
            if (failure)
                return fail("the polygon operation failed: " + *failure);
            for (cl::Paths& part : done)
                settled.push_back(std::move(part));
            reaching = std::move(up);
            nx = mx;
            ny = my;
        }
        for (cl::Paths& part : reaching) // the whole page has no inner edge: nothing is left here
            settled.push_back(std::move(part));
        for (const cl::Paths& part : settled)
            rings_of_paths(part, rings);
        return std::optional<std::vector<Polyline>>{std::move(rings)};
    } catch (const std::exception& e) {
        return fail(std::string("the polygon operation failed: ") + e.what());
    } catch (...) {
        return fail("the polygon operation failed");
    }
}

} // namespace

Result<std::optional<std::vector<Polyline>>> polygon_union_rings(std::vector<Polyline> subject, double extent,
                                                                 const StopProbe& stopped)
{
    // One pass over the set in blocks on the workers: whether every point is
    // finite, the largest coordinate and each ring's box (all the same however
    // the blocks are shared out). The rings stay as they are: each tile puts its
    // own onto the grid, so a large set is never held twice.
    constexpr std::size_t kBlock = 1024;
    const std::size_t blocks = (subject.size() + kBlock - 1) / kBlock;
    std::size_t points = 0;
    for (const Polyline& ring : subject)
        points += ring.size();
    struct Extent {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<Extent> extents(subject.size());
    std::vector<std::uint8_t> block_finite(blocks, 1);
    std::vector<double> block_largest(blocks, 0.0);
    parallel_for(blocks, points, [&](std::size_t b) {
        for (std::size_t i = b * kBlock; i < std::min(subject.size(), (b + 1) * kBlock); ++i) {
            Extent& e = extents[i];
            if (!subject[i].empty())
                e = {subject[i][0].x, subject[i][0].y, subject[i][0].x, subject[i][0].y};
            for (const Point& p : subject[i]) {
                if (!std::isfinite(p.x) || !std::isfinite(p.y))
                    block_finite[b] = 0;
                block_largest[b] = std::max({block_largest[b], std::abs(p.x), std::abs(p.y)});
                e.x0 = std::min(e.x0, p.x), e.x1 = std::max(e.x1, p.x);
                e.y0 = std::min(e.y0, p.y), e.y1 = std::max(e.y1, p.y);
            }
        }
    });
    if (std::find(block_finite.begin(), block_finite.end(), 0) != block_finite.end())
        return fail(kNotFinite);
    double largest = std::isfinite(extent) ? std::abs(extent) : 0.0;
    for (const double m : block_largest)
        largest = std::max(largest, m);
    const Grid grid = fit_grid(largest);
    // The rings of three points or more, in their order, as the engine takes them,
    // with their boxes on the grid (rounding keeps the order, so a box's corners
    // are those of its points).
    std::vector<std::uint32_t> kept;
    std::vector<cl::IntRect> boxes;
    cl::IntRect box{std::numeric_limits<cl::cInt>::max(), std::numeric_limits<cl::cInt>::max(),
                    std::numeric_limits<cl::cInt>::min(), std::numeric_limits<cl::cInt>::min()};
    points = 0;
    for (std::size_t i = 0; i < subject.size(); ++i) {
        if (subject[i].size() < 3)
            continue;
        const Extent& e = extents[i];
        const cl::IntRect& b = boxes.emplace_back(
            cl::IntRect{grid.to_int(e.x0), grid.to_int(e.y0), grid.to_int(e.x1), grid.to_int(e.y1)});
        box.left = std::min(box.left, b.left), box.right = std::max(box.right, b.right);
        box.top = std::min(box.top, b.top), box.bottom = std::max(box.bottom, b.bottom);
        kept.push_back(std::uint32_t(i));
        points += subject[i].size();
    }
    extents = {};
    const auto path_of = [&](std::size_t k) {
        cl::Path path;
        path.reserve(subject[kept[k]].size());
        for (const Point& p : subject[kept[k]])
            path.emplace_back(grid.to_int(p.x), grid.to_int(p.y));
        return path;
    };
    return unite_in_tiles(grid, boxes, box, points, path_of, [&] { subject = {}; }, [](std::size_t) {}, stopped);
}

std::optional<PackedRings> PackedRings::pack(const std::vector<Polyline>& rings, double extent, bool rounded)
{
    const Grid grid = fit_grid(std::isfinite(extent) ? std::abs(extent) : 0.0);
    constexpr double reach = double(std::int64_t(1) << kGridBits);
    PackedRings packed;
    packed.exponent_ = grid.exponent;
    std::size_t points = 0;
    for (const Polyline& ring : rings)
        points += ring.size();
    if (rings.size() > std::numeric_limits<std::uint32_t>::max() || points > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // The points on the grid first, so that the block is made once, at its size.
    std::vector<std::int32_t> on_grid;
    on_grid.reserve(2 * points);
    for (const Polyline& ring : rings)
        for (const Point& p : ring)
            for (const double v : {p.x, p.y}) {
                // Rounded as the union puts points on its grid.
                const double scaled = std::ldexp(v, grid.exponent);
                if (!(std::abs(scaled) < reach))
                    return std::nullopt;
                const auto at = static_cast<std::int32_t>(std::llround(scaled));
                if (!rounded && std::ldexp(double(at), -grid.exponent) != v)
                    return std::nullopt;
                on_grid.push_back(at);
            }
    // Within the reach, a step between two points fits in 32 bits.
    const auto number = [](std::int32_t from, std::int32_t to) {
        const std::int64_t d = std::int64_t(to) - std::int64_t(from);
        return std::uint32_t(d < 0 ? -2 * d - 1 : 2 * d);
    };
    const auto bytes = [](std::uint32_t v) { return std::size_t(1) + (v >= 1u << 7) + (v >= 1u << 14) + (v >= 1u << 21) + (v >= 1u << 28); };
    const auto each_number = [&](const auto& f) {
        std::size_t i = 0;
        for (const Polyline& ring : rings) {
            f(std::uint32_t(ring.size()));
            std::int32_t x = 0, y = 0;
            for (std::size_t k = 0; k < ring.size(); ++k, i += 2) {
                f(number(x, on_grid[i]));
                f(number(y, on_grid[i + 1]));
                x = on_grid[i], y = on_grid[i + 1];
            }
        }
    };
    std::size_t size = 0;
    each_number([&](std::uint32_t v) { size += bytes(v); });
    packed.data_.reserve(size);
    each_number([&](std::uint32_t v) {
        for (; v >= 0x80; v >>= 7)
            packed.data_.push_back(std::uint8_t(v | 0x80));
        packed.data_.push_back(std::uint8_t(v));
    });
    packed.rings_ = std::uint32_t(rings.size());
    packed.points_ = std::uint32_t(points);
    return packed;
}

std::vector<Polyline> PackedRings::unpack() const
{
    std::vector<Polyline> rings;
    rings.reserve(rings_);
    for (std::size_t at = 0; at < end();) {
        Polyline& ring = rings.emplace_back();
        ring.reserve(ring_points(at));
        at = each_point(at, [&](std::int32_t x, std::int32_t y) {
            ring.push_back({std::ldexp(double(x), -exponent_), std::ldexp(double(y), -exponent_)});
        });
    }
    return rings;
}

Result<std::optional<std::vector<Polyline>>> polygon_union_rings(std::vector<PackedRings> shapes, double extent,
                                                                 const StopProbe& stopped)
{
    const Grid grid = fit_grid(std::isfinite(extent) ? std::abs(extent) : 0.0);
    // Each ring of three points or more, in the shapes' order: where its points
    // start and which shape holds it, with its box on the grid.
    struct Ring {
        std::uint32_t shape, at;
    };
    std::vector<Ring> kept;
    std::vector<cl::IntRect> boxes;
    cl::IntRect box{std::numeric_limits<cl::cInt>::max(), std::numeric_limits<cl::cInt>::max(),
                    std::numeric_limits<cl::cInt>::min(), std::numeric_limits<cl::cInt>::min()};
    std::size_t points = 0;
    std::vector<std::atomic<std::uint32_t>> rings_left(shapes.size());
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        if (shapes[s].exponent() != grid.exponent && !shapes[s].empty()) {
            // Packed for another extent: the rings as they are, on this one.
            std::vector<Polyline> all;
            for (const PackedRings& shape : shapes)
                for (Polyline& ring : shape.unpack())
                    all.push_back(std::move(ring));
            shapes = {};
            return polygon_union_rings(std::move(all), extent, stopped);
        }
        const PackedRings& shape = shapes[s];
        for (std::size_t at = 0, next = 0; at < shape.end(); at = next) {
            const std::size_t n = shape.ring_points(at);
            cl::IntRect b{std::numeric_limits<cl::cInt>::max(), std::numeric_limits<cl::cInt>::max(),
                          std::numeric_limits<cl::cInt>::min(), std::numeric_limits<cl::cInt>::min()};
            next = shape.each_point(at, [&](cl::cInt x, cl::cInt y) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            });
            if (n < 3)
                continue;
            boxes.push_back(b);
            box.left = std::min(box.left, b.left), box.right = std::max(box.right, b.right);
            box.top = std::min(box.top, b.top), box.bottom = std::max(box.bottom, b.bottom);
            kept.push_back({std::uint32_t(s), std::uint32_t(at)});
            rings_left[s].fetch_add(1, std::memory_order_relaxed);
            points += n;
        }
    }
    const auto path_of = [&](std::size_t k) {
        const PackedRings& shape = shapes[kept[k].shape];
        cl::Path path;
        path.reserve(shape.ring_points(kept[k].at));
        shape.each_point(kept[k].at, [&](cl::cInt x, cl::cInt y) { path.emplace_back(x, y); });
        return path;
    };
    // A shape goes once its last ring is taken by its last tile: the set shrinks
    // as the tiles are done.
    const auto done_with = [&](std::size_t k) {
        if (--rings_left[kept[k].shape] == 0)
            shapes[kept[k].shape] = PackedRings{};
    };
    return unite_in_tiles(grid, boxes, box, points, path_of, [&] { shapes = {}; }, done_with, stopped);
}

Result<PolygonSet> polygon_union_on_grid(const std::vector<Polyline>& subject, FillRule rule, double extent)
{
    return run_boolean(cl::ctUnion, subject, nullptr, rule, extent);
}

Result<PolygonSet> polygon_difference(const std::vector<Polyline>& subject,
                                      const std::vector<Polyline>& clip, FillRule rule)
{
    return run_boolean(cl::ctDifference, subject, &clip, rule);
}

Result<PolygonSet> polygon_intersection(const std::vector<Polyline>& subject,
                                        const std::vector<Polyline>& clip, FillRule rule)
{
    return run_boolean(cl::ctIntersection, subject, &clip, rule);
}

Result<PolygonSet> offset_rings(const std::vector<Polyline>& rings, double delta, OffsetJoin join)
{
    if (!std::isfinite(delta) || !all_finite(rings))
        return fail(kNotFinite);
    if (join.kind == OffsetJoin::Kind::Round && !(join.arc_tolerance > 0.0))
        return fail("the rounding tolerance of an offset must be greater than zero");
    // The engine offsets consistently oriented rings only; a nonzero union first
    // gives it exactly that.
    const PolygonSet area = TRY(polygon_union(rings, FillRule::NonZero));
    if (area.empty() || delta == 0.0)
        return area;

    const std::vector<Polyline> clean = rings_of(area);
    const double reach = std::abs(delta) * std::max(2.0, join.kind == OffsetJoin::Kind::Miter ? join.miter_limit : 2.0);
    const Grid grid = fit_grid(largest_coordinate(clean) + reach);
    try {
        cl::ClipperOffset offset;
        cl::JoinType type = cl::jtRound;
        if (join.kind == OffsetJoin::Kind::Miter) {
            type = cl::jtMiter;
            offset.MiterLimit = join.miter_limit;
        } else if (join.kind == OffsetJoin::Kind::Square) {
            type = cl::jtSquare;
        } else {
            offset.ArcTolerance = std::ldexp(join.arc_tolerance, grid.exponent);
        }
        offset.AddPaths(to_paths(clean, grid), type, cl::etClosedPolygon);
        cl::PolyTree tree;
        offset.Execute(tree, std::ldexp(delta, grid.exponent));
        return from_tree(tree, grid);
    } catch (const std::exception& e) {
        return fail(std::string("the offset could not be computed: ") + e.what());
    } catch (...) {
        return fail("the offset could not be computed");
    }
}

Result<PolygonSet> stroke_area(const std::vector<Polyline>& lines, const std::vector<bool>& closed, double width,
                               double arc_tolerance)
{
    StrokeStyle style;
    style.arc_tolerance = arc_tolerance;
    if (!(arc_tolerance > 0.0) && std::isfinite(width) && all_finite(lines))
        return PolygonSet{};
    return stroke_area(lines, closed, width, style);
}

namespace {

// About this many segments go to one run of the offset engine. Its union sweeps
// every edge of the run's raw contours at once, and a long line that crosses
// itself brings crossings by the thousand to every sweep line: in pieces, each
// run stays small, and the pieces are united tile by tile.
constexpr std::size_t kStrokePieceSegments = 256;

// What every piece of one stroke shares.
struct StrokeSetup {
    Grid grid;
    cl::JoinType join = cl::jtRound;
    cl::EndType ends = cl::etOpenRound;
    double miter_limit = 2.0;
    double half_width = 0; // on the grid
    StrokeStyle style;
};

// One path of a piece and how the engine ends it.
struct StrokeItem {
    cl::Path path;
    cl::JoinType join;
    cl::EndType ends;
};

// A piece of the stroke: engine paths, and cap areas added as they are.
struct StrokePiece {
    std::vector<StrokeItem> items;
    cl::Paths caps;
    std::size_t segments = 0;
};

Result<StrokeSetup> stroke_setup(const std::vector<Polyline>& lines, double width, const StrokeStyle& style,
                                 double extent)
{
    if (!std::isfinite(width) || !all_finite(lines) || std::isnan(style.miter_limit))
        return fail(kNotFinite);
    if (!(style.arc_tolerance > 0.0))
        return fail("the rounding tolerance of a line's area must be greater than zero");
    StrokeSetup s;
    s.style = style;
    const bool miter = style.join == StrokeStyle::Join::Miter;
    // The engine keeps miters up to twice the distance at the least.
    s.miter_limit = miter ? std::clamp(style.miter_limit, 2.0, 1e6) : 2.0;
    const double reach = width / 2 * std::max(s.miter_limit, style.cap == StrokeStyle::Cap::Square ? 1.5 : 1.0);
    const double largest = largest_coordinate(lines) + reach;
    s.grid = fit_grid(std::isfinite(extent) ? std::max(largest, std::abs(extent)) : largest);
    s.join = style.join == StrokeStyle::Join::Round ? cl::jtRound : miter ? cl::jtMiter : cl::jtSquare;
    s.ends = style.cap == StrokeStyle::Cap::Round    ? cl::etOpenRound
             : style.cap == StrokeStyle::Cap::Square ? cl::etOpenSquare
                                                     : cl::etOpenButt;
    s.half_width = std::ldexp(width / 2, s.grid.exponent);
    return s;
}

// The line on the grid, without repeated points; a closed line without the
// point that repeats its start.
cl::Path grid_line(const Polyline& line, bool ring, const Grid& grid)
{
    cl::Path path;
    path.reserve(line.size());
    for (const Point& p : line) {
        const cl::IntPoint q(grid.to_int(p.x), grid.to_int(p.y));
        if (path.empty() || !(path.back() == q))
            path.push_back(q);
    }
    if (path.size() > 1 && path.front() == path.back() && ring)
        path.pop_back(); // the closing segment is the ring's own
    return path;
}

// The area a line's end adds past its last point `end`, coming from `from`: a
// half disc for round ends, a half square for square ones (butt ends add none).
cl::Path end_cap(const cl::IntPoint& from, const cl::IntPoint& end, const StrokeSetup& s)
{
    const double ux0 = double(end.X) - double(from.X), uy0 = double(end.Y) - double(from.Y);
    const double length = std::hypot(ux0, uy0);
    const double ux = ux0 / length, uy = uy0 / length; // outward along the line
    const double nx = -uy, ny = ux;
    const double r = s.half_width;
    const auto at = [&](double along, double across) {
        return cl::IntPoint(end.X + cl::cInt(std::llround(ux * along + nx * across)),
                            end.Y + cl::cInt(std::llround(uy * along + ny * across)));
    };
    cl::Path cap;
    if (s.style.cap == StrokeStyle::Cap::Square) {
        cap = {at(0, r), at(r, r), at(r, -r), at(0, -r)};
    } else {
        // Steps as the engine takes them for its own arcs at this tolerance.
        const double tolerance = std::min(std::ldexp(s.style.arc_tolerance, s.grid.exponent), r / 4);
        // A chord of this angle lies within the tolerance of its arc.
        const double step = 2 * std::acos(std::clamp(1 - tolerance / r, -1.0, 1.0));
        const int steps = std::clamp(int(std::ceil(std::numbers::pi / std::max(step, 1e-9))), 2, 1 << 16);
        for (int i = 0; i <= steps; ++i) {
            const double a = std::numbers::pi / 2 - std::numbers::pi * i / steps; // from the left side round to the right
            cap.push_back(at(r * std::cos(a), r * std::sin(a)));
        }
    }
    // Outer rings of the engine's results are counter-clockwise in its sense.
    if (!cl::Orientation(cap))
        cl::ReversePath(cap);
    return cap;
}

// The pieces of the stroke: short lines gathered into runs of about
// kStrokePieceSegments segments, long ones cut into such runs. Two runs of one
// line share a segment, so the joint between them is in the second run whole;
// their cut ends are butt ends, which the shared segment covers, and the line's
// own ends are added as cap areas.
std::vector<StrokePiece> stroke_pieces(const std::vector<Polyline>& lines, const std::vector<bool>& closed,
                                       const StrokeSetup& s)
{
    std::vector<StrokePiece> pieces(1);
    const auto room_for = [&](std::size_t segments) {
        if (pieces.back().segments > 0 && pieces.back().segments + segments > kStrokePieceSegments)
            pieces.emplace_back();
        pieces.back().segments += segments;
        return &pieces.back();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool ring = i < closed.size() && closed[i];
        cl::Path path = grid_line(lines[i], ring, s.grid);
        if (path.empty())
            continue;
        if (path.size() == 1) {
            // The engine draws a lone point as a disc for round joins and a square otherwise.
            if (s.style.cap == StrokeStyle::Cap::Round)
                room_for(1)->items.push_back({std::move(path), cl::jtRound, cl::etOpenRound});
            else if (s.style.cap == StrokeStyle::Cap::Square)
                room_for(1)->items.push_back({std::move(path), cl::jtSquare, cl::etOpenSquare});
            continue;
        }
        if (ring && path.size() == 2) {
            // Doubling back turns by half a circle: a round join, or a miter past any limit.
            room_for(2)->items.push_back(
                {std::move(path), s.join, s.style.join == StrokeStyle::Join::Round ? cl::etOpenRound : cl::etOpenButt});
            continue;
        }
        const std::size_t segments = ring ? path.size() : path.size() - 1;
        if (segments <= kStrokePieceSegments) {
            room_for(segments)->items.push_back({std::move(path), s.join, ring ? cl::etClosedLine : s.ends});
            continue;
        }
        // A closed line runs on past its start by one segment, so that the joint
        // at the start lies inside a run.
        if (ring) {
            path.push_back(path[0]);
            path.push_back(path[1]);
        }
        for (std::size_t first = 0; first + 1 < path.size(); first += kStrokePieceSegments) {
            const std::size_t from = first == 0 ? 0 : first - 1;
            const std::size_t to = std::min(path.size() - 1, first + kStrokePieceSegments);
            StrokePiece& piece = *room_for(kStrokePieceSegments + 1);
            piece.items.push_back({cl::Path(path.begin() + std::ptrdiff_t(from), path.begin() + std::ptrdiff_t(to) + 1),
                                   s.join, cl::etOpenButt});
        }
        if (!ring && s.style.cap != StrokeStyle::Cap::Butt) {
            StrokePiece& piece = *room_for(2);
            piece.caps.push_back(end_cap(path[1], path[0], s));
            piece.caps.push_back(end_cap(path[path.size() - 2], path.back(), s));
        }
    }
    if (pieces.back().items.empty() && pieces.back().caps.empty())
        pieces.pop_back();
    return pieces;
}

// The engine's paths of a piece offset into `tree` (its cap areas aside).
void offset_items(const StrokePiece& piece, const StrokeSetup& s, cl::PolyTree& tree)
{
    cl::ClipperOffset offset;
    offset.ArcTolerance = std::ldexp(s.style.arc_tolerance, s.grid.exponent);
    offset.MiterLimit = s.miter_limit;
    for (const StrokeItem& item : piece.items)
        offset.AddPath(item.path, item.join, item.ends);
    offset.Execute(tree, s.half_width);
}

// One piece through the engine: its area as paths on the grid (outer rings
// counter-clockwise in the engine's sense, holes the other way).
cl::Paths offset_piece(const StrokePiece& piece, const StrokeSetup& s)
{
    cl::PolyTree tree;
    offset_items(piece, s, tree);
    cl::Paths out;
    for (const cl::PolyNode* node = tree.GetFirst(); node; node = node->GetNext())
        out.push_back(node->Contour);
    for (const cl::Path& cap : piece.caps)
        out.push_back(cap);
    return out;
}

// The pieces through the engine on the workers, then united tile by tile: the
// area's rings alone (outer rings positive, holes negative), on the grid that
// the setup fitted; empty once `stopped` said yes.
Result<std::optional<std::vector<Polyline>>> united_pieces(const std::vector<StrokePiece>& pieces,
                                                           const StrokeSetup& s, const StopProbe& stopped)
{
    using Rings = std::optional<std::vector<Polyline>>;
    std::vector<cl::Paths> areas(pieces.size());
    std::atomic<bool> halted{false};
    std::optional<std::string> failure;
    std::mutex failure_lock;
    std::size_t segments = 0;
    for (const StrokePiece& piece : pieces)
        segments += piece.segments;
    parallel_for(pieces.size(), segments * 8, [&](std::size_t i) {
        if (halted.load(std::memory_order_relaxed) || (stopped && stopped())) {
            halted = true;
            return;
        }
        try {
            areas[i] = offset_piece(pieces[i], s);
        } catch (const std::exception& e) {
            const std::lock_guard lock(failure_lock);
            failure = e.what();
        }
    });
    if (halted)
        return Rings{};
    if (failure)
        return fail("the line's area could not be computed: " + *failure);
    std::vector<Polyline> rings;
    for (const cl::Paths& area : areas)
        for (const cl::Path& path : area)
            if (path.size() >= 3)
                rings.push_back(to_ring(path, s.grid));
    areas = {};
    if (pieces.size() <= 1)
        return Rings{std::move(rings)};
    return polygon_union_rings(std::move(rings), grid_extent(s.grid), stopped);
}

} // namespace

Result<PolygonSet> stroke_area(const std::vector<Polyline>& lines, const std::vector<bool>& closed, double width,
                               const StrokeStyle& style)
{
    if (std::isfinite(width) && !(width > 0.0) && all_finite(lines) && !std::isnan(style.miter_limit))
        return PolygonSet{};
    const StrokeSetup s = TRY(stroke_setup(lines, width, style, 0.0));
    try {
        const std::vector<StrokePiece> pieces = stroke_pieces(lines, closed, s);
        if (pieces.size() > 1) {
            auto rings = TRY(united_pieces(pieces, s, StopProbe{}));
            return polygon_union_on_grid(*rings, FillRule::NonZero, grid_extent(s.grid));
        }
        // One run of the engine: its tree is the area, holes grouped already.
        cl::PolyTree tree;
        if (!pieces.empty())
            offset_items(pieces[0], s, tree);
        return from_tree(tree, s.grid);
    } catch (const std::exception& e) {
        return fail(std::string("the line's area could not be computed: ") + e.what());
    } catch (...) {
        return fail("the line's area could not be computed");
    }
}

Result<std::optional<std::vector<Polyline>>> stroke_rings(const std::vector<Polyline>& lines,
                                                          const std::vector<bool>& closed, double width,
                                                          const StrokeStyle& style, double extent,
                                                          const StopProbe& stopped)
{
    using Rings = std::optional<std::vector<Polyline>>;
    if (std::isfinite(width) && !(width > 0.0) && all_finite(lines) && !std::isnan(style.miter_limit))
        return Rings{std::vector<Polyline>{}};
    const StrokeSetup s = TRY(stroke_setup(lines, width, style, extent));
    try {
        return united_pieces(stroke_pieces(lines, closed, s), s, stopped);
    } catch (const std::exception& e) {
        return fail(std::string("the line's area could not be computed: ") + e.what());
    } catch (...) {
        return fail("the line's area could not be computed");
    }
}

std::vector<Polyline> rings_of(const PolygonSet& polygons)
{
    std::vector<Polyline> rings;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon)
            rings.push_back(ring);
    return rings;
}

namespace {

void add_points(PointBounds& b, const Polygon& polygon)
{
    for (const Polyline& ring : polygon)
        for (const Point& p : ring)
            b.add(p);
}

} // namespace

PointBounds bounds_of(const Polygon& polygon)
{
    PointBounds b;
    add_points(b, polygon);
    return b;
}

PointBounds bounds_of(const PolygonSet& polygons)
{
    PointBounds b;
    for (const Polygon& polygon : polygons)
        add_points(b, polygon);
    return b;
}

double signed_ring_area(const Polyline& ring)
{
    const std::size_t n = ring.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % n];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum / 2.0;
}

double signed_area(const PolygonSet& polygons)
{
    double area = 0;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon)
            area += signed_ring_area(ring);
    return area;
}

std::vector<Point> convex_hull(std::vector<Point> points)
{
    if (points.size() < 2)
        return points;
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        const auto cx = std::strong_order(a.x, b.x);
        if (cx != 0)
            return cx < 0;
        return std::strong_order(a.y, b.y) < 0;
    });
    std::vector<Point> unique;
    for (const Point& p : points)
        if (unique.empty() || !(p.x == unique.back().x && p.y == unique.back().y))
            unique.push_back(p);
    if (unique.size() <= 2)
        return unique;
    const auto turn = [](const std::vector<Point>& chain, const Point& b) {
        const Point q = chain[chain.size() - 1];
        const Point r = chain[chain.size() - 2];
        return (q.x - r.x) * (b.y - r.y) - (q.y - r.y) * (b.x - r.x);
    };
    std::vector<Point> hull;
    for (const Point& b : unique) {
        while (hull.size() >= 2 && turn(hull, b) <= 0.0)
            hull.pop_back();
        hull.push_back(b);
    }
    hull.pop_back();
    const std::size_t lower = hull.size();
    for (std::size_t i = unique.size(); i-- > 0;) {
        const Point& b = unique[i];
        while (hull.size() >= lower + 2 && turn(hull, b) <= 0.0)
            hull.pop_back();
        hull.push_back(b);
    }
    hull.pop_back();
    return hull;
}

} // namespace tracer
