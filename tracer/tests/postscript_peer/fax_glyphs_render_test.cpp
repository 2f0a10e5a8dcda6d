// Text that Ghostscript's EPS writer turns into glyph pictures: fonts of two-byte
// codes become procedure fonts whose glyphs are fax-coded image masks. Such an EPS
// opens and renders as Ghostscript renders it.
#include "peer_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace eps_peer;
namespace fs = std::filesystem;

class FaxGlyphs : public PeerFolderTest {
protected:
    FaxGlyphs() : PeerFolderTest({"gs", "pdftoppm", "qpdf", "rsvg-convert"}, "kl-ps-faxglyphs") {}
};

TEST_F(FaxGlyphs, NonLatinTextRewrittenByGhostscriptRendersAsGhostscriptDoes)
{
    // Past its first 256 characters the PDF writer puts text in a font of two-byte codes.
    write_file(dir_ / "text.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="120">
<text x="10" y="30" font-family="DejaVu Sans" font-size="20">Latin first, then</text>
<text x="10" y="62" font-family="DejaVu Sans" font-size="24" fill="#00c">Привет, мир! Ωμέγα λόγος</text>
<text x="20" y="100" font-family="DejaVu Serif" font-size="18" fill="#c00" transform="rotate(-6 20 100)">Съешь же ещё этих булок</text></svg>)svg");
    ASSERT_EQ(run_tool({"rsvg-convert", "-f", "pdf", "-o", (dir_ / "text.pdf").string(), (dir_ / "text.svg").string()}), 0);
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                        "-sOutputFile=" + (dir_ / "text-gs.eps").string(), (dir_ / "text.pdf").string()}),
              0);
    const std::string eps = read_file(dir_ / "text-gs.eps");
    if (eps.find("/CCITTFaxDecode") == std::string::npos)
        GTEST_SKIP() << "no font here gave the text two-byte codes, so no glyph pictures were written";
    write_file(dir_ / "box.eps", with_plain_box_only(eps));
    auto page = tracer::postscript::interpret_eps(read_file(dir_ / "box.eps"));
    ASSERT_TRUE(page) << page.error().message;
    const auto pdf = page->document.write_bytes();
    ASSERT_TRUE(pdf);
    write_file(dir_ / "ours.pdf", *pdf);
    EXPECT_EQ(run_tool({"qpdf", "--check", (dir_ / "ours.pdf").string()}), 0);
    // Ghostscript's own PDF of the EPS, drawn by the same renderer as ours.
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=pdfwrite",
                        "-sOutputFile=" + (dir_ / "theirs.pdf").string(), (dir_ / "box.eps").string()}),
              0);
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r288", "-dGraphicsAlphaBits=4",
                        "-dTextAlphaBits=4", "-sDEVICE=ppmraw", "-sOutputFile=" + (dir_ / "gs.ppm").string(),
                        (dir_ / "box.eps").string()}),
              0);
    for (const char* name : {"ours", "theirs"})
        ASSERT_EQ(run_tool({"pdftoppm", "-r", "288", "-singlefile", (dir_ / (std::string(name) + ".pdf")).string(),
                            (dir_ / name).string()}),
                  0);
    const Image ours = read_ppm(dir_ / "ours.ppm"), theirs = read_ppm(dir_ / "theirs.ppm"), gs = read_ppm(dir_ / "gs.ppm");
    ASSERT_GT(ours.width, 0);
    ASSERT_EQ(ours.width, gs.width);
    ASSERT_EQ(ours.height, gs.height);
    // Drawn by one renderer, the glyph pictures must agree with Ghostscript's.
    EXPECT_LT(differing_share(ours, theirs), 0.005);
    // Against Ghostscript's own rendering, scaled masks are smoothed differently:
    // ours may differ as much as Ghostscript's PDF of the same file does.
    EXPECT_LE(differing_share(ours, gs), differing_share(theirs, gs) * 1.25 + 0.001);
}

} // namespace
