// Our offsets against an independent implementation: shapely's buffer (GEOS),
// compared by area and by the Hausdorff distance of the boundaries.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>

#include "peer_kit.h"
#include "test_paths.h"
#include "tracer/cutline.h"

namespace tracer {
namespace {

std::string number(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void write_set(const std::string& path, const PolygonSet& set)
{
    std::ofstream out(path);
    for (const Polygon& polygon : set) {
        out << "polygon\n";
        for (const Polyline& ring : polygon) {
            out << "ring\n";
            for (const Point& p : ring)
                out << number(p.x) << ' ' << number(p.y) << '\n';
        }
    }
}

struct PeerResult {
    double ours_area = 0, peer_area = 0, hausdorff = 0;
};

PeerResult compare(const PolygonSet& input, const PolygonSet& ours, const char* join, double d)
{
    const peer::Scratch scratch("kl-offset-peer");
    const std::string in = scratch.path("in.txt");
    const std::string res = scratch.path("ours.txt");
    write_set(in, input);
    write_set(res, ours);
    const peer::RunResult run = peer::run(
        {"/usr/bin/python3", KL_SOURCE_DIR "/tracer/tests/cut_peer/offset_peer.py", in, res, join, number(d)}, scratch);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string& text = run.output;
    PeerResult r;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (double* v : {&r.ours_area, &r.peer_area, &r.hausdorff}) {
        while (p < end && *p == ' ')
            ++p;
        const auto parsed = std::from_chars(p, end, *v);
        EXPECT_EQ(parsed.ec, std::errc()) << "peer output: " << text;
        p = parsed.ptr;
    }
    return r;
}

Polyline star(Point c, double outer, double inner, int points)
{
    Polyline r;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = std::numbers::pi * i / points;
        const double rad = i % 2 ? inner : outer;
        r.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
    }
    return r;
}

TEST(OffsetPeer, MatchesGeosBufferForEachJoin)
{
    // An L with a notch, a blunt star (tips of about 77 degrees, blunter than the
    // miter limit, since GEOS limits sharper miters differently), and a frame with a hole.
    const Polyline notched{{0, 0}, {60, 0}, {60, 20}, {35, 20}, {30, 12}, {25, 20}, {20, 20}, {20, 50}, {0, 50}};
    const Polygon frame{{{100, 0}, {160, 0}, {160, 60}, {100, 60}}, {{115, 15}, {115, 45}, {145, 45}, {145, 15}}};
    // A densely sampled wavy ring: edges far shorter than the offset, concave and
    // convex turns alternating, as flattened traced outlines are.
    Polyline wavy;
    for (int i = 0; i < 1500; ++i) {
        const double a = 2 * std::numbers::pi * i / 1500;
        const double r = 60 + 3 * std::sin(23 * a) + 0.4 * std::sin(301 * a);
        wavy.push_back({250 + r * std::cos(a), 80 + r * std::sin(a)});
    }
    const PolygonSet set{{notched}, {star({60, 100}, 30, 24, 7)}, frame, {wavy}};

    struct Case {
        const char* peer_join;
        CutJoin join;
    };
    for (const double d : {4.0, -3.0, 1.0}) {
        const Case cases[] = {
            {"round", CutJoin::round(round_join_step(d))},
            {"mitre", CutJoin::miter(kMiterLimitAngle)},
            {"bevel", CutJoin::bevel()},
        };
        for (const Case& c : cases) {
            const PolygonSet ours = offset_polygons(set, {c.join, d, d});
            const PeerResult r = compare(set, ours, c.peer_join, d);
            ASSERT_GT(r.peer_area, 0) << c.peer_join << " " << d;
            EXPECT_NEAR(r.ours_area / r.peer_area, 1.0, 1e-3) << c.peer_join << " " << d;
            // Round arcs are chords of the true arc: sagitta d (1 - cos(step / 2)).
            EXPECT_LT(r.hausdorff, 0.03) << c.peer_join << " " << d;
        }
    }
}

} // namespace
} // namespace tracer
