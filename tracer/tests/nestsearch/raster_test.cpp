#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tracer/nestsearch/collision.h"
#include "tracer/nestsearch/raster.h"

namespace tracer {
namespace {

constexpr double kCell = 5.669291338582678;

Outline square(double x0, double y0, double x1, double y1)
{
    return {{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}};
}

void mark_square(OccupancyRaster& r, double x0, double y0, double x1, double y1)
{
    mark_outline_cells(r, square(x0, y0, x1, y1), OutlineBox{x0, y0, x1, y1});
}

TEST(OccupancyRaster, NewRasterHasNoRowsAndScansOneInterval)
{
    const OccupancyRaster r = raster_new(100.0);
    EXPECT_EQ(r.columns, static_cast<std::size_t>(std::ceil(100.0 / kCell)) + 1);
    EXPECT_EQ(r.rows, 0u);
    const std::vector<Point> probes{{1, 1}, {10, 10}};
    EXPECT_FALSE(probes_hit_marked_cell(r, probes, 0, 0));
    const auto intervals = possibly_free_intervals(r, probe_columns(r, probes, 0), 0.0, 50.0);
    ASSERT_EQ(intervals.size(), 1u);
    EXPECT_EQ(intervals[0].a, 0.0);
    EXPECT_GT(intervals[0].b, 50.0);
}

TEST(OccupancyRaster, MarksOnlyCellsWhollyInside)
{
    OccupancyRaster r = raster_new(200.0);
    // Spans cells 0..9 exactly in both axes; cells touching the border keep clear of h only when inside.
    mark_square(r, 0.0, 0.0, 10 * kCell, 10 * kCell);
    EXPECT_GE(r.rows, 11u);
    for (std::size_t j = 0; j < r.rows; ++j)
        for (std::size_t k = 0; k < r.columns; ++k) {
            const bool want = j >= 1 && j <= 8 && k >= 1 && k <= 8;
            EXPECT_EQ(r.marked(j, k), want) << j << "," << k;
            EXPECT_EQ(((r.bits[k][j / 64] >> (j % 64)) & 1u) != 0, r.marked(j, k));
        }
    // A diagonal edge crossing a deep cell leaves it unmarked: a triangle's cut-off corner.
    OccupancyRaster t = raster_new(200.0);
    const Outline tri{{{{0, 0}, {20 * kCell, 0}, {0, 20 * kCell}}}};
    mark_outline_cells(t, tri, OutlineBox{0, 0, 20 * kCell, 20 * kCell});
    EXPECT_TRUE(t.marked(2, 2));
    EXPECT_FALSE(t.marked(10, 9)); // the hypotenuse runs through it
    EXPECT_FALSE(t.marked(15, 15));
}

// A cell is marked when its centre lies inside the outline (even-odd over every
// edge) and no edge passes within half its diagonal (and a hair) of the centre.
bool plainly_marked(const Outline& outline, std::size_t j, std::size_t k)
{
    const double cx = (static_cast<double>(k) + 0.5) * kCell, cy = (static_cast<double>(j) + 0.5) * kCell;
    const double h = kCell * 0.7071067811865476 + 0.01;
    bool inside = false, clear = true;
    for (const Polygon& shape : outline)
        for (const Polyline& ring : shape)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point& p = ring[i];
                const Point& q = ring[(i + 1) % ring.size()];
                if ((cy < q.y) != (cy < p.y) && p.x + (q.x - p.x) * ((cy - p.y) / (q.y - p.y)) > cx)
                    inside = !inside;
                const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
                const double t = std::clamp(len2 > 0.0 ? ((cx - p.x) * dx + (cy - p.y) * dy) / len2 : 0.0, 0.0, 1.0);
                const double px = p.x + t * dx - cx, py = p.y + t * dy - cy;
                if (std::sqrt(px * px + py * py) < h)
                    clear = false;
            }
    return inside && clear;
}

TEST(OccupancyRaster, MarksTheCellsACellByCellTestMarks)
{
    const double c = kCell, mid = 0.5 * kCell; // a cell centre's offset from its corner
    struct Case {
        const char* name;
        Outline outline;
    };
    const std::vector<Case> cases = {
        // A hole: the centres inside it see two crossings on their right.
        {"frame", {{{{0, 0}, {30 * c, 0}, {30 * c, 24 * c}, {0, 24 * c}}, {{8 * c, 6 * c}, {20 * c, 6 * c}, {20 * c, 17 * c}, {8 * c, 17 * c}}}}},
        // Vertices on rows' centre lines and an upright edge through cells' centres:
        // a crossing exactly at a centre lies on neither side of it twice.
        {"on centres",
         {{{{2 * c + mid, 3 * c + mid}, {25 * c + mid, 1 * c + mid}, {14 * c + mid, 9 * c + mid},
            {25 * c + mid, 20 * c + mid}, {2 * c + mid, 20 * c + mid}}}}},
        // Deep notches and a slanted arm: many crossings on one row.
        {"comb",
         {{{{0, 0}, {40 * c, 0}, {40 * c, 20 * c}, {33.3 * c, 20 * c}, {33.3 * c, 4.2 * c}, {26.1 * c, 4.2 * c},
            {26.1 * c, 20 * c}, {18.7 * c, 20 * c}, {12.05 * c, 4.7 * c}, {7.5 * c, 20 * c}, {0, 20 * c}}}}},
        // Two shapes, one an island inside the other's hole.
        {"island",
         {{{{0, 0}, {30 * c, 0}, {30 * c, 30 * c}, {0, 30 * c}}, {{5 * c, 5 * c}, {25 * c, 5 * c}, {25 * c, 25 * c}, {5 * c, 25 * c}}},
          {{{10.3 * c, 9.9 * c}, {20.6 * c, 11 * c}, {15.2 * c, 21.4 * c}}}}},
    };
    for (const Case& t : cases) {
        OutlineBox box;
        for (const Polygon& shape : t.outline)
            for (const Polyline& ring : shape)
                for (const Point& p : ring)
                    box.add(p);
        OccupancyRaster r = raster_new(50.0 * c);
        mark_outline_cells(r, t.outline, box);
        std::size_t marked = 0;
        for (std::size_t j = 0; j < r.rows; ++j)
            for (std::size_t k = 0; k < r.columns; ++k) {
                EXPECT_EQ(r.marked(j, k), plainly_marked(t.outline, j, k)) << t.name << " at " << j << "," << k;
                marked += r.marked(j, k);
            }
        EXPECT_GT(marked, 20u) << t.name;
    }
}

TEST(OccupancyRaster, ProbesOutsideTheGridNeverHit)
{
    OccupancyRaster r = raster_new(60.0);
    mark_square(r, 0.0, 0.0, 12 * kCell, 12 * kCell);
    ASSERT_TRUE(r.marked(3, 3));
    struct Case {
        double px, py, x, y;
        bool hit;
    } cases[] = {
        {3.5 * kCell, 3.5 * kCell, 0, 0, true},
        {-1.0, 3.5 * kCell, 0, 0, false},             // negative x
        {3.5 * kCell, -1.0, 0, 0, false},             // negative y
        {3.5 * kCell, 3.5 * kCell, 1000.0, 0, false}, // beyond the last column
        {3.5 * kCell, 3.5 * kCell, 0, 1e6, false},    // beyond the last row
    };
    for (const Case& c : cases) {
        EXPECT_EQ(probes_hit_marked_cell(r, {{c.px, c.py}}, c.x, c.y), c.hit) << c.px << " " << c.py;
        const auto list = probe_columns(r, {{c.px, c.py}}, c.x);
        const auto iv = possibly_free_intervals(r, list, c.y, c.y);
        if (!c.hit) {
            EXPECT_EQ(iv.size(), 1u);
        }
    }
}

TEST(OccupancyRaster, ScanBlocksOnlyOnTwoMarkedRowsAndJumpsShortOfTheRun)
{
    OccupancyRaster r = raster_new(60.0);
    // Rows 1..8 marked in columns 1..8.
    mark_square(r, 0.0, 0.0, 10 * kCell, 10 * kCell);
    const std::vector<ProbeColumn> probe{{4, 0.0}};
    // Step 0 at row 0 (unmarked) is free; rows 1..7 each have a marked next row: blocked; row 8's next
    // row 9 is unmarked: free again.
    const auto iv = possibly_free_intervals(r, probe, 0.0, 12 * kCell);
    ASSERT_EQ(iv.size(), 2u);
    EXPECT_DOUBLE_EQ(iv[0].a, 0.0);
    EXPECT_DOUBLE_EQ(iv[0].b, kCell);
    // The jump from row 1 lands at f - r - 2 = 9 - 1 - 2 = 6 steps on: row 7, still blocked, then row 8 free.
    EXPECT_DOUBLE_EQ(iv[1].a, 8 * kCell);
    EXPECT_GE(iv[1].b, 12 * kCell);
}

// Long free stretches between blocks are taken in one go: the intervals must be
// exactly those of looking at every step, where a step is blocked when a probe's
// row and the one above it are both marked. Blocks sit across the 64-row words of a
// column, probes start below the raster, and the scan may end inside a free run.
TEST(OccupancyRaster, FreeRunsEndWhereAStepByStepScanWouldBlock)
{
    OccupancyRaster r = raster_new(120.0);
    mark_square(r, 0.0, 20 * kCell, 6 * kCell, 30 * kCell);        // columns 1..4, rows 21..28
    mark_square(r, 6 * kCell, 60 * kCell, 12 * kCell, 70 * kCell); // columns 7..10, across rows 63/64
    mark_square(r, 0.0, 100 * kCell, 12 * kCell, 103 * kCell);     // two marked rows only: 101, 102
    mark_square(r, 0.0, 140 * kCell, 6 * kCell, 142 * kCell);      // one marked row: never blocks
    const auto step_by_step = [&](const std::vector<ProbeColumn>& probes, double w, double v) {
        std::vector<YInterval> out;
        for (std::size_t s = 0;; ++s) {
            const double y = w + kCell * static_cast<double>(s);
            if (!(y <= v))
                break;
            bool blocked = false;
            for (const ProbeColumn& p : probes) {
                const double gy = p.py + y;
                const double row = std::floor(gy / kCell);
                if (gy >= 0.0 && row + 1.0 < static_cast<double>(r.rows)) {
                    const auto j = static_cast<std::size_t>(row);
                    blocked = blocked || (r.marked(j, p.column) && r.marked(j + 1, p.column));
                }
            }
            if (blocked)
                continue;
            const double end = w + kCell * static_cast<double>(s + 1);
            if (!out.empty() && out.back().b >= y)
                out.back().b = end;
            else
                out.push_back({y, end});
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<Point> probes;
        double x, w, v;
    } cases[] = {
        {"one probe past three blocks", {{2.5 * kCell, 0.3}}, 0.0, 0.0, 160 * kCell},
        {"two columns, both blocks", {{2.5 * kCell, 0.3}, {8.5 * kCell, 1.7}}, 0.0, 0.0, 160 * kCell},
        {"probes below the raster", {{2.5 * kCell, -15 * kCell}, {8.5 * kCell, -3.3 * kCell}}, 0.0, 0.0, 160 * kCell},
        {"offsets between the rows", {{0.5, 2.1}, {50.0, 4.9}, {70.0, 0.0}}, 1.3, 2.0 * kCell + 0.7, 150 * kCell},
        {"the scan ends in a free run", {{8.5 * kCell, 0.0}}, 0.0, 0.0, 40.5 * kCell},
        {"the scan starts in a block", {{2.5 * kCell, 0.0}}, 0.0, 22 * kCell, 120 * kCell},
        {"beyond the raster only", {{2.5 * kCell, 0.0}}, 0.0, 200 * kCell, 260 * kCell},
    };
    for (const Case& c : cases) {
        const std::vector<ProbeColumn> probes = probe_columns(r, c.probes, c.x);
        const std::vector<YInterval> want = step_by_step(probes, c.w, c.v);
        EXPECT_EQ(possibly_free_intervals(r, probes, c.w, c.v), want) << c.what;
        EXPECT_FALSE(want.empty()) << c.what;
    }
}

TEST(MergeSorted, TiesTakeTheFirstListAndSignedZerosOrder)
{
    const auto m = merge_sorted({1.0, 2.0}, {2.0, 3.0});
    EXPECT_EQ(m, (std::vector<double>{1.0, 2.0, 2.0, 3.0}));
    const auto z = merge_sorted({0.0}, {-0.0});
    ASSERT_EQ(z.size(), 2u);
    EXPECT_TRUE(std::signbit(z[0]));
    EXPECT_FALSE(std::signbit(z[1]));
    const auto z2 = merge_sorted({-0.0, 5.0}, {0.0});
    EXPECT_TRUE(std::signbit(z2[0]));
    EXPECT_EQ(merge_sorted({}, {1.0}), std::vector<double>{1.0});
}

TEST(UnitCollides, EmptyTouchingAndOverlapping)
{
    RotatedForm f;
    f.outlines = square(0, 0, 10, 10);
    f.min_x = 0, f.min_y = 0, f.max_x = 10, f.max_y = 10;
    f.edges = collect_edges_in_box(f.outlines, OutlineBox{-1e300, -1e300, 1e300, 1e300});
    EXPECT_FALSE(unit_collides(f, 0, 0, {}));
    PlacedItem p;
    p.outlines = square(10, 0, 20, 10);
    p.min_x = 10, p.min_y = 0, p.max_x = 20, p.max_y = 10;
    p.edges = collect_edges_in_box(p.outlines, OutlineBox{-1e300, -1e300, 1e300, 1e300});
    const std::vector<PlacedItem> placed{p};
    EXPECT_FALSE(unit_collides(f, 0, 0, placed));  // shares one boundary
    EXPECT_TRUE(unit_collides(f, 5, 0, placed));   // half over it
    EXPECT_TRUE(unit_collides(f, 10, 0, placed));  // exactly on it
    EXPECT_FALSE(unit_collides(f, 0, 10, placed)); // corner touch
}

} // namespace
} // namespace tracer

namespace tracer {
namespace {

TEST(OccupancyRaster, ResetForgetsEveryMarkAndTakesTheNewWidth)
{
    OccupancyRaster r = raster_new(200.0);
    mark_outline_cells(r, {{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}}, OutlineBox{0, 0, 100, 100});
    ASSERT_TRUE(probes_hit_marked_cell(r, {{50, 50}}, 0, 0));
    raster_reset(r, 50.0);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_EQ(r.columns, raster_new(50.0).columns);
    EXPECT_FALSE(probes_hit_marked_cell(r, {{20, 20}}, 0, 0));
    mark_outline_cells(r, {{{{0, 0}, {40, 0}, {40, 40}, {0, 40}}}}, OutlineBox{0, 0, 40, 40});
    EXPECT_TRUE(probes_hit_marked_cell(r, {{20, 20}}, 0, 0));
    EXPECT_FALSE(probes_hit_marked_cell(r, {{20, 60}}, 0, 0));
}

} // namespace
} // namespace tracer
