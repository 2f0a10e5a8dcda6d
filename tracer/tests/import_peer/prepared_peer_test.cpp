// Prepared files checked by real readers: qpdf finds the copied page sound,
// pdftoppm renders it like the source outside the added plates, Ghostscript's
// separation device finds the added spot plates, and EPS read through the
// real Ghostscript gives the artwork the built-in reader gives.
#include <gtest/gtest.h>

#include <filesystem>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "peer_kit.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"
#include "tracer/layers.h"
#include "rect_paths.h"

using namespace tracer;
using namespace tracer::import;

namespace {

using tracer::testing::rect_drawn_closed;

// 300 x 150 pt: shapes in colour, a curve, a stroke and a form.
std::string source_pdf()
{
    // The objects are built by hand with no fonts or images, so the page depends on nothing but
    // the operators below. The form is a stream of its own whose fill colour is set inside it,
    // which makes the import follow a /Do into another content stream.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, "0 0.6 0 rg 0 0 40 30 re f\n");
    form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 40 30] >>"));
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 150] >>");
    // Coordinates here are points with y up. The closing `cm` moves the form's 40 x 30 box to
    // (240, 20)-(280, 50), clear of the area that the plates cover.
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newStream(&pdf, "1 0 0 rg 15 15 60 60 re f\n"
                                                      "0 0 1 rg 150 75 m 150 105 180 120 200 100 c 230 70 190 40 150 75 c f\n"
                                                      "0.2 0.2 0.2 RG 3 w 20 130 m 280 130 l S\n"
                                                      "q 1 0 0 1 240 20 cm /Fm0 Do Q\n"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Fm0", pdf.makeIndirectObject(form));
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    pdf.addPage(pdf.makeIndirectObject(page), true);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // A static ID replaces the one qpdf would otherwise generate, so the same bytes come out on
    // each run.
    writer.setStaticID(true);
    writer.write();
    // The memory buffer can be fetched only after write(). Its bytes are copied into a string, so
    // the result does not depend on the writer or the buffer.
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Plates at px (100..140, 120..180): white, gloss and a cut line.
PreparedLayers plates()
{
    // Scene pixels are 0.75 pt each, so this 40 x 60 px rectangle covers 30 x 45 pt of the page.
    // All three layers share the one area, which lets the comparison leave out a single rectangle.
    PreparedLayers layers;
    std::vector<ScenePath> area{rect_drawn_closed(100, 120, 140, 180)};
    layers.cut_layers = {*new_cut_layer("CutContour", area)};
    layers.ink_layers = {*new_ink_layer(area, {}, false), *new_ink_layer(area, {}, true)};
    return layers;
}

// Renders at 72 dpi, so one pixel is one point and page coordinates serve directly as pixel
// coordinates. Anti-aliasing is off for text and vectors, since blended edge pixels would blur an
// exact comparison. `crop` takes further pdftoppm arguments, and `out` is a name without its
// extension.
peer::Image render(const peer::Scratch& scratch, const std::string& pdf_name, const std::string& out,
                   const std::vector<std::string>& crop = {})
{
    std::vector<std::string> argv{"pdftoppm", "-r", "72", "-aa", "no", "-aaVector", "no"};
    argv.insert(argv.end(), crop.begin(), crop.end());
    argv.insert(argv.end(), {"-singlefile", scratch.path(pdf_name), scratch.path(out)});
    peer::RunResult done = peer::run(argv, scratch);
    // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
    // After a failed run the reading still goes ahead, so callers check for an empty image.
    EXPECT_EQ(done.status, 0) << done.output;
    return peer::read_pnm(scratch.path(out + ".ppm"));
}

// Pixels that differ outside the plate area, which lies at (x0, y0)-(x1, y1) in
// render pixels (plus a margin for the cut line's width).
int differences_outside(const peer::Image& a, const peer::Image& b, int x0, int y0, int x1, int y1)
{
    // A negative count stands for images that cannot be compared. It fails both uses below, the
    // one that expects exactly 0 and the one that expects more than 0.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        return -1;
    int differ = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            // The rectangle grows by 2 pixels on each side. With all four corners at -10 it spans
            // -12 to -8, which no pixel reaches, so the whole image is compared.
            if (x >= x0 - 2 && x <= x1 + 2 && y >= y0 - 2 && y <= y1 + 2)
                continue;
            // A pixel counts once however many of its channels differ.
            differ += !std::equal(a.at(x, y), a.at(x, y) + a.channels, b.at(x, y));
        }
    return differ;
}

} // namespace

// Writes the prepared page twice, whole and trimmed, and compares each with a render of the
// untouched source. The second comparison in the loop keeps the first honest: a file without
// plates would match outside the area just as well.
TEST(PreparedPdfPeer, SoundAndPixelEqualOutsideThePlates)
{
    KL_NEED_TOOLS("qpdf", "pdftoppm");
    peer::Scratch scratch("kl-prepared");
    std::string source = source_pdf();
    auto art = import_pdf_bytes(source);
    ASSERT_TRUE(art) << art.error().message;
    peer::write_file(scratch.path("source.pdf"), source);

    // `dx` and `dy` shift the plate area from source pixels into the pixels of the prepared
    // render, which starts at the trim box's corner.
    struct Case {
        const char* what;
        std::optional<TrimBox> trim;
        std::vector<std::string> source_crop; // the trim box in source render pixels
        int dx, dy;                           // where the prepared render starts in the source render
    };
    // The trim box is in scene pixels, the crop in points: (40, 20)-(360, 180) times 0.75 is (30,
    // 15)-(270, 135), hence a size of 240 x 120.
    std::vector<Case> cases = {
        {"whole page", std::nullopt, {}, 0, 0},
        {"trimmed", TrimBox{{40, 20}, {360, 180}}, {"-x", "30", "-y", "15", "-W", "240", "-H", "120"}, 30, 15},
    };
    for (const Case& c : cases) {
        auto pdf = write_prepared_pdf_page(*art, {}, plates(), c.trim, art->page_size, "Peer");
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message;
        peer::write_file(scratch.path("prepared.pdf"), *pdf);
        // qpdf also exits with a non-zero status when it has only warnings, so a file it merely
        // tolerates fails here.
        peer::RunResult check = peer::run({"qpdf", "--check", scratch.path("prepared.pdf")}, scratch);
        EXPECT_EQ(check.status, 0) << c.what << ": " << check.output;

        // The source is cropped while rendering and the prepared page is not, since its own page
        // is already the trim box. Both images should then have the same size.
        peer::Image want = render(scratch, "source.pdf", "source", c.source_crop);
        peer::Image got = render(scratch, "prepared.pdf", "prepared");
        ASSERT_FALSE(want.empty());
        ASSERT_FALSE(got.empty());
        // Plates at px (100..140, 120..180) are pt (75..105, 90..135).
        EXPECT_EQ(differences_outside(want, got, 75 - c.dx, 90 - c.dy, 105 - c.dx, 135 - c.dy), 0) << c.what;
        // Inside the plate area the plates do show.
        EXPECT_GT(differences_outside(want, got, -10, -10, -10, -10), 0) << c.what;
    }
}

// Ghostscript's tiffsep device writes one file per separation, named after the colorant, next to
// the composite. The names therefore show whether the spot colours arrived as real separations.
// Only the files' existence is tested, so 36 dpi is enough.
TEST(PreparedPdfPeer, GhostscriptSeparationsShowTheAddedPlates)
{
    KL_NEED_TOOLS("gs");
    peer::Scratch scratch("kl-prepared-sep");
    auto art = import_pdf_bytes(source_pdf());
    ASSERT_TRUE(art) << art.error().message;
    auto pdf = write_prepared_pdf_page(*art, {}, plates(), std::nullopt, art->page_size, "Peer");
    ASSERT_TRUE(pdf) << pdf.error().message;
    peer::write_file(scratch.path("prepared.pdf"), *pdf);
    peer::RunResult done = peer::run({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-r36", "-sDEVICE=tiffsep",
                                      "-sOutputFile=" + scratch.path("sep.tif"), scratch.path("prepared.pdf")},
                                     scratch);
    ASSERT_EQ(done.status, 0) << done.output;
    for (const char* plate : {"sep(CutContour).tif", "sep(RUR_White).tif", "sep(RUR_Gloss).tif"})
        EXPECT_TRUE(std::filesystem::exists(scratch.dir / plate)) << plate;
}

// Reads one EPS by two routes and compares kind, page size, bounds and colours, then sends artwork
// the other way, out to EPS.
TEST(EpsGhostscriptPeer, RealGhostscriptReadsWhatTheBuiltInReaderReads)
{
    auto gs = find_ghostscript(std::nullopt);
    if (!gs)
        KL_CANNOT_RUN("Ghostscript is not installed");
    // A red rectangle over (10, 10)-(60, 50) and a blue disc over (90, 20)-(150, 80): one object
    // with straight edges and one with curves.
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 100\n"
                      "1 0 0 setrgbcolor 10 10 50 40 rectfill\n"
                      "0 0 1 setrgbcolor newpath 120 50 30 0 360 arc fill\n";
    PosixFileSource files;
    // The same bytes go in both times. The first call is given the Ghostscript that was found, the
    // second none, so the two results come from different readers.
    auto through_gs = import_eps_bytes(eps, gs, false, files);
    auto built_in = import_eps_bytes(eps, std::nullopt, true, files);
    ASSERT_TRUE(through_gs) << through_gs.error().message;
    ASSERT_TRUE(built_in) << built_in.error().message;
    EXPECT_EQ(through_gs->kind, ArtworkKind::Eps);
    EXPECT_EQ(through_gs->eps_text, eps);
    EXPECT_NEAR(through_gs->page_size.width, built_in->page_size.width, 0.5);
    EXPECT_NEAR(through_gs->page_size.height, built_in->page_size.height, 0.5);
    // An ASSERT, because the loop indexes both lists with the same i.
    ASSERT_EQ(through_gs->objects.size(), built_in->objects.size());
    for (std::size_t i = 0; i < built_in->objects.size(); ++i) {
        ASSERT_TRUE(through_gs->objects[i].bounds && built_in->objects[i].bounds);
        EXPECT_NEAR(through_gs->objects[i].bounds->min.x, built_in->objects[i].bounds->min.x, 0.5);
        EXPECT_NEAR(through_gs->objects[i].bounds->max.y, built_in->objects[i].bounds->max.y, 0.5);
        // Positions may drift by half a pixel through the conversion, but the display colours must
        // match exactly.
        EXPECT_EQ(object_display_colour(*through_gs, static_cast<std::uint32_t>(i)),
                  object_display_colour(*built_in, static_cast<std::uint32_t>(i)));
    }

    // An unedited page with text goes to EPS through the real Ghostscript.
    ImportedArtwork with_text = *built_in;
    // The built-in result is relabelled as a PDF that holds one text the import did not keep. The
    // artwork alone can then no longer stand for the page, and the description checked below shows
    // that Ghostscript made the conversion.
    with_text.kind = ArtworkKind::Pdf;
    with_text.unkept.text = 1;
    // Only the cut layer is passed on, without the white and gloss plates.
    PreparedLayers cut_only;
    cut_only.cut_layers = plates().cut_layers;
    auto out = save_prepared_eps(with_text, {}, cut_only, std::nullopt, with_text.page_size, gs, "Peer");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->description, "artwork converted from the PDF by Ghostscript");
    EXPECT_TRUE(out->bytes.starts_with("%!PS-Adobe-3.0 EPSF-3.0"));
    EXPECT_NE(out->bytes.find("CutContour"), std::string::npos) << "the cut separation survives the conversion";
}
