// Timed harness for the circle overlap sum the compression judges positions by.
//
//   bench_nest_circle_sum_bench [pairs=200000]
//
// Concave and holed forms (a frame, a C, a notched star, an L) in quarter turns are
// set against each other at offsets where their boxes meet, as the moves ask: most
// such pairs have circles apart, some overlap deeply. Half of the sums run without
// a limit, half with the small limit a position near the bound gets. The same pairs
// go through the compression's sum and through the plain route, every circle of
// one form against every group of four of the other, widest first; the line gives
// the time per sum of each and their ratio. The program exits with 1 when the two
// give different sums.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tracer/nestsearch/compress.h"
#include "tracer/nestsearch/strategies.h"

namespace {

using namespace tracer;

// The route before groups were matched against groups: each circle against the
// box of every group of the other.
double plain_sum(const CircleSet& a, Point at_a, const CircleSet& b, Point at_b, double limit)
{
    const double shift_x = at_b.x + b.origin_x - at_a.x - a.origin_x;
    const double shift_y = at_b.y + b.origin_y - at_a.y - a.origin_y;
    const double bx0 = b.min_x + shift_x, bx1 = b.max_x + shift_x, by0 = b.min_y + shift_y, by1 = b.max_y + shift_y;
    double depth = 0.0;
    for (const std::uint32_t i : a.widest) {
        const double cx = a.x[i], cy = a.y[i], cr = a.r[i];
        if (cx + cr <= bx0 || cx - cr >= bx1 || cy + cr <= by0 || cy - cr >= by1)
            continue;
        const float px = static_cast<float>(cx - shift_x), py = static_cast<float>(cy - shift_y), pr = a.r[i];
        double circle = 0.0;
        for (std::size_t j = 0; j < b.x.size(); j += 4) {
            const std::size_t g = j / 4;
            if (px + pr <= b.group_min_x[g] || px - pr >= b.group_max_x[g] || py + pr <= b.group_min_y[g] ||
                py - pr >= b.group_max_y[g])
                continue;
            for (std::size_t k = j; k < j + 4; ++k) {
                const float ex = b.x[k] - px, ey = b.y[k] - py, reach = b.r[k] + pr;
                const float d2 = ex * ex + ey * ey;
                if (d2 < reach * reach)
                    circle += reach - std::sqrt(d2);
            }
        }
        depth += circle;
        if (depth > 0.0 && depth >= limit)
            break;
    }
    return depth;
}

Outline frame() { return {{{{0, 0}, {120, 0}, {120, 90}, {0, 90}}, {{20, 20}, {100, 20}, {100, 70}, {20, 70}}}}; }
Outline c_shape() { return {{{{0, 0}, {100, 0}, {100, 20}, {20, 20}, {20, 80}, {100, 80}, {100, 100}, {0, 100}}}}; }
Outline ell() { return {{{{0, 0}, {110, 0}, {110, 18}, {18, 18}, {18, 70}, {0, 70}}}}; }
Outline star()
{
    Polyline ring;
    for (int k = 0; k < 16; ++k) {
        const double r = k % 2 == 0 ? 60.0 : 18.0, t = 6.283185307179586 * k / 16.0;
        ring.push_back({60.0 + r * std::cos(t), 60.0 + r * std::sin(t)});
    }
    return {{ring}};
}

std::uint64_t draw(std::uint64_t& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t pairs = 200000;
    if (argc > 1)
        pairs = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    std::vector<NestDesign> designs;
    for (const Outline& o : {frame(), c_shape(), ell(), star()}) {
        NestDesign d;
        d.name = "d";
        d.footprint = o;
        d.copies = 1;
        designs.push_back(d);
    }
    NestMedia media;
    media.width = 20000.0;
    media.spacing = 2.0;
    media.allow_rotation = true;
    OutlineCache cache{designs, media, {}};
    std::vector<RotatedForm> forms;
    std::vector<CircleSet> sets;
    for (std::uint64_t d = 0; d < designs.size(); ++d)
        for (const double angle : {0.0, 90.0, 180.0, 270.0})
            if (auto f = rotate_unit(cache, {{d, 0, 0, 0}}, angle)) {
                sets.push_back(pack_circles(*f, inscribed_circles(*f)));
                forms.push_back(std::move(*f));
            }
    struct Ask {
        std::size_t a, b;
        Point at_a, at_b;
        double limit;
    };
    std::vector<Ask> asks;
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    const auto unit = [&] { return static_cast<double>(draw(s) >> 11) * 0x1.0p-53; };
    while (asks.size() < pairs) {
        const std::size_t a = draw(s) % forms.size(), b = draw(s) % forms.size();
        const RotatedForm &fa = forms[a], &fb = forms[b];
        // b's offset so that its box meets a's, a at a far-off place as on a long roll.
        const Point at_a{3000.0 + unit() * 500.0, 8000.0 + unit() * 500.0};
        const double x = at_a.x + fa.min_x - fb.max_x + unit() * (fa.max_x - fa.min_x + fb.max_x - fb.min_x);
        const double y = at_a.y + fa.min_y - fb.max_y + unit() * (fa.max_y - fa.min_y + fb.max_y - fb.min_y);
        asks.push_back({a, b, at_a, Point{x, y}, asks.size() % 2 == 0 ? std::numeric_limits<double>::infinity() : 2.0});
    }
    const auto time = [&](auto&& sum, std::vector<double>& out) {
        out.clear();
        const auto t0 = std::chrono::steady_clock::now();
        for (const Ask& q : asks)
            out.push_back(sum(sets[q.a], q.at_a, sets[q.b], q.at_b, q.limit));
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
               static_cast<double>(asks.size());
    };
    std::vector<double> grouped, plain;
    double best_grouped = std::numeric_limits<double>::infinity(), best_plain = best_grouped;
    // Alternated and the best of each kept: the machine is shared.
    for (int round = 0; round < 5; ++round) {
        best_plain = std::min(best_plain, time(plain_sum, plain));
        best_grouped = std::min(best_grouped, time(
                                                  [](const CircleSet& a, Point pa, const CircleSet& b, Point pb,
                                                     double limit) { return circle_penetration(a, pa, b, pb, limit); },
                                                  grouped));
    }
    std::size_t differ = 0, overlapping = 0;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        overlapping += plain[i] > 0.0;
        differ += std::fabs(grouped[i] - plain[i]) > 1e-9 * (1.0 + plain[i]);
    }
    std::printf("circle sums: %zu pairs of %zu forms, %.1f %% with circles overlapping\n", asks.size(), forms.size(),
                100.0 * static_cast<double>(overlapping) / static_cast<double>(asks.size()));
    std::printf("plain %.1f ns  grouped %.1f ns  ratio %.2f  sums that differ: %zu\n", best_plain, best_grouped,
                best_plain / best_grouped, differ);
    return differ == 0 ? 0 : 1;
}
