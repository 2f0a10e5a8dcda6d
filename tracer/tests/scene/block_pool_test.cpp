// Lists whose blocks come from the pool: they outlive the scope that made
// them, move and copy like plain lists, and may be freed on another thread.
#include <gtest/gtest.h>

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
