// Tracing the bench icons: the preview SVG is well-formed for xmllint, renders
// with rsvg-convert, and the rendering stays close to the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cannot_run.h"
#include "ink_blend.h"
#include "peer_kit.h"
#include "scanned_page.h"
#include "test_paths.h"
#include "tracer/alpha.h"
#include "tracer/segment.h"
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

// `svg` written as NAME.svg and drawn by rsvg-convert on white at its own
// size as NAME.png; nothing where it could not be drawn or read.
std::optional<RgbaRaster> drawn_svg(const peer::Scratch& scratch, const std::string& name, const std::string& svg)
{
    scratch.write(name + ".svg", svg);
    if (peer::run_quiet({"rsvg-convert", "-b", "white", "-o", scratch.path(name + ".png"), scratch.path(name + ".svg")}) !=
        0)
        return std::nullopt;
    return peer::read_png(scratch.path(name + ".png"));
}

// Renders `svg` with rsvg-convert on white at the source's size.
std::optional<RgbRaster> render(const peer::Scratch& scratch, const std::string& svg)
{
    const auto rendered = drawn_svg(scratch, "thin", svg);
    if (!rendered)
        return std::nullopt;
    return peer::on_white(*rendered);
}

// Traces an opaque `picture` as the window does (seamless shapes) and draws
// the result on white; nothing where the trace or the drawing failed.
std::optional<RgbRaster> traced_and_drawn(const peer::Scratch& scratch, const RgbaRaster& picture)
{
    TraceOptions options;
    options.seamless = true;
    const auto out = trace_image_uncancellable(peer::on_white(picture), options);
    if (!out.has_value()) {
        ADD_FAILURE() << out.error().message;
        return std::nullopt;
    }
    return render(scratch, out->svg);
}

// `svg` drawn at its own size on white, and its trace drawn the same way;
// nothing where either failed or their sizes differ.
struct SourceAndTrace {
    RgbRaster source, drawn;
};
std::optional<SourceAndTrace> svg_and_its_trace(const peer::Scratch& scratch, const std::string& name,
                                                const std::string& svg)
{
    const auto png = drawn_svg(scratch, name, svg);
    if (!png)
        return std::nullopt;
    RgbRaster source = peer::on_white(*png);
    auto drawn = traced_and_drawn(scratch, *png);
    if (!drawn || drawn->data.size() != source.data.size())
        return std::nullopt;
    return SourceAndTrace{std::move(source), std::move(*drawn)};
}

// A sprite of 24 blocks by 24 on a pale blue ground: a dithered square, a
// staircase and an outlined panel, block by block.
std::array<int, 3> three_panel_sprite(int bx, int by)
{
    using Colour = std::array<int, 3>;
    const Colour ground{200, 230, 250}, ink{30, 20, 40}, orange{230, 140, 60}, green{60, 170, 80};
    if (bx >= 3 && bx <= 10 && by >= 3 && by <= 10)
        return (bx + by) % 2 ? ink : ground;
    if (bx >= 13 && bx <= 21 && by >= 3 && by <= 21 && bx - 13 <= by - 3)
        return (bx - 13 == by - 3) ? ink : orange;
    if (bx >= 3 && bx <= 10 && by >= 14 && by <= 21)
        return (bx == 3 || bx == 10 || by == 14 || by == 21) ? ink : green;
    return ground;
}

// A traced sprite's worst block: over each block of `side` px that `inked`
// says is art, the drawing's mean against the picture's over the block's
// middle pixels `from` to `to` each way, channels summed, and the block
// ("x,y") where that lies.
struct WorstBlock {
    double apart = 0.0;
    std::string where;
};

WorstBlock worst_block(const RgbRaster& drawn, const RgbRaster& source, int blocks, int side, int from, int to,
                       const std::function<bool(int, int)>& inked)
{
    WorstBlock worst;
    const double share = 1.0 / double((to - from + 1) * (to - from + 1));
    for (int by = 0; by < blocks; ++by)
        for (int bx = 0; bx < blocks; ++bx) {
            if (!inked(bx, by))
                continue;
            std::array<double, 3> off{};
            for (int y = by * side + from; y <= by * side + to; ++y)
                for (int x = bx * side + from; x <= bx * side + to; ++x)
                    for (std::size_t k = 0; k < 3; ++k) {
                        const std::size_t at = 3 * (std::size_t(y) * drawn.width + std::size_t(x)) + k;
                        off[k] += (double(drawn.data[at]) - double(source.data[at])) * share;
                    }
            const double apart = std::abs(off[0]) + std::abs(off[1]) + std::abs(off[2]);
            if (apart > worst.apart)
                worst = {apart, std::to_string(bx) + "," + std::to_string(by)};
        }
    return worst;
}

// A scanned page of `art`, traced as the window does and drawn: the clean
// page on white and the drawing, or nothing where a step failed.
struct ScanDrawn {
    RgbRaster page, drawn;
};

std::optional<ScanDrawn> scanned_and_drawn(const peer::Scratch& scratch, const std::string& art, int size,
                                           const fixture::ScanLook& look)
{
    if (!fixture::scan_page(scratch, art, size, look))
        return std::nullopt;
    const auto scan = peer::read_png(scratch.path("scan.png"));
    const auto clean = peer::read_png(scratch.path("page.png"));
    if (!scan || !clean)
        return std::nullopt;
    auto drawn = traced_and_drawn(scratch, *scan);
    if (!drawn || drawn->data.size() != std::size_t(clean->width) * clean->height * 3)
        return std::nullopt;
    return ScanDrawn{peer::on_white(*clean), std::move(*drawn)};
}

// Pixel art of `across` × `down` blocks enlarged to `width` × `height` px as
// nearest-neighbour scaling does (a pixel takes the block its middle lies
// in), saved as JPEG of `quality` and read back; nothing where a step failed.
// A `cut` of a few pixels crops that many off the enlargement's top and
// left, as a screenshot's frame does, keeping its size: its last blocks
// run on. A `blur` (px) softens the enlargement before its JPEG, as a soft
// export does. With `later_ties`, a pixel whose middle falls on a block's
// edge takes the block before, as some scalers round: blocks 2.5 px wide
// then run 3, 2, 3 px instead of 2, 3, 2.
std::optional<RgbaRaster> jpegd_block_art(const peer::Scratch& scratch, int across, int down, int width, int height,
                                          int quality, const std::function<std::array<int, 3>(int, int)>& block,
                                          int cut = 0, double blur = 0.0, bool later_ties = false)
{
    const double side_x = double(width) / across, side_y = double(height) / down;
    const auto cell = [&](int at, double side, int blocks) {
        const double middle = (at + cut + 0.5) / side;
        return std::min(later_ties ? std::max(int(std::ceil(middle)) - 1, 0) : int(middle), blocks - 1);
    };
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const int v : block(cell(x, side_x, across), cell(y, side_y, down)))
                ppm.push_back(char(v));
    scratch.write("art.ppm", ppm);
    std::vector<std::string> jpeg{"convert", scratch.path("art.ppm")};
    if (blur > 0.0)
        jpeg.insert(jpeg.end(), {"-blur", "0x" + std::to_string(blur)});
    jpeg.insert(jpeg.end(), {"-quality", std::to_string(quality), scratch.path("art.jpg")});
    if (peer::run_quiet(jpeg) != 0 ||
        peer::run_quiet({"convert", scratch.path("art.jpg"), scratch.path("art.png")}) != 0)
        return std::nullopt;
    return peer::read_png(scratch.path("art.png"));
}

// The JPEG the fixture above last wrote, rescaled to `percent` % as a
// picture shrunk or grown after its JPEG is; nothing where a step failed.
std::optional<RgbaRaster> rescaled_jpeg(const peer::Scratch& scratch, int percent)
{
    if (peer::run_quiet({"convert", scratch.path("art.jpg"), "-resize", std::to_string(percent) + "%",
                         scratch.path("rescaled.png")}) != 0)
        return std::nullopt;
    return peer::read_png(scratch.path("rescaled.png"));
}

// Traces `jpeg` as the window does and expects its drawing more than
// `least_db` from it.
void expect_drawn_near(const peer::Scratch& scratch, const RgbaRaster& jpeg, double least_db)
{
    const auto drawn = traced_and_drawn(scratch, jpeg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, jpeg.width);
    EXPECT_GT(psnr(*drawn, peer::on_white(jpeg)), least_db) << "dB against the JPEG";
}

// The same, square: `blocks` × `blocks` blocks enlarged to `size` px.
std::optional<RgbaRaster> jpegd_pixel_art(const peer::Scratch& scratch, int blocks, int size, int quality,
                                          const std::function<std::array<int, 3>(int, int)>& block, int cut = 0)
{
    return jpegd_block_art(scratch, blocks, blocks, size, size, quality, block, cut);
}

TEST(TracePeer, ThinStrokesKeepTheirOutline)
{
    // Anti-aliased rings and slanted strokes about a pixel and a half wide:
    // smoothed as much as broad shapes are, their outlines shrink and round
    // off. Each outline is smoothed by no more than its shape's thickness
    // allows, and the trace looks more like the source for it.
    const peer::Scratch scratch("kl-thin");
    constexpr std::uint32_t w = 96, h = 48;
    RgbRaster image{w, h, tracer::FreshBytes(3 * std::size_t(w) * h, 255)};
    const auto inked = [](double x, double y) {
        const auto ring = [&](double cx, double cy, double r) { return std::abs(std::hypot(x - cx, y - cy) - r) < 0.7; };
        const auto stroke = [&](double x0, double y0, double x1, double y1) {
            const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
            const double t = ((x - x0) * dx + (y - y0) * dy) / (len * len);
            return t >= 0 && t <= 1 && std::abs((x - x0) * dy - (y - y0) * dx) / len < 0.7;
        };
        return ring(16, 22, 11) || ring(44, 22, 8) || ring(68, 22, 5) || stroke(80, 4, 92, 40) ||
               stroke(4, 44, 90, 38);
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inked(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            const auto v = std::uint8_t(std::lround(255.0 - 235.0 * hits / 16.0));
            for (int c = 0; c < 3; ++c)
                image.data[3 * (std::size_t(y) * w + x) + std::size_t(c)] = v;
        }
    const auto traced = trace_image_uncancellable(image, {});
    ASSERT_TRUE(traced.has_value()) << traced.error().message;
    TraceOptions broad;
    broad.smoothing = traced->smoothing; // the same smoothing on every outline
    const auto smoothed = trace_image_uncancellable(image, broad);
    ASSERT_TRUE(smoothed.has_value()) << smoothed.error().message;
    const auto own = render(scratch, traced->svg);
    const auto all_alike = render(scratch, smoothed->svg);
    ASSERT_TRUE(own && all_alike);
    EXPECT_GT(psnr(*own, image), psnr(*all_alike, image) + 0.2);
    EXPECT_GT(psnr(*own, image), 20.0);
}

// Why a test of these faces cannot run (the first not installed), or nothing.
std::string missing_face(const peer::Scratch& scratch, std::initializer_list<const char*> faces)
{
    for (const char* face : faces) {
        const auto family = peer::run({"fc-match", "-f", "%{family}", face}, scratch);
        if (family.status != 0 || family.output.find(face) == std::string::npos)
            return std::string("the ") + face + " font is not installed";
    }
    return {};
}
template <std::size_t N>
std::string missing_face(const peer::Scratch& scratch, const char* const (&faces)[N])
{
    for (const char* face : faces)
        if (std::string why = missing_face(scratch, {face}); !why.empty())
            return why;
    return {};
}

// A text colour as the page's SVG writes it and as its channels.
struct TextInk {
    const char* fill;
    std::array<int, 3> rgb;
};

// One line of a test page's words: where its baseline starts, its size, its text.
struct WordLine {
    int x, y, size;
    const char* text;
};

// A 360 × 150 page of words in one face and fill on white, over `under`
// (panels drawn first).
std::string words_page(const std::string& face, const std::string& fill, std::initializer_list<WordLine> lines,
                       const std::string& under = "")
{
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="360" height="150" viewBox="0 0 360 150">)"
                      R"(<rect width="100%" height="100%" fill="#fff"/>)" +
                      under;
    for (const WordLine& line : lines)
        svg += "<text x=\"" + std::to_string(line.x) + "\" y=\"" + std::to_string(line.y) + "\" font-family=\"" + face +
               "\" fill=\"" + fill + "\" font-size=\"" + std::to_string(line.size) + "\">" + line.text + "</text>";
    return svg + "</svg>";
}

// Ink on white, summed over the pixels where `where` holds: 255 less each channel.
template <class Where>
double ink(const RgbRaster& image, Where where)
{
    double sum = 0;
    for (std::size_t p = 0; p < image.pixel_count(); ++p)
        if (where(p))
            for (std::size_t c = 0; c < 3; ++c)
                sum += 255.0 - image.data[3 * p + c];
    return sum;
}

TEST(TracePeer, ArtworkOnATransparentGroundKeepsItsInk)
{
    // Thin strokes and a disc with a soft shadow on a transparent ground,
    // traced as the program opens them and drawn as the preview is, on white.
    // The seam stroke under every shape reached half a pixel over the
    // transparency, so a stroke 2 px wide came out 3 px wide; and the shadow,
    // which shows on white, was taken for the ground and left out.
    struct Case {
        const char* name;
        int width;
        const char* svg;
        bool shadow; // the ink is checked on the faint pixels alone
    } cases[] = {
        {"a looping stroke", 160,
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 60"><path d="M8 44 C 30 -10, 50 70, 70 20 S 110 60, 120 18 Q 140 4, 152 40" fill="none" stroke="#222" stroke-width="2.4" stroke-linecap="round"/></svg>)svg",
         false},
        {"a ring of blue", 40,
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><circle cx="20.3" cy="19.6" r="14" fill="none" stroke="#1f4fb0" stroke-width="2"/></svg>)svg",
         false},
        {"letters drawn with a pen", 120,
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 40"><path d="M6 32 L14 8 L22 32 M10 22 H18 M30 8 V32 C 44 32, 44 20, 30 20 M52 10 C 40 4, 40 36, 54 30" fill="none" stroke="#6b1d1d" stroke-width="1.8" stroke-linejoin="round"/></svg>)svg",
         false},
        {"a disc with a soft shadow", 96,
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96"><defs><filter id="s" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="3"/></filter></defs><circle cx="50" cy="53" r="30" fill="#000" opacity="0.45" filter="url(#s)"/><circle cx="46" cy="46" r="30" fill="#e07a10"/></svg>)svg",
         true},
    };
    const peer::Scratch scratch("kl-clear");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.write("source.svg", c.svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", std::to_string(c.width), "-o", scratch.path("source.png"),
                                   scratch.path("source.svg")}),
                  0);
        const auto rgba = peer::read_png(scratch.path("source.png"));
        ASSERT_TRUE(rgba);
        const AlphaAnalysis alpha = analyse_alpha(*rgba);
        TraceOptions options;
        options.remove_colour = alpha.matte;
        options.removed_colour = alpha.matte_colour;
        options.seamless = true;
        const auto out = trace_image_uncancellable(alpha.image, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const auto drawn = render(scratch, out->svg);
        ASSERT_TRUE(drawn);
        const RgbRaster source = peer::on_white(*rgba);
        const auto where = [&](std::size_t p) {
            const unsigned a = rgba->data[4 * p + 3];
            return !c.shadow || (a > 0 && a < 128);
        };
        const double ratio = ink(*drawn, where) / ink(source, where);
        EXPECT_GT(ratio, c.shadow ? 0.6 : 0.85);
        EXPECT_LT(ratio, 1.15);
    }
}

// Traces `image`, on a transparent ground, as the window does (the matte
// left out); nothing where no matte was found or the trace failed.
std::optional<TraceOutput> traced_clear(const RgbaRaster& image, bool seamless)
{
    const AlphaAnalysis alpha = analyse_alpha(image);
    if (!alpha.matte) {
        ADD_FAILURE() << "no transparent ground found";
        return std::nullopt;
    }
    TraceOptions options;
    options.remove_colour = true;
    options.removed_colour = alpha.matte_colour;
    options.seamless = seamless;
    auto out = trace_image_uncancellable(alpha.image, options, &image);
    if (!out.has_value()) {
        ADD_FAILURE() << out.error().message;
        return std::nullopt;
    }
    return std::move(*out);
}

// `svg` drawn by rsvg-convert on a transparent ground as source.png;
// nothing where it could not be drawn or read.
std::optional<RgbaRaster> drawn_clear_svg(const peer::Scratch& scratch, const std::string& svg)
{
    scratch.write("source.svg", svg);
    if (peer::run_quiet({"rsvg-convert", "-o", scratch.path("source.png"), scratch.path("source.svg")}) != 0)
        return std::nullopt;
    return peer::read_png(scratch.path("source.png"));
}

// `svg` drawn on a transparent ground, traced as the window opens it (the
// matte left out, seamless shapes) and its trace drawn on white; nothing
// where a step failed or the drawing's size differs.
struct ClearTraced {
    RgbaRaster source;
    RgbRaster drawn;
};
std::optional<ClearTraced> clear_svg_traced_and_drawn(const peer::Scratch& scratch, const std::string& svg)
{
    auto source = drawn_clear_svg(scratch, svg);
    if (!source)
        return std::nullopt;
    const auto out = traced_clear(*source, true);
    if (!out)
        return std::nullopt;
    auto drawn = render(scratch, out->svg);
    if (!drawn || drawn->width != source->width || drawn->height != source->height)
        return std::nullopt;
    return ClearTraced{std::move(*source), std::move(*drawn)};
}

// Pictures on a transparent ground, each case's `body` in an SVG `width` ×
// `height` px, traced as the program opens them: each drawn on white above
// its `least_psnr` dB against its source on white.
struct ClearBody {
    const char* name;
    const char* body;
    double least_psnr;
};
void expect_clear_bodies_drawn_above(const char* scratch_name, int width, int height,
                                     std::initializer_list<ClearBody> cases)
{
    const peer::Scratch scratch(scratch_name);
    for (const ClearBody& c : cases) {
        SCOPED_TRACE(c.name);
        const auto traced = clear_svg_traced_and_drawn(
            scratch, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width=")svg" + std::to_string(width) +
                         "\" height=\"" + std::to_string(height) + "\">" + c.body + "</svg>");
        ASSERT_TRUE(traced);
        EXPECT_GT(psnr(traced->drawn, peer::on_white(traced->source)), c.least_psnr);
    }
}

// How far (RMS per channel) a trace's drawing lies from its source on white
// over the source's pixels `chosen` picks; nothing where it picks none.
template <class Chosen> std::optional<double> drawn_rms_over(const ClearTraced& traced, Chosen chosen)
{
    const RgbRaster shown = peer::on_white(traced.source);
    double squares = 0.0;
    std::size_t picked = 0;
    for (std::size_t p = 0; p < traced.source.pixel_count(); ++p) {
        if (!chosen(p))
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = double(traced.drawn.data[3 * p + k]) - double(shown.data[3 * p + k]);
            squares += d * d;
        }
        ++picked;
    }
    if (picked == 0)
        return std::nullopt;
    return std::sqrt(squares / double(3 * picked));
}

// `svg` drawn by rsvg-convert on a transparent ground and traced as the
// window opens it (the matte left out): how far (RMS per channel) the
// colours traced for its partly transparent pixels, those of opacity under
// `most`, lie from what they show on white; nothing where a step failed.
std::optional<double> shade_rms_over_clear(const peer::Scratch& scratch, const std::string& svg, bool seamless,
                                           unsigned most)
{
    const auto rgba = drawn_clear_svg(scratch, svg);
    if (!rgba)
        return std::nullopt;
    const auto out = traced_clear(*rgba, seamless);
    if (!out)
        return std::nullopt;
    const RgbRaster shown = peer::on_white(*rgba);
    double squares = 0.0;
    std::size_t shaded = 0;
    for (std::size_t p = 0; p < rgba->pixel_count(); ++p) {
        const unsigned a = rgba->data[4 * p + 3];
        if (a == 0 || a >= most)
            continue;
        const RgbColour drawn = out->result.region_colours[out->result.labels[p]];
        const std::array<int, 3> got{drawn.red, drawn.green, drawn.blue};
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = double(got[k]) - double(shown.data[3 * p + k]);
            squares += d * d;
        }
        ++shaded;
    }
    if (shaded == 0) {
        ADD_FAILURE() << "no partly transparent pixels";
        return std::nullopt;
    }
    return std::sqrt(squares / double(3 * shaded));
}

// Die-cut stickers on a transparent ground, each with a white outline and a
// soft drop shadow, traced as the program opens them. The shadow's bands,
// flattened over white, took the one grey the palette has for shadows: the
// faint shadow of a small sticker, or the pale side of a large one's, was
// drawn tens of levels darker than it shows; and its ramp into the ground,
// many pixels wide, was drawn as one band, the artwork's crisp edges
// deciding that the picture has no soft ones. Each shaded pixel is drawn
// near its shade on white: within 14.5 levels RMS, where they were 20 off,
// and 16 in their own shades but one band. Traced in seamless shapes, as the
// program traces, the white outline and the ground stood at either side of
// the shadow, both white, and its ramp was not read at all: one flat grey,
// 13 off, where its steps come within 12.5.
TEST(TracePeer, ASoftShadowOverTransparencyKeepsItsShades)
{
    const std::string sticker =
        R"svg(<defs><filter id="f" x="-20%" y="-20%" width="140%" height="140%"><feMorphology in="SourceAlpha" operator="dilate" radius="8" result="d"/><feFlood flood-color="#fff"/><feComposite in2="d" operator="in" result="w"/><feGaussianBlur in="d" stdDeviation="3"/><feOffset dx="2" dy="3"/><feComponentTransfer result="s"><feFuncA type="linear" slope="0.5"/></feComponentTransfer><feFlood flood-color="#000"/><feComposite in2="s" operator="in" result="sh"/><feMerge><feMergeNode in="sh"/><feMergeNode in="w"/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs>)svg";
    const struct Case {
        const char* name;
        std::string shapes;
    } cases[] = {
        {"a large and a small disc",
         R"svg(<circle cx="70" cy="70" r="40" fill="#72ee31"/><circle cx="200" cy="70" r="12" fill="#4f081b"/>)svg"},
        {"a disc and a bar",
         R"svg(<circle cx="70" cy="70" r="40" fill="#72ee31"/><rect x="160" y="50" width="50" height="14" fill="#4f081b"/>)svg"},
    };
    const peer::Scratch scratch("kl-shadow");
    for (const Case& c : cases)
        for (const bool seamless : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(seamless ? "seamless" : "stacked");
            const auto rms = shade_rms_over_clear(scratch,
                                                  R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="260" height="140">)svg" +
                                                      sticker + R"svg(<g filter="url(#f)">)svg" + c.shapes + "</g></svg>",
                                                  seamless, 255);
            ASSERT_TRUE(rms);
            EXPECT_LT(*rms, seamless ? 12.5 : 14.5);
        }
}

// Wide drop shadows on a transparent ground, traced as the program opens
// them; over white their ramps into the page are judged with the artwork's
// edges. A shadow's dark core falling off in bands of its own made the
// picture soft all over, and its ramps into the ground were then dropped;
// beside a sticker's crisp artwork and its white border, whose few soft
// ramps read as a scan's, they were dropped too. Its faint tail was drawn
// as one band of grey, a dozen levels dark on its inner side and the ground
// on its outer. Its faint pixels are drawn near their shade on white:
// within 7 levels RMS, where they were 9.4 and 8.5 off.
TEST(TracePeer, AWideShadowOverTransparencyRampsIntoTheGround)
{
    const auto shadow = [](const char* blur, const char* offset, const char* ink) {
        return std::string(R"svg(<defs><filter id="s" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur in="SourceAlpha" stdDeviation=")svg") +
               blur + R"svg("/><feOffset )svg" + offset + R"svg( result="b"/><feFlood )svg" + ink +
               R"svg(/><feComposite in2="b" operator="in"/><feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs>)svg";
    };
    const struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"beside its own bands",
         shadow("7", R"svg(dx="7" dy="0")svg", R"svg(flood-color="#222" flood-opacity="0.62")svg") +
             R"svg(<g filter="url(#s)"><circle cx="240.2" cy="222.8" r="50.3" fill="#0f38d8" stroke="#98481c" stroke-width="4"/><circle cx="193.3" cy="190.2" r="64.8" fill="#44d2d0" stroke="#6cf8be" stroke-width="4"/><rect x="168.6" y="90.4" width="136" height="95.2" rx="9.6" fill="#6ab26b"/></g>)svg"},
        {"under a sticker's white border",
         shadow("7.2", R"svg(dx="6" dy="6")svg", R"svg(flood-color="#335" flood-opacity="0.53")svg") +
             R"svg(<g filter="url(#s)" fill="#fff" stroke="#fff" stroke-width="24" stroke-linejoin="round"><rect x="137.8" y="57.5" width="200.9" height="140.6" rx="5.8"/><ellipse cx="117" cy="112.4" rx="92.8" ry="79.4"/></g><rect x="137.8" y="57.5" width="200.9" height="140.6" rx="5.8" fill="#ea4240"/><ellipse cx="117" cy="112.4" rx="92.8" ry="79.4" fill="#15371a"/>)svg"},
    };
    const peer::Scratch scratch("kl-wide-shadow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rms = shade_rms_over_clear(
            scratch, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="360" height="360">)svg" + c.body + "</svg>",
            false, 64);
        ASSERT_TRUE(rms);
        EXPECT_LT(*rms, 7.0);
    }
}

// A soft shadow or glow, blurred 3 and 4 px, under a sticker's artwork on
// a transparent ground, traced as the program opens it. Flattened on white,
// the shadow's ramp lies on the blend of its grey and white; the step that
// gives a soft side's blend its mid shade read it as a blend with the matte,
// found none, and the ramp was drawn in two or three wide bands, its faint
// outer band going into the ground. Its soft pixels are drawn within 7.5 and
// 8.5 levels RMS of their shade on white, where they were 11.0 and 9.7 off.
// A drop shadow reaching out past a mauve fill's side: judged against the
// matte, its pale outer shade was taken first, its mid shade was refused as
// a blend of that shade and the fill, and the ramp was drawn in its pale
// shades. Judged with the white that shows there, as on white, its soft
// pixels come within 8 levels RMS, where they were 9.1 off.
TEST(TracePeer, ASoftShadowOverTransparencyRampsAsItDoesOnWhite)
{
    const struct Case {
        const char* name;
        const char* body;
        double most_rms;
    } cases[] = {
        {"glow under a star",
         R"svg(<defs><filter id="f" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="4"/></filter></defs><circle cx="104" cy="104" r="62" fill="#000" fill-opacity="0.5" filter="url(#f)"/><polygon points="100,30 118,78 168,80 128,110 142,160 100,130 58,160 72,110 32,80 82,78" fill="#7a1c6e" stroke="#4b3fd0" stroke-width="3"/>)svg",
         7.5},
        {"drop shadow under an ellipse",
         R"svg(<defs><filter id="f" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="3"/></filter></defs><circle cx="106" cy="106" r="58" fill="#000" fill-opacity="0.45" filter="url(#f)"/><ellipse cx="100" cy="100" rx="58" ry="40" transform="rotate(35 100 100)" fill="#f0b818" stroke="#c8f080" stroke-width="2"/><circle cx="80" cy="125" r="22" fill="#3848a8"/>)svg",
         8.5},
        {"drop shadow beside a fill",
         R"svg(<defs><filter id="f" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="4"/></filter></defs><ellipse cx="108" cy="88" rx="70" ry="45" fill="#011422" fill-opacity="0.5" filter="url(#f)"/><ellipse cx="100" cy="80" rx="70" ry="45" fill="#aa82ab" stroke="#a74a9e" stroke-width="2"/><g fill="#131ecf"><rect x="70" y="65" width="3" height="30"/><rect x="78" y="65" width="3" height="30"/><rect x="86" y="65" width="3" height="30"/><rect x="94" y="65" width="3" height="30"/><rect x="102" y="65" width="3" height="30"/></g>)svg",
         8.0},
    };
    const peer::Scratch scratch("kl-soft-shadow-ramp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto traced = clear_svg_traced_and_drawn(
            scratch, std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)svg") +
                         c.body + "</svg>");
        ASSERT_TRUE(traced);
        const RgbaRaster& source = traced->source;
        const auto rms = drawn_rms_over(*traced, [&](std::size_t p) {
            const unsigned a = source.data[4 * p + 3];
            return a >= 8 && a < 250;
        });
        ASSERT_TRUE(rms);
        EXPECT_LT(*rms, c.most_rms);
    }
}

// Faint words over transparency (a grey-brown ink at 37 % at most, nothing
// opaque), traced as the program opens them, come out about as well as
// their copy flattened on white: a pale rim pixel with no flat pixel near
// took the nearest colour of the palette with the matte read as itself, an
// ink of other letters, and an "a" was drawn in a greenish grey, 5.5 dB
// under the flattened copy's trace (1.4 dB now).
TEST(TracePeer, FaintWordsOverTransparencyTraceAsTheirCopyOnWhite)
{
    const peer::Scratch scratch("kl-faint-words-clear");
    const auto picture = peer::read_png(KL_SOURCE_DIR "/tracer/tests/support/faint_words_over_transparency.png");
    ASSERT_TRUE(picture);
    const RgbRaster source = peer::on_white(*picture);
    const auto out = traced_clear(*picture, true);
    ASSERT_TRUE(out);
    const auto drawn = render(scratch, out->svg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), source.data.size());
    const auto on_white = traced_and_drawn(scratch, *picture); // its copy flattened on white
    ASSERT_TRUE(on_white);
    ASSERT_EQ(on_white->data.size(), source.data.size());
    EXPECT_GT(psnr(*drawn, source), psnr(*on_white, source) - 3.0)
        << psnr(*drawn, source) << " dB over transparency, " << psnr(*on_white, source) << " on white";
}

// A near-black outline 3 px wide round a dark grey disc on a transparent
// ground, traced as the program opens it. The outline lies within the usual
// distance of its fill, and the second look at the nearer distance that
// finds such an outline on an opaque picture was not taken over a
// see-through ground: the outline was drawn in the fill's grey, its fully
// covered pixels 17 levels RMS off their ink. They are drawn within 6.
TEST(TracePeer, ADarkOutlineOverTransparencyKeepsItsInkBesideItsFill)
{
    const peer::Scratch scratch("kl-dark-outline-fill");
    const auto traced = clear_svg_traced_and_drawn(
        scratch,
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)svg"
        R"svg(<circle cx="100" cy="100" r="70" fill="#292929" stroke="#181818" stroke-width="3"/><rect x="70" y="75" width="60" height="50" fill="#82fd0f"/>)svg"
        "</svg>");
    ASSERT_TRUE(traced);
    const RgbaRaster& source = traced->source;
    const auto rms = drawn_rms_over(*traced, [&](std::size_t p) {
        const std::uint8_t* q = source.data.data() + 4 * p;
        return q[3] == 255 && q[0] == 0x18 && q[1] == 0x18 && q[2] == 0x18;
    });
    ASSERT_TRUE(rms);
    EXPECT_LT(*rms, 6.0);
}

// Bars of lettering a pixel or two apart over a disc of a third of full
// cover on a transparent ground, traced as the program opens it. The disc's
// pixels between two bars lie beside opaque ones all along, so none was taken
// for a shadow: they took the matte, were left out as the ground, and white
// showed between the bars. Over the bars' band the drawing lies within 8
// levels RMS of its source on white, where it was 20 off.
TEST(TracePeer, BarsOverASeeThroughDiscKeepTheDiscBetweenThem)
{
    const peer::Scratch scratch("kl-bars-see-through");
    std::string bars;
    double x = 60.0;
    for (int k = 0; x < 138.0; ++k) {
        const double width = 2.0 + double((k * 5) % 7), gap = 1.2 + double((k * 3) % 4) * 0.5;
        bars += "<rect x=\"" + std::to_string(x) + "\" y=\"110\" width=\"" + std::to_string(width) +
                "\" height=\"14\" fill=\"#19aa85\"/>";
        x += width + gap;
    }
    const auto traced = clear_svg_traced_and_drawn(
        scratch, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)svg"
                 R"svg(<circle cx="100" cy="100" r="70" fill="#730395" fill-opacity="0.35" stroke="#41199f" stroke-width="3"/>)svg" +
                     bars + "</svg>");
    ASSERT_TRUE(traced);
    const std::size_t w = traced->source.width;
    const auto rms = drawn_rms_over(*traced, [&](std::size_t p) {
        const std::size_t px = p % w, py = p / w;
        return px >= 60 && px < 138 && py >= 110 && py < 124;
    });
    ASSERT_TRUE(rms);
    EXPECT_LT(*rms, 8.0);
}

// A 3 px pink outline round a half-transparent green fill on a transparent
// ground, traced as the program opens it. The outline's sides were taken for
// faint lines, and each ran on along its course far past the corners,
// through the see-through ground: read as its own colour, not as the white
// it is compared as, that ground stayed darker than white all the way, and
// pink lines crossed the picture (30 dB against the source on white). The
// ground a few pixels clear of the artwork is drawn white.
TEST(TracePeer, AnOutlineOverTransparencyEndsAtItsCorners)
{
    const peer::Scratch scratch("kl-outline-corners");
    scratch.write("source.svg",
                  R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"><polygon points="151,108 121,154 58,151 33,99 65,50 128,56" fill="#33fe77" fill-opacity="0.35" stroke="#e887cf" stroke-width="3"/></svg>)svg");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-o", scratch.path("source.png"), scratch.path("source.svg")}), 0);
    const auto rgba = peer::read_png(scratch.path("source.png"));
    ASSERT_TRUE(rgba);
    const AlphaAnalysis alpha = analyse_alpha(*rgba);
    ASSERT_TRUE(alpha.matte);
    TraceOptions options;
    options.remove_colour = true;
    options.removed_colour = alpha.matte_colour;
    const auto out = trace_image_uncancellable(alpha.image, options, &*rgba);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const auto drawn = render(scratch, out->svg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, rgba->width);
    ASSERT_EQ(drawn->height, rgba->height);
    const std::size_t w = rgba->width, h = rgba->height;
    const auto clear_around = [&](std::size_t x, std::size_t y) {
        for (std::size_t ny = y >= 3 ? y - 3 : 0; ny <= std::min(y + 3, h - 1); ++ny)
            for (std::size_t nx = x >= 3 ? x - 3 : 0; nx <= std::min(x + 3, w - 1); ++nx)
                if (rgba->data[4 * (ny * w + nx) + 3] != 0)
                    return false;
        return true;
    };
    std::size_t ground = 0, coloured = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            if (!clear_around(x, y))
                continue;
            ++ground;
            const std::uint8_t* c = drawn->data.data() + 3 * (y * w + x);
            coloured += int(c[0]) + c[1] + c[2] < 3 * 255 - 12;
        }
    ASSERT_GT(ground, 0u);
    EXPECT_EQ(coloured, 0u) << "of " << ground << " ground pixels clear of the artwork";
    EXPECT_GT(psnr(*drawn, peer::on_white(*rgba)), 45.0);
}

// Outlines 1 px wide on a transparent ground, traced as the program opens
// them: round a circle and a star. Along their slants the line steps from
// pixel to pixel across corners, and each step is joined through one of the
// two pixels beside it, both under half opacity and flattened to the matte;
// the join took either as it came, often a pixel a fifth covered across
// from one a third covered, drawn in the full ink where the source shows it
// faint on white. The join keeps to the better covered pixel and the line
// is drawn nearer the source on white: 41.9 and 36.6 dB before.
TEST(TracePeer, AHairlineOverTransparencyJoinsItsStepsThroughItsInk)
{
    expect_clear_bodies_drawn_above(
        "kl-hairline-steps", 200, 240,
        {{"circle", R"svg(<circle cx="100" cy="80" r="60" fill="none" stroke="#264653" stroke-width="1"/>)svg", 43.0},
         {"star",
          R"svg(<polygon points="73.5,92.6 88.7,119.0 119.2,119.0 105.4,145.4 119.2,171.8 85.7,166.6 73.5,198.2 60.3,168.1 27.7,171.8 48.7,145.4 27.7,119.0 57.0,116.8" fill="none" stroke="#457b9d" stroke-width="1"/>)svg",
          37.3}});
}

// A 1 px outline round a star and round an ellipse beside a fill at a third,
// on a transparent ground, traced as the program opens them. Each step of
// the line across a corner is joined through a pixel under half opacity,
// which the flattening gave the matte; the join's sides were placed by that
// matte, read as if it were the pixel's colour on white, and the pixel was
// drawn in nearly the line's full ink where it shows a third of it or less.
// Read as it shows on white, it is drawn at its cover: the pixels under
// half opacity are drawn within 20 and 8 levels RMS of their shade on
// white, where they were 30.7 and 10.2 off.
TEST(TracePeer, AHairlineJoinOverTransparencyIsDrawnAtItsCover)
{
    const struct Case {
        const char* name;
        const char* body;
        double most_rms;
    } cases[] = {
        {"star",
         R"svg(<polygon points="73.5,92.6 88.7,119.0 119.2,119.0 105.4,145.4 119.2,171.8 85.7,166.6 73.5,198.2 60.3,168.1 27.7,171.8 48.7,145.4 27.7,119.0 57.0,116.8" fill="none" stroke="#457b9d" stroke-width="1"/>)svg",
         20.0},
        {"ellipse beside a fill",
         R"svg(<ellipse cx="110" cy="90" rx="58" ry="30" fill="none" stroke="#1d3557" stroke-width="1"/><circle cx="90" cy="160" r="40" fill="#457b9d" fill-opacity="0.32"/>)svg",
         8.0},
    };
    const peer::Scratch scratch("kl-hairline-join");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto traced = clear_svg_traced_and_drawn(
            scratch, std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="240">)svg") +
                         c.body + "</svg>");
        ASSERT_TRUE(traced);
        const RgbaRaster& source = traced->source;
        const auto rms = drawn_rms_over(*traced, [&](std::size_t p) {
            const unsigned a = source.data[4 * p + 3];
            return a > 0 && a < 128;
        });
        ASSERT_TRUE(rms);
        EXPECT_LT(*rms, c.most_rms);
    }
}

// Outlines 1.5 and 2.5 px wide on a transparent ground, round a fill at 40 %
// or round nothing, traced seamless as the program opens them. Each shape is
// drawn half the seam stroke inside its side beside the ground and its
// underlay stroke reaches back out, so the outer rim's pixel is drawn by the
// fill, the stroke and the fill again, three layers of the ink: its row,
// two thirds covered, was drawn nine tenths dark. Placed where the layers
// show its cover, the rim pixels beside the ground are drawn within 14, 7
// and 12 levels RMS of their shade on white, where they were 16.1, 9.4 and
// 14.8 off.
TEST(TracePeer, AnOutlinesRimOverTransparencyIsDrawnAtItsCover)
{
    const struct Case {
        const char* name;
        const char* body;
        double most_rms;
    } cases[] = {
        {"rounded rectangle round a fill",
         R"svg(<rect x="20.1" y="30" width="160" height="100" rx="20" fill="#1d3557" fill-opacity="0.4" stroke="#1d3557" stroke-width="1.5"/>)svg",
         14.0},
        {"rounded rectangle round nothing",
         R"svg(<rect x="20.1" y="30" width="160" height="100" rx="20" fill="none" stroke="#8338ec" stroke-width="1.5"/>)svg",
         7.0},
        {"ellipse round a fill of another ink",
         R"svg(<ellipse cx="100" cy="80" rx="76" ry="50" fill="#2a9d8f" fill-opacity="0.4" stroke="#d62828" stroke-width="2.5"/>)svg",
         12.0},
    };
    const peer::Scratch scratch("kl-outline-rim");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto traced = clear_svg_traced_and_drawn(
            scratch, std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="160">)svg") +
                         c.body + "</svg>");
        ASSERT_TRUE(traced);
        const RgbaRaster& source = traced->source;
        const std::size_t w = source.width, h = source.height;
        const auto alpha = [&](std::size_t p) { return source.data[4 * p + 3]; };
        // Partly covered, and beside the bare ground at a side.
        const auto rms = drawn_rms_over(*traced, [&](std::size_t p) {
            const std::size_t x = p % w, y = p / w;
            if (x == 0 || y == 0 || x + 1 == w || y + 1 == h || alpha(p) == 0 || alpha(p) == 255)
                return false;
            return alpha(p - 1) == 0 || alpha(p + 1) == 0 || alpha(p - w) == 0 || alpha(p + w) == 0;
        });
        ASSERT_TRUE(rms);
        EXPECT_LT(*rms, c.most_rms);
    }
}

// A blob at 40 % outlined 2.5 px in a blue-grey, beside a star at 40 %
// outlined in orange, on a transparent ground, traced as the program opens
// it. The blue-grey lies a few levels lighter toward white than the teal
// where the star's fill and outline blend, and as far off that blend: taken
// for a shade of it beside the ground and dropped, the outline was drawn in
// the teal and the picture came to 28.8 dB on white. Kept as its own ink, it
// is drawn above 36 dB.
TEST(TracePeer, AnOutlineNearAnotherInkOverTransparencyKeepsItsOwnInk)
{
    const peer::Scratch scratch("kl-outline-own-ink");
    const auto traced = clear_svg_traced_and_drawn(
        scratch,
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="200">)svg"
        R"svg(<path d="M167.5,125.4 Q166.3,138.7 149.2,145.4 Q132.1,152.1 117.0,145.8 Q101.9,139.6 92.8,125.8 Q83.7,112.0 90.6,98.4 Q97.5,84.7 114.8,74.9 Q132.1,65.1 144.8,72.8 Q157.4,80.5 163.1,96.3 Q168.7,112.0 167.5,125.4Z" fill="#3a86ff" fill-opacity="0.40" stroke="#457b9d" stroke-width="2.5"/>)svg"
        R"svg(<polygon points="100.3,82.4 108.9,102.4 130.6,104.4 116.8,119.6 119.0,140.0 100.3,134.6 81.6,140.0 85.7,119.0 70.0,104.4 91.4,102.1" fill="#2a9d8f" fill-opacity="0.40" stroke="#fb5607" stroke-width="2.5"/>)svg"
        "</svg>");
    ASSERT_TRUE(traced);
    const RgbaRaster& source = traced->source;
    const RgbRaster& drawn = traced->drawn;
    EXPECT_GT(psnr(drawn, peer::on_white(source)), 36.0);
}

// A 1 px pink outline round a circle filled green at 80 %, on a transparent
// ground, traced as the program opens it. Round the slants the outline
// steps across corners in two shades, its own pink outside the fill and its
// blend with the green over it, and the pixels between its steps are under
// half covered, flattened to the matte: no shade's steps met across a corner,
// and the pieces of a pixel or two went into the ground as noise, the
// outline broken, the green drawn where its pink was. The pixels the outline
// covers beyond the fill are drawn within 26 levels RMS of their shade on
// white, where they were 34 off.
TEST(TracePeer, AThinOutlineRoundAHalfFillOverTransparencyStaysWhole)
{
    const peer::Scratch scratch("kl-outline-steps");
    const auto traced = clear_svg_traced_and_drawn(
        scratch, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="160">)svg"
                 R"svg(<circle cx="100.3" cy="80.2" r="55" fill="#06d6a0" fill-opacity="0.8" stroke="#ef476f" stroke-width="1"/>)svg"
                 "</svg>");
    ASSERT_TRUE(traced);
    const RgbaRaster& source = traced->source;
    // The fill alone is 204 opaque: the outline's pixels are more.
    const auto rms = drawn_rms_over(*traced, [&](std::size_t p) { return source.data[4 * p + 3] > 216; });
    ASSERT_TRUE(rms);
    EXPECT_LT(*rms, 26.0);
}

// A 1 px pink outline round a star and round an ellipse, each filled green
// at 80 %, on a transparent ground, traced as the program opens them. Where
// a side runs along a row the outline straddles two rows: its outer half
// under half covered, and its inner half over the fill, pink over green, a
// grey nearer white than either ink. Compared as white, the see-through
// ground took that row, and the green was drawn out to the outline's rim
// in its place (32.6 and 37.0 dB on white). The row where the two inks meet
// takes one of them, and the picture is drawn nearer its source.
TEST(TracePeer, AThinOutlinesRowOverAHalfFillIsNoRimOfTheGround)
{
    expect_clear_bodies_drawn_above("kl-outline-row", 200, 160,
                                    {{"star",
                                      R"svg(<polygon points="100,10 118,60 170,60 128,92 145,145 100,112 55,145 72,92 30,60 82,60" fill="#06d6a0" fill-opacity="0.8" stroke="#ef476f" stroke-width="1"/>)svg",
                                      35.0},
                                     {"ellipse",
                                      R"svg(<ellipse cx="100" cy="80" rx="70" ry="50" fill="#06d6a0" fill-opacity="0.8" stroke="#ef476f" stroke-width="1"/>)svg",
                                      38.0}});
}

// A 4 px ring round a circle filled in another ink at 40 % or 60 %, on a
// transparent ground, traced as the program opens it. Beside the ground the
// shape is drawn half the seam stroke in and its underlay reaches back out
// to the rim; fitted with the broad shapes' tolerance the ring's circle bowed in
// and out by a fifth of a pixel between its ends, and the rim was drawn a
// shade too dark on one stretch and too light on the next (41.8 and 43.7 dB
// on white, where the first traced on white came to 46.2). They are drawn
// above 45.5 dB.
TEST(TracePeer, AThickOutlinesRimOverAHalfFillOverTransparencyKeepsItsCurve)
{
    expect_clear_bodies_drawn_above("kl-thick-rim", 200, 200,
                                    {{"ring round a dark fill at 40 %",
                                      R"svg(<circle cx="101.91" cy="98.56" r="68.68" fill="#202020" fill-opacity="0.4" stroke="#2d7a3a" stroke-width="4"/>)svg",
                                      45.5},
                                     {"ring round a red fill at 60 %",
                                      R"svg(<circle cx="100.3" cy="99.7" r="70" fill="#c0282d" fill-opacity="0.6" stroke="#1a3c8c" stroke-width="4"/>)svg",
                                      45.5}});
}

// A 2 or 2.5 px outline in a dark ink round an ellipse filled pale blue at
// 40 % or 70 %, on a transparent ground, the ellipse running off the
// picture's left side, traced as the program opens it. The fill runs under
// the outline along their seam, no deeper than keeps it off the ground
// beyond; taken from the first left-out pixel less two pixels, that room
// left it a quarter of a pixel deep, and the outline's underlay showed
// through the seam pixels over the fill's edge, drawing the seam a shade
// too dark all round (34.4 to 35.5 dB on white, where the pictures traced on
// white came to 40 to 42). They are drawn above 39.5 dB.
TEST(TracePeer, AnOutlineRunningOffThePictureOverTransparencyDrawsItsSeamAtItsShade)
{
    expect_clear_bodies_drawn_above(
        "kl-outline-off-side", 140, 120,
        {{"2 px round a fill at 40 %",
          R"svg(<ellipse cx="66.3" cy="60.2" rx="68" ry="48" fill="#4daae5" fill-opacity="0.4" stroke="#54134e" stroke-width="2"/>)svg",
          39.5},
         {"2 px round a fill at 70 %",
          R"svg(<ellipse cx="66.3" cy="60.2" rx="68" ry="48" fill="#4daae5" fill-opacity="0.7" stroke="#54134e" stroke-width="2"/>)svg",
          39.5},
         {"2.5 px round a fill at 40 %",
          R"svg(<ellipse cx="66.3" cy="60.2" rx="68" ry="48" fill="#4daae5" fill-opacity="0.4" stroke="#54134e" stroke-width="2.5"/>)svg",
          39.5},
         {"2.5 px round a fill at 70 %",
          R"svg(<ellipse cx="66.3" cy="60.2" rx="68" ry="48" fill="#4daae5" fill-opacity="0.7" stroke="#54134e" stroke-width="2.5"/>)svg",
          39.5}});
}

// A rounded panel filled olive at 31 % with a band of blue across it, its
// 1.5 px outline in the band's blue, on a transparent ground, traced as the
// program opens it. The row where the outline meets the fill is a shape of
// its own, a pixel thin, drawn over the outline's ink, which shows through
// where that row covers its pixels only in part. Let the fill run under
// that row toward the outline beside the ground, with the margins a broad
// shape beside the ground needs, the fill's colour took the outline's place
// there and the row was drawn far lighter than it shows (38.9 dB on white).
// It is drawn above 42 dB.
TEST(TracePeer, AThinOutlineRoundAFaintFillOverTransparencyKeepsItsSeamRowsInk)
{
    expect_clear_bodies_drawn_above(
        "kl-outline-seam-row", 200, 220,
        {{"panel with a band",
          R"svg(<defs><clipPath id="c"><rect x="37.99" y="68.85" width="133.87" height="91.28" rx="18.73"/></clipPath></defs>)svg"
          R"svg(<g clip-path="url(#c)" fill-opacity="0.31"><rect x="0" y="0" width="200" height="220" fill="#a2a150"/>)svg"
          R"svg(<rect x="0" y="97.89" width="200" height="17.33" fill="#2a22a4"/></g>)svg"
          R"svg(<rect x="37.99" y="68.85" width="133.87" height="91.28" rx="18.73" fill="none" stroke="#2a22a4" stroke-width="1.48"/>)svg",
          42.0}});
}

// A star outlined 1.5 px in blue-grey, its fill opaque, at 80 % or at half,
// beside a rounded panel at 60 % in the outline's ink, on a transparent
// ground, traced as the program opens it. At the tip of the star's right
// arm the fitted outline turns back for a fraction of a pixel before it
// runs out to the tip; moved half the seam stroke off the ground, the
// corners of that fold went back along the arm rather than off the ground,
// and the arm's side was drawn where it was traced, its underlay half a
// pixel beyond: the rim by the tip drawn in the outline's full ink, the
// picture 45.3 to 45.9 dB on white. It is drawn above 47 dB.
TEST(TracePeer, AStarsOutlineOverTransparencyIsNoWiderAtItsTips)
{
    const peer::Scratch scratch("kl-outline-tip");
    for (const char* opacity : {"1", "0.8", "0.5"}) {
        SCOPED_TRACE(opacity);
        const auto traced = clear_svg_traced_and_drawn(
            scratch,
            std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="240">)svg"
                        R"svg(<polygon points="79.55,37.80 87.19,65.67 113.74,54.26 96.71,77.61 122.18,91.26 93.31,92.51 98.52,120.93 79.55,99.14 60.57,120.93 65.78,92.51 36.91,91.26 62.38,77.61 45.36,54.26 71.91,65.67" fill="#761da3" fill-opacity=")svg") +
                opacity +
                R"svg(" stroke="#264e72" stroke-width="1.5" stroke-linejoin="round"/>)svg"
                R"svg(<rect x="139.9" y="92.0" width="120.3" height="84.2" rx="18.0" fill="#264e72" fill-opacity="0.60"/>)svg"
                "</svg>");
        ASSERT_TRUE(traced);
        EXPECT_GT(psnr(traced->drawn, peer::on_white(traced->source)), 47.0);
    }
}

// A pale pink circle at 30 %, outlined 1, 1.5 and 2 px in its own ink, on a
// transparent ground, traced as the program opens it. The outline's ink
// lies off the blend of the fill and white, but near the blend of the fill
// and the matte the ground was flattened to; taken for that blend, it made
// no colour, and the outline went into the fill (35.4 to 39.1 dB on white).
// It is drawn in its ink, above 45 dB.
TEST(TracePeer, APaleOutlineRoundItsOwnFillOverTransparencyKeepsItsInk)
{
    const peer::Scratch scratch("kl-pale-outline");
    for (const char* width : {"1", "1.5", "2"}) {
        SCOPED_TRACE(width);
        const auto traced = clear_svg_traced_and_drawn(
            scratch, std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)svg"
                                 R"svg(<circle cx="50.3" cy="50.2" r="32" fill="#f9c5ed" fill-opacity="0.3" stroke="#f9c5ed" stroke-width=")svg") +
                         width + R"svg("/></svg>)svg");
        ASSERT_TRUE(traced);
        EXPECT_GT(psnr(traced->drawn, peer::on_white(traced->source)), 45.0);
    }
}

// A 2 px green outline round an ellipse on a transparent ground, its fill
// opaque or at a third, traced as the program opens it and flattened on
// white. The outline's outer rim under half opacity takes the see-through
// colour, a step where on white it ramps, and its band was read a pixel
// short: 3 px where the flattened picture reads 4, crisp enough that its
// rim pixels were drawn in the outline's full green (40 dB against the
// source on white). It reads as the flattened picture does, and is drawn
// as near the source.
TEST(TracePeer, AThinOutlineOverTransparencyReadsItsBandAsOnWhite)
{
    const peer::Scratch scratch("kl-outline-band");
    for (const char* fill : {R"svg(fill="#d88aea")svg", R"svg(fill="#d88aea" fill-opacity="0.31")svg"}) {
        SCOPED_TRACE(fill);
        scratch.write("source.svg",
                      std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="160"><ellipse cx="100" cy="80" rx="80" ry="50" )svg") +
                          fill + R"svg( stroke="#84c925" stroke-width="2"/></svg>)svg");
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-o", scratch.path("source.png"), scratch.path("source.svg")}), 0);
        const auto rgba = peer::read_png(scratch.path("source.png"));
        ASSERT_TRUE(rgba);
        const AlphaAnalysis alpha = analyse_alpha(*rgba);
        ASSERT_TRUE(alpha.matte);
        // As the window traces: seamless shapes.
        TraceOptions options;
        options.seamless = true;
        options.remove_colour = true;
        options.removed_colour = alpha.matte_colour;
        const auto out = trace_image_uncancellable(alpha.image, options, &*rgba);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const RgbRaster shown = peer::on_white(*rgba);
        TraceOptions on_white;
        on_white.seamless = true;
        const auto flattened = trace_image_uncancellable(shown, on_white);
        ASSERT_TRUE(flattened.has_value()) << flattened.error().message;
        EXPECT_EQ(out->edge_width, flattened->edge_width);
        const auto drawn = render(scratch, out->svg);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, rgba->width);
        ASSERT_EQ(drawn->height, rgba->height);
        EXPECT_GT(psnr(*drawn, shown), 43.0);
    }
}

// Labels of 14 px text in a light grey on a navy panel set on a white page,
// blurred as a scan or a soft export leaves them: every shade of their
// strokes lies on the blend from the panel to the page's white, so none was
// judged as a rim, and a shade a seventh of the way to the ink stayed as a
// colour of its own around every letter, drawing the strokes thin and the
// dots of i and colon faint. Each colour kept beside the panel's is at least
// a fifth of the way to the ink, and one is half-way or more; so it is for
// the same labels in mirrored colours, dark on a light panel.
TEST(TracePeer, TheRimsOfBlurredLightTextOnADarkPanelJoinItsStrokes)
{
    const peer::Scratch scratch("kl-light-text");
    if (const std::string why = missing_face(scratch, {"Cantarell"}); !why.empty())
        KL_CANNOT_RUN(why);
    struct Case {
        const char* name;
        std::string panel_hex, ink_hex;
        std::array<double, 3> panel, ink;
    } cases[] = {{"light grey on navy", "#1b2a4a", "#d4d4d4", {27, 42, 74}, {212, 212, 212}},
                 {"dark grey on tan", "#e4d5b5", "#2b2b2b", {228, 213, 181}, {43, 43, 43}}};
    const char* const labels[] = {"Unit i: ii; list: a, b, c", "Slit 3/4 i; jib: nil", "fill; lilt: jill, till",
                                  "Info; fill in: i, j"};
    constexpr int w = 400, h = 200;
    // A Gaussian blur of 0.6 px, five taps each way.
    std::array<double, 5> tap{};
    double taps = 0;
    for (int i = 0; i < 5; ++i)
        taps += tap[std::size_t(i)] = std::exp(-(i - 2) * (i - 2) / (2 * 0.6 * 0.6));
    // One pass along x or y; the blur is the two in turn.
    const auto pass = [&](const std::vector<double>& in, int dx, int dy) {
        std::vector<double> out(in.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int i = 0; i < 5; ++i) {
                        const int sx = std::clamp(x + dx * (i - 2), 0, w - 1);
                        const int sy = std::clamp(y + dy * (i - 2), 0, h - 1);
                        sum += tap[std::size_t(i)] * in[3 * (std::size_t(sy) * w + std::size_t(sx)) + c];
                    }
                    out[3 * (std::size_t(y) * w + x) + c] = sum / taps;
                }
        return out;
    };
    const auto blurred = [&](const RgbRaster& crisp) {
        const std::vector<double> both = pass(pass(std::vector<double>(crisp.data.begin(), crisp.data.end()), 1, 0), 0, 1);
        RgbRaster image{w, h, FreshBytes(crisp.data.size(), 0)};
        for (std::size_t i = 0; i < both.size(); ++i)
            image.data[i] = std::uint8_t(std::lround(both[i]));
        return image;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\">"
                          "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
                          "<rect x=\"10\" y=\"10\" width=\"380\" height=\"180\" fill=\"" +
                          c.panel_hex + "\"/><line x1=\"200\" y1=\"16\" x2=\"200\" y2=\"184\" stroke=\"" +
                          c.ink_hex + "\" stroke-width=\"1\"/>";
        int k = 0;
        for (int y = 34; y < h - 16; y += 26)
            for (const int x : {20, w / 2 + 10})
                svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                       "\" font-family=\"Cantarell\" font-size=\"14\" fill=\"" + c.ink_hex + "\">" +
                       labels[k++ % 4] + "</text>";
        svg += "</svg>";
        scratch.write("labels.svg", svg);
        ASSERT_EQ(peer::run_quiet(
                      {"rsvg-convert", "-b", "white", "-o", scratch.path("labels.png"), scratch.path("labels.svg")}),
                  0);
        const auto rgba = peer::read_png(scratch.path("labels.png"));
        ASSERT_TRUE(rgba);
        const RgbRaster crisp = peer::on_white(*rgba);
        ASSERT_EQ(crisp.width, std::uint32_t(w));
        ASSERT_EQ(crisp.height, std::uint32_t(h));
        CancelFlag cancel{false};
        const auto result = segment_image(blurred(crisp), 8.0f, std::nullopt, std::nullopt, 2, cancel);
        ASSERT_TRUE(result && *result);
        // How far a colour lies from the panel toward the ink.
        const auto toward_ink = [&](const PaletteColour& p) {
            double t = 0, span = 0;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                t += (p.rgb[ch] - c.panel[ch]) * (c.ink[ch] - c.panel[ch]);
                span += (c.ink[ch] - c.panel[ch]) * (c.ink[ch] - c.panel[ch]);
            }
            return t / span;
        };
        bool core = false;
        const RegionMap& m = **result;
        for (std::size_t k = 0; k < m.palette.size(); ++k) {
            const PaletteColour& p = m.palette[k];
            const double t = toward_ink(p);
            // The panel itself, and the page.
            if (p.pixel_count == 0 || t < 0.05 || std::ranges::min(p.rgb) >= 250)
                continue;
            // A shade of the blurred edge drawn on the panel's side (or the
            // page's, round the panel), standing for it, leaves the letters'
            // strokes whole.
            if (k < m.edge_side.size() && m.edge_side[k] != k) {
                const PaletteColour& side = m.palette[m.edge_side[k]];
                EXPECT_TRUE(toward_ink(side) < 0.05 || std::ranges::min(side.rgb) >= 250) << "a shade of the ink's side";
                continue;
            }
            EXPECT_GE(t, 0.2) << "a rim shade " << int(p.rgb[0]) << ", " << int(p.rgb[1]) << ", " << int(p.rgb[2]);
            core = core || t >= 0.5;
        }
        EXPECT_TRUE(core);
    }
}

TEST(TracePeer, LightWordsOnDarkPanelsAreDrawnInTheirOwnInk)
{
    // Pale yellow serif and geometric words on two dark green panels, bold
    // deep yellow ones on a purple panel, crisp. The pale yellow words' thin
    // strokes leave few flat pixels: their colour was the mean of their line
    // pixels after smoothing, which pulls them towards the green, and every
    // letter was drawn olive, none of its inside within reach of its ink.
    const peer::Scratch scratch("kl-light-words-on-panels");
    if (const std::string why = missing_face(scratch, std::initializer_list<const char*>{"C059", "Nimbus Roman", "URW Gothic"}); !why.empty())
        KL_CANNOT_RUN(why);
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="300"><rect width="100%" height="100%" fill="#fff"/>)"
        R"(<rect x="10" y="10" width="220" height="130" fill="#782690"/>)"
        R"(<rect x="250" y="10" width="220" height="130" fill="#0c601d"/>)"
        R"(<rect x="10" y="160" width="460" height="130" fill="#004020"/>)"
        R"(<text x="24" y="60" font-family="C059" font-weight="bold" font-size="34" fill="#fde237">Menu Hello</text>)"
        R"(<text x="24" y="110" font-family="Nimbus Roman" font-weight="bold" font-size="28" fill="#fde237">Shop SALE</text>)"
        R"(<text x="262" y="60" font-family="C059" font-weight="bold" font-size="17" fill="#ffde6a">Fresh Free</text>)"
        R"(<text x="262" y="110" font-family="URW Gothic" font-size="21" fill="#ffde6a">Event Order</text>)"
        R"(<text x="24" y="210" font-family="Nimbus Roman" font-size="37" fill="#ffde6a">Shop Local</text>)"
        R"(<text x="24" y="265" font-family="URW Gothic" font-size="21" fill="#ffde6a">Event Order Today</text></svg>)";
    const auto page = render(scratch, svg);
    ASSERT_TRUE(page);
    RgbaRaster picture{page->width, page->height, {}};
    for (std::size_t p = 0; p < page->pixel_count(); ++p)
        for (std::size_t c = 0; c < 4; ++c)
            picture.data.push_back(c < 3 ? page->data[3 * p + c] : 255);
    const auto drawn = traced_and_drawn(scratch, picture);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), page->data.size());
    // Of each ink's fully covered pixels, those drawn within 40 summed levels of it.
    using Colour = std::array<int, 3>;
    for (const Colour ink : {Colour{0xff, 0xde, 0x6a}, Colour{0xfd, 0xe2, 0x37}}) {
        SCOPED_TRACE(std::to_string(ink[0]) + ", " + std::to_string(ink[1]) + ", " + std::to_string(ink[2]));
        std::size_t own = 0, kept = 0;
        for (std::size_t p = 0; p < page->pixel_count(); ++p) {
            const auto off = [&](const RgbRaster& r) {
                int sum = 0;
                for (std::size_t c = 0; c < 3; ++c)
                    sum += std::abs(int(r.data[3 * p + c]) - ink[c]);
                return sum;
            };
            if (off(*page) != 0)
                continue;
            ++own;
            kept += off(*drawn) <= 40;
        }
        ASSERT_GT(own, 500u);
        EXPECT_GE(10 * kept, 9 * own) << kept << " of " << own << " pixels drawn near their ink";
    }
}

// Of the marks counted below, the dots: two pixels or more, at most four
// across and down (a thin stroke's lone whole pixel is no dot).
struct DotsDrawn {
    std::size_t dots = 0, kept = 0;
};

// Renders `svg` (a page `w` by `h` px) clean at its size and at `large` px
// wide, scales the large one down to the page and saves it as JPEG of
// `quality`, traces that as the window does and draws it; adds to `letters`
// each letter of the clean page in `ink` (its pixels within 24 levels of the
// ink that touch) and to `kept` each one most of whose pixels are drawn
// within 40 levels of it, and the same of its dots (an i's, a colon's) to
// `dots` where given.
void count_letters_drawn_in_ink(const peer::Scratch& scratch, const std::string& svg, int w, int h,
                                const std::string& large, const char* quality, const std::array<int, 3>& ink,
                                std::size_t& letters, std::size_t& kept, DotsDrawn* dots = nullptr)
{
    scratch.write("words.svg", svg);
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-b", "white", "-w", std::to_string(w), "-o", scratch.path("clean.png"),
                               scratch.path("words.svg")}),
              0);
    ASSERT_EQ(
        peer::run_quiet({"rsvg-convert", "-b", "white", "-w", large, "-o", scratch.path("large.png"), scratch.path("words.svg")}),
        0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("large.png"), "-resize", std::to_string(w) + "x", "-quality", quality,
                               scratch.path("words.jpg")}),
              0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("words.jpg"), scratch.path("words.png")}), 0);
    const auto clean = peer::read_png(scratch.path("clean.png"));
    const auto jpegd = peer::read_png(scratch.path("words.png"));
    ASSERT_TRUE(clean && jpegd);
    ASSERT_EQ(clean->width, std::uint32_t(w));
    ASSERT_EQ(clean->height, std::uint32_t(h));
    const RgbRaster page = peer::on_white(*clean);
    const auto drawn = traced_and_drawn(scratch, *jpegd);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), page.data.size());
    const auto off = [&](const RgbRaster& r, std::size_t p) {
        int most = 0;
        for (std::size_t c = 0; c < 3; ++c)
            most = std::max(most, std::abs(int(r.data[3 * p + c]) - ink[c]));
        return most;
    };
    std::vector<std::uint8_t> seen(std::size_t(w) * std::size_t(h), 0);
    for (std::size_t start = 0; start < seen.size(); ++start) {
        if (seen[start] || off(page, start) > 24)
            continue;
        std::vector<std::size_t> todo{start};
        seen[start] = 1;
        std::size_t size = 0, near = 0;
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        while (!todo.empty()) {
            const std::size_t p = todo.back();
            todo.pop_back();
            ++size;
            near += off(*drawn, p) <= 40;
            const int x = int(p % std::size_t(w)), y = int(p / std::size_t(w));
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const std::size_t q = std::size_t(ny) * std::size_t(w) + std::size_t(nx);
                    if (!seen[q] && off(page, q) <= 24) {
                        seen[q] = 1;
                        todo.push_back(q);
                    }
                }
        }
        ++letters;
        kept += 2 * near > size;
        if (dots && size >= 2 && x1 - x0 < 4 && y1 - y0 < 4) {
            ++dots->dots;
            dots->kept += 2 * near > size;
        }
    }
}

// Dark blue words on white in four faces, drawn at 1/0.82 of the page's
// size, scaled down to it and saved as JPEG of two qualities, traced as the
// window does and drawn. The JPEG keeps each pixel's lightness but spreads
// the page's white through the strokes' colour: the letters took a paler,
// greyer blue, and few were drawn in their ink.
TEST(TracePeer, JpegdDarkWordsOnWhiteAreDrawnInTheirInk)
{
    const peer::Scratch scratch("kl-jpegd-dark-words");
    const char* const faces[] = {"Lato", "Open Sans", "DejaVu Sans", "Roboto"};
    if (const std::string why = missing_face(scratch, faces); !why.empty())
        KL_CANNOT_RUN(why);
    constexpr int w = 360, h = 150;
    constexpr std::array<int, 3> ink{0x20, 0x41, 0x81};
    std::size_t letters = 0, kept = 0;
    for (const char* face : faces)
        for (const char* quality : {"74", "85"}) {
            SCOPED_TRACE(std::string(face) + ", quality " + quality);
            ASSERT_NO_FATAL_FAILURE(count_letters_drawn_in_ink(
                scratch,
                words_page(face, "#204181",
                           {{10, 30, 14, "Visit the print shop: fine inks, quick jobs."},
                            {10, 55, 14, "Signs and stickers; lift it and fit it."},
                            {10, 80, 16, "Digital vinyl, 12:30 in the print unit."},
                            {10, 110, 20, "Visit the print shop: fine inks."},
                            {10, 138, 14, "Digital vinyl, 12:30 in the unit."}}),
                w, h, "439", quality, ink, letters, kept));
        }
    ASSERT_GT(letters, 2000u);
    EXPECT_GE(100 * kept, 31 * letters) << kept << " of " << letters << " letters drawn in their ink";
}

// Red, green and purple words on white, full of i-dots, colons and stops,
// in three faces, drawn at 1/0.82 of the page's size, scaled down to it and
// saved as JPEG of two qualities, traced as the window does and drawn. The
// JPEG greys thin coloured strokes, and the letters took that greyed shade,
// nearer the picture than their ink; their dots took it with them, and only
// a third of them were drawn in the word's colour.
TEST(TracePeer, TheDotsOfJpegdColouredWordsOnWhiteAreDrawnInTheirInk)
{
    const peer::Scratch scratch("kl-jpegd-coloured-dots");
    const char* const faces[] = {"DejaVu Sans", "Liberation Sans", "Noto Sans"};
    if (const std::string why = missing_face(scratch, faces); !why.empty())
        KL_CANNOT_RUN(why);
    constexpr int w = 360, h = 150;
    std::size_t letters = 0, kept = 0;
    DotsDrawn dots;
    for (const TextInk ink : {TextInk{"#be191e", {0xbe, 0x19, 0x1e}}, TextInk{"#147828", {0x14, 0x78, 0x28}},
                          TextInk{"#641e82", {0x64, 0x1e, 0x82}}})
        for (const char* face : faces)
            for (const char* quality : {"74", "85"}) {
                SCOPED_TRACE(std::string(ink.fill) + ", " + face + ", quality " + quality);
                ASSERT_NO_FATAL_FAILURE(count_letters_drawn_in_ink(
                    scratch,
                    words_page(face, ink.fill,
                               {{10, 28, 16, "Visit: mini jig, tip it; quiz ink."},
                                {10, 60, 18, "Fix it: pilot lid, 12:30 ski."},
                                {10, 95, 20, "Join in: juice, iris, bikini."},
                                {10, 130, 14, "Tip: fill it in; six digits, 9:15."}}),
                    w, h, "439", quality, ink.rgb, letters, kept, &dots));
            }
    ASSERT_GT(dots.dots, 800u);
    // Given their letters' greyed shade, 35 in a hundred were.
    EXPECT_GE(100 * dots.kept, 38 * dots.dots) << dots.kept << " of " << dots.dots << " dots drawn in their ink";
}

// Of the pixels a clean page draws a quarter or more as far under its
// `paper` as its darkest (`words`), how many the trace keeps at least a
// third of that depth at (`kept`).
struct WordPixels {
    std::size_t words = 0, kept = 0;
};

WordPixels word_pixels_kept(const RgbRaster& clean, const RgbRaster& drawn, const std::array<int, 3>& paper)
{
    const auto depth = [&](const RgbRaster& r, std::size_t p) {
        int d = 0;
        for (std::size_t c = 0; c < 3; ++c)
            d += paper[c] - int(r.data[3 * p + c]);
        return d;
    };
    int deepest = 0;
    for (std::size_t p = 0; p < clean.pixel_count(); ++p)
        deepest = std::max(deepest, depth(clean, p));
    WordPixels out;
    for (std::size_t p = 0; p < clean.pixel_count(); ++p) {
        const int d = depth(clean, p);
        if (4 * d < deepest)
            continue;
        ++out.words;
        out.kept += 3 * depth(drawn, p) >= d;
    }
    return out;
}

// Hairline words on a tinted page, drawn at twice the page's size, scaled
// down to it and saved as JPEG: so little of each stroke stays that the
// words took a shade nearer the paper than its grain lies, and the trace
// took them for specks of paper and drew a blank page. Counted are the
// pixels the clean page draws a quarter or more darker than the paper;
// each is drawn where the trace keeps at least a third of that depth.
TEST(TracePeer, FaintHairlineWordsOnATintedPageAreDrawn)
{
    const peer::Scratch scratch("kl-faint-words-tinted");
    const char* const faces[] = {"Lato"};
    if (const std::string why = missing_face(scratch, faces); !why.empty())
        KL_CANNOT_RUN(why);
    constexpr int w = 420, h = 300;
    constexpr std::array<int, 3> paper{0xe5, 0xd9, 0xec};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="840" height="600" viewBox="0 0 420 300">)"
                      R"(<rect width="420" height="300" fill="#e5d9ec"/>)";
    const char* const lines[] = {"with the ninja lighting over juice but", "for to the jolly which lighting if",
                                 "oil major mix roll during skiing in", "a with the skiing this media roll but",
                                 "for juice with it of for print minimal", "liquid which mix roll rim swim by"};
    for (int k = 0; k < 12; ++k)
        svg += "<text x=\"6\" y=\"" + std::to_string(30 + 21 * k) +
               R"(" font-family="Lato" font-weight="100" font-size="12" fill="#337640">)" + lines[k % 6] + "</text>";
    scratch.write("page.svg", svg + "</svg>");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-o", scratch.path("big.png"), scratch.path("page.svg")}), 0);
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("big.png"), "-filter", "Triangle", "-resize", "420x300!",
                               "-alpha", "off", scratch.path("clean.png")}),
              0);
    const auto clean_png = peer::read_png(scratch.path("clean.png"));
    ASSERT_TRUE(clean_png);
    const RgbRaster clean = peer::on_white(*clean_png);
    ASSERT_EQ(clean.width, std::uint32_t(w));
    ASSERT_EQ(clean.height, std::uint32_t(h));
    for (const char* quality : {"80", "90"}) {
        SCOPED_TRACE(std::string("quality ") + quality);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("clean.png"), "-quality", quality, scratch.path("page.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("page.jpg"), scratch.path("page.png")}), 0);
        const auto jpegd = peer::read_png(scratch.path("page.png"));
        ASSERT_TRUE(jpegd);
        const auto drawn = traced_and_drawn(scratch, *jpegd);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->data.size(), clean.data.size());
        const auto [words, kept] = word_pixels_kept(clean, *drawn, paper);
        ASSERT_GT(words, 1000u);
        EXPECT_GE(2 * kept, words) << kept << " of " << words << " word pixels drawn";
    }
}

// Hairline words on a grey or tinted page, blurred by a pixel or less as a
// soft scan or render leaves them, some saved as JPEG, traced as the window
// does and drawn. Blurred, a hairline stroke is a shade a few levels under
// the paper and a word's piece lies as near the paper as specks of grain
// do: whole words went into the paper. Counted are the pixels the clean
// page draws a quarter or more as dark as its darkest; each is drawn where
// the trace keeps at least a third of that depth.
TEST(TracePeer, BlurredHairlineWordsOnAGreyOrTintedPageAreDrawn)
{
    const peer::Scratch scratch("kl-blurred-hairline-words");
    const char* const faces[] = {"Lato"};
    if (const std::string why = missing_face(scratch, faces); !why.empty())
        KL_CANNOT_RUN(why);
    struct Case {
        const char* what;
        int size;
        const char* paper;
        const char* ink;
        const char* blur;
        const char* quality; // nullptr: kept as drawn
    };
    const char* const lines[] = {"Bild über jeden Zweifel: Licht", "mini Fähre hören fünf. Mitte",
                                 "König zählen Insel grün: jäten", "Spiel initial Ufer. müde Blitz"};
    constexpr int w = 300, h = 120;
    // Before, 81 and 9 in a hundred were drawn.
    for (const Case& c : {Case{"16 px on a warm grey", 16, "#dcdcd7", "#222222", "0x0.9", nullptr},
                          Case{"9 px on a cream page, JPEG'd", 9, "#f4efe4", "#3c3c3c", "0x0.9", "70"}}) {
        SCOPED_TRACE(c.what);
        std::string svg = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="120">)") +
                          R"(<rect width="100%" height="100%" fill=")" + c.paper + "\"/>";
        for (int k = 0; k < 4; ++k)
            svg += "<text x=\"4\" y=\"" + std::to_string(22 + 26 * k) +
                   "\" font-family=\"Lato\" font-weight=\"100\" font-size=\"" + std::to_string(c.size) +
                   "\" fill=\"" + c.ink + "\">" + lines[k] + "</text>";
        scratch.write("page.svg", svg + "</svg>");
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-o", scratch.path("sharp.png"), scratch.path("page.svg")}), 0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("sharp.png"), "-alpha", "off", "-blur", c.blur,
                                   "PNG24:" + scratch.path("clean.png")}),
                  0);
        std::string traced = scratch.path("clean.png");
        if (c.quality) {
            ASSERT_EQ(peer::run_quiet({"convert", traced, "-quality", c.quality, scratch.path("page.jpg")}), 0);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("page.jpg"), "PNG24:" + scratch.path("page.png")}), 0);
            traced = scratch.path("page.png");
        }
        const auto clean_png = peer::read_png(scratch.path("clean.png"));
        const auto picture = peer::read_png(traced);
        ASSERT_TRUE(clean_png && picture);
        const RgbRaster clean = peer::on_white(*clean_png);
        ASSERT_EQ(clean.width, std::uint32_t(w));
        ASSERT_EQ(clean.height, std::uint32_t(h));
        const auto drawn = traced_and_drawn(scratch, *picture);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->data.size(), clean.data.size());
        // The paper is the clean page's corner.
        const auto [words, kept] =
            word_pixels_kept(clean, *drawn, {int(clean.data[0]), int(clean.data[1]), int(clean.data[2])});
        ASSERT_GT(words, 500u);
        EXPECT_GE(20 * kept, 17 * words) << kept << " of " << words << " word pixels drawn";
    }
}

// A page dense with words in six inks on white, in three faces at 14 to 18
// px, saved as JPEG of two qualities at its own size, traced as the window
// does and drawn. The JPEG's shades of six inks took more colours than the
// window lets a user ask for, and on a palette that large the steps that
// give small marks their ink were left out as if for a photograph: the
// page's coloured i-dots, colons and stops kept the greyed shade their
// strokes took.
TEST(TracePeer, TheDotsOfADenseJpegdPageOfSeveralInksAreDrawnInTheirInk)
{
    const peer::Scratch scratch("kl-jpegd-dense-dots");
    const char* const faces[] = {"DejaVu Sans", "Liberation Serif", "Noto Sans"};
    if (const std::string why = missing_face(scratch, faces); !why.empty())
        KL_CANNOT_RUN(why);
    const TextInk inks[] = {{"#141414", {0x14, 0x14, 0x14}}, {"#141e6e", {0x14, 0x1e, 0x6e}},
                        {"#641e82", {0x64, 0x1e, 0x82}}, {"#be191e", {0xbe, 0x19, 0x1e}},
                        {"#147828", {0x14, 0x78, 0x28}}, {"#5a5a5a", {0x5a, 0x5a, 0x5a}}};
    const char* const lines[] = {"Visit: mini jig, tip it; quiz ink.", "Fix it: pilot lid, 12:30 ski.",
                                 "Join in: juice, iris, bikini.", "Tip: fill it in; six digits, 9:15."};
    constexpr int w = 720, h = 520;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="720" height="520" viewBox="0 0 720 520">)"
                      R"(<rect width="100%" height="100%" fill="#fff"/>)";
    for (int i = 0, y = 22; y < h - 10; y += 21)
        for (int column = 0; column < 2; ++column, ++i)
            svg += "<text x=\"" + std::to_string(8 + 360 * column) + "\" y=\"" + std::to_string(y) + "\" font-family=\"" +
                   faces[(i / 2) % 3] + "\" font-size=\"" + std::to_string(14 + (3 * i) % 5) + "\" fill=\"" +
                   inks[i % 6].fill + "\">" + lines[i % 4] + "</text>";
    svg += "</svg>";
    std::size_t letters = 0, kept = 0;
    DotsDrawn dots;
    for (const char* quality : {"85", "90"})
        for (const TextInk& ink : inks) {
            SCOPED_TRACE(std::string(ink.fill) + ", quality " + quality);
            ASSERT_NO_FATAL_FAILURE(
                count_letters_drawn_in_ink(scratch, svg, w, h, std::to_string(w), quality, ink.rgb, letters, kept, &dots));
        }
    ASSERT_GT(dots.dots, 1500u);
    // Left the greyed shade, 77 in a hundred dots and 75 in a hundred letters were.
    EXPECT_GE(100 * dots.kept, 83 * dots.dots) << dots.kept << " of " << dots.dots << " dots drawn in their ink";
    EXPECT_GE(100 * kept, 82 * letters) << kept << " of " << letters << " letters drawn in their ink";
}

// Of the marks of a clean page no larger than a dot (at most four pixels
// across and down, of its pixels a quarter or more as far under `paper` as
// its darkest), how many the trace keeps at least a third of the depth of,
// summed over the mark's pixels.
DotsDrawn dots_kept(const RgbRaster& clean, const RgbRaster& drawn, const std::array<int, 3>& paper)
{
    const std::size_t w = clean.width, h = clean.height;
    const auto depth = [&](const RgbRaster& r, std::size_t p) {
        int d = 0;
        for (std::size_t c = 0; c < 3; ++c)
            d += paper[c] - int(r.data[3 * p + c]);
        return d;
    };
    int deepest = 0;
    for (std::size_t p = 0; p < clean.pixel_count(); ++p)
        deepest = std::max(deepest, depth(clean, p));
    const auto marked = [&](std::size_t p) { return 4 * depth(clean, p) >= deepest; };
    std::vector<std::uint8_t> seen(w * h, 0);
    DotsDrawn out;
    for (std::size_t start = 0; start < seen.size(); ++start) {
        if (seen[start] || !marked(start))
            continue;
        std::vector<std::size_t> todo{start}, mark;
        seen[start] = 1;
        std::size_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        while (!todo.empty()) {
            const std::size_t p = todo.back();
            todo.pop_back();
            mark.push_back(p);
            const std::size_t x = p % w, y = p / w;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            for (std::size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
                for (std::size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx)
                    if (const std::size_t q = ny * w + nx; !seen[q] && marked(q)) {
                        seen[q] = 1;
                        todo.push_back(q);
                    }
        }
        if (x1 - x0 >= 4 || y1 - y0 >= 4)
            continue;
        long source = 0, kept = 0;
        for (const std::size_t p : mark) {
            source += depth(clean, p);
            kept += std::max(depth(drawn, p), 0);
        }
        ++out.dots;
        out.kept += 3 * kept >= source;
    }
    return out;
}

// Near-black words in an extra-light face at 12 to 16 px on three tints,
// blurred by 0.6 px and saved as JPEG of two qualities, traced as the window
// does and drawn. The rows of the face's thin stems, "mini" and "lining",
// repeat like a screen's dots, and the tiles they lie on were taken for a
// screen's: the tint covers most of those tiles, and their small regions,
// the i's dots, the colons and the stops, were drawn in the tint as the
// screen's specks are in its tone.
TEST(TracePeer, TheDotsOfBlurredExtraLightWordsOnATintAreDrawn)
{
    const peer::Scratch scratch("kl-extra-light-dots");
    if (const std::string why = missing_face(scratch, {"DejaVu Sans Light"}); !why.empty())
        KL_CANNOT_RUN(why);
    constexpr int w = 360, h = 150;
    DotsDrawn dots;
    for (const TextInk tint : {TextInk{"#ddf3ed", {0xdd, 0xf3, 0xed}}, TextInk{"#f0ecf7", {0xf0, 0xec, 0xf7}},
                               TextInk{"#f5e6d2", {0xf5, 0xe6, 0xd2}}})
        for (const char* quality : {"80", "91"}) {
            SCOPED_TRACE(std::string(tint.fill) + ", quality " + quality);
            scratch.write("words.svg",
                          words_page("DejaVu Sans Light", "#020202",
                                     {{10, 22, 16, "lining; fin. mini: quiz; input: fijn. link"},
                                      {10, 46, 13, "vinyl: quiz; mini: M\u00fcll. inject. vinyl: inject. Pr\u00fcfung"},
                                      {10, 70, 14, "mixing: lining; digit. jitter, mini: tip: kit. ist."},
                                      {10, 94, 12, "Lizenz: ja; inject. mixing: lining. jig. mini: ijs. fin."},
                                      {10, 118, 15, "inject. mini: lining; digit. vinyl: julie."},
                                      {10, 142, 13, "jitter, mixing: fin. j\u00e4h. quiz; links; input: fijn."}},
                                     std::string("<rect width=\"100%\" height=\"100%\" fill=\"") + tint.fill + "\"/>"));
            ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-b", "white", "-w", std::to_string(w), "-o",
                                       scratch.path("clean.png"), scratch.path("words.svg")}),
                      0);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("clean.png"), "-blur", "0x0.6", "-quality", quality,
                                       scratch.path("words.jpg")}),
                      0);
            ASSERT_EQ(peer::run_quiet({"convert", scratch.path("words.jpg"), scratch.path("words.png")}), 0);
            const auto clean = peer::read_png(scratch.path("clean.png"));
            const auto jpegd = peer::read_png(scratch.path("words.png"));
            ASSERT_TRUE(clean && jpegd);
            ASSERT_EQ(clean->width, std::uint32_t(w));
            ASSERT_EQ(clean->height, std::uint32_t(h));
            const auto drawn = traced_and_drawn(scratch, *jpegd);
            ASSERT_TRUE(drawn);
            const DotsDrawn page = dots_kept(peer::on_white(*clean), *drawn, tint.rgb);
            dots.dots += page.dots;
            dots.kept += page.kept;
        }
    ASSERT_GT(dots.dots, 600u);
    // Drawn in the tint as a screen's specks, 58 in a hundred were kept.
    EXPECT_GE(100 * dots.kept, 63 * dots.dots) << dots.kept << " of " << dots.dots << " dots kept";
}

// How many of the dots, each judged on the 3 x 3 pixels about its centre,
// the drawing keeps a third of the source's ink at: a pixel's ink is its
// share of the way from `ground` to `ink`.
template <std::size_t N>
std::size_t dots_keeping_a_third(const RgbRaster& source, const RgbRaster& drawn, std::array<double, 3> ground,
                                 std::array<double, 3> ink, const std::array<std::array<std::size_t, 2>, N>& dots)
{
    const auto cover = [&](const std::uint8_t* q) {
        double along = 0.0, span = 0.0;
        for (std::size_t c = 0; c < 3; ++c) {
            along += (double(q[c]) - ground[c]) * (ink[c] - ground[c]);
            span += (ink[c] - ground[c]) * (ink[c] - ground[c]);
        }
        return std::clamp(along / span, 0.0, 1.0);
    };
    const auto ink_about = [&](const RgbRaster& r, std::size_t x, std::size_t y) {
        double sum = 0.0;
        for (std::size_t yy = y - 1; yy <= y + 1; ++yy)
            for (std::size_t xx = x - 1; xx <= x + 1; ++xx)
                sum += cover(r.data.data() + 3 * (yy * r.width + xx));
        return sum;
    };
    std::size_t kept = 0;
    for (const auto& [x, y] : dots)
        kept += 3.0 * ink_about(drawn, x, y) >= ink_about(source, x, y);
    return kept;
}

// A label of blurred, JPEG'd violet words in an extra-light face at 15 px on
// a pale blue tint, cut from a sheet of labels in bordered boxes. A lone
// tile of its lines of stems is like a screen's, and the small regions on
// it, the i's and j's dots, the colons, the stops and the umlauts, were
// drawn in the tint as a screen's specks are in its tone. Each dot's 3 x 3
// pixels about its centre keep a third of their ink or more.
TEST(TracePeer, TheDotsOfALabelOnATintWhereALoneTileIsLikeAScreensAreDrawn)
{
    const peer::Scratch scratch("kl-label-tile-dots");
    const auto picture = peer::read_png(KL_SOURCE_DIR "/tracer/tests/support/tinted_label_words.png");
    ASSERT_TRUE(picture);
    const RgbRaster source = peer::on_white(*picture);
    const auto drawn = traced_and_drawn(scratch, *picture);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), source.data.size());
    // The dots' centres: i's and j's, colons, semicolons, stops and umlauts.
    constexpr std::array<std::array<std::size_t, 2>, 23> kDots{{
        {24, 102}, {36, 85}, {36, 42}, {36, 48}, {120, 61}, {142, 42}, {45, 61}, {101, 76}, {108, 58}, {12, 93},
        {131, 39}, {138, 39}, {150, 39}, {24, 76}, {24, 39}, {28, 58}, {44, 39}, {128, 39}, {135, 39}, {98, 76},
        {146, 20}, {38, 93}, {39, 93}
    }};
    const std::size_t kept = dots_keeping_a_third(source, *drawn, {212.0, 230.0, 245.0}, {54.0, 3.0, 146.0}, kDots);
    // Drawn in the tint, 5 of the 23 kept a third of their ink.
    EXPECT_EQ(kept, kDots.size());
}

// A sheet of labels in bordered boxes, one of them grey words in an
// extra-light face at 12 px on the cream page beside tinted words and
// borders. The palette's pale shade that the grey face's dots took is shared
// with the tinted inks' rims and lies off the line from the page to the grey,
// and a dot's pixel, as grey as the face, lay off the line from the page to
// that shade: the i's and j's dots and the umlauts went into the page. Each
// dot's 3 x 3 pixels about its centre keep a third of their ink or more.
TEST(TracePeer, TheDotsOfAGreyExtraLightFaceBesideTintedInksAreDrawn)
{
    const peer::Scratch scratch("kl-grey-extra-light-dots");
    const auto picture = peer::read_png(KL_SOURCE_DIR "/tracer/tests/support/grey_extra_light_words.png");
    ASSERT_TRUE(picture);
    const RgbRaster source = peer::on_white(*picture);
    const auto drawn = traced_and_drawn(scratch, *picture);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), source.data.size());
    // The box's dots' centres: i's and j's, colons, stops and umlauts.
    constexpr std::array<std::array<std::size_t, 2>, 29> kDots{{
        {15, 182}, {15, 198}, {18, 190}, {18, 198}, {26, 166}, {26, 198}, {28, 198}, {33, 182}, {38, 174}, {44, 198},
        {53, 166}, {58, 201}, {58, 206}, {60, 182}, {71, 198}, {72, 198}, {74, 169}, {76, 185}, {76, 190}, {81, 166},
        {84, 166}, {88, 166}, {88, 182}, {91, 166}, {95, 169}, {104, 185}, {104, 190}, {105, 201}, {105, 206}
    }};
    const std::size_t kept = dots_keeping_a_third(source, *drawn, {232.0, 237.0, 222.0}, {88.0, 88.0, 88.0}, kDots);
    // Judged by the shade's hue, 5 of the 29 kept a third of their ink.
    EXPECT_GE(kept, 16u) << kept << " of " << kDots.size() << " dots kept";
}

// Pages of words in several faces and inks, among them a line of a grey
// extra-light face at 12 or 13 px, on white and on tints. Each i's, j's or
// umlaut's dot of that line takes a palette shade that is not the face's, a
// darker ink's blend or a tinted word's rim, and the letter's stroke under it
// holds under half of that shade or lies off its line: judged by it, the dot
// was no faint dot over its letter and went into the ground. Each dot's
// 3 x 3 pixels about its centre keep a third of their ink or more.
TEST(TracePeer, TheDotsOfAGreyExtraLightLineAmongDarkerInksAreDrawn)
{
    struct Case {
        const char* fixture;
        std::array<double, 3> ground;
        std::array<std::array<std::size_t, 2>, 8> dots;
    };
    const Case cases[] = {
        {KL_SOURCE_DIR "/tracer/tests/support/extra_light_grey_words_on_tints.png",
         {228.0, 226.0, 221.0},
         {{{111, 89}, {123, 89}, {150, 89}, {154, 89}, {173, 89}, {184, 89}, {220, 89}, {86, 89}}}},
        {KL_SOURCE_DIR "/tracer/tests/support/extra_light_grey_words_beside_inks.png",
         {255.0, 255.0, 255.0},
         {{{10, 167}, {21, 167}, {51, 167}, {198, 167}, {224, 167}, {246, 167}, {264, 167}, {289, 167}}}},
    };
    const peer::Scratch scratch("kl-grey-extra-light-line-dots");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto picture = peer::read_png(c.fixture);
        ASSERT_TRUE(picture);
        const RgbRaster source = peer::on_white(*picture);
        const auto drawn = traced_and_drawn(scratch, *picture);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->data.size(), source.data.size());
        const std::size_t kept = dots_keeping_a_third(source, *drawn, c.ground, {140.0, 140.0, 140.0}, c.dots);
        // Judged by the shade alone, 1 and 0 of the 8 kept a third of their ink.
        EXPECT_EQ(kept, c.dots.size()) << kept << " of " << c.dots.size() << " dots kept";
    }
}

// Pages of JPEG'd words with no dots in several faces and inks. A pixel of
// the JPEG's ringing over a letter's ringing, its palette shade another
// ink's, lies off that shade's line as a grey face's dot does; judged by the
// ringing under it as a letter, it was drawn as a faint dot. It holds under
// 20 levels of the page: it is drawn as the page two rows above it.
TEST(TracePeer, RingingOverALetterOfAJpegdPageIsNoDot)
{
    struct Case {
        const char* fixture;
        std::size_t x, y; // the ringing pixel
    };
    const peer::Scratch scratch("kl-jpegd-ringing-no-dot");
    for (const Case& c : {Case{KL_SOURCE_DIR "/tracer/tests/support/jpegd_dotless_words_page1.jpg", 187, 120},
                          Case{KL_SOURCE_DIR "/tracer/tests/support/jpegd_dotless_words_page2.jpg", 21, 23}}) {
        SCOPED_TRACE(c.fixture);
        ASSERT_EQ(peer::run_quiet({"convert", c.fixture, scratch.path("page.png")}), 0);
        const auto picture = peer::read_png(scratch.path("page.png"));
        ASSERT_TRUE(picture);
        const auto drawn = traced_and_drawn(scratch, *picture);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, picture->width);
        const auto at = [&](std::size_t x, std::size_t y) { return drawn->data.data() + 3 * (y * drawn->width + x); };
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(int(at(c.x, c.y)[k]), int(at(c.x, c.y - 2)[k]), 2) << "channel " << k;
    }
}

// Pink words on two red panels in four faces, drawn at 1/0.82 and 1/0.72 of
// the page's size, scaled down to it and saved as JPEG of two qualities,
// traced as the window does and drawn. The JPEG spreads the panel's lack of
// the letters' hue past their boxes, so their sums told an ink redder than
// any colour can be (a red channel past 280), and the letters kept the pale
// red they took: on some pages none was drawn in its ink.
TEST(TracePeer, JpegdPinkWordsOnRedPanelsAreDrawnInTheirInk)
{
    const peer::Scratch scratch("kl-jpegd-pink-words-on-red");
    const char* const faces[] = {"DejaVu Sans", "Liberation Serif", "Lato", "Noto Sans"};
    if (const std::string why = missing_face(scratch, faces); !why.empty())
        KL_CANNOT_RUN(why);
    constexpr int w = 360, h = 150;
    constexpr std::array<int, 3> ink{0xff, 0xaa, 0xbe};
    std::size_t letters = 0, kept = 0;
    for (const char* face : faces)
        for (const char* large : {"439", "500"})
            for (const char* quality : {"74", "85"}) {
                SCOPED_TRACE(std::string(face) + ", from " + large + " px, quality " + quality);
                ASSERT_NO_FATAL_FAILURE(count_letters_drawn_in_ink(
                    scratch,
                    words_page(face, "#ffaabe",
                               {{14, 30, 16, "Visit the print shop: fine inks."},
                                {14, 60, 20, "Signs and stickers, lift it."},
                                {14, 104, 14, "Digital vinyl, 12:30 in the unit."},
                                {14, 134, 18, "Quick jobs, fine inks, daily."}},
                               R"(<rect x="4" y="4" width="352" height="68" fill="#c8202a"/>)"
                               R"(<rect x="4" y="78" width="352" height="68" fill="#b4141e"/>)"),
                    w, h, large, quality, ink, letters, kept));
            }
    ASSERT_GT(letters, 1500u);
    // Held back as the sums' ink was out of range, 52 in a hundred were.
    EXPECT_GE(100 * kept, 56 * letters) << kept << " of " << letters << " letters drawn in their ink";
}

// A scanned page (grain, blur, a JPEG of low quality), traced as the window
// does and drawn: a word in a mid ink no flat pixel shows, on the blend from
// the page to a darker ink beside it, had its cores taken for that ink's thin
// strokes, and was drawn in the darker ink, in pieces, or in the page. Its
// cores are drawn in a shade of their own ink.
TEST(TracePeer, AScansMidInkWordBesideADarkerInkIsDrawnInItsOwnInk)
{
    struct Case {
        const char* name;
        const char* art; // drawn on a white page of `size` px
        int size;
        std::array<double, 3> ink;
        unsigned seed;
        const char* grain;
        const char* blur;
        const char* quality;
    };
    const Case cases[] = {
        {"a teal-grey bold word below a dark teal star",
         R"(<polygon points="536.48,509.00 534.17,555.90 551.03,599.73 516.23,631.26 497.16,674.17 450.26,671.86 )"
         R"(406.44,688.72 374.91,653.92 331.99,634.86 334.30,587.96 317.44,544.13 352.24,512.60 371.31,469.69 )"
         R"(418.21,471.99 462.03,455.13 493.57,489.93" fill="#264653"/><text x="427.5" y="728.1" )"
         R"(font-family="DejaVu Sans" font-size="23.6" font-weight="bold" fill="#5f8f8f" )"
         R"(text-anchor="middle">Fresh &amp; Local</text>)",
         855, {95.0, 143.0, 143.0}, 53592, "0.39", "0x0.88", "60"},
        {"a greyish blue serif word below violet and red stars",
         R"(<polygon points="279.10,188.78 292.92,221.45 328.39,222.22 315.06,255.10 339.59,280.73 306.92,294.54 )"
         R"(306.15,330.02 273.27,316.68 247.65,341.22 233.83,308.54 198.36,307.77 211.69,274.90 187.15,249.27 )"
         R"(219.83,235.45 220.60,199.98 253.48,213.32" fill="#6a4c93"/><polygon points="461.76,366.77 403.19,329.76 )"
         R"(379.18,394.76 363.93,327.17 300.99,356.15 338.00,297.58 273.01,273.57 340.60,258.32 311.61,195.38 )"
         R"(370.19,232.39 394.20,167.39 409.45,234.98 472.38,206.00 435.38,264.58 500.37,288.59 432.78,303.84" )"
         R"(fill="#ff595e"/><polygon points="312.36,359.89 299.84,304.61 244.02,314.44 285.64,275.96 249.21,232.53 )"
         R"(303.34,249.33 322.74,196.07 335.25,251.36 391.08,241.52 349.46,280.00 385.89,323.43 331.75,306.63" )"
         R"(fill="#6a4c93"/><text x="307" y="545.5" font-family="Liberation Serif" font-size="31.7" )"
         R"(fill="#6f7fb0" text-anchor="middle">Since 2001</text>)",
         614, {111.0, 127.0, 176.0}, 53571, "0.29", "0x0.98", "77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const peer::Scratch scratch("kl-scan-mid-ink");
        const auto scanned = scanned_and_drawn(scratch, c.art, c.size, {c.seed, c.grain, c.blur, c.quality});
        ASSERT_TRUE(scanned);
        const auto& [page, drawn] = *scanned;
        // The word's cores: the clean page's pixels of its ink. Where their
        // drawn colour lies on the blend from the page to the ink, and how
        // far off it.
        const std::array<double, 3> ground{252.0, 252.0, 252.0};
        std::size_t cores = 0, inked = 0;
        for (std::size_t p = 0; 3 * p < page.data.size(); ++p) {
            const std::uint8_t* q = page.data.data() + 3 * p;
            if (std::abs(q[0] - c.ink[0]) + std::abs(q[1] - c.ink[1]) + std::abs(q[2] - c.ink[2]) > 12.0)
                continue;
            ++cores;
            const fixture::BlendPlace at = fixture::place_on_blend(drawn.data.data() + 3 * p, ground, c.ink);
            inked += at.along >= 0.5 && at.along <= 1.25 && at.off_sq <= 40.0 * 40.0;
        }
        ASSERT_GT(cores, 200u);
        EXPECT_GE(inked, cores * 8 / 10) << "of " << cores << " pixels of the word's ink";
    }
}

// A scanned page: a word in a mid ink no flat pixel shows runs from white
// onto an orange panel. On the panel its blurred strokes are a brown, a
// colour kept for the pixels found near it alone; the JPEG moved many of the
// word's pixels off that brown, and there the word was drawn in the shade it
// has on white, a pale grey far from it, or went into the panel, in patches.
// The word's cores on the panel are drawn on the blend of the panel and the
// ink, and that shade is drawn nowhere else: given to every pixel joined to
// the word's that lay nearer it than any other colour, it ran on along the
// soft rim between the red panel and the teal bar above, a blend of those
// two.
TEST(TracePeer, AScansWordOnAPanelIsDrawnInItsShadeThereWhole)
{
    const std::string art =
        R"(<rect x="77.3" y="278.8" width="277.3" height="246.4" rx="36.5" fill="#ff595e" stroke="#2a9d8f" )"
        R"(stroke-width="7.3"/><rect x="308.8" y="151.4" width="224.8" height="161.2" rx="25.7" fill="#2a9d8f" )"
        R"(stroke="#f4a261" stroke-width="5.1"/><rect x="76.7" y="365.0" width="332.8" height="209.7" rx="39.9" )"
        R"(fill="#f4a261" stroke="#d90429" stroke-width="5.7"/><text x="398.0" y="551.3" font-family="DejaVu Sans" )"
        R"(font-size="24" fill="#5f8f8f" text-anchor="middle">Fine Foods</text>)";
    const peer::Scratch scratch("kl-scan-word-on-panel");
    const auto scanned = scanned_and_drawn(scratch, art, 741, {69039, "0.28", "0x0.92", "68"});
    ASSERT_TRUE(scanned);
    const auto& [page, drawn] = *scanned;
    const std::array<double, 3> ink{95.0, 143.0, 143.0}, panel{244.0, 162.0, 97.0};
    const auto near = [](const std::uint8_t* q, const std::array<double, 3>& c) {
        return std::abs(q[0] - c[0]) + std::abs(q[1] - c[1]) + std::abs(q[2] - c[2]) <= 12.0;
    };
    // The word's cores on the panel: the clean page's pixels of its ink with
    // the panel, and no white, within 8 px along their row.
    const std::size_t w = page.width;
    std::size_t cores = 0, on_blend = 0;
    std::array<double, 3> shade{0.0, 0.0, 0.0}; // the drawn colours of the cores, summed
    for (std::size_t p = 0; 3 * p < page.data.size(); ++p) {
        if (!near(page.data.data() + 3 * p, ink))
            continue;
        const std::size_t x = p % w, row = p - x;
        bool panel_beside = false, white_beside = false;
        for (std::size_t u = x >= 8 ? x - 8 : 0; u <= std::min(x + 8, w - 1); ++u) {
            panel_beside = panel_beside || near(page.data.data() + 3 * (row + u), panel);
            white_beside = white_beside || near(page.data.data() + 3 * (row + u), {255.0, 255.0, 255.0});
        }
        if (!panel_beside || white_beside)
            continue;
        ++cores;
        const fixture::BlendPlace at = fixture::place_on_blend(drawn.data.data() + 3 * p, panel, ink);
        on_blend += at.along >= 0.2 && at.along <= 1.0 && at.off_sq <= 30.0 * 30.0;
        for (std::size_t k = 0; k < 3; ++k)
            shade[k] += double(drawn.data[3 * p + k]);
    }
    ASSERT_GT(cores, 100u);
    EXPECT_GE(on_blend, cores * 9 / 10) << "of " << cores << " pixels of the word's ink on the panel";
    // Above the word (its letters reach no higher than row 525), no pixel
    // is drawn in its shade.
    for (double& v : shade)
        v /= double(cores);
    std::size_t elsewhere = 0;
    for (std::size_t p = 0; 3 * p < page.data.size() && p / w < 515; ++p) {
        const std::uint8_t* q = drawn.data.data() + 3 * p;
        elsewhere += std::abs(q[0] - shade[0]) + std::abs(q[1] - shade[1]) + std::abs(q[2] - shade[2]) <= 30.0;
    }
    EXPECT_LT(elsewhere, 10u) << "pixels drawn in the word's shade above the word";
}

// A scan's flat blocks, traced and drawn: each block's outline lies on the
// middle of its soft edge, and the shade beside it, the ground's half of
// the blend, was drawn on the ground's side alone while the block's half
// was drawn flat, so every block came out grown by a fifth to a third of a pixel
// on every side. Across the middle of each straight side, the drawn ink of
// the block's colour matches the clean page's.
// A lossless scan of a label in two inks under light grain, three to four
// levels a channel: the scanner's light falls off across it and its edges
// are blurred a little (each pixel 0.2 of itself and 0.1 of each neighbour).
// Left unsmoothed, its grain split the lit paper into blotches a few levels
// off its shade, drawn further from the scan and from the label it shows.
TEST(TracePeer, ALosslessScanUnderLightGrainIsDrawnAsItsInks)
{
    constexpr std::uint32_t kW = 320, kH = 240;
    using Rgb = std::array<double, 3>;
    const Rgb paper{240, 236, 224}, orange{235, 105, 45}, navy{30, 40, 110};
    const auto lit = [&](std::uint32_t x, std::uint32_t y) { return 1.0 - 0.07 * x / kW - 0.05 * y / kH; };
    const auto ink_at = [&](std::uint32_t x, std::uint32_t y) {
        if (x >= 30 && x < 150 && y >= 30 && y < 110)
            return navy;
        for (std::uint32_t i = 0; i < 5; ++i)
            if ((x >= 180 + 24 * i && x < 183 + 27 * i && y >= 30 && y < 200) ||
                (x >= 30 && x < 160 && y >= 130 + 16 * i && y < 132 + 17 * i))
                return orange;
        return paper;
    };
    const auto sharp = [&](std::int64_t x, std::int64_t y, std::size_t k) {
        const auto cx = std::uint32_t(std::clamp<std::int64_t>(x, 0, kW - 1));
        const auto cy = std::uint32_t(std::clamp<std::int64_t>(y, 0, kH - 1));
        return std::round(ink_at(cx, cy)[k] * lit(cx, cy));
    };
    for (const double level : {3.2, 3.6}) {
        RgbaRaster scan{kW, kH, {}};
        RgbRaster label{kW, kH, {}};
        std::mt19937 random(3);
        std::normal_distribution<double> grain(0.0, level);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                for (std::size_t k = 0; k < 3; ++k) {
                    double sum = sharp(x, y, k);
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += sharp(std::int64_t(x) + dx, std::int64_t(y) + dy, k);
                    label.data.push_back(std::uint8_t(std::lround(sum / 10.0)));
                    scan.data.push_back(std::uint8_t(std::clamp<long>(std::lround(sum / 10.0 + grain(random)), 0, 255)));
                }
                scan.data.push_back(255);
            }
        const peer::Scratch scratch("kl-light-grain");
        const auto drawn = traced_and_drawn(scratch, scan);
        ASSERT_TRUE(drawn) << "grain " << level;
        // The paper three pixels or more from any ink, drawn more than a
        // few levels off the lit paper the label shows there.
        int blotched = 0, looked = 0;
        for (std::uint32_t y = 3; y + 3 < kH; ++y)
            for (std::uint32_t x = 3; x + 3 < kW; ++x) {
                bool near_ink = false;
                for (int dy = -3; dy <= 3 && !near_ink; ++dy)
                    for (int dx = -3; dx <= 3 && !near_ink; ++dx)
                        near_ink = ink_at(x + dx, y + dy) != paper;
                if (near_ink)
                    continue;
                const std::size_t p = 3 * (std::size_t(y) * kW + x);
                int off = 0;
                for (std::size_t k = 0; k < 3; ++k)
                    off = std::max(off, std::abs(int(drawn->data[p + k]) - int(label.data[p + k])));
                ++looked;
                blotched += off > 5;
            }
        ASSERT_GT(looked, 40000) << "grain " << level;
        EXPECT_LT(blotched, 40) << "grain " << level << ": paper pixels drawn off its shade";
        // Its 2 and 3 px lines are not blurred away.
        EXPECT_GT(psnr(*drawn, label), 31.0) << "grain " << level;
    }
}

// A label scanned at twice its size, grained, blurred, halved and kept as a
// JPEG: a pale screen of a seventh, dots 5 px apart before the halving, on
// a patch of a few tiles of the screen over the paper, and a solid ink.
// The dots, under a pixel each, joined the paper, and the patch was drawn as
// the paper, 25 levels and more off its tone. Its middle and the band
// inside its edges are drawn near its tone, and the paper and the ink keep
// theirs.
TEST(TracePeer, AFaintScreenOnASmallPatchOfAScanIsDrawnInItsTone)
{
    const std::string art =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="318" height="200"><defs>)svg"
        R"svg(<pattern id="s" width="5.093" height="5.093" patternUnits="userSpaceOnUse" patternTransform="rotate(15.58)">)svg"
        R"svg(<circle cx="2.546" cy="2.546" r="1.066" fill="#d96813"/></pattern></defs>)svg"
        R"svg(<rect width="318" height="200" fill="#f2e6e7"/>)svg"
        R"svg(<rect x="83.1" y="23.1" width="130.3" height="58.6" rx="10.4" fill="url(#s)"/>)svg"
        R"svg(<ellipse cx="151.9" cy="139.7" rx="41.4" ry="31.4" fill="#d96813"/></svg>)svg";
    struct Box {
        std::uint32_t x0, y0, x1, y1;
        const char* what;
    };
    // In the halved scan: the patch lies over 41.5-106.7 by 11.5-40.9.
    const std::array<Box, 6> boxes{Box{52, 18, 96, 34, "the patch's middle"}, Box{44, 20, 48, 32, "its left edge"},
                                   Box{100, 20, 104, 32, "its right edge"},  Box{50, 13, 98, 15, "its top edge"},
                                   Box{10, 10, 36, 40, "the paper"},        Box{64, 62, 88, 78, "the ink"}};
    for (const char* grain : {"0.5", "1.0"}) {
        const peer::Scratch scratch("kl-faint-screen");
        scratch.write("page.svg", art);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-o", scratch.path("page.png"), scratch.path("page.svg")}), 0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("page.png"), "-alpha", "off", "-resize", "50%",
                                   scratch.path("clean.png")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("page.png"), "-alpha", "off", "-seed", "3", "-attenuate",
                                   grain, "+noise", "Gaussian", "-blur", "0x0.86", "-resize", "50%", "-quality", "92",
                                   scratch.path("scan.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("scan.jpg"), scratch.path("scan.png")}), 0);
        const auto scan = peer::read_png(scratch.path("scan.png"));
        const auto clean = peer::read_png(scratch.path("clean.png"));
        ASSERT_TRUE(scan && clean);
        const RgbRaster page = peer::on_white(*clean);
        const auto drawn = traced_and_drawn(scratch, *scan);
        ASSERT_TRUE(drawn && drawn->data.size() == page.data.size()) << "grain " << grain;
        for (const Box& b : boxes) {
            std::array<double, 3> off{0.0, 0.0, 0.0};
            for (std::uint32_t y = b.y0; y < b.y1; ++y)
                for (std::uint32_t x = b.x0; x < b.x1; ++x)
                    for (std::size_t k = 0; k < 3; ++k) {
                        const std::size_t p = 3 * (std::size_t(y) * page.width + x) + k;
                        off[k] += (double(drawn->data[p]) - double(page.data[p])) / double((b.x1 - b.x0) * (b.y1 - b.y0));
                    }
            EXPECT_LT(std::max({std::abs(off[0]), std::abs(off[1]), std::abs(off[2])}), 8.0)
                << "grain " << grain << ": " << b.what << " drawn off its tone by " << off[0] << ", " << off[1] << ", "
                << off[2];
        }
    }
}

// The label `art` drawn clean, made a scan by `convert` with `scanned` (a
// JPEG where `jpeg_quality` is given) and traced as the window does: the
// clean page on white and the scan's drawing; nothing where a step failed.
struct ScannedLabel {
    RgbRaster page, drawn;
};
std::optional<ScannedLabel> scanned_label_drawn(const peer::Scratch& scratch, const std::string& art,
                                                const std::vector<std::string>& scanned,
                                                std::optional<int> jpeg_quality = std::nullopt)
{
    scratch.write("page.svg", art);
    if (peer::run_quiet({"rsvg-convert", "-o", scratch.path("page.png"), scratch.path("page.svg")}) != 0)
        return std::nullopt;
    std::vector<std::string> scan{"convert", scratch.path("page.png"), "-alpha", "off"};
    scan.insert(scan.end(), scanned.begin(), scanned.end());
    if (jpeg_quality)
        scan.insert(scan.end(), {"-quality", std::to_string(*jpeg_quality)});
    scan.push_back(scratch.path(jpeg_quality ? "scan.jpg" : "scan.png"));
    if (peer::run_quiet(scan) != 0 ||
        (jpeg_quality && peer::run_quiet({"convert", scratch.path("scan.jpg"), scratch.path("scan.png")}) != 0))
        return std::nullopt;
    const auto read = peer::read_png(scratch.path("scan.png"));
    const auto clean = peer::read_png(scratch.path("page.png"));
    if (!read || !clean)
        return std::nullopt;
    ScannedLabel label{peer::on_white(*clean), {}};
    auto drawn = traced_and_drawn(scratch, *read);
    if (!drawn || drawn->data.size() != label.page.data.size())
        return std::nullopt;
    label.drawn = std::move(*drawn);
    return label;
}

// A channel of `r` at (x, y).
double channel_at(const RgbRaster& r, std::uint32_t x, std::uint32_t y, std::size_t k)
{
    return double(r.data[3 * (std::size_t(y) * r.width + x) + k]);
}

// The clean page's mean over the screen alone, x0-x1 by y0-y1, and how many
// pixels there `drawn` holds over 10 levels off it in some channel.
std::pair<std::array<double, 3>, std::size_t> screen_tone_and_off(const RgbRaster& page, const RgbRaster& drawn,
                                                                  std::uint32_t x0, std::uint32_t x1,
                                                                  std::uint32_t y0, std::uint32_t y1)
{
    std::array<double, 3> tone{0.0, 0.0, 0.0};
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            for (std::size_t k = 0; k < 3; ++k)
                tone[k] += channel_at(page, x, y, k) / double((x1 - x0) * (y1 - y0));
    std::size_t off = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            double most = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                most = std::max(most, std::abs(channel_at(drawn, x, y, k) - tone[k]));
            off += most > 10.0;
        }
    return {tone, off};
}

// A pixel of a scanned label and what it shows there.
struct Spot {
    std::uint32_t x, y;
    const char* what;
};

// Expects `drawn` within 40 levels of the clean page in every channel at
// each spot: an ink the screen step must leave as it is.
void expect_spots_in_ink(const RgbRaster& page, const RgbRaster& drawn, std::initializer_list<Spot> spots)
{
    for (const Spot& s : spots) {
        double most = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            most = std::max(most, std::abs(channel_at(drawn, s.x, s.y, k) - channel_at(page, s.x, s.y, k)));
        EXPECT_LT(most, 40.0) << s.what << " drawn off its ink";
    }
}

// A label screened whole, dots 3.2 px apart, under light grain and a little
// blur: the segmentation split the screen into its dots, gaps and the blends
// between them, thousands of specks drawn as a moire. Away from the inks the
// screen is drawn in one tone near the clean page's there, and the block,
// the stroke and the letters keep their ink.
TEST(TracePeer, AFineScreenOverAWholeScannedLabelIsDrawnInItsTone)
{
    const std::string art =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180"><defs>)svg"
        R"svg(<pattern id="s" width="3.18" height="3.18" patternUnits="userSpaceOnUse" patternTransform="rotate(37)">)svg"
        R"svg(<circle cx="1.59" cy="1.59" r="1.09" fill="#113ab3"/></pattern></defs>)svg"
        R"svg(<rect width="240" height="180" fill="#f0edea"/><rect width="240" height="180" fill="url(#s)"/>)svg"
        R"svg(<rect x="30" y="30" width="40" height="70" fill="#113ab3"/>)svg"
        R"svg(<line x1="110" y1="150" x2="220" y2="40" stroke="#113ab3" stroke-width="3.3"/>)svg"
        R"svg(<text x="20" y="165" font-family="DejaVu Sans" font-size="24" font-weight="bold" fill="#384256">FMrTKMOO</text></svg>)svg";
    const peer::Scratch scratch("kl-fine-screen");
    const auto label =
        scanned_label_drawn(scratch, art, {"-blur", "0x0.7", "-seed", "3", "-attenuate", "0.1", "+noise", "Gaussian"});
    ASSERT_TRUE(label);
    const RgbRaster& page = label->page;
    const RgbRaster& drawn = label->drawn;
    // The screen alone over 185-235 by 110-170: its tone is the clean page's
    // mean there.
    const auto [tone, off] = screen_tone_and_off(page, drawn, 185, 235, 110, 170);
    EXPECT_LT(off, std::size_t(50 * 60 / 20)) << "screen pixels drawn off its tone";
    // Inside the block, on the stroke's middle and on a letter's stem, the ink.
    expect_spots_in_ink(page, drawn, {{50, 65, "the block"}, {165, 95, "the stroke"}, {25, 155, "the letter F"}});
}

// A patch of a label screened at 3.2 px, under heavier grain and kept as a
// JPEG: the screen's gaps joined into one network that took their own mean,
// a few levels off the tone its dots took, and every dot showed on it. The
// patch is drawn in one tone near the clean page's there, and the stroke and
// the letters beside it keep their ink.
TEST(TracePeer, AGrainedScreensGapsAndDotsAreDrawnInOneTone)
{
    const std::string art =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="200"><defs>)svg"
        R"svg(<pattern id="s" width="3.22" height="3.22" patternUnits="userSpaceOnUse" patternTransform="rotate(18.9)">)svg"
        R"svg(<circle cx="1.61" cy="1.61" r="1.1" fill="#a0141e"/></pattern></defs>)svg"
        R"svg(<rect width="240" height="200" fill="#f3ede4"/><rect x="9" y="13" width="110" height="180" fill="url(#s)"/>)svg"
        R"svg(<line x1="20" y1="35" x2="230" y2="110" stroke="#a0141e" stroke-width="2.5"/>)svg"
        R"svg(<text x="130" y="170" font-family="DejaVu Sans" font-size="24" font-weight="bold" fill="#a0141e">BEST</text></svg>)svg";
    const peer::Scratch scratch("kl-grained-screen");
    const auto label = scanned_label_drawn(
        scratch, art, {"-blur", "0x0.6", "-seed", "3", "-attenuate", "0.15", "+noise", "Gaussian"}, 84);
    ASSERT_TRUE(label);
    const RgbRaster& page = label->page;
    const RgbRaster& drawn = label->drawn;
    // The screen alone over 20-110 by 80-185: its tone is the clean page's
    // mean there.
    const auto [tone, off] = screen_tone_and_off(page, drawn, 20, 110, 80, 185);
    EXPECT_LT(off, std::size_t(90 * 105 / 20)) << "screen pixels drawn off its tone";
    // The stroke, a letter and the paper beside the patch are drawn nearer
    // their own colours than the screen's tone.
    for (const Spot& s : {Spot{180, 92, "the stroke"}, Spot{133, 160, "the letter B"}, Spot{200, 40, "the paper"}}) {
        double to_own = 0.0, to_tone = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            to_own += std::abs(channel_at(drawn, s.x, s.y, k) - channel_at(page, s.x, s.y, k));
            to_tone += std::abs(channel_at(drawn, s.x, s.y, k) - tone[k]);
        }
        EXPECT_LT(to_own, to_tone) << s.what << " drawn in the screen's tone";
    }
}

// A label screened whole, dots 3.45 px apart at 37 degrees, grained and then
// blurred a little: the five-pixel mean about each speck beats with a screen
// this coarse, and where it swung furthest from the tone, in a band of the
// label's corner, the dots and gaps were drawn one by one as a moire. Away
// from the stroke and the letters the screen is drawn in one tone near the
// clean page's, and the stroke and the letters keep their ink.
TEST(TracePeer, AGrainedCoarseScreenIsDrawnInItsToneWithoutAMoire)
{
    const std::string art =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180"><defs>)svg"
        R"svg(<pattern id="s" width="3.45" height="3.45" patternUnits="userSpaceOnUse" patternTransform="rotate(37)">)svg"
        R"svg(<circle cx="1.725" cy="1.725" r="1.38" fill="#2d5a1e"/></pattern></defs>)svg"
        R"svg(<rect width="240" height="180" fill="#eef0e2"/><rect width="240" height="180" fill="url(#s)"/>)svg"
        R"svg(<line x1="30" y1="150" x2="90" y2="30" stroke="#1d4a14" stroke-width="3"/>)svg"
        R"svg(<text x="110" y="120" font-family="DejaVu Sans" font-size="26" font-weight="bold" fill="#1a2a80">BEST</text></svg>)svg";
    const peer::Scratch scratch("kl-coarse-screen");
    const auto label =
        scanned_label_drawn(scratch, art, {"-seed", "3", "-attenuate", "0.3", "+noise", "Gaussian", "-blur", "0x0.55"});
    ASSERT_TRUE(label);
    const RgbRaster& page = label->page;
    const RgbRaster& drawn = label->drawn;
    // The screen alone: above and below the letters right of the stroke,
    // below the stroke's end and left of it.
    struct Box {
        std::uint32_t x0, x1, y0, y1;
    };
    for (const Box& b : {Box{100, 235, 5, 90}, Box{100, 235, 130, 178}, Box{2, 80, 153, 178}, Box{2, 22, 5, 140}}) {
        const auto [tone, off] = screen_tone_and_off(page, drawn, b.x0, b.x1, b.y0, b.y1);
        EXPECT_LT(off, std::size_t((b.x1 - b.x0) * (b.y1 - b.y0) / 20))
            << "screen pixels drawn off its tone over " << b.x0 << "-" << b.x1 << " by " << b.y0 << "-" << b.y1;
    }
    expect_spots_in_ink(page, drawn, {{60, 90, "the stroke"}, {113, 110, "the letter B"}});
}

// Clean artwork of screens of 2.5 to 4.5 px beside letters and flat inks: a
// tile the letters over the paper made like a screen's took the tint of a
// screen nearby, its paper drawn as a square of the tint. The paper three
// pixels or more from any ink keeps its colour.
TEST(TracePeer, TheLabelsPaperBesideItsScreensKeepsItsColour)
{
    const std::string art =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="461" height="396" viewBox="0 0 461 396">)svg"
        R"svg(<defs>)svg"
        R"svg(<pattern id="p1" width="3.005" height="3.005" patternUnits="userSpaceOnUse" patternTransform="rotate(43.23)">)svg"
        R"svg(<circle cx="1.503" cy="1.503" r="0.979" fill="#2b0e63"/>)svg"
        R"svg(</pattern>)svg"
        R"svg(<pattern id="p2" width="2.503" height="2.503" patternUnits="userSpaceOnUse" patternTransform="rotate(31.62)">)svg"
        R"svg(<circle cx="1.251" cy="1.251" r="0.407" fill="#fada47"/>)svg"
        R"svg(</pattern>)svg"
        R"svg(<pattern id="p3" width="4.335" height="4.335" patternUnits="userSpaceOnUse" patternTransform="rotate(59.45)">)svg"
        R"svg(<circle cx="2.168" cy="2.168" r="1.892" fill="#524fa9"/>)svg"
        R"svg(</pattern>)svg"
        R"svg(<pattern id="p4" width="4.531" height="4.531" patternUnits="userSpaceOnUse" patternTransform="rotate(30.36)">)svg"
        R"svg(<circle cx="2.266" cy="2.266" r="0.892" fill="#4ca236"/>)svg"
        R"svg(</pattern>)svg"
        R"svg(</defs>)svg"
        R"svg(<rect width="461" height="396" fill="#fde6f1"/>)svg"
        R"svg(<rect x="245.6" y="304.2" width="112.0" height="170.7" rx="12.0" fill="#2b0e63"/>)svg"
        R"svg(<ellipse cx="186.9" cy="70.3" rx="17.0" ry="8.6" fill="url(#p1)"/>)svg"
        R"svg(<polygon points="118.8,240.6 192.8,180.2 101.2,185.6 97.1,232.5 229.9,207.0" fill="#524fa9"/>)svg"
        R"svg(<polygon points="477.3,250.9 406.2,179.3 301.7,245.2 412.8,150.0 383.7,241.0" fill="url(#p2)"/>)svg"
        R"svg(<ellipse cx="415.7" cy="177.8" rx="84.2" ry="38.2" fill="#fada47"/>)svg"
        R"svg(<rect x="303.7" y="76.9" width="199.8" height="124.7" rx="31.6" fill="url(#p3)"/>)svg"
        R"svg(<polygon points="201.1,28.1 212.1,33.3 217.8,45.5 200.8,37.6" fill="url(#p4)"/>)svg"
        R"svg(<line x1="431.5" y1="283.7" x2="135.9" y2="307.0" stroke="#2b0e63" stroke-width="2.60"/>)svg"
        R"svg(<text x="215.0" y="249.7" font-family="Liberation Sans" font-weight="bold" font-size="37.9" fill="#4ca236">Fresh Farm</text>)svg"
        R"svg(<text x="119.7" y="82.5" font-family="DejaVu Serif" font-weight="bold" font-size="31.1" fill="#fada47">No. 42</text>)svg"
        R"svg(</svg>)svg";
    const peer::Scratch scratch("kl-screens-paper");
    const auto page = drawn_svg(scratch, "label", art);
    ASSERT_TRUE(page);
    const RgbRaster source = peer::on_white(*page);
    const auto drawn = traced_and_drawn(scratch, *page);
    ASSERT_TRUE(drawn && drawn->data.size() == source.data.size());
    const std::uint32_t w = source.width, h = source.height;
    const auto at = [&](const RgbRaster& r, std::uint32_t x, std::uint32_t y) {
        return r.data.data() + 3 * (std::size_t(y) * w + x);
    };
    const std::uint8_t* paper = at(source, 0, 0);
    int off = 0, looked = 0;
    for (std::uint32_t y = 3; y + 3 < h; ++y)
        for (std::uint32_t x = 3; x + 3 < w; ++x) {
            bool clear = true;
            for (int dy = -3; dy <= 3 && clear; dy += 3)
                for (int dx = -3; dx <= 3 && clear; dx += 3)
                    clear = std::equal(paper, paper + 3, at(source, x + dx, y + dy));
            if (!clear)
                continue;
            ++looked;
            const std::uint8_t* d = at(*drawn, x, y);
            off += std::abs(int(d[0]) - int(paper[0])) > 8 || std::abs(int(d[1]) - int(paper[1])) > 8 ||
                   std::abs(int(d[2]) - int(paper[2])) > 8;
        }
    ASSERT_GT(looked, 50000);
    EXPECT_LT(off, 20) << "paper pixels drawn off the paper";
}

// A scanned label of overprinted screens (drawn by screened_label.py): a
// pale green line screen so fine the scan left it flat, a cyan dot screen
// printed over part of it, and a second green screen beside. One region held
// the green's flat part and its part under the dots, drawn in the mean of
// both: the flat part came out 10 to 20 levels off its pixels, and with the
// words and the frame, the part under the dots too, the other way. Each
// part is drawn near its pixels' mean, the flat one, the one under the dots
// and the dots over the paper alike, with the words or without, whatever
// the grain.
TEST(TracePeer, AFlatInkBesideTheScreenPrintedOverItKeepsItsOwnColour)
{
    struct Label {
        int seed; // of the grain
        bool bare; // without the words and the frame
    };
    struct Box {
        std::uint32_t x0, x1, y0, y1;
        const char* what;
    };
    for (const Label& l : {Label{1, false}, Label{2, false}, Label{1, true}, Label{3, true}}) {
        const peer::Scratch scratch("kl-overprinted-label");
        std::vector<std::string> draw{"/usr/bin/python3", KL_SOURCE_DIR "/tracer/tests/trace_peer/screened_label.py",
                                      scratch.path("scan.png"), std::to_string(l.seed)};
        if (l.bare)
            draw.push_back("bare");
        ASSERT_EQ(peer::run_quiet(draw), 0);
        const auto scan = peer::read_png(scratch.path("scan.png"));
        ASSERT_TRUE(scan);
        const RgbRaster page = peer::on_white(*scan);
        const auto drawn = traced_and_drawn(scratch, *scan);
        const std::string label = "grain " + std::to_string(l.seed) + (l.bare ? ", bare" : ", with words");
        ASSERT_TRUE(drawn && drawn->data.size() == page.data.size()) << label;
        for (const Box& b : {Box{880, 1100, 620, 800, "the flat green"},
                             Box{950, 1050, 450, 520, "the green under the dots"},
                             Box{600, 800, 200, 260, "the dots over the paper"}}) {
            std::array<double, 3> off{0.0, 0.0, 0.0};
            for (std::uint32_t y = b.y0; y < b.y1; ++y)
                for (std::uint32_t x = b.x0; x < b.x1; ++x)
                    for (std::size_t k = 0; k < 3; ++k)
                        off[k] += (channel_at(*drawn, x, y, k) - channel_at(page, x, y, k)) /
                                  double((b.x1 - b.x0) * (b.y1 - b.y0));
            EXPECT_LT(std::max({std::abs(off[0]), std::abs(off[1]), std::abs(off[2])}), 4.0)
                << label << ": " << b.what << " drawn off its pixels by " << off[0] << ", " << off[1] << ", " << off[2];
        }
    }
}

// A scanned line screen of an ink over the ink's own light tint (drawn by
// line_screen_on_tint.py), its lines 3 to 3.6 px apart: the screen's specks
// took its tone, and the patch was drawn flat, its lines gone, at 45 and 60
// degrees no nearer its pixels than its mean. The lines are drawn: inside
// the patch the trace lies well nearer its pixels than the patch's mean.
TEST(TracePeer, ALineScreenOverItsOwnTintKeepsItsLines)
{
    struct Screen {
        const char* period; // px
        const char* angle;  // degrees
    };
    for (const Screen& c : {Screen{"3.4", "45"}, Screen{"2.8", "45"}, Screen{"3.0", "30"}, Screen{"3.6", "60"},
                            Screen{"3.2", "0"}}) {
        const std::string label = std::string(c.period) + " px at " + c.angle + " degrees";
        const peer::Scratch scratch("kl-line-screen-on-tint");
        ASSERT_EQ(peer::run_quiet({"/usr/bin/python3", KL_SOURCE_DIR "/tracer/tests/trace_peer/line_screen_on_tint.py",
                                   scratch.path("scan.png"), c.period, c.angle, "7"}),
                  0);
        const auto scan = peer::read_png(scratch.path("scan.png"));
        ASSERT_TRUE(scan) << label;
        const RgbRaster page = peer::on_white(*scan);
        const auto drawn = traced_and_drawn(scratch, *scan);
        ASSERT_TRUE(drawn && drawn->data.size() == page.data.size()) << label;
        // The patch's inside, clear of its edges.
        constexpr std::uint32_t x0 = 50, x1 = 310, y0 = 50, y1 = 250;
        constexpr double n = double((x1 - x0) * (y1 - y0));
        std::array<double, 3> mean{0.0, 0.0, 0.0};
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (std::size_t k = 0; k < 3; ++k)
                    mean[k] += channel_at(page, x, y, k) / n;
        double to_drawn = 0.0, to_mean = 0.0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (std::size_t k = 0; k < 3; ++k) {
                    const double p = channel_at(page, x, y, k);
                    to_drawn += (channel_at(*drawn, x, y, k) - p) * (channel_at(*drawn, x, y, k) - p);
                    to_mean += (mean[k] - p) * (mean[k] - p);
                }
        // 3 dB: the squared error half the flat patch's.
        EXPECT_LT(2.0 * to_drawn, to_mean) << label << ": the lines drawn " << 10.0 * std::log10(to_mean / to_drawn)
                                           << " dB nearer than the patch's mean";
    }
}

TEST(TracePeer, AScansFlatBlocksAreDrawnAsLargeAsTheyAre)
{
    struct Block {
        double x, y, w, h;
        const char* fill;
    };
    const std::array<Block, 3> blocks{Block{40.3, 52.6, 151.4, 97.2, "#1d3557"},
                                      Block{230.7, 60.2, 128.5, 120.6, "#e63946"},
                                      Block{70.4, 231.8, 260.3, 88.7, "#2a9d8f"}};
    std::string art;
    for (const Block& b : blocks)
        art += "<rect x=\"" + std::to_string(b.x) + "\" y=\"" + std::to_string(b.y) + "\" width=\"" +
               std::to_string(b.w) + "\" height=\"" + std::to_string(b.h) + "\" fill=\"" + b.fill + "\"/>";
    struct Look {
        const char* what;
        fixture::ScanLook look;
    };
    for (const Look& l : {Look{"a light blur", {48011, "0.3", "0x0.7", "80"}},
                          Look{"more grain, a lower quality", {48012, "0.4", "0x0.8", "70"}},
                          Look{"a heavier blur", {48013, "0.3", "0x0.9", "75"}}}) {
        const peer::Scratch scratch("kl-scan-blocks");
        const auto scanned = scanned_and_drawn(scratch, art, 400, l.look);
        ASSERT_TRUE(scanned) << l.what;
        const auto& [page, drawn] = *scanned;
        const std::size_t w = page.width;
        constexpr int kAcross = 5; // pixels each side of the edge
        // The block's cover of the pixels across its edge, summed: each
        // pixel placed on the blend between the line's ends, the ground
        // outside and the block inside.
        const auto cover = [&](const RgbRaster& image, const std::array<std::size_t, 2 * kAcross + 1>& at) {
            const std::uint8_t* ground = image.data.data() + 3 * at.front();
            const std::uint8_t* ink = image.data.data() + 3 * at.back();
            double span = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                span += (double(ink[k]) - ground[k]) * (double(ink[k]) - ground[k]);
            double sum = 0.0;
            for (const std::size_t p : at)
                for (std::size_t k = 0; k < 3; ++k)
                    sum += (double(image.data[3 * p + k]) - ground[k]) * (double(ink[k]) - ground[k]) / span;
            return sum;
        };
        double grown = 0.0;
        std::size_t lines = 0;
        for (const Block& b : blocks) {
            struct Side {
                double at;
                bool down; // runs down a column
                int inward; // the way the block lies from it
                double from, to;
            };
            for (const Side& side : {Side{b.x, true, 1, b.y, b.y + b.h}, Side{b.x + b.w, true, -1, b.y, b.y + b.h},
                                     Side{b.y, false, 1, b.x, b.x + b.w}, Side{b.y + b.h, false, -1, b.x, b.x + b.w}}) {
                const double margin = 0.2 * (side.to - side.from);
                for (int along = int(side.from + margin); along < int(side.to - margin); ++along) {
                    std::array<std::size_t, 2 * kAcross + 1> at{};
                    for (int k = -kAcross; k <= kAcross; ++k) {
                        const std::size_t across = std::size_t(int(side.at) + side.inward * k);
                        at[std::size_t(k + kAcross)] =
                            side.down ? std::size_t(along) * w + across : across * w + std::size_t(along);
                    }
                    grown += cover(drawn, at) - cover(page, at);
                    ++lines;
                }
            }
        }
        ASSERT_GT(lines, 1000u) << l.what;
        EXPECT_LT(std::abs(grown / double(lines)), 0.12)
            << l.what << ": mean growth " << grown / double(lines) << " px a side";
    }
}

// Dark lines of several widths on white, scanned four times with a little
// more blur and a fresh grain each: the thin lines' blurred grey, about
// half of its pixels rims, was kept for those lines in one scan and dropped
// in the next, where the lines were drawn in the darker ink on their
// blend's pixels alone, 3 to 4 dB further from the scan. Scans alike are
// drawn alike.
TEST(TracePeer, ScansAlikeOfThinDarkLinesAreDrawnAlike)
{
    std::string art;
    for (const auto& [d, width] : std::initializer_list<std::pair<const char*, const char*>>{
             {"M696.5,461.7 C114.9,424.9 152.6,422.4 456.0,642.7", "6.6"},
             {"M87.9,332.6 C152.2,180.1 652.5,377.6 221.0,423.7", "2.1"},
             {"M321.9,704.3 C290.2,189.7 734.7,141.5 684.4,680.2", "5.4"},
             {"M123.2,482.6 C315.7,157.4 284.5,674.9 249.5,405.7", "2.6"},
             {"M603.4,180.2 C255.8,194.7 588.5,314.0 706.1,416.8", "2.5"},
             {"M131.2,355.2 C261.8,695.1 373.0,740.8 98.9,465.6", "3.8"},
             {"M376.6,494.6 C498.2,439.8 226.3,278.8 657.9,160.7", "2.1"},
             {"M660.6,741.7 C441.0,574.9 387.1,271.6 226.0,304.3", "1.8"},
             {"M328.7,617.4 C563.2,258.7 221.5,440.2 460.5,505.9", "2.2"},
             {"M377.6,638.6 C186.5,500.3 252.7,611.2 145.9,617.7", "5.0"}})
        art += std::string("<path d=\"") + d + "\" fill=\"none\" stroke=\"#2b2d42\" stroke-width=\"" + width +
               "\" stroke-linecap=\"round\"/>";
    art += R"(<circle cx="549.5" cy="262.5" r="83.2" fill="#6a4c93"/>)";
    const std::array<fixture::ScanLook, 4> looks{fixture::ScanLook{842150, "0.43", "0x0.68", "82"},
                                                 fixture::ScanLook{842151, "0.44", "0x0.70", "82"},
                                                 fixture::ScanLook{842153, "0.43", "0x0.74", "82"},
                                                 fixture::ScanLook{842154, "0.44", "0x0.76", "82"}};
    std::vector<double> db;
    for (const fixture::ScanLook& look : looks) {
        const peer::Scratch scratch("kl-scan-thin-lines");
        const auto scanned = scanned_and_drawn(scratch, art, 835, look);
        ASSERT_TRUE(scanned) << look.blur;
        const auto scan = peer::read_png(scratch.path("scan.png"));
        ASSERT_TRUE(scan) << look.blur;
        db.push_back(psnr(scanned->drawn, peer::on_white(*scan)));
    }
    const auto [worst, best] = std::ranges::minmax(db);
    EXPECT_LT(best - worst, 0.5) << "dB against the scan: " << db[0] << ", " << db[1] << ", " << db[2] << ", "
                                 << db[3];
}

// Small rings and dots, 13 to 40 px across, with strokes of 2.8 to 5.7 px,
// scanned with a blur of about a pixel: across a ring's stroke and across its
// hole the colours four pixels either side of its pale rim were both the
// paper's, so its shades were found only in pieces and the rings were drawn
// as hard dark lines where the scan has soft grey ones, 44 to 45 dB from it.
TEST(TracePeer, AScansSmallRingsAreDrawnWithTheirSoftRims)
{
    const std::string art =
        R"(<circle cx="122.1" cy="787.8" r="6.43" fill="#1a1a1a"/>)"
        R"(<circle cx="279.7" cy="914.8" r="11.14" fill="none" stroke="#1a1a1a" stroke-width="5.53"/>)"
        R"(<circle cx="213.8" cy="40.4" r="10.88" fill="#1a1a1a"/>)"
        R"(<circle cx="87.1" cy="246.9" r="13.82" fill="none" stroke="#1a1a1a" stroke-width="4.66"/>)"
        R"(<circle cx="104.1" cy="262.1" r="9.45" fill="#1a1a1a"/>)"
        R"(<circle cx="178.7" cy="153.4" r="17.03" fill="none" stroke="#1a1a1a" stroke-width="4.73"/>)"
        R"(<circle cx="90.7" cy="593.3" r="7.85" fill="none" stroke="#1a1a1a" stroke-width="5.72"/>)"
        R"(<circle cx="650.7" cy="311.6" r="11.87" fill="none" stroke="#1a1a1a" stroke-width="2.76"/>)"
        R"(<circle cx="144.9" cy="506.6" r="14.39" fill="#1a1a1a"/>)";
    for (const fixture::ScanLook& look : {fixture::ScanLook{51301, "0.24", "0x1.07", "68"},
                                          fixture::ScanLook{51302, "0.3", "0x1.0", "75"},
                                          fixture::ScanLook{51303, "0.4", "0x1.15", "80"}}) {
        const peer::Scratch scratch("kl-scan-small-rings");
        const auto scanned = scanned_and_drawn(scratch, art, 988, look);
        ASSERT_TRUE(scanned) << look.blur;
        const auto scan = peer::read_png(scratch.path("scan.png"));
        ASSERT_TRUE(scan) << look.blur;
        EXPECT_GT(psnr(scanned->drawn, peer::on_white(*scan)), 46.5) << "dB against the scan, blur " << look.blur;
    }
}

// Pixel art enlarged 10 times, and 7.5 times (its blocks 7 and 8 pixels
// wide in turn), saved as JPEG, traced as the window does and drawn: the
// JPEG blurs each block's corners into its neighbours, and the blocks came
// out notched and rounded, their corner pixels drawn in the neighbour's
// colour. Near every corner where blocks of different colours meet, the
// pixels keep their own block's colour. And each colour is drawn in the
// mean of the picture's pixels it covers: drawn in its cluster's middle, a
// dither's blocks, whose JPEG'd pixels lean toward each other, were all a
// few levels off.
TEST(TracePeer, JpegdPixelArtKeepsItsBlocksCornersAndColours)
{
    constexpr int kBlocks = 24;
    using Colour = std::array<int, 3>;
    const auto block = three_panel_sprite;
    const auto distance = [](const std::uint8_t* a, const Colour& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    // At 7.5 times the staircase's blocks, 7 pixels wide, lose a pixel or
    // two where they touch at a corner only.
    struct Case {
        double side;
        std::size_t wrong_in; // of the pixels by the corners, at most one in this many drawn wrong
    };
    for (const Case c : {Case{10.0, 400}, Case{7.5, 300}}) {
        const double side = c.side;
        SCOPED_TRACE("enlarged " + std::to_string(side) + " times");
        const int size = int(std::lround(kBlocks * side));
        // As nearest-neighbour scaling does: a pixel takes the block its
        // middle lies in, and each block starts where its middle lies.
        const auto block_of = [&](int x) { return std::min(int((x + 0.5) / side), kBlocks - 1); };
        const auto line = [&](int i) { return int(std::ceil(i * side - 0.5)); };
        const peer::Scratch scratch("kl-jpeg-pixel-art");
        const auto jpeg = jpegd_pixel_art(scratch, kBlocks, size, 80, block);
        ASSERT_TRUE(jpeg);
        const auto drawn = traced_and_drawn(scratch, *jpeg);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, std::uint32_t(size));
        // The pixels within 2 px of each inner corner of the grid whose four
        // blocks are not all of one colour, and those drawn nearer another of
        // the four blocks' colours than their own block's.
        std::size_t near = 0, wrong = 0;
        for (int cy = 1; cy < kBlocks; ++cy)
            for (int cx = 1; cx < kBlocks; ++cx) {
                const std::array<Colour, 4> four{block(cx - 1, cy - 1), block(cx, cy - 1), block(cx - 1, cy),
                                                 block(cx, cy)};
                if (std::all_of(four.begin(), four.end(), [&](const Colour& c) { return c == four[0]; }))
                    continue;
                for (int y = line(cy) - 2; y < line(cy) + 2; ++y)
                    for (int x = line(cx) - 2; x < line(cx) + 2; ++x) {
                        const Colour own = block(block_of(x), block_of(y));
                        const std::uint8_t* got =
                            drawn->data.data() + 3 * (std::size_t(y) * std::size_t(size) + std::size_t(x));
                        ++near;
                        wrong += std::any_of(four.begin(), four.end(), [&](const Colour& c) {
                            return c != own && distance(got, c) < distance(got, own);
                        });
                    }
            }
        ASSERT_GT(near, 1000u);
        EXPECT_LE(wrong, near / c.wrong_in) << "of " << near << " pixels by the blocks' corners";
        // Each colour drawn flat over many pixels, against the mean of the
        // JPEG'd pixels under it.
        const RgbRaster source = peer::on_white(*jpeg);
        std::map<std::uint32_t, std::pair<std::array<double, 3>, std::size_t>> under;
        for (std::size_t p = 0; 3 * p < drawn->data.size(); ++p) {
            const std::uint8_t* d = drawn->data.data() + 3 * p;
            auto& [sum, count] = under[std::uint32_t(d[0]) << 16 | std::uint32_t(d[1]) << 8 | d[2]];
            for (std::size_t k = 0; k < 3; ++k)
                sum[k] += source.data[3 * p + k];
            ++count;
        }
        std::size_t colours = 0;
        for (const auto& [rgb, at] : under) {
            if (at.second < 400)
                continue;
            ++colours;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(at.first[k] / double(at.second), double(rgb >> (16 - 8 * k) & 0xFFu), 1.5)
                    << "channel " << k << " of the colour #" << std::hex << rgb << " over " << std::dec << at.second
                    << " pixels";
        }
        EXPECT_GE(colours, 4u);
    }
}

// Pixel art of a staircase and a square on white, enlarged 4 and 6 times
// and saved as JPEG 90, traced as the window does and drawn. Enlarged 4
// times its grid went unseen and its blocks were traced as smooth shapes;
// on the grid seen at 6 times, each corner of the staircase was cut, so
// every riser was drawn slanted across its block. The staircase's corners
// stay square and the drawing lies near the picture.
TEST(TracePeer, JpegdPixelArtsStaircasesKeepTheirSquareCorners)
{
    constexpr int kBlocks = 24;
    using Colour = std::array<int, 3>;
    const Colour ground{255, 255, 255}, orange{240, 155, 25}, blue{20, 30, 110};
    const auto block = [&](int bx, int by) -> Colour {
        if (bx >= 2 && by >= 2 && by <= 21 && bx <= by)
            return orange;
        if (bx >= 15 && bx <= 21 && by >= 3 && by <= 9)
            return blue;
        return ground;
    };
    for (const int side : {4, 6}) {
        SCOPED_TRACE("enlarged " + std::to_string(side) + " times");
        const int size = kBlocks * side;
        const peer::Scratch scratch("kl-jpeg-stairs");
        const auto jpeg = jpegd_pixel_art(scratch, kBlocks, size, 90, block);
        ASSERT_TRUE(jpeg);
        const auto drawn = traced_and_drawn(scratch, *jpeg);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, std::uint32_t(size));
        const RgbRaster source = peer::on_white(*jpeg);
        // At each of the staircase's outer corners the pixel inside it and
        // the one across its diagonal outside, against the picture's.
        double corner_error = 0.0;
        int counted = 0;
        for (int by = 2; by < 21; ++by) {
            const int x = (by + 1) * side - 1, y = by * side;
            for (const auto& [px, py] : {std::pair{x, y}, std::pair{x + 1, y - 1}})
                for (std::size_t k = 0; k < 3; ++k, ++counted) {
                    const std::size_t at = 3 * (std::size_t(py) * std::size_t(size) + std::size_t(px)) + k;
                    corner_error += std::abs(double(drawn->data[at]) - double(source.data[at]));
                }
        }
        EXPECT_LT(corner_error / counted, 8.0) << "levels a channel, at the staircase's corners";
        EXPECT_GT(psnr(*drawn, source), 40.0);
    }
}

// Pixel art of a dithered square, a staircase and an outlined panel (63
// shapes of one colour each), enlarged 10 and 12 times and saved as JPEG
// 80, traced as the window does. The JPEG's smear along the blocks' sides
// took shades of its own, and each sliver of it, lying along the grid's
// lines alone, was a shape: 135 and 129 of them in all. A sliver whose
// pixels lie near a neighbour's colour joins it, and the drawing stays as
// near the picture.
TEST(TracePeer, JpegdPixelArtsSmearAlongItsBlocksSidesIsNoShapeOfItsOwn)
{
    constexpr int kBlocks = 24;
    const auto block = three_panel_sprite;
    for (const int side : {10, 12}) {
        SCOPED_TRACE("enlarged " + std::to_string(side) + " times");
        const peer::Scratch scratch("kl-jpeg-smear");
        const auto jpeg = jpegd_pixel_art(scratch, kBlocks, kBlocks * side, 80, block);
        ASSERT_TRUE(jpeg);
        const RgbRaster source = peer::on_white(*jpeg);
        TraceOptions options;
        options.seamless = true;
        const auto out = trace_image_uncancellable(source, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const auto drawn = render(scratch, out->svg);
        ASSERT_TRUE(drawn);
        EXPECT_LT(out->path_count, 110u);
        EXPECT_GT(psnr(*drawn, source), 37.5);
    }
}

// A sprite on white whose green cloud is anti-aliased by hand, in a rim of
// pale and middle greens between its green and the white, enlarged 4 times
// and saved as JPEG 77, traced as the window does and drawn. The rim's
// shades lie between the green and the white, and its blocks were taken as
// a blend of the two: the cloud was drawn in the mean of its green and its
// rim, and the rim vanished. Each block's middle is drawn near the
// picture's.
TEST(TracePeer, AJpegdSpritesHandDrawnRimKeepsItsShades)
{
    const std::array<const char*, 16> art{
        "................................", ".........bbbb...................", "......bbcddddcbb................",
        "....bcddddddddddcb..............", "...bddddddddddddddb.............", "...bddddddddddddddb.............",
        "....bcddddddddddcb..............", "......bbcddddcee................", ".........bbbbfff................",
        ".............gggg...............", "............ggggg...............", "............hhhhhh..............",
        "...........hhhhhhh..............", "...........hhhhhhhh.............", "..........ijjjjjjjj.............",
        "..........ijjjjjjjjj............"};
    const std::array<std::array<int, 3>, 10> colours{{{255, 255, 255},
                                                      {148, 218, 164},
                                                      {95, 200, 118},
                                                      {42, 181, 72},
                                                      {36, 180, 164},
                                                      {29, 179, 255},
                                                      {85, 139, 230},
                                                      {140, 100, 205},
                                                      {225, 157, 217},
                                                      {196, 60, 180}}};
    constexpr int kBlocks = 32, kSide = 4, kSize = kBlocks * kSide;
    const auto block = [&](int bx, int by) {
        const char c = by < int(art.size()) ? art[std::size_t(by)][bx] : '.';
        return colours[c == '.' ? 0 : std::size_t(c - 'a')];
    };
    const peer::Scratch scratch("kl-jpeg-hand-rim");
    const auto jpeg = jpegd_pixel_art(scratch, kBlocks, kSize, 77, block);
    ASSERT_TRUE(jpeg);
    const auto drawn = traced_and_drawn(scratch, *jpeg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, std::uint32_t(kSize));
    const RgbRaster source = peer::on_white(*jpeg);
    // Over the middle 2 px by 2 of each block of the sprite.
    const WorstBlock worst = worst_block(*drawn, source, kBlocks, kSide, 1, 2, [&](int bx, int by) {
        return by < int(art.size()) && art[std::size_t(by)][bx] != '.';
    });
    EXPECT_LT(worst.apart, 40.0) << "channels summed, at block " << worst.where;
}

// A sprite of 24 blocks by 24: a panel shaded in steps of about ten levels
// along its diagonal inside an ink frame, with an orange square on it.
std::array<int, 3> shaded_panel_sprite(int bx, int by)
{
    if (bx < 2 || by < 2 || bx > 21 || by > 21)
        return {235, 240, 250};
    if (bx == 2 || by == 2 || bx == 21 || by == 21)
        return {40, 30, 60};
    if (bx >= 12 && bx <= 17 && by >= 5 && by <= 9)
        return {230, 140, 60};
    const int shade = (bx + by) / 4;
    return {60 + 12 * shade, 110 + 8 * shade, 90 + 10 * shade};
}

// A sprite of 24 blocks by 24: a panel shaded in bands a block wide, each
// six to eight levels a channel from the next, inside an ink frame.
std::array<int, 3> banded_panel_sprite(int bx, int by)
{
    if (bx < 2 || by < 2 || bx > 21 || by > 21)
        return {235, 240, 250};
    if (bx == 2 || by == 2 || bx == 21 || by == 21)
        return {40, 30, 60};
    return {70 + 7 * bx, 60 + 6 * bx, 150 - 8 * bx};
}

// Pixel art enlarged 4 and 6 times, blurred a pixel or less as a soft
// export leaves it and saved as JPEG: its colour steps are spread over two
// or three pixels, too little between two neighbours to tell its grid by,
// and the grid went unseen: the blocks were traced as soft shapes, their
// shades ten levels apart joined in diagonal bands, 27 and 30 dB from the
// picture. Drawn on its grid, block by block, it lies nearer.
// - 10 px blocks blurred 1.4 px: the blur reaches two pixels into each
//   block, and the second pixels in, drawn in the block's colour, held a
//   seventh of each step: 35.1 dB.
// - 2 and 3 px blocks blurred half a pixel: the cells have no margin to
//   leave out, and the blur's smear of each side a pixel into them was
//   taken for shapes' sides crossing their cores: 29.6 and 28.2 dB.
// - 4 px blocks shaded in bands a block wide, blurred 0.8 px and JPEG'd at
//   77: the cores slope with the bands as a clean icon's shading does, but
//   the steps still lie more on the lines than inside the cells; taken for
//   an icon's shading, they were traced as soft shapes, 31.2 dB.
TEST(TracePeer, BlurredJpegdPixelArtIsDrawnOnItsGrid)
{
    constexpr int kBlocks = 24;
    struct Case {
        int side;
        double blur;
        int quality;
        double least_db;
        std::array<int, 3> (*block)(int, int) = shaded_panel_sprite;
    };
    for (const Case c : {Case{6, 1.3, 90, 31.0}, Case{4, 0.6, 81, 31.5}, Case{10, 1.4, 90, 36.0}, Case{2, 0.5, 90, 31.5},
                         Case{3, 0.5, 90, 33.0}, Case{4, 0.8, 77, 32.5, banded_panel_sprite}}) {
        SCOPED_TRACE(std::to_string(c.side) + " px blocks blurred " + std::to_string(c.blur));
        const peer::Scratch scratch("kl-blurred-pixel-art");
        const int size = kBlocks * c.side;
        const auto jpeg = jpegd_block_art(scratch, kBlocks, kBlocks, size, size, c.quality, c.block, 0, c.blur);
        ASSERT_TRUE(jpeg);
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// Pixel art enlarged 2 or 2.5 times and saved as JPEG: its blocks are 2 or
// 3 px wide, under the least the grid searches by steps take, and a scaler
// may round the edges on pixels' middles either way. Every pixel lies within
// one of a grid of 3 px, whose lines hold its steps so but part no blocks,
// and that grid's refusal ended the search: a badge of a disc and a bar in a
// frame at 2.5 times was traced as soft shapes, 28.5 dB from the picture,
// the shaded panel with its edges rounded the other way 31.5 dB. Its blocks
// taken two at a time hold their steps on every line too: the badge with
// its edges rounded the other way was drawn on blocks of 5 px, 16.8 dB
// from the picture, and at 2 times on blocks of 4 px, 23.2 dB. A sprite
// of 11 blocks by 10 at 2 times, too small for the step search, was read
// on no grid of 2 px and traced as soft shapes, 30.4 dB, and one of 11 by
// 9 whose colours change on only 3 lines down, too few for the lines held
// to 5 sides, 27.4 dB. The badge at 2.4 times with its edges rounded the
// other way has only two lines of its 16 down on pixels' middles, and read
// from the edge those two left steps inside its cells: 29.0 dB. At 2.9
// times its blocks' sides, read by the steps within a pixel of each line,
// stood out on only 4 of its 19 lines across: 29.3 dB. Drawn on their grid,
// block by block, they lie nearer.
TEST(TracePeer, JpegdPixelArtOfBlocksTwoOrTwoAndAHalfPixelsWideIsDrawnOnItsGrid)
{
    const auto badge = [](int bx, int by) -> std::array<int, 3> {
        const int dx = bx - 8, dy = by - 7;
        if (dx * dx + dy * dy <= 20)
            return {200, 40, 40};
        if (bx >= 3 && bx <= 14 && by == 12)
            return {40, 40, 160};
        if (bx == 1 || bx == 18 || by == 1 || by == 14)
            return {30, 30, 30};
        return {245, 240, 220};
    };
    // Too small for the step search: 22 px by 20.
    const auto small_sprite = [](int bx, int by) -> std::array<int, 3> {
        const int dx = bx - 5, dy = by - 4;
        if (dx * dx + dy * dy <= 5)
            return {230, 180, 40};
        if (by >= 7 && by <= 8 && bx >= 2 && bx <= 8)
            return {60, 140, 200};
        if (bx == 0 || bx == 10 || by == 0 || by == 9)
            return {50, 30, 70};
        return {250, 250, 245};
    };
    // A bar over a rim on white: its colours change on only 3 of its 8
    // lines down.
    const auto few_rows = [](int bx, int by) -> std::array<int, 3> {
        static constexpr std::array<const char*, 4> art{"abbbbbbbbba", "abbbbbbbbba", "ccbcbcbcbcc", "ddcdcdcdcdd"};
        static constexpr std::array<std::array<int, 3>, 4> colours{
            {{126, 116, 54}, {81, 148, 227}, {28, 28, 28}, {255, 255, 255}}};
        return colours[by < 4 ? std::size_t(art[std::size_t(by)][bx] - 'a') : 3];
    };
    struct Case {
        const char* what;
        int across, down;
        std::function<std::array<int, 3>(int, int)> block;
        double scale;
        int quality;
        bool later_ties;
        double least_db;
    };
    for (const Case& c : {Case{"badge", 20, 16, badge, 2.5, 90, false, 33.0},
                          Case{"badge, ties to the block before", 20, 16, badge, 2.5, 90, true, 33.0},
                          Case{"shaded panel, ties to the block before", 24, 24, shaded_panel_sprite, 2.5, 80, true, 32.5},
                          Case{"badge at 2 times", 20, 16, badge, 2.0, 90, false, 32.0},
                          Case{"badge at 2.4 times, ties to the block before", 20, 16, badge, 2.4, 92, true, 35.0},
                          Case{"badge at 2.9 times", 20, 16, badge, 2.9, 92, false, 35.0},
                          Case{"a small sprite at 2 times", 11, 10, small_sprite, 2.0, 90, false, 32.0},
                          Case{"a small sprite of few rows at 2 times", 11, 9, few_rows, 2.0, 95, false, 35.0}}) {
        SCOPED_TRACE(c.what);
        const peer::Scratch scratch("kl-small-blocks");
        const auto jpeg = jpegd_block_art(scratch, c.across, c.down, int(c.across * c.scale), int(c.down * c.scale),
                                          c.quality, c.block, 0, 0.0, c.later_ties);
        ASSERT_TRUE(jpeg);
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// Tiny sprites of 6 to 9 blocks across enlarged 4 times and saved as JPEG,
// one blurred 0.65 px first, too small for the step search: most of their
// few lines hold a side, so nearly every pixel boundary lies within a pixel
// of one, and the grain read about them all was a side's, leaving no line
// standing above it. Their grid went unseen and they were traced as soft
// shapes, 20 to 29 dB from the picture (a vial's stepped shades drawn as
// one colour over the ground). The blurred one's steps stand less far above
// those beside its lines, but its cells' cores lie near flat. Drawn on
// their grid, block by block, they lie nearer.
TEST(TracePeer, ATinyJpegdSpriteIsDrawnOnItsGrid)
{
    struct Case {
        const char* what;
        std::vector<const char*> art; // from the top row down
        std::vector<std::array<int, 3>> colours; // of 'a', 'b', ...
        int quality;
        double least_db;
        double blur = 0.0;
    };
    const std::vector<Case> cases{
        {"a gem of 7 blocks by 10",
         {"aaaaaaa", "aaabaaa", "abbcbba", "abdecba", "abcffba", "abcdfba", "abfddba", "abfcdba", "aabcbaa", "aaabaaa"},
         {{233, 139, 9}, {29, 24, 11}, {203, 123, 13}, {240, 205, 57}, {140, 156, 83}, {78, 63, 142}},
         91,
         35.0},
        {"a vial of 6 blocks by 7 in stepped shades",
         {"aaaaaa", "aabbaa", "abccba", "abddba", "abeeba", "abffba", "aabbaa"},
         {{134, 248, 222}, {5, 31, 15}, {71, 53, 178}, {63, 48, 160}, {56, 42, 141}, {49, 37, 123}},
         90,
         35.0},
        {"a column of 6 blocks by 12 in stepped shades",
         {"aaaaaa", "aaaaaa", "aabbaa", "abccba", "abddba", "abeeba", "abffba", "abggba", "abhhba", "abiiba", "aabbaa",
          "aaaaaa"},
         {{78, 138, 41},
          {36, 59, 8},
          {132, 17, 157},
          {124, 16, 148},
          {117, 15, 138},
          {109, 14, 129},
          {101, 12, 120},
          {93, 12, 111},
          {85, 11, 101}},
         91,
         35.0},
        {"a lantern of 9 blocks by 8, blurred",
         {"aaaaaaaaa", "aabbbbbaa", "abcdcdcba", "abeeeeeba", "abfffffba", "abgggggba", "abbhhhbba", "aaabbbaaa"},
         {{204, 45, 64}, {43, 34, 39}, {23, 36, 62}, {82, 203, 193}, {21, 33, 56}, {19, 30, 51}, {17, 26, 45}, {15, 23, 40}},
         90,
         31.5,
         0.65},
    };
    constexpr int kSide = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int across = int(std::strlen(c.art.front())), down = int(c.art.size());
        const auto block = [&](int bx, int by) { return c.colours[std::size_t(c.art[std::size_t(by)][bx] - 'a')]; };
        const peer::Scratch scratch("kl-tiny-sprite");
        const auto jpeg =
            jpegd_block_art(scratch, across, down, across * kSide, down * kSide, c.quality, block, 0, c.blur);
        ASSERT_TRUE(jpeg);
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// A badge drawn smooth: a rounded panel whose straight sides and a disc's
// and letters' extremes fall on a grid of 4 px, on flat ground. Its few
// long sides lie on that grid's lines on every row, and its cells' middles
// hold nearly none of them; but its curves' and letters' edges cross the
// cells' middles as often as the half-shifted grid's. It was taken for
// pixel art 4 px a block, and its curves were drawn in steps.
TEST(TracePeer, ADrawingWithItsStraightSidesOnAGridIsNoPixelArt)
{
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400">)"
                            R"(<rect width="400" height="400" fill="#fff"/>)"
                            R"(<rect x="24" y="24" width="352" height="352" rx="48" fill="#2a9d8f"/>)"
                            R"(<circle cx="200" cy="168" r="88" fill="#e9c46a"/>)"
                            R"(<text x="200" y="340" font-family="sans-serif" font-weight="bold" font-size="72" )"
                            R"(text-anchor="middle" fill="#fff">SALE</text></svg>)";
    const peer::Scratch scratch("kl-badge-on-a-grid");
    const auto both = svg_and_its_trace(scratch, "badge", svg);
    ASSERT_TRUE(both);
    EXPECT_GT(psnr(both->drawn, both->source), 40.0) << "dB against the picture";
}

// A rounded panel on white, its outline 4 or 5 px wide in its fill's ink at
// full strength over the fill's tint: the outline's two sides lay on the
// lines of a grid as wide as it and its anti-aliased corners gave the rest
// of the sides a sprite's blocks would, so it was taken for pixel art and
// drawn in blocks (29.3 to 31.9 dB). It is drawn as the panel it is.
TEST(TracePeer, ARoundedPanelOnWhiteIsNoPixelArt)
{
    const char* const panels[] = {
        R"svg(x="25.25" y="18.70" width="180" height="120" rx="11" fill="#24ce01" fill-opacity="0.29" stroke="#24ce01" stroke-width="4")svg",
        R"svg(x="22.69" y="29.01" width="180" height="120" rx="6" fill="#87390c" fill-opacity="0.24" stroke="#87390c" stroke-width="4")svg",
        R"svg(x="28.30" y="22.81" width="240" height="160" rx="14" fill="#7f2252" fill-opacity="0.42" stroke="#7f2252" stroke-width="5")svg",
    };
    const peer::Scratch scratch("kl-rounded-panel-no-pixel-art");
    for (const char* panel : panels) {
        SCOPED_TRACE(panel);
        const std::string svg = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="220">)"
                                            R"(<rect width="300" height="220" fill="#fff"/><rect )") +
                                panel + "/></svg>";
        const auto both = svg_and_its_trace(scratch, "panel", svg);
        ASSERT_TRUE(both);
        EXPECT_GT(psnr(both->drawn, both->source), 45.0) << "dB against the picture";
    }
}

// A rounded panel at 30 % on white, its fill a pale red or navy and its 6 px
// outline a pale blue, the outline laid over the fill or under the panel's
// own opacity. Drawn so, the outline lies a few L*a*b* off white, and the
// smoothing leaves only its middle row flat: that row went into the white
// ground's colour, the ground was drawn off white round the panel and the
// outline's band in the ground's colour or the fill's (38.7 and 39.1 dB).
// The outline is drawn in its own colour and the ground white.
TEST(TracePeer, APaleOutlineOnWhiteIsNoPartOfTheGround)
{
    const struct Case {
        const char* name;
        const char* panel;
    } cases[] = {
        {"panel's opacity", R"svg(x="15.51" y="11.75" width="265.14" height="194.29" rx="16.93" fill="#d62828" stroke="#bde0fe" opacity="0.3")svg"},
        {"outline's opacity", R"svg(x="18.13" y="21.68" width="260.71" height="175.40" rx="20.04" fill="#264e72" fill-opacity="0.3" stroke="#bde0fe" stroke-opacity="0.3")svg"},
    };
    const peer::Scratch scratch("kl-pale-outline-on-white");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="220">)"
                                            R"(<rect width="300" height="220" fill="#fff"/><rect )") +
                                c.panel + R"( stroke-width="6"/></svg>)";
        const auto both = svg_and_its_trace(scratch, "panel", svg);
        ASSERT_TRUE(both);
        EXPECT_GT(psnr(both->drawn, both->source), 43.0) << "dB against the picture";
    }
}

// The printer icon made two-colour, each pixel black or white by its luma on
// white, and traced in two colours: a few straight bars on white, whose
// cells' cores explain the picture on some grid as they would on any. It
// was taken for pixel art, drawn in three colours where two were asked,
// its curves lost, and without them in eight shades it never had.
TEST(TracePeer, ATwoColourIconOfAFewBarsIsNoPixelArt)
{
    const fs::path dir = fs::path(testing::shared_dir()) / "bench" / "images";
    KL_NEED_SHARED_DATA(dir);
    const auto rgba = peer::read_png(dir / "printer.png");
    ASSERT_TRUE(rgba);
    RgbRaster bw = peer::on_white(*rgba);
    for (std::size_t p = 0; p < bw.pixel_count(); ++p) {
        std::uint8_t* c = bw.data.data() + 3 * p;
        std::fill_n(c, 3, (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000 < 128 ? 0 : 255);
    }
    for (const bool two_asked : {true, false}) {
        TraceOptions options;
        if (two_asked)
            options.colours = 2;
        const auto out = trace_image_uncancellable(bw, options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(out->colours_used, 2u) << (two_asked ? "two colours asked" : "colours left to the trace");
        EXPECT_GT(out->curve_count, 0u) << (two_asked ? "two colours asked" : "colours left to the trace");
    }
}

// Small sprites enlarged 5 times and saved as JPEG 80, traced as the window
// does and drawn; each block's middle is drawn near the picture's.
// - Grey rows in a black frame: nearly all its steps lie on its grid's
//   lines, but its colours change on only 9 of them down. Its grid went
//   unseen, its blocks were segmented as smooth shapes, and the dark grey
//   row was drawn in the paler grey beside it.
// - 23 colours: a rim's light block over a dark block below it, neither
//   near a cluster of its own, were joined into one speck by the
//   segmentation and drawn in the mean of their pixels, a grey-teal 120
//   levels off either.
TEST(TracePeer, SmallJpegdSpritesBlocksKeepTheirColours)
{
    struct Case {
        const char* name;
        std::vector<const char*> art; // from the top row down, '.' the white ground
        std::vector<std::array<int, 3>> colours; // of 'a', 'b', ...
    };
    const std::vector<Case> cases{
        {"few-rows",
         {"....................", "....................", "....................", "....................",
          "....................", ".aaaaaaaabbbbaa.....", ".accccbbbdedebb.....", ".afbbbdededededbbb..",
          ".afbbbededededebbb..", ".aggggbbbededbb.....", ".agggggggbbbbga.....", ".ahhhhhhhhhhhha.....",
          ".ahhhhhhhhhhhha.....", ".aaaaaaaaaaaaaa....."},
         {{0, 0, 0},
          {113, 141, 157},
          {92, 92, 92},
          {132, 88, 31},
          {16, 195, 202},
          {118, 118, 118},
          {144, 144, 144},
          {170, 170, 170}}},
        {"speck",
         {"....................", "....................", "....................", "............a.......",
          "...........baabb....", "........bbcdaaddcbb.", ".......bdddaeadddddb", ".......bdddafeaddddb",
          "........bbaaaaaddcb.", "...........gbbbbb...", "..........hij.......", "......kkkkkij.......",
          "......lllllmn.......", ".....ooooooop.......", ".....ooooooop.......", ".....ooooooopq......",
          ".....ooooooopr......", ".....ooooooopr......", "........sttttu......", "........vwwwwwv....."},
         {{40, 30, 60},    {152, 180, 182}, {101, 142, 146}, {50, 105, 109},  {159, 70, 69},   {80, 82, 254},
          {108, 156, 162}, {121, 184, 194}, {76, 161, 174},  {166, 208, 214}, {181, 149, 216}, {109, 45, 179},
          {69, 169, 180},  {162, 212, 218}, {78, 212, 90},   {121, 222, 130}, {156, 220, 223}, {152, 224, 226},
          {148, 227, 228}, {42, 199, 202},  {92, 217, 218},  {145, 231, 232}, {35, 207, 208}}}};
    constexpr int kBlocks = 20, kSide = 5, kSize = kBlocks * kSide;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto art_at = [&](int bx, int by) {
            return by < int(c.art.size()) ? c.art[std::size_t(by)][bx] : '.';
        };
        const peer::Scratch scratch(std::string("kl-jpeg-small-") + c.name);
        const auto jpeg = jpegd_pixel_art(scratch, kBlocks, kSize, 80, [&](int bx, int by) {
            const char at = art_at(bx, by);
            return at == '.' ? std::array<int, 3>{255, 255, 255} : c.colours[std::size_t(at - 'a')];
        });
        ASSERT_TRUE(jpeg);
        const auto drawn = traced_and_drawn(scratch, *jpeg);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, std::uint32_t(kSize));
        const RgbRaster source = peer::on_white(*jpeg);
        // Over the middle 3 px by 3 of each block of the sprite. A checker's
        // blocks are all sides, their middles smeared up to 70 levels toward
        // each other: drawn flat they lie that far off.
        const WorstBlock worst = worst_block(*drawn, source, kBlocks, kSide, 1, 3,
                                             [&](int bx, int by) { return art_at(bx, by) != '.'; });
        EXPECT_LT(worst.apart, 90.0) << "channels summed, at block " << worst.where;
    }
}

// JPEG'd sprites whose blocks' lines a grid a pixel off holds as well as
// their own, within a pixel: the three-panel sprite enlarged 4 times with
// the first pixel or two cropped off, whose grid a pixel before its own
// came first and drew every block a pixel off, and a small sprite enlarged
// 7.5 times, whose every other line falls on a grid of 5 px and the rest
// within a pixel of it, taken for its grid. Each was drawn some 20 dB off
// the JPEG, and is drawn near its blocks. So is one enlarged 10 times, then
// JPEG'd and grown to 108 % (blocks 10.8 px wide): a grid of 11 px held its
// steps within a pixel and was taken, and its later blocks slid off their
// own.
TEST(TracePeer, AJpegdSpriteIsDrawnOnItsOwnBlocksLines)
{
    struct Case {
        const char* name;
        int blocks;
        double side;
        int cut;
        int grown; // percent the JPEG is rescaled to; 0: kept as it is
    };
    const Case cases[]{{"4-times-cut-1", 24, 4.0, 1, 0},
                       {"4-times-cut-2", 24, 4.0, 2, 0},
                       {"7.5-times", 16, 7.5, 0, 0},
                       {"10-times-grown-108", 16, 10.0, 0, 108}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int size = int(std::lround(c.blocks * c.side));
        // The three-panel sprite, or its top left quarter and a bit.
        const auto block = [&](int bx, int by) { return three_panel_sprite(bx + (24 - c.blocks) / 2, by); };
        const peer::Scratch scratch(std::string("kl-jpeg-own-lines-") + c.name);
        auto jpeg = jpegd_pixel_art(scratch, c.blocks, size, 88, block, c.cut);
        ASSERT_TRUE(jpeg);
        if (c.grown > 0) {
            jpeg = rescaled_jpeg(scratch, c.grown);
            ASSERT_TRUE(jpeg);
        }
        expect_drawn_near(scratch, *jpeg, 30.0);
    }
}

// A small sprite in the corner of a wide plain ground, its ellipse's rim
// dithered with the ground, enlarged 5 times and saved as JPEG 91: over the
// whole picture too few lines hold steps, and by its shape alone the grid a
// pixel before its own holds, having a line fewer at the picture's end,
// where its own does not. Drawn on it every block slid a pixel off, 42 dB
// from the JPEG; it is drawn on its own blocks' lines.
TEST(TracePeer, AJpegdSpriteOnAWideGroundIsDrawnOnItsOwnBlocksLines)
{
    constexpr int kBlocks = 48, kSide = 5;
    const std::array<int, 3> ground{120, 245, 208}, green{78, 224, 128};
    const peer::Scratch scratch("kl-jpeg-wide-ground");
    const auto jpeg = jpegd_pixel_art(scratch, kBlocks, kBlocks * kSide, 91, [&](int bx, int by) {
        const double d = std::pow((bx + 0.5 - 8.0) / 7.0, 2.0) + std::pow((by + 0.5 - 10.0) / 9.0, 2.0);
        if (d >= 1.0)
            return ground;
        return d > 0.55 && (bx + by) % 2 == 0 ? ground : green;
    });
    ASSERT_TRUE(jpeg);
    expect_drawn_near(scratch, *jpeg, 45.0);
}

// Sprites enlarged 3 times and saved as JPEG: every pixel lies within a
// pixel of some line of a grid of 3 px, so their grids went unseen and
// their blocks were traced as smooth shapes. The three-panel sprite was
// drawn 27 dB from the JPEG at quality 75 and 30 dB at 90; a panel and a
// band of stripes, a few large shapes whose steps lie on few of the many
// lines, 30 dB at 85. Boxes in pale rims, JPEG'd at 85 and shrunk to 98 %
// (blocks 2.94 px wide), were drawn 25 dB from it: no grid of blocks under
// 4 px but a whole one was tried. Traced in their blocks, they are drawn
// near it.
std::array<int, 3> panel_and_stripes(int bx, int by)
{
    if (bx >= 10 && bx <= 22 && by >= 15 && by <= 19) {
        const std::array<std::array<int, 3>, 5> stripes{
            {{170, 60, 160}, {120, 70, 110}, {70, 90, 80}, {20, 110, 40}, {20, 110, 40}}};
        return stripes[std::size_t(by - 15)];
    }
    if (bx >= 3 && bx <= 15 && by >= 2 && by <= 17)
        return bx == 3 || bx == 15 || by == 2 || by == 17 ? std::array<int, 3>{200, 200, 240}
                                                          : std::array<int, 3>{160, 150, 230};
    return {255, 255, 255};
}

// Three boxes on white, each in a rim of its colour halfway to the white.
std::array<int, 3> rimmed_boxes(int bx, int by)
{
    struct Box {
        int x0, y0, x1, y1;
        std::array<int, 3> colour;
    };
    constexpr std::array<Box, 3> boxes{
        {{2, 2, 9, 21, {250, 90, 30}}, {11, 4, 20, 14, {160, 190, 240}}, {12, 16, 21, 22, {90, 200, 90}}}};
    for (const Box& b : boxes)
        if (bx >= b.x0 && bx <= b.x1 && by >= b.y0 && by <= b.y1) {
            if (bx != b.x0 && bx != b.x1 && by != b.y0 && by != b.y1)
                return b.colour;
            std::array<int, 3> rim{};
            for (std::size_t c = 0; c < 3; ++c)
                rim[c] = (b.colour[c] + 255) / 2;
            return rim;
        }
    return {255, 255, 255};
}

TEST(TracePeer, AJpegdSpriteEnlargedThreeTimesIsDrawnInItsBlocks)
{
    constexpr int kBlocks = 24, kSize = kBlocks * 3;
    struct Case {
        const char* name;
        std::array<int, 3> (*block)(int, int);
        int quality;
        int shrunk; // percent the JPEG is rescaled to; 0: kept as it is
        double least_db; // against the JPEG
    };
    const Case cases[]{{"three-panel-75", three_panel_sprite, 75, 0, 29.5},
                       {"three-panel-90", three_panel_sprite, 90, 0, 34.0},
                       {"panel-and-stripes-85", panel_and_stripes, 85, 0, 33.5},
                       {"rimmed-boxes-85-shrunk-98", rimmed_boxes, 85, 98, 29.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const peer::Scratch scratch(std::string("kl-jpeg-three-times-") + c.name);
        auto jpeg = jpegd_pixel_art(scratch, kBlocks, kSize, c.quality, c.block);
        ASSERT_TRUE(jpeg);
        if (c.shrunk > 0) {
            jpeg = rescaled_jpeg(scratch, c.shrunk);
            ASSERT_TRUE(jpeg);
        }
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// Boxes in pale rims atop a tall plain ground, 24 blocks by 60, enlarged 4
// times, JPEG'd and shrunk a little (blocks under 4 px): their steps lie
// exactly on the lines of their own fractional grid, but on too few of its
// lines down for the whole picture, and by the shapes alone no grid under
// 4 px was tried. Traced as smooth shapes they were drawn 1.7 to 3.3 dB
// further from the JPEG than in their blocks.
TEST(TracePeer, AJpegdSpriteOnATallGroundShrunkALittleIsDrawnInItsBlocks)
{
    constexpr int kAcross = 24, kDown = 60, kSide = 4;
    const auto block = [](int bx, int by) { return by < 24 ? rimmed_boxes(bx, by) : std::array<int, 3>{255, 255, 255}; };
    struct Case {
        int quality;
        int shrunk; // percent
        double least_db; // against the JPEG
    };
    for (const Case c : {Case{72, 97, 34.0}, Case{80, 95, 38.5}}) {
        SCOPED_TRACE("JPEG " + std::to_string(c.quality) + ", shrunk to " + std::to_string(c.shrunk) + " %");
        const peer::Scratch scratch("kl-jpeg-tall-ground-" + std::to_string(c.quality));
        ASSERT_TRUE(jpegd_block_art(scratch, kAcross, kDown, kAcross * kSide, kDown * kSide, c.quality, block));
        const auto jpeg = rescaled_jpeg(scratch, c.shrunk);
        ASSERT_TRUE(jpeg);
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// The three-panel sprite enlarged, JPEG'd and then shrunk a little: the
// shrinking blended each block's side into the pixel it crosses, and drawn
// between pixels every side was off by a blend along its length, 0.4 to
// 1.2 dB further from the JPEG. Its sides are drawn where they lie.
// Enlarged 7.3 or 4.6 times alone, its sides fall between pixels and are
// drawn there.
TEST(TracePeer, AShrunkJpegdSpritesBlocksSidesAreDrawnWhereTheShrinkingBlendedThem)
{
    constexpr int kBlocks = 24;
    struct Case {
        const char* name;
        double side;
        int shrunk; // percent the JPEG is rescaled to; 0: kept as it is
        double least_db; // against the JPEG
    };
    const Case cases[]{{"8-times-shrunk-95", 8.0, 95, 33.5},
                       {"5-times-shrunk-93", 5.0, 93, 29.5},
                       {"6-times-grown-104", 6.0, 104, 31.2},
                       {"7.3-times", 7.3, 0, 35.0},
                       {"4.6-times", 4.6, 0, 32.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const peer::Scratch scratch(std::string("kl-jpeg-shrunk-sides-") + c.name);
        auto jpeg = jpegd_pixel_art(scratch, kBlocks, int(std::lround(kBlocks * c.side)), 80, three_panel_sprite);
        ASSERT_TRUE(jpeg);
        if (c.shrunk > 0) {
            jpeg = rescaled_jpeg(scratch, c.shrunk);
            ASSERT_TRUE(jpeg);
        }
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// Sprites of outlines and rims, enlarged on whole and fractional grids and
// JPEG'd at 72 to 80: the JPEG smeared each block's colour a pixel across
// its sides, and drawn in the blocks' colours up to their sides they were
// 0.5 to 3 dB further from the JPEG. The pixels along each side are drawn
// in the shade the JPEG gave them there. Shrunk after its JPEG onto a whole
// grid of 6 px, a sprite's sides are blends of a different share along
// their length: drawn as one shade each they were 0.3 dB further from it
// than drawn where the blend places them, 0.9 dB further than now.
TEST(TracePeer, AJpegdSpritesSoftSidesAreDrawnInTheirOwnShades)
{
    constexpr int kBlocks = 24;
    struct Case {
        const char* name;
        std::array<int, 3> (*block)(int, int);
        double side;
        int quality;
        int rescaled; // percent the JPEG is rescaled to; 0: kept as it is
        double least_db; // against the JPEG
    };
    const Case cases[]{{"three-panel-8-times-72", three_panel_sprite, 8.0, 72, 0, 39.6},
                       {"rimmed-boxes-7.3-times-78", rimmed_boxes, 7.3, 78, 0, 37.8},
                       {"rimmed-boxes-9-times-75", rimmed_boxes, 9.0, 75, 0, 38.8},
                       {"panel-and-stripes-10-times-80", panel_and_stripes, 10.0, 80, 0, 41.9},
                       {"three-panel-6.3-times-75-shrunk-to-6", three_panel_sprite, 6.3125, 75, 95, 29.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const peer::Scratch scratch(std::string("kl-jpeg-soft-sides-") + c.name);
        auto jpeg = jpegd_pixel_art(scratch, kBlocks, int(std::lround(kBlocks * c.side)), c.quality, c.block);
        ASSERT_TRUE(jpeg);
        if (c.rescaled > 0) {
            jpeg = rescaled_jpeg(scratch, c.rescaled);
            ASSERT_TRUE(jpeg);
        }
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// An icon of one wide outlined ellipse, 60 blocks by 19, enlarged to 270 px
// by 86 (blocks 4.5 px wide) and saved as JPEG: its sides change colour on
// few of its lines across, and the JPEG smears a tenth of those steps two
// pixels off them. At 76 too few of its steps lay within a pixel of the
// lines; at 85 too few of the lines by its shapes held steps, though nearly
// all the steps lay exactly on them. Its grid went unseen and its stairs
// were traced as slopes, some 0.5 dB further from the JPEG; it is drawn in
// its blocks.
TEST(TracePeer, AJpegdIconOfOneWideEllipseIsDrawnInItsBlocks)
{
    constexpr int kAcross = 60, kDown = 19, kWidth = 270, kHeight = 86;
    const auto block = [](int bx, int by) -> std::array<int, 3> {
        const double d = std::pow((bx + 0.5 - 36.0) / 23.0, 2.0) + std::pow((by + 0.5 - 10.5) / 5.5, 2.0);
        if (d >= 1.0)
            return {255, 255, 255};
        return d > 0.6 ? std::array<int, 3>{130, 84, 156} : std::array<int, 3>{60, 97, 203};
    };
    struct Case {
        int quality;
        double least_db; // against the JPEG
    };
    for (const Case c : {Case{76, 37.1}, Case{85, 38.25}}) {
        SCOPED_TRACE("quality " + std::to_string(c.quality));
        const peer::Scratch scratch("kl-jpeg-wide-ellipse-" + std::to_string(c.quality));
        const auto jpeg = jpegd_block_art(scratch, kAcross, kDown, kWidth, kHeight, c.quality, block);
        ASSERT_TRUE(jpeg);
        expect_drawn_near(scratch, *jpeg, c.least_db);
    }
}

// A ring drawn anti-aliased at 24 px, its rim in many greys a few levels
// apart, enlarged 10 times and saved as JPEG 90: the segmentation joined
// each rim block with its neighbour of a close grey, and both were drawn in
// the grey between, though each block's flat core shows its own; a rim
// block the segmentation left a region of its own kept a colour up to 24
// levels off its pixels. Each rim block is drawn near its own grey.
TEST(TracePeer, AJpegdAntiAliasedRingsRimBlocksKeepTheirOwnGreys)
{
    constexpr int kBlocks = 24, kSide = 10;
    // Each block's share of the ring, from 8 × 8 samples.
    const auto grey_at = [](int bx, int by) {
        int covered = 0;
        for (int sy = 0; sy < 8; ++sy)
            for (int sx = 0; sx < 8; ++sx) {
                const double d = std::hypot(bx + (sx + 0.5) / 8 - 12.0, by + (sy + 0.5) / 8 - 12.0);
                covered += d > 4.2 && d < 9.3;
            }
        return int(std::lround(255.0 * (1.0 - covered / 64.0)));
    };
    const peer::Scratch scratch("kl-jpeg-anti-aliased-ring");
    const auto jpeg = jpegd_pixel_art(scratch, kBlocks, kBlocks * kSide, 90, [&](int bx, int by) {
        const int v = grey_at(bx, by);
        return std::array<int, 3>{v, v, v};
    });
    ASSERT_TRUE(jpeg);
    const auto drawn = traced_and_drawn(scratch, *jpeg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, std::uint32_t(kBlocks * kSide));
    const RgbRaster source = peer::on_white(*jpeg);
    const WorstBlock worst = worst_block(*drawn, source, kBlocks, kSide, 3, 6,
                                         [&](int bx, int by) { return grey_at(bx, by) < 255; });
    // Over the middle 4 px by 4 of each block, channels summed: the joined
    // rims' blocks lay up to 27 levels off, the picture some 41 dB; with
    // the rim's lone blocks a few levels off their colour kept so, 43 dB.
    EXPECT_LT(worst.apart, 22.0) << "channels summed, at block " << worst.where;
    EXPECT_GT(psnr(*drawn, source), 44.5);
}

// A sprite of six colours enlarged 7.5 times and saved as JPEG 77: one
// pink block in a red outline, its colour shown nowhere else, had no colour
// of its own in the palette, took the nearest cluster's and was drawn in
// the blue of a square across the picture. It is drawn in the colour of its
// pixels.
TEST(TracePeer, AJpegdSpritesLoneBlockOfAColourShownNowhereElseKeepsItsColour)
{
    const std::array<const char*, 23> art{
        "aaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaa",
        "aaaaaaaaaaaabbbaaaaaaaa", "aaaaaaaaaaaabbbaaaaaaaa", "aaaaaaaaaaaabbbaaaaaaaa", "aaaabbaaaaaaaaaaaaaaaaa",
        "aaabccbaaaaaaaaaaaaaaaa", "aabccccbaaaaaaaaaaaaaaa", "abccccccbaaaaaaaaaaaaaa", "bccccccccbaaaaaaaaaaaaa",
        "abccccccbaaaaaaaaaaaaaa", "aabccccbaaaaaaaaaaaaaaa", "aaabccbbdaaaaaaaeeeeeaa", "aaaabbbbbdaaaaaaeccceaa",
        "aaaadbbbbbdaaaaaeccceaa", "aaaadbbbbbbdaaaaeccceaa", "aaaadbbbbbbbdaaaeccceaa", "aaaafbbbbbbbdaaaeeeeeaa",
        "aaaadbbbbbbbdaaaaaaaaaa", "aaaadbbbbbbbdaaaaaaaaaa", "aaaadddddddddaaaaaaaaaa"};
    const std::array<std::array<int, 3>, 6> colours{
        {{126, 248, 50}, {180, 112, 24}, {176, 65, 4}, {254, 47, 35}, {7, 164, 203}, {228, 168, 212}}};
    constexpr int kBlocks = 23, kSize = 172;
    const double side = double(kSize) / kBlocks;
    const peer::Scratch scratch("kl-jpeg-sprite");
    const auto jpeg = jpegd_pixel_art(scratch, kBlocks, kSize, 77, [&](int bx, int by) {
        return colours[std::size_t(art[std::size_t(by)][bx] - 'a')];
    });
    ASSERT_TRUE(jpeg);
    const auto drawn = traced_and_drawn(scratch, *jpeg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, std::uint32_t(kSize));
    const RgbRaster source = peer::on_white(*jpeg);
    // The pink block's middle, 2 px in from its sides: the mean drawn there
    // against the picture's.
    const auto start = [&](int i) { return int(std::ceil(i * side - 0.5)); };
    std::array<double, 3> got{}, shown{};
    int count = 0;
    for (int y = start(19) + 2; y < start(20) - 2; ++y)
        for (int x = start(4) + 2; x < start(5) - 2; ++x, ++count)
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t at = 3 * (std::size_t(y) * kSize + std::size_t(x)) + k;
                got[k] += drawn->data[at];
                shown[k] += source.data[at];
            }
    ASSERT_GT(count, 8);
    double off = 0.0;
    for (std::size_t k = 0; k < 3; ++k)
        off += std::fabs(got[k] - shown[k]) / count;
    EXPECT_LT(off, 30.0) << "drawn " << got[0] / count << "," << got[1] / count << "," << got[2] / count << " over "
                         << shown[0] / count << "," << shown[1] / count << "," << shown[2] / count;
}

// An icon of a few small shapes on a white ground (strokes of single
// blocks, a small square, a ring around one block of a colour shown nowhere
// else), enlarged and saved as JPEG: its steps lie on only the few grid
// lines that cross its shapes, too few of the picture's lines for a grid,
// and it was traced as smooth shapes: the ring's middle block came out
// round, in the square's colour or rimmed in a shade of its own. The ring
// is drawn as the picture shows it.
TEST(TracePeer, AJpegdIconOfAFewSmallShapesOnAPlainGroundKeepsItsBlocks)
{
    // Rows 12 to 37 of 40; the rest is ground.
    const std::array<const char*, 26> art{
        "........................................", "........................................",
        ".............b..........................", "..............bb........................",
        "................bb......................", "..................b.....................",
        "........................................", "........................................",
        "........................................", "........................................",
        "........................................", "..............cc........................",
        "..............cc........................", "........................................",
        "........................................", "........................................",
        ".................................ddd....", ".................................ded....",
        ".................................ddd....", "........................................",
        "................f.......................", "................f.......................",
        ".................ff.....................", "..................f.....................",
        "..................f.....................", "...................ff..................."};
    const std::array<std::array<int, 3>, 6> colours{
        {{255, 255, 255}, {177, 13, 95}, {94, 175, 144}, {170, 242, 83}, {4, 107, 131}, {66, 227, 142}}};
    constexpr int kBlocks = 40, kFirstRow = 12, kRingRow = 28, kRingColumn = 33;
    const auto block = [&](int bx, int by) {
        const int row = by - kFirstRow;
        const char c = row < 0 || row >= int(art.size()) ? '.' : art[std::size_t(row)][bx];
        return colours[c == '.' ? 0 : std::size_t(c - 'a')];
    };
    struct Case {
        double side;
        int quality;
        double least_db; // over the ring's three blocks by three
    };
    for (const Case c : {Case{7.5, 80, 25.0}, Case{12.5, 88, 28.5}}) {
        SCOPED_TRACE("enlarged " + std::to_string(c.side) + " times, JPEG " + std::to_string(c.quality));
        const int size = int(std::lround(kBlocks * c.side));
        const peer::Scratch scratch("kl-jpeg-icon");
        const auto jpeg = jpegd_pixel_art(scratch, kBlocks, size, c.quality, block);
        ASSERT_TRUE(jpeg);
        const auto drawn = traced_and_drawn(scratch, *jpeg);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, std::uint32_t(size));
        const RgbRaster source = peer::on_white(*jpeg);
        const auto line = [&](int i) { return int(std::ceil(i * c.side - 0.5)); };
        double squared = 0.0;
        std::size_t count = 0;
        for (int y = line(kRingRow); y < line(kRingRow + 3); ++y)
            for (int x = line(kRingColumn); x < line(kRingColumn + 3); ++x)
                for (std::size_t k = 0; k < 3; ++k, ++count) {
                    const std::size_t at = 3 * (std::size_t(y) * std::size_t(size) + std::size_t(x)) + k;
                    const double d = double(drawn->data[at]) - double(source.data[at]);
                    squared += d * d;
                }
        EXPECT_GT(10.0 * std::log10(255.0 * 255.0 * double(count) / squared), c.least_db);
    }
}

// A drawing on a grid of hairlines has its colour steps on a grid's lines
// as JPEG'd pixel art has, but it is no pixel art: the edges of its shapes
// near those lines were pulled to the colours beside them.
TEST(TracePeer, ADrawingOnAGridOfHairlinesIsTracedAsADrawing)
{
    std::string lines;
    for (int at = 20; at < 400; at += 20)
        lines += "M" + std::to_string(at) + ".5 0V400M0 " + std::to_string(at) + ".5H400";
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400"><rect width="400" height="400" fill="#fff"/>)"
        R"(<path d=")" + lines + R"(" stroke="#b4b4b4" stroke-width="1"/>)"
        R"(<circle cx="237.3" cy="213.6" r="37.2" fill="#1f3a5f"/>)"
        R"(<rect x="61.3" y="58.7" width="77.4" height="29.1" fill="#1f3a5f"/>)"
        R"(<path d="M60 280C140 230 200 300 290 260" fill="none" stroke="#d03040" stroke-width="1.6"/></svg>)";
    const peer::Scratch scratch("kl-hairline-grid");
    const auto source = drawn_svg(scratch, "grid", svg);
    ASSERT_TRUE(source);
    const auto drawn = traced_and_drawn(scratch, *source);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), peer::on_white(*source).data.size());
    EXPECT_GT(psnr(*drawn, peer::on_white(*source)), 39.0);
}

// A straight line of an SVG picture, from (x0, y0) to (x1, y1).
struct LineEnds {
    double x0, y0, x1, y1;
};

// "#vvvvvv" for the grey v.
std::string grey_hex(int v)
{
    constexpr char digits[] = "0123456789abcdef";
    const char hi = digits[v >> 4], lo = digits[v & 15];
    return std::string{'#', hi, lo, hi, lo, hi, lo};
}

// The line drawn in the grey v, `width` px wide.
std::string grey_line_svg(const LineEnds& e, int grey, double width)
{
    return "<line x1=\"" + std::to_string(e.x0) + "\" y1=\"" + std::to_string(e.y0) + "\" x2=\"" +
           std::to_string(e.x1) + "\" y2=\"" + std::to_string(e.y1) + "\" stroke=\"" + grey_hex(grey) +
           "\" stroke-width=\"" + std::to_string(width) + "\"/>";
}

// Row y's darkness on `line`: its darkest pixel within a pixel of the
// line's centre, as levels below white.
int darkest_near_line(const RgbRaster& image, const LineEnds& line, int y)
{
    const double t = (double(y) + 0.5 - line.y0) / (line.y1 - line.y0);
    const int x = int(line.x0 + t * (line.x1 - line.x0));
    int v = 255;
    for (int dx = -1; dx <= 1; ++dx)
        v = std::min(v, int(image.data[3 * (std::size_t(y) * image.width + std::size_t(x + dx)) + 1]));
    return 255 - v;
}

// How far (x, y) lies from the line through e's ends.
double distance_to_line(const LineEnds& e, double x, double y)
{
    const double dx = e.x1 - e.x0, dy = e.y1 - e.y0;
    return std::abs((x - e.x0) * dy - (y - e.y0) * dx) / std::hypot(dx, dy);
}

// The 45 degree lines y = x - c across the box from (x0, y0) to (x1, y1),
// `step` apart, that run more than 10 px within it.
std::vector<LineEnds> hatch_lines(double x0, double y0, double x1, double y1, double step)
{
    std::vector<LineEnds> lines;
    for (double c = x0 - y1 + step; c < x1 - y0; c += step) {
        const double from = std::max(x0, y0 + c), to = std::min(x1, y1 + c);
        if (to - from > 10.0)
            lines.push_back({from, from - c, to, to - c});
    }
    return lines;
}

// Slanted 1 px hairlines in greys a few levels apart, each drawn in its own
// grey along its middle. A slanted hairline covers no whole pixel: its
// region holds its middle and the steps between, and the palette shade of
// its greys' cluster, the mean of every such region, drew the darker of
// them as light as the lightest.
TEST(TracePeer, SlantedGreyHairlinesAreDrawnInTheirOwnGrey)
{
    struct Line {
        int grey;
        double degrees;
    };
    const std::vector<Line> lines{{0x6c, 20}, {0x76, 35}, {0x80, 50}, {0x8a, 65},
                                  {0x94, 28}, {0x9e, 42}, {0xa8, 58}};
    std::vector<LineEnds> ends;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="360">)"
                      R"(<rect width="480" height="360" fill="#fff"/>)"
                      R"(<line x1="20" y1="20.5" x2="460" y2="20.5" stroke="#000" stroke-width="2"/>)";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double cx = 40.0 + 62.3 * double(i), cy = 190.4, a = lines[i].degrees * std::acos(-1.0) / 180.0;
        const double dx = 65.0 * std::cos(a), dy = 65.0 * std::sin(a);
        ends.push_back({cx - dx + 0.17 * double(i), cy - dy, cx + dx, cy + dy + 0.31 * double(i)});
        svg += grey_line_svg(ends.back(), lines[i].grey, 1.0);
    }
    svg += "</svg>";
    const peer::Scratch scratch("kl-grey-hairlines");
    const auto both = svg_and_its_trace(scratch, "lines", svg);
    ASSERT_TRUE(both);
    const RgbRaster& source = both->source;
    const RgbRaster* const drawn = &both->drawn;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Its middle: the pixels it passes within 0.3 px of, away from its ends.
        const LineEnds& e = ends[i];
        const double length = std::hypot(e.x1 - e.x0, e.y1 - e.y0);
        std::vector<std::size_t> middle;
        for (double t = 4.0 / length; t < 1.0 - 4.0 / length; t += 0.5 / length) {
            const double x = e.x0 + t * (e.x1 - e.x0), y = e.y0 + t * (e.y1 - e.y0);
            const double off = std::abs((std::floor(x) + 0.5 - e.x0) * (e.y1 - e.y0) -
                                        (std::floor(y) + 0.5 - e.y0) * (e.x1 - e.x0)) /
                               length;
            const std::size_t p = std::size_t(y) * source.width + std::size_t(x);
            if (off < 0.3 && std::find(middle.begin(), middle.end(), p) == middle.end())
                middle.push_back(p);
        }
        ASSERT_GT(middle.size(), 50u);
        double apart = 0.0;
        for (const std::size_t p : middle)
            apart += std::abs(double(drawn->data[3 * p + 1]) - double(source.data[3 * p + 1]));
        EXPECT_LT(apart / double(middle.size()), 9.0) << "grey " << lines[i].grey;
    }
}

// A line under a pixel wide saved as JPEG is drawn in its own ink along its
// middle, on white and on tinted grounds. The JPEG's noise spreads its
// darkness wider across and leaves every band fitted to its pixels
// missing them more, and bands nearly as close span more inks; its
// ringing lent it reads it wider still. Each was refused as no hairline
// and drawn a pixel wide in a grey 40 to 100 levels paler (a black line
// 0.56 px wide on cream in a grey of about 0x63).
TEST(TracePeer, JpegdLinesUnderAPixelWideAreDrawnInTheirInk)
{
    struct Case {
        const char* what;
        int grey;
        double width, degrees;
        const char* ground;
        int quality;
    };
    constexpr int kSize = 110, kZoom = 8;
    const peer::Scratch scratch("kl-jpegd-hairlines");
    for (const Case c : {Case{"black, 0.56 px at 136.4 degrees on cream, quality 84", 0x00, 0.56, 136.4, "#faf3de", 84},
                         Case{"grey 0x20, 0.68 px at 39.4 degrees on white, quality 82", 0x20, 0.68, 39.4, "#ffffff",
                              82},
                         Case{"grey 0x20, 0.79 px at 48 degrees on white, quality 82", 0x20, 0.79, 48.0, "#ffffff", 82},
                         Case{"grey 0x60, 0.8 px at 129.3 degrees on white, quality 78", 0x60, 0.8, 129.3, "#ffffff",
                              78},
                         Case{"grey 0x28, 0.82 px 6.7 degrees off level on a pale blue, quality 84", 0x28, 0.82, 6.7,
                              "#deeaf8", 84}}) {
        const double a = c.degrees * std::acos(-1.0) / 180.0, ux = std::cos(a), uy = std::sin(a);
        const LineEnds e{55.3 - 40.0 * ux, 55.3 - 40.0 * uy, 55.3 + 40.0 * ux, 55.3 + 40.0 * uy};
        const std::string size = std::to_string(kSize);
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + size + R"(" height=")" + size +
                                R"("><rect width="100%" height="100%" fill=")" + c.ground + R"("/>)" +
                                grey_line_svg(e, c.grey, c.width) + "</svg>";
        ASSERT_TRUE(drawn_svg(scratch, "line", svg)) << c.what;
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("line.png"), "-quality", std::to_string(c.quality),
                                   scratch.path("line.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("line.jpg"), scratch.path("jpegd.png")}), 0);
        const auto jpegd = peer::read_png(scratch.path("jpegd.png"));
        ASSERT_TRUE(jpegd);
        TraceOptions options;
        options.seamless = true;
        const auto out = trace_image_uncancellable(peer::on_white(*jpegd), options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        // Its drawing enlarged, so a band under a pixel wide shows its fill.
        scratch.write("trace.svg", out->svg);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-z", std::to_string(kZoom), "-b", "white", "-o",
                                   scratch.path("trace.png"), scratch.path("trace.svg")}),
                  0);
        const auto drawn = peer::read_png(scratch.path("trace.png"));
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, std::uint32_t(kSize * kZoom));
        // Along its middle, away from its ends: the darkest fill within a
        // quarter pixel of its sides, off its grey by 20 levels at most.
        const auto green_at = [&](double x, double y) {
            const std::size_t p = std::size_t(y * kZoom) * drawn->width + std::size_t(x * kZoom);
            return int(drawn->data[4 * p + 1]);
        };
        const double reach = c.width / 2.0 + 0.25;
        int along = 0, in_ink = 0;
        for (double t = 3.0; t < 77.0; t += 0.25, ++along) {
            int darkest = 255;
            for (int k = -4; k <= 4; ++k)
                darkest = std::min(darkest, green_at(e.x0 + ux * t - uy * reach * k / 4.0,
                                                     e.y0 + uy * t + ux * reach * k / 4.0));
            in_ink += std::abs(darkest - c.grey) <= 20;
        }
        EXPECT_GT(in_ink, along * 3 / 4) << c.what << ": " << in_ink << " of " << along << " in its ink";
    }
}

// Hatched sections inside frames, the hatch's lines drawn in their own grey
// along their middles when drawn four times as large, where a line's inside
// is solid. A pixel-wide hatch's lines each fall between pixel centres at
// their own offset, so no one pixel of theirs holds all of its ink; and the
// lines of one grey touching their frame of that grey were all left at the
// paler palette shade, each line's shade refused for being its frame's. A
// black hatch stays black.
TEST(TracePeer, HatchedSectionsAreDrawnInTheirLinesGrey)
{
    struct Case {
        const char* name;
        int grey, frame;
        double width, degrees, apart;
    };
    const Case cases[] = {
        {"pixel-wide 45 degree hatch in a frame of its grey", 0x77, 0x77, 1.0, 45.0, 7.3},
        {"pixel-wide 135 degree hatch in a black frame", 0x99, 0x00, 1.0, 135.0, 6.6},
        {"pixel-wide 35 degree hatch in a frame of its grey", 0x88, 0x88, 1.0, 35.0, 8.1},
        {"black pixel-wide 45 degree hatch", 0x00, 0x00, 1.0, 45.0, 7.7},
    };
    constexpr int kSize = 200, kScale = 4;
    constexpr double kFrom = 30.5, kTo = 170.5; // the frame's lines
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LineEnds> hatch;
        const double a = c.degrees * std::acos(-1.0) / 180.0, ux = std::cos(a), uy = std::sin(a);
        const double middle = (kFrom + kTo) / 2.0, reach = kTo - kFrom;
        for (double k = -reach; k <= reach; k += c.apart) {
            // The line through the box's middle moved k across, clipped to the
            // frame; none in the corners, where it is mostly its ends.
            const double px = middle - uy * k, py = middle + ux * k;
            double t0 = -reach, t1 = reach;
            for (const auto& [p, u] : {std::pair{px, ux}, std::pair{py, uy}}) {
                const double ta = (kFrom - p) / u, tb = (kTo - p) / u;
                t0 = std::max(t0, std::min(ta, tb)), t1 = std::min(t1, std::max(ta, tb));
            }
            if (t1 - t0 > 50.0)
                hatch.push_back({px + ux * t0, py + uy * t0, px + ux * t1, py + uy * t1});
        }
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kSize) +
                          "\" height=\"" + std::to_string(kSize) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>";
        for (const LineEnds& e : hatch)
            svg += grey_line_svg(e, c.grey, c.width);
        svg += "<rect x=\"" + std::to_string(kFrom) + "\" y=\"" + std::to_string(kFrom) + "\" width=\"" +
               std::to_string(kTo - kFrom) + "\" height=\"" + std::to_string(kTo - kFrom) +
               "\" fill=\"none\" stroke=\"" + grey_hex(c.frame) + "\" stroke-width=\"1\"/></svg>";
        const peer::Scratch scratch("kl-hatched-section");
        const auto png = drawn_svg(scratch, "hatch", svg);
        ASSERT_TRUE(png);
        TraceOptions options;
        options.seamless = true;
        const auto out = trace_image_uncancellable(peer::on_white(*png), options);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        scratch.write("traced.svg", out->svg);
        const std::string side = std::to_string(kSize * kScale);
        ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-w", side, "-h", side, "-b", "white", "-o",
                                   scratch.path("large.png"), scratch.path("traced.svg")}),
                  0);
        const auto large = peer::read_png(scratch.path("large.png"));
        ASSERT_TRUE(large);
        const RgbRaster drawn = peer::on_white(*large);
        ASSERT_EQ(drawn.width, std::uint32_t(kSize * kScale));
        ASSERT_GT(hatch.size(), 15u);
        for (const LineEnds& e : hatch) {
            // The drawn grey along its middle, away from the frame.
            const double length = std::hypot(e.x1 - e.x0, e.y1 - e.y0);
            std::vector<int> greys;
            for (double t = 4.0 / length; t < 1.0 - 4.0 / length; t += 0.25 / length) {
                const auto x = std::size_t((e.x0 + t * (e.x1 - e.x0)) * kScale),
                           y = std::size_t((e.y0 + t * (e.y1 - e.y0)) * kScale);
                greys.push_back(drawn.data[3 * (y * drawn.width + x) + 1]);
            }
            std::ranges::nth_element(greys, greys.begin() + std::ptrdiff_t(greys.size() / 2));
            EXPECT_NEAR(greys[greys.size() / 2], c.grey, 20)
                << "the line from " << e.x0 << "," << e.y0 << " to " << e.x1 << "," << e.y1;
        }
    }
}

// A grey hatch, 1.27 px wide at 45 degrees, in a fine black frame, drawn
// with a black or grey line beside it and without. Any such line widens the
// picture's median soft band to 4 px, and lines there were never drawn in
// their middle's shade: the hatch took the mean of its middles and its
// sides, drawn with three quarters of its ink.
TEST(TracePeer, AHatchBesideAnotherLineKeepsItsInk)
{
    struct Case {
        const char* name;
        const char* beside;
    };
    const Case cases[] = {
        {"alone", ""},
        {"beside a black vertical line",
         R"(<line x1="79.9853" y1="228.9853" x2="79.9853" y2="140.9853" stroke="#000" stroke-width="0.849"/>)"},
        {"beside a slanted grey line",
         R"(<line x1="206.45" y1="89.029" x2="68.55" y2="143.971" stroke="#7a7a7a" stroke-width="1.085"/>)"},
    };
    constexpr double x0 = 199.5, y0 = 111.5, x1 = 252.5, y1 = 192.5; // the frame
    constexpr int kGrey = 74;
    // Through pixel centres.
    const std::vector<LineEnds> lines = hatch_lines(x0, y0, x1, y1, 8.0);
    std::string hatch;
    for (const LineEnds& e : lines)
        hatch += grey_line_svg(e, kGrey, 1.266);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="360" height="270">)"
                                R"(<rect width="360" height="270" fill="#fff"/>)"
                                R"(<rect x="199.5" y="111.5" width="53" height="81" fill="none" stroke="#000" )"
                                R"(stroke-width="0.843"/>)" +
                                hatch + c.beside + "</svg>";
        const peer::Scratch scratch("kl-hatch-beside-line");
        const auto both = svg_and_its_trace(scratch, "hatch", svg);
        ASSERT_TRUE(both);
        const RgbRaster& source = both->source;
        const RgbRaster* const drawn = &both->drawn;
        // The hatch's darkness inside the frame, clear of it.
        double in_source = 0.0, in_drawing = 0.0;
        for (std::size_t y = 115; y < 189; ++y)
            for (std::size_t x = 203; x < 249; ++x) {
                const std::size_t p = 3 * (y * source.width + x) + 1;
                in_source += 255.0 - double(source.data[p]);
                in_drawing += 255.0 - double(drawn->data[p]);
            }
        ASSERT_GT(in_source, 0.0);
        EXPECT_NEAR(in_drawing / in_source, 1.0, 0.15);
        // Each line's drawn grey along its middle, clear of the frame.
        for (const LineEnds& e : lines) {
            std::vector<int> greys;
            for (double x = e.x0 + 4.0; x < e.x1 - 4.0; x += 1.0)
                greys.push_back(drawn->data[3 * (std::size_t(e.y0 + x - e.x0) * drawn->width + std::size_t(x)) + 1]);
            std::ranges::nth_element(greys, greys.begin() + std::ptrdiff_t(greys.size() / 2));
            EXPECT_NEAR(greys[greys.size() / 2], kGrey, 20) << "the line from " << e.x0 << "," << e.y0;
        }
    }
}

// A faint construction line across a frame and a slanted line of about its
// grey, drawn at three fifths of its size: the three lines are one region,
// drawn in the shade of its darkest middle, and each pixel of the
// construction line's row, one pixel wide and lighter than that shade, had
// both its sides moved in by all that it misses. The line was drawn with
// two thirds of its ink, or less.
TEST(TracePeer, AFaintConstructionLineAcrossAFrameKeepsItsInk)
{
    struct Case {
        const char* name;
        double y;
        int grey;
        double width;
    };
    const Case cases[] = {
        {"0.7 px of grey 160", 54.0, 160, 0.7},
        {"0.9 px of grey 169", 54.0, 169, 0.9},
        {"0.65 px of grey 169", 54.0, 169, 0.65},
        {"0.65 px of grey 169 further down", 70.2, 169, 0.65},
    };
    constexpr double kScale = 0.6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="156" height="96" viewBox="0 0 260 160">)"
            R"(<rect width="260" height="160" fill="#fff"/>)"
            R"(<rect x="5" y="10.5" width="245.4" height="145.4" fill="none" stroke="#b4b4b4" stroke-width="1"/>)" +
            grey_line_svg({31.46, 51.0, 8.0, 120.3}, 0xab, 1.1) + grey_line_svg({6.0, c.y, 249.4, c.y}, c.grey, c.width) +
            "</svg>";
        const peer::Scratch scratch("kl-construction-line");
        const auto both = svg_and_its_trace(scratch, "lines", svg);
        ASSERT_TRUE(both);
        const RgbRaster& source = both->source;
        const RgbRaster* const drawn = &both->drawn;
        // Its darkness in the rows about it, between the slanted line and the
        // frame's far side.
        const auto row = std::size_t(c.y * kScale) - 1;
        double in_source = 0.0, in_drawing = 0.0;
        for (std::size_t y = row; y < row + 3; ++y)
            for (std::size_t x = 30; x < 140; ++x) {
                const std::size_t p = 3 * (y * source.width + x) + 1;
                in_source += 255.0 - double(source.data[p]);
                in_drawing += 255.0 - double(drawn->data[p]);
            }
        ASSERT_GT(in_source, 0.0);
        EXPECT_NEAR(in_drawing / in_source, 1.0, 0.1);
    }
}

// A faint grey line, 0.55 px wide, crossing two darker rules 1.17 px wide of
// nearly its grey: its stretch beyond the lower rule, which touches the rule
// only where it leaves it, was read as the rule's rim and went to the
// ground, so the line stopped two or three pixels short of the rule. Just
// past each rule, on both sides, the line is drawn with at least half its
// darkness in every row.
TEST(TracePeer, AFaintLineCrossingTwoRulesRunsOnToEachRule)
{
    const LineEnds pale{27.172, -2.0, 47.377, 98.0};
    const double rules[] = {35.035, 72.237};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">)"
                      R"(<rect width="96" height="96" fill="#fff"/>)" +
                      grey_line_svg(pale, 123, 0.553);
    for (const double y : rules)
        svg += grey_line_svg({-2.0, y, 98.0, y}, 120, 1.17);
    svg += "</svg>";
    const peer::Scratch scratch("kl-line-across-rules");
    const auto both = svg_and_its_trace(scratch, "lines", svg);
    ASSERT_TRUE(both);
    const RgbRaster& source = both->source;
    const RgbRaster& drawn = both->drawn;
    for (const double rule : rules)
        for (const int side : {-1, 1})
            for (int off = 2; off <= 6; ++off) {
                const int y = int(rule) + side * off;
                const int in_source = darkest_near_line(source, pale, y);
                ASSERT_GT(in_source, 20) << "row " << y;
                EXPECT_GE(2 * darkest_near_line(drawn, pale, y), in_source)
                    << "row " << y << ", " << off << " px from the rule at " << rule;
            }
}

// A faint line paler than every line colour the drawing has, crossing a
// black rule and a mid-grey line: its pixels, all nearer the ground than
// any line colour, took the ground and the line was never drawn. Clear of
// the other lines, it is drawn with at least half its darkness in nearly
// every row.
TEST(TracePeer, AFaintLinePalerThanAnyLineColourIsDrawn)
{
    struct Case {
        int grey;
        double width;
    };
    const Case cases[] = {{200, 0.5}, {222, 0.8}, {234, 1.1}};
    const LineEnds pale{31.2, -2.0, 88.7, 98.0};
    const LineEnds rule{-2.0, 40.3, 122.0, 40.3};
    const LineEnds grey{12.1, 98.0, 52.6, -2.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.grey) + " at " + std::to_string(c.width) + " px");
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="96">)"
                                R"(<rect width="120" height="96" fill="#fff"/>)" +
                                grey_line_svg(rule, 0, 1.6) + grey_line_svg(pale, c.grey, c.width) +
                                grey_line_svg(grey, 119, 1.1) + "</svg>";
        const peer::Scratch scratch("kl-paler-than-any-line");
        const auto both = svg_and_its_trace(scratch, "lines", svg);
        ASSERT_TRUE(both);
        const RgbRaster& source = both->source;
        const RgbRaster& drawn = both->drawn;
        int rows = 0, kept = 0;
        for (int y = 4; y < 92; ++y) {
            // Clear of the rule, and of the grey line where it crosses at y 20.
            if (std::abs(double(y) - rule.y0) < 8.0 || std::abs(y - 20) < 8)
                continue;
            const int in_source = darkest_near_line(source, pale, y);
            ASSERT_GT(in_source, 8) << "row " << y;
            ++rows;
            kept += 2 * darkest_near_line(drawn, pale, y) >= in_source;
        }
        EXPECT_GE(kept, rows * 9 / 10) << "of " << rows << " rows";
    }
}

// A faint line only a few levels under the paper, on white or on a pale
// grey page, beside a darker line: its middles lie too near the paper for
// a floor's step, no chain was found and the line went to the ground. Found,
// a line three levels under white and 1.5 px wide, its rims joined to it,
// stood under half an L* below the paper and went to it as a speck. One
// about two pixels wide, six to fifteen levels under white, has its floors
// two deep, spread across as two rows, and was refused as no straight
// chain. Clear of the darker line, it is drawn with at least half its
// darkness below the paper in nearly every row.
TEST(TracePeer, AFaintLineAFewLevelsUnderThePaperIsDrawn)
{
    struct Case {
        int paper, grey;
        double width;
    };
    const Case cases[] = {{255, 249, 1.0}, {255, 250, 1.5}, {255, 248, 0.8}, {244, 238, 1.4}, {244, 239, 1.8},
                          {255, 252, 2.0}, {244, 241, 2.0}, {255, 252, 1.5}, {255, 249, 1.8}, {255, 240, 2.0}};
    const LineEnds faint{31.2, -2.0, 88.7, 98.0};
    const LineEnds dark{12.1, 98.0, 52.6, -2.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.grey) + " on " + std::to_string(c.paper) + " at " + std::to_string(c.width) +
                     " px");
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="96">)"
                                R"(<rect width="120" height="96" fill=")" +
                                grey_hex(c.paper) + R"("/>)" + grey_line_svg(faint, c.grey, c.width) +
                                grey_line_svg(dark, 119, 1.1) + "</svg>";
        const peer::Scratch scratch("kl-faint-under-paper");
        const auto both = svg_and_its_trace(scratch, "faint", svg);
        ASSERT_TRUE(both);
        const RgbRaster& source = both->source;
        const RgbRaster& drawn = both->drawn;
        // The paper's darkness below white, read far from both lines.
        const auto paper_of = [](const RgbRaster& image) { return 255 - int(image.data[3 * (90 * image.width + 110) + 1]); };
        const int source_paper = paper_of(source), drawn_paper = paper_of(drawn);
        int rows = 0, kept = 0;
        for (int y = 4; y < 92; ++y) {
            // Clear of the darker line, which crosses at y 20.
            if (std::abs(y - 20) < 8)
                continue;
            const int in_source = darkest_near_line(source, faint, y) - source_paper;
            ASSERT_GE(in_source, 3) << "row " << y;
            ++rows;
            kept += 2 * (darkest_near_line(drawn, faint, y) - drawn_paper) >= in_source;
        }
        EXPECT_GE(kept, rows * 9 / 10) << "of " << rows << " rows";
    }
}

// Faint lines the segmentation drew that the page's speck merge sent to the
// paper. On white, a line 1 px wide a few levels under it, its rims given to
// the paper, stood only a fraction of an L* under the ring of pixels beside
// it, that ring being its own rims. JPEG'd, a grey line 1.3 px wide eight
// levels under white came out in dashes of 10-14 px between its blocks, each
// too short to be a line, though they run end to end along one course past
// a dark stroke. Along the line's middle, clear of the other lines and
// strokes, the median of the darkest drawn pixel lies at least half as far
// under the drawn paper as the source's does under its paper.
TEST(TracePeer, FaintLinesTheSegmentationDrewStayDrawn)
{
    struct Part {
        double from, to; // px along the line from its first end
    };
    struct Case {
        const char* fixture;
        LineEnds line;
        std::vector<Part> clear;
    };
    const Case cases[] = {
        {KL_SOURCE_DIR "/tracer/tests/support/faint_lines_on_white.png",
         {138.15, 56.09, 157.97, 114.73},
         {{3, 18}, {33, 50}}},
        {KL_SOURCE_DIR "/tracer/tests/support/jpegd_faint_lines_crossing_a_stroke.jpg",
         {40.90, 46.52, 174.14, 131.02},
         {{3, 35}, {47, 63}, {82, 155}}},
    };
    const peer::Scratch scratch("kl-faint-lines-stay-drawn");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ASSERT_EQ(peer::run_quiet({"convert", c.fixture, scratch.path("lines.png")}), 0);
        const auto picture = peer::read_png(scratch.path("lines.png"));
        ASSERT_TRUE(picture);
        const RgbRaster source = peer::on_white(*picture);
        const auto drawn = traced_and_drawn(scratch, *picture);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, source.width);
        const auto dark = [](const RgbRaster& image, int x, int y) {
            const std::uint8_t* v = image.data.data() + 3 * (std::size_t(y) * image.width + std::size_t(x));
            return 765 - int(v[0]) - int(v[1]) - int(v[2]);
        };
        const double dx = c.line.x1 - c.line.x0, dy = c.line.y1 - c.line.y0, length = std::hypot(dx, dy);
        const double ux = dx / length, uy = dy / length;
        std::vector<int> in_source, in_drawn;
        for (const Part& part : c.clear)
            for (double t = part.from; t <= part.to; t += 1.0) {
                const double px = c.line.x0 + t * ux, py = c.line.y0 + t * uy;
                // The darkest pixel whose centre lies within a pixel of the middle.
                int source_most = 0, drawn_most = 0;
                for (int y = int(py) - 1; y <= int(py) + 1; ++y)
                    for (int x = int(px) - 1; x <= int(px) + 1; ++x)
                        if (std::hypot(x + 0.5 - px, y + 0.5 - py) <= 1.0) {
                            source_most = std::max(source_most, dark(source, x, y));
                            drawn_most = std::max(drawn_most, dark(*drawn, x, y));
                        }
                // The paper 5 px to the side.
                const int sx = int(px - 5.0 * uy), sy = int(py + 5.0 * ux);
                in_source.push_back(source_most - dark(source, sx, sy));
                in_drawn.push_back(drawn_most - dark(*drawn, sx, sy));
            }
        const auto median = [](std::vector<int> v) {
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const int source_under = median(in_source), drawn_under = median(in_drawn);
        ASSERT_GE(source_under, 6);
        EXPECT_GE(2 * drawn_under, source_under) << "drawn " << drawn_under << " under the paper, source " << source_under;
    }
}

// A faint line 0.88 px wide, five to eight levels under the paper, at a
// slope of about 1:9, with a dark rule across it: where it passes between
// pixel centres each pixel holds half of it, too little for a floor, and its
// floors came in pieces of four or five rows, none long enough to be a chain,
// so the line went to the ground. Under light grain most pieces hold one to
// three floors, too few for a course of their own, and the line went to the
// ground again. Clear of the rule, it is drawn with at least half its
// darkness (read in the picture before the grain) in nearly every row.
TEST(TracePeer, AFaintLineBrokenIntoPiecesBetweenPixelCentresIsDrawn)
{
    struct Case {
        std::array<double, 3> paper, line;
        double grain = 0.0; // levels, standard deviation
    };
    const Case cases[] = {{{255, 255, 255}, {250, 250, 250}},
                          {{250, 250, 250}, {245, 245, 245}},
                          {{248, 243, 248}, {243, 235, 243}},
                          {{250, 250, 250}, {245, 245, 245}, 1.0},
                          {{250, 250, 250}, {245, 245, 245}, 2.0}};
    const LineEnds faint{40.3, -2.0, 51.7, 98.0};
    const LineEnds rule{-2.0, 45.0, 122.0, 52.0};
    constexpr std::uint32_t W = 120, H = 96;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.line[1])) + " on " + std::to_string(int(c.paper[1])) + " grained by " +
                     std::to_string(c.grain));
        // Each pixel covered by the share of it within the line's half
        // width, a line under a pixel wide as faint as its width.
        const auto cover = [](const LineEnds& e, double width, double x, double y) {
            const double dx = e.x1 - e.x0, dy = e.y1 - e.y0;
            const double t = std::clamp(((x - e.x0) * dx + (y - e.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            const double d = std::hypot(x - e.x0 - t * dx, y - e.y0 - t * dy);
            return std::clamp(width / 2.0 - d + 0.5, 0.0, 1.0) * std::min(1.0, width);
        };
        RgbaRaster picture{W, H, {}}, clean{W, H, {}};
        picture.data.assign(std::size_t(W) * H * 4, 255);
        clean.data.assign(std::size_t(W) * H * 4, 255);
        std::mt19937 random(7);
        std::normal_distribution<double> grain(0.0, std::max(c.grain, 1e-9));
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                const double cx = double(x) + 0.5, cy = double(y) + 0.5;
                const double a = cover(faint, 0.88, cx, cy), b = cover(rule, 4.0, cx, cy);
                for (std::size_t k = 0; k < 3; ++k) {
                    const double v = (c.paper[k] * (1.0 - a) + c.line[k] * a) * (1.0 - b) + 68.0 * b;
                    const double grained = c.grain > 0.0 ? v + grain(random) : v;
                    picture.data[4 * (std::size_t(y) * W + x) + k] =
                        std::uint8_t(std::clamp<long>(std::lround(grained), 0, 255));
                    clean.data[4 * (std::size_t(y) * W + x) + k] = std::uint8_t(std::lround(v));
                }
            }
        const RgbRaster source = peer::on_white(clean);
        const peer::Scratch scratch("kl-faint-pieces");
        const auto drawn = traced_and_drawn(scratch, picture);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->data.size(), source.data.size());
        const auto paper_of = [](const RgbRaster& image) { return 255 - int(image.data[3 * (90 * image.width + 110) + 1]); };
        const int source_paper = paper_of(source), drawn_paper = paper_of(*drawn);
        int rows = 0, kept = 0;
        for (int y = 4; y < 92; ++y) {
            if (std::abs(y - 48) < 8)
                continue;
            const int in_source = darkest_near_line(source, faint, y) - source_paper;
            ASSERT_GE(in_source, 2) << "row " << y;
            ++rows;
            kept += 2 * (darkest_near_line(*drawn, faint, y) - drawn_paper) >= in_source;
        }
        EXPECT_GE(kept, rows * 9 / 10) << "of " << rows << " rows";
    }
}

// A hatch of faint lines, 0.49 px of 199, across a grid of darker grey
// rules, with a paler line of 166 crossing both: the hatch's middles, pale
// as they are, took that line's colour or the rules' rim shade here and
// there, were no faint line's middles for that, and the whole hatch went to
// the ground. Clear of the other lines, each hatch line is drawn with at
// least half its darkness in nearly every row.
TEST(TracePeer, AFaintHatchWhoseMiddlesTookADarkerShadeIsDrawn)
{
    const LineEnds hatch[] = {
        {457.435, -649.137, -184.721, 903.291}, {520.312, -623.129, -121.844, 929.300},
        {436.476, -657.807, -205.680, 894.622}, {478.394, -640.468, -163.762, 911.961},
        {415.517, -666.477, -226.639, 885.952}, {541.271, -614.459, -100.886, 937.970},
        {499.353, -631.798, -142.803, 920.631},
    };
    const LineEnds rules[] = {
        {951.212, -142.437, -602.006, 497.808}, {942.569, -163.406, -610.649, 476.839},
        {916.637, -226.315, -636.581, 413.930}, {925.281, -205.345, -627.937, 434.900},
        {933.925, -184.376, -619.293, 455.869},
    };
    const LineEnds paler{-431.903, -570.645, 651.601, 713.263};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180">)"
                      R"(<rect width="240" height="180" fill="#fff"/>)";
    for (const LineEnds& e : rules)
        svg += grey_line_svg(e, 147, 1.385);
    for (const LineEnds& e : hatch)
        svg += grey_line_svg(e, 199, 0.49);
    svg += grey_line_svg(paler, 166, 0.927) + "</svg>";
    const peer::Scratch scratch("kl-faint-hatch-darker-shade");
    const auto both = svg_and_its_trace(scratch, "hatch", svg);
    ASSERT_TRUE(both);
    const RgbRaster& source = both->source;
    const RgbRaster& drawn = both->drawn;
    int rows = 0, kept = 0;
    for (const LineEnds& line : hatch)
        for (int y = 2; y + 2 < 180; ++y) {
            const double t = (double(y) + 0.5 - line.y0) / (line.y1 - line.y0);
            const double fx = line.x0 + t * (line.x1 - line.x0);
            const int x = int(fx);
            if (x < 2 || x + 3 > 240)
                continue;
            // Clear of the rules, the paler line and the hatch's other lines.
            bool clear = distance_to_line(paler, fx, double(y) + 0.5) >= 4.0;
            for (const LineEnds& e : rules)
                clear = clear && distance_to_line(e, fx, double(y) + 0.5) >= 4.0;
            if (!clear)
                continue;
            const int in_source = darkest_near_line(source, line, y);
            if (in_source <= 8)
                continue;
            ++rows;
            kept += 2 * darkest_near_line(drawn, line, y) >= in_source;
        }
    ASSERT_GT(rows, 400);
    EXPECT_GE(kept, rows * 9 / 10) << "of " << rows << " rows";
}

// A faint line of 219 beside a darker one of 86, 2.15 px apart, across a
// grid of grey rules: the darker line's rim, as pale as a faint line's
// middle and nearer the ground than its own shade, was taken into the faint
// line, and the pair was drawn as one thick dark line. The band holding
// the pair is drawn about as dark as it is.
TEST(TracePeer, AFaintLineBesideADarkerOneAcrossAGridStaysApart)
{
    const LineEnds pale{762.069, 667.925, -410.798, -534.898};
    const LineEnds dark{763.609, 666.423, -409.258, -536.400};
    const LineEnds rules[] = {
        {882.147, 337.047, -676.530, -289.792}, {840.778, 439.915, -717.899, -186.924},
        {861.462, 388.481, -697.214, -238.358}, {871.805, 362.764, -686.872, -264.075},
        {851.120, 414.198, -707.557, -212.641},
    };
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180">)"
                      R"(<rect width="240" height="180" fill="#fff"/>)" +
                      grey_line_svg(pale, 219, 0.741) + grey_line_svg(dark, 86, 0.814);
    for (const LineEnds& e : rules)
        svg += grey_line_svg(e, 165, 1.242);
    svg += "</svg>";
    const peer::Scratch scratch("kl-faint-beside-darker-grid");
    const auto both = svg_and_its_trace(scratch, "pair", svg);
    ASSERT_TRUE(both);
    const RgbRaster& source = both->source;
    const RgbRaster& drawn = both->drawn;
    // The darkness, as levels below white, of the pixels within 3.5 px of
    // both lines, clear of the rules.
    double in_source = 0.0, in_drawing = 0.0;
    for (std::size_t y = 0; y < 180; ++y)
        for (std::size_t x = 0; x < 240; ++x) {
            const double cx = double(x) + 0.5, cy = double(y) + 0.5;
            bool clear = distance_to_line(pale, cx, cy) < 3.5 && distance_to_line(dark, cx, cy) < 3.5;
            for (const LineEnds& e : rules)
                clear = clear && distance_to_line(e, cx, cy) >= 4.0;
            if (!clear)
                continue;
            const std::size_t p = 3 * (y * source.width + x) + 1;
            in_source += 255.0 - double(source.data[p]);
            in_drawing += 255.0 - double(drawn.data[p]);
        }
    ASSERT_GT(in_source, 0.0);
    EXPECT_NEAR(in_drawing / in_source, 1.0, 0.15);
}

// The drawing `svg`, saved as a JPEG of `quality` and read back, scaled to
// `percent` % after its JPEG where given; nothing where a step failed.
std::optional<RgbaRaster> jpegd_drawing(const peer::Scratch& scratch, const std::string& svg, int quality,
                                        std::optional<int> percent = std::nullopt)
{
    if (!drawn_svg(scratch, "drawing", svg) ||
        peer::run_quiet({"convert", scratch.path("drawing.png"), "-alpha", "off", "-quality", std::to_string(quality),
                         scratch.path("drawing.jpg")}) != 0)
        return std::nullopt;
    std::vector<std::string> read{"convert", scratch.path("drawing.jpg")};
    if (percent)
        read.insert(read.end(), {"-resize", std::to_string(*percent) + "%"});
    read.push_back(scratch.path("jpegd.png"));
    if (peer::run_quiet(read) != 0)
        return std::nullopt;
    return peer::read_png(scratch.path("jpegd.png"));
}

// Of the rows a pale line of `lines` crosses 4 px or more inside `source`,
// not `skipped` at (x, y) and at least 8 levels dark in `source`: how many,
// and in how many `drawn` holds half that darkness or more.
std::pair<int, int> rows_kept_at_half(const RgbRaster& source, const RgbRaster& drawn,
                                      const std::vector<LineEnds>& lines,
                                      const std::function<bool(double, int)>& skipped)
{
    const int w = int(source.width), h = int(source.height);
    int rows = 0, kept = 0;
    for (const LineEnds& line : lines)
        for (int y = 4; y < h - 4; ++y) {
            const double x = line.x0 + (y + 0.5 - line.y0) / (line.y1 - line.y0) * (line.x1 - line.x0);
            if (x < 4.0 || x > w - 5.0 || skipped(x, y))
                continue;
            const int in_source = darkest_near_line(source, line, y);
            if (in_source < 8)
                continue;
            ++rows;
            kept += 2 * darkest_near_line(drawn, line, y) >= in_source;
        }
    return {rows, kept};
}

// A pale grid, 0.6 px lines of 210 at 60 degrees across lines of 226,
// saved as a JPEG: the JPEG spreads each line over two or three pixels,
// and smoothed the paler lines lay too near the ground on both sides to
// give a middle, and their runs between crossings were too short to be
// drawn: they went to the ground. Clear of the crossings, the lines of each
// grey are drawn with at least half their darkness in the JPEG in two rows
// of three or more.
TEST(TracePeer, BothGreysOfAJpegdPaleGridAreDrawn)
{
    constexpr double kStep = 22.0, kWidth = 0.6;
    constexpr int kW = 200, kH = 150;
    struct Family {
        double degrees;
        int grey;
    };
    const Family families[] = {{60.0, 210}, {150.0, 226}};
    std::vector<std::vector<LineEnds>> lines(2);
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="150">)"
                      R"(<rect width="200" height="150" fill="#fff"/>)";
    for (std::size_t f = 0; f < 2; ++f) {
        const double a = families[f].degrees * std::numbers::pi / 180.0, ux = std::cos(a), uy = std::sin(a);
        for (int k = -10; k <= 10; ++k) {
            const double cx = kW / 2.0 - k * kStep * uy, cy = kH / 2.0 + k * kStep * ux;
            lines[f].push_back({cx - 400.0 * ux, cy - 400.0 * uy, cx + 400.0 * ux, cy + 400.0 * uy});
            svg += grey_line_svg(lines[f].back(), families[f].grey, kWidth);
        }
    }
    svg += "</svg>";
    const peer::Scratch scratch("kl-jpegd-pale-grid");
    const auto jpeg = jpegd_drawing(scratch, svg, 85);
    ASSERT_TRUE(jpeg);
    const RgbRaster source = peer::on_white(*jpeg);
    const auto drawn = traced_and_drawn(scratch, *jpeg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), source.data.size());
    for (std::size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE("lines of " + std::to_string(families[f].grey));
        const auto [rows, kept] = rows_kept_at_half(source, *drawn, lines[f], [&](double x, int y) {
            return std::ranges::any_of(lines[1 - f],
                                       [&](const LineEnds& e) { return distance_to_line(e, x, y + 0.5) < 4.0; });
        });
        ASSERT_GT(rows, 200);
        EXPECT_GE(kept, rows * 2 / 3) << "of " << rows << " rows";
    }
}

// A pale grid on cream, 0.9 px lines of 206 across every 8.65 px and of
// 215 down every 6.49 px, with a dark word, saved as a JPEG: each row's
// shading turned at every upright line, as a woven cloth's does, and the
// picture was cut into a photo's shades, its faint lines never looked for,
// and a sixth of the lines across fell to under half their darkness.
// Clear of the crossings and the word, the lines of each grey are drawn
// with at least half their darkness in the JPEG in nearly all their length.
TEST(TracePeer, AJpegdPaleGridOnCreamIsNoClothsShading)
{
    constexpr int kW = 726, kH = 781;
    constexpr double kAcross = 8.65, kDown = 6.49;
    std::vector<double> across, down; // the lines' y and x
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="726" height="781">)"
                      R"(<rect width="726" height="781" fill="#f7f1de"/>)";
    for (double y = 390.5 - 45 * kAcross; y < kH; y += kAcross)
        if (y > 0) {
            across.push_back(y);
            svg += grey_line_svg({0.0, y, double(kW), y}, 206, 0.9);
        }
    for (double x = 363.0 - 55 * kDown; x < kW; x += kDown)
        if (x > 0) {
            down.push_back(x);
            svg += grey_line_svg({x, 0.0, x, double(kH)}, 215, 0.9);
        }
    svg += R"(<text x="72.6" y="390.5" font-size="93.7" font-family="sans-serif" fill="#202020">Sample</text>)"
           "</svg>";
    const peer::Scratch scratch("kl-jpegd-pale-grid-cream");
    const auto jpeg = jpegd_drawing(scratch, svg, 85);
    ASSERT_TRUE(jpeg);
    const RgbRaster source = peer::on_white(*jpeg);
    const auto drawn = traced_and_drawn(scratch, *jpeg);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), source.data.size());
    // The darkness of the green channel at the darkest of three pixels
    // across a line, at (x, y) for an upright line or (y, x) for one across.
    const auto darkest = [](const RgbRaster& image, bool upright, int along, int at) {
        int v = 255;
        for (int d = -1; d <= 1; ++d) {
            const int x = upright ? at + d : along, y = upright ? along : at + d;
            v = std::min(v, int(image.data[3 * (std::size_t(y) * image.width + std::size_t(x)) + 1]));
        }
        return 255 - v;
    };
    const auto near_any = [](const std::vector<double>& lines, double v) {
        return std::ranges::any_of(lines, [&](double l) { return std::abs(l - v) < 2.0; });
    };
    for (const bool upright : {false, true}) {
        SCOPED_TRACE(upright ? "lines of 215 down" : "lines of 206 across");
        const std::vector<double>& lines = upright ? down : across;
        const std::vector<double>& others = upright ? across : down;
        int points = 0, kept = 0;
        for (const double l : lines) {
            const int at = int(l);
            if (at < 4 || at > (upright ? kW : kH) - 5)
                continue;
            for (int along = 4; along < (upright ? kH : kW) - 4; ++along) {
                const int x = upright ? at : along, y = upright ? along : at;
                if (near_any(others, along + 0.5) || (x > 50 && x < 420 && y > 300 && y < 415))
                    continue;
                const int in_source = darkest(source, upright, along, at);
                ++points;
                kept += 2 * darkest(*drawn, upright, along, at) >= in_source;
            }
        }
        ASSERT_GT(points, 2000);
        EXPECT_GE(kept, points * 19 / 20) << "of " << points << " points";
    }
}

// A hatch of pale lines, 0.5 px of 204 at 137 degrees, that a black stroke
// crosses, saved as a JPEG and then scaled down: smoothed, their middles
// stood only five or six levels under the ground, and each chain of them was
// taken for grain. Clear of the stroke, the lines are drawn with at least
// half their darkness in the picture in most rows.
TEST(TracePeer, AJpegdPaleHatchScaledDownIsDrawn)
{
    constexpr double kStep = 20.0, kWidth = 0.5, kScale = 0.75;
    constexpr int kSide = 300;
    const double a = 137.0 * std::numbers::pi / 180.0, ux = std::cos(a), uy = std::sin(a);
    std::vector<LineEnds> lines;
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300">)"
                      R"(<rect width="300" height="300" fill="#fff"/>)";
    for (int k = -12; k <= 12; ++k) {
        const double cx = kSide / 2.0 - k * kStep * uy, cy = kSide / 2.0 + k * kStep * ux;
        const LineEnds e{cx - 600.0 * ux, cy - 600.0 * uy, cx + 600.0 * ux, cy + 600.0 * uy};
        svg += grey_line_svg(e, 204, kWidth);
        lines.push_back({e.x0 * kScale, e.y0 * kScale, e.x1 * kScale, e.y1 * kScale});
    }
    svg += grey_line_svg({100.0, 280.0, 100.0, 215.0}, 21, 2.0) + "</svg>";
    const LineEnds stroke{75.0, 210.0, 75.0, 161.25}; // scaled down with the picture
    const peer::Scratch scratch("kl-jpegd-pale-hatch");
    const auto small = jpegd_drawing(scratch, svg, 80, 75);
    ASSERT_TRUE(small);
    const RgbRaster source = peer::on_white(*small);
    const auto drawn = traced_and_drawn(scratch, *small);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->data.size(), source.data.size());
    const auto [rows, kept] = rows_kept_at_half(source, *drawn, lines, [&](double x, int y) {
        return distance_to_line(stroke, x, y + 0.5) < 5.0 && y > 155 && y < 216;
    });
    ASSERT_GT(rows, 200);
    EXPECT_GE(kept, rows / 2) << "of " << rows << " rows";
}

// Hatches of pale lines on cream paper, saved as JPEGs: the paper is
// clustered into near shades, and each line, drawn in a colour of its own
// yet lying among those shades with no pixel far from the paper, was merged
// into the paper as grain. The lines are drawn with at least half their
// darkness under the paper in most rows.
TEST(TracePeer, PaleHatchesOnCreamPaperJpegdAreDrawn)
{
    struct Case {
        const char* name;
        int grey;
        double width, step, degrees;
    };
    const Case cases[] = {
        {"thin, darker", 201, 0.47, 22.5, 83.7},
        {"wider, paler, close", 228, 0.95, 12.4, 90.2},
    };
    constexpr int kW = 300, kH = 240;
    constexpr int kPaper = 255 - 0xf1; // the cream's green, as levels below white
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double a = c.degrees * std::numbers::pi / 180.0, ux = std::cos(a), uy = std::sin(a);
        std::vector<LineEnds> lines;
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="240">)"
                          R"(<rect width="300" height="240" fill="#f8f1e0"/>)";
        for (int k = -20; k <= 20; ++k) {
            const double cx = kW / 2.0 - k * c.step * uy, cy = kH / 2.0 + k * c.step * ux;
            lines.push_back({cx - 600.0 * ux, cy - 600.0 * uy, cx + 600.0 * ux, cy + 600.0 * uy});
            svg += grey_line_svg(lines.back(), c.grey, c.width);
        }
        svg += "</svg>";
        const peer::Scratch scratch("kl-cream-pale-hatch");
        ASSERT_TRUE(drawn_svg(scratch, "hatch", svg));
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("hatch.png"), "-alpha", "off", "-quality", "85",
                                   scratch.path("hatch.jpg")}),
                  0);
        ASSERT_EQ(peer::run_quiet({"convert", scratch.path("hatch.jpg"), scratch.path("jpegd.png")}), 0);
        const auto jpegd = peer::read_png(scratch.path("jpegd.png"));
        ASSERT_TRUE(jpegd);
        const RgbRaster source = peer::on_white(*jpegd);
        const auto drawn = traced_and_drawn(scratch, *jpegd);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->data.size(), source.data.size());
        int rows = 0, kept = 0;
        for (const LineEnds& line : lines)
            for (int y = 4; y < kH - 4; ++y) {
                const double x = line.x0 + (y + 0.5 - line.y0) / (line.y1 - line.y0) * (line.x1 - line.x0);
                if (x < 4.0 || x > kW - 5.0)
                    continue;
                const int in_source = darkest_near_line(source, line, y) - kPaper;
                if (in_source < 6)
                    continue;
                ++rows;
                kept += 2 * (darkest_near_line(*drawn, line, y) - kPaper) >= in_source;
            }
        ASSERT_GT(rows, 500);
        EXPECT_GE(kept, rows / 2) << "of " << rows << " rows";
    }
}

// Upright hatches of pale lines, saved as JPEGs: a line on or near the
// pixels' edges is spread over the two columns beside it, and smoothed those
// lay flat for the whole of the line, where no middle was looked for: the
// lines went to the ground, or were drawn in dashes. They are drawn with at
// least half their darkness under the paper in most rows.
TEST(TracePeer, PaleHatchesJpegdOnFlatPixelsAreDrawn)
{
    struct Case {
        const char* name;
        const char* paper;
        int paper_green, grey;
        double width, step, offset;
    };
    const Case cases[] = {
        {"on cream, a fifth off the pixels' edges", "#faf6e8", 0xf6, 226, 0.68, 12.0, 0.2},
        {"on white, on the pixels' edges", "#fff", 0xff, 216, 0.5, 12.0, 0.0},
    };
    constexpr int kW = 240, kH = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int paper = 255 - c.paper_green; // as levels below white
        std::vector<LineEnds> lines;
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="200">)"
                          R"(<rect width="240" height="200" fill=")" +
                          std::string(c.paper) + R"("/>)";
        for (double x = 6.0 + c.offset; x < kW - 6.0; x += c.step) {
            lines.push_back({x, -5.0, x, kH + 5.0});
            svg += grey_line_svg(lines.back(), c.grey, c.width);
        }
        svg += "</svg>";
        const peer::Scratch scratch("kl-pale-hatch-on-flat");
        const auto jpeg = jpegd_drawing(scratch, svg, 85);
        ASSERT_TRUE(jpeg);
        const RgbRaster source = peer::on_white(*jpeg);
        const auto drawn = traced_and_drawn(scratch, *jpeg);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->data.size(), source.data.size());
        int rows = 0, kept = 0;
        for (const LineEnds& line : lines)
            for (int y = 4; y < kH - 4; ++y) {
                const int in_source = darkest_near_line(source, line, y) - paper;
                if (in_source < 6)
                    continue;
                ++rows;
                kept += 2 * (darkest_near_line(*drawn, line, y) - paper) >= in_source;
            }
        ASSERT_GT(rows, 2000);
        EXPECT_GE(kept, rows * 3 / 4) << "of " << rows << " rows";
    }
}

// A grey frame, 0.99 px wide, hatched in black, and a black frame hatched
// in a darker grey elsewhere: the grey frame's pixels share a palette colour
// with the darker hatch's, and it was drawn in that hatch's grey, narrowed to
// half its darkness. With a slanted black line beside, and without.
TEST(TracePeer, AGreyFrameSharingADarkerHatchsColourKeepsItsGrey)
{
    struct Case {
        const char* name;
        const char* beside;
    };
    const Case cases[] = {
        {"alone", ""},
        {"beside a slanted black line",
         R"(<line x1="237.1592" y1="98.4233" x2="226.8408" y2="211.5767" stroke="#000" stroke-width="0.914"/>)"},
    };
    // The grey frame and its black hatch, 12 px apart.
    constexpr double gx0 = 56.7044, gy0 = 20.7044, gx1 = 130.7044, gy1 = 102.7044;
    constexpr int kGrey = 111;
    std::string art = R"(<rect x="56.7044" y="20.7044" width="74" height="82" fill="none" stroke=")" + grey_hex(kGrey) +
                      R"(" stroke-width="0.989"/>)";
    for (const LineEnds& e : hatch_lines(gx0, gy0, gx1, gy1, 12.0))
        art += grey_line_svg(e, 0, 0.972);
    // The black frame and its grey hatch, 8 px apart.
    constexpr double bx0 = 12.6329, by0 = 108.6329, bx1 = 91.6329, by1 = 164.6329;
    art += R"(<rect x="12.6329" y="108.6329" width="79" height="56" fill="none" stroke="#000" stroke-width="0.766"/>)";
    for (const LineEnds& e : hatch_lines(bx0, by0, bx1, by1, 8.0))
        art += grey_line_svg(e, 70, 1.499);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="360" height="270">)"
                                R"(<rect width="360" height="270" fill="#fff"/>)" +
                                art + c.beside + "</svg>";
        const peer::Scratch scratch("kl-grey-frame-dark-hatch");
        const auto both = svg_and_its_trace(scratch, "frames", svg);
        ASSERT_TRUE(both);
        const RgbRaster& source = both->source;
        const RgbRaster* const drawn = &both->drawn;
        // The grey frame's top and bottom sides: their darkness, and their
        // grey along the row they cover most, clear of the corners.
        for (const std::size_t row : {std::size_t(gy0), std::size_t(gy1)}) {
            SCOPED_TRACE(row);
            double in_source = 0.0, in_drawing = 0.0;
            std::vector<int> greys, source_greys;
            for (std::size_t x = 62; x < 126; ++x) {
                for (std::size_t y = row - 2; y <= row + 2; ++y) {
                    const std::size_t p = 3 * (y * source.width + x) + 1;
                    in_source += 255.0 - double(source.data[p]);
                    in_drawing += 255.0 - double(drawn->data[p]);
                }
                greys.push_back(drawn->data[3 * (row * drawn->width + x) + 1]);
                source_greys.push_back(source.data[3 * (row * source.width + x) + 1]);
            }
            ASSERT_GT(in_source, 0.0);
            EXPECT_NEAR(in_drawing / in_source, 1.0, 0.15);
            std::ranges::nth_element(greys, greys.begin() + std::ptrdiff_t(greys.size() / 2));
            std::ranges::nth_element(source_greys, source_greys.begin() + std::ptrdiff_t(source_greys.size() / 2));
            EXPECT_NEAR(greys[greys.size() / 2], source_greys[source_greys.size() / 2], 20);
        }
    }
}

// Mid-grey lines under a pixel wide among others of nearby greys, on cream,
// with a black line across: a steep one's pixels took two of the palette's
// greys in turn, a pixel or two of each, and the majority filter took them
// for specks, as no one grey ran on along the line: it was drawn dashed.
// Along each line, away from its ends and the other lines, its pixels are
// drawn darker than the ground.
TEST(TracePeer, MidGreyLinesAmongOtherGreysAreDrawnAlongTheirLength)
{
    struct Line {
        LineEnds ends;
        int grey;
        double width;
    };
    const std::vector<Line> lines{{{162.0, -18.2, 162.0, 188.5}, 0, 1.8},
                                  {{117.45, 32.07, 120.16, 203.81}, 175, 0.88},
                                  {{146.31, -16.5, 211.86, 156.28}, 174, 0.83},
                                  {{126.82, 55.12, 179.91, 210.03}, 181, 0.95},
                                  {{148.61, 62.17, 314.53, 67.92}, 183, 0.89},
                                  {{93.84, 100.52, 147.2, 197.42}, 153, 0.78},
                                  {{147.59, 97.57, 176.8, 240.83}, 163, 0.63},
                                  {{31.52, 143.61, 198.55, 160.76}, 149, 0.95}};
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240">)"
                      R"(<rect width="320" height="240" fill="#f6f0e0"/>)";
    for (const Line& l : lines)
        svg += grey_line_svg(l.ends, l.grey, l.width);
    svg += "</svg>";
    const peer::Scratch scratch("kl-mid-grey-lines");
    const auto both = svg_and_its_trace(scratch, "lines", svg);
    ASSERT_TRUE(both);
    const RgbRaster& source = both->source;
    const RgbRaster& drawn = both->drawn;
    const auto off_line = [](const LineEnds& e, double x, double y) {
        return std::abs((x - e.x0) * (e.y1 - e.y0) - (y - e.y0) * (e.x1 - e.x0)) / std::hypot(e.x1 - e.x0, e.y1 - e.y0);
    };
    constexpr double kGround = 0xf0; // the cream's green
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const LineEnds& e = lines[i].ends;
        const double length = std::hypot(e.x1 - e.x0, e.y1 - e.y0);
        std::size_t seen = 0, shown = 0;
        for (double t = 4.0 / length; t < 1.0 - 4.0 / length; t += 1.0 / length) {
            const double x = e.x0 + t * (e.x1 - e.x0), y = e.y0 + t * (e.y1 - e.y0);
            if (x < 2.0 || y < 2.0 || x > double(source.width) - 2.0 || y > double(source.height) - 2.0)
                continue;
            bool near_other = false;
            for (std::size_t j = 0; j < lines.size(); ++j)
                near_other = near_other || (j != i && off_line(lines[j].ends, x, y) < 3.0);
            if (near_other)
                continue;
            // The darkest pixel of the 2 × 2 about the point, in the source and drawn.
            double in_source = 255.0, in_drawing = 255.0;
            for (const double dy : {-0.5, 0.5})
                for (const double dx : {-0.5, 0.5}) {
                    const std::size_t p = 3 * (std::size_t(y + dy) * source.width + std::size_t(x + dx)) + 1;
                    in_source = std::min(in_source, double(source.data[p]));
                    in_drawing = std::min(in_drawing, double(drawn.data[p]));
                }
            ++seen;
            if (kGround - in_drawing >= 0.4 * (kGround - in_source))
                ++shown;
        }
        ASSERT_GT(seen, 40u) << "line " << i;
        EXPECT_GE(double(shown), 0.97 * double(seen)) << "line " << i << ", grey " << lines[i].grey << ": " << shown << " of " << seen;
    }
}

// Traces `image`, on a transparent ground, as the window does (the matte
// left out, seamless shapes) and draws the result on white; nothing where
// no matte was found or the trace or the drawing failed.
std::optional<RgbRaster> traced_clear_and_drawn(const peer::Scratch& scratch, const RgbaRaster& image)
{
    const auto out = traced_clear(image, true);
    if (!out)
        return std::nullopt;
    return render(scratch, out->svg);
}

// Traces and draws `image` as traced_clear_and_drawn does and expects no
// channel of any pixel further than `most` levels from the source on white.
void expect_drawn_as_on_white(const peer::Scratch& scratch, const RgbaRaster& image, int most)
{
    const auto drawn = traced_clear_and_drawn(scratch, image);
    ASSERT_TRUE(drawn);
    const std::uint32_t w = image.width;
    ASSERT_EQ(drawn->width, w);
    const RgbRaster source = peer::on_white(image);
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < source.data.size(); ++i)
        if (const int d = std::abs(int(drawn->data[i]) - int(source.data[i])); d > worst)
            worst = d, at = i / 3;
    EXPECT_LE(worst, most) << "pixel " << at % w << "," << at / w;
}

// Pixel art over transparency, traced as the window does (seamless shapes,
// the matte left out) and drawn on white: where inks meet the ground at a
// corner each pixel keeps its own colour. The seam stroke of the shape drawn
// later took the other ink's strip beside the ground there, and showed
// through the half of a pixel a fill covers: pixels came out a quarter in
// another ink's colour. A run under the outline from the bands it holds,
// stopped a pixel short of the ground, came out past the outline's fill in
// its inner corners, where its side beside the next band is moved in near
// the ground.
TEST(TracePeer, PixelArtOnATransparentGroundKeepsEveryPixelsColour)
{
    const std::vector<const char*> sprite = {"..KKK...", ".KRRGK..", "KRRGGGK.", "KBB..GK.",
                                             "KBBYYK..", ".KKYK...", "..KK...."};
    const std::vector<const char*> banded = {"..KKKKKK..", ".KMMKKNNK.", "KMMMKKNNNK", "KPPPPPPPPK",
                                             "KQQQQQQQQK", ".KQQQQQQK.", "..KKKKKK.."};
    struct Case {
        const char* name;
        const std::vector<const char*>* rows;
        std::uint32_t block;
        std::uint8_t rim_alpha;
        std::uint32_t margin; // see-through pixels about the sprite
    } cases[] = {{"blocks of 6", &sprite, 6, 255, 0},
                 {"blocks of 9", &sprite, 9, 255, 0},
                 {"blocks of 8, the rim half transparent", &sprite, 8, 176, 0},
                 {"bands of near inks in an outline, blocks of 2", &banded, 2, 255, 2}};
    const peer::Scratch scratch("kl-pixel-clear");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t margin = c.margin, columns = std::uint32_t(std::strlen(c.rows->front())),
                            w = columns * c.block + 2 * margin,
                            h = std::uint32_t(c.rows->size()) * c.block + 2 * margin;
        RgbaRaster image{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
        for (std::uint32_t y = margin; y < h - margin; ++y)
            for (std::uint32_t x = margin; x < w - margin; ++x) {
                std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * w + x);
                const auto set = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
                    q[0] = r, q[1] = g, q[2] = b, q[3] = a;
                };
                switch ((*c.rows)[(y - margin) / c.block][(x - margin) / c.block]) {
                case 'K': set(20, 20, 28, c.rim_alpha); break;
                case 'R': set(210, 40, 40, 255); break;
                case 'G': set(60, 200, 90, 255); break;
                case 'B': set(40, 70, 220, 255); break;
                case 'Y': set(240, 210, 60, 255); break;
                case 'M': set(250, 220, 60, 255); break;
                case 'N': set(244, 214, 56, 255); break;
                case 'P': set(230, 196, 48, 255); break;
                case 'Q': set(214, 180, 40, 255); break;
                default: break;
                }
            }
        expect_drawn_as_on_white(scratch, image, 12);
    }
}

// Shapes with square corners on a transparent ground, traced as the window
// does and drawn on white: each corner pixel is drawn whole. The edges beside
// the ground lie half the seam stroke inside the shape and the stroke brings
// them back out; its round joins cut every outer corner, a pixel there about
// a twentieth see-through on every step of pixel art's staircases.
TEST(TracePeer, OuterCornersOnATransparentGroundStaySquare)
{
    struct Case {
        const char* name;
        std::vector<const char*> rows;
        std::uint32_t block;
    } cases[] = {
        {"a staircase of blocks of 8", {"K.....", "KK....", "KKK...", "KKKK..", "KKKKK.", "KKKKKK"}, 8},
        {"a ring of blocks of 12", {"KKKK", "K..K", "K..K", "KKKK"}, 12},
        {"two colours side by side, blocks of 10", {"KKRR.", "KKRRR", ".KRR."}, 10},
        {"a bar 37 pixels wide", {"K"}, 37},
    };
    const peer::Scratch scratch("kl-square-corners");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto columns = std::uint32_t(std::strlen(c.rows[0]));
        const std::uint32_t margin = 5, w = columns * c.block + 2 * margin,
                            h = std::uint32_t(c.rows.size()) * c.block + 2 * margin;
        RgbaRaster image{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
        for (std::uint32_t y = margin; y < h - margin; ++y)
            for (std::uint32_t x = margin; x < w - margin; ++x) {
                const char cell = c.rows[(y - margin) / c.block][(x - margin) / c.block];
                std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * w + x);
                if (cell == 'K')
                    q[0] = 20, q[1] = 20, q[2] = 28, q[3] = 255;
                else if (cell == 'R')
                    q[0] = 210, q[1] = 40, q[2] = 40, q[3] = 255;
            }
        expect_drawn_as_on_white(scratch, image, 2);
    }
}

// A flag on a transparent ground, traced as the window does and drawn on
// white: where two stripes meet inside a pixel row, that row shows the two
// colours by their shares, as the source does. The stripe drawn later painted
// its edge over the earlier one's there and let the white through as a seam,
// since the earlier one ran under it only when nothing was left out.
TEST(TracePeer, StripesOnATransparentGroundMeetWithoutASeam)
{
    constexpr std::uint32_t w = 120, h = 80;
    const std::array<std::array<int, 3>, 3> colours = {{{210, 40, 40}, {40, 70, 220}, {240, 210, 60}}};
    const double sides[] = {10.0, 30.4, 50.7, 70.0};
    RgbaRaster image{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
    for (std::uint32_t y = 0; y < h; ++y) {
        double share[3] = {0, 0, 0}, cover = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            share[k] = std::max(0.0, std::min(y + 1.0, sides[k + 1]) - std::max(double(y), sides[k]));
            cover += share[k];
        }
        if (cover <= 0)
            continue;
        for (std::uint32_t x = 10; x < 110; ++x) {
            std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * w + x);
            for (std::size_t ch = 0; ch < 3; ++ch) {
                double sum = 0;
                for (std::size_t k = 0; k < 3; ++k)
                    sum += share[k] * colours[k][ch];
                q[ch] = std::uint8_t(std::lround(sum / cover));
            }
            q[3] = std::uint8_t(std::lround(255 * cover));
        }
    }
    const peer::Scratch scratch("kl-stripes-clear");
    const auto drawn = traced_clear_and_drawn(scratch, image);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, w);
    const RgbRaster source = peer::on_white(image);
    for (const std::uint32_t row : {30u, 50u}) {
        SCOPED_TRACE(row);
        int worst = 0;
        std::uint32_t at = 0;
        // The row inside the flag, away from its two ends beside the ground.
        for (std::uint32_t x = 13; x < 107; ++x)
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const std::size_t i = 3 * (std::size_t(row) * w + x) + ch;
                if (const int d = std::abs(int(drawn->data[i]) - int(source.data[i])); d > worst)
                    worst = d, at = x;
            }
        EXPECT_LE(worst, 6) << "pixel " << at << "," << row;
    }
}


// Ellipses of an ink on a transparent ground, anti-aliased: each is drawn
// with as much ink as it shows on white, and no rim pixel far darker (an
// over-drawn one was 78 of 255 darker in red at the wide one's flank). The
// flank of an ellipse between its ends, drawn inside by half the seam
// stroke only at its ends, spread a part of a pixel over the ground there.
TEST(TracePeer, EllipsesOnATransparentGroundKeepTheirInkAllRound)
{
    const struct {
        const char* name;
        double rx, ry;
    } cases[] = {
        {"a wide ellipse", 48.0, 20.0},
        {"a tall ellipse", 18.0, 34.0},
    };
    const std::array<int, 3> ink = {30, 60, 150};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t w = std::uint32_t(2 * c.rx) + 20, h = std::uint32_t(2 * c.ry) + 20;
        RgbaRaster image{w, h, FreshBytes(4 * std::size_t(w) * h, 0)};
        constexpr int kSub = 8;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                int inside = 0;
                for (int sy = 0; sy < kSub; ++sy)
                    for (int sx = 0; sx < kSub; ++sx) {
                        const double dx = (x + (sx + 0.5) / kSub - w / 2.0) / c.rx;
                        const double dy = (y + (sy + 0.5) / kSub - h / 2.0) / c.ry;
                        inside += dx * dx + dy * dy <= 1.0;
                    }
                std::uint8_t* q = image.data.data() + 4 * (std::size_t(y) * w + x);
                for (std::size_t ch = 0; ch < 3; ++ch)
                    q[ch] = std::uint8_t(ink[ch]);
                q[3] = std::uint8_t(std::lround(255.0 * inside / (kSub * kSub)));
            }
        const peer::Scratch scratch("kl-ellipse-clear");
        const auto drawn = traced_clear_and_drawn(scratch, image);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->width, w);
        const RgbRaster source = peer::on_white(image);
        // The ink's area as each shows it, from its red's share of the way
        // from white, and the rim pixel drawn darkest past its source.
        double drawn_area = 0, source_area = 0;
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
            drawn_area += (255.0 - drawn->data[3 * p]) / (255.0 - ink[0]);
            source_area += (255.0 - source.data[3 * p]) / (255.0 - ink[0]);
            if (const int d = int(source.data[3 * p]) - int(drawn->data[3 * p]); d > worst)
                worst = d, at = p;
        }
        const double perimeter = 2.0 * 3.14159265 * std::sqrt((c.rx * c.rx + c.ry * c.ry) / 2.0);
        EXPECT_NEAR(drawn_area, source_area, 0.06 * perimeter) << "perimeter " << perimeter;
        EXPECT_LE(worst, 60) << "pixel " << at % w << "," << at / w;
    }
}

// JPEG'd pixel art on a white ground: the smear along each block edge is
// traced as a thin shade beside the blocks, its sides through the middle
// of pixels. Where two drawn shapes share such a side over the ground's
// shape, drawn before them without holes, the ground showed through both
// anti-aliased edges as a pale seam. No pixel inside the picture is drawn
// much paler than its source.
TEST(TracePeer, AJpegdSpritesBlocksMeetWithoutAPaleSeam)
{
    constexpr int kBlocks = 16;
    using Colour = std::array<int, 3>;
    const Colour ground{255, 255, 255};
    struct Case {
        const char* what;
        Colour a, b;
    };
    for (const Case c : {Case{"a purple beside an olive", {105, 78, 114}, {64, 67, 48}},
                         Case{"an orange beside a brown", {214, 128, 58}, {120, 70, 40}}}) {
        SCOPED_TRACE(c.what);
        const auto block = [&](int bx, int by) -> Colour {
            if (bx < 3 || bx > 12 || by < 3 || by > 12)
                return ground;
            return (bx / 2 + by / 3) % 2 ? c.a : c.b;
        };
        const double side = 12.5;
        const int size = int(std::lround(kBlocks * side));
        const peer::Scratch scratch("kl-jpeg-seams");
        const auto jpeg = jpegd_pixel_art(scratch, kBlocks, size, 81, block);
        ASSERT_TRUE(jpeg);
        const auto drawn = traced_and_drawn(scratch, *jpeg);
        ASSERT_TRUE(drawn);
        const RgbRaster source = peer::on_white(*jpeg);
        // Two pixels clear of the ground's blocks.
        const int from = int(std::ceil(3 * side)) + 2, to = int(13 * side) - 2;
        std::size_t pale = 0;
        int worst = 0;
        std::string where;
        for (int y = from; y < to; ++y)
            for (int x = from; x < to; ++x) {
                const std::size_t i = 3 * (std::size_t(y) * std::size_t(size) + std::size_t(x));
                int lighter = 0;
                for (std::size_t k = 0; k < 3; ++k)
                    lighter += int(drawn->data[i + k]) - int(source.data[i + k]);
                pale += lighter > 60;
                if (lighter > worst)
                    worst = lighter, where = std::to_string(x) + "," + std::to_string(y);
            }
        EXPECT_LE(pale, 20u) << "pixels drawn paler than their source; the palest by " << worst << " at " << where;
    }
}

// A 2.2 px green outline round a star filled at 44 %, on a transparent
// ground, traced as the program opens it. The outline's region holds its
// rim, half covered and flattened on white, and the pixels its steps were
// joined through, which hold the matte: their mean and its core's lay far
// off the ink, and the whole outline was drawn in a pale colour of its own,
// its fully covered pixels 17.8 levels RMS off their ink (38.6 dB on white
// where the picture flattened on white traces to 45.5). They are drawn in
// the ink, within 6 levels.
TEST(TracePeer, AnOutlineOverTransparencyKeepsItsInkOverItsHalfCoveredRim)
{
    const peer::Scratch scratch("kl-outline-ink-rim");
    const auto traced = clear_svg_traced_and_drawn(
        scratch,
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180">)svg"
        R"svg(<polygon points="120.50,120.21 119.58,91.92 91.88,97.74 111.23,77.08 87.53,61.61 115.82,60.69 110.00,32.99 130.66,52.34 146.13,28.64 147.05,56.93 174.75,51.11 155.40,71.77 179.10,87.24 150.81,88.16 156.63,115.86 135.98,96.51" stroke-linejoin="round" fill="#a2d729" fill-opacity="0.44" stroke="#2a9d3a" stroke-width="2.24"/>)svg"
        "</svg>");
    ASSERT_TRUE(traced);
    const RgbaRaster& source = traced->source;
    // The outline's pixels fully covered in its ink.
    const auto rms = drawn_rms_over(*traced, [&](std::size_t p) {
        const std::uint8_t* q = source.data.data() + 4 * p;
        return q[3] == 255 && q[0] == 0x2a && q[1] == 0x9d && q[2] == 0x3a;
    });
    ASSERT_TRUE(rms);
    EXPECT_LT(*rms, 6.0);
}

} // namespace
} // namespace tracer
