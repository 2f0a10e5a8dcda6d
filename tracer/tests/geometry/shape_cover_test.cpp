// Shapes buried under others, dropped before a large union: only shapes that
// truly lie inside the others go, and the union of what is left is the union
// of all.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "tracer/flatten.h"
#include "tracer/polygon.h"

using namespace tracer;

namespace {

using Shapes = std::vector<std::vector<Polyline>>;

Polyline box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polyline hole(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }
Polyline disc(double cx, double cy, double r)
{
    Polyline ring;
    for (int i = 0; i < 64; ++i)
        ring.push_back({cx + r * std::cos(i * M_PI / 32), cy + r * std::sin(i * M_PI / 32)});
    return ring;
}

double union_area(const Shapes& shapes, const std::vector<std::uint8_t>& dropped)
{
    std::vector<Polyline> rings;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (dropped.empty() || !dropped[i])
            rings.insert(rings.end(), shapes[i].begin(), shapes[i].end());
    return signed_area(*polygon_union(rings, FillRule::NonZero));
}

} // namespace

TEST(ShapesInsideOthers, DropsOnlyWhatTheOthersCover)
{
    const Polyline frame = box(0, 0, 100, 100), frame_hole = hole(30, 30, 70, 70);
    const Polyline far = box(2044, 2044, 2048, 2048);
    const Polyline band = box(200, 200, 206, 206), band_hole = hole(200.3, 200.3, 205.7, 205.7);
    struct Case {
        std::string name;
        Shapes shapes;
        std::vector<std::uint8_t> dropped;
    };
    const std::vector<Case> cases = {
        {"nested, in either order", {{box(10, 10, 20, 20)}, {box(0, 0, 100, 100)}, {box(60, 60, 90, 95)}}, {1, 0, 1}},
        {"disjoint", {{box(0, 0, 40, 40)}, {box(50, 0, 90, 40)}, {box(0, 50, 40, 90)}}, {0, 0, 0}},
        {"overlapping, none inside another", {{box(0, 0, 60, 60)}, {box(40, 40, 100, 100)}}, {0, 0}},
        {"covered by two together", {{box(0, 0, 60, 100)}, {box(40, 0, 100, 100)}, {box(35, 40, 65, 60)}}, {0, 0, 1}},
        // The grid's ranks are held a band of rows at a time: a shape covered in
        // the rows of one band and not in those of the next stays.
        {"covered in its upper rows only", {{box(0, 0, 100, 50)}, {box(40, 40, 60, 60)}}, {0, 0}},
        {"covered by one shape above and one below", {{box(0, 0, 100, 55)}, {box(0, 45, 100, 100)}, {box(40, 10, 60, 90)}},
         {0, 0, 1}},
        // The part of a frame's hole is not the frame's: what lies in it or
        // reaches into it stays, what lies in the frame's band goes.
        {"in a frame's hole and band",
         {{frame, frame_hole}, {box(40, 40, 60, 60)}, {box(20, 40, 40, 60)}, {box(5, 5, 25, 25)}},
         {0, 0, 0, 1}},
        // A shape that takes area away makes no shape safe to drop.
        {"a shape winding below zero", {{box(0, 0, 100, 100)}, {hole(20, 20, 80, 80)}, {box(40, 40, 60, 60)}},
         {0, 0, 0}},
        // Shapes a few thousandths of the drawing across, as in a mosaic of
        // small objects, with a far corner to set the drawing's size: a small
        // shape that holds whole cells covers what lies on it, alone or with a
        // neighbour; a line's thin band holds none, so what lies in its hole or
        // across it stays.
        {"on one small square", {{far}, {box(100, 100, 106, 106)}, {box(102, 102, 104, 104)}}, {0, 0, 1}},
        {"on a small disc", {{far}, {disc(300, 300, 4)}, {box(299, 299, 301, 301)}}, {0, 0, 1}},
        {"on two small squares together",
         {{far}, {box(100, 100, 106, 106)}, {box(105, 100, 111, 106)}, {box(103, 102, 108, 104)}},
         {0, 0, 0, 1}},
        {"half off a small square", {{far}, {box(100, 100, 106, 106)}, {box(104, 102, 108, 104)}}, {0, 0, 0}},
        {"in a thin band's hole and across it",
         {{far}, {band, band_hole}, {box(202, 202, 204, 204)}, {box(199.9, 202, 200.6, 203)}},
         {0, 0, 0, 0}},
        {"one shape", {{box(0, 0, 10, 10)}}, {0}},
        {"no shapes", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dropped = shapes_inside_others(c.shapes, StopProbe{});
        ASSERT_TRUE(dropped);
        EXPECT_EQ(*dropped, c.dropped);
        if (c.name != "a shape winding below zero") {
            EXPECT_NEAR(union_area(c.shapes, *dropped), union_area(c.shapes, {}), 1e-9);
        }
    }
}

TEST(ShapesInsideOthers, DashedLinesOnABackdropAndAStop)
{
    // Round-ended dashes, each a shape of its own, scattered over a backdrop and
    // past its edge: the ones wholly on it go, and the union stays the same.
    Shapes shapes{{box(0, 0, 200, 100)}};
    StrokeStyle style;
    style.arc_tolerance = 0.01;
    for (int i = 0; i < 60; ++i) {
        const double y = 5 + i * 1.6, x = i % 2 == 0 ? 20 : 120;
        const auto dashes = dash_lines({{{x, y}, {x + 100, y + 3}}}, {false}, StrokeDash{{6, 4}, 0}, true, 1000);
        ASSERT_TRUE(dashes);
        for (std::size_t d = 0; d < dashes->lines.size(); ++d) {
            const auto area = stroke_area({dashes->lines[d]}, {dashes->closed[d]}, 1.5, style);
            ASSERT_TRUE(area);
            shapes.push_back(rings_of(*area));
        }
    }
    const auto dropped = shapes_inside_others(shapes, StopProbe{});
    ASSERT_TRUE(dropped);
    std::size_t inside = 0, past_edge = 0;
    for (std::size_t i = 1; i < shapes.size(); ++i) {
        const PointBounds b = bounds_of(PolygonSet{shapes[i]});
        if (b.max_x < 199 && b.max_y < 99 && b.min_y > 1) {
            ++inside;
            EXPECT_EQ((*dropped)[i], 1) << "dash " << i;
        } else if (b.max_x > 200 || b.max_y > 100) {
            ++past_edge;
            EXPECT_EQ((*dropped)[i], 0) << "dash " << i;
        }
    }
    EXPECT_EQ((*dropped)[0], 0);
    EXPECT_GT(inside, 100u);
    EXPECT_GT(past_edge, 100u);
    EXPECT_NEAR(union_area(shapes, *dropped), union_area(shapes, {}), 1e-6);

    for (std::size_t at : {1, 2}) {
        std::atomic<std::size_t> count{0};
        EXPECT_FALSE(shapes_inside_others(shapes, [&] { return ++count >= at; }));
    }
}

