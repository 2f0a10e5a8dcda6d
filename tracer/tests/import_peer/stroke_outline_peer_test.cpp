// Strokes as Ghostscript prints them, against the cut outline drawn round them
// from the same page: no inked pixel may lie outside the outline (the cut would
// run through ink), and the outline may be only a little larger than the ink.
#include <gtest/gtest.h>

#include <cstdio>

#include "../import/pdf_fixture.h"
#include "peer_kit.h"
#include "tracer/flatten.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

constexpr double kPagePt = 100;
// PDF points are 1/72 inch, so 720 / 72 = 10, and the 100 pt page renders as 1000 x 1000 pixels.
constexpr int kDpi = 720; // 10 pixels per point

std::string one_page(const std::string& content)
{
    PdfFixture fixture;
    fixture.page_dict = "<< /Type /Page /MediaBox [0 0 100 100] >>";
    fixture.contents = {content};
    return fixture.bytes();
}

// Inked pixels of the page as Ghostscript renders it (no anti-aliasing).
std::vector<bool> printed(const std::string& pdf, const peer::Scratch& dir, int& width, int& height)
{
    // Both file names are reused on each call, so a later call overwrites the earlier page. The
    // returned vector holds its own data and stays valid.
    dir.write("page.pdf", pdf);
    const peer::RunResult run = peer::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw",
                                           "-r" + std::to_string(kDpi), "-o", dir.path("page.pgm"),
                                           dir.path("page.pdf")},
                                          dir);
    EXPECT_EQ(run.status, 0) << run.output;
    const peer::Image image = peer::read_pnm(dir.path("page.pgm"));
    width = image.width;
    height = image.height;
    // The pgmraw device gives one grey sample per pixel, so sample i is pixel (i % width, i /
    // width). A fill of 0.4 grey comes out near 102 and counts as ink, like black.
    std::vector<bool> inked(image.samples.size());
    for (std::size_t i = 0; i < inked.size(); ++i)
        inked[i] = image.samples[i] < 128;
    return inked;
}

// The outline filled as a page of its own, back from pixels (y down) to points.
std::string outline_page(const CutOutline& outline)
{
    // Outers and holes go into one single path, painted by the one fill operator at the end.
    std::string content = "0 g\n";
    char text[64];
    for (const auto* paths : {&outline.outers, &outline.holes})
        for (const ScenePath& path : *paths) {
            const Polyline ring = flatten_path(path, 0.01);
            for (std::size_t i = 0; i < ring.size(); ++i) {
                // Pixels become points by 0.75, and y is turned over: pixel (40, 20) is written as
                // 30, 85, since 100 - 20 * 0.75 = 85.
                std::snprintf(text, sizeof text, "%.4f %.4f %s\n", ring[i].x * 0.75, kPagePt - ring[i].y * 0.75,
                              i == 0 ? "m" : "l");
                content += text;
            }
            content += "h\n";
        }
    // The even-odd rule leaves the holes open whichever way their rings run.
    return one_page(content + "f*\n");
}

} // namespace

// Both pages go through the same renderer at the same resolution, so differences come from the
// outline and not from two rasterizers. The two limits work against each other: a generous outline
// passes the first and fails the second.
TEST(StrokeOutlinePeer, NoInkOutsideAndLittleOutlineBeyondIt)
{
    KL_NEED_TOOLS("gs");
    // The cases cover each join and each cap. PDF's default miter limit is 10: the first V has a
    // ratio of about 2.1 and keeps its point, while the narrow corner from x 44 to 56 has about
    // 13.4 and is bevelled.
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"a sharp V, mitred", "0 G 8 w 15 20 m 50 85 l 85 20 l S"},
        {"a right angle with square ends", "0 G 12 w 2 J 25 20 m 25 75 l 80 75 l S"},
        {"a closed triangle, mitred", "0 G 6 w 20 20 m 80 20 l 50 80 l h S"},
        {"an open polyline, round joins and ends", "0 G 10 w 1 j 1 J 15 25 m 35 80 l 55 30 l 85 75 l S"},
        {"a corner past the miter limit", "0 G 6 w 44 10 m 50 90 l 56 10 l S"},
        {"bevelled joins", "0 G 10 w 2 j 15 20 m 50 80 l 85 20 l S"},
        {"a curve with square ends", "0 G 8 w 2 J 20 20 m 20 90 80 90 80 20 c S"},
        {"a closed curve under a fill", "0.4 g 0 G 8 w 20 20 m 20 90 80 90 80 20 c h B"},
    };
    peer::Scratch dir("kl-stroke-outline");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = one_page(c.content);
        const auto art = import_pdf_bytes(pdf);
        ASSERT_TRUE(art) << art.error().message;
        const CutOutline outline = outline_artwork(*art, {}, {}).value();
        ASSERT_FALSE(outline.outers.empty());

        int w = 0, h = 0, ow = 0, oh = 0;
        const std::vector<bool> ink = printed(pdf, dir, w, h);
        const std::vector<bool> cut = printed(outline_page(outline), dir, ow, oh);
        // Equal sizes are required because one index is used for both images below.
        ASSERT_EQ(w, ow);
        ASSERT_EQ(h, oh);
        ASSERT_GT(w, 0);
        // Both are rendered alike; a pixel of slack takes rounding at their edges.
        const auto covered = [&](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    // Neighbours beyond the page are skipped, so ink in a border pixel is not
                    // looked up outside the vector.
                    if (u >= 0 && v >= 0 && u < w && v < h && cut[std::size_t(v) * w + u])
                        return true;
                }
            return false;
        };
        std::size_t inked = 0, outside = 0, outline_pixels = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * w + x;
                outline_pixels += cut[i];
                if (ink[i]) {
                    ++inked;
                    // Counts an inked pixel only when none of the nine pixels around and including
                    // it belongs to the outline.
                    outside += !covered(x, y);
                }
            }
        // Without this, a blank page would have no ink outside the outline and pass that check.
        ASSERT_GT(inked, 0u);
        EXPECT_EQ(outside, 0u) << "inked pixels outside the outline, of " << inked;
        // At most 3 % more area than the ink: 100000 inked pixels allow 103000 in the outline. For
        // the triangle this also means the hole must stay open, as filling it would add far more.
        EXPECT_LE(double(outline_pixels), 1.03 * double(inked));
    }
}
