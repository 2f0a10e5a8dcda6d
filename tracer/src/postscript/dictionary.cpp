/*
 * Stores dictionary entries in numbered slots: a few inside the object, then heap blocks that
 * double in size, so growing never moves an existing entry. Larger dictionaries also get a hash
 * index with linear probing, whose cells hold a slot number plus one, with 0 for empty. Erased
 * slots go on a free list for reuse while their index marks stay, which works because lookups
 * compare keys.
 */
#include "tracer/postscript/dictionary.h"

#include <algorithm>
#include <utility>

namespace tracer::postscript {

PsDictionary::PsDictionary(const PsDictionary& other)
    : used_(other.used_), free_(other.free_), index_(other.index_), index_marks_(other.index_marks_),
      index_shift_(other.index_shift_)
{
    std::copy(std::begin(other.inline_), std::end(other.inline_), std::begin(inline_));
    blocks_.reserve(other.blocks_.size());
    for (std::size_t b = 0; b < other.blocks_.size(); ++b) {
        const std::size_t size = std::size_t{kInline} << b;
        auto block = std::make_unique<value_type[]>(size);
        std::copy(other.blocks_[b].get(), other.blocks_[b].get() + size, block.get());
        blocks_.push_back(std::move(block));
    }
}

PsDictionary& PsDictionary::operator=(const PsDictionary& other)
{
    // The copy is finished before anything here changes, so a failed allocation leaves this
    // dictionary as it was.
    if (this != &other)
        *this = PsDictionary(other);
    return *this;
}

PsDictionary::PsDictionary(PsDictionary&& other) noexcept
    : blocks_(std::move(other.blocks_)), used_(std::exchange(other.used_, 0)), free_(std::move(other.free_)),
      index_(std::move(other.index_)), index_marks_(std::exchange(other.index_marks_, 0)),
      index_shift_(other.index_shift_)
{
    std::copy(std::begin(other.inline_), std::end(other.inline_), std::begin(inline_));
    // Together with used_ at 0 this leaves the source empty but usable: add compares the slot
    // number with the block count, so the two must be reset together.
    other.blocks_.clear();
    other.free_.clear();
    other.index_.clear();
}

PsDictionary& PsDictionary::operator=(PsDictionary&& other) noexcept
{
    if (this != &other) {
        std::copy(std::begin(other.inline_), std::end(other.inline_), std::begin(inline_));
        blocks_ = std::move(other.blocks_);
        used_ = std::exchange(other.used_, 0);
        free_ = std::move(other.free_);
        index_ = std::move(other.index_);
        index_marks_ = std::exchange(other.index_marks_, 0);
        index_shift_ = other.index_shift_;
        other.blocks_.clear();
        other.free_.clear();
        other.index_.clear();
    }
    return *this;
}

// Doesn't look for the key first; the caller must know it is absent, or it would take up two
// slots.
std::uint32_t PsDictionary::add(NameId key, PsValue value)
{
    std::uint32_t at;
    if (!free_.empty()) {
        at = free_.back();
        free_.pop_back();
    } else {
        at = used_;
        // Block b covers slots kInline << b up to twice that, so a new block is due exactly when
        // the slot number reaches the next of these bounds.
        if (at >= kInline && at == (kInline << blocks_.size()))
            blocks_.push_back(std::make_unique<value_type[]>(std::size_t{kInline} << blocks_.size()));
        ++used_;
    }
    slot(at) = {key, value};
    if (!index_.empty())
        index_slot(at);
    else if (used_ > kScanned)
        rebuild_index();
    return at;
}

void PsDictionary::index_slot(std::uint32_t at)
{
    // Staying at most half full guarantees an empty cell, without which the probe loops would
    // never end.
    if ((index_marks_ + 1) * 2 > index_.size()) {
        rebuild_index(); // takes in every live slot, `at` too
        return;
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t i = (hash(slot(at).first) >> index_shift_) & mask;
    while (index_[i] != 0)
        i = (i + 1) & mask;
    index_[i] = at + 1;
    ++index_marks_;
}

void PsDictionary::rebuild_index()
{
    // At most a quarter full after the rebuild, so marks of reused slots have room.
    std::size_t size = 16;
    while (size < 4 * std::size_t{used_})
        size *= 2;
    index_.assign(size, 0);
    // For 9 slots the size is 64 and the shift 26, so probing starts at hash bits 26 to 31.
    index_shift_ = 32 - static_cast<unsigned>(std::bit_width(size) - 1);
    index_marks_ = 0;
    const std::size_t mask = size - 1;
    for (std::uint32_t at = 0; at < used_; ++at) {
        if (slot(at).first == kFree)
            continue;
        std::size_t i = (hash(slot(at).first) >> index_shift_) & mask;
        while (index_[i] != 0)
            i = (i + 1) & mask;
        index_[i] = at + 1;
        ++index_marks_;
    }
}

std::size_t PsDictionary::erase(NameId key)
{
    const std::uint32_t at = locate(key);
    if (at == kNone)
        return 0;
    // The index keeps its mark: a lookup that meets it compares keys and goes on.
    slot(at) = {kFree, PsValue()};
    free_.push_back(at);
    return 1;
}

} // namespace tracer::postscript
