// The box-layout solve the Advanced view places its rows and columns by.
#include "view_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace kl::ui::advanced {
namespace {

// One row or column to solve: `total` is the whole length, with `before` and `after` taken off its
// ends and `spacing` between neighbouring cells. Two equal panes in 1124 get (1124 - 18 - 18 - 12)
// / 2 = 538 each, the second starting at 18 + 538 + 12 = 568.
struct SolveCase {
    const char* what;
    // Each cell is written as minimum, preferred, maximum, stretch.
    std::vector<Cell> cells;
    double total, spacing, before, after;
    std::vector<Span> expected;
};

TEST(ViewLayout, SolveTable)
{
    const Cell pane{0, 0, kLargest, 1};
    // The shrinking case: 60 + 80 is 45 more than 95, and the cells can give 50 and 40, so they
    // lose 25 and 20 and end at 35 and 60. Where even the minimums do not fit, the spans run past
    // `total`.
    const std::vector<SolveCase> cases = {
        {"two panes share the row equally", {pane, pane}, 1124, 12, 18, 18, {{18, 538}, {568, 538}}},
        {"one pane takes it all", {pane}, 1124, 12, 18, 18, {{18, 1088}}},
        {"no cells", {}, 500, 12, 18, 18, {}},
        {"fixed cells keep their width; the gap takes the rest",
         {{300, 300, 300, 0}, {100, 100, 100, 0}, {0, 0, kLargest, 1}, {200, 200, 200, 0}},
         1124, 10, 18, 18, {{18, 300}, {328, 100}, {438, 458}, {906, 200}}},
        {"a cell at its maximum hands the rest on",
         {{0, 0, 100, 1}, {0, 0, kLargest, 1}}, 400, 0, 0, 0, {{0, 100}, {100, 300}}},
        {"stretch shares in proportion", {{0, 0, kLargest, 1}, {0, 0, kLargest, 3}}, 400, 0, 0, 0,
         {{0, 100}, {100, 300}}},
        {"nothing stretches: cells keep their preferred sizes",
         {{0, 50, 80, 0}, {0, 20, 80, 0}}, 400, 5, 0, 0, {{0, 50}, {55, 20}}},
        {"too short: cells shrink toward their minimum by what they can give",
         {{10, 60, 100, 0}, {40, 80, 100, 0}}, 95, 0, 0, 0, {{0, 35}, {35, 60}}},
        {"shorter than every minimum: minimums hold", {{50, 60, 60, 0}, {50, 60, 60, 0}}, 40, 0, 0, 0,
         {{0, 50}, {50, 50}}},
        {"a preferred length outside its range is held in it", {{30, 10, 40, 0}, {0, 90, 40, 0}}, 400, 0, 0, 0,
         {{0, 30}, {30, 40}}},
        {"the sidebar column's last cell takes the spare height",
         {{160, 160, 160, 0}, {46, 46, 46, 0}, {100, 100, kLargest, 1}}, 500, 14, 18, 18,
         {{18, 160}, {192, 46}, {252, 230}}},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = solve(c.cells, c.total, c.spacing, c.before, c.after);
        // A wrong count ends the whole test here, since the loop below indexes `expected` by the
        // size of `got`.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].position, c.expected[i].position, 1e-6) << i;
            EXPECT_NEAR(got[i].length, c.expected[i].length, 1e-6) << i;
        }
    }
}

} // namespace
} // namespace kl::ui::advanced
