// An EPS file of one stroke of 200,000 relative segments that cross each other
// everywhere opens and gets its cut outline. The bound only catches a hang: far
// above the time it takes now, far below the minutes it once took.
#include <gtest/gtest.h>

#include <chrono>

#include "long_stroke_eps.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;

TEST(LongStrokeEps, OpensAndGetsItsOutline)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto hung = [&] { return std::chrono::steady_clock::now() > give_up; };
    PosixFileSource files;
    const auto art = import_eps_bytes(tracer::testing::long_stroke_eps(200'000), std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->objects.size(), 1u);
    EXPECT_EQ(art->objects[0].paint, PaintKind::Stroke);

    const auto outline = outline_artwork(*art, {}, {}, hung).value();
    ASSERT_TRUE(outline) << "the outline did not come within 120 s";
    ASSERT_FALSE(outline->outers.empty());
    // The scribble stays 10 pt inside the page; its outline reaches just past the
    // line (half its width, and what fitting curves to it adds).
    const auto bounds = bounds_of(outline->outers);
    ASSERT_TRUE(bounds);
    const double pt = 96.0 / 72;
    EXPECT_GT(bounds->min.x, 8 * pt);
    EXPECT_LT(bounds->max.x, 592 * pt);
    EXPECT_GT(bounds->min.y, 8 * pt);
    EXPECT_LT(bounds->max.y, 592 * pt);
}
