/*
 * Runs morph_mask and mask_to_cut_shape on small masks built in memory, where the right answer can
 * be counted by hand. The morphology tests compare cells directly. The shape tests flatten the
 * outer rings to a bounding box and compare it with the rectangle that was filled, within a
 * tolerance suited to the working resolution. Input with nothing to outline, or with a byte count
 * that does not fit its size, must give a default CutOutline.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/flatten.h"
#include "tracer/maskcut.h"

namespace tracer {
namespace {

struct Mask {
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;

    // The width is widened to size_t before multiplying, so the product is not formed in 32 bits.
    Mask(std::uint32_t w, std::uint32_t h, std::uint8_t v = 0) : width(w), height(h), bytes(std::size_t{w} * h, v) {}
    // Rows lie one after another, so (x, y) is byte y * width + x. The rectangle must lie inside
    // the mask.
    void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t v)
    {
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width + x0), w, v);
    }
};

struct Bounds {
    // Starts inside out, from +infinity to -infinity, so the first point sets all four sides. Each
    // initializer reads x0, which works because members are initialized in the order of their
    // declaration.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
};

Bounds bounds_of(const std::vector<ScenePath>& paths)
{
    Bounds b;
    for (const ScenePath& p : paths)
        for (const Point& q : flatten_path(p, 0.05)) {
            b.x0 = std::min(b.x0, q.x);
            b.y0 = std::min(b.y0, q.y);
            b.x1 = std::max(b.x1, q.x);
            b.y1 = std::max(b.y1, q.y);
        }
    return b;
}

// Looks at the outer rings only. A failed ASSERT leaves this helper but not the calling test,
// which goes on with its next check.
void expect_bounds(const CutOutline& o, Bounds want, double tolerance, const char* what)
{
    ASSERT_FALSE(o.outers.empty()) << what;
    const Bounds got = bounds_of(o.outers);
    EXPECT_NEAR(got.x0, want.x0, tolerance) << what;
    EXPECT_NEAR(got.y0, want.y0, tolerance) << what;
    EXPECT_NEAR(got.x1, want.x1, tolerance) << what;
    EXPECT_NEAR(got.y1, want.y1, tolerance) << what;
    EXPECT_FALSE(o.covers_image) << what;
}

std::size_t ones(const std::vector<std::uint8_t>& m) { return static_cast<std::size_t>(std::count(m.begin(), m.end(), 1)); }

TEST(MaskCutMorph, CrossOnEvenStepsSquareOnOddOnes)
{
    std::vector<std::uint8_t> dot(81, 0);
    // Row 4, column 4: 4 * 9 + 4 = 40. Growing by 3 reaches rows and columns 1 to 7, so the edge
    // plays no part in the counts.
    dot[40] = 1; // the centre of 9 x 9
    struct Case {
        std::uint32_t r;
        std::size_t cells;
    };
    // Cross: 5 cells; then the square: 5 x 5 less its corners; then the cross again.
    const Case cases[] = {{0, 1}, {1, 5}, {2, 21}, {3, 37}};
    // For radius 3 the rows hold 3, 5, 7, 7, 7, 5 and 3 cells, 37 together.
    for (const Case& c : cases)
        EXPECT_EQ(ones(morph_mask(dot, 9, 9, c.r, true)), c.cells) << c.r;
}

TEST(MaskCutMorph, OpeningAndClosingAtRadiusOne)
{
    // An isolated cell and a 3 x 3 block in a 12 x 7 mask.
    std::vector<std::uint8_t> m(12 * 7, 0);
    m[1 * 12 + 1] = 1;
    for (int y = 2; y <= 4; ++y)
        for (int x = 6; x <= 8; ++x)
            m[y * 12 + x] = 1;
    // Erode and dilate is the opening, dilate and erode the closing. The first erosion removes the
    // lone cell and leaves only the block's centre, which grows back to a cross and not to the
    // block. The closing then leaves that cross as it is.
    for (const bool dilate : {false, true, true, false})
        m = morph_mask(std::move(m), 12, 7, 1, dilate);
    std::vector<std::uint8_t> cross(12 * 7, 0);
    for (const int i : {2 * 12 + 7, 3 * 12 + 6, 3 * 12 + 7, 3 * 12 + 8, 4 * 12 + 7})
        cross[i] = 1;
    EXPECT_EQ(m, cross);
}

TEST(MaskCutMorph, EdgeCellsContinuePastTheEdge)
{
    // Were cells outside the mask taken as empty, two steps would already clear a mask 4 cells
    // high.
    const std::vector<std::uint8_t> full(6 * 4, 1);
    EXPECT_EQ(morph_mask(full, 6, 4, 3, false), full);
    // The wrong size is left alone rather than read past.
    const std::vector<std::uint8_t> odd(5, 1);
    EXPECT_EQ(morph_mask(odd, 6, 4, 1, false), odd);
}

TEST(MaskCutShape, NothingToOutline)
{
    Mask speck(40, 30);
    speck.fill(10, 10, 1, 1, 255);
    Mask square(40, 30);
    square.fill(10, 10, 10, 10, 255);
    const std::vector<std::uint8_t> short_bytes(square.bytes.begin(), square.bytes.end() - 1);
    std::vector<std::uint8_t> long_bytes = square.bytes;
    long_bytes.push_back(255);
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::vector<std::uint8_t> bytes;
        double cleanup;
    };
    // The last size is the subtle one: 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and
    // would then agree with the empty byte vector.
    const Case cases[] = {
        {"all zero", 40, 30, Mask(40, 30).bytes, 0},
        {"all just below the threshold", 40, 30, Mask(40, 30, 127).bytes, 0},
        {"a speck the opening removes", 40, 30, speck.bytes, 1},
        {"one byte short", 40, 30, short_bytes, 0},
        {"one byte too many", 40, 30, long_bytes, 0},
        {"no width", 0, 30, {}, 0},
        {"a size that overflows 32 bits", 65536, 65536, {}, 0},
    };
    for (const Case& c : cases) {
        const CutOutline o = mask_to_cut_shape(c.w, c.h, c.bytes, c.cleanup, 0.0005);
        EXPECT_EQ(o, CutOutline{}) << c.what;
    }
}

TEST(MaskCutShape, OutlinesComeBackInMaskPixels)
{
    // Not scaled: a 1000 x 800 mask.
    Mask small(1000, 800);
    small.fill(100, 200, 300, 150, 200);
    expect_bounds(mask_to_cut_shape(1000, 800, small.bytes, 0, 0.0005), {100, 200, 400, 350}, 1.0, "1000 x 800");

    // Worked at half size: 4000 x 30 becomes 2000 x 15 and comes back scaled by 2.
    Mask wide(4000, 30);
    // The filled columns 1000 to 3000 and rows 6 to 24 fall on even numbers, so halving splits no
    // cell. The tolerance of 2 is one working cell.
    wide.fill(1000, 6, 2000, 18, 255);
    expect_bounds(mask_to_cut_shape(4000, 30, wide.bytes, 0, 0.0005), {1000, 6, 3000, 24}, 2.0, "4000 x 30");

    // The whole image: the frame, yet not marked as covering the image.
    expect_bounds(mask_to_cut_shape(50, 40, Mask(50, 40, 255).bytes, 2, 0.0005), {0, 0, 50, 40}, 0.5, "whole");
}

TEST(MaskCutShape, BoxAverageOfExactly128IsSubject)
{
    // 4000 x 8 works at 2000 x 4: each cell averages 2 x 2 pixels. Left part
    // 128 everywhere (subject), right part 255 and 0 in alternate columns (127.5).
    Mask m(4000, 8);
    // Were 127.5 rounded up to 128, the right part would count as subject too and the box would
    // reach x = 4000 instead of 2000.
    m.fill(0, 0, 2000, 8, 128);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 2000; x < 4000; x += 2)
            m.bytes[std::size_t{y} * 4000 + x] = 255;
    expect_bounds(mask_to_cut_shape(4000, 8, m.bytes, 0, 0.0005), {0, 0, 2000, 8}, 2.0, "half");
}

} // namespace
} // namespace tracer
