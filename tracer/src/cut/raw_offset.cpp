// Raw offset contours. Every ring is walked once: each edge is moved along its
// outward normal by the ring's offset; where the moved edges part (the outer
// side of a corner) a join fills the gap: an arc in steps of the given angle, a
// miter point (a bevel once the corner is sharper than the limit angle) or a
// bevel chord; where they cross (the inner side), the path runs through the
// original vertex, so that the loops it makes wind the other way. The union of
// all contours under the positive winding rule is then exactly the offset area:
// inverted pieces of parts thinner than twice a negative offset, and the loops
// at inner corners, have winding 0 or less and fall away.
//
// The clipping engine's own offsetter has no bevel join and cuts a miter off
// square, so only its union is used here.
#include "cut/raw_offset.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace tracer::cut {
namespace {

namespace cl = ClipperLib;

constexpr int kGridBits = 29;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void append_ring_contour(const Polyline& ring, double d, const CutJoin& join, Polyline& out)
{
    const std::size_t n = ring.size();
    if (d == 0.0) {
        out = ring;
        return;
    }
    const auto unit_dir = [&](std::size_t from, std::size_t to) {
        const double dx = ring[to].x - ring[from].x;
        const double dy = ring[to].y - ring[from].y;
        const double len = std::hypot(dx, dy);
        return Point{dx / len, dy / len};
    };
    const auto normal = [](Point u) { return Point{u.y, -u.x}; };
    const auto at = [&](Point p, Point nrm, double s) { return Point{p.x + s * nrm.x, p.y + s * nrm.y}; };
    const double step = std::clamp(join.angle, 1e-3, std::numbers::pi);

    for (std::size_t i = 0; i < n; ++i) {
        const Point p = ring[i];
        const Point u1 = unit_dir((i + n - 1) % n, i);
        const Point u2 = unit_dir(i, (i + 1) % n);
        const Point n1 = normal(u1);
        const Point n2 = normal(u2);
        const double sin = u1.x * u2.y - u1.y * u2.x;
        const double cos = u1.x * u2.x + u1.y * u2.y;
        if (std::fabs(sin) < 1e-12 && cos > 0.0) {
            out.push_back(at(p, n1, d)); // straight on
            continue;
        }
        const bool reversal = std::fabs(sin) < 1e-12;
        if (!reversal && sin * d < 0.0) {
            // Inner side: the moved edges cross; run through the vertex.
            out.push_back(at(p, n1, d));
            out.push_back(p);
            out.push_back(at(p, n2, d));
            continue;
        }
        // Outer side: the signed turn from n1 to n2; a reversal turns round the tip.
        const double turn = reversal ? std::copysign(std::numbers::pi, d) : std::atan2(sin, cos);
        switch (join.kind) {
        case CutJoin::Kind::Round: {
            const auto steps = static_cast<int>(std::max(1.0, std::ceil(std::fabs(turn) / step)));
            for (int k = 0; k <= steps; ++k) {
                const double a = turn * k / steps;
                const Point r{n1.x * std::cos(a) - n1.y * std::sin(a), n1.x * std::sin(a) + n1.y * std::cos(a)};
                out.push_back(at(p, r, d));
            }
            break;
        }
        case CutJoin::Kind::Miter:
            if (std::numbers::pi - std::fabs(turn) >= join.angle && 1.0 + cos > 1e-12) {
                const Point m{(n1.x + n2.x) / (1.0 + cos), (n1.y + n2.y) / (1.0 + cos)};
                out.push_back(at(p, m, d));
                break;
            }
            [[fallthrough]];
        case CutJoin::Kind::Bevel:
            out.push_back(at(p, n1, d));
            out.push_back(at(p, n2, d));
            break;
        }
    }
}

int grid_exponent(const std::vector<Polyline>& rings)
{
    double largest = 0.0;
    for (const Polyline& r : rings)
        for (const Point& p : r)
            largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    if (!(largest > 0.0))
        return 0;
    int e = 0;
    std::frexp(largest, &e);
    return std::clamp(kGridBits - e, -1000, 60);
}

// The union of the contours under the positive winding rule, as clean rings.
std::vector<Polyline> unite_positive(const std::vector<Polyline>& contours)
{
    const int e = grid_exponent(contours);
    cl::Paths paths;
    paths.reserve(contours.size());
    for (const Polyline& r : contours) {
        if (r.size() < 3)
            continue;
        cl::Path path;
        path.reserve(r.size());
        for (const Point& p : r)
            path.emplace_back(static_cast<cl::cInt>(std::llround(std::ldexp(p.x, e))),
                              static_cast<cl::cInt>(std::llround(std::ldexp(p.y, e))));
        paths.push_back(std::move(path));
    }
    cl::Paths united;
    try {
        cl::Clipper clipper;
        clipper.AddPaths(paths, cl::ptSubject, true);
        if (!clipper.Execute(cl::ctUnion, united, cl::pftPositive, cl::pftPositive)) {
            std::fputs("internal error: offset union failed\n", stderr);
            std::abort();
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "internal error: offset union failed: %s\n", ex.what());
        std::abort();
    }
    std::vector<Polyline> out;
    out.reserve(united.size());
    for (const cl::Path& path : united) {
        Polyline r;
        r.reserve(path.size());
        for (const cl::IntPoint& q : path)
            r.push_back({std::ldexp(static_cast<double>(q.X), -e), std::ldexp(static_cast<double>(q.Y), -e)});
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

PolygonSet must(Result<PolygonSet> result)
{
    if (!result) {
        std::fprintf(stderr, "internal error: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(*result);
}

Polyline clean_ring(const Polyline& ring)
{
    Polyline out;
    out.reserve(ring.size());
    for (const Point& p : ring) {
        if (!finite(p))
            return {};
        if (out.empty() || p.x != out.back().x || p.y != out.back().y)
            out.push_back(p);
    }
    while (out.size() > 1 && out.back() == out.front())
        out.pop_back();
    if (out.size() < 3)
        return {};
    return out;
}

PolygonSet offset_area(const PolygonSet& polygons, const OffsetStyle& style)
{
    std::vector<Polyline> contours;
    for (const Polygon& polygon : polygons) {
        for (std::size_t r = 0; r < polygon.size(); ++r) {
            const Polyline ring = clean_ring(polygon[r]);
            const double d = r == 0 ? style.outer_offset : style.inner_offset;
            if (ring.empty() || !std::isfinite(d))
                continue;
            Polyline contour;
            append_ring_contour(ring, d, style.join, contour);
            contours.push_back(std::move(contour));
        }
    }
    if (contours.empty())
        return {};
    // The layer's nonzero union of the clean result groups holes under their outer rings.
    return must(polygon_union(unite_positive(contours), FillRule::NonZero));
}

} // namespace tracer::cut
