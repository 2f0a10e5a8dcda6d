// Exported files read back by real readers: the page measures the design's print
// size (pdfinfo, the EPS bounding box, rsvg-convert), qpdf finds no fault, and
// Ghostscript's separations put the cut line and the white ink on their own
// plates where the design has them.
#include "document/export.h"

#include "../export/export_fixtures.h"
#include "peer_kit.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace kl {
namespace {

using testing::DocFixture;

// Exports through a dialog that answers with a path in the scratch folder.
std::filesystem::path export_to(DocFixture& f, int format, bool cut_only, const std::string& name)
{
    const auto path = f.dir / name;
    export_and_send(f.ctx, format, cut_only,
                    [&](const SaveDialogRequest&) -> std::optional<std::filesystem::path> { return path; });
    EXPECT_TRUE(f.status().starts_with("Exported " + path.string())) << f.status();
    return path;
}

// "W x H" in points as pdfinfo reports the first page, and its rotation.
std::pair<std::string, std::string> pdf_page(const peer::Scratch& scratch, const std::filesystem::path& pdf)
{
    const auto info = peer::run({"pdfinfo", pdf.string()}, scratch);
    EXPECT_EQ(info.status, 0) << info.output;
    std::smatch size, rot;
    std::regex_search(info.output, size, std::regex("Page size: +([0-9.]+ x [0-9.]+) pts"));
    std::regex_search(info.output, rot, std::regex("Page rot: +([0-9]+)"));
    return {size.size() > 1 ? size[1].str() : info.output, rot.size() > 1 ? rot[1].str() : "?"};
}

void expect_qpdf_clean(const peer::Scratch& scratch, const std::filesystem::path& pdf)
{
    const auto checked = peer::run({"qpdf", "--check", pdf.string()}, scratch);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("No syntax or stream encoding errors found"), std::string::npos) << checked.output;
}

// Ghostscript's separations at 72 dpi (one device pixel per point): each plate as
// an image in which a low value is ink.
std::map<std::string, peer::Image> plates(const peer::Scratch& scratch, const std::filesystem::path& file, bool eps,
                                          const std::vector<std::string>& names)
{
    std::vector<std::string> argv{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep", "-r72"};
    if (eps)
        argv.push_back("-dEPSCrop");
    argv.insert(argv.end(), {"-o", scratch.path("plate.tif"), file.string()});
    const auto rendered = peer::run(argv, scratch);
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    std::map<std::string, peer::Image> out;
    for (const auto& name : names) {
        const std::string tif = scratch.path("plate(" + name + ").tif");
        if (!std::filesystem::exists(tif))
            continue;
        const std::string pgm = scratch.path(name + ".pgm");
        EXPECT_EQ(peer::run({"convert", tif, pgm}, scratch).status, 0);
        out[name] = peer::read_pnm(pgm);
    }
    return out;
}

bool inked(const peer::Image& plate, int x, int y) { return plate.at(x, y)[0] < 128; }

std::size_t ink_count(const peer::Image& plate)
{
    std::size_t n = 0;
    for (int y = 0; y < plate.height; ++y)
        for (int x = 0; x < plate.width; ++x)
            n += inked(plate, x, y);
    return n;
}

// Whether some pixel within `r` of (x, y) carries ink.
bool ink_near(const peer::Image& plate, int x, int y, int r = 2)
{
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px >= 0 && py >= 0 && px < plate.width && py < plate.height && inked(plate, px, py))
                return true;
        }
    return false;
}

// A traced photo of 3000 x 1500 px at 300 ppi: 720 x 360 pt on paper, the cut line
// at 5 % and 95 % of each side, white ink over (20..50 %, 20..80 %).
void open_traced_photo(DocFixture& f)
{
    f.open_source(f.dir / "photo.png", 300);
    f.set_output(testing::traced_job(3000, 1500, true, true));
}

void expect_traced_plates(const std::map<std::string, peer::Image>& p)
{
    ASSERT_TRUE(p.contains("CutContour"));
    ASSERT_TRUE(p.contains("RUR_White"));
    const auto& cut = p.at("CutContour");
    ASSERT_EQ(cut.width, 720);
    ASSERT_EQ(cut.height, 360);
    EXPECT_TRUE(ink_near(cut, 36, 180));  // left edge of the cut line
    EXPECT_TRUE(ink_near(cut, 684, 180)); // right edge
    EXPECT_TRUE(ink_near(cut, 360, 18));  // top
    EXPECT_FALSE(ink_near(cut, 360, 180, 5));
    const auto& white = p.at("RUR_White");
    EXPECT_TRUE(inked(white, 252, 180));
    EXPECT_FALSE(inked(white, 540, 180));
}

TEST(ExportPeer, TracedJobAsPdfMeasuresItsPrintSize)
{
    DocFixture f;
    peer::Scratch scratch;
    open_traced_photo(f);
    const auto pdf = export_to(f, format_pdf, false, "job.pdf");
    expect_qpdf_clean(scratch, pdf);
    EXPECT_EQ(pdf_page(scratch, pdf).first, "720 x 360");
    expect_traced_plates(plates(scratch, pdf, false, {"CutContour", "RUR_White"}));
}

TEST(ExportPeer, TracedJobAsEpsMeasuresItsPrintSize)
{
    DocFixture f;
    peer::Scratch scratch;
    open_traced_photo(f);
    const auto eps = export_to(f, format_eps, false, "job.eps");
    EXPECT_NE(peer::read_file(eps).find("%%BoundingBox: 0 0 720 360\n"), std::string::npos);
    expect_traced_plates(plates(scratch, eps, true, {"CutContour", "RUR_White"}));
}

TEST(ExportPeer, TracedJobAsSvgMeasuresItsPrintSize)
{
    DocFixture f;
    peer::Scratch scratch;
    open_traced_photo(f);
    const auto svg = export_to(f, format_svg, false, "job.svg");
    const auto converted = peer::run({"rsvg-convert", "-o", scratch.path("job.png"), svg.string()}, scratch);
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto png = peer::read_png(scratch.path("job.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 960u);
    EXPECT_EQ(png->height, 480u);
    // The orange artwork fills the middle.
    const std::size_t middle = (std::size_t(240) * png->width + 480) * 4;
    EXPECT_EQ(png->data[middle], 255);
    EXPECT_EQ(png->data[middle + 1], 128);
}

// Artwork made from a 300 ppi trace (Edit as Vector) lives in the source's pixels;
// it still prints at the photo's size.
TEST(ExportPeer, ArtworkMadeFromATraceIsWrittenAtThePhotosPrintSize)
{
    for (const int format : {format_pdf, format_eps}) {
        SCOPED_TRACE(format_extension(format));
        DocFixture f;
        peer::Scratch scratch;
        tracer::import::ImportedArtwork art;
        art.kind = tracer::import::ArtworkKind::Traced;
        art.page_size = {3000, 1500};
        tracer::import::ArtworkObject red;
        red.kind = tracer::import::ObjectKind::TracedImage;
        red.paths = {testing::square(300, 150, 2700, 1350)};
        red.closed = {true};
        red.fill = tracer::RgbColour{255, 0, 0};
        red.bounds = tracer::import::BoundingBox{{300, 150}, {2700, 1350}};
        art.objects = {red};
        f.open_artwork(art, f.dir / "photo.png",
                       {*tracer::new_cut_layer("CutContour", {testing::square(150, 75, 2850, 1425)})});
        f.open_source(f.dir / "photo.png", 300);
        const auto file = export_to(f, format, false, std::string("job.") + std::string(format_extension(format)));
        if (format == format_pdf)
            EXPECT_EQ(pdf_page(scratch, file).first, "720 x 360");
        else
            EXPECT_NE(peer::read_file(file).find("%%BoundingBox: 0 0 720 360\n"), std::string::npos);
        const auto p = plates(scratch, file, format == format_eps, {"CutContour", "Magenta", "Cyan"});
        ASSERT_TRUE(p.contains("CutContour") && p.contains("Magenta"));
        EXPECT_TRUE(ink_near(p.at("CutContour"), 36, 180));
        EXPECT_FALSE(ink_near(p.at("CutContour"), 360, 180, 5));
        EXPECT_TRUE(inked(p.at("Magenta"), 360, 180));
        // The red rectangle spans 72..648 x 36..324 pt.
        EXPECT_TRUE(inked(p.at("Magenta"), 80, 40));
        EXPECT_FALSE(inked(p.at("Magenta"), 50, 180));
        EXPECT_FALSE(inked(p.at("Magenta"), 700, 180));
    }
}

// Imported artwork of 200 x 100 pt with the program's cut line at 5 px from the
// page edge (3.75 pt).
void open_artwork(DocFixture& f, const testing::ArtworkPdfOptions& options)
{
    f.open_artwork(testing::import_artwork(options), f.dir / "logo.pdf",
                   {*tracer::new_cut_layer("CutContour", {testing::square(5, 5, 261.67, 128.33)})});
}

// With white underprint, the white plate lies under the artwork's ink too.
TEST(ExportPeer, ImportedArtworkAsPreparedPdfAndEps)
{
    const struct {
        int format;
        const char* name;
        bool white;
    } cases[] = {{format_pdf, "logo-cut.pdf", false}, {format_eps, "logo-cut.eps", false},
                 {format_pdf, "logo-white.pdf", true}, {format_eps, "logo-white.eps", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocFixture f;
        peer::Scratch scratch;
        open_artwork(f, {});
        if (c.white) // under the red rectangle and the page's blank right half
            f.ctx.document->borrow_mut()->output_scene->scene.ink_layers = {
                *tracer::new_ink_layer({testing::square(20, 20, 240, 110)}, {}, false)};
        const auto file = export_to(f, c.format, false, c.name);
        if (c.format == format_pdf) {
            expect_qpdf_clean(scratch, file);
            EXPECT_EQ(pdf_page(scratch, file).first, "200 x 100");
        } else {
            EXPECT_NE(peer::read_file(file).find("%%BoundingBox: 0 0 200 100\n"), std::string::npos);
            EXPECT_TRUE(f.logged("[export] EPS from artwork rewritten from its vector paths")) << f.log_text();
        }
        const auto p = plates(scratch, file, c.format == format_eps,
                              {"CutContour", "Magenta", "Yellow", "Cyan", "RUR_White"});
        ASSERT_TRUE(p.contains("CutContour"));
        const auto& cut = p.at("CutContour");
        ASSERT_EQ(cut.width, 200);
        ASSERT_EQ(cut.height, 100);
        if (c.white) {
            ASSERT_TRUE(p.contains("RUR_White"));
            EXPECT_TRUE(inked(p.at("RUR_White"), 60, 50));  // under the red ink
            EXPECT_TRUE(inked(p.at("RUR_White"), 150, 50)); // where only the white prints
            EXPECT_FALSE(inked(p.at("RUR_White"), 190, 50));
        }
        EXPECT_TRUE(ink_near(cut, 4, 50));
        EXPECT_FALSE(ink_near(cut, 100, 50, 5));
        // The red rectangle (20..100, 20..80 pt from the bottom) prints on magenta
        // and yellow, not cyan.
        EXPECT_TRUE(inked(p.at("Magenta"), 60, 50));
        EXPECT_TRUE(inked(p.at("Yellow"), 60, 50));
        EXPECT_FALSE(inked(p.at("Magenta"), 150, 50));
        EXPECT_EQ(ink_count(p.at("Cyan")), 0u);
    }
}

TEST(ExportPeer, CutOnlyEpsOfAnnotatedPdfHoldsOnlyTheCutLine)
{
    DocFixture f;
    peer::Scratch scratch;
    open_artwork(f, {.stamp = true});
    const auto eps = export_to(f, format_eps, true, "cut.eps");
    const auto p = plates(scratch, eps, true, {"CutContour", "Cyan", "Magenta", "Yellow", "Black"});
    ASSERT_TRUE(p.contains("CutContour"));
    EXPECT_TRUE(ink_near(p.at("CutContour"), 4, 50));
    for (const char* process : {"Cyan", "Magenta", "Yellow", "Black"}) {
        ASSERT_TRUE(p.contains(process)) << process;
        EXPECT_EQ(ink_count(p.at(process)), 0u) << process;
    }
}

// A page turned by its Rotate entry: the cut-only file carries the same turn and
// its cut line falls exactly where the print file's does.
TEST(ExportPeer, CutOnlyPdfLinesUpWithTheTurnedPrintFile)
{
    for (const int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        DocFixture f;
        peer::Scratch print_scratch, cut_scratch;
        const auto art = testing::import_artwork({.rotate = rotate});
        const double w = art.page_size.width, h = art.page_size.height;
        // An off-centre cut line, so that any turn or mirror shows.
        f.open_artwork(art, f.dir / "logo.pdf",
                       {*tracer::new_cut_layer("CutContour", {testing::square(5, 5, w * 0.4, h * 0.3)})});
        const auto print = export_to(f, format_pdf, false, "print.pdf");
        const auto cut = export_to(f, format_pdf, true, "cut.pdf");
        expect_qpdf_clean(cut_scratch, cut);
        EXPECT_EQ(pdf_page(cut_scratch, cut), pdf_page(print_scratch, print));
        EXPECT_EQ(pdf_page(cut_scratch, cut).second, std::to_string(rotate));
        const auto a = plates(print_scratch, print, false, {"CutContour"});
        const auto b = plates(cut_scratch, cut, false, {"CutContour"});
        ASSERT_TRUE(a.contains("CutContour") && b.contains("CutContour"));
        const auto& pa = a.at("CutContour");
        const auto& pb = b.at("CutContour");
        ASSERT_EQ(pa.width, pb.width);
        ASSERT_EQ(pa.height, pb.height);
        std::size_t differ = 0;
        for (int y = 0; y < pa.height; ++y)
            for (int x = 0; x < pa.width; ++x)
                differ += (inked(pa, x, y) && !ink_near(pb, x, y, 1)) || (inked(pb, x, y) && !ink_near(pa, x, y, 1));
        EXPECT_GT(ink_count(pa), 100u);
        EXPECT_EQ(differ, 0u) << "the cut-only line is not where the print file's is";
    }
}

} // namespace
} // namespace kl
