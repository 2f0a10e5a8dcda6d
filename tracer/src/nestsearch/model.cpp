#include "tracer/nestsearch/model.h"

#include <algorithm>

namespace tracer {

void SharedBest::lower_bound(double length)
{
    const std::uint64_t wanted = std::bit_cast<std::uint64_t>(length);
    std::uint64_t current = length_bound.load(std::memory_order_acquire);
    while (wanted < current && !length_bound.compare_exchange_weak(current, wanted, std::memory_order_acq_rel))
    {
    }
}

SearchPace::SearchPace(NestClockPoint start, NestClockPoint from, NestClockPoint::duration least)
    : from_(from), least_(least), last_(start.time_since_epoch().count()), allowed_(least.count())
{
}

void SearchPace::shortened(NestClockPoint now)
{
    std::lock_guard guard(lock_);
    const NestClockPoint::rep t = now.time_since_epoch().count();
    const NestClockPoint::rep last = last_.load(std::memory_order_relaxed);
    if (t <= last)
        return;
    // The wait for the first layout is no gap between shorter ones.
    if (seen_ > 0)
        gaps_[(seen_ - 1) % kGaps] = t - last;
    ++seen_;
    last_.store(t, std::memory_order_relaxed);
    const std::size_t n = std::min(seen_ - 1, kGaps);
    NestClockPoint::rep sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += gaps_[k];
    const NestClockPoint::rep paced = n == 0 ? 0 : kTimes * sum / NestClockPoint::rep(n);
    allowed_.store(std::max(paced, least_.count()), std::memory_order_relaxed);
}

bool SearchPace::quiet(NestClockPoint now) const
{
    const NestClockPoint::rep t = now.time_since_epoch().count();
    return now >= from_ && t - last_.load(std::memory_order_relaxed) > allowed_.load(std::memory_order_relaxed);
}

bool claim_overall(NestSearchContext& context, double length)
{
    if (context.overall) {
        if (!(length < context.overall->bound() - 1e-6))
            return false;
        context.overall->lower_bound(length);
    }
    if (context.state && context.state->pace)
        context.state->pace->shortened(std::chrono::steady_clock::now());
    return true;
}

bool NestHandoffSlot::set(std::shared_ptr<const NestSearchState> state)
{
    std::lock_guard guard(mutex_);
    if (set_)
        return false;
    set_ = true;
    state_ = std::move(state);
    return true;
}

bool NestHandoffSlot::is_set() const
{
    std::lock_guard guard(mutex_);
    return set_;
}

std::shared_ptr<const NestSearchState> NestHandoffSlot::get() const
{
    std::lock_guard guard(mutex_);
    return state_;
}

} // namespace tracer
