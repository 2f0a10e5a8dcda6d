// How soon an outline answers a stop, for the 4000 x 2650 photo-like picture
// of the outline bench (about 80,000 traced shapes that tile it) and for opened
// artwork of 300,000 overlapping boxes (the shape of a large EPS from a drawing
// program).
// Two figures in one run: the whole outline, which is how long a stop waited
// when the outline did not ask for one, and the time from a stop raised at
// moments spread over it to its return (median and max over the moments).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tracer/import/artwork_scene.h"
#include "tracer/import/traced_artwork.h"
#include "tracer/trace.h"

#include "stop_moments.h"

#include "../tests/support/photo_like.h"

namespace {

using namespace tracer;

const import::ImportedArtwork& photo()
{
    static const import::ImportedArtwork artwork = [] {
        auto trace = trace_image_uncancellable(fixture::photo_like(4000, 2650), TraceOptions{});
        if (!trace)
            std::abort();
        auto art = import::traced_image_to_artwork(trace->result, true);
        if (!art)
            std::abort();
        return std::move(*art);
    }();
    return artwork;
}

// Boxes of 15 x 12 spread over a 600 x 600 page, each overlapping hundreds of others.
const import::ImportedArtwork& boxes()
{
    static const import::ImportedArtwork artwork = [] {
        import::ImportedArtwork art;
        art.kind = import::ArtworkKind::Eps;
        art.page_size = {600, 600};
        for (int i = 0; i < 300'000; ++i) {
            const double x = (i * 37) % 580, y = (i * 91) % 580;
            ScenePath box;
            box.start = {x, y};
            for (const Point p : {Point{x + 15, y}, Point{x + 15, y + 12}, Point{x, y + 12}})
                box.segments.push_back(PathSegment::line(p));
            import::ArtworkObject o;
            o.paths.push_back(std::move(box));
            o.closed.push_back(true);
            o.bounds = import::BoundingBox{{x, y}, {x + 15, y + 12}};
            art.objects.push_back(std::move(o));
        }
        return art;
    }();
    return artwork;
}

// Argument: 0 the traced photo, 1 the opened boxes.
void BM_OutlineStop(benchmark::State& state)
{
    const import::ImportedArtwork& artwork = state.range(0) == 0 ? photo() : boxes();
    bench::measure_stop_answers(state, 12, [&](const std::function<bool()>& stopped) {
        const auto outline = import::outline_artwork(artwork, {}, {}, stopped);
        return outline && !outline->has_value();
    });
    state.counters["shapes"] = double(artwork.objects.size());
}
BENCHMARK(BM_OutlineStop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
