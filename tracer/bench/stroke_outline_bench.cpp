// The cut outline of a large line drawing opened as artwork: thousands of
// crossing strokes (polylines with a curve, 1 to 6 px wide, two in three mitred,
// the rest round-joined with round ends), as a map or a technical drawing brings
// them; the page grows with the count (1000 strokes on 2000 x 1400 px), and one
// dense case puts 5000 on that page. Figures:
// - Outline: the whole outline as the program builds it on opening and on every
//   change of the removed objects (what the user waits for).
// - Union, tiled against batches: the step that unites every object's area,
//   tile by tile over the page as the program does, and in batches of whole
//   shapes merged two by two and regrouped (the route it replaced); same rings,
//   same run; the counters show equal area and ring counts.
// - Bands: the step that turns each object's lines into the area they print,
//   with the joins and ends the file sets (styled) and with round joins and ends
//   throughout (round), the route it replaced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "tracer/flatten.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/parallel_for.h"
#include "tracer/polygon.h"

namespace {

using namespace tracer;
using namespace tracer::import;

// `dense`: all on the smallest page.
const ImportedArtwork& drawing(std::size_t strokes, bool dense = false)
{
    static std::map<std::pair<std::size_t, bool>, ImportedArtwork> made;
    auto [it, added] = made.try_emplace({strokes, dense});
    if (!added)
        return it->second;
    ImportedArtwork& art = it->second;
    art.kind = ArtworkKind::Pdf;
    const double grow = dense ? 1.0 : std::sqrt(double(strokes) / 1000);
    art.page_size = {2000 * grow, 1400 * grow};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(50, art.page_size.width - 50), y(50, art.page_size.height - 50),
        step(-60, 60), width(1, 6);
    const ObjectColour ink = RgbColour{0, 0, 0};
    for (std::size_t i = 0; i < strokes; ++i) {
        ArtworkObject o;
        o.paint = PaintKind::Stroke;
        o.stroke = ink;
        o.stroke_width = width(rng);
        if (i % 3 == 2)
            o.line_join = o.line_cap = 1;
        ScenePath p;
        Point at{x(rng), y(rng)};
        p.start = at;
        for (int k = 0; k < 8; ++k) {
            const Point next{at.x + step(rng), at.y + step(rng)};
            if (k == 4)
                p.segments.push_back(PathSegment::cubic({at.x + step(rng), at.y + step(rng)},
                                                        {next.x + step(rng), next.y + step(rng)}, next));
            else
                p.segments.push_back(PathSegment::line(next));
            at = next;
        }
        o.paths = std::vector<ScenePath>{p};
        o.closed = {i % 5 == 4};
        o.bounds = bounds_of(o.paths);
        art.objects.push_back(std::move(o));
    }
    return art;
}

void BM_Outline(benchmark::State& state)
{
    const ImportedArtwork& art = drawing(std::size_t(state.range(0)), state.range(1) != 0);
    std::size_t rings = 0;
    for (auto _ : state) {
        const CutOutline outline = outline_artwork(art, {}, {}).value();
        rings = outline.outers.size() + outline.holes.size();
        benchmark::DoNotOptimize(rings);
    }
    state.counters["rings"] = double(rings);
}
BENCHMARK(BM_Outline)
    ->Args({1000, 0})
    ->Args({5000, 0})
    ->Args({20000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each object's printed area, as the outline resolves it before the union.
const std::vector<std::vector<Polyline>>& areas(std::size_t strokes, bool dense)
{
    static std::map<std::pair<std::size_t, bool>, std::vector<std::vector<Polyline>>> made;
    auto [it, added] = made.try_emplace({strokes, dense});
    if (added)
        for (const ArtworkObject& o : drawing(strokes, dense).objects) {
            std::vector<Polyline> lines;
            for (const ScenePath& p : o.paths)
                lines.push_back(flatten_path(p, 0.01));
            StrokeStyle style;
            style.arc_tolerance = 0.01;
            if (o.line_join == 0) {
                style.join = StrokeStyle::Join::Miter;
                style.cap = StrokeStyle::Cap::Butt;
            }
            it->second.push_back(rings_of(*stroke_area(lines, {o.closed[0]}, o.stroke_width, style)));
        }
    return it->second;
}

// The route the tiles replaced: whole shapes in batches of 4096 points in the
// order of their tops, merged two by two, and a last run to group the rings.
std::vector<Polyline> union_in_batches(std::vector<std::vector<Polyline>> shapes, double extent)
{
    std::vector<double> top(shapes.size(), 0.0);
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        top[k] = std::numeric_limits<double>::infinity();
        for (const Polyline& ring : shapes[k])
            for (const Point& p : ring)
                top[k] = std::min(top[k], p.y);
    }
    std::vector<std::size_t> order(shapes.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return top[a] < top[b]; });
    std::vector<std::vector<Polyline>> pieces(1);
    std::size_t in_piece = 0, total = 0;
    for (std::size_t k : order) {
        if (in_piece >= 4096) {
            pieces.emplace_back();
            in_piece = 0;
        }
        for (Polyline& ring : shapes[k]) {
            in_piece += ring.size();
            total += ring.size();
            pieces.back().push_back(std::move(ring));
        }
    }
    auto unite = [&](std::vector<std::vector<Polyline>>& inputs) {
        std::vector<std::vector<Polyline>> out(inputs.size());
        parallel_for(inputs.size(), total, [&](std::size_t i) {
            if (auto united = polygon_union_on_grid(inputs[i], FillRule::NonZero, extent))
                out[i] = rings_of(*united);
        });
        inputs = std::move(out);
    };
    unite(pieces);
    while (pieces.size() > 1) {
        std::vector<std::vector<Polyline>> pairs((pieces.size() + 1) / 2);
        for (std::size_t i = 0; i < pieces.size(); ++i)
            for (Polyline& ring : pieces[i])
                pairs[i / 2].push_back(std::move(ring));
        pieces = std::move(pairs);
        unite(pieces);
    }
    return rings_of(*polygon_union_on_grid(pieces.front(), FillRule::NonZero, extent));
}

void unions(benchmark::State& state, bool tiled)
{
    const auto& shapes = areas(std::size_t(state.range(0)), state.range(1) != 0);
    const PageSize page = drawing(std::size_t(state.range(0)), state.range(1) != 0).page_size;
    const double extent = std::max(page.width, page.height) + 100;
    double area = 0, rings = 0;
    for (auto _ : state) {
        std::vector<Polyline> united;
        if (tiled) {
            std::vector<Polyline> all;
            for (const auto& s : shapes)
                all.insert(all.end(), s.begin(), s.end());
            united = std::move(**polygon_union_rings(all, extent, StopProbe{}));
        } else {
            united = union_in_batches(shapes, extent);
        }
        area = 0;
        for (const Polyline& ring : united)
            area += signed_ring_area(ring);
        rings = double(united.size());
        benchmark::DoNotOptimize(area);
    }
    state.counters["area"] = area;
    state.counters["rings"] = rings;
}
void BM_UnionTiled(benchmark::State& state) { unions(state, true); }
void BM_UnionBatches(benchmark::State& state) { unions(state, false); }
BENCHMARK(BM_UnionTiled)->Args({1000, 0})->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnionBatches)->Args({1000, 0})->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void bands(benchmark::State& state, bool styled)
{
    const ImportedArtwork& art = drawing(std::size_t(state.range(0)));
    std::vector<std::vector<Polyline>> lines;
    for (const ArtworkObject& o : art.objects) {
        lines.emplace_back();
        for (const ScenePath& p : o.paths)
            lines.back().push_back(flatten_path(p, 0.01));
    }
    double area = 0, points = 0;
    for (auto _ : state) {
        area = 0;
        points = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ArtworkObject& o = art.objects[i];
            const std::vector<bool> closed{o.closed[0]};
            StrokeStyle style;
            style.arc_tolerance = 0.01;
            if (o.line_join == 0) {
                style.join = StrokeStyle::Join::Miter;
                style.cap = StrokeStyle::Cap::Butt;
            }
            const auto band = styled ? stroke_area(lines[i], closed, o.stroke_width, style)
                                     : stroke_area(lines[i], closed, o.stroke_width, 0.01);
            for (const Polyline& ring : rings_of(*band)) {
                area += signed_ring_area(ring);
                points += double(ring.size());
            }
        }
        benchmark::DoNotOptimize(area);
    }
    state.counters["area"] = area;
    state.counters["points"] = points;
}
void BM_BandsStyled(benchmark::State& state) { bands(state, true); }
void BM_BandsRound(benchmark::State& state) { bands(state, false); }
BENCHMARK(BM_BandsStyled)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BandsRound)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
