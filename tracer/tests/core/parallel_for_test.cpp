#include "tracer/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include "tracer/task_thread.h"
#include <thread>
#include <vector>

namespace {

using tracer::parallel_for;

// Bodies of uneven length that write into the caller's own vector: the loop must
// return only once every one has finished, though its helpers are not joined.
TEST(ParallelFor, EveryIndexRunsOnceAndAllHaveFinishedOnReturn)
{
    for (const std::size_t count : {2u, 3u, 17u, 200u}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<int> runs(count, 0);
            std::atomic<int> running{0};
            parallel_for(count, [&](std::size_t i) {
                ++running;
                if (i % 5 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[i];
                --running;
            });
            EXPECT_EQ(running.load(), 0) << count << " indices: a body was still running";
            EXPECT_EQ(runs, std::vector<int>(count, 1)) << count << " indices";
        }
    }
}

// A body that throws: the failure reaches the caller, after the bodies that were
// running have finished (they still use the caller's state).
TEST(ParallelFor, AFailureIsRethrownOnceTheRunningBodiesHaveFinished)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> running{0};
        EXPECT_THROW(parallel_for(64,
                                  [&](std::size_t i) {
                                      ++running;
                                      std::this_thread::sleep_for(std::chrono::microseconds(100));
                                      --running;
                                      if (i == 3)
                                          throw std::runtime_error("index 3");
                                  }),
                     std::runtime_error);
        EXPECT_EQ(running.load(), 0);
    }
}

// Loops inside the bodies of a loop, run by the shared helpers: every inner index
// runs once and the outer loop ends (a helper busy with an outer body never waits
// for helpers that are not free).
TEST(ParallelFor, LoopsInsideLoopsAllEnd)
{
    for (int round = 0; round < 10; ++round) {
        std::vector<std::vector<int>> runs(24, std::vector<int>(50, 0));
        parallel_for(runs.size(), [&](std::size_t i) {
            parallel_for(runs[i].size(), [&](std::size_t j) { ++runs[i][j]; });
        });
        for (const auto& inner : runs)
            EXPECT_EQ(inner, std::vector<int>(50, 1));
    }
}

// Background tasks that each wait until all of them have started, more of them
// than there are cores: the helpers are not a fixed few, so every task runs and
// none waits forever for one queued behind it.
TEST(HelperThreads, TasksThatWaitForEachOtherAllRun)
{
    const std::ptrdiff_t count = 3 * std::max<std::ptrdiff_t>(std::thread::hardware_concurrency(), 4);
    auto started = std::make_shared<std::latch>(count);
    std::vector<std::shared_ptr<tracer::JoinRecord<int>>> records;
    for (std::ptrdiff_t i = 0; i < count; ++i)
        records.push_back(tracer::spawn_detached([started, i, only_moves = std::make_unique<int>(7)] {
            started->arrive_and_wait();
            return int(i) + *only_moves;
        }));
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const auto outcome = records[std::size_t(i)]->wait();
        ASSERT_TRUE(std::holds_alternative<int>(outcome));
        EXPECT_EQ(std::get<int>(outcome), int(i) + 7);
    }
}

// A task waited for later: wait() returns once it has ended, with what it threw;
// an empty one and a second wait return at once; the destructor waits too.
TEST(HelperThreads, HelperTaskIsWaitedForAndPassesItsFailureOn)
{
    std::atomic<bool> ended{false};
    {
        tracer::HelperTask task([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ended = true;
        });
    }
    EXPECT_TRUE(ended.load()) << "the destructor returned before the task ended";

    tracer::HelperTask failing([] { throw std::runtime_error("no memory for the copy"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_NO_THROW(failing.wait());
    tracer::HelperTask empty;
    EXPECT_NO_THROW(empty.wait());

    // Replacing a task waits for the one it replaces.
    std::atomic<bool> first_ended{false}, second_ended{false};
    tracer::HelperTask task([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first_ended = true;
    });
    task = tracer::HelperTask([&] { second_ended = true; });
    EXPECT_TRUE(first_ended.load());
    task.wait();
    EXPECT_TRUE(second_ended.load());
}

} // namespace
