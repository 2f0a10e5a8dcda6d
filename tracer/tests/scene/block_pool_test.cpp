// Lists whose blocks come from the pool: they outlive the scope that made
// them, move and copy like plain lists, and may be freed on another thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tracer/scene.h"

using namespace tracer;

namespace {

// Path i of a drawing: short paths, with a long one now and then that is
// larger than the pool serves.
ScenePath path_of(std::size_t i)
{
    ScenePath path{{}, {double(i), 0.5}};
    const std::size_t segments = i % 997 == 0 ? 400 : 1 + i % 5;
    for (std::size_t s = 0; s < segments; ++s)
        path.segments.push_back(s % 2 ? PathSegment::line({double(i), double(s)})
                                      : PathSegment::cubic({1, double(s)}, {2, double(i)}, {double(s), 3}));
    return path;
}

} // namespace

TEST(BlockPool, ListsOutliveTheirScopeAndAreFreedAnywhere)
{
    constexpr std::size_t kPaths = 60'000; // several runs' worth
    std::vector<ScenePath> made;
    std::vector<ScenePath> copied;
    {
        BlockPoolScope outer;
        {
            BlockPoolScope inner; // a nested scope changes nothing
            for (std::size_t i = 0; i < kPaths; ++i)
                made.push_back(path_of(i));
        }
        // Grown inside the scope past what it was cut for: a new block, the old one freed.
        for (std::size_t i = 0; i < kPaths; i += 7)
            made[i].segments.push_back(PathSegment::line({-1, -1}));
        copied.assign(made.begin(), made.begin() + kPaths / 2);
    }
    // Freed on another thread, in another order, while the rest is still read here.
    std::vector<ScenePath> moved(std::make_move_iterator(made.begin() + kPaths / 2),
                                 std::make_move_iterator(made.end()));
    made.resize(kPaths / 2);
    std::thread elsewhere([gone = std::move(moved)]() mutable {
        for (std::size_t i = gone.size(); i-- > 0;)
            gone[i] = ScenePath{};
    });
    for (std::size_t i = 0; i < kPaths / 2; ++i) {
        ScenePath expected = path_of(i);
        if (i % 7 == 0)
            expected.segments.push_back(PathSegment::line({-1, -1}));
        ASSERT_EQ(made[i], expected) << i;
        ASSERT_EQ(copied[i], expected) << i;
    }
    elsewhere.join();
    made.clear();
    copied.clear();
    // After every scope closed, lists come from the heap again.
    const ScenePath late = path_of(997);
    EXPECT_EQ(ScenePath(late), path_of(997));
}

// A shape's out-of-line parts (its stroke, its clip) made while a scope is open
// come from its runs too: they outlive it, copy deeply, are replaced by a value
// made from themselves, and are freed on another thread.
TEST(BlockPool, OutOfLinePartsOutliveTheirScopeAndAreFreedAnywhere)
{
    constexpr std::size_t kShapes = 40'000; // several runs' worth of strokes
    const auto stroke_of = [](std::size_t i) {
        ShapeStroke stroke{SceneColour::rgb(std::uint8_t(i), 2, 3), 0.25 + double(i % 9), i % 2 == 0};
        stroke.cap = std::uint8_t(i % 3);
        if (i % 5 == 0)
            stroke.dash = std::make_shared<const StrokeDash>(StrokeDash{{1.0, double(i % 4) + 0.5}, 0.25});
        return stroke;
    };
    std::vector<SceneShape> made(kShapes);
    {
        BlockPoolScope pooled;
        for (std::size_t i = 0; i < kShapes; ++i) {
            made[i].rings = {path_of(i)};
            made[i].stroke = stroke_of(i);
            if (i % 3 == 0)
                made[i].clip = std::vector<ScenePath>{path_of(i + 1)};
        }
        // A new value made from the old one: the old one still there while it is read.
        for (std::size_t i = 0; i < kShapes; i += 4) {
            made[i].stroke.emplace(*made[i].stroke);
            made[i].stroke = ShapeStroke{made[i].stroke->colour, made[i].stroke->width, made[i].stroke->round_join};
            made[i].stroke->cap = std::uint8_t(i % 3);
            made[i].stroke->dash = stroke_of(i).dash;
        }
    }
    std::vector<SceneShape> copied(made.begin(), made.begin() + kShapes / 2);
    std::vector<SceneShape> moved(std::make_move_iterator(made.begin() + kShapes / 2),
                                  std::make_move_iterator(made.end()));
    made.resize(kShapes / 2);
    std::thread elsewhere([gone = std::move(moved)]() mutable {
        for (std::size_t i = gone.size(); i-- > 0;)
            gone[i].stroke.reset();
        gone.clear();
    });
    for (std::size_t i = 0; i < kShapes / 2; ++i) {
        ASSERT_TRUE(made[i].stroke) << i;
        EXPECT_EQ(*made[i].stroke, stroke_of(i)) << i;
        EXPECT_EQ(made[i], copied[i]) << i;
        EXPECT_NE(&*made[i].stroke, &*copied[i].stroke) << i;
        EXPECT_EQ(made[i].clip.has_value(), i % 3 == 0) << i;
        if (made[i].clip) {
            EXPECT_EQ(*made[i].clip, std::vector<ScenePath>{path_of(i + 1)}) << i;
        }
    }
    elsewhere.join();
    // Moved from: none left behind, and a copy of none is none.
    OptionalStroke taken = std::move(copied[0].stroke);
    EXPECT_FALSE(copied[0].stroke);
    EXPECT_FALSE(OptionalStroke(copied[0].stroke));
    EXPECT_EQ(*taken, stroke_of(0));
}
