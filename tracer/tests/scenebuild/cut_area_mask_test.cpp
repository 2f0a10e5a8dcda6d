/*
 * Paths are rasterised by cut_area_mask into one byte per pixel, and the result is compared with
 * masks drawn as text or, for a circle, with each pixel centre's distance from the middle. The
 * cases fix the even-odd rule, the treatment of centres lying on an edge, clipping to the image,
 * and the result for empty images.
 */
#include "tracer/scene_build.h"
#include "rect_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace tracer;

using tracer::testing::rect;

// Rows of '#' (1) and '.' (0).
std::vector<std::uint8_t> picture(const std::vector<std::string>& rows)
{
    // The bytes follow the mask's own order, row by row from the top, so the two vectors compare
    // directly.
    std::vector<std::uint8_t> bytes;
    for (const std::string& row : rows)
        for (char c : row)
            bytes.push_back(c == '#' ? 1 : 0);
    return bytes;
}

TEST(CutAreaMask, PixelCentresInsideByEvenOdd)
{
    const double inf = std::numeric_limits<double>::infinity();
    ScenePath broken = rect(0, 0, 4, 4);
    // Moving this corner to infinity spoils two edges, the one arriving and the one leaving; the
    // expected mask stays clear instead of being filled from the remaining edges.
    broken.segments[1] = PathSegment::line({inf, 4});
    struct Case {
        const char* name;
        std::vector<ScenePath> paths;
        // Centres lie at 0.5, 1.5 and so on. A square from 0.5 to 2.5 takes columns 0 and 1: a
        // centre on the lower bound counts, one on the upper does not. The triangle has two
        // segments and is closed implicitly; its slope passes through the centres where x equals y
        // and bounds each row on the right, so row 3 paints three pixels.
        std::vector<std::string> expected; // 4 x 4
    } cases[] = {
        {"no paths", {}, {"....", "....", "....", "...."}},
        {"the whole image", {rect(0, 0, 4, 4)}, {"####", "####", "####", "####"}},
        {"upper bounds are excluded", {rect(0.5, 0.5, 2.5, 2.5)}, {"##..", "##..", "....", "...."}},
        {"a path inside another is a hole", {rect(0, 0, 4, 4), rect(1, 1, 3, 3)},
         {"####", "#..#", "#..#", "####"}},
        {"two copies cancel", {rect(0, 0, 3, 3), rect(0, 0, 3, 3)}, {"....", "....", "....", "...."}},
        {"parts outside are clipped", {rect(-5, 2, 2, 9)}, {"....", "....", "##..", "##.."}},
        {"right and bottom overflow", {rect(3, 3, 40, 40)}, {"....", "....", "....", "...#"}},
        {"a triangle", {ScenePath{{PathSegment::line({4, 4}), PathSegment::line({0, 4})}, {0, 0}}},
         {"....", "#...", "##..", "###."}},
        {"edges that are not finite are passed over", {broken}, {"....", "....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_area_mask(c.paths, 4, 4), picture(c.expected));
    }
}

TEST(CutAreaMask, EmptyImages)
{
    EXPECT_TRUE(cut_area_mask({rect(0, 0, 4, 4)}, 0, 5).empty());
    EXPECT_TRUE(cut_area_mask({rect(0, 0, 4, 4)}, 5, 0).empty());
    // Without paths the mask still has its full size, 3 * 2 zero bytes.
    EXPECT_EQ(cut_area_mask({}, 3, 2), std::vector<std::uint8_t>(6, 0));
}

TEST(CutAreaMask, CurvesAreFlattened)
{
    // A circle of radius 5 at (5, 5) on a 10 x 10 grid covers about 78 pixel centres.
    const double k = 0.5522847498 * 5;
    ScenePath circle;
    circle.start = {10, 5};
    // Each cubic draws a quarter circle from the previous end point, and the last returns to the
    // start.
    circle.segments = {PathSegment::cubic({10, 5 + k}, {5 + k, 10}, {5, 10}),
                       PathSegment::cubic({5 - k, 10}, {0, 5 + k}, {0, 5}),
                       PathSegment::cubic({0, 5 - k}, {5 - k, 0}, {5, 0}),
                       PathSegment::cubic({5 + k, 0}, {10, 5 - k}, {10, 5})};
    const auto mask = cut_area_mask({circle}, 10, 10);
    int count = 0;
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            const double dx = x + 0.5 - 5, dy = y + 0.5 - 5;
            const double d = std::sqrt(dx * dx + dy * dy);
            count += mask[y * 10 + x];
            // Centres within 0.1 of the circle are left undecided, as flattening may put them on
            // either side. These are the four like (8, 8), at 3.5 * sqrt(2), about 4.95.
            if (d < 4.9) {
                EXPECT_EQ(mask[y * 10 + x], 1) << x << "," << y;
            }
            if (d > 5.1) {
                EXPECT_EQ(mask[y * 10 + x], 0) << x << "," << y;
            }
        }
    EXPECT_NEAR(count, 78, 6);
}

} // namespace
