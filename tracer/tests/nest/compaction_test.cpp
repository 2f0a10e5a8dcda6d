// Gap compaction of layouts along the roll.
#include <gtest/gtest.h>

#include "tracer/nest/compaction.h"

namespace tracer {
namespace {

// The name stays unset, as the messages checked here do not contain it.
NestDesign square(double side, std::uint64_t copies)
{
    NestDesign d;
    d.footprint = {{{{0, 0}, {side, 0}, {side, side}, {0, side}}}};
    d.copies = copies;
    return d;
}

// The stage keeps the length given here and the baseline is 777, a value no case has as a length,
// so a compaction that recomputed either of them would be noticed.
NestLayout layout_of(std::vector<NestInstance> instances, double length)
{
    NestLayout l;
    l.instances = std::move(instances);
    l.media = NestMedia{1000, 10, 0, 0, 10, 2, true, false};
    l.length = length;
    l.stages = {{"Conventional Nesting", length, 1.5}};
    l.baseline_length = 777;
    return l;
}

TEST(NestCompaction, BandsCloseToTheSpacing)
{
    const std::vector<NestDesign> designs{square(100, 2)};
    struct Case {
        const char* what;
        std::vector<NestInstance> instances;
        double length;
        std::vector<double> ys;
        double new_length;
    };
    // Smallest gap that compaction leaves between two bands of copies. In the first case the
    // squares end at 110 and restart at 160; the gap of 50 shrinks to 10.33, which moves the
    // second square to 120.33 and cuts the length to 230.33.
    const double c = 10.33;
    // The side-by-side squares overlap along the roll, so they move together by 10 and keep their
    // offset of 20. In the fourth case only the spare 10 at the end goes. In the last one the gap
    // is 10.31, a little under c, and must not be widened.
    const Case cases[] = {
        {"band of 50 shrinks", {{0, 0, 0, 10}, {0, 0, 0, 160}}, 270, {10, 160 - (50 - c)}, 270 - (50 - c)},
        {"start 5 below the margin", {{0, 0, 0, 15}, {0, 0, 0, 165}}, 275, {10, 160 - (50 - c)}, 270 - (50 - c)},
        {"side by side", {{0, 0, 0, 20}, {0, 0, 300, 40}}, 150, {10, 30}, 140},
        {"band of exactly C", {{0, 0, 0, 10}, {0, 0, 0, 110 + c}}, 230 + c, {10, 110 + c}, 220 + c},
        {"already tight", {{0, 0, 0, 10}, {0, 0, 0, 120.31}}, 230.31, {10, 120.31}, 230.31},
    };
    for (const Case& k : cases) {
        const NestLayout in = layout_of(k.instances, k.length);
        const NestLayout out = compact_gaps(designs, in).value();
        ASSERT_EQ(out.instances.size(), k.ys.size()) << k.what;
        for (std::size_t i = 0; i < k.ys.size(); ++i) {
            EXPECT_NEAR(out.instances[i].y, k.ys[i], 1e-9) << k.what;
            // Copies move along the roll only; a change in x could bring neighbours too close.
            EXPECT_EQ(out.instances[i].x, in.instances[i].x);
        }
        EXPECT_NEAR(out.length, k.new_length, 1e-9) << k.what;
        // The stages still hold the length from before compaction; only the layout's own length is
        // updated.
        EXPECT_EQ(out.stages, in.stages);
        EXPECT_EQ(out.baseline_length, 777);
    }
}

TEST(NestCompaction, EmptyInvalidAndLonger)
{
    // With no copies there is nothing to measure, so the length of 50 comes back unchanged.
    EXPECT_EQ(compact_gaps({square(10, 0)}, layout_of({}, 50)).value(), layout_of({}, 50));
    EXPECT_EQ(compact_gaps({square(100, 2)}, layout_of({{0, 0, 0, 10}, {0, 0, 0, 50}}, 300)).error().message,
              "Production geometry overlaps or violates spacing");
    // A layout whose length has room beyond its last copy still never grows;
    // one measured shorter than its copies is invalid to begin with.
    EXPECT_EQ(compact_gaps({square(100, 1)}, layout_of({{0, 0, 0, 10}}, 500)).value().length, 120);
    // The square ends at 110, beyond the stated length of 100.
    EXPECT_EQ(compact_gaps({square(100, 1)}, layout_of({{0, 0, 0, 10}}, 100)).error().message,
              "Instance outside usable media");
}

} // namespace
} // namespace tracer
