// Real files: PDFs that Debian ships, PDFs written by cairo (from SVG),
// Ghostscript (from PostScript with a spot colour) and our own scene writer,
// checked against what their sources say and against pdfinfo.
#include <gtest/gtest.h>

#include <charconv>

#include "eps_routes.h"
#include "peer_kit.h"
#include "tracer/postscript/eps_import.h"
#include "tracer/import/pdf_import.h"
#include "tracer/layers.h"
#include "tracer/pdf_writer.h"

using namespace tracer;
using namespace tracer::import;

namespace {

// Reads from disk by path, where other tests here hand the bytes straight to import_pdf_bytes.
Result<ImportedArtwork> import_path(const std::string& path)
{
    PosixFileSource files;
    return import_vector_file(path, std::nullopt, true, files);
}

// "Page size:      612 x 792 pts (letter)" from pdfinfo.
std::optional<std::pair<double, double>> pdfinfo_page_size(const std::string& path, const peer::Scratch& scratch)
{
    // With a page range given, pdfinfo prints "Page    1 size:" in place of "Page size:", so the
    // numbered label is looked for first and the plain one is the fallback.
    peer::RunResult info = peer::run({"pdfinfo", "-f", "1", "-l", "1", path}, scratch);
    std::size_t at = info.output.find("Page    1 size:");
    if (at == std::string::npos)
        at = info.output.find("Page size:");
    if (at == std::string::npos)
        return std::nullopt;
    // Both labels hold a colon, so this find succeeds. The blanks after it are skipped by hand
    // because from_chars does not skip leading spaces; at the end of the string the terminator
    // stops the loop.
    at = info.output.find(':', at) + 1;
    while (info.output[at] == ' ')
        ++at;
    double w = 0, h = 0;
    const char* p = info.output.data() + at;
    const char* end = info.output.data() + info.output.size();
    // from_chars takes a decimal point whatever the locale. For "612 x 792" it leaves r.ptr just
    // after 612, three characters before the height.
    auto r = std::from_chars(p, end, w);
    if (r.ec != std::errc())
        return std::nullopt;
    p = r.ptr + 3; // " x "
    if (std::from_chars(p, end, h).ec != std::errc())
        return std::nullopt;
    return std::pair{w, h};
}

// Compares bounds in px with y downward from the top of the page. The ASSERT leaves this helper
// but not the calling test, which goes on to its next check.
void expect_box(const ArtworkObject& o, double x0, double y0, double x1, double y1, double tolerance)
{
    ASSERT_TRUE(o.bounds);
    EXPECT_NEAR(o.bounds->min.x, x0, tolerance);
    EXPECT_NEAR(o.bounds->min.y, y0, tolerance);
    EXPECT_NEAR(o.bounds->max.x, x1, tolerance);
    EXPECT_NEAR(o.bounds->max.y, y1, tolerance);
}

} // namespace

TEST(ImportPeer, PdfsShippedByDebianOpen)
{
    KL_NEED_TOOLS("pdfinfo", "gzip");
    // Which of these exist depends on the packages installed; a missing one is passed over.
    const char* candidates[] = {
        "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
        "/usr/share/doc/bzip2/manual.pdf.gz",
        "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
        "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
        "/usr/share/doc/liblcms2-dev/LittleCMS2.14 tutorial.pdf.gz",
        "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
    };
    peer::Scratch scratch("kl-import-peer");
    int opened = 0;
    for (const char* candidate : candidates) {
        std::string source = candidate;
        if (!std::filesystem::exists(source))
            continue;
        SCOPED_TRACE(source);
        // The work is done on a copy in the scratch directory, because gzip replaces the file it
        // unpacks. The number of files opened so far gives each copy its own name.
        std::string path = scratch.path("doc" + std::to_string(opened) + ".pdf");
        if (source.ends_with(".gz")) {
            // Unpacking doc0.pdf.gz leaves doc0.pdf, which is exactly the path imported below; -f
            // lets gzip overwrite an older one.
            std::filesystem::copy_file(source, path + ".gz", std::filesystem::copy_options::overwrite_existing);
            ASSERT_EQ(peer::run_quiet({"gzip", "-df", path + ".gz"}), 0);
        } else {
            std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
        }
        auto art = import_path(path);
        ASSERT_TRUE(art) << art.error().message;
        // A page may yield no objects at all, but then the importer must at least have counted
        // text there.
        EXPECT_TRUE(!art->objects.empty() || art->unkept.text > 0);
        auto size = pdfinfo_page_size(path, scratch);
        ASSERT_TRUE(size);
        // pdfinfo gives points and the importer px at 96 to the inch: 612 x 792 becomes 816 x
        // 1056.
        double w = size->first * 4 / 3, h = size->second * 4 / 3;
        // pdfinfo reports the size before the page's rotation, while page_size is that of the
        // turned page, so a quarter turn swaps the sides.
        if (art->rotation == 90 || art->rotation == 270)
            std::swap(w, h);
        EXPECT_NEAR(art->page_size.width, w, 0.01);
        EXPECT_NEAR(art->page_size.height, h, 0.01);
        ++opened;
    }
    // Without this, a machine that has none of the files would report a pass with nothing checked.
    if (opened == 0)
        GTEST_SKIP() << "no shipped PDFs on this machine";
}

TEST(ImportPeer, CairoPdfFromSvgKeepsGeometryAndColours)
{
    KL_NEED_TOOLS("rsvg-convert");
    peer::Scratch scratch("kl-import-peer");
    scratch.write("art.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">
  <rect x="10" y="20" width="30" height="40" fill="#ff0000"/>
  <path d="M60 10 H110 V60 H60 Z M70 20 V50 H100 V20 Z" fill="#00ff00" fill-rule="evenodd"/>
  <g transform="translate(120 10) scale(2)"><rect width="20" height="10" fill="#0000ff"/></g>
  <line x1="10" y1="90" x2="190" y2="90" stroke="#000000" stroke-width="4"/>
</svg>)svg");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-f", "pdf", "-o", scratch.path("art.pdf"), scratch.path("art.svg")}), 0);
    auto art = import_path(scratch.path("art.pdf"));
    ASSERT_TRUE(art) << art.error().message;
    // The size in px survives the trip through points: the PDF page has to be 150 x 75 pt to come
    // back as 200 x 100.
    EXPECT_NEAR(art->page_size.width, 200, 0.01);
    EXPECT_NEAR(art->page_size.height, 100, 0.01);
    // Objects marked as removed are left out, so the indices below follow the painting order of
    // the SVG. The pointers lead into art->objects, which must not change while they are in use;
    // the index of the green shape is worked out from one of them.
    std::vector<const ArtworkObject*> shown;
    for (const ArtworkObject& o : art->objects)
        if (!o.removed)
            shown.push_back(&o);
    ASSERT_EQ(shown.size(), 4u);
    expect_box(*shown[0], 10, 20, 40, 60, 0.01);
    expect_box(*shown[1], 60, 10, 110, 60, 0.01);
    // The group's transform has to be applied: 120 + 20 * 2 = 160 and 10 + 10 * 2 = 30.
    expect_box(*shown[2], 120, 10, 160, 30, 0.01);
    EXPECT_EQ(display_rgb(*shown[0]->fill), (RgbColour{255, 0, 0}));
    EXPECT_EQ(display_rgb(*shown[1]->fill), (RgbColour{0, 255, 0}));
    EXPECT_TRUE(shown[1]->even_odd);
    EXPECT_EQ(display_rgb(*shown[2]->fill), (RgbColour{0, 0, 255}));
    EXPECT_EQ(shown[3]->paint, PaintKind::Stroke);
    EXPECT_NEAR(shown[3]->stroke_width, 4, 0.01);
    // The hole of the even-odd square is not part of it.
    std::uint32_t green = static_cast<std::uint32_t>(shown[1] - art->objects.data());
    // The band of the green shape runs from 60 to 70 in x and from 10 to 20 in y at this corner,
    // so (65, 15) hits it. (85, 35) lies in the hole, which spans 70 to 100 and 20 to 50, where
    // anything but the green object is accepted.
    EXPECT_EQ(find_object_at_point(*art, 65, 15), green);
    EXPECT_NE(find_object_at_point(*art, 85, 35), green);
}

// Ghostscript's EPS of non-Latin text draws its glyphs as fax-coded image masks
// in procedure fonts, and its TrueType text from rebuilt font programs: handed
// over as operations, the page gives what its written text gives.
TEST(ImportPeer, GhostscriptEpsOfGlyphPicturesReadsAsItsText)
{
    KL_NEED_TOOLS("rsvg-convert", "gs");
    peer::Scratch scratch("kl-import-peer");
    scratch.write("text.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="100">
<text x="10" y="30" font-family="DejaVu Sans" font-size="14">Latin first, then</text>
<text x="10" y="70" font-family="DejaVu Sans" font-size="14" fill="#c00">Привет, мир! Ωμέγα</text></svg>)svg");
    // Cairo embeds the fonts in a PDF first, and Ghostscript then makes the EPS from that PDF.
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-f", "pdf", "-o", scratch.path("text.pdf"), scratch.path("text.svg")}), 0);
    ASSERT_EQ(peer::run_quiet({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                               "-sOutputFile=" + scratch.path("text.eps"), scratch.path("text.pdf")}),
              0);
    const std::string file = peer::read_file(scratch.path("text.eps"));
    // Checks the ground the test stands on: without fax-coded pictures in the file, the comparison
    // below would pass without touching the glyphs it is meant for.
    ASSERT_NE(file.find("CCITTFaxDecode"), std::string::npos) << "the EPS writer no longer writes glyph pictures";
    auto page = postscript::interpret_eps(file, {}, postscript::EpsContent::operations);
    ASSERT_TRUE(page) << page.error().message;
    // Asking for operations is not enough to prove they were used; a non-null content shows that
    // the page was handed over that way.
    EXPECT_NE(page->content, nullptr) << "the page went the text route";
    EXPECT_TRUE(page->font_replacements.empty());
    PosixFileSource files;
    // The same bytes are read by both routes and the results compared, so no expected shapes need
    // to be written down here.
    eps_routes::expect_same_on_both_routes(file, files);
}

TEST(ImportPeer, GhostscriptPdfKeepsSpotColoursByName)
{
    KL_NEED_TOOLS("ps2pdf");
    peer::Scratch scratch("kl-import-peer");
    // Three kinds of paint: a plain CMYK fill, a fill in the spot colour RUR_White and a closed
    // stroke in CutContour. The tint procedure of CutContour turns 1 into CMYK 0 1 0 0, but the
    // checks go by the colour's name and not by that substitute.
    scratch.write("art.ps", R"(%!PS-Adobe-3.0
%%BoundingBox: 0 0 200 100
<< /PageSize [200 100] >> setpagedevice
0.2 0.4 0.6 0 setcmykcolor 10 10 80 60 rectfill
[/Separation /RUR_White /DeviceCMYK { 0.25 mul 0 0 0 4 -1 roll pop 0.25 0 0 0 }] setcolorspace
1 setcolor 20 20 30 30 rectfill
[/Separation /CutContour /DeviceCMYK { dup 0 exch 0 0 5 -1 roll pop }] setcolorspace
1 setcolor 1 setlinewidth newpath 5 5 moveto 195 5 lineto 195 95 lineto 5 95 lineto closepath stroke
showpage
)");
    ASSERT_EQ(peer::run_quiet({"ps2pdf", "-dNOSAFER", scratch.path("art.ps"), scratch.path("art.pdf")}), 0);
    auto art = import_path(scratch.path("art.pdf"));
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_NE(std::find(art->spot_colours.begin(), art->spot_colours.end(), "CutContour"), art->spot_colours.end());
    EXPECT_NE(std::find(art->spot_colours.begin(), art->spot_colours.end(), "RUR_White"), art->spot_colours.end());
    EXPECT_TRUE(artwork_uses_spot_colour(*art, {}, "CutContour"));
    // The RUR_White rectangle is the one ink object; the CMYK fill and the cut stroke must not be
    // counted with it.
    EXPECT_EQ(file_ink_objects(*art).size(), 1u);
    auto cuts = extract_file_cut_lines(*art, {});
    // The stroked frame must come back as a single cut line, and as a closed one because the path
    // ends in closepath.
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].spot_name, "CutContour");
    EXPECT_FALSE(cuts[0].open);
}

TEST(ImportPeer, OurOwnWriterRoundTrips)
{
    Scene scene;
    scene.page_size = {300, 200};
    SceneShape shape;
    // A path is its segments followed by its start point. This one starts at (10, 20) and its
    // three lines leave the last side to be closed, giving the box 10, 20 to 110, 120.
    shape.rings = {ScenePath{{PathSegment::line({110, 20}), PathSegment::line({110, 120}), PathSegment::line({10, 120})},
                             {10, 20}}};
    shape.fill = SceneColour::rgb(200, 100, 50);
    scene.shapes.push_back(shape);
    auto cut = new_cut_layer(kCutContour, {ScenePath{{PathSegment::line({150, 10}), PathSegment::line({150, 150}),
                                                      PathSegment::line({5, 150})},
                                                     {5, 10}}});
    ASSERT_TRUE(cut);
    scene.cut_layers.push_back(*cut);
    // The ink layer is made from the same rings as the shape, so shape and ink cover the same area
    // and are told apart by their colour alone.
    auto white = new_ink_layer(shape.rings, {}, false);
    ASSERT_TRUE(white);
    scene.ink_layers.push_back(*white);
    auto bytes = write_scene_pdf(scene, "round trip");
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto art = import_pdf_bytes(*bytes);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_NEAR(art->page_size.width, 300, 0.01);
    EXPECT_NEAR(art->page_size.height, 200, 0.01);
    // The file has its own order: shape, then ink, then cut, although the cut layer was added to
    // the scene before the ink. The indices 0, 1 and 2 below and the order of the spot colour
    // names depend on this.
    ASSERT_EQ(art->objects.size(), 3u);
    expect_box(art->objects[0], 10, 20, 110, 120, 0.01);
    EXPECT_EQ(display_rgb(*art->objects[0].fill), (RgbColour{200, 100, 50}));
    EXPECT_EQ(file_ink_objects(*art), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(art->objects[2].cut_line);
    expect_box(art->objects[2], 5, 10, 150, 150, 0.01);
    EXPECT_EQ(art->spot_colours, (std::vector<std::string>{"RUR_White", "CutContour"}));
}

#include "tracer/import/artwork_scene.h"
#include "tracer/svg_writer.h"

// Text in a cairo PDF (its fonts embedded) imported as outlines, written back
// through our PDF writer and rendered by MuPDF, and through our SVG writer and
// rendered by librsvg, against MuPDF's render of the source.
// (pdftoppm hints the glyphs it renders from fonts, which moves their edges
// by a pixel against the same outlines drawn as paths.)
TEST(ImportPeer, EmbeddedTextRendersLikeTheSource)
{
    // Three programs take part: rsvg-convert makes the source PDF and draws our SVG, mutool draws
    // both PDFs, and convert turns the PNG into a PGM.
    KL_NEED_TOOLS("rsvg-convert", "mutool", "convert");
    peer::Scratch scratch("kl-import-peer");
    scratch.write("text.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="120">
  <rect x="5" y="5" width="60" height="60" fill="#3060c0"/>
  <text x="80" y="50" font-family="DejaVu Sans" font-size="36" fill="#000000">Kestraline</text>
  <text x="20" y="100" font-family="DejaVu Serif" font-size="24" font-style="italic" fill="#a02020">print &amp; cut 42</text>
</svg>)svg");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-f", "pdf", "-o", scratch.path("text.pdf"), scratch.path("text.svg")}), 0);
    auto art = import_path(scratch.path("text.pdf"));
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_TRUE(art->font_replacements.empty()); // cairo embeds what it uses
    // Text is counted here even though its outlines are imported as shapes.
    EXPECT_GE(art->unkept.text, 1u);
    auto scene = artwork_to_scene(*art, {}, false);
    ASSERT_TRUE(scene);
    auto ours = write_scene_pdf(*scene, "text");
    ASSERT_TRUE(ours) << ours.error().message;
    scratch.write("ours.pdf", *ours);
    // Both PDFs go through the same renderer with the same settings, so a difference comes from
    // the import and the writer. At 96 dpi a pixel is one px of the SVG.
    for (const char* name : {"text", "ours"})
        ASSERT_EQ(peer::run_quiet({"mutool", "draw", "-q", "-r", "96", "-c", "gray", "-o",
                                   scratch.path(std::string(name) + ".pgm"), scratch.path(std::string(name) + ".pdf")}),
                  0);
    peer::Image source = peer::read_pnm(scratch.path("text.pgm"));
    peer::Image mine = peer::read_pnm(scratch.path("ours.pgm"));
    ASSERT_FALSE(source.empty());
    // The loops below use one pair of coordinates for both images, so the sizes have to agree
    // before any pixel is read.
    ASSERT_EQ(mine.width, source.width);
    ASSERT_EQ(mine.height, source.height);
    int inked = 0, differ = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            int a = *source.at(x, y);
            // Dark pixels of the source are counted so that a blank render cannot pass by matching
            // another blank one.
            inked += a < 128;
            // A step of more than 64 of 255 is needed to count, which lets small differences in
            // edge smoothing go by.
            differ += std::abs(a - *mine.at(x, y)) > 64;
        }
    EXPECT_GT(inked, 2000);
    // At most one pixel in 200 may differ: for a 320 x 120 image that is fewer than 192 of 38400.
    EXPECT_LT(differ, source.width * source.height / 200) << differ << " of " << source.width * source.height;

    // The same scene through the SVG writer, rendered by librsvg.
    auto svg = write_scene_svg(*scene, true);
    ASSERT_TRUE(svg) << svg.error().message;
    scratch.write("ours.svg", *svg);
    // The SVG has no paper of its own, so the white background is asked for here to match the
    // white page that mutool draws on.
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-b", "white", "-o", scratch.path("ours_svg.png"), scratch.path("ours.svg")}), 0);
    // The comparison needs one grey byte per pixel, as in the render of the source, so the PNG is
    // brought to 8-bit grey.
    ASSERT_EQ(peer::run_quiet({"convert", scratch.path("ours_svg.png"), "-colorspace", "gray", "-depth", "8",
                               scratch.path("ours_svg.pgm")}),
              0);
    peer::Image from_svg = peer::read_pnm(scratch.path("ours_svg.pgm"));
    ASSERT_EQ(from_svg.width, source.width);
    ASSERT_EQ(from_svg.height, source.height);
    int svg_differ = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            svg_differ += std::abs(*source.at(x, y) - *from_svg.at(x, y)) > 64;
    // The same limit as for the PDF, though here the two images come from different renderers.
    EXPECT_LT(svg_differ, source.width * source.height / 200) << svg_differ << " of " << source.width * source.height;
}

TEST(ImportPeer, CairoPdfWithGradientsAndAnImage)
{
    KL_NEED_TOOLS("rsvg-convert", "convert");
    peer::Scratch scratch("kl-import-peer");
    // The picture must exist before the SVG is converted, because the SVG names it by a relative
    // path and so expects it beside itself.
    ASSERT_EQ(peer::run_quiet({"convert", "-size", "8x4", "xc:#00c000", scratch.path("img.png")}), 0);
    scratch.write("art.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="300" height="200">
  <defs>
    <linearGradient id="lin" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/></linearGradient>
    <radialGradient id="rad"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#000000"/></radialGradient>
  </defs>
  <rect x="10" y="10" width="100" height="50" fill="url(#lin)"/>
  <circle cx="200" cy="60" r="40" fill="url(#rad)"/>
  <image x="20" y="100" width="80" height="40" xlink:href="img.png"/>
  <rect x="150" y="120" width="60" height="30" fill="#ffcc00"/>
</svg>)svg");
    ASSERT_EQ(peer::run_quiet({"rsvg-convert", "-f", "pdf", "-o", scratch.path("art.pdf"), scratch.path("art.svg")}), 0);
    auto art = import_pdf_bytes(peer::read_file(scratch.path("art.pdf")));
    ASSERT_TRUE(art) << art.error().message;
    // Sorts the objects that were not removed by what paints them. The order of the tests matters:
    // an object with a gradient or an image is not counted again as flat if it also has a fill.
    std::vector<const ArtworkObject*> gradients, images, flat;
    for (const ArtworkObject& o : art->objects) {
        if (o.removed)
            continue;
        if (o.gradient)
            gradients.push_back(&o);
        else if (o.image)
            images.push_back(&o);
        else if (o.fill)
            flat.push_back(&o);
    }
    ASSERT_EQ(gradients.size(), 2u);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(flat.size(), 1u);
    // The counters note shadings and images as met in the file, even though they are also kept as
    // objects above.
    EXPECT_GE(art->unkept.shadings, 2u);
    EXPECT_GE(art->unkept.images, 1u);
    EXPECT_FALSE(gradients[0]->gradient->radial);
    // The end stops must carry the exact colours of the SVG; stops in between, if there are any,
    // are not checked.
    EXPECT_EQ(gradients[0]->gradient->stops.front().colour, (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(gradients[0]->gradient->stops.back().colour, (std::array<std::uint8_t, 3>{0, 0, 255}));
    EXPECT_TRUE(gradients[1]->gradient->radial);
    expect_box(*gradients[0], 10, 10, 110, 60, 0.05);
    ASSERT_TRUE(gradients[1]->bounds);
    // For the circle the centre and the height are checked, 200 and twice the radius of 40, with
    // more room than the rectangles get.
    EXPECT_NEAR((gradients[1]->bounds->min.x + gradients[1]->bounds->max.x) / 2, 200, 0.5);
    EXPECT_NEAR(gradients[1]->bounds->max.y - gradients[1]->bounds->min.y, 80, 1.0);
    // The 8 x 4 picture has the same 2 to 1 shape as its 80 x 40 frame, so it fills the frame with
    // no margin.
    expect_box(*images[0], 20, 100, 100, 140, 0.05);
    const RgbaRaster& pixels = *images[0]->image->pixels;
    // Byte 1 is the green channel of the first RGBA pixel, which has to be the c0 of #00c000.
    EXPECT_EQ(pixels.data[1], 0xc0);
    expect_box(*flat[0], 150, 120, 210, 150, 0.01);
    EXPECT_EQ(display_rgb(*flat[0]->fill), (RgbColour{255, 204, 0}));
}
