// Segmentation gives the same RegionMap for every thread count, on real
// artwork and on noise, and stops at every point where it reads the cancel flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "../../src/segment/palette.h"
#include "../../src/segment/polling.h"
#include "../../src/segment/regions.h"
#include "segment_fixtures.h"
#include "test_paths.h"
#include "tracer/segment.h"

namespace tracer {
namespace {

using namespace testing_images;

RegionMap run(const RgbRaster& image, std::optional<std::uint64_t> colours, std::uint64_t threads)
{
    CancelFlag cancel{false};
    auto r = segment_image(image, 8.0f, colours, std::nullopt, threads, cancel);
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : RegionMap{};
}

// A photo-like image: gradients, a soft disc and noise.
RgbRaster noisy_image(std::uint32_t w, std::uint32_t h, unsigned seed)
{
    Image img(w, h, {0, 0, 0});
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 12.0f);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const float d = std::hypot(float(x) - w * 0.4f, float(y) - h * 0.5f);
            const float disc = std::clamp((h * 0.3f - d) / 6.0f, 0.0f, 1.0f);
            auto channel = [&](float base) {
                return std::uint8_t(std::clamp(std::round(base + noise(rng)), 0.0f, 255.0f));
            };
            img.set(x, y, {channel(255.0f * x / w * (1 - disc) + 230 * disc), channel(120 * (1 - disc) + 40 * disc),
                           channel(255.0f * y / h * (1 - disc) + 20 * disc)});
        }
    }
    return img.raster();
}

void expect_same_for_every_thread_count(const RgbRaster& image, std::optional<std::uint64_t> colours,
                                        const std::string& what)
{
    const RegionMap one = run(image, colours, 1);
    ASSERT_FALSE(one.region_sizes.empty()) << what;
    for (const std::uint64_t threads : {2u, 8u, 15u}) {
        const RegionMap many = run(image, colours, threads);
        EXPECT_TRUE(many == one) << what << ": " << threads << " threads differ from 1";
    }
    EXPECT_TRUE(run(image, colours, 8) == one) << what << ": a second run differs";
}

TEST(SegmentDeterminism, SyntheticImages)
{
    // 300 x 280: every pass is big enough to run in chunks.
    const RgbRaster noisy = noisy_image(300, 280, 7);
    expect_same_for_every_thread_count(noisy, std::nullopt, "noise, automatic colours");
    expect_same_for_every_thread_count(noisy, 4, "noise, 4 colours");

    Image shapes(331, 247, {250, 250, 245}); // rows that split unevenly
    shapes.disc(100, 120, 80, {200, 30, 40});
    shapes.disc(220, 90, 50, {20, 60, 180});
    shapes.rect(150, 150, 150, 60, {240, 200, 20});
    expect_same_for_every_thread_count(shapes.raster(), std::nullopt, "shapes");

    // Over a megapixel a helper thread prepares the buffers while the first
    // passes run, and a pass that gets ahead of it makes its own.
    Image large(1100, 960, {250, 250, 245});
    large.disc(300, 400, 250, {200, 30, 40});
    large.disc(800, 500, 180, {20, 60, 180});
    large.rect(100, 700, 900, 120, {240, 200, 20});
    expect_same_for_every_thread_count(large.raster(), std::nullopt, "over a megapixel");

    // A light shell shading slowly across a megapixel picture, corner to
    // corner: its large cells are drawn in the same bands on any number of workers.
    Image shell(1100, 1000, {255, 255, 255});
    for (std::uint32_t y = 0; y < 1000; ++y)
        for (std::uint32_t x = 0; x < 1100; ++x) {
            const double dx = x + 0.5 - 550.0, dy = y + 0.5 - 500.0;
            const double cover = std::clamp(480.0 - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
            const double t = std::clamp((dx + dy + 680.0) / 1360.0, 0.0, 1.0);
            const auto channel = [&](double from, double to) {
                return std::uint8_t(std::lround(255.0 + cover * (from + t * (to - from) - 255.0)));
            };
            shell.set(x, y, {channel(250, 196), channel(250, 196), channel(250, 202)});
        }
    expect_same_for_every_thread_count(shell.raster(), std::nullopt, "a slow ramp over a megapixel");

    // Faint slanted hairlines whose pieces lie a knight's move apart, steep
    // and shallow, over rows that each thread count splits differently: the
    // joins of their pieces read rows that earlier joins wrote.
    Image lines(320, 300, {255, 255, 255});
    for (std::uint32_t j = 0; j < 7; ++j) {
        for (std::uint32_t k = 0; k < 70; ++k) {
            const std::uint32_t y = 4 + 30 * j + k;
            for (std::uint32_t i = 0; i < 3; ++i)
                lines.set(4 * k + i, y, {100, 100, 100});
            lines.set(4 * k + 3, y, {200, 200, 200});
            lines.set(4 * k + 3, y + 1, {180, 180, 180});
        }
    }
    for (std::uint32_t k = 0; k < 70; ++k) {
        const std::uint32_t x = 290 + k / 3 % 2, y = 4 * k;
        for (std::uint32_t i = 0; i < 3 && y + i < 300; ++i)
            lines.set(x + k % 3, y + i, {90, 90, 90});
    }
    expect_same_for_every_thread_count(lines.raster(), std::nullopt, "knight-move hairlines");
}

// Light words and rules on a dark panel, compressed as a photo of a screen:
// its rules give more long runs of distinct colours than are kept as rule
// colours, spread over rows that different workers take, and whether a
// cream rule's colour is among those kept decides a light ink's colour.
// Which worker finishes first varies from run to run, so it is segmented
// many times over.
TEST(SegmentDeterminism, RuledDarkPanelEveryRun)
{
    const auto image = load_png(tracer::testing::source_dir() + "/tracer/tests/segment/data/ruled_dark_panel.png");
    ASSERT_TRUE(image) << "could not decode ruled_dark_panel.png";
    const RegionMap one = run(*image, std::nullopt, 1);
    ASSERT_FALSE(one.region_sizes.empty());
    for (int round = 0; round < 8; ++round)
        for (const std::uint64_t threads : {2u, 3u, 8u, 15u})
            ASSERT_TRUE(run(*image, std::nullopt, threads) == one) << threads << " threads, round " << round;
}

TEST(SegmentDeterminism, BenchImages)
{
    const std::string dir = tracer::testing::shared_dir() + "/bench/images";
    KL_NEED_SHARED_DATA(dir);
    for (const char* name : {"image-x-generic.png", "input-gaming.png", "printer.png"}) {
        const auto image = load_png(dir + "/" + name);
        ASSERT_TRUE(image) << "could not decode " << name;
        expect_same_for_every_thread_count(*image, 16, name);
    }
    const auto logo = render_svg(dir + "/gvim.svg", 700);
    ASSERT_TRUE(logo) << "could not render gvim.svg";
    expect_same_for_every_thread_count(*logo, std::nullopt, "gvim.svg at 700 px");
    expect_same_for_every_thread_count(*logo, 2, "gvim.svg at 700 px, 2 colours");
}

// Counts the polls of a run and cancels from the k-th on.
struct CountingProbe {
    std::atomic<std::uint64_t> calls{0};
    std::uint64_t cancel_from = UINT64_MAX;
    CancelProbe probe()
    {
        return [this] { return ++calls >= cancel_from; };
    }
};

TEST(SegmentCancel, EveryPollingPointStopsTheRun)
{
    // Small enough to run on one thread: the polls come in a fixed order (each
    // worker pass once per row, the driver after each pass and per merge).
    Image img(24, 18, {255, 255, 255});
    img.disc(10, 9, 6, {200, 0, 0});
    img.set(20, 3, {0, 0, 200}); // a speck, so merging runs
    CountingProbe full;
    const auto finished = segment_image_polling(img.raster(), 8.0f, std::nullopt, std::nullopt, 1, full.probe());
    ASSERT_TRUE(finished && *finished);
    const std::uint64_t polls = full.calls;
    // 7 worker passes of 18 rows, 7 checks after them, at least one merge iteration.
    EXPECT_GE(polls, 7u * 18 + 7 + 1);
    for (std::uint64_t k = 1; k <= polls; ++k) {
        CountingProbe p;
        p.cancel_from = k;
        const auto r = segment_image_polling(img.raster(), 8.0f, std::nullopt, std::nullopt, 1, p.probe());
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->has_value()) << "cancel at poll " << k << " of " << polls << " was not honoured";
    }
}

TEST(SegmentCancel, WorkersStopInEveryPass)
{
    // On 6 workers the polls interleave; cancelling at spread-out points still
    // returns nothing, and a flag set before the call stops it at once.
    const RgbRaster image = noisy_image(400, 300, 3);
    CountingProbe full;
    ASSERT_TRUE(*segment_image_polling(image, 8.0f, 8, std::nullopt, 6, full.probe()));
    const std::uint64_t polls = full.calls;
    for (std::uint64_t k = 1; k <= polls; k += polls / 23 + 1) {
        CountingProbe p;
        p.cancel_from = k;
        const auto r = segment_image_polling(image, 8.0f, 8, std::nullopt, 6, p.probe());
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->has_value()) << "cancel at poll " << k;
        // Workers stop polling once they see it: at most one more poll per
        // worker per pass, never the rest of the run.
        EXPECT_LT(p.calls.load(), k + 8 * 6 + 8);
    }
}

// The long stretches inside segmentation (the clustering of a picture that
// fills many bins, a merge round over thousands of specks or rims, the
// joining of a run per pixel) ask to stop part way. A yes at their first, a middle or the
// last check ends them with nothing (the merge round leaves the specks it has not
// reached, for a run that drops the map), and they do not ask again. A probe
// that never says yes changes nothing.
TEST(SegmentCancel, LongStagesStopPartWay)
{
    std::mt19937 rng(11);
    // 4096 bins filled: the clustering asks every few bins, not only per band.
    std::vector<std::uint8_t> rgb(3 * 300 * 300);
    for (auto& v : rgb)
        v = std::uint8_t(rng() % 128);
    const std::vector<std::uint8_t> all(300 * 300, 1);
    const std::vector<ColourCluster> clusters = cluster_samples(rgb, all, 6.0f, 1, 1);
    // Four colours at random: specks, nearly all below the smallest size kept.
    constexpr std::uint32_t kW = 70, kH = 600;
    std::vector<std::uint16_t> specks(kW * kH);
    for (auto& v : specks)
        v = std::uint16_t(rng() % 4);
    const RegionLabels speck_regions = label_regions(specks, kW, kH);
    std::vector<std::uint16_t> merged = specks;
    merge_small_regions(merged, kW, 50, speck_regions);

    // Stripes of white, a grey rim 1 px wide, black, a rim, white...: over a
    // thousand rims, each of which goes to a side.
    constexpr std::uint32_t kStripesW = 3000, kStripesH = 3;
    const std::array<std::uint16_t, 6> period{0, 0, 1, 2, 2, 1};
    const std::vector<std::array<double, 3>> stripe_rgb{{255, 255, 255}, {128, 128, 128}, {0, 0, 0}};
    std::vector<std::uint16_t> stripes(kStripesW * kStripesH);
    std::vector<std::uint8_t> stripes_rgb(3 * stripes.size());
    for (std::size_t p = 0; p < stripes.size(); ++p) {
        stripes[p] = period[p % kStripesW % period.size()];
        for (std::size_t k = 0; k < 3; ++k)
            stripes_rgb[3 * p + k] = std::uint8_t(stripe_rgb[stripes[p]][k]);
    }
    const RegionLabels stripe_regions = label_regions(stripes, kStripesW, kStripesH);
    std::vector<std::uint16_t> no_rims = stripes;
    ASSERT_TRUE(merge_rim_slivers(no_rims, kStripesW, stripe_regions, stripes_rgb, stripe_rgb));

    enum class Outcome { Nothing, Part, Whole };
    using Probe = std::function<bool()>;
    struct Stage {
        const char* name;
        std::function<Outcome(const Probe&)> run;
        Outcome after_later_stop; // a stop at a middle or the last check
        std::uint64_t least_checks; // a check every so much work, not once
    };
    const Stage stages[] = {
        {"clustering",
         [&](const Probe& probe) {
             const auto got = cluster_samples(rgb, all, 6.0f, 1, 1, probe);
             return got.empty() ? Outcome::Nothing : got == clusters ? Outcome::Whole : Outcome::Part;
         },
         Outcome::Nothing, 4096 / 128},
        {"merge round",
         [&](const Probe& probe) {
             std::vector<std::uint16_t> map = specks;
             EXPECT_TRUE(merge_small_regions(map, kW, 50, speck_regions, 1, {}, 0, 0.0, probe));
             return map == specks ? Outcome::Nothing : map == merged ? Outcome::Whole : Outcome::Part;
         },
         Outcome::Part, std::uint64_t(speck_regions.sizes.size() / 1000)},
        {"rims",
         [&](const Probe& probe) {
             std::vector<std::uint16_t> map = stripes;
             EXPECT_TRUE(merge_rim_slivers(map, kStripesW, stripe_regions, stripes_rgb, stripe_rgb, 1, nullptr, probe));
             return map == stripes ? Outcome::Nothing : map == no_rims ? Outcome::Whole : Outcome::Part;
         },
         Outcome::Part, 3},
        {"labelling",
         [&](const Probe& probe) {
             RegionLabels out;
             label_regions(specks, kW, kH, out, 1, probe);
             if (out.sizes.empty())
                 return Outcome::Nothing;
             return out.sizes == speck_regions.sizes && out.labels == speck_regions.labels &&
                            out.first_pixel == speck_regions.first_pixel
                        ? Outcome::Whole
                        : Outcome::Part;
         },
         Outcome::Nothing, 2},
    };
    ASSERT_GT(clusters.size(), 20u);
    for (const Stage& stage : stages) {
        std::uint64_t polls = 0;
        EXPECT_EQ(stage.run([&] { return ++polls, false; }), Outcome::Whole) << stage.name;
        ASSERT_GE(polls, stage.least_checks) << stage.name << " does not ask often enough";
        for (const std::uint64_t k : {std::uint64_t(1), 1 + polls / 2, polls}) {
            std::uint64_t calls = 0;
            const Outcome got = stage.run([&] { return ++calls >= k; });
            EXPECT_EQ(got, k == 1 ? Outcome::Nothing : stage.after_later_stop)
                << stage.name << ", stop at check " << k << " of " << polls;
            EXPECT_EQ(calls, k) << stage.name << ": asked again after a stop at check " << k;
        }
    }
}

} // namespace
} // namespace tracer
