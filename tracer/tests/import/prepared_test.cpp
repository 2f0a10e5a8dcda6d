// The prepared-file writers: which EPS route a preparation takes and what it
// refuses, the copied PDF page with removed objects cut out and the program's
// layers added, the page rotation and the "unchanged" test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf_fixture.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"
#include "tracer/layers.h"
#include "rect_paths.h"

using namespace tracer;
using namespace tracer::import;

namespace {

using tracer::testing::rect_drawn_closed;

// A 300 x 150 pt page (400 x 200 px): a red square and a blue square, in two
// content streams, and optionally an annotation.
ImportedArtwork two_squares(bool annotation = false, const std::string& page_extra = "")
{
    // page_extra goes into the page dictionary as it stands, so it must hold whole key and value
    // pairs such as "/Rotate 90". In px the red square covers 20..100 across and 100..180 down,
    // because 15 pt is 20 px and y runs downward there.
    tracer::import::testing::PdfFixture fixture;
    fixture.contents = {"1 0 0 rg 15 15 60 60 re f\n", "0 0 1 rg 150 15 60 60 re f\n"};
    fixture.page_dict = "<< /Type /Page /MediaBox [0 0 300 150] " + page_extra +
                        (annotation ? "/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /F 4 >>]" : "") +
                        " >>";
    auto art = import_pdf_bytes(fixture.bytes());
    // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
    // function that returns the artwork.
    EXPECT_TRUE(art) << art.error().message;
    return *art;
}

// The caller owns the QPDF, since the returned handle refers to objects inside it. QPDF reads the
// memory in place and loads objects on demand, so bytes must outlive pdf as well. The document
// must have at least one page.
QPDFObjectHandle first_page(QPDF& pdf, const std::string& bytes)
{
    pdf.processMemoryFile("out.pdf", bytes.data(), bytes.size());
    return QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
}

// Gives the numbers of a page box in file units. A key that is missing or no array gives an empty
// vector, which the size check in expect_box_near then reports, rather than a read past the end.
std::vector<double> box_of(QPDFObjectHandle page, const char* key)
{
    std::vector<double> out;
    QPDFObjectHandle box = page.getKey(key);
    for (int i = 0; box.isArray() && i < box.getArrayNItems(); ++i)
        out.push_back(box.getArrayItem(i).getNumericValue());
    return out;
}

// Compares boxes in pt: 0.1 px times 0.75 pt per px is the 0.075 allowed. The ASSERT on the size
// ends this helper but not the calling test; it keeps the loop from indexing past a short box.
void expect_box_near(const std::vector<double>& got, const std::vector<double>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.075) << what << " [" << i << "]"; // 0.1 px
}

// Stands in for Ghostscript: writes a small EPS to the -sOutputFile path.
class FakeGhostscript final : public ProcessRunner {
public:
    // The arguments of the last call. It stays empty when the route under test never starts a
    // program.
    std::vector<std::string> argv;
    Result<ProcessOutcome> run(const std::vector<std::string>& args, std::chrono::milliseconds) override
    {
        // The time limit is ignored: nothing runs here. The option name with its equals sign is 13
        // characters, so substr(13) is the bare path. The temporary stream closes at the end of
        // its statement, so the file is complete before the caller reads it, and the default
        // outcome counts as success.
        argv = args;
        for (const std::string& arg : args)
            if (arg.starts_with("-sOutputFile="))
                std::ofstream(arg.substr(13)) << "%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n";
        return ProcessOutcome{};
    }
};

} // namespace

// Angles are brought into 0..359 before they are written: 450 - 360 = 90, -90 + 360 = 270, 719 -
// 360 = 359. The last case shows that the value is not rounded to a quarter turn.
TEST(SetPdfRotation, AnglesModulo360)
{
    ImportedArtwork art = two_squares();
    // A reference into the artwork's own buffer, so art has to live as long as the loop.
    const std::string& pdf = *art.source_pdf.bytes;
    struct Case {
        int degrees;
        std::optional<int> rotate; // none: the bytes come back unchanged
    };
    for (Case c : {Case{0, std::nullopt}, Case{90, 90}, Case{450, 90}, Case{-90, 270}, Case{180, 180},
                   Case{-360, std::nullopt}, Case{719, 359}}) {
        auto out = set_pdf_rotation(pdf, c.degrees);
        ASSERT_TRUE(out) << c.degrees;
        // 0 and -360 both come to no turn. The bytes must then be equal one for one, which a pass
        // through a PDF writer would not promise.
        if (!c.rotate) {
            EXPECT_EQ(*out, pdf) << c.degrees;
            continue;
        }
        QPDF read;
        QPDFObjectHandle page = first_page(read, *out);
        EXPECT_EQ(page.getKey("/Rotate").getIntValue(), *c.rotate) << c.degrees;
    }
}

TEST(SetPdfRotation, Failures)
{
    // A well-formed document with an empty page tree gets an error of its own, apart from bytes
    // that can't be read as a PDF at all. It is built in memory here because the fixture makes a
    // document with a page.
    QPDF empty;
    empty.emptyPDF();
    QPDFWriter writer(empty);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // Built from pointer and size, not as a C string, because PDF bytes may contain zeros.
    std::string no_pages(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    auto none = set_pdf_rotation(no_pages, 90);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no pages");
    EXPECT_FALSE(set_pdf_rotation("not a pdf at all", 90));
}

TEST(ArtworkUnchanged, Table)
{
    // Both artworks have the same content; the flag set by hand on the second object is what makes
    // with_cuts count as having a cut line of its own.
    ImportedArtwork plain = two_squares();
    ImportedArtwork with_cuts = plain;
    with_cuts.objects[1].cut_line = true;
    auto cut = *new_cut_layer("CutContour", {rect_drawn_closed(10, 10, 50, 50)});
    auto ink = *new_ink_layer({rect_drawn_closed(10, 10, 50, 50)}, {}, false);

    struct Case {
        const char* what;
        const ImportedArtwork* art;
        // One byte for each object, where nonzero means removed. An empty mask removes nothing and
        // must give the same answer as a mask of zeros.
        std::vector<std::uint8_t> mask;
        PreparedLayers layers;
        bool unchanged;
    };
    PreparedLayers cuts;
    cuts.cut_layers = {cut};
    PreparedLayers program_cuts;
    // The flag with no layers beside it says that the program decides the cutting and has decided
    // on none. The file's own cut lines then have to go, which is a change to the artwork.
    program_cuts.program_cut_layers = true;
    PreparedLayers inks;
    inks.ink_layers = {ink};
    PreparedLayers trimmed;
    trimmed.trim_path = std::vector<ScenePath>{rect_drawn_closed(0, 0, 100, 100)};
    PreparedLayers bleed;
    bleed.bleed = {cut};
    // Unchanged is about the artwork itself, not about what is laid over it. Cut lines added to a
    // file without any leave it unchanged, but on a file with its own they replace those lines and
    // so change it. Bleed alone doesn't count, while an ink layer or a trim clip does.
    std::vector<Case> cases = {
        {"nothing done", &plain, {}, {}, true},
        {"an all-zero mask", &plain, {0, 0}, {}, true},
        {"an object removed", &plain, {0, 1}, {}, false},
        {"a trim clip", &plain, {}, trimmed, false},
        {"an ink layer", &plain, {}, inks, false},
        {"bleed only", &plain, {}, bleed, true},
        {"cut lines on artwork without its own", &plain, {}, cuts, true},
        {"cut lines on artwork with its own", &with_cuts, {}, cuts, false},
        {"program's empty cut layers on artwork with its own", &with_cuts, {}, program_cuts, false},
        {"artwork with its own cut lines, no cut layers", &with_cuts, {}, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(artwork_unchanged(*c.art, c.mask, c.layers), c.unchanged) << c.what;
}

// Writes the page, then checks it twice: the boxes and annotations through QPDF, the painted
// content by importing the result again.
TEST(WritePreparedPdfPage, CutsRemovedObjectsAndAddsLayersOnTheTrimBox)
{
    ImportedArtwork art = two_squares(true);
    ASSERT_EQ(art.objects.size(), 2u);
    PreparedLayers layers;
    layers.cut_layers = {*new_cut_layer("CutContour", {rect_drawn_closed(20, 120, 100, 190)})};
    // The two ink layers differ in the last argument alone, and the two spot names RUR_White and
    // RUR_Gloss are expected from them below.
    layers.ink_layers = {*new_ink_layer({rect_drawn_closed(20, 120, 100, 190)}, {}, false),
                         *new_ink_layer({rect_drawn_closed(20, 120, 100, 190)}, {}, true)};
    // In px with y down. Times 0.75 this is 7.5, 3.75, 292.5 and 146.25 pt. The same 5 px come off
    // top and bottom, so turning y over gives the same numbers; the rotated page below has an
    // uneven trim.
    TrimBox trim{{10, 5}, {390, 195}};
    auto pdf = write_prepared_pdf_page(art, {0, 1}, layers, trim, art.page_size, "Job");
    ASSERT_TRUE(pdf) << pdf.error().message;

    QPDF read;
    QPDFObjectHandle page = first_page(read, *pdf);
    EXPECT_EQ(QPDFPageDocumentHelper(read).getAllPages().size(), 1u);
    expect_box_near(box_of(page, "/MediaBox"), {7.5, 3.75, 292.5, 146.25}, "MediaBox");
    expect_box_near(box_of(page, "/TrimBox"), {7.5, 3.75, 292.5, 146.25}, "TrimBox");
    // A PDF can carry annotations, so they stay on the page here, whereas the EPS writer refuses
    // such a file.
    EXPECT_TRUE(page.getKey("/Annots").isArray());

    auto again = import_pdf_bytes(*pdf);
    ASSERT_TRUE(again) << again.error().message;
    // Counting, rather than looking for one match, also catches a red square that was painted
    // twice, for example once from the copied content and once more from a redrawn path.
    std::size_t red = 0, blue = 0;
    for (const ArtworkObject& object : again->objects)
        if (object.fill && std::holds_alternative<RgbColour>(*object.fill)) {
            RgbColour c = std::get<RgbColour>(*object.fill);
            red += c == RgbColour{255, 0, 0};
            blue += c == RgbColour{0, 0, 255};
        }
    EXPECT_EQ(red, 1u);
    EXPECT_EQ(blue, 0u) << "the removed square is cut out of the content";
    std::vector<std::string> spots = again->spot_colours;
    // Sorted because the order in which the importer lists the spots is not what is being tested.
    std::sort(spots.begin(), spots.end());
    EXPECT_EQ(spots, (std::vector<std::string>{"CutContour", "RUR_Gloss", "RUR_White"}));
    // White, gloss and cut line over the artwork, overprinting it: drawn
    // under it, the file's own objects would knock the white out.
    auto position = [&](const std::string& name) {
        // Index of the first object that uses the spot as fill or stroke, or -1 if there is none.
        // Since red_at is 0 or more once the red square is found, a missing layer fails the
        // comparisons below instead of passing them.
        for (std::size_t i = 0; i < again->objects.size(); ++i) {
            const auto& o = again->objects[i];
            for (const auto& colour : {o.fill, o.stroke})
                if (colour && std::holds_alternative<ArtworkSpot>(*colour) &&
                    std::get<ArtworkSpot>(*colour).name == name)
                    return static_cast<long>(i);
        }
        return -1L;
    };
    long red_at = -1;
    for (std::size_t i = 0; i < again->objects.size(); ++i)
        if (again->objects[i].fill && *again->objects[i].fill == ArtworkColour{RgbColour{255, 0, 0}})
            red_at = static_cast<long>(i);
    // Objects are listed in the order they are painted, so a higher index lies on top.
    EXPECT_GT(position("RUR_White"), red_at);
    EXPECT_GT(position("RUR_Gloss"), red_at);
    EXPECT_GT(position("CutContour"), red_at);
}

TEST(WritePreparedPdfPage, KeepsRotationAndMapsTheTrimBoxThroughIt)
{
    // The 300 x 150 pt page turned by 90 shows as 150 x 300 pt, which is 200 x 400 px. Size and
    // bounds in the artwork are those of the turned page.
    ImportedArtwork art = two_squares(false, "/Rotate 90");
    ASSERT_EQ(art.rotation, 90);
    ASSERT_NEAR(art.page_size.width, 200, 1e-9);
    // The red square lies in the visible page's left half: the importer and
    // the writer must agree on how the page turns.
    ASSERT_TRUE(art.objects[0].bounds);
    // Turned clockwise, the page's bottom edge becomes its left edge. The square's 15..75 pt above
    // the bottom become 20..100 px from the left, so its right edge lies exactly on the middle of
    // the page; the 0.001 is for rounding.
    ASSERT_LE(art.objects[0].bounds->max.x, 100.001);
    // 100 px of visible width is 75 pt, measured along the unrotated page's y axis, while the full
    // 400 px of height is its 300 pt width. A writer that ignored the turn would give a box of 75
    // by 300 instead of 300 by 75.
    TrimBox trim{{0, 0}, {100, 400}};
    auto pdf = write_prepared_pdf_page(art, {}, {}, trim, art.page_size, "");
    ASSERT_TRUE(pdf) << pdf.error().message;
    QPDF read;
    QPDFObjectHandle page = first_page(read, *pdf);
    EXPECT_EQ(page.getKey("/Rotate").getIntValue(), 90);
    // The visible left half of a page turned clockwise is the unrotated bottom half.
    expect_box_near(box_of(page, "/MediaBox"), {0, 0, 300, 75}, "MediaBox");
    // The box and the rotation have to fit each other: read back, the page must show the trim's
    // own 100 x 400 px.
    auto again = import_pdf_bytes(*pdf);
    ASSERT_TRUE(again);
    EXPECT_NEAR(again->page_size.width, 100, 0.1);
    EXPECT_NEAR(again->page_size.height, 400, 0.1);
}

TEST(SavePreparedPdf, TracedArtworkIsWrittenAsAScene)
{
    // Traced artwork has no page to copy, so its PDF is made from the objects. Clearing source_pdf
    // shows that this route does not touch it.
    ImportedArtwork art = two_squares();
    art.kind = ArtworkKind::Traced;
    art.source_pdf = {};
    auto pdf = save_prepared_pdf(art, {}, {}, std::nullopt, art.page_size, "Trace");
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_TRUE(pdf->starts_with("%PDF-1.7"));
    // The same objects and the same missing source, but the kind is still that of an imported
    // file. Without source bytes there is no page to copy, and the writer must return an error
    // instead of quietly redrawing the objects.
    ImportedArtwork no_source = two_squares();
    no_source.source_pdf = {};
    EXPECT_FALSE(save_prepared_pdf(no_source, {}, {}, std::nullopt, no_source.page_size, ""));
}

TEST(SavePreparedEps, RoutesAndRefusals)
{
    const std::string gs_refusal_annotations =
        "this PDF has printing stamps or markup (annotations) that EPS can't keep. Save it as PDF instead "
        "(VersaWorks opens it the same way)";
    const std::string edited_refusal =
        "edited artwork with images, gradients or text can't be saved as EPS. Save it as PDF instead (VersaWorks "
        "opens it the same way)";
    // One import serves for most cases. The copies below differ in just the fields that choose the
    // route, so kind, unkept and spot_colours are set by hand and need not match the page's real
    // content.
    ImportedArtwork pdf = two_squares();
    ImportedArtwork traced = pdf;
    traced.kind = ArtworkKind::Traced;
    ImportedArtwork eps = pdf;
    eps.kind = ArtworkKind::Eps;
    // Short but recognisable text: the untouched route must hand back exactly these bytes, and the
    // header check in the loop applies to them too.
    eps.eps_text = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 150\n";
    ImportedArtwork annotated = two_squares(true);
    ImportedArtwork with_text = pdf;
    with_text.unkept.text = 1;
    ImportedArtwork with_spots = with_text;
    // CutContour is in the list although the expected warning leaves it out: that name is one of
    // the program's own separations. The other two must be named in the order they stand here.
    with_spots.spot_colours = {"PANTONE 185 C", "CutContour", "Varnish"};

    PreparedLayers cuts;
    cuts.cut_layers = {*new_cut_layer("CutContour", {rect_drawn_closed(20, 20, 80, 80)})};
    const std::string converted = "artwork converted from the PDF by Ghostscript";

    struct Case {
        const char* what;
        const ImportedArtwork* art;
        std::vector<std::uint8_t> mask;
        PreparedLayers layers;
        // Whether a Ghostscript path is passed. The vector routes run without one, which shows
        // they don't depend on it; the refusals run with one, so their error can't come from a
        // missing program.
        bool gs;
        std::string expected; // description, or the error when `fails`
        bool fails = false;
    };
    // The route follows the artwork first and the edits second. Text that the objects can't hold
    // needs Ghostscript to convert the original page, which is possible while nothing has been
    // removed; mask {1, 0} on the same artwork is therefore refused. Added cut lines are no edit
    // in this sense, so both unedited text cases still convert.
    std::vector<Case> cases = {
        {"traced", &traced, {}, cuts, false, "artwork written from the traced paths"},
        {"EPS untouched", &eps, {}, {}, false, "original EPS artwork, unchanged"},
        {"EPS with cut lines", &eps, {}, cuts, false, "artwork rewritten from its vector paths"},
        {"EPS with an object removed", &eps, {1, 0}, {}, false, "artwork rewritten from its vector paths"},
        {"plain vector PDF", &pdf, {}, cuts, false, "artwork rewritten from its vector paths"},
        {"annotations", &annotated, {}, {}, true, gs_refusal_annotations, true},
        {"edited with text", &with_text, {1, 0}, {}, true, edited_refusal, true},
        {"unedited with text", &with_text, {}, cuts, true, converted},
        {"unedited with text and own spots", &with_spots, {}, cuts, true,
         converted + " — WARNING: the file's own spot colour(s) PANTONE 185 C, Varnish became CMYK in this EPS "
                     "(Ghostscript cannot keep them); use PDF export to preserve them. Kestraline's cut and ink "
                     "separations are not affected"},
    };
    for (const Case& c : cases) {
        // A new runner for each case, so that recorded arguments can't come from an earlier one.
        FakeGhostscript runner;
        std::optional<std::string> gs;
        // The path is a label here: the runner passed below takes the call and nothing is started.
        if (c.gs)
            gs = "/usr/bin/gs";
        auto out = save_prepared_eps(*c.art, c.mask, c.layers, std::nullopt, c.art->page_size, gs, "Job", &runner);
        if (c.fails) {
            ASSERT_FALSE(out) << c.what;
            EXPECT_EQ(out.error().message, c.expected) << c.what;
            continue;
        }
        ASSERT_TRUE(out) << c.what << ": " << out.error().message;
        EXPECT_EQ(out->description, c.expected) << c.what;
        EXPECT_TRUE(out->bytes.starts_with("%!PS-Adobe-3.0 EPSF-3.0")) << c.what;
        // Here the output must be the input text itself; a rewritten file that looks the same
        // would not do.
        if (c.expected == "original EPS artwork, unchanged") {
            EXPECT_EQ(out->bytes, c.art->eps_text);
        }
        // A prefix test, because the case with spot colours has the warning after the same words.
        // Element 0 of the arguments is the program, so -dSAFER is the first option it gets.
        if (c.expected.starts_with(converted)) {
            ASSERT_FALSE(runner.argv.empty());
            EXPECT_EQ(runner.argv[1], "-dSAFER");
            EXPECT_NE(std::find(runner.argv.begin(), runner.argv.end(), "-sDEVICE=eps2write"), runner.argv.end());
        }
    }
}

TEST(SavePreparedEps, KeepsTheFilesOwnCutLineUnlessThePreparationCuts)
{
    // A red square inside a CutContour line of the file's own (10..80 pt).
    tracer::import::testing::PdfFixture fixture;
    fixture.contents = {"1 0 0 rg 15 15 60 60 re f\n", "/Cut CS 1 SCN 0.5 w 10 10 70 70 re S\n"};
    // The colour space is called /Cut in the page's resources, while the ink name inside it is
    // CutContour. The function turns full tint into plain magenta for devices without that ink.
    fixture.add_resource("/ColorSpace", "/Cut",
                         fixture.parse("[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]"));
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    // The rest means nothing unless the importer took the stroked square, and nothing else, for a
    // cut line.
    ASSERT_EQ(std::count_if(art->objects.begin(), art->objects.end(), [](const auto& o) { return o.cut_line; }), 1);

    // Three states are told apart: no flag keeps the file's line, the flag with no layers drops
    // it, and the flag with a layer puts the program's line in its place.
    PreparedLayers program_none;
    program_none.program_cut_layers = true;
    PreparedLayers program_line;
    program_line.cut_layers = {*new_cut_layer("CutContour", {rect_drawn_closed(200, 20, 280, 100)})};
    program_line.program_cut_layers = true;
    // The file's line runs through x = 13.33 px (10 pt); the program's starts at 200 px.
    struct Case {
        const char* what;
        PreparedLayers layers;
        bool file_line;
        bool program_line;
    };
    const std::vector<Case> cases = {
        {"the file's cut lines used", {}, true, false},
        {"no cut at all", program_none, false, false},
        {"the program's cut line instead", program_line, false, true},
    };
    for (const Case& c : cases) {
        // No Ghostscript path and no runner: the page is plain vector art, so all three cases are
        // rewritten from paths.
        auto out = save_prepared_eps(*art, {}, c.layers, std::nullopt, art->page_size, std::nullopt, "Job");
        ASSERT_TRUE(out) << c.what << ": " << out.error().message;
        const std::string& eps = out->bytes;
        const auto layer = eps.find("% CutContour layer");
        EXPECT_EQ(layer != std::string::npos, c.file_line || c.program_line) << c.what;
        // The search starts at the layer's marker, so coordinates of the artwork printed before it
        // can't match. With no marker the string is empty and both finds fail, as the case without
        // any cut expects.
        const std::string cut = layer == std::string::npos ? "" : eps.substr(layer);
        EXPECT_EQ(cut.find("13.33 ") != std::string::npos, c.file_line) << c.what << "\n" << cut;
        EXPECT_EQ(cut.find("200 ") != std::string::npos, c.program_line) << c.what << "\n" << cut;
        // The red square is printed in every case.
        EXPECT_NE(eps.find("1 0 0 k"), std::string::npos) << c.what;
    }
}

TEST(WritePreparedPdfPage, RemovalKeepsThePageStateForWhatFollows)
{
    // Each case removes an operator that paints and also changes state: a path that becomes a
    // clip, text that moves the text position, and text that joins the clip. Cutting the whole
    // operator out would move or uncover what comes after it.
    struct Case {
        const char* what;
        std::string content;
        std::string resources;
        // Counted from 0 over the operators of the stream, operands not included: rg, re, W, f
        // makes the first fill number 3, and rg, BT, Tf, Td, Tj makes the first shown text number
        // 4.
        std::uint32_t removed_operator; // the painting operator of the objects to remove
    };
    std::vector<Case> cases = {
        {"a fill that also sets a clip", "1 0 0 rg 0 0 50 50 re W f\n0 0 1 rg 0 0 300 150 re f\n", "<< >>", 3},
        {"shown text before more text",
         "0 0 0 rg BT /F1 20 Tf 10 10 Td (AB) Tj 2 Tr (CD) Tj ET\n",
         "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>", 4},
        {"filled text that also clips what follows",
         "BT /F1 40 Tf 4 Tr 10 60 Td (OK) Tj ET 0 0 1 rg 0 50 300 50 re f 200 0 50 40 re f\n",
         "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>", 4},
    };
    for (const Case& c : cases) {
        tracer::import::testing::PdfFixture fixture;
        fixture.contents = {c.content};
        fixture.resources = fixture.parse(c.resources);
        auto art = import_pdf_bytes(fixture.bytes());
        ASSERT_TRUE(art) << c.what << ": " << art.error().message;
        std::vector<std::uint8_t> mask(art->objects.size(), 0);
        std::vector<ArtworkObject> kept;
        for (std::size_t i = 0; i < art->objects.size(); ++i) {
            // Compared by operator, not by object, so if one Tj gives several objects they are all
            // removed together.
            if (art->objects[i].last.operator_index == c.removed_operator)
                mask[i] = 1;
            else
                kept.push_back(art->objects[i]);
        }
        // Guards against an empty test: at least one object has to stay and at least one has to
        // go.
        ASSERT_FALSE(kept.empty()) << c.what;
        ASSERT_LT(kept.size(), art->objects.size()) << c.what;
        auto pdf = write_prepared_pdf_page(*art, mask, {}, std::nullopt, art->page_size, "");
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message;
        auto again = import_pdf_bytes(*pdf);
        ASSERT_TRUE(again) << c.what;
        ASSERT_EQ(again->objects.size(), kept.size()) << c.what;
        // Kept objects must come back in the same order. The x range shows lost text movement, as
        // (CD) would slide left without the advance of (AB); the clip count shows a lost clip.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const ArtworkObject& was = kept[i];
            const ArtworkObject& now = again->objects[i];
            ASSERT_TRUE(was.bounds && now.bounds) << c.what;
            EXPECT_NEAR(now.bounds->min.x, was.bounds->min.x, 0.01) << c.what;
            EXPECT_NEAR(now.bounds->max.x, was.bounds->max.x, 0.01) << c.what;
            // The extra clip is there although no trim box was passed to the writer.
            EXPECT_EQ(now.clips.size(), was.clips.size() + 1) << c.what << " (the trim clip comes on top)";
            EXPECT_EQ(now.paint, was.paint) << c.what << " (the text render mode is restored)";
            EXPECT_EQ(now.removed, was.removed) << c.what;
        }
    }
}

namespace {

// Three layers: one shown, one off, one that does not print; a form of the
// off layer is drawn outside any marked content.
std::string three_layer_pdf()
{
    tracer::import::testing::PdfFixture fixture;
    // Indirect objects, because a layer is recognised by being the same object in the layer list,
    // the OFF list and the resources. Written out directly in each place, they would be unrelated
    // dictionaries.
    QPDFObjectHandle shown = fixture.indirect("<< /Type /OCG /Name (Shown) >>");
    QPDFObjectHandle off = fixture.indirect("<< /Type /OCG /Name (Off) >>");
    // This layer is not in the OFF list. Its print setting alone has to keep it out.
    QPDFObjectHandle screen = fixture.indirect("<< /Type /OCG /Name (Screen) /Usage << /Print << /PrintState /OFF >> >> >>");
    QPDFObjectHandle props = QPDFObjectHandle::parse("<< /OCGs [] /D << /OFF [] >> >>");
    for (QPDFObjectHandle group : {shown, off, screen})
        props.getKey("/OCGs").appendItem(group);
    props.getKey("/D").getKey("/OFF").appendItem(off);
    fixture.pdf.getRoot().replaceKey("/OCProperties", props);
    fixture.add_resource("/Properties", "/MC0", shown);
    fixture.add_resource("/Properties", "/MC1", off);
    fixture.add_resource("/Properties", "/MC2", screen);
    QPDFObjectHandle form = fixture.stream("0 1 0 rg 200 100 20 20 re f", "<< /Subtype /Form /BBox [0 0 300 150] >>");
    // The layer sits on the form itself, so a reader that watches just the BDC and EMC operators
    // in the page would miss it.
    form.getDict().replaceKey("/OC", off);
    fixture.add_resource("/XObject", "/Fm0", form);
    // A form that shows, with a section of its own in the layer that is off.
    QPDFObjectHandle shown_form = fixture.stream("/OC /Hid BDC 0 0 1 rg 230 10 20 20 re f EMC 0 1 0 rg 260 10 20 20 re f",
                                                 "<< /Subtype /Form /BBox [0 0 300 150] /Resources << /Properties << >> >> >>");
    // /Hid is defined in the form's own resources and not in the page's, so the name has to be
    // looked up where the form's content runs.
    shown_form.getDict().getKey("/Resources").getKey("/Properties").replaceKey("/Hid", off);
    fixture.add_resource("/XObject", "/Fm1", shown_form);
    // Inside the layer that is off, the /Span section has its own BDC and EMC; the square in it
    // must stay hidden, and the first EMC must close the span, not the layer. In all, eight
    // squares are drawn and three of them show.
    fixture.contents = {"/OC /MC0 BDC 1 0 0 rg 10 10 40 40 re f EMC\n"
                        "/OC /MC1 BDC 0 0 1 rg 60 10 40 40 re f /Span <<>> BDC 0 0 1 rg 60 60 20 20 re f EMC EMC\n"
                        "/OC /MC2 BDC 0 0 0 rg 110 10 40 40 re f EMC\n/Fm0 Do\n0 0 0 rg 160 10 40 40 re f\n/Fm1 Do\n"};
    return fixture.bytes();
}

} // namespace

TEST(SavePreparedPdf, LayersThatAreOffOrDoNotPrintAreLeftOut)
{
    auto art = import_pdf_bytes(three_layer_pdf());
    ASSERT_TRUE(art) << art.error().message;
    auto pdf = save_prepared_pdf(*art, {}, {}, std::nullopt, art->page_size, "Layers");
    ASSERT_TRUE(pdf) << pdf.error().message;
    QPDF out;
    first_page(out, *pdf);
    EXPECT_FALSE(out.getRoot().hasKey("/OCProperties")); // a nesting design must not carry them
    // Read back without layer settings, only what showed before is painted: the
    // shown layer's square, the square outside any layer and the shown form's own square.
    auto again = import_pdf_bytes(*pdf);
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_EQ(again->objects.size(), 3u);
    for (const ArtworkObject& object : again->objects)
        EXPECT_FALSE(object.non_printing);
    // Left edges in pt, in painting order; times 4/3 they are 13.33, 213.33 and 346.67 px.
    // Checking positions as well as the count makes sure that the right three squares were kept.
    const double lefts[] = {10, 160, 260};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(again->objects[i].bounds);
        EXPECT_NEAR(again->objects[i].bounds->min.x, lefts[i] * 4.0 / 3, 0.1) << i;
    }
}

// A large-format page drawn in units of several points: the artwork, the page
// and the cut line added over it must all come out at the page's true size.
TEST(WritePreparedPdfPage, PagesWithTheirOwnUserUnitKeepTheirTrueSize)
{
    // Expected sizes and positions at import. With unit 2, 300 x 150 units are 600 x 300 pt or 800
    // x 400 px, and the red square's left edge is 15 x 2 x 4/3 = 40 px. Turned by 90 as well, the
    // square starts 40 px from both the left and the top.
    struct Case {
        const char* page_extra;
        PageSize page;      // px
        BoundingBox red;    // px
    };
    const Case cases[] = {
        {"", {400, 200}, {{20, 100}, {100, 180}}},
        {"/UserUnit 2", {800, 400}, {{40, 200}, {200, 360}}},
        {"/UserUnit 2 /Rotate 90", {400, 800}, {{40, 40}, {200, 200}}},
        {"/UserUnit 0.5", {200, 100}, {{10, 50}, {50, 90}}},
    };
    for (const Case& c : cases) {
        // Names the case in every failure below, since the checks themselves carry no case name.
        SCOPED_TRACE(c.page_extra);
        ImportedArtwork art = two_squares(false, c.page_extra);
        EXPECT_NEAR(art.page_size.width, c.page.width, 1e-6);
        EXPECT_NEAR(art.page_size.height, c.page.height, 1e-6);
        ASSERT_TRUE(art.objects[0].bounds);
        const BoundingBox& red = *art.objects[0].bounds;
        EXPECT_NEAR(red.min.x, c.red.min.x, 1e-6);
        EXPECT_NEAR(red.min.y, c.red.min.y, 1e-6);
        EXPECT_NEAR(red.max.x, c.red.max.x, 1e-6);
        EXPECT_NEAR(red.max.y, c.red.max.y, 1e-6);

        // A cut line on the red square's edge, on a page trimmed by 10 px.
        PreparedLayers layers;
        // Drawn from the imported bounds in px, so line and square start out on the same edges
        // whatever the unit is. If the writer scaled its added layers differently from the copied
        // page, the two would come apart.
        layers.cut_layers = {*new_cut_layer("CutContour", {rect_drawn_closed(red.min.x, red.min.y, red.max.x, red.max.y)})};
        TrimBox trim{{10, 10}, {art.page_size.width - 10, art.page_size.height - 10}};
        auto pdf = write_prepared_pdf_page(art, {}, layers, trim, art.page_size, "");
        ASSERT_TRUE(pdf) << pdf.error().message;
        auto again = import_pdf_bytes(*pdf);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_NEAR(again->page_size.width, c.page.width - 20, 0.1);
        EXPECT_NEAR(again->page_size.height, c.page.height - 20, 0.1);
        // Declared inside the loop, so a square or line lost in one case can't be covered by the
        // result of the case before.
        std::optional<BoundingBox> red_again, cut_again;
        for (const ArtworkObject& o : again->objects) {
            if (o.fill && *o.fill == ArtworkColour{RgbColour{255, 0, 0}})
                red_again = o.bounds;
            if (o.cut_line)
                cut_again = o.bounds;
        }
        ASSERT_TRUE(red_again);
        ASSERT_TRUE(cut_again);
        // The trim moves the origin by 10 px. With unit 0.5 the square's left edge goes from 10 to
        // 0 and lies right on the new page edge.
        EXPECT_NEAR(red_again->min.x, red.min.x - 10, 0.1);
        EXPECT_NEAR(red_again->min.y, red.min.y - 10, 0.1);
        EXPECT_NEAR(cut_again->min.x, red_again->min.x, 0.1) << "the cut line sits on the artwork";
        EXPECT_NEAR(cut_again->max.y, red_again->max.y, 0.1);
    }
}
