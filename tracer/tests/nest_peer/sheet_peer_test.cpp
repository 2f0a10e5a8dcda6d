// The nested sheet against real readers: qpdf's structural check, pages drawn
// by pdftoppm and Ghostscript, and Ghostscript's CutContour plate, which must
// show every placed cut line once, where the layout put it, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../nest/pdf_kit.h"
#include "peer_kit.h"
#include "tracer/nest/sheet_pdf.h"

namespace tracer {
namespace {

using nest_test::PdfBuilder;

struct Rect {
    double x0, y0, x1, y1;
};

// A prepared page: a yellow fill and a CutContour rectangle stroked 2 pt wide,
// its colour space reached through an indirect resource dictionary.
std::string cut_page(const std::string& media_box, const std::string& fill, const std::string& cut)
{
    PdfBuilder b;
    b.page.replaceKey("/MediaBox", QPDFObjectHandle::parse(media_box));
    // Tint 1 maps to C1, full magenta, so readers that draw no separate plate still show the cut
    // line.
    QPDFObjectHandle tint = b.object("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>");
    QPDFObjectHandle space = QPDFObjectHandle::parse("[/Separation /CutContour /DeviceCMYK]");
    space.appendItem(tint);
    QPDFObjectHandle resources = b.object("<< >>");
    QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary();
    spaces.replaceKey("/CS0", space);
    resources.replaceKey("/ColorSpace", spaces);
    b.page.replaceKey("/Resources", resources);
    b.page.replaceKey("/Group", QPDFObjectHandle::parse("<< /S /Transparency /CS /DeviceCMYK >>"));
    // The fill is yellow so it stays off the cut plate.
    b.page.replaceKey("/Contents", b.stream("<< >>", "0 0 1 0 k " + fill + " re f /CS0 CS 1 SCN 2 w " + cut + " re S\n"));
    return b.bytes();
}

// cuts and fills hold one entry for each layout instance, in instance order. Sheet pixels are also
// image pixels, as the tests render at 96 dpi.
struct Job {
    std::vector<NestDesign> designs;
    NestLayout layout;
    std::vector<Rect> cuts; // placed cut lines, sheet px, y down the roll
    std::vector<std::pair<double, double>> fills; // a point inside each placed fill
};

// Turns the rectangle about the scene origin, moves it to the instance's place and returns the box
// around its four corners. The strip's cut {12, 12, 84, 36}, turned 90 degrees and placed at (200,
// 20), maps x to 200 - y and y to 20 + x, giving {164, 32, 188, 104}.
Rect placed(const Rect& r, const NestInstance& inst)
{
    const double t = inst.rotation * 0.017453292519943295;
    // Rounding gives exactly -1, 0 or 1, which holds only for rotations in multiples of 90
    // degrees.
    const double c = std::round(std::cos(t)), s = std::round(std::sin(t));
    const double xs[] = {r.x0, r.x1}, ys[] = {r.y0, r.y1};
    Rect out{1e9, 1e9, -1e9, -1e9};
    for (double x : xs)
        for (double y : ys) {
            const double px = inst.x + x * c - y * s, py = inst.y + x * s + y * c;
            out = {std::min(out.x0, px), std::min(out.y0, py), std::max(out.x1, px), std::max(out.y1, py)};
        }
    return out;
}

// The expected places are worked out here by hand, so the page numbers, the trim box and the
// rectangles below must change together.
Job job()
{
    Job j;
    NestDesign strip;
    strip.name = "strip";
    strip.source_pdf = cut_page("[0 0 72 36]", "4 4 64 28", "9 9 54 18");
    strip.footprint = {{{{0, 0}, {96, 0}, {96, 48}, {0, 48}}}};
    strip.copies = 3;
    NestDesign square;
    square.name = "square";
    square.source_pdf = cut_page("[10 10 82 82]", "14 14 64 64", "20 20 50 50");
    square.scene.trim_box = TrimBox{{8, 4}, {120, 120}};
    square.footprint = {{{{0, 0}, {110, 0}, {110, 110}, {0, 110}}}};
    square.copies = 1;
    j.designs = {strip, square};
    j.layout.media.width = 400;
    j.layout.media.allow_rotation = true;
    j.layout.length = 400;
    j.layout.instances = {{0, 0, 20, 20}, {0, 90, 200, 20}, {1, 0, 220, 200}, {0, 180, 120, 300}};
    // Cut and fill rectangles in each design's scene frame (px).
    const Rect strip_cut{12, 12, 84, 36}, strip_fill{5.33, 5.33, 90.67, 42.67};
    // Points become pixels by 96/72, and y flips because PDF counts up from the bottom. The cut
    // spans 20 to 70 pt under a page top of 82, so it starts (82 - 70) * 4/3 = 16 px down and ends
    // at (82 - 20) * 4/3 = 82.67. The trim box corner adds (8, 4).
    const Rect square_cut{8 + 13.333333, 4 + 16, 8 + 80, 4 + 82.666667};
    const Rect square_fill{8 + 5.33, 4 + 10.67, 8 + 72, 4 + 90.67};
    for (const NestInstance& inst : j.layout.instances) {
        j.cuts.push_back(placed(inst.design == 0 ? strip_cut : square_cut, inst));
        const Rect f = placed(inst.design == 0 ? strip_fill : square_fill, inst);
        // Three pixels in from the corner is still yellow, short of the cut stroke: on the upright
        // strip 5.33 + 3 = 8.33, while the line centred on 12 begins near 10.67.
        j.fills.emplace_back(f.x0 + 3, f.y0 + 3);
    }
    return j;
}

// Measures to the rectangle's outline, not its area: a point inside gets the distance to its
// nearest side, so ink in the middle of a cut shape counts as stray. For {12, 12, 84, 36}, (10,
// 24) gives 2 and (48, 24) gives 12.
double edge_distance(double x, double y, const Rect& r)
{
    const double dx = std::max({r.x0 - x, 0.0, x - r.x1}), dy = std::max({r.y0 - y, 0.0, y - r.y1});
    const double outside = std::hypot(dx, dy);
    if (outside > 0)
        return outside;
    return std::min({x - r.x0, r.x1 - x, y - r.y0, r.y1 - y});
}

// GoogleTest builds a new fixture for each test, so each writes its own sheet.pdf. A fatal failure
// in SetUp keeps the test body from running without a sheet.
class SheetPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KL_NEED_TOOLS("qpdf", "pdftoppm", "gs", "convert");
        auto bytes = write_nested_sheet_pdf(j.designs, j.layout);
        ASSERT_TRUE(bytes) << bytes.error().message;
        scratch.write("sheet.pdf", *bytes);
    }
    Job j = job();
    peer::Scratch scratch{"kl-sheet"};
};

TEST_F(SheetPeer, QpdfFindsNoFault)
{
    const auto checked = peer::run({"qpdf", "--check", scratch.path("sheet.pdf")}, scratch);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("No syntax or stream encoding errors"), std::string::npos) << checked.output;
}

TEST_F(SheetPeer, ReadersDrawEveryCopyWhereItIsPlaced)
{
    // pdftoppm takes an output prefix and with -singlefile adds only the extension, whereas
    // Ghostscript gets the whole file name; output is the path to read back in both cases.
    struct Reader {
        const char* name;
        std::vector<std::string> argv;
        std::string output;
    } readers[] = {
        {"pdftoppm", {"pdftoppm", "-r", "96", "-singlefile", scratch.path("sheet.pdf"), scratch.path("poppler")},
         scratch.path("poppler.ppm")},
        {"gs", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r96", "-o", scratch.path("gs.ppm"),
                scratch.path("sheet.pdf")},
         scratch.path("gs.ppm")},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        const auto ran = peer::run(r.argv, scratch);
        ASSERT_EQ(ran.status, 0) << ran.output;
        const peer::Image image = peer::read_pnm(r.output);
        ASSERT_EQ(image.width, 400);
        ASSERT_EQ(image.height, 400);
        for (const auto& [x, y] : j.fills) {
            const std::uint8_t* p = image.at(int(x), int(y));
            EXPECT_TRUE(p[0] > 200 && p[1] > 200 && p[2] < 100) << "yellow at " << x << ", " << y;
        }
        const std::uint8_t* blank = image.at(380, 380);
        EXPECT_TRUE(blank[0] > 240 && blank[1] > 240 && blank[2] > 240);
    }
}

TEST_F(SheetPeer, CutPlateShowsEachPlacedCutLineOnce)
{
    const auto rendered = peer::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep", "-r96", "-o",
                                     scratch.path("plate.tif"), scratch.path("sheet.pdf")},
                                    scratch);
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    // tiffsep writes a file for each spot colour, its name in parentheses before the extension.
    // Were the separation flattened to process colours, this file would not exist.
    const std::string tif = scratch.path("plate(CutContour).tif");
    ASSERT_TRUE(std::filesystem::exists(tif));
    const auto converted = peer::run({"convert", tif, scratch.path("cut.pgm")}, scratch);
    ASSERT_EQ(converted.status, 0) << converted.output;
    const peer::Image image = peer::read_pnm(scratch.path("cut.pgm"));
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 400);
    // Full ink is black on a plate, so a dark pixel is an inked one.
    const auto inked = [&](int x, int y) { return image.at(x, y)[0] < 128; };

    // No ink away from the placed lines: no copy drawn twice elsewhere, none
    // mirrored. A 2 pt line reaches 1.3 px to each side, its mitred corners
    // 1.9 px, and Ghostscript inks any pixel the stroke touches: 3 px of slack.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            double nearest = 1e9;
            for (const Rect& r : j.cuts)
                nearest = std::min(nearest, edge_distance(x + 0.5, y + 0.5, r));
            if (inked(x, y) && nearest > 3.0)
                ADD_FAILURE() << "stray ink at " << x << ", " << y << " (" << nearest << " px from a cut line)";
        }

    // Every placed line is there along its whole length.
    for (std::size_t k = 0; k < j.cuts.size(); ++k) {
        SCOPED_TRACE(k);
        const Rect r = j.cuts[k];
        // Looks at the 3 by 3 pixels around the sample, as a line at a fractional place such as
        // 241.33 may be inked a pixel to either side.
        const auto covered = [&](double sx, double sy) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (inked(int(sx) + dx, int(sy) + dy))
                        return true;
            return false;
        };
        int gaps = 0;
        // Steps of 2 px with windows 3 px wide leave no pixel between samples unseen. Staying 3 px
        // off the corners limits how far the crossing side's ink can stand in for a missing line.
        for (double t = r.x0 + 3; t < r.x1 - 3; t += 2)
            gaps += !covered(t, r.y0) + !covered(t, r.y1);
        for (double t = r.y0 + 3; t < r.y1 - 3; t += 2)
            gaps += !covered(r.x0, t) + !covered(r.x1, t);
        EXPECT_EQ(gaps, 0);
    }
}

} // namespace
} // namespace tracer
