// Nesting geometry against shapely (GEOS): growth and strokes by area and
// Hausdorff distance, and the spacing verdict of validation against the true
// distance between placed footprints.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "../nest/pdf_kit.h"
#include "peer_kit.h"
#include "rect_paths.h"
#include "test_paths.h"
#include "tracer/nest/footprint.h"
#include "tracer/nest/box_layouts.h"
#include "tracer/nest/layout.h"
#include "tracer/nest/rotation_search.h"
#include "tracer/nest/run.h"
#include "tracer/nest/prepare.h"
#include "tracer/nest/source_page.h"

namespace tracer {
namespace {

// KL_SOURCE_DIR must be a string literal, since the compiler joins it to the path that follows.
const char* const kScript = KL_SOURCE_DIR "/tracer/tests/nest_peer/nest_peer.py";

// Writes the shortest text that reads back as the same double, whatever the locale, so the peer
// works on exactly the coordinates used here. Such text fits easily in 64 characters.
std::string number(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Format read by the peer script: a "polygon" line, then for each ring a "ring" line followed by
// one "x y" line per point.
std::string text_of(const Outline& set)
{
    std::string out;
    for (const Polygon& polygon : set) {
        out += "polygon\n";
        for (const Polyline& ring : polygon) {
            out += "ring\n";
            for (const Point& p : ring)
                out += number(p.x) + ' ' + number(p.y) + '\n';
        }
    }
    return out;
}

// Stops at the first thing that is not a number and returns what it has so far. Unexpected output
// therefore shows up as a wrong count, which callers check before they index the result.
std::vector<double> numbers_of(const std::string& text)
{
    std::vector<double> out;
    const char* p = text.data();
    const char* end = p + text.size();
    // from_chars does not skip leading whitespace, so spaces and newlines are stepped over by
    // hand.
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\n'))
            ++p;
        if (p == end)
            break;
        double v = 0;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            break;
        out.push_back(v);
        p = r.ptr;
    }
    return out;
}

std::vector<double> run_peer(std::vector<std::string> args, const peer::Scratch& scratch)
{
    args.insert(args.begin(), {"/usr/bin/python3", kScript});
    const peer::RunResult run = peer::run(args, scratch);
    // A non-fatal check, because fatal gtest assertions work only in functions returning void. The
    // caller still gets the numbers and has to check how many there are.
    EXPECT_EQ(run.status, 0) << run.output;
    return numbers_of(run.output);
}

Polyline star(Point c, double outer, double inner, int points, double turn = 0)
{
    Polyline r;
    // Goes half a step at a time, with outer points at even i and inner points at odd i. Five
    // points give ten vertices, 36 degrees apart.
    for (int i = 0; i < 2 * points; ++i) {
        const double a = std::numbers::pi * i / points + turn;
        const double rad = i % 2 ? inner : outer;
        r.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
    }
    return r;
}

TEST(NestPeer, GrowthMatchesBuffer)
{
    const peer::Scratch scratch("kl-nest-peer");
    // The second ring is a hole. It reaches radius 30 and the outer star never comes closer to the
    // centre than 45, so the rings stay clear of each other.
    const Outline frame{{star({0, 0}, 100, 45, 7, 0.3), star({0, 0}, 30, 15, 5)}};
    const Outline tilted{{{{0, 0}, {200, 0}, {200, 20}, {0, 20}}}};
    struct Case {
        const char* what;
        Outline input;
        double d;
    };
    const Outline turned = place_footprint(tilted, 23, 500, 300);
    // The last case uses large coordinates, where a double has fewer digits left for fractions, so
    // a loss of precision would show.
    const Case cases[] = {{"star frame by 4", frame, 4}, {"star frame by 0.3", frame, 0.3},
                          {"thin bar turned 23 degrees", turned, 2.15}, {"far along the roll", place_outlines(frame, 3000, 90000), 2.15}};
    for (const Case& c : cases) {
        scratch.write("in.txt", text_of(c.input));
        scratch.write("ours.txt", text_of(offset_outline(c.input, c.d)));
        // Returns our area, the peer's area and the Hausdorff distance between the two outlines,
        // in that order.
        const std::vector<double> r =
            run_peer({"offset", scratch.path("in.txt"), scratch.path("ours.txt"), number(c.d)}, scratch);
        ASSERT_EQ(r.size(), 3u) << c.what;
        // Round joins are chords of the true arc: never outside, and within
        // the chord depth of a step of at most 0.3 rad.
        EXPECT_LE(r[0], r[1] + 1e-6) << c.what;
        EXPECT_NEAR(r[0], r[1], 0.003 * r[1]) << c.what;
        // A chord over 0.3 rad lies at most d * (1 - cos 0.15) inside its arc. For d = 4 that is
        // about 0.045, and 0.001 is added as slack.
        EXPECT_LT(r[2], c.d * (1 - std::cos(0.15)) + 1e-3) << c.what;
    }
}

TEST(NestPeer, StrokeMatchesBufferOfTheRing)
{
    const peer::Scratch scratch("kl-nest-peer");
    // A rectangle with a spur: the spur encloses nothing, so only its band holds it.
    const Polyline spur{{0, 0}, {100, 0}, {100, 50}, {160, 50}, {100, 50}, {100, 100}, {0, 100}};
    const Polyline v{{0, 0}, {40, 80}, {80, 0}};
    for (const Polyline& ring : {spur, v, star({50, 50}, 50, 20, 6)}) {
        // The path starts at the first ring point, so the loop adds lines from the second point
        // on. No segment back to the start is added.
        ScenePath path{{}, ring.front()};
        for (std::size_t i = 1; i < ring.size(); ++i)
            path.segments.push_back(PathSegment::line(ring[i]));
        const double h = 1.5;
        const Outline ours = stroke_footprint({path}, h, false).value();
        scratch.write("line.txt", text_of({{ring}}));
        scratch.write("ours.txt", text_of(ours));
        // The peer buffers by 1.54 where ours was given 1.5, so the stroke is expected to stand
        // 0.04 further out than h.
        const std::vector<double> r =
            run_peer({"stroke", scratch.path("line.txt"), scratch.path("ours.txt"), number(h + 0.04)}, scratch);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_NEAR(r[0], r[1], 0.002 * r[1]);
        // Tighter than the 0.04 allowance above, so a stroke that left it out would fail here.
        EXPECT_LT(r[2], 0.02);
    }
}

TEST(NestPeer, SpacingVerdictAgreesWithTrueDistance)
{
    const peer::Scratch scratch("kl-nest-peer");
    NestDesign d;
    d.footprint = {{star({0, 0}, 60, 25, 5)}};
    // Matches the two instances placed in every layout below.
    d.copies = 2;
    const std::vector<NestDesign> designs{d};
    NestLayout base;
    base.media = {2000, 10, 0, 0, 6, 2, true, true};
    base.length = 2000;

    std::vector<NestLayout> layouts;
    std::string pairs;
    // Copies turned by assorted angles, moved apart along assorted directions
    // in small steps through the spacing threshold.
    for (int k = 0; k < 6; ++k) {
        const double r1 = 17.0 * k, r2 = 41.0 + 29.0 * k;
        const double dir = 0.4 + 0.9 * k;
        // Centre distances run from 96 to 132 in steps of 0.9. Each star fits in a circle of
        // radius 60, so the two cannot overlap once t passes 120, while shorter distances can give
        // close or overlapping pairs.
        for (double t = 96; t <= 132; t += 0.9) {
            NestLayout l = base;
            l.instances = {{0, r1, 500, 500}, {0, r2, 500 + t * std::cos(dir), 500 + t * std::sin(dir)}};
            // Uses the coordinates stored in the layout, so the peer measures the same positions
            // that validation sees. This has to come before the layout is moved into the list.
            pairs += "pair\n" + text_of(place_footprint(d.footprint, r1, 500, 500)) + "next\n" +
                     text_of(place_footprint(d.footprint, r2, l.instances[1].x, l.instances[1].y));
            layouts.push_back(std::move(l));
        }
    }
    scratch.write("pairs.txt", pairs);
    // One run measures all pairs, which avoids starting Python for each. Distances come back in
    // the order written, so distances[i] belongs to layouts[i].
    const std::vector<double> distances = run_peer({"distances", scratch.path("pairs.txt")}, scratch);
    ASSERT_EQ(distances.size(), layouts.size());
    std::size_t decided = 0;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        // Validation asks for 0.3 px more than the nominal spacing between footprints.
        const double need = base.media.spacing + 0.3;
        const bool valid = validate_layout(designs, layouts[i]).has_value();
        // Within 0.05 px of the threshold the chords of the round joins decide.
        if (distances[i] < need - 0.05) {
            EXPECT_FALSE(valid) << "pair " << i << " at distance " << distances[i];
            ++decided;
        } else if (distances[i] > need + 0.05) {
            EXPECT_TRUE(valid) << "pair " << i << " at distance " << distances[i];
            ++decided;
        }
        // Checking one instance must give the same verdict as checking the layout, even within the
        // undecided band around the threshold.
        EXPECT_EQ(validate_instance(designs, layouts[i], 1).has_value(), valid) << i;
    }
    // Guards against an empty test: if most distances fell within the undecided band, the loop
    // would have proved little.
    EXPECT_GT(decided, layouts.size() / 2);
}

using tracer::testing::rect;

TEST(NestPeer, DesignFromAThirdPartyPdf)
{
    const peer::Scratch scratch("kl-nest-peer");
    scratch.write("in.ps", "%!PS\n<< /PageSize [612 792] >> setpagedevice\n0 0.5 1 setrgbcolor 100 100 200 150 rectfill\n"
                           "showpage\n");
    const peer::RunResult gs = peer::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                          "-sOutputFile=" + scratch.path("out.pdf"), scratch.path("in.ps")},
                                         scratch);
    ASSERT_EQ(gs.status, 0) << gs.output;
    const std::string pdf = scratch.read("out.pdf");
    Scene s;
    // The 612 by 792 pt page in px: 612 * 96 / 72 = 816 and 792 * 96 / 72 = 1056.
    s.page_size = {816, 1056};
    CutLayer cut;
    cut.rings = {rect(130, 130, 270, 230)};
    s.cut_layers.push_back(cut);
    const Result<NestDesign> d = prepare_nest_design("ghost", s, pdf);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    // The file has no layers, so preparing the design must keep its bytes unchanged.
    EXPECT_EQ(d->source_pdf, pdf);
    // The ring's right edge is at 270 and the footprint reaches 0.15 px past it. The painted
    // rectangle ends at 300 pt, or 400 px, so the bound follows the cut ring and not the artwork.
    EXPECT_NEAR(outline_bounds(d->footprint).max_x, 270.15, 1e-3);
}

TEST(NestPeer, FlattenedPageIsAValidPdf)
{
    const peer::Scratch scratch("kl-nest-peer");
    nest_test::PdfBuilder b("/OC /Off BDC 1 0 0 rg 0 0 10 10 re f /Fm0 Do EMC BT /OC /On BDC (a) Tj EMC ET");
    QPDFObjectHandle off = b.layer("off", false);
    // Shown on screen but not printing, so its text is removed although the layer is on.
    QPDFObjectHandle on = b.layer("on", true, false);
    b.resources().replaceKey("/Properties", QPDFObjectHandle::newDictionary({{"/Off", off}, {"/On", on}}));
    QPDFObjectHandle form = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "0 0 5 5 re f");
    form.getDict().replaceKey("/OC", off);
    b.resources().replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/Fm0", form}}));
    const std::string out = read_source_page_for_nest(b.bytes()).value();
    scratch.write("flat.pdf", out);
    const peer::RunResult check = peer::run({"qpdf", "--check", scratch.path("flat.pdf")}, scratch);
    EXPECT_EQ(check.status, 0) << check.output;
    // The message is checked as well as the exit status, so the pass rests on what qpdf reports
    // about syntax and streams.
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos) << check.output;
    EXPECT_EQ(nest_test::page_content(out), "/OC BMC\n1 0 0 rg\n0 0 10 10 re\nn\nEMC\nBT\n/OC BMC\nEMC\nET");
}

TEST(NestPeer, LayoutsKeepSpacingAndMedia)
{
    const peer::Scratch scratch("kl-nest-peer");
    NestDesign star_design;
    star_design.name = "star";
    star_design.footprint = {{star({0, 0}, 60, 25, 5, 0.2)}};
    star_design.copies = 7;
    NestDesign bar;
    bar.name = "bar";
    bar.footprint = {{{{0, 0}, {260, 0}, {260, 30}, {0, 30}}}};
    bar.copies = 5;
    const std::vector<NestDesign> designs{star_design, bar};
    const NestMedia media{700, 15, 12, 8, 5, 2, true, false};
    // Rotation search gets its own copy with free angles; the other three methods use media as it
    // stands.
    NestMedia free = media;
    free.free_angles = true;
    NestProgressSink sink;
    sink.control = std::make_shared<NestControl>();
    sink.best_reported = 1e9;
    for (const int kind : {0, 1, 2, 3}) {
        const bool rectangular = kind == 1;
        // The last two methods start from a conventional layout and try to improve it, one of them
        // for 400 ms. The search result is wrapped in a Result so that all branches have the same
        // type.
        const Result<NestLayout> layout =
            kind == 0   ? layout_conventional(designs, media)
            : kind == 1 ? layout_rectangular(designs, media)
            : kind == 2 ? run_nest(designs, media, layout_conventional(designs, media).value(), nullptr,
                                   std::chrono::milliseconds(400))
                        : Result<NestLayout>(search_rotations(designs, free, layout_conventional(designs, free).value(), sink));
        ASSERT_TRUE(layout.has_value()) << layout.error().message;
        std::string placed;
        for (const NestInstance& inst : layout->instances)
            placed += text_of(place_footprint(designs[inst.design].footprint, inst.rotation, inst.x, inst.y)) + "next\n";
        scratch.write("placed.txt", placed);
        // Five numbers: the least distance between placed footprints, then the smallest x and y
        // and the largest x and y of them all. Here x runs across the media and y along its
        // length.
        const std::vector<double> r = run_peer({"layout", scratch.path("placed.txt")}, scratch);
        ASSERT_EQ(r.size(), 5u);
        // Clearance outlines are grown with chords of the round joins, a little inside the true offset.
        EXPECT_GE(r[0], media.spacing + 0.3 - (kind >= 2 ? 0.01 : 1e-9)) << kind << rectangular;
        EXPECT_GE(r[1], media.left_margin - 1e-6);
        EXPECT_GE(r[2], media.end_margin - 1e-6);
        EXPECT_LE(r[3], media.width - media.right_margin + 1e-6);
        EXPECT_LE(r[4], layout->length - media.end_margin + 1e-6);
        // 7 stars and 5 bars. Without this count, a layout that dropped copies could still pass
        // the spacing and margin checks.
        EXPECT_EQ(layout->instances.size(), 12u);
    }
}

} // namespace
} // namespace tracer
