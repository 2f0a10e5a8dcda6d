// Region topology on the pixel-corner grid.
//
// follow_boundaries first marks the boundary edges in a bit set (one bit per
// grid edge); the per-edge arrays (the chain of each boundary edge and the
// edge's position in it) hold boundary edges only, indexed by their rank in the
// bit set. Then it makes three passes:
//  1. open chains: from every node (a vertex with three or more boundary edges,
//     or an image corner) walk each unassigned boundary edge through
//     pass-through vertices until the next node;
//  2. closed loops: what is left are loops without nodes; each starts at its
//     top-most, then left-most vertex and leaves it eastward;
//  3. rings: walk every directed side of every boundary edge once, keeping the
//     region on the left and turning left first. The left-first rule splits a
//     region that touches itself only at a corner into separate rings, so rings
//     follow 4-connected pixel sets. Between nodes a ring follows one chain,
//     so it is walked from chain end to chain end, each chain's edge found
//     in constant time through the per-edge arrays.
#include "tracer/topology.h"

#include "segment/parallel.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tracer {
namespace {

[[noreturn]] void internal_error(const char* what)
{
    std::fprintf(stderr, "internal error: %s\n", what);
    std::abort();
}

// The grid of one label map: labels with -1 outside, edge numbering, steps.
class Grid {
public:
    Grid(std::span<const std::uint32_t> labels, std::uint32_t width, std::uint32_t height)
        : labels_(labels), w_(width), h_(height),
          horizontal_(std::uint64_t{width} * (std::uint64_t{height} + 1)),
          total_(horizontal_ + std::uint64_t{height} * (std::uint64_t{width} + 1))
    {
        if (labels.size() != std::uint64_t{width} * height)
            internal_error("label map size does not match the image size");
    }

    std::uint64_t edge_count() const { return total_; }
    std::uint64_t horizontal_count() const { return horizontal_; }
    std::int64_t width() const { return w_; }
    std::int64_t height() const { return h_; }

    std::int32_t label(std::int64_t x, std::int64_t y) const
    {
        if (x < 0 || y < 0 || x >= w_ || y >= h_)
            return -1;
        return static_cast<std::int32_t>(labels_[static_cast<std::size_t>(y * w_ + x)]);
    }

    const std::uint32_t* row(std::int64_t y) const
    {
        return labels_.data() + static_cast<std::size_t>(y * w_);
    }

    std::uint32_t horizontal_edge(std::int64_t x, std::int64_t y) const
    {
        return static_cast<std::uint32_t>(x + y * w_);
    }
    std::uint32_t vertical_edge(std::int64_t x, std::int64_t y) const
    {
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(horizontal_) + y * (w_ + 1) + x);
    }

    bool is_corner(std::int64_t x, std::int64_t y) const
    {
        return (x == 0 || x == w_) && (y == 0 || y == h_);
    }

    void incident(std::int64_t x, std::int64_t y, std::vector<IncidentEdge>& out) const
    {
        out.clear();
        if (x < 0 || y < 0 || x > w_ || y > h_)
            return;
        const auto gp = [](std::int64_t px, std::int64_t py) {
            return GridPoint{static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)};
        };
        if (x > 0 && label(x - 1, y - 1) != label(x - 1, y))
            out.push_back({horizontal_edge(x - 1, y), gp(x - 1, y)});
        if (x < w_ && label(x, y - 1) != label(x, y))
            out.push_back({horizontal_edge(x, y), gp(x + 1, y)});
        if (y > 0 && label(x - 1, y - 1) != label(x, y - 1))
            out.push_back({vertical_edge(x, y - 1), gp(x, y - 1)});
        if (y < h_ && label(x - 1, y) != label(x, y))
            out.push_back({vertical_edge(x, y), gp(x, y + 1)});
    }

    std::optional<EdgeStep> step(std::int64_t x, std::int64_t y, int d) const
    {
        switch (d) {
        case 0:
            if (x < 0 || x >= w_ || y < 0 || y > h_)
                return std::nullopt;
            return EdgeStep{horizontal_edge(x, y), label(x, y - 1), label(x, y), 1};
        case 1:
            if (x < 0 || x > w_ || y < 0 || y >= h_)
                return std::nullopt;
            return EdgeStep{vertical_edge(x, y), label(x, y), label(x - 1, y), 1};
        case 2:
            if (x <= 0 || x > w_ || y < 0 || y > h_)
                return std::nullopt;
            return EdgeStep{horizontal_edge(x - 1, y), label(x - 1, y), label(x - 1, y - 1), 2};
        case 3:
            if (x < 0 || x > w_ || y <= 0 || y > h_)
                return std::nullopt;
            return EdgeStep{vertical_edge(x, y - 1), label(x - 1, y - 1), label(x, y - 1), 2};
        default:
            return std::nullopt;
        }
    }

private:
    std::span<const std::uint32_t> labels_;
    std::int64_t w_;
    std::int64_t h_;
    std::uint64_t horizontal_;
    std::uint64_t total_;
};

// Bit k set where a[k] and b[k] differ, for k below n (at most 64); four
// labels compared at once.
std::uint64_t differing(const std::uint32_t* a, const std::uint32_t* b, std::int64_t n)
{
    std::uint64_t word = 0;
    std::int64_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= n; k += 4) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
        word |= std::uint64_t(~unsigned(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xFu) << k;
    }
#endif
    for (; k < n; ++k)
        word |= std::uint64_t{a[k] != b[k]} << k;
    return word;
}

// Which grid edges are boundaries, one bit per edge in edge order, with the
// number of boundary edges before every 64-bit word. A boundary edge's rank
// among all boundary edges indexes the compact per-edge arrays below, so they
// hold boundary edges only and stay small and cache-friendly on images with
// large regions.
class BoundaryBits {
public:
    // The bits are found on up to `threads` workers, in bands of whole words
    // so that no two of them write one word; the bits are the same for any count.
    BoundaryBits(const Grid& grid, std::uint64_t threads)
        : w_(grid.width()), h_(grid.height()), horizontal_(grid.horizontal_count()),
          bits_((grid.edge_count() + 63) / 64, 0), before_(bits_.size() + 1, 0)
    {
        if (w_ == 0 || h_ == 0)
            return; // no pixels, no boundaries
        constexpr std::uint64_t kMinBandWords = 1 << 12;
        const std::uint64_t words = bits_.size();
        const std::size_t bands = band_count(threads, words, kMinBandWords);
        run_parts(bands, threads, [&](std::size_t band) {
            const std::uint64_t first = 64 * (words * band / bands);
            const std::uint64_t last = std::min(64 * (words * (band + 1) / bands), grid.edge_count());
            set_edges(grid, first, last);
        });
        std::uint64_t count = 0;
        for (std::size_t k = 0; k < bits_.size(); ++k) {
            before_[k] = static_cast<std::uint32_t>(count);
            count += static_cast<std::uint64_t>(std::popcount(bits_[k]));
        }
        before_[bits_.size()] = static_cast<std::uint32_t>(count);
        count_ = count;
    }

    std::uint64_t count() const { return count_; }

    bool test(std::uint64_t edge) const { return (bits_[edge >> 6] >> (edge & 63)) & 1u; }

    // Rank of a boundary edge among all boundary edges.
    std::uint32_t rank(std::uint64_t edge) const
    {
        const std::uint64_t word = bits_[edge >> 6] & ((std::uint64_t{1} << (edge & 63)) - 1);
        return before_[edge >> 6] + static_cast<std::uint32_t>(std::popcount(word));
    }

    // Calls f(edge) for every boundary edge in [first, last), in order.
    template <typename F>
    void for_each(std::uint64_t first, std::uint64_t last, F&& f) const
    {
        if (first >= last)
            return;
        std::uint64_t k = first >> 6;
        const std::uint64_t last_word = (last - 1) >> 6;
        std::uint64_t word = bits_[k] & (~std::uint64_t{0} << (first & 63));
        for (;;) {
            if (k == last_word && ((last & 63) != 0))
                word &= (std::uint64_t{1} << (last & 63)) - 1;
            while (word != 0) {
                const auto bit = static_cast<std::uint64_t>(std::countr_zero(word));
                word &= word - 1;
                f((k << 6) | bit);
            }
            if (k == last_word)
                return;
            word = bits_[++k];
        }
    }

    // The boundary edges meeting vertex (x, y), west, east, north, south.
    void incident(std::int64_t x, std::int64_t y, std::vector<IncidentEdge>& out) const
    {
        out.clear();
        if (x < 0 || y < 0 || x > w_ || y > h_)
            return;
        const auto gp = [](std::int64_t px, std::int64_t py) {
            return GridPoint{static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)};
        };
        const auto hedge = [&](std::int64_t ex, std::int64_t ey) {
            return static_cast<std::uint32_t>(ex + ey * w_);
        };
        const auto vedge = [&](std::int64_t ex, std::int64_t ey) {
            return static_cast<std::uint32_t>(static_cast<std::int64_t>(horizontal_) + ey * (w_ + 1) + ex);
        };
        if (x > 0 && test(hedge(x - 1, y)))
            out.push_back({hedge(x - 1, y), gp(x - 1, y)});
        if (x < w_ && test(hedge(x, y)))
            out.push_back({hedge(x, y), gp(x + 1, y)});
        if (y > 0 && test(vedge(x, y - 1)))
            out.push_back({vedge(x, y - 1), gp(x, y - 1)});
        if (y < h_ && test(vedge(x, y)))
            out.push_back({vedge(x, y), gp(x, y + 1)});
    }

private:
    // Sets the bits of the boundary edges in [first, last), row by row.
    void set_edges(const Grid& grid, std::uint64_t first, std::uint64_t last)
    {
        const auto w = static_cast<std::uint64_t>(w_);
        // Horizontal edges of row y lie between pixel rows y - 1 and y.
        for (std::uint64_t edge = first; edge < std::min(last, horizontal_);) {
            const auto y = static_cast<std::int64_t>(edge / w);
            const std::uint64_t base = static_cast<std::uint64_t>(y) * w;
            const auto x0 = static_cast<std::int64_t>(edge - base);
            const auto x1 = static_cast<std::int64_t>(std::min(last, base + w) - base);
            if (y == 0 || y == h_) {
                set_run(edge, x1 - x0, [](std::int64_t, std::int64_t take) {
                    return take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
                });
            } else {
                const std::uint32_t* above = grid.row(y - 1) + x0;
                const std::uint32_t* below = grid.row(y) + x0;
                set_run(edge, x1 - x0,
                        [&](std::int64_t i, std::int64_t take) { return differing(above + i, below + i, take); });
            }
            edge = base + static_cast<std::uint64_t>(x1);
        }
        // Vertical edges of row y: x = 0 and x = width lie on the frame.
        for (std::uint64_t edge = std::max(first, horizontal_); edge < last;) {
            const auto y = static_cast<std::int64_t>((edge - horizontal_) / (w + 1));
            const std::uint64_t base = horizontal_ + static_cast<std::uint64_t>(y) * (w + 1);
            const auto x0 = static_cast<std::int64_t>(edge - base);
            const auto x1 = static_cast<std::int64_t>(std::min(last, base + w + 1) - base);
            const std::uint32_t* px = grid.row(y);
            set_run(edge, x1 - x0, [&](std::int64_t i, std::int64_t take) {
                // Edges x to x + take - 1: between pixels x - 1 and x, and on the frame at 0 and w.
                const std::int64_t x = x0 + i;
                const std::int64_t inner = std::max<std::int64_t>(x, 1), end = std::min(x + take, w_);
                std::uint64_t word = end > inner ? differing(px + inner - 1, px + inner, end - inner) << (inner - x) : 0;
                if (x == 0)
                    word |= 1;
                if (x <= w_ && w_ < x + take)
                    word |= std::uint64_t{1} << (w_ - x);
                return word;
            });
            edge = base + static_cast<std::uint64_t>(x1);
        }
    }

    // Sets the bits of edges first .. first + n - 1, a word at a time:
    // bits(i, take) gives those of edges first + i .. first + i + take - 1,
    // the first in its lowest bit.
    template <typename F>
    void set_run(std::uint64_t first, std::int64_t n, F&& bits)
    {
        for (std::int64_t i = 0; i < n;) {
            const std::uint64_t edge = first + static_cast<std::uint64_t>(i);
            const auto offset = static_cast<unsigned>(edge & 63);
            const std::int64_t take = std::min<std::int64_t>(64 - offset, n - i);
            bits_[edge >> 6] |= bits(i, take) << offset;
            i += take;
        }
    }

    std::int64_t w_;
    std::int64_t h_;
    std::uint64_t horizontal_;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> before_;
    std::uint64_t count_ = 0;
};

// The per-boundary-edge arrays of one run, indexed by the edge's rank.
struct EdgeTable {
    struct Slot {
        std::int32_t chain = -1;   // chain id, -1 until assigned
        std::int32_t position = 0; // index in the chain's points of the edge's first point
    };
    const BoundaryBits& bits;
    std::vector<Slot> slots;

    explicit EdgeTable(const BoundaryBits& b) : bits(b), slots(b.count()) {}

    Slot& at(std::uint32_t edge) { return slots[bits.rank(edge)]; }
    const Slot& at(std::uint32_t edge) const { return slots[bits.rank(edge)]; }
};

// Walks from `start` along `first` through pass-through vertices, assigning
// edges to chain `id`, until a node is reached (open) or, for a loop, until the
// walk is back at its start.
BoundaryChain walk_chain(const Grid& grid, EdgeTable& table, GridPoint start, IncidentEdge first,
                         std::int32_t id, bool loop, std::vector<IncidentEdge>& scratch)
{
    BoundaryChain chain;
    chain.closed = loop;
    chain.points.push_back(start);
    IncidentEdge edge = first;
    for (;;) {
        EdgeTable::Slot& slot = table.at(edge.edge);
        slot.chain = id;
        slot.position = static_cast<std::int32_t>(chain.points.size() - 1);
        chain.points.push_back(edge.far);
        const GridPoint at = edge.far;
        if (loop && at == start)
            return chain;
        table.bits.incident(at.x, at.y, scratch);
        const bool pass_through = scratch.size() == 2 && !grid.is_corner(at.x, at.y);
        if (!pass_through) {
            if (loop)
                internal_error("closed boundary loop meets a node");
            return chain;
        }
        edge = scratch[0].edge != edge.edge ? scratch[0] : scratch[1];
    }
}

} // namespace

void incident_edges(std::span<const std::uint32_t> labels, std::uint32_t width, std::uint32_t height,
                    std::int32_t x, std::int32_t y, std::vector<IncidentEdge>& out)
{
    Grid(labels, width, height).incident(x, y, out);
}

std::optional<EdgeStep> edge_step(std::span<const std::uint32_t> labels, std::uint32_t width,
                                  std::uint32_t height, std::int32_t x, std::int32_t y, int d)
{
    return Grid(labels, width, height).step(x, y, d);
}

TopologyResult follow_boundaries(std::span<const std::uint32_t> labels, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t region_count, std::uint64_t threads)
{
    return *follow_boundaries(labels, width, height, region_count, threads, [] { return false; });
}

std::optional<TopologyResult> follow_boundaries(std::span<const std::uint32_t> labels, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t region_count,
                                                std::uint64_t threads, const StopProbe& stopped)
{
    const Grid grid(labels, width, height);
    {
        constexpr std::size_t kMinBandPixels = 1 << 20;
        const std::size_t bands = band_count(threads, labels.size(), kMinBandPixels);
        std::vector<std::uint32_t> band_max(bands, 0);
        run_parts(bands, threads, [&](std::size_t band) {
            const auto part = labels.subspan(labels.size() * band / bands,
                                             labels.size() * (band + 1) / bands - labels.size() * band / bands);
            if (!part.empty())
                band_max[band] = *std::max_element(part.begin(), part.end());
        });
        if (!labels.empty() && *std::max_element(band_max.begin(), band_max.end()) >= region_count)
            internal_error("region id out of range");
    }
    // Chain ids and positions are signed 32-bit; region ids must fit beside -1.
    if (grid.edge_count() > 0x7fffffffu || region_count > 0x7fffffffu)
        internal_error("image too large for the edge table");

    TopologyResult result;
    result.region_rings.resize(region_count);
    const BoundaryBits bits(grid, threads);
    EdgeTable table(bits);
    std::vector<IncidentEdge> at_vertex;
    std::vector<IncidentEdge> scratch;
    const std::int64_t w = grid.width();
    const auto h_count = grid.horizontal_count();
    // Passes 2 and 3 visit edges through for_each, which cannot break off: once
    // stopped, the remaining edges are passed over without work.
    constexpr std::uint32_t kStopInterval = 4096;
    std::uint32_t until_check = kStopInterval;
    bool halted = false;
    const auto halt_now = [&] {
        if (!halted && --until_check == 0) {
            until_check = kStopInterval;
            halted = stopped();
        }
        return halted;
    };
    if (stopped())
        return std::nullopt;

    // Pass 1: open chains between nodes, nodes taken in raster order. A node
    // has three or more boundary edges, so one of them is horizontal, or it is
    // an image corner, which ends a frame edge: every node is an end of a
    // horizontal boundary edge of its row, and only those vertices are looked at.
    for (std::int64_t y = 0; y <= grid.height(); ++y) {
        if (stopped())
            return std::nullopt;
        std::int64_t next_vertex = 0; // vertices of this row before it are done
        const auto visit = [&](std::int64_t x) {
            if (x < next_vertex)
                return;
            next_vertex = x + 1;
            bits.incident(x, y, at_vertex);
            if (at_vertex.size() < 3 && !grid.is_corner(x, y))
                return;
            const GridPoint start{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
            for (const IncidentEdge& e : at_vertex) {
                if (table.at(e.edge).chain != -1)
                    continue;
                const auto id = static_cast<std::int32_t>(result.chains.size());
                result.chains.push_back(walk_chain(grid, table, start, e, id, false, scratch));
            }
        };
        const auto row_first = static_cast<std::uint64_t>(y * w);
        bits.for_each(row_first, row_first + static_cast<std::uint64_t>(w), [&](std::uint64_t edge) {
            const auto x = static_cast<std::int64_t>(edge - row_first);
            visit(x);
            visit(x + 1);
        });
    }

    // Pass 2: closed loops of pass-through vertices. Every edge left is on such
    // a loop; a loop is first met, in raster order, at its top-most, then
    // left-most vertex, whose first boundary edge leads east. So the loops start
    // at the unassigned horizontal edges, taken in edge order.
    bits.for_each(0, h_count, [&](std::uint64_t edge) {
        if (halt_now() || table.at(static_cast<std::uint32_t>(edge)).chain != -1)
            return;
        const auto x = static_cast<std::int64_t>(edge % static_cast<std::uint64_t>(w));
        const auto y = static_cast<std::int64_t>(edge / static_cast<std::uint64_t>(w));
        bits.incident(x, y, at_vertex);
        if (at_vertex.size() != 2 || at_vertex[0].edge != edge)
            internal_error("closed boundary loop does not start at its top-left vertex");
        const GridPoint start{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
        const auto id = static_cast<std::int32_t>(result.chains.size());
        result.chains.push_back(walk_chain(grid, table, start, at_vertex[0], id, true, scratch));
    });

    // Pass 3: rings, each directed side of each boundary edge walked once.
    // Between nodes a ring follows a chain, and every ring that walks one
    // edge of a chain in one sense walks the whole chain so: the walk jumps
    // from chain end to chain end, choosing only at the ends, and a chain's
    // share of the area sum is summed once beforehand.
    const std::vector<BoundaryChain>& chains = result.chains;
    std::vector<std::int64_t> chain_area(chains.size(), 0);
    const std::size_t area_parts = chains.size() >= 4096 ? std::size_t(std::clamp<std::uint64_t>(threads, 1, 64)) : 1;
    run_parts(area_parts, threads, [&](std::size_t part) {
        const std::size_t parts = area_parts;
        for (std::size_t c = chains.size() * part / parts; c < chains.size() * (part + 1) / parts; ++c) {
            const auto& pts = chains[c].points;
            std::int64_t sum = 0;
            for (std::size_t i = 0; i + 1 < pts.size(); ++i)
                sum += std::int64_t{pts[i].x} * pts[i + 1].y - std::int64_t{pts[i].y} * pts[i + 1].x;
            chain_area[c] = sum;
        }
    });
    std::vector<std::uint8_t> chain_walked(chains.size(), 0); // bit 1 forward, bit 2 backward
    const auto direction = [](GridPoint a, GridPoint b) { return b.x > a.x ? 0 : b.y > a.y ? 1 : b.x < a.x ? 2 : 3; };
    // The chain and sense of edge `edge` walked in direction d.
    const auto ref_of = [&](std::uint32_t edge, int d) {
        const EdgeTable::Slot& slot = table.at(edge);
        if (slot.chain < 0)
            internal_error("ring edge belongs to no chain");
        const auto& pts = chains[static_cast<std::size_t>(slot.chain)].points;
        const auto i = static_cast<std::size_t>(slot.position);
        const bool chain_negative = pts[i].x > pts[i + 1].x || (pts[i].x == pts[i + 1].x && pts[i].y > pts[i + 1].y);
        return EdgeRef{static_cast<std::uint32_t>(slot.chain), (d < 2) != chain_negative};
    };
    const auto walked_bit = [](const EdgeRef& r) { return std::uint8_t(r.forward ? 1 : 2); };
    const auto h_signed = static_cast<std::int64_t>(h_count);
    if (halted || stopped())
        return std::nullopt;
    bits.for_each(0, grid.edge_count(), [&](std::uint64_t edge) {
        const auto j = static_cast<std::int64_t>(edge);
        if (halt_now())
            return;
        const std::int32_t chain = table.at(static_cast<std::uint32_t>(edge)).chain;
        if (chain == -1 || chain_walked[static_cast<std::size_t>(chain)] == 3)
            return; // both senses of the whole chain are done
        std::int64_t x0, y0, x1, y1;
        int d0;
        if (j < h_signed) {
            x0 = j % w;
            y0 = j / w;
            x1 = x0 + 1;
            y1 = y0;
            d0 = 0;
        } else {
            const std::int64_t k = j - h_signed;
            x0 = k % (w + 1);
            y0 = k / (w + 1);
            x1 = x0;
            y1 = y0 + 1;
            d0 = 1;
        }
        const struct { std::int64_t x, y; int d; } walks[2] = {{x0, y0, d0}, {x1, y1, d0 + 2}};
        for (const auto& start : walks) {
            const std::optional<EdgeStep> first = grid.step(start.x, start.y, start.d);
            if (!first || first->left == first->right)
                continue;
            const EdgeRef start_ref = ref_of(first->edge, start.d);
            if ((chain_walked[start_ref.edge] & walked_bit(start_ref)) != 0)
                continue;
            if (first->left == -1) {
                // Outside the frame, along the whole chain: no ring there.
                chain_walked[start_ref.edge] |= walked_bit(start_ref);
                continue;
            }
            const std::int32_t region = first->left;
            Ring ring;
            std::int64_t area_sum = 0;
            EdgeRef ref = start_ref;
            for (;;) {
                if (ring.refs.size() > chains.size())
                    internal_error("boundary ring does not close");
                chain_walked[ref.edge] |= walked_bit(ref);
                if (ring.refs.empty() || !(ring.refs.back() == ref))
                    ring.refs.push_back(ref);
                const auto& pts = chains[ref.edge].points;
                area_sum += ref.forward ? chain_area[ref.edge] : -chain_area[ref.edge];
                // The far end, and the direction the walk arrives there in.
                const std::size_t n = pts.size();
                const GridPoint q = ref.forward ? pts[n - 1] : pts[0];
                const int d = ref.forward ? direction(pts[n - 2], pts[n - 1]) : direction(pts[1], pts[0]);
                std::optional<EdgeStep> t;
                int next = -1;
                for (const int nd : {(d + 3) % 4, d, (d + 1) % 4}) {
                    t = grid.step(q.x, q.y, nd);
                    if (t && t->left == region && t->right != region) {
                        next = nd;
                        break;
                    }
                }
                if (next < 0)
                    internal_error("boundary must continue");
                ref = ref_of(t->edge, next);
                if (ref == start_ref)
                    break;
                const auto& entered = chains[ref.edge].points;
                if ((ref.forward ? entered.front() : entered.back()) != q)
                    internal_error("ring enters a chain away from its end");
            }
            if (ring.refs.size() >= 2 && ring.refs.back() == ring.refs.front())
                ring.refs.pop_back();
            ring.area = static_cast<double>(area_sum) * 0.5;
            RegionRings& rings = result.region_rings[static_cast<std::size_t>(region)];
            if (ring.area < 0 && !rings.outer)
                rings.outer = std::move(ring);
            else
                rings.others.push_back(std::move(ring));
        }
    });
    if (halted || stopped())
        return std::nullopt;
    return result;
}

TraceResult assemble_trace_result(std::uint64_t width, std::uint64_t height,
                                  std::vector<std::uint32_t> labels,
                                  std::vector<RgbColour> region_colours,
                                  std::vector<RegionRings> region_rings,
                                  std::vector<FittedChain> fitted_chains)
{
    return *assemble_trace_result(width, height, std::move(labels), std::move(region_colours),
                                  std::move(region_rings), std::move(fitted_chains), [] { return false; });
}

std::optional<TraceResult> assemble_trace_result(std::uint64_t width, std::uint64_t height,
                                                 std::vector<std::uint32_t> labels,
                                                 std::vector<RgbColour> region_colours,
                                                 std::vector<RegionRings> region_rings,
                                                 std::vector<FittedChain> fitted_chains, const StopProbe& stopped)
{
    const std::size_t regions = region_rings.size();
    TraceResult result;
    result.neighbours.resize(regions);
    result.border_edge_counts.assign(regions, 0);
    result.edges.reserve(fitted_chains.size());

    const Grid grid(labels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::unordered_set<std::uint64_t> linked; // (region << 32 | neighbour) pairs already listed
    const auto link = [&](std::int32_t a, std::int32_t b, std::size_t unit_edges) {
        if (a < 0)
            return;
        const auto ua = static_cast<std::size_t>(a);
        if (ua >= regions)
            internal_error("region id out of range");
        if (b < 0) {
            result.border_edge_counts[ua] += static_cast<std::uint32_t>(unit_edges);
            return;
        }
        const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(a)} << 32) |
                                  static_cast<std::uint32_t>(b);
        if (linked.insert(key).second)
            result.neighbours[ua].push_back(static_cast<std::uint32_t>(b));
    };

    constexpr std::size_t kStopInterval = 4096;
    std::size_t until_check = 1;
    for (FittedChain& fitted : fitted_chains) {
        if (--until_check == 0) {
            if (stopped())
                return std::nullopt;
            until_check = kStopInterval;
        }
        auto& pts = fitted.chain.points;
        if (pts.size() < 2)
            internal_error("boundary chain has fewer than two points");
        const GridPoint a = pts[0];
        const GridPoint b = pts[1];
        const int d = b.x == a.x + 1 ? 0 : b.y == a.y + 1 ? 1 : b.x == a.x - 1 ? 2 : 3;
        const std::optional<EdgeStep> s = grid.step(a.x, a.y, d);
        if (!s)
            internal_error("boundary chain leaves the grid");
        link(s->left, s->right, pts.size() - 1);
        link(s->right, s->left, pts.size() - 1);
        result.edges.push_back(BoundaryEdge{std::move(fitted.path), std::move(pts), s->left,
                                            s->right, fitted.chain.closed});
    }

    result.labels = std::move(labels);
    result.region_colours = std::move(region_colours);
    result.region_rings = std::move(region_rings);
    result.width = width;
    result.height = height;
    return result;
}

} // namespace tracer
