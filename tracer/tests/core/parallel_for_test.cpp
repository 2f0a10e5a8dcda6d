#include "tracer/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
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

} // namespace
