// Large fresh buffers (a 16 MP image is 48 or 64 MB) cost more in page faults
// than in the work that fills them, and a vector's fill takes them on one
// thread. Asking the system for the pages of a reserved buffer from several
// threads first leaves the fill only resident memory to write. Samples that
// are all written anyway live in FreshVector: its large buffers are pages of
// their own, zero from the system and aligned for huge pages, and it does not
// zero what it grows by, so those pages are written once, not twice.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tracer/parallel_for.h"

namespace tracer {

// An allocator that leaves the elements a vector grows by uninitialised
// (resize(n) and vector(n) write nothing for trivial types), and maps buffers
// of kMappedBytes and more straight from the system, so they start as zero.
template <typename T>
struct DefaultInitAllocator {
    using value_type = T;

    static constexpr std::size_t kMappedBytes = std::size_t(8) << 20;
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    DefaultInitAllocator() noexcept = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }

    // Whether a buffer of `n` elements is mapped, and so zero when it is new.
    static constexpr bool maps(std::size_t n) noexcept { return n >= kMappedBytes / sizeof(T); }

    T* allocate(std::size_t n)
    {
        if (!maps(n))
            return std::allocator<T>().allocate(n);
        if (n > (std::numeric_limits<std::size_t>::max() - 2 * kHugePage) / sizeof(T))
            throw std::bad_array_new_length();
        // Over-mapped by a huge page and trimmed to a boundary, so that huge
        // pages can cover all of it.
        const std::size_t bytes = mapped_size(n);
        void* const at = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::bad_alloc();
        const auto raw = reinterpret_cast<std::uintptr_t>(at);
        const std::uintptr_t aligned = (raw + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > raw)
            ::munmap(at, aligned - raw);
        if (const std::size_t tail = raw + kHugePage - aligned; tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#ifdef MADV_HUGEPAGE
        ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (!maps(n))
            std::allocator<T>().deallocate(p, n);
        else
            ::munmap(p, mapped_size(n));
    }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const DefaultInitAllocator&, const DefaultInitAllocator&) noexcept { return true; }

private:
    static std::size_t mapped_size(std::size_t n) noexcept { return (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage; }
};

// Storage whose growth leaves the elements for their writer: whatever a
// resize adds must be written before it is read (resize_fresh writes it).
template <typename T>
using FreshVector = std::vector<T, DefaultInitAllocator<T>>;
using FreshBytes = FreshVector<std::uint8_t>;

// Reserves room for `count` elements in `buffer`, mapped as huge pages from a
// megabyte on, as the allocator maps buffers of kMappedBytes and more: below
// that each fresh 4 KB page costs its first writer a fault of its own, most
// of the time a decoder takes to fill a buffer of a few megabytes once. The
// room reserved past `count` is never written, so it takes address space only.
template <typename T>
void reserve_mapped(FreshVector<T>& buffer, std::size_t count)
{
    using Allocator = DefaultInitAllocator<T>;
    if (count * sizeof(T) >= (std::size_t(1) << 20) && !Allocator::maps(count) && buffer.capacity() < count)
        count = Allocator::kMappedBytes / sizeof(T);
    buffer.reserve(count);
}

// The same, and `buffer` resized to `count`, the new elements not written.
template <typename T>
void resize_mapped(FreshVector<T>& buffer, std::size_t count)
{
    reserve_mapped(buffer, count);
    buffer.resize(count);
}

namespace detail {

// Runs work(band) for bands [0, bands) on the program's helpers and the
// calling thread. A thread made per buffer mapped a stack and, at its first
// allocation, a heap of its own, a dozen of them a trace.
template <typename Work>
void in_bands(std::size_t bands, const Work& work)
{
    parallel_for(bands, [&](std::size_t band) { work(band); });
}

template <typename T>
bool all_zero_bytes(const T& value)
{
    std::array<unsigned char, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    return std::ranges::all_of(bytes, [](unsigned char b) { return b == 0; });
}

} // namespace detail

// Resizes `buffer` (empty or not) to `size` elements, the new ones `value`,
// its new pages taken in on up to `threads` threads. A FreshVector that had to
// be mapped anew is not written where `value` is zero (the system's pages
// are); otherwise its new elements are filled on those threads.
template <typename T, typename Alloc>
void resize_fresh(std::vector<T, Alloc>& buffer, std::size_t size, std::uint64_t threads, const T& value = T())
{
    // A huge page a band at least: a 16 MP byte map (under 16 MB) went in
    // one band, its pages faulted in by the caller's fill alone.
    constexpr std::size_t kMinBandBytes = DefaultInitAllocator<T>::kHugePage;
    constexpr bool uninitialised = std::is_same_v<Alloc, DefaultInitAllocator<T>>;
    static_assert(!uninitialised || std::is_trivially_copyable_v<T>);
    const std::size_t kept = buffer.size();
    if (size <= kept) {
        buffer.resize(size);
        return;
    }
    bool zero = false;
    if constexpr (uninitialised)
        zero = buffer.capacity() < size && Alloc::maps(size) && detail::all_zero_bytes(value);
    buffer.reserve(size);
    const auto page = std::uintptr_t(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto begin = (base + sizeof(T) * kept + page - 1) / page * page;
    const auto end = (base + sizeof(T) * size) / page * page;
    const std::size_t bands =
        end > begin ? std::clamp<std::size_t>(std::min<std::uint64_t>(threads, (end - begin) / kMinBandBytes), 1, 16) : 1;
    const auto populate_in = [&](std::size_t parts) {
#ifdef MADV_POPULATE_WRITE
        detail::in_bands(parts, [&](std::size_t band) {
            const std::uintptr_t from = begin + (end - begin) / page * band / parts * page;
            const std::uintptr_t to = band + 1 == parts ? end : begin + (end - begin) / page * (band + 1) / parts * page;
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        });
#else
        (void)parts;
#endif
    };
    if constexpr (uninitialised) {
        // A type with member initialisers is written by the growth all the
        // same, with its initialisers, not `value`: its pages are taken in
        // first, on the threads, not faulted in one by one on the caller
        // (8 MB of histogram bins took the palette's caller 17-20 ms so),
        // and then written with `value`.
        if (!std::is_trivially_default_constructible_v<T> && zero) {
            if (end > begin)
                populate_in(bands);
            buffer.resize(size, value);
            return;
        }
        buffer.resize(size); // writes nothing
        if (!zero) {
            T* const data = buffer.data();
            const std::size_t count = size - kept;
            detail::in_bands(bands, [&](std::size_t band) {
                std::fill(data + kept + count * band / bands, data + kept + count * (band + 1) / bands, value);
            });
            return;
        }
    }
    if constexpr (uninitialised) {
        // Nothing else writes them here: even on one thread they are asked for.
        if (end > begin)
            populate_in(bands);
    } else {
#ifdef MADV_HUGEPAGE
        if (end > begin && end - begin >= (std::size_t(8) << 20))
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
        if (bands > 1)
            populate_in(bands);
    }
    if constexpr (!uninitialised) {
        // Growing by value-initialised elements is one memset, which streams
        // past the cache; a fill with a copied value is a loop of stores that
        // reads each line in first: 64 MB of labels took 10-20 ms that way, 1-3 ms as a memset.
        if (std::is_scalar_v<T> && detail::all_zero_bytes(value))
            buffer.resize(size);
        else
            buffer.resize(size, value);
    }
}

} // namespace tracer
