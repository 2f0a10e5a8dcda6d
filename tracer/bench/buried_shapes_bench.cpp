// The union of a large stack of overlapping shapes, as the cut outline of an
// opened mosaic makes it: every shape handed to the tiled union, against the
// shapes that others bury dropped first. One run, both routes on the same
// shapes, so the ratio holds on a busy machine where the times do not.
//
//     bench_buried_shapes [shapes]     (300000 unless given)
//
// Prints each route's time, the share of shapes dropped and the two areas,
// which must agree.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "tracer/polygon.h"

namespace {

using namespace tracer;
using Clock = std::chrono::steady_clock;

// Shapes 3 to 11 px across scattered over a page at about five deep: boxes,
// triangles, stars, circles flattened finely, and frames with a hole, on a
// page-wide backdrop. A fixed generator: the same shapes on every run.
std::vector<std::vector<Polyline>> mosaic(std::size_t count)
{
    std::uint64_t seed = 85;
    const auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return double(seed >> 11) / double(std::uint64_t(1) << 53);
    };
    const double side = std::sqrt(double(count) * 4.0 * 16 / 9) * 1.33;
    const double width = side, height = side * 9 / 16;
    std::vector<std::vector<Polyline>> shapes;
    shapes.push_back({{{0, 0}, {width, 0}, {width, height}, {0, height}}});
    while (shapes.size() < count) {
        const double s = 3 + next() * 8, x = next() * (width - s), y = next() * (height - s);
        Polyline ring;
        switch (int(next() * 5)) {
        case 0:
            ring = {{x, y}, {x + s, y}, {x + s, y + s * 0.7}, {x, y + s * 0.7}};
            break;
        case 1:
            ring = {{x, y}, {x + s, y + s * 0.2}, {x + s * 0.4, y + s}};
            break;
        case 2:
            for (int i = 0; i < 10; ++i) {
                const double r = s * (i % 2 == 0 ? 0.5 : 0.2), a = std::numbers::pi / 2 + i * std::numbers::pi / 5;
                ring.push_back({x + s / 2 + r * std::cos(a), y + s / 2 - r * std::sin(a)});
            }
            break;
        case 3:
            for (int i = 0; i < 40; ++i) {
                const double a = -2 * std::numbers::pi * i / 40;
                ring.push_back({x + s / 2 + s / 2 * std::cos(a), y + s / 2 - s / 2 * std::sin(a)});
            }
            break;
        default: {
            const double t = s * 0.2;
            shapes.push_back({{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}},
                              {{x + t, y + t}, {x + t, y + s - t}, {x + s - t, y + s - t}, {x + s - t, y + t}}});
            continue;
        }
        }
        if (signed_ring_area(ring) < 0)
            std::reverse(ring.begin(), ring.end());
        shapes.push_back({std::move(ring)});
    }
    return shapes;
}

double area_of(const std::vector<Polyline>& rings)
{
    double a = 0;
    for (const Polyline& ring : rings)
        a += signed_ring_area(ring);
    return a;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300000;
    const auto shapes = mosaic(count);
    for (const bool backdrop : {false, true}) {
        const std::vector<std::vector<Polyline>> set(shapes.begin() + (backdrop ? 0 : 1), shapes.end());
        std::vector<Polyline> all;
        for (const auto& rings : set)
            all.insert(all.end(), rings.begin(), rings.end());
        auto t = Clock::now();
        const auto whole = polygon_union_rings(std::move(all), 0, StopProbe{});
        const double every = seconds_since(t);

        t = Clock::now();
        const auto buried = shapes_inside_others(set, StopProbe{});
        const double test = seconds_since(t);
        // The program moves the kept rings on; the copy here is left out of the time.
        std::vector<Polyline> kept;
        std::size_t dropped = 0;
        for (std::size_t i = 0; i < set.size(); ++i)
            if ((*buried)[i])
                ++dropped;
            else
                kept.insert(kept.end(), set[i].begin(), set[i].end());
        t = Clock::now();
        const auto culled = polygon_union_rings(std::move(kept), 0, StopProbe{});
        const double fewer = test + seconds_since(t);
        if (!whole || !*whole || !culled || !*culled) {
            std::fprintf(stderr, "the union failed\n");
            return 1;
        }
        std::printf("%zu shapes%s: every shape %.2f s, buried dropped %.2f s (test %.2f s, %.1f%% dropped): %.2fx; "
                    "areas %.3f and %.3f\n",
                    set.size(), backdrop ? " on a backdrop" : "", every, fewer, test,
                    100.0 * double(dropped) / double(set.size()), every / fewer, area_of(**whole), area_of(**culled));
    }
    return 0;
}
