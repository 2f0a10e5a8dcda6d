// A small multi-producer, single-consumer channel that reports closure.
//
// Every background task hands its results back over one of these. The receiver can
// tell "nothing yet" (Empty) from "no sender is left and everything was taken"
// (Closed), so a task that ended, even by dying, never leaves its consumer waiting.
// Senders are copyable handles; the channel closes when the last one is destroyed
// or when close() is called. A send after the receiver is gone is refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tracer {

enum class RecvStatus { Value, Empty, Closed };

template <typename T>
struct Received {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;

    bool has_value() const { return status == RecvStatus::Value; }
    bool closed() const { return status == RecvStatus::Closed; }
};

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool closed = false;        // by close() or by the last sender leaving
    bool receiver_gone = false;
};
} // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state))
    {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : state_(other.state_)
    {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept
    {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues a value; false (value dropped) when the channel is closed or the
    // receiver is gone, so a producer can stop early.
    bool send(T value) const
    {
        if (!state_)
            return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed || state_->receiver_gone)
                return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    // Closes the channel for every sender; values already queued stay receivable.
    void close() const
    {
        if (!state_)
            return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_all();
    }

    bool receiver_alive() const
    {
        if (!state_)
            return false;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_gone;
    }

private:
    void release()
    {
        if (!state_)
            return;
        bool notify = false;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->closed = true;
                notify = true;
            }
        }
        if (notify)
            state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { detach(); }

    // Never blocks: a value, Empty while senders remain, Closed once drained.
    Received<T> try_recv()
    {
        if (!state_)
            return {RecvStatus::Closed, std::nullopt};
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Blocks until a value arrives or the channel is closed and drained.
    Received<T> recv()
    {
        if (!state_)
            return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->closed; });
        return take_locked();
    }

    // Waits at most `timeout`; Empty when it passes with nothing received.
    template <typename Rep, typename Period>
    Received<T> recv_for(std::chrono::duration<Rep, Period> timeout)
    {
        if (!state_)
            return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->closed; });
        return take_locked();
    }

    bool valid() const { return static_cast<bool>(state_); }

private:
    Received<T> take_locked()
    {
        if (!state_->queue.empty()) {
            Received<T> r{RecvStatus::Value, std::move(state_->queue.front())};
            state_->queue.pop_front();
            return r;
        }
        return {state_->closed ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
    }

    void detach()
    {
        if (!state_)
            return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->queue.clear();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <typename T>
Channel<T> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

} // namespace tracer
