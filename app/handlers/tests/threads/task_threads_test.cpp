// The thread entry of background tasks: a failing body stays inside its thread,
// the channel closes when the task ends so the UI side never waits forever, the
// next task runs normally, and starting never waits for the task.
#include "handlers/task_threads.h"
#include "tracer/postscript/eps_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace kl {
namespace {

using namespace std::chrono_literals;

TEST(TaskThreads, AFailingBodyIsCaughtAndItsChannelCloses)
{
    auto channel = tracer::make_channel<int>();
    auto record = spawn_detached([sender = std::move(channel.sender)] {
        sender.send(1);
        throw std::runtime_error("decoder crashed");
    });
    const auto outcome = record->wait();
    ASSERT_TRUE(std::holds_alternative<JoinRecord<void>::Failure>(outcome));
    EXPECT_EQ(std::get<JoinRecord<void>::Failure>(outcome).what, "decoder crashed");
    auto first = channel.receiver.recv_for(5s);
    ASSERT_TRUE(first.value);
    EXPECT_EQ(*first.value, 1);
    EXPECT_TRUE(channel.receiver.recv_for(5s).closed());

    // The next task of the same kind starts and finishes normally.
    auto next = tracer::make_channel<int>();
    spawn_detached([sender = std::move(next.sender)] { sender.send(2); });
    auto second = next.receiver.recv_for(5s);
    ASSERT_TRUE(second.value);
    EXPECT_EQ(*second.value, 2);
}

TEST(TaskThreads, TheDocumentRunnerGuardsItsTasks)
{
    const TaskRunner run = task_thread_runner();
    auto channel = tracer::make_channel<int>();
    run([sender = std::move(channel.sender)] { throw 42; });
    EXPECT_TRUE(channel.receiver.recv_for(5s).closed());
}

// What quitting relies on: the wait sees a running task, and an EPS import that
// would run for minutes ends soon after its stop flag is raised.
TEST(TaskThreads, QuittingWaitsForAStoppedImport)
{
    const TaskRunner run = task_thread_runner();
    const StopFlag stop = make_stop_flag();
    auto started = std::make_shared<std::promise<void>>();
    auto has_started = started->get_future();
    run([stop, started] {
        started->set_value();
        tracer::postscript::PsRunLimits limits;
        limits.cancel = stop.get();
        (void)tracer::postscript::interpret_eps(
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 9999999 {} repeat } loop\n", limits);
    });
    has_started.wait();
    EXPECT_FALSE(wait_for_tasks_to_end(100ms));
    stop->store(true);
    EXPECT_TRUE(wait_for_tasks_to_end(5s));
}

TEST(TaskThreads, StartingDoesNotWaitForTheTask)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    auto record = spawn_detached([released] { released.wait(); });
    EXPECT_FALSE(record->finished());
    release.set_value();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(record->wait()));
}

TEST(TaskThreads, AJoinedWorkerHandsBackItsValue)
{
    auto worker = spawn_joinable([] { return 6 * 7; });
    auto failing = spawn_joinable([]() -> int { throw std::logic_error("no layout"); });
    const auto value = worker.join();
    ASSERT_TRUE(std::holds_alternative<int>(value));
    EXPECT_EQ(std::get<int>(value), 42);
    EXPECT_EQ(std::get<JoinRecord<int>::Failure>(failing.join()).what, "no layout");
}

} // namespace
} // namespace kl
