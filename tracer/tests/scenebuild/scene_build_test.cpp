#include "tracer/scene_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "tracer/polygon.h"
#include "trace_fixture.h"
#include "rect_paths.h"

namespace {

using namespace tracer;
using fixture::trace_of;

// A white page holding a red frame; the frame's hole holds a blue square.
const std::vector<std::string> kLogo = {
    "WWWWWWWW",
    "WWWWWWWW",
    "WWRRRRWW",
    "WWRBBRWW",
    "WWRBBRWW",
    "WWRRRRWW",
    "WWWWWWWW",
    "WWWWWWWW",
};

double net_area(const std::vector<ScenePath>& rings)
{
    double sum = 0;
    for (const ScenePath& ring : rings)
        sum += signed_ring_area(flatten_path(ring, 0.05));
    return sum;
}

std::uint32_t label_at(const TraceResult& r, std::uint32_t x, std::uint32_t y) { return r.labels[y * r.width + x]; }

// The pixels whose centres a seamless shape paints: inside its fill, or
// under the seam stroke drawn in its colour beneath all fills, which reaches
// half its width from the outline either way (a centre on the stroke's very
// edge is not painted).
std::vector<std::uint8_t> painted_pixels(const SceneShape& shape, double seam_width, std::uint64_t width,
                                         std::uint64_t height)
{
    std::vector<std::uint8_t> painted = cut_area_mask(shape.rings, width, height);
    const double reach = seam_width / 2.0 - 1e-9;
    for (const ScenePath& ring : shape.rings) {
        const Polyline q = flatten_path(ring, 0.01);
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const Point& p : q) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        for (std::int64_t y = std::max<std::int64_t>(0, std::int64_t(y0 - 1)); y < std::int64_t(height) && y <= y1 + 1; ++y)
            for (std::int64_t x = std::max<std::int64_t>(0, std::int64_t(x0 - 1)); x < std::int64_t(width) && x <= x1 + 1; ++x) {
                const Point c{double(x) + 0.5, double(y) + 0.5};
                for (std::size_t i = 0; i < q.size() && !painted[std::size_t(y) * width + std::size_t(x)]; ++i) {
                    const Point a = q[i], b = q[(i + 1) % q.size()];
                    const double dx = b.x - a.x, dy = b.y - a.y, len_sq = dx * dx + dy * dy;
                    const double t = len_sq > 0 ? std::clamp(((c.x - a.x) * dx + (c.y - a.y) * dy) / len_sq, 0.0, 1.0) : 0.0;
                    if (std::hypot(a.x + t * dx - c.x, a.y + t * dy - c.y) < reach)
                        painted[std::size_t(y) * width + std::size_t(x)] = 1;
                }
            }
    }
    return painted;
}

TEST(RingPath, JoinsChainsInWalkingOrder)
{
    std::vector<BoundaryEdge> edges(2);
    edges[0].path = fixture::chain_path({{0, 0}, {1, 0}, {1, 1}}, false);
    edges[1].path = fixture::chain_path({{0, 0}, {0, 1}, {1, 1}}, false);

    EXPECT_FALSE(ring_path(edges, {}).has_value());
    const std::vector<EdgeRef> refs = {{0, true}, {1, false}};
    const auto path = ring_path(edges, refs);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->start, (Point{0, 0}));
    ASSERT_EQ(path->segments.size(), 4u);
    const Point ends[] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(path->segments[i].end(), ends[i]);
}

TEST(BuildScene, ExactShapesKeepEveryHoleLargestFirst)
{
    const TraceResult r = trace_of(kLogo, true);
    const std::uint32_t white = label_at(r, 0, 0), red = label_at(r, 2, 2), blue = label_at(r, 3, 3);
    const SceneBuild build = build_scene(r, {}, false);

    EXPECT_EQ(build.shape_regions, (std::vector<std::uint32_t>{white, red, blue}));
    ASSERT_EQ(build.scene.shapes.size(), 3u);
    EXPECT_EQ(build.scene.shapes[0].rings.size(), 2u);
    EXPECT_EQ(build.scene.shapes[1].rings.size(), 2u);
    EXPECT_EQ(build.scene.shapes[2].rings.size(), 1u);
    EXPECT_EQ(build.scene.shapes[1].fill, SceneColour::rgb(255, 0, 0));
    EXPECT_NEAR(net_area(build.scene.shapes[0].rings), -(64 - 16), 1e-9);
    EXPECT_NEAR(net_area(build.scene.shapes[1].rings), -(16 - 4), 1e-9);
    for (const SceneShape& s : build.scene.shapes) {
        EXPECT_FALSE(s.even_odd);
        EXPECT_FALSE(s.open);
        EXPECT_FALSE(s.stroke.has_value());
    }
    EXPECT_FALSE(build.scene.seam_stroke_width.has_value());
    EXPECT_EQ(build.scene.page_size, (PageSize{8, 8}));
    EXPECT_EQ(build.line_count, 0u);
    EXPECT_GT(build.curve_count, 0u);
}

TEST(BuildScene, ExactAreasSumToThePage)
{
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const TraceResult r = trace_of(fixture::random_picture(9, 7, "RGB", seed));
        const SceneBuild build = build_scene(r, {}, false);
        double total = 0;
        for (const SceneShape& s : build.scene.shapes)
            total += -net_area(s.rings);
        EXPECT_NEAR(total, 9 * 7, 1e-9);
        EXPECT_EQ(build.line_count, [&] {
            std::uint64_t n = 0;
            for (const SceneShape& s : build.scene.shapes)
                for (const ScenePath& p : s.rings)
                    n += p.segments.size();
            return n;
        }());
    }
}

// Seamless shapes, drawn in order with their seam stroke, must cover exactly
// the kept pixels: every filled hole is covered by the shapes drawn on top,
// every kept hole shows only removed pixels, and the seam stroke reaches no
// removed pixel.
TEST(BuildScene, SeamlessCoversExactlyTheKeptPixels)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const TraceResult r = trace_of(fixture::random_picture(12, 10, seed % 2 ? "RW" : "RGBW", seed));
        std::vector<std::uint8_t> mask(r.region_rings.size(), 0);
        if (seed > 3) // the first few remove nothing
            for (std::size_t i = seed % 3; i < mask.size(); i += 3)
                mask[i] = 1;
        const SceneBuild build = build_scene(r, mask, true);
        EXPECT_EQ(build.scene.seam_stroke_width, 1.0);

        std::vector<std::uint8_t> covered(r.labels.size(), 0);
        for (const SceneShape& s : build.scene.shapes) {
            const auto painted = painted_pixels(s, *build.scene.seam_stroke_width, r.width, r.height);
            for (std::size_t i = 0; i < covered.size(); ++i)
                covered[i] |= painted[i];
        }
        for (std::size_t i = 0; i < covered.size(); ++i) {
            const bool kept = mask[r.labels[i]] == 0;
            EXPECT_EQ(covered[i] != 0, kept) << "pixel " << i;
        }
    }
}

TEST(BuildScene, SeamlessKeepsOnlyHolesThatShowRemovedRegions)
{
    // A red bar with two holes: the left one holds white, the right one blue.
    const TraceResult r = trace_of({
        "WWWWWWWWWW",
        "WRRRRRRRRW",
        "WRWWRRBBRW",
        "WRWWRRBBRW",
        "WRRRRRRRRW",
        "WWWWWWWWWW",
    });
    const std::uint32_t page = label_at(r, 0, 0), red = label_at(r, 1, 1), inner = label_at(r, 2, 2),
                        blue = label_at(r, 6, 2);

    const SceneBuild nothing_removed = build_scene(r, {}, true);
    for (const SceneShape& s : nothing_removed.scene.shapes)
        EXPECT_EQ(s.rings.size(), 1u);

    std::vector<std::uint8_t> mask(r.region_rings.size(), 0);
    mask[page] = 1;
    mask[inner] = 1;
    const SceneBuild build = build_scene(r, mask, true);
    EXPECT_EQ(build.shape_regions, (std::vector<std::uint32_t>{red, blue}));
    ASSERT_EQ(build.scene.shapes[0].rings.size(), 2u);
    // The fill keeps half the seam stroke's width off the removed regions:
    // the bar's outline 7 x 3, its white hole 3 x 3.
    EXPECT_NEAR(net_area(build.scene.shapes[0].rings), -(21 - 9), 1e-9) << "the white hole stays open";
    EXPECT_NEAR(net_area(build_scene(r, mask, false).scene.shapes[0].rings), -(32 - 8), 1e-9) << "exact shapes keep both holes";
}

// Whether `c` lies inside a seamless shape's fill (nonzero winding), and
// whether it lies under its seam stroke.
struct Reach {
    bool fill = false, stroke = false;
};
Reach reach_of(const SceneShape& shape, double seam_width, Point c)
{
    Reach reach;
    int winding = 0;
    for (const ScenePath& ring : shape.rings) {
        const Polyline q = flatten_path(ring, 0.01);
        for (std::size_t i = 0; i < q.size(); ++i) {
            const Point a = q[i], b = q[(i + 1) % q.size()];
            const double dx = b.x - a.x, dy = b.y - a.y, len_sq = dx * dx + dy * dy;
            const double t = len_sq > 0 ? std::clamp(((c.x - a.x) * dx + (c.y - a.y) * dy) / len_sq, 0.0, 1.0) : 0.0;
            if (std::hypot(a.x + t * dx - c.x, a.y + t * dy - c.y) < seam_width / 2.0 - 1e-9)
                reach.stroke = true;
            const double side = dx * (c.y - a.y) - dy * (c.x - a.x);
            if (a.y <= c.y && b.y > c.y && side > 0)
                ++winding;
            else if (a.y > c.y && b.y <= c.y && side < 0)
                --winding;
        }
    }
    reach.fill = winding != 0;
    return reach;
}

// Whether a point is painted by a seamless shape: inside its fill or nearer
// than half the seam width to one of its rings.
bool paints(const SceneShape& shape, double seam_width, Point c)
{
    const Reach reach = reach_of(shape, seam_width, c);
    return reach.fill || reach.stroke;
}

// The removal mask of a picture drawn by letters: its white ('W') removed.
std::vector<std::uint8_t> ground_removed(const TraceResult& r, const std::vector<std::string>& rows)
{
    std::vector<std::uint8_t> mask(r.region_rings.size(), 0);
    for (std::size_t i = 0; i < r.labels.size(); ++i)
        if (rows[i / r.width][i % r.width] == 'W')
            mask[r.labels[i]] = 1;
    return mask;
}

// Whether the pixel at (x, y) is inside the picture and removed.
bool is_removed(const TraceResult& r, const std::vector<std::uint8_t>& mask, std::int64_t x, std::int64_t y)
{
    return x >= 0 && y >= 0 && x < std::int64_t(r.width) && y < std::int64_t(r.height) &&
           mask[r.labels[std::size_t(y) * r.width + std::size_t(x)]] != 0;
}

// Where inks meet beside the removed ground, at a corner or along a straight
// edge, or an ink meets the page's edge there, the seam stroke stays out of
// every removed pixel, down to an eighth of a pixel, while the kept pixels
// stay covered away from the removed ones (no gap between two inks). Chains
// here run along the pixel grid, as pixel art is fitted.
TEST(BuildScene, SeamlessInksBesideTheRemovedGroundLeaveItClear)
{
    const struct {
        const char* name;
        std::vector<std::string> rows;
        std::string diagonal = "";
    } cases[] = {
        {"two inks side by side", {"WWWWWW", "WRRGGW", "WRRGGW", "WWWWWW"}},
        {"an ink's corner between two others, the ground across it",
         {"WWWWWW", "WGGWWW", "WGGWWW", "WRRBBW", "WRRBBW", "WWWWWW"}},
        {"an ink's straight edge, half beside the ground", {"WWWWWW", "WWWGGW", "WRRRRW", "WRRRRW", "WWWWWW"}},
        {"inks at the page's edge", {"RRGGWW", "RRGGWW", "WWWWWW"}},
        {"a frame touching itself across a corner, the ground outside and an ink inside",
         {"WWWWWWW", "WRRRRWW", "WRBBRWW", "WRBBRWW", "WRBBBRW", "WRRRRRW", "WWWWWWW"}},
        {"one ink's blocks touching at a corner, the ground on both sides",
         {"WWWWWW", "WRRWWW", "WRRWWW", "WWWRRW", "WWWRRW", "WWWWWW"}, "R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const TraceResult r = trace_of(c.rows, false, c.diagonal);
            const std::vector<std::uint8_t> mask = ground_removed(r, c.rows);
            const SceneBuild build = build_scene(r, mask, true);
            const double width = *build.scene.seam_stroke_width;
            const auto removed = [&](std::int64_t x, std::int64_t y) { return is_removed(r, mask, x, y); };
            constexpr int kSteps = 8;
            for (std::int64_t y = 0; y < std::int64_t(r.height); ++y)
                for (std::int64_t x = 0; x < std::int64_t(r.width); ++x)
                    for (int sy = 0; sy < kSteps; ++sy)
                        for (int sx = 0; sx < kSteps; ++sx) {
                            const double fx = (sx + 0.5) / kSteps, fy = (sy + 0.5) / kSteps;
                            const Point at{double(x) + fx, double(y) + fy};
                            const bool painted = std::any_of(build.scene.shapes.begin(), build.scene.shapes.end(),
                                                             [&](const SceneShape& s) { return paints(s, width, at); });
                            if (removed(x, y)) {
                                EXPECT_FALSE(painted) << "removed pixel " << x << "," << y << " at " << fx << "," << fy;
                                continue;
                            }
                            // Away from the removed pixels by a quarter pixel, where a corner's round
                            // join does not reach.
                            bool near_removed = false;
                            for (int ny = -1; ny <= 1; ++ny)
                                for (int nx = -1; nx <= 1; ++nx) {
                                    const double gx = nx < 0 ? fx : nx > 0 ? 1 - fx : 0.0;
                                    const double gy = ny < 0 ? fy : ny > 0 ? 1 - fy : 0.0;
                                    if ((nx || ny) && removed(x + nx, y + ny) && std::hypot(gx, gy) < 0.25)
                                        near_removed = true;
                                }
                            if (!near_removed) {
                                EXPECT_TRUE(painted) << "kept pixel " << x << "," << y << " at " << fx << "," << fy;
                            }
                        }
        }
    }
}


// Drawn as a renderer draws a seamless scene (every seam stroke in shape
// order, then every fill over them), each pixel beside the removed ground
// shows its own ink, whichever of the inks meeting there is drawn first: only
// the very corner beside a removed pixel, which a round join cannot reach,
// may show another. Blocks of 3 and 4 pixels, as pixel art is traced (a side
// of 2 has no room for a step at both ends, and keeps the half step).
TEST(BuildScene, SeamlessInksBesideTheRemovedGroundShowTheirOwnColours)
{
    const struct {
        const char* name;
        std::vector<std::string> blocks;
    } cases[] = {
        {"three inks round the ground's corner, the one across it drawn first",
         {"WWWWW", "WWGWW", "WRBBW", "WWBBW", "WWWWW"}},
        {"three inks round the ground's corner, the one across it drawn last",
         {"WWWWWW", "WWGGGW", "WRBWWW", "WRWWWW", "WWWWWW"}},
        {"an ink's straight edge half beside the ground, the other ink drawn first",
         {"WWWWW", "WWGGW", "WRRWW", "WWWWW"}},
        {"an ink's straight edge half beside the ground, the other ink drawn last",
         {"WWWWWW", "WWGWWW", "WRRRRW", "WWWWWW"}},
        {"two inks side by side below the ground", {"WWWWW", "WRGGW", "WRGGW", "WWWWW"}},
        {"an outline round two inks", {"WWWWWWW", "WKKKKKW", "WKRRGKW", "WKRBGKW", "WWKKKWW", "WWWWWWW"}},
    };
    for (const auto& c : cases)
        for (std::size_t k : {3, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(k));
            std::vector<std::string> rows;
            for (const std::string& b : c.blocks) {
                std::string row;
                for (char ch : b)
                    row += std::string(k, ch);
                rows.insert(rows.end(), k, row);
            }
            const TraceResult r = trace_of(rows);
            const std::vector<std::uint8_t> mask = ground_removed(r, rows);
            const SceneBuild build = build_scene(r, mask, true);
            const double width = *build.scene.seam_stroke_width;
            const auto removed = [&](std::int64_t x, std::int64_t y) { return is_removed(r, mask, x, y); };
            constexpr int kSteps = 8;
            int wrong = 0;
            std::string first;
            for (std::int64_t y = 0; y < std::int64_t(r.height); ++y)
                for (std::int64_t x = 0; x < std::int64_t(r.width); ++x) {
                    if (removed(x, y))
                        continue;
                    for (int sy = 0; sy < kSteps; ++sy)
                        for (int sx = 0; sx < kSteps; ++sx) {
                            const double fx = (sx + 0.5) / kSteps, fy = (sy + 0.5) / kSteps;
                            const Point at{double(x) + fx, double(y) + fy};
                            // A pixel corner where a removed pixel meets, a quarter pixel round it.
                            bool corner = false;
                            for (int cy = 0; cy <= 1; ++cy)
                                for (int cx = 0; cx <= 1; ++cx)
                                    if (std::hypot(fx - cx, fy - cy) < 0.25 &&
                                        (removed(x + cx - 1, y + cy - 1) || removed(x + cx, y + cy - 1) ||
                                         removed(x + cx - 1, y + cy) || removed(x + cx, y + cy)))
                                        corner = true;
                            if (corner)
                                continue;
                            std::int64_t by_fill = -1, by_stroke = -1;
                            for (std::size_t i = 0; i < build.scene.shapes.size(); ++i) {
                                const Reach reach = reach_of(build.scene.shapes[i], width, at);
                                if (reach.fill)
                                    by_fill = std::int64_t(build.shape_regions[i]);
                                if (reach.stroke)
                                    by_stroke = std::int64_t(build.shape_regions[i]);
                            }
                            const std::int64_t shown = by_fill >= 0 ? by_fill : by_stroke;
                            const std::int64_t own = r.labels[std::size_t(y) * r.width + std::size_t(x)];
                            if (shown != own && wrong++ == 0)
                                first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " at " +
                                        std::to_string(fx) + "," + std::to_string(fy) + " shows region " +
                                        std::to_string(shown) + ", not its own " + std::to_string(own);
                        }
                }
            EXPECT_EQ(wrong, 0) << "first: " << first;
        }
}

// The trace moved off the pixel grid, as sub-pixel sides lie: every chain
// point and control point goes through `warp`, which keeps shared chains
// shared.
TraceResult warped(TraceResult r, Point (*warp)(Point))
{
    for (BoundaryEdge& edge : r.edges) {
        edge.path.start = warp(edge.path.start);
        for (PathSegment& s : edge.path.segments)
            s = s.is_line() ? PathSegment::line(warp(s.end()))
                            : PathSegment::cubic(warp(s.as_cubic().control1), warp(s.as_cubic().control2),
                                                 warp(s.end()));
    }
    return r;
}

// Nonzero winding over the shape's flattened rings.
bool fills(const SceneShape& shape, Point p)
{
    int winding = 0;
    for (const ScenePath& ring : shape.rings) {
        const Polyline q = flatten_path(ring, 0.01);
        for (std::size_t i = 0; i < q.size(); ++i) {
            const Point a = q[i], b = q[(i + 1) % q.size()];
            if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y))
                winding += a.y > p.y ? 1 : -1;
        }
    }
    return winding != 0;
}

// The last shape in drawing order whose fill holds `p`, if any.
std::optional<std::size_t> top_shape(const Scene& scene, Point p)
{
    for (std::size_t i = scene.shapes.size(); i-- > 0;)
        if (fills(scene.shapes[i], p))
            return i;
    return std::nullopt;
}

// Side by side shapes whose shared side runs through a pixel: drawn as a
// renderer draws them (each fill in order over what lies below, by its cover
// of the pixel), that pixel mixes the two colours by their shares of it; the
// shape drawn second must not paint its edge over the ground where the first
// one's edge left it half bare. What shows stays as traced: at every point
// the last fill is the traced region's own.
TEST(BuildScene, SeamlessNeighboursMeetInAPixelWithoutASeam)
{
    const struct {
        const char* name;
        std::vector<std::string> rows;
        Point (*warp)(Point);
    } cases[] = {
        {"two boxes",
         {"WWWWWWWWWW", "WRRRRGGGGW", "WRRRRGGGGW", "WRRRRGGGGW", "WWWWWWWWWW"},
         [](Point p) { return Point{p.x == 5.0 ? 5.4 : p.x, p.y}; }},
        {"three stripes",
         {"WWWWWWWW", "WRRRRRRW", "WRRRRRRW", "WBBBBBBW", "WBBBBBBW", "WGGGGGGW", "WGGGGGGW", "WWWWWWWW"},
         [](Point p) { return Point{p.x, p.y == 3.0 ? 3.7 : p.y == 5.0 ? 4.6 : p.y}; }},
        {"a grid's rules running to the page's edge, its cells drawn over them",
         {"WWWWKWWWW", "WWWWKWWWW", "WWWWKWWWW", "WWWWKWWWW", "KKKKKKKKK", "WWWWKWWWW", "WWWWKWWWW",
          "WWWWKWWWW", "WWWWKWWWW"},
         [](Point p) { return Point{p.x == 4.0 ? 4.3 : p.x == 5.0 ? 5.6 : p.x, p.y == 4.0 ? 4.5 : p.y}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceResult r = warped(trace_of(c.rows), c.warp);
        const SceneBuild build = *build_scene(r, {}, true, [] { return false; }, true, true);
        const SceneBuild traced = build_scene(r, {}, false);
        constexpr int kSteps = 16;
        double worst = 0.0;
        std::string where;
        for (std::uint32_t y = 0; y < r.height; ++y)
            for (std::uint32_t x = 0; x < r.width; ++x) {
                double drawn[3] = {255, 255, 255};
                for (const SceneShape& shape : build.scene.shapes) {
                    int in = 0;
                    for (int sy = 0; sy < kSteps; ++sy)
                        for (int sx = 0; sx < kSteps; ++sx)
                            in += fills(shape, {x + (sx + 0.5) / kSteps, y + (sy + 0.5) / kSteps});
                    const double cover = double(in) / (kSteps * kSteps);
                    const RgbColour f{shape.fill->as_rgb().red, shape.fill->as_rgb().green, shape.fill->as_rgb().blue};
                    const double channel[3] = {double(f.red), double(f.green), double(f.blue)};
                    for (int k = 0; k < 3; ++k)
                        drawn[k] = cover * channel[k] + (1.0 - cover) * drawn[k];
                }
                double want[3] = {0, 0, 0};
                for (int sy = 0; sy < kSteps; ++sy)
                    for (int sx = 0; sx < kSteps; ++sx) {
                        const Point at{x + (sx + 0.5) / kSteps, y + (sy + 0.5) / kSteps};
                        const std::optional<std::size_t> shown = top_shape(build.scene, at);
                        const std::optional<std::size_t> own = top_shape(traced.scene, at);
                        ASSERT_TRUE(shown && own);
                        ASSERT_EQ(build.shape_regions[*shown], traced.shape_regions[*own])
                            << "at " << at.x << "," << at.y;
                        const RgbColour& colour = r.region_colours[traced.shape_regions[*own]];
                        want[0] += colour.red, want[1] += colour.green, want[2] += colour.blue;
                    }
                for (int k = 0; k < 3; ++k) {
                    const double off = std::abs(want[k] / (kSteps * kSteps) - drawn[k]);
                    if (off > worst) {
                        worst = off;
                        where = std::to_string(x) + "," + std::to_string(y);
                    }
                }
            }
        EXPECT_LT(worst, 4.0) << "pixel " << where;
    }
}

// Among shapes of every size meeting in every way, with sides off the grid,
// whatever a seamless shape runs under stays hidden: at every point the last
// fill is the traced region's own.
TEST(BuildScene, SeamlessRunsUnderLaterShapesStayHidden)
{
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        const TraceResult r = warped(trace_of(fixture::random_picture(12, 10, seed % 2 ? "RGW" : "RGBW", seed), seed % 3 == 0),
                                     [](Point p) { return Point{p.x + 0.3 * std::sin(2.1 * p.x), p.y + 0.3 * std::sin(1.7 * p.y + 1.0)}; });
        const SceneBuild build = *build_scene(r, {}, true, [] { return false; }, true, true);
        const SceneBuild traced = build_scene(r, {}, false);
        constexpr int kSteps = 8;
        int wrong = 0;
        std::string first;
        for (std::uint32_t y = 0; y < r.height; ++y)
            for (std::uint32_t x = 0; x < r.width; ++x)
                for (int sy = 0; sy < kSteps; ++sy)
                    for (int sx = 0; sx < kSteps; ++sx) {
                        const Point at{x + (sx + 0.5) / kSteps, y + (sy + 0.5) / kSteps};
                        const std::optional<std::size_t> shown = top_shape(build.scene, at);
                        const std::optional<std::size_t> own = top_shape(traced.scene, at);
                        if (!own)
                            continue; // on the page's edge after the warp
                        if ((!shown || build.shape_regions[*shown] != traced.shape_regions[*own]) && wrong++ == 0)
                            first = std::to_string(at.x) + "," + std::to_string(at.y);
                    }
        EXPECT_EQ(wrong, 0) << "first at " << first;
    }
}

// Round a corner where every other shape is drawn later, the run under them
// goes straight across, without a step back to the corner point, which
// would only add points to the written scene; where the page's edge or an
// earlier shape meets there, it steps back.
TEST(BuildScene, SeamlessRunsCutAcrossCornersOnlyAmongLaterShapes)
{
    const struct {
        const char* name;
        std::vector<std::string> rows;
        bool back_to_corner;
    } cases[] = {
        {"two later shapes round the corner", {"RRRRGG", "RRRRGG", "RRRRGG", "RRRRGG", "BBBBBB"}, false},
        {"an earlier shape across the corner",
         {"RRRRGG", "RRRRGG", "RRRRGG", "RRRRGG", "BBBBWW", "WWWWWW", "WWWWWW", "WWWWWW"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceResult r = trace_of(c.rows);
        const SceneBuild build = *build_scene(r, {}, true, [] { return false; }, true, true);
        const std::uint32_t red = label_at(r, 0, 0);
        bool through_corner = false;
        for (std::size_t i = 0; i < build.scene.shapes.size(); ++i) {
            if (build.shape_regions[i] != red)
                continue;
            const ScenePath& ring = build.scene.shapes[i].rings.at(0);
            through_corner = ring.start.x == 4.0 && ring.start.y == 4.0;
            for (const PathSegment& s : ring.segments)
                through_corner = through_corner || (s.end().x == 4.0 && s.end().y == 4.0);
        }
        EXPECT_EQ(through_corner, c.back_to_corner);
    }
}

// Between near colours, as a photo's neighbours are, the seam hardly shows
// and a run under the neighbour would only lengthen the written scene: the
// shapes keep their traced sides there, and run under the far colour.
TEST(BuildScene, SeamlessRunsOnlyBetweenColoursFarApart)
{
    TraceResult r = trace_of({"RRRRGGGBBB", "RRRRGGGBBB", "RRRRGGGBBB"});
    const std::uint32_t red = label_at(r, 0, 0), green = label_at(r, 4, 0), blue = label_at(r, 7, 0);
    r.region_colours[red] = {200, 40, 40};
    r.region_colours[green] = {210, 50, 45}; // 25 apart from the red
    r.region_colours[blue] = {20, 40, 200};
    const SceneBuild plain = build_scene(r, {}, true);
    const SceneBuild build = *build_scene(r, {}, true, [] { return false; }, true, true);
    ASSERT_EQ(build.shape_regions, plain.shape_regions);
    const auto rightmost = [](const SceneShape& shape) {
        double x = -INFINITY;
        for (const Point& p : flatten_path(shape.rings.at(0), 0.05))
            x = std::max(x, p.x);
        return x;
    };
    for (std::size_t i = 0; i < build.shape_regions.size(); ++i) {
        if (build.shape_regions[i] == red) {
            EXPECT_EQ(rightmost(build.scene.shapes[i]), 4.0) << "the red runs under the near green";
        }
        if (build.shape_regions[i] == green) {
            EXPECT_GT(rightmost(build.scene.shapes[i]), 7.0) << "the green does not run under the blue";
        }
    }
}

// A seamless shape's rings flattened once, for sampling many points.
struct FlatShape {
    std::vector<Polyline> rings;
    RgbColour colour;
};

FlatShape flat_shape(const SceneShape& shape)
{
    FlatShape flat;
    for (const ScenePath& ring : shape.rings)
        flat.rings.push_back(flatten_path(ring, 0.01));
    flat.colour = {shape.fill->as_rgb().red, shape.fill->as_rgb().green, shape.fill->as_rgb().blue};
    return flat;
}

// Whether `p` lies inside the fill (nonzero winding) and under the seam stroke.
Reach reach_of(const FlatShape& shape, double seam_width, Point p)
{
    Reach reach;
    int winding = 0;
    for (const Polyline& q : shape.rings)
        for (std::size_t i = 0; i < q.size(); ++i) {
            const Point a = q[i], b = q[(i + 1) % q.size()];
            const double dx = b.x - a.x, dy = b.y - a.y, len_sq = dx * dx + dy * dy;
            const double t = len_sq > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len_sq, 0.0, 1.0) : 0.0;
            if (std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y) < seam_width / 2.0)
                reach.stroke = true;
            if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + dx * (p.y - a.y) / dy)
                winding += a.y > p.y ? 1 : -1;
        }
    reach.fill = winding != 0;
    return reach;
}

// A seamless scene drawn on white as a renderer draws it: every seam stroke
// in shape order, then every fill over them, each mixed into the pixel by the
// share of it it covers, which lets what lies below through the rest.
std::vector<std::array<double, 3>> drawn_on_white(const SceneBuild& build, std::uint32_t width, std::uint32_t height)
{
    constexpr int kSteps = 12;
    std::vector<FlatShape> shapes;
    for (const SceneShape& shape : build.scene.shapes)
        shapes.push_back(flat_shape(shape));
    const double seam = *build.scene.seam_stroke_width;
    std::vector<std::array<double, 3>> drawn(std::size_t(width) * height, {255.0, 255.0, 255.0});
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::array<double, 3>& pixel = drawn[std::size_t(y) * width + x];
            for (const bool fills : {false, true})
                for (const FlatShape& shape : shapes) {
                    int in = 0;
                    for (int sy = 0; sy < kSteps; ++sy)
                        for (int sx = 0; sx < kSteps; ++sx) {
                            const Reach reach = reach_of(shape, seam, {x + (sx + 0.5) / kSteps, y + (sy + 0.5) / kSteps});
                            in += fills ? reach.fill : reach.stroke;
                        }
                    const double cover = double(in) / (kSteps * kSteps);
                    const double channel[3] = {double(shape.colour.red), double(shape.colour.green),
                                               double(shape.colour.blue)};
                    for (int k = 0; k < 3; ++k)
                        pixel[std::size_t(k)] = cover * channel[k] + (1.0 - cover) * pixel[std::size_t(k)];
                }
        }
    return drawn;
}

// The two ways a trace leaves its ground out: a removal mask from the caller
// (background removal, a click), or the result's own removed regions (the
// matte standing for an image's transparent area).
enum class LeftOut { ByMask, AsMatte };

// The scene of `r` with its 'W' pixels' regions left out, the runs under
// later shapes asked for or not.
SceneBuild without_ground(TraceResult r, const std::vector<std::string>& rows, LeftOut how, bool runs)
{
    std::vector<std::uint8_t> mask = ground_removed(r, rows);
    if (how == LeftOut::AsMatte) {
        r.removed_regions = mask;
        mask.assign(mask.size(), 0);
    }
    return *build_scene(r, mask, true, [] { return false; }, true, runs);
}

// Side by side shapes on a removed ground, their shared side through a
// pixel: away from the ground that pixel shows the two colours by their
// shares of it, as with nothing removed, rather than the ground through the
// seam the later fill's edge left over the earlier one's.
TEST(BuildScene, SeamlessNeighboursOnARemovedGroundMeetWithoutASeam)
{
    const struct {
        const char* name;
        std::vector<std::string> rows;
        Point (*warp)(Point);
    } cases[] = {
        {"two boxes",
         {"WWWWWWWWWWWW", "WRRRRRGGGGGW", "WRRRRRGGGGGW", "WRRRRRGGGGGW", "WRRRRRGGGGGW", "WRRRRRGGGGGW",
          "WRRRRRGGGGGW", "WWWWWWWWWWWW"},
         [](Point p) { return Point{p.x == 6.0 ? 6.4 : p.x, p.y}; }},
        {"three stripes",
         {"WWWWWWWWWW", "WRRRRRRRRW", "WRRRRRRRRW", "WRRRRRRRRW", "WBBBBBBBBW", "WBBBBBBBBW", "WBBBBBBBBW",
          "WGGGGGGGGW", "WGGGGGGGGW", "WGGGGGGGGW", "WWWWWWWWWW"},
         [](Point p) { return Point{p.x, p.y == 4.0 ? 4.7 : p.y == 7.0 ? 6.6 : p.y}; }},
        {"a bar across a box from ground to ground",
         {"WWWWWWWWWWWW", "WRRRRKKKRRRW", "WRRRRKKKRRRW", "WRRRRKKKRRRW", "WRRRRKKKRRRW", "WRRRRKKKRRRW",
          "WRRRRKKKRRRW", "WWWWWWWWWWWW"},
         [](Point p) { return Point{p.x == 5.0 ? 5.3 : p.x == 8.0 ? 7.6 : p.x, p.y}; }},
    };
    for (const auto& c : cases)
        for (const LeftOut how : {LeftOut::ByMask, LeftOut::AsMatte}) {
            SCOPED_TRACE(std::string(c.name) + (how == LeftOut::ByMask ? ", by the mask" : ", as the matte"));
            const TraceResult r = warped(trace_of(c.rows), c.warp);
            const SceneBuild traced = build_scene(r, ground_removed(r, c.rows), false);
            const std::vector<std::array<double, 3>> drawn =
                drawn_on_white(without_ground(r, c.rows, how, true), r.width, r.height);
            constexpr int kSteps = 12;
            double worst = 0.0;
            std::string where;
            for (std::int64_t y = 0; y < std::int64_t(r.height); ++y)
                for (std::int64_t x = 0; x < std::int64_t(r.width); ++x) {
                    // Two pixels from the ground, where the sides beside it end.
                    bool near_ground = false;
                    for (std::int64_t ny = y - 2; ny <= y + 2; ++ny)
                        for (std::int64_t nx = x - 2; nx <= x + 2; ++nx)
                            near_ground = near_ground || c.rows[std::size_t(std::clamp<std::int64_t>(ny, 0, r.height - 1))]
                                                               [std::size_t(std::clamp<std::int64_t>(nx, 0, r.width - 1))] == 'W';
                    if (near_ground)
                        continue;
                    double want[3] = {0, 0, 0};
                    for (int sy = 0; sy < kSteps; ++sy)
                        for (int sx = 0; sx < kSteps; ++sx) {
                            const std::optional<std::size_t> own =
                                top_shape(traced.scene, {x + (sx + 0.5) / kSteps, y + (sy + 0.5) / kSteps});
                            ASSERT_TRUE(own);
                            const RgbColour& colour = r.region_colours[traced.shape_regions[*own]];
                            want[0] += colour.red, want[1] += colour.green, want[2] += colour.blue;
                        }
                    for (int k = 0; k < 3; ++k) {
                        const double off = std::abs(want[k] / (kSteps * kSteps) -
                                                    drawn[std::size_t(y) * r.width + std::size_t(x)][std::size_t(k)]);
                        if (off > worst) {
                            worst = off;
                            where = std::to_string(x) + "," + std::to_string(y);
                        }
                    }
                }
            EXPECT_LT(worst, 4.0) << "pixel " << where;
        }
}

// Among shapes of every size meeting in every way on a removed ground, with
// sides on the pixel grid and off it, the runs under later shapes paint no
// point of a removed pixel that the scene without them leaves bare (by fill
// or seam stroke), and stay hidden: wherever the scene without them shows a
// kept region's fill, the last fill is that region's own.
TEST(BuildScene, SeamlessRunsBesideTheRemovedGroundStayOffItAndHidden)
{
    struct Picture {
        std::string name;
        std::vector<std::string> rows;
        bool cubics = false;
        LeftOut how = LeftOut::ByMask;
    };
    std::vector<Picture> pictures = {
        // A broad later shape round an earlier box's corner, a pixel thin
        // where the ground cuts in across the corner: the run's corner, moved
        // along the bisector, would reach the ground there.
        {"a corner wrapped by a shape thin across it",
         {"WWWWWWWWWWWW", "WWWWBBBBBBBW", "WWWWBBBBBBBW", "WWWBBBBBBBBW", "WBBBRRRRRRRW", "WBBBRRRRRRRW",
          "WBBBRRRRRRRW", "WBBBRRRRRRRW", "WBBBRRRRRRRW", "WBBBRRRRRRRW", "WWWWWWWWWWWW"}},
    };
    for (std::uint32_t seed = 1; seed <= 16; ++seed)
        pictures.push_back({"seed " + std::to_string(seed),
                            fixture::random_picture(12, 10, seed % 2 ? "RGWW" : "RGBW", seed), seed % 3 == 0,
                            seed % 4 < 2 ? LeftOut::ByMask : LeftOut::AsMatte});
    for (const Picture& picture : pictures)
        for (const bool off_grid : {false, true}) {
            SCOPED_TRACE(picture.name + (off_grid ? ", off the grid" : ", on the grid"));
            const std::vector<std::string>& rows = picture.rows;
            TraceResult r = trace_of(rows, picture.cubics);
            if (off_grid)
                r = warped(std::move(r), [](Point p) {
                    return Point{p.x + 0.3 * std::sin(2.1 * p.x), p.y + 0.3 * std::sin(1.7 * p.y + 1.0)};
                });
            const LeftOut how = picture.how;
            const SceneBuild build = without_ground(r, rows, how, true);
            const SceneBuild plain = without_ground(r, rows, how, false);
            const double seam = *build.scene.seam_stroke_width;
            std::vector<FlatShape> shapes, plain_shapes;
            for (const SceneShape& shape : build.scene.shapes)
                shapes.push_back(flat_shape(shape));
            for (const SceneShape& shape : plain.scene.shapes)
                plain_shapes.push_back(flat_shape(shape));
            const auto painted = [&](const std::vector<FlatShape>& all, Point p) {
                return std::any_of(all.begin(), all.end(), [&](const FlatShape& s) {
                    const Reach reach = reach_of(s, seam, p);
                    return reach.fill || reach.stroke;
                });
            };
            const auto last_fill = [&](const std::vector<FlatShape>& all, const SceneBuild& b, Point p) {
                for (std::size_t i = all.size(); i-- > 0;)
                    if (reach_of(all[i], seam, p).fill)
                        return std::int64_t(b.shape_regions[i]);
                return std::int64_t(-1);
            };
            constexpr int kSteps = 8;
            int painted_ground = 0, shown_wrong = 0;
            std::string first_ground, first_wrong;
            for (std::uint32_t y = 0; y < r.height; ++y)
                for (std::uint32_t x = 0; x < r.width; ++x)
                    for (int sy = 0; sy < kSteps; ++sy)
                        for (int sx = 0; sx < kSteps; ++sx) {
                            const Point at{x + (sx + 0.5) / kSteps, y + (sy + 0.5) / kSteps};
                            const std::string here = std::to_string(at.x) + "," + std::to_string(at.y);
                            if (rows[y][x] == 'W') {
                                if (painted(shapes, at) && !painted(plain_shapes, at) && painted_ground++ == 0)
                                    first_ground = here;
                                continue;
                            }
                            const std::int64_t before = last_fill(plain_shapes, plain, at);
                            if (before >= 0 && last_fill(shapes, build, at) != before && shown_wrong++ == 0)
                                first_wrong = here;
                        }
            EXPECT_EQ(painted_ground, 0) << "first at " << first_ground;
            EXPECT_EQ(shown_wrong, 0) << "first at " << first_wrong;
        }
}

TEST(BuildScene, RemovalMaskAndOrder)
{
    // Four regions of equal size, one per quarter, in label order 0..3.
    const TraceResult r = trace_of({"RRGG", "RRGG", "BBKK", "BBKK"});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> mask;
        std::vector<std::uint32_t> regions;
    } cases[] = {
        {"empty mask keeps all, equal areas in region order", {}, {0, 1, 2, 3}},
        {"marked regions are left out", {0, 1, 0, 1}, {0, 2}},
        {"regions beyond a short mask are kept", {1}, {1, 2, 3}},
        {"any non-zero byte removes", {0, 0, 7}, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool seamless : {false, true})
            EXPECT_EQ(build_scene(r, c.mask, seamless).shape_regions, c.regions);
    }
}

// A trace with thousands of regions, built in blocks side by side: every kept
// region once, largest outer ring first and equal ones in region order, and the
// seamless shapes still covering exactly the kept pixels.
TEST(BuildScene, LargeTracesKeepTheSingleBuildsOrderAndCoverage)
{
    const TraceResult r = trace_of(fixture::random_picture(96, 80, "RGBW", 7));
    ASSERT_GT(r.region_rings.size(), 1500u);
    std::vector<std::uint8_t> mask(r.region_rings.size(), 0);
    for (std::size_t i = 1; i < mask.size(); i += 3)
        mask[i] = 1;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t j = 0; j < r.region_rings.size(); ++j)
        if (!mask[j] && r.region_rings[j].outer)
            expected.push_back(j);
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::abs(r.region_rings[a].outer->area) > std::abs(r.region_rings[b].outer->area);
    });

    for (bool seamless : {false, true}) {
        SCOPED_TRACE(seamless ? "seamless" : "exact");
        const SceneBuild build = build_scene(r, mask, seamless);
        ASSERT_EQ(build.shape_regions, expected);
        std::vector<std::uint8_t> covered(r.labels.size(), 0);
        for (std::size_t k = 0; k < build.scene.shapes.size(); ++k) {
            const SceneShape& s = build.scene.shapes[k];
            const RgbColour& c = r.region_colours[build.shape_regions[k]];
            EXPECT_EQ(s.fill, SceneColour::rgb(c.red, c.green, c.blue));
            const auto painted = seamless ? painted_pixels(s, *build.scene.seam_stroke_width, r.width, r.height)
                                          : cut_area_mask(s.rings, r.width, r.height);
            for (std::size_t i = 0; i < covered.size(); ++i)
                covered[i] |= painted[i];
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < covered.size(); ++i)
            wrong += (covered[i] != 0) != (mask[r.labels[i]] == 0);
        EXPECT_EQ(wrong, 0u) << "pixels painted that were removed, or kept and not painted";
    }
}

// A stop raised at the first block, a middle one or the last gives no scene,
// whichever worker asks; a probe that never says yes gives the plain build.
TEST(BuildScene, AStopAtAnyBlockGivesNoScene)
{
    const TraceResult r = trace_of(fixture::random_picture(96, 80, "RGBW", 11));
    const std::vector<std::uint8_t> none(r.region_rings.size(), 0);
    std::atomic<std::uint64_t> checks{0};
    const auto counted = build_scene(r, none, false, [&] {
        ++checks;
        return false;
    });
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->shape_regions, build_scene(r, none, false).shape_regions);
    EXPECT_TRUE(counted->scene == build_scene(r, none, false).scene);
    ASSERT_GE(checks.load(), 3u) << "too few regions for several blocks";

    for (const std::uint64_t at : {std::uint64_t{1}, checks.load() / 2, checks.load()}) {
        std::atomic<std::uint64_t> asked{0};
        const auto stopped = build_scene(r, none, true, [&] { return ++asked >= at; });
        EXPECT_FALSE(stopped.has_value()) << "stop at block " << at;
    }
}

TEST(RegionRingPaths, OuterThenHolesPerRegion)
{
    const TraceResult r = trace_of(kLogo);
    const std::uint32_t red = label_at(r, 2, 2), blue = label_at(r, 3, 3);
    const std::vector<std::uint32_t> picked = {blue, red};
    const auto paths = region_ring_paths(r, picked);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_NEAR(signed_ring_area(flatten_path(paths[0], 0.05)), -4, 1e-9);
    EXPECT_NEAR(signed_ring_area(flatten_path(paths[1], 0.05)), -16, 1e-9);
    EXPECT_NEAR(signed_ring_area(flatten_path(paths[2], 0.05)), 4, 1e-9);
    EXPECT_TRUE(region_ring_paths(r, {}).empty());
}

using tracer::testing::rect;

TEST(BuildSceneInCutArea, KeepsClipsOrDropsEachRegion)
{
    // Three 4-wide columns; the cut covers the first and half of the second.
    const TraceResult r = trace_of({"RRRRGGGGBBBB", "RRRRGGGGBBBB", "RRRRGGGGBBBB"}, true);
    EXPECT_EQ(build_scene_in_cut_area(r, {}, false).scene.shapes.size(), 0u);
    EXPECT_EQ(build_scene_in_cut_area(r, {}, false).clipped_count, 0u);

    const CutAreaScene cut = build_scene_in_cut_area(r, {rect(-1, -1, 6, 4)}, false);
    EXPECT_EQ(cut.clipped_count, 1u);
    ASSERT_EQ(cut.scene.shapes.size(), 2u);
    const SceneShape& whole = cut.scene.shapes[0];
    const SceneShape& clipped = cut.scene.shapes[1];
    EXPECT_EQ(whole.fill, SceneColour::rgb(255, 0, 0));
    EXPECT_TRUE(whole.rings[0].segments[0].is_cubic()) << "an unclipped region keeps its curves";
    EXPECT_EQ(clipped.fill, SceneColour::rgb(0, 160, 0));
    for (const ScenePath& ring : clipped.rings)
        for (const PathSegment& s : ring.segments)
            EXPECT_TRUE(s.is_line());
    EXPECT_NEAR(std::abs(net_area(clipped.rings)), 2 * 3, 1e-6);
}

TEST(BuildSceneInCutArea, ClippedHolesStayEmptyUnderTheNonzeroRule)
{
    const TraceResult r = trace_of(kLogo);
    // The cut runs through the middle of the frame and its hole.
    const CutAreaScene cut = build_scene_in_cut_area(r, {rect(0, 0, 8, 4)}, false);
    EXPECT_EQ(cut.clipped_count, 3u);
    bool seen = false;
    for (const SceneShape& s : cut.scene.shapes) {
        if (s.fill != SceneColour::rgb(255, 0, 0))
            continue;
        seen = true;
        ASSERT_FALSE(s.even_odd);
        // The upper half of the frame: 4x2 minus the 2x1 of the hole, one ring
        // since the cut opens the hole; its nonzero area is the red area.
        EXPECT_NEAR(std::abs(net_area(s.rings)), 8 - 2, 1e-6);
    }
    EXPECT_TRUE(seen);

    // A cut around the whole frame with a margin: the frame keeps its hole as
    // a ring of opposite sense.
    const CutAreaScene framed = build_scene_in_cut_area(r, {rect(1.5, 1.5, 6.5, 6.5)}, false);
    for (const SceneShape& s : framed.scene.shapes) {
        if (s.fill != SceneColour::rgb(255, 255, 255))
            continue;
        ASSERT_EQ(s.rings.size(), 2u);
        const double outer = signed_ring_area(flatten_path(s.rings[0], 0.05));
        const double hole = signed_ring_area(flatten_path(s.rings[1], 0.05));
        EXPECT_LT(outer * hole, 0.0);
        EXPECT_NEAR(std::abs(outer + hole), 25 - 16, 1e-6);
    }
}

} // namespace
