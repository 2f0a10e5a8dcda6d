// validate_layout runs after every candidate improvement of a nesting run, so
// it should take a few milliseconds on a full layout. The layout: 150 copies
// of a wavy five-lobed sticker (400 points, radius up to 46.4 px) packed in
// hexagonal rows across a 1500 px roll, every other copy turned by 36 degrees,
// centres 97.6 px apart (the clearance needs 97.1): every copy's clearance box
// overlaps those of about six neighbours, so the outline test runs for nearly
// every neighbouring pair. The peer, timed in the same run on the same
// clearance outlines, decides every box-overlapping pair by a full polygon
// intersection through the polygon layer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "tracer/nest/layout.h"
#include "tracer/polygon.h"

namespace {

using namespace tracer;

NestDesign sticker()
{
    Polyline ring;
    for (int i = 0; i < 400; ++i) {
        const double a = 2 * std::numbers::pi * i / 400;
        const double r = 40 + 6 * std::cos(5 * a) + 0.4 * std::sin(37 * a);
        ring.push_back({r * std::cos(a), r * std::sin(a)});
    }
    NestDesign d;
    d.footprint = {{ring}};
    d.copies = 150;
    return d;
}

struct Fixture {
    std::vector<NestDesign> designs{sticker()};
    NestLayout layout;

    Fixture()
    {
        layout.media = {1500, 10, 5, 5, 4, 2, true, true};
        const double pitch = 97.6;
        const double row_pitch = pitch * std::sqrt(3.0) / 2.0;
        std::size_t placed = 0;
        for (int row = 0; placed < 150; ++row)
            for (int col = 0; col < 14 && placed < 150; ++col, ++placed) {
                const double x = 60 + col * pitch + (row % 2 ? pitch / 2 : 0);
                const double y = 60 + row * row_pitch;
                layout.instances.push_back({0, (row + col) % 2 ? 36.0 : 0.0, x, y});
            }
        layout.length = 60 + 10 * row_pitch + 60;
    }
};

void BM_validate_layout_150(benchmark::State& state)
{
    const Fixture f;
    if (!validate_layout(f.designs, f.layout))
        state.SkipWithError(validate_layout(f.designs, f.layout).error().message.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(validate_layout(f.designs, f.layout));
}
BENCHMARK(BM_validate_layout_150)->Unit(benchmark::kMillisecond);

void BM_peer_full_intersection_150(benchmark::State& state)
{
    const Fixture f;
    const double growth = f.layout.media.spacing * 0.5 + 0.15;
    std::vector<Outline> placed;
    std::vector<OutlineBox> boxes;
    for (const NestInstance& inst : f.layout.instances) {
        placed.push_back(offset_outline(place_footprint(f.designs[0].footprint, inst.rotation, inst.x, inst.y), growth));
        boxes.push_back(outline_bounds(placed.back()));
    }
    for (auto _ : state) {
        std::size_t overlaps = 0;
        for (std::size_t i = 0; i < placed.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                const OutlineBox& a = boxes[i];
                const OutlineBox& b = boxes[j];
                if (!(a.max_x > b.min_x && b.max_x > a.min_x && a.max_y > b.min_y && b.max_y > a.min_y))
                    continue;
                overlaps += !polygon_intersection(rings_of(placed[i]), rings_of(placed[j]), FillRule::NonZero)->empty();
            }
        benchmark::DoNotOptimize(overlaps);
    }
}
BENCHMARK(BM_peer_full_intersection_150)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
