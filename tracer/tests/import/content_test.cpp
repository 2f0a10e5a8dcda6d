// The content interpreter over small pages made here: geometry in px, the
// graphics state, clipping, forms, optional content, positions and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pdf_fixture.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/flatten.h"
#include "tracer/svg_writer.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

ImportedArtwork import_ok(PdfFixture& fixture, const ImportLimits& limits = {})
{
    auto result = import_pdf_bytes(fixture.bytes(), limits);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : ImportedArtwork{};
}

std::string import_error(PdfFixture& fixture, const ImportLimits& limits = {})
{
    auto result = import_pdf_bytes(fixture.bytes(), limits);
    EXPECT_FALSE(result.has_value());
    return result ? "" : result.error().message;
}

void expect_box(const ArtworkObject& object, double x0, double y0, double x1, double y1)
{
    ASSERT_TRUE(object.bounds);
    EXPECT_NEAR(object.bounds->min.x, x0, 1e-9);
    EXPECT_NEAR(object.bounds->min.y, y0, 1e-9);
    EXPECT_NEAR(object.bounds->max.x, x1, 1e-9);
    EXPECT_NEAR(object.bounds->max.y, y1, 1e-9);
}

} // namespace

TEST(ImportContent, PageGeometryFollowsBoxesAndRotation)
{
    // A 30 x 15 pt rectangle at (30, 15) on a 300 x 150 pt page, seen turned.
    struct Case {
        const char* page;
        double width, height;
        double x0, y0, x1, y1;
        int rotation;
    };
    const Case cases[] = {
        {"<< /Type /Page /MediaBox [0 0 300 150] >>", 400, 200, 40, 160, 80, 180, 0},
        {"<< /Type /Page /MediaBox [0 0 300 150] /Rotate 90 >>", 200, 400, 20, 40, 40, 80, 90},
        {"<< /Type /Page /MediaBox [0 0 300 150] /Rotate 180 >>", 400, 200, 320, 20, 360, 40, 180},
        {"<< /Type /Page /MediaBox [0 0 300 150] /Rotate -90 >>", 200, 400, 160, 320, 180, 360, 270},
        // The crop box is what shows; its corner becomes the origin.
        {"<< /Type /Page /MediaBox [0 0 300 150] /CropBox [15 0 300 150] >>", 380, 200, 20, 160, 60, 180, 0},
        // Corners of a box may be given in any order.
        {"<< /Type /Page /MediaBox [300 150 0 0] >>", 400, 200, 40, 160, 80, 180, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        PdfFixture fixture;
        fixture.page_dict = c.page;
        fixture.contents = {"30 15 30 15 re f"};
        ImportedArtwork art = import_ok(fixture);
        EXPECT_NEAR(art.page_size.width, c.width, 1e-9);
        EXPECT_NEAR(art.page_size.height, c.height, 1e-9);
        EXPECT_EQ(art.rotation, c.rotation);
        ASSERT_EQ(art.objects.size(), 1u);
        expect_box(art.objects[0], c.x0, c.y0, c.x1, c.y1);
    }
}

TEST(ImportContent, AttributesAreInheritedFromThePageTree)
{
    PdfFixture fixture;
    fixture.page_dict = "<< /Type /Page >>";
    fixture.contents = {"0 0 10 10 re f"};
    std::string bytes = fixture.bytes();
    // Move MediaBox and Rotate up to the Pages node after qpdf placed the page.
    QPDF pdf;
    pdf.processMemoryFile("t", bytes.data(), bytes.size());
    QPDFObjectHandle pages = pdf.getRoot().getKey("/Pages");
    pages.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 72 36]"));
    pages.replaceKey("/Rotate", QPDFObjectHandle::parse("90"));
    QPDFObjectHandle first = pdf.getAllPages()[0];
    first.removeKey("/MediaBox");
    auto art = import_pdf_page(pdf, ArtworkKind::Pdf);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->rotation, 90);
    EXPECT_NEAR(art->page_size.width, 48, 1e-9);
    EXPECT_NEAR(art->page_size.height, 96, 1e-9);
}

TEST(ImportContent, GraphicsStateStackAndMatrices)
{
    PdfFixture fixture;
    // Scaled and moved inside q/Q; the second rectangle sees the matrix undone.
    fixture.contents = {"q 2 0 0 2 10 10 cm 0 0 10 10 re f Q 0 0 10 10 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 2u);
    expect_box(art.objects[0], 10 * 4.0 / 3, 200 - 30 * 4.0 / 3, 30 * 4.0 / 3, 200 - 10 * 4.0 / 3);
    expect_box(art.objects[1], 0, 200 - 10 * 4.0 / 3, 10 * 4.0 / 3, 200);
}

TEST(ImportContent, PathOperatorsBuildSegments)
{
    PdfFixture fixture;
    fixture.contents = {"0 0 m 30 0 l 30 30 15 45 0 30 c h 60 0 m 90 0 90 30 v 60 30 60 0 y S "
                        "5 w 0 0 m 10 0 l S"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 2u);
    const ArtworkObject& o = art.objects[0];
    EXPECT_EQ(o.paint, PaintKind::Stroke);
    ASSERT_EQ(o.paths.size(), 2u);
    ASSERT_EQ(o.paths[0].segments.size(), 2u);
    EXPECT_TRUE(o.paths[0].segments[1].is_cubic());
    EXPECT_EQ(o.closed, (PathFlags{true, false}));
    // v takes the current point as first control point, y repeats the end.
    const CubicSegment& v = o.paths[1].segments[0].as_cubic();
    EXPECT_EQ(v.control1, o.paths[1].start);
    const CubicSegment& y = o.paths[1].segments[1].as_cubic();
    EXPECT_EQ(y.control2, y.end);
    EXPECT_NEAR(art.objects[1].stroke_width, 5 * 4.0 / 3, 1e-9);
}

// Some writers end every shape with a moveto back to its start after the
// close ("h m S"): that paints nothing, and the shape stays closed where it is
// shown, not an open line missing its last edges.
TEST(ImportContent, AMovetoAfterTheLastCloseLeavesTheShapeClosed)
{
    PdfFixture fixture;
    fixture.contents = {"0 0 m 30 0 l 30 30 l h 0 0 m S 40 0 m 60 0 l 60 20 l h 70 0 m 80 10 l S"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 2u);
    EXPECT_EQ(art.objects[0].paths.size(), 1u);
    EXPECT_EQ(art.objects[0].closed, (PathFlags{true}));
    // A subpath drawn after the close is kept, open as it is.
    EXPECT_EQ(art.objects[1].paths.size(), 2u);
    EXPECT_EQ(art.objects[1].closed, (PathFlags{true, false}));
    // Shown, the second line's closed part stays closed and its open part open.
    auto scene = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 3u);
    EXPECT_FALSE(scene->shapes[0].open);
    EXPECT_FALSE(scene->shapes[1].open);
    EXPECT_TRUE(scene->shapes[2].open);
}

// A Type 3 font draws its glyphs with procedures of its own: each runs in
// glyph space, in the colour of the text, and the text moves by its widths.
TEST(ImportContent, Type3GlyphsArePaintedByTheirProcedures)
{
    PdfFixture fixture;
    QPDFObjectHandle box = fixture.stream("100 0 0 0 100 100 d1 10 10 80 80 re f", "<< >>");
    QPDFObjectHandle procs = QPDFObjectHandle::newDictionary();
    procs.replaceKey("/box", box);
    QPDFObjectHandle font = fixture.parse("<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] "
                                          "/FontBBox [0 0 100 100] /FirstChar 65 /LastChar 65 /Widths [100] "
                                          "/Encoding << /Type /Encoding /Differences [65 /box] >> >>");
    font.replaceKey("/CharProcs", procs);
    fixture.add_resource("/Font", "/T3", fixture.pdf.makeIndirectObject(font));
    fixture.contents = {"1 0 0 rg BT /T3 20 Tf 10 10 Td (AA) Tj [(A) -500 (A)] TJ ET"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 4u);
    // Each glyph is 16 pt square, 2 pt into its 20 pt cell; the TJ moves 10 pt more.
    const double lefts[] = {12, 32, 52, 82};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double k = 4.0 / 3;
        ASSERT_TRUE(art.objects[i].bounds);
        EXPECT_NEAR(art.objects[i].bounds->min.x, lefts[i] * k, 1e-6);
        EXPECT_NEAR(art.objects[i].bounds->max.x, (lefts[i] + 16) * k, 1e-6);
        EXPECT_NEAR(art.objects[i].bounds->min.y, (150 - 28) * k, 1e-6);
        EXPECT_NEAR(art.objects[i].bounds->max.y, (150 - 12) * k, 1e-6);
        ASSERT_TRUE(art.objects[i].fill);
        EXPECT_EQ(display_rgb(*art.objects[i].fill), (RgbColour{255, 0, 0}));
    }
}

// A glyph that starts with d1 is a shape painted in the text's colour, its
// strokes too, whatever colours it sets; a d0 glyph paints in its own colours.
TEST(ImportContent, Type3GlyphsOfD1TakeTheTextsColour)
{
    struct Case {
        const char* what;
        const char* glyph;
        const char* text; // colours and render mode before the text
        RgbColour painted;
    };
    const Case cases[] = {
        {"d1 stroke, filled text", "100 0 0 0 100 100 d1 10 w 50 50 m 90 50 l S", "1 0 0 rg", {255, 0, 0}},
        {"d1 sets a colour of its own", "100 0 0 0 100 100 d1 0 0 1 RG 10 w 50 50 m 90 50 l S", "1 0 0 rg",
         {255, 0, 0}},
        {"d1 fill, outlined text", "100 0 0 0 100 100 d1 0 1 0 rg 10 10 80 80 re f", "0 0 1 RG 1 Tr", {0, 0, 255}},
        {"d0 keeps its colours", "100 0 d0 0 0 1 RG 10 w 50 50 m 90 50 l S", "1 0 0 rg", {0, 0, 255}},
        {"d1 later in the glyph means nothing", "0 0 1 RG 100 0 0 0 100 100 d1 10 w 50 50 m 90 50 l S", "1 0 0 rg",
         {0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        QPDFObjectHandle procs = QPDFObjectHandle::newDictionary();
        procs.replaceKey("/g", fixture.stream(c.glyph, "<< >>"));
        QPDFObjectHandle font = fixture.parse("<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] "
                                              "/FontBBox [0 0 100 100] /FirstChar 65 /LastChar 65 /Widths [100] "
                                              "/Encoding << /Type /Encoding /Differences [65 /g] >> >>");
        font.replaceKey("/CharProcs", procs);
        fixture.add_resource("/Font", "/T3", fixture.pdf.makeIndirectObject(font));
        fixture.contents = {std::string(c.text) + " BT /T3 20 Tf 10 10 Td (A) Tj ET 10 100 20 20 re f"};
        ImportedArtwork art = import_ok(fixture);
        ASSERT_EQ(art.objects.size(), 2u);
        const ArtworkObject& glyph = art.objects[0];
        const ObjectColour& colour = glyph.paint == PaintKind::Stroke ? glyph.stroke : glyph.fill;
        ASSERT_TRUE(colour);
        EXPECT_EQ(display_rgb(*colour), c.painted);
        // The page's own colours are as they were after the text.
        ASSERT_TRUE(art.objects[1].fill);
        EXPECT_NE(display_rgb(*art.objects[1].fill), (RgbColour{0, 255, 0}));
    }
}

TEST(ImportContent, PaintOperatorsGiveFillRulesAndPaintKinds)
{
    struct Case {
        const char* op;
        PaintKind paint;
        bool even_odd;
    };
    const Case cases[] = {{"f", PaintKind::Fill, false},     {"F", PaintKind::Fill, false},
                          {"f*", PaintKind::Fill, true},     {"B", PaintKind::FillStroke, false},
                          {"B*", PaintKind::FillStroke, true}, {"b", PaintKind::FillStroke, false},
                          {"b*", PaintKind::FillStroke, true}, {"S", PaintKind::Stroke, false},
                          {"s", PaintKind::Stroke, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        PdfFixture fixture;
        fixture.contents = {std::string("1 0 0 rg 0 0 1 RG 0 0 10 10 re ") + c.op + " 0 0 5 5 re n"};
        ImportedArtwork art = import_ok(fixture);
        ASSERT_EQ(art.objects.size(), 1u); // n paints nothing
        EXPECT_EQ(art.objects[0].paint, c.paint);
        EXPECT_EQ(art.objects[0].even_odd, c.even_odd);
        bool fills = c.paint != PaintKind::Stroke;
        EXPECT_EQ(art.objects[0].fill.has_value(), fills);
        EXPECT_EQ(art.objects[0].stroke.has_value(), !fills || c.paint == PaintKind::FillStroke);
    }
}

TEST(ImportContent, ClippingIsRecordedAndObjectsClippedAwayAreRemoved)
{
    PdfFixture fixture;
    fixture.contents = {"q 0 0 50 50 re W n 10 10 20 20 re f 100 100 20 20 re f Q 100 100 20 20 re f "
                        "400 0 10 10 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 4u);
    EXPECT_EQ(art.objects[0].clips.size(), 1u);
    EXPECT_FALSE(art.objects[0].removed);
    EXPECT_TRUE(art.objects[1].removed);  // outside its clip
    EXPECT_TRUE(art.objects[2].clips.empty());
    EXPECT_FALSE(art.objects[2].removed); // the clip ended with Q
    EXPECT_TRUE(art.objects[3].removed);  // off the page

    // Objects painted under the same clips share them; a clip added later, or
    // one a grestore undoes, leaves what earlier objects carry as it was.
    fixture.contents = {"q 0 0 50 50 re W n 1 1 5 5 re f 2 2 5 5 re f q 0 0 20 20 re W* n 3 3 5 5 re f Q "
                        "4 4 5 5 re f Q 5 5 5 5 re f"};
    art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 5u);
    std::vector<std::size_t> counts;
    for (const ArtworkObject& o : art.objects)
        counts.push_back(o.clips.size());
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 2, 1, 0}));
    EXPECT_EQ(art.objects[0].clips, art.objects[3].clips);
    ASSERT_EQ(art.objects[2].clips.size(), 2u);
    EXPECT_EQ(art.objects[2].clips[0], art.objects[0].clips[0]);
    EXPECT_TRUE(art.objects[2].clips.back().even_odd);
    EXPECT_FALSE(art.objects[0].clips.back().even_odd);
    ImportedArtwork copy = art;
    EXPECT_EQ(copy.objects, art.objects);
}

// Artwork under a soft mask shows only inside the mask group's box, unless the
// mask's backdrop or transfer lets the outside show: what prints (and is cut
// around) is that part.
TEST(ImportContent, SoftMasksLeaveWhatTheyCoverShowingInsideTheirBox)
{
    const BoundingBox blue{{200.0 / 3, 0}, {800.0 / 3, 400.0 / 3}};   // 50..200 x 50..150 pt
    const BoundingBox masked{{80, 160.0 / 3}, {440.0 / 3, 120}};        // the group's box, 60..110 pt
    const BoundingBox shifted{{280.0 / 3, 160.0 / 3}, {160, 120}};      // the same, moved 10 pt right
    struct Case {
        const char* what;
        const char* mask;    // the soft mask's entries besides its group
        const char* group;   // extra entries of the group
        const char* content;
        std::vector<BoundingBox> printed; // of each object painted
    };
    const Case cases[] = {
        {"luminosity", "/S /Luminosity", "", "/M gs 0 0 1 rg 50 50 150 100 re f", {masked}},
        {"alpha", "/S /Alpha", "", "/M gs 0 0 1 rg 50 50 150 100 re f", {masked}},
        {"group with a matrix", "/S /Alpha", "/Matrix [1 0 0 1 10 0]", "/M gs 0 0 1 rg 50 50 150 100 re f", {shifted}},
        {"white backdrop", "/S /Luminosity /BC [1]", "", "/M gs 0 0 1 rg 50 50 150 100 re f", {blue}},
        {"transfer function", "/S /Luminosity /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>", "",
         "/M gs 0 0 1 rg 50 50 150 100 re f", {blue}},
        {"mask taken off", "/S /Luminosity", "",
         "/M gs 0 0 1 rg 50 50 150 100 re f /Off gs 50 50 150 100 re f", {masked, blue}},
        {"mask restored away", "/S /Luminosity", "",
         "q /M gs 0 0 1 rg 50 50 150 100 re f Q 0 0 1 rg 50 50 150 100 re f", {masked, blue}},
        {"a clip set after the mask stays when it goes", "/S /Luminosity", "",
         "/M gs 0 0 200 100 re W n /Off gs 0 0 1 rg 50 50 150 100 re f",
         {BoundingBox{{200.0 / 3, 200.0 / 3}, {800.0 / 3, 400.0 / 3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfFixture fixture;
        QPDFObjectHandle group = fixture.stream("1 g 60 60 50 50 re f",
                                                std::string("<< /Type /XObject /Subtype /Form /BBox [60 60 110 110] ") +
                                                    c.group + " /Group << /S /Transparency /CS /DeviceGray >> >>");
        QPDFObjectHandle mask = fixture.parse(std::string("<< /Type /Mask ") + c.mask + " >>");
        mask.replaceKey("/G", group);
        QPDFObjectHandle state = fixture.parse("<< /Type /ExtGState >>");
        state.replaceKey("/SMask", mask);
        fixture.add_resource("/ExtGState", "/M", state);
        fixture.add_resource("/ExtGState", "/Off", fixture.parse("<< /Type /ExtGState /SMask /None >>"));
        fixture.contents = {c.content};
        ImportedArtwork art = import_ok(fixture);
        ASSERT_EQ(art.objects.size(), c.printed.size());
        PrintedBounds printed;
        for (std::size_t i = 0; i < c.printed.size(); ++i) {
            auto box = printed(art.objects[i]);
            ASSERT_TRUE(box) << i;
            EXPECT_NEAR(box->min.x, c.printed[i].min.x, 1e-6) << i;
            EXPECT_NEAR(box->min.y, c.printed[i].min.y, 1e-6) << i;
            EXPECT_NEAR(box->max.x, c.printed[i].max.x, 1e-6) << i;
            EXPECT_NEAR(box->max.y, c.printed[i].max.y, 1e-6) << i;
        }
        EXPECT_GT(art.unkept.transparency, 0u);
    }
}

TEST(ImportContent, FormsRunWithTheirMatrixAsOneGroupAtTheirCallersPosition)
{
    PdfFixture fixture;
    QPDFObjectHandle form = fixture.stream("0 0 10 10 re f 20 0 10 10 re f",
                                           "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] "
                                           "/Matrix [1 0 0 1 50 0] >>");
    fixture.add_resource("/XObject", "/Fm0", form);
    fixture.contents = {"0 0 5 5 re f /Fm0 Do", "/Fm0 Do 1 0 0 rg 0 0 5 5 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 6u);
    EXPECT_FALSE(art.objects[0].group);
    ASSERT_TRUE(art.objects[1].group);
    EXPECT_EQ(art.objects[1].group, art.objects[2].group);
    EXPECT_NE(art.objects[3].group, art.objects[1].group); // a second call is a second group
    expect_box(art.objects[1], 50 * 4.0 / 3, 200 - 10 * 4.0 / 3, 60 * 4.0 / 3, 200);
    EXPECT_EQ(art.objects[0].first, (ContentPosition{0, 0}));
    EXPECT_EQ(art.objects[0].last, (ContentPosition{0, 1}));
    EXPECT_EQ(art.objects[1].first, (ContentPosition{0, 2}));
    EXPECT_EQ(art.objects[2].last, (ContentPosition{0, 2}));
    EXPECT_EQ(art.objects[3].first, (ContentPosition{1, 0}));
    EXPECT_EQ(art.objects[5].first, (ContentPosition{1, 2}));
    EXPECT_EQ(art.objects[5].last, (ContentPosition{1, 3}));
    // The form's colour change did not leak: the caller's fill stays black.
    ASSERT_TRUE(art.objects[5].fill);
    EXPECT_EQ(std::get<RgbColour>(*art.objects[5].fill), (RgbColour{255, 0, 0}));
}

TEST(ImportContent, FormStateDoesNotLeakToTheCaller)
{
    PdfFixture fixture;
    QPDFObjectHandle form = fixture.stream("q q 1 0 0 rg 5 0 0 5 0 0 cm", "<< /Subtype /Form /BBox [0 0 300 150] >>");
    fixture.add_resource("/XObject", "/Fm0", form);
    fixture.contents = {"/Fm0 Do 0 0 10 10 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 1u);
    EXPECT_EQ(std::get<RgbColour>(*art.objects[0].fill), (RgbColour{0, 0, 0}));
    expect_box(art.objects[0], 0, 200 - 10 * 4.0 / 3, 10 * 4.0 / 3, 200);
}

TEST(ImportContent, FormCyclesAndDeepNestingAreRefused)
{
    {
        PdfFixture fixture;
        QPDFObjectHandle a = fixture.stream("/Fm1 Do", "<< /Subtype /Form /BBox [0 0 10 10] >>");
        QPDFObjectHandle b = fixture.stream("/Fm0 Do", "<< /Subtype /Form /BBox [0 0 10 10] >>");
        fixture.add_resource("/XObject", "/Fm0", a);
        fixture.add_resource("/XObject", "/Fm1", b);
        fixture.contents = {"/Fm0 Do"};
        EXPECT_EQ(import_error(fixture), "this PDF has a drawing that contains itself, so it can't be imported");
    }
    {
        PdfFixture fixture;
        // A chain of distinct forms deeper than the limit.
        QPDFObjectHandle inner = fixture.stream("0 0 1 1 re f", "<< /Subtype /Form /BBox [0 0 10 10] >>");
        for (int i = 0; i < 6; ++i) {
            QPDFObjectHandle outer = fixture.stream("/X Do", "<< /Subtype /Form /BBox [0 0 10 10] >>");
            QPDFObjectHandle res = QPDFObjectHandle::parse("<< /XObject << >> >>");
            res.getKey("/XObject").replaceKey("/X", inner);
            outer.getDict().replaceKey("/Resources", res);
            inner = outer;
        }
        fixture.add_resource("/XObject", "/X", inner);
        fixture.contents = {"/X Do"};
        std::string bytes = fixture.bytes();
        ImportLimits limits;
        limits.max_form_depth = 4;
        auto refused = import_pdf_bytes(bytes, limits);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "this PDF nests its drawings too deeply to import");
        limits.max_form_depth = 8;
        auto accepted = import_pdf_bytes(bytes, limits);
        ASSERT_TRUE(accepted) << accepted.error().message;
        EXPECT_EQ(accepted->objects.size(), 1u);
    }
}

TEST(ImportContent, OptionalContentHidesAndMarksObjects)
{
    PdfFixture fixture;
    QPDFObjectHandle shown = fixture.indirect("<< /Type /OCG /Name (Shown) >>");
    QPDFObjectHandle off = fixture.indirect("<< /Type /OCG /Name (Off) >>");
    QPDFObjectHandle screen = fixture.indirect("<< /Type /OCG /Name (Screen) /Usage << /Print << /PrintState /OFF >> >> >>");
    QPDFObjectHandle props = QPDFObjectHandle::parse("<< /OCGs [] /D << /OFF [] >> >>");
    props.getKey("/OCGs").appendItem(shown);
    props.getKey("/OCGs").appendItem(off);
    props.getKey("/OCGs").appendItem(screen);
    props.getKey("/D").getKey("/OFF").appendItem(off);
    fixture.pdf.getRoot().replaceKey("/OCProperties", props);
    fixture.add_resource("/Properties", "/MC0", shown);
    fixture.add_resource("/Properties", "/MC1", off);
    fixture.add_resource("/Properties", "/MC2", screen);
    QPDFObjectHandle hidden_form = fixture.stream("0 0 9 9 re f", "<< /Subtype /Form /BBox [0 0 10 10] >>");
    hidden_form.getDict().replaceKey("/OC", off);
    fixture.add_resource("/XObject", "/Fm0", hidden_form);
    QPDFObjectHandle screen_form = fixture.stream("0 0 6 6 re f EMC", "<< /Subtype /Form /BBox [0 0 10 10] >>");
    screen_form.getDict().replaceKey("/OC", screen);
    fixture.add_resource("/XObject", "/Fm1", screen_form);
    fixture.contents = {"/OC /MC0 BDC 0 0 1 1 re f EMC "
                        "/OC /MC1 BDC 0 0 2 2 re f /Span <<>> BDC 0 0 3 3 re f EMC EMC "
                        "/OC /MC2 BDC 0 0 4 4 re f EMC /Fm0 Do 0 0 5 5 re f /Fm1 Do 0 0 7 7 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 5u);
    EXPECT_TRUE(art.objects[3].non_printing);  // inside the screen-only form
    EXPECT_FALSE(art.objects[4].non_printing); // the form's stray EMC ended nothing of ours
    EXPECT_FALSE(art.objects[0].non_printing);
    EXPECT_TRUE(art.objects[1].non_printing); // the screen-only layer
    EXPECT_FALSE(art.objects[2].non_printing); // after its EMC
    expect_box(art.objects[2], 0, 200 - 5 * 4.0 / 3, 5 * 4.0 / 3, 200);
}

TEST(ImportContent, ConstantOpacityReachesTheDisplay)
{
    // ca for fills and pictures, CA for strokes, each kept until changed and
    // undone by Q; out-of-range values are clamped.
    PdfFixture fixture;
    fixture.add_resource("/ExtGState", "/Half", fixture.parse("<< /ca 0.4 /CA 0.25 >>"));
    fixture.add_resource("/ExtGState", "/Over", fixture.parse("<< /ca 2 >>"));
    fixture.contents = {"0 0 10 10 re f q /Half gs 20 0 10 10 re B Q 40 0 10 10 re f /Over gs 60 0 10 10 re f"};
    ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 4u);
    const std::vector<std::pair<double, double>> want = {{1, 1}, {0.4, 0.25}, {1, 1}, {1, 1}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(art.objects[i].fill_opacity, want[i].first) << i;
        EXPECT_DOUBLE_EQ(art.objects[i].stroke_opacity, want[i].second) << i;
    }
    const auto scene = artwork_to_scene(art, {}, false);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->shapes.size(), 4u);
    EXPECT_DOUBLE_EQ(scene->shapes[1].fill_opacity, 0.4);
    EXPECT_DOUBLE_EQ(scene->shapes[1].stroke_opacity, 0.25);
    const std::string svg = *write_scene_svg(*scene, false);
    EXPECT_NE(svg.find("fill-opacity=\"0.4\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("stroke-opacity=\"0.25\""), std::string::npos) << svg;
    // Opaque shapes write no opacity at all.
    EXPECT_EQ(svg.find("opacity=\"1\""), std::string::npos) << svg;
}

TEST(ImportContent, ImagesAndShadingsAndTextAreCounted)
{
    PdfFixture fixture;
    fixture.add_resource("/XObject", "/Im0",
                         fixture.stream(std::string(12, '\x40'), "<< /Subtype /Image /Width 2 /Height 2 "
                                                                 "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    fixture.add_resource("/XObject", "/Im1",
                         fixture.stream("x", "<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 1 "
                                             "/ColorSpace /DeviceGray /Filter [/ASCIIHexDecode /JBIG2Decode] >>"));
    fixture.add_resource("/Font", "/F0", fixture.parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    fixture.add_resource("/ExtGState", "/GS0", fixture.parse("<< /ca 0.5 >>"));
    fixture.contents = {"q 20 0 0 10 30 15 cm /Im0 Do Q /Im1 Do BT /F0 12 Tf (a) Tj (b) Tj ET "
                        "BT (c) ' ET /GS0 gs q BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q"};
    ImportedArtwork art = import_ok(fixture);
    EXPECT_EQ(art.unkept.images, 3u);
    EXPECT_EQ(art.unkept.images_not_kept, 1u);
    EXPECT_EQ(art.unkept.text, 2u); // per text object
    EXPECT_EQ(art.unkept.transparency, 1u);
    ASSERT_EQ(art.objects.size(), 6u); // three images, three strings
    EXPECT_EQ(art.objects[0].kind, ObjectKind::Image);
    EXPECT_EQ(art.objects[2].kind, ObjectKind::Text);
    expect_box(art.objects[0], 40, 200 - 25 * 4.0 / 3, 40 + 80.0 / 3, 180);
}

// What the scene can't show (a tiling pattern, a mesh shading) is said once
// for the page; an axial shading shows and is not counted.
TEST(ImportContent, LimitsStopTheImportWithASentence)
{
    struct Case {
        const char* name;
        std::string content;
        std::function<void(ImportLimits&)> set;
        std::string message;
    };
    std::string many_ops;
    for (int i = 0; i < 200; ++i)
        many_ops += "q Q ";
    std::string long_path = "0 0 m";
    for (int i = 0; i < 200; ++i)
        long_path += " 1 1 l";
    const Case cases[] = {
        {"operators", many_ops, [](ImportLimits& l) { l.max_operators = 100; },
         "this PDF is too complex to import (it has more than 100 drawing operations)"},
        {"path", long_path + " f", [](ImportLimits& l) { l.max_path_points = 50; },
         "this PDF has a path too large to import"},
        {"saved states", many_ops.substr(0, 0) + std::string(300, 'q').insert(0, " "),
         [](ImportLimits& l) { l.max_graphics_depth = 100; }, "this PDF saves too many graphics states to import"},
        {"deadline", many_ops + many_ops + many_ops + many_ops + many_ops + many_ops,
         [](ImportLimits& l) { l.deadline = std::chrono::milliseconds(-1); },
         "importing this PDF took too long, so it was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfFixture fixture;
        std::string content = c.content;
        if (std::string(c.name) == "saved states") {
            content.clear();
            for (int i = 0; i < 300; ++i)
                content += "q ";
        }
        fixture.contents = {content};
        ImportLimits limits;
        c.set(limits);
        EXPECT_EQ(import_error(fixture, limits), c.message);
    }
}

TEST(ImportContent, ImageMemoryIsBoundedBeforeDecoding)
{
    PdfFixture fixture;
    fixture.add_resource("/XObject", "/Im0",
                         fixture.stream("x", "<< /Subtype /Image /Width 100000 /Height 100000 "
                                             "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    fixture.contents = {"/Im0 Do"};
    EXPECT_EQ(import_error(fixture), "this PDF's images need more memory than an import may use");
}

TEST(ImportContent, DecompressionBombIsRefused)
{
    PdfFixture fixture;
    // 64 MB of spaces compress to a few tens of kilobytes.
    fixture.contents = {std::string(64u << 20, ' ') + "0 0 1 1 re f"};
    ImportLimits limits;
    limits.max_stream_bytes = 1u << 20;
    auto result = import_pdf_bytes(fixture.bytes(true), limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "this PDF holds a compressed stream that expands far beyond a normal size, so it was not opened");
}

// Numbers of the file that overflow on the page (a large number under a large
// scale) are refused with the file, not handed on to be drawn or cut.
TEST(ImportContent, NumbersThatOverflowOnThePageAreRefused)
{
    const std::string huge = "1" + std::string(307, '0') + ".0"; // 1e307
    const std::string width = "the drawing has a line width that isn't a finite number";
    const std::string point = "the drawing has a coordinate that isn't a finite number";
    const struct {
        const char* name;
        std::string content, message;
        std::string line_width = ""; // of the graphics state /G0, set with "/G0 gs"
    } cases[] = {
        {"a line's end", "100 0 0 100 0 0 cm 0 0 m " + huge + " 0 l S", point},
        {"a filled shape's corner", "100 0 0 100 0 0 cm 0 0 m 1 0 l 1 " + huge + " l h f", point},
        {"a curve's control point", "100 0 0 100 0 0 cm 0 0 m 1 " + huge + " 2 1 3 0 c f", point},
        {"a clip", "100 0 0 100 0 0 cm 0 0 m " + huge + " 0 l 0 1 l h W n 0 0 1 1 re f", point},
        {"a line's width", huge + " w 100 0 0 100 0 0 cm 0 0 m 1 1 l S", width},
        {"a width from the graphics state", "/G0 gs 100 0 0 100 0 0 cm 0 0 m 1 1 l S", width, huge},
        {"lettering's outline", "100 0 0 100 0 0 cm " + huge + " w BT /F0 1 Tf 1 Tr 0 0 Td (A) Tj ET", width},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F0", fixture.parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        if (!c.line_width.empty())
            fixture.add_resource("/ExtGState", "/G0", fixture.parse("<< /LW " + c.line_width + " >>"));
        fixture.contents = {c.content};
        EXPECT_EQ(import_error(fixture), c.message);
    }
    // The same coordinate without the scale is large, and it is drawn.
    PdfFixture fixture;
    fixture.contents = {"0 0 m " + huge + " 0 l S"};
    EXPECT_EQ(import_ok(fixture).objects.size(), 1u);
}

// A finite line width too wide for the cut's geometry to hold the page is
// refused with the file: drawn, it rounded the whole page to one point and
// the cut came out empty, losing the filled shapes with it.
TEST(ImportContent, ALineWidthTooLargeToDrawIsRefused)
{
    const auto power_of_ten = [](int n) { return "1" + std::string(n, '0') + ".0"; };
    const std::string message = "the drawing has a line width that is too large to draw";
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"1e308", "0 0 10 10 re f " + power_of_ten(308) + " w 20 20 m 80 80 l S"},
        {"1e200", "0 0 10 10 re f " + power_of_ten(200) + " w 20 20 m 80 80 l S"},
        {"ten million", "10000000 w 20 20 m 80 80 l S"},
        {"from the graphics state", "/G0 gs 20 20 m 80 80 l S"},
        {"under a scale", "1000000 0 0 1000000 0 0 cm 100 w 0 0 m 1 1 l S"},
        {"lettering's outline", power_of_ten(200) + " w BT /F0 1 Tf 1 Tr 0 0 Td (A) Tj ET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F0", fixture.parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        fixture.add_resource("/ExtGState", "/G0", fixture.parse("<< /LW " + power_of_ten(200) + " >>"));
        fixture.contents = {c.content};
        EXPECT_EQ(import_error(fixture), message);
    }
}

// A line far wider than the page is ordinary, and its cut is the line's area:
// a butt-ended line 2000 units wide and 60 long is a 60 x 2000 box,
// beside the 10 x 10 square.
TEST(ImportContent, ALineWiderThanThePageIsCutWhole)
{
    PdfFixture fixture;
    fixture.contents = {"0 0 10 10 re f 2000 w 20 50 m 80 50 l S"};
    const ImportedArtwork art = import_ok(fixture);
    ASSERT_EQ(art.objects.size(), 2u);
    const CutOutline outline = outline_artwork(art, {}, {}).value();
    ASSERT_EQ(outline.outers.size(), 2u);
    double area = 0;
    for (const ScenePath& p : outline.outers)
        area += std::fabs(ring_area(flatten_path(p, 0.01)));
    const double s = 4.0 / 3; // px per unit
    EXPECT_NEAR(area, (10 * 10 + 60 * 2000) * s * s, 60 * 2000 * s * s * 1e-4);
}

TEST(ImportContent, MalformedOperationsAreSkippedAndReported)
{
    PdfFixture fixture;
    fixture.contents = {"(x) 0 m 0 0 10 10 re /Nope Do /Missing cs f 1 2 frobnicate Q Q EMC 0 0 5 5 re f"};
    ImportedArtwork art = import_ok(fixture);
    EXPECT_EQ(art.objects.size(), 2u);
    ASSERT_FALSE(art.warnings.empty());
    EXPECT_NE(art.warnings.back().find("were malformed and were skipped"), std::string::npos);
}

namespace {

// Content of plain operands is read by the importer's own reader, anything else by
// the general parser: both must give the same artwork. A marked-content
// dictionary sends the same content to the general parser.
TEST(ImportContent, PlainContentReadsAsTheGeneralParserReadsIt)
{
    const std::string content =
        "% a comment\n1 0 0 rg 10 10 40 40 re f\n0 0 1 RG [4 2] 0 d 3 w 10 60 m 50.5 60 l +60 -.5e0 l S\n"
        ".5 g 10 100 m 30 120 50 100 70 120 c h f*\n"
        "BT /F1 12 Tf 10 130 Td (a\\(b\\)\\101\\\n) Tj [(x) -250 <41 42> 3.] TJ ET\n"
        "q 1 0 0 1 5 5 cm 0 0 1 1 re W n 0 0 0 k 0 0 8 8 re f Q\n";
    const auto read = [&](const std::string& prefix) {
        PdfFixture fixture;
        fixture.add_resource("/Font", "/F1", fixture.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        fixture.contents = {prefix + content + (prefix.empty() ? "" : "EMC\n")};
        return import_ok(fixture);
    };
    const ImportedArtwork plain = read("");
    const ImportedArtwork general = read("/Span << /ActualText (x) >> BDC\n");
    ASSERT_GE(plain.objects.size(), 4u);
    ASSERT_EQ(plain.objects.size(), general.objects.size());
    for (std::size_t i = 0; i < plain.objects.size(); ++i) {
        EXPECT_EQ(plain.objects[i].paths, general.objects[i].paths) << i;
        EXPECT_EQ(plain.objects[i].fill, general.objects[i].fill) << i;
        EXPECT_EQ(plain.objects[i].stroke, general.objects[i].stroke) << i;
        EXPECT_EQ(plain.objects[i].clips.size(), general.objects[i].clips.size()) << i;
    }
    EXPECT_EQ(plain.unkept, general.unkept);
    EXPECT_EQ(plain.font_replacements, general.font_replacements);
}

// Each drawing read by the plain reader and, behind a marked section it can't
// take, by the general parser: numbers near the plain reader's limits included.
TEST(ImportContent, PlainAndGeneralReadersAgreeOnEachDrawing)
{
    const std::string long_integer = "1" + std::string(18, '0'); // 19 digits, still a 64-bit integer
    const std::string long_real = "0." + std::string(310, '0') + "1";
    const std::string contents[] = {
        "1 0 0 rg 10 10 40 40 re f 0 0 1 RG 3 w 10 60 m 50.5 60 l +60 -.5 l 5. 7 l S\n"
        ".5 g 10 100 m 30 120 50 100 70 120 c h f* q 1 0 0 1 5 5 cm 0 0 1 1 re W n 0 0 8 8 re f Q\n",
        "10 10 m " + long_integer + " 10 l 20 20 l S 10 10 30 30 re f\n",
        "10 10 m 20 " + long_real + " l 20 20 l S 10 10 30 30 re B*\n",
        // Beyond 64 bits an integer reads as a real.
        "10 10 m 10000000000000000000 10 l 20 -99999999999999999999 l S 10 10 30 30 re f\n",
        // Decimals on both sides of the 15 digits read exactly by division.
        "0.1 0.2 m 0.3 .7 l 123456789.012345 -0.000000000000001 l 99999999999999.9 5.55 l "
        "1234567890123456.5 0.30000000000000004 l -.000001 -123.456 l 7.000 -0.0 l S 0 0 5 5 re f\n",
    };
    for (const std::string& content : contents) {
        const auto read = [&](const std::string& prefix) {
            PdfFixture fixture;
            fixture.contents = {prefix + content + (prefix.empty() ? "" : "EMC\n")};
            return import_ok(fixture);
        };
        const ImportedArtwork plain = read("");
        const ImportedArtwork general = read("/Span << /ActualText (x) >> BDC\n");
        ASSERT_GE(plain.objects.size(), 2u) << content;
        ASSERT_EQ(plain.objects.size(), general.objects.size()) << content;
        for (std::size_t i = 0; i < plain.objects.size(); ++i) {
            EXPECT_EQ(plain.objects[i].paths, general.objects[i].paths) << content << i;
            EXPECT_EQ(plain.objects[i].fill, general.objects[i].fill) << content << i;
            EXPECT_EQ(plain.objects[i].stroke, general.objects[i].stroke) << content << i;
            EXPECT_EQ(plain.objects[i].clips, general.objects[i].clips) << content << i;
        }
    }
}

} // namespace
