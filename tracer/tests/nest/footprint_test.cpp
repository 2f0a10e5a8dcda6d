// Path checks and fills, stroke reserves with miter spikes, unions, areas,
// hulls and the cut-line reserve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tracer/flatten.h"
#include "rect_paths.h"
#include "tracer/nest/footprint.h"

namespace tracer {
namespace {

using tracer::testing::polyline_path;
using tracer::testing::rect;

// Even-odd test that casts a ray towards larger x and flips at each edge crossed. The comparison
// is half-open, so a corner at the height of p counts once and level edges are skipped before the
// division. A hole flips the answer back, but so would two overlapping shapes: pass only outlines
// that are already united, and points clear of the edges.
bool covers(const Outline& o, Point p)
{
    bool inside = false;
    for (const Polygon& s : o)
        for (const Polyline& r : s)
            for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
                if ((r[i].y > p.y) != (r[j].y > p.y) &&
                    p.x < r[i].x + (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y))
                    inside = !inside;
    return inside;
}

// Gives success and failure one form, so a table of cases can list "ok" beside the error messages.
std::string refusal(const Result<Outline>& r) { return r ? std::string("ok") : r.error().message; }

// A path of straight zigzag steps with `segments` segments.
ScenePath zigzag(std::size_t segments)
{
    // The ends alternate between y = 1 and y = 0 while x advances by 1, so no two neighbouring
    // segments lie on one line.
    ScenePath p;
    for (std::size_t i = 1; i <= segments; ++i)
        p.segments.push_back(PathSegment::line({static_cast<double>(i), i % 2 ? 1.0 : 0.0}));
    return p;
}

// A path that flattens to exactly `points` points: bulging cubics, topped up
// with lines (each adds one point).
ScenePath flattening_to(std::size_t points)
{
    ScenePath p;
    // Curves are needed because of the other limit: 20,000 points made from lines alone would take
    // 19,999 segments, well over the 10,000 allowed. Each bump moves 400 along x, so the number of
    // bumps must also keep the path below the coordinate limit of 1e6.
    const auto bump = [](double x) { return PathSegment::cubic({x, 400}, {x + 400, 400}, {x + 400, 0}); };
    // Points that one bump adds, measured with flatten_path itself. The 1 taken off is the start
    // point, which later bumps share with the end of the one before.
    const std::size_t per_cubic = flatten_path(ScenePath{{bump(0)}, {0, 0}}, 0.02).size() - 1;
    double x = 0;
    // Keeping back 200 points leaves room for the lines below. `points` must be at least 200, or
    // the unsigned subtraction wraps round.
    for (std::size_t i = 0; i < (points - 200) / per_cubic; ++i, x += 400)
        p.segments.push_back(bump(x));
    // Counts what the bumps really gave, so the lines make up the exact difference. Their ends
    // alternate between y = -1 and y = -2, which keeps each of them a point of its own.
    const std::size_t have = flatten_path(p, 0.02).size();
    for (std::size_t i = have; i < points; ++i) {
        x += 1;
        p.segments.push_back(PathSegment::line({x, -1.0 - static_cast<double>(i % 2)}));
    }
    return p;
}

TEST(NestPathCheck, Refusals)
{
    const double big = 1e6;
    // The next double after 1e6, so the case fails if the limit is off by even the smallest step.
    const double above = std::nextafter(1e6, 2e6);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string coords = "A path in this design has invalid coordinates.";
    struct Case {
        const char* what;
        ScenePath path;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"10000 segments", zigzag(10000), "ok"},
        {"10001 segments", zigzag(10001), "A path in this design is too detailed to nest (over 10,000 segments)."},
        {"coordinate 1e6", polyline_path({{0, 0}, {big, 0}, {big, -big}}), "ok"},
        {"coordinate above 1e6", polyline_path({{0, 0}, {above, 0}, {0, 5}}), coords},
        {"infinite start", polyline_path({{inf, 0}, {1, 0}, {0, 5}}), coords},
        {"nan end", polyline_path({{0, 0}, {1, nan}, {0, 5}}), coords},
        {"nan control point", ScenePath{{PathSegment::cubic({0, nan}, {1, 1}, {2, 0})}, {0, 0}}, coords},
        {"negative beyond 1e6 control", ScenePath{{PathSegment::cubic({0, 1}, {-above, 1}, {2, 0})}, {0, 0}}, coords},
        {"20000 flattened points", flattening_to(20000), "ok"},
        {"20001 flattened points", flattening_to(20001), "A path in this design is too detailed to nest."},
    };
    for (const Case& c : cases) {
        // A good square comes first, so a bad path must be found behind a valid one. Stroking has
        // to refuse the same paths with the same messages.
        EXPECT_EQ(refusal(check_path_complexity({rect(0, 0, 5, 5), c.path})), c.expected) << c.what;
        EXPECT_EQ(refusal(stroke_footprint({c.path}, 1, false)), c.expected) << c.what;
    }
    // Checks the helper itself: the cases for 20,000 and 20,001 points prove the limit only if it
    // meets its target exactly.
    EXPECT_EQ(flatten_path(flattening_to(20000), 0.02).size(), 20000u);
}

TEST(NestPathCheck, FillsEachPathOnItsOwn)
{
    // A single line, a line with a point in its middle and an empty list all enclose no area, and
    // give an empty outline without an error.
    EXPECT_TRUE(check_path_complexity({polyline_path({{0, 0}, {10, 0}})}).value().empty());
    EXPECT_TRUE(check_path_complexity({polyline_path({{0, 0}, {5, 0}, {10, 0}})}).value().empty());
    EXPECT_TRUE(check_path_complexity({}).value().empty());

    // A path inside another fills the hole it would otherwise cut.
    const Outline nested = check_path_complexity({rect(0, 0, 100, 100), rect(20, 20, 80, 80)}).value();
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].size(), 1u);
    // The inner square must not be subtracted: one even-odd fill over both paths would give 10,000
    // - 3,600 = 6,400.
    EXPECT_NEAR(outline_area(nested), 10000, 1e-6);

    // An open V counts as closed by its implicit closing edge.
    EXPECT_NEAR(outline_area(check_path_complexity({polyline_path({{0, 0}, {10, 20}, {20, 0}})}).value()), 200, 1e-6);
}

TEST(NestPathCheck, BulgingCubicAddsItsControlBox)
{
    // A closed square whose top edge is a cubic with control points beyond the
    // end along the chord: its control box, grown by 0.02, joins the fill.
    ScenePath p = polyline_path({{0, 0}, {10, 0}, {10, 10}});
    // The chord runs from x = 10 to x = 0, and the control points at -5 and 15 lie beyond both its
    // ends. Their box spans -5 to 15 at y = 10, and growing it by 0.02 gives the bounds below.
    p.segments.push_back(PathSegment::cubic({-5, 10}, {15, 10}, {0, 10}));
    const Outline o = check_path_complexity({p}).value();
    const OutlineBox b = outline_bounds(o);
    EXPECT_NEAR(b.min_x, -5.02, 1e-7);
    EXPECT_NEAR(b.max_x, 15.02, 1e-7);
    EXPECT_NEAR(b.max_y, 10.02, 1e-7);

    // Control points within the chord's span add nothing.
    ScenePath q = polyline_path({{0, 0}, {10, 0}, {10, 10}});
    // The control points project to x = 7 and x = 3, between the ends of the chord. Their height
    // of 12 alone does not bring in the control box.
    q.segments.push_back(PathSegment::cubic({7, 12}, {3, 12}, {0, 10}));
    EXPECT_NEAR(outline_bounds(check_path_complexity({q}).value()).max_x, 10, 1e-9);
}

TEST(NestStroke, SinglePointIsASquare)
{
    // The band reaches 0.04 beyond the half width, here 1.04. A path with no segments still gets a
    // square of side 2.08 around its start, so a dot is not lost.
    const Outline o = stroke_footprint({ScenePath{{}, {5, 5}}}, 1, false).value();
    const OutlineBox b = outline_bounds(o);
    EXPECT_NEAR(b.min_x, 3.96, 1e-9);
    EXPECT_NEAR(b.max_y, 6.04, 1e-9);
    EXPECT_NEAR(outline_area(o), 2.08 * 2.08, 1e-6);
}

TEST(NestStroke, LineBecomesARoundedBand)
{
    // Miter joins are switched on, but a line has no corner to mitre. The probe at (-1.8, -1.8) is
    // 2.55 from the end, outside the 2.04 reserve, so the ends must be round and not square.
    const Outline o = stroke_footprint({polyline_path({{0, 0}, {100, 0}})}, 2, true).value();
    const double d = 2.04;
    // The caps are arcs in chords of about 0.28 rad, a little inside the circle.
    EXPECT_NEAR(outline_area(o), 100 * 2 * d + 3.14159 * d * d, 0.3);
    EXPECT_TRUE(covers(o, {50, 2.0}));
    EXPECT_TRUE(covers(o, {-2.0, 0.0}));
    EXPECT_FALSE(covers(o, {50, 2.1}));
    EXPECT_FALSE(covers(o, {-1.8, -1.8}));
}

TEST(NestStroke, MiterSpikesAtRightAnglesOnly)
{
    const ScenePath sq = rect(0, 0, 50, 50);
    const Outline round = stroke_footprint({sq}, 1, false).value();
    const Outline mitred = stroke_footprint({sq}, 1, true).value();
    // The miter tip of a right angle lies at d * sqrt(2) from the corner.
    const Point tip_probe{-1.0, -1.0};
    // The probe is 1.41 from the corner: beyond the round band of 1.04, but short of the miter tip
    // at (-1.04, -1.04). The probe at -1.05 lies just past that tip.
    EXPECT_FALSE(covers(round, tip_probe));
    EXPECT_TRUE(covers(mitred, tip_probe));
    EXPECT_FALSE(covers(mitred, {-1.05, -1.05}));
    // Below h = 0.04 / (sqrt(2) - 1) the band already reaches past the tip: no spike.
    const Outline thin = stroke_footprint({sq}, 0.09, true).value();
    // At h = 0.09 the band reaches 0.13 and the sharp corner of the stroke only 0.09 * 1.414 =
    // 0.127, so both calls must give the same area.
    EXPECT_NEAR(outline_area(thin), outline_area(stroke_footprint({sq}, 0.09, false).value()), 1e-9);

    // A 10 degree corner (miter ratio about 11.5) keeps only the round band;
    // the two 85 degree corners of the same triangle get their spikes.
    const double t = std::tan(5.0 * 3.141592653589793 / 180.0);
    // The corner of 10 degrees is at the origin, opening towards (100, -8.75) and (100, 8.75). The
    // probes go out from it along negative x: -1 is inside the round band of 1.04, while -1.5
    // would be covered only by a spike.
    const ScenePath sharp = polyline_path({{0, 0}, {100, -100 * t}, {100, 100 * t}});
    const Outline tip = stroke_footprint({sharp}, 1, true).value();
    EXPECT_TRUE(covers(tip, {-1.0, 0.0}));
    EXPECT_FALSE(covers(tip, {-1.5, 0.0}));
    EXPECT_GT(outline_area(tip), outline_area(stroke_footprint({sharp}, 1, false).value()) + 0.1);
}

TEST(NestStroke, NonFiniteHalfWidthRefusedBeforeGrowing)
{
    // The path is valid in each case, so the refusal must come from the width. A negative half
    // width is refused with the same message as infinity and NaN.
    for (const double h : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -1.0})
        EXPECT_EQ(refusal(stroke_footprint({rect(0, 0, 5, 5)}, h, false)),
                  "A stroke in this design has an invalid width.");
}

TEST(NestStroke, ClosedRingBevelAndRound)
{
    const Polyline tri{{0, 0}, {100, 0}, {0, 100}};
    // The last argument chooses the join: 0 cuts the corner straight and 0.1 rounds it. At the
    // origin the bevel ends on x + y = -1, so (-0.3, -0.3) is inside and (-0.7, -0.7) outside; the
    // latter is 0.99 from the corner and so just within the round join.
    const Outline bevel = stroke_closed_ring(tri, 1, 0);
    const Outline round = stroke_closed_ring(tri, 1, 0.1);
    EXPECT_LT(outline_area(bevel), outline_area(round));
    EXPECT_TRUE(covers(round, {-0.7, -0.7}));
    EXPECT_FALSE(covers(bevel, {-0.7, -0.7}));
    EXPECT_TRUE(covers(bevel, {-0.3, -0.3}));
    // The band has the ring's hole.
    EXPECT_FALSE(covers(round, {20, 20}));
}

TEST(NestUnion, ListsAndPairs)
{
    EXPECT_TRUE(union_outline_list({}).empty());
    EXPECT_TRUE(union_outline_list({{}, {}}).empty());
    std::vector<Outline> squares;
    // Neighbours overlap by 5, so the five squares join into one strip from 0 to 55. Adding their
    // areas without a union would give 750 instead of 550.
    for (int i = 0; i < 5; ++i)
        squares.push_back(rect_outline({i * 10.0, 0}, {i * 10.0 + 15, 10}));
    const Outline all = union_outline_list(squares);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NEAR(outline_area(all), 55 * 10, 1e-6);
    EXPECT_EQ(union_outlines({}, squares[0]), squares[0]);
    // A square in the hole of a frame fills it.
    const Outline frame{{{{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{10, 10}, {10, 20}, {20, 20}, {20, 10}}}};
    const Outline filled = union_outlines(frame, rect_outline({10, 10}, {20, 20}));
    EXPECT_NEAR(outline_area(filled), 900, 1e-6);
}

TEST(NestArea, SignedSumsPerShape)
{
    const Outline frame{{{{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{10, 10}, {10, 20}, {20, 20}, {20, 10}}},
                        {{{50, 50}, {50, 60}, {60, 60}, {60, 50}}}, // clockwise in y-down: still counted
                        {{{0, 0}, {1, 1}}}};
    // Within a shape the hole winds the other way and is subtracted: 900 - 100 = 800. The sign is
    // dropped for each shape, so the reversed square adds 100 and does not cancel part of the
    // frame. The ring of two points adds nothing.
    EXPECT_DOUBLE_EQ(outline_area(frame), 800 + 100);
    EXPECT_EQ(outline_area({}), 0);
}

TEST(NestHull, MonotoneChain)
{
    const std::vector<Point> line{{3, 3}, {1, 1}, {2, 2}, {0, 0}, {2, 2}};
    // Points on one line reduce to their two ends, and duplicates vanish. The result starts at the
    // smallest x, then the smallest y, whatever the input order.
    EXPECT_EQ(convex_hull(line), (std::vector<Point>{{0, 0}, {3, 3}}));
    EXPECT_EQ(convex_hull({{1, 2}}), (std::vector<Point>{{1, 2}}));
    EXPECT_EQ(convex_hull({{1, 2}, {1, 2}, {0, 5}}), (std::vector<Point>{{0, 5}, {1, 2}}));
    const std::vector<Point> pts{{0, 0}, {10, 0}, {5, 0}, {10, 10}, {0, 10}, {5, 5}, {10, 5}};
    // (5, 0) and (10, 5) lie on edges and (5, 5) inside; only true corners remain.
    EXPECT_EQ(convex_hull(pts), (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
}

TEST(NestHull, LimitedTo512Corners)
{
    const auto circle = [](std::size_t n) {
        Polyline c;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
            c.push_back({100 * std::cos(a), 100 * std::sin(a)});
        }
        return c;
    };
    // A hull at the limit comes back unchanged, point for point.
    EXPECT_EQ(limit_hull_vertices(circle(512)), circle(512));
    EXPECT_TRUE(limit_hull_vertices({}).empty());
    const Polyline big = circle(2000);
    const Polyline limited = limit_hull_vertices(big);
    ASSERT_EQ(limited.size(), 512u);
    // The smaller hull must still hold every original point, so corners can only be dropped by
    // moving others outwards. An even polygon of 512 sides around radius 100 has its corners at
    // about 100.002, so 100.05 leaves some room without accepting a loose hull.
    for (const Point& p : big)
        EXPECT_TRUE(covers({{limited}}, p));
    for (const Point& p : limited)
        EXPECT_LT(std::hypot(p.x, p.y), 100.05);
    EXPECT_EQ(limit_hull_vertices(circle(513)).size(), 512u);
}

TEST(NestReserve, CutStrokes)
{
    const auto layer = [](std::optional<ShapeStroke> stroke) {
        CutLayer l;
        l.stroke = stroke;
        return l;
    };
    const auto stroke = [](double w, bool round) { return ShapeStroke{SceneColour::rgb(0, 0, 0), w, round}; };
    EXPECT_EQ(cut_stroke_reserve({}), 0);
    EXPECT_EQ(cut_stroke_reserve({layer(std::nullopt)}), 0);
    // A round stroke reaches half its width to each side of the line.
    EXPECT_DOUBLE_EQ(cut_stroke_reserve({layer(stroke(1.0 / 3, true))}), 1.0 / 6);
    // The sign of the width is ignored, and a stroke that is not round reserves ten times its half
    // width: 0.25 * 10 = 2.5. That exceeds the 1 of the wider round stroke, and the largest
    // reserve wins.
    EXPECT_DOUBLE_EQ(cut_stroke_reserve({layer(stroke(-0.5, false)), layer(stroke(2, true))}), 2.5);
    // Widths that are not finite are passed over; otherwise one bad layer would make the whole
    // reserve NaN or infinite.
    EXPECT_EQ(cut_stroke_reserve({layer(stroke(NAN, false)), layer(stroke(INFINITY, true)), layer(stroke(1, true))}),
              0.5);
}

} // namespace
} // namespace tracer
