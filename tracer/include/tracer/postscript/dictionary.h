// A PostScript dictionary: name ids to values. Programs make many small
// dictionaries (`4 dict begin ... end` per shape), so the first entries live in
// the object itself and a lookup among a few is a short scan; larger ones get a
// hash index. An entry never moves once made, so a pointer to a value stays good
// while other keys are added, as it would in a node-based map; only erasing a
// key ends its entry. Iteration order is the order of the slots, which callers
// that show an order (forall) must not rely on: they sort.
#pragma once

#include "tracer/postscript/value.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace tracer::postscript {

class PsDictionary {
public:
    using value_type = std::pair<NameId, PsValue>;

    template <bool Const>
    class basic_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PsDictionary::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using owner = std::conditional_t<Const, const PsDictionary*, PsDictionary*>;

        basic_iterator() = default;
        basic_iterator(owner d, std::uint32_t at) : d_(d), at_(at) { skip_free(); }

        reference operator*() const { return d_->slot(at_); }
        pointer operator->() const { return &d_->slot(at_); }
        basic_iterator& operator++()
        {
            ++at_;
            skip_free();
            return *this;
        }
        basic_iterator operator++(int)
        {
            basic_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.at_ == b.at_; }

    private:
        void skip_free()
        {
            while (d_ && at_ < d_->used_ && d_->slot(at_).first == kFree)
                ++at_;
        }
        owner d_ = nullptr;
        std::uint32_t at_ = 0;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    PsDictionary() = default;
    PsDictionary(const PsDictionary& other);
    PsDictionary& operator=(const PsDictionary& other);
    // A dictionary moved from is left empty.
    PsDictionary(PsDictionary&& other) noexcept;
    PsDictionary& operator=(PsDictionary&& other) noexcept;
    ~PsDictionary() = default;

    [[nodiscard]] std::size_t size() const { return used_ - free_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, used_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, used_}; }

    // The value under `key`, or null.
    [[nodiscard]] PsValue* get(NameId key)
    {
        const std::uint32_t at = locate(key);
        return at == kNone ? nullptr : &slot(at).second;
    }
    [[nodiscard]] const PsValue* get(NameId key) const { return const_cast<PsDictionary*>(this)->get(key); }

    iterator find(NameId key)
    {
        const std::uint32_t at = locate(key);
        return {this, at == kNone ? used_ : at};
    }
    const_iterator find(NameId key) const
    {
        const std::uint32_t at = locate(key);
        return {this, at == kNone ? used_ : at};
    }
    [[nodiscard]] bool contains(NameId key) const { return locate(key) != kNone; }

    // Sets the entry; true when the key is new.
    std::pair<iterator, bool> insert_or_assign(NameId key, PsValue value)
    {
        if (const std::uint32_t at = locate(key); at != kNone) {
            slot(at).second = value;
            return {iterator(this, at), false};
        }
        return {iterator(this, add(key, value)), true};
    }
    // Removes the entry under `key`; how many were removed (0 or 1).
    std::size_t erase(NameId key);

private:
    // An erased slot's key: no name has this id.
    static constexpr NameId kFree = ~NameId{0};
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    // Slots held in the object itself; the rest are in blocks of 4, 8, 16, ...
    static constexpr std::uint32_t kInline = 4;
    // Up to this many slots a lookup scans them; beyond it the index is used.
    static constexpr std::uint32_t kScanned = 8;

    value_type& slot(std::uint32_t at)
    {
        if (at < kInline)
            return inline_[at];
        // Block b holds slots [4 * 2^b, 4 * 2^(b+1)).
        const auto block = static_cast<unsigned>(std::bit_width(at / kInline) - 1);
        return blocks_[block][at - (kInline << block)];
    }
    const value_type& slot(std::uint32_t at) const { return const_cast<PsDictionary*>(this)->slot(at); }

    static std::uint32_t hash(NameId key) { return key * 0x9E3779B1u; }

    std::uint32_t locate(NameId key) const
    {
        if (index_.empty()) {
            for (std::uint32_t i = 0; i < used_; ++i)
                if (slot(i).first == key)
                    return i;
            return kNone;
        }
        const std::size_t mask = index_.size() - 1;
        for (std::size_t i = (hash(key) >> index_shift_) & mask;; i = (i + 1) & mask) {
            const std::uint32_t entry = index_[i];
            if (entry == 0)
                return kNone;
            if (slot(entry - 1).first == key)
                return entry - 1;
        }
    }
    std::uint32_t add(NameId key, PsValue value);
    void index_slot(std::uint32_t at);
    void rebuild_index();

    value_type inline_[kInline]{};
    std::vector<std::unique_ptr<value_type[]>> blocks_;
    std::uint32_t used_ = 0; // slots handed out, erased ones included
    std::vector<std::uint32_t> free_; // erased slots, reused first
    // Open addressing over slot numbers plus one (0: empty); a power of two in
    // size. Slots erased and reused may leave a stale mark, which a lookup passes
    // over as it compares keys; the marks are counted and the index is rebuilt
    // before it fills.
    std::vector<std::uint32_t> index_;
    std::uint32_t index_marks_ = 0;
    unsigned index_shift_ = 0;
};

} // namespace tracer::postscript
