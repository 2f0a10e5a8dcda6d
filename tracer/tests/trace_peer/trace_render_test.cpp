// Tracing the bench icons: the preview SVG is well-formed for xmllint, renders
// with rsvg-convert, and the rendering stays close to the source.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "peer_kit.h"
#include "test_paths.h"
#include "tracer/alpha.h"
#include "tracer/trace.h"

namespace tracer {
namespace {

namespace fs = std::filesystem;

double psnr(const RgbRaster& a, const RgbRaster& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        const double d = double(a.data[i]) - double(b.data[i]);
        sum += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 * double(a.data.size()) / std::max(sum, 1e-9));
}

TEST(TracePeer, IconsTraceToValidSvgsThatLookLikeThem)
{
    const fs::path dir = fs::path(testing::shared_dir()) / "bench" / "images";
    KL_NEED_SHARED_DATA(dir);
    const peer::Scratch scratch("kl-trace");
    for (const char* name : {"image-x-generic.png", "input-gaming.png", "printer.png"}) {
        const auto rgba = peer::read_png(dir / name);
        ASSERT_TRUE(rgba) << name;
        // As the program opens it: alpha analysis, then a trace that removes the matte.
        const AlphaAnalysis alpha = analyse_alpha(*rgba);
        TraceOptions options;
        options.remove_colour = alpha.matte;
        options.removed_colour = alpha.matte_colour;
        const auto out = trace_image_uncancellable(alpha.image, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_GT(out->path_count, 1u) << name;

        const std::string svg = scratch.path("trace.svg"), png = scratch.path("trace.png");
        scratch.write("trace.svg", out->svg);
        EXPECT_EQ(peer::run_quiet({"xmllint", "--noout", svg}), 0) << name;
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-b", "white", "-o", png, svg}), 0) << name;
        const auto rendered = peer::read_png(png);
        ASSERT_TRUE(rendered);
        ASSERT_EQ(rendered->width, rgba->width);
        ASSERT_EQ(rendered->height, rgba->height);
        // Removed areas show white, like the source flattened on white.
        EXPECT_GT(psnr(peer::on_white(*rendered), peer::on_white(*rgba)), 25.0) << name;
    }
}

} // namespace
} // namespace tracer
