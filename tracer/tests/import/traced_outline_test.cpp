// The outline of a traced picture: the shapes share their edges, and the
// outline must be the one a plain union of every flattened shape gives.
#include <gtest/gtest.h>

#include <atomic>

#include "../scenebuild/trace_fixture.h"
#include "../support/photo_like.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/traced_artwork.h"
#include "tracer/polygon.h"
#include "tracer/trace.h"

using namespace tracer;
using namespace tracer::import;

namespace {

struct Shape {
    std::size_t outers = 0;
    std::size_t holes = 0;
    double area = 0;
};

// Each object resolved by its own rule, then everything united at once.
Shape plain_union(const ImportedArtwork& art, const std::vector<std::uint8_t>& removed)
{
    std::vector<Polyline> all;
    for (std::size_t i = 0; i < art.objects.size(); ++i) {
        if (i < removed.size() && removed[i])
            continue;
        std::vector<Polyline> rings;
        for (const ScenePath& p : art.objects[i].paths)
            rings.push_back(flatten_path(p, 0.01));
        auto area = polygon_union(rings, art.objects[i].even_odd ? FillRule::EvenOdd : FillRule::NonZero);
        EXPECT_TRUE(area);
        for (Polyline& ring : rings_of(*area))
            all.push_back(std::move(ring));
    }
    auto united = polygon_union(all, FillRule::NonZero);
    EXPECT_TRUE(united);
    // The shared-edge union covers exactly the same area: nothing of either
    // lies outside the other.
    auto shared = polygon_union_shared_edges(all, FillRule::NonZero);
    EXPECT_TRUE(shared);
    EXPECT_NEAR(signed_area(*polygon_difference(rings_of(*united), rings_of(*shared), FillRule::NonZero)), 0, 1e-6);
    EXPECT_NEAR(signed_area(*polygon_difference(rings_of(*shared), rings_of(*united), FillRule::NonZero)), 0, 1e-6);
    Shape s;
    for (const Polygon& polygon : *united) {
        ++s.outers;
        s.holes += polygon.size() - 1;
    }
    s.area = signed_area(*united);
    return s;
}

// Every ring of the outline encloses something: a ring of no area would be
// cut as a slit.
Shape of(const CutOutline& outline)
{
    Shape s{outline.outers.size(), outline.holes.size(), 0};
    for (const auto* rings : {&outline.outers, &outline.holes})
        for (const ScenePath& p : *rings) {
            const double area = signed_ring_area(flatten_path(p, 0.01));
            EXPECT_GT(std::abs(area), 1e-4) << "a ring of no area";
            s.area += area;
        }
    return s;
}

std::vector<std::uint8_t> removing(const ImportedArtwork& art, const std::string& colours)
{
    std::vector<std::uint8_t> mask(art.objects.size(), 0);
    for (std::size_t i = 0; i < art.objects.size(); ++i)
        for (char c : colours)
            if (object_display_colour(art, i) == fixture::colour_of(c))
                mask[i] = 1;
    return mask;
}

} // namespace

TEST(TracedOutline, MatchesThePlainUnionOfTheShapes)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::string removed; // colours whose shapes are left out
        std::size_t outers, holes;
        std::size_t seamless_holes; // seamless shapes cover the holes of others
    };
    const std::vector<Case> cases = {
        {"tiles cover the page", {"WWRR", "WBBR", "GGBR"}, "", 1, 0, 0},
        {"background removed leaves a ring with a hole",
         {"WWWWWW", "WRRRRW", "WRWWRW", "WRRRRW", "WWWWWW"}, "W", 1, 1, 0},
        {"island filling a hole unites with its frame",
         {"WWWWWW", "WRRRRW", "WRBBRW", "WRRRRW", "WWWWWW"}, "W", 1, 0, 0},
        {"shapes touching at one corner stay apart", {"RRWW", "RRWW", "WWBB", "WWBB"}, "W", 2, 0, 0},
        {"neighbours of the removed colour only", {"WRBW", "WRBW", "WWWW"}, "W", 1, 0, 0},
        {"everything removed", {"RB", "BR"}, "RB", 0, 0, 0},
    };
    for (bool seamless : {false, true})
        for (bool cubics : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (seamless ? ", seamless" : "") + (cubics ? ", curves" : ""));
                auto art = traced_image_to_artwork(fixture::trace_of(c.rows, cubics), seamless);
                ASSERT_TRUE(art) << art.error().message;
                const auto mask = removing(*art, c.removed);
                const Shape want = plain_union(*art, mask);
                const Shape got = of(outline_artwork(*art, mask, {}).value());
                EXPECT_EQ(got.outers, c.outers);
                EXPECT_EQ(got.holes, seamless ? c.seamless_holes : c.holes);
                EXPECT_EQ(got.outers, want.outers);
                EXPECT_EQ(got.holes, want.holes);
                EXPECT_NEAR(got.area, want.area, 0.05);
            }
}

TEST(TracedOutline, NoisyPicturesMatchThePlainUnion)
{
    // Nested frames over noise: regions inside the holes of others, islands
    // and pinches where diagonal neighbours meet at a point.
    for (std::uint32_t seed : {1u, 2u, 3u, 4u})
        for (bool seamless : {false, true}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (seamless ? ", seamless" : ""));
            auto art = traced_image_to_artwork(
                fixture::trace_of(fixture::random_picture(24, 18, "WRGB", seed), true), seamless);
            ASSERT_TRUE(art) << art.error().message;
            // Where rings touch at a single point the engine may split them
            // either way, so only the area is compared here; the plain union
            // checks that both unions cover the same points.
            for (const std::string removed : {"", "W", "RG"}) {
                const auto mask = removing(*art, removed);
                const Shape want = plain_union(*art, mask);
                const Shape got = of(outline_artwork(*art, mask, {}).value());
                EXPECT_NEAR(got.area, want.area, 0.05) << "removed " << removed;
                EXPECT_GT(got.outers, 0u) << "removed " << removed;
            }
        }
}

TEST(TracedOutline, APhotosOutlineHasNoRingsOfNoArea)
{
    // Neighbours flatten the curve they share a hair apart, which leaves
    // slivers between them after the union; the outline keeps none of them.
    const auto trace = trace_image_uncancellable(fixture::photo_like(240, 160), TraceOptions{});
    ASSERT_TRUE(trace) << trace.error().message;
    auto art = traced_image_to_artwork(trace->result, true);
    ASSERT_TRUE(art) << art.error().message;
    const Shape got = of(outline_artwork(*art, {}, {}).value());
    EXPECT_EQ(got.outers, 1u);
    EXPECT_EQ(got.holes, 0u);
    EXPECT_NEAR(got.area, 240.0 * 160.0, 1.0);
}

TEST(TracedOutline, AStopAtAnyMomentGivesNothing)
{
    // The outline of a photo asks for a stop shape by shape and, in the union,
    // block by block on the workers: wherever the stop comes, nothing half
    // made is given. Never stopped, it is the outline made without asking.
    const auto trace = trace_image_uncancellable(fixture::photo_like(240, 160), TraceOptions{});
    ASSERT_TRUE(trace) << trace.error().message;
    auto art = traced_image_to_artwork(trace->result, true);
    ASSERT_TRUE(art) << art.error().message;
    const auto mask = removing(*art, "");
    const CutOutline plain = outline_artwork(*art, mask, {}).value();
    std::atomic<std::size_t> asked{0};
    const auto never = outline_artwork(*art, mask, {}, [&] {
        ++asked;
        return false;
    }).value();
    ASSERT_TRUE(never);
    EXPECT_EQ(never->outers, plain.outers);
    EXPECT_EQ(never->holes, plain.holes);
    EXPECT_EQ(never->covers_image, plain.covers_image);
    const std::size_t checks = asked;
    // Past the two passes over the shapes, the union's own checks.
    ASSERT_GT(checks, 2 * art->objects.size());
    for (std::size_t at : {std::size_t(1), art->objects.size(), 2 * art->objects.size() + 1, checks - 1, checks}) {
        std::atomic<std::size_t> count{0};
        EXPECT_FALSE(outline_artwork(*art, mask, {}, [&] { return ++count >= at; }).value())
            << "stopped at check " << at << " of " << checks;
    }
}
