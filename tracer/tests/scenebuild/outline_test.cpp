/*
 * A trace and a removal mask go into outline_selected_regions, which returns outer rings and holes
 * around what is kept. The tests check these by signed area, where outer rings are negative and
 * holes positive, so one sum gives the kept area. Fixed pictures pin down the exact rings, and
 * random ones are also painted back through cut_area_mask and compared pixel by pixel.
 */
#include "tracer/scene_build.h"

#include <gtest/gtest.h>

#include "tracer/polygon.h"
#include "trace_fixture.h"

namespace {

using namespace tracer;
using fixture::trace_of;

double signed_area(const ScenePath& p) { return signed_ring_area(flatten_path(p, 0.05)); }

// A mask removing every region of the given colour.
std::vector<std::uint8_t> remove_colour(const TraceResult& r, RgbColour colour)
{
    // One byte per region, indexed by label; a non-zero byte removes the region.
    std::vector<std::uint8_t> mask(r.region_colours.size(), 0);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = r.region_colours[i] == colour;
    return mask;
}

const RgbColour kWhite{255, 255, 255};
const RgbColour kRed{255, 0, 0};

TEST(OutlineSelectedRegions, Cases)
{
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        // The first case uses a colour that no region has, so its mask removes nothing.
        RgbColour removed;
        // An outer area includes its holes. The red frame in the logo case spans 5 x 3, giving
        // -15, and its counter gives 3, which leaves 12 red pixels.
        std::vector<double> outer_areas;
        std::vector<double> hole_areas;
        // True when nothing is removed. Reaching all four sides is not enough: the page without
        // its centre has an outer ring of the full 9 pixels and still expects false.
        bool covers_image;
    } cases[] = {
        {"everything kept: the frame", {"RGB", "GBR"}, {1, 2, 3}, {-6}, {}, true},
        {"nothing kept", {"WWW", "WWW"}, kWhite, {}, {}, false},
        {"logo on a page: counters are holes",
         {"WWWWWWW", "WRRRRRW", "WRWWWRW", "WRRRRRW", "WWWWWWW", "WGGWWBW", "WWWWWWW"}, kWhite,
         {-15, -2, -1}, {3}, false},
        {"neighbouring kept regions: one ring", {"WWWW", "WRGW", "WWWW"}, kWhite, {-2}, {}, false},
        {"kept pixels touching at a corner: two rings", {"RW", "WR"}, kWhite, {-1, -1}, {}, false},
        {"an island is one closed chain", {"WWW", "WRW", "WWW"}, kWhite, {-1}, {}, false},
        {"a region on the frame", {"RRWW", "RRWW"}, kWhite, {-4}, {}, false},
        {"the page without its centre", {"WWW", "WRW", "WWW"}, kRed, {-9}, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceResult r = trace_of(c.picture);
        const CutOutline outline = outline_selected_regions(r, remove_colour(r, c.removed));
        std::vector<double> outers, holes;
        for (const ScenePath& p : outline.outers)
            outers.push_back(signed_area(p));
        for (const ScenePath& p : outline.holes)
            holes.push_back(signed_area(p));
        // Exact comparison works because these chains run straight along the pixel grid, giving
        // whole areas. The order of the rings is checked as well.
        EXPECT_EQ(outers, c.outer_areas);
        EXPECT_EQ(holes, c.hole_areas);
        EXPECT_EQ(outline.covers_image, c.covers_image);
    }
}

TEST(OutlineSelectedRegions, IslandUsesItsClosedChainAlone)
{
    const TraceResult r = trace_of({"WWW", "WRW", "WWW"}, true);
    const CutOutline outline = outline_selected_regions(r, remove_colour(r, kWhite));
    ASSERT_EQ(outline.outers.size(), 1u);
    // The island's chain walked backwards keeps the kept pixel on its left.
    EXPECT_EQ(outline.outers[0].start, (Point{1, 1}));
    // One segment per pixel side: the chain is reused as it is, neither flattened nor split.
    EXPECT_EQ(outline.outers[0].segments.size(), 4u);
    // The walk goes down the left side first. With y pointing down, (1, 1), (1, 2), (2, 2), (2, 1)
    // has signed area -1, the sign of an outer ring.
    EXPECT_EQ(outline.outers[0].segments[0].end(), (Point{1, 2}));
}

TEST(OutlineSelectedRegions, RingsEncloseExactlyTheKeptPixels)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const TraceResult r = trace_of(fixture::random_picture(9, 8, "RGBW", seed));
        std::vector<std::uint8_t> mask(r.region_rings.size(), 0);
        // Every second region is removed, starting at 0 for even seeds and at 1 for odd ones, so
        // removed and kept regions mix in many arrangements.
        for (std::size_t i = seed % 2; i < mask.size(); i += 2)
            mask[i] = 1;
        const CutOutline outline = outline_selected_regions(r, mask);

        double kept_pixels = 0;
        for (std::uint32_t label : r.labels)
            kept_pixels += mask[label] == 0;
        double area = 0;
        for (const ScenePath& p : outline.outers) {
            EXPECT_LT(signed_area(p), 0);
            area += signed_area(p);
        }
        for (const ScenePath& p : outline.holes) {
            EXPECT_GE(signed_area(p), 0);
            area += signed_area(p);
        }
        // Outer rings add their full area as negative and holes give theirs back, so the negated
        // sum is the kept pixel count. This proves the amount but not the position, which the
        // painting below checks.
        EXPECT_DOUBLE_EQ(-area, kept_pixels);

        // Rendered, the rings paint exactly the kept pixels.
        std::vector<ScenePath> rings = outline.outers;
        rings.insert(rings.end(), outline.holes.begin(), outline.holes.end());
        // The even-odd rule ignores ring direction, so this check is independent of the signs
        // above. A kept island inside a hole lies within three rings, an odd number, and is
        // painted.
        const auto painted = cut_area_mask(rings, r.width, r.height);
        for (std::size_t i = 0; i < painted.size(); ++i)
            EXPECT_EQ(painted[i], mask[r.labels[i]] == 0 ? 1 : 0) << "pixel " << i;
    }
}

} // namespace
