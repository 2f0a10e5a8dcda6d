// Memory for the many small lists of a large drawing. Reading a drawing of
// hundreds of thousands of shapes makes as many small lists of path segments;
// from the heap each is an allocation of its own on pages that are new to the
// process, one page fault every few shapes, and one free each when the drawing
// goes. While a BlockPoolScope is open on a thread, blocks asked for on that
// thread are cut one after another from a few large runs of memory in large
// pages instead; a run is given back when the last block cut from it is freed,
// on whichever thread that is. Outside a scope, and for large blocks, the heap
// serves as before. Which one served a block is kept with the block, so lists
// can be copied, moved and freed anywhere, during or after the scope.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace tracer {

// A block of `bytes`, aligned for any type of alignment 8 or less.
void* pool_allocate(std::size_t bytes);
void pool_deallocate(void* block) noexcept;

// Blocks asked for on this thread come from runs while it lives; scopes nest.
class BlockPoolScope {
public:
    BlockPoolScope();
    ~BlockPoolScope();
    BlockPoolScope(const BlockPoolScope&) = delete;
    BlockPoolScope& operator=(const BlockPoolScope&) = delete;
};

// Asks for the memory at `at` to be brought into the cache ahead of its use,
// where the compiler can ask (a hint: nothing changes if it cannot); `write`
// when it is going to be changed.
inline void prefetch_memory(const void* at, bool write = false) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    if (write)
        __builtin_prefetch(at, 1);
    else
        __builtin_prefetch(at, 0);
#else
    (void)at;
    (void)write;
#endif
}

// The allocator for lists whose blocks may come from the pool. It has no
// state: any two are equal, so lists move and swap as with the plain allocator.
template <class T>
struct PooledAllocator {
    static_assert(alignof(T) <= 8, "pooled blocks are aligned to 8");
    using value_type = T;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    PooledAllocator() noexcept = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(pool_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { pool_deallocate(p); }

    template <class U>
    friend bool operator==(const PooledAllocator&, const PooledAllocator<U>&) noexcept
    {
        return true;
    }
};

} // namespace tracer
