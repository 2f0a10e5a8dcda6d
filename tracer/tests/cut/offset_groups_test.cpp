// Offsets of sets of separate shapes are united shape group by shape group and
// refitted ring by ring at once: the result must be what one union of
// everything and one fit per ring give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "cut_test_support.h"
#include "tracer/fit.h"

namespace tracer {
namespace {

using namespace tracer::testing;

Polygon shape(std::vector<Point> outer, std::vector<std::vector<Point>> holes = {})
{
    Polygon p{std::move(outer)};
    for (auto& h : holes)
        p.push_back(reversed(std::move(h)));
    return p;
}

// Polygons in a fixed order, so sets are compared whatever order the pieces come in.
PolygonSet sorted(PolygonSet set)
{
    std::sort(set.begin(), set.end(), [](const Polygon& a, const Polygon& b) {
        const Point pa = a.front().front();
        const Point pb = b.front().front();
        return pa.x < pb.x || (pa.x == pb.x && pa.y < pb.y);
    });
    return set;
}

TEST(OffsetPieces, SeparateShapesComeOutAsEachGroupAlone)
{
    // Every edge lies along an axis, so no set is turned before offsetting and
    // each group alone is offset exactly as inside the whole set.
    const std::vector<PolygonSet> groups = {
        {shape(rect(0, 0, 40, 30))},
        {shape(rect(100, 0, 50, 50), {rect(115, 15, 20, 20)})},
        // 2 px apart: one cut line once grown, two once shrunk.
        {shape(rect(200, 0, 30, 30)), shape(rect(232, 0, 30, 30))},
        // Exactly twice the offset apart: the grown squares meet edge to edge.
        {shape(rect(0, 100, 20, 20)), shape(rect(24, 100, 20, 20))},
        {shape({{300, 0}, {340, 0}, {340, 10}, {310, 10}, {310, 40}, {300, 40}})},
        {shape(rect(150, 100, 40, 40), {rect(155, 105, 10, 10), rect(175, 125, 10, 10)})},
    };
    PolygonSet all;
    for (const PolygonSet& g : groups)
        all.insert(all.end(), g.begin(), g.end());

    const CutJoin joins[] = {CutJoin::round(round_join_step(2)), CutJoin::miter(kMiterLimitAngle), CutJoin::bevel()};
    for (const CutJoin& join : joins)
        for (const double d : {2.0, -1.5}) {
            PolygonSet expected;
            for (const PolygonSet& g : groups) {
                const PolygonSet one = offset_polygons(g, {join, d, d});
                expected.insert(expected.end(), one.begin(), one.end());
            }
            const std::string label = std::to_string(int(join.kind)) + " " + std::to_string(d);
            EXPECT_EQ(sorted(offset_polygons(all, {join, d, d})), sorted(expected)) << label;
        }
    // The squares that meet edge to edge share one cut line.
    const PolygonSet met = offset_polygons(groups[3], {CutJoin::miter(kMiterLimitAngle), 2.0, 2.0});
    ASSERT_EQ(met.size(), 1u);
    EXPECT_NEAR(total_area(met), 48.0 * 24.0, 1e-6);
}

TEST(OffsetPieces, CutLinesAreTheFitOfEachOffsetRing)
{
    const auto star = [](Point c, double outer, double inner, int points) {
        std::vector<Point> r;
        for (int i = 0; i < 2 * points; ++i) {
            const double a = std::numbers::pi * i / points;
            const double rad = i % 2 ? inner : outer;
            r.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
        }
        return r;
    };
    CutOutline sheet;
    for (int i = 0; i < 12; ++i)
        sheet.outers.push_back(polygon_path(i % 3 == 0 ? star({60.0 + 90 * i, 60}, 40, 18, 5 + i % 4)
                                                       : circle_points({60.0 + 90 * i, 60}, 35 + i, 600 + 80 * i)));
    sheet.outers.push_back(polygon_path(rect(0, 200, 300, 80)));
    sheet.holes.push_back(polygon_path(reversed(circle_points({60, 240}, 20, 200))));
    sheet.holes.push_back(polygon_path(reversed(rect(150, 220, 40, 40))));

    // Enough points in all that the rings and spans are fitted on several threads.
    const double mm = kPxPerMm;
    for (const std::uint8_t style : {0, 1, 2})
        for (const double d : {1.5, -0.5}) {
            const std::string label = std::to_string(int(style)) + " " + std::to_string(d);
            const OffsetCutResult r = offset_cut_lines(sheet, true, d, mm, style, kCutPointLimit);
            const CutJoin join = style == 0   ? CutJoin::round(round_join_step(d * mm))
                                 : style == 1 ? CutJoin::miter(kMiterLimitAngle)
                                              : CutJoin::bevel();
            const PolygonSet area = offset_polygons_split(prepare_cut_polygons(sheet, true).polygons,
                                                          {join, d * mm, d * mm}, kCutPointLimit);
            std::vector<ScenePath> outlines, holes;
            for (const Polygon& p : area)
                for (std::size_t k = 0; k < p.size(); ++k)
                    if (p[k].size() > 2 && std::fabs(signed_ring_area(p[k])) >= 1e-6)
                        (k == 0 ? outlines : holes).push_back(fit_curves_to_polyline(p[k], 20.0, 0.04));
            ASSERT_EQ(r.outlines.size(), outlines.size()) << label;
            ASSERT_EQ(r.holes.size(), holes.size()) << label;
            EXPECT_TRUE(r.outlines == outlines) << label;
            EXPECT_TRUE(r.holes == holes) << label;
        }
}

TEST(OffsetPieces, LongRingsOffsetLikeShortOnes)
{
    // Long rings are offset in pieces; every point of the result must still lie
    // on the grown circle, the ring starting anywhere.
    const Point c{4000, 4000};
    const double r = 3000, d = 5;
    for (const int n : {400, 40000, 70001})
        for (const int start : {0, 12345}) {
            std::vector<Point> ring = circle_points(c, r, n);
            std::rotate(ring.begin(), ring.begin() + (start % n), ring.end());
            for (const CutJoin& join : {CutJoin::round(round_join_step(d)), CutJoin::miter(kMiterLimitAngle)}) {
                const std::string label = std::to_string(n) + " " + std::to_string(start);
                const PolygonSet grown = offset_polygons({{ring}}, {join, d, d});
                ASSERT_EQ(grown.size(), 1u) << label;
                ASSERT_EQ(grown[0].size(), 1u) << label;
                const double sagitta = r * (1 - std::cos(std::numbers::pi / n));
                double worst = 0;
                for (const Point& p : grown[0][0])
                    worst = std::max(worst, std::fabs(std::hypot(p.x - c.x, p.y - c.y) - (r + d)));
                EXPECT_LE(worst, sagitta + 1e-3) << label;
                EXPECT_NEAR(total_area(grown), std::numbers::pi * (r + d) * (r + d), 2 * std::numbers::pi * r * (sagitta + 1e-3))
                    << label;
            }
        }
}

} // namespace
} // namespace tracer
