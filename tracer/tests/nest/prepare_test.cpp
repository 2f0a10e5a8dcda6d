// Nest design preparation: the footprint, its notes and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pdf_kit.h"
#include "rect_paths.h"
#include "tracer/nest/footprint.h"
#include "tracer/nest/prepare.h"
#include "tracer/pdf_writer.h"

namespace tracer {
namespace {

using nest_test::PdfBuilder;

using tracer::testing::polyline_path;
using tracer::testing::rect;

// Leaving `stroke` empty gives a layer with no line width of its own. Its closed paths then get
// only the fixed 0.15 margin, while a line reserved as a stroke falls back to the default width.
CutLayer cut_layer(std::vector<ScenePath> paths, std::optional<ShapeStroke> stroke)
{
    CutLayer l;
    l.rings = std::move(paths);
    l.stroke = stroke;
    return l;
}

// The ink is the same in each call because the tests vary only width and joins. Width is in scene
// pixels and goes through unchecked, so the refusal cases can pass infinity or NaN.
ShapeStroke stroke(double width, bool round)
{
    return ShapeStroke{SceneColour::spot({"CutContour", {0, 1, 0, 0}, {255, 0, 255}}), width, round};
}

// A US Letter page (612 x 792 pt) with one rectangular cut line.
Scene letter_scene()
{
    Scene s;
    // Pixels are 4/3 of a point: 612 x 4/3 = 816 and 792 x 4/3 = 1056. This must agree with the
    // media box of the PDF passed alongside, or preparation refuses the pair.
    s.page_size = {816, 1056};
    // A 1/3 px line reaches 1/6 px to each side of its path, which is where the 1/6 in the
    // expected bounds comes from.
    s.cut_layers.push_back(cut_layer({rect(100, 100, 300, 250)}, stroke(1.0 / 3, true)));
    return s;
}

std::string plain_pdf() { return PdfBuilder().bytes(); }

// Success and failure both become one string, so a table of cases can expect "ok" or an exact
// message with a single comparison.
std::string refusal(Result<NestDesign> r) { return r ? std::string("ok") : r.error().message; }

// Base sentence for a design without stroked artwork. Further notes are appended to it, each with
// its own leading space.
const char* const kBase =
    "Holes and unusual curve bounds reserved; implicit closing follows Kestraline's closed-path model.";

TEST(NestPrepare, RectangleCutLine)
{
    const std::string pdf = plain_pdf();
    const NestDesign d = prepare_nest_design("Sticker", letter_scene(), pdf).value();
    EXPECT_EQ(d.name, "Sticker");
    EXPECT_EQ(d.source_pdf, pdf);
    EXPECT_EQ(d.notes, kBase);
    EXPECT_EQ(d.copies, 1u);
    EXPECT_EQ(d.scene, letter_scene());
    // Half the cut line plus a fixed 0.15 margin, about 0.3167, so the left edge is expected near
    // 99.683 and the right edge near 300.317.
    const double r = 1.0 / 6 + 0.15;
    const OutlineBox b = outline_bounds(d.footprint);
    EXPECT_NEAR(b.min_x, 100 - r, 1e-4);
    EXPECT_NEAR(b.max_x, 300 + r, 1e-4);
    EXPECT_NEAR(b.min_y, 100 - r, 1e-4);
    EXPECT_NEAR(b.max_y, 250 + r, 1e-4);
    // One polygon with one ring: the cut line gives a solid shape, not a band with an inner edge.
    ASSERT_EQ(d.footprint.size(), 1u);
    EXPECT_EQ(d.footprint[0].size(), 1u);
}

TEST(NestPrepare, OpenCutPathsAreStroked)
{
    const double r = 1.0 / 6 + 0.15;
    // An open V counts as closed: the footprint is its triangle grown by r, no band at the tip.
    Scene v = letter_scene();
    // The closing side from (200, 100) back to (100, 100) is implied. If the line were also
    // reserved as a stroke, the tip would reach about 200.52 instead of 200.317, well outside the
    // tolerance.
    v.cut_layers[0].rings = {polyline_path({{100, 100}, {150, 200}, {200, 100}})};
    const OutlineBox vb = outline_bounds(prepare_nest_design("v", v, plain_pdf()).value().footprint);
    EXPECT_NEAR(vb.max_y, 200 + r, 1e-3);

    // A spur sticking out of a rectangle is outside its fill: the line is reserved as a stroke.
    Scene spur = letter_scene();
    // The path runs out to x = 360 and back along the same line, so the spur encloses no area and
    // the fill ends at x = 300.
    spur.cut_layers[0].rings = {polyline_path({{100, 100}, {300, 100}, {300, 150}, {360, 150}, {300, 150}, {300, 250}, {100, 250}})};
    const OutlineBox sb = outline_bounds(prepare_nest_design("spur", spur, plain_pdf()).value().footprint);
    // Two allowances add up here. The stroke band takes half the width plus 0.04, then the whole
    // footprint grows by r: 360 + 0.2067 + 0.3167 = 360.523.
    EXPECT_NEAR(sb.max_x, 360 + 1.0 / 6 + 0.04 + r, 0.01);
    // Without a stroke the default cut-line width of 1/3 px is reserved.
    spur.cut_layers[0].stroke.reset();
    // The band still uses the default 1/6, but the final growth drops to the bare 0.15 margin
    // because no layer has a stroke: 360 + 0.2067 + 0.15 = 360.357.
    const OutlineBox nb = outline_bounds(prepare_nest_design("spur", spur, plain_pdf()).value().footprint);
    EXPECT_NEAR(nb.max_x, 360 + 1.0 / 6 + 0.04 + 0.15, 0.01);
}

TEST(NestPrepare, ArtworkStrokesImagesClipsAndNotes)
{
    Scene s = letter_scene();
    SceneShape art;
    art.rings = {rect(150, 120, 400, 200)}; // reaches past the cut line
    art.clip = std::vector<ScenePath>{rect(0, 0, 380, 1000)};
    s.shapes.push_back(art);
    SceneShape stroked;
    stroked.rings = {rect(120, 120, 140, 140)};
    // This small square lies inside the cut rectangle, so it does not move the bounds checked
    // below; its stroke shows in the notes, which replace the base sentence.
    stroked.stroke = stroke(4, false);
    s.bleed.push_back(stroked);
    auto image = std::make_shared<ShapeImage>();
    // Scale 2 with an offset of 500 puts the 10 x 5 image at x 500 to 520 and y 500 to 510. It
    // stands clear of the cut line and sets the maximum bounds.
    image->transform = {2, 0, 0, 2, 500, 500};
    image->width = 10;
    image->height = 5;
    SceneShape placed;
    placed.image = image;
    InkLayer ink;
    ink.shapes.push_back(placed);
    s.ink_layers.push_back(ink);
    // Half of this width, 1, beats the cut line's 1/6, so each edge in this test grows by 1.15.
    s.seam_stroke_width = 2.0;

    const NestDesign d = prepare_nest_design("art", s, plain_pdf()).value();
    // Reserve: max(cut reserve 1/6, art outline stroke 1) + 0.15.
    const OutlineBox b = outline_bounds(d.footprint);
    EXPECT_NEAR(b.max_x, 520 + 1.15, 0.01);
    EXPECT_NEAR(b.max_y, 510 + 1.15, 0.01);
    EXPECT_EQ(d.notes, "Stroked artwork reserves its stroke at the miter limit; holes reserved.");
    // The artwork is cut to its clip at x = 380.
    EXPECT_EQ(d.footprint.size(), 2u);
    double art_max = 0;
    // The y < 400 test leaves out the image, whose polygon reaches 511.15. What remains is the cut
    // rectangle merged with the artwork that overlaps it.
    for (const Polygon& shape : d.footprint)
        if (outline_bounds({shape}).max_y < 400)
            art_max = outline_bounds({shape}).max_x;
    EXPECT_NEAR(art_max, 381.15, 0.01);

    // The trim clip cuts the scene's shapes only.
    s.trim_path = std::vector<ScenePath>{rect(0, 0, 350, 1000)};
    // With the trim at 350, tighter than the shape's own clip at 380, the artwork should end at
    // 350 + 1.15 = 351.15.
    const NestDesign t = prepare_nest_design("art", s, plain_pdf()).value();
    for (const Polygon& shape : t.footprint) {
        if (outline_bounds({shape}).max_y < 400) {
            EXPECT_NEAR(outline_bounds({shape}).max_x, 351.15, 0.01);
        }
    }
}

TEST(NestPrepare, LiveTextReservesTheTrimBox)
{
    Scene s = letter_scene();
    // The box has the page's size, 816 x 1056, but is shifted by (50, 60), so the test can tell
    // the trim box from a page placed at the origin.
    s.trim_box = TrimBox{{50, 60}, {866, 1116}};
    // Text shown by an operator in the content stream has no outline in the scene, so its extent
    // can't come from the shapes.
    PdfBuilder pdf("BT /F1 12 Tf (Hello) Tj ET");
    const NestDesign d = prepare_nest_design("text", s, pdf.bytes()).value();
    const OutlineBox b = outline_bounds(d.footprint);
    // The trim box grows by the 0.15 margin alone. Adding half the cut line as well would give
    // 49.683.
    EXPECT_NEAR(b.min_x, 49.85, 1e-3);
    EXPECT_NEAR(b.max_y, 1116.15, 1e-3);
    EXPECT_EQ(d.notes, std::string(kBase) +
                           " This design has live text, so its whole page is reserved. Convert the text to outlines "
                           "for a tighter fit.");
}

TEST(NestPrepare, DetailedOutlineFallsBackToItsHull)
{
    Scene s = letter_scene();
    // All points lie on a radius of 150, and the first is not repeated at the end, since closing
    // is implicit.
    const auto circle = [](Point c, int n) {
        std::vector<Point> pts;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.141592653589793 * i / n;
            pts.push_back({c.x + 150 * std::cos(a), c.y + 150 * std::sin(a)});
        }
        return polyline_path(pts);
    };
    // Each circle keeps its 6000 points when grown: two stay under the limit, four do not.
    s.cut_layers[0].rings = {circle({200, 200}, 6000), circle({600, 200}, 6000)};
    s.cut_layers[0].stroke.reset();
    const NestDesign few = prepare_nest_design("two", s, plain_pdf()).value();
    EXPECT_EQ(few.notes, kBase);
    EXPECT_EQ(few.footprint.size(), 2u);
    s.cut_layers[0].rings.push_back(circle({1000, 200}, 6000));
    s.cut_layers[0].rings.push_back(circle({1400, 200}, 6000));
    const NestDesign many = prepare_nest_design("three", s, plain_pdf()).value();
    // The four circles become one polygon, and its hull is also thinned to at most 512 points.
    ASSERT_EQ(many.footprint.size(), 1u);
    EXPECT_LE(many.footprint[0][0].size(), 512u);
    // The last circle ends at 1550, and 1550.15 with the margin. The tolerance allows 1550.15 to
    // 1550.17, so thinning the hull may push it slightly outwards but not cut into the reserved
    // margin.
    EXPECT_NEAR(outline_bounds(many.footprint).max_x, 1550.16, 0.01);
    EXPECT_EQ(many.notes, std::string(kBase) +
                              " This design's outline is too detailed to nest shape by shape, so it is nested by its "
                              "outer hull.");
}

TEST(NestPrepare, SceneRefusals)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // `change` spoils a valid scene in one respect, and `expected` is the exact message, or "ok"
    // where the scene must still be accepted.
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
        std::string expected;
    };
    // The two width cases bracket the size limit. At 96 px per inch, 20000 px is about 5.29 m and
    // is refused, while 19999 px passes.
    const std::vector<Case> cases{
        {"no cut layer", [](Scene& s) { s.cut_layers.clear(); },
         "This design has no cut line yet. Create a closed cut line before adding it."},
        {"bad cut coordinate", [&](Scene& s) { s.cut_layers[0].rings[0].segments[1] = PathSegment::line({nan, 3}); },
         "A path in this design has invalid coordinates."},
        {"straight cut lines only",
         [](Scene& s) { s.cut_layers[0].rings = {polyline_path({{0, 0}, {100, 0}}), polyline_path({{0, 10}, {0, 90}})}; },
         "This design's cut lines don't enclose it. Varov Azar needs at least one closed cut line around the design."},
        {"open path, infinite stroke",
         [&](Scene& s) {
             // The closed rectangle stays in the first layer, so the design is still enclosed and
             // the stroke width is what gets refused.
             s.cut_layers.push_back(cut_layer({polyline_path({{0, 0}, {50, 0}})}, stroke(inf, true)));
         },
         "Invalid cut line stroke width"},
        {"open path, stroke 2e6",
         [](Scene& s) { s.cut_layers.push_back(cut_layer({polyline_path({{0, 0}, {50, 0}})}, stroke(2e6, true))); },
         "Invalid cut line stroke width"},
        {"closed paths, stroke not a number", [&](Scene& s) { s.cut_layers[0].stroke->width = nan; },
         "Invalid cut line stroke width"},
        {"image placement",
         [&](Scene& s) {
             auto image = std::make_shared<ShapeImage>();
             // Only the x offset is infinite; the scale is a plain identity, so one bad entry in
             // the transform is enough for a refusal.
             image->transform = {1, 0, 0, 1, inf, 0};
             SceneShape shape;
             shape.image = image;
             s.shapes.push_back(shape);
         },
         "Invalid image placement"},
        {"artwork stroke",
         [&](Scene& s) {
             SceneShape shape;
             shape.rings = {rect(0, 0, 5, 5)};
             shape.stroke = stroke(-inf, true);
             s.bleed.push_back(shape);
         },
         "Invalid artwork stroke width"},
        {"art outline stroke", [&](Scene& s) { s.seam_stroke_width = nan; }, "Invalid artwork stroke width"},
        {"too wide", [](Scene& s) { s.cut_layers[0].rings = {rect(0, 0, 20000, 10)}; },
         "This design is too large for Varov Azar (over 5.29 m). Scale it down or split it into smaller designs."},
        {"just narrow enough", [](Scene& s) { s.cut_layers[0].rings = {rect(0, 0, 19999, 10)}; }, "ok"},
        {"clip path too detailed",
         [](Scene& s) {
             // The shape itself is a plain square, so the refusal shows that clip paths count too.
             // The clip has 10,001 segments, one over the limit, and zigzags between y = 0 and 1
             // so that no three neighbouring points are in line.
             SceneShape shape;
             shape.rings = {rect(0, 0, 5, 5)};
             ScenePath detailed;
             for (int i = 0; i < 10001; ++i)
                 detailed.segments.push_back(PathSegment::line({double(i), double(i % 2)}));
             shape.clip = std::vector<ScenePath>{detailed};
             s.shapes.push_back(shape);
         },
         "A path in this design is too detailed to nest (over 10,000 segments)."},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh scene, so one change can't leak into the next.
        Scene s = letter_scene();
        c.change(s);
        EXPECT_EQ(refusal(prepare_nest_design("x", s, plain_pdf())), c.expected) << c.what;
    }
    // Only the prefix is compared; the rest of the message depends on how reading the bytes
    // failed.
    EXPECT_TRUE(refusal(prepare_nest_design("x", letter_scene(), "no pdf")).starts_with("Prepared PDF is invalid: "));
}

TEST(NestPrepare, PdfRefusalsAndNotes)
{
    const std::string annot_note =
        " This PDF has links or comments (annotations); like Kestraline's preview, the nested copies leave them out.";
    const std::string rotate_note =
        " This PDF page is set to display rotated; Varov Azar places it as Kestraline shows it.";
    const std::string dims = "Prepared PDF dimensions disagree with the artwork. Re-prepare the source before nesting.";
    struct Case {
        const char* what;
        std::function<void(PdfBuilder&)> change;
        std::string expected; // a refusal, or "+" and the notes after the base sentence
    };
    // The returned function copies both pointers, which stay valid because the callers pass string
    // literals. The value is written in PDF syntax and parsed when the case runs.
    const auto set = [](const char* key, const char* value) {
        return [=](PdfBuilder& b) { b.page.replaceKey(key, QPDFObjectHandle::parse(value)); };
    };
    // Writes to the page tree node above the page, for the cases that ask whether a value there
    // counts.
    const auto set_parent = [](const char* key, const char* value) {
        return [=](PdfBuilder& b) { b.page.getKey("/Parent").replaceKey(key, QPDFObjectHandle::parse(value)); };
    };
    // Media box sizes are in points: 0.0375 pt is 0.05 px and tolerated, 0.15 pt is 0.2 px and
    // refused. Only the size is compared, so an offset box passes. Rotations by whole turns, such
    // as 360 or -720, bring no note.
    const std::vector<Case> cases{
        {"plain", [](PdfBuilder&) {}, "+"},
        {"two pages",
         [](PdfBuilder& b) {
             QPDFPageDocumentHelper(b.pdf).addPage(
                 QPDFPageObjectHelper(b.object("<< /Type /Page /MediaBox [0 0 612 792] >>")), false);
         },
         "Varov Azar requires a single prepared PDF page."},
        {"media box on the parent only",
         [](PdfBuilder& b) {
             // Unlike rotation and user unit, the media box is read from the page alone, so a box
             // found only on the parent counts as missing.
             b.page.getKey("/Parent").replaceKey("/MediaBox", b.page.getKey("/MediaBox"));
             b.page.removeKey("/MediaBox");
         },
         "Missing PDF media box: expected Array, found null"},
        {"media box of three", set("/MediaBox", "[0 0 612]"), "Invalid PDF media box"},
        {"media box with a name", set("/MediaBox", "[0 0 /Wide 792]"), "expected Integer or Real, found name"},
        {"media box 0.05 px off", set("/MediaBox", "[0 0 612.0375 792]"), "+"},
        {"media box 0.2 px off", set("/MediaBox", "[0 0 612.15 792]"), dims},
        {"media box offset but same size", set("/MediaBox", "[10 20 622 812]"), "+"},
        {"user unit 1.0", set("/UserUnit", "1.0"), "+"},
        {"user unit 2", set("/UserUnit", "2"), "PDF UserUnit page scaling is unsupported. Normalise the source page before nesting."},
        {"user unit on the parent", set_parent("/UserUnit", "3"), "PDF UserUnit page scaling is unsupported. Normalise the source page before nesting."},
        {"user unit a name", set("/UserUnit", "/Big"), "expected Integer or Real, found name"},
        {"rotate 360", set("/Rotate", "360"), "+"},
        {"rotate -720", set("/Rotate", "-720"), "+"},
        {"rotate 90", set("/Rotate", "90"), "+" + rotate_note},
        {"rotate 45.5", set("/Rotate", "45.5"), "+" + rotate_note},
        {"parent rotates, page does not",
         [](PdfBuilder& b) {
             // The page's own 0 does not hide the parent's 90: a turn on either one brings the
             // note.
             b.page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
             b.page.getKey("/Parent").replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
         },
         "+" + rotate_note},
        {"empty annotations", set("/Annots", "[]"), "+"},
        {"a link on page and parent",
         [](PdfBuilder& b) {
             // Annotations on page and parent together give one note, placed after the rotation
             // note. The link has the print flag (4) and is still just noted, whereas the stamp
             // with that flag is refused.
             b.page.replaceKey("/Annots", QPDFObjectHandle::parse("[<< /Subtype /Link /F 4 >>]"));
             b.page.getKey("/Parent").replaceKey("/Annots", QPDFObjectHandle::parse("[<< /Subtype /Text /F 0 >>]"));
             b.page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(180));
         },
         "+" + rotate_note + annot_note},
        {"a printing stamp", set("/Annots", "[<< /Subtype /Stamp /F 4 /AP << >> >>]"),
         "This PDF has printing stamps or markup (annotations). Flatten them into the artwork before nesting."},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        c.change(b);
        const Result<NestDesign> r = prepare_nest_design("x", letter_scene(), b.bytes());
        if (c.expected.starts_with("+")) {
            // Stops before `r->notes` is read from a failed result. The error text is evaluated
            // only when the assertion fails, so it is never asked of a success.
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message;
            EXPECT_EQ(r->notes, kBase + c.expected.substr(1)) << c.what;
        } else {
            EXPECT_EQ(refusal(r), c.expected) << c.what;
        }
    }
}

TEST(NestPrepare, LayeredPdfIsFlattenedFirst)
{
    // The rectangle is filled inside marked content tied to the layer /L, a name looked up in the
    // page's /Properties resource set below.
    PdfBuilder b("/OC /L BDC 0 0 10 10 re f EMC");
    QPDFObjectHandle group = b.layer("layer", false);
    b.resources().replaceKey("/Properties", QPDFObjectHandle::newDictionary({{"/L", group}}));
    const NestDesign d = prepare_nest_design("x", letter_scene(), b.bytes()).value();
    // The filling `f` has become `n`, which ends the path without painting, and the tag no longer
    // names a layer. So `source_pdf` can differ from the input, unlike for a PDF without layers.
    EXPECT_EQ(nest_test::page_content(d.source_pdf), "/OC BMC\n0 0 10 10 re\nn\nEMC");
}

TEST(NestPrepare, PdfFromOurWriter)
{
    Scene s = letter_scene();
    SceneShape art;
    // The artwork stays 10 px inside the cut line, so the footprint's edge is still that of the
    // cut line.
    art.rings = {rect(110, 110, 290, 240)};
    art.fill = SceneColour::rgb(200, 30, 30);
    s.shapes.push_back(art);
    const std::string pdf = write_scene_pdf(s, "Sticker").value();
    const NestDesign d = prepare_nest_design("Sticker", s, pdf).value();
    // A PDF written from the same scene must need no rewriting and match its page size, so the
    // bytes come back unchanged and no note is added.
    EXPECT_EQ(d.source_pdf, pdf);
    EXPECT_EQ(d.notes, kBase);
    EXPECT_NEAR(outline_bounds(d.footprint).max_x, 300 + 1.0 / 6 + 0.15, 1e-3);
}

TEST(NestPrepare, FootprintHasNoHoles)
{
    // A frame of four cut bars meeting at the corners encloses a window.
    Scene s = letter_scene();
    // The bars overlap at the corners and leave a window from (120, 120) to (280, 230) that
    // belongs to none of them.
    s.cut_layers[0].rings = {rect(100, 100, 300, 120), rect(100, 230, 300, 250),
                             rect(100, 100, 120, 250), rect(280, 100, 300, 250)};
    const NestDesign d = prepare_nest_design("frame", s, plain_pdf()).value();
    ASSERT_EQ(d.footprint.size(), 1u);
    EXPECT_EQ(d.footprint[0].size(), 1u);
    // The full outer rectangle, about 200.63 x 150.63 = 30,222. Leaving the window open would take
    // off roughly 17,400, far beyond the tolerance of 1.
    EXPECT_NEAR(outline_area(d.footprint), (200 + 2 * (1.0 / 6 + 0.15)) * (150 + 2 * (1.0 / 6 + 0.15)), 1.0);
}

} // namespace
} // namespace tracer
