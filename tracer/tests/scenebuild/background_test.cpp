/*
 * Small pictures, one letter per pixel, are traced into regions, and the results are fed to the
 * background, point lookup and target flag functions. Expected region ids are read from the trace
 * at a known pixel through label_at, so these expectations do not depend on how regions are
 * numbered. Lists of background regions are sorted before comparing, because detect_background is
 * expected to return ids in ascending order. The colour conversion test at the end needs no trace.
 */
#include "tracer/background.h"

#include <gtest/gtest.h>

#include <limits>

#include "trace_fixture.h"

namespace {

using namespace tracer;
using fixture::trace_of;

// Labels lie row by row, so (2, 2) in a 7 wide picture reads labels[16]. The coordinates are not
// checked and must lie inside the picture.
std::uint32_t label_at(const TraceResult& r, std::uint32_t x, std::uint32_t y) { return r.labels[y * r.width + x]; }

TEST(DetectBackground, FrameShares)
{
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        // An empty optional means that no background may be reported for the picture.
        std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> pixels; // one pixel per region
        // Shares count pixel sides along the frame, so a corner pixel counts twice. For "RR",
        // "RR", "BB" the frame has 2 * (2 + 3) = 10 sides and red holds 2 on top, 2 on the left
        // and 2 on the right: 6 / 10, although it owns 4 of the 6 pixels.
        double share;
    } cases[] = {
        {"a page with a centred logo: only the frame-touching white",
         {"WWWWWWW", "WRRRRRW", "WRWWWRW", "WRRRRRW", "WWWWWWW"}, {{{0, 0}}}, 1.0},
        {"half and half is refused", {"RRBB", "RRBB"}, std::nullopt, 0.5},
        {"exactly 60 % is enough", {"RR", "RR", "BB"}, {{{0, 0}}}, 0.6},
        {"a frame broken by artwork: every piece", {"WRWWW", "WRWWW", "WRWWW"}, {{{0, 0}, {2, 0}}}, 14.0 / 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceResult r = trace_of(c.picture);
        const BackgroundDetection found = detect_background(r);
        // The best share is reported for a refused picture too, so it is checked before the
        // refused cases are skipped.
        EXPECT_DOUBLE_EQ(found.best_share, c.share);
        ASSERT_EQ(found.background.has_value(), c.pixels.has_value());
        if (!c.pixels)
            continue;
        std::vector<std::uint32_t> expected;
        for (auto [x, y] : *c.pixels)
            expected.push_back(label_at(r, x, y));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found.background->regions, expected);
        EXPECT_DOUBLE_EQ(found.background->share, c.share);
        // All pieces of a broken background share one colour, so the first id is enough to look it
        // up.
        EXPECT_EQ(found.background->colour, r.region_colours[expected[0]]);
    }
}

TEST(DetectBackground, NothingOnTheFrame)
{
    // A default trace has no pixels and so no frame; the share must be a plain 0, not the result
    // of dividing by a zero frame length.
    const TraceResult empty;
    const BackgroundDetection found = detect_background(empty);
    EXPECT_FALSE(found.background.has_value());
    EXPECT_EQ(found.best_share, 0.0);
}

TEST(DetectBackground, RemovedColourOnTheFrameTakesEveryRemovedRegion)
{
    // Green owns the frame and is a removed colour, so it reads as white; a
    // green blob inside goes too, a white one inside stays.
    TraceResult r = trace_of({"GGGGGGG", "GRRRRRG", "GRGRWRG", "GRRRRRG", "GGGGGGG"});
    const std::uint32_t frame = label_at(r, 0, 0), blob = label_at(r, 2, 2), white = label_at(r, 4, 2);
    r.removed_regions.assign(r.region_colours.size(), 0);
    for (std::uint32_t id : {frame, blob}) {
        // After this the blob and the untouched white region have the same colour, and the flag in
        // removed_regions is all that tells them apart.
        r.region_colours[id] = {255, 255, 255};
        r.removed_regions[id] = 1;
    }
    const BackgroundDetection found = detect_background(r);
    ASSERT_TRUE(found.background.has_value());
    EXPECT_EQ(found.background->colour, (RgbColour{255, 255, 255}));
    std::vector<std::uint32_t> expected = {frame, blob};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.background->regions, expected);
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), white) == expected.end());
}

TEST(RegionAtPoint, InsideTheImageOnly)
{
    // The picture covers x from 0 up to but not including 3, and y up to but not including 2. The
    // point (2.99, 0.5) belongs to pixel (2, 0), while (3, 0) is outside. Negative values need a
    // test before conversion, since -0.5 cut to an integer would become column 0, and NaN or
    // infinity has no integer value at all.
    const TraceResult r = trace_of({"RGB", "KKK"});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y;
        std::optional<std::uint32_t> region;
    } cases[] = {
        {0, 0, label_at(r, 0, 0)},         {2.99, 0.5, label_at(r, 2, 0)}, {1.5, 1.99, label_at(r, 1, 1)},
        {3, 0, std::nullopt},              {0, 2, std::nullopt},           {-0.5, 1, std::nullopt},
        {1, -0.01, std::nullopt},          {nan, 1, std::nullopt},         {1, nan, std::nullopt},
        {inf, 1, std::nullopt},            {-inf, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(region_at_point(r, c.x, c.y), c.region);
    }
}

TEST(SameTargetFlags, EachArtworkKind)
{
    const TraceResult r = trace_of({"RG"});
    // One point in the red pixel, one in the green, one outside the image.
    const std::vector<Point> points = {{0.5, 0.5}, {1.5, 0.5}, {5, 5}};
    const std::uint32_t red = label_at(r, 0, 0);

    EXPECT_EQ(same_target_flags(std::cref(r), points, red), (std::vector<std::uint8_t>{1, 0, 0}));
    // An empty target selects the points that hit nothing, here the one outside.
    EXPECT_EQ(same_target_flags(std::cref(r), points, std::nullopt), (std::vector<std::uint8_t>{0, 0, 1}));

    const ObjectHitTest objects = [](double x, double) -> std::optional<std::uint32_t> {
        if (x < 1)
            return 7;
        return std::nullopt;
    };
    EXPECT_EQ(same_target_flags(objects, points, 7u), (std::vector<std::uint8_t>{1, 0, 0}));
    EXPECT_EQ(same_target_flags(objects, points, std::nullopt), (std::vector<std::uint8_t>{0, 1, 1}));

    EXPECT_EQ(same_target_flags(std::monostate{}, points, std::nullopt), (std::vector<std::uint8_t>{1, 1, 1}));
    // With no artwork every point hits nothing, which matches an empty target but not id 0: zero
    // is an ordinary id.
    EXPECT_EQ(same_target_flags(std::monostate{}, points, 0u), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(ColourConversions, RgbPackingAndHex)
{
    SpotColour spot;
    spot.name = "CutContour";
    spot.rgb = {236, 0, 140};
    struct Case {
        SceneColour colour;
        // Red sits in the lowest byte, the reverse of the hex text: rgb(255, 128, 0) packs to
        // 0x0080ff but is written #ff8000.
        std::uint32_t packed;
        const char* hex;
    } cases[] = {
        {SceneColour::rgb(255, 128, 0), 0x0080ffu, "#ff8000"},
        {SceneColour::rgb(10, 11, 255), 0xff0b0au, "#0a0bff"},
        {SceneColour::cmyk(0, 0, 0, 0), 0xffffffu, "#ffffff"},
        {SceneColour::cmyk(0, 0, 0, 1), 0x000000u, "#000000"},
        {SceneColour::cmyk(0.5f, 0, 1, 0), 0x00ff80u, "#80ff00"}, // 127.5 rounds away from zero
        {SceneColour::cmyk(-2, 3, 0, 0), 0xff00ffu, "#ff00ff"},   // inks clamped to 0..1
        {SceneColour::spot(spot), 0x8c00ecu, "#ec008c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(colour_to_rgb(c.colour), c.packed);
        EXPECT_EQ(colour_to_hex(c.colour), c.hex);
    }
}

} // namespace
