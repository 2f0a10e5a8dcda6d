/*
 * Checks how a box grid files an index under the cells its box touches, and how a query gathers
 * the indices back sorted and without repeats. Insertion also sizes the stamps array, which the
 * query uses together with the grid's running counter to recognise an index it has already met in
 * another cell. That counter and the stamps survive between queries, so repeated queries and the
 * counter's wrap are tested too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tracer/bleed.h"

namespace tracer {
namespace {

// Scans cell by cell, so the result ascends, and an index filed twice in one cell would appear
// twice and fail the comparison.
std::vector<std::uint64_t> cells_holding(const BoxGrid& g, std::uint32_t index)
{
    std::vector<std::uint64_t> out;
    for (std::uint64_t c = 0; c < g.cells.size(); ++c)
        for (std::uint32_t i : g.cells[c])
            if (i == index)
                out.push_back(c);
    return out;
}

TEST(BleedBoxGridInsert, CoversTheCellsOfTheBoxClampedToTheGrid)
{
    struct Case {
        const char* what;
        Point min, max;
        // Cells are numbered row * 4 + column: the box from (15, 5) to (25, 15) spans columns 1 to
        // 2 and rows 0 to 1, giving 1, 2, 5 and 6.
        std::vector<std::uint64_t> cells; // 4 x 3 grid of 10 px from (0, 0)
    };
    const Case cases[] = {
        {"inside one cell", {1, 1}, {9, 9}, {0}},
        {"edge on a cell border takes both", {5, 5}, {10, 5}, {0, 1}},
        {"rows outer, columns inner", {15, 5}, {25, 15}, {1, 2, 5, 6}},
        {"beyond the grid is clamped", {-50, -50}, {500, 5}, {0, 1, 2, 3}},
        {"far below and right lands in the last cell", {90, 90}, {95, 95}, {11}},
        {"an inverted box covers nothing", {25, 5}, {15, 5}, {}},
    };
    for (const Case& c : cases) {
        BoxGrid g = make_box_grid({0, 0}, 10, 4, 3);
        box_grid_insert(g, 7, c.min, c.max);
        EXPECT_EQ(cells_holding(g, 7), c.cells) << c.what;
        // Index 7 needs eight stamps, even for the inverted box that lands in no cell.
        EXPECT_EQ(g.stamps.size(), 8u) << c.what;
    }
}

TEST(BleedBoxGridInsert, StampsOnlyGrow)
{
    BoxGrid g = make_box_grid({0, 0}, 10, 2, 2);
    box_grid_insert(g, 5, {0, 0}, {1, 1});
    box_grid_insert(g, 2, {0, 0}, {1, 1});
    EXPECT_EQ(g.stamps.size(), 6u);
}

TEST(BleedBoxGridQuery, EachIndexOnceAscending)
{
    BoxGrid g = make_box_grid({0, 0}, 10, 4, 4);
    box_grid_insert(g, 9, {0, 0}, {39, 39}); // in every cell
    box_grid_insert(g, 3, {12, 12}, {28, 28});
    box_grid_insert(g, 1, {31, 31}, {35, 35});
    EXPECT_EQ(box_grid_query(g, {0, 0}, {39, 39}), (std::vector<std::uint32_t>{1, 3, 9}));
    EXPECT_EQ(box_grid_query(g, {0, 0}, {5, 5}), (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(box_grid_query(g, {25, 25}, {25, 25}), (std::vector<std::uint32_t>{3, 9}));
    // A second query finds the same again: the stamps of the first do not hide anything.
    EXPECT_EQ(box_grid_query(g, {25, 25}, {25, 25}), (std::vector<std::uint32_t>{3, 9}));
}

TEST(BleedBoxGridQuery, CounterWrapClearsTheStamps)
{
    BoxGrid g = make_box_grid({0, 0}, 10, 1, 1);
    box_grid_insert(g, 0, {0, 0}, {1, 1});
    box_grid_insert(g, 1, {0, 0}, {1, 1});
    // Stale stamps equal to 1 would hide the indices once the counter comes round to 1.
    g.stamp = std::numeric_limits<std::uint32_t>::max();
    g.stamps = {1, 1};
    EXPECT_EQ(box_grid_query(g, {0, 0}, {1, 1}), (std::vector<std::uint32_t>{0, 1}));
    // The wrapped counter ends on 1, not 0.
    EXPECT_EQ(g.stamp, 1u);
}

} // namespace
} // namespace tracer
