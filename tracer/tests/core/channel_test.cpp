/*
 * Drives a channel from both ends: values go in through the sender, and the status of each receive
 * tells a value, an empty channel and a closed one apart. Tests end a side by moving its handle
 * into a short-lived local or overwriting it with a default-constructed one, so the drop happens
 * before the next check.
 */
#include "tracer/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using tracer::make_channel;
using tracer::RecvStatus;

TEST(Channel, EmptyIsToldApartFromClosed)
{
    auto ch = make_channel<int>();
    EXPECT_EQ(ch.receiver.try_recv().status, RecvStatus::Empty);

    ASSERT_TRUE(ch.sender.send(7));
    { auto keep = std::move(ch.sender); } // the last sender leaves with a value queued

    auto first = ch.receiver.try_recv();
    ASSERT_EQ(first.status, RecvStatus::Value);
    EXPECT_EQ(*first.value, 7);
    EXPECT_EQ(ch.receiver.try_recv().status, RecvStatus::Closed);
    EXPECT_EQ(ch.receiver.recv().status, RecvStatus::Closed); // never blocks once closed
}

TEST(Channel, ClosesOnlyWhenEveryCopyOfTheSenderIsGone)
{
    auto ch = make_channel<int>();
    auto copy = ch.sender;
    { auto gone = std::move(ch.sender); }
    EXPECT_EQ(ch.receiver.try_recv().status, RecvStatus::Empty);
    // Overwriting the copy drops the last live sender, as the one in ch was already moved out and
    // destroyed.
    copy = tracer::Sender<int>();
    EXPECT_EQ(ch.receiver.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, ExplicitCloseKeepsQueuedValuesAndRefusesNewOnes)
{
    auto ch = make_channel<int>();
    ch.sender.send(1);
    ch.sender.close();
    EXPECT_FALSE(ch.sender.send(2));
    EXPECT_EQ(*ch.receiver.try_recv().value, 1);
    EXPECT_EQ(ch.receiver.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone)
{
    auto ch = make_channel<int>();
    EXPECT_TRUE(ch.sender.receiver_alive());
    { auto gone = std::move(ch.receiver); }
    EXPECT_FALSE(ch.sender.receiver_alive());
    EXPECT_FALSE(ch.sender.send(3));
}

TEST(Channel, RecvForTimesOutAsEmpty)
{
    auto ch = make_channel<int>();
    EXPECT_EQ(ch.receiver.recv_for(std::chrono::milliseconds(5)).status, RecvStatus::Empty);
}

TEST(Channel, ManyProducersDeliverEverythingThenClose)
{
    auto ch = make_channel<int>();
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([tx = ch.sender, t] {
            for (int i = 0; i < kEach; ++i)
                tx.send(t * kEach + i);
        });
    }
    // Without this the test's own sender would keep the channel open, and the loop below would
    // block after the last value.
    ch.sender = tracer::Sender<int>(); // only the producers' copies remain

    std::vector<int> got;
    for (;;) {
        auto r = ch.receiver.recv();
        if (r.closed())
            break;
        got.push_back(*r.value);
    }
    // Arrival order is not fixed, but the values are distinct: thread 2 sends 1000 to 1499, and
    // together they cover 0 to 3999, so a lost or repeated value shows as a mismatch.
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), std::size_t(kThreads * kEach));
    for (int i = 0; i < kThreads * kEach; ++i)
        EXPECT_EQ(got[i], i);
}

TEST(Channel, AProducerThatDiesStillClosesTheChannel)
{
    auto ch = make_channel<int>();
    // The sender is moved, not copied, so nothing in the test itself keeps the channel open once
    // the thread is done.
    std::thread worker([tx = std::move(ch.sender)] {
        try {
            throw std::runtime_error("task failed");
        } catch (...) {
            // the thread body swallows the failure; its sender leaves with it
        }
    });
    worker.join();
    EXPECT_EQ(ch.receiver.recv().status, RecvStatus::Closed);
}

} // namespace
