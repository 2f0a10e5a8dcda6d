// Task threads: a started task reports to its channel, the shut-down stops and
// joins what still runs, and a task that outlives the wait is let go without
// blocking the exit.
#include <gtest/gtest.h>

#include <thread>

#include "scripted_engine.h"

namespace kl {
namespace {

using scripted::ScriptedEngine;
using Clock = std::chrono::steady_clock;

// A search that runs until the stop flag is set or `limit` passes.
std::shared_ptr<ScriptedEngine> searching_until_stopped(std::chrono::milliseconds limit, bool heeds_stop = true,
                                                        std::shared_ptr<std::atomic<bool>> searching = {})
{
    auto engine = std::make_shared<ScriptedEngine>();
    engine->search = [limit, heeds_stop, searching](const NestSearchInputs& in, tracer::NestSearchSender&) {
        if (searching)
            searching->store(true);
        const auto end = Clock::now() + limit;
        while (Clock::now() < end && !(heeds_stop && in.control.cancelled.load()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return engine;
}

struct Started {
    OptimiserReceiver receiver;
    OptimiserShared shared;
};

Started start(std::shared_ptr<ScriptedEngine> engine)
{
    auto channel = tracer::make_channel<OptimiserMessage>();
    OptimiserShared shared = make_optimiser_shared();
    tracer::NestMedia media;
    media.quality = 1;
    OptimiserTask task{std::move(channel.sender), {}, std::nullopt, media, shared.control};
    EXPECT_TRUE(launch_optimiser_thread(std::move(task), std::move(engine)));
    return Started{std::move(channel.receiver), std::move(shared)};
}

bool ends_with_finished(OptimiserReceiver& receiver)
{
    bool finished = false;
    for (;;) {
        auto r = receiver.recv_for(std::chrono::seconds(30));
        if (!r.has_value())
            return finished && r.closed();
        finished = std::holds_alternative<OptimiserMessage::Finished>(r.value->value);
    }
}

TEST(OptimiserThreads, ShutdownStopsAndJoinsRunningTasks)
{
    Started a = start(searching_until_stopped(std::chrono::seconds(30)));
    Started b = start(searching_until_stopped(std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running_optimiser_threads(), 2u);

    // Joined within the wait, where each would search on for 30 s.
    EXPECT_TRUE(shutdown_optimiser_threads(std::chrono::seconds(20)));
    EXPECT_EQ(running_optimiser_threads(), 0u);
    EXPECT_TRUE(a.shared.stop_requested->load());
    EXPECT_TRUE(b.shared.stop_requested->load());
    // Stopped tasks still end with their Finished message.
    EXPECT_TRUE(ends_with_finished(a.receiver));
    EXPECT_TRUE(ends_with_finished(b.receiver));
}

TEST(OptimiserThreads, FinishedTasksAreJoinedWithoutAShutdown)
{
    Started a = start(std::make_shared<ScriptedEngine>());
    EXPECT_TRUE(ends_with_finished(a.receiver));
    for (int i = 0; i < 200 && running_optimiser_threads() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(running_optimiser_threads(), 0u);
}

TEST(OptimiserThreads, ShutdownWaitIsBounded)
{
    // This one ignores the stop flag for 4 s; the shut-down gives up after 50 ms
    // and returns long before the task ends.
    auto searching = std::make_shared<std::atomic<bool>>(false);
    Started a = start(searching_until_stopped(std::chrono::milliseconds(4000), false, searching));
    while (!searching->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    EXPECT_FALSE(shutdown_optimiser_threads(std::chrono::milliseconds(50)));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3500));
    EXPECT_EQ(running_optimiser_threads(), 0u);
    // The let-go task owns what it works on and still reports its end.
    EXPECT_TRUE(ends_with_finished(a.receiver));
}

TEST(OptimiserThreads, DroppedReceiverDoesNotStopTheTaskFromEnding)
{
    auto engine = searching_until_stopped(std::chrono::seconds(30));
    {
        Started a = start(engine);
        // A job change: the receiver goes first, then the stop flag is set.
        OptimiserShared shared = a.shared;
        { OptimiserReceiver gone = std::move(a.receiver); }
        shared.stop_requested->store(true);
    }
    for (int i = 0; i < 400 && running_optimiser_threads() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(running_optimiser_threads(), 0u);
}

} // namespace
} // namespace kl
