/*
 * Hands the writers' PDF and EPS files to independent programs and judges them by exit status,
 * messages and rendered pixels. The sample scenes are variations on one layered job, and each test
 * keeps its files in its own scratch folder. Rendered pages are read back as PNM images and
 * compared either with shapes worked out from the scene's coordinates or with each other. The
 * programs qpdf, gs, convert and pdftoppm must be found on the PATH, or the tests fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "../export/scene_fixtures.h"
#include "peer_kit.h"
#include "tracer/eps_writer.h"
#include "tracer/pdf_writer.h"

namespace {

using namespace tracer;
using namespace fixtures;

// The layered job: orange artwork, white and gloss ink, a cut and a perforated cut.
Scene job()
{
    Scene s = print_and_cut();
    s.cut_layers.push_back(*new_cut_layer(kPerfCutContour, {rect(20, 20, 380, 280)}));
    ScenePath blob;
    blob.start = {100, 150};
    blob.segments = {PathSegment::cubic({100, 100}, {180, 90}, {200, 150}),
                     PathSegment::cubic({220, 210}, {120, 220}, {100, 150})};
    // Keep the blob last among the shapes: the plate test removes it with pop_back to be left with
    // rectangles.
    s.shapes.push_back(filled({blob}, SceneColour::rgb(20, 90, 200)));
    return s;
}

// Each variation starts from a fresh job and adds one feature, so the name in the trace tells
// which feature a reader stumbled over.
std::vector<std::pair<const char*, Scene>> sample_scenes()
{
    std::vector<std::pair<const char*, Scene>> scenes;
    Scene empty;
    empty.page_size = {100, 50};
    scenes.emplace_back("an empty page", empty);
    scenes.emplace_back("the layered job", job());
    Scene pictured = job();
    // The transform scales each pixel to 10 units, so the 4 x 3 raster covers 300 to 340 across
    // and 20 to 50 down. Its first pixel is transparent, which brings in a soft mask.
    pictured.shapes.push_back(image_shape(raster(4, 3, 0), {10, 0, 0, 10, 300, 20}, 4, 3));
    pictured.shapes.push_back(image_shape(raster(2, 2), {1, 0, 0, 1, 10, 10}, 20, 20));
    // The picture spans 10 to 30 with pixels 10 units wide, so a clip ending at 25 cuts through
    // the middle of its second column and row.
    pictured.shapes.edit().back().clip = std::vector<ScenePath>{rect(10, 10, 25, 25)};
    scenes.emplace_back("images with and without transparency", pictured);
    Scene trimmed = job();
    // The page shrinks to 380 by 270 and its origin moves, so both formats must apply the same
    // offset to stay aligned.
    trimmed.trim_box = TrimBox{{10, 20}, {390, 290}};
    trimmed.trim_path = std::vector<ScenePath>{rect(30, 30, 370, 270)};
    trimmed.seam_stroke_width = 1.0;
    trimmed.bleed.push_back(filled({rect(30, 30, 60, 60)}, SceneColour::cmyk(0, 0.5f, 0.5f, 0)));
    scenes.emplace_back("a trimmed page with bleed and seams", trimmed);
    Scene odd = job();
    odd.shapes.push_back(filled({rect(5, 5, 15, 15)}, SceneColour::spot({"Odd (name) #1/\xc3\xa9", {0.1f, 0, 0, 0}, {}})));
    scenes.emplace_back("a spot name that needs escapes", odd);
    return scenes;
}

TEST(PdfPeer, QpdfFindsNoErrors)
{
    peer::Scratch scratch;
    for (const auto& [name, scene] : sample_scenes()) {
        SCOPED_TRACE(name);
        // The accented title takes the UTF-16 form of a text string, so qpdf gets to parse that as
        // well.
        const auto pdf = write_scene_pdf(scene, "Caf\xc3\xa9 (proof)");
        ASSERT_TRUE(pdf.has_value()) << pdf.error().message;
        scratch.write("scene.pdf", *pdf);
        const auto checked = peer::run({"qpdf", "--check", scratch.path("scene.pdf")}, scratch);
        EXPECT_EQ(checked.status, 0) << checked.output;
        // The exit status alone doesn't show that the check ran to its end; this message does.
        EXPECT_NE(checked.output.find("No syntax or stream encoding errors found"), std::string::npos)
            << checked.output;
        EXPECT_EQ(checked.output.find("WARNING"), std::string::npos) << checked.output;
    }
}

// Whether device pixel (x, y) at `scale` device px per scene px lies within
// `margin` device px of the rectangle's edge.
bool near_edge(int x, int y, double scale, double x0, double y0, double x1, double y1, double margin)
{
    // Compares the pixel's centre in scene units and converts the margin likewise. At scale 0.5 a
    // margin of 1.5 is 3 units, so for an edge at 50 the band runs from 47 to 53: pixel 25 (centre
    // 51) is in it, pixel 23 (centre 47) is not.
    const double px = (x + 0.5) / scale, py = (y + 0.5) / scale, m = margin / scale;
    const bool in_outer = px > x0 - m && px < x1 + m && py > y0 - m && py < y1 + m;
    const bool in_inner = px > x0 + m && px < x1 - m && py > y0 + m && py < y1 - m;
    // Inside the enlarged rectangle but not inside the shrunken one leaves a frame around the
    // edge.
    return in_outer && !in_inner;
}

bool inside(int x, int y, double scale, double x0, double y0, double x1, double y1)
{
    const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
    return px > x0 && px < x1 && py > y0 && py < y1;
}

TEST(PdfPeer, SeparationPlatesHoldExactlyTheirLayers)
{
    peer::Scratch scratch;
    Scene scene = job();
    scene.shapes.pop_back(); // rectangles only, so every plate has a simple expected shape
    const auto pdf = write_scene_pdf(scene, "plates");
    ASSERT_TRUE(pdf.has_value());
    scratch.write("job.pdf", *pdf);
    // The tiffsep device writes one grey file per ink next to the composite named here, with the
    // ink's name in parentheses before the extension.
    const auto rendered = peer::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep", "-r48",
                                     "-o", scratch.path("plate.tif"), scratch.path("job.pdf")},
                                    scratch);
    ASSERT_EQ(rendered.status, 0) << rendered.output;

    // 48 dots per inch over 96 scene units per inch: the 400 by 300 page becomes 200 by 150
    // pixels.
    const double scale = 48.0 / 96.0;
    using Rule = std::function<int(int, int)>; // 1 inked, 0 empty, -1 either (near an edge)
    const auto area = [&](double x0, double y0, double x1, double y1) -> Rule {
        return [=](int x, int y) {
            if (near_edge(x, y, scale, x0, y0, x1, y1, 1.5))
                return -1;
            return inside(x, y, scale, x0, y0, x1, y1) ? 1 : 0;
        };
    };
    struct Line {
        double x0, y0, x1, y1;
    };
    // Demands only that the plate is empty away from the line. The line is about a sixth of a
    // pixel wide here, so which pixels it inks is up to the renderer; the walk along its sides
    // further down proves that it is there at all.
    const auto outline = [&](double x0, double y0, double x1, double y1) -> Rule {
        return [=](int x, int y) { return near_edge(x, y, scale, x0, y0, x1, y1, 2.0) ? -1 : 0; };
    };
    // The orange has full red and no blue, so it needs neither cyan nor black ink.
    const Rule none = [](int, int) { return 0; };
    const Rule artwork = area(50, 50, 350, 250);
    const struct {
        const char* plate;
        Rule rule;
        std::optional<Line> line; // a rectangle stroked on the plate
    } plates[] = {
        {"RUR_White", area(60, 60, 200, 240), {}},
        {"RUR_Gloss", area(210, 60, 340, 240), {}},
        {"CutContour", outline(40, 40, 360, 260), Line{40, 40, 360, 260}},
        {"PerfCutContour", outline(20, 20, 380, 280), Line{20, 20, 380, 280}},
        // Orange artwork: overprint keeps it under the inks and cut lines.
        {"Magenta", artwork, {}},
        {"Yellow", artwork, {}},
        {"Cyan", none, {}},
        {"Black", none, {}},
    };
    for (const auto& p : plates) {
        SCOPED_TRACE(p.plate);
        const std::string tif = scratch.path(std::string("plate(") + p.plate + ").tif");
        // A spot colour that was lost or renamed in the file has no plate under this name.
        ASSERT_TRUE(std::filesystem::exists(tif));
        const auto converted = peer::run({"convert", tif, scratch.path("plate.pgm")}, scratch);
        ASSERT_EQ(converted.status, 0) << converted.output;
        const peer::Image image = peer::read_pnm(scratch.path("plate.pgm"));
        // Also catches a failed read, whose width is 0, before any pixel is accessed.
        ASSERT_EQ(image.width, 200);
        ASSERT_EQ(image.height, 150);
        const auto inked = [&](int x, int y) { return image.at(x, y)[0] < 128; }; // 0 is full ink
        int wrong = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const int want = p.rule(x, y);
                // Pixels near an edge have a rule of -1 and are skipped, so rounding in the
                // renderer can't fail the test.
                if (want >= 0 && inked(x, y) != (want == 1))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        if (p.line) {
            // Every point of the stroked rectangle is inked in a pixel next to it.
            const Line l = *p.line;
            int gaps = 0;
            // A side can fall exactly on the border between two pixels: 40 * 0.5 = 20 touches
            // pixels 19 and 20. Ink in any of the four pixels around the point counts.
            const auto covered = [&](double sx, double sy) {
                const int cx = int(sx * scale), cy = int(sy * scale);
                for (int dy = -1; dy <= 0; ++dy)
                    for (int dx = -1; dx <= 0; ++dx)
                        if (cx + dx >= 0 && cy + dy >= 0 && inked(cx + dx, cy + dy))
                            return true;
                return false;
            };
            // Walks in steps of one device pixel, and stays 4 units clear of the corners so that
            // ink from the adjoining side can't hide a gap.
            for (double t = l.x0 + 4; t < l.x1 - 4; t += 2)
                gaps += !covered(t, l.y0) + !covered(t, l.y1);
            for (double t = l.y0 + 4; t < l.y1 - 4; t += 2)
                gaps += !covered(l.x0, t) + !covered(l.x1, t);
            EXPECT_EQ(gaps, 0) << "the cut line is drawn on its plate";
        }
    }
}

// Every pixel of `a` has a pixel of `b` within one pixel whose channels are
// all within `tolerance`.
int unmatched_pixels(const peer::Image& a, const peer::Image& b, int tolerance)
{
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            bool found = false;
            // The search stops at the first match; a shift of up to one pixel between two
            // renderers is not a difference.
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int bx = x + dx, by = y + dy;
                    if (bx < 0 || by < 0 || bx >= b.width || by >= b.height)
                        continue;
                    // Reads three channels, so both images must be colour ones.
                    const std::uint8_t* p = a.at(x, y);
                    const std::uint8_t* q = b.at(bx, by);
                    found = std::abs(p[0] - q[0]) <= tolerance && std::abs(p[1] - q[1]) <= tolerance &&
                            std::abs(p[2] - q[2]) <= tolerance;
                }
            count += !found;
        }
    return count;
}

TEST(EpsPeer, GhostscriptRendersTheEpsLikeThePdf)
{
    peer::Scratch scratch;
    for (const auto& [name, scene] : sample_scenes()) {
        SCOPED_TRACE(name);
        const auto pdf = write_scene_pdf(scene, "x");
        const auto eps = write_scene_eps_at(scene, "x", 0);
        ASSERT_TRUE(pdf.has_value());
        ASSERT_TRUE(eps.has_value());
        // The EPS has to be printable ASCII with bare newlines, even for the scene whose spot name
        // contains other bytes.
        for (char c : *eps)
            ASSERT_TRUE(c == '\n' || (c >= 32 && c <= 126));
        std::istringstream lines(*eps);
        for (std::string line; std::getline(lines, line);)
            ASSERT_LE(line.size(), 255u);

        scratch.write("scene.pdf", *pdf);
        scratch.write("scene.eps", *eps);
        // Anti-aliasing is off, or blended edge pixels would match nothing in the other render.
        // The last argument is a name stem to which pdftoppm adds ".ppm".
        const auto from_pdf = peer::run({"pdftoppm", "-r", "150", "-aa", "no", "-aaVector", "no",
                                         "-singlefile", scratch.path("scene.pdf"), scratch.path("pdf")},
                                        scratch);
        ASSERT_EQ(from_pdf.status, 0) << from_pdf.output;
        // EPSCrop makes the page the size of the EPS bounding box; without it the image would have
        // the default paper size and could not be compared.
        const auto from_eps = peer::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                         "-sDEVICE=ppmraw", "-r150", "-o", scratch.path("eps.ppm"),
                                         scratch.path("scene.eps")},
                                        scratch);
        ASSERT_EQ(from_eps.status, 0) << from_eps.output;

        const peer::Image a = peer::read_pnm(scratch.path("pdf.ppm"));
        const peer::Image b = peer::read_pnm(scratch.path("eps.ppm"));
        ASSERT_GT(a.width, 0);
        // Page sizes need not be whole pixels, and each reader rounds in its own way: 380 units
        // are 285 points, or 593.75 pixels at 150 dpi.
        ASSERT_LE(std::abs(a.width - b.width), 1);
        ASSERT_LE(std::abs(a.height - b.height), 1);
        // Spot and CMYK colours go through each reader's own conversion to RGB.
        EXPECT_EQ(unmatched_pixels(a, b, 24), 0);
        // The search is one-sided, so it runs both ways: a mark that only the EPS render has goes
        // unnoticed in the first direction.
        EXPECT_EQ(unmatched_pixels(b, a, 24), 0);
    }
}

// The seam underlay's own mitre limit stays with it: a plain mitred line drawn
// after it keeps the readers' default limit, and its sharp corner its point.
TEST(WritersPeer, ALineAfterTheSeamUnderlayKeepsItsMitredPoint)
{
    Scene scene;
    scene.page_size = {200, 200};
    scene.seam_stroke_width = 1.0;
    // Gives the underlay a shape to stroke, so its mitre limit of 2 really is set before the line
    // under test is drawn.
    scene.shapes.push_back(filled({rect(150, 150, 190, 190)}, SceneColour::rgb(0, 0, 255)));
    // Sides 53 degrees apart: a mitre 2.24 half widths long, past a limit of 2.
    SceneShape vee;
    ScenePath path;
    path.start = {40, 160};
    path.segments = {PathSegment::line({100, 40}), PathSegment::line({160, 160})};
    vee.rings = {path};
    vee.open = true;
    // The line is 20 wide, so its half width is 10 and the tip lies about 22.4 above the corner at
    // y = 40, near row 17.6. Cut flat it would end near row 35.5, which puts rows 26 and 30 in the
    // part that a leaked limit removes.
    vee.stroke = ShapeStroke{SceneColour::rgb(0, 0, 0), 20, false};
    scene.shapes.push_back(vee);
    peer::Scratch scratch;
    const auto pdf = write_scene_pdf(scene, "x");
    const auto eps = write_scene_eps_at(scene, "x", 0);
    ASSERT_TRUE(pdf.has_value());
    ASSERT_TRUE(eps.has_value());
    scratch.write("vee.pdf", *pdf);
    scratch.write("vee.eps", *eps);
    // 96 dpi: one pixel of the page a pixel of the render.
    const auto from_pdf = peer::run({"pdftoppm", "-r", "96", "-aa", "no", "-aaVector", "no", "-singlefile",
                                     scratch.path("vee.pdf"), scratch.path("pdf")},
                                    scratch);
    ASSERT_EQ(from_pdf.status, 0) << from_pdf.output;
    const auto from_eps = peer::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=ppmraw",
                                     "-r96", "-o", scratch.path("eps.ppm"), scratch.path("vee.eps")},
                                    scratch);
    ASSERT_EQ(from_eps.status, 0) << from_eps.output;
    for (const char* file : {"pdf.ppm", "eps.ppm"}) {
        SCOPED_TRACE(file);
        const peer::Image image = peer::read_pnm(scratch.path(file));
        ASSERT_EQ(image.width, 200);
        // The point reaches 22 px above the corner; cut flat, it would stop at 4.5.
        for (const int y : {26, 30})
            EXPECT_LT(int(image.at(100, y)[0]), 64) << "row " << y;
        // Row 12 lies beyond the tip and must still be paper, so a page that is dark all over
        // can't pass.
        EXPECT_GT(int(image.at(100, 12)[0]), 192);
    }
}

} // namespace
