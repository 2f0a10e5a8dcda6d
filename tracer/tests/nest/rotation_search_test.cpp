// The rotation search over free angles.
#include <gtest/gtest.h>

#include "tracer/nest/rotation_search.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

NestDesign rect_design(double w, double h, std::uint64_t copies)
{
    NestDesign d;
    d.footprint = {{{{0, 0}, {w, 0}, {w, h}, {0, h}}}};
    d.copies = copies;
    return d;
}

NestMedia free_media(std::uint64_t quality = 1)
{
    return NestMedia{400, 10, 5, 5, 4, quality, true, true};
}

NestLayout layout_of(std::vector<NestInstance> instances, double length, const NestMedia& m)
{
    NestLayout l;
    l.instances = std::move(instances);
    l.media = m;
    l.length = length;
    l.stages = {{"Nesting", length, 3}};
    return l;
}

struct NestRotationSearch : ::testing::Test {
    std::shared_ptr<NestControl> control = std::make_shared<NestControl>();
    std::vector<NestLayout> delivered;
    NestProgressSink sink;
    void SetUp() override
    {
        sink.control = control;
        sink.deliver = [this](NestLayout l) { delivered.push_back(std::move(l)); };
        sink.best_reported = 1e9;
        sink.min_interval = 0ms;
    }
};

TEST_F(NestRotationSearch, SingleCopySlidesToTheMarginAtItsFlattestAngle)
{
    const std::vector<NestDesign> designs{rect_design(20, 200, 1)};
    const NestMedia m = free_media();
    const NestLayout in = layout_of({{0, 0, 100, 100}}, 400, m);
    const NestLayout out = search_rotations(designs, m, in, sink);
    ASSERT_EQ(out.instances.size(), 1u);
    EXPECT_EQ(out.instances[0].rotation, 90);
    EXPECT_NEAR(out.length, 20 + 2 * 10, 1e-6);
    EXPECT_TRUE(validate_layout(designs, out).has_value());
    EXPECT_EQ(out.stages, in.stages);
    ASSERT_EQ(delivered.size(), 1u);
    // One for the instance tried, one for the report of its move.
    EXPECT_EQ(control->evaluations.load(), 2u);
}

TEST_F(NestRotationSearch, LowersATopEdgeAtEqualLength)
{
    // The tall copy ends the roll; the small one only moves up to the margin.
    const std::vector<NestDesign> designs{rect_design(50, 300, 1), rect_design(50, 50, 1)};
    const NestMedia m = free_media();
    const NestLayout in = layout_of({{0, 0, 10, 10}, {1, 0, 200, 100}}, 320, m);
    const NestLayout out = search_rotations(designs, m, in, sink);
    // The small copy comes first (farthest along the roll) and moves although
    // the length stays; the tall copy may then lie down and shorten the roll.
    ASSERT_GE(delivered.size(), 1u);
    EXPECT_NEAR(delivered[0].length, 320, 1e-9);
    EXPECT_EQ(delivered[0].instances[1].rotation, 0);
    EXPECT_NEAR(delivered[0].instances[1].y, 10, 1e-9);
    EXPECT_EQ(delivered[0].instances[0], in.instances[0]);
    EXPECT_LE(out.length, 320);
    EXPECT_TRUE(validate_layout(designs, out).has_value());
}

TEST_F(NestRotationSearch, CancelledOrOutOfTimeKeepsTheInput)
{
    const std::vector<NestDesign> designs{rect_design(20, 200, 1)};
    const NestMedia m = free_media();
    const NestLayout in = layout_of({{0, 0, 100, 100}}, 400, m);
    control->cancelled = true;
    EXPECT_EQ(search_rotations(designs, m, in, sink), in);
    control->cancelled = false;

    // A clock that jumps past the one-second budget at its second reading.
    Clock::time_point t{100s};
    std::size_t readings = 0;
    const NestClock late = [&] {
        if (++readings == 2)
            t += 2s;
        return t;
    };
    EXPECT_EQ(search_rotations(designs, m, in, sink, late), in);
    EXPECT_LE(readings, 3u);
}

TEST_F(NestRotationSearch, AnglesThatDoNotFitAreNeverTried)
{
    // 380 long on a usable width of 390: only angles near 0 and 180 fit.
    const std::vector<NestDesign> designs{rect_design(380, 30, 2)};
    const NestMedia m = free_media(1);
    const NestLayout in = layout_of({{0, 0, 10, 10}, {0, 0, 10, 100}}, 140, m);
    const NestLayout out = search_rotations(designs, m, in, sink);
    EXPECT_TRUE(validate_layout(designs, out).has_value());
    for (const NestInstance& i : out.instances)
        EXPECT_TRUE(i.rotation == 0 || i.rotation == 180 || i.rotation < 3 || i.rotation > 357) << i.rotation;
    EXPECT_LT(out.length, 140);
}

} // namespace
} // namespace tracer
