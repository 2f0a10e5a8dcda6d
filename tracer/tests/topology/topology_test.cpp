// Region topology: exact results on small maps and structural invariants on
// random ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tracer/topology.h"

namespace tracer {
namespace {

// Checks how a label map is turned into boundary chains and region rings, first against results
// worked out by hand, then by rules that hold for every map, and last against a second, simpler
// walk written here. A map goes through follow to get chains and rings, and through assemble to
// get sides, neighbours and border counts. Random maps must pass relabel_components first, because
// the rules assume that each region is 4-connected and that the region count matches the labels.
// Points are grid corners with y growing downwards, and a region lies on the left when its ring is
// walked.
struct LabelMap {
    std::vector<std::uint32_t> labels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t regions = 0;
};

// Rows of letters, 'a' = region 0, 'b' = region 1, ...
LabelMap map_of(const std::vector<std::string>& rows)
{
    // Needs at least one row, and rows of equal length. The region count is the highest letter
    // plus one, so {"ab", "cd"} gives labels 0, 1, 2, 3 and four regions.
    LabelMap m;
    m.height = static_cast<std::uint32_t>(rows.size());
    m.width = static_cast<std::uint32_t>(rows.front().size());
    for (const std::string& row : rows)
        for (const char c : row) {
            m.labels.push_back(static_cast<std::uint32_t>(c - 'a'));
            m.regions = std::max(m.regions, static_cast<std::uint32_t>(c - 'a') + 1);
        }
    return m;
}

// Runs the walk without a thread count or a stop probe; this is the result the other variants are
// compared with.
TopologyResult follow(const LabelMap& m)
{
    return follow_boundaries(m.labels, m.width, m.height, m.regions);
}

TraceResult assemble(const LabelMap& m, const TopologyResult& topo)
{
    // Keeps the chains in their order, since rings refer to them by index. The fitted curves stay
    // empty and the colours at their defaults, because these tests look only at the topology.
    std::vector<FittedChain> fitted;
    for (const BoundaryChain& c : topo.chains)
        fitted.push_back({c, ScenePath{}});
    return assemble_trace_result(m.width, m.height, m.labels,
                                 std::vector<RgbColour>(m.regions), topo.region_rings, fitted);
}

std::vector<GridPoint> pts(std::initializer_list<std::pair<int, int>> xy)
{
    std::vector<GridPoint> out;
    for (const auto& [x, y] : xy)
        out.push_back({x, y});
    return out;
}

TEST(Topology, SinglePixelImage)
{
    const LabelMap m = map_of({"a"});
    const TopologyResult t = follow(m);
    // The image corners always end a chain, so even one pixel gives four. They are numbered in the
    // order in which a scan over the corners, row by row, meets them: top and left from 0,0, then
    // right, then bottom.
    ASSERT_EQ(t.chains.size(), 4u);
    EXPECT_EQ(t.chains[0].points, pts({{0, 0}, {1, 0}})); // top
    EXPECT_EQ(t.chains[1].points, pts({{0, 0}, {0, 1}})); // left
    EXPECT_EQ(t.chains[2].points, pts({{1, 0}, {1, 1}})); // right
    EXPECT_EQ(t.chains[3].points, pts({{0, 1}, {1, 1}})); // bottom
    for (const BoundaryChain& c : t.chains)
        EXPECT_FALSE(c.closed);
    ASSERT_EQ(t.region_rings.size(), 1u);
    ASSERT_TRUE(t.region_rings[0].outer);
    EXPECT_TRUE(t.region_rings[0].others.empty());
    const Ring& outer = *t.region_rings[0].outer;
    // An outer ring has a negative area: with the region on the left and y pointing down, the walk
    // runs anticlockwise on screen.
    EXPECT_EQ(outer.area, -1.0);
    // Top side walked westward first, then down the left, along the bottom, up the right.
    const std::vector<EdgeRef> expected{{0, false}, {1, true}, {3, true}, {2, false}};
    EXPECT_EQ(outer.refs, expected);

    const TraceResult r = assemble(m, t);
    EXPECT_EQ(r.border_edge_counts, std::vector<std::uint32_t>{4});
    EXPECT_TRUE(r.neighbours[0].empty());
}

TEST(Topology, OneColourImageHasFourFrameChains)
{
    const LabelMap m = map_of({"aaaaa", "aaaaa", "aaaaa"});
    const TopologyResult t = follow(m);
    ASSERT_EQ(t.chains.size(), 4u);
    std::size_t unit_edges = 0;
    for (const BoundaryChain& c : t.chains) {
        EXPECT_FALSE(c.closed);
        // A chain of n points has n - 1 unit edges. The four chains together must give the frame
        // of a 5 x 3 image, 2 * (5 + 3) = 16.
        unit_edges += c.points.size() - 1;
    }
    EXPECT_EQ(unit_edges, 16u);
    ASSERT_TRUE(t.region_rings[0].outer);
    EXPECT_EQ(t.region_rings[0].outer->area, -15.0);
    EXPECT_EQ(t.region_rings[0].outer->refs.size(), 4u);
    const TraceResult r = assemble(m, t);
    EXPECT_EQ(r.border_edge_counts[0], 2u * (5 + 3));
    EXPECT_TRUE(r.neighbours[0].empty());
}

TEST(Topology, IslandIsOneClosedChainSharedByBothRegions)
{
    const LabelMap m = map_of({"aaa", "aba", "aaa"});
    const TopologyResult t = follow(m);
    ASSERT_EQ(t.chains.size(), 5u); // four frame chains, then the loop
    const BoundaryChain& loop = t.chains[4];
    EXPECT_TRUE(loop.closed);
    // The loop has no junction to start from, so it starts at its first corner in row order, heads
    // east and repeats that corner at the end.
    EXPECT_EQ(loop.points, pts({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}));

    const RegionRings& a = t.region_rings[0];
    ASSERT_TRUE(a.outer);
    EXPECT_EQ(a.outer->area, -9.0);
    ASSERT_EQ(a.others.size(), 1u);
    // A hole has a positive area. Together with the outer ring it gives -9 + 1 = -8, minus the
    // number of a's pixels.
    EXPECT_EQ(a.others[0].area, 1.0);
    EXPECT_EQ(a.others[0].refs, (std::vector<EdgeRef>{{4, true}}));
    const RegionRings& b = t.region_rings[1];
    ASSERT_TRUE(b.outer);
    EXPECT_EQ(b.outer->area, -1.0);
    // The same chain as in a's hole but walked backwards, which puts b on the left and makes its
    // area negative.
    EXPECT_EQ(b.outer->refs, (std::vector<EdgeRef>{{4, false}}));
    EXPECT_TRUE(b.others.empty());

    const TraceResult r = assemble(m, t);
    EXPECT_EQ(r.edges[4].left, 0);
    EXPECT_EQ(r.edges[4].right, 1);
    EXPECT_TRUE(r.edges[4].closed);
    EXPECT_EQ(r.neighbours[0], std::vector<std::uint32_t>{1});
    EXPECT_EQ(r.neighbours[1], std::vector<std::uint32_t>{0});
    // All 12 frame sides belong to a; the island touches none.
    EXPECT_EQ(r.border_edge_counts, (std::vector<std::uint32_t>{12, 0}));
}

TEST(Topology, CheckerboardCentreIsAFourWayNode)
{
    const LabelMap m = map_of({"ab", "cd"}); // two colours, four 4-connected regions
    const TopologyResult t = follow(m);
    std::vector<IncidentEdge> centre;
    // Corner 1,1 is the middle of the image, where the four pixels meet and each pair of side
    // neighbours differs.
    incident_edges(m.labels, 2, 2, 1, 1, centre);
    EXPECT_EQ(centre.size(), 4u);
    for (std::uint32_t region = 0; region < 4; ++region) {
        const RegionRings& rr = t.region_rings[region];
        ASSERT_TRUE(rr.outer) << region;
        EXPECT_EQ(rr.outer->area, -1.0) << region;
        EXPECT_TRUE(rr.others.empty()) << region;
    }
    const TraceResult r = assemble(m, t);
    // Diagonal pixels share only a vertex, never a chain.
    EXPECT_EQ(r.neighbours[0], (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(r.neighbours[3], (std::vector<std::uint32_t>{1, 2}));
}

TEST(Topology, NeighboursListedOnceAcrossSeveralChains)
{
    // b touches a along two separate chains (split by c), and the frame.
    const LabelMap m = map_of({"aaaa", "bcba", "bbba"});
    const TraceResult r = assemble(m, follow(m));
    for (std::uint32_t region = 0; region < m.regions; ++region) {
        const auto& n = r.neighbours[region];
        // Sorting a copy brings repeated entries together, so adjacent_find sees them whatever
        // order the list came in.
        std::vector<std::uint32_t> sorted = n;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << region;
        EXPECT_EQ(std::count(n.begin(), n.end(), region), 0) << region;
    }
    EXPECT_EQ(r.neighbours[1], (std::vector<std::uint32_t>{0, 2}));
    // Pixel sides on the frame: a has 4 top + 3 right + 1 left; b 2 left + 3 bottom; a's
    // bottom-right pixel 1.
    EXPECT_EQ(r.border_edge_counts, (std::vector<std::uint32_t>{9, 5, 0}));
}

TEST(Topology, IncidentEdgesAndStepsFollowTheGridNumbering)
{
    const LabelMap m = map_of({"ab", "cc"});
    // H = 2 * 3 = 6 horizontal edges; vertical edge (x, y) is 6 + y * 3 + x.
    std::vector<IncidentEdge> out{{99, {9, 9}}};
    // The list comes in with a made-up entry, which must be gone afterwards: the call replaces the
    // contents and does not append.
    incident_edges(m.labels, 2, 2, 1, 1, out);
    // Ordered by edge number, each with its far end. Left and right of the corner are 2 and 3, and
    // upwards is 6 + 0 * 3 + 1 = 7. Downwards would be 10, but that edge has c on both sides and
    // is no boundary.
    EXPECT_EQ(out, (std::vector<IncidentEdge>{{2, {0, 1}}, {3, {2, 1}}, {7, {1, 0}}}));
    incident_edges(m.labels, 2, 2, 2, 0, out); // image corner: west along the frame, south down it
    EXPECT_EQ(out, (std::vector<IncidentEdge>{{1, {1, 0}}, {8, {2, 1}}}));

    // A start corner and a direction, 0 east, 1 south, 2 west, 3 north, with the step expected
    // from there, or none when it would leave the grid.
    struct Case {
        int x, y, d;
        std::optional<EdgeStep> step;
    };
    // A step holds the edge, the region on its left, the one on its right, and a bit for the side
    // walked: 1 going east or south, 2 going west or north. Walking the same edge the other way
    // swaps the regions and changes the bit. Outside the image counts as -1.
    const Case cases[] = {
        {1, 1, 0, EdgeStep{3, 1, 2, 1}},   // east under b: b left, c right
        {2, 1, 2, EdgeStep{3, 2, 1, 2}},   // the same edge walked west
        {1, 0, 1, EdgeStep{7, 1, 0, 1}},   // south between a and b
        {1, 1, 3, EdgeStep{7, 0, 1, 2}},   // north between a and b
        {0, 0, 3, std::nullopt},           // leaves the grid
        {2, 0, 0, std::nullopt},
        {0, 2, 2, std::nullopt},
        {0, 0, 0, EdgeStep{0, -1, 0, 1}},  // frame: outside on the left
    };
    for (const Case& c : cases)
        EXPECT_EQ(edge_step(m.labels, 2, 2, c.x, c.y, c.d), c.step) << c.x << "," << c.y << " d" << c.d;
}

// ---- invariants on random label maps ----

// Relabels 4-connected components so every region is 4-connected, as
// segmentation guarantees.
std::uint32_t relabel_components(std::vector<std::uint32_t>& labels, std::uint32_t w, std::uint32_t h)
{
    // UINT32_MAX marks a pixel without a new label. The old labels stay untouched until the end,
    // because the fill still compares them.
    std::vector<std::uint32_t> out(labels.size(), UINT32_MAX);
    std::uint32_t next = 0;
    std::vector<std::size_t> stack;
    for (std::size_t seed = 0; seed < labels.size(); ++seed) {
        if (out[seed] != UINT32_MAX)
            continue;
        out[seed] = next;
        // A stack of its own instead of recursion, so a large region cannot exhaust the call
        // stack.
        stack.assign(1, seed);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t x = i % w, y = i / w;
            const auto visit = [&](std::size_t j) {
                if (out[j] == UINT32_MAX && labels[j] == labels[i]) {
                    // Labelled when pushed, not when popped, so that no pixel enters the stack
                    // twice.
                    out[j] = next;
                    stack.push_back(j);
                }
            };
            // The column checks matter as much as the row checks: at x = 0, i - 1 would be the
            // last pixel of the row above.
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (y > 0) visit(i - w);
            if (y + 1 < h) visit(i + w);
        }
        // Numbers run without gaps in the order of each region's first pixel: a row 0 1 0 becomes
        // 0 1 2, and 3 is returned.
        ++next;
    }
    labels = std::move(out);
    return next;
}

std::uint32_t unit_edge_index(GridPoint a, GridPoint b, std::uint32_t w, std::uint32_t h)
{
    // Horizontal edges come first, w in each of h + 1 rows, then the vertical ones, w + 1 in each
    // row. The points must be one unit apart, in either order: in a 2 x 2 image, 1,1 to 1,0 is 6 +
    // 0 * 3 + 1 = 7.
    const std::uint32_t horizontal = w * (h + 1);
    if (a.y == b.y)
        return static_cast<std::uint32_t>(std::min(a.x, b.x)) + static_cast<std::uint32_t>(a.y) * w;
    return horizontal + static_cast<std::uint32_t>(std::min(a.y, b.y)) * (w + 1) +
           static_cast<std::uint32_t>(a.x);
}

// How many rings a 4-connected region must have: one per 8-connected piece of
// everything else, the outside of the image counting as part of one piece.
std::size_t expected_ring_count(const LabelMap& m, std::uint32_t region)
{
    // The added border joins everything outside the image into one piece, which stands for the
    // outer ring; each further piece is a hole. For the 3 x 3 island map this gives 2 for a and 1
    // for b.
    const std::int64_t w = m.width + 2, h = m.height + 2; // padded by one outside pixel
    const auto other = [&](std::int64_t x, std::int64_t y) {
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
            return true;
        return m.labels[static_cast<std::size_t>((y - 1) * m.width + (x - 1))] != region;
    };
    std::vector<char> seen(static_cast<std::size_t>(w * h), 0);
    std::size_t pieces = 0;
    std::vector<std::int64_t> stack;
    for (std::int64_t i = 0; i < w * h; ++i) {
        if (seen[static_cast<std::size_t>(i)] || !other(i % w, i / w))
            continue;
        ++pieces;
        seen[static_cast<std::size_t>(i)] = 1;
        stack.assign(1, i);
        while (!stack.empty()) {
            const std::int64_t j = stack.back();
            stack.pop_back();
            // Diagonal steps count here, though the region itself is 4-connected: two foreign
            // pixels that touch at a corner separate the region's pixels there and so lie in the
            // same hole.
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t x = j % w + dx, y = j / w + dy;
                    // Tested on the column and row before they are joined into one index, where a
                    // step past the row's end would land in the next row.
                    if (x < 0 || y < 0 || x >= w || y >= h)
                        continue;
                    const std::int64_t k = y * w + x;
                    if (!seen[static_cast<std::size_t>(k)] && other(x, y)) {
                        seen[static_cast<std::size_t>(k)] = 1;
                        stack.push_back(k);
                    }
                }
        }
    }
    return pieces;
}

void check_invariants(const LabelMap& m, const std::string& where)
{
    // The failed assertions below return from this function only, so a caller that loops has to
    // ask for a fatal failure itself.
    SCOPED_TRACE(where);
    const TopologyResult t = follow(m);
    const TraceResult r = assemble(m, t);
    const std::uint32_t w = m.width, h = m.height;
    const std::uint64_t edges = std::uint64_t{w} * (h + 1) + std::uint64_t{h} * (w + 1);

    // Every boundary edge in exactly one chain, and nothing else in any chain.
    std::vector<int> owner(edges, 0);
    for (std::size_t c = 0; c < t.chains.size(); ++c) {
        const BoundaryChain& chain = t.chains[c];
        ASSERT_GE(chain.points.size(), 2u);
        if (chain.closed) {
            ASSERT_EQ(chain.points.front(), chain.points.back());
        }
        for (std::size_t i = 0; i + 1 < chain.points.size(); ++i) {
            const GridPoint a = chain.points[i], b = chain.points[i + 1];
            // One unit per step is also what unit_edge_index needs to give a valid number for the
            // next line.
            ASSERT_EQ(std::abs(a.x - b.x) + std::abs(a.y - b.y), 1);
            ++owner[unit_edge_index(a, b, w, h)];
            // One pair of regions along the whole chain.
            int d = b.x > a.x ? 0 : b.y > a.y ? 1 : b.x < a.x ? 2 : 3;
            // Looks the edge up again in the labels, in the chain's own direction, and compares
            // both sides with what the assembled result says for the whole chain.
            const auto s = edge_step(m.labels, w, h, a.x, a.y, d);
            ASSERT_TRUE(s);
            ASSERT_EQ(s->left, r.edges[c].left);
            ASSERT_EQ(s->right, r.edges[c].right);
        }
        // With equal sides the edge would lie inside a region. Together with the check above, this
        // keeps edges that are no boundary out of the chains.
        ASSERT_NE(r.edges[c].left, r.edges[c].right);
    }
    std::vector<IncidentEdge> inc;
    for (std::uint32_t y = 0; y <= h; ++y)
        for (std::uint32_t x = 0; x <= w; ++x) {
            incident_edges(m.labels, w, h, static_cast<int>(x), static_cast<int>(y), inc);
            // Going over every corner reaches each boundary edge from both ends. A count of 0 is
            // an edge the walk missed, 2 an edge put into chains twice.
            for (const IncidentEdge& e : inc)
                ASSERT_EQ(owner[e.edge], 1) << "edge " << e.edge;
        }
    std::size_t boundary_total = 0;
    for (const int o : owner)
        boundary_total += static_cast<std::size_t>(o);

    // Rings close, reference chains in the right sense, and cover every side once.
    std::vector<std::int64_t> pixel_count(m.regions, 0);
    for (const std::uint32_t id : m.labels)
        ++pixel_count[id];
    std::size_t walked_sides = 0;
    for (std::uint32_t region = 0; region < m.regions; ++region) {
        const RegionRings& rr = t.region_rings[region];
        ASSERT_TRUE(rr.outer) << "region " << region;
        ASSERT_LT(rr.outer->area, 0.0);
        double area = rr.outer->area;
        std::vector<const Ring*> rings{&*rr.outer};
        for (const Ring& hole : rr.others) {
            ASSERT_GT(hole.area, 0.0) << "region " << region << " has a second outer ring";
            area += hole.area;
            rings.push_back(&hole);
        }
        // Outer area and holes must add up to minus the region's pixel count, which catches a
        // missing or doubled hole even if every ring looks right by itself.
        ASSERT_EQ(area, -static_cast<double>(pixel_count[region]));
        // Rings follow 4-connected pixel sets: a corner contact never merges two rings.
        ASSERT_EQ(rings.size(), expected_ring_count(m, region)) << "region " << region;
        for (const Ring* ring : rings) {
            ASSERT_FALSE(ring->refs.empty());
            std::optional<GridPoint> first, at;
            for (const EdgeRef& ref : ring->refs) {
                const BoundaryEdge& e = r.edges[ref.edge];
                // A reference runs forward exactly when the region is on the chain's left. The
                // next check then confirms that the side used belongs to this region.
                ASSERT_EQ(ref.forward, e.left == static_cast<std::int32_t>(region));
                ASSERT_EQ(ref.forward ? e.left : e.right, static_cast<std::int32_t>(region));
                const GridPoint from = ref.forward ? e.points.front() : e.points.back();
                const GridPoint to = ref.forward ? e.points.back() : e.points.front();
                // Each chain must begin where the last one ended; the first has nothing to compare
                // with, and its start is kept for the closing check.
                if (at) {
                    ASSERT_EQ(from, *at);
                } else {
                    first = from;
                }
                at = to;
                walked_sides += e.points.size() - 1;
            }
            ASSERT_EQ(*at, *first);
        }
    }
    // Each inner boundary edge is walked from both sides, a frame edge from one.
    std::size_t frame_edges = 2 * (std::size_t{w} + h);
    // For the island map: 12 frame edges and 4 of the loop make 16 in all, and 2 * 16 - 12 = 20
    // sides, which are a's 12 and 4 and b's 4.
    ASSERT_EQ(walked_sides, 2 * boundary_total - frame_edges);
}

TEST(TopologyProperty, RandomLabelMapsKeepEveryInvariant)
{
    // The standard fixes the sequence of mt19937, and the plain remainder avoids distributions
    // whose results differ between libraries, so a reported seed gives the same map everywhere.
    std::mt19937 rng(20261221);
    for (int seed = 0; seed < 400; ++seed) {
        LabelMap m;
        m.width = 1 + rng() % 14;
        m.height = 1 + rng() % 14;
        const std::uint32_t colours = 1 + rng() % 4;
        m.labels.resize(std::size_t{m.width} * m.height);
        for (auto& l : m.labels)
            l = rng() % colours;
        // The random colours are not regions yet: one colour may lie in several places, and each
        // must get its own number.
        m.regions = relabel_components(m.labels, m.width, m.height);
        check_invariants(m, "seed " + std::to_string(seed) + " " + std::to_string(m.width) + "x" +
                                std::to_string(m.height));
        if (HasFatalFailure())
            return;
    }
}

// ---- the plain three-pass walk, as a reference ----
// Scans every vertex and every edge and reads the labels at every step through
// the public incident_edges and edge_step; follow_boundaries must give exactly
// the same chains, in the same order, and the same rings.
TopologyResult reference_follow(const LabelMap& m)
{
    const std::int64_t w = m.width, h = m.height;
    const std::size_t edges = std::size_t(w) * std::size_t(h + 1) + std::size_t(h) * std::size_t(w + 1);
    // chain_of is -1 until an edge belongs to a chain; position then tells which step of that
    // chain the edge is, so its direction there can be looked up later.
    std::vector<std::int32_t> chain_of(edges, -1), position(edges, 0);
    std::vector<std::uint8_t> visited(edges, 0);
    std::vector<IncidentEdge> around, scratch;
    TopologyResult result;
    result.region_rings.resize(m.regions);
    const auto incident = [&](std::int64_t x, std::int64_t y, std::vector<IncidentEdge>& out) {
        incident_edges(m.labels, m.width, m.height, std::int32_t(x), std::int32_t(y), out);
    };
    // Image corners have just two edges, like any point inside a chain, so they need a test of
    // their own to count as chain ends.
    const auto corner = [&](std::int64_t x, std::int64_t y) { return (x == 0 || x == w) && (y == 0 || y == h); };
    const auto walk = [&](GridPoint start, IncidentEdge e, bool loop) {
        BoundaryChain c;
        c.closed = loop;
        c.points.push_back(start);
        const auto id = std::int32_t(result.chains.size());
        for (;;) {
            chain_of[e.edge] = id;
            position[e.edge] = std::int32_t(c.points.size() - 1);
            c.points.push_back(e.far);
            // A loop has no junction, so coming back to its start is what ends it. The start is
            // then in the list twice, first and last.
            if (loop && e.far == start)
                break;
            incident(e.far.x, e.far.y, scratch);
            if (scratch.size() != 2 || corner(e.far.x, e.far.y))
                break;
            // Two edges meet here and one was just walked, so the other leads on.
            e = scratch[0].edge != e.edge ? scratch[0] : scratch[1];
        }
        result.chains.push_back(std::move(c));
    };
    // The first pass takes the chains that start at junctions and image corners. What is left for
    // the second are closed loops; in a single pass, a corner in the middle of an open chain could
    // be taken for the start of a loop.
    for (int pass = 1; pass <= 2; ++pass)
        for (std::int64_t y = 0; y <= h; ++y)
            for (std::int64_t x = 0; x <= w; ++x) {
                incident(x, y, around);
                const GridPoint start{std::int32_t(x), std::int32_t(y)};
                // Each edge is looked up again right before its walk, since a chain may leave this
                // corner and come back by another of its edges.
                if (pass == 1 && (around.size() >= 3 || corner(x, y))) {
                    for (const IncidentEdge& e : around)
                        if (chain_of[e.edge] == -1)
                            walk(start, e, false);
                } else if (pass == 2 && around.size() == 2 && chain_of[around[0].edge] == -1) {
                    // Edge numbers put horizontal before vertical, so at the loop's first corner
                    // in row order the walk goes east, as in the island test.
                    walk(start, around[0], true);
                }
            }
    const std::int64_t horizontal = w * (h + 1);
    for (std::int64_t j = 0; j < std::int64_t(edges); ++j) {
        if (chain_of[std::size_t(j)] == -1)
            continue;
        const bool hz = j < horizontal;
        const std::int64_t x0 = hz ? j % w : (j - horizontal) % (w + 1);
        const std::int64_t y0 = hz ? j / w : (j - horizontal) / (w + 1);
        const int d0 = hz ? 0 : 1;
        // Each edge is tried from both ends, once per direction, as the ring kept on the left
        // differs: the region on one side or the one on the other.
        const std::int64_t starts[2][3] = {{x0, y0, d0}, {x0 + (hz ? 1 : 0), y0 + (hz ? 0 : 1), d0 + 2}};
        for (const auto& st : starts) {
            const auto step = [&](std::int64_t x, std::int64_t y, std::int64_t d) {
                return edge_step(m.labels, m.width, m.height, std::int32_t(x), std::int32_t(y), int(d));
            };
            const auto first = step(st[0], st[1], st[2]);
            // Skips the outside of the image, which has no rings, and a side that an earlier ring
            // already walked.
            if (!first || first->left == -1 || first->left == first->right ||
                (visited[first->edge] & first->side_bit) != 0)
                continue;
            const std::int32_t region = first->left;
            Ring ring;
            std::int64_t area = 0, px = st[0], py = st[1], d = st[2];
            do {
                const auto s = step(px, py, d);
                visited[s->edge] |= s->side_bit;
                const auto& cp = result.chains[std::size_t(chain_of[s->edge])].points;
                const GridPoint a = cp[std::size_t(position[s->edge])], b = cp[std::size_t(position[s->edge]) + 1];
                // Tells whether the chain runs west or north along this edge. The reference is
                // forward when the walk goes the same way: walking west, d = 2, along a chain
                // stored westwards gives false != true, so forward.
                const bool negative = a.x > b.x || (a.x == b.x && a.y > b.y);
                const EdgeRef ref{std::uint32_t(chain_of[s->edge]), (d < 2) != negative};
                // The ring lists chains, not edges, so further steps along the same chain add
                // nothing.
                if (ring.refs.empty() || !(ring.refs.back() == ref))
                    ring.refs.push_back(ref);
                const std::int64_t qx = px + kStepDx[d], qy = py + kStepDy[d];
                // Sums the cross products of successive corners, which come to twice the signed
                // area; whole numbers keep it exact until it is halved.
                area += px * qy - py * qx;
                // Left turn first, then straight on, then right. With the region on the left this
                // stays on the current pixel, so where two pixels of the region touch only at a
                // corner the walk does not cross to the other one.
                for (const std::int64_t nd : {(d + 3) % 4, d, (d + 1) % 4}) {
                    const auto t = step(qx, qy, nd);
                    if (t && t->left == region && t->right != region) {
                        d = nd;
                        break;
                    }
                }
                px = qx;
                // The direction has to match too, since a ring can pass its starting corner twice
                // where the region touches itself.
                py = qy;
            } while (px != st[0] || py != st[1] || d != st[2]);
            // A walk that began in the middle of a chain meets that chain again at the end; the
            // repeat is dropped. A ring of one chain keeps its single entry.
            if (ring.refs.size() >= 2 && ring.refs.back() == ring.refs.front())
                ring.refs.pop_back();
            ring.area = double(area) * 0.5;
            RegionRings& rings = result.region_rings[std::size_t(region)];
            // The first ring with a negative area is the outer one; the rest are kept in the order
            // of their lowest edge.
            if (ring.area < 0 && !rings.outer)
                rings.outer = std::move(ring);
            else
                rings.others.push_back(std::move(ring));
        }
    }
    return result;
}

// Widths around 64 put rows of edges across and along the word boundaries of
// the boundary-edge bit set; blobs give long chains and loops, noise many nodes.
TEST(TopologyProperty, SameAsThePlainWalkOnRandomMaps)
{
    std::mt19937 rng(7031);
    const std::uint32_t widths[] = {1, 2, 31, 63, 64, 65, 127, 129};
    for (int seed = 0; seed < 48; ++seed) {
        LabelMap m;
        // The width and the blob switch both follow the seed, so widths 1, 31, 64 and 127 get
        // blobs and 2, 63, 65 and 129 get noise, each with six different maps.
        m.width = widths[std::size_t(seed) % std::size(widths)];
        m.height = 1 + rng() % 40;
        const std::uint32_t colours = 1 + rng() % 5;
        const bool blobs = seed % 2 == 0;
        m.labels.resize(std::size_t{m.width} * m.height);
        // Blobs: a coarse random grid scaled up, so regions are large and
        // boundaries run far between junctions.
        const std::uint32_t cell = blobs ? 2 + rng() % 9 : 1;
        // One cell more each way covers the remainder: width 31 with cells of 4 gives 31 / 4 + 1 =
        // 8 columns, and pixel 30 falls in column 7.
        std::vector<std::uint32_t> coarse((m.width / cell + 1) * (m.height / cell + 1));
        for (auto& c : coarse)
            c = rng() % colours;
        for (std::uint32_t y = 0; y < m.height; ++y)
            for (std::uint32_t x = 0; x < m.width; ++x)
                m.labels[std::size_t(y) * m.width + x] = coarse[(y / cell) * (m.width / cell + 1) + x / cell];
        m.regions = relabel_components(m.labels, m.width, m.height);
        const TopologyResult expected = reference_follow(m);
        // Compares everything, including the order of chains and rings and the exact areas, so a
        // faster walk may not even renumber its results.
        ASSERT_EQ(follow(m), expected) << "seed " << seed << " " << m.width << "x" << m.height;
    }
}

// Large enough maps that the boundary bits are split among workers in bands
// of words, whose ends fall inside rows of both edge kinds: every worker
// count gives the one-thread result.
TEST(TopologyProperty, WorkerCountChangesNothing)
{
    std::mt19937 rng(4409);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1001, 700}, {640, 1300}, {4099, 150}};
    for (const auto& [width, height] : sizes) {
        LabelMap m;
        m.width = width;
        m.height = height;
        m.labels.resize(std::size_t{width} * height);
        // Cells of 3 to 7 pixels keep the regions small, which leaves boundaries in every part of
        // these large maps.
        const std::uint32_t cell = 3 + rng() % 5;
        std::vector<std::uint32_t> coarse((width / cell + 1) * (height / cell + 1));
        for (auto& c : coarse)
            c = rng() % 4;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                m.labels[std::size_t(y) * width + x] = coarse[(y / cell) * (width / cell + 1) + x / cell];
        m.regions = relabel_components(m.labels, width, height);
        const TopologyResult one = follow(m);
        for (const std::uint64_t threads : {2u, 3u, 8u})
            ASSERT_EQ(follow_boundaries(m.labels, width, height, m.regions, threads), one)
                << width << "x" << height << " on " << threads << " threads";
    }
}

// A stop raised at any of the checks, the first, one in the middle of a pass
// or the last, ends the walk at once with nothing; a probe that never says yes
// changes nothing. The checks come at least once per row, so a stop on a large
// picture is answered within a row's work.
TEST(TopologyStop, AStopAtAnyCheckEndsTheWalkWithNothing)
{
    std::mt19937 rng(77);
    LabelMap m;
    m.width = 300;
    m.height = 200;
    m.labels.resize(std::size_t{m.width} * m.height);
    for (auto& label : m.labels)
        label = rng() % 3;
    m.regions = relabel_components(m.labels, m.width, m.height);

    // A plain counter, so the test relies on the probe not being called by two workers at the same
    // time.
    std::uint64_t checks = 0;
    const auto counted = follow_boundaries(m.labels, m.width, m.height, m.regions, 2, [&] {
        ++checks;
        return false;
    });
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, follow(m));
    // 200 rows must give more than 200 checks.
    ASSERT_GT(checks, m.height);

    for (const std::uint64_t at : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{m.height / 2}, checks / 2, checks - 1, checks}) {
        std::uint64_t asked = 0;
        const auto stopped = follow_boundaries(m.labels, m.width, m.height, m.regions, 2, [&] { return ++asked >= at; });
        EXPECT_FALSE(stopped.has_value()) << "stop at check " << at << " of " << checks;
        // The count must stop exactly at the yes: a further question would mean that some pass
        // went on after the stop.
        EXPECT_EQ(asked, at) << "asked again after the stop at check " << at;
    }

    // The assembly of the result that follows asks too, first before any chain.
    std::vector<FittedChain> fitted;
    for (const BoundaryChain& c : counted->chains)
        fitted.push_back({c, ScenePath{}});
    // The chains must be numerous enough for the assembly to reach the third check used below.
    ASSERT_GT(fitted.size(), 3 * 4096u);
    const std::vector<RgbColour> colours(m.regions);
    for (const std::uint64_t at : {std::uint64_t{1}, std::uint64_t{3}}) {
        std::uint64_t asked = 0;
        EXPECT_FALSE(assemble_trace_result(m.width, m.height, m.labels, colours, counted->region_rings, fitted,
                                           [&] { return ++asked >= at; }))
            << "stop at check " << at;
    }
    const auto whole = assemble_trace_result(m.width, m.height, m.labels, colours, counted->region_rings, fitted,
                                             [] { return false; });
    ASSERT_TRUE(whole.has_value());
    // A probe that keeps saying no must give the same result as the assembly without one.
    EXPECT_EQ(*whole, assemble(m, *counted));
}

TEST(TopologyProperty, HandPickedShapes)
{
    const std::vector<std::vector<std::string>> maps = {
        {"a"},
        {"ab", "cd"},
        {"abab", "baba", "abab", "baba"},
        // a wraps round and touches itself at a corner of the b pixel
        {"baa", "aca", "aaa"},
        // one region touching itself diagonally in two places
        {"aaaaa", "abcda", "aedfa", "aaaaa"},
        // islands inside islands
        {"aaaaaaa", "abbbbba", "abcccba", "abcdcba", "abcccba", "abbbbba", "aaaaaaa"},
        {"abcdefg"},
        {"a", "b", "a", "c"},
    };
    for (const auto& rows : maps) {
        LabelMap m = map_of(rows);
        // The letters count colours, not regions: {"a", "b", "a", "c"} has three letters but four
        // regions, as the two a pixels do not touch.
        m.regions = relabel_components(m.labels, m.width, m.height);
        check_invariants(m, rows.front());
    }
}

} // namespace
} // namespace tracer
