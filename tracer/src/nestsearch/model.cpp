/*
 * Shares search results between threads: a best length that is lowered through its bit pattern,
 * and a mutex-guarded slot that accepts one state.
 */
#include "tracer/nestsearch/model.h"

#include <algorithm>

namespace tracer {

void SharedBest::lower_bound(double length)
{
    // The unsigned order of the bits matches numeric order only for non-negative doubles, so
    // lengths must not be negative.
    const std::uint64_t wanted = std::bit_cast<std::uint64_t>(length);
    std::uint64_t current = length_bound.load(std::memory_order_acquire);
    while (wanted < current && !length_bound.compare_exchange_weak(current, wanted, std::memory_order_acq_rel))
    {
    }
}

bool claim_overall(NestSearchContext& context, double length)
{
    if (context.overall) {
        // Gains of 1e-6 or less do not count, and a NaN length is refused.
        if (!(length < context.overall->bound() - 1e-6))
            return false;
        context.overall->lower_bound(length);
    }
    return true;
}

bool NestHandoffSlot::set(std::shared_ptr<const NestSearchState> state)
{
    std::lock_guard guard(mutex_);
    // A null state fills the slot too.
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
