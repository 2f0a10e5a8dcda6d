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
// square, so only the polygon layer's union is used here.
#include "cut/raw_offset.h"

#include "tracer/parallel_for.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <utility>
#include <vector>

namespace tracer::cut {
namespace {

constexpr std::size_t kContourChunk = 16384;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void append_ring_contour(const Polyline& ring, double d, const CutJoin& join, Polyline& contour)
{
    const std::size_t n = ring.size();
    if (d == 0.0) {
        contour = ring;
        return;
    }
    // Each edge's direction and length once (edge i runs from point i to i + 1).
    // Long rings are walked in chunks at once; every point depends on its own
    // vertex alone and the chunks are joined in ring order, so the contour is the
    // same however it is cut up.
    const std::size_t chunks = (n + kContourChunk - 1) / kContourChunk;
    const auto chunk_begin = [&](std::size_t c) { return std::min(n, c * kContourChunk); };
    std::vector<Point> dir(n);
    std::vector<double> len(n);
    parallel_for(chunks, n, [&](std::size_t c) {
        for (std::size_t i = chunk_begin(c); i < chunk_begin(c + 1); ++i) {
            const std::size_t to = (i + 1) % n;
            const double dx = ring[to].x - ring[i].x;
            const double dy = ring[to].y - ring[i].y;
            len[i] = std::hypot(dx, dy);
            dir[i] = {dx / len[i], dy / len[i]};
        }
    });
    const auto normal = [](Point u) { return Point{u.y, -u.x}; };
    const auto at = [&](Point p, Point nrm, double s) { return Point{p.x + s * nrm.x, p.y + s * nrm.y}; };
    const double step = std::clamp(join.angle, 1e-3, std::numbers::pi);

    const auto walk = [&](std::size_t begin, std::size_t end, Polyline& out) {
        for (std::size_t i = begin; i < end; ++i) {
            const Point p = ring[i];
            const std::size_t prev = (i + n - 1) % n;
            const Point u1 = dir[prev];
            const Point u2 = dir[i];
            const Point n1 = normal(u1);
            const Point n2 = normal(u2);
            const double sin = u1.x * u2.y - u1.y * u2.x;
            const double cos = u1.x * u2.x + u1.y * u2.y;
            if (std::fabs(sin) < 1e-12 && cos > 0.0) {
                out.push_back(at(p, n1, d)); // straight on
                continue;
            }
            const bool reversal = std::fabs(sin) < 1e-12;
            // The moved edges meet at p + d m, m = (n1 + n2) / (1 + cos), that far along each.
            const double reach = cos > -0.999999 ? std::fabs(d) * std::fabs(sin) / (1.0 + cos) : INFINITY;
            const Point m{(n1.x + n2.x) / (1.0 + cos), (n1.y + n2.y) / (1.0 + cos)};
            if (!reversal && sin * d < 0.0) {
                // Inner side: the moved edges cross. Where they cross within both edges
                // (within half of each, leaving the other half to the neighbours) the
                // crossing point is the offset boundary itself; otherwise run through the
                // vertex, whose loops the positive rule removes. Dense polylines thus
                // give clean contours instead of a fan of loops to intersect.
                const double room = 0.5 * std::min(len[prev], len[i]);
                if (reach <= room) {
                    out.push_back(at(p, m, d));
                } else {
                    out.push_back(at(p, n1, d));
                    out.push_back(p);
                    out.push_back(at(p, n2, d));
                }
                continue;
            }
            // Outer side: the signed turn from n1 to n2; a reversal turns round the tip.
            const double turn = reversal ? std::copysign(std::numbers::pi, d) : std::atan2(sin, cos);
            switch (join.kind) {
            case CutJoin::Kind::Round: {
                if (std::fabs(turn) < step) {
                    // Less than one step: the miter point lies within the arc's own chord
                    // error, d (1 / cos(turn / 2) - 1) <= d (1 - cos(step / 2)) roughly.
                    out.push_back(at(p, m, d));
                    break;
                }
                const auto steps = static_cast<int>(std::ceil(std::fabs(turn) / step));
                for (int k = 0; k <= steps; ++k) {
                    const double a = turn * k / steps;
                    const Point r{n1.x * std::cos(a) - n1.y * std::sin(a), n1.x * std::sin(a) + n1.y * std::cos(a)};
                    out.push_back(at(p, r, d));
                }
                break;
            }
            case CutJoin::Kind::Miter:
                if (std::numbers::pi - std::fabs(turn) >= join.angle && 1.0 + cos > 1e-12) {
                    out.push_back(at(p, m, d));
                    break;
                }
                [[fallthrough]];
            case CutJoin::Kind::Bevel:
                // A turn so slight that the miter point lies within 1e-4 px of the chord
                // needs one point, not two.
                if (std::fabs(d) * (1.0 - std::cos(turn / 2.0)) < 1e-4 && 1.0 + cos > 1e-12) {
                    out.push_back(at(p, m, d));
                    break;
                }
                out.push_back(at(p, n1, d));
                out.push_back(at(p, n2, d));
                break;
            }
        }
    };
    if (chunks <= 1) {
        walk(0, n, contour);
        return;
    }
    std::vector<Polyline> parts(chunks);
    parallel_for(chunks, n, [&](std::size_t c) {
        parts[c].reserve(chunk_begin(c + 1) - chunk_begin(c) + kContourChunk / 4);
        walk(chunk_begin(c), chunk_begin(c + 1), parts[c]);
    });
    for (const Polyline& part : parts)
        contour.insert(contour.end(), part.begin(), part.end());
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
    // Each polygon's contours, with the box that holds them; rings are offset in parallel.
    struct Piece {
        std::vector<Polyline> contours;
        double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    };
    std::vector<Piece> pieces(polygons.size());
    std::vector<std::pair<std::size_t, std::size_t>> rings; // (polygon, ring)
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        pieces[i].contours.resize(polygons[i].size());
        for (std::size_t r = 0; r < polygons[i].size(); ++r)
            rings.emplace_back(i, r);
    }
    std::size_t points = 0;
    for (const Polygon& polygon : polygons)
        for (const Polyline& ring : polygon)
            points += ring.size();
    parallel_for(rings.size(), points, [&](std::size_t k) {
        const auto [i, r] = rings[k];
        const Polyline ring = clean_ring(polygons[i][r]);
        const double d = r == 0 ? style.outer_offset : style.inner_offset;
        if (ring.empty() || !std::isfinite(d))
            return;
        Polyline& contour = pieces[i].contours[r];
        contour.reserve(ring.size() + ring.size() / 4);
        append_ring_contour(ring, d, style.join, contour);
    });
    for (Piece& piece : pieces) {
        std::erase_if(piece.contours, [](const Polyline& c) { return c.empty(); });
        for (const Polyline& contour : piece.contours)
            for (const Point& p : contour) {
                piece.min_x = std::min(piece.min_x, p.x);
                piece.max_x = std::max(piece.max_x, p.x);
                piece.min_y = std::min(piece.min_y, p.y);
                piece.max_y = std::max(piece.max_y, p.y);
            }
    }

    // The union is the costly step and it only ever joins contours whose boxes
    // meet: polygons are grouped by touching boxes (a box sweep along x) and
    // every group is united on its own. Boxes that merely touch stay together,
    // so areas sharing an edge still become one polygon.
    std::vector<std::size_t> order;
    double largest = 0.0;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!pieces[i].contours.empty()) {
            order.push_back(i);
            const Piece& p = pieces[i];
            largest = std::max({largest, std::fabs(p.min_x), std::fabs(p.max_x), std::fabs(p.min_y),
                                std::fabs(p.max_y)});
        }
    if (order.empty())
        return {};
    const double margin = 1e-9 + 1e-7 * largest;
    std::vector<std::size_t> parent(pieces.size());
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    const auto root = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<std::size_t> by_x = order;
    std::sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) {
        return pieces[a].min_x < pieces[b].min_x || (pieces[a].min_x == pieces[b].min_x && a < b);
    });
    std::vector<std::size_t> active;
    for (const std::size_t i : by_x) {
        const Piece& p = pieces[i];
        std::erase_if(active, [&](std::size_t a) { return pieces[a].max_x + margin < p.min_x; });
        for (const std::size_t a : active) {
            const Piece& q = pieces[a];
            if (q.min_y <= p.max_y + margin && p.min_y <= q.max_y + margin) {
                const std::size_t ra = root(a);
                const std::size_t ri = root(i);
                if (ra != ri)
                    parent[std::max(ra, ri)] = std::min(ra, ri);
            }
        }
        active.push_back(i);
    }

    // Groups in the order of their first polygon, contours in polygon order:
    // a single group is exactly the one union of all contours.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(pieces.size(), SIZE_MAX);
    for (const std::size_t i : order) {
        const std::size_t r = root(i);
        if (group_of[r] == SIZE_MAX) {
            group_of[r] = groups.size();
            groups.emplace_back();
        }
        groups[group_of[r]].push_back(i);
    }
    std::vector<PolygonSet> united(groups.size());
    const auto unite = [&](std::size_t g) {
        std::vector<Polyline> contours;
        for (const std::size_t i : groups[g])
            for (Polyline& c : pieces[i].contours)
                contours.push_back(std::move(c));
        united[g] = must(polygon_union(contours, FillRule::Positive));
    };
    if (groups.size() == 1) {
        unite(0);
        return std::move(united[0]);
    }
    std::size_t contour_points = 0;
    for (const Piece& piece : pieces)
        for (const Polyline& contour : piece.contours)
            contour_points += contour.size();
    parallel_for(groups.size(), contour_points, unite);
    PolygonSet out;
    for (PolygonSet& set : united)
        for (Polygon& polygon : set)
            out.push_back(std::move(polygon));
    return out;
}

} // namespace tracer::cut
