// The view refresh after a cut-offset change and after a bleed change, on a
// traced mosaic of about 20 000 paths and on imported artwork of 50 stickers.
// Each step alternates between two values, so the single-entry caches never
// answer and every iteration pays the full geometry.
#include "document/scene_rebuild.h"
#include "document/view_refresh.h"

#include "mosaic_document.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

// The last segment returns to the start point, so the ring closes explicitly: (x0,y0), (x1,y0),
// (x1,y1), (x0,y1), (x0,y0).
tracer::ScenePath square(double x0, double y0, double x1, double y1)
{
    tracer::ScenePath p;
    p.start = {x0, y0};
    p.segments = {tracer::PathSegment::line({x1, y0}), tracer::PathSegment::line({x1, y1}),
                  tracer::PathSegment::line({x0, y1}), tracer::PathSegment::line({x0, y0})};
    return p;
}

// Cutting is switched on in the constructor, before either scene is filled, so both scenes are
// measured with the same cut settings.
struct Fixture : kl::bench::BenchDocument {
    Fixture()
    {
        window->set_cut_enabled(true);
        window->set_cut_type(1);
    }
};

// The traced mosaic with its background removed.
Fixture& traced()
{
    // Built on the first call and then shared by the three traced benchmarks, which keeps loading
    // and rebuilding out of the timed loops. Window settings carry over from one benchmark to the
    // next, so each one sets its own offset and bleed.
    static Fixture f = [] {
        Fixture f;
        f.load_traced_mosaic();
        // Set before the rebuild, so the scene is built with the flag already on.
        f.window->set_bg_remove(true);
        kl::rebuild_scene(f.ctx);
        return f;
    }();
    return f;
}

// 50 filled squares of 30 mm in a 10 x 5 grid, prepared as the artwork rebuild would.
Fixture& stickers()
{
    static Fixture f = [] {
        Fixture f;
        auto art = std::make_shared<tracer::import::ImportedArtwork>();
        auto p = std::make_shared<kl::PreparedScene>();
        const double side = 113, gap = 30;
        // A gap before each square plus one at the end: 10 * 143 + 30 = 1460 wide, 5 * 143 + 30 =
        // 745 high.
        art->page_size = {10 * (side + gap) + gap, 5 * (side + gap) + gap};
        p->scene.page_size = art->page_size;
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 10; ++col) {
                // The last column starts at 30 + 9 * 143 = 1317 and ends at 1430, which leaves one
                // gap to the page edge.
                const double x = gap + col * (side + gap), y = gap + row * (side + gap);
                tracer::import::ArtworkObject o;
                o.paths = {square(x, y, x + side, y + side)};
                o.closed = {true};
                // The largest values are 20 * 9 = 180 and 40 * 4 = 160, so the casts lose nothing
                // and each sticker gets its own colour.
                o.fill = tracer::RgbColour{std::uint8_t(20 * col), std::uint8_t(40 * row), 120};
                o.bounds = tracer::import::BoundingBox{{x, y}, {x + side, y + side}};
                art->objects.push_back(o);
                tracer::SceneShape shape;
                shape.rings.assign(o.paths.begin(), o.paths.end());
                shape.fill = tracer::SceneColour::rgb(std::uint8_t(20 * col), std::uint8_t(40 * row), 120);
                p->scene.shapes.push_back(shape);
                p->print_outline.outers.push_back(o.paths[0]);
            }
        // Copied after the loop, once all 50 outlines are in place.
        p->cut_outline = p->print_outline;
        p->removal_mask.assign(art->objects.size(), 0);
        p->overlay_scale = 2;
        auto doc = f.ctx.document->borrow_mut();
        // This fixture does not call rebuild_scene, so the artwork and the prepared scene must
        // agree by construction in page size, object order and colours.
        doc->artwork = art;
        doc->prepared = p;
        return f;
    }();
    return f;
}

void offset_change(benchmark::State& state, Fixture& f, float bleed)
{
    f.window->set_cut_bleed_mm(bleed);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // Flips between 1.0 and 1.5 mm, starting at 1.0, while the bleed stays fixed.
        f.window->set_cut_offset_mm(flip ? 1.0f : 1.5f);
        kl::refresh_view(f.ctx);
    }
}

void bleed_change(benchmark::State& state, Fixture& f)
{
    f.window->set_cut_offset_mm(1.0f);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        f.window->set_cut_bleed_mm(flip ? 1.0f : 2.0f);
        kl::refresh_view(f.ctx);
    }
}

// A refresh whose geometry inputs are unchanged: what the texts, inks and overlay cost.
void unchanged(benchmark::State& state, Fixture& f)
{
    f.window->set_cut_offset_mm(1.0f);
    f.window->set_cut_bleed_mm(2.0f);
    // An untimed refresh with the final settings, so the first timed iteration already finds its
    // geometry inputs unchanged.
    kl::refresh_view(f.ctx);
    for (auto _ : state)
        kl::refresh_view(f.ctx);
}

void BM_TracedOffsetChange(benchmark::State& s) { offset_change(s, traced(), 2); }
void BM_TracedBleedChange(benchmark::State& s) { bleed_change(s, traced()); }
void BM_TracedUnchanged(benchmark::State& s) { unchanged(s, traced()); }
void BM_StickersOffsetChange(benchmark::State& s) { offset_change(s, stickers(), 2); }
void BM_StickersBleedChange(benchmark::State& s) { bleed_change(s, stickers()); }
void BM_StickersUnchanged(benchmark::State& s) { unchanged(s, stickers()); }

} // namespace

// Fixtures are built lazily, so a run filtered to the sticker benchmarks never loads the mosaic.
BENCHMARK(BM_TracedOffsetChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracedBleedChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracedUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StickersOffsetChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StickersBleedChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StickersUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
