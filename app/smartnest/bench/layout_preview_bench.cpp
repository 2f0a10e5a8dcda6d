// The cost of one Varov Azar layout picture: the SVG document built from the
// queue's designs and a layout of all their copies, and its rasterisation, for the
// built-in job of 150 copies on a 1370 mm roll. The comparison refresh caches the
// picture because of this cost; the ratio of a whole refresh's two pictures to the
// SVG text alone shows where it goes.
#include "smartnest/layout_preview.h"
#include "smartnest/optimiser_task.h"
#include "tracer/nest/fixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

struct Job {
    std::vector<tracer::NestDesign> designs;
    tracer::NestLayout layout;
};

// Copies in rows across the roll, each in a cell as large as the largest page.
Job grid_job()
{
    Job job;
    job.designs = tracer::builtin_fixture_shapes(true);
    double cell = 0;
    for (const auto& d : job.designs)
        cell = std::max({cell, d.scene.page_size.width, d.scene.page_size.height});
    job.layout.media.width = 1370 * kl::kPixelsPerMillimetre;
    job.layout.media.end_margin = job.layout.media.left_margin = job.layout.media.right_margin =
        10 * kl::kPixelsPerMillimetre;
    const int per_row = std::max(1, int((job.layout.media.width - 2 * job.layout.media.left_margin) / cell));
    int n = 0;
    for (std::uint64_t i = 0; i < job.designs.size(); ++i)
        for (std::uint64_t c = 0; c < job.designs[i].copies; ++c, ++n)
            job.layout.instances.push_back({i, (n % 4) * 90.0, job.layout.media.left_margin + (n % per_row) * cell,
                                            job.layout.media.end_margin + (n / per_row) * cell});
    job.layout.length = job.layout.media.end_margin * 2 + std::ceil(double(n) / per_row) * cell;
    return job;
}

void BM_LayoutPreviewSvg(benchmark::State& state)
{
    const Job job = grid_job();
    for (auto _ : state) {
        auto svg = kl::layout_preview_svg(job.designs, job.layout, job.layout.length, true, false);
        benchmark::DoNotOptimize(svg);
    }
    state.counters["copies"] = double(job.layout.instances.size());
}
BENCHMARK(BM_LayoutPreviewSvg)->Unit(benchmark::kMillisecond);

void BM_RenderLayoutPreview(benchmark::State& state)
{
    const Job job = grid_job();
    for (auto _ : state) {
        auto image = kl::render_layout_preview(job.designs, job.layout, job.layout.length, true, false);
        if (!image)
            state.SkipWithError(image.error().message.c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderLayoutPreview)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
