// A traced image made into artwork: one object per region, hit-testable.
#include <gtest/gtest.h>

#include "../scenebuild/trace_fixture.h"
#include "tracer/import/artwork.h"
#include "tracer/import/traced_artwork.h"

using namespace tracer;
using namespace tracer::import;

// Turns small traces into artwork and checks the objects, their colours at given points, and the
// refusal of a trace without shapes. Pictures are written as rows of colour letters, one per
// pixel, so a point such as (1.5, 1.5) is the centre of the second pixel in the second row.
TEST(TracedArtwork, RegionsBecomeObjects)
{
    TraceResult result = fixture::trace_of({
        "WWWWWW",
        "WRRWBW",
        "WRRWBW",
        "WWWWWW",
    });
    auto art = traced_image_to_artwork(result, false);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->kind, ArtworkKind::Traced);
    EXPECT_EQ(art->page_size, (PageSize{6, 4}));
    // The white pixels are all connected, so they form one region beside the red and the blue one.
    ASSERT_EQ(art->objects.size(), 3u);
    for (const ArtworkObject& o : art->objects) {
        EXPECT_EQ(o.kind, ObjectKind::TracedImage);
        EXPECT_TRUE(o.bounds);
    }
    auto red = find_object_at_point(*art, 1.5, 1.5);
    ASSERT_TRUE(red);
    EXPECT_EQ(object_display_colour(*art, *red), (RgbColour{255, 0, 0}));
    auto blue = find_object_at_point(*art, 4.5, 2.5);
    ASSERT_TRUE(blue);
    EXPECT_EQ(object_display_colour(*art, *blue), (RgbColour{0, 0, 255}));
    // Column 3 is the white gap between the two islands, so the background must be found there and
    // neither neighbour.
    auto white = find_object_at_point(*art, 3.5, 1.5);
    ASSERT_TRUE(white);
    EXPECT_EQ(object_display_colour(*art, *white), (RgbColour{255, 255, 255}));
}

TEST(TracedArtwork, AnEmptyTraceIsRefused)
{
    TraceResult empty;
    auto art = traced_image_to_artwork(empty, true);
    ASSERT_FALSE(art);
    EXPECT_EQ(art.error().message, "the trace has no shapes");
}
