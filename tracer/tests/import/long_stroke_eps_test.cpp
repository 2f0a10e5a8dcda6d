// An EPS file of one stroke of 200,000 relative segments that cross each other
// everywhere opens and gets its cut outline. The bound only catches a hang: far
// above the time it takes now, far below the minutes it once took.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "long_stroke_eps.h"
#include "ring_checks.h"
#include "tracer/flatten.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;

TEST(LongStrokeEps, OpensAndGetsItsOutline)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto hung = [&] { return std::chrono::steady_clock::now() > give_up; };
    PosixFileSource files;
    const auto art = import_eps_bytes(tracer::testing::long_stroke_eps(200'000), std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 1u);
    EXPECT_EQ(art->objects[0].paint, PaintKind::Stroke);

    const auto outline = outline_artwork(*art, {}, {}, hung).value();
    ASSERT_TRUE(outline) << "the outline did not come within 120 s";
    ASSERT_FALSE(outline->outers.empty());
    // The scribble stays 10 pt inside the page; its outline reaches just past the
    // line (half its width, and what fitting curves to it adds).
    const auto bounds = bounds_of(outline->outers);
    ASSERT_TRUE(bounds);
    const double pt = 96.0 / 72;
    EXPECT_GT(bounds->min.x, 8 * pt);
    EXPECT_LT(bounds->max.x, 592 * pt);
    EXPECT_GT(bounds->min.y, 8 * pt);
    EXPECT_LT(bounds->max.y, 592 * pt);
}

// A fine line wound into a spiral: its outline is one band, tens of thousands
// of points long, whose turns lie a hair apart. The cut must still follow the
// line: every point of it within half the width (and the fit's tolerance) of
// the line, and covering the line's length times its width.
TEST(LongStrokeEps, ASpiralsCutFollowsTheLineAllTheWayRound)
{
    struct Case {
        const char* name;
        int segments;
        double turns, gap; // pt
    };
    const Case cases[] = {
        {"ten turns 1.2 px apart", 1'000, 10, 0.9},
        {"twenty turns 1.2 px apart", 2'000, 20, 0.9},
        {"forty turns 1.1 px apart", 6'000, 40, 0.825},
    };
    constexpr double kWidth = 0.75; // pt: 1 px
    const double px = 96.0 / 72;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spiral = tracer::testing::spiral_eps(c.segments, c.turns, c.gap, kWidth);
        PosixFileSource files;
        const auto art = import_eps_bytes(spiral.eps, std::nullopt, true, files);
        ASSERT_TRUE(art) << art.error().message;
        const CutOutline outline = outline_artwork(*art, {}, {}).value();
        ASSERT_FALSE(outline.outers.empty());

        std::vector<Point> line;
        for (const auto& [x, y] : spiral.points)
            line.push_back({x * px, (600 - y) * px});
        double length = 0;
        for (std::size_t i = 0; i + 1 < line.size(); ++i)
            length += std::hypot(line[i + 1].x - line[i].x, line[i + 1].y - line[i].y);
        const auto distance = [&](Point q) {
            return tracer::testing::distance_to_polyline(line, q);
        };
        const double half = kWidth * px / 2;
        double area = 0, farthest = 0;
        for (const auto* rings : {&outline.outers, &outline.holes})
            for (const ScenePath& ring : *rings) {
                const Polyline flat = flatten_path(ring, kFlattenOutline);
                double twice = 0;
                for (std::size_t i = 0; i < flat.size(); ++i) {
                    const Point a = flat[i], b = flat[(i + 1) % flat.size()];
                    twice += a.x * b.y - b.x * a.y;
                    farthest = std::max(farthest, distance(a));
                }
                area += (rings == &outline.outers ? 0.5 : -0.5) * std::abs(twice);
            }
        EXPECT_LT(farthest, half + 0.1);
        EXPECT_NEAR(area, length * 2 * half, 0.01 * length * 2 * half);
    }
}
