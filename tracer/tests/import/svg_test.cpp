// SVG and SVGZ drawings: rendered at 96 per inch into a PDF page and read
// back as artwork; unpacking is capped, and referenced files load only from
// the drawing's own folder.
#include <gtest/gtest.h>

#include <cairo.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
namespace fs = std::filesystem;

namespace {

const std::string kSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
    "<rect x='20' y='10' width='50' height='40' fill='#ff0000'/></svg>";

std::string gzip(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void expect_square(const Result<ImportedArtwork>& art)
{
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->kind, ArtworkKind::Svg);
    EXPECT_NEAR(art->page_size.width, 200, 0.01);
    EXPECT_NEAR(art->page_size.height, 100, 0.01);
    ASSERT_EQ(art->objects.size(), 1u);
    ASSERT_TRUE(art->objects[0].bounds);
    EXPECT_NEAR(art->objects[0].bounds->min.x, 20, 0.05);
    EXPECT_NEAR(art->objects[0].bounds->min.y, 10, 0.05);
    EXPECT_NEAR(art->objects[0].bounds->max.x, 70, 0.05);
    EXPECT_NEAR(art->objects[0].bounds->max.y, 50, 0.05);
    ASSERT_TRUE(art->objects[0].fill);
    EXPECT_EQ(display_rgb(*art->objects[0].fill), (RgbColour{255, 0, 0}));
}

struct TempDir {
    fs::path dir;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kl-svg-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(dir); }
};

// Drawings are rendered in a forked child, or in a program started fresh for
// each (as the window's program has them): both give the same answers.
enum class Route { Forked, Started };

void PrintTo(Route route, std::ostream* out) { *out << (route == Route::Forked ? "forked" : "started"); }

class SvgRenderRoute : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override { render_svg_pages_in(GetParam() == Route::Started ? KL_SVG_PAGE_SERVER : ""); }
    void TearDown() override { render_svg_pages_in(""); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(SvgImport, SvgRenderRoute, ::testing::Values(Route::Forked, Route::Started),
                         [](const auto& info) { return info.param == Route::Forked ? "Forked" : "Started"; });

TEST_P(SvgRenderRoute, SvgAndSvgzGiveTheSameDrawing)
{
    EXPECT_EQ(sniff_vector_format(kSquare), VectorFormat::Svg);
    EXPECT_EQ(sniff_vector_format("<?xml version='1.0'?>\n" + kSquare), VectorFormat::Svg);
    EXPECT_EQ(sniff_vector_format(gzip(kSquare)), VectorFormat::Svg);
    EXPECT_EQ(sniff_vector_format("<html><body></body></html>"), VectorFormat::Unknown);
    expect_square(import_svg_bytes(kSquare, "/art/square.svg"));
    expect_square(import_svg_bytes(gzip(kSquare), "/art/square.svgz"));
    // Larger than what a pipe or socket holds at once.
    expect_square(import_svg_bytes("<!-- " + std::string(3 << 20, 'x') + " -->\n" + kSquare, "/art/long.svg"));

    // Through the file reader: by content, and by the name when a long
    // comment hides the <svg> element from the sniffer.
    TempDir tmp;
    std::string commented = "<!-- " + std::string(2000, 'x') + " -->\n" + kSquare;
    for (const auto& [name, bytes] : {std::pair{std::string("plain.svg"), kSquare},
                                      std::pair{std::string("packed.SVGZ"), gzip(kSquare)},
                                      std::pair{std::string("commented.svg"), commented}}) {
        std::ofstream((tmp.dir / name).string(), std::ios::binary) << bytes;
        PosixFileSource files;
        SCOPED_TRACE(name);
        expect_square(import_vector_file((tmp.dir / name).string(), std::nullopt, true, files));
    }
    std::ofstream((tmp.dir / "commented.txt").string()) << commented;
    PosixFileSource files;
    EXPECT_EQ(import_vector_file((tmp.dir / "commented.txt").string(), std::nullopt, true, files).error().message,
              "not a PDF or EPS file");
}

TEST_P(SvgRenderRoute, BadInputIsRefusedPlainly)
{
    SvgLimits small;
    small.max_inflated_bytes = 1 << 20;
    std::string bomb = gzip("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>" +
                            std::string(4 << 20, ' ') + "</svg>");
    auto capped = import_svg_bytes(bomb, "/art/bomb.svgz", {}, small);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().message, "this SVGZ file unpacks to more than 1 MB and can't be imported");

    std::string cut = gzip(kSquare);
    cut.resize(cut.size() / 2);
    auto short_file = import_svg_bytes(cut, "/art/cut.svgz");
    ASSERT_FALSE(short_file);
    EXPECT_NE(short_file.error().message.find("SVGZ"), std::string::npos) << short_file.error().message;

    auto broken = import_svg_bytes("<svg xmlns='http://www.w3.org/2000/svg'><rect", "/art/broken.svg");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("this SVG file can't be read (")) << broken.error().message;

    auto sizeless = import_svg_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>", "/art/sizeless.svg");
    ASSERT_FALSE(sizeless);
    EXPECT_EQ(sizeless.error().message, "this SVG file gives no drawing size, so it can't be imported");

    // A text size the renderer library cannot lay out makes it abort its process:
    // the import answers with a sentence, and this process goes on.
    auto huge_text = import_svg_bytes("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                                      "<text font-size='100000000' y='50'>w</text></svg>",
                                      "/art/huge-text.svg");
    ASSERT_FALSE(huge_text);
    EXPECT_EQ(huge_text.error().message, "this SVG file makes the drawing library stop, so it can't be imported");
    EXPECT_TRUE(import_svg_bytes(kSquare, "/art/square.svg")); // and the next drawing imports as before
}

TEST_P(SvgRenderRoute, ReferencedFilesLoadOnlyFromTheDrawingsFolder)
{
    TempDir tmp;
    fs::create_directories(tmp.dir / "art" / "parts");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0.5, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    for (const fs::path& p : {tmp.dir / "art" / "parts" / "inside.png", tmp.dir / "outside.png"})
        ASSERT_EQ(cairo_surface_write_to_png(surface, p.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);

    ImportLimits limits;
    std::string drawing = (tmp.dir / "art" / "drawing.svg").string();
    auto with_image = [&](const std::string& href) {
        std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='100' height='100'><image x='0' y='0' width='50' height='50' xlink:href='" +
                          href + "'/></svg>";
        auto art = import_svg_bytes(svg, drawing, limits);
        EXPECT_TRUE(art) << art.error().message;
        // An image that is not drawn is said, with its link.
        const long images = art ? std::count_if(art->objects.begin(), art->objects.end(),
                                                [](const ArtworkObject& o) { return o.kind == ObjectKind::Image; })
                                : -1;
        const std::string said = "1 linked image of this SVG could not be loaded and was left out (" + href + ").";
        EXPECT_EQ(art && std::find(art->warnings.begin(), art->warnings.end(), said) != art->warnings.end(),
                  images == 0)
            << href;
        return images;
    };
    EXPECT_EQ(with_image("parts/inside.png"), 1);
    EXPECT_EQ(with_image("../outside.png"), 0);
    EXPECT_EQ(with_image("file://" + (tmp.dir / "outside.png").string()), 0);
    EXPECT_EQ(with_image("parts/missing.png"), 0);
    EXPECT_EQ(with_image("https://example.com/logo.png"), 0);
}

TEST(SvgImport, FontsTheDrawingAsksForAndDoesNotGetAreNoted)
{
    const auto replacements = [](const std::string& family) {
        const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='60'><text x='5' y='40' "
                                "font-size='30' font-family=\"" + family + "\">Abc</text></svg>";
        auto art = import_svg_bytes(svg, "/art/text.svg");
        EXPECT_TRUE(art) << art.error().message;
        return art ? art->font_replacements : std::vector<FontReplacement>{};
    };
    const auto missing = replacements("'Kestraline Missing Face', sans-serif");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].requested, "Kestraline Missing Face");
    EXPECT_FALSE(missing[0].used.empty());
    // An installed family and a generic one are not replacements.
    EXPECT_TRUE(replacements("DejaVu Sans").empty());
    EXPECT_TRUE(replacements("serif").empty());
}

namespace {

// The colour the imported gradient gives the page point (x, y): the point taken
// back into the gradient's space, projected onto its axis, the stops
// interpolated (padded at both ends).
std::array<int, 3> gradient_colour_at(const ShapeGradient& g, double x, double y)
{
    const Affine& m = g.transform;
    const double det = m[0] * m[3] - m[1] * m[2];
    const double dx = x - m[4], dy = y - m[5];
    const double u = (m[3] * dx - m[2] * dy) / det, v = (-m[1] * dx + m[0] * dy) / det;
    const double ax = g.geometry[2] - g.geometry[0], ay = g.geometry[3] - g.geometry[1];
    const double t = ((u - g.geometry[0]) * ax + (v - g.geometry[1]) * ay) / (ax * ax + ay * ay);
    const auto& stops = g.stops;
    if (t <= stops.front().offset)
        return {stops.front().colour[0], stops.front().colour[1], stops.front().colour[2]};
    for (std::size_t i = 1; i < stops.size(); ++i)
        if (t <= stops[i].offset) {
            const double span = stops[i].offset - stops[i - 1].offset;
            const double f = span > 0 ? (t - stops[i - 1].offset) / span : 1.0;
            std::array<int, 3> out{};
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<int>(std::lround(stops[i - 1].colour[c] + f * (stops[i].colour[c] - stops[i - 1].colour[c])));
            return out;
        }
    return {stops.back().colour[0], stops.back().colour[1], stops.back().colour[2]};
}

} // namespace

// Repeated and reflected gradients reach the page as a ramp stitched from many
// short pieces, and a hard stop as a jump: the imported stops follow both.
TEST(SvgImport, GradientRampsKeepTheirRepeatsAndHardStops)
{
    struct Case {
        const char* gradient;
        double x;
        std::array<int, 3> colour;
    };
    // Over a rect from x 0 to 200; a ramp from red to blue over x 80 to 120.
    const char* pad = "x1='0.4' x2='0.6'";
    const char* repeat = "x1='0.4' x2='0.6' spreadMethod='repeat'";
    const char* reflect = "x1='0.4' x2='0.6' spreadMethod='reflect'";
    const Case cases[] = {
        {pad, 20, {255, 0, 0}},    {pad, 90, {191, 0, 64}},    {pad, 180, {0, 0, 255}},
        {repeat, 90, {191, 0, 64}}, {repeat, 130, {191, 0, 64}}, {repeat, 170, {191, 0, 64}},
        {repeat, 30, {64, 0, 191}},  {repeat, 118, {13, 0, 242}},  {repeat, 122, {242, 0, 13}},
        {reflect, 90, {191, 0, 64}}, {reflect, 130, {64, 0, 191}}, {reflect, 170, {191, 0, 64}},
        {reflect, 50, {64, 0, 191}}, {reflect, 120, {0, 0, 255}},   {reflect, 160, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::string svg = std::string("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='20'>"
                                            "<linearGradient id='g' ") +
                                c.gradient +
                                "><stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/>"
                                "</linearGradient><rect width='200' height='20' fill='url(#g)'/></svg>";
        auto art = import_svg_bytes(svg, "/art/ramp.svg");
        ASSERT_TRUE(art) << art.error().message;
        ASSERT_EQ(art->objects.size(), 1u) << c.gradient;
        ASSERT_TRUE(art->objects[0].gradient) << c.gradient;
        const auto got = gradient_colour_at(*art->objects[0].gradient, c.x, 10);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], c.colour[k], 8) << c.gradient << " at x " << c.x;
    }

    // Two stops at one offset: red up to x 60, blue from there.
    auto art = import_svg_bytes("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='20'>"
                                "<linearGradient id='g'><stop offset='0' stop-color='#ff0000'/><stop offset='0.3' stop-color='#ff0000'/>"
                                "<stop offset='0.3' stop-color='#0000ff'/><stop offset='1' stop-color='#00ff00'/>"
                                "</linearGradient><rect width='200' height='20' fill='url(#g)'/></svg>",
                                "/art/hard.svg");
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 1u);
    ASSERT_TRUE(art->objects[0].gradient);
    EXPECT_EQ(gradient_colour_at(*art->objects[0].gradient, 58, 10), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(gradient_colour_at(*art->objects[0].gradient, 62, 10)[0], 0);
}

// The renderer writes a drawing that shows one picture twice with a repeated
// key in the page's resources; the PDF reader repairs that, but the user opened
// an SVG whose drawing is whole: no warning speaks of a damaged PDF.
TEST(SvgImport, RepairsOfTheRenderersOwnPageAreNoWarning)
{
    const std::string picture = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAMAAABFaP0WAAAAA1BMVEX/AAAZ4gk3AAAAC0lEQVQI12NgAAEAAAYAAWb0yWwAAAAASUVORK5CYII=";
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                            "width='200' height='120'><image x='10' y='10' width='80' height='100' xlink:href='" +
                            picture + "'/><image x='110' y='10' width='80' height='100' xlink:href='" + picture +
                            "'/></svg>";
    auto art = import_svg_bytes(svg, "/art/twice.svg");
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_FALSE(art->objects.empty());
    for (const std::string& warning : art->warnings)
        EXPECT_FALSE(warning.starts_with(kRepairedPdfWarning)) << warning;
}

// A drawing with neither a size nor a viewBox gets the page of what it paints,
// strokes and what lies left of or above its origin included, and says so.
TEST_P(SvgRenderRoute, ADrawingWithoutASizeGetsThePageOfWhatItDraws)
{
    auto art = import_svg_bytes("<svg xmlns='http://www.w3.org/2000/svg'>"
                                "<rect x='10' y='10' width='50' height='30' fill='#ff0000' stroke='#0000ff' "
                                "stroke-width='10'/><circle cx='-20' cy='-5' r='10' fill='#00ff00'/></svg>",
                                "/art/no-size.svg");
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_NEAR(art->page_size.width, 95, 0.05);
    EXPECT_NEAR(art->page_size.height, 60, 0.05);
    std::optional<BoundingBox> red, green;
    for (const ArtworkObject& o : art->objects)
        if (o.fill && o.bounds && display_rgb(*o.fill) == (RgbColour{255, 0, 0}))
            red = o.bounds;
        else if (o.fill && o.bounds && display_rgb(*o.fill) == (RgbColour{0, 255, 0}))
            green = o.bounds;
    ASSERT_TRUE(red && green);
    EXPECT_NEAR(red->min.x, 40, 0.05);
    EXPECT_NEAR(red->min.y, 25, 0.05);
    EXPECT_NEAR(red->max.x, 90, 0.05);
    EXPECT_NEAR(red->max.y, 55, 0.05);
    EXPECT_NEAR(green->min.x, 0, 0.05);
    EXPECT_NEAR(green->min.y, 0, 0.05);
    ASSERT_EQ(art->warnings.size(), 1u);
    EXPECT_EQ(art->warnings[0], "This SVG gives no drawing size, so its page was made the size of what it draws.");
}

// A renderer program that is missing, answers nothing or never ends is said
// plainly, and the import waits no longer than its deadline or its stop.
TEST(SvgImport, AStartedRendererThatFailsIsSaidPlainly)
{
    TempDir tmp;
    const fs::path sleeper = tmp.dir / "sleeper";
    std::ofstream(sleeper.string()) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(sleeper, fs::perms::owner_all);
    std::atomic<bool> stop{true};
    ImportLimits short_wait;
    short_wait.deadline = std::chrono::milliseconds(300);
    ImportLimits stopped;
    stopped.cancel = &stop;
    const struct {
        std::string program;
        ImportLimits limits;
        std::string said;
    } cases[] = {
        {(tmp.dir / "missing").string(), {}, "this SVG file can't be drawn (No such file or directory)"},
        {"/bin/true", {}, "this SVG file makes the drawing library stop, so it can't be imported"},
        {sleeper.string(), short_wait, "importing this SVG took too long, so it was stopped"},
        {sleeper.string(), stopped, std::string(kImportStopped)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        render_svg_pages_in(c.program);
        auto art = import_svg_bytes(kSquare, "/art/square.svg", c.limits);
        render_svg_pages_in("");
        ASSERT_FALSE(art);
        EXPECT_EQ(art.error().message, c.said);
    }
}
