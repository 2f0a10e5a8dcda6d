// The trace pipeline end to end on small images, and the placement of boundary
// points between pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "../../src/segment/polling.h"
#include "../support/photo_like.h"
#include "ring_checks.h"
#include "tracer/alpha.h"
#include "tracer/flatten.h"
#include "tracer/scene_build.h"
#include "tracer/trace.h"

namespace tracer {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

RgbRaster canvas(std::uint32_t w, std::uint32_t h, Rgb fill)
{
    RgbRaster r{w, h, {}};
    for (std::size_t p = 0; p < r.pixel_count(); ++p)
        r.data.insert(r.data.end(), fill.begin(), fill.end());
    return r;
}

void paint(RgbRaster& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgb c)
{
    for (std::uint32_t y = y0; y < y0 + h; ++y)
        for (std::uint32_t x = x0; x < x0 + w; ++x)
            std::copy(c.begin(), c.end(), r.data.begin() + std::ptrdiff_t(3 * (std::size_t(y) * r.width + x)));
}

// A pixel `cover` of it inked with `ink` over `ground`.
Rgb over_ground(const Rgb& ink, const Rgb& ground, double cover)
{
    Rgb v{};
    for (std::size_t k = 0; k < 3; ++k)
        v[k] = std::uint8_t(std::lround(ground[k] - cover * (ground[k] - ink[k])));
    return v;
}

// How many of pixel (x, y)'s 8 x 8 samples `covers` holds.
template <class Covers>
int samples_inside(std::uint32_t x, std::uint32_t y, Covers covers)
{
    int inside = 0;
    for (int sy = 0; sy < 8; ++sy)
        for (int sx = 0; sx < 8; ++sx)
            inside += covers(x + (sx + 0.5) / 8.0, y + (sy + 0.5) / 8.0);
    return inside;
}

// A w by h picture on white of `grey` where `covers` holds, each pixel at
// its 8 x 8 samples' cover.
template <class Covers>
RgbRaster grey_cover_picture(std::uint32_t w, std::uint32_t h, std::uint8_t grey, Covers covers)
{
    RgbRaster image = canvas(w, h, {255, 255, 255});
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const int inside = samples_inside(x, y, covers);
            const auto v = std::uint8_t(255 - ((255 - grey) * inside + 32) / 64);
            paint(image, x, y, 1, 1, {v, v, v});
        }
    return image;
}

// Whether a point lies on the line `width` wide that runs `length` from
// `from` along (ux, uy).
struct OnLine {
    Point from;
    double ux, uy, length, width;
    bool operator()(double x, double y) const
    {
        const double along = (x - from.x) * ux + (y - from.y) * uy, across = -(x - from.x) * uy + (y - from.y) * ux;
        return along >= 0.0 && along <= length && std::abs(across) <= width / 2.0;
    }
};

// A line `width` wide at `degrees` near a diagonal of a 90 px picture, from
// 12 px in at the top corner it leaves from, its middle crossing the pixel
// grid at `offset`, `length` long or as long as the picture lets it.
OnLine line_near_a_diagonal(double width, double degrees, double length, double offset)
{
    const double a = degrees * std::numbers::pi / 180.0, ux = std::cos(a), uy = std::sin(a);
    const double x0 = (ux > 0.0 ? 12.0 : 78.0) + offset, y0 = 12.0 + offset;
    return OnLine{{x0, y0}, ux, uy, std::min(length, 66.0 / std::max(std::abs(ux), uy)), width};
}

// A straight line of a grey and a width from (x0, y0) to (x1, y1).
struct GreyLine {
    double x0, y0, x1, y1, width;
    std::uint8_t grey;
};

// Whether (x, y) lies on the line, its ends cut square at them or, `capped`,
// half its width past them.
bool on_grey_line(const GreyLine& l, double x, double y, bool capped = false)
{
    const double cap = capped ? l.width / 2.0 : 0.0;
    const double dx = l.x1 - l.x0, dy = l.y1 - l.y0, n = std::hypot(dx, dy);
    const double along = ((x - l.x0) * dx + (y - l.y0) * dy) / n;
    const double across = (-(x - l.x0) * dy + (y - l.y0) * dx) / n;
    return along >= -cap && along <= n + cap && std::abs(across) <= l.width / 2.0;
}

// The lines drawn over each pixel of `image`, each covering it by the share
// of its samples it holds.
void draw_grey_lines(RgbRaster& image, std::span<const GreyLine> lines, bool capped = false)
{
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* at = image.data.data() + 3 * (std::size_t(y) * image.width + x);
            Rgb v{at[0], at[1], at[2]};
            for (const GreyLine& l : lines)
                v = over_ground({l.grey, l.grey, l.grey}, v,
                                samples_inside(x, y, [&](double px, double py) { return on_grey_line(l, px, py, capped); }) /
                                    64.0);
            paint(image, x, y, 1, 1, v);
        }
}

// The line through (px, py) along (dx, dy) cut to the box from (x0, y0) to
// (x1, y1), where at least `least` px of it lie inside.
std::optional<GreyLine> line_in_box(double px, double py, double dx, double dy, double x0, double y0, double x1,
                                    double y1, double least, double width, std::uint8_t grey)
{
    double t0 = -1e9, t1 = 1e9;
    for (const auto& [p, d, lo, hi] : {std::array{px, dx, x0, x1}, std::array{py, dy, y0, y1}}) {
        const double a = (lo - p) / d, b = (hi - p) / d;
        t0 = std::max(t0, std::min(a, b)), t1 = std::min(t1, std::max(a, b));
    }
    if (t1 - t0 < least)
        return std::nullopt;
    return GreyLine{px + t0 * dx, py + t0 * dy, px + t1 * dx, py + t1 * dy, width, grey};
}

// Whether (px, py) lies inside the box from (x0, y0) to (x1, y1) whose
// corners are rounded by `r`.
bool in_rounded_box(double px, double py, double x0, double y0, double x1, double y1, double r)
{
    const double dx = std::max({x0 + r - px, px - (x1 - r), 0.0});
    const double dy = std::max({y0 + r - py, py - (y1 - r), 0.0});
    return px > x0 && px < x1 && py > y0 && py < y1 && dx * dx + dy * dy <= r * r + 1e-9;
}

// The share of pixel (x, y)'s 4 x 4 samples inside that box.
double rounded_box_cover(std::uint32_t x, std::uint32_t y, double x0, double y0, double x1, double y1, double r)
{
    int in = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            in += in_rounded_box(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0, x0, y0, x1, y1, r);
    return in / 16.0;
}

// Paints pixel (x, y) in `px`, each channel rounded.
void paint_rounded(RgbRaster& image, std::uint32_t x, std::uint32_t y, const std::array<double, 3>& px)
{
    paint(image, x, y, 1, 1,
          {std::uint8_t(std::lround(px[0])), std::uint8_t(std::lround(px[1])), std::uint8_t(std::lround(px[2]))});
}

// Traces an icon, expecting it drawn in curves in at most `most` paths.
void expect_curved_in_at_most(const RgbRaster& image, std::size_t most)
{
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_GT(out->curve_count, 0u);
    EXPECT_LE(out->path_count, most);
}

// The rings of a traced scene's shapes of any colour but white.
std::vector<const ScenePath*> ink_rings(const Scene& scene)
{
    std::vector<const ScenePath*> rings;
    for (const SceneShape& shape : scene.shapes)
        if (shape.fill && shape.fill->is_rgb() && shape.fill->as_rgb().red != 255)
            for (const ScenePath& ring : shape.rings)
                rings.push_back(&ring);
    return rings;
}

// A RegionMap by hand: labels and one palette colour per region.
RegionMap regions(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> labels, std::vector<Rgb> colours)
{
    RegionMap m;
    m.width = w;
    m.height = h;
    m.labels = std::move(labels);
    for (std::size_t r = 0; r < colours.size(); ++r) {
        PaletteColour p;
        p.rgb = colours[r];
        m.palette.push_back(p);
        m.region_colour_index.push_back(std::uint16_t(r));
        m.region_sizes.push_back(0);
    }
    return m;
}

// Traces a picture with transparency as the window does: flattened on the
// matte its analysis finds, that colour removed, with its opacities where
// `with_opacity`.
Result<TraceOutput> traced_over_its_matte(const RgbaRaster& image, bool with_opacity)
{
    const AlphaAnalysis flat = analyse_alpha(image);
    if (!flat.matte)
        return fail("the picture has no matte");
    TraceOptions options;
    options.remove_colour = true;
    options.removed_colour = flat.matte_colour;
    return trace_image_uncancellable(flat.image, options, with_opacity ? &image : nullptr);
}

TEST(BoundaryChainPoints, MidpointsEndsAndShifts)
{
    // One black pixel at (1, 1) in white, 3 x 3.
    RgbRaster image = canvas(3, 3, {255, 255, 255});
    paint(image, 1, 1, 1, 1, {0, 0, 0});
    std::vector<std::uint32_t> labels(9, 0);
    labels[4] = 1;
    const RegionMap seg = regions(3, 3, labels, {{255, 255, 255}, {0, 0, 0}});

    BoundaryChain around{{{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}, true};
    EXPECT_EQ(boundary_chain_points(around, image, seg, true),
              (std::vector<Point>{{1.5, 1}, {2, 1.5}, {1.5, 2}, {1, 1.5}}));

    BoundaryChain open{{{0, 1}, {1, 1}, {2, 1}}, false};
    EXPECT_EQ(boundary_chain_points(open, image, seg, true), (std::vector<Point>{{0, 1}, {0.5, 1}, {1.5, 1}, {2, 1}}));

    // The white pixel below-right of the edge is a half blend towards black:
    // the edge moves into it by half a pixel. Walking east along y = 1 from
    // (1, 1), the left pixel is (1, 0), the right one (1, 1).
    RgbRaster blended = canvas(3, 3, {255, 255, 255});
    paint(blended, 0, 0, 3, 1, {0, 0, 0});
    paint(blended, 1, 1, 1, 1, {128, 128, 128});
    std::vector<std::uint32_t> rows{1, 1, 1, 0, 0, 0, 0, 0, 0};
    const RegionMap two = regions(3, 3, rows, {{255, 255, 255}, {0, 0, 0}});
    BoundaryChain step{{{1, 1}, {2, 1}}, false};
    const auto shifted = boundary_chain_points(step, blended, two, true);
    ASSERT_EQ(shifted.size(), 3u);
    EXPECT_DOUBLE_EQ(shifted[1].x, 1.5);
    EXPECT_NEAR(shifted[1].y, 1.0 + 127.0 / 255.0, 1e-12); // e = tR + tL - 1 = 127/255
    EXPECT_EQ(boundary_chain_points(step, blended, two, false)[1], (Point{1.5, 1}));

    // Close colours (RGB distance 30 or less) never shift.
    const RegionMap near = regions(3, 3, rows, {{255, 255, 255}, {255, 255, 238}});
    EXPECT_EQ(boundary_chain_points(step, blended, near, true)[1], (Point{1.5, 1}));
}

// A blurred edge's blend runs over several pixels, and on a scan the
// boundary between the regions may lie a pixel off the ink's: the point
// goes where a sharp step would hold as much ink as the whole band does.
TEST(BoundaryChainPoints, BlurredEdgesGoWhereTheInkIs)
{
    // Black to white over five columns, as much black as four whole
    // columns: the ink's edge is at x = 4. The regions split at x = 3.
    const std::uint8_t ramp[8] = {0, 0, 32, 96, 160, 224, 255, 255};
    RgbRaster image = canvas(8, 3, {255, 255, 255});
    for (std::uint32_t x = 0; x < 8; ++x)
        paint(image, x, 0, 1, 3, {ramp[x], ramp[x], ramp[x]});
    std::vector<std::uint32_t> labels(24, 1);
    for (std::uint32_t y = 0; y < 3; ++y)
        std::fill_n(labels.begin() + 8 * y, 3, 0u);
    // North along x = 3: the black region on the left.
    const BoundaryChain up{{{3, 2}, {3, 1}}, false};
    struct Case {
        double edge_width, x;
    };
    for (const Case c : {Case{2.0, 3.5}, Case{3.0, 3.5}, Case{5.0, 3.875}, Case{7.0, 4.0}}) {
        RegionMap seg = regions(8, 3, labels, {{0, 0, 0}, {255, 255, 255}});
        seg.edge_width = c.edge_width;
        const auto points = boundary_chain_points(up, image, seg, true);
        ASSERT_EQ(points.size(), 3u);
        EXPECT_NEAR(points[1].x, c.x, 0.01) << "edge width " << c.edge_width;
        EXPECT_EQ(points[1].y, 1.5);
    }
}

// A pixel one wide in a larger shape, a letter's neck or tip where the
// stroke is under half covered: each side moved by the whole of what the
// pixel misses, the two passed each other and that row was drawn with no
// ink. Where they would pass, each side takes half, as in a small mark, so
// the row keeps the pixel's ink. The same holds for a gap one pixel wide.
TEST(BoundaryChainPoints, TheSidesOfAPixelOneWideNeverPass)
{
    struct Case {
        const char* what;
        std::uint8_t value;    // of the middle pixel, black (0) to white
        std::uint32_t middle;  // its region: 1 black, 0 white
        double between;        // how much of the middle pixel's own colour lies between its sides
    };
    for (const Case c : {Case{"a neck of black two fifths covered", 153, 1, 0.4},
                         Case{"a neck of black a quarter covered", 191, 1, 0.25},
                         Case{"a gap of white a third open", 85, 0, 1.0 / 3.0}}) {
        const std::uint8_t outer = c.middle == 1 ? 255 : 0;
        RgbRaster image = canvas(3, 3, {outer, outer, outer});
        for (std::uint32_t y = 0; y < 3; ++y)
            paint(image, 1, y, 1, 1, {c.value, c.value, c.value});
        std::vector<std::uint32_t> labels(9, 1 - c.middle);
        for (std::uint32_t y = 0; y < 3; ++y)
            labels[3 * y + 1] = c.middle;
        const RegionMap seg = regions(3, 3, labels, {{255, 255, 255}, {0, 0, 0}});
        // North along both sides of the middle column.
        const auto left = boundary_chain_points(BoundaryChain{{{1, 2}, {1, 1}}, false}, image, seg, true);
        const auto right = boundary_chain_points(BoundaryChain{{{2, 2}, {2, 1}}, false}, image, seg, true);
        ASSERT_EQ(left.size(), 3u);
        ASSERT_EQ(right.size(), 3u);
        const double share = c.middle == 1 ? (255.0 - c.value) / 255.0 : c.value / 255.0;
        EXPECT_NEAR(share, c.between, 0.01) << c.what;
        EXPECT_NEAR(right[1].x - left[1].x, share, 1e-9) << c.what;
    }
}

// A rule 1 px wide that straddles two pixel columns is two columns of about
// half its ink. On a picture whose edges are soft (a JPEG's) each side follows
// its blend band inward, and the band of one side ran on into the other
// side's pixels: one side moved in by both columns' missing ink and the rule
// was drawn half its weight and off its place. Across a narrow region the
// sides between them hold the ink its pixels have, however wide the band.
TEST(BoundaryChainPoints, ASoftRuleAcrossTwoColumnsKeepsItsWeight)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> columns; // of the ink region, black (0) to white
    };
    for (const Case& c : {Case{"a rule between two columns", {124, 131}},
                          Case{"the same rule, the other column darker", {131, 124}},
                          Case{"three columns, the middle one darker", {128, 51, 128}},
                          Case{"a broad blurred bar", {128, 64, 0, 0, 64, 128}}}) {
        const auto n = std::uint32_t(c.columns.size());
        RgbRaster image = canvas(n + 2, 3, {255, 255, 255});
        std::vector<std::uint32_t> labels(std::size_t(n + 2) * 3, 0);
        double ink = 0.0;
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint8_t v = c.columns[x];
            paint(image, x + 1, 0, 1, 3, {v, v, v});
            for (std::uint32_t y = 0; y < 3; ++y)
                labels[std::size_t(y) * (n + 2) + x + 1] = 1;
            ink += (255.0 - v) / 255.0;
        }
        RegionMap seg = regions(n + 2, 3, labels, {{255, 255, 255}, {0, 0, 0}});
        seg.edge_width = 5.0; // blend bands two pixels deep
        const auto left = boundary_chain_points(BoundaryChain{{{1, 2}, {1, 1}}, false}, image, seg, true);
        const std::int32_t far = std::int32_t(n + 1);
        const auto right = boundary_chain_points(BoundaryChain{{{far, 2}, {far, 1}}, false}, image, seg, true);
        ASSERT_EQ(left.size(), 3u);
        ASSERT_EQ(right.size(), 3u);
        EXPECT_NEAR(right[1].x - left[1].x, ink, 0.01) << c.what;
        EXPECT_NEAR((right[1].x + left[1].x) / 2.0, 1.0 + n / 2.0, 0.02) << c.what;
    }
}

// A narrow region between two other colours (a step of a ramp traced as
// bands) has no far side with the same blend: its band runs as it would in
// a broad region, and the edge goes where the ink is. Cut off at the middle,
// as across a rule, the edges of a gradient's narrow steps moved a pixel.
TEST(BoundaryChainPoints, ANarrowStepOfARampKeepsItsBand)
{
    const std::uint8_t ramp[8] = {0, 0, 20, 50, 80, 110, 180, 255};
    RgbRaster image = canvas(8, 3, {255, 255, 255});
    for (std::uint32_t x = 0; x < 8; ++x)
        paint(image, x, 0, 1, 3, {ramp[x], ramp[x], ramp[x]});
    std::vector<double> placed;
    for (const std::uint32_t grey_columns : {2u, 3u}) {
        std::vector<std::uint32_t> labels(24, 2);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 3 + grey_columns; ++x)
                labels[8 * y + x] = x < 3 ? 0 : 1;
        RegionMap seg = regions(8, 3, labels, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}});
        seg.edge_width = 5.0; // blend bands two pixels deep
        // North along x = 3: black on the left, the grey step on the right.
        const auto points = boundary_chain_points(BoundaryChain{{{3, 2}, {3, 1}}, false}, image, seg, true);
        ASSERT_EQ(points.size(), 3u);
        placed.push_back(points[1].x);
    }
    EXPECT_NEAR(placed[0], placed[1], 1e-9) << "a grey step two columns wide against three";
    EXPECT_GT(placed[0], 3.5) << "the band past the first grey column holds black";
}

// A thin stroke's pixel one wide shares what it misses between its two sides.
// Where the stroke runs on into the pixel beyond one side (a rule 1 px wide,
// two thirds across one column and a third across the next) it fills its
// pixel up to that side, and the other side takes the whole miss: halved, the
// rule was drawn a sixth of a pixel toward its lighter column. Beside no ink
// either way each side still takes half.
TEST(BoundaryChainPoints, AOneWidePixelSharesItsMissByWhereItsInkLies)
{
    struct Case {
        const char* what;
        std::array<std::uint8_t, 3> columns; // x = 1 to 3, black (0) to white; x = 2 is the stroke's
        double left, right;                  // where its sides go
    };
    for (const Case& c : {Case{"ink running on into the next column", {255, 85, 170}, 2.0 + 1.0 / 3.0, 3.0 + 1.0 / 3.0},
                          Case{"ink running on into the column before", {170, 85, 255}, 2.0 - 1.0 / 3.0, 3.0 - 1.0 / 3.0},
                          Case{"a thin stroke within its column", {255, 128, 255}, 2.25, 2.75}}) {
        RgbRaster image = canvas(5, 5, {255, 255, 255});
        std::vector<std::uint32_t> labels(25, 0);
        for (std::uint32_t x = 1; x <= 3; ++x) {
            const std::uint8_t v = c.columns[x - 1];
            paint(image, x, 0, 1, 5, {v, v, v});
        }
        for (std::uint32_t y = 0; y < 5; ++y)
            labels[5 * y + 2] = 1;
        const RegionMap seg = regions(5, 5, labels, {{255, 255, 255}, {0, 0, 0}});
        const std::vector<std::uint8_t> letters{0, 1}; // the stroke is a thin letter's
        const auto left = boundary_chain_points(BoundaryChain{{{2, 3}, {2, 2}}, false}, image, seg, true, {}, letters);
        const auto right = boundary_chain_points(BoundaryChain{{{3, 3}, {3, 2}}, false}, image, seg, true, {}, letters);
        ASSERT_EQ(left.size(), 3u);
        ASSERT_EQ(right.size(), 3u);
        EXPECT_NEAR(left[1].x, c.left, 0.05) << c.what;
        EXPECT_NEAR(right[1].x, c.right, 0.05) << c.what;
    }
}

// A rule 1.5 px wide straddling two columns may be traced as a column of its
// ink beside a column of the ink's lighter shade, with the ground beyond
// each. The ink column, one wide, was read on the shade's side as a blend of
// ink and shade and moved in there too by what it misses, which lies toward
// the ground: the ink column was drawn a fifth of a pixel thin. Its ink runs
// on into the shade, so the side between them stays where the pixels part.
TEST(BoundaryChainPoints, AnInkColumnBesideItsShadeKeepsItsInk)
{
    const std::uint8_t columns[7] = {255, 255, 18, 140, 255, 255, 255}; // the ink 0.93 across, its shade's pixel 0.45
    RgbRaster image = canvas(7, 9, {255, 255, 255});
    std::vector<std::uint32_t> labels(63, 0);
    for (std::uint32_t x = 0; x < 7; ++x) {
        paint(image, x, 0, 1, 9, {columns[x], columns[x], columns[x]});
        for (std::uint32_t y = 0; y < 9; ++y)
            labels[7 * y + x] = x == 2 ? 1 : x == 3 ? 2 : 0;
    }
    const RegionMap seg = regions(7, 9, labels, {{255, 255, 255}, {0, 0, 0}, {90, 90, 90}});
    // North along each side, halfway down the rule.
    const auto side = [&](std::uint32_t x) {
        const std::int32_t at = std::int32_t(x);
        const auto points = boundary_chain_points(BoundaryChain{{{at, 5}, {at, 4}}, false}, image, seg, true);
        EXPECT_EQ(points.size(), 3u);
        return points.size() == 3 ? points[1].x : 0.0;
    };
    const double ink_left = side(2), shade_left = side(3), shade_right = side(4);
    EXPECT_NEAR(ink_left, 2.0 + 18.0 / 255.0, 0.01);
    EXPECT_NEAR(shade_left, 3.0, 0.01) << "the side between the ink and its shade";
    // The ink drawn, the shade's counted at its cover, is the rule's.
    const double drawn = (shade_left - ink_left) + (shade_right - shade_left) * (255.0 - 90.0) / 255.0;
    EXPECT_NEAR(drawn, (510.0 - 18.0 - 140.0) / 255.0, 0.02);
}

TEST(TraceImage, TwoColoursEndToEnd)
{
    RgbRaster image = canvas(60, 40, {250, 250, 250});
    paint(image, 15, 10, 30, 20, {200, 30, 40});
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->width, 60u);
    EXPECT_EQ(out->height, 40u);
    EXPECT_EQ(out->colours_used, 2u);
    EXPECT_EQ(out->path_count, 2u);
    EXPECT_EQ(out->palette.size(), 2u);
    EXPECT_EQ(out->palette[1].rgb, (RgbColour{200, 30, 40}));
    EXPECT_EQ(out->palette[1].pixel_count, 600u);
    EXPECT_EQ(out->svg_length, out->svg.size());
    EXPECT_EQ(out->svg.rfind("<svg", 0), 0u);
    EXPECT_NE(out->svg.find("#c81e28"), std::string::npos);
    // A hard edge measures 2: smoothing 1 and tolerance 0.5 by default.
    EXPECT_EQ(out->edge_width, 2.0);
    EXPECT_EQ(out->smoothing, 1.0);
    EXPECT_EQ(out->tolerance, 0.5);
    EXPECT_TRUE(out->result.removed_regions.empty());
    EXPECT_EQ(out->result.labels.size(), 2400u);

    TraceOptions smooth;
    smooth.smoothing = 3.0;
    const auto explicit_smoothing = trace_image_uncancellable(image, smooth);
    EXPECT_EQ(explicit_smoothing->smoothing, 3.0);
    EXPECT_EQ(explicit_smoothing->tolerance, 1.0);
}

TEST(TraceImage, RemovedColours)
{
    // A matte at RGB distance 7 (squared 49) from one colour and squared 48
    // from another: only the second is removed.
    RgbRaster image = canvas(60, 40, {100, 100, 100});
    paint(image, 0, 0, 30, 40, {200, 10, 10});
    paint(image, 30, 20, 30, 20, {7, 200, 7});
    struct Case {
        RgbColour matte;
        bool removes_red;
    };
    for (const Case c : {Case{{207, 10, 10}, false}, Case{{204, 14, 14}, true}}) { // 49 and 48
        TraceOptions options;
        options.remove_colour = true;
        options.removed_colour = c.matte;
        options.colours = 3;
        const auto out = trace_image_uncancellable(image, options);
        ASSERT_TRUE(out.has_value());
        bool red_seen = false;
        for (const auto& entry : out->palette)
            red_seen |= entry.rgb == RgbColour{200, 10, 10};
        EXPECT_EQ(red_seen, !c.removes_red);
        const std::uint32_t red_region = out->result.labels[0];
        if (c.removes_red) {
            ASSERT_EQ(out->result.removed_regions.size(), out->result.region_colours.size());
            EXPECT_EQ(out->result.removed_regions[red_region], 1);
            EXPECT_EQ(out->result.region_colours[red_region], (RgbColour{255, 255, 255}));
            // Left out of the scene: the removed colour stands for transparency.
            EXPECT_EQ(out->svg.find("#ffffff"), std::string::npos);
            EXPECT_EQ(out->path_count, 2u);
        } else {
            EXPECT_TRUE(out->result.removed_regions.empty());
        }
    }
}

// A hard-edged shape on a removed matte is cut along its own pixel edges:
// the matte pixels beside it were not covered at all, whatever the matte is,
// so the cut and the white ink neither grow nor shrink.
TEST(TraceImage, HardEdgeOnARemovedMatteStaysOnThePixelEdge)
{
    for (const RgbColour matte : {RgbColour{0, 0, 0}, RgbColour{0, 255, 255}, RgbColour{255, 255, 255}}) {
        RgbRaster image = canvas(120, 80, {matte.red, matte.green, matte.blue});
        paint(image, 30, 20, 60, 40, {208, 28, 28});
        TraceOptions options;
        options.remove_colour = true;
        options.removed_colour = matte;
        options.smoothing = 0.0;
        const auto out = trace_image_uncancellable(image, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        ASSERT_EQ(out->path_count, 1u);
        // The path's end points (a curve's last pair; its control points may
        // stand off the line).
        const std::size_t d = out->svg.find(" d=\"");
        ASSERT_NE(d, std::string::npos);
        double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
        std::size_t number = 0, per_segment = 2;
        for (const char* c = out->svg.c_str() + d + 4; *c != '"';) {
            char* end = nullptr;
            const double v = std::strtod(c, &end);
            if (end == c) {
                per_segment = *c == 'C' ? 6 : 2;
                number = 0;
                ++c;
                continue;
            }
            if (number % per_segment >= per_segment - 2) {
                const std::size_t axis = number % 2;
                low[axis] = std::min(low[axis], v);
                high[axis] = std::max(high[axis], v);
            }
            ++number;
            c = end;
        }
        EXPECT_NEAR(low[0], 30.0, 0.05) << int(matte.green);
        EXPECT_NEAR(high[0], 90.0, 0.05) << int(matte.green);
        EXPECT_NEAR(low[1], 20.0, 0.05) << int(matte.green);
        EXPECT_NEAR(high[1], 60.0, 0.05) << int(matte.green);
    }
}

// Whether every number of every path of `svg` lies on a grid of `scale` px
// starting `crop` px before the image (or on the image's frame), and no path
// has a curve: the trace of pixel art as its blocks.
bool traced_as_blocks(const std::string& svg, std::uint32_t scale, std::uint32_t crop, std::uint32_t w, std::uint32_t h)
{
    bool on_grid = true, curves = false;
    for (std::size_t d = svg.find(" d=\""); d != std::string::npos; d = svg.find(" d=\"", d + 1))
        for (const char* at = svg.c_str() + d + 4; *at != '"';) {
            char* end = nullptr;
            const double v = std::strtod(at, &end);
            if (end == at) {
                curves = curves || *at == 'C';
                ++at;
                continue;
            }
            const double from_grid = std::fmod(v + crop, double(scale));
            on_grid = on_grid && (from_grid == 0.0 || v == 0.0 || v == double(w) || v == double(h));
            at = end;
        }
    return on_grid && !curves;
}

// Traces `cells_w` x `cells_h` cells of pixel art, cell (x, y) in
// `colour(x, y)`, enlarged `scale` times without smoothing, and checks that it
// is traced as its blocks and that every pixel's region has its block's
// colour, within 2 levels a channel.
template <class Colour>
void expect_blocks_keep_their_colours(const Colour& colour, std::uint32_t cells_w, std::uint32_t cells_h,
                                      std::uint32_t scale, const std::string& what)
{
    const std::uint32_t w = cells_w * scale, h = cells_h * scale;
    RgbRaster image = canvas(w, h, {0, 0, 0});
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            paint(image, x, y, 1, 1, colour(x / scale, y / scale));
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_TRUE(traced_as_blocks(out->svg, scale, 0, w, h)) << what;
    int wrong = 0, worst = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const RgbColour got = out->result.region_colours[out->result.labels[std::size_t(y) * w + x]];
            const Rgb want = colour(x / scale, y / scale);
            const int off = std::max({std::abs(int(got.red) - want[0]), std::abs(int(got.green) - want[1]),
                                      std::abs(int(got.blue) - want[2])});
            wrong += off > 2;
            worst = std::max(worst, off);
        }
    EXPECT_EQ(wrong, 0) << what << ", worst channel off by " << worst;
}

// Pixel art enlarged without smoothing is traced as its blocks: every corner
// where it is, square, with no curve; the enlargement's grid may start
// anywhere (a crop). One anti-aliased pixel makes it a picture like any other.
TEST(TraceImage, PixelArtKeepsItsSquareCorners)
{
    const char* const sprite[] = {"..##..", ".#oo#.", "#oxxo#", "#oooo#", ".#..#."};
    const auto colour = [&](std::uint32_t sx, std::uint32_t sy) -> Rgb {
        switch (sprite[sy][sx]) {
        case '#': return {32, 32, 32};
        case 'o': return {240, 192, 48};
        case 'x': return {200, 30, 30};
        default: return {140, 210, 255};
        }
    };
    struct Case {
        std::uint32_t scale, crop;
        bool blended_pixel;
    };
    // With the blended pixel, blocks of 2 and 5 px are traced as any picture
    // (their stairs smoothed); blocks of 8 px have sides long enough to be
    // traced straight and square either way, so they tell nothing here.
    for (const Case c : {Case{2, 0, false}, Case{5, 3, false}, Case{2, 0, true}, Case{5, 3, true}}) {
        const std::uint32_t w = 6 * c.scale - c.crop, h = 5 * c.scale - c.crop;
        RgbRaster image = canvas(w, h, {0, 0, 0});
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                paint(image, x, y, 1, 1, colour((x + c.crop) / c.scale, (y + c.crop) / c.scale));
        if (c.blended_pixel)
            paint(image, 2 * c.scale, c.scale, 1, 1, {136, 112, 40});
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(traced_as_blocks(out->svg, c.scale, c.crop, w, h), !c.blended_pixel) << c.scale;
    }
}

// Pixel art enlarged by a factor that is no whole number has blocks a pixel
// apart in width (7 and 8 px at 7.5 times), so no one block size divides its
// changes; it is traced as its blocks all the same: a stepped gradient's
// diagonal bands keep their stairs, with no curve, and every band its own
// shade a few levels from the next, opaque or over transparency. A scaler's
// rounding may start a block whose edge falls on a pixel's middle at the
// pixel after, on some lines and not others. A picture far from square
// whose height the scaler rounded down has blocks a little less high than
// wide: 19 blocks at 7.5 times are 142 px. The scaler rounds each way's
// size on its own: 8 blocks by 61 at 4.06 times are 32 px, 4 px a block,
// by 248 px, a block fewer down than 248 px hold at 4 px a block.
TEST(TraceImage, PixelArtEnlargedByAFractionKeepsItsBlocks)
{
    constexpr Rgb kGround{250, 250, 245};
    struct Case {
        const char* what;
        double scale;
        bool alpha;       // the ground see-through
        bool later_ties;  // every other edge on a pixel's middle starts its block at the pixel after
        std::uint32_t across = 20, down = 20;
        double scale_down = 0.0; // where the scaler rounded each way's size on its own: the blocks' height
    };
    for (const Case& c : {Case{"7.5 times", 7.5, false, false}, Case{"12.5 times", 12.5, false, false},
                          Case{"7.5 times over transparency", 7.5, true, false},
                          Case{"7.5 times, ties rounded both ways", 7.5, false, true},
                          Case{"12.5 times, ties rounded both ways", 12.5, false, true},
                          Case{"7.5 times, 44 by 19 blocks", 7.5, false, false, 44, 19},
                          Case{"7.5 times, 44 by 19 blocks over transparency", 7.5, true, false, 44, 19},
                          Case{"4.06 times, 8 by 61 blocks", 4.0, false, false, 8, 61, 248.0 / 61.0}}) {
        const double scale_down = c.scale_down > 0.0 ? c.scale_down : c.scale;
        const auto w = std::uint32_t(std::lround(c.across * c.scale));
        const auto h = std::uint32_t(c.scale_down > 0.0 ? std::lround(c.down * scale_down) : std::floor(c.down * c.scale));
        const auto cell = [&](std::uint32_t at, std::uint32_t blocks, double scale) {
            const double middle = (at + 0.5) / scale;
            auto i = std::uint32_t(middle);
            if (c.later_ties && i > 0 && double(i) == middle && i % 4 == 1)
                --i;
            return std::min(i, blocks - 1);
        };
        // A frame of ground a block wide round bands (x + y) / 2 blocks along.
        const auto block = [&](std::uint32_t x, std::uint32_t y) -> std::pair<Rgb, std::uint8_t> {
            const std::uint32_t bx = cell(x, c.across, c.scale), by = cell(y, c.down, scale_down);
            if (bx == 0 || by == 0 || bx + 1 == c.across || by + 1 == c.down)
                return {kGround, c.alpha ? std::uint8_t(0) : std::uint8_t(255)};
            const int band = int(bx + by) / 2;
            return {{std::uint8_t(40 + 2 * band), std::uint8_t(30 + 2 * band), std::uint8_t(90 + 7 * band)}, 255};
        };
        RgbaRaster rgba{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto [rgb, alpha] = block(x, y);
                std::uint8_t* q = rgba.data.data() + 4 * (std::size_t(y) * w + x);
                q[0] = rgb[0], q[1] = rgb[1], q[2] = rgb[2], q[3] = alpha;
            }
        const AlphaAnalysis flat = analyse_alpha(rgba);
        TraceOptions options;
        if (c.alpha) {
            ASSERT_TRUE(flat.matte) << c.what;
            options.remove_colour = true;
            options.removed_colour = flat.matte_colour;
        }
        const auto out = trace_image_uncancellable(flat.image, options, c.alpha ? &rgba : nullptr);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(out->curve_count, 0u) << c.what;
        int wrong = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto [want, alpha] = block(x, y);
                if (alpha == 0)
                    continue;
                const RgbColour got = out->result.region_colours[out->result.labels[std::size_t(y) * w + x]];
                wrong += std::max({std::abs(int(got.red) - want[0]), std::abs(int(got.green) - want[1]),
                                   std::abs(int(got.blue) - want[2])}) > 2;
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

// A module code made smaller by a fraction: each module's sides are blended
// across the pixels they cross, by how much of each pixel the module covers.
// Every module, the quiet zone's too, is drawn at its middle within 40
// levels of its own ink: where each block's core of a pixel or two, itself
// part blend, was read against its colour's mean, which holds the blend too,
// modules of 2-3 px took shades of their own, 60 levels and more off black
// or white, in some 250 colours.
TEST(TraceImage, ACodeMadeSmallerByAFractionKeepsEveryModulesInk)
{
    constexpr std::uint32_t kModules = 25, kQuiet = 4, kAcross = kModules + 2 * kQuiet;
    std::vector<std::uint8_t> dark(std::size_t(kAcross) * kAcross, 0);
    std::mt19937 bits(20210);
    for (std::uint32_t y = 0; y < kModules; ++y)
        for (std::uint32_t x = 0; x < kModules; ++x)
            dark[std::size_t(y + kQuiet) * kAcross + x + kQuiet] = std::uint8_t(bits() & 1u);
    // Three finder squares, each in a light frame a module wide.
    for (const auto& [fx, fy] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {kModules - 7, 0}, {0, kModules - 7}})
        for (std::uint32_t y = 0; y < 9; ++y)
            for (std::uint32_t x = 0; x < 9; ++x) {
                const int mx = int(fx + x) - 1, my = int(fy + y) - 1;
                if (mx < 0 || my < 0 || mx >= int(kModules) || my >= int(kModules))
                    continue;
                const int ring = std::max(std::abs(int(x) - 4), std::abs(int(y) - 4));
                dark[std::size_t(my + int(kQuiet)) * kAcross + std::size_t(mx) + kQuiet] = ring == 3 || ring <= 1;
            }
    for (const double scale : {2.4, 2.7}) {
        const auto size = std::uint32_t(std::lround(kAcross * scale));
        const double per_pixel = double(kAcross) / double(size);
        // Each pixel's cover, read at 8 x 8 points inside it.
        constexpr int kSamples = 8;
        RgbRaster image = canvas(size, size, {255, 255, 255});
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                int covered = 0;
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx) {
                        const auto mx = std::min(std::uint32_t((x + (sx + 0.5) / kSamples) * per_pixel), kAcross - 1);
                        const auto my = std::min(std::uint32_t((y + (sy + 0.5) / kSamples) * per_pixel), kAcross - 1);
                        covered += dark[std::size_t(my) * kAcross + mx];
                    }
                const auto level = std::uint8_t(std::lround(255.0 * (1.0 - double(covered) / (kSamples * kSamples))));
                paint(image, x, y, 1, 1, {level, level, level});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        constexpr int kNearInk = 40;
        int wrong = 0, worst = 0;
        for (std::uint32_t my = 0; my < kAcross; ++my)
            for (std::uint32_t mx = 0; mx < kAcross; ++mx) {
                const auto x = std::uint32_t((mx + 0.5) * scale), y = std::uint32_t((my + 0.5) * scale);
                const RgbColour got = out->result.region_colours[out->result.labels[std::size_t(y) * size + x]];
                const int ink = dark[std::size_t(my) * kAcross + mx] ? 0 : 255;
                const int off = std::max({std::abs(int(got.red) - ink), std::abs(int(got.green) - ink),
                                          std::abs(int(got.blue) - ink)});
                wrong += off > kNearInk;
                worst = std::max(worst, off);
            }
        EXPECT_EQ(wrong, 0) << scale << " px a module, worst channel off by " << worst;
    }
}

// Pixel art over transparency, traced with the matte removed as the window
// does, is pixel art still: with hard alpha, and with a see-through shade
// whose opacity changes on the blocks' grid as its colours do. A pixel whose
// opacity alone changes off the grid (the flattening gives a rim under half
// opacity the matte, so its colour does not show it) makes it a picture like
// any other, unless it is too faint to show on white.
TEST(TraceImage, PixelArtOverTransparencyKeepsItsSquareCorners)
{
    const char* const sprite[] = {"..##..", ".#oo#.", "#oxxo#", "#o~~o#", ".#..#."};
    struct Case {
        const char* what;
        std::uint32_t scale, crop;
        std::uint8_t speck; // the opacity of one pixel of the ground, off the grid
        bool blocks;
    };
    for (const Case c : {Case{"blocks of 2", 2, 0, 0, true}, Case{"blocks of 5, cropped", 5, 2, 0, true},
                         Case{"blocks of 2, one faint pixel", 2, 0, 90, false},
                         Case{"blocks of 5, one faint pixel", 5, 2, 40, false},
                         Case{"blocks of 5, a speck too faint to show", 5, 2, 12, true}}) {
        const std::uint32_t w = 6 * c.scale - c.crop, h = 5 * c.scale - c.crop;
        RgbaRaster image{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
        const auto set = [&](std::uint32_t x, std::uint32_t y, Rgb rgb, std::uint8_t alpha) {
            std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * w + x);
            q[0] = rgb[0], q[1] = rgb[1], q[2] = rgb[2], q[3] = alpha;
        };
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                switch (sprite[(y + c.crop) / c.scale][(x + c.crop) / c.scale]) {
                case '#': set(x, y, {32, 32, 32}, 255); break;
                case 'o': set(x, y, {240, 192, 48}, 255); break;
                case 'x': set(x, y, {200, 30, 30}, 255); break;
                case '~': set(x, y, {30, 90, 200}, 160); break;
                default: break;
                }
        if (c.speck) // on the ground left of the sprite
            set(0, c.scale - c.crop + 1, {32, 32, 32}, c.speck);
        const auto out = traced_over_its_matte(image, true);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(traced_as_blocks(out->svg, c.scale, c.crop, w, h), c.blocks) << c.what;
    }
}

// A see-through column of pixel art (40 % opaque) whose last pixels a JPEG
// smeared toward the colour beyond it, on the clear ground, is one column
// still: those pixels are no anti-aliased rim of an ink shown elsewhere at
// half its cover, drawn as an opaque sliver of that ink at the column's side.
// An opaque shape's anti-aliased rim on the ground, of an opacity of its own,
// keeps each row's ink though the next row's ink lies nearer its pixels.
TEST(TraceImage, SeeThroughPixelArtSmearedAtItsSideStaysItsColour)
{
    constexpr std::uint32_t kScale = 9, w = 10 * kScale, h = 6 * kScale;
    constexpr Rgb kInk{167, 176, 145}, kLime{198, 237, 24}, kLavender{157, 157, 188};
    struct Case {
        const char* what;
        bool rim; // an opaque shape of two inks alone, with a rim of its own opacity
    };
    for (const Case c : {Case{"a see-through column smeared at its side", false},
                         Case{"an opaque shape's rim at half opacity", true}}) {
        RgbaRaster image{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
        const auto set = [&](std::uint32_t x, std::uint32_t y, Rgb rgb, std::uint8_t alpha) {
            std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * w + x);
            q[0] = rgb[0], q[1] = rgb[1], q[2] = rgb[2], q[3] = alpha;
        };
        // The rim's inks: a dark grey over a lighter one, which a rim of the
        // dark one's lies nearer on white than its own ink does.
        const auto ink = [&](std::uint32_t y) -> Rgb {
            if (!c.rim)
                return kInk;
            return 2 * y >= h ? Rgb{110, 110, 110} : Rgb{60, 60, 60};
        };
        // Blocks across: four of the ink, two lime, two lavender at 40 %,
        // then the clear ground, its colour the lime's.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t block = x / kScale;
                if (block < 4)
                    set(x, y, ink(y), c.rim && x + 1 == 4 * kScale ? 200 : 255);
                else if (block < 6 && !c.rim)
                    set(x, y, kLime, 255);
                else if (block < 8 && !c.rim)
                    set(x, y, kLavender, 109);
                else
                    set(x, y, kLime, 0);
            }
        if (!c.rim)
            for (std::uint32_t y = 0; y < h; ++y) {
                set(8 * kScale - 2, y, {156, 162, 158}, 109);
                set(8 * kScale - 1, y, {155, 172, 102}, 109);
            }
        const auto out = traced_over_its_matte(image, true);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const auto& labels = out->result.labels;
        int apart = 0, off_ink = 0;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::size_t row = std::size_t(y) * w;
            // The corner where the inks meet is shaded as the segmentation
            // reads it, a row or two either way.
            if (c.rim && std::abs(int(2 * y) - int(h)) > 4) {
                const RgbColour got = out->result.region_colours[labels[row + 4 * kScale - 1]];
                const Rgb want = ink(y);
                off_ink += std::max({std::abs(int(got.red) - want[0]), std::abs(int(got.green) - want[1]),
                                     std::abs(int(got.blue) - want[2])}) > 2;
            } else if (!c.rim) {
                apart += labels[row + 8 * kScale - 1] != labels[row + 7 * kScale];
            }
        }
        EXPECT_EQ(apart, 0) << c.what << ": rows whose smeared pixel lies apart from its column";
        EXPECT_EQ(off_ink, 0) << c.what << ": rows whose rim lost its ink";
    }
}

TEST(TraceImage, PixelArtKeepsTheShadesOfItsShading)
{
    // An icon's shading, enlarged without smoothing: rows of blocks, each a
    // shade 8 or 16 levels from the next in a channel or two, a few L*a*b* units.
    // Every block is drawn in its own shade, not in the mean of a band of them.
    struct Case {
        const char* what;
        Rgb first;
        std::array<int, 3> step; // per block along a row
        std::uint32_t scale;
    };
    for (const Case& c : {Case{"a grey ramp", {64, 64, 64}, {8, 8, 8}, 10}, Case{"a blue shading", {16, 40, 88}, {0, 8, 8}, 12},
                          Case{"a green ramp in one channel", {40, 16, 32}, {0, 16, 0}, 8}}) {
        constexpr std::uint32_t kBlocks = 16, kRows = 3;
        RgbRaster image = canvas(kBlocks * c.scale, (kRows + 2) * c.scale, {255, 255, 255});
        const auto shade = [&](std::uint32_t b, std::uint32_t row) {
            Rgb out;
            for (std::size_t k = 0; k < 3; ++k)
                out[k] = std::uint8_t(std::clamp(int(c.first[k]) + c.step[k] * int(b + 2 * row), 0, 255));
            return out;
        };
        for (std::uint32_t row = 0; row < kRows; ++row)
            for (std::uint32_t b = 0; b < kBlocks; ++b)
                paint(image, b * c.scale, (row + 1) * c.scale, c.scale, c.scale, shade(b, row));
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        int worst = 0;
        for (std::uint32_t row = 0; row < kRows; ++row)
            for (std::uint32_t b = 0; b < kBlocks; ++b) {
                const std::size_t middle = std::size_t((row + 1) * c.scale + c.scale / 2) * image.width +
                                           b * c.scale + c.scale / 2;
                const RgbColour got = out->result.region_colours[out->result.labels[middle]];
                const Rgb want = shade(b, row);
                worst = std::max({worst, std::abs(int(got.red) - want[0]), std::abs(int(got.green) - want[1]),
                                  std::abs(int(got.blue) - want[2])});
            }
        EXPECT_LE(worst, 2) << c.what;
    }
}

// A stepped gradient in pixel art, each band a block wide and its own shade
// a few levels (a few L*a*b* units) from the next, keeps every band: the
// steps are the artist's, no cells of a smooth gradient to join into fewer,
// wider bands. Across and down, on a plain ground.
TEST(TraceImage, PixelArtKeepsEveryBandOfASteppedGradient)
{
    struct Case {
        const char* what;
        Rgb first;
        std::array<int, 3> step; // per band
        bool down;
        std::uint32_t scale;
    };
    constexpr std::uint32_t kBands = 20, kAcross = 4; // blocks of plain ground before and after the bands
    for (const Case& c : {Case{"a blue ramp across", {40, 30, 90}, {2, 2, 7}, false, 8},
                          Case{"a red ramp down", {60, 20, 40}, {7, 1, 2}, true, 12},
                          Case{"a green ramp across", {20, 60, 40}, {1, 6, 3}, false, 10},
                          Case{"a slate ramp of near shades down", {30, 40, 60}, {3, 3, 4}, true, 8}}) {
        const auto colour = [&](std::uint32_t sx, std::uint32_t sy) -> Rgb {
            const std::uint32_t along = c.down ? sy : sx, other = c.down ? sx : sy;
            if (along < kAcross || along >= kAcross + kBands || other == 0 || other + 1 == kAcross + 2)
                return {250, 250, 245};
            Rgb out;
            for (std::size_t k = 0; k < 3; ++k)
                out[k] = std::uint8_t(int(c.first[k]) + c.step[k] * int(along - kAcross));
            return out;
        };
        const std::uint32_t length = kBands + 2 * kAcross, width = kAcross + 2;
        const std::uint32_t cells_w = c.down ? width : length, cells_h = c.down ? length : width;
        expect_blocks_keep_their_colours(colour, cells_w, cells_h, c.scale, c.what);
        // Near shades each within 2 levels of a joined pair's mean are still
        // two bands: every band is drawn in a colour of its own.
        RgbRaster image = canvas(cells_w * c.scale, cells_h * c.scale, {0, 0, 0});
        for (std::uint32_t y = 0; y < cells_h; ++y)
            for (std::uint32_t x = 0; x < cells_w; ++x)
                paint(image, x * c.scale, y * c.scale, c.scale, c.scale, colour(x, y));
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::set<std::array<std::uint8_t, 3>> drawn;
        for (std::uint32_t b = 0; b < kBands; ++b) {
            const std::uint32_t along = (kAcross + b) * c.scale + c.scale / 2, other = c.scale + c.scale / 2;
            const std::size_t at = c.down ? std::size_t(along) * image.width + other : std::size_t(other) * image.width + along;
            const RgbColour got = out->result.region_colours[out->result.labels[at]];
            drawn.insert({got.red, got.green, got.blue});
        }
        EXPECT_EQ(drawn.size(), kBands) << c.what;
    }
}

// Every pixel of pixel art keeps its block's colour at every block size: an
// ink's blocks that touch only at a corner are its staircase, not a thin
// line's steps, and a lone block is the artist's, no noise. The blocks of
// 2-5 px hold no pixel the flat test finds flat, so the staircase's ink was
// taken for a line, and joining its steps notched a corner of the ground.
TEST(TraceImage, PixelArtKeepsEveryBlocksPixels)
{
    const char* const sprite[] = {
        "#.......", //
        ".#......", //
        "..#.....", //
        "...#....", //
        ".r..#...", //
        "....rrrr", //
        "........", //
    };
    const auto colour = [&](std::uint32_t sx, std::uint32_t sy) -> Rgb {
        switch (sprite[sy][sx]) {
        case '#': return {24, 24, 40};
        case 'r': return {200, 30, 30};
        default: return {250, 240, 210};
        }
    };
    for (const std::uint32_t scale : {2u, 3u, 4u, 5u})
        expect_blocks_keep_their_colours(colour, 8, 7, scale, "blocks of " + std::to_string(scale) + " px");
}

// Every colour of pixel art's blocks is an ink, even where it lies on the
// blend of its neighbours as an anti-aliased rim would: a checker of a green
// and its shade halfway to white, and a row of blocks halfway between a dark
// ink and the ground beside it. Blocks of 2-4 px hold no flat pixel, so their
// colours went through the rules for lines' colours, which took them for rims
// and gave their pixels to the colours they blend.
TEST(TraceImage, PixelArtKeepsEveryBlockColour)
{
    const char* const sprite[] = {
        "..........", //
        ".GGGGGGGG.", //
        ".GgGgGgGG.", //
        ".gGgGgGgG.", //
        ".GgGgGgGG.", //
        ".GGGGGGGG.", //
        "..........", //
        ".DDDDMM...", //
        ".DDMM.....", //
        "..........", //
    };
    constexpr Rgb kGround{255, 255, 255}, kGreen{40, 160, 60}, kDark{30, 40, 110};
    const auto halfway = [](const Rgb& a, const Rgb& b) {
        return Rgb{std::uint8_t((a[0] + b[0]) / 2), std::uint8_t((a[1] + b[1]) / 2), std::uint8_t((a[2] + b[2]) / 2)};
    };
    const auto colour = [&](std::uint32_t sx, std::uint32_t sy) -> Rgb {
        switch (sprite[sy][sx]) {
        case 'G': return kGreen;
        case 'g': return halfway(kGreen, kGround);
        case 'D': return kDark;
        case 'M': return halfway(kDark, kGround);
        default: return kGround;
        }
    };
    for (const std::uint32_t scale : {2u, 3u, 4u})
        expect_blocks_keep_their_colours(colour, 10, 10, scale, "blocks of " + std::to_string(scale) + " px");
}

// Pixel art of more colours than a palette of flat colours holds, a photo
// enlarged into blocks, keeps every block's colour too, and so do shades a
// little apart in a small icon's shading: each cell is drawn in its own
// blocks' colour.
TEST(TraceImage, PixelArtOfManyColoursKeepsEveryBlocksColour)
{
    struct Case {
        const char* what;
        std::uint32_t cells, scale;
        int step; // levels between neighbouring cells' channels
    };
    for (const Case& c : {Case{"a photo's 144 colours in blocks of 3 px", 12, 3, 20},
                          Case{"a photo's 256 colours in blocks of 4 px", 16, 4, 15},
                          Case{"an icon's 64 shades in blocks of 2 px", 8, 2, 9}}) {
        const auto colour = [&](std::uint32_t sx, std::uint32_t sy) -> Rgb {
            return {std::uint8_t(10 + c.step * int(sx)), std::uint8_t(10 + c.step * int(sy)),
                    std::uint8_t(200 - 5 * int((sx + sy) % 8))};
        };
        expect_blocks_keep_their_colours(colour, c.cells, c.cells, c.scale, c.what);
    }
}

// A clean icon whose straight sides lie on a unit grid: a light panel with
// rounded, anti-aliased corners on white, and inside it a picture of smooth
// radial shading. Its steps fall on a grid's lines as a sprite's do, and it
// was drawn on blocks of 8 and 12 px, its corners stairs and its shading
// square patches, in no curve (21 and 92 shapes). Its cells slope with the
// shading inside, as no block's flat colour does: it is traced as any
// picture, its corners and its shading's bands curved.
TEST(TraceImage, ACleanIconsShadingOnAUnitGridIsNoPixelArt)
{
    constexpr std::uint32_t kUnits = 24;
    struct Case {
        std::uint32_t unit; // px a unit
        Rgb from, to;       // the shading's ends
    };
    // At 2-3 px a unit the cells have no cores to read; the last three
    // shade from red to a green of nearly its lightness.
    for (const Case& c : {Case{4, {240, 120, 30}, {40, 60, 160}}, Case{6, {250, 210, 40}, {40, 90, 200}},
                          Case{2, {230, 90, 90}, {60, 170, 80}}, Case{3, {230, 90, 90}, {60, 170, 80}},
                          Case{6, {230, 90, 90}, {60, 170, 80}}}) {
        SCOPED_TRACE(std::to_string(c.unit) + " px a unit");
        const std::uint32_t size = kUnits * c.unit;
        const double u = double(c.unit);
        RgbRaster image = canvas(size, size, {255, 255, 255});
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                std::array<double, 3> px{255.0, 255.0, 255.0};
                const double frame = rounded_box_cover(x, y, 2 * u, 4 * u, (kUnits - 2) * u, (kUnits - 4) * u, 3 * u);
                const double panel = rounded_box_cover(x, y, 4 * u, 6 * u, (kUnits - 4) * u, (kUnits - 6) * u, 0.0);
                const double t = std::min(1.0, std::hypot(x + 0.5 - 0.3 * size, y + 0.5 - 0.35 * size) / (0.7 * size));
                for (std::size_t k = 0; k < 3; ++k) {
                    px[k] += frame * (std::array<double, 3>{244, 243, 241}[k] - px[k]);
                    px[k] += panel * (c.from[k] + t * (c.to[k] - c.from[k]) - px[k]);
                }
                paint_rounded(image, x, y, px);
            }
        expect_curved_in_at_most(image, 30u);
    }
}

// A clean flat icon on a unit grid: boxes of flat colours on white, their
// straight sides on the units' lines and stepping crisply from one colour to
// the next, their corners rounded and anti-aliased. No shading tells it from
// a sprite, but its crisp sides do: a blurred or JPEG'd sprite's blocks
// blend. Taken for blocks of 3 px, its corners were drawn as stairs with
// halos in 44 shapes.
TEST(TraceImage, ACleanFlatIconOnAUnitGridIsNoPixelArt)
{
    struct Box {
        double x0, y0, x1, y1, radius; // in units
        Rgb colour;
    };
    const std::vector<Box> boxes{{4, 3, 26, 22, 3, {242, 108, 80}},
                                 {10, 16, 19, 26, 2, {197, 82, 252}},
                                 {26, 17, 33, 22, 2, {21, 39, 105}},
                                 {1, 27, 8, 33, 1.5, {40, 160, 90}}};
    {
        constexpr std::uint32_t unit = 3;
        const std::uint32_t size = 36 * unit;
        const double u = double(unit);
        RgbRaster image = canvas(size, size, {255, 255, 255});
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                std::array<double, 3> px{255.0, 255.0, 255.0};
                for (const Box& b : boxes) {
                    const double in = rounded_box_cover(x, y, b.x0 * u, b.y0 * u, b.x1 * u, b.y1 * u, b.radius * u);
                    for (std::size_t k = 0; k < 3; ++k)
                        px[k] += in * (double(b.colour[k]) - px[k]);
                }
                paint_rounded(image, x, y, px);
            }
        expect_curved_in_at_most(image, 8u);
    }
}

// Confetti: dots a few pixels across on a soft gradient with light grain,
// as a photographed or JPEG'd print shows them. Each dot's colour is drawn
// from `colours`; they stay apart, on a grid with a little jitter.
struct Confetti {
    RgbRaster image;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> centres;
    std::vector<Rgb> colours;
};

Confetti confetti(std::uint32_t w, std::uint32_t h, const std::vector<Rgb>& colours)
{
    Confetti c{RgbRaster{w, h, {}}, {}, {}};
    c.image.data.resize(std::size_t(w) * h * 3);
    std::mt19937 random(185);
    std::normal_distribution<double> grain(0.0, 2.0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double ground[3] = {210.0 + 30.0 * x / w, 90.0 + 60.0 * y / h, 170.0};
            for (std::size_t k = 0; k < 3; ++k)
                c.image.data[3 * (std::size_t(y) * w + x) + k] =
                    std::uint8_t(std::clamp(ground[k] + grain(random), 0.0, 255.0));
        }
    constexpr int kCell = 48;
    std::uniform_int_distribution<int> jitter(-8, 8), radius(4, 10);
    std::size_t next = 0;
    for (std::uint32_t cy = kCell / 2; cy + kCell / 2 <= h; cy += kCell)
        for (std::uint32_t cx = kCell / 2; cx + kCell / 2 <= w; cx += kCell) {
            const std::uint32_t x0 = cx + jitter(random), y0 = cy + jitter(random);
            const int r = radius(random);
            const Rgb colour = colours[next++ % colours.size()];
            // Its rim blends with the ground, as a lens's blur leaves it.
            for (int dy = -r - 1; dy <= r + 1; ++dy)
                for (int dx = -r - 1; dx <= r + 1; ++dx) {
                    const double cover = std::clamp(r + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
                    if (cover == 0.0)
                        continue;
                    std::uint8_t* px = c.image.data.data() + 3 * ((y0 + dy) * std::size_t(w) + x0 + dx);
                    for (std::size_t k = 0; k < 3; ++k)
                        px[k] = std::uint8_t(
                            std::clamp(px[k] + cover * (colour[k] - px[k]) + cover * grain(random), 0.0, 255.0));
                }
            c.centres.emplace_back(x0, y0);
            c.colours.push_back(colour);
        }
    return c;
}

// Each dot of a confetti is drawn in its own colour, whether the dots share a
// few colours or nearly every one has its own, which the palette of flat
// colours has no cluster for: a dot took the colour of another near it, tens
// of levels off. A few of those dots are split between two clusters into
// speckles with no core, and stay off.
TEST(TraceImage, DotsOfAConfettiAreDrawnInTheirOwnColours)
{
    std::mt19937 random(186001);
    std::uniform_int_distribution<int> channel(0, 255);
    std::vector<Rgb> many;
    for (int i = 0; i < 450; ++i)
        many.push_back({std::uint8_t(channel(random)), std::uint8_t(channel(random)), std::uint8_t(channel(random))});
    struct Case {
        const char* what;
        std::vector<Rgb> colours;
        std::size_t most_off; // dots drawn far from their colour
    };
    const Case cases[] = {
        {"four shared colours", {{20, 40, 160}, {240, 200, 30}, {30, 150, 60}, {250, 250, 250}}, 0},
        {"a colour of its own for every dot", many, 450 / 20},
    };
    constexpr std::uint32_t w = 1200, h = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Confetti picture = confetti(w, h, c.colours);
        const auto out = trace_image_uncancellable(picture.image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::size_t off = 0;
        for (std::size_t d = 0; d < picture.centres.size(); ++d) {
            const auto [x, y] = picture.centres[d];
            const RgbColour drawn = out->result.region_colours[out->result.labels[std::size_t(y) * w + x]];
            const Rgb& own = picture.colours[d];
            off += std::abs(drawn.red - own[0]) + std::abs(drawn.green - own[1]) + std::abs(drawn.blue - own[2]) >
                   32;
        }
        EXPECT_LE(off, c.most_off) << "of " << picture.centres.size() << " dots";
    }
}

// A shape placed between pixels has its corner pixels only partly covered, so
// its boundary cuts each corner at a slant: a square is traced with straight
// sides meeting at its true corners, not with bulging sides and cut corners,
// while a square rounded off by a few pixels keeps its rounding.
TEST(TraceImage, ASoftEdgeIsFittedCloseToItsMiddle)
{
    // A disc whose edge is a soft band 4 px wide, as a scan blurs it: the
    // boundary points find the middle of the band, and the fitted outline
    // keeps to them. The tolerance that smooths a pixel staircase let the
    // curves stray over half a pixel from the true circle along whole spans.
    constexpr double cx = 80.4, cy = 79.7, radius = 50.3, band = 4.0;
    RgbRaster image = canvas(160, 160, {255, 255, 255});
    for (std::uint32_t y = 0; y < 160; ++y)
        for (std::uint32_t x = 0; x < 160; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double c = std::clamp((radius - d) / band + 0.5, 0.0, 1.0);
            const auto mix = [&](double ink) { return std::uint8_t(std::lround(255.0 + (ink - 255.0) * c)); };
            paint(image, x, y, 1, 1, {mix(20), mix(40), mix(120)});
        }
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_GT(out->edge_width, 3.0);
    // The band is drawn in shades of its ramp; the outline between them at
    // its middle is the one that keeps to the circle.
    const ScenePath* disc = nullptr;
    double nearest = 2.0;
    for (const SceneShape& shape : out->scene.shapes) {
        if (shape.rings.empty())
            continue;
        const double off = std::abs(std::hypot(shape.rings[0].start.x - cx, shape.rings[0].start.y - cy) - radius);
        if (off < nearest) {
            nearest = off;
            disc = &shape.rings[0];
        }
    }
    ASSERT_NE(disc, nullptr);
    double worst = 0.0;
    Point from = disc->start;
    for (const PathSegment& s : disc->segments) {
        for (int k = 1; k <= 20; ++k) {
            const double t = k / 20.0, u = 1.0 - t;
            Point p = s.end();
            if (s.is_cubic()) {
                const CubicSegment& c = s.as_cubic();
                p = {u * u * u * from.x + 3 * u * u * t * c.control1.x + 3 * u * t * t * c.control2.x + t * t * t * c.end.x,
                     u * u * u * from.y + 3 * u * u * t * c.control1.y + 3 * u * t * t * c.control2.y + t * t * t * c.end.y};
            } else {
                p = {from.x + t * (s.end().x - from.x), from.y + t * (s.end().y - from.y)};
            }
            worst = std::max(worst, std::abs(std::hypot(p.x - cx, p.y - cy) - radius));
        }
        from = s.end();
    }
    EXPECT_LT(worst, 0.45) << "tolerance " << out->tolerance;
}

TEST(TraceImage, ASquareBetweenPixelsKeepsItsCorners)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1, radius; // the square, and the radius its corners are rounded by
    };
    for (const Case c : {Case{"a square a little off the grid", 10.4, 10.4, 29.6, 29.6, 0.0},
                         Case{"an oblong off the grid both ways", 8.3, 11.7, 33.6, 27.2, 0.0},
                         Case{"a square with rounded corners", 10.4, 10.4, 29.6, 29.6, 4.0}}) {
        // Each pixel's cover, from 8 x 8 samples.
        RgbRaster image = canvas(40, 40, {255, 255, 255});
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                const int inside = samples_inside(
                    x, y, [&](double px, double py) { return in_rounded_box(px, py, c.x0, c.y0, c.x1, c.y1, c.radius); });
                const auto v = std::uint8_t(255 - (inside * 235 + 32) / 64);
                paint(image, x, y, 1, 1, {v, v, v});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const ScenePath* square = nullptr;
        for (const SceneShape& shape : out->scene.shapes)
            if (!shape.rings.empty() && shape.rings[0].start.x > 1.0 && shape.rings[0].start.y > 1.0)
                square = &shape.rings[0];
        ASSERT_NE(square, nullptr) << c.what;
        std::size_t curves = 0;
        double worst = 0.0; // of the ends from the nearest true corner
        for (const PathSegment& s : square->segments) {
            curves += s.is_cubic();
            const Point e = s.end();
            worst = std::max(worst, std::min({std::hypot(e.x - c.x0, e.y - c.y0), std::hypot(e.x - c.x1, e.y - c.y0),
                                              std::hypot(e.x - c.x1, e.y - c.y1), std::hypot(e.x - c.x0, e.y - c.y1)}));
        }
        if (c.radius == 0.0) {
            EXPECT_EQ(curves, 0u) << c.what;
            EXPECT_EQ(square->segments.size(), 4u) << c.what;
            EXPECT_LT(worst, 0.15) << c.what;
        } else {
            EXPECT_GE(curves, 4u) << c.what;
        }
    }
}

// Boxes of flat colours sharing sides, placed between pixels: where three
// colours meet (a bar standing on an axis line, cells of a table, stripes
// against a frame) a boundary is cut into chains from junction to junction.
// Held on its pixel corner, a junction kept a straight chain between two of
// them on the pixel edge, up to half a pixel off the edge its blended pixels
// show, and the boxes either side took or lost that strip along the whole
// side. The junctions go where the sides meet: each box keeps its corners and
// its area, and the boxes still share every side.
TEST(TraceImage, BoxesSharingSidesBetweenPixelsKeepTheirCorners)
{
    struct Box {
        double x0, y0, x1, y1;
        Rgb colour;
    };
    struct Case {
        const char* what;
        std::vector<Box> boxes; // apart, or sharing sides
    };
    const Rgb red{200, 30, 40}, blue{30, 60, 190}, green{40, 150, 60}, dark{40, 40, 40};
    const std::vector<Case> cases{
        {"two boxes sharing a side", {{8.4, 9.6, 20.3, 28.7, red}, {20.3, 9.6, 31.7, 28.7, blue}}},
        {"a bar standing on an axis line", {{12.7, 8.3, 22.4, 28.4, green}, {0.0, 28.4, 40.0, 33.6, dark}}},
        {"a row of cells under a header",
         {{6.6, 2.4, 33.3, 12.2, dark}, {6.6, 12.2, 15.2, 30.2, red}, {15.2, 12.2, 24.8, 30.2, blue},
          {24.8, 12.2, 33.3, 30.2, green}}},
    };
    for (const Case& c : cases) {
        // Each pixel mixes the colours by the parts of it they cover.
        RgbRaster image = canvas(40, 40, {255, 255, 255});
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                std::array<double, 3> mix{255.0, 255.0, 255.0};
                for (const Box& b : c.boxes) {
                    const double part = std::clamp(std::min(b.x1, x + 1.0) - std::max(b.x0, double(x)), 0.0, 1.0) *
                                        std::clamp(std::min(b.y1, y + 1.0) - std::max(b.y0, double(y)), 0.0, 1.0);
                    for (std::size_t k = 0; k < 3; ++k)
                        mix[k] -= part * (255.0 - b.colour[k]);
                }
                paint(image, x, y, 1, 1,
                      {std::uint8_t(std::lround(mix[0])), std::uint8_t(std::lround(mix[1])), std::uint8_t(std::lround(mix[2]))});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        for (const Box& b : c.boxes) {
            const SceneShape* shape = nullptr;
            for (const SceneShape& s : out->scene.shapes) {
                if (!s.fill || !s.fill->is_rgb() || s.rings.size() != 1)
                    continue;
                const RgbColour f = s.fill->as_rgb();
                if (std::abs(f.red - b.colour[0]) + std::abs(f.green - b.colour[1]) + std::abs(f.blue - b.colour[2]) < 30)
                    shape = &s;
            }
            ASSERT_NE(shape, nullptr) << c.what;
            const ScenePath& ring = shape->rings[0];
            double twice_area = 0.0, worst = 0.0;
            Point from = ring.start;
            for (const PathSegment& s : ring.segments) {
                EXPECT_TRUE(s.is_line()) << c.what;
                twice_area += from.x * s.end().y - s.end().x * from.y;
                from = s.end();
            }
            for (const Point q : {Point{b.x0, b.y0}, Point{b.x1, b.y0}, Point{b.x1, b.y1}, Point{b.x0, b.y1}}) {
                double nearest = std::hypot(ring.start.x - q.x, ring.start.y - q.y);
                for (const PathSegment& s : ring.segments)
                    nearest = std::min(nearest, std::hypot(s.end().x - q.x, s.end().y - q.y));
                worst = std::max(worst, nearest);
            }
            EXPECT_LT(worst, 0.15) << c.what << ": box at " << b.x0 << ", " << b.y0;
            EXPECT_NEAR(std::abs(twice_area) / 2.0, (b.x1 - b.x0) * (b.y1 - b.y0), 1.0)
                << c.what << ": box at " << b.x0 << ", " << b.y0;
        }
    }
}

// A turned box nearly round (short sides of 7 to 15 px between bends of a
// radius of 16 or 18): the fit across a short side, round both bends, kept
// to the side itself, so the side was left to it, but the cubics round the
// wide bends either side lay half a pixel off them. Drawn as a line, the
// bends fitted to it, the box keeps to its outline.
TEST(TraceImage, ANearlyRoundTurnedBoxKeepsToItsOutline)
{
    struct Case {
        const char* what;
        double w, h, radius, turn; // the box, the radius its corners are rounded by, its turn in degrees
    };
    for (const Case c : {Case{"sides of 11 and 10 px, turned 11 degrees", 43.0, 42.0, 16.0, 11.0},
                         Case{"sides of 15 and 7 px, turned 41 degrees back", 47.0, 39.0, 16.0, -41.0},
                         Case{"sides of 15 and 9 px, corners of 18", 51.0, 45.0, 18.0, 5.0}}) {
        const double cx = 40.3, cy = 40.6;
        const double cs = std::cos(c.turn * std::numbers::pi / 180.0), sn = std::sin(c.turn * std::numbers::pi / 180.0);
        // A point in the box's own frame, its centre at the origin.
        const auto local = [&](double px, double py) {
            return Point{cs * (px - cx) + sn * (py - cy), -sn * (px - cx) + cs * (py - cy)};
        };
        RgbRaster image = canvas(80, 80, {255, 255, 255});
        for (std::uint32_t y = 0; y < 80; ++y)
            for (std::uint32_t x = 0; x < 80; ++x) {
                const int inside = samples_inside(x, y, [&](double px, double py) {
                    const Point l = local(px, py);
                    return in_rounded_box(l.x, l.y, -c.w / 2, -c.h / 2, c.w / 2, c.h / 2, c.radius);
                });
                const auto v = std::uint8_t(255 - (inside * 200 + 32) / 64);
                paint(image, x, y, 1, 1, {v, std::uint8_t(v / 2), v});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const std::vector<const ScenePath*> rings = ink_rings(out->scene);
        ASSERT_EQ(rings.size(), 1u) << c.what;
        double worst = 0.0;
        for (const Point p : flatten_path(*rings[0], 0.01)) {
            const Point l = local(p.x, p.y);
            const double qx = std::abs(l.x) - (c.w / 2 - c.radius), qy = std::abs(l.y) - (c.h / 2 - c.radius);
            worst = std::max(worst, std::abs(std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
                                             std::min(std::max(qx, qy), 0.0) - c.radius));
        }
        EXPECT_LT(worst, 0.2) << c.what;
        EXPECT_LE(rings[0]->segments.size(), 12u) << c.what;
    }
}

// A box drawn with a stroke a pixel or two wide, its corners rounded: each
// side of its outline runs straight into the bend. A cubic fitted from
// halfway round a bend, within the loose tolerance of thin shapes, swung a
// third of a pixel past the straight side it met, inking the white row
// outside the box beside every corner.
TEST(TraceImage, AThinBoxsSidesRunStraightIntoItsRoundedCorners)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1, radius, width; // the stroke's middle line, and its width
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a dark box 1.5 px wide, corners of 6", 10.5, 10.5, 110.5, 60.5, 6.0, 1.5, 34},
                         Case{"a grey box 2 px wide off the grid, corners of 4", 12.25, 9.25, 101.25, 57.75, 4.0, 2.0, 96},
                         Case{"a light box 2.5 px wide, corners of 10", 9.5, 11.5, 108.5, 61.5, 10.0, 2.5, 140}}) {
        const double h = c.width / 2.0;
        RgbRaster image = canvas(120, 72, {255, 255, 255});
        for (std::uint32_t y = 0; y < 72; ++y)
            for (std::uint32_t x = 0; x < 120; ++x) {
                const int inside = samples_inside(x, y, [&](double px, double py) {
                    return in_rounded_box(px, py, c.x0 - h, c.y0 - h, c.x1 + h, c.y1 + h, c.radius + h) &&
                           !in_rounded_box(px, py, c.x0 + h, c.y0 + h, c.x1 - h, c.y1 - h, c.radius - h);
                });
                const auto v = std::uint8_t(255 - ((255 - c.ink) * inside + 32) / 64);
                paint(image, x, y, 1, 1, {v, v, v});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::size_t rings = 0;
        for (const ScenePath* ring : ink_rings(out->scene)) {
            // Lines too in steps of a tenth of a pixel, so that every part of a side is weighed.
            std::vector<Point> q;
            const std::vector<Point> corners = flatten_path(*ring, 0.01);
            for (std::size_t k = 0; k < corners.size(); ++k) {
                const Point a = corners[k], b = corners[(k + 1) % corners.size()];
                const int steps = 1 + int(std::hypot(b.x - a.x, b.y - a.y) * 10.0);
                for (int t = 0; t < steps; ++t)
                    q.push_back({a.x + (b.x - a.x) * t / steps, a.y + (b.y - a.y) * t / steps});
            }
            double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
            for (const Point p : q)
                left = std::min(left, p.x), top = std::min(top, p.y), right = std::max(right, p.x),
                bottom = std::max(bottom, p.y);
            if (right - left < 40.0)
                continue;
            ++rings;
            // How far each side lies out at its middle third, and how far the ring reaches out that way.
            const auto middle = [](double v, double lo, double hi) { return v > lo + (hi - lo) / 3 && v < hi - (hi - lo) / 3; };
            double side[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY}; // left, top, right, bottom
            for (const Point p : q) {
                if (middle(p.y, top, bottom))
                    side[0] = std::min(side[0], p.x), side[2] = std::max(side[2], p.x);
                if (middle(p.x, left, right))
                    side[1] = std::min(side[1], p.y), side[3] = std::max(side[3], p.y);
            }
            EXPECT_LT(side[0] - left, 0.1) << c.what << ": the left side";
            EXPECT_LT(side[1] - top, 0.1) << c.what << ": the top";
            EXPECT_LT(right - side[2], 0.1) << c.what << ": the right side";
            EXPECT_LT(bottom - side[3], 0.1) << c.what << ": the bottom";
        }
        EXPECT_EQ(rings, 2u) << c.what << ": the box's outline and its hole";
    }
}

// A broad shape with rounded corners, a badge's square or a label's pill:
// its sides run straight into the bends. A cubic fitted from halfway round
// a bend across the side's whole length, within the tolerance of broad
// shapes, bowed the side out by more than half a pixel, inking a row of
// the white around it.
TEST(TraceImage, ABroadRoundedSquaresSidesStayStraight)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1, radius;
        Rgb ink;
    };
    for (const Case& c : {Case{"a dark square, corners of 12", 6.0, 6.0, 58.0, 58.0, 12.0, {40, 60, 150}},
                          Case{"a square off the grid, corners of 8", 7.3, 5.6, 57.3, 56.6, 8.0, {200, 40, 40}},
                          Case{"a light square off the grid, corners of 10", 8.25, 6.75, 55.25, 57.75, 10.0, {150, 190, 120}}}) {
        // How far outside the square a point lies (negative inside).
        const auto outside = [&c](double px, double py) {
            const double cx = std::clamp(px, c.x0 + c.radius, c.x1 - c.radius);
            const double cy = std::clamp(py, c.y0 + c.radius, c.y1 - c.radius);
            const double dx = px - cx, dy = py - cy;
            if (std::fabs(dx) > 0.0 && std::fabs(dy) > 0.0)
                return std::hypot(dx, dy) - c.radius;
            return std::max(std::fabs(dx), std::fabs(dy)) - c.radius;
        };
        constexpr std::uint32_t kW = 122, kH = 64;
        RgbRaster image = canvas(kW, kH, {255, 255, 255});
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const int inside = samples_inside(x, y, [&](double px, double py) { return outside(px, py) < 0.0; });
                const auto mix = [inside](std::uint8_t ink) {
                    return std::uint8_t(255 - ((255 - ink) * inside + 32) / 64);
                };
                paint(image, x, y, 1, 1, {mix(c.ink[0]), mix(c.ink[1]), mix(c.ink[2])});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const std::vector<const ScenePath*> rings = ink_rings(out->scene);
        for (const ScenePath* ring : rings) {
            double out_most = -INFINITY, in_most = INFINITY;
            for (const Point p : flatten_path(*ring, 0.01)) {
                out_most = std::max(out_most, outside(p.x, p.y));
                in_most = std::min(in_most, outside(p.x, p.y));
            }
            EXPECT_LT(out_most, 0.2) << c.what << ": the outline bulges out of the square";
            EXPECT_GT(in_most, -0.3) << c.what << ": the outline cuts into the square";
        }
        EXPECT_EQ(rings.size(), 1u) << c.what;
    }
}

// Point t of a segment from `from`.
Point segment_point(Point from, const PathSegment& s, double t)
{
    const double u = 1.0 - t;
    if (!s.is_cubic())
        return {from.x + t * (s.end().x - from.x), from.y + t * (s.end().y - from.y)};
    const CubicSegment& c = s.as_cubic();
    return {u * u * u * from.x + 3 * u * u * t * c.control1.x + 3 * u * t * t * c.control2.x + t * t * t * c.end.x,
            u * u * u * from.y + 3 * u * u * t * c.control1.y + 3 * u * t * t * c.control2.y + t * t * t * c.end.y};
}

// A black mark on white as a scan gives it: each pixel's cover of the mark
// (kW by kH, row by row), blurred by a Gaussian of `sigma` px and grained.
RgbRaster scanned(std::vector<double> cover, std::uint32_t kW, std::uint32_t kH, unsigned seed, double sigma)
{
    std::vector<double> blurred(cover.size(), 0.0);
    // The blur, along rows and then down columns.
    constexpr int kRadius = 4;
    std::array<double, 2 * kRadius + 1> weight{};
    double total = 0.0;
    for (int k = -kRadius; k <= kRadius; ++k)
        total += weight[std::size_t(k + kRadius)] = std::exp(-double(k * k) / (2.0 * sigma * sigma));
    for (double& w : weight)
        w /= total;
    const auto blur = [&](const std::vector<double>& from, std::vector<double>& to, bool rows) {
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                double v = 0.0;
                for (int k = -kRadius; k <= kRadius; ++k) {
                    const auto sx = std::clamp<std::int64_t>(std::int64_t(x) + (rows ? k : 0), 0, kW - 1);
                    const auto sy = std::clamp<std::int64_t>(std::int64_t(y) + (rows ? 0 : k), 0, kH - 1);
                    v += weight[std::size_t(k + kRadius)] * from[std::size_t(sy) * kW + std::size_t(sx)];
                }
                to[std::size_t(y) * kW + x] = v;
            }
    };
    blur(cover, blurred, true);
    blur(blurred, cover, false);
    std::mt19937 grain(seed);
    std::uniform_int_distribution<int> jitter(-3, 3);
    RgbRaster image = canvas(kW, kH, {255, 255, 255});
    for (std::size_t p = 0; p < cover.size(); ++p) {
        const auto v = std::uint8_t(std::clamp<long>(std::lround(252.0 - 248.0 * cover[p]) + jitter(grain), 0, 255));
        paint(image, std::uint32_t(p % kW), std::uint32_t(p / kW), 1, 1, {v, v, v});
    }
    return image;
}

// A black bar (x0..x1 by y0..y1) on an 800 x 600 scanned page.
RgbRaster scanned_bar(double x0, double y0, double x1, double y1, unsigned seed)
{
    constexpr std::uint32_t kW = 800, kH = 600;
    std::vector<double> cover(std::size_t(kW) * kH, 0.0);
    const auto span = [](double a0, double a1, double b0, double b1) {
        return std::clamp(std::min(a1, b1) - std::max(a0, b0), 0.0, 1.0);
    };
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x)
            cover[std::size_t(y) * kW + x] = span(x, x + 1.0, x0, x1) * span(y, y + 1.0, y0, y1);
    return scanned(std::move(cover), kW, kH, seed, 0.8);
}

TEST(TraceImage, AScannedBarKeepsItsSidesAndCorners)
{
    // A black bar on white as a scan gives it: each pixel's cover, blurred
    // over a band about 5 px wide and grained. Its corners are rounded by
    // the blur and its boundary points scatter, so the exact corner test
    // found no straight sides: the corners stayed on the rounding, up to a
    // pixel inside the bar, and each long side, fitted from there, bowed a
    // quarter of a pixel off its edge along its whole length.
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
        unsigned seed;
    };
    // At the width of a scanned page, where the corners are judged over 7 points.
    for (const Case c : {Case{"a long bar", 120.3, 130.2, 660.8, 141.0, 1}, Case{"a bar off the grid both ways", 124.7, 128.2, 633.4, 141.9, 2},
                         Case{"a standing bar", 130.4, 112.3, 142.1, 508.7, 3}}) {
        const RgbRaster image = scanned_bar(c.x0, c.y0, c.x1, c.y1, c.seed);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        ASSERT_GT(out->edge_width, 3.0) << c.what;
        // The bar is the shape in its ink; the shades of its blurred edge
        // are drawn beside it.
        const ScenePath* bar = nullptr;
        for (const SceneShape& shape : out->scene.shapes)
            if (!shape.rings.empty() && shape.fill && shape.fill->is_rgb() && shape.fill->as_rgb().red < 40) {
                EXPECT_EQ(bar, nullptr) << c.what << ": the bar in pieces";
                bar = &shape.rings[0];
            }
        ASSERT_NE(bar, nullptr) << c.what;
        // Along the sides, clear of the corners' blur: how far the outline
        // strays from the bar's edge.
        double side = 0.0, corner = 0.0;
        const std::array<Point, 4> corners{Point{c.x0, c.y0}, Point{c.x1, c.y0}, Point{c.x1, c.y1}, Point{c.x0, c.y1}};
        Point from = bar->start;
        for (const PathSegment& s : bar->segments) {
            for (int k = 0; k <= 40; ++k) {
                const Point p = segment_point(from, s, k / 40.0);
                const double dx = std::min(std::abs(p.x - c.x0), std::abs(p.x - c.x1));
                const double dy = std::min(std::abs(p.y - c.y0), std::abs(p.y - c.y1));
                const bool along_x = p.x > c.x0 + 4.0 && p.x < c.x1 - 4.0, along_y = p.y > c.y0 + 4.0 && p.y < c.y1 - 4.0;
                if (along_x && !along_y)
                    side = std::max(side, dy);
                if (along_y && !along_x)
                    side = std::max(side, dx);
            }
            from = s.end();
        }
        // Every corner of the bar is the end of a segment near it.
        for (const Point& q : corners) {
            double nearest = std::hypot(bar->start.x - q.x, bar->start.y - q.y);
            for (const PathSegment& s : bar->segments)
                nearest = std::min(nearest, std::hypot(s.end().x - q.x, s.end().y - q.y));
            corner = std::max(corner, nearest);
        }
        EXPECT_LT(side, 0.12) << c.what;
        EXPECT_LT(corner, 0.4) << c.what;
    }
}

TEST(TraceImage, SoftEdgesOfScanWidthsAreFittedWithinASixthOfAPixel)
{
    // Discs whose edges are soft bands 4 to 6 px wide, as a scan's blur
    // spreads a drawn edge: the outline between the band's shades at its
    // middle follows the boundary points, which lie on the true edge. Let a
    // curve stray 0.3 px from them and it bows that far off the circle over
    // whole spans, a shift a cut line and a render both show.
    struct Case {
        const char* what;
        double cx, cy, radius, band;
    };
    for (const Case c : {Case{"a 4 px band", 80.4, 79.7, 50.3, 4.0}, Case{"a 5 px band", 79.6, 80.3, 44.8, 5.0},
                         Case{"a 6 px band", 80.2, 80.6, 56.1, 6.0}}) {
        RgbRaster image = canvas(160, 160, {255, 255, 255});
        for (std::uint32_t y = 0; y < 160; ++y)
            for (std::uint32_t x = 0; x < 160; ++x) {
                const double d = std::hypot(x + 0.5 - c.cx, y + 0.5 - c.cy);
                const double cover = std::clamp((c.radius - d) / c.band + 0.5, 0.0, 1.0);
                const auto mix = [&](double ink) { return std::uint8_t(std::lround(255.0 + (ink - 255.0) * cover)); };
                paint(image, x, y, 1, 1, {mix(20), mix(40), mix(120)});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        ASSERT_GT(out->edge_width, 3.0) << c.what;
        // The outline nearest the circle is the one between the band's
        // middle shades.
        const ScenePath* disc = nullptr;
        double nearest = 2.0;
        for (const SceneShape& shape : out->scene.shapes) {
            if (shape.rings.empty())
                continue;
            const double off = std::abs(std::hypot(shape.rings[0].start.x - c.cx, shape.rings[0].start.y - c.cy) - c.radius);
            if (off < nearest) {
                nearest = off;
                disc = &shape.rings[0];
            }
        }
        ASSERT_NE(disc, nullptr) << c.what;
        double worst = 0.0;
        Point from = disc->start;
        for (const PathSegment& s : disc->segments) {
            for (int k = 1; k <= 20; ++k) {
                const Point p = segment_point(from, s, k / 20.0);
                worst = std::max(worst, std::abs(std::hypot(p.x - c.cx, p.y - c.cy) - c.radius));
            }
            from = s.end();
        }
        EXPECT_LT(worst, 1.0 / 6.0) << c.what << ", tolerance " << out->tolerance;
    }
}

TEST(TraceImage, AScansEdgeOnARemovedGroundLeavesNoRingOfShade)
{
    // The shades drawn on the ground's half of a scan's edge stand for the
    // ground. With the ground removed (a sticker's white page) none may stay
    // behind: kept, they would leave a ring of half-blend round every shape,
    // drawn and cut a pixel outside its edge.
    constexpr std::uint32_t kSize = 400;
    std::vector<double> cover(std::size_t(kSize) * kSize, 0.0);
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x)
            cover[std::size_t(y) * kSize + x] = std::clamp(140.5 - std::hypot(x + 0.5 - 200.0, y + 0.5 - 200.0), 0.0, 1.0);
    const RgbRaster image = scanned(std::move(cover), kSize, kSize, 3, 0.7);
    const auto shaded = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(shaded.has_value()) << shaded.error().message;
    const auto& shades = shaded->result.edge_shade_regions;
    ASSERT_TRUE(std::any_of(shades.begin(), shades.end(), [](auto v) { return v != 0; }))
        << "on the page, the disc's edge is drawn in shades";
    TraceOptions options;
    options.remove_colour = true;
    options.removed_colour = {252, 252, 252};
    const auto out = trace_image_uncancellable(image, options);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const TraceResult& r = out->result;
    ASSERT_FALSE(r.removed_regions.empty());
    std::size_t kept = 0, light = 0;
    for (std::size_t p = 0; p < r.labels.size(); ++p) {
        if (r.removed_regions[r.labels[p]] != 0)
            continue;
        ++kept;
        light += image.data[3 * p] > 190;
    }
    EXPECT_GT(kept, 50000u);
    EXPECT_LT(light, kept / 200) << "kept pixels on the ground's half of the edge";
}

// A page as a scan under uneven light gives it: a tinted paper lit
// `light(x, y)` (1 at its brightest) with fine grain, a dark bar, and at each
// of `dots` a small dark dot (a stop or an i-dot of small text) with a faint
// one, an eighth darker than the paper, 40 px below it.
template <class Light>
RgbRaster lit_grained_page(Light light, std::array<double, 3> paper, std::span<const std::array<std::uint32_t, 2>> dots)
{
    constexpr std::uint32_t kW = 640, kH = 420;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 4.0);
    // Grain a pixel or two across: noise summed over 3 x 3.
    std::vector<double> fine(std::size_t(kW) * kH);
    for (double& v : fine)
        v = noise(random);
    std::vector<double> grain(fine.size(), 0.0);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const auto sx = std::clamp<std::int64_t>(std::int64_t(x) + dx, 0, kW - 1);
                    const auto sy = std::clamp<std::int64_t>(std::int64_t(y) + dy, 0, kH - 1);
                    grain[std::size_t(y) * kW + x] += fine[std::size_t(sy) * kW + std::size_t(sx)] / 3.0;
                }
    const auto lit = [&](std::uint32_t x, std::uint32_t y, double depth) {
        Rgb v{};
        for (std::size_t k = 0; k < 3; ++k)
            v[k] = std::uint8_t(std::clamp<long>(
                std::lround(paper[k] * light(x, y) * depth + grain[std::size_t(y) * kW + x]), 0, 255));
        return v;
    };
    RgbRaster image = canvas(kW, kH, {255, 255, 255});
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x)
            paint(image, x, y, 1, 1, lit(x, y, 1.0));
    paint(image, 80, 70, 300, 24, {48, 40, 44});
    for (const auto& d : dots) {
        paint(image, d[0], d[1], 4, 4, {48, 40, 44});
        for (std::uint32_t y = d[1] + 40; y < d[1] + 45; ++y)
            for (std::uint32_t x = d[0]; x < d[0] + 5; ++x)
                paint(image, x, y, 1, 1, lit(x, y, 0.88));
    }
    return image;
}

TEST(TraceImage, AScannedPageUnderUnevenLightIsTracedAsAFewShadesOfPaper)
{
    // Uneven light splits the paper into several near shades, and where the
    // page passes from one to the next its grain came out as specks of each
    // in the others: a thousand paths of paper and more, a speck a path. The
    // marks on the page, a bar, the dots of small text and faint dots an
    // eighth darker than the paper, must all stay.
    struct Case {
        const char* what;
        double (*light)(std::uint32_t, std::uint32_t);
        std::array<double, 3> paper;
    };
    const std::array<std::array<std::uint32_t, 2>, 6> dots{
        {{100, 300}, {160, 304}, {220, 300}, {330, 302}, {450, 300}, {560, 306}}};
    for (const Case c :
         {Case{"light falling off to the right", [](std::uint32_t x, std::uint32_t) { return 1.0 - 0.1 * x / 640.0; },
               {242, 236, 224}},
          Case{"a bright middle",
               [](std::uint32_t x, std::uint32_t y) { return 1.0 - 0.12 * std::hypot(x - 320.0, y - 210.0) / 380.0; },
               {238, 238, 236}},
          Case{"a green cast, darker below", [](std::uint32_t, std::uint32_t y) { return 1.0 - 0.09 * y / 420.0; },
               {226, 240, 224}}}) {
        const RgbRaster image = lit_grained_page(c.light, c.paper, dots);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::size_t paper = 0;
        std::vector<Point> dark;
        for (const SceneShape& shape : out->scene.shapes) {
            if (shape.rings.empty() || !shape.fill || !shape.fill->is_rgb())
                continue;
            const RgbColour f = shape.fill->as_rgb();
            if (f.red > 150 && f.green > 150 && f.blue > 150)
                ++paper;
            else if (f.red < 120)
                dark.push_back(shape.rings[0].start);
        }
        // Left as segmented, over a thousand.
        EXPECT_LE(paper, 200u) << c.what;
        // Every dark dot is a shape of its own, as is the bar.
        for (const auto& d : dots)
            EXPECT_TRUE(std::any_of(dark.begin(), dark.end(), [&](const Point& p) {
                return std::abs(p.x - (d[0] + 2.0)) < 4.0 && std::abs(p.y - (d[1] + 2.0)) < 4.0;
            })) << c.what << ": the dot at " << d[0] << ", " << d[1];
        EXPECT_EQ(dark.size(), dots.size() + 1) << c.what;
        // Each faint dot's middle lies in a region of its own, darker than
        // the paper beside it.
        const TraceResult& r = out->result;
        const auto luma = [](const RgbColour& k) { return k.red + k.green + k.blue; };
        for (const auto& d : dots) {
            const std::uint32_t in = r.labels[std::size_t(d[1] + 42) * image.width + d[0] + 2];
            const std::uint32_t beside = r.labels[std::size_t(d[1] + 42) * image.width + d[0] + 12];
            EXPECT_TRUE(in != beside && luma(r.region_colours[in]) < luma(r.region_colours[beside]))
                << c.what << ": the faint dot at " << d[0] << ", " << d[1] + 40;
        }
    }
}

// A scan of a printed page: paper, a block screened in `ink` at `cover`
// (round dots `step` px apart on a lattice turned by `turn` degrees, each
// pixel by its cover from 4 x 4 samples), a solid bar of the ink beside it,
// blurred a little (each pixel 0.2 of itself and 0.1 of each neighbour) and grained.
// Given a `tint`, the screen is printed over a block of it that runs on past
// the screen where the bar was.
RgbRaster scanned_screen(Rgb ink, double step, double turn, double cover, std::optional<Rgb> tint = std::nullopt)
{
    constexpr std::uint32_t kW = 320, kH = 240;
    const Rgb paper{244, 240, 230};
    RgbRaster image = canvas(kW, kH, paper);
    const Rgb ground = tint.value_or(paper);
    if (tint)
        paint(image, 40, 40, 260, 160, *tint);
    const std::uint32_t screen_end = tint ? 130 : 240;
    const double radius = step * std::sqrt(cover / std::numbers::pi);
    const double c = std::cos(turn * std::numbers::pi / 180.0), s = std::sin(turn * std::numbers::pi / 180.0);
    for (std::uint32_t y = 40; y < 200; ++y)
        for (std::uint32_t x = 40; x < screen_end; ++x) {
            int inside = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const double px = x + (i + 0.5) / 4.0, py = y + (j + 0.5) / 4.0;
                    const double u = c * px + s * py, v = c * py - s * px;
                    const double du = u - step * (std::floor(u / step) + 0.5), dv = v - step * (std::floor(v / step) + 0.5);
                    inside += std::hypot(du, dv) <= radius;
                }
            paint(image, x, y, 1, 1, over_ground(ink, ground, inside / 16.0));
        }
    if (!tint)
        paint(image, 260, 40, 30, 160, ink);
    RgbRaster out = image;
    std::mt19937 random(11);
    std::normal_distribution<double> grain(0.0, 3.0);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x)
            for (std::size_t k = 0; k < 3; ++k) {
                double sum = 0.0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const auto sx = std::clamp<std::int64_t>(std::int64_t(x) + dx, 0, kW - 1);
                        const auto sy = std::clamp<std::int64_t>(std::int64_t(y) + dy, 0, kH - 1);
                        sum += image.data[3 * (std::size_t(sy) * kW + std::size_t(sx)) + k];
                    }
                const double own = image.data[3 * (std::size_t(y) * kW + x) + k];
                out.data[3 * (std::size_t(y) * kW + x) + k] =
                    std::uint8_t(std::clamp<long>(std::lround((own + sum) / 10.0 + grain(random)), 0, 255));
            }
    return out;
}

// `image` with each pixel's chroma the mean of the pixels within `reach`
// of it, its lightness its own, as a JPEG's coarser chroma leaves a fine
// screen: the dots' colour spreads into the gaps between them.
RgbRaster chroma_spread(const RgbRaster& image, int reach)
{
    RgbRaster out = image;
    const auto w = std::int64_t(image.width), h = std::int64_t(image.height);
    const auto luma = [&](std::int64_t p) {
        const std::uint8_t* q = image.data.data() + 3 * p;
        return 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
    };
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            std::array<double, 3> sum{0.0, 0.0, 0.0};
            double lumas = 0.0;
            int n = 0;
            for (std::int64_t yy = std::max<std::int64_t>(y - reach, 0); yy <= std::min(y + reach, h - 1); ++yy)
                for (std::int64_t xx = std::max<std::int64_t>(x - reach, 0); xx <= std::min(x + reach, w - 1); ++xx, ++n) {
                    for (std::size_t k = 0; k < 3; ++k)
                        sum[k] += image.data[3 * (yy * w + xx) + k];
                    lumas += luma(yy * w + xx);
                }
            const double own = luma(y * w + x);
            for (std::size_t k = 0; k < 3; ++k)
                out.data[3 * (y * w + x) + k] =
                    std::uint8_t(std::clamp<long>(std::lround(own + (sum[k] - lumas) / n), 0, 255));
        }
    return out;
}

// How far (root mean square over channels) the colours traced over the box
// from (x0, y0) to (x1, y1), its far sides out, lie from the pixels there.
double drawn_rms(const TraceResult& r, const RgbRaster& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                 std::uint32_t y1)
{
    double squares = 0.0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t p = std::size_t(y) * image.width + x;
            const RgbColour d = r.region_colours[r.labels[p]];
            const std::array<double, 3> e{d.red - double(image.data[3 * p]), d.green - double(image.data[3 * p + 1]),
                                          d.blue - double(image.data[3 * p + 2])};
            squares += e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        }
    return std::sqrt(squares / (3.0 * double(x1 - x0) * double(y1 - y0)));
}

TEST(TraceImage, AScannedScreensRegionIsDrawnInItsPixelsMeanAndABarOfItsInkInTheInk)
{
    // Dots that touch leave the paper between them in holes, and the region
    // of the joined dots, its pixels blended with the holes about them, was
    // drawn in the dots' ink: over the screen's middle the colours drawn lay
    // `most` or more levels (root mean square) from the pixels. A bar of the
    // same ink beside it keeps the ink.
    struct Case {
        Rgb ink;
        double step, cover, most;
    };
    for (const Case k : {Case{{40, 60, 140}, 4.2, 0.75, 19.5}, Case{{120, 30, 40}, 4.2, 0.75, 21.0},
                         Case{{120, 30, 40}, 5.0, 0.75, 33.5}}) {
        const RgbRaster image = scanned_screen(k.ink, k.step, 30.0, k.cover);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        const std::string what = "dots " + std::to_string(k.step) + " px apart of ink " + std::to_string(k.ink[0]);
        EXPECT_LT(drawn_rms(r, image, 60, 60, 220, 180), k.most) << what;
        const RgbColour bar = r.region_colours[r.labels[std::size_t(120) * image.width + 275]];
        EXPECT_NEAR(bar.red, k.ink[0], 8.0) << what;
        EXPECT_NEAR(bar.green, k.ink[1], 8.0) << what;
        EXPECT_NEAR(bar.blue, k.ink[2], 8.0) << what;
    }
}

TEST(TraceImage, AScannedScreenOverATintIsDrawnInItsTonesAndTheTintBesideItInTheTint)
{
    // The tint between the dots, tinged by the dots' colour as a JPEG's
    // chroma leaves it, and the tint running on past the screen were one
    // region, mostly off the screen, drawn in the tint: over the screen's
    // middle the colours drawn lay 38 or more levels (root mean square) from
    // the pixels. The tint beyond keeps its colour.
    struct Case {
        Rgb ink, tint;
        double step, cover, most;
    };
    for (const Case k : {Case{{30, 100, 30}, {235, 225, 205}, 6.0, 0.35, 31.0},
                         Case{{150, 30, 50}, {235, 235, 210}, 6.0, 0.35, 38.0}}) {
        const RgbRaster image = chroma_spread(scanned_screen(k.ink, k.step, 0.0, k.cover, k.tint), 2);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        const std::string what = "dots of ink " + std::to_string(k.ink[0]) + " over tint " + std::to_string(k.tint[0]);
        EXPECT_LT(drawn_rms(r, image, 60, 60, 110, 180), k.most) << what;
        const RgbColour beyond = r.region_colours[r.labels[std::size_t(120) * image.width + 250]];
        EXPECT_NEAR(beyond.red, k.tint[0], 8.0) << what;
        EXPECT_NEAR(beyond.green, k.tint[1], 8.0) << what;
        EXPECT_NEAR(beyond.blue, k.tint[2], 8.0) << what;
    }
}

// A scanned label: paper, a cream patch, a solid bar of a dark ink and,
// between them, lines of that ink `step` px apart (vertical, or horizontal
// if `across`), moved `shift` px along, printed over the ink's own pale
// tint, each pixel by its cover from 4 x 4 samples, blurred a little and
// grained.
RgbRaster lines_over_their_tint(double step, bool across, double shift)
{
    constexpr std::uint32_t kW = 200, kH = 120;
    const Rgb paper{253, 253, 253}, cream{254, 241, 226}, ink{96, 86, 85}, tint{200, 190, 189};
    RgbRaster image = canvas(kW, kH, paper);
    paint(image, 0, 0, 60, kH, cream);
    paint(image, 160, 0, 40, kH, ink);
    for (std::uint32_t y = 24; y < 96; ++y)
        for (std::uint32_t x = 70; x < 150; ++x) {
            int inside = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const double along = (across ? y + (j + 0.5) / 4.0 : x + (i + 0.5) / 4.0) + shift;
                    inside += along - step * std::floor(along / step) < 0.45 * step;
                }
            paint(image, x, y, 1, 1, over_ground(ink, tint, inside / 16.0));
        }
    // A blur of about 0.6 px: each pixel two thirds of itself and a sixth of
    // each neighbour, along rows and then down columns.
    std::vector<double> level(image.data.begin(), image.data.end()), along(level.size());
    const auto blur = [&](const std::vector<double>& from, std::vector<double>& to, bool rows) {
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto at = [&](std::int64_t dx, std::int64_t dy) {
                        const auto sx = std::clamp<std::int64_t>(std::int64_t(x) + dx, 0, kW - 1);
                        const auto sy = std::clamp<std::int64_t>(std::int64_t(y) + dy, 0, kH - 1);
                        return from[3 * (std::size_t(sy) * kW + std::size_t(sx)) + k];
                    };
                    to[3 * (std::size_t(y) * kW + x) + k] =
                        (4.0 * at(0, 0) + (rows ? at(-1, 0) + at(1, 0) : at(0, -1) + at(0, 1))) / 6.0;
                }
    };
    blur(level, along, true);
    blur(along, level, false);
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0.0, 2.0);
    for (std::size_t i = 0; i < level.size(); ++i)
        image.data[i] = std::uint8_t(std::clamp<long>(std::lround(level[i] + grain(random)), 0, 255));
    return image;
}

TEST(TraceImage, LinesOverTheirInksOwnTintAreDrawnWithTheTintBetweenThem)
{
    // The tint shows only between the lines, in no flat area, and the
    // palette of flat colours has no cluster for it: each gap, 2 px wide and
    // too thin for a core, took the paper's colour or the cream's, some 55
    // levels over its pixels, none of which lies as pale (1040 and 1080 of
    // the 3120 pixels of the lines' middle). The bar keeps the ink, and the
    // paper and the cream their colours.
    struct Case {
        double step;
        bool across;
        double shift;
    };
    for (const Case k : {Case{4.5, false, 0.125}, Case{4.5, true, 0.125}}) {
        const RgbRaster image = lines_over_their_tint(k.step, k.across, k.shift);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        const std::string what = "lines " + std::to_string(k.step) + " px apart" + (k.across ? " across" : "");
        std::size_t pale = 0;
        for (std::uint32_t y = 34; y < 86; ++y)
            for (std::uint32_t x = 80; x < 140; ++x) {
                const RgbColour d = r.region_colours[r.labels[std::size_t(y) * image.width + x]];
                pale += d.red + d.green + d.blue >= 3 * 225;
            }
        EXPECT_EQ(pale, 0u) << what << ": pixels drawn as pale as the paper or the cream";
        const struct {
            std::uint32_t x, y;
            Rgb colour;
        } flats[] = {{30, 60, {254, 241, 226}}, {180, 60, {96, 86, 85}}, {110, 10, {253, 253, 253}}};
        for (const auto& f : flats) {
            const RgbColour drawn = r.region_colours[r.labels[std::size_t(f.y) * image.width + f.x]];
            EXPECT_NEAR(drawn.red, f.colour[0], 8.0) << what << " at " << f.x << "," << f.y;
            EXPECT_NEAR(drawn.green, f.colour[1], 8.0) << what << " at " << f.x << "," << f.y;
            EXPECT_NEAR(drawn.blue, f.colour[2], 8.0) << what << " at " << f.x << "," << f.y;
        }
    }
}

TEST(TraceImage, ACoarseScannedScreensDotsAreDrawnAsDots)
{
    // Dots or holes 3 px and more across, on a lattice 4.8 px and more
    // apart, are segmented whole; drawn in the screen's tone they left the
    // screen flat, its pixels 0.9 to 1.0 of their spread about their mean
    // (root mean square) from the drawing. Drawn as they are, the drawing
    // lies nearer the pixels than `most` of that spread.
    struct Case {
        Rgb ink;
        double step, turn, cover, most;
    };
    for (const Case k : {Case{{40, 60, 140}, 5.0, 30.0, 0.35, 0.9}, Case{{30, 100, 30}, 5.0, 45.0, 0.65, 0.82},
                         Case{{40, 60, 140}, 4.8, 0.0, 0.5, 0.85}}) {
        const RgbRaster image = scanned_screen(k.ink, k.step, k.turn, k.cover);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        const std::string what = "dots " + std::to_string(k.step) + " px apart at " + std::to_string(k.turn) +
                                 " degrees, cover " + std::to_string(k.cover);
        // The pixels' spread about their mean over the screen's middle.
        std::array<double, 3> mean{0.0, 0.0, 0.0};
        constexpr std::uint32_t x0 = 60, y0 = 60, x1 = 220, y1 = 180;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    mean[c] += image.data[3 * (std::size_t(y) * image.width + x) + c] / double((x1 - x0) * (y1 - y0));
        double squares = 0.0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    const double e = image.data[3 * (std::size_t(y) * image.width + x) + c] - mean[c];
                    squares += e * e;
                }
        const double spread = std::sqrt(squares / (3.0 * double(x1 - x0) * double(y1 - y0)));
        EXPECT_LT(drawn_rms(r, image, x0, y0, x1, y1), k.most * spread) << what << ", spread " << spread;
    }
}

TEST(TraceImage, ABlurredScannedScreensSmallDotsStayRegionsOfTheirOwn)
{
    // Dots about 3 px across, 5 px apart, blurred about a pixel: most colour
    // changes lie between a dot and the paper, and the soft band across each
    // runs on to the next, as wide as the marks. Read as the blur's, it grew
    // the smallest region past some dots, which went into the paper: 525
    // of the screen middle's 768 dots stayed regions darker than the paper,
    // and the drawing lay 0.88 of the pixels' spread about their mean off
    // them (root mean square); now 586, and 0.83.
    const RgbRaster sharp = scanned_screen({30, 100, 30}, 5.0, 30.0, 0.3);
    RgbRaster image = sharp;
    for (std::uint32_t y = 1; y + 1 < image.height; ++y)
        for (std::uint32_t x = 1; x + 1 < image.width; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += sharp.data[3 * ((y + dy) * std::size_t(image.width) + x + dx) + c];
                image.data[3 * (std::size_t(y) * image.width + x) + c] = std::uint8_t((sum + 4) / 9);
            }
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const TraceResult& r = out->result;
    constexpr std::uint32_t x0 = 60, y0 = 60, x1 = 220, y1 = 180;
    std::array<double, 3> mean{0.0, 0.0, 0.0};
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                mean[c] += image.data[3 * (std::size_t(y) * image.width + x) + c] / double((x1 - x0) * (y1 - y0));
    double squares = 0.0;
    std::set<std::uint32_t> dots;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                const double e = image.data[3 * (std::size_t(y) * image.width + x) + c] - mean[c];
                squares += e * e;
            }
            const std::uint32_t l = r.labels[std::size_t(y) * image.width + x];
            const RgbColour& k = r.region_colours[l];
            if (k.red + k.green + k.blue < 600)
                dots.insert(l);
        }
    const double spread = std::sqrt(squares / (3.0 * double(x1 - x0) * double(y1 - y0)));
    EXPECT_GE(dots.size(), 560u);
    EXPECT_LT(drawn_rms(r, image, x0, y0, x1, y1), 0.85 * spread) << "spread " << spread;
}

// A close-up of a plain weave in one dye, turned `turn` degrees: its threads
// cross in blocks of `block` px, one of the two darker by `depth`, under three
// shadows, with light grain.
RgbRaster turned_weave(std::uint32_t w, std::uint32_t h, double block, double depth, double turn)
{
    constexpr double kBlend = 1.5; // px across each block's border
    // Each shadow's centre (a share of the width and height), depth and spread.
    constexpr std::array<std::array<double, 4>, 3> kShadows{
        {{0.68, 0.23, 0.21, 0.042}, {0.62, 0.01, 0.19, 0.071}, {0.86, 0.40, 0.28, 0.034}}};
    const auto odd = [&](double t) {
        const double at = t - 2 * block * std::floor(t / (2 * block));
        const double up = std::clamp((at - block + kBlend / 2) / kBlend, 0.0, 1.0);
        const double down = std::clamp((at - 2 * block + kBlend / 2) / kBlend, 0.0, 1.0);
        const double wrap = std::clamp((kBlend / 2 - at) / kBlend, 0.0, 1.0);
        return std::max(up - down, wrap);
    };
    const double c = std::cos(turn * std::numbers::pi / 180), s = std::sin(turn * std::numbers::pi / 180);
    std::mt19937 random(71);
    std::normal_distribution<double> grain(0.0, 1.2);
    const double dye[3] = {157, 60, 66};
    RgbRaster image{w, h, FreshBytes(std::size_t(w) * h * 3, 0)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double a = odd(c * x + s * y + 0.5), b = odd(-s * x + c * y + 0.5);
            const double weave = a + b - 2 * a * b;
            const double u = double(x) / w, v = double(y) / h;
            double shadow = 0.0;
            for (const auto& [cx, cy, most, spread] : kShadows)
                shadow += most * std::exp(-((u - cx) * (u - cx) + (v - cy) * (v - cy)) / spread);
            const double light = (1.0 - shadow) * (1.0 - depth * weave);
            for (std::size_t k = 0; k < 3; ++k)
                image.data[3 * (std::size_t(y) * w + x) + k] =
                    std::uint8_t(std::clamp(std::lround(dye[k] * light + grain(random)), 0L, 255L));
        }
    return image;
}

// A photograph of a fine weave is read as a screen, and the screen's step
// moves the specks of its threads into the large region near its tone. That
// region kept the colour it had before, a few levels off the mean of all it
// then held, and the whole cell was drawn off its pixels.
TEST(TraceImage, ALargeRegionAScreensSpecksJoinIsDrawnInTheMeanOfItsPixels)
{
    struct Case {
        std::uint32_t w, h;
        double block, depth, turn;
    };
    for (const Case k : {Case{1200, 900, 6.9, 0.19, -3.6}, Case{800, 600, 6.9, 0.19, -3.6}, Case{1000, 800, 5.0, 0.15, 2.0}}) {
        const RgbRaster image = turned_weave(k.w, k.h, k.block, k.depth, k.turn);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        std::vector<std::array<double, 4>> sums(r.region_colours.size(), {0, 0, 0, 0});
        for (std::size_t p = 0; p < image.pixel_count(); ++p) {
            auto& s = sums[r.labels[p]];
            for (std::size_t c = 0; c < 3; ++c)
                s[c] += image.data[3 * p + c];
            ++s[3];
        }
        const std::string what = std::to_string(k.w) + " by " + std::to_string(k.h) + ", blocks of " + std::to_string(k.block);
        // The largest region, the one the specks joined.
        const std::size_t l = std::size_t(std::ranges::max_element(sums, {}, [](const auto& s) { return s[3]; }) - sums.begin());
        {
            const RgbColour c = r.region_colours[l];
            const std::string region = what + ", region of " + std::to_string(sums[l][3]) + " px";
            EXPECT_NEAR(c.red, sums[l][0] / sums[l][3], 1.5) << region;
            EXPECT_NEAR(c.green, sums[l][1] / sums[l][3], 1.5) << region;
            EXPECT_NEAR(c.blue, sums[l][2] / sums[l][3], 1.5) << region;
        }
    }
}

TEST(TraceImage, AHeavilyGrainedScanIsTracedAsItsFlatInks)
{
    // A scan of a printed page whose grain leaves no pixel flat: the palette
    // found only the paper, and the page was traced as a photograph, a shape
    // for every few pixels and the inks drawn in shades of their grain. Its
    // block, bar and stroke are drawn in their inks, in a few shapes, with
    // the block's edge where it is.
    constexpr std::uint32_t kW = 320, kH = 240;
    const Rgb paper{236, 232, 220}, navy{40, 50, 120}, red{170, 40, 50};
    struct Case {
        double grain;   // levels of each channel's noise
        Rgb block, bar; // inks
    };
    for (const Case k : {Case{14.0, navy, red}, Case{18.0, red, navy}, Case{18.0, {90, 150, 90}, navy}}) {
        RgbRaster clean = canvas(kW, kH, paper);
        paint(clean, 40, 40, 150, 150, k.block);
        paint(clean, 230, 30, 40, 180, k.bar);
        paint(clean, 20, 215, 280, 3, k.bar);
        RgbRaster image = clean;
        std::mt19937 random(5);
        std::normal_distribution<double> grain(0.0, k.grain);
        for (std::uint8_t& v : image.data)
            v = std::uint8_t(std::clamp<long>(std::lround(v + grain(random)), 0, 255));
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        const std::string what = "grain " + std::to_string(k.grain) + " ink " + std::to_string(k.block[0]);
        EXPECT_LT(r.region_colours.size(), 20u) << what;
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return r.region_colours[r.labels[std::size_t(y) * kW + x]];
        };
        for (const auto& [x, y, ink] : {std::tuple{115u, 115u, k.block}, std::tuple{250u, 120u, k.bar},
                                        std::tuple{160u, 216u, k.bar}, std::tuple{210u, 120u, paper}}) {
            const RgbColour c = drawn(x, y);
            EXPECT_NEAR(c.red, ink[0], 6.0) << what << " at " << x << "," << y;
            EXPECT_NEAR(c.green, ink[1], 6.0) << what << " at " << x << "," << y;
            EXPECT_NEAR(c.blue, ink[2], 6.0) << what << " at " << x << "," << y;
        }
        // Along the block's right edge, the pixels either side of it.
        int misplaced = 0;
        for (std::uint32_t y = 50; y < 180; ++y)
            misplaced += r.labels[std::size_t(y) * kW + 188] != r.labels[std::size_t(y) * kW + 115] ||
                         r.labels[std::size_t(y) * kW + 191] == r.labels[std::size_t(y) * kW + 115];
        EXPECT_LE(misplaced, 6) << what;
    }
}

TEST(TraceImage, ALightlyGrainedScanOfFlatInksIsTracedAsThemAndAGrainedPhotographKeepsItsShading)
{
    // Grain of a few levels left most pixels flat, but split the paper and
    // the inks into specks of nearby shades: hundreds of shapes for a page
    // of three. A photograph as grained keeps the shades of its fields.
    constexpr std::uint32_t kW = 320, kH = 240;
    const Rgb paper{238, 234, 222}, navy{40, 50, 120}, red{170, 40, 50};
    // The scanner's light falls off across the page by a few levels.
    const auto lit = [&](std::uint32_t x, std::uint32_t y) { return 1.0 - 0.06 * x / kW - 0.04 * y / kH; };
    for (const double level : {6.0, 9.0}) {
        RgbRaster image = canvas(kW, kH, paper);
        paint(image, 40, 40, 150, 150, navy);
        paint(image, 230, 30, 40, 180, red);
        paint(image, 20, 215, 280, 2, navy);
        std::mt19937 random(11);
        std::normal_distribution<double> grain(0.0, level);
        for (std::size_t p = 0; p < image.data.size(); ++p) {
            const double light = lit(std::uint32_t(p / 3 % kW), std::uint32_t(p / 3 / kW));
            image.data[p] = std::uint8_t(std::clamp<long>(std::lround(image.data[p] * light + grain(random)), 0, 255));
        }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        EXPECT_LT(r.region_colours.size(), 20u) << "grain " << level;
        const auto drawn = [&](std::uint32_t x, std::uint32_t y) {
            return r.region_colours[r.labels[std::size_t(y) * kW + x]];
        };
        for (const auto& [x, y, ink] : {std::tuple{115u, 115u, navy}, std::tuple{250u, 120u, red},
                                        std::tuple{160u, 216u, navy}, std::tuple{210u, 120u, paper}}) {
            const RgbColour c = drawn(x, y);
            const double light = lit(x, y);
            EXPECT_NEAR(c.red, ink[0] * light, 6.0) << "grain " << level << " at " << x << "," << y;
            EXPECT_NEAR(c.green, ink[1] * light, 6.0) << "grain " << level << " at " << x << "," << y;
            EXPECT_NEAR(c.blue, ink[2] * light, 6.0) << "grain " << level << " at " << x << "," << y;
        }
    }
    // The photograph's grain is 9 levels.
    const RgbRaster photo = fixture::photo_like(kW, kH);
    const auto out = trace_image_uncancellable(photo, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // Smoothed as a scan is, it was drawn in half as many shapes.
    EXPECT_GT(out->result.region_colours.size(), 3500u);
}

TEST(TraceImage, AGrainedPhotographOfSmoothShadingIsDrawnInItsShadingRatherThanItsGrain)
{
    // A dusk sky, its shading spread over too many colours to read as a few
    // flat inks, with a camera's grain of several levels. Not smoothed, its
    // grain was drawn: blotches of a few pixels each in a shade of their own,
    // or the sky split into specks and bands several levels off it.
    constexpr std::uint32_t kW = 480, kH = 360;
    const auto sky = [&](std::uint32_t x, std::uint32_t y, int k) {
        const std::array<double, 3> top{30, 70, 190}, low{240, 190, 130};
        const double t = std::min(0.75 * y / kH + 0.25 * x / kW, 1.0);
        const double cloud = std::exp(-(std::pow((x - 300.0) / 110.0, 2) + std::pow((y - 120.0) / 60.0, 2)));
        const double v = top[k] + (low[k] - top[k]) * t;
        return v + (245.0 - v) * 0.8 * cloud;
    };
    struct Case {
        double grain;
        bool each_channel; // or one grain for all three, as luminance noise is
        // Each pixel's grain the mean of a field's `softened` x `softened`,
        // as a JPEG's compression leaves it: read off the neighbours, grain
        // and shading seemed alike and the sky went unsmoothed, in ragged
        // blotches 4 levels RMS off it. Over 3 x 3 or 4 x 4 it read under
        // light grain two apart too, and the sky went unsmoothed in 729 and
        // 997 shapes.
        std::uint32_t softened = 1;
        std::size_t most_shapes = 1000;
    };
    for (const Case k : {Case{6.0, true}, Case{9.0, true}, Case{11.0, true}, Case{9.0, false}, Case{12.0, true, 2},
                         Case{12.0, false, 2}, Case{10.0, true, 3, 600}, Case{14.0, true, 4, 850}}) {
        const std::string what = "grain " + std::to_string(k.grain) + (k.each_channel ? " per channel" : " luminance") +
                                 " over " + std::to_string(k.softened) + " px";
        RgbRaster image{kW, kH, FreshBytes(std::size_t(kW) * kH * 3, 0)};
        std::mt19937 random(3);
        std::normal_distribution<double> grain(0.0, k.grain);
        const auto draw = [&] {
            std::array<double, 3> noise{};
            const double shared = grain(random);
            for (int c = 0; c < 3; ++c)
                noise[std::size_t(c)] = k.each_channel && c > 0 ? grain(random) : shared;
            return noise;
        };
        const std::uint32_t n = k.softened, fw = kW + n - 1;
        std::vector<std::array<double, 3>> field;
        for (std::size_t p = 0; p < std::size_t(fw) * (kH + n - 1); ++p)
            field.push_back(draw());
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                std::array<double, 3> noise{};
                for (std::uint32_t dy = 0; dy < n; ++dy)
                    for (std::uint32_t dx = 0; dx < n; ++dx)
                        for (std::size_t c = 0; c < 3; ++c)
                            noise[c] += field[std::size_t(y + dy) * fw + x + dx][c] / double(n * n);
                for (int c = 0; c < 3; ++c)
                    image.data[(std::size_t(y) * kW + x) * 3 + std::size_t(c)] =
                        std::uint8_t(std::clamp<long>(std::lround(sky(x, y, c) + noise[std::size_t(c)]), 0, 255));
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        double squared = 0.0;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const RgbColour c = r.region_colours[r.labels[std::size_t(y) * kW + x]];
                squared += std::pow(c.red - sky(x, y, 0), 2) + std::pow(c.green - sky(x, y, 1), 2) +
                           std::pow(c.blue - sky(x, y, 2), 2);
            }
        // Levels of each channel, RMS, off the sky without its grain.
        EXPECT_LE(std::sqrt(squared / (3.0 * kW * kH)), 2.5) << what;
        EXPECT_LT(r.region_colours.size(), k.most_shapes) << what;
    }
}

TEST(TraceImage, ASmallGrainedScanIsTracedAsItsFlatInksAndASmallPhotographKeepsItsShading)
{
    // A label scanned small, a couple of hundred pixels across, was never
    // read for grain: its paper and inks were traced as specks of their
    // grain, thousands of shapes for a page of three inks.
    const Rgb paper{238, 234, 222}, navy{40, 50, 120}, red{170, 40, 50};
    struct Case {
        std::uint32_t w, h;
        double grain; // levels of each channel's noise
    };
    for (const Case k : {Case{200, 150, 14.0}, Case{200, 150, 6.0}, Case{150, 110, 9.0}, Case{96, 72, 12.0}}) {
        const std::string what = std::to_string(k.w) + " x " + std::to_string(k.h) + " grain " + std::to_string(k.grain);
        const std::uint32_t u = k.w / 20; // the label's layout in twentieths of its width
        RgbRaster image = canvas(k.w, k.h, paper);
        paint(image, 2 * u, 2 * u, 8 * u, 8 * u, navy);
        paint(image, 13 * u, 2 * u, 3 * u, 10 * u, red);
        paint(image, u, k.h - 2 * u, 18 * u, 3, navy);
        std::mt19937 random(13);
        std::normal_distribution<double> grain(0.0, k.grain);
        for (std::uint8_t& v : image.data)
            v = std::uint8_t(std::clamp<long>(std::lround(v + grain(random)), 0, 255));
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const TraceResult& r = out->result;
        EXPECT_LT(r.region_colours.size(), 20u) << what;
        for (const auto& [x, y, ink] : {std::tuple{6 * u, 6 * u, navy}, std::tuple{14 * u + u / 2, 7 * u, red},
                                        std::tuple{10 * u, k.h - 2 * u + 1, navy}, std::tuple{11 * u + u / 2, 7 * u, paper}}) {
            const RgbColour c = r.region_colours[r.labels[std::size_t(y) * k.w + x]];
            EXPECT_NEAR(c.red, ink[0], 8.0) << what << " at " << x << "," << y;
            EXPECT_NEAR(c.green, ink[1], 8.0) << what << " at " << x << "," << y;
            EXPECT_NEAR(c.blue, ink[2], 8.0) << what << " at " << x << "," << y;
        }
    }
    // A photograph as small, grained by 9 levels, keeps the shades of its
    // fields: smoothed as a scan is, it would be drawn in a few hundred.
    const RgbRaster photo = fixture::photo_like(200, 150);
    const auto out = trace_image_uncancellable(photo, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_GT(out->result.region_colours.size(), 1000u);
}

TEST(TraceImage, AFinePaleHatchOverTheWholePictureKeepsItsLines)
{
    // Every pixel lies as far from its neighbours' mean as heavy grain's
    // middle one does, and the hatch was smoothed into one flat grey.
    RgbRaster image = canvas(320, 240, {255, 255, 255});
    for (std::uint32_t x = 0; x < 320; x += 2)
        paint(image, x, 0, 1, 240, {230, 230, 230});
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const TraceResult& r = out->result;
    int parted = 0;
    for (std::uint32_t x = 40; x < 280; x += 2)
        parted += r.region_colours[r.labels[std::size_t(120) * 320 + x]].red < 240 &&
                  r.region_colours[r.labels[std::size_t(120) * 320 + x + 1]].red > 245;
    EXPECT_GE(parted, 115) << "of 120 lines";
}

// Paints the grey `ink` over the white of `image` left of x = 14, each
// pixel by its cover from 8 x 8 samples of `covers`; returns the pixels'
// summed depth below the white.
template <class Covers>
double paint_cover(RgbRaster& image, std::uint8_t ink, Covers covers)
{
    double depth = 0.0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < 14; ++x) {
            const int inside = samples_inside(x, y, covers);
            const auto v = std::uint8_t(255 - ((255 - ink) * inside + 32) / 64);
            paint(image, x, y, 1, 1, {v, v, v});
            depth += 255 - v;
        }
    return depth;
}

// A strip as wide as a page of labels (how far a corner is looked for grows
// with the picture), a square of `ink` that puts it in the palette, and a
// stroke of it painted by its cover of `covers`; with the stroke's summed
// depth below the white.
template <class Covers>
std::pair<RgbRaster, double> stroke_strip(std::uint8_t ink, Covers covers, std::uint32_t rows = 16)
{
    RgbRaster image = canvas(1200, rows, {255, 255, 255});
    paint(image, 16, 4, 6, 6, {ink, ink, ink});
    const double depth = paint_cover(image, ink, covers);
    return {std::move(image), depth};
}

// A straight slash `width` across whose middle runs from (x0, top) to
// (x1, bottom), in a strip `rows` high.
std::pair<RgbRaster, double> slash_strip(std::uint8_t ink, double width, double x0, double top, double x1, double bottom,
                                         std::uint32_t rows)
{
    const double slope = (x1 - x0) / (bottom - top);
    const double half = width / 2.0 * std::sqrt(1.0 + slope * slope);
    return stroke_strip(
        ink,
        [=](double x, double y) { return y >= top && y < bottom && std::abs(x - (x0 + slope * (y - top))) <= half; },
        rows);
}

// The summed depth below the white of column x of `image`.
double column_depth(const RgbRaster& image, std::uint32_t x)
{
    double column = 0.0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        column += 255 - image.data[3 * (std::size_t(y) * image.width + x)];
    return column;
}

// A closed polyline clipped to the band between x = a and x = b.
std::vector<Point> clip_between(std::span<const Point> ring, double a, double b)
{
    std::vector<Point> q(ring.begin(), ring.end());
    for (const double edge : {a, b}) {
        const bool keep_right = edge == a;
        const auto in = [&](Point p) { return keep_right ? p.x >= edge : p.x <= edge; };
        std::vector<Point> clipped;
        for (std::size_t k = 0; k < q.size(); ++k) {
            const Point p = q[k], n = q[(k + 1) % q.size()];
            if (in(p))
                clipped.push_back(p);
            if (in(p) != in(n)) {
                const double t = (edge - p.x) / (n.x - p.x);
                clipped.push_back({edge, p.y + t * (n.y - p.y)});
            }
        }
        q = std::move(clipped);
    }
    return q;
}

double polyline_area(std::span<const Point> q)
{
    double twice = 0.0;
    for (std::size_t k = 0; k < q.size(); ++k)
        twice += q[k].x * q[(k + 1) % q.size()].y - q[(k + 1) % q.size()].x * q[k].y;
    return std::abs(twice) / 2.0;
}

// The part of a closed polyline's area between x = a and x = b, either way
// round: the polygon clipped to that band.
double area_between(std::span<const Point> ring, double a, double b)
{
    return polyline_area(clip_between(ring, a, b));
}

// The part of a closed polyline's area inside the pixel (x, y).
double area_in_pixel(std::span<const Point> ring, double x, double y)
{
    std::vector<Point> q = clip_between(ring, x, x + 1.0);
    for (Point& p : q)
        std::swap(p.x, p.y);
    return area_between(q, y, y + 1.0);
}

// The traced shapes left of x = 14: their area times their depth below the
// white, in all and in each pixel column, and whether any outline crosses
// itself.
struct TracedInk {
    double depth = 0.0;
    std::array<double, 14> column_depth{};
    bool crossed = false;
};

TracedInk traced_ink(const TraceOutput& out)
{
    TracedInk ink;
    for (const SceneShape& shape : out.scene.shapes) {
        if (!shape.fill || !shape.fill->is_rgb() || shape.fill->as_rgb().red == 255)
            continue;
        for (const ScenePath& ring : shape.rings) {
            const auto points = flatten_path(ring, 0.01);
            double twice = 0.0, left = 1e9;
            for (std::size_t k = 0; k < points.size(); ++k) {
                const Point a = points[k], b = points[(k + 1) % points.size()];
                twice += a.x * b.y - b.x * a.y;
                left = std::min(left, a.x);
            }
            if (left >= 14.0)
                continue;
            ink.depth += std::abs(twice) / 2.0 * (255 - shape.fill->as_rgb().red);
            for (std::size_t x = 0; x < ink.column_depth.size(); ++x)
                ink.column_depth[x] += area_between(points, double(x), double(x + 1)) * (255 - shape.fill->as_rgb().red);
            ink.crossed = ink.crossed || testing::crosses_itself(points);
        }
    }
    return ink;
}

// That the traced strip's outlines cross nowhere and hold between `lo`
// and `hi` of the stroke's summed depth.
void expect_whole_ink(const TracedInk& traced, double depth, double lo, double hi, const char* what)
{
    EXPECT_FALSE(traced.crossed) << what;
    EXPECT_GT(traced.depth, lo * depth) << what;
    EXPECT_LT(traced.depth, hi * depth) << what;
}

// The picture traced with the smallest region of one pixel (a lone dot,
// with no letters beside it, stays), and its ink; none when the trace failed.
std::optional<TracedInk> trace_strip(const RgbRaster& image)
{
    TraceOptions options;
    options.noise = 1;
    const auto out = trace_image_uncancellable(image, options);
    if (!out.has_value()) {
        ADD_FAILURE() << out.error().message;
        return std::nullopt;
    }
    return traced_ink(*out);
}

// Expects column x of the traced strip to hold between `low` and `high` of
// the ink the same column of `image` holds.
void expect_column_ink(const RgbRaster& image, const TracedInk& traced, std::uint32_t x, double low, double high,
                       const std::string& what)
{
    const double column = column_depth(image, x);
    EXPECT_GT(traced.column_depth[x], low * column) << what << x;
    EXPECT_LT(traced.column_depth[x], high * column) << what << x;
}

// A bar over transparency whose anti-aliased rim is a column on each side and
// a row at the top, each pixel of them `rim` opaque. Under half opacity the
// flattening gives the rim the matte, and its cover is read from the image
// before flattening: the traced bar holds each rim pixel's share of ink, as
// it shows on white. The bar's whole pixels span 39 x 59 or 40 x 60: in the
// latter, every colour change of the flattened picture falls on a grid of
// 20 px, as pixel art's do, and only the alpha shows the rim's blend.
TEST(TraceImage, AnEdgeBesideTheMatteHoldsItsRimsCover)
{
    for (const std::uint32_t right : {80u, 81u})
        for (const Rgb ink : {Rgb{26, 79, 160}, Rgb{208, 28, 28}})
            for (const std::uint8_t rim : {std::uint8_t(84), std::uint8_t(48), std::uint8_t(204)}) {
                const std::uint32_t bottom = right == 80 ? 70 : 71;
                RgbaRaster image{120, 80, FreshBytes(4 * 120 * 80, 0)};
                const auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
                    std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * 120 + x);
                    q[0] = ink[0], q[1] = ink[1], q[2] = ink[2], q[3] = alpha;
                };
                for (std::uint32_t y = 11; y < bottom; ++y) {
                    for (std::uint32_t x = 41; x < right; ++x)
                        set(x, y, 255);
                    set(40, y, rim);
                    set(right, y, rim);
                }
                for (std::uint32_t x = 41; x < right; ++x)
                    set(x, 10, rim);
                const auto out = traced_over_its_matte(image, true);
                ASSERT_TRUE(out.has_value()) << out.error().message;
                const auto rings = ink_rings(out->scene);
                ASSERT_EQ(rings.size(), 1u);
                const auto points = flatten_path(*rings[0], 0.01);
                const std::string what = std::to_string(right - 41) + " px wide, " + std::to_string(ink[0]) +
                                         " ink, rim " + std::to_string(rim);
                const double cover = rim / 255.0;
                double left = 0.0, right_rim = 0.0, top = 0.0;
                for (std::uint32_t y = 15; y < 65; ++y) {
                    left += area_in_pixel(points, 40.0, double(y)) / 50.0;
                    right_rim += area_in_pixel(points, double(right), double(y)) / 50.0;
                }
                for (std::uint32_t x = 45; x < 75; ++x)
                    top += area_in_pixel(points, double(x), 10.0) / 30.0;
                EXPECT_NEAR(left, cover, 0.06) << what;
                EXPECT_NEAR(right_rim, cover, 0.06) << what;
                EXPECT_NEAR(top, cover, 0.06) << what;
                // The bar's own columns keep their whole ink.
                EXPECT_NEAR(area_in_pixel(points, 41.0, 40.0), 1.0, 0.02) << what;
                EXPECT_NEAR(area_in_pixel(points, double(right - 1), 40.0), 1.0, 0.02) << what;
            }
}

// The dot of an i or a colon at 12 px covers a pixel or a few, and the
// outline through the midpoints of its region's sides cut every corner: a
// dot of one pixel was drawn at half its area, and one of a light ink hardly
// showed. Traced, a dot holds about the ink the picture has there: its area
// times its colour's depth below the white against the pixels' summed depth.
TEST(TraceImage, SmallDotsKeepTheirInk)
{
    struct Case {
        const char* what;
        double cx, cy, radius; // the dot, in pixels
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a dot off the pixel's centre", 8.4, 8.6, 0.65, 0x50},
                         Case{"a light dot off the pixel's centre", 8.4, 8.6, 0.65, 0x80},
                         Case{"a dot off the centre the other way", 8.7, 8.3, 0.7, 0x50},
                         Case{"a dot across two pixels", 9.0, 8.6, 0.8, 0x50},
                         Case{"a light dot across two pixels", 9.0, 8.6, 0.8, 0x80},
                         Case{"a colon's dot of 2 x 2", 9.0, 9.0, 1.1, 0x50},
                         Case{"a light colon's dot of 2 x 2", 9.0, 9.0, 1.1, 0x80}}) {
        // A square of the ink beside the dot puts it in the palette.
        RgbRaster image = canvas(24, 16, {255, 255, 255});
        paint(image, 16, 4, 6, 6, {c.ink, c.ink, c.ink});
        const double depth = paint_cover(image, c.ink, [&](double x, double y) {
            return std::hypot(x - c.cx, y - c.cy) <= c.radius;
        });
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        EXPECT_GT(traced.depth, 0.8 * depth) << c.what;
        EXPECT_LT(traced.depth, 1.25 * depth) << c.what;
    }
}

double luma(Rgb c)
{
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

// Each ring of the traced shapes left of x = 14 and reaching no lower than
// `bottom` (a small dot's, above its stem and left of the letters), flattened
// within `tolerance`, with the ink its fill draws: 255 less the fill's lightness.
template <class Each>
void each_dot_ring(const Scene& scene, double bottom, Each each, double tolerance = 0.01)
{
    for (const SceneShape& shape : scene.shapes) {
        if (!shape.fill || !shape.fill->is_rgb())
            continue;
        const auto& f = shape.fill->as_rgb();
        const double fill = luma({f.red, f.green, f.blue});
        if (fill > 254.0)
            continue;
        for (const ScenePath& ring : shape.rings) {
            const auto points = flatten_path(ring, tolerance);
            double right = -1e9, low = -1e9;
            for (const Point& p : points) {
                right = std::max(right, p.x);
                low = std::max(low, p.y);
            }
            if (right < 14.0 && low <= bottom)
                each(points, 255 - fill);
        }
    }
}

namespace {

// A white picture with letters of `ink` right of where a test draws its
// mark, so the ink is a colour of the picture.
RgbRaster beside_letters_of(const Rgb& ink)
{
    RgbRaster image = canvas(120, 40, {255, 255, 255});
    for (const std::uint32_t x : {20u, 30u, 60u, 70u})
        paint(image, x, 14, 6, 9, ink);
    return image;
}

// One pixel of a grey ink at `cover`; returns its depth below white.
double put_cover(RgbRaster& image, std::uint32_t x, std::uint32_t y, double cover, std::uint8_t ink)
{
    const auto v = std::uint8_t(std::lround(255.0 - cover * (255 - ink)));
    paint(image, x, y, 1, 1, {v, v, v});
    return double(255 - v);
}

} // namespace

// In a light font the dot of an i is one pixel holding about half its ink,
// above a stem. Its sides, each moved in by half of what the pixel
// misses, leave a ring far inside the pixel, and spread from there by at
// most one and a half it kept about half the dot's ink: the i rendered
// without its dot. The dot spreads to the ink it holds, within the pixels
// whose ink it counts. A dot of a coloured ink whose pixel kept its lightness
// but lost some of its hue (as a JPEG's colour at half the resolution does)
// was counted by its colour and drawn lighter than it shows. The dot keeps
// its ink as a renderer draws it too, its curves flattened to a tenth of a
// pixel: curves that short are drawn as little more than their chords.
TEST(TraceImage, TheOnePixelDotOfAnIKeepsItsInk)
{
    struct Case {
        const char* what;
        Rgb ink;
        double dot, halo; // the cover of the dot's pixel and of the one below it
        double hue;       // how much of its hue the dot's pixel keeps
    };
    for (const Case c : {Case{"a grey dot of 0.4", {0x50, 0x50, 0x50}, 0.4, 0.2, 1.0},
                         Case{"a grey dot of 0.45, no halo", {0x50, 0x50, 0x50}, 0.45, 0.0, 1.0},
                         Case{"a light dot of 0.42", {0x80, 0x80, 0x80}, 0.42, 0.15, 1.0},
                         Case{"a grey dot of 0.5", {0x50, 0x50, 0x50}, 0.5, 0.1, 1.0},
                         Case{"a teal dot of 0.5", {0x00, 0x83, 0x8f}, 0.5, 0.1, 1.0},
                         Case{"a teal dot of 0.5, half its hue washed out", {0x00, 0x83, 0x8f}, 0.5, 0.1, 0.5}}) {
        RgbRaster image = beside_letters_of(c.ink);
        const auto shade = [&](double cover) {
            Rgb blend;
            for (std::size_t k = 0; k < 3; ++k)
                blend[k] = std::uint8_t(std::lround(255.0 - cover * (255 - c.ink[k])));
            // The grey of the same lightness, and the blend's hue kept as far as asked.
            const double grey = luma(blend);
            Rgb washed;
            for (std::size_t k = 0; k < 3; ++k)
                washed[k] = std::uint8_t(std::clamp(std::lround(grey + c.hue * (blend[k] - grey)), 0l, 255l));
            return washed;
        };
        paint(image, 8, 12, 1, 1, shade(c.dot));
        if (c.halo > 0.0)
            paint(image, 8, 13, 1, 1, shade(c.halo));
        paint(image, 8, 15, 1, 8, c.ink); // the stem
        // The ink as the lightness the picture shows.
        double depth = 0.0;
        for (std::uint32_t y = 11; y < 14; ++y)
            for (std::uint32_t x = 7; x < 10; ++x) {
                const std::uint8_t* p = image.data.data() + 3 * (std::size_t(y) * image.width + x);
                depth += 255 - luma({p[0], p[1], p[2]});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        // The traced dot: the shapes above the stem, left of the letters.
        for (const double tolerance : {0.01, kFlattenMask}) {
            double traced = 0.0;
            each_dot_ring(
                out->scene, 14.5,
                [&](const std::vector<Point>& points, double ink) { traced += polyline_area(points) * ink; },
                tolerance);
            // Every dot here holds its ink to a few hundredths; counted by its
            // colour, the dot whose hue washed out held 0.91 of it, and drawn
            // as curves flattened to a tenth of a pixel a dot held 0.9 of it.
            EXPECT_GT(traced, 0.95 * depth) << c.what << ", flattened within " << tolerance;
            EXPECT_LT(traced, 1.25 * depth) << c.what << ", flattened within " << tolerance;
        }
    }
}

// The dot of an i or a colon over two to four pixels often has most of its
// ink in one of them. Spread evenly from its centre to the ink it holds, the
// dot gave that pixel less than its share, and where the fitted dot sat a
// little off that pixel, the pixel stayed too light to be seen: the dot
// showed as a faint smudge. Its darkest pixel keeps at least nine tenths of
// its ink, and the dot as a whole the ink the picture has there.
TEST(TraceImage, ASmallDotKeepsTheInkOfItsDarkestPixel)
{
    struct Case {
        const char* what;
        std::array<std::array<double, 2>, 2> cover; // of the dot's pixels, row by row
    };
    for (const Case c : {Case{"a 2 x 2 dot darkest at its top right", {{{0.42, 0.55}, {0.2, 0.29}}}},
                         Case{"a 2 x 2 dot darkest at its top left", {{{0.55, 0.42}, {0.29, 0.2}}}},
                         Case{"a 2 x 2 dot darkest at its bottom left", {{{0.29, 0.2}, {0.55, 0.42}}}},
                         Case{"an L darkest at its corner", {{{0.6, 0.3}, {0.3, 0.1}}}},
                         Case{"a dark dot darkest at its top right", {{{0.5, 0.7}, {0.3, 0.4}}}}}) {
        const Rgb ink{0x80, 0x80, 0x80};
        RgbRaster image = beside_letters_of(ink);
        double depth = 0.0, darkest = 0.0;
        std::uint32_t dx = 0, dy = 0;
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 2; ++x) {
                const double d = put_cover(image, 8 + x, 10 + y, c.cover[y][x], ink[0]);
                depth += d;
                if (d > darkest)
                    darkest = d, dx = 8 + x, dy = 10 + y;
            }
        paint(image, 8, 14, 2, 9, ink); // the stem
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        // The traced dot: the shapes above the stem, left of the letters.
        double traced = 0.0, traced_darkest = 0.0;
        each_dot_ring(out->scene, 13.5, [&](const std::vector<Point>& points, double ink) {
            traced += polyline_area(points) * ink;
            traced_darkest += area_in_pixel(points, dx, dy) * ink;
        });
        EXPECT_GT(traced, 0.9 * depth) << c.what;
        EXPECT_LT(traced, 1.25 * depth) << c.what;
        // Spread evenly, the L's corner kept 0.83 of its ink.
        EXPECT_GT(traced_darkest, 0.9 * darkest) << c.what;
    }
}

// The dot of a small i often lies across two rows, the lower one right
// above its stem. That row's pixels touch the stem, so they were left out
// of the dot's ink, and the dot, grown to the ink of its upper row about
// that row alone, was drawn as a flat sliver above its place, with the
// middle of the picture's dot at its edge. The pixels beside both the dot
// and the stem count for a share of their ink, and the dot stands over the
// middle of its ink.
TEST(TraceImage, TheDotOfAnIAcrossTwoRowsAboveItsStemStandsOverItsInk)
{
    struct Case {
        const char* what;
        std::array<std::array<double, 2>, 2> cover; // of the dot's pixels, row by row
    };
    for (const Case c : {Case{"a third of its ink in the row above the stem", {{{0.45, 0.4}, {0.22, 0.2}}}},
                         Case{"a darker dot", {{{0.55, 0.5}, {0.25, 0.2}}}},
                         Case{"a faint dot", {{{0.4, 0.35}, {0.2, 0.15}}}}}) {
        const Rgb ink{0x30, 0x30, 0x30};
        RgbRaster image = beside_letters_of(ink);
        double depth = 0.0, middle = 0.0;
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 2; ++x) {
                const double d = put_cover(image, 8 + x, 11 + y, c.cover[y][x], ink[0]);
                depth += d;
                middle += d * (11.5 + y);
            }
        middle /= depth;
        paint(image, 8, 13, 2, 10, ink); // the stem, right below the dot's lower row
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        double traced = 0.0, traced_y = 0.0;
        each_dot_ring(out->scene, 12.95, [&](const std::vector<Point>& points, double drawn) {
            double twice = 0.0, cy = 0.0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const Point a = points[i], b = points[(i + 1) % points.size()];
                const double cross = a.x * b.y - b.x * a.y;
                twice += cross;
                cy += (a.y + b.y) * cross;
            }
            if (std::abs(twice) < 1e-12)
                return;
            const double area = std::abs(twice) / 2.0;
            traced += area * drawn;
            traced_y += cy / (3.0 * twice) * area * drawn;
        });
        ASSERT_GT(traced, 0.0) << c.what;
        // Grown about its upper row alone, the dot stood 0.21 px high and
        // held 0.84 to 0.87 of the ink.
        EXPECT_NEAR(traced_y / traced, middle, 0.12) << c.what;
        // The row beside the stem counts for a share of its ink.
        EXPECT_GT(traced, 0.8 * depth) << c.what;
        EXPECT_LT(traced, 1.25 * depth) << c.what;
    }
}

// A dot of whole pixels of its ink amid white (the dot of an i in a light
// face, a colon's dot of a thin one) was drawn as a rounder ring of its
// ink's area: its pixels kept about nine tenths of their ink and the rest
// went into the white beside them, so a dot of a pale grey, a pixel of 190,
// was drawn at 200 and lost from sight. Such a dot is drawn as its pixels:
// each keeps its ink and the white around it stays white.
TEST(TraceImage, ADotOfWholePixelsIsDrawnAsItsPixels)
{
    struct Case {
        const char* what;
        std::uint8_t ink;
        std::uint32_t w, h; // of the dot, in pixels
    };
    for (const Case c : {Case{"a pixel of mid grey", 0x80, 1, 1}, Case{"a pixel of pale grey", 0xbe, 1, 1},
                         Case{"two pixels side by side", 0xa0, 2, 1}, Case{"a square of four", 0xbe, 2, 2}}) {
        const Rgb ink{c.ink, c.ink, c.ink};
        RgbRaster image = beside_letters_of(ink);
        const std::uint32_t top = 13 - c.h; // a row of white above the stem
        paint(image, 8, top, c.w, c.h, ink);
        paint(image, 8, 14, c.w, 9, ink); // the stem
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const double full = 255.0 - luma(ink);
        std::vector<double> in_pixel(c.w * c.h, 0.0);
        double beside = 0.0;
        each_dot_ring(out->scene, 13.5, [&](const std::vector<Point>& points, double depth) {
            double inside = 0.0;
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x) {
                    const double a = area_in_pixel(points, 8.0 + x, double(top + y)) * depth;
                    in_pixel[y * c.w + x] += a;
                    inside += a;
                }
            beside += polyline_area(points) * depth - inside;
        });
        for (const double d : in_pixel)
            EXPECT_GT(d, 0.98 * full) << c.what;
        EXPECT_LT(beside, 0.02 * full) << c.what;
    }
}

// A small mark's stroke that turns at a darker corner pixel and ends a
// pixel later (the hook of a j, a serif's foot): its end pixel is no end
// of a stroke one pixel wide, and its sides along the stroke took half of
// what it misses each while its end side took the square root's share, so
// it kept its cover times the square root of it and a light tip was drawn
// with about half its ink. The tip keeps most of its ink, and the corner
// no more than a little over its own.
TEST(TraceImage, AMarksTipBeyondADarkerCornerKeepsItsInk)
{
    struct Case {
        const char* what;
        double corner, tip; // covers; a stem of full pixels stands on the corner
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a tip of nine twentieths", 0.8, 0.45, 0x80},
                         Case{"a tip of two fifths", 0.75, 0.4, 0x80},
                         Case{"a paler tip of nine twentieths", 0.8, 0.45, 0xa0},
                         Case{"a dark tip of a half", 0.7, 0.5, 0x60}}) {
        const Rgb ink{c.ink, c.ink, c.ink};
        RgbRaster image = beside_letters_of(ink);
        const auto put = [&](std::uint32_t x, std::uint32_t y, double cover) {
            return put_cover(image, x, y, cover, ink[0]);
        };
        for (std::uint32_t y = 8; y < 13; ++y)
            put(8, y, 1.0);
        const double corner = put(8, 13, c.corner), tip = put(9, 13, c.tip);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        double traced_corner = 0.0, traced_tip = 0.0;
        each_dot_ring(out->scene, 20.0, [&](const std::vector<Point>& points, double ink) {
            traced_corner += area_in_pixel(points, 8, 13) * ink;
            traced_tip += area_in_pixel(points, 9, 13) * ink;
        });
        EXPECT_GT(traced_tip, 0.7 * tip) << c.what;
        EXPECT_LT(traced_tip, 1.1 * tip) << c.what;
        EXPECT_LT(traced_corner, 1.25 * corner) << c.what;
    }
}

// The bend of a light face's stroke one pixel wide (the top corner of a P,
// the foot of an L) is often its darkest pixel: it holds the ink of both
// arms. The outline through the midpoints of its two open sides cut an
// eighth of it off, so a bend of full ink was drawn with seven eighths of
// it and a light face's darkest pixel rendered too light to be seen; so was
// the corner of a stem's square top. A square corner inked to its corner
// keeps its ink; one short of its ink (a corner rounded or cut at a slant)
// is drawn no darker than it is.
TEST(TraceImage, ASquareCornerOfALetterKeepsItsInk)
{
    struct Case {
        const char* what;
        double corner, arm; // covers
        std::uint32_t width; // of the stroke
        std::uint8_t ink;
        bool full; // the corner is drawn with nearly all its ink
    };
    for (const Case c : {Case{"a full bend of a light stroke", 1.0, 0.8, 1, 0xa0, true},
                         Case{"a full bend of a dark stroke", 1.0, 0.75, 1, 0x60, true},
                         Case{"the top of a stem two pixels wide", 1.0, 1.0, 2, 0x90, true},
                         Case{"a bend of three fifths", 0.6, 0.8, 1, 0x60, false},
                         Case{"a stem's top corner of a half", 0.5, 1.0, 2, 0x90, false}}) {
        const Rgb ink{c.ink, c.ink, c.ink};
        RgbRaster image = beside_letters_of(ink);
        const auto put = [&](std::uint32_t x, std::uint32_t y, double cover) {
            return put_cover(image, x, y, cover, ink[0]);
        };
        // Down from the corner at (6, 8), and along the top to x = 11.
        for (std::uint32_t x = 6; x < 6 + c.width; ++x)
            for (std::uint32_t y = 8; y < 16; ++y)
                put(x, y, c.arm);
        for (std::uint32_t x = 6 + c.width; x < 12; ++x)
            for (std::uint32_t y = 8; y < 8 + c.width; ++y)
                put(x, y, c.arm);
        const double corner = put(6, 8, c.corner);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        double traced = 0.0;
        each_dot_ring(out->scene, 20.0, [&](const std::vector<Point>& points, double drawn) {
            traced += area_in_pixel(points, 6, 8) * drawn;
        });
        if (c.full) {
            EXPECT_GT(traced, 0.92 * corner) << c.what;
        }
        EXPECT_LT(traced, 1.1 * corner) << c.what;
    }
}

// A light letter's curve crosses its pixels as a staircase. Each side of a
// pixel moved in by what the pixel misses, but the outline runs straight
// from one side's point to the next and cut across the corners of a
// pixel open on two sides (the outer pixel of each step), and the fit
// within the letter tolerance cut a tenth of a pixel more: the darkest
// pixel at a bowl's shoulder, the one that shows a faint letter, was drawn
// a tenth of its ink short. Every pixel of the curve holding three fifths
// of its ink or more is drawn with nearly all of it.
TEST(TraceImage, ALightLettersCurveKeepsTheInkOfItsSteps)
{
    struct Case {
        const char* what;
        double cx, cy, outer, inner; // the ring, in pixels; open right of cx + 1
        Rgb ink;
    };
    for (const Case c : {Case{"a light grey c", 7.3, 8.4, 3.2, 1.9, {0x90, 0x90, 0x90}},
                         Case{"a pale c off the other way", 7.6, 8.7, 3.4, 2.1, {0xa0, 0xa0, 0xa0}},
                         Case{"a light brown c", 7.45, 8.35, 3.3, 2.0, {0xb0, 0x80, 0x60}}}) {
        RgbRaster image = beside_letters_of(c.ink);
        std::vector<double> depth(image.pixel_count(), 0.0);
        for (std::uint32_t y = 2; y < 14; ++y)
            for (std::uint32_t x = 1; x < 13; ++x) {
                const double cover = samples_inside(x, y, [&](double px, double py) {
                    const double r = std::hypot(px - c.cx, py - c.cy);
                    return r <= c.outer && r >= c.inner && px <= c.cx + 1.0;
                }) / 64.0;
                if (cover <= 0.0)
                    continue;
                Rgb v{};
                for (std::size_t k = 0; k < 3; ++k)
                    v[k] = std::uint8_t(std::lround(255.0 - cover * (255 - c.ink[k])));
                paint(image, x, y, 1, 1, v);
                if (cover >= 0.6)
                    depth[std::size_t(y) * image.width + x] = 255.0 - luma(v);
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::vector<double> traced(image.pixel_count(), 0.0);
        each_dot_ring(out->scene, 20.0, [&](const std::vector<Point>& points, double drawn) {
            for (std::uint32_t y = 2; y < 14; ++y)
                for (std::uint32_t x = 1; x < 13; ++x)
                    traced[std::size_t(y) * image.width + x] += area_in_pixel(points, x, y) * drawn;
        });
        double least = 2.0;
        for (std::size_t p = 0; p < depth.size(); ++p)
            if (depth[p] > 0.0)
                least = std::min(least, traced[p] / depth[p]);
        EXPECT_GT(least, 0.93) << c.what;
    }
}

// The stem of a light letter across two pixel columns is all blends of its
// ink with the ground, one column darker than the other. On labels the
// segmentation gives it a shade of the ink between the two (the mean of the
// blends): drawn in that shade the darker column had nothing as dark as the
// picture has there, and the letter showed as a faint smudge. The stem is
// drawn in a darker shade of the palette, its sides placed by the cover of
// each pixel: its darker column keeps its ink, the stem the ink it has. A
// small letter whose counter went into it holds clean ground inside, which
// a darker shade would draw darker still: it keeps its shade.
TEST(InkOfPaleMarks, AStemInAShadeBetweenItsColumnsIsDrawnInItsInk)
{
    struct Case {
        const char* what;
        Rgb ink, ground;
        double dark, light; // covers of the stem's two columns, the left one darker
        bool counter;       // two inner pixels of the stem are clean ground
    };
    for (const Case c : {Case{"a grey stem", {0x70, 0x70, 0x70}, {0xff, 0xff, 0xff}, 0.7, 0.4, false},
                         Case{"a pale green stem on a grey ground", {0x93, 0xc6, 0x44}, {0xf6, 0xf6, 0xf6}, 0.68,
                              0.43, false},
                         Case{"a blue stem", {0x1f, 0x5f, 0xa8}, {0xff, 0xff, 0xff}, 0.65, 0.35, false},
                         Case{"a grey stem a little darker in one column", {0x70, 0x70, 0x70}, {0xff, 0xff, 0xff},
                              0.7, 0.55, false},
                         Case{"a red stem a little darker in one column", {0xc6, 0x28, 0x28}, {0xff, 0xff, 0xff},
                              0.75, 0.6, false},
                         Case{"a letter with its counter", {0x70, 0x70, 0x70}, {0xff, 0xff, 0xff}, 0.7, 0.4, true}}) {
        constexpr std::uint32_t w = 12, h = 16, left = 5, top = 3, rows = 10;
        const auto blend = [&](double cover) { return over_ground(c.ink, c.ground, cover); };
        RgbRaster image = canvas(w, h, c.ground);
        paint(image, left, top, 1, rows, blend(c.dark));
        paint(image, left + 1, top, 1, rows, blend(c.light));
        std::vector<std::uint32_t> labels(w * h, 0);
        for (std::uint32_t y = top; y < top + rows; ++y)
            for (const std::uint32_t x : {left, left + 1})
                labels[y * w + x] = 1;
        if (c.counter) {
            // Four columns wide, with clean ground in its middle.
            for (std::uint32_t y = top; y < top + rows; ++y)
                for (const std::uint32_t x : {left + 2, left + 3})
                    labels[y * w + x] = 1;
            paint(image, left + 2, top, 1, rows, blend(c.light));
            paint(image, left + 3, top, 1, rows, blend(c.dark));
            for (const std::uint32_t x : {left + 1, left + 2})
                for (const std::uint32_t y : {top + 4, top + 5})
                    paint(image, x, y, 1, 1, c.ground);
        }
        // Small text puts several shades of its ink in the palette: the
        // ink, the shade between the columns, and one about the darker's.
        const std::vector<Rgb> colours{c.ground, blend((c.dark + c.light) / 2.0), c.ink, blend(c.dark + 0.05)};
        RegionMap seg = regions(w, h, labels, colours);
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, std::uint32_t(colours.size()));
        ink_of_pale_marks(seg, image, topology, {}, false);
        const auto marks = lone_marks(seg, topology), letters = lone_marks(seg, topology, 150);
        const Rgb drawn = seg.palette[seg.region_colour_index[1]].rgb;
        const double depth_of = luma(c.ground) - luma(drawn);
        double traced = 0.0, traced_dark = 0.0, traced_counter = 0.0, depth = 0.0, dark = 0.0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t q = 3 * (std::size_t(y) * w + x);
                const double d = luma(c.ground) - luma({image.data[q], image.data[q + 1], image.data[q + 2]});
                depth += d;
                dark += x == left ? d : 0.0;
            }
        for (const BoundaryChain& chain : topology.chains) {
            const std::vector<Point> ring = boundary_chain_points(chain, image, seg, true, marks, letters);
            double right = 0.0;
            for (const Point& p : ring)
                right = std::max(right, p.x);
            // The stem's outer ring reaches past its first column; a counter's does not.
            const double sign = !c.counter || right > left + 3.0 ? 1.0 : -1.0;
            traced += sign * polyline_area(ring) * depth_of;
            traced_dark += sign * area_between(ring, left, left + 1.0) * depth_of;
            traced_counter += sign * area_in_pixel(ring, left + 1.0, top + 4.0) * depth_of;
        }
        EXPECT_GT(traced, 0.85 * depth) << c.what;
        EXPECT_LT(traced, 1.15 * depth) << c.what;
        if (c.counter) {
            // Drawn no darker over its counter than in the shade it had.
            EXPECT_LE(depth_of, luma(c.ground) - luma(colours[1]) + 1e-9) << c.what;
            EXPECT_LT(traced_counter, 0.8 * (luma(c.ground) - luma(c.ink))) << c.what;
        } else {
            // In the shade between, the darker column kept about five sixths of its ink.
            EXPECT_GT(traced_dark, 0.93 * dark) << c.what;
            EXPECT_LT(traced_dark, 1.1 * dark) << c.what;
        }
    }
}

// A pale stem beside its ground and one more colour: the anti-aliased rim
// at its end split off as a region of a blend of its shade with the ground,
// or the ground in two near tints (a box's fill a shade off the page). It
// was no lone mark and kept the pale shade between its columns, drawn
// lighter than the picture. Beside a frame of a darker ink it is no lone
// mark either: that colour is no blend of the stem's with its ground.
TEST(InkOfPaleMarks, AStemBesideItsRimOrASecondTintIsDrawnInItsInk)
{
    constexpr std::uint32_t w = 12, h = 16, left = 5, top = 3, rows = 10;
    const Rgb ink{0x70, 0x70, 0x70}, ground{0xff, 0xff, 0xff};
    const auto blend = [&](double cover) { return over_ground(ink, ground, cover); };
    struct Case {
        const char* what;
        Rgb colour;                   // of the region beside the stem
        std::uint32_t x0, y0, x1, y1; // its box, the end excluded
        bool inked;                   // the stem takes a darker shade
    };
    for (const Case c : {Case{"its rim at its top", blend(0.2), left, top - 1, left + 2, top, true},
                         Case{"a second tint right of it", {0xfd, 0xfd, 0xfc}, left + 2, 0, w, h, true},
                         Case{"a dark frame right of it", {0x20, 0x20, 0x20}, left + 2, 0, left + 3, h, false}}) {
        RgbRaster image = canvas(w, h, ground);
        paint(image, left, top, 1, rows, blend(0.7));
        paint(image, left + 1, top, 1, rows, blend(0.4));
        paint(image, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0, c.colour);
        std::vector<std::uint32_t> labels(w * h, 0);
        for (std::uint32_t y = top; y < top + rows; ++y)
            for (const std::uint32_t x : {left, left + 1})
                labels[y * w + x] = 1;
        for (std::uint32_t y = c.y0; y < c.y1; ++y)
            for (std::uint32_t x = c.x0; x < c.x1; ++x)
                labels[y * w + x] = 4;
        // The ground, the shade between the columns, the ink, one about
        // the darker column's, and the colour beside.
        const std::vector<Rgb> colours{ground, blend(0.55), ink, blend(0.75), c.colour};
        RegionMap seg = regions(w, h, labels, colours);
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, std::uint32_t(colours.size()));
        ink_of_pale_marks(seg, image, topology, {}, false);
        const std::uint16_t drawn = seg.region_colour_index[1];
        if (c.inked)
            EXPECT_TRUE(drawn == 2 || drawn == 3) << c.what << ": drawn in colour " << drawn;
        else
            EXPECT_EQ(drawn, 1) << c.what;
    }
}

// A pale stem whose colour is another ink's shade: small letters of two inks
// close in hue (two reds, two blues) or a grey word beside a tinted one fell
// into one cluster between them, and the stem's colour lies off the blend
// from the ground to its own darker column. It was judged against that
// colour, which no ink of its own is a blend of, and kept it: drawn in the
// other ink's hue. Its core tells its ink. A stem whose core is paler than
// its colour shows no ink of its own, and keeps its colour.
TEST(InkOfPaleMarks, AStemInAnotherInksShadeTakesTheInkOfItsCore)
{
    const Rgb ground{0xff, 0xff, 0xff};
    struct Case {
        const char* what;
        Rgb ink, other;     // the stem's ink, and the ink whose shade it was given
        double dark, light; // covers of the stem's two columns, the left one darker
        bool inked;         // the stem takes its ink
    };
    for (const Case c : {Case{"a red stem in a crimson shade", {0xc6, 0x28, 0x28}, {0xad, 0x14, 0x57}, 0.85, 0.45, true},
                         Case{"a blue stem in a violet shade", {0x15, 0x65, 0xc0}, {0x45, 0x27, 0xa0}, 0.9, 0.5, true},
                         Case{"a grey stem in a brown shade", {0x44, 0x44, 0x44}, {0x8e, 0x5a, 0x3a}, 0.85, 0.5, true},
                         Case{"a faint stem in a darker shade", {0xc6, 0x28, 0x28}, {0xad, 0x14, 0x57}, 0.3, 0.2,
                              false}}) {
        constexpr std::uint32_t w = 12, h = 16, left = 5, top = 3, rows = 10;
        RgbRaster image = canvas(w, h, ground);
        paint(image, left, top, 1, rows, over_ground(c.ink, ground, c.dark));
        paint(image, left + 1, top, 1, rows, over_ground(c.ink, ground, c.light));
        std::vector<std::uint32_t> labels(w * h, 0);
        for (std::uint32_t y = top; y < top + rows; ++y)
            for (const std::uint32_t x : {left, left + 1})
                labels[y * w + x] = 1;
        // The ground, the other ink's shade the stem was given, its ink
        // (other letters of it are bold), and the other ink.
        const std::vector<Rgb> colours{ground, over_ground(c.other, ground, (c.dark + c.light) / 2.0), c.ink, c.other};
        RegionMap seg = regions(w, h, labels, colours);
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, std::uint32_t(colours.size()));
        ink_of_pale_marks(seg, image, topology, {}, false);
        EXPECT_EQ(seg.region_colour_index[1], c.inked ? 2 : 1) << c.what;
    }
}

// A dot of small text, its few pixels none of them flat, may be given
// another ink's blend (a grey i-dot took the blue rims' shade of a word
// beside it), and a piece of it split off, or a letter of its ink it
// touches, lies beside it as well as the ground. That colour is no blend of
// the dot's given shade with the ground, so the dot was no lone mark and
// kept the other ink's hue, drawn as a bluish smudge. It is a blend of the
// ground with the dot's darkest pixel: the dot takes its ink. Beside a
// frame of another ink it is no lone mark, and nor is a mark taller than a
// dot: both keep their colour.
TEST(InkOfPaleMarks, ADotInAnotherInksBlendBesideAPieceOfItTakesItsInk)
{
    constexpr std::uint32_t w = 12, h = 14, left = 5, top = 4;
    const Rgb ink{0x3c, 0x3c, 0x3c}, ground{0xff, 0xff, 0xff}, blue_rim{0x57, 0x92, 0xad};
    const auto blend = [&](double cover) { return over_ground(ink, ground, cover); };
    struct Case {
        const char* what;
        std::uint32_t rows;           // of the mark, two pixels wide
        Rgb colour;                   // of the region beside it
        std::uint32_t x0, y0, x1, y1; // its box, the end excluded
        bool inked;
    };
    for (const Case c : {Case{"beside a piece of it", 2, blend(0.3), left + 2, top, left + 3, top + 1, true},
                         Case{"touching a letter of its ink", 2, ink, left + 2, top - 2, left + 3, top + 6, true},
                         Case{"beside a frame of another ink", 2, {0x20, 0x40, 0xa0}, left + 2, 0, left + 3, h, false},
                         Case{"a mark taller than a dot", 6, blend(0.3), left + 2, top, left + 3, top + 1, false}}) {
        RgbRaster image = canvas(w, h, ground);
        std::vector<std::uint32_t> labels(w * h, 0);
        for (std::uint32_t y = top; y < top + c.rows; ++y) {
            paint(image, left, y, 1, 1, y == top ? ink : blend(0.45));
            paint(image, left + 1, y, 1, 1, y == top ? blend(0.5) : blend(0.25));
            labels[y * w + left] = labels[y * w + left + 1] = 1;
        }
        paint(image, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0, c.colour);
        for (std::uint32_t y = c.y0; y < c.y1; ++y)
            for (std::uint32_t x = c.x0; x < c.x1; ++x)
                labels[y * w + x] = 3;
        // The ground, the other ink's rim shade the mark was given, its ink,
        // and the colour beside.
        const std::vector<Rgb> colours{ground, blue_rim, ink, c.colour};
        RegionMap seg = regions(w, h, labels, colours);
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, std::uint32_t(colours.size()));
        ink_of_pale_marks(seg, image, topology, {}, false);
        const Rgb drawn = seg.palette[seg.region_colour_index[1]].rgb;
        if (c.inked)
            EXPECT_EQ(drawn, ink) << c.what;
        else
            EXPECT_EQ(drawn, blue_rim) << c.what;
    }
}

// A dot of small text stands apart from its letters, a pixel of ground
// between, and its few pixels, none of them flat, may take another ink's
// blend in the palette: a JPEG'd navy i-dot took the shade of a red word's
// rims and was drawn as a pink smudge, lost as a dot of its word. It takes
// the colour of the letter beside it where that draws its pixels nearer.
// A dot crisp in an ink of its own keeps it, and so does one with a pixel
// well past the letter's ink from the ground (a grey word's i-dot given the
// black its darkest pixel shows: drawn in the grey it came out lighter). A
// piece touching a letter is drawn by the letter's edge, and so is a faint
// piece of a JPEG's halo beside a darker rim of the letter (drawn in its
// ink, it was a bold blob); a mark wider than a dot or a dot with no letter
// within reach is left alone.
TEST(InksOfDotsBesideLetters, ADotInAnotherInksBlendTakesTheColourOfItsLetter)
{
    constexpr std::uint32_t w = 12, h = 20, left = 4, top = 2;
    const Rgb navy{0x20, 0x40, 0x8c}, ground{0xff, 0xff, 0xff}, red{0xc8, 0x1e, 0x28}, pink_rim{0x95, 0x66, 0x82};
    const Rgb grey{0x6f, 0x6f, 0x6f}, black{0x01, 0x01, 0x01}, halo{0xd3, 0xfa, 0xff}, dark_rim{0x22, 0x4e, 0x61};
    const auto blend = [&](double cover) { return over_ground(navy, ground, cover); };
    const std::array<Rgb, 4> smeared{blend(0.9), blend(0.6), blend(0.6), blend(0.9)};
    const std::array<Rgb, 4> faint{blend(0.3), blend(0.3), blend(0.3), blend(0.3)};
    // A JPEG'd green i-dot on cream: its stem's lightness, the cream's hue.
    const Rgb green{0x1e, 0x67, 0x30}, cream{0xf7, 0xf1, 0xe1}, dark_grey{0x2a, 0x25, 0x35};
    const auto greyed = [&](double cover) {
        const auto luma = [](const Rgb& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
        const double shift = luma(green) - luma(cream);
        Rgb v{};
        for (std::size_t k = 0; k < 3; ++k)
            v[k] = std::uint8_t(std::lround(double(cream[k]) + cover * shift));
        return v;
    };
    const std::array<Rgb, 4> greyed_dot{greyed(0.95), greyed(0.6), greyed(0.6), greyed(0.5)};
    // The same lightness in a hue of its own, off both the green's and the cream's.
    const Rgb violet{0x7a, 0x50, 0xa0};
    struct Case {
        const char* what;
        std::uint32_t wide;        // of the dot, two pixels tall
        std::uint32_t gap;         // rows of ground between the dot and the stem under it
        std::array<Rgb, 4> pixels; // of the dot, by row, repeated across
        Rgb given, ink;            // the dot's colour and the stem's
        bool takes;
        bool rim = false; // the gap's first row a darker rim of the stem's, beside the dot
        Rgb page{0xff, 0xff, 0xff}; // the ground
    };
    for (const Case c : {Case{"given another ink's rim shade, a pixel over its stem", 2, 1, smeared, pink_rim, navy, true},
                         Case{"two pixels over its stem", 2, 2, smeared, pink_rim, navy, true},
                         Case{"crisp in an ink of its own", 2, 1, {red, red, red, red}, red, navy, false},
                         Case{"a pixel far past the stem's grey", 2, 1,
                              {Rgb{70, 70, 70}, Rgb{120, 120, 120}, Rgb{120, 120, 120}, Rgb{120, 120, 120}}, black, grey,
                              false},
                         Case{"JPEG'd to the ground's hue, given a dark grey", 2, 1, greyed_dot, dark_grey, green, true,
                              false, cream},
                         Case{"crisp in a hue of its own of the stem's lightness", 2, 1, {violet, violet, violet, violet},
                              violet, green, false, false, cream},
                         Case{"touching its stem", 2, 0, smeared, pink_rim, navy, false},
                         Case{"a faint halo beside the stem's darker rim", 2, 1, faint, halo, navy, false, true},
                         Case{"wider than a dot", 5, 1, smeared, pink_rim, navy, false},
                         Case{"with no letter within reach", 2, 6, smeared, pink_rim, navy, false}}) {
        RgbRaster image = canvas(w, h, c.page);
        std::vector<std::uint32_t> labels(w * h, 0);
        for (std::uint32_t y = top; y < top + 2; ++y)
            for (std::uint32_t x = left; x < left + c.wide; ++x) {
                paint(image, x, y, 1, 1, c.pixels[(x - left) % 2 + 2 * (y - top)]);
                labels[y * w + x] = 1;
            }
        if (c.rim)
            for (std::uint32_t x = left; x < left + 2; ++x) {
                paint(image, x, top + 2, 1, 1, dark_rim);
                labels[(top + 2) * w + x] = 3;
            }
        // The stem under it, crisp in its ink.
        for (std::uint32_t y = top + 2 + c.gap; y < h - 1; ++y)
            for (std::uint32_t x = left; x < left + 2; ++x) {
                paint(image, x, y, 1, 1, c.ink);
                labels[y * w + x] = 2;
            }
        const std::vector<Rgb> colours{c.page, c.given, c.ink, dark_rim};
        RegionMap seg = regions(w, h, labels, colours);
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, std::uint32_t(colours.size()));
        inks_of_dots_beside_letters(seg, image, topology, {});
        EXPECT_EQ(seg.palette[seg.region_colour_index[1]].rgb, c.takes ? c.ink : c.given) << c.what;
        EXPECT_EQ(seg.region_colour_index[2], 2) << c.what;
    }
}

// A JPEG'd page splits the halo about its small letters off as regions of
// their own, a blend of the ink with the ground a little off its hue. A dot
// beside such a halo along half its outline had no ground along most of it,
// and one beside a halo running down the stem found the halo's colour the
// most held about it: either way it kept another ink's shade and was lost
// as a dot of its word. It takes the stem's ink. Beside a shade of another
// ink along half its outline it is no dot on its ground, and keeps its colour.
TEST(InksOfDotsBesideLetters, ADotBesideItsLettersHaloTakesTheirInk)
{
    constexpr std::uint32_t w = 12, h = 20, left = 4, top = 2, stem_top = 6;
    const Rgb navy{0x20, 0x40, 0x8c}, ground{0xff, 0xff, 0xff}, pink_rim{0x95, 0x66, 0x82};
    const Rgb halo{0xc4, 0xc4, 0xd6}, rose{0xe6, 0xb4, 0xbe};
    const auto blend = [&](double cover) { return over_ground(navy, ground, cover); };
    const std::array<Rgb, 4> smeared{blend(0.9), blend(0.6), blend(0.6), blend(0.9)};
    struct Case {
        const char* what;
        Rgb beside;       // the colour of the region right of the dot
        bool under;       // that region runs under the dot as well
        std::uint32_t to; // the row it runs down to, past the stem's top
        bool takes;
    };
    for (const Case c : {Case{"a halo along half its outline", halo, true, top + 2, true},
                         Case{"a halo down the stem, more of it than of the stem", halo, false, stem_top + 4, true},
                         Case{"along half its outline and down the stem", halo, true, stem_top + 4, true},
                         Case{"another ink's shade along half its outline", rose, true, top + 2, false}}) {
        RgbRaster image = canvas(w, h, ground);
        std::vector<std::uint32_t> labels(w * h, 0);
        for (std::uint32_t y = top; y < top + 2; ++y)
            for (std::uint32_t x = left; x < left + 2; ++x) {
                paint(image, x, y, 1, 1, smeared[(x - left) + 2 * (y - top)]);
                labels[y * w + x] = 1;
            }
        for (std::uint32_t y = stem_top; y < h - 1; ++y)
            for (std::uint32_t x = left; x < left + 2; ++x) {
                paint(image, x, y, 1, 1, navy);
                labels[y * w + x] = 2;
            }
        const auto beside = [&](std::uint32_t x, std::uint32_t y) {
            paint(image, x, y, 1, 1, c.beside);
            labels[y * w + x] = 3;
        };
        for (std::uint32_t y = top; y <= c.to; ++y)
            beside(left + 2, y);
        if (c.under)
            for (std::uint32_t x = left; x < left + 2; ++x)
                beside(x, top + 2);
        const std::vector<Rgb> colours{ground, pink_rim, navy, c.beside};
        RegionMap seg = regions(w, h, labels, colours);
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, std::uint32_t(colours.size()));
        inks_of_dots_beside_letters(seg, image, topology, {});
        EXPECT_EQ(seg.palette[seg.region_colour_index[1]].rgb, c.takes ? navy : pink_rim) << c.what;
        EXPECT_EQ(seg.region_colour_index[3], 3) << c.what;
    }
}

// A JPEG'd dot of one faint pixel given its letters' ink, a halo of that
// ink beside it along two of its sides: its outline is two chains, one
// along the ground and one along the halo, each placed in from the pixel by
// what the pixel misses of the darker ink. No ring of one chain to grow,
// it was drawn as a speck of a fifth of a pixel, too small to be seen. Both
// chains spread from its centre until the dot holds its pixel's ink; the
// chain between the halo and the ground stays. A dot that kept its own
// colour, or one beside another ink's shade, is left as fitted. A dot whose
// two chains were each fitted as the line between their ends lay flat along
// its diagonal, of no area however far spread, and was not drawn at all: it
// holds its pixel's ink too.
TEST(GrowDotsAmidHalos, ADotGivenItsInkBesideAHaloHoldsItsPixelsInk)
{
    constexpr std::uint32_t w = 10, h = 10, x = 4, y = 4;
    constexpr double cover = 0.6, fitted = 0.4; // the dot pixel's ink, and the side of its fitted square
    const Rgb navy{0x20, 0x40, 0x8c}, ground{0xff, 0xff, 0xff}, pink_rim{0x95, 0x66, 0x82};
    const Rgb halo = over_ground(navy, ground, 0.25), rose{0xe6, 0xb4, 0xbe};
    struct Case {
        const char* what;
        Rgb beside;  // the colour of the region right of and under the dot
        bool given;  // the dot took navy from another colour
        bool grown;
        bool flat = false; // its chains fitted as the lines between their ends
    };
    for (const Case c : {Case{"given its ink beside a halo", halo, true, true},
                         Case{"in its own colour beside a halo", halo, false, false},
                         Case{"given its ink beside another ink's shade", rose, true, false},
                         Case{"given its ink beside a halo, fitted flat", halo, true, true, true}}) {
        RgbRaster image = canvas(w, h, ground);
        std::vector<std::uint32_t> labels(w * h, 0);
        paint(image, x, y, 1, 1, over_ground(navy, ground, cover));
        labels[y * w + x] = 1;
        for (const auto& [bx, by] : {std::pair{x + 1, y}, std::pair{x, y + 1}, std::pair{x + 1, y + 1}}) {
            paint(image, bx, by, 1, 1, c.beside);
            labels[by * w + bx] = 2;
        }
        RegionMap seg = regions(w, h, labels, {ground, navy, c.beside, pink_rim});
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, 3);
        // Each chain as its corners, the dot's drawn in to a square about its centre.
        const Point centre{x + 0.5, y + 0.5};
        std::vector<ScenePath> paths;
        std::vector<std::uint8_t> of_dot;
        for (const BoundaryChain& chain : topology.chains) {
            const bool dot = std::ranges::all_of(chain.points, [&](const GridPoint& q) {
                return q.x >= std::int64_t(x) && q.x <= std::int64_t(x + 1) && q.y >= std::int64_t(y) &&
                       q.y <= std::int64_t(y + 1);
            });
            const auto at = [&](const GridPoint& g) {
                const Point p{double(g.x), double(g.y)};
                return dot ? Point{centre.x + fitted * (p.x - centre.x), centre.y + fitted * (p.y - centre.y)} : p;
            };
            ScenePath path;
            path.start = at(chain.points.front());
            if (dot && c.flat)
                path = {{PathSegment::line({double(chain.points.back().x), double(chain.points.back().y)})},
                        {double(chain.points.front().x), double(chain.points.front().y)}};
            else
                for (std::size_t i = 1; i < chain.points.size(); ++i)
                    path.segments.push_back(PathSegment::line(at(chain.points[i])));
            paths.push_back(path);
            of_dot.push_back(dot);
        }
        ASSERT_EQ(std::ranges::count(of_dot, 1), 2) << c.what;
        const std::vector<ScenePath> before = paths;
        const std::vector<std::uint16_t> colours_before{0, std::uint16_t(c.given ? 3 : 1), 2};
        grow_dots_amid_halos(seg, image, topology, std::vector<std::uint8_t>(4, 0), colours_before, paths);
        // The dot's side, from the box of its chains' points.
        double x0 = 1e9, x1 = -1e9;
        for (std::size_t k = 0; k < paths.size(); ++k) {
            if (!of_dot[k]) {
                EXPECT_EQ(paths[k], before[k]) << c.what;
                continue;
            }
            x0 = std::min(x0, paths[k].start.x), x1 = std::max(x1, paths[k].start.x);
            for (const PathSegment& s : paths[k].segments)
                x0 = std::min(x0, s.end().x), x1 = std::max(x1, s.end().x);
        }
        const double area = (x1 - x0) * (x1 - x0);
        if (c.grown)
            EXPECT_NEAR(area, cover, 0.02) << c.what;
        else
            EXPECT_NEAR(area, fitted * fitted, 1e-9) << c.what;
    }
}

// A mark of two pixels between the ground and a halo has its outline in two
// chains; each fitted as the line between its ends, the two lay flat on
// its diagonal and the mark was not drawn. They are drawn along its pixels'
// sides, enclosing its two pixels. A dot of ink darker than all around it
// fitted as a sliver of a third of its pixels, whose pixels hold its ink,
// was drawn as next to nothing and is drawn along its pixels too; a sliver
// of a faint dot whose pixels hold about that third of its ink, or of a
// blend between its neighbours, stays as fitted, as do chains that enclose
// the mark's area and the chains of the regions beside it.
TEST(UnflattenSmallMarks, AMarkWhoseChainsLieFlatIsDrawnAlongItsPixels)
{
    constexpr std::uint32_t w = 8, h = 8, x = 3, y = 3;
    const Rgb ground{0xff, 0xff, 0xff}, dark{0x30, 0x50, 0x40}, halo{0xb0, 0xc0, 0xb8};
    struct Case {
        const char* what;
        Rgb ink, pixels; // the mark's colour, and its pixels' in the image
        double fitted;   // share of its pixels the mark's fitted outline holds
        bool drawn;
    };
    const Rgb blend{0xd8, 0xe0, 0xdc};
    // About a third of the way from the halo's lightness to the dark ink's.
    const Rgb faint{0x93, 0x93, 0x93};
    for (const Case c : {Case{"dark dot fitted flat", dark, dark, 0.0, true},
                         Case{"dark dot fitted as a sliver", dark, dark, 0.3, true},
                         Case{"faint dot fitted as a sliver", dark, faint, 0.3, false},
                         Case{"dark dot as fitted", dark, dark, 1.0, false},
                         Case{"blend fitted flat", blend, blend, 0.0, true},
                         Case{"blend fitted as a sliver", blend, blend, 0.3, false}}) {
        std::vector<std::uint32_t> labels(w * h, 0);
        labels[y * w + x] = labels[y * w + x + 1] = 1;
        for (std::uint32_t bx = x; bx < x + 3; ++bx)
            labels[(y + 1) * w + bx] = 2;
        labels[y * w + x + 2] = 2;
        RegionMap seg = regions(w, h, labels, {ground, c.ink, halo});
        RgbRaster image = canvas(w, h, ground);
        for (std::size_t p = 0; p < labels.size(); ++p)
            for (std::size_t k = 0; k < 3; ++k)
                image.data[3 * p + k] = labels[p] == 1 ? c.pixels[k] : labels[p] == 2 ? halo[k] : ground[k];
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, 3);
        // The mark's chains drawn about its centre at the fitted share.
        const Point centre{x + 1.0, y + 0.5};
        const double scale = std::sqrt(c.fitted);
        const auto at = [&](const GridPoint& q) {
            return Point{centre.x + scale * (double(q.x) - centre.x), centre.y + scale * (double(q.y) - centre.y)};
        };
        std::vector<ScenePath> paths;
        std::vector<std::uint8_t> of_mark;
        for (const BoundaryChain& chain : topology.chains) {
            const bool mark = std::ranges::all_of(chain.points, [&](const GridPoint& q) {
                return q.x >= std::int64_t(x) && q.x <= std::int64_t(x + 2) && q.y >= std::int64_t(y) &&
                       q.y <= std::int64_t(y + 1);
            });
            ScenePath path{{}, {double(chain.points.front().x), double(chain.points.front().y)}};
            if (mark && c.fitted == 0.0)
                path.segments.push_back(
                    PathSegment::line({double(chain.points.back().x), double(chain.points.back().y)}));
            else if (mark) {
                path.start = at(chain.points.front());
                for (std::size_t i = 1; i < chain.points.size(); ++i)
                    path.segments.push_back(PathSegment::line(at(chain.points[i])));
            } else
                for (std::size_t i = 1; i < chain.points.size(); ++i)
                    path.segments.push_back(
                        PathSegment::line({double(chain.points[i].x), double(chain.points[i].y)}));
            paths.push_back(path);
            of_mark.push_back(mark);
        }
        ASSERT_GE(std::ranges::count(of_mark, 1), 2) << c.what;
        const std::vector<ScenePath> before = paths;
        unflatten_small_marks(seg, topology, paths, &image);
        // The mark's area, from its chains taken round its ring.
        double twice = 0.0;
        for (const EdgeRef& ref : topology.region_rings[1].outer->refs) {
            std::vector<Point> pts{paths[ref.edge].start};
            for (const PathSegment& s : paths[ref.edge].segments)
                pts.push_back(s.end());
            if (!ref.forward)
                std::ranges::reverse(pts);
            for (std::size_t i = 0; i + 1 < pts.size(); ++i)
                twice += pts[i].x * pts[i + 1].y - pts[i + 1].x * pts[i].y;
        }
        EXPECT_NEAR(std::abs(twice) / 2.0, c.drawn ? 2.0 : 2.0 * c.fitted, 1e-9) << c.what;
        for (std::size_t k = 0; k < paths.size(); ++k)
            if (!of_mark[k] || !c.drawn) {
                EXPECT_EQ(paths[k], before[k]) << c.what << ", chain " << k;
            }
    }
}

// Small letters of a pale ink are all blends of it with their ground, so
// the palette holds only the mean of those blends: no colour was near the
// cores of their strokes, and every letter was drawn as a pale smudge with
// no pixel as dark as the picture's. Where many letters of that shade agree
// on a darker core of it, the core is one more colour of the palette, which
// each letter takes: its darker column keeps its ink. A shade with no
// darker core, or the cores of a few letters only, add nothing. Letters
// given another ink's shade (two reds in one cluster) agree on a core of
// their own hue, off that shade's blend: it is their ink all the same.
TEST(InkOfPaleMarks, PaleLettersWhoseCoresNoColourIsNearTakeTheirCores)
{
    struct Case {
        const char* what;
        Rgb ink, ground;
        double dark, light; // covers of each stem's two columns, the left one darker
        std::uint32_t stems;
        bool added;
        std::optional<Rgb> given = std::nullopt; // the ink whose shade the stems were given, when not their own
    };
    for (const Case c :
         {Case{"light grey letters on white", {0xc2, 0xc2, 0xc2}, {0xff, 0xff, 0xff}, 0.9, 0.45, 12, true},
          Case{"pink letters on a tinted ground", {0xf2, 0xa3, 0xaf}, {0xf4, 0xf8, 0xee}, 0.95, 0.4, 12, true},
          Case{"pale blue letters on pale grey", {0xa7, 0xa4, 0xc8}, {0xf6, 0xf6, 0xf4}, 0.85, 0.5, 16, true},
          Case{"red letters in a crimson shade", {0xc6, 0x28, 0x28}, {0xff, 0xff, 0xff}, 0.85, 0.45, 12, true,
               Rgb{0xad, 0x14, 0x57}},
          Case{"letters in one flat shade", {0xc2, 0xc2, 0xc2}, {0xff, 0xff, 0xff}, 0.7, 0.7, 12, false},
          Case{"three letters", {0xc2, 0xc2, 0xc2}, {0xff, 0xff, 0xff}, 0.9, 0.45, 3, false}}) {
        constexpr std::uint32_t top = 3, rows = 10, pitch = 5, h = 16;
        const std::uint32_t w = 4 + pitch * c.stems;
        const auto blend = [&](double cover) { return over_ground(c.ink, c.ground, cover); };
        RgbRaster image = canvas(w, h, c.ground);
        std::vector<std::uint32_t> labels(std::size_t(w) * h, 0);
        RegionMap seg;
        seg.width = w;
        seg.height = h;
        for (const Rgb& colour : {c.ground, over_ground(c.given.value_or(c.ink), c.ground, (c.dark + c.light) / 2.0)}) {
            PaletteColour p;
            p.rgb = colour;
            seg.palette.push_back(p);
        }
        seg.region_colour_index.assign(c.stems + 1, 1);
        seg.region_colour_index[0] = 0;
        seg.region_sizes.assign(c.stems + 1, 2 * rows);
        seg.region_sizes[0] = w * h - 2 * rows * c.stems;
        for (std::uint32_t s = 0; s < c.stems; ++s) {
            const std::uint32_t left = 3 + pitch * s;
            paint(image, left, top, 1, rows, blend(c.dark));
            paint(image, left + 1, top, 1, rows, blend(c.light));
            for (std::uint32_t y = top; y < top + rows; ++y)
                for (const std::uint32_t x : {left, left + 1})
                    labels[std::size_t(y) * w + x] = s + 1;
        }
        seg.labels = labels;
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, c.stems + 1);
        ink_of_pale_marks(seg, image, topology, {}, true);
        ASSERT_EQ(seg.palette.size(), c.added ? 3u : 2u) << c.what;
        if (!c.added) {
            for (std::uint32_t r = 1; r <= c.stems; ++r)
                EXPECT_EQ(seg.region_colour_index[r], 1) << c.what;
            continue;
        }
        const auto marks = lone_marks(seg, topology), letters = lone_marks(seg, topology, 150);
        const double dark = luma(c.ground) - luma(blend(c.dark));
        const double depth = dark + luma(c.ground) - luma(blend(c.light));
        std::uint32_t seen = 0;
        for (const BoundaryChain& chain : topology.chains) {
            // Each chain rings one stem, numbered from the left.
            std::int64_t first_x = std::numeric_limits<std::int64_t>::max(), first_y = first_x, last_y = 0;
            for (const GridPoint& g : chain.points) {
                first_x = std::min<std::int64_t>(first_x, g.x);
                first_y = std::min<std::int64_t>(first_y, g.y), last_y = std::max<std::int64_t>(last_y, g.y);
            }
            if (first_y < top || last_y > top + rows)
                continue; // the picture's edge
            const auto r = std::uint32_t((first_x - 3) / pitch + 1);
            ++seen;
            ASSERT_EQ(seg.region_colour_index[r], 2) << c.what;
            const double depth_of = luma(c.ground) - luma(seg.palette[2].rgb);
            const std::vector<Point> ring = boundary_chain_points(chain, image, seg, true, marks, letters);
            const double left = 3.0 + pitch * (r - 1);
            const double traced_dark = area_between(ring, left, left + 1.0) * depth_of / rows;
            const double traced = polyline_area(ring) * depth_of / rows;
            EXPECT_GT(traced_dark, 0.93 * dark) << c.what << ", letter " << r;
            EXPECT_LT(traced_dark, 1.1 * dark) << c.what << ", letter " << r;
            EXPECT_GT(traced, 0.85 * depth) << c.what << ", letter " << r;
            EXPECT_LT(traced, 1.15 * depth) << c.what << ", letter " << r;
        }
        EXPECT_EQ(seen, c.stems) << c.what;
    }
}

// A light stroke three fifths of a pixel wide, on the page and standing on a
// tint a few shades off it (a letter's foot on a grey panel's edge): it
// touches two colours, so it was no lone mark, and each of its sides moved
// in by all its pixels miss: drawn crossed, with little ink. Two colours
// near each other against the stroke's own contrast with them are one ground
// to it, and it keeps its ink as on the plain page: a panel 7 dE off the page
// is one ground to a mid-grey stroke, and was not while the two colours had
// to lie within a fixed 4 dE. A colour as far off the page as the stroke is
// off it (a dark panel, a mid grey), or a pale stroke or a panel's edge band
// lying between the two, is no mark on one ground.
TEST(LoneMarks, AStrokeOnATintAFewShadesOffItsPageIsALoneMark)
{
    struct Case {
        const char* what;
        Rgb ink;
        Rgb beside; // the colour below the stroke, the page around it
        bool lone;
    };
    const Rgb white{255, 255, 255}, grey{0x60, 0x60, 0x60};
    for (const Case c : {Case{"on the plain page", grey, white, true},
                         Case{"on a grey tint", grey, {0xf6, 0xf6, 0xf6}, true},
                         Case{"on a warm tint", grey, {0xf9, 0xf7, 0xf3}, true},
                         Case{"on a grey panel 7 dE off the page", grey, {0xeb, 0xeb, 0xeb}, true},
                         Case{"a dark stroke on a panel 12 dE off the page", {0x20, 0x20, 0x20}, {0xdd, 0xdd, 0xdd}, true},
                         Case{"a pale stroke on a panel 7 dE off the page", {0xcc, 0xcc, 0xcc}, {0xeb, 0xeb, 0xeb}, false},
                         Case{"a panel's edge band on the panel", {0xf4, 0xf4, 0xf4}, {0xeb, 0xeb, 0xeb}, false},
                         Case{"on a mid grey", grey, {0xb0, 0xb0, 0xb0}, false},
                         Case{"on a dark panel", grey, {0x28, 0x28, 0x28}, false},
                         Case{"on a pale blue", grey, {0xd8, 0xe8, 0xff}, false}}) {
        constexpr std::uint32_t w = 16, h = 14, column = 8, top = 4, bottom = 11;
        constexpr double cover = 0.6;
        RgbRaster image = canvas(w, h, white);
        paint(image, 0, bottom, w, h - bottom, c.beside);
        paint(image, column, top, 1, bottom - top, over_ground(c.ink, white, cover));
        std::vector<std::uint32_t> labels(std::size_t(w) * h, 0);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                labels[std::size_t(y) * w + x] =
                    x == column && y >= top && y < bottom ? 1 : (y >= bottom && c.beside != white ? 2 : 0);
        RegionMap seg = regions(w, h, labels, {white, c.ink, c.beside});
        for (const std::uint32_t l : labels)
            ++seg.region_sizes[l];
        const TopologyResult topology = follow_boundaries(seg.labels, w, h, 3);
        const auto marks = lone_marks(seg, topology), letters = lone_marks(seg, topology, 150);
        EXPECT_EQ(marks[1], c.lone ? 1 : 0) << c.what;
        EXPECT_EQ(letters[1], c.lone ? 1 : 0) << c.what;
        if (!c.lone)
            continue;
        // Its drawn width: where its two long sides lie, from the points on them.
        double left = 0.0, right = 0.0;
        int lefts = 0, rights = 0;
        for (const BoundaryChain& chain : topology.chains)
            for (const Point& p : boundary_chain_points(chain, image, seg, true, marks, letters)) {
                if (p.y <= top || p.y >= bottom || p.x < column - 1.0 || p.x > column + 2.0)
                    continue;
                if (p.x < column + 0.5)
                    left += p.x, ++lefts;
                else
                    right += p.x, ++rights;
            }
        ASSERT_GT(lefts, 0) << c.what;
        ASSERT_GT(rights, 0) << c.what;
        const double width = right / rights - left / lefts;
        EXPECT_GT(width, 0.75 * cover) << c.what;
        EXPECT_LT(width, 1.3 * cover) << c.what;
    }
}

// A small letter of a light face (an l, the stem of an i) is a stroke less
// than a pixel wide: one column of pixels, each partly covered. Each side of
// the column moved in by the whole of what its pixels miss, so the sides of a
// stroke under half a pixel passed each other: it was drawn crossed, with
// almost no ink. Its two sides share what a pixel misses, and the stroke holds
// its ink. A stem across two columns, one of them partly covered, had its
// sides straightened within the tolerance of broad shapes, about half a pixel
// each: the straight side ran from the corners cut at its ends and gave up
// half the column it should cover.
TEST(TraceImage, AStrokeOfALightFaceUpToTwoPixelsWideKeepsItsInk)
{
    struct Case {
        const char* what;
        double left, width; // of the stroke, from x
        double top, bottom;
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a light stroke under half a pixel", 8.3, 0.4, 4.0, 11.0, 0x60},
                         Case{"a stroke of three fifths", 8.2, 0.6, 4.0, 11.0, 0x60},
                         Case{"a light grey stroke", 8.25, 0.45, 5.0, 10.0, 0x90},
                         Case{"a short stroke of three rows", 8.3, 0.45, 5.0, 8.0, 0x60},
                         Case{"a stem across two columns, the first three fifths", 8.4, 1.5, 3.0, 13.0, 0x60},
                         Case{"a light stem across two columns", 8.45, 1.5, 3.0, 13.0, 0x90},
                         Case{"a stem across two columns, the second half", 8.05, 1.45, 3.0, 13.0, 0x60},
                         Case{"a short stem across two columns", 8.4, 1.5, 5.0, 10.0, 0x60}}) {
        const auto [image, depth] = stroke_strip(c.ink, [&](double x, double y) {
            return x >= c.left && x < c.left + c.width && y >= c.top && y < c.bottom;
        });
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        expect_whole_ink(traced, depth, 0.8, 1.25, c.what);
        // Each column the stroke covers keeps about its own ink, not only the whole stroke.
        for (std::uint32_t x = 0; x < 14; ++x) {
            if (column_depth(image, x) != 0.0)
                expect_column_ink(image, traced, x, 0.75, 1.3, std::string(c.what) + ", column ");
        }
    }
}

// A slanted stroke of a small letter one pixel wide (a slash, the side of a
// v) steps from pixel to pixel, each most of the way to the ink with the
// ground on both sides of it. Each side of such a pixel moved in by the whole
// of what it misses, so a pixel of seven tenths was drawn four tenths wide
// and the stroke rendered too light to be seen. Its two sides share what it
// misses, and each column keeps about its own ink.
TEST(TraceImage, ASlantedStrokeOnePixelWideKeepsItsInk)
{
    struct Case {
        const char* what;
        double x0, x1; // where the stroke's middle crosses the top and the bottom row
        double width;  // across the stroke
        std::uint8_t ink;
        double top = 4.0, bottom = 40.0; // of the stroke
    };
    for (const Case c : {Case{"a dark slash", 11.5, 2.5, 0.8, 0x60},
                         Case{"a light slash", 11.5, 2.5, 0.85, 0x90},
                         Case{"a dark backslash", 2.5, 11.5, 0.8, 0x60},
                         Case{"a steep light slash", 9.5, 4.5, 0.9, 0x90},
                         Case{"a dark slash over a pixel wide", 11.5, 2.5, 1.2, 0x60},
                         Case{"a light slash over a pixel wide", 11.5, 2.5, 1.3, 0x90},
                         Case{"a dark slash ending part way into its end pixels", 11.5, 2.5, 0.8, 0x60, 4.5, 39.4},
                         Case{"a steep light slash ending part way into its end pixels", 9.5, 4.5, 0.9, 0x90, 4.5, 39.4}}) {
        const auto [image, depth] = slash_strip(c.ink, c.width, c.x0, c.top, c.x1, c.bottom, 44);
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        expect_whole_ink(traced, depth, 0.85, 1.2, c.what);
        // The columns the stroke crosses from top to bottom; those at its
        // ends hold its tips, which have rules of their own.
        double most = 0.0;
        for (std::uint32_t x = 0; x < 14; ++x)
            most = std::max(most, column_depth(image, x));
        for (std::uint32_t x = 0; x < 14; ++x) {
            if (column_depth(image, x) >= 0.8 * most)
                expect_column_ink(image, traced, x, 0.8, 1.25, std::string(c.what) + ", column ");
        }
        // A tip part way into its end pixel, one pixel wide, was drawn with
        // the sides along it moved in by all the pixel misses: the dark
        // slash's end column kept 0.58 of its ink.
        if (c.top != std::floor(c.top))
            for (std::uint32_t x = 0; x < 14; ++x) {
                if (const double column = column_depth(image, x); column != 0.0 && column < 0.8 * most)
                    expect_column_ink(image, traced, x, 0.75, 1.25, std::string(c.what) + ", the tip at column ");
            }
    }
}

// A short slash of a small letter (a "/" of a dozen rows, a small mark of
// the page) ends part way into its end pixels. Its tips kept the share of a
// dot's end rather than a stroke's: the side along the stroke gave up all the
// pixel misses and the end side a share more, so a tip kept about two thirds
// of its ink, and the faint end of a light slash rendered too light to be
// seen. Each end column keeps about its ink, and the slash no more than its
// own. The strip has few edges and is taken for a blurred picture; there the
// backslash's top tip had its two sides moved past each other and its
// outline crossed itself.
TEST(TraceImage, TheTipsOfAShortSlashKeepTheirInk)
{
    struct Case {
        const char* what;
        double width; // across the stroke
        std::uint8_t ink;
        double x0 = 7.5, x1 = 3.5; // where the stroke's middle crosses its top (2.5) and its bottom (13.4)
    };
    for (const Case c : {Case{"a light slash", 0.85, 0x90},
                         Case{"a paler slash", 0.85, 0xa0},
                         Case{"a faint slash", 0.85, 0xa8},
                         Case{"a dark slash", 0.8, 0x60},
                         Case{"a light backslash", 0.85, 0x90, 3.5, 7.5},
                         Case{"a paler backslash", 0.85, 0xa0, 3.5, 7.5},
                         Case{"a dark backslash", 0.8, 0x60, 3.5, 7.5}}) {
        const auto [image, depth] = slash_strip(c.ink, c.width, c.x0, 2.5, c.x1, 13.4, 18);
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        expect_whole_ink(traced, depth, 0.9, 1.15, c.what);
        for (const std::uint32_t x : {3u, 7u})
            expect_column_ink(image, traced, x, 0.8, 1.2, std::string(c.what) + ", the tip at column ");
    }
}

// A stroke of a small mark whose end pixel is darker than the one before
// it (a pale neck, then the tip): the outline between the two pixels'
// sides ramped from the neck's shift to the tip's over the half pixel on
// either side of their shared corner, moving a wedge of the tip's ink into
// the neck. The tip of a light mark was drawn a few levels lighter than its
// ink and its pale neck darker; a tip that needs nearly all its ink to show
// was lost. Each of the two columns keeps about its own ink.
TEST(TraceImage, AStrokesTipBeyondAPalerNeckKeepsItsInk)
{
    struct Case {
        const char* what;
        double neck; // of column 8's height; the stroke fills rows [8, 9) elsewhere, from x = 4 to 10
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a light stroke with a neck of five eighths", 0.625, 0x90},
                         Case{"a paler stroke with a neck of five eighths", 0.625, 0xa0},
                         Case{"a dark stroke with a neck of five eighths", 0.625, 0x60},
                         Case{"a light stroke with a neck of three quarters", 0.75, 0x90}}) {
        const auto [image, depth] = stroke_strip(c.ink, [&](double x, double y) {
            const double height = x >= 8.0 && x < 9.0 ? c.neck : 1.0;
            return x >= 4.0 && x < 10.0 && y >= 8.0 && y < 8.0 + height;
        });
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        expect_whole_ink(traced, depth, 0.9, 1.1, c.what);
        expect_column_ink(image, traced, 8, 0.9, 1.1, std::string(c.what) + ", the neck at column ");
        expect_column_ink(image, traced, 9, 0.97, 1.1, std::string(c.what) + ", the tip at column ");
    }
}

// The curve of a crisp letter steps across the pixels, and the outer pixel
// of a step holds under half its ink where the curve passes near that
// pixel's inner corner. Each of its two open sides moved in by the whole of
// what it misses, the two passed each other, and the fit drew the fold as a
// loop: an o of 12 px crossed itself at its corner pixels. The strip's
// squares give it crisp edges, and leave only white and black in its
// palette, so each o is traced in black whatever its ink: the fold is the
// same. The outline crosses nowhere and the letter keeps about its ink.
TEST(TraceImage, TheCurvesOfACrispLetterDoNotCrossThemselves)
{
    struct Case {
        const char* what;
        double cx, cy, radius, width; // the ring's middle, across the stroke
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a dark o", 7.3, 8.6, 3.6, 1.0, 0x40},
                         Case{"a dark o off the pixels", 7.55, 8.35, 3.4, 1.1, 0x40},
                         Case{"a grey o", 7.3, 8.6, 3.6, 1.0, 0x70},
                         Case{"a thin o", 7.1, 8.8, 3.8, 0.85, 0x40},
                         Case{"a small o", 7.4, 8.4, 2.7, 1.0, 0x40}}) {
        auto [image, depth] = stroke_strip(
            c.ink, [&](double x, double y) { return std::abs(std::hypot(x - c.cx, y - c.cy) - c.radius) <= c.width / 2.0; },
            18);
        for (std::uint32_t x = 40; x + 20 < image.width; x += 24)
            paint(image, x, 3 + x % 5, 7, 9, {0, 0, 0});
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        expect_whole_ink(traced, depth, 0.9, 1.1, c.what);
    }
}

// A small letter's stroke one pixel thick ends in a pixel open on three
// sides. The outline through the midpoints of that pixel's sides cut both
// its outer corners, a quarter of the pixel, and the curves cut more: the
// tip of a light stroke, whose pixel needs nearly all its ink to show,
// rendered too light. The tip pixel's outer corners are kept.
TEST(TraceImage, TheTipsOfAStrokeOnePixelThickKeepTheirInk)
{
    struct Case {
        const char* what;
        double top, height; // of the stroke, which runs from x = 4 to 10
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a dark stroke a pixel thick", 8.0, 1.0, 0x60},
                         Case{"a stroke of three quarters", 8.1, 0.8, 0x60},
                         Case{"a light stroke of nine tenths", 8.0, 0.9, 0x90},
                         Case{"a light stroke a pixel thick", 8.0, 1.0, 0x90}}) {
        const auto [image, depth] = stroke_strip(c.ink, [&](double x, double y) {
            return x >= 4.0 && x < 10.0 && y >= c.top && y < c.top + c.height;
        });
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        const TracedInk& traced = *found;
        EXPECT_FALSE(traced.crossed) << c.what;
        for (const std::uint32_t x : {4u, 9u}) {
            expect_column_ink(image, traced, x, 0.8, 1.2, std::string(c.what) + ", the tip at column ");
        }
    }
}

// A strip of the ink over [left, right) x [top, bottom), traced: the
// column that holds the stroke's end keeps about its own ink, and the
// outline does not cross itself.
struct StrokeEnd {
    const char* what;
    double left, right, top, bottom; // of the stroke
    std::uint8_t ink;
    std::uint32_t column; // the one holding the end
};

void expect_end_column_ink(const StrokeEnd& c)
{
    const auto [image, depth] = stroke_strip(c.ink, [&](double x, double y) {
        return x >= c.left && x < c.right && y >= c.top && y < c.bottom;
    });
    const auto found = trace_strip(image);
    ASSERT_TRUE(found.has_value());
    const TracedInk& traced = *found;
    EXPECT_FALSE(traced.crossed) << c.what;
    expect_column_ink(image, traced, c.column, 0.8, 1.25, std::string(c.what) + ", column ");
}

// A stroke that ends part way into its end pixel leaves that pixel open
// across the stroke and along it. The sides along the stroke took its
// missing ink and the end side took it again, so the tip of a stroke three
// fifths into its end pixel was drawn with under three quarters of its ink,
// and the faint end of a light letter's stroke rendered too light to be
// seen. Each such pixel keeps about its own ink, and no more.
TEST(TraceImage, AStrokeEndingWithinItsEndPixelKeepsThatPixelsInk)
{
    for (const StrokeEnd& c : {StrokeEnd{"a dark stroke a pixel thick, two fifths into its end", 4.0, 9.4, 8.0, 9.0, 0x60, 9},
                               StrokeEnd{"a dark stroke a pixel thick, three fifths into its end", 4.0, 9.6, 8.0, 9.0, 0x60, 9},
                               StrokeEnd{"a light stroke a pixel thick, half into its end", 4.0, 9.5, 8.0, 9.0, 0x90, 9},
                               StrokeEnd{"a light stroke starting half into its first pixel", 4.5, 10.0, 8.0, 9.0, 0x90, 4},
                               StrokeEnd{"a dark stroke starting three fifths into its first pixel", 4.4, 10.0, 8.0, 9.0, 0x60, 4}}) {
        expect_end_column_ink(c);
    }
}

// The end of a stroke two pixels thick that stops part way into its end
// column has a corner pixel at each side of the end, open on the end
// side and on the side along the stroke. Both sides moved in by the whole
// of what the pixel misses, so it kept about the square of its cover: the
// end column of a stroke half into it was drawn with about half its ink,
// and the faint top of a stem two pixels wide, or a colon's dot of two,
// rendered too light to be seen. The end column keeps about its ink.
TEST(TraceImage, AThickerStrokeEndingWithinItsEndColumnKeepsThatColumnsInk)
{
    for (const StrokeEnd& c : {StrokeEnd{"a dark stroke two pixels thick, half into its end", 4.0, 9.5, 8.0, 10.0, 0x60, 9},
                               StrokeEnd{"a light stroke two pixels thick, three fifths into its end", 4.0, 9.6, 8.0, 10.0, 0x90, 9},
                               StrokeEnd{"a light stroke two pixels thick, starting half into its first column", 4.5, 10.0, 8.0,
                                         10.0, 0x90, 4}}) {
        expect_end_column_ink(c);
    }
}

// The outer pixels of a small letter's bowl, the ones furthest out along x
// or y, are each a bump of the outline a pixel or so across. A curve let
// off its points by the tolerance cut the bump's outermost pixel by up to
// a tenth of a pixel, and the line through it to its neighbours lies inside
// that pixel too: a light letter's rightmost or lowest pixel was drawn too
// light to be seen. The columns at the bowl's sides keep their ink.
TEST(TraceImage, ALettersBowlKeepsTheInkOfItsOuterColumns)
{
    struct Case {
        const char* what;
        double cx, cy, outer, inner; // the ring, in pixels
        std::uint8_t ink;
    };
    for (const Case c : {Case{"a light o", 7.3, 8.4, 3.2, 1.9, 0x90}, Case{"a light o off the other way", 7.6, 8.2, 3.3, 2.0, 0x98},
                         Case{"a dark o", 7.45, 8.35, 3.3, 2.0, 0x60}, Case{"a light filled bowl", 7.35, 8.3, 3.0, 0.0, 0x90}}) {
        const auto [image, depth] = stroke_strip(c.ink, [&](double x, double y) {
            const double r = std::hypot(x - c.cx, y - c.cy);
            return r <= c.outer && r >= c.inner;
        });
        const auto found = trace_strip(image);
        ASSERT_TRUE(found.has_value());
        for (const double side : {c.cx - c.outer, c.cx + c.outer})
            expect_column_ink(image, *found, std::uint32_t(side), 0.85, 1.15, std::string(c.what) + ", column ");
    }
}

// A grey hairline of a construction grid runs from a thick black ring to the
// next crossing. Its two sides were fitted with the tolerance of broad
// shapes: the points near the ring, pulled by its soft edge, bowed one side
// by a quarter of a pixel along the whole piece, and the hairline showed a
// lighter grey there. Both sides of every piece stay on the pixel rows.
TEST(TraceImage, HairlinePiecesBetweenAStrokeAndACrossingKeepTheirWidth)
{
    constexpr std::uint32_t kSize = 120;
    constexpr double kCentre = 60.0, kRadius = 45.0, kStroke = 2.0;
    constexpr std::uint8_t kGrey = 0x6f;
    RgbRaster image = canvas(kSize, kSize, {255, 255, 255});
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const bool rule = y == 85 || x == 40 || x == 80;
            const int ring = samples_inside(x, y, [&](double px, double py) {
                return std::abs(std::hypot(px - kCentre, py - kCentre) - kRadius) <= kStroke / 2;
            });
            const int under = rule ? kGrey : 255;
            const auto v = std::uint8_t(under - (under * ring + 32) / 64);
            paint(image, x, y, 1, 1, {v, v, v});
        }
    for (const bool seamless : {true, false}) {
        TraceOptions options;
        options.seamless = seamless;
        const auto out = trace_image_uncancellable(image, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::size_t sampled = 0;
        double worst = 0.0; // of a side of the pieces inside the ring from its pixel row
        // The traced outlines: a seamless shape also runs under the later
        // shapes beside it, which hide that run.
        for (std::uint32_t region = 0; region < out->result.region_colours.size(); ++region) {
            if (std::abs(int(out->result.region_colours[region].red) - kGrey) > 12)
                continue;
            for (const ScenePath& ring : region_ring_paths(out->result, std::span(&region, 1))) {
                const auto points = flatten_path(ring, 0.02);
                for (std::size_t k = 0; k < points.size(); ++k) {
                    // Every half pixel along the outline.
                    const Point a = points[k], b = points[(k + 1) % points.size()];
                    const int steps = 1 + int(2.0 * std::hypot(b.x - a.x, b.y - a.y));
                    for (int i = 0; i < steps; ++i) {
                        const double t = double(i) / steps, x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
                        // Within a pixel of the hairline's row: two rows
                        // below it, the ring's own grey rim runs in.
                        const bool piece = (x > 26.0 && x < 37.0) || (x > 83.0 && x < 94.0);
                        if (!piece || y < 84.0 || y > 87.0)
                            continue;
                        ++sampled;
                        worst = std::max(worst, std::min(std::abs(y - 85.0), std::abs(y - 86.0)));
                    }
                }
            }
        }
        EXPECT_GT(sampled, 8u) << (seamless ? "seamless" : "editable");
        EXPECT_LT(worst, 0.15) << (seamless ? "seamless" : "editable");
    }
}

// A lone grey hairline a pixel wide at a slant, long enough to hold a
// letter's pixels, is a row of middle pixels with paler blends on each side.
// Holding each middle pixel's whole cover against the corners the outline
// cuts moved its sides out into the paler pixels beside by twice their ink,
// and the hairline was drawn wider and paler than its pixels. Along its
// middle each pale side pixel keeps about its own ink, and the line its
// whole ink.
TEST(TraceImage, ASlantedHairlinesSidesKeepTheirPixelsInk)
{
    struct Case {
        const char* what;
        double dx, dy; // its direction
        double offset; // where its middle crosses the pixel grid
    };
    constexpr std::uint32_t kW = 80, kH = 60;
    constexpr double kLength = 40.0;
    constexpr std::uint8_t kGrey = 0x66;
    for (const Case c : {Case{"45 degrees", 1.0, 1.0, 0.3}, Case{"45 degrees, off the pixel middles", 1.0, 1.0, 0.05},
                         Case{"35 degrees", 1.0, 0.7, 0.3}, Case{"60 degrees", 0.58, 1.0, 0.2}}) {
        const double n = std::hypot(c.dx, c.dy), ux = c.dx / n, uy = c.dy / n;
        const double x0 = 20.0 + c.offset, y0 = 10.0;
        const OnLine on_line{{x0, y0}, ux, uy, kLength, 1.0};
        RgbRaster image = canvas(kW, kH, {255, 255, 255});
        std::vector<double> depth(std::size_t(kW) * kH, 0.0);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const int inside = samples_inside(x, y, on_line);
                const auto v = std::uint8_t(255 - ((255 - kGrey) * inside + 32) / 64);
                paint(image, x, y, 1, 1, {v, v, v});
                depth[std::size_t(y) * kW + x] = 255 - v;
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::vector<double> drawn(depth.size(), 0.0);
        for (const SceneShape& shape : out->scene.shapes) {
            if (!shape.fill || !shape.fill->is_rgb() || shape.fill->as_rgb().red == 255)
                continue;
            for (const ScenePath& ring : shape.rings) {
                const auto points = flatten_path(ring, 0.01);
                for (std::uint32_t y = 0; y < kH; ++y)
                    for (std::uint32_t x = 0; x < kW; ++x)
                        drawn[std::size_t(y) * kW + x] +=
                            area_in_pixel(points, x, y) * (255 - shape.fill->as_rgb().red);
            }
        }
        // Along the middle of the line, away from its ends: its pale side
        // pixels (under a third of the darkest's depth) and all its pixels.
        const double darkest = *std::max_element(depth.begin(), depth.end());
        double pale = 0.0, pale_drawn = 0.0, whole = 0.0, whole_drawn = 0.0;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const double px = x + 0.5 - x0, py = y + 0.5 - y0, along = px * ux + py * uy;
                if (along < 8.0 || along > kLength - 8.0)
                    continue;
                const std::size_t i = std::size_t(y) * kW + x;
                whole += depth[i], whole_drawn += drawn[i];
                if (depth[i] > 0.0 && depth[i] < darkest / 3.0)
                    pale += depth[i], pale_drawn += drawn[i];
            }
        // A 45 degree line's side, crossing each pixel row, cannot follow
        // its pixels' steps exactly: it keeps under 1.8 of their ink (it
        // took 2.3), and the line under 2 % more than its own (3 to 6 %).
        ASSERT_GT(pale, 0.0) << c.what;
        EXPECT_LT(pale_drawn, 1.8 * pale) << c.what;
        EXPECT_GT(whole_drawn, 0.97 * whole) << c.what;
        EXPECT_LT(whole_drawn, 1.02 * whole) << c.what;
    }
}

// A lone slanted line under a pixel wide is drawn in its own ink, narrowed to
// keep its darkness: its pixels hold its ink spread a pixel wide, and it was
// drawn a pixel wide in a paler grey (a black line 0.66 px wide in a grey
// of about 90, a grey 0x65 at 45 degrees in 0xad), another ink to a cutter,
// or along its pixels' steps. So is one a few degrees off a row or a column
// that crosses a few pixels across its length (a black line 0.6 px wide 4
// degrees off level was drawn a pixel wide in a grey of about 100).
TEST(TraceImage, ASlantedLineUnderAPixelWideKeepsItsInk)
{
    struct Case {
        const char* what;
        std::uint8_t grey;
        double width, dx, dy;
        double offset; // where its middle crosses the pixel grid
    };
    constexpr std::uint32_t kW = 120, kH = 70;
    constexpr double kLength = 90.0;
    for (const Case c : {Case{"black, 0.66 px at 1:2", 0x00, 0.66, 2.0, 1.0, 0.3},
                         Case{"black, 0.75 px at 2:1", 0x00, 0.75, 1.0, 2.0, 0.0},
                         Case{"black, 0.78 px at 1:1", 0x00, 0.78, 1.0, 1.0, 0.25},
                         Case{"grey 0x65, 0.44 px at 1:1", 0x65, 0.44, 1.0, 1.0, 0.0},
                         Case{"grey 0x7f, 0.6 px at 3:1", 0x7f, 0.6, 3.0, 1.0, 0.2},
                         Case{"grey 0x5e, 0.89 px at 1:3", 0x5e, 0.89, 1.0, 3.0, 0.0},
                         Case{"black, 0.6 px 4 degrees off level", 0x00, 0.6, 1.0, 0.0699, 0.1},
                         Case{"grey 0x70, 0.7 px 4 degrees off upright", 0x70, 0.7, 0.0699, 1.0, 0.4},
                         Case{"grey 0x50, 0.6 px 3 degrees off level", 0x50, 0.6, 1.0, 0.0524, 0.0}}) {
        const double n = std::hypot(c.dx, c.dy), ux = c.dx / n, uy = c.dy / n;
        const double x0 = 15.0 + c.offset, y0 = 8.0;
        const double length = std::min(kLength, std::min((kW - 30.0) / ux, (kH - 16.0) / uy));
        const OnLine on_line{{x0, y0}, ux, uy, length, c.width};
        const RgbRaster image = grey_cover_picture(kW, kH, c.grey, on_line);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        double area = 0.0, darkness = 0.0, off = 0.0, first = length, last = 0.0;
        int ink = 255;
        for (const SceneShape& shape : out->scene.shapes) {
            if (!shape.fill || !shape.fill->is_rgb() || shape.fill->as_rgb().red == 255)
                continue;
            for (const ScenePath& ring : shape.rings) {
                const auto points = flatten_path(ring, 0.01);
                for (const Point& p : points) {
                    off = std::max(off, std::abs(-(p.x - x0) * uy + (p.y - y0) * ux));
                    first = std::min(first, (p.x - x0) * ux + (p.y - y0) * uy);
                    last = std::max(last, (p.x - x0) * ux + (p.y - y0) * uy);
                }
                double drawn = 0.0;
                for (std::uint32_t y = 0; y < kH; ++y)
                    for (std::uint32_t x = 0; x < kW; ++x)
                        drawn += area_in_pixel(points, x, y);
                area += drawn, darkness += drawn * (255 - shape.fill->as_rgb().red);
                if (drawn > 10.0)
                    ink = std::min(ink, int(shape.fill->as_rgb().red));
            }
        }
        ASSERT_GT(area, 0.0) << c.what;
        EXPECT_NEAR(ink, c.grey, 20) << c.what;
        const double own = length * c.width * (255 - c.grey);
        EXPECT_GT(darkness, 0.9 * own) << c.what;
        EXPECT_LT(darkness, 1.1 * own) << c.what;
        // Its sides run along it, not along its pixels' steps, and it ends
        // where it does.
        EXPECT_LT(off, c.width / 2.0 + 0.2) << c.what;
        EXPECT_NEAR(first, 0.0, 0.2) << c.what;
        EXPECT_NEAR(last, length, 0.2) << c.what;
    }
}

// The rings of a trace of a W by H picture darker than its ground (of
// `ground_luma`) by 3 levels or more whose points all lie where `near` says:
// their darkness below the ground summed (area drawn times levels), and the
// darkest fill of those covering more than `least_area` px (255 if none).
template <class Near>
std::pair<double, int> drawn_below_ground(const TraceOutput& out, double ground_luma, std::uint32_t w,
                                          std::uint32_t h, double least_area, Near near)
{
    double darkness = 0.0;
    int ink = 255;
    for (const SceneShape& shape : out.scene.shapes) {
        if (!shape.fill || !shape.fill->is_rgb())
            continue;
        const auto fill = shape.fill->as_rgb();
        const double luma = 0.299 * fill.red + 0.587 * fill.green + 0.114 * fill.blue;
        if (luma > ground_luma - 3.0)
            continue;
        for (const ScenePath& ring : shape.rings) {
            const auto points = flatten_path(ring, 0.01);
            if (!std::all_of(points.begin(), points.end(), near))
                continue;
            double drawn = 0.0;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    drawn += area_in_pixel(points, x, y);
            darkness += drawn * (ground_luma - luma);
            if (drawn > least_area)
                ink = std::min(ink, int(std::lround(luma)));
        }
    }
    return {darkness, ink};
}

// A line under a pixel wide on a cream or a pale tinted ground keeps its
// ink: read from white, every ground pixel about it is darker too, the
// line spread as one over a pixel wide, and it was drawn a pixel wide in a
// grey some 60 to 130 levels paler. A wider paler line on the same ground
// keeps its own grey.
TEST(TraceImage, AHairlineOnATintedGroundKeepsItsInk)
{
    struct Case {
        const char* what;
        Rgb ground;
        std::uint8_t grey;
        double width, dx, dy;
        double offset; // where its middle crosses the pixel grid
    };
    constexpr std::uint32_t kW = 110, kH = 110;
    constexpr double kLength = 80.0;
    constexpr Rgb kCream{250, 243, 224}, kBlue{240, 246, 252};
    for (const Case c : {Case{"black, 0.56 px at 1:1 on cream", kCream, 0x00, 0.56, 1.0, 1.0, 0.0},
                         Case{"black, 0.47 px 2 degrees off level on cream", kCream, 0x00, 0.47, 1.0, 0.035, 0.3},
                         Case{"grey 0x65, 0.7 px at 2:1 on pale blue", kBlue, 0x65, 0.7, 2.0, 1.0, 0.25},
                         Case{"black, 0.84 px 4 degrees off upright on pale blue", kBlue, 0x00, 0.84, 0.07, 1.0, 0.5},
                         Case{"grey 0x90, 1.6 px at 1:2 on cream", kCream, 0x90, 1.6, 1.0, 2.0, 0.0}}) {
        const double n = std::hypot(c.dx, c.dy), ux = c.dx / n, uy = c.dy / n;
        const double x0 = 15.0 + c.offset, y0 = 12.0 + c.offset;
        const double length = std::min(kLength, std::min((kW - 30.0) / ux, (kH - 24.0) / uy));
        const OnLine on_line{{x0, y0}, ux, uy, length, c.width};
        RgbRaster image = canvas(kW, kH, c.ground);
        const Rgb& ground = c.ground;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                paint(image, x, y, 1, 1, over_ground({c.grey, c.grey, c.grey}, ground, samples_inside(x, y, on_line) / 64.0));
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const double ground_luma = 0.299 * ground[0] + 0.587 * ground[1] + 0.114 * ground[2];
        const auto [darkness, ink] = drawn_below_ground(*out, ground_luma, kW, kH, 10.0, [](Point) { return true; });
        EXPECT_NEAR(ink, c.grey, 20) << c.what;
        const double own = length * c.width * (ground_luma - c.grey);
        EXPECT_GT(darkness, 0.85 * own) << c.what;
        EXPECT_LT(darkness, 1.15 * own) << c.what;
    }
}

// Black lines on cream, one of them half a pixel wide 42 degrees off
// upright: among the others its palette shade is a grey lying a little
// below its middle, and it was lightened to that, drawn a pixel wide in a
// grey some 100 levels above its ink.
TEST(TraceImage, AHairlineNearADiagonalAmongOtherLinesOnCreamKeepsItsInk)
{
    constexpr std::uint32_t kSide = 192;
    constexpr Rgb kCream{250, 243, 224};
    const GreyLine hairline{177.12, 80.59, 142.88, 111.41, 0.52, 0x00};
    const GreyLine lines[] = {{80.21, 16.21, 112.79, 48.79, 0.59, 0x00},
                              {73.3, 99.92, 118.7, 92.08, 2.57, 0x00},
                              hairline,
                              {32.42, 137.38, 32.42, 183.46, 0.7, 0x00}};
    RgbRaster image = canvas(kSide, kSide, kCream);
    draw_grey_lines(image, lines);
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;

    // The hairline's shapes: those darker than the ground lying along it.
    const double dx = hairline.x1 - hairline.x0, dy = hairline.y1 - hairline.y0, length = std::hypot(dx, dy);
    const auto near_it = [&](Point p) {
        const double along = ((p.x - hairline.x0) * dx + (p.y - hairline.y0) * dy) / length;
        const double across = (-(p.x - hairline.x0) * dy + (p.y - hairline.y0) * dx) / length;
        return along > -2.0 && along < length + 2.0 && std::abs(across) < 2.0;
    };
    const double ground_luma = 0.299 * kCream[0] + 0.587 * kCream[1] + 0.114 * kCream[2];
    const auto [darkness, ink] = drawn_below_ground(*out, ground_luma, kSide, kSide, 5.0, near_it);
    // Before, it was drawn in a grey of luma 100.
    EXPECT_LE(ink, 40);
    const double own = length * hairline.width * ground_luma;
    EXPECT_GT(darkness, 0.8 * own);
    EXPECT_LT(darkness, 1.2 * own);
}

// How a trace of a W by H picture of a grey line in pieces on white draws
// it: the darkness of its shapes other than white summed (area drawn times
// levels below white), and of the pieces covering at least `least_area`
// px, the palest fill, how far their points lie at most across the line
// through `from` along (ux, uy), and where along it they begin and end.
struct PiecesDrawn {
    double darkness = 0.0;
    int palest = 0;
    double off = 0.0;
    double first = std::numeric_limits<double>::infinity(), last = -std::numeric_limits<double>::infinity();
};
PiecesDrawn pieces_drawn(const TraceOutput& out, std::uint32_t w, std::uint32_t h, Point from, double ux, double uy,
                         double least_area)
{
    PiecesDrawn found;
    for (const SceneShape& shape : out.scene.shapes) {
        if (!shape.fill || !shape.fill->is_rgb() || shape.fill->as_rgb().red == 255)
            continue;
        for (const ScenePath& ring : shape.rings) {
            const auto points = flatten_path(ring, 0.01);
            double drawn = 0.0;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    drawn += area_in_pixel(points, x, y);
            found.darkness += drawn * (255 - shape.fill->as_rgb().red);
            if (drawn < least_area)
                continue;
            found.palest = std::max(found.palest, int(shape.fill->as_rgb().red));
            for (const Point& p : points) {
                found.off = std::max(found.off, std::abs(-(p.x - from.x) * uy + (p.y - from.y) * ux));
                const double along = (p.x - from.x) * ux + (p.y - from.y) * uy;
                found.first = std::min(found.first, along), found.last = std::max(found.last, along);
            }
        }
    }
    return found;
}

// How near a trace of a W by H picture of `line` in `grey` on white must
// draw it: its pieces' darkness between `least` and `most` times the line's
// own, none of their points further across it than `slack` past its half
// width, and where `ink_within` is given, their palest fill within that of
// the grey.
struct HairlineBounds {
    double least, most, slack;
    std::optional<int> ink_within;
};
void expect_hairline_drawn(const OnLine& line, std::uint8_t grey, std::uint32_t w, std::uint32_t h,
                           const HairlineBounds& bounds, const char* what)
{
    const RgbRaster image = grey_cover_picture(w, h, grey, line);
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const PiecesDrawn drawn = pieces_drawn(*out, w, h, line.from, line.ux, line.uy, 3.0);
    if (bounds.ink_within) {
        EXPECT_NEAR(drawn.palest, grey, *bounds.ink_within) << what;
    }
    const double own = line.length * line.width * (255 - grey);
    EXPECT_GT(drawn.darkness, bounds.least * own) << what;
    EXPECT_LT(drawn.darkness, bounds.most * own) << what;
    EXPECT_LT(drawn.off, line.width / 2.0 + bounds.slack) << what;
}

// A line under a pixel wide a degree or a few off a column or a row that the
// segmentation cuts at its steps, one region per run of pixels with paler
// regions at the steps, is drawn as one band along its line in its ink and
// with its darkness: each run crosses under a pixel across its length and
// cannot tell the ink, and the runs border one another, so it was drawn
// run by run a pixel wide in greys tens of levels paler (a black line
// 0.63 px wide 1.2 degrees off upright in greys up to 0x99). Pieces too
// wide across to be joined as runs, each beside the next as well as the
// ground, are read each as the line: a black line 0.88 px wide 7.5 degrees
// off upright, cut into four pieces in two shades, was drawn in 0x41. A
// black line under half a pixel wide fits bands of several widths nearly
// as closely, in inks from black to a grey, and is drawn in black where
// the closest needs about all the ground's darkness: one 0.42 px wide 2.9
// degrees off level was drawn in a grey of 0x8f.
TEST(TraceImage, AHairlineCutAtItsStepsIsDrawnAsOneBandInItsInk)
{
    struct Case {
        const char* what;
        std::uint8_t grey;
        double width, degrees;
        bool upright;
        double offset; // where its middle crosses the pixel grid
    };
    constexpr std::uint32_t kW = 110, kH = 110;
    constexpr double kLength = 84.0;
    for (const Case c : {Case{"black, 0.63 px 1.2 degrees off upright", 0x00, 0.63, -1.19, true, 0.3},
                         Case{"black, 0.71 px 1.5 degrees off upright", 0x00, 0.71, -1.5, true, 0.7},
                         Case{"grey 0xa7, 0.89 px 3.4 degrees off upright", 0xa7, 0.89, 3.39, true, 0.0},
                         Case{"black, 0.84 px 2.5 degrees off level", 0x00, 0.84, -2.5, false, 0.4},
                         Case{"grey 0x5b, 0.78 px 4.7 degrees off level", 0x5b, 0.78, -4.72, false, 0.0},
                         Case{"black, 0.88 px 7.5 degrees off upright, in wide pieces", 0x00, 0.88, -7.5, true, 0.3},
                         Case{"black, 0.42 px 2.9 degrees off level", 0x00, 0.42, 2.9, false, 0.3},
                         Case{"black, 0.42 px 3.6 degrees off upright", 0x00, 0.42, -3.6, true, 0.5}}) {
        const double a = c.degrees * std::numbers::pi / 180.0;
        const double ux = c.upright ? -std::sin(a) : std::cos(a), uy = c.upright ? std::cos(a) : std::sin(a);
        const double x0 = (c.upright ? 55.0 : 13.0) + c.offset, y0 = (c.upright ? 13.0 : 55.0) + c.offset;
        const OnLine on_line{{x0, y0}, ux, uy, kLength, c.width};
        expect_hairline_drawn(on_line, c.grey, kW, kH, {0.9, 1.1, 0.25, 20}, c.what);
    }
}

// A black line under a pixel wide a few degrees off level, as a vector
// renderer shades it: each pixel's darkness below white, in rows from
// (x0, y0). Such a renderer shades the line where it crosses from one row
// to the next unevenly, paler at one crossing than the next, and the band
// placed on its darkness's centre and spread was drawn a quarter to a
// third of a pixel along from where it lies (0.6 px wide 5 degrees off
// level, from 0.25 past its start to 0.3 past its end). It is drawn where
// it lies, in black and with its darkness.
TEST(TraceImage, AHairlineShadedUnevenlyAtItsRowCrossingsIsDrawnWhereItLies)
{
    struct Case {
        const char* what;
        std::uint32_t x0, y0;
        std::vector<std::vector<int>> rows;
        Point middle;
        double degrees, length, width;
    };
    constexpr std::uint32_t kW = 60, kH = 24;
    const Case cases[] = {
        {"0.6 px 5 degrees off level",
         15,
         10,
         {{136, 124, 100, 78, 57, 33, 11},
          {7, 26, 43, 68, 94, 111, 136, 153, 153, 153, 153, 157, 145, 119, 94, 77, 51, 26, 4},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 34, 60, 77, 102, 128, 145, 153, 153, 153, 162, 153, 128, 111, 85,
           60, 43, 15},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 33, 57, 78, 100, 124, 136}},
         {30.0, 12.0},
         5.0,
         30.0,
         0.6},
        {"0.5 px 4 degrees off level the other way",
         10,
         10,
         {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           9, 26, 44, 62, 75},
          {0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  0,  0,  0,  0,  0,  0,   0,   0,  0,  0,
           0,   14,  32,  49,  67,  86,  104, 121, 128, 128, 128, 128, 128, 128, 128, 118, 100, 83, 65, 46},
          {0, 0, 0, 0, 0, 0, 0, 9, 26, 43, 60, 77, 94, 111, 128, 136, 136, 136, 136, 136, 138, 128, 111, 94, 68, 43,
           26, 7},
          {122, 128, 128, 128, 128, 128, 126, 109, 91, 73, 55, 37, 19, 2}},
         {30.0, 12.3},
         -4.0,
         40.0,
         0.5},
    };
    for (const Case& c : cases) {
        RgbRaster image = canvas(kW, kH, {255, 255, 255});
        for (std::size_t j = 0; j < c.rows.size(); ++j)
            for (std::size_t i = 0; i < c.rows[j].size(); ++i) {
                const auto v = std::uint8_t(255 - c.rows[j][i]);
                paint(image, c.x0 + std::uint32_t(i), c.y0 + std::uint32_t(j), 1, 1, {v, v, v});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const double a = c.degrees * std::numbers::pi / 180.0, ux = std::cos(a), uy = std::sin(a);
        const Point from{c.middle.x - c.length / 2.0 * ux, c.middle.y - c.length / 2.0 * uy};
        const auto [darkness, palest, off, first, last] = pieces_drawn(*out, kW, kH, from, ux, uy, 3.0);
        EXPECT_LT(palest, 20) << c.what;
        EXPECT_NEAR(darkness / (c.length * c.width * 255.0), 1.0, 0.1) << c.what;
        EXPECT_LT(off, c.width / 2.0 + 0.1) << c.what;
        EXPECT_NEAR(first, 0.0, 0.12) << c.what;
        EXPECT_NEAR(last, c.length, 0.12) << c.what;
    }
}

// A line under a pixel wide a few degrees off a diagonal is cut likewise
// into diagonal runs, one region each with paler steps between them, and
// is drawn as one band along its line in its ink: run by run it was drawn
// in a grey of 0x82 or 0x73 (a black line 0.61 px wide 2.3 degrees off one,
// its runs touching only at their corners).
TEST(TraceImage, AHairlineCutAtItsStepsNearADiagonalIsDrawnInItsInk)
{
    struct Case {
        const char* what;
        std::uint8_t grey;
        double width, degrees, length;
        double offset; // where its middle crosses the pixel grid
    };
    constexpr std::uint32_t kW = 90, kH = 90;
    for (const Case c : {Case{"black, 0.57 px 2.5 degrees off a diagonal, 46 px long", 0x00, 0.57, 42.5, 46.0, 0.0},
                         Case{"black, 0.61 px 2.3 degrees off a diagonal, 90 px long", 0x00, 0.61, 137.3, 90.0, 0.5}}) {
        expect_hairline_drawn(line_near_a_diagonal(c.width, c.degrees, c.length, c.offset), c.grey, kW, kH,
                              {0.9, 1.1, 0.25, 20}, c.what);
    }
}

// A crisp black or near-black line under a pixel wide half a degree off a
// diagonal is drawn at all: its pixels' shades, one run of pixels per step,
// fall into several colours each short of a line colour's share, its pale
// fringe is no new colour, and the line was drawn as nothing (0.5 px at
// 45.5 degrees and 0.65 px at 134.5 degrees in a 90 px picture). It is
// drawn in its ink, narrowed about its middle: bands of several widths fit
// its pixels nearly as closely there, in inks from black to a dark grey,
// and it was drawn a pixel or two wide in a grey of 0x5e to 0x86 (one in
// 0x20, read a little paler than the ground's darkness allows, in 0x83).
TEST(TraceImage, ACrispHairlineNearADiagonalIsDrawn)
{
    struct Case {
        const char* what;
        std::uint8_t grey;
        double width, degrees;
        double offset; // where its middle crosses the pixel grid
    };
    constexpr std::uint32_t kW = 90, kH = 90;
    for (const Case c : {Case{"0.5 px at 45.5 degrees through pixel corners", 0x00, 0.5, 45.5, 0.0},
                         Case{"0.5 px at 44.5 degrees", 0x00, 0.5, 44.5, 0.4},
                         Case{"0.65 px at 134.5 degrees", 0x00, 0.65, 134.5, 0.1},
                         Case{"0.5 px at 135.5 degrees", 0x00, 0.5, 135.5, 0.8},
                         Case{"0.5 px at 134.5 degrees", 0x00, 0.5, 134.5, 0.6},
                         Case{"0.65 px at 135.5 degrees", 0x00, 0.65, 135.5, 0.4},
                         Case{"grey 0x20, 0.5 px at 45.5 degrees", 0x20, 0.5, 45.5, 0.6}}) {
        expect_hairline_drawn(line_near_a_diagonal(c.width, c.degrees, 46.0, c.offset), c.grey, kW, kH,
                              {0.9, 1.1, 0.25, 20}, c.what);
    }
}

// A dashed line under a pixel wide a few degrees off level: each dash is
// drawn as a band along the line in the line's ink, though the next dash's
// pixels lie within a pixel or two past its ends. Those pixels turned its
// band away, and it was narrowed about its middle along its pixels' steps.
TEST(TraceImage, ADashedHairlineNearARowIsDrawnAlongItsLine)
{
    constexpr std::uint32_t kW = 160, kH = 40;
    constexpr double kWidth = 0.6, kDash = 32.0, kGap = 1.5;
    constexpr int kDashes = 4;
    const double n = std::hypot(1.0, 0.0699), ux = 1.0 / n, uy = 0.0699 / n;
    const double x0 = 8.3, y0 = 12.3;
    const auto at = [&](double along, double across) {
        return Point{x0 + along * ux - across * uy, y0 + along * uy + across * ux};
    };
    std::vector<std::vector<Point>> dashes;
    for (int k = 0; k < kDashes; ++k) {
        const double from = k * (kDash + kGap), to = from + kDash;
        dashes.push_back({at(from, -kWidth / 2.0), at(to, -kWidth / 2.0), at(to, kWidth / 2.0), at(from, kWidth / 2.0),
                          at(from, -kWidth / 2.0)});
    }
    RgbRaster image = canvas(kW, kH, {255, 255, 255});
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            double covered = 0.0;
            for (const auto& dash : dashes)
                covered += area_in_pixel(dash, x, y);
            const auto v = std::uint8_t(std::lround(255.0 * (1.0 - std::min(covered, 1.0))));
            paint(image, x, y, 1, 1, {v, v, v});
        }
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const PiecesDrawn drawn = pieces_drawn(*out, kW, kH, {x0, y0}, ux, uy, 10.0);
    // Every dash in black.
    EXPECT_LT(drawn.palest, 20);
    const double own = kDashes * kDash * kWidth * 255.0;
    EXPECT_GT(drawn.darkness, 0.9 * own);
    EXPECT_LT(drawn.darkness, 1.1 * own);
    EXPECT_LT(drawn.off, kWidth / 2.0 + 0.2);
}

// Slanted grey lines 1.3 to 1.6 px wide keep their own grey beside a darker
// shade near it: the rows a black frame 1.5 px wide covers by three quarters
// (a grey of their own to the palette), or a second grey a few levels darker
// drawn in lines of its own. Such a shade is within the palette's distance
// of the lighter grey, which then had no colour of its own, and its lines
// were drawn in the darker shade (a hatch of 0x55 as 0x3f, 0x60 as 0x58).
TEST(TraceImage, SlantedGreyLinesKeepTheirGreyBesideACloseDarkerShade)
{
    struct Case {
        const char* what;
        bool frame;              // a black frame 1.5 px wide, its rows covered by three quarters
        std::vector<GreyLine> lines;
    };
    std::vector<GreyLine> hatch, close;
    for (int k = 0; k < 9; ++k)
        hatch.push_back({24.0 + 12.0 * k, 96.0, 44.0 + 12.0 * k, 66.0, 1.35, 0x55});
    for (int k = 0; k < 4; ++k) {
        close.push_back({20.0, 20.3 + 22.0 * k, 140.0, 34.0 + 22.0 * k, 2.1, 0x50});
        close.push_back({20.0, 30.7 + 22.0 * k, 140.0, 44.2 + 22.0 * k, 1.6, 0x60});
    }
    // Two hatches side by side, 1.56 px lines of 0x95 and 1.28 px ones of
    // 0x66 the other way, clipped to their boxes: the half-covered pixels of
    // the darker hatch's lines lie nearer a paler line colour, and the lines
    // came out dashed in two shades.
    std::vector<GreyLine> hatches;
    const auto add_hatch = [&](double x0, double y0, double x1, double y1, double degrees, double apart,
                               double offset, double width, std::uint8_t grey) {
        const double dx = std::cos(degrees * std::numbers::pi / 180.0), dy = std::sin(degrees * std::numbers::pi / 180.0);
        const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0, span = std::hypot(x1 - x0, y1 - y0);
        for (double k = -std::floor(span / apart); k * apart < span; ++k) {
            const double px = cx - dy * (k * apart + offset), py = cy + dx * (k * apart + offset);
            if (const auto line = line_in_box(px, py, dx, dy, x0, y0, x1, y1, 20.0, width, grey))
                hatches.push_back(*line);
        }
    };
    add_hatch(6.0, 6.0, 76.0, 104.0, -31.4, 6.9, 2.88, 1.56, 0x95);
    add_hatch(84.0, 6.0, 154.0, 104.0, 34.6, 6.3, 5.07, 1.28, 0x66);
    const std::vector<Case> cases{
        {"a hatch inside a frame", true, hatch}, {"two close greys", false, close}, {"two hatches", false, hatches}};
    constexpr std::uint32_t kW = 160, kH = 120;
    for (const Case& c : cases) {
        RgbRaster image = canvas(kW, kH, {255, 255, 255});
        const auto on_frame = [](double x, double y) {
            const bool across = x > 8.25 && x < kW - 8.25, down = y > 8.25 && y < kH - 8.25;
            return (across && ((y > 8.25 && y < 9.75) || (y > kH - 9.75 && y < kH - 8.25))) ||
                   (down && ((x > 8.0 && x < 9.5) || (x > kW - 9.5 && x < kW - 8.0)));
        };
        if (c.frame)
            for (std::uint32_t y = 0; y < kH; ++y)
                for (std::uint32_t x = 0; x < kW; ++x)
                    paint(image, x, y, 1, 1, over_ground({0, 0, 0}, {255, 255, 255}, samples_inside(x, y, on_frame) / 64.0));
        draw_grey_lines(image, c.lines);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        // Along each line's middle, away from its ends: the traced grey, at
        // the pixel its centre line passes through, is its own nearly
        // everywhere.
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const GreyLine& l = c.lines[i];
            const double n = std::hypot(l.x1 - l.x0, l.y1 - l.y0);
            int seen = 0, own = 0;
            for (double t = 4.0; t <= n - 4.0; t += 0.5) {
                const auto x = std::size_t(l.x0 + (l.x1 - l.x0) * t / n), y = std::size_t(l.y0 + (l.y1 - l.y0) * t / n);
                const RgbColour got = out->result.region_colours[out->result.labels[y * kW + x]];
                ++seen;
                own += std::abs(int(got.red) - int(l.grey)) <= 12;
            }
            EXPECT_GE(own, seen * 9 / 10) << c.what << ": line " << i << " of grey " << int(l.grey);
        }
    }
}

// Two hatches side by side in greys a dozen levels apart, of slanted lines
// 1.3 to 1.6 px wide. Such a line's middle pixels pass between pixel centres
// and read paler than its grey, and the pieces its ink is measured in read it
// narrower, and so darker, than it is: the darker hatch was drawn in the
// lighter's shade, or a hatch some levels darker than its own grey. Nearly
// every line is drawn within a few levels of its grey along its middle.
TEST(TraceImage, SlantedLinesWiderThanAPixelAreDrawnInTheirOwnGrey)
{
    struct Hatch {
        double degrees, apart, width;
        std::uint8_t grey;
    };
    struct Case {
        const char* what;
        Hatch left, right;
    };
    const Case cases[] = {
        {"1.45 px lines of 0x62 beside 1.3 px ones of 0x6f", {37.0, 6.5, 1.45, 0x62}, {21.0, 7.0, 1.3, 0x6f}},
        {"1.33 px lines of 0x6f beside 1.5 px ones of 0x7d", {59.0, 6.4, 1.33, 0x6f}, {42.0, 7.2, 1.5, 0x7d}},
        {"1.45 px lines of 0x8a beside 1.3 px ones of 0x7e", {61.0, 6.8, 1.45, 0x8a}, {-24.0, 7.7, 1.3, 0x7e}},
    };
    constexpr std::uint32_t kW = 170, kH = 120;
    for (const Case& c : cases) {
        std::vector<GreyLine> lines;
        const auto add_hatch = [&](double x0, double x1, const Hatch& hatch) {
            const double y0 = 8.0, y1 = kH - 8.0;
            const double a = hatch.degrees * std::numbers::pi / 180.0, dx = std::cos(a), dy = std::sin(a);
            const double cx = (x0 + x1) / 2.0 + 0.3, cy = (y0 + y1) / 2.0 + 0.2, span = std::hypot(x1 - x0, y1 - y0);
            for (double k = -std::floor(span / hatch.apart); k * hatch.apart < span; ++k) {
                const double px = cx - dy * k * hatch.apart, py = cy + dx * k * hatch.apart;
                if (const auto line = line_in_box(px, py, dx, dy, x0, y0, x1, y1, 24.0, hatch.width, hatch.grey))
                    lines.push_back(*line);
            }
        };
        add_hatch(8.0, 80.0, c.left);
        add_hatch(90.0, kW - 8.0, c.right);
        RgbRaster image = canvas(kW, kH, {255, 255, 255});
        draw_grey_lines(image, lines);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        ASSERT_GT(lines.size(), 16u) << c.what;
        // The traced grey at the pixels each line's centre passes through,
        // away from its ends: its median, its own for nearly every line (a
        // line or two where the hatches' ends meet may take the other's).
        std::size_t own = 0;
        for (const GreyLine& l : lines) {
            const double n = std::hypot(l.x1 - l.x0, l.y1 - l.y0);
            std::vector<int> greys;
            for (double t = 5.0; t <= n - 5.0; t += 0.5) {
                const auto x = std::size_t(l.x0 + (l.x1 - l.x0) * t / n), y = std::size_t(l.y0 + (l.y1 - l.y0) * t / n);
                greys.push_back(out->result.region_colours[out->result.labels[y * kW + x]].red);
            }
            std::ranges::nth_element(greys, greys.begin() + std::ptrdiff_t(greys.size() / 2));
            own += std::abs(greys[greys.size() / 2] - int(l.grey)) <= 4;
        }
        EXPECT_GE(own * 10, lines.size() * 9) << c.what << ": " << own << " of " << lines.size() << " lines";
    }
}

// A faint grey line under a pixel wide at a slope of 1:2, 1:3 or 9:8, on
// white or cream, beside a black frame or a darker grey line, or crossing a
// grid and other faint lines. No pixel of it comes halfway to any colour the
// palette has: its floors, a knight's move apart, were taken for grain, its
// colour for the frame's rim shade, or its pixels all went to the ground, and
// the line vanished. Along its middle it is drawn darker than the ground, in
// a grey near its own, not the frame's.
TEST(TraceImage, FaintLinesUnderAPixelWideDoNotVanish)
{
    struct Case {
        const char* what;
        Rgb ground;
        GreyLine faint;
        std::vector<GreyLine> others;
    };
    const Case cases[] = {
        {"0.6 px of 190 at 1:2 on white", {255, 255, 255}, {20.3, 30.5, 109.7, 75.2, 0.6, 190}, {}},
        {"0.5 px of 180 at 1:2 on white", {255, 255, 255}, {24.5, 60.5, 114.0, 15.75, 0.5, 180}, {}},
        {"0.6 px of 197 at 1:3 on cream beside a 0.9 px line of 185",
         {250, 246, 232},
         {30.2, 20.0, 125.1, 51.6, 0.6, 197},
         {{20.0, 80.5, 140.0, 62.0, 0.9, 185}}},
        // Its floors and those of the lines it crosses join in one network,
        // no straight chain of floors.
        {"0.67 px of 194 at 9:8 across a grid of 121 and two faint lines of 198 on white",
         {255, 255, 255},
         {134.3, 12.7, 63.6, 92.0, 0.67, 194},
         {{32.76, 10.0, 32.76, 90.0, 0.7, 121},
          {62.16, 10.0, 62.16, 90.0, 0.7, 121},
          {91.56, 10.0, 91.56, 90.0, 0.7, 121},
          {120.86, 10.0, 120.86, 90.0, 0.7, 121},
          {10.0, 31.66, 150.0, 31.66, 0.7, 121},
          {10.0, 61.06, 150.0, 61.06, 0.7, 121},
          {15.0, 21.36, 145.0, 96.36, 0.8, 198},
          {15.0, 51.36, 110.0, 106.36, 0.8, 198}}},
    };
    constexpr std::uint32_t kW = 160, kH = 100;
    for (const Case& c : cases) {
        std::vector<GreyLine> lines{{4.5, 4.5, 154.5, 4.5, 1.5, 0}, {154.5, 4.5, 154.5, 94.5, 1.5, 0},
                                {154.5, 94.5, 4.5, 94.5, 1.5, 0}, {4.5, 94.5, 4.5, 4.5, 1.5, 0}, c.faint};
        lines.insert(lines.end(), c.others.begin(), c.others.end());
        RgbRaster image = canvas(kW, kH, c.ground);
        draw_grey_lines(image, lines, true);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const auto level_at = [&](double x, double y) {
            const auto& rgb = out->result.region_colours[out->result.labels[std::size_t(y) * kW + std::size_t(x)]];
            return (int(rgb.red) + int(rgb.green) + int(rgb.blue)) / 3;
        };
        // At each point of the faint line's middle, away from its ends, the
        // darkest traced pixel within half a pixel across it.
        const GreyLine& l = c.faint;
        const double n = std::hypot(l.x1 - l.x0, l.y1 - l.y0), ux = (l.x1 - l.x0) / n, uy = (l.y1 - l.y0) / n;
        const int ground = (c.ground[0] + c.ground[1] + c.ground[2]) / 3;
        std::vector<int> darkest;
        for (double t = 4.0; t <= n - 4.0; t += 0.5) {
            const double x = l.x0 + ux * t, y = l.y0 + uy * t;
            darkest.push_back(std::min({level_at(x, y), level_at(x - uy * 0.5, y + ux * 0.5),
                                        level_at(x + uy * 0.5, y - ux * 0.5)}));
        }
        const auto drawn = std::ranges::count_if(darkest, [&](int v) { return ground - v >= (ground - l.grey) / 4; });
        EXPECT_GE(drawn * 10, std::ptrdiff_t(darkest.size()) * 9) << c.what << ": " << drawn << " of " << darkest.size();
        std::ranges::nth_element(darkest, darkest.begin() + std::ptrdiff_t(darkest.size() / 2));
        EXPECT_LE(std::abs(darkest[darkest.size() / 2] - int(l.grey)), 40) << c.what;
    }
}

// Lines too faint for any pixel of theirs to stand a floor's step under its
// sides: two or three levels under the paper, or a few under it in one
// channel alone, clean or under light grain. Each is drawn along most of its
// middle, under the traced paper there and, tinted, in its own tint: beside
// a paler grey line, a tinted one took the grey's colour. Grain alone, with
// no line, is drawn as the paper and nothing else.
TEST(TraceImage, LinesTooFaintForFloorsAreDrawnAndGrainIsNot)
{
    struct Faint {
        Point from;
        double angle, width;
        std::array<double, 3> under; // levels its ink lies under the paper, each channel
    };
    struct Case {
        const char* what;
        std::array<double, 3> paper;
        std::vector<Faint> lines;
        int grain; // levels a pixel moves, at most
    };
    const Point from{12.3, 20.7}, lower{14.6, 62.2};
    const Case cases[] = {
        {"1.2 px 3 levels under white in blue alone", {255, 255, 255}, {{from, 0.36, 1.2, {0, 0, 3}}}, 0},
        {"1.5 px 2.5 levels under cream in grey", {250, 246, 236}, {{from, 0.36, 1.5, {2.5, 2.5, 2.5}}}, 0},
        {"0.8 px 6 levels under cream in red alone", {250, 246, 236}, {{from, 0.36, 0.8, {6, 0, 0}}}, 0},
        {"1 px 5 levels under cream in green, grain of 1 level", {250, 246, 236}, {{from, 0.36, 1.0, {0, 5, 0}}}, 1},
        {"1.5 px 7 levels under white in blue beside 1.2 px 2 levels under it in grey",
         {255, 255, 255},
         {{from, 0.2, 1.5, {0, 0, 7}}, {lower, 0.1, 1.2, {2, 2, 2}}},
         0},
        {"grain of 2 levels on cream, no line", {250, 246, 236}, {}, 2},
    };
    constexpr std::uint32_t kW = 160, kH = 100;
    constexpr double kLength = 135.0;
    for (const Case& c : cases) {
        std::vector<OnLine> on;
        for (const Faint& f : c.lines)
            on.push_back({f.from, std::cos(f.angle), std::sin(f.angle), kLength, f.width});
        RgbRaster image = canvas(kW, kH, {0, 0, 0});
        std::uint64_t seed = 0x9e3779b97f4a7c15ull;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                std::array<double, 3> v = c.paper;
                for (std::size_t i = 0; i < on.size(); ++i) {
                    const double cover = samples_inside(x, y, on[i]) / 64.0;
                    for (std::size_t k = 0; k < 3; ++k)
                        v[k] -= cover * c.lines[i].under[k];
                }
                Rgb px{};
                for (std::size_t k = 0; k < 3; ++k) {
                    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                    const int noise = c.grain > 0 ? int((seed >> 33) % std::uint64_t(2 * c.grain + 1)) - c.grain : 0;
                    px[k] = std::uint8_t(std::clamp(std::lround(v[k]) + noise, 0l, 255l));
                }
                paint(image, x, y, 1, 1, px);
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const auto rgb_at = [&](double x, double y) {
            const auto& rgb = out->result.region_colours[out->result.labels[std::size_t(y) * kW + std::size_t(x)]];
            return std::array<int, 3>{rgb.red, rgb.green, rgb.blue};
        };
        const auto sum_of = [](const std::array<int, 3>& v) { return v[0] + v[1] + v[2]; };
        const auto paper = rgb_at(2.0, kH - 3.0);
        if (c.lines.empty()) {
            std::size_t off = 0;
            for (std::uint32_t y = 0; y < kH; ++y)
                for (std::uint32_t x = 0; x < kW; ++x)
                    off += rgb_at(x, y) != paper;
            EXPECT_EQ(off, 0u) << c.what;
            continue;
        }
        for (std::size_t i = 0; i < on.size(); ++i) {
            // At each point of its middle, away from its ends, the darkest
            // traced pixel within half a pixel across it.
            const OnLine& l = on[i];
            const auto& under = c.lines[i].under;
            const bool tinted = under[0] != under[1] || under[1] != under[2];
            const std::size_t tint = std::size_t(std::ranges::max_element(under) - under.begin());
            std::size_t drawn = 0, in_tint = 0, points = 0;
            for (double t = 6.0; t <= l.length - 6.0; t += 1.0, ++points) {
                const double x = l.from.x + l.ux * t, y = l.from.y + l.uy * t;
                auto darkest = rgb_at(x, y);
                for (const double side : {-0.5, 0.5}) {
                    const auto v = rgb_at(x - l.uy * side, y + l.ux * side);
                    if (sum_of(v) < sum_of(darkest))
                        darkest = v;
                }
                drawn += sum_of(darkest) < sum_of(paper);
                // Under the paper in its own channel, hardly in the others.
                bool own = paper[tint] > darkest[tint];
                for (std::size_t k = 0; k < 3; ++k)
                    own = own && (k == tint || 4 * (paper[k] - darkest[k]) <= paper[tint] - darkest[tint]);
                in_tint += own;
            }
            EXPECT_GE(drawn * 10, points * 9) << c.what << ", line " << i << ": " << drawn << " of " << points;
            if (tinted) {
                EXPECT_GE(in_tint * 10, points * 9) << c.what << ", line " << i << ": " << in_tint << " of " << points;
            }
        }
    }
}

// A faint grey line under a pixel wide at 45 degrees, alone or beside a
// darker line 2 px across from it. Alone through the pixels' centres, the
// pixels either side of its middle hold the same share of it, and the joins
// of its middles, walked from both ends, each took its own side of the tie:
// the line was drawn three pixels across. Beside the darker line, the joins
// of both lines' steps took the pixels between them, the ground between
// went, and the paler line went into the darker's rim. Each row of it is
// drawn, and at most as wide as its steps need (the ground between the two
// lines, single pixels at corners, may go to one of them).
TEST(TraceImage, FaintLinesAtAHalfRightAngleKeepTheirWidthBesideOtherLines)
{
    struct Case {
        const char* what;
        Rgb ground;
        GreyLine faint;
        std::vector<GreyLine> others;
        int widest; // pixels across a row of it
    };
    const Case cases[] = {
        {"0.7 px of 160 down to the right on white", {255, 255, 255}, {20.5, 10.5, 100.5, 90.5, 0.7, 160}, {}, 2},
        {"0.6 px of 175 up to the right on cream", {250, 246, 232}, {30.5, 90.5, 110.5, 10.5, 0.6, 175}, {}, 2},
        {"0.7 px of 160 up to the right, 2.8 px left of 0.7 px of 113 on white",
         {255, 255, 255},
         {30.5, 90.5, 110.5, 10.5, 0.7, 160},
         {{33.3, 90.5, 113.3, 10.5, 0.7, 113}},
         3},
    };
    constexpr std::uint32_t kW = 130, kH = 100;
    for (const Case& c : cases) {
        std::vector<GreyLine> lines{c.faint};
        lines.insert(lines.end(), c.others.begin(), c.others.end());
        RgbRaster image = canvas(kW, kH, c.ground);
        draw_grey_lines(image, lines, true);
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << c.what;
        const auto level_at = [&](int x, int y) {
            const auto& rgb = out->result.region_colours[out->result.labels[std::size_t(y) * kW + std::size_t(x)]];
            return (int(rgb.red) + int(rgb.green) + int(rgb.blue)) / 3;
        };
        // Along each row, away from its ends, the pixels within one of the
        // one its middle crosses that are drawn darker than the ground by a
        // quarter of its contrast, and the darkest of them.
        const GreyLine& l = c.faint;
        const int ground = (c.ground[0] + c.ground[1] + c.ground[2]) / 3;
        int rows = 0, drawn = 0, widest = 0;
        std::vector<int> darkest;
        for (int y = int(std::min(l.y0, l.y1)) + 4; y <= int(std::max(l.y0, l.y1)) - 4; ++y) {
            const int x = int(std::floor(l.x0 + (double(y) + 0.5 - l.y0) * (l.x1 - l.x0) / (l.y1 - l.y0)));
            int across = 0, dark = 255;
            for (int dx = -1; dx <= 1; ++dx) {
                across += ground - level_at(x + dx, y) >= (ground - l.grey) / 4;
                dark = std::min(dark, level_at(x + dx, y));
            }
            ++rows;
            drawn += across > 0;
            widest = std::max(widest, across);
            darkest.push_back(dark);
        }
        EXPECT_GE(drawn * 10, rows * 9) << c.what << ": " << drawn << " of " << rows;
        EXPECT_LE(widest, c.widest) << c.what;
        std::ranges::nth_element(darkest, darkest.begin() + std::ptrdiff_t(darkest.size() / 2));
        EXPECT_LE(std::abs(darkest[darkest.size() / 2] - int(l.grey)), 40) << c.what;
    }
}

// A black circle 1.5 px wide crossing a grid of two greys: the circle's
// half-covered rim pixels lie nearest a paler grey, in short pieces between
// the grid's lines. Those pieces are the circle's rim, not the grid's: the
// circle is drawn black nearly all round, not in the grid's grey where it
// crosses a line, and mostly broader than a hairline between them.
TEST(TraceImage, BlackCircleCrossingAGreyGridStaysBlackAndWhole)
{
    constexpr std::uint32_t kW = 160, kH = 160;
    constexpr double cx = 80.3, cy = 79.6, radius = 58.0, width = 1.5;
    RgbRaster image = canvas(kW, kH, {255, 255, 255});
    const auto on_grid = [](double x, double y, double from) {
        const double fx = std::fmod(x - from, 24.0), fy = std::fmod(y - from, 24.0);
        return (fx >= 0.0 && fx < 1.0) || (fy >= 0.0 && fy < 1.0);
    };
    const auto on_circle = [&](double x, double y) {
        return std::abs(std::hypot(x - cx, y - cy) - radius) <= width / 2.0;
    };
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            Rgb v{255, 255, 255};
            if (on_grid(x + 0.5, y + 0.5, 12.0))
                v = {0x6f, 0x6f, 0x6f};
            else if (on_grid(x + 0.5, y + 0.5, 0.0))
                v = {0xc0, 0xc0, 0xc0};
            v = over_ground({0, 0, 0}, v, samples_inside(x, y, on_circle) / 64.0);
            paint(image, x, y, 1, 1, v);
        }
    const auto out = trace_image_uncancellable(image, TraceOptions{});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // On the circle's middle, every degree: the traced colour is black
    // there, and also within a pixel across it on at least one side.
    int seen = 0, black = 0, broad = 0;
    for (double a = 0.0; a < 360.0; a += 1.0) {
        const double c = std::cos(a * std::numbers::pi / 180.0), s = std::sin(a * std::numbers::pi / 180.0);
        const auto dark_at = [&](double r) {
            const auto x = std::size_t(cx + r * c), y = std::size_t(cy + r * s);
            return out->result.region_colours[out->result.labels[y * kW + x]].red < 0x40;
        };
        ++seen;
        black += dark_at(radius);
        broad += dark_at(radius) && (dark_at(radius - 0.7) || dark_at(radius + 0.7));
    }
    EXPECT_GE(black, seen * 85 / 100);
    EXPECT_GE(broad, seen * 2 / 3);
}

// A dithered ramp, black dots on white that grow denser to the right, is
// traced as the greys it stands for, not as black and white blotches; so is a
// colour printed as an ordered dither of three levels a channel, whose dots
// step by one level at a time; a picture of hard-edged black and white shapes
// keeps its two colours.
TEST(TraceImage, DitheredShadesAreTracedAsShades)
{
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    enum class Kind { Ramp, ThreeLevels, Checks };
    struct Case {
        const char* what;
        Kind kind;
    };
    // A channel value as a dither of the levels 0, 128 and 255 at (x, y).
    const auto level = [](int v, std::uint32_t x, std::uint32_t y) {
        const int low = v < 128 ? 0 : 128, high = v < 128 ? 128 : 255;
        return std::uint8_t(16 * (v - low) > kBayer[y % 4][x % 4] * (high - low) ? high : low);
    };
    const RgbColour orange{200, 100, 40};
    for (const Case c : {Case{"dithered ramp", Kind::Ramp}, Case{"three levels a channel", Kind::ThreeLevels},
                         Case{"black and white checks", Kind::Checks}}) {
        RgbRaster image = canvas(96, 48, {255, 255, 255});
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 96; ++x) {
                if (c.kind == Kind::ThreeLevels) {
                    paint(image, x, y, 1, 1, {level(orange.red, x, y), level(orange.green, x, y), level(orange.blue, x, y)});
                    continue;
                }
                const bool black = c.kind == Kind::Ramp ? 16 * x / 96 > std::uint32_t(kBayer[y % 4][x % 4])
                                                        : (x / 7 + y / 11) % 2 == 1;
                if (black)
                    paint(image, x, y, 1, 1, {0, 0, 0});
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        // The colour traced at the middle of the picture (of the ramp, where half the dots are black).
        const RgbColour middle = out->result.region_colours[out->result.labels[24 * 96 + 48]];
        switch (c.kind) {
        case Kind::Ramp:
            EXPECT_GE(out->colours_used, 3u) << c.what;
            EXPECT_NEAR(int(middle.red), 128, 40) << c.what;
            break;
        case Kind::ThreeLevels:
            EXPECT_NEAR(int(middle.red), orange.red, 20) << c.what;
            EXPECT_NEAR(int(middle.green), orange.green, 20) << c.what;
            EXPECT_NEAR(int(middle.blue), orange.blue, 20) << c.what;
            EXPECT_LE(out->path_count, 4u) << c.what;
            break;
        case Kind::Checks:
            EXPECT_EQ(out->colours_used, 2u) << c.what;
            break;
        }
    }
}

// Hatching, one-pixel lines at 45 degrees some 9 px apart, is traced as lines
// in their shade: each line pixel stands apart from its four neighbours as a
// dither's dot does, but it runs on along one diagonal. So is a denser hatch
// of crisp lines at other slants, whose single-pixel steps stand apart as
// dots too but run on along the line. Dithers whose dots touch along both
// diagonals (a checker, or an ordered dither of 6 in 16) are still traced as
// the shade they stand for.
TEST(TraceImage, HatchingIsTracedAsLinesNotAsADither)
{
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    enum class Kind { Hatch, Crisp, Dither };
    struct Case {
        const char* what;
        Kind kind;
        bool mirrored;  // lines run down to the left
        Rgb ink;        // the lines' colour or the dither's dots
        int dots;       // of 16, for a dither
        double degrees; // a crisp hatch's slant from the horizontal
        int apart;      // a crisp hatch's lines, pixels apart across the rows or columns
    };
    constexpr std::uint32_t kW = 140, kH = 80;
    const Rgb white{255, 255, 255};
    for (const Case c : {Case{"grey 45 degree hatch", Kind::Hatch, false, {100, 100, 100}, 0, 45, 9},
                         Case{"grey 135 degree hatch", Kind::Hatch, true, {70, 70, 70}, 0, 45, 9},
                         Case{"hatch in one channel", Kind::Hatch, false, {255, 90, 255}, 0, 45, 9},
                         Case{"grey 30 degree crisp hatch", Kind::Crisp, false, {60, 60, 60}, 0, 30, 4},
                         Case{"grey 35 degree crisp hatch", Kind::Crisp, true, {90, 90, 90}, 0, 35, 6},
                         Case{"60 degree crisp hatch in one channel", Kind::Crisp, false, {255, 255, 40}, 0, 60, 4},
                         Case{"grey 125 degree crisp hatch", Kind::Crisp, true, {50, 50, 50}, 0, 55, 5},
                         Case{"checker dither", Kind::Dither, false, {0, 0, 0}, 8, 45, 9},
                         Case{"ordered dither of 6 in 16", Kind::Dither, false, {0, 0, 0}, 6, 45, 9}}) {
        RgbRaster image = canvas(kW, kH, white);
        // The column of line k's pixel in row y, before mirroring.
        const auto line_x = [](int k, std::uint32_t y) { return 10 + 9 * k + int(y) - 10; };
        const auto at = [&](int x) { return std::uint32_t(c.mirrored ? int(kW) - 1 - x : x); };
        // Whether (x, y), before mirroring, is a crisp hatch's pixel: one a
        // column for a slant under 45 degrees, else one a row.
        const bool steep = c.degrees > 45;
        const double slope = steep ? 1 / std::tan(c.degrees * std::numbers::pi / 180) : std::tan(c.degrees * std::numbers::pi / 180);
        const auto crisp = [&](int x, int y) {
            const int across = steep ? x - int(std::lround(y * slope)) : y - int(std::lround(x * slope));
            return ((across % c.apart) + c.apart) % c.apart == 0;
        };
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                if (c.kind == Kind::Dither) {
                    if (kBayer[y % 4][x % 4] < c.dots)
                        paint(image, x, y, 1, 1, c.ink);
                    continue;
                }
                if (c.kind == Kind::Crisp) {
                    if (crisp(int(x), int(y)))
                        paint(image, at(int(x)), y, 1, 1, c.ink);
                    continue;
                }
                if (y < 10 || y > 70)
                    continue;
                // Antialiased as a renderer draws a line of width 1 through the pixels' middles.
                for (int k = 0; k < 6; ++k)
                    for (const int side : {-1, 0, 1}) {
                        const int lx = line_x(k, y) + side;
                        if (lx == int(x))
                            paint(image, at(lx), y, 1, 1, over_ground(c.ink, white, side == 0 ? 1.0 : 0.29));
                    }
            }
        const auto out = trace_image_uncancellable(image, TraceOptions{});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const auto traced = [&](std::uint32_t x, std::uint32_t y) {
            return out->result.region_colours[out->result.labels[std::size_t(y) * kW + x]];
        };
        if (c.kind == Kind::Dither) {
            const int shade = 255 * (16 - c.dots) / 16;
            const RgbColour middle = traced(kW / 2, kH / 2);
            EXPECT_NEAR(int(middle.red), shade, 30) << c.what;
            EXPECT_NEAR(int(middle.green), shade, 30) << c.what;
            continue;
        }
        if (c.kind == Kind::Crisp) {
            // Along the middle column (or row, for steep lines): each line's pixel in its ink, the ground
            // halfway to the next line white.
            const int mid = steep ? int(kH) / 2 : int(kW) / 2, across_size = steep ? int(kW) : int(kH);
            for (int a = 4; a + c.apart < across_size - 4; ++a) {
                const int x = steep ? a : mid, y = steep ? mid : a;
                if (!crisp(x, y))
                    continue;
                const int gx = steep ? x + c.apart / 2 : x, gy = steep ? y : y + c.apart / 2;
                const RgbColour line = traced(at(x), std::uint32_t(y)), ground = traced(at(gx), std::uint32_t(gy));
                EXPECT_NEAR(int(line.red), int(c.ink[0]), 40) << c.what << ", at " << a;
                EXPECT_NEAR(int(line.green), int(c.ink[1]), 40) << c.what << ", at " << a;
                EXPECT_NEAR(int(line.blue), int(c.ink[2]), 40) << c.what << ", at " << a;
                EXPECT_GT(int(ground.red) + int(ground.green) + int(ground.blue), 3 * 235) << c.what << ", at " << a;
            }
            continue;
        }
        // Each line's middle in its ink, the ground between lines white.
        for (int k = 0; k < 6; ++k) {
            const RgbColour line = traced(at(line_x(k, 40)), 40), ground = traced(at(line_x(k, 40) + 4), 40);
            EXPECT_NEAR(int(line.red), int(c.ink[0]), 40) << c.what << ", line " << k;
            EXPECT_NEAR(int(line.green), int(c.ink[1]), 40) << c.what << ", line " << k;
            EXPECT_NEAR(int(line.blue), int(c.ink[2]), 40) << c.what << ", line " << k;
            EXPECT_GT(int(ground.red) + int(ground.green) + int(ground.blue), 3 * 235) << c.what << ", line " << k;
        }
    }
}

// Artwork drawn over transparency with strokes thinner than half a pixel's
// coverage is traced, not left out with the transparency: a slanted hairline
// beside an opaque square comes out as a path of its own that runs its length.
TEST(TraceImage, HairlinesUnderHalfOpacityOverTransparencyAreTraced)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1; // the line's ends
    };
    for (const Case c : {Case{"shallow", 6, 70, 84, 40}, Case{"steep", 20, 74, 50, 8}}) {
        RgbaRaster image{120, 80, FreshBytes(4 * 120 * 80, 0)};
        const double dx = c.x1 - c.x0, dy = c.y1 - c.y0, length = std::hypot(dx, dy);
        std::uint8_t strongest = 0;
        for (std::uint32_t y = 0; y < 80; ++y)
            for (std::uint32_t x = 0; x < 120; ++x) {
                const double px = x + 0.5 - c.x0, py = y + 0.5 - c.y0;
                const double along = (px * dx + py * dy) / length, across = std::abs(px * dy - py * dx) / length;
                const double cover = along < 0 || along > length ? 0.0 : std::clamp(0.8 - across, 0.0, 1.0) * 0.45;
                std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * 120 + x);
                q[3] = std::uint8_t(std::lround(255 * cover));
                strongest = std::max(strongest, q[3]);
            }
        ASSERT_LT(strongest, 128) << c.what;
        for (std::uint32_t y = 5; y < 25; ++y)
            for (std::uint32_t x = 95; x < 115; ++x) {
                std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * 120 + x);
                q[0] = 200, q[1] = 20, q[2] = 20, q[3] = 255;
            }
        const auto out = traced_over_its_matte(image, false);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        // Each path's numbers; the line's path spans most of its length.
        bool line = false;
        for (std::size_t d = out->svg.find(" d=\""); d != std::string::npos; d = out->svg.find(" d=\"", d + 1)) {
            double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
            std::size_t number = 0;
            for (const char* q = out->svg.c_str() + d + 4; *q != '"';) {
                char* end = nullptr;
                const double v = std::strtod(q, &end);
                if (end == q) {
                    ++q;
                    continue;
                }
                low[number % 2] = std::min(low[number % 2], v);
                high[number % 2] = std::max(high[number % 2], v);
                ++number;
                q = end;
            }
            line = line || (high[0] - low[0] >= 0.8 * std::abs(dx) && high[1] - low[1] >= 0.8 * std::abs(dy) &&
                            high[0] < 92);
        }
        EXPECT_TRUE(line) << c.what << ": " << out->svg;
    }
}

// A light green outline between a magenta disc and the disc's pale glow,
// over transparency: the matte chosen is green, which shows as white. Read
// as itself it passed for a dark green ink, the outline for its pale rim,
// and the outline went.
TEST(TraceImage, AnOutlineNearTheMattesHueBesideAGlowIsTraced)
{
    struct Case {
        std::uint32_t size;
        double radius, width; // the disc's, the outline's
    };
    constexpr Rgb kInk{205, 8, 124}, kLine{187, 250, 172};
    for (const Case c : {Case{100, 30.0, 2.2}, Case{120, 40.0, 3.0}, Case{120, 40.0, 1.5}}) {
        const std::string what = std::to_string(c.size) + " px, outline " + std::to_string(c.width);
        RgbaRaster image{c.size, c.size, FreshBytes(4 * std::size_t(c.size) * c.size, 0)};
        for (std::uint32_t y = 0; y < c.size; ++y)
            for (std::uint32_t x = 0; x < c.size; ++x) {
                const double d = std::hypot(x + 0.5 - c.size / 2.0, y + 0.5 - c.size / 2.0);
                const double fill = std::clamp(c.radius - d + 0.5, 0.0, 1.0);
                const double ring = d > c.radius - c.width - 0.5
                                        ? std::clamp(std::min(d - (c.radius - c.width) + 0.5, c.radius - d + 0.5), 0.0, 1.0)
                                        : 0.0;
                const double glow = d > c.radius - 0.5 ? 0.2 * std::exp(-(d - c.radius) * (d - c.radius) / 162.0) : 0.0;
                // The glow and the disc in the disc's ink, the outline over them.
                const double under = fill + glow * (1.0 - fill);
                const double alpha = ring + under * (1.0 - ring);
                std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * c.size + x);
                for (std::size_t k = 0; k < 3; ++k)
                    q[k] = alpha > 0.0 ? std::uint8_t(std::lround((kLine[k] * ring + kInk[k] * under * (1.0 - ring)) / alpha))
                                       : 0;
                q[3] = std::uint8_t(std::lround(255.0 * alpha));
            }
        const AlphaAnalysis flat = analyse_alpha(image);
        ASSERT_EQ(flat.matte_colour, (RgbColour{0, 255, 0})) << what;
        const auto out = traced_over_its_matte(image, true);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        bool outline = false;
        for (std::size_t f = out->svg.find("fill=\"#"); f != std::string::npos; f = out->svg.find("fill=\"#", f + 1)) {
            const unsigned long v = std::strtoul(out->svg.substr(f + 7, 6).c_str(), nullptr, 16);
            const int r = int(v >> 16), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
            outline = outline || std::abs(r - kLine[0]) + std::abs(g - kLine[1]) + std::abs(b - kLine[2]) <= 24;
        }
        EXPECT_TRUE(outline) << what << ": " << out->svg;
    }
}

TEST(TraceImage, CancelAndRefusal)
{
    const RgbRaster image = canvas(40, 40, {1, 2, 3});
    CancelFlag cancel{true};
    const auto cancelled = trace_image(image, TraceOptions{}, cancel);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->has_value());

    RgbRaster huge{60'000, 60'000, {}};
    CancelFlag go{false};
    const auto refused = trace_image(huge, TraceOptions{}, go);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("too large to trace"), std::string::npos);
}

// Every pixel its own random colour: a region for every few pixels.
RgbRaster noise(std::uint32_t w, std::uint32_t h, unsigned seed)
{
    RgbRaster r{w, h, tracer::FreshBytes(std::size_t(w) * h * 3, 0)};
    std::mt19937 rng(seed);
    for (std::uint8_t& byte : r.data)
        byte = std::uint8_t(rng());
    return r;
}

TEST(TraceImage, PicturesOfTooManyShapesAreRefusedWithTheOptionThatHelps)
{
    // 50 rectangles on a ground: a few dozen regions.
    RgbRaster shapes = canvas(200, 150, {250, 250, 245});
    std::mt19937 rng(5);
    for (int k = 0; k < 50; ++k)
        paint(shapes, rng() % 180, rng() % 130, 6 + rng() % 14, 6 + rng() % 14,
              Rgb{std::uint8_t(rng() % 2 ? 200 : 20), 40, std::uint8_t(rng() % 2 ? 210 : 30)});
    const RgbRaster grain = noise(90, 90, 7);
    const auto regions_of = [](const RgbRaster& image, std::optional<std::uint64_t> colours) {
        TraceOptions o;
        o.colours = colours;
        const auto out = trace_image_uncancellable(image, o);
        return out ? std::uint64_t(out->result.region_rings.size()) : 0;
    };
    const std::uint64_t shape_regions = regions_of(shapes, std::nullopt);
    const std::uint64_t grain_regions = regions_of(grain, std::nullopt);
    const std::uint64_t two_colour_regions = regions_of(grain, 2);
    ASSERT_GT(shape_regions, 10u);
    ASSERT_GT(grain_regions, 500u);
    ASSERT_LT(two_colour_regions, grain_regions / 2) << "fewer colours must lower the count, as the advice says";

    struct Case {
        const char* name;
        const RgbRaster& image;
        std::optional<std::uint64_t> colours;
        std::uint64_t limit;
        bool refused;
    };
    const Case cases[] = {
        {"noise past a lowered limit", grain, std::nullopt, grain_regions / 2, true},
        {"noise one past its count", grain, std::nullopt, grain_regions - 1, true},
        {"noise at its exact count", grain, std::nullopt, grain_regions, false},
        {"noise with two colours under the limit that refused it", grain, 2, grain_regions / 2, false},
        {"noise with two colours one past it", grain, 2, two_colour_regions - 1, true},
        {"shapes at their exact count", shapes, std::nullopt, shape_regions, false},
        {"shapes under the built-in limit", shapes, std::nullopt, kTraceShapeLimit, false},
        {"noise under the built-in limit", grain, std::nullopt, kTraceShapeLimit, false},
    };
    for (const Case& c : cases) {
        TraceOptions o;
        o.colours = c.colours;
        o.shape_limit = c.limit;
        const CancelFlag go{false};
        const auto out = trace_image(c.image, o, go);
        if (!c.refused) {
            ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message;
            ASSERT_TRUE(out->has_value()) << c.name;
            EXPECT_LE((*out)->path_count, c.limit) << c.name;
            continue;
        }
        ASSERT_FALSE(out.has_value()) << c.name;
        const std::uint64_t counted = c.colours ? two_colour_regions : grain_regions;
        EXPECT_EQ(out.error().message, too_many_shapes_message(counted)) << c.name;
    }
}

TEST(TraceImage, ALargePictureOfNoiseIsRefusedFromASampleBeforeItsWholeSegmentation)
{
    // Tall, so that the whole segmentation's passes poll many rows; one
    // thread, so that the polls are the same on every run.
    const RgbRaster grain = noise(1152, 8192, 11);
    const std::uint64_t threads = 1;
    std::uint64_t sample_polls = 0;
    const tracer::CancelProbe count_sample = [&] { return ++sample_polls, false; };
    const auto estimate = tracer::sampled_region_count(grain, 8.0f, std::nullopt, std::nullopt, threads, count_sample,
                                                       std::nullopt, 0);
    ASSERT_TRUE(estimate.has_value());
    // About a region for every 14 pixels, as the whole picture segments.
    EXPECT_GT(*estimate, grain.pixel_count() / 40);
    EXPECT_LT(*estimate, grain.pixel_count() / 4);

    TraceOptions o;
    o.shape_limit = *estimate / 4;
    const CancelFlag go{false};
    const auto refused = trace_image(grain, o, go);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, too_many_shapes_message(*estimate)) << "the estimate's count, not the full one";

    // The whole segmentation, given twice as many polls as the sample took,
    // is still at its first stages when they run out.
    std::uint64_t full_polls = 0;
    const tracer::CancelProbe budget = [&] { return ++full_polls > 2 * sample_polls; };
    const auto whole = tracer::segment_image_polling(grain, 8.0f, std::nullopt, std::nullopt, threads, budget);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->has_value()) << "the sample polled " << sample_polls << " times, the whole twice as many";
}

TEST(TraceImage, ASampledEstimateRefusesNoPictureTheFullCountTakes)
{
    // Blocks 6 px a side in eight colours, and a ground with many small
    // marks: the estimate is taken (many colour changes) and lies near the
    // true count.
    RgbRaster blocks = canvas(2048, 2048, {0, 0, 0});
    std::mt19937 rng(4);
    const Rgb inks[] = {{230, 30, 40}, {20, 90, 200}, {30, 160, 60}, {10, 10, 10},
                        {250, 250, 245}, {240, 200, 20}, {120, 40, 150}, {0, 170, 190}};
    for (std::uint32_t y = 0; y < 2048; y += 6)
        for (std::uint32_t x = 0; x < 2048; x += 6)
            paint(blocks, x, y, std::min(6u, 2048 - x), std::min(6u, 2048 - y), inks[rng() % 8]);
    RgbRaster marks = canvas(2048, 2048, {250, 250, 245});
    for (std::uint32_t y = 4; y + 12 < 2048; y += 15)
        for (std::uint32_t x = 4 + (y / 15) % 5; x + 12 < 2048; x += 17)
            paint(marks, x, y, 9, 10, inks[(x + y) % 4]);
    // The blocks are pixel art, whose every block the trace keeps: its
    // tiles are segmented so too.
    for (const auto& [picture, pixel_art] : {std::pair{&blocks, true}, std::pair{&marks, false}}) {
        const auto counted = trace_image_uncancellable(*picture, TraceOptions{});
        ASSERT_TRUE(counted.has_value()) << counted.error().message;
        const std::uint64_t regions = counted->result.region_rings.size();
        const tracer::CancelProbe never = [] { return false; };
        const auto estimate =
            tracer::sampled_region_count(*picture, 8.0f, std::nullopt, std::nullopt, tracer::trace_thread_count(),
                                         never, std::nullopt, 0, tracer::kUnboundedPhotoRegions, pixel_art);
        ASSERT_TRUE(estimate.has_value());
        EXPECT_LT(*estimate, 2 * regions) << regions << " regions";
        EXPECT_GT(*estimate, regions / 2) << regions << " regions";
        TraceOptions at_count;
        at_count.shape_limit = regions;
        at_count.preview = false;
        const auto traced = trace_image_uncancellable(*picture, at_count);
        ASSERT_TRUE(traced.has_value()) << traced.error().message;
        EXPECT_EQ(traced->result.region_rings.size(), regions);
    }
}

TEST(TraceImage, ABusyPhotographIsTracedWithinTheShapeLimitNotRefused)
{
    // Fine detail under a sky, large enough to be sampled before it is
    // segmented. A photograph's small patches give it far more regions than
    // the smallest region of artwork would; under a lowered limit it is
    // traced in fewer shades, never refused.
    const RgbRaster busy = fixture::textured_photo(2048, 2048, 300);
    const tracer::CancelProbe never = [] { return false; };
    const auto patches = tracer::segment_image_polling(busy, 8.0f, std::nullopt, std::nullopt, 4, never);
    ASSERT_TRUE(patches.has_value() && patches->has_value());
    const std::uint64_t small_patches = (*patches)->region_sizes.size();
    TraceOptions as_artwork;
    as_artwork.noise = tracer::auto_min_region_size(2048, 2048, (*patches)->edge_width);
    const auto artwork = trace_image_uncancellable(busy, as_artwork);
    ASSERT_TRUE(artwork.has_value()) << artwork.error().message;
    const std::uint64_t artwork_regions = artwork->result.region_rings.size();
    ASSERT_GT(small_patches, 8 * artwork_regions) << "the fixture must be busy at the photo's own smallest region";

    struct Case {
        const char* name;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"one under its small patches' count", small_patches - 1},
        {"a quarter of that count", small_patches / 4},
    };
    for (const Case& c : cases) {
        TraceOptions o;
        o.shape_limit = c.limit;
        o.preview = false;
        const auto out = trace_image_uncancellable(busy, o);
        ASSERT_TRUE(out.has_value()) << c.name << " (" << c.limit << "): " << out.error().message;
        const std::uint64_t regions = out->result.region_rings.size();
        EXPECT_LE(regions, c.limit) << c.name;
        EXPECT_GT(regions, artwork_regions / 2) << c.name << ": still traced in its detail";
    }

    // Within the limit, the photo keeps its small patches.
    TraceOptions roomy;
    roomy.shape_limit = 4 * small_patches;
    roomy.preview = false;
    const auto kept = trace_image_uncancellable(busy, roomy);
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    EXPECT_EQ(kept->result.region_rings.size(), small_patches);
}

TEST(TraceImage, TheShapeCountIsToldInTwoFigures)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {963'455, "about 960,000 shapes"}, {8'712'345, "about 8,700,000 shapes"}, {200'001, "about 200,000 shapes"},
        {1'250, "about 1,300 shapes"},     {995, "about 1,000 shapes"},          {87, "about 87 shapes"},
    };
    for (const auto& [count, said] : cases) {
        const std::string text = too_many_shapes_message(count);
        EXPECT_NE(text.find(std::string("This picture would trace to ") + said + ", more than Kestraline can handle"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with("try fewer colours or a smaller picture.")) << text;
    }
}

// Traces `image` on 1, 3 and 8 threads, expecting the same SVG and result
// each time; returns the first trace.
std::optional<TraceOutput> traced_alike_on_any_thread_count(const RgbRaster& image)
{
    const char* saved = std::getenv("TRACE_THREADS");
    const std::string kept = saved ? saved : "";
    std::optional<TraceOutput> one;
    for (const char* threads : {"1", "3", "8"}) {
        setenv("TRACE_THREADS", threads, 1);
        auto out = trace_image_uncancellable(image, TraceOptions{});
        EXPECT_TRUE(out.has_value()) << threads << " threads: " << out.error().message;
        if (!out)
            break;
        if (!one)
            one = std::move(*out);
        else {
            EXPECT_EQ(out->svg, one->svg) << threads << " threads";
            EXPECT_TRUE(out->result == one->result) << threads << " threads";
        }
    }
    if (saved)
        setenv("TRACE_THREADS", kept.c_str(), 1);
    else
        unsetenv("TRACE_THREADS");
    return one;
}

TEST(TraceImage, SameOutputOnAnyThreadCount)
{
    // Many rectangles of a few colours give hundreds of chains, enough for the
    // chains to be fitted in several bands.
    RgbRaster image = canvas(640, 480, {250, 250, 245});
    std::mt19937 rng(3);
    const Rgb colours[] = {{200, 30, 40}, {20, 90, 200}, {30, 160, 60}, {10, 10, 10}};
    for (int k = 0; k < 260; ++k) {
        const std::uint32_t w = 4 + rng() % 50, h = 4 + rng() % 50;
        paint(image, rng() % (640 - w), rng() % (480 - h), w, h, colours[rng() % 4]);
    }
    const std::optional<TraceOutput> one = traced_alike_on_any_thread_count(image);
    ASSERT_TRUE(one.has_value());
    EXPECT_GT(one->result.edges.size(), 300u);
}

// Hairlines a few degrees off a column or a row, cut at their steps into
// runs that are joined again as one line, run across every band of rows the
// passes over the label map are cut into: the runs are joined, and the
// picture traced, the same on any number of threads.
TEST(TraceImage, HairlinesCutAtTheirStepsTraceTheSameOnAnyThreadCount)
{
    constexpr std::uint32_t kW = 420, kH = 400;
    std::vector<OnLine> lines;
    for (int k = 0; k < 6; ++k) {
        const double upright = (1.2 + 0.5 * k) * std::numbers::pi / 180.0;
        lines.push_back({{40.0 + 60.0 * k + 0.3, 6.0}, -std::sin(upright), std::cos(upright), 386.0, 0.6 + 0.05 * k});
        const double level = (-2.5 + 0.9 * k) * std::numbers::pi / 180.0;
        lines.push_back({{8.0, 30.0 + 62.0 * k + 0.4}, std::cos(level), std::sin(level), 402.0, 0.9 - 0.05 * k});
    }
    const RgbRaster image = grey_cover_picture(kW, kH, 0x20, [&](double x, double y) {
        return std::ranges::any_of(lines, [&](const OnLine& line) { return line(x, y); });
    });
    EXPECT_TRUE(traced_alike_on_any_thread_count(image).has_value());
}

// A bold letter of text is a few pixels over the size of a small letter:
// its strokes are as thin, yet it was fitted as a broad shape, its curves
// let off its points by the broad tolerance. A notch two pixels wide and
// one deep in its foot (where two letters' feet meet) was bridged by a
// shallow curve and the whole foot drawn half a pixel light; a stem's
// half-inked column beside a bowl was drawn lighter than its cover. Each
// pixel of such a letter keeps about its ink.
TEST(TraceImage, AThinLetterOverASmallLettersSizeKeepsEachPixelsInk)
{
    struct Case {
        const char* what;
        double stroke, notch; // the stroke's width and the notch's, in pixels
    };
    for (const Case c : {Case{"a u of strokes 2.6 wide, a notch 2.2 wide in its foot", 2.6, 2.2},
                         Case{"a u of strokes 2.4 wide, a notch 1.6 wide in its foot", 2.4, 1.6},
                         Case{"a u of strokes 2.8 wide, no notch", 2.8, 0.0}}) {
        constexpr std::uint32_t kWide = 44, kHigh = 24;
        const double left = 3.3, right = 38.6, top = 3.4, bottom = 20.6, middle = (left + right) / 2.0;
        const auto covers = [&](double x, double y) {
            if (x < left || x >= right || y < top || y >= bottom)
                return false;
            if (y >= bottom - 1.0 && std::abs(x - middle) < c.notch / 2.0)
                return false;
            return y >= bottom - c.stroke || x < left + c.stroke || x >= right - c.stroke;
        };
        constexpr std::uint8_t kInk = 0x40;
        RgbRaster image = canvas(1200, 40, {255, 255, 255});
        paint(image, 100, 4, 6, 6, {kInk, kInk, kInk});
        std::vector<double> cover(std::size_t(kWide) * kHigh);
        for (std::uint32_t y = 0; y < kHigh; ++y)
            for (std::uint32_t x = 0; x < kWide; ++x) {
                cover[y * kWide + x] = samples_inside(x, y, covers) / 64.0;
                const auto v = std::uint8_t(std::lround(255.0 - (255.0 - kInk) * cover[y * kWide + x]));
                paint(image, x, y, 1, 1, {v, v, v});
            }
        TraceOptions options;
        options.noise = 1;
        const auto out = trace_image_uncancellable(image, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        std::vector<double> drawn(cover.size(), 0.0);
        for (const SceneShape& shape : out->scene.shapes) {
            if (!shape.fill || !shape.fill->is_rgb() || shape.fill->as_rgb().red == 255)
                continue;
            const double share = (255.0 - shape.fill->as_rgb().red) / (255.0 - kInk);
            // A shape's first ring is its outline, the others its holes.
            for (std::size_t r = 0; r < shape.rings.size(); ++r) {
                const auto points = flatten_path(shape.rings[r], 0.01);
                double most_left = 1e9;
                for (const Point& p : points)
                    most_left = std::min(most_left, p.x);
                if (most_left >= double(kWide))
                    continue;
                const double sign = r == 0 ? 1.0 : -1.0;
                for (std::uint32_t y = 0; y < kHigh; ++y)
                    for (std::uint32_t x = 0; x < kWide; ++x)
                        drawn[y * kWide + x] += sign * share * area_in_pixel(points, double(x), double(y));
            }
        }
        // Fitted as a broad shape the letter's pixels were off their cover
        // by 4.3-6.4 pixels' ink in all; as a letter by 2.2-3.4.
        double summed = 0.0;
        for (std::size_t k = 0; k < cover.size(); ++k)
            summed += std::abs(drawn[k] - cover[k]);
        EXPECT_LT(summed, 4.0) << c.what;
    }
}

} // namespace
} // namespace tracer
